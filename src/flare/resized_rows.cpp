#include "flare/resized_rows.h"

#include <cstddef>
#include <cstdlib>

namespace flare {

ResizedRows::~ResizedRows() { std::free(block); }

bool ResizedRows::init(const float* sourceMap, int32_t sourceSide, int32_t columns, int32_t rows,
                       int32_t run) {
    std::free(block);
    block = nullptr;
    source = sourceMap;
    side = sourceSide;
    maxRun = run < 1 ? 1 : run;
    count = 0;
    // The same steps as resampleMap: exact quotients rounded to floats.
    stepX = static_cast<float>(static_cast<double>(side) / columns);
    stepY = static_cast<float>(static_cast<double>(side) / rows);
    halfX = 0.5f * stepX;
    halfY = 0.5f * stepY;

    // Six per-column arrays and two values per column in each slot.
    const std::size_t perColumn = 6 + 2 * kSlots;
    const std::size_t run4 = static_cast<std::size_t>(maxRun);
    if (run4 > SIZE_MAX / sizeof(float) / perColumn) return false;
    block = std::malloc(run4 * perColumn * sizeof(float));
    if (block == nullptr) return false;
    static_assert(sizeof(int32_t) == sizeof(float), "one block holds both");
    float* p = static_cast<float*>(block);
    x0 = reinterpret_cast<int32_t*>(p);
    x1 = reinterpret_cast<int32_t*>(p + run4);
    tx = p + 2 * run4;
    xh0 = reinterpret_cast<int32_t*>(p + 3 * run4);
    xh1 = reinterpret_cast<int32_t*>(p + 4 * run4);
    txh = p + 5 * run4;
    for (int i = 0; i < kSlots; ++i) {
        slots[i].sourceRow = -1;
        slots[i].values = p + (6 + 2 * static_cast<std::size_t>(i)) * run4;
    }
    return true;
}

void ResizedRows::selectColumns(int32_t first, int32_t columnCount) {
    count = columnCount;
    for (int32_t c = 0; c < count; ++c) {
        const int32_t k = first + c;
        const float x = static_cast<float>(static_cast<double>(k) * stepX);
        const float xh = x + halfX;
        const SampleAxis a = sampleAxisOf(x, side);
        const SampleAxis b = sampleAxisOf(xh, side);
        x0[c] = a.i0;
        x1[c] = a.i1;
        tx[c] = a.t;
        xh0[c] = b.i0;
        xh1[c] = b.i1;
        txh[c] = b.t;
    }
    for (int i = 0; i < kSlots; ++i) slots[i].sourceRow = -1;
}

// The "top" (or "bottom") of sampleBilinear for one source row, at every
// selected column's x and x'.
void ResizedRows::interpolate(int32_t sourceRow, float* values) const {
    const float* from = source + static_cast<std::size_t>(side) * static_cast<std::size_t>(sourceRow);
    float* atX = values;
    float* atXh = values + maxRun;
    for (int32_t c = 0; c < count; ++c) {
        const double w0 = from[x0[c]];
        const double w1 = from[x1[c]];
        atX[c] = static_cast<float>(w0 + (w1 - w0) * tx[c]);
    }
    for (int32_t c = 0; c < count; ++c) {
        const double w0 = from[xh0[c]];
        const double w1 = from[xh1[c]];
        atXh[c] = static_cast<float>(w0 + (w1 - w0) * txh[c]);
    }
}

// The interpolated source row, computing it into a slot that holds none of
// the rows in keep (the four a resized row needs) when no slot has it yet.
const float* ResizedRows::interpolated(int32_t sourceRow, const int32_t* keep) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].sourceRow == sourceRow) return slots[i].values;
    }
    for (int i = 0; i < kSlots; ++i) {
        const int32_t held = slots[i].sourceRow;
        if (held != keep[0] && held != keep[1] && held != keep[2] && held != keep[3]) {
            interpolate(sourceRow, slots[i].values);
            slots[i].sourceRow = sourceRow;
            return slots[i].values;
        }
    }
    return nullptr;  // unreachable: four slots, at most four rows kept
}

void ResizedRows::row(int32_t r, float* out) {
    const float y = static_cast<float>(static_cast<double>(r) * stepY);
    const float yh = y + halfY;
    const SampleAxis a = sampleAxisOf(y, side);
    const SampleAxis b = sampleAxisOf(yh, side);
    const int32_t keep[4] = {a.i0, a.i1, b.i0, b.i1};
    const float* a0 = interpolated(a.i0, keep);
    const float* a1 = interpolated(a.i1, keep);
    const float* b0 = interpolated(b.i0, keep);
    const float* b1 = interpolated(b.i1, keep);
    const float* a0h = a0 + maxRun;
    const float* a1h = a1 + maxRun;
    const float* b0h = b0 + maxRun;
    const float* b1h = b1 + maxRun;
    const double ta = a.t;
    const double tb = b.t;
    // s1 at (x, y), s2 at (x', y'), s3 at (x', y), s4 at (x, y'), each
    // "top + (bottom - top) * ty" of sampleBilinear, summed as resampleMap
    // sums them.
    for (int32_t c = 0; c < count; ++c) {
        const double s1 = a0[c] + (static_cast<double>(a1[c]) - a0[c]) * ta;
        const double s2 = b0h[c] + (static_cast<double>(b1h[c]) - b0h[c]) * tb;
        const double s3 = a0h[c] + (static_cast<double>(a1h[c]) - a0h[c]) * ta;
        const double s4 = b0[c] + (static_cast<double>(b1[c]) - b0[c]) * tb;
        float sum = static_cast<float>(s1);
        sum = static_cast<float>(sum + s2);
        sum = static_cast<float>(sum + s3);
        sum = static_cast<float>(sum + s4);
        out[c] = 0.25f * sum;
    }
}

}  // namespace flare
