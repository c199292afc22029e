// Decoding: the streaming rules (detectByteOrderMark on the first bytes, transcodeToUtf8 piece by
// piece, the kernels' UTF-8 check on runs cut between sequences) against decodeText of the whole
// input, and decodeText and displayText against ICU's own conversions.
//
// Input: a seed byte for the piece sizes, a flag byte, then the file's bytes.
#include <unicode/ustring.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "search/fast/simd/kernels.h"
#include "search/text/decode.h"

namespace velmor::fuzz {
namespace {

// Piece sizes from a seed: mostly a few bytes, so that marks, code units and surrogate pairs are
// cut anywhere, sometimes a whole read of the fast engine.
class PieceSizes {
  public:
    explicit PieceSizes(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next() {
        static constexpr std::size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 4096, 65536};
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return kSizes[state_ % std::size(kSizes)];
    }

  private:
    std::uint32_t state_;
};

bool isContinuation(char b) {
    return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

// The body's UTF-8 checked run by run, each run cut before a byte that is not a continuation
// byte, each with another kernel table: cutting there never splits a well-formed sequence.
bool streamedUtf8Check(std::string_view body, PieceSizes& sizes) {
    const auto tables = simd::supportedKernels();
    std::size_t table = 0;
    std::size_t checked = 0;
    for (std::size_t end = 0; end < body.size();) {
        end = std::min(body.size(), end + sizes.next());
        std::size_t cut = end;
        while (cut > checked && cut < body.size() && isContinuation(body[cut])) --cut;
        if (cut == checked) continue;
        const simd::Kernels& k = *tables[table++ % tables.size()];
        if (!k.isWellFormedUtf8(body.data() + checked, cut - checked)) return false;
        checked = cut;
    }
    return true;
}

// The text as the fast engine's reader makes it: the mark from the first four bytes (fewer only
// at the end of the file), then the body in pieces.
std::optional<std::string> streamDecode(std::string_view file, PieceSizes& sizes,
                                        bool emptyLastPiece) {
    std::size_t at = 0;
    while (at < file.size() && at < 4) at = std::min(file.size(), at + sizes.next());
    const ByteOrderMark mark = detectByteOrderMark(file.substr(0, at));
    const std::string_view body = file.substr(mark.length);
    if (mark.encoding == Encoding::kUtf8) {
        if (!streamedUtf8Check(body, sizes)) return std::nullopt;
        return std::string(body);
    }
    std::string undecoded;
    std::string text;
    std::size_t read = at - mark.length;  // of the body
    undecoded.assign(body.substr(0, read));
    for (;;) {
        const bool last = read == body.size() && !emptyLastPiece;
        const std::optional<std::size_t> used =
            transcodeToUtf8(mark.encoding, undecoded, last, text);
        if (!used) return std::nullopt;
        expect(*used <= undecoded.size(), "transcodeToUtf8 used more than it was given",
               [&] { return escaped(undecoded); });
        undecoded.erase(0, *used);
        if (last) break;
        // What is held back is less than one code unit or surrogate pair.
        expect(undecoded.size() < 4, "transcodeToUtf8 held back whole units",
               [&] { return escaped(undecoded); });
        if (read == body.size()) {
            emptyLastPiece = false;  // the read that finds the end brings no bytes
            continue;
        }
        const std::string_view piece = body.substr(read, sizes.next());
        read += piece.size();
        undecoded.append(piece);
    }
    expect(undecoded.empty(), "the last piece left bytes", [&] { return escaped(undecoded); });
    return text;
}

// ---- ICU's answers, for comparison with text/decode.h's own rules

std::optional<std::string> icuUtf8FromUtf16(const std::u16string& units) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()),
                &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::string> icuDecode(std::string_view file) {
    const ByteOrderMark mark = detectByteOrderMark(file);
    const std::string_view body = file.substr(mark.length);
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    std::u16string units;
    UErrorCode status = U_ZERO_ERROR;
    switch (mark.encoding) {
        case Encoding::kUtf8: {
            int32_t length = 0;
            u_strFromUTF8(nullptr, 0, &length, body.data(), static_cast<int32_t>(body.size()),
                          &status);
            if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
            return std::string(body);
        }
        case Encoding::kUtf16LE:
        case Encoding::kUtf16BE: {
            if (body.size() % 2 != 0) return std::nullopt;
            const bool big = mark.encoding == Encoding::kUtf16BE;
            for (std::size_t i = 0; i < body.size(); i += 2) {
                units.push_back(
                    static_cast<char16_t>(big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]));
            }
            return icuUtf8FromUtf16(units);
        }
        case Encoding::kUtf32LE:
        case Encoding::kUtf32BE: {
            if (body.size() % 4 != 0) return std::nullopt;
            const bool big = mark.encoding == Encoding::kUtf32BE;
            std::vector<UChar32> values;
            for (std::size_t i = 0; i < body.size(); i += 4) {
                const std::uint32_t v =
                    big ? std::uint32_t{p[i]} << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3]
                        : std::uint32_t{p[i + 3]} << 24 | p[i + 2] << 16 | p[i + 1] << 8 | p[i];
                // ICU takes a negative UChar32 as out of range, as it is.
                values.push_back(static_cast<UChar32>(v));
            }
            units.resize(values.size() * 2 + 1);
            int32_t length = 0;
            u_strFromUTF32(units.data(), static_cast<int32_t>(units.size()), &length, values.data(),
                           static_cast<int32_t>(values.size()), &status);
            if (U_FAILURE(status)) return std::nullopt;
            units.resize(static_cast<std::size_t>(length));
            return icuUtf8FromUtf16(units);
        }
    }
    return std::nullopt;
}

// ICU replaces each maximal ill-formed subpart with one U+FFFD too.
std::string icuDisplayText(std::string_view bytes) {
    std::u16string units(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) fail("ICU could not convert", escaped(bytes));
    units.resize(static_cast<std::size_t>(length));
    return icuUtf8FromUtf16(units).value_or("<ICU failed>");
}

std::string describe(const std::optional<std::string>& text) {
    return text ? "\"" + escaped(*text) + "\"" : "not text";
}

}  // namespace
}  // namespace velmor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    using namespace velmor::fuzz;
    FuzzInput input(data, size);
    PieceSizes sizes(input.byte());
    const bool emptyLastPiece = input.byte() & 1;
    const std::string_view file = input.rest();

    std::string storage;
    const std::optional<std::string_view> whole = decodeText(file, storage);
    const std::optional<std::string> reference =
        whole ? std::optional<std::string>(std::string(*whole)) : std::nullopt;
    const auto show = [&](const std::optional<std::string>& other) {
        return [&, other] {
            return "file:      \"" + escaped(file) + "\"\nreference: " + describe(reference) +
                   "\nother:     " + describe(other);
        };
    };

    const std::optional<std::string> streamed = streamDecode(file, sizes, emptyLastPiece);
    expect(streamed == reference, "decoding in pieces", show(streamed));
    const std::optional<std::string> icu = icuDecode(file);
    expect(icu == reference, "decodeText against ICU", show(icu));
    if (reference) {
        expect(isWellFormedUtf8(*reference), "decoded text is ill-formed", show(reference));
    }

    // Every kernel table's UTF-8 check, at every alignment the input gives, and the sequence
    // lengths of text/decode.h, against its own whole check.
    const std::size_t shift = file.empty() ? 0 : static_cast<unsigned char>(file[0]) % 32;
    for (const std::string_view bytes : {file, file.substr(std::min(shift, file.size()))}) {
        const bool wellFormed = isWellFormedUtf8(bytes);
        for (const simd::Kernels* k : simd::supportedKernels()) {
            expect(k->isWellFormedUtf8(bytes.data(), bytes.size()) == wellFormed,
                   "kernel UTF-8 check",
                   [&] { return std::string(k->name) + " on \"" + escaped(bytes) + "\""; });
        }
        bool bySequences = true;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t i = 0; i < bytes.size() && bySequences;) {
            const std::size_t length = wellFormedSequenceLength(p + i, bytes.size() - i);
            bySequences = length > 0;
            i += length;
        }
        expect(bySequences == wellFormed, "sequence lengths against the whole check",
               [&] { return escaped(bytes); });
    }

    const std::string shown = displayText(file);
    expect(isWellFormedUtf8(shown), "display text is ill-formed", [&] { return escaped(file); });
    expect(!isWellFormedUtf8(file) || shown == file, "display text changed well-formed bytes",
           [&] { return escaped(file); });
    const std::string icuShown = icuDisplayText(file);
    expect(shown == icuShown, "display text against ICU", [&] {
        return "file: \"" + escaped(file) + "\"\nours: \"" + escaped(shown) + "\"\nICU:  \"" +
               escaped(icuShown) + "\"";
    });
    return 0;
}
