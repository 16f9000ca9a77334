// The library's draw of a turned element: each visible cell takes the
// bilinear read of the square at its turned position, exactly as rotateMap
// computes it.
#pragma once

#include <cstdint>

#include "flare/fast/fast_copy.h"

namespace flare {

class Flare;
struct ColorRGB;

FLARE_FAST_BEGIN

struct Square;

// Draws the visible cells of sq, tinted with color, turned by the angle whose sine and cosine
// (of minus the angle, rounded to floats, as rotateMap takes them) are s and
// c. Returns false, having drawn nothing, when memory runs out.
bool drawTurned(const Flare& flare, const ColorRGB& color, const Square& sq, unsigned char* image,
                int32_t imageWidth, float s, float c);

FLARE_FAST_END
}  // namespace flare
