// Compositing one element onto the host image: the sizing rules, the scalar
// operations and the straightforward reference pipeline.
#pragma once

#include <cstdint>

#include "util/limits.h"

namespace flare {

class Flare;

// Nearest integer, an exact half going toward negative infinity.
int32_t roundHalfDown(float value);

// The screen blend of two bytes, exact and truncated: never darker than
// either input, and blending 0 changes nothing.
inline int screenBlend(int base, int light) {
    return 255 - ((255 - base) * (255 - light) + 254) / 255;
}

// The tinted intensity byte: channel times the cell's value times 255. A
// product below 0 or not a number contributes nothing; above 255 it is 255.
inline int tintByte(float channel, float v) {
    double t = static_cast<double>(channel) * static_cast<double>(v);
    if (!(t > 0.0)) return 0;
    if (t >= 255.0) return 255;
    return static_cast<int>(t);
}

// The drawn size of an element: width w, height h (at least 2) and the side
// n of the square that holds both.
struct DrawSize {
    int32_t w;
    int32_t h;
    int32_t n;
};
DrawSize drawSizeOf(int32_t size, float aspect);

// The largest number of cells a working map of the reference pipeline may
// have, so that its byte size fits a signed 32-bit integer.
inline constexpr int64_t kMaxWorkingCells = kMaxMapCells;

// The straightforward pipeline: resample to w x h, centre in n x n, turn
// when the rotation is not exactly 0, tint and screen-blend every pixel of
// the square that lies inside the image. Skips the draw (image unchanged)
// when the element has no map, when a working map would exceed
// kMaxWorkingCells, or when memory runs out. Returns whether it drew.
bool drawReference(const Flare& flare, unsigned char* image, int32_t x, int32_t y,
                   int32_t imageWidth, int32_t imageHeight);

}  // namespace flare
