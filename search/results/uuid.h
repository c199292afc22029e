// Uuid: a 128-bit identifier, made only as a version-4 UUID (RFC 9562, variant 10).
//
// Hits do not draw ids of their own: a result store takes one randomWord() as its seed when it
// is made, and a record's id is version4() of that seed mixed with the hit's index, made when
// asked for. randomWord() draws from a per-thread xoshiro256** generator seeded from the
// kernel's entropy pool, not from the pool itself. The ids tell records apart; they are
// not secrets and not meant to be unguessable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velmor {

class Uuid {
  public:
    // A version-4 id whose 122 free bits come from `distinct` (64 of them, so that different
    // values give different ids) and `random` (the other 58).
    static Uuid version4(std::uint64_t distinct, std::uint64_t random);
    // One word from the generator.
    static std::uint64_t randomWord();

    // The canonical text form: 36 characters, lower-case hex, 8-4-4-4-12.
    std::string toString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;

  private:
    Uuid() = default;
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace velmor
