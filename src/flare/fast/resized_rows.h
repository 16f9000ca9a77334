// Cells of an element's map resized to columns x rows, computed on demand a
// row at a time for a chosen run of columns, with exactly the roundings of
// resampleMap. Only the cells asked for are computed, so memory grows with
// the run, not with the resized map.
#pragma once

#include <cstdint>

#include "flare/fast/fast_copy.h"
#include "flare/fast/kept_scratch.h"
#include "flare/flare_element.h"
#include "flare/sample_axis.h"

namespace flare {
FLARE_FAST_BEGIN

class ResizedRows {
  public:
    ResizedRows() = default;
    ResizedRows(const ResizedRows&) = delete;
    ResizedRows& operator=(const ResizedRows&) = delete;

    // Prepares for the side x side source resized to columns x rows (both at
    // least 1), in runs of at most maxRun columns. spans are the source's
    // rows' MapRowSpans; counts, when not null, its table of cells not 0 (as
    // Flare::getNonZeroCounts keeps it), which mayDifferFromZero reads. False
    // when memory runs out.
    bool init(const float* source, int32_t side, int32_t columns, int32_t rows, int32_t maxRun,
              const MapRowSpan* spans, const uint32_t* counts);

    // Chooses the resized columns first .. first + count - 1 (inside the
    // resized map, count at most maxRun) for the rows that follow.
    void selectColumns(int32_t first, int32_t count);

    // The selected columns [from, to) of resized row r (0 <= r < rows) that
    // can differ from 0: every other cell reads only zero cells of the
    // source, so it is exactly 0. Empty (from >= to) when the row is all 0.
    void activeColumns(int32_t r, int32_t& from, int32_t& to);

    // Within the active columns [from, to) of resized row r, a run
    // [gapFrom, gapTo) of cells that read only zero cells of the source (the
    // inside of a ring, say), so exactly 0; empty (gapFrom == gapTo) when
    // none is found.
    void zeroRun(int32_t r, int32_t from, int32_t to, int32_t& gapFrom, int32_t& gapTo);

    // Writes the selected cells [from, to) of resized row r to out[from ..].
    void row(int32_t r, float* out, int32_t from, int32_t to);

    // Whether some resized cell in columns k0 .. k1 and rows r0 .. r1 can
    // differ from 0 (false only when every source cell they read is 0).
    bool mayDifferFromZero(int32_t k0, int32_t k1, int32_t r0, int32_t r1) const;

    // One resized cell computed on its own, from any column and row.
    float cell(int32_t k, int32_t r) const;

  private:
    // A source row interpolated along the row at every selected column, at
    // the column's x (first half of values) and x' (second half). The
    // values are floats, held as doubles because that is how they are used.
    struct Slot {
        int32_t sourceRow = -1;
        double* values = nullptr;
    };
    // Per selected column: the two cells and the fraction at x, then at x'.
    // Arrays rather than one struct per column, so that loops over columns
    // vectorise.
    struct ColumnReads {
        int32_t* x0 = nullptr;
        int32_t* x1 = nullptr;
        float* tx = nullptr;
        int32_t* xh0 = nullptr;
        int32_t* xh1 = nullptr;
        float* txh = nullptr;
    };
    static constexpr int kSlots = 4;

    const double* interpolated(int32_t sourceRow, const int32_t* keep);
    void interpolate(int32_t sourceRow, double* values);
    // The source columns first .. last of a source row that are not 0;
    // first > last when the row is all 0.
    void nonZero(int32_t sourceRow, int32_t& first, int32_t& last) const;
    // The longest run of zero cells first .. last of a source row between
    // its first and last cells not 0; first > last when there is none.
    void zeroGap(int32_t sourceRow, int32_t& first, int32_t& last) const;
    // The selected columns [from, to) that read some source column in
    // first .. last.
    void selectedReading(int32_t first, int32_t last, int32_t& from, int32_t& to) const;

    const float* source = nullptr;
    int32_t side = 0;
    int32_t maxRun = 0;
    int32_t count = 0;
    float stepY = 0.0f;
    float halfY = 0.0f;
    float stepX = 0.0f;
    float halfX = 0.0f;
    ColumnReads columns;
    const MapRowSpan* sourceRows = nullptr;
    // counts[x + (side + 1) * y] is the number of source cells not 0 in
    // columns below x and rows below y; null when not known.
    const uint32_t* counts = nullptr;
    Slot slots[kSlots];
    // The slots' values and the column reads, in one block kept from one
    // draw to the next.
    KeptBuffer memory;
};

FLARE_FAST_END
}  // namespace flare
