#pragma once

#include <cstdint>

namespace lumacor {

// SplitMix64: small, fast and the same sequence on every compiler and standard library, which
// std::uniform_*_distribution does not promise. A simulated run is reproducible from its seed.
class SimRandom {
  public:
    explicit SimRandom(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // A whole number in [low, high], both ends included; low <= high.
    int Between(int low, int high) {
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<int>(Next() % span);
    }

    // True with the given probability (0 never, 1 always).
    bool Chance(double probability) {
        const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
        return unit < probability;
    }

    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

  private:
    std::uint64_t state_;
};

}  // namespace lumacor
