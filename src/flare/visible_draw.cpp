#include "flare/visible_draw.h"

#include <cstddef>
#include <cstdlib>

#include "flare/color.h"
#include "flare/compositing.h"
#include "flare/flare_element.h"
#include "flare/resized_rows.h"
#include "flare/screen_table.h"
#include "util/owned.h"
#include "util/portable_math.h"

namespace flare {

namespace {

// Turned squares are drawn in tiles of destination cells; each tile reads a
// small box of the square around its source points.
constexpr int32_t kTile = 64;
constexpr int32_t kTileCells = kTile * kTile;
// A tile whose box would be larger (only where float coordinates of huge
// squares are coarse) is split until its box fits.
constexpr int64_t kMaxBoxColumns = 256;
constexpr int64_t kMaxBoxCells = 32768;

int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }
int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }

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

// The tinted byte of a channel, as tintByte, written without branches so
// that the loop vectorises: below 0 or not a number gives 0, above 255 255.
inline int tintOf(double channel, float v) {
    double t = channel * static_cast<double>(v);
    t = t > 0.0 ? t : 0.0;
    t = t < 255.0 ? t : 255.0;
    return static_cast<int>(t);
}

// Tints count cells and screen-blends them into the pixels from p on. A
// cell whose three tinted bytes are 0 leaves its pixel as it is.
void blendRun(unsigned char* p, const float* cells, int64_t count, const ColorRGB& color) {
    const double red = color.red;
    const double green = color.green;
    const double blue = color.blue;
    for (int64_t c = 0; c < count; ++c) {
        const float cell = cells[c];
        if (cell == 0.0f) continue;  // every product with 0 tints to 0
        const float v = cell * 255.0f;
        const int tr = tintOf(red, v);
        const int tg = tintOf(green, v);
        const int tb = tintOf(blue, v);
        if ((tr | tg | tb) == 0) continue;
        unsigned char* q = p + 3 * c;
        q[2] = screenOf(q[2], static_cast<unsigned char>(tr));
        q[1] = screenOf(q[1], static_cast<unsigned char>(tg));
        q[0] = screenOf(q[0], static_cast<unsigned char>(tb));
    }
}

unsigned char* pixelAt(unsigned char* image, int32_t imageWidth, int64_t px, int64_t py) {
    return image + static_cast<std::size_t>(3 * (px + static_cast<int64_t>(imageWidth) * py));
}

// No turn: the visible part of the resized map, row by row.
bool drawUpright(const Flare& flare, const Square& sq, unsigned char* image, int32_t imageWidth) {
    const int64_t k0 = maxOf(sq.c0 - sq.offX, 0);
    const int64_t k1 = minOf(sq.c1 - sq.offX, sq.w);
    const int64_t q0 = maxOf(sq.r0 - sq.offY, 0);
    const int64_t q1 = minOf(sq.r1 - sq.offY, sq.h);
    if (k0 >= k1 || q0 >= q1) return true;  // only zero padding is visible
    const int32_t count = static_cast<int32_t>(k1 - k0);

    ResizedRows rows;
    MallocArray<float> cells;
    if (!rows.init(flare.getMap(), flare.getMapSize(), sq.w, sq.h, count)) return false;
    if (!cells.allocate(static_cast<std::size_t>(count))) return false;
    rows.selectColumns(static_cast<int32_t>(k0), count);
    const ColorRGB color = flare.getColor();
    for (int64_t r = q0; r < q1; ++r) {
        rows.row(static_cast<int32_t>(r), cells.get());
        blendRun(pixelAt(image, imageWidth, sq.left + sq.offX + k0, sq.top + sq.offY + r),
                 cells.get(), count, color);
    }
    return true;
}

// A turn: each visible cell takes the bilinear read of the square at its
// turned position, exactly as rotateMap computes it.
class TurnedDraw {
public:
    TurnedDraw(const Flare& flare, const Square& sq, unsigned char* image, int32_t imageWidth)
        : flare(flare), sq(sq), image(image), imageWidth(imageWidth), color(flare.getColor()) {
        const double angle = -static_cast<double>(flare.getRotation());
        s = static_cast<float>(portableSin(angle));
        c = static_cast<float>(portableCos(angle));
    }

    bool run() {
        const std::size_t tileBytes = 6 * static_cast<std::size_t>(kTileCells) * sizeof(float);
        const std::size_t boxBytes = static_cast<std::size_t>(kMaxBoxCells) * sizeof(float);
        const std::size_t rowBytes = static_cast<std::size_t>(kTile) * sizeof(float);
        if (!memory.allocate(tileBytes + boxBytes + rowBytes)) return false;
        if (!rows.init(flare.getMap(), flare.getMapSize(), sq.w, sq.h,
                       static_cast<int32_t>(kMaxBoxColumns)))
            return false;
        float* base = reinterpret_cast<float*>(memory.get());
        i0 = reinterpret_cast<int32_t*>(base);
        i1 = reinterpret_cast<int32_t*>(base + kTileCells);
        j0 = reinterpret_cast<int32_t*>(base + 2 * kTileCells);
        j1 = reinterpret_cast<int32_t*>(base + 3 * kTileCells);
        tx = base + 4 * kTileCells;
        ty = base + 5 * kTileCells;
        box = base + 6 * kTileCells;
        cellRow = box + kMaxBoxCells;
        for (int64_t r = sq.r0; r < sq.r1; r += kTile) {
            for (int64_t col = sq.c0; col < sq.c1; col += kTile) {
                tile(col, minOf(col + kTile, sq.c1), r, minOf(r + kTile, sq.r1));
            }
        }
        return true;
    }

private:
    void tile(int64_t c0, int64_t c1, int64_t r0, int64_t r1);

    const Flare& flare;
    const Square& sq;
    unsigned char* image;
    int32_t imageWidth;
    ColorRGB color;
    float s = 0.0f;
    float c = 0.0f;
    ResizedRows rows;
    MallocArray<unsigned char> memory;
    // Per tile cell: the square cells and fractions of its bilinear read,
    // i0 < 0 for a cell whose turned position lies outside the square.
    int32_t* i0 = nullptr;
    int32_t* i1 = nullptr;
    int32_t* j0 = nullptr;
    int32_t* j1 = nullptr;
    float* tx = nullptr;
    float* ty = nullptr;
    float* box = nullptr;
    float* cellRow = nullptr;
};

void TurnedDraw::tile(int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
    const int32_t n = sq.n;
    const int32_t half = sq.half;
    const double side = static_cast<double>(n);
    const int64_t tileWidth = c1 - c0;
    int64_t bx0 = INT64_MAX, bx1 = -1, by0 = INT64_MAX, by1 = -1;
    for (int64_t r = r0; r < r1; ++r) {
        const double dy = static_cast<double>(r - half);
        const int64_t rowStart = (r - r0) * kTile;
        for (int64_t col = c0; col < c1; ++col) {
            const double dx = static_cast<double>(col - half);
            const float u = static_cast<float>(dx * c - dy * s);
            const float v = static_cast<float>(dy * c + dx * s);
            const float sx = static_cast<float>(half + static_cast<double>(u));
            const float sy = static_cast<float>(half + static_cast<double>(v));
            const int64_t at = rowStart + (col - c0);
            // A coordinate that is not a number fails these tests too.
            if (sx >= 0.0f && sx < side && sy >= 0.0f && sy < side) {
                const SampleAxis ax = sampleAxisOf(sx, n);
                const SampleAxis ay = sampleAxisOf(sy, n);
                i0[at] = ax.i0;
                i1[at] = ax.i1;
                tx[at] = ax.t;
                j0[at] = ay.i0;
                j1[at] = ay.i1;
                ty[at] = ay.t;
                bx0 = minOf(bx0, ax.i0);
                bx1 = maxOf(bx1, ax.i1);
                by0 = minOf(by0, ay.i0);
                by1 = maxOf(by1, ay.i1);
            } else {
                i0[at] = -1;
            }
        }
    }
    if (bx1 < 0) return;  // every turned position lies outside the square
    // The resized map's rectangle in the square; outside it the square is 0.
    const int64_t rx0 = maxOf(bx0, sq.offX);
    const int64_t rx1 = minOf(bx1, static_cast<int64_t>(sq.offX) + sq.w - 1);
    const int64_t ry0 = maxOf(by0, sq.offY);
    const int64_t ry1 = minOf(by1, static_cast<int64_t>(sq.offY) + sq.h - 1);
    if (rx0 > rx1 || ry0 > ry1) return;  // reads only zero padding

    const int64_t bw = bx1 - bx0 + 1;
    const int64_t bh = by1 - by0 + 1;
    if (bw > kMaxBoxColumns || bw * bh > kMaxBoxCells) {
        if (tileWidth >= r1 - r0) {
            const int64_t mid = c0 + tileWidth / 2;
            tile(c0, mid, r0, r1);
            tile(mid, c1, r0, r1);
        } else {
            const int64_t mid = r0 + (r1 - r0) / 2;
            tile(c0, c1, r0, mid);
            tile(c0, c1, mid, r1);
        }
        return;
    }

    // The box of square cells that the tile reads, zero outside the
    // resized map.
    rows.selectColumns(static_cast<int32_t>(rx0 - sq.offX), static_cast<int32_t>(rx1 - rx0 + 1));
    for (int64_t j = by0; j <= by1; ++j) {
        float* line = box + (j - by0) * bw;
        if (j < ry0 || j > ry1) {
            for (int64_t i = 0; i < bw; ++i) line[i] = 0.0f;
            continue;
        }
        for (int64_t i = bx0; i < rx0; ++i) line[i - bx0] = 0.0f;
        rows.row(static_cast<int32_t>(j - sq.offY), line + (rx0 - bx0));
        for (int64_t i = rx1 + 1; i <= bx1; ++i) line[i - bx0] = 0.0f;
    }

    for (int64_t r = r0; r < r1; ++r) {
        const int64_t rowStart = (r - r0) * kTile;
        for (int64_t k = 0; k < tileWidth; ++k) {
            const int64_t at = rowStart + k;
            if (i0[at] < 0) {
                cellRow[k] = 0.0f;
                continue;
            }
            const int64_t upper = (j0[at] - by0) * bw - bx0;
            const int64_t lower = (j1[at] - by0) * bw - bx0;
            const double w00 = box[upper + i0[at]];
            const double w10 = box[upper + i1[at]];
            const double w01 = box[lower + i0[at]];
            const double w11 = box[lower + i1[at]];
            const float top = static_cast<float>(w00 + (w10 - w00) * tx[at]);
            const float bottom = static_cast<float>(w01 + (w11 - w01) * tx[at]);
            cellRow[k] = static_cast<float>(top + (static_cast<double>(bottom) - top) * ty[at]);
        }
        blendRun(pixelAt(image, imageWidth, sq.left + c0, sq.top + r), cellRow, tileWidth, color);
    }
}

}  // namespace

bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y,
                 int32_t imageWidth, int32_t imageHeight) {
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
    TurnedDraw turned(flare, sq, image, imageWidth);
    return turned.run();
}

}  // namespace flare
