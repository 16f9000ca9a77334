/*
 * Computes chosen cells of a square map resized by averaging four bilinear samples per cell, row
 * by row, without building the whole resized map. init fixes the steps and lays out one scratch
 * block, selectColumns records which source cells each chosen column reads, and row blends cached
 * source rows, already interpolated horizontally, into output cells. activeColumns and zeroRun
 * combine the same column reads with the spans of the source rows to find cells that are exactly
 * 0. These three need selectColumns first, while mayDifferFromZero and cell need only init.
 */
#include "flare/fast/resized_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "flare/fast/lanes.h"
#include "flare/fast/zero_fill.h"
#include "flare/map_ops.h"

namespace flare {
FLARE_FAST_BEGIN

namespace {

// The first of the columns [from, to) whose read (one of the per-column
// arrays, which grow with the column) satisfies reached; to when none does.
template <class Reached>
int32_t firstColumnWhere(const int32_t* reads, int32_t from, int32_t to, Reached reached) {
    // partition_point is a binary search that wants the columns passing its test first, hence the
    // negation. With reads 0 0 1 1 2 and reached meaning x >= 1, it stops at column 2.
    const int32_t* found =
        std::partition_point(reads + from, reads + to, [&](int32_t x) { return !reached(x); });
    return static_cast<int32_t>(found - reads);
}

}  // namespace

bool ResizedRows::init(const float* sourceMap, int32_t sourceSide, int32_t resizedColumns,
                       int32_t rows, int32_t run, const MapRowSpan* spans,
                       const uint32_t* nonZeroCounts) {
    counts = nonZeroCounts;
    sourceRows = spans;
    source = sourceMap;
    side = sourceSide;
    // A run below 1 becomes 1, so the slots and column arrays never have length zero.
    maxRun = run < 1 ? 1 : run;
    count = 0;
    // The same steps as resampleMap: exact quotients rounded to floats.
    stepX = static_cast<float>(static_cast<double>(side) / resizedColumns);
    stepY = static_cast<float>(static_cast<double>(side) / rows);
    // Each resized cell samples at x and x + halfX, and likewise in y. A side of 4 resized to 8
    // columns gives a step of 0.5 and a half step of 0.25.
    halfX = 0.5f * stepX;
    halfY = 0.5f * stepY;

    // Each slot 2 * maxRun doubles, then six arrays of maxRun 4-byte reads.
    constexpr std::size_t kBytesPerRun = kSlots * 2 * sizeof(double) + 6 * sizeof(int32_t);
    const std::size_t runs = static_cast<std::size_t>(maxRun);
    // Checked before multiplying, since a wrapped product would ask for a block too small for the
    // pointers laid out below. It can only trigger where size_t is narrow.
    if (runs > SIZE_MAX / kBytesPerRun) return false;
    const std::size_t slotBytes = 2 * runs * sizeof(double);
    if (!memory.take(ScratchKind::resizedRows, runs * kBytesPerRun)) return false;
    unsigned char* at = static_cast<unsigned char*>(memory.get());
    for (Slot& slot : slots) {
        // No source row has index -1, so it marks a slot as empty. The block itself may still hold
        // values from an earlier draw.
        slot.sourceRow = -1;
        slot.values = reinterpret_cast<double*>(at);
        at += slotBytes;
    }
    // The 4-byte arrays follow the doubles, so both stay aligned without padding. For a run of 100
    // the four slots take 6400 bytes and the six arrays the next 2400.
    columns.x0 = reinterpret_cast<int32_t*>(at);
    columns.x1 = columns.x0 + runs;
    columns.tx = reinterpret_cast<float*>(columns.x1 + runs);
    columns.xh0 = reinterpret_cast<int32_t*>(columns.tx + runs);
    columns.xh1 = columns.xh0 + runs;
    columns.txh = reinterpret_cast<float*>(columns.xh1 + runs);
    return true;
}

bool ResizedRows::mayDifferFromZero(int32_t k0, int32_t k1, int32_t r0, int32_t r1) const {
    // Without the table nothing can be ruled out, and true is the answer that never makes a caller
    // drop a cell.
    if (!counts) return true;
    // The source cells read: columns x0(k0) .. xh1(k1), rows y0(r0) .. yh1(r1).
    const float xLow = static_cast<float>(static_cast<double>(k0) * stepX);
    const float xHigh = static_cast<float>(static_cast<double>(k1) * stepX) + halfX;
    const float yLow = static_cast<float>(static_cast<double>(r0) * stepY);
    const float yHigh = static_cast<float>(static_cast<double>(r1) * stepY) + halfY;
    const std::size_t c0 = static_cast<std::size_t>(sampleAxisOf(xLow, side).i0);
    // i1 is the last column read, but the table counts cells strictly below its index, so the
    // upper corner lies one past it.
    const std::size_t c1 = static_cast<std::size_t>(sampleAxisOf(xHigh, side).i1) + 1;
    const std::size_t q0 = static_cast<std::size_t>(sampleAxisOf(yLow, side).i0);
    const std::size_t q1 = static_cast<std::size_t>(sampleAxisOf(yHigh, side).i1) + 1;
    const std::size_t stride = static_cast<std::size_t>(side) + 1;
    const uint32_t* table = counts;
    // Number of nonzero cells in the rectangle, from four corners of the running table. Corners of
    // 10, 4, 5 and 2 give 10 - 4 - 5 + 2 = 3. Unsigned arithmetic wraps, so an intermediate
    // difference cannot spoil the result.
    const uint32_t inside = table[c1 + stride * q1] - table[c0 + stride * q1] -
                            table[c1 + stride * q0] + table[c0 + stride * q0];
    return inside != 0;
}

void ResizedRows::selectColumns(int32_t first, int32_t columnCount) {
    count = columnCount;
    for (int32_t c = 0; c < count; ++c) {
        const int32_t k = first + c;
        // The product is formed in double and rounded once to float. mayDifferFromZero and cell
        // build positions the same way; a different rounding here could select another source cell
        // and break their agreement with row.
        const float x = static_cast<float>(static_cast<double>(k) * stepX);
        const float xh = x + halfX;
        const SampleAxis a = sampleAxisOf(x, side);
        const SampleAxis b = sampleAxisOf(xh, side);
        columns.x0[c] = a.i0;
        columns.x1[c] = a.i1;
        columns.tx[c] = a.t;
        columns.xh0[c] = b.i0;
        columns.xh1[c] = b.i1;
        columns.txh[c] = b.t;
    }
    // Slot values are indexed by offset within the selection, so rows cached for the previous
    // columns would be wrong for these.
    for (int i = 0; i < kSlots; ++i) slots[i].sourceRow = -1;
}

void ResizedRows::nonZero(int32_t sourceRow, int32_t& first, int32_t& last) const {
    const MapRowSpan& span = sourceRows[sourceRow];
    first = span.first;
    last = span.last;
}

void ResizedRows::zeroGap(int32_t sourceRow, int32_t& first, int32_t& last) const {
    const MapRowSpan& span = sourceRows[sourceRow];
    first = span.gapFirst;
    last = span.gapLast;
}

// A selected column reads the source columns x0 .. xh1, both ends growing
// with the column, so the columns reading a range form one run.
void ResizedRows::selectedReading(int32_t first, int32_t last, int32_t& from, int32_t& to) const {
    // For source range 2..2 and columns reading 0..1, 1..2, 2..3 and 3..4, the first xh1 >= 2 is
    // at column 1 and the first x0 > 2 at column 3, giving [1, 3). The second search starts at
    // from, so to is never below from.
    from = firstColumnWhere(columns.xh1, 0, count, [first](int32_t x) { return x >= first; });
    to = firstColumnWhere(columns.x0, from, count, [last](int32_t x) { return x > last; });
}

// The "top" (or "bottom") of sampleBilinear for one source row, at every
// selected column's x and x'.
void ResizedRows::interpolate(int32_t sourceRow, double* values) {
    double* atX = values;
    // The second half starts at maxRun, not count, because row finds it by that same offset.
    double* atXh = values + maxRun;
    int32_t first = 0;
    int32_t last = 0;
    nonZero(sourceRow, first, last);
    int32_t from = 0;
    int32_t to = 0;
    if (first <= last) selectedReading(first, last, from, to);
    // Outside [from, to) both reads of a column see only zero cells.
    const int32_t end = to > from ? to : from;
    // Cells outside the run must be written too, as the slot may hold old values and row reads
    // whatever range it is asked for. For a source row that is all 0, from and end are both 0 and
    // the fills past end clear all count columns.
    zeroFill(atX, static_cast<std::size_t>(from));
    zeroFill(atXh, static_cast<std::size_t>(from));
    zeroFill(atX + end, static_cast<std::size_t>(count - end));
    zeroFill(atXh + end, static_cast<std::size_t>(count - end));
    const float* cells =
        source + static_cast<std::size_t>(side) * static_cast<std::size_t>(sourceRow);
    const int32_t* x0 = columns.x0;
    const int32_t* x1 = columns.x1;
    const float* tx = columns.tx;
    const int32_t* xh0 = columns.xh0;
    const int32_t* xh1 = columns.xh1;
    const float* txh = columns.txh;
    for (int32_t c = from; c < to; ++c) {
        const double w0 = cells[x0[c]];
        const double w1 = cells[x1[c]];
        // Computed in double, then rounded to float before being stored as a double. Cells 2 and 4
        // with fraction 0.25 give 2.5.
        atX[c] = static_cast<float>(w0 + (w1 - w0) * tx[c]);
    }
    for (int32_t c = from; c < to; ++c) {
        const double w0 = cells[xh0[c]];
        const double w1 = cells[xh1[c]];
        atXh[c] = static_cast<float>(w0 + (w1 - w0) * txh[c]);
    }
}

// The interpolated source row, computing it into a slot that holds none of
// the rows in keep (the four a resized row needs) when no slot has it yet.
const double* ResizedRows::interpolated(int32_t sourceRow, const int32_t* keep) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].sourceRow == sourceRow) return slots[i].values;
    }
    // A slot is always found below. The wanted row is itself one of the four in keep and is in no
    // slot, and no two slots hold the same row, so at most three of the four slots hold rows to
    // keep.
    int victim = 0;
    for (int i = 0; i < kSlots; ++i) {
        const int32_t held = slots[i].sourceRow;
        if (held != keep[0] && held != keep[1] && held != keep[2] && held != keep[3]) {
            victim = i;
            break;
        }
    }
    interpolate(sourceRow, slots[victim].values);
    slots[victim].sourceRow = sourceRow;
    return slots[victim].values;
}

void ResizedRows::activeColumns(int32_t r, int32_t& from, int32_t& to) {
    const float y = static_cast<float>(static_cast<double>(r) * stepY);
    const SampleAxis a = sampleAxisOf(y, side);
    const SampleAxis b = sampleAxisOf(y + halfY, side);
    // The row reads source rows a.i0 .. b.i1.
    int32_t first = side;
    // Starting at side and -1 leaves first > last when every source row is all 0, and the result
    // then stays empty.
    int32_t last = -1;
    // Rows lying between the two sampled pairs are included as well when the map shrinks. That can
    // only widen the answer, never miss a cell that differs from 0.
    for (int32_t sourceRow = a.i0; sourceRow <= b.i1; ++sourceRow) {
        int32_t lo = 0;
        int32_t hi = 0;
        nonZero(sourceRow, lo, hi);
        if (lo > hi) continue;
        if (lo < first) first = lo;
        if (hi > last) last = hi;
    }
    from = to = 0;
    if (first <= last) selectedReading(first, last, from, to);
}

void ResizedRows::zeroRun(int32_t r, int32_t from, int32_t to, int32_t& gapFrom, int32_t& gapTo) {
    gapFrom = gapTo = from;
    const float y = static_cast<float>(static_cast<double>(r) * stepY);
    const SampleAxis a = sampleAxisOf(y, side);
    const SampleAxis b = sampleAxisOf(y + halfY, side);
    // Source columns low .. high that are 0 in every source row the resized
    // row reads: per row, the zero run (before its first cell not 0, its
    // gap, or after its last) that keeps most of them.
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(side) - 1;
    for (int32_t sourceRow = a.i0; sourceRow <= b.i1 && low <= high; ++sourceRow) {
        int32_t first = 0;
        int32_t last = 0;
        nonZero(sourceRow, first, last);
        // A row that is all 0 puts no limit on low .. high.
        if (first > last) continue;  // all 0
        int32_t gapFirst = 0;
        int32_t gapLast = 0;
        zeroGap(sourceRow, gapFirst, gapLast);
        // The first or last run is empty when the nonzero cells reach that edge, for example 0 ..
        // -1 when first is 0.
        const int64_t runs[3][2] = {
            {0, first - 1}, {gapFirst, gapLast}, {last + 1, static_cast<int64_t>(side) - 1}};
        int64_t bestLow = 0;
        int64_t bestHigh = -1;
        for (const auto& run : runs) {
            const int64_t l = run[0] > low ? run[0] : low;
            const int64_t h = run[1] < high ? run[1] : high;
            // The best starts as 0 .. -1, so an empty overlap never wins, and a tie keeps the
            // earlier run. With 3 .. 6 left over and a row of span 1 .. 8 and gap 4 .. 7, the gap
            // wins with 4 .. 6. Choosing row by row finds a valid run, not necessarily the
            // longest.
            if (h - l > bestHigh - bestLow) {
                bestLow = l;
                bestHigh = h;
            }
        }
        low = bestLow;
        high = bestHigh;
    }
    if (low > high) return;
    // The selected columns in [from, to) whose reads x0 .. xh1 all lie in
    // low .. high; both ends grow with the column, so they form one run.
    const int32_t begin =
        firstColumnWhere(columns.x0, from, to, [low](int32_t x) { return x >= low; });
    const int32_t end =
        firstColumnWhere(columns.xh1, begin, to, [high](int32_t x) { return x > high; });
    // When no selected column fits wholly inside, the result stays the empty run at from.
    if (begin < end) {
        gapFrom = begin;
        gapTo = end;
    }
}

// Needs [from, to) within the selected columns. Neighbouring rows often share source rows, so
// asking for rows in order reuses the slots.
void ResizedRows::row(int32_t r, float* out, int32_t from, int32_t to) {
    const float y = static_cast<float>(static_cast<double>(r) * stepY);
    const float yh = y + halfY;
    const SampleAxis a = sampleAxisOf(y, side);
    const SampleAxis b = sampleAxisOf(yh, side);
    // All four rows are protected together, so fetching a later one cannot overwrite a slot whose
    // pointer was already taken.
    const int32_t keep[4] = {a.i0, a.i1, b.i0, b.i1};
    const double* a0 = interpolated(a.i0, keep);
    const double* a1 = interpolated(a.i1, keep);
    const double* b0 = interpolated(b.i0, keep);
    const double* b1 = interpolated(b.i1, keep);
    const double* a0h = a0 + maxRun;
    const double* a1h = a1 + maxRun;
    const double* b0h = b0 + maxRun;
    const double* b1h = b1 + maxRun;
    const double ta = a.t;
    const double tb = b.t;
    // s1 at (x, y), s2 at (x', y'), s3 at (x', y), s4 at (x, y'), each
    // "top + (bottom - top) * ty" of sampleBilinear, summed as resampleMap
    // sums them: each partial sum rounded to float. Four cells at a time in
    // double lanes, then cell by cell.
    using lanes::F64x2;
    const F64x2 tas = lanes::splat<F64x2>(ta);
    const F64x2 tbs = lanes::splat<F64x2>(tb);
    // The order of the additions matters, since each partial sum is rounded and another order
    // could change the last bit. The final sum is returned unrounded because toFloats does that
    // rounding.
    const auto sum4 = [](F64x2 s1, F64x2 s2, F64x2 s3, F64x2 s4) {
        F64x2 sum = lanes::roundToFloat(s1);
        sum = lanes::roundToFloat(sum + s2);
        sum = lanes::roundToFloat(sum + s3);
        return sum + s4;
    };
    int32_t c = from;
#if defined(FLARE_FAST_AVX2)
    // The AVX2 copy: the same arithmetic four cells to a 32-byte vector.
    using F64x4 = double __attribute__((vector_size(32)));
    const auto load4 = [](const double* at) {
        F64x4 v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    const auto round4 = [](F64x4 x) {
        return __builtin_convertvector(__builtin_convertvector(x, lanes::F32x4), F64x4);
    };
    const F64x4 ta4 = {ta, ta, ta, ta};
    const F64x4 tb4 = {tb, tb, tb, tb};
    const auto sum4x4 = [&](F64x4 s1, F64x4 s2, F64x4 s3, F64x4 s4) {
        F64x4 sum = round4(s1);
        sum = round4(sum + s2);
        sum = round4(sum + s3);
        return __builtin_convertvector(sum + s4, lanes::F32x4) * 0.25f;
    };
    // A source row sits in at most one slot, so equal pointers mean equal rows. Tops and
    // differences are then loaded once and serve both ta and tb.
    if (a0 == b0 && a1 == b1) {
        for (; c + 4 <= to; c += 4) {
            const F64x4 top = load4(a0 + c);
            const F64x4 rise = load4(a1 + c) - top;
            const F64x4 topH = load4(a0h + c);
            const F64x4 riseH = load4(a1h + c) - topH;
            lanes::store(out + c, sum4x4(top + rise * ta4, topH + riseH * tb4, topH + riseH * ta4,
                                         top + rise * tb4));
        }
    } else {
        for (; c + 4 <= to; c += 4) {
            const F64x4 topA = load4(a0 + c);
            const F64x4 topAh = load4(a0h + c);
            const F64x4 topB = load4(b0 + c);
            const F64x4 topBh = load4(b0h + c);
            lanes::store(out + c, sum4x4(topA + (load4(a1 + c) - topA) * ta4,
                                         topBh + (load4(b1h + c) - topBh) * tb4,
                                         topAh + (load4(a1h + c) - topAh) * ta4,
                                         topB + (load4(b1 + c) - topB) * tb4));
        }
    }
#endif
    if (a0 == b0 && a1 == b1) {
        // y and y' read the same two source rows (an enlarging resize).
        for (; c + 4 <= to; c += 4) {
            F64x2 sums[2];
            for (int half = 0; half < 2; ++half) {
                const int32_t k = c + 2 * half;
                const F64x2 top = lanes::load<F64x2>(a0 + k);
                const F64x2 rise = lanes::load<F64x2>(a1 + k) - top;
                const F64x2 topH = lanes::load<F64x2>(a0h + k);
                const F64x2 riseH = lanes::load<F64x2>(a1h + k) - topH;
                sums[half] = sum4(top + rise * tas, topH + riseH * tbs, topH + riseH * tas,
                                  top + rise * tbs);
            }
            lanes::store(out + c, lanes::toFloats(sums[0], sums[1]) * 0.25f);
        }
        // Handles the up to three cells left by the steps of four. From 3 to 13, the vector loops
        // cover 3 .. 10 and this one 11 and 12.
        for (; c < to; ++c) {
            const double top = a0[c];
            const double rise = a1[c] - top;
            const double topH = a0h[c];
            const double riseH = a1h[c] - topH;
            float sum = static_cast<float>(top + rise * ta);
            sum = static_cast<float>(sum + (topH + riseH * tb));
            sum = static_cast<float>(sum + (topH + riseH * ta));
            sum = static_cast<float>(sum + (top + rise * tb));
            out[c] = 0.25f * sum;
        }
        return;
    }
    for (; c + 4 <= to; c += 4) {
        F64x2 sums[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t k = c + 2 * half;
            const F64x2 topA = lanes::load<F64x2>(a0 + k);
            const F64x2 topAh = lanes::load<F64x2>(a0h + k);
            const F64x2 topB = lanes::load<F64x2>(b0 + k);
            const F64x2 topBh = lanes::load<F64x2>(b0h + k);
            sums[half] = sum4(topA + (lanes::load<F64x2>(a1 + k) - topA) * tas,
                              topBh + (lanes::load<F64x2>(b1h + k) - topBh) * tbs,
                              topAh + (lanes::load<F64x2>(a1h + k) - topAh) * tas,
                              topB + (lanes::load<F64x2>(b1 + k) - topB) * tbs);
        }
        lanes::store(out + c, lanes::toFloats(sums[0], sums[1]) * 0.25f);
    }
    // Same sample order and roundings as the vector loops, so a cell's value does not depend on
    // where the range starts or ends.
    for (; c < to; ++c) {
        const double s1 = a0[c] + (a1[c] - a0[c]) * ta;
        const double s2 = b0h[c] + (b1h[c] - b0h[c]) * tb;
        const double s3 = a0h[c] + (a1h[c] - a0h[c]) * ta;
        const double s4 = b0[c] + (b1[c] - b0[c]) * tb;
        float sum = static_cast<float>(s1);
        sum = static_cast<float>(sum + s2);
        sum = static_cast<float>(sum + s3);
        sum = static_cast<float>(sum + s4);
        out[c] = 0.25f * sum;
    }
}

// Reads the source directly and uses neither the slots nor the selected columns, so it leaves the
// cache alone. The samples are added in the same order as in row: (x, y), (x', y'), (x', y), (x,
// y').
float ResizedRows::cell(int32_t k, int32_t r) const {
    const float x = static_cast<float>(static_cast<double>(k) * stepX);
    const float y = static_cast<float>(static_cast<double>(r) * stepY);
    const float xh = x + halfX;
    const float yh = y + halfY;
    float sum = static_cast<float>(sampleBilinear(source, side, side, x, y));
    sum = static_cast<float>(sum + sampleBilinear(source, side, side, xh, yh));
    sum = static_cast<float>(sum + sampleBilinear(source, side, side, xh, y));
    sum = static_cast<float>(sum + sampleBilinear(source, side, side, x, yh));
    return 0.25f * sum;
}

FLARE_FAST_END
}  // namespace flare
