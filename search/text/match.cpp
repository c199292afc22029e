#include "search/text/match.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>
#include <new>

#include "search/text/decode.h"

namespace velmor {
namespace {

// Null only if ICU's data is missing; matching then ignores case but not canonical spelling.
const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

// The full lower-case mapping of one code point, appended as UTF-8.
void appendLowerCase(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    // U+0130 is the one code point whose unconditional full lower-case mapping differs from its
    // simple one; the test against ICU's full mapping over all code points keeps this honest.
    if (c == 0x130) {
        out.append("i\xCC\x87");
        return;
    }
    appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

}  // namespace

bool foldsApartBefore(char32_t c) {
    if (c < 0x80) return true;
    // The simple mapping is the full one's first code point, U+0130's "i" included.
    const UChar32 first = u_tolower(static_cast<UChar32>(c));
    const icu::Normalizer2* normalizer = nfc();
    return normalizer == nullptr || normalizer->hasBoundaryBefore(first);
}

void foldCase(std::string_view utf8, std::string& out) {
    out.clear();
    out.reserve(utf8.size());
    bool ascii = true;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        UChar32 c;
        U8_NEXT_UNSAFE(p, i, c);  // the text is well-formed: no check needed
        ascii = ascii && c < 0x80;
        appendLowerCase(out, static_cast<char32_t>(c));
    }
    const icu::Normalizer2* normalizer = nfc();
    if (ascii || normalizer == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer->isNormalizedUTF8(out, status) && U_SUCCESS(status)) return;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized, static_cast<int32_t>(out.size()));
    status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, out, sink, nullptr, status);
    // Out of memory, a text half-normalised would match wrongly: that ends the search instead.
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_SUCCESS(status)) out.swap(normalized);
}

std::string foldCase(std::string_view utf8) {
    std::string folded;
    foldCase(utf8, folded);
    return folded;
}

// The query may come from anywhere (a command line holds any bytes); it is made well-formed first.
Matcher::Matcher(std::string_view searchString) : needle_(foldCase(displayText(searchString))) {}

bool foldedContains(std::string_view utf8, std::string_view foldedNeedle, std::string& scratch) {
    if (foldedNeedle.empty() || utf8.empty()) return false;
    foldCase(utf8, scratch);
    return memmem(scratch.data(), scratch.size(), foldedNeedle.data(), foldedNeedle.size()) !=
           nullptr;
}

bool Matcher::matches(std::string_view utf8) const {
    return foldedContains(utf8, needle_, folded_);
}

}  // namespace velmor
