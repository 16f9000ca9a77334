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
bool drawUpright(const Flare& flare, const ColorRGB& tint, const Square& sq, unsigned char* image,
                 int32_t imageWidth) {
    const ColorRGB color = tint;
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

ElementDraw elementDrawOf(const Flare& element, int32_t x, int32_t y) {
    return ElementDraw{
        &element,          x, y, element.getSize(), element.getAspect(), element.getRotation(),
        element.getColor()};
}

bool visibleSquareOf(const ElementDraw& draw, int32_t imageWidth, int32_t imageHeight, Square& sq) {
    const DrawSize d = drawSizeOf(draw.size, draw.aspect);
    // Without columns the square holds only zeros, and blending 0 changes
    // nothing.
    if (imageWidth <= 0 || imageHeight <= 0 || d.w <= 0) return false;
    sq.n = d.n;
    sq.w = d.w;
    sq.h = d.h;
    sq.half = d.n / 2;
    sq.offX = (d.n - d.w) / 2;
    sq.offY = (d.n - d.h) / 2;
    sq.left = static_cast<int64_t>(draw.x) - sq.half;
    sq.top = static_cast<int64_t>(draw.y) - sq.half;
    sq.c0 = maxOf(0, -sq.left);
    sq.c1 = minOf(sq.n, imageWidth - sq.left);
    sq.r0 = maxOf(0, -sq.top);
    sq.r1 = minOf(sq.n, imageHeight - sq.top);
    return sq.c0 < sq.c1 && sq.r0 < sq.r1;
}

bool drawVisibleRows(const ElementDraw& draw, unsigned char* image, int32_t imageWidth,
                     int32_t imageHeight, int32_t rowFrom, int32_t rowTo) {
#if defined(FLARE_FAST_AVX2_COPY) && !defined(FLARE_FAST_AVX2)
    if (avx2CopySelected())
        return avx2::drawVisibleRows(draw, image, imageWidth, imageHeight, rowFrom, rowTo);
#endif
    const Flare& flare = *draw.element;
    if (flare.getMap() == nullptr) return false;
    Square sq;
    if (!visibleSquareOf(draw, imageWidth, imageHeight, sq)) return true;
    // The band's rows only: the square's rows are clipped as the image's
    // edges clip them, and every cell is computed as in the whole draw.
    sq.r0 = maxOf(sq.r0, static_cast<int64_t>(rowFrom) - sq.top);
    sq.r1 = minOf(sq.r1, static_cast<int64_t>(rowTo) - sq.top);
    if (sq.r0 >= sq.r1) return true;

    if (draw.rotation == 0.0f) return drawUpright(flare, draw.color, sq, image, imageWidth);
    const double angle = -static_cast<double>(draw.rotation);
    const float s = static_cast<float>(portableSin(angle));
    const float c = static_cast<float>(portableCos(angle));
    // An angle that is not finite turns every position into not a number:
    // the turned square is all 0.
    if (!std::isfinite(s) || !std::isfinite(c)) return true;
    return drawTurned(flare, draw.color, sq, image, imageWidth, s, c);
}

bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight) {
    return drawVisibleRows(elementDrawOf(flare, x, y), image, imageWidth, imageHeight, 0,
                           imageHeight);
}

FLARE_FAST_END
}  // namespace flare
