/*
 * Builds, lends and frees the stored map of an element, together with two tables derived from it:
 * the zero spans of each row and, for smaller maps, the running counts of non-zero cells. A new
 * map goes through setMapWith, which drops the old one, lets a writer fill the centre of a zeroed
 * square and then scans the result. The map and its tables are either owned or borrowed as one
 * set, and share.release tells which, so dropMap must run before any of them is replaced.
 */
#include "flare/flare_element.h"

#include <cmath>
#include <cstdlib>

#include "flare/compositing.h"
#include "flare/map_ops.h"

namespace flare {

namespace {
// sqrt(2) as a 32-bit float (1.41421354, just below sqrt(2)).
constexpr float kSqrt2 = 1.41421354f;
}  // namespace

Flare::Flare(float aspect, int32_t side, int32_t size, const ColorRGB* color, const float* source)
    : aspect(aspect),
      rotation(0.0f),
      mapSize(0),
      size(size),
      color{},
      map(nullptr),
      counts(nullptr),
      rowSpans(nullptr),
      share{nullptr, nullptr} {
    setColor(color);
    // The result is not passed on: after a failure getMap() is null. The members must already be
    // null here, since setMap begins with dropMap, which reads them.
    if (side != 0) setMap(side, source);
}

Flare::~Flare() {
    dropMap();
}

void Flare::dropMap() {
    // Borrowed buffers belong to the lender, so they are handed back and not freed.
    if (share.release != nullptr) {
        share.release(share.context);
        share = MapShare{nullptr, nullptr};
    } else {
        std::free(map);
        std::free(counts);
        std::free(rowSpans);
    }
    map = nullptr;
    counts = nullptr;
    rowSpans = nullptr;
    mapSize = 0;
}

void Flare::borrowMap(const Flare& from, MapShare lent) {
    dropMap();
    if (from.map == nullptr) {
        if (lent.release != nullptr) lent.release(lent.context);
        return;
    }
    map = from.map;
    counts = from.counts;
    rowSpans = from.rowSpans;
    mapSize = from.mapSize;
    // When from has a map, lent.release must not be null: dropMap would take the buffers for owned
    // and free the lender's memory.
    share = lent;
}

void Flare::setColor(const ColorRGB* newColor) {
    // A channel that is not a number fails the comparison and is stored as it is.
    color.red = newColor->red > 1.0f ? 1.0f : newColor->red;
    color.green = newColor->green > 1.0f ? 1.0f : newColor->green;
    color.blue = newColor->blue > 1.0f ? 1.0f : newColor->blue;
}

int32_t storedMapSide(int32_t side) {
    if (side <= 0) return 0;
    double exact = std::ceil(static_cast<double>(side) * static_cast<double>(kSqrt2));
    // Compared as a double, before the cast, so that a value beyond int32_t is never converted.
    // Side 100 gives 141.42, stored as 142.
    return exact > kMaxStoredMapSide ? 0 : static_cast<int32_t>(exact);
}

int64_t storedMapBytes(int32_t side) {
    const int64_t stored = storedMapSide(side);
    return stored * stored * static_cast<int64_t>(sizeof(float));
}

namespace {

struct SourceCopy {
    int32_t side;
    const float* source;
};

bool copySource(void* context, float* centre, std::size_t stride) {
    const SourceCopy& copy = *static_cast<const SourceCopy*>(context);
    const std::size_t side = static_cast<std::size_t>(copy.side);
    for (std::size_t j = 0; j < side; ++j) {
        const float* from = copy.source + side * j;
        float* to = centre + stride * j;
        for (std::size_t i = 0; i < side; ++i) to[i] = from[i];
    }
    return true;
}

// Trims zeros from both ends, then looks for the longest zero run between them; of equal runs the
// first stays. The row 0 0 5 0 0 3 0 gives first 2, last 5 and gap 3 .. 4.
MapRowSpan rowSpanOf(const float* row, int32_t side) {
    int32_t lo = 0;
    while (lo < side && row[lo] == 0.0f) ++lo;
    int32_t hi = side - 1;
    while (hi > lo && row[hi] == 0.0f) --hi;
    if (lo == side) hi = -1;
    int32_t gapFirst = 0;
    int32_t gapLast = -1;
    for (int32_t x = lo + 1; x < hi; ++x) {
        if (row[x] != 0.0f) continue;
        int32_t end = x;
        while (end + 1 < hi && row[end + 1] == 0.0f) ++end;
        // The initial 0 and -1 differ by -1, so even a run of one cell, with difference 0,
        // replaces them.
        if (end - x > gapLast - gapFirst) {
            gapFirst = x;
            gapLast = end;
        }
        x = end;
    }
    return {lo, hi, gapFirst, gapLast};
}

// The table getNonZeroCounts describes, or null when its memory cannot be
// obtained (it is only an aid to the draw).
uint32_t* nonZeroCounts(const float* cells, int32_t side) {
    const std::size_t sides = static_cast<std::size_t>(side);
    const std::size_t stride = sides + 1;
    uint32_t* table = static_cast<uint32_t*>(std::malloc(stride * stride * sizeof(uint32_t)));
    if (table == nullptr) return nullptr;
    for (std::size_t x = 0; x < stride; ++x) table[x] = 0;
    for (std::size_t y = 0; y < sides; ++y) {
        const float* row = cells + sides * y;
        const uint32_t* above = table + stride * y;
        uint32_t* here = table + stride * (y + 1);
        here[0] = 0;
        uint32_t inRow = 0;
        for (std::size_t x = 0; x < sides; ++x) {
            inRow += row[x] == 0.0f ? 0u : 1u;
            // The count above covers the earlier rows and inRow adds this one. Row 0 and column 0
            // of the table stay 0, so rectangles at the map's edge need no special case.
            here[x + 1] = above[x + 1] + inRow;
        }
    }
    return table;
}

}  // namespace

bool Flare::setMap(int32_t side, const float* source) {
    SourceCopy copy{side, source};
    return setMapWith(side, copySource, &copy);
}

bool Flare::setMapWith(int32_t side, MapWriter write, void* context) {
    // The old map goes first, so an owned map cannot serve as the source of its own replacement.
    dropMap();
    int32_t newSize = storedMapSide(side);
    if (newSize == 0) return false;
    std::size_t cells = static_cast<std::size_t>(newSize) * static_cast<std::size_t>(newSize);
    float* newMap = static_cast<float*>(std::malloc(cells * sizeof(float)));
    if (newMap == nullptr) return false;
    zeroFill(newMap, static_cast<uint32_t>(cells * sizeof(float)));
    // For side 100 in 142 the border is 21 cells, so the centre starts at column 21 of row 21.
    const std::size_t offset = static_cast<std::size_t>((newSize - side) / 2);
    const std::size_t stride = static_cast<std::size_t>(newSize);
    if (!write(context, newMap + stride * offset + offset, stride)) {
        std::free(newMap);
        return false;
    }
    MapRowSpan* spans = static_cast<MapRowSpan*>(
        std::malloc(static_cast<std::size_t>(newSize) * sizeof(MapRowSpan)));
    if (spans == nullptr) {
        std::free(newMap);
        return false;
    }
    for (int32_t y = 0; y < newSize; ++y)
        spans[y] = rowSpanOf(newMap + stride * static_cast<std::size_t>(y), newSize);
    // Members are set only once both required allocations have succeeded; a null counts table is
    // no failure.
    rowSpans = spans;
    map = newMap;
    mapSize = newSize;
    if (newSize <= kCountedMapSide) counts = nonZeroCounts(newMap, newSize);
    return true;
}

}  // namespace flare
