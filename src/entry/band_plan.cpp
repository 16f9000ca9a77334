#include "entry/band_plan.h"

#include <cmath>

#include "flare/fast/visible_square.h"

namespace flare {

namespace {

// Each draw's rows are estimated in this many slices at most.
constexpr int64_t kSlices = 8;
// A turned cell's work, in upright cells.
constexpr int64_t kTurnedCellWork = 2;
// The work of crossing one row, in upright cells: finding its columns.
constexpr int64_t kRowWork = 16;

// Adds value to rows [from, to) of a difference array.
void addRows(int64_t* difference, int64_t from, int64_t to, int64_t value) {
    difference[from] += value;
    difference[to] -= value;
}

}  // namespace

void estimateRowWork(const ElementDraw* draws, int32_t count, int32_t imageWidth,
                     int32_t imageHeight, int64_t* work) {
    if (imageHeight <= 0) return;
    // A difference array in work itself, summed at the end.
    for (int32_t row = 0; row <= imageHeight; ++row) work[row] = 0;
    for (int32_t i = 0; i < count; ++i) {
        Square sq;
        if (!visibleSquareOf(draws[i], imageWidth, imageHeight, sq)) continue;
        const bool turned = draws[i].rotation != 0.0f;
        // The part of the square the map fills: its w x h centre upright;
        // turned, about the circle of the larger side.
        const double halfW = 0.5 * (turned ? sq.n : sq.w);
        const double halfH = 0.5 * (turned ? sq.n : sq.h);
        const double centreX = static_cast<double>(sq.left) + sq.half;
        const double centreY = static_cast<double>(sq.top) + sq.half;
        const int64_t top = sq.top + sq.r0;
        const int64_t bottom = sq.top + sq.r1;
        const int64_t rows = bottom - top;
        const int64_t slices = rows < kSlices ? rows : kSlices;
        for (int64_t s = 0; s < slices; ++s) {
            const int64_t from = top + rows * s / slices;
            const int64_t to = top + rows * (s + 1) / slices;
            const double dy = (static_cast<double>(from + to) * 0.5 - centreY) / halfH;
            const double chord = dy * dy < 1.0 ? halfW * std::sqrt(1.0 - dy * dy) : 0.0;
            const double left = std::fmax(centreX - chord, 0.0);
            const double right = std::fmin(centreX + chord, static_cast<double>(imageWidth));
            const int64_t cells = right > left ? static_cast<int64_t>(right - left) : 0;
            const int64_t perRow = kRowWork + cells * (turned ? kTurnedCellWork : 1);
            addRows(work, from, to, perRow);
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
