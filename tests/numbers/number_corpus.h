// A seeded corpus of decimal number strings for the number reader: short
// everyday numbers, long digit strings, exponents at and beyond the float
// range, the exact decimal values of floats and of the points halfway between
// two floats (and strings a digit away from them), each with an occasional
// tail that the reader must stop at. Built from integers only, so that every
// platform's build generates the same strings.
#pragma once

#include <cstdint>
#include <string>

namespace numbers {

class NumberCorpus {
  public:
    explicit NumberCorpus(uint64_t seed) : state(seed) {}
    // The next string of the corpus.
    std::string next();

  private:
    uint64_t random();
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(random() % bound); }
    std::string digits(uint32_t count);
    std::string exactBinary(uint64_t mantissa, int32_t exponent);

    uint64_t state;
};

// FNV-1a over the bytes, continuing from hash.
uint64_t fnv1a(uint64_t hash, const void* bytes, std::size_t size);
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;

}  // namespace numbers
