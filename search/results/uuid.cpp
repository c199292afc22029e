#include "search/results/uuid.h"

#include <sys/random.h>

#include <random>

namespace velmor {
namespace {

class Xoshiro256 {
  public:
    Xoshiro256() {
        std::uint64_t seed[4] = {};
        if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            std::random_device device;
            for (auto& word : seed) word = (std::uint64_t{device()} << 32) ^ device();
        }
        // splitmix64 spreads the seed so that no state word is zero.
        std::uint64_t mix = seed[0] ^ seed[1] ^ seed[2] ^ seed[3];
        for (int i = 0; i < 4; ++i) {
            mix += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = mix;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            state_[i] = seed[i] ^ z ^ (z >> 31);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4];
};

Xoshiro256& generator() {
    thread_local Xoshiro256 instance;
    return instance;
}

}  // namespace

std::uint64_t Uuid::randomWord() {
    return generator().next();
}

Uuid Uuid::version4(std::uint64_t distinct, std::uint64_t random) {
    // `distinct` fills bytes 0-5, 7 and 9, which hold no version or variant bits.
    Uuid id;
    for (int i = 0; i < 6; ++i) id.bytes_[i] = static_cast<std::uint8_t>(distinct >> (8 * i));
    id.bytes_[7] = static_cast<std::uint8_t>(distinct >> 48);
    id.bytes_[9] = static_cast<std::uint8_t>(distinct >> 56);
    id.bytes_[6] = static_cast<std::uint8_t>(0x40 | (random & 0x0F));
    id.bytes_[8] = static_cast<std::uint8_t>(0x80 | ((random >> 4) & 0x3F));
    for (int i = 10; i < 16; ++i)
        id.bytes_[i] = static_cast<std::uint8_t>(random >> (10 + 8 * (i - 10)));
    return id;
}

std::string Uuid::toString() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes_[i] >> 4]);
        text.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return text;
}

}  // namespace velmor
