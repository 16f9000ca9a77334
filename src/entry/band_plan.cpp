#include "entry/band_plan.h"

#include <cmath>

#include "flare/fast/visible_square.h"
#include "flare/flare_element.h"

namespace flare {

namespace {

// Each draw's rows are estimated in this many slices at most.
constexpr int64_t kSlices = 16;
// A turned cell's work, in upright cells.
constexpr int64_t kTurnedCellWork = 3;
// The work of crossing one row, in upright cells: finding its columns, and
// for a turned element its share of a tile's setting up.
constexpr int64_t kRowWork = 16;

// The distance from the stored map's centre of its farthest cell that is
// not 0, in stored cells (from the kept first and last cells of each row).
double nonZeroRadius(const Flare& element) {
    const int32_t side = element.getMapSize();
    const MapRowSpan* spans = element.getRowSpans();
    const double centre = 0.5 * side;
    double farthest = 0.0;
    for (int32_t row = 0; row < side; ++row) {
        if (spans[row].first > spans[row].last) continue;
        const double dy = row + 0.5 - centre;
        const double dx = std::fmax(centre - spans[row].first, spans[row].last + 1 - centre);
        farthest = std::fmax(farthest, dx * dx + dy * dy);
    }
    return std::sqrt(farthest);
}

// The image columns [left, right) clipped to the image: their count.
int64_t clippedCells(double left, double right, int32_t imageWidth) {
    left = std::fmax(left, 0.0);
    right = std::fmin(right, static_cast<double>(imageWidth));
    return right > left ? static_cast<int64_t>(right - left) : 0;
}

}  // namespace

void estimateRowWork(const ElementDraw* draws, int32_t count, int32_t imageWidth,
                     int32_t imageHeight, int64_t* work) {
    if (imageHeight <= 0) return;
    // A difference array in work itself, summed at the end.
    for (int32_t row = 0; row <= imageHeight; ++row) work[row] = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ElementDraw& draw = draws[i];
        const Flare& element = *draw.element;
        Square sq;
        if (element.getMap() == nullptr || !visibleSquareOf(draw, imageWidth, imageHeight, sq))
            continue;
        const int32_t side = element.getMapSize();
        const MapRowSpan* spans = element.getRowSpans();
        const double scaleX = static_cast<double>(sq.w) / side;
        const double scaleY = static_cast<double>(sq.h) / side;
        const bool turned = draw.rotation != 0.0f;
        // Upright, the rows of the resized map; turned, every visible row
        // of the square, and the circle about its centre that holds every
        // cell of the map that is not 0.
        int64_t top = sq.top + sq.r0;
        int64_t bottom = sq.top + sq.r1;
        double radius = 0.0;
        if (turned) {
            radius = nonZeroRadius(element) * (scaleX > scaleY ? scaleX : scaleY);
        } else {
            top = maxOf(top, sq.top + sq.offY);
            bottom = minOf(bottom, sq.top + sq.offY + sq.h);
        }
        const double centreX = static_cast<double>(sq.left) + sq.half;
        const double centreY = static_cast<double>(sq.top) + sq.half;
        const double mapLeft = static_cast<double>(sq.left) + sq.offX;
        const int64_t rows = bottom - top;
        const int64_t slices = rows < kSlices ? rows : kSlices;
        for (int64_t s = 0; s < slices; ++s) {
            const int64_t from = top + rows * s / slices;
            const int64_t to = top + rows * (s + 1) / slices;
            const double middle = static_cast<double>(from + to) * 0.5;
            int64_t cells = 0;
            if (turned) {
                const double dy = middle - centreY;
                const double chord =
                    dy * dy < radius * radius ? std::sqrt(radius * radius - dy * dy) : 0.0;
                cells =
                    kTurnedCellWork * clippedCells(centreX - chord, centreX + chord, imageWidth);
            } else {
                // The stored row this slice reads most, and its cells that
                // are not 0, less the inside of a ring.
                const double mapRow = (middle - static_cast<double>(sq.top + sq.offY)) / scaleY;
                int32_t row = static_cast<int32_t>(mapRow);
                row = row < 0 ? 0 : (row >= side ? side - 1 : row);
                const MapRowSpan& span = spans[row];
                if (span.first <= span.last) {
                    cells = clippedCells(mapLeft + span.first * scaleX,
                                         mapLeft + (span.last + 1) * scaleX, imageWidth);
                    if (span.gapFirst <= span.gapLast)
                        cells -= clippedCells(mapLeft + span.gapFirst * scaleX,
                                              mapLeft + (span.gapLast + 1) * scaleX, imageWidth);
                }
            }
            const int64_t perRow = kRowWork + (cells > 0 ? cells : 0);
            work[from] += perRow;
            work[to] -= perRow;
        }
    }
    for (int32_t row = 1; row < imageHeight; ++row) work[row] += work[row - 1];
}

int32_t cutBands(const int64_t* work, int32_t imageHeight, int32_t bands, int32_t* starts) {
    if (imageHeight <= 0) {
        starts[0] = 0;
        starts[1] = 0;
        return 0;
    }
    if (bands > imageHeight) bands = imageHeight;
    if (bands < 1) bands = 1;
    int64_t total = 0;
    if (work != nullptr)
        for (int32_t row = 0; row < imageHeight; ++row) total += work[row];
    int32_t made = 0;
    starts[0] = 0;
    if (total <= 0) {
        for (int32_t b = 1; b <= bands; ++b)
            starts[b] = static_cast<int32_t>(static_cast<int64_t>(imageHeight) * b / bands);
        return bands;
    }
    // Band b ends at the first row where the work so far reaches b + 1
    // shares of the total.
    int64_t sum = 0;
    int32_t row = 0;
    for (int32_t b = 0; b < bands - 1; ++b) {
        const double share = static_cast<double>(total) * (b + 1) / bands;
        while (row < imageHeight && static_cast<double>(sum + work[row]) <= share)
            sum += work[row++];
        // A row whose work crosses the share goes to the band it fills most.
        if (row < imageHeight &&
            share - static_cast<double>(sum) > static_cast<double>(sum + work[row]) - share)
            sum += work[row++];
        if (row > starts[made] && row < imageHeight) starts[++made] = row;
    }
    starts[++made] = imageHeight;
    return made;
}

}  // namespace flare
