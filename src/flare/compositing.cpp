/*
 * Draws one element into a BGR image by building its intensity map in stages and then blending
 * that map in. The size and aspect give a width, a height and an enclosing square; the map is
 * resampled, centred in the square and turned if needed. Each failure return comes before the
 * first pixel is written, so a skipped draw leaves the image untouched.
 */
#include "flare/compositing.h"

#include <cmath>
#include <cstdlib>

#include "flare/flare_element.h"
#include "flare/map_ops.h"
#include "util/owned.h"

namespace flare {

// The floor makes halves go down for both signs: 2.5 gives 2 and -2.5 gives -3. The value must fit
// 32 bits, which drawSizeOf checks first.
int32_t roundHalfDown(float value) {
    float whole = std::floor(value);
    float frac = value - whole;
    float rounded = frac > 0.5f ? std::ceil(value) : whole;
    return static_cast<int32_t>(rounded);
}

DrawSize drawSizeOf(int32_t size, float aspect) {
    DrawSize d;
    d.w = size;
    float q = static_cast<float>(static_cast<double>(size) / static_cast<double>(aspect));
    // Not finite, or beyond the 32-bit range: the height falls back to 2.
    if (q >= -2147483648.0f && q < 2147483648.0f) {
        d.h = roundHalfDown(q);
        if (d.h < 2) d.h = 2;
    } else {
        d.h = 2;
    }
    d.n = d.w > d.h ? d.w : d.h;
    return d;
}

bool drawReference(const Flare& flare, unsigned char* image, int32_t x, int32_t y,
                   int32_t imageWidth, int32_t imageHeight) {
    if (flare.getMap() == nullptr) return false;
    const DrawSize d = drawSizeOf(flare.getSize(), flare.getAspect());
    const int32_t n = d.n;
    if (static_cast<int64_t>(n) * n > kMaxWorkingCells) return false;

    MallocArray<float> resized(
        resampleMap(flare.getMap(), flare.getMapSize(), flare.getMapSize(), d.w, d.h));
    if (!resized) return false;
    MallocArray<float> square(padMapCentered(resized.get(), d.w, d.h, n, n));
    if (!square) return false;
    resized.reset(nullptr);
    if (flare.getRotation() != 0.0f) {
        if (!rotateMap(square.get(), n, flare.getRotation())) return false;
    }

    // An empty image still counts as drawn, since the maps were made.
    if (imageWidth <= 0 || imageHeight <= 0) return true;
    const ColorRGB& color = flare.getColor();
    // 64-bit, so a position near the 32-bit limits cannot overflow. With x = 10, n = 5 covers 8 to
    // 12 and n = 4 covers 8 to 11.
    const int64_t left = static_cast<int64_t>(x) - n / 2;
    const int64_t top = static_cast<int64_t>(y) - n / 2;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t py = top + i;
        if (py < 0 || py >= imageHeight) continue;
        for (int32_t j = 0; j < n; ++j) {
            const int64_t px = left + j;
            if (px < 0 || px >= imageWidth) continue;
            const float v = square[static_cast<std::size_t>(j) +
                                   static_cast<std::size_t>(n) * static_cast<std::size_t>(i)] *
                            255.0f;
            unsigned char* p = image + 3 * (px + static_cast<int64_t>(imageWidth) * py);
            // A cell of 0.5 with channel 1 gives light 127, which turns a byte of 100 into 177.
            p[2] = static_cast<unsigned char>(screenBlend(p[2], tintByte(color.red, v)));
            p[1] = static_cast<unsigned char>(screenBlend(p[1], tintByte(color.green, v)));
            p[0] = static_cast<unsigned char>(screenBlend(p[0], tintByte(color.blue, v)));
        }
    }
    return true;
}

}  // namespace flare
