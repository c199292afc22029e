#include "search/text/fold_sources.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "search/text/decode.h"
#include "search/text/match.h"

namespace velmor {
namespace {

std::string utf8Of(char32_t c) {
    std::string text;
    appendUtf8(text, c);
    return text;
}

// Calls onFolded(c, folded) for every code point beyond ASCII that lower-casing or canonical
// decomposition changes; every other code point folds to itself. ICU keeps both properties as
// sets, so only those few thousand code points are visited.
template <typename OnFolded>
void forEachChangingCodePoint(OnFolded&& onFolded) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changing(u"[[:Changes_When_Lowercased:][:NFD_Quick_Check=No:]]", status);
    if (U_FAILURE(status)) return;
    for (int32_t range = 0; range < changing.getRangeCount(); ++range) {
        for (UChar32 c = std::max<UChar32>(changing.getRangeStart(range), 0x80);
             c <= changing.getRangeEnd(range); ++c) {
            onFolded(static_cast<char32_t>(c), foldCase(utf8Of(static_cast<char32_t>(c))));
        }
    }
}

}  // namespace

std::vector<char32_t> decomposedStarters(std::string_view utf8) {
    static const icu::Normalizer2* nfd = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (nfd != nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString decomposed = nfd->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(decomposed);
    }
    std::vector<char32_t> starters;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (u_getCombiningClass(c) == 0) starters.push_back(static_cast<char32_t>(c));
    }
    return starters;
}

std::span<const std::string> asciiSources(char c) {
    static const std::array<std::vector<std::string>, 128> table = [] {
        std::array<std::vector<std::string>, 128> sources;
        forEachChangingCodePoint([&](char32_t code, const std::string& folded) {
            for (const char b : folded) {
                const auto ascii = static_cast<unsigned char>(b);
                if (ascii >= 0x80) continue;
                std::vector<std::string>& list = sources[ascii];
                const std::string raw = utf8Of(code);
                if (std::find(list.begin(), list.end(), raw) == list.end()) list.push_back(raw);
            }
        });
        return sources;
    }();
    const auto index = static_cast<unsigned char>(c);
    if (index >= 0x80) return {};
    return table[index];
}

std::vector<std::string> starterSources(char32_t starter) {
    // Pairs (starter, source) for every source other than the starter itself, sorted.
    static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
        std::vector<std::pair<char32_t, char32_t>> all;
        forEachChangingCodePoint([&](char32_t code, const std::string& folded) {
            for (const char32_t c : decomposedStarters(folded)) {
                if (c != code) all.emplace_back(c, code);
            }
        });
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }();
    std::vector<std::string> sources = {utf8Of(starter)};
    const auto first =
        std::lower_bound(pairs.begin(), pairs.end(), std::pair{starter, char32_t{0}});
    for (auto it = first; it != pairs.end() && it->first == starter; ++it) {
        sources.push_back(utf8Of(it->second));
    }
    return sources;
}

}  // namespace velmor
