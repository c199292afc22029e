// The scanning kernels: every vector table against the scalar one on random bytes, and the
// scalar one against the plain definitions (text/lines.h, text/decode.h).
#include "search/fast/simd/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "search/text/decode.h"
#include "search/text/lines.h"

namespace velmor {
namespace {

using Rng = std::mt19937_64;

// Random bytes, heavy on the ones the kernels treat specially: every break byte and the bytes
// of NEL, LS and PS, letters of both cases, and well-formed multi-byte characters.
std::string randomBytes(Rng& rng, std::size_t length) {
    static const std::string kPieces[] = {
        "\n",
        "\r",
        "\r\n",
        "\v",
        "\f",
        "\xC2\x85",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "a",
        "B",
        "k",
        "K",
        "x",
        " ",
        "\xC3\xA9",
        "\xC4\xB0",
        "\xE2\x84\xAA",
        "\xF0\x9F\x93\x84",
        "\xC2",
        "\x85",
        "\xE2\x80",
        "\xA8",
        "\xA9",
        "\x80",
        "\xFF",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
        "\0",
    };
    std::string bytes;
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    while (bytes.size() < length) {
        if (rng() % 3 == 0) {
            bytes.push_back(static_cast<char>(rng() % 256));
        } else {
            bytes += kPieces[piece(rng)];
        }
    }
    bytes.resize(length);
    return bytes;
}

struct Needle {
    std::string lower, mask;
    simd::CaselessNeedle view() const {
        const std::size_t last = lower.size() - 1;
        return {reinterpret_cast<const unsigned char*>(lower.data()),
                reinterpret_cast<const unsigned char*>(mask.data()), lower.size(), last / 3, last};
    }
};

Needle needleOf(std::string text) {
    Needle needle{std::move(text), {}};
    for (char& c : needle.lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        needle.mask.push_back(c >= 'a' && c <= 'z' ? 0x20 : 0);
    }
    return needle;
}

TEST(Kernels, EveryTableAgreesWithTheScalarOneOnRandomBytes) {
    const auto tables = simd::supportedKernels();
    const simd::Kernels& scalar = *tables.front();
    ASSERT_EQ(std::string(scalar.name), "scalar");
    Rng rng(7);
    for (int round = 0; round < 4000; ++round) {
        // Lengths around the vector widths, at every alignment.
        const std::size_t length = rng() % 5 == 0 ? rng() % 2000 : rng() % 100;
        const std::string storage = randomBytes(rng, length + 64);
        const std::size_t offset = rng() % 32;
        const char* data = storage.data() + offset;
        const std::size_t n = std::min(length, storage.size() - offset);
        const std::size_t from = n == 0 ? 0 : rng() % (n + 1);
        std::string picked = n == 0 ? "a" : std::string(data + rng() % n, 1 + rng() % 4);
        for (char& c : picked) {
            if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        const Needle needle = needleOf(picked);
        const simd::ByteSet set{{'\n', 0xC4, 0xE2, 0x80}, 1 + rng() % 4};
        for (const simd::Kernels* table : tables.subspan(1)) {
            SCOPED_TRACE(std::string(table->name) + ", round " + std::to_string(round));
            EXPECT_EQ(table->findCaseless(data, n, needle.view()),
                      scalar.findCaseless(data, n, needle.view()));
            EXPECT_EQ(table->findAnyByte(data, n, set), scalar.findAnyByte(data, n, set));
            const simd::ByteSet highBytes{{}, 0};
            for (const simd::ByteSet* bytes : {&set, &highBytes}) {
                EXPECT_EQ(table->findCaselessOrByte(data, n, needle.view(), *bytes),
                          scalar.findCaselessOrByte(data, n, needle.view(), *bytes));
            }
            EXPECT_EQ(table->findNonAscii(data, n), scalar.findNonAscii(data, n));
            EXPECT_EQ(table->findBreak(data, n, from), scalar.findBreak(data, n, from));
            EXPECT_EQ(table->findLastBreakEnd(data, n, from),
                      scalar.findLastBreakEnd(data, n, from));
            EXPECT_EQ(table->countBreaks(data, n), scalar.countBreaks(data, n));
            EXPECT_EQ(table->isWellFormedUtf8(data, n), scalar.isWellFormedUtf8(data, n));
        }
    }
}

TEST(Kernels, ScalarCountsTheBreaksThatSplittingFinds) {
    Rng rng(11);
    const simd::Kernels& scalar = *simd::supportedKernels().front();
    for (int round = 0; round < 2000; ++round) {
        std::string text = displayText(randomBytes(rng, rng() % 200));  // well-formed
        std::int64_t lines = 0;
        forEachLine(text, [&](std::int64_t, std::string_view) { ++lines; });
        EXPECT_EQ(scalar.countBreaks(text.data(), text.size()),
                  static_cast<std::uint64_t>(lines - 1))
            << text;
        EXPECT_TRUE(scalar.isWellFormedUtf8(text.data(), text.size()));
    }
}

}  // namespace
}  // namespace velmor
