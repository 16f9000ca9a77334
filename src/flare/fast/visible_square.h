// Where an element's square lies on the image, shared by the parts of the
// library's draw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flare/fast/fast_copy.h"

namespace flare {
FLARE_FAST_BEGIN

inline int64_t maxOf(int64_t a, int64_t b) {
    return a > b ? a : b;
}
inline int64_t minOf(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// Where the element's square lies: side n, the resized w x h map at offX,
// offY inside it, square cell (0, 0) on image pixel (left, top), and the
// square's visible cells [c0, c1) x [r0, r1).
struct Square {
    int32_t n;
    int32_t w;
    int32_t h;
    int32_t half;
    int32_t offX;
    int32_t offY;
    int64_t left;
    int64_t top;
    int64_t c0;
    int64_t c1;
    int64_t r0;
    int64_t r1;
};

// The first byte of image pixel (px, py); 64-bit, so that no position
// overflows.
inline unsigned char* pixelAt(unsigned char* image, int32_t imageWidth, int64_t px, int64_t py) {
    return image + static_cast<std::size_t>(3 * (px + static_cast<int64_t>(imageWidth) * py));
}

FLARE_FAST_END
}  // namespace flare
