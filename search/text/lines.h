// Splitting decoded text into numbered lines.
//
// Accepts well-formed UTF-8. A line ends at any one of LF, VT, FF, CR, NEL (U+0085), LS (U+2028)
// and PS (U+2029); a CR followed at once by LF is a single break (LF then CR is two). The breaks
// are not part of the lines. Lines are numbered from 1, one more than the number of breaks before
// them, so numbers match what editors show for every line-ending convention. An empty text is one
// empty line; a break at the end gives an empty last line. One pass, linear in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmor {

// Calls onLine(std::int64_t lineNumber, std::string_view line) for each line, in order.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::int64_t lineNumber = 1;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        std::size_t breakLength = 0;
        if (b >= 0x0A && b <= 0x0D) {
            breakLength = (b == 0x0D && i + 1 < n && p[i + 1] == 0x0A) ? 2 : 1;
        } else if (b == 0xC2 && i + 1 < n && p[i + 1] == 0x85) {
            breakLength = 2;
        } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 &&
                   (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength == 0) {
            ++i;
            continue;
        }
        onLine(lineNumber, text.substr(start, i - start));
        ++lineNumber;
        i += breakLength;
        start = i;
    }
    onLine(lineNumber, text.substr(start));
}

}  // namespace velmor
