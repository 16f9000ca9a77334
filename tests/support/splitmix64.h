// splitmix64: a fully specified random sequence, so that every build of a
// seeded corpus (native, Windows, WebAssembly) sees the same values, unlike
// the standard library's distributions.
#pragma once

#include <cstdint>

namespace flare_test {

inline uint64_t splitmix64(uint64_t& state) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace flare_test
