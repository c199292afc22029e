// The version and variant of a UUID, read from its canonical text form: the version is the
// 13th hex digit, the variant the top bits of the 17th (RFC 9562's layout, bytes 6 and 8).
#pragma once

#include <string>

#include "search/results/uuid.h"

namespace velmor::testing {

inline int hexValue(char digit) {
    return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

inline int uuidVersion(const Uuid& id) {
    return hexValue(id.toString().at(14));
}

inline int uuidVariantBits(const Uuid& id) {
    return hexValue(id.toString().at(19)) >> 2;
}

}  // namespace velmor::testing
