#include "flare/fast/turned_draw.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "flare/color.h"
#include "flare/fast/kept_scratch.h"
#include "flare/fast/lanes.h"
#include "flare/fast/resized_rows.h"
#include "flare/fast/tint_blend.h"
#include "flare/fast/turned_coordinate.h"
#include "flare/fast/visible_square.h"
#include "flare/fast/zero_fill.h"
#include "flare/flare_element.h"
#include "util/bit_cast.h"

namespace flare {
FLARE_FAST_BEGIN

namespace {

// Turned squares are drawn in tiles of destination cells; each tile reads a
// small box of the square around its turned positions. 256 rather than 128:
// fewer tiles, longer runs, and box margins a smaller part of each box (512
// ran slower, its boxes of up to 3 MiB leaving the cache).
constexpr int32_t kTile = 256;
// Blocks of a tile whose reads see only zero cells of its box (outside a
// spot, inside a ring) are skipped.
constexpr int32_t kBlock = 16;
constexpr int32_t kBlocks = kTile / kBlock;
// The turned positions run four cells at a time in explicit double lanes,
// where clang (for WebAssembly) would otherwise convert between float and
// double lane by lane. 32-bit x86 keeps the loop GCC vectorises itself, which
// spills less of its eight vector registers (the explicit lanes ran 2% slower
// there). The bilinear reads are in explicit lanes everywhere: GCC does not
// vectorise the loads of their cells.
#if defined(__i386__)
constexpr bool kExplicitLanes = false;
#else
constexpr bool kExplicitLanes = true;
#endif
// A tile whose box would be larger (only where the float positions of huge
// squares are coarse) is split until its box fits.
constexpr int64_t kMaxBoxColumns = 2048;
constexpr int64_t kMaxBoxCells = 262144;

// The extremes of the exact turned offsets u, v over the cells [c0, c1) x
// [r0, r1) (found on the corners, the map being affine), and the largest
// magnitude among them.
struct TurnedBounds {
    double xLow = 1e300;
    double xHigh = -1e300;
    double yLow = 1e300;
    double yHigh = -1e300;
    double reach = 0.0;
};

// A square cell's offset from its centre, as a double. Cells lie in 0 .. n
// and the centre is n / 2, so the offset fits 32 bits: converted from
// int32_t, which 32-bit x86 does in SSE2 (from 64 bits it goes through x87,
// and the bounds of every block of a tile add up).
inline double offsetOf(int64_t cell, int32_t half) {
    return static_cast<double>(static_cast<int32_t>(cell - half));
}

TurnedBounds turnedBounds(int64_t c0, int64_t c1, int64_t r0, int64_t r1, int32_t half, float s,
                          float c) {
    TurnedBounds b;
    for (int corner = 0; corner < 4; ++corner) {
        const double dx = offsetOf((corner & 1) ? c1 - 1 : c0, half);
        const double dy = offsetOf((corner & 2) ? r1 - 1 : r0, half);
        const double u = dx * c - dy * s;
        const double v = dy * c + dx * s;
        b.xLow = u < b.xLow ? u : b.xLow;
        b.xHigh = u > b.xHigh ? u : b.xHigh;
        b.yLow = v < b.yLow ? v : b.yLow;
        b.yHigh = v > b.yHigh ? v : b.yHigh;
        b.reach = std::fabs(u) > b.reach ? std::fabs(u) : b.reach;
        b.reach = std::fabs(v) > b.reach ? std::fabs(v) : b.reach;
    }
    return b;
}

// sampleBilinear's arithmetic on the four cells of a read and its
// fractions.
inline float bilinear(double w00, double w10, double w01, double w11, float tx, float ty) {
    const float top = static_cast<float>(w00 + (w10 - w00) * tx);
    const float bottom = static_cast<float>(w01 + (w11 - w01) * tx);
    return static_cast<float>(top + (static_cast<double>(bottom) - top) * ty);
}

// The square cells a tile reads, stride cells a row, and after them the
// zeros that reads outside the box are pointed at: enough for a read's two
// cells of its row and two of the next.
struct Box {
    float cells[kMaxBoxCells + kMaxBoxColumns + 3];
};

// Per cell of a tile row: its turned position, where it reads and what.
struct TileScratch {
    float turnedX[kTile];
    float turnedY[kTile];
    // sampleBilinear's fractions of each read (0 outside the square).
    float fracX[kTile];
    float fracY[kTile];
    // The box cell of a read's first cell (zeroCell when it reads nothing
    // of the box); its neighbours are the next cell and the one a stride on.
    uint32_t readAt[kTile];
    // The value read.
    float cellRow[kTile];
};

// A turned draw's working memory, kept from one draw to the next: over a
// megabyte, which a Windows heap would otherwise take fresh from the system
// and fault in again at every draw. Every cell is written before it is read.
struct TurnedWork {
    Box box;
    TileScratch tile;
};

// The draw, tile by tile, each tile reading a box of square cells computed
// for it.
class TurnedDraw {
  public:
    TurnedDraw(const Flare& flare, const ColorRGB& color, const Square& sq, unsigned char* image,
               int32_t imageWidth, float s, float c)
        : flare(flare), sq(sq), image(image), imageWidth(imageWidth), color(color), s(s), c(c) {}

    bool run() {
        if (work.get() == nullptr) return false;
        if (!rows.init(flare.getMap(), flare.getMapSize(), sq.w, sq.h,
                       static_cast<int32_t>(kMaxBoxColumns), flare.getRowSpans(),
                       flare.getNonZeroCounts()))
            return false;
        // rotateMap's test sx < n, as a float comparison: n itself may not
        // be a float.
        insideLimit = static_cast<float>(sq.n);
        if (static_cast<double>(insideLimit) >= static_cast<double>(sq.n))
            insideLimit = std::nextafter(insideLimit, 0.0f);
        for (int64_t r = sq.r0; r < sq.r1; r += kTile) {
            for (int64_t col = sq.c0; col < sq.c1; col += kTile) {
                tile(col, minOf(col + kTile, sq.c1), r, minOf(r + kTile, sq.r1));
            }
        }
        return true;
    }

  private:
    void tile(int64_t c0, int64_t c1, int64_t r0, int64_t r1);
    float squareCell(int64_t i, int64_t j) const;
    float slowRead(const SampleAxis& ax, const SampleAxis& ay) const;
    void slowTile(int64_t c0, int64_t c1, int64_t r0, int64_t r1);
    // The turned positions of the cells c0 .. c1 - 1 of square row r.
    void turn(int64_t c0, int64_t c1, int64_t r, float* xs, float* ys) const;
    // For the turned positions [from, to): the fractions of each read and
    // where in the box it reads.
    void locate(int32_t from, int32_t to);
    // The reads of the tile's columns [from, to) (after locate) into cellRow.
    void read(int32_t from, int32_t to);
    // The columns [from, to) of box row j that the tile's reads can see and
    // that can differ from 0.
    void readColumns(int64_t j, const double* cornerU, const double* cornerV, double margin,
                     int64_t rx0, int32_t& from, int32_t& to);
    // Whether some read of the block of cells [c0, c1) x [r0, r1) may see a
    // cell of the box that is not 0.
    bool blockReads(int64_t c0, int64_t c1, int64_t r0, int64_t r1, double margin, int64_t rx0,
                    int64_t rx1, int64_t ry0, int64_t ry1) const;

    const Flare& flare;
    const Square& sq;
    unsigned char* image;
    int32_t imageWidth;
    ColorRGB color;
    float s;
    float c;
    ResizedRows rows;
    KeptScratch<TurnedWork, ScratchKind::turnedTiles> work;
    bool beyond = false;
    float insideLimit = 0.0f;
    // The current tile's box: cells bx0 .. bx1 x by0 .. by1 of the square,
    // bw columns a row stored stride cells apart, followed by zeros from
    // zeroCell on. Where the box reaches the square's last column (row), a
    // copy of it follows as one more column (row): the last cell is its own
    // neighbour, and every read's neighbours are the next cell and the one a
    // stride on.
    int32_t bx0 = 0;
    int32_t bx1 = 0;
    int32_t by0 = 0;
    int32_t by1 = 0;
    int32_t bw = 0;
    int32_t bh = 0;
    uint32_t stride = 0;
    uint32_t zeroCell = 0;
};

float TurnedDraw::squareCell(int64_t i, int64_t j) const {
    const int64_t k = i - sq.offX;
    const int64_t r = j - sq.offY;
    if (k < 0 || k >= sq.w || r < 0 || r >= sq.h) return 0.0f;
    return rows.cell(static_cast<int32_t>(k), static_cast<int32_t>(r));
}

// The bilinear read of the square without a box, its four cells computed
// one by one.
float TurnedDraw::slowRead(const SampleAxis& ax, const SampleAxis& ay) const {
    return bilinear(squareCell(ax.i0, ay.i0), squareCell(ax.i1, ay.i0), squareCell(ax.i0, ay.i1),
                    squareCell(ax.i1, ay.i1), ax.t, ay.t);
}

void TurnedDraw::turn(int64_t c0, int64_t c1, int64_t r, float* xs, float* ys) const {
    const int32_t half = sq.half;
    const double dy = static_cast<double>(r - half);
    const double dx0 = static_cast<double>(c0 - half);
    const int32_t width = static_cast<int32_t>(c1 - c0);
    if (half <= kFloatHalfLimit) {
        // half + u summed in float, the same float as in double (see
        // turnedCoordinateInFloat). Four cells at a time in double lanes,
        // then one by one.
        using lanes::F32x4;
        using lanes::F64x2;
        const F64x2 cs = lanes::splat<F64x2>(static_cast<double>(c));
        const F64x2 ss = lanes::splat<F64x2>(static_cast<double>(s));
        const F64x2 dyc = lanes::splat<F64x2>(dy * c);
        const F64x2 dys = lanes::splat<F64x2>(dy * s);
        const F32x4 halves = lanes::splat<F32x4>(static_cast<float>(half));
        int32_t k = 0;
        for (; kExplicitLanes && k + 4 <= width; k += 4) {
            const F64x2 low = lanes::splat<F64x2>(dx0 + k) + F64x2{0.0, 1.0};
            const F64x2 high = lanes::splat<F64x2>(dx0 + k) + F64x2{2.0, 3.0};
            lanes::store(xs + k, halves + lanes::toFloats(low * cs - dys, high * cs - dys));
            lanes::store(ys + k, halves + lanes::toFloats(dyc + low * ss, dyc + high * ss));
        }
        for (; k < width; ++k) {
            const double dx = dx0 + k;
            xs[k] = turnedCoordinateInFloat(half, static_cast<float>(dx * c - dy * s));
            ys[k] = turnedCoordinateInFloat(half, static_cast<float>(dy * c + dx * s));
        }
        return;
    }
    for (int32_t k = 0; k < width; ++k) {
        const double dx = dx0 + k;  // exact: whole numbers far below 2^53
        const float u = static_cast<float>(dx * c - dy * s);
        const float v = static_cast<float>(dy * c + dx * s);
        xs[k] = turnedCoordinate(half, u);
        ys[k] = turnedCoordinate(half, v);
    }
}

// For each turned position, sampleBilinear's fractions and the box cell it
// reads from, or zeroCell when rotateMap's inside test fails or the read
// needs cells beyond the box. For 0 <= sx < n, floor(sx) is the truncated
// integer, held exactly as a float.
void TurnedDraw::locate(int32_t from, int32_t to) {
    TileScratch& t = work.get()->tile;
    const float limit = insideLimit;
    // Locals, so that the stores below cannot be taken to change them.
    const float* xs = t.turnedX;
    const float* ys = t.turnedY;
    float* fx = t.fracX;
    float* fy = t.fracY;
    uint32_t* at0 = t.readAt;
    // The last cell is its own neighbour: a read's columns i and i + 1 are
    // in the box for i <= bx1 - 1, and also for i = bx1 when that is the
    // square's last column (the same for rows). A position inside the square
    // has i, j <= n - 1.
    const int32_t lastCell = sq.n - 1;
    const int32_t left = bx0;
    const int32_t right = bx1 == lastCell ? bx1 : bx1 - 1;
    const int32_t top = by0;
    const int32_t bottom = by1 == lastCell ? by1 : by1 - 1;
    const uint32_t rowStep = stride;
    const uint32_t zero = zeroCell;
    int32_t outside = 0;
    // Masks rather than branches or selects, so that the loop vectorises; an
    // outside position reads as 0 for the conversions. Unsigned, so that
    // positions far from the box wrap instead of overflowing before they are
    // masked.
    for (int32_t k = from; k < to; ++k) {
        const float sx = xs[k];
        const float sy = ys[k];
        // Not a number fails every comparison.
        const int32_t inside =
            static_cast<int32_t>((sx >= 0.0f) & (sx <= limit) & (sy >= 0.0f) & (sy <= limit));
        const uint32_t keep = 0u - static_cast<uint32_t>(inside);
        const float x = bitCast<float>(bitCast<uint32_t>(sx) & keep);
        const float y = bitCast<float>(bitCast<uint32_t>(sy) & keep);
        const int32_t i = static_cast<int32_t>(x);
        const int32_t j = static_cast<int32_t>(y);
        fx[k] = x - static_cast<float>(i);
        fy[k] = y - static_cast<float>(j);
        const int32_t inBox = static_cast<int32_t>(i >= left) & static_cast<int32_t>(i <= right) &
                              static_cast<int32_t>(j >= top) & static_cast<int32_t>(j <= bottom);
        outside += inside & (inBox ^ 1);
        const uint32_t take = 0u - static_cast<uint32_t>(inBox & inside);
        const uint32_t at =
            static_cast<uint32_t>(j - top) * rowStep + static_cast<uint32_t>(i - left);
        at0[k] = (at & take) | (zero & ~take);
    }
    beyond = outside != 0;
}

void TurnedDraw::slowTile(int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
    TileScratch& t = work.get()->tile;
    const double side = static_cast<double>(sq.n);
    const int32_t width = static_cast<int32_t>(c1 - c0);
    for (int64_t r = r0; r < r1; ++r) {
        turn(c0, c1, r, t.turnedX, t.turnedY);
        for (int32_t k = 0; k < width; ++k) {
            const float sx = t.turnedX[k];
            const float sy = t.turnedY[k];
            t.cellRow[k] = sx >= 0.0f && sx < side && sy >= 0.0f && sy < side
                               ? slowRead(sampleAxisOf(sx, sq.n), sampleAxisOf(sy, sq.n))
                               : 0.0f;
        }
        blendRun(pixelAt(image, imageWidth, sq.left + c0, sq.top + r), t.cellRow, width, color);
    }
}

void TurnedDraw::tile(int64_t c0, int64_t c1, int64_t r0, int64_t r1) {
    TileScratch& t = work.get()->tile;
    const int32_t n = sq.n;
    const int32_t half = sq.half;
    const double side = static_cast<double>(n);

    // The turned positions are an affine map of the cell, rounded: bound
    // them by the tile's corners, widened by far more than the roundings of
    // u, v, sx and sy (each under 2^-24 of its magnitude) can move them.
    const TurnedBounds tb = turnedBounds(c0, c1, r0, r1, half, s, c);
    const double xLow = tb.xLow;
    const double xHigh = tb.xHigh;
    const double yLow = tb.yLow;
    const double yHigh = tb.yHigh;
    const double reach = tb.reach;
    const double margin = 1.0 + (2.0 * reach + half + 2.0) * 0x1p-23;
    const double last = side - 1.0;
    const double bxLow = std::floor(half + xLow - margin);
    const double bxHigh = std::floor(half + xHigh + margin) + 1.0;
    const double byLow = std::floor(half + yLow - margin);
    const double byHigh = std::floor(half + yHigh + margin) + 1.0;
    if (bxHigh < 0.0 || byHigh < 0.0 || bxLow > last || byLow > last) return;  // all outside
    const int64_t boxLeft = static_cast<int64_t>(bxLow < 0.0 ? 0.0 : bxLow);
    const int64_t boxRight = static_cast<int64_t>(bxHigh > last ? last : bxHigh);
    const int64_t boxTop = static_cast<int64_t>(byLow < 0.0 ? 0.0 : byLow);
    const int64_t boxBottom = static_cast<int64_t>(byHigh > last ? last : byHigh);

    // The resized map's rectangle within the box; the square is 0 elsewhere.
    const int64_t rx0 = maxOf(boxLeft, sq.offX);
    const int64_t rx1 = minOf(boxRight, static_cast<int64_t>(sq.offX) + sq.w - 1);
    const int64_t ry0 = maxOf(boxTop, sq.offY);
    const int64_t ry1 = minOf(boxBottom, static_cast<int64_t>(sq.offY) + sq.h - 1);
    if (rx0 > rx1 || ry0 > ry1) return;  // reads only zero padding
    // Reads only zero cells of the source (inside a ring, say).
    if (!rows.mayDifferFromZero(
            static_cast<int32_t>(rx0 - sq.offX), static_cast<int32_t>(rx1 - sq.offX),
            static_cast<int32_t>(ry0 - sq.offY), static_cast<int32_t>(ry1 - sq.offY)))
        return;

    const int64_t boxColumns = boxRight - boxLeft + 1;
    const int64_t boxRows = boxBottom - boxTop + 1;
    const bool lastColumn = boxRight == n - 1;
    const bool lastRow = boxBottom == n - 1;
    const int64_t rowStep = boxColumns + static_cast<int64_t>(lastColumn);
    const int64_t storedRows = boxRows + static_cast<int64_t>(lastRow);
    if (boxColumns > kMaxBoxColumns || rowStep * storedRows > kMaxBoxCells) {
        // Only where the turned positions of a huge square are coarse: small
        // tiles read the cells one by one.
        if (c1 - c0 <= 8 && r1 - r0 <= 8) {
            slowTile(c0, c1, r0, r1);
            return;
        }
        if (c1 - c0 >= r1 - r0) {
            const int64_t mid = c0 + (c1 - c0) / 2;
            tile(c0, mid, r0, r1);
            tile(mid, c1, r0, r1);
        } else {
            const int64_t mid = r0 + (r1 - r0) / 2;
            tile(c0, c1, r0, mid);
            tile(c0, c1, mid, r1);
        }
        return;
    }

    // The box fits: from here on its bounds are 32-bit.
    bx0 = static_cast<int32_t>(boxLeft);
    bx1 = static_cast<int32_t>(boxRight);
    by0 = static_cast<int32_t>(boxTop);
    by1 = static_cast<int32_t>(boxBottom);
    const int32_t boxWidth = static_cast<int32_t>(boxColumns);
    bw = boxWidth;
    bh = static_cast<int32_t>(boxRows);
    stride = static_cast<uint32_t>(rowStep);
    zeroCell = stride * static_cast<uint32_t>(storedRows);
    const double du = static_cast<double>(c1 - 1 - c0);
    const double dv = static_cast<double>(r1 - 1 - r0);
    const double cornerX[4] = {0.0, du, du, 0.0};
    const double cornerY[4] = {0.0, 0.0, dv, dv};
    double cornerU[4];
    double cornerV[4];
    for (int k = 0; k < 4; ++k) {
        const double dx = static_cast<double>(c0 - half) + cornerX[k];
        const double dy = static_cast<double>(r0 - half) + cornerY[k];
        cornerU[k] = dx * c - dy * s;
        cornerV[k] = dy * c + dx * s;
    }
    rows.selectColumns(static_cast<int32_t>(rx0 - sq.offX), static_cast<int32_t>(rx1 - rx0 + 1));
    // Selected column c is box column c + shift.
    const int32_t shift = static_cast<int32_t>(rx0 - boxLeft);
    bool anything = false;
    for (int64_t j = boxTop; j <= boxBottom; ++j) {
        float* boxRow = work.get()->box.cells + static_cast<std::size_t>(j - boxTop) * stride;
        int32_t from = 0;
        int32_t to = 0;
        if (j >= ry0 && j <= ry1) readColumns(j, cornerU, cornerV, margin, rx0, from, to);
        // Every cell of the box is read as it is: those not computed are 0.
        const int32_t written = from < to ? to - from : 0;
        const int32_t before = from < to ? shift + from : boxWidth;
        zeroFill(boxRow, static_cast<std::size_t>(before));
        zeroFill(boxRow + before + written, static_cast<std::size_t>(boxWidth - before - written));
        if (written != 0) {
            rows.row(static_cast<int32_t>(j - sq.offY), boxRow + shift, from, to);
            // The row's ranges are coarse (first to last cell not 0): a
            // ring's inside is all 0. A cell that is not a number counts as
            // not 0.
            int32_t lo = from;
            while (lo < to && boxRow[shift + lo] == 0.0f) ++lo;
            anything |= lo < to;
        }
        if (lastColumn) boxRow[boxWidth] = boxRow[boxWidth - 1];
    }
    if (!anything) return;  // every cell the tile reads is 0
    float* cells = work.get()->box.cells;
    if (lastRow)
        std::memcpy(cells + static_cast<std::size_t>(bh) * stride,
                    cells + static_cast<std::size_t>(bh - 1) * stride, stride * sizeof(float));
    zeroFill(cells + zeroCell, std::size_t{stride} + 2);
    const int32_t tileWidth = static_cast<int32_t>(c1 - c0);

    // Which blocks of the tile read cells that are not 0.
    const int32_t tileHeight = static_cast<int32_t>(r1 - r0);
    bool live[kBlocks][kBlocks];
    for (int32_t bj = 0; bj * kBlock < tileHeight; ++bj) {
        for (int32_t bi = 0; bi * kBlock < tileWidth; ++bi) {
            const int64_t bc0 = c0 + bi * kBlock;
            const int64_t br0 = r0 + bj * kBlock;
            live[bj][bi] = blockReads(bc0, minOf(bc0 + kBlock, c1), br0, minOf(br0 + kBlock, r1),
                                      margin, rx0, rx1, ry0, ry1);
        }
    }

    // The bilinear reads, tinted and blended, run by run of live blocks.
    for (int64_t r = r0; r < r1; ++r) {
        const bool* rowLive = live[(r - r0) / kBlock];
        int32_t bi = 0;
        while (bi * kBlock < tileWidth) {
            if (!rowLive[bi]) {
                ++bi;
                continue;
            }
            const int32_t from = bi * kBlock;
            while (bi * kBlock < tileWidth && rowLive[bi]) ++bi;
            const int32_t to = bi * kBlock < tileWidth ? bi * kBlock : tileWidth;
            // In passes over the run, each a loop the compiler vectorises:
            // a read four at a time in vector lanes, all steps in one loop,
            // took fewer instructions but longer (its chains of float and
            // double conversions wait on one another).
            turn(c0 + from, c0 + to, r, t.turnedX + from, t.turnedY + from);
            locate(from, to);
            read(from, to);
            blendRun(pixelAt(image, imageWidth, sq.left + c0 + from, sq.top + r), t.cellRow + from,
                     to - from, color);
        }
    }
}

// The selected columns [from, to) of box row j that the tile's reads can
// see and that can differ from 0 (empty when none): row j is read by
// positions with sy in [j - 1, j + 1), and on the tile those lie between the
// extremes of u over the part of the tile where v is in that band (widened by
// the margin), found on the tile's corners and on where its edges cross the
// band's lines.
void TurnedDraw::readColumns(int64_t j, const double* cornerU, const double* cornerV, double margin,
                             int64_t rx0, int32_t& from, int32_t& to) {
    const int32_t half = sq.half;
    from = to = 0;
    const double low = static_cast<double>(j - 1 - half) - margin;
    const double high = static_cast<double>(j + 1 - half) + margin;
    double uLow = 1e300;
    double uHigh = -1e300;
    for (int k = 0; k < 4; ++k) {
        const double vp = cornerV[k];
        const double vq = cornerV[(k + 1) & 3];
        const double up = cornerU[k];
        const double uq = cornerU[(k + 1) & 3];
        if (vp >= low && vp <= high) {
            uLow = up < uLow ? up : uLow;
            uHigh = up > uHigh ? up : uHigh;
        }
        for (const double line : {low, high}) {
            if ((vp - line) * (vq - line) < 0.0) {
                const double u = up + (uq - up) * ((line - vp) / (vq - vp));
                uLow = u < uLow ? u : uLow;
                uHigh = u > uHigh ? u : uHigh;
            }
        }
    }
    if (uLow > uHigh) return;  // no position of the tile reads this row
    const double first = std::floor(half + uLow - margin) - static_cast<double>(rx0);
    const double last = std::floor(half + uHigh + margin) + 1.0 - static_cast<double>(rx0);
    const int32_t r = static_cast<int32_t>(j - sq.offY);
    int32_t active0 = 0;
    int32_t active1 = 0;
    rows.activeColumns(r, active0, active1);
    const double begin = first > active0 ? first : active0;
    const double end = last + 1.0 < active1 ? last + 1.0 : active1;
    if (!(begin < end)) return;
    from = static_cast<int32_t>(begin);
    to = static_cast<int32_t>(end);
}

bool TurnedDraw::blockReads(int64_t c0, int64_t c1, int64_t r0, int64_t r1, double margin,
                            int64_t rx0, int64_t rx1, int64_t ry0, int64_t ry1) const {
    // The same bounds as the tile's, with the tile's (wider) margin; outside
    // the resized map's rectangle the box is 0.
    const int32_t half = sq.half;
    const TurnedBounds b = turnedBounds(c0, c1, r0, r1, half, s, c);
    const double xFirst = std::floor(half + b.xLow - margin);
    const double xLast = std::floor(half + b.xHigh + margin) + 1.0;
    const double yFirst = std::floor(half + b.yLow - margin);
    const double yLast = std::floor(half + b.yHigh + margin) + 1.0;
    const double x0 = xFirst > static_cast<double>(rx0) ? xFirst : static_cast<double>(rx0);
    const double x1 = xLast < static_cast<double>(rx1) ? xLast : static_cast<double>(rx1);
    const double y0 = yFirst > static_cast<double>(ry0) ? yFirst : static_cast<double>(ry0);
    const double y1 = yLast < static_cast<double>(ry1) ? yLast : static_cast<double>(ry1);
    if (x0 > x1 || y0 > y1) return false;
    const int32_t i0 = static_cast<int32_t>(x0) - bx0;
    const int32_t i1 = static_cast<int32_t>(x1) - bx0;
    int32_t found = 0;
    for (int32_t j = static_cast<int32_t>(y0) - by0; j <= static_cast<int32_t>(y1) - by0; ++j) {
        const float* cells = work.get()->box.cells + static_cast<std::size_t>(j) * stride;
        // A cell that is not a number counts as not 0. A count rather than
        // a flag, so that the loop vectorises.
        for (int32_t i = i0; i <= i1; ++i) found += static_cast<int32_t>(cells[i] != 0.0f);
        if (found != 0) return true;
    }
    return false;
}

void TurnedDraw::read(int32_t from, int32_t to) {
    TileScratch& t = work.get()->tile;
    // The four cells of each read (0 for a position outside the square,
    // whose fractions are 0 too), each pair of a row in one load, and the
    // arithmetic of sampleBilinear on them.
    const float* cells = work.get()->box.cells;
    const uint32_t* at0 = t.readAt;
    const std::size_t down = stride;
    const float* fx = t.fracX;
    const float* fy = t.fracY;
    float* out = t.cellRow;
    int32_t k = from;
    // Four reads at a time in double lanes (the arithmetic of the scalar
    // loop below, lane by lane), then one by one.
    using lanes::F32x4;
    using lanes::F64x2;
    const auto lerp = [](F64x2 low, F64x2 high, F64x2 fraction) {
        return low + (high - low) * fraction;
    };
    for (; k + 4 <= to; k += 4) {
        const float* q0 = cells + at0[k];
        const float* q1 = cells + at0[k + 1];
        const float* q2 = cells + at0[k + 2];
        const float* q3 = cells + at0[k + 3];
        // Each row's pair of cells, (left, right).
        const F64x2 top0 = lanes::pairToDoubles(q0);
        const F64x2 top1 = lanes::pairToDoubles(q1);
        const F64x2 top2 = lanes::pairToDoubles(q2);
        const F64x2 top3 = lanes::pairToDoubles(q3);
        const F64x2 bottom0 = lanes::pairToDoubles(q0 + down);
        const F64x2 bottom1 = lanes::pairToDoubles(q1 + down);
        const F64x2 bottom2 = lanes::pairToDoubles(q2 + down);
        const F64x2 bottom3 = lanes::pairToDoubles(q3 + down);
        const F32x4 fxs = lanes::load<F32x4>(fx + k);
        const F32x4 fys = lanes::load<F32x4>(fy + k);
        const F64x2 fxLow = lanes::lowToDoubles(fxs);
        const F64x2 fxHigh = lanes::highToDoubles(fxs);
        const F64x2 topLow = lanes::roundToFloat(
            lerp(lanes::firstLanes(top0, top1), lanes::secondLanes(top0, top1), fxLow));
        const F64x2 topHigh = lanes::roundToFloat(
            lerp(lanes::firstLanes(top2, top3), lanes::secondLanes(top2, top3), fxHigh));
        const F64x2 bottomLow = lanes::roundToFloat(
            lerp(lanes::firstLanes(bottom0, bottom1), lanes::secondLanes(bottom0, bottom1), fxLow));
        const F64x2 bottomHigh = lanes::roundToFloat(lerp(
            lanes::firstLanes(bottom2, bottom3), lanes::secondLanes(bottom2, bottom3), fxHigh));
        lanes::store(out + k,
                     lanes::toFloats(lerp(topLow, bottomLow, lanes::lowToDoubles(fys)),
                                     lerp(topHigh, bottomHigh, lanes::highToDoubles(fys))));
    }
    for (; k < to; ++k) {
        const float* q = cells + at0[k];
        out[k] = bilinear(q[0], q[1], q[down], q[down + 1], fx[k], fy[k]);
    }
    if (beyond) {
        // Reads beyond the box's margin: not expected, but exact all the
        // same, their cells computed one by one.
        for (int32_t i = from; i < to; ++i) {
            if (at0[i] != zeroCell) continue;  // read from the box
            const float sx = t.turnedX[i];
            const float sy = t.turnedY[i];
            // Outside the square the read is 0, as located.
            if (!(sx >= 0.0f && sx <= insideLimit && sy >= 0.0f && sy <= insideLimit)) continue;
            out[i] = slowRead(sampleAxisOf(sx, sq.n), sampleAxisOf(sy, sq.n));
        }
    }
}

}  // namespace

bool drawTurned(const Flare& flare, const ColorRGB& color, const Square& sq, unsigned char* image,
                int32_t imageWidth, float s, float c) {
    TurnedDraw turned(flare, color, sq, image, imageWidth, s, c);
    return turned.run();
}

FLARE_FAST_END
}  // namespace flare
