// Seeded random scenes for the cross-platform agreement test: the same
// generator is compiled natively and for Windows, so both builds of the
// library see byte-identical scripts, bitmaps and images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scenes {

// Seeded by splitmix64 (tests/support/splitmix64.h).
class Rng {
  public:
    explicit Rng(uint64_t seed) : state(seed) {}
    uint64_t next();
    // Uniform in lo..hi, both included.
    int32_t range(int32_t lo, int32_t hi);
    bool chance(int32_t percent) { return range(0, 99) < percent; }

  private:
    uint64_t state;
};

// Writes the bitmap files that the scenes register, into the current folder.
// Returns false when a file cannot be written.
bool writeBitmaps();

// The bitmap paths a scene may name: valid square ones and the kinds the
// reader must refuse or tolerate (not square, 8-bit, truncated, top-down,
// shifted pixel offset, missing).
const std::vector<std::string>& bitmapPaths();

struct Scene {
    int32_t width = 0;
    int32_t height = 0;
    float lightX = 0;
    float lightY = 0;
    std::vector<unsigned char> image;  // width * height * 3 bytes
    std::string script;                // written to a file before the call
};

// Scene number index of the corpus seeded with seed.
Scene makeScene(uint64_t seed, int32_t index);

// FNV-1a, printed as 16 hex digits by the runners.
uint64_t digest(const unsigned char* bytes, size_t size);
std::string hex64(uint64_t value);

bool writeFile(const std::string& path, const std::string& bytes);

}  // namespace scenes
