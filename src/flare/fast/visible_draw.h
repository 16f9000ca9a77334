// The library's draw: the bytes of drawReference, computing only the cells
// of the element's square that land inside the image.
#pragma once

#include <cstdint>

#include "flare/fast/fast_copy.h"

namespace flare {

class Flare;

FLARE_FAST_BEGIN

// Composites the element centred on pixel (x, y) exactly as drawReference
// does, in memory bounded by the visible part of the square, so that
// elements of any size draw. Skips the draw (image unchanged) when the
// element has no map or memory runs out. Returns whether it drew.
bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight);

FLARE_FAST_END

#if defined(FLARE_FAST_AVX2_COPY) && !defined(FLARE_FAST_AVX2)
// The same draw in the AVX2 copy, which drawVisible hands over to when the
// processor runs it.
namespace avx2 {
bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight);
}  // namespace avx2
#endif
}  // namespace flare
