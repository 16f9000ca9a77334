#pragma once

#include <cstdint>

namespace flare {

// The luminance of one pixel, 0 for black and exactly 1 for white.
float luminance(unsigned char red, unsigned char green, unsigned char blue);

// The luminance of each of columns BGR pixels, into out.
void luminanceRow(const unsigned char* bgr, int32_t columns, float* out);

// A new columns x rows map (malloc'd, owned by the caller) of the luminance
// of each pixel of a top-down BGR buffer. Null when memory runs out, when a
// dimension is negative or when the map's byte size would not fit a signed
// 32-bit integer; zero cells give an empty map that is still released.
float* toLuminanceMap(int32_t columns, int32_t rows, const unsigned char* pixels);

}  // namespace flare
