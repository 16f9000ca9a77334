// The library's draw: the bytes of drawReference, computing only the cells
// of the element's square that land inside the image.
#pragma once

#include <cstdint>

namespace flare {

class Flare;

// Composites the element centred on pixel (x, y) exactly as drawReference
// does, in memory bounded by the visible part of the square, so that
// elements of any size draw. Skips the draw (image unchanged) when the
// element has no map or memory runs out. Returns whether it drew.
bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight);

}  // namespace flare
