#include "flare/fast/visible_draw.h"

#include <cmath>
#include <cstddef>

#include "flare/color.h"
#include "flare/compositing.h"
#include "flare/fast/avx2_dispatch.h"
#include "flare/fast/resized_rows.h"
#include "flare/fast/tint_blend.h"
#include "flare/fast/turned_draw.h"
#include "flare/fast/visible_square.h"
#include "flare/flare_element.h"
#include "util/owned.h"
#include "util/portable_math.h"

namespace flare {
FLARE_FAST_BEGIN

namespace {

// No turn: the visible part of the resized map, row by row, skipping the
// cells that are exactly 0.
bool drawUpright(const Flare& flare, const Square& sq, unsigned char* image, int32_t imageWidth) {
    const int64_t k0 = maxOf(sq.c0 - sq.offX, 0);
    const int64_t k1 = minOf(sq.c1 - sq.offX, sq.w);
    const int64_t q0 = maxOf(sq.r0 - sq.offY, 0);
    const int64_t q1 = minOf(sq.r1 - sq.offY, sq.h);
    if (k0 >= k1 || q0 >= q1) return true;  // only zero padding is visible
    const int32_t count = static_cast<int32_t>(k1 - k0);

    ResizedRows rows;
    MallocArray<float> cells;
    if (!rows.init(flare.getMap(), flare.getMapSize(), sq.w, sq.h, count, flare.getRowSpans(),
                   nullptr))
        return false;
    if (!cells.allocate(static_cast<std::size_t>(count))) return false;
    rows.selectColumns(static_cast<int32_t>(k0), count);
    const ColorRGB color = flare.getColor();
    for (int64_t r = q0; r < q1; ++r) {
        int32_t from = 0;
        int32_t to = 0;
        rows.activeColumns(static_cast<int32_t>(r), from, to);
        if (from >= to) continue;
        // The inside of a ring is 0: the row is drawn in two parts around it.
        int32_t gapFrom = 0;
        int32_t gapTo = 0;
        rows.zeroRun(static_cast<int32_t>(r), from, to, gapFrom, gapTo);
        const int32_t parts[2][2] = {{from, gapFrom}, {gapTo, to}};
        for (const auto& part : parts) {
            if (part[0] >= part[1]) continue;
            rows.row(static_cast<int32_t>(r), cells.get(), part[0], part[1]);
            blendRun(
                pixelAt(image, imageWidth, sq.left + sq.offX + k0 + part[0], sq.top + sq.offY + r),
                cells.get() + part[0], part[1] - part[0], color);
        }
    }
    return true;
}

}  // namespace

bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight) {
#if defined(FLARE_FAST_AVX2_COPY) && !defined(FLARE_FAST_AVX2)
    if (avx2CopySelected()) return avx2::drawVisible(flare, image, x, y, imageWidth, imageHeight);
#endif
    if (flare.getMap() == nullptr) return false;
    const DrawSize d = drawSizeOf(flare.getSize(), flare.getAspect());
    // Without columns the square holds only zeros, and blending 0 changes
    // nothing.
    if (imageWidth <= 0 || imageHeight <= 0 || d.w <= 0) return true;

    Square sq;
    sq.n = d.n;
    sq.w = d.w;
    sq.h = d.h;
    sq.half = d.n / 2;
    sq.offX = (d.n - d.w) / 2;
    sq.offY = (d.n - d.h) / 2;
    sq.left = static_cast<int64_t>(x) - sq.half;
    sq.top = static_cast<int64_t>(y) - sq.half;
    sq.c0 = maxOf(0, -sq.left);
    sq.c1 = minOf(sq.n, imageWidth - sq.left);
    sq.r0 = maxOf(0, -sq.top);
    sq.r1 = minOf(sq.n, imageHeight - sq.top);
    if (sq.c0 >= sq.c1 || sq.r0 >= sq.r1) return true;  // wholly outside the image

    if (flare.getRotation() == 0.0f) return drawUpright(flare, sq, image, imageWidth);
    const double angle = -static_cast<double>(flare.getRotation());
    const float s = static_cast<float>(portableSin(angle));
    const float c = static_cast<float>(portableCos(angle));
    // An angle that is not finite turns every position into not a number:
    // the turned square is all 0.
    if (!std::isfinite(s) || !std::isfinite(c)) return true;
    return drawTurned(flare, sq, image, imageWidth, s, c);
}

FLARE_FAST_END
}  // namespace flare
