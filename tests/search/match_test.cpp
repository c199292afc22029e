#include "search/text/match.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <string>

#include "search/text/decode.h"

namespace velmor {
namespace {

struct MatchCase {
    const char* trace;
    const char* query;
    const char* text;
    bool matches;
};

TEST(Matcher, IgnoresCaseAndCanonicalSpelling) {
    const MatchCase cases[] = {
        {"same case", "needle", "a needle here", true},
        {"upper-case text", "needle", "A NEEDLE HERE", true},
        {"upper-case query", "NEEDLE", "a needle", true},
        {"absent", "needle", "a noodle", false},
        {"empty query matches nothing", "", "anything", false},
        {"empty text", "a", "", false},
        {"spaces are kept, not trimmed", " needle", "needle", false},
        {"inner spaces count", "a  b", "a b", false},
        {"leading space matches a space", " b", "a b", true},
        {"non-ASCII upper case", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},  // été / ÉTÉ
        {"dotted capital I lowers to i + U+0307", "\xC4\xB0", "i\xCC\x87", true},
        {"dotted capital I contains a plain i", "i", "\xC4\xB0stanbul", true},
        {"Kelvin sign lowers to k", "k", "5 \xE2\x84\xAA", true},
        {"capital sigma is always small sigma", "\xCE\xA3", "\xCF\x83", true},
        {"no final-sigma rule", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82", false},  // ΟΣ vs ος
        {"final sigma matches itself", "\xCF\x82", "\xCE\xBF\xCF\x82", true},
        {"sharp s stays sharp s", "ss",
         "stra\xC3\x9F"
         "e",
         false},
        {"capital sharp s lowers to sharp s", "\xC3\x9F", "\xE1\xBA\x9E", true},
        {"precomposed query, decomposed text", "caf\xC3\xA9", "CAFE\xCC\x81", true},
        {"decomposed query, precomposed text", "cafe\xCC\x81", "CAF\xC3\x89", true},
        {"a base letter does not match its accented form", "cafe", "caf\xC3\xA9", false},
        {"angstrom sign is canonically A with ring", "\xC3\xA5", "\xE2\x84\xAB", true},
        {"Hangul jamo and syllable", "\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true},
        {"reordered combining marks are equal", "a\xCC\xA3\xCC\x81", "A\xCC\x81\xCC\xA3",
         true},  // dot below, acute in either order
        {"emoji", "\xF0\x9F\x93\x84", "x\xF0\x9F\x93\x84y", true},
        {"query of ill-formed bytes is shown form", "\xFF",
         "a\xEF\xBF\xBD"
         "b",
         true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_EQ(Matcher(c.query).matches(c.text), c.matches);
    }
}

// Folding one code point must equal ICU's full lower-case mapping in the root locale (where a
// lone code point has no context), put in NFC, for every code point of every UTF-8 length.
TEST(FoldCase, AgreesWithIcuFullLowerCaseForEveryCodePoint) {
    UErrorCode nfcStatus = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(nfcStatus);
    ASSERT_TRUE(U_SUCCESS(nfcStatus));
    int differences = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar in[2];
        int32_t inLength = 0;
        U16_APPEND_UNSAFE(in, inLength, c);
        UChar out[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t outLength = u_strToLower(out, 8, in, inLength, "root", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        std::string expected;
        nfc->normalize(icu::UnicodeString(out, outLength), status).toUTF8String(expected);
        ASSERT_TRUE(U_SUCCESS(status));
        std::string single;
        appendUtf8(single, static_cast<char32_t>(c));
        const std::string ours = foldCase(single);
        if (ours != expected && ++differences < 5) ADD_FAILURE() << "U+" << std::hex << c;
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace velmor
