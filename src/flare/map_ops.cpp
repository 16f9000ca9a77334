/*
 * Resizes, pads and turns float maps. Resizing and turning compute their cells through
 * sampleBilinear, which gets its two neighbours per axis from sampleAxisOf; padding only copies
 * rows. cellCount sizes each result first, so a size out of range ends as a failed allocation. New
 * maps leave their MallocArray through release, while rotateMap copies its result back over the
 * input.
 */
#include "flare/map_ops.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flare/sample_axis.h"
#include "util/limits.h"
#include "util/owned.h"
#include "util/portable_math.h"

namespace flare {

namespace {

// Maps whose byte size does not fit a signed 32-bit integer are beyond these
// operations: their count is SIZE_MAX, which no allocation satisfies.
std::size_t cellCount(int32_t columns, int32_t rows) {
    if (columns <= 0 || rows <= 0) return 0;
    // Widened before multiplying: 70000 x 70000 is 4900000000 cells, more than 32 bits hold.
    const int64_t cells = static_cast<int64_t>(columns) * rows;
    if (cells > kMaxMapCells) return SIZE_MAX;
    return static_cast<std::size_t>(cells);
}

}  // namespace

void zeroFill(void* buffer, uint32_t byteCount) {
    if (byteCount != 0) std::memset(buffer, 0, byteCount);
}

// x and y must be 0 or more: sampleAxisOf limits only the upper end, and a negative cell would
// index outside the map.
double sampleBilinear(const float* map, int32_t columns, int32_t rows, float x, float y) {
    const SampleAxis ax = sampleAxisOf(x, columns);
    const SampleAxis ay = sampleAxisOf(y, rows);
    std::size_t row0 = static_cast<std::size_t>(columns) * static_cast<std::size_t>(ay.i0);
    std::size_t row1 = static_cast<std::size_t>(columns) * static_cast<std::size_t>(ay.i1);
    double w00 = map[static_cast<std::size_t>(ax.i0) + row0];
    double w10 = map[static_cast<std::size_t>(ax.i1) + row0];
    double w01 = map[static_cast<std::size_t>(ax.i0) + row1];
    double w11 = map[static_cast<std::size_t>(ax.i1) + row1];
    // Both row results are rounded to 32 bits before the blend between rows. ResizedRows rounds at
    // the same points, so a change here needs the same change there. Cells 2 and 4 at fraction
    // 0.25 give 2.5.
    float top = static_cast<float>(w00 + (w10 - w00) * ax.t);
    float bottom = static_cast<float>(w01 + (w11 - w01) * ax.t);
    return top + (static_cast<double>(bottom) - top) * ay.t;
}

float* resampleMap(const float* source, int32_t sourceColumns, int32_t sourceRows, int32_t columns,
                   int32_t rows) {
    MallocArray<float> result;
    if (!result.allocate(cellCount(columns, rows))) return nullptr;
    if (columns <= 0 || rows <= 0) return result.release();

    // From 100 source columns to 25, stepX is 4 and halfX is 2, so column 3 samples at x 12 and
    // 14.
    float stepX = static_cast<float>(static_cast<double>(sourceColumns) / columns);
    float stepY = static_cast<float>(static_cast<double>(sourceRows) / rows);
    float halfX = 0.5f * stepX;
    float halfY = 0.5f * stepY;
    for (int32_t r = 0; r < rows; ++r) {
        float y = static_cast<float>(static_cast<double>(r) * stepY);
        float y2 = y + halfY;
        float* out = result.get() + static_cast<std::size_t>(columns) * static_cast<std::size_t>(r);
        for (int32_t k = 0; k < columns; ++k) {
            float x = static_cast<float>(static_cast<double>(k) * stepX);
            float x2 = x + halfX;
            double s1 = sampleBilinear(source, sourceColumns, sourceRows, x, y);
            double s2 = sampleBilinear(source, sourceColumns, sourceRows, x2, y2);
            double s3 = sampleBilinear(source, sourceColumns, sourceRows, x2, y);
            double s4 = sampleBilinear(source, sourceColumns, sourceRows, x, y2);
            // The sum is rounded after each addition, so the order of the samples can change the
            // last bit; ResizedRows::row adds them in this same order.
            float sum = static_cast<float>(s1);
            sum = static_cast<float>(sum + s2);
            sum = static_cast<float>(sum + s3);
            sum = static_cast<float>(sum + s4);
            out[k] = 0.25f * sum;
        }
    }
    return result.release();
}

float* padMapCentered(const float* source, int32_t sourceColumns, int32_t sourceRows,
                      int32_t columns, int32_t rows) {
    MallocArray<float> result;
    std::size_t cells = cellCount(columns, rows);
    if (!result.allocate(cells)) return nullptr;
    // The cast loses nothing, since a count whose bytes pass the signed 32-bit range has already
    // failed to allocate.
    zeroFill(result.get(), static_cast<uint32_t>(cells * sizeof(float)));
    if (sourceColumns <= 0 || sourceRows <= 0) return result.release();
    // Centring 25 columns in 100 gives offset 37, with 38 zero columns on the right. The source
    // must not exceed the destination in either direction, or the row copies would run outside the
    // result.
    int32_t offsetX = (columns - sourceColumns) / 2;
    int32_t offsetY = (rows - sourceRows) / 2;
    for (int32_t j = 0; j < sourceRows; ++j) {
        const float* from =
            source + static_cast<std::size_t>(sourceColumns) * static_cast<std::size_t>(j);
        float* to = result.get() +
                    static_cast<std::size_t>(columns) * static_cast<std::size_t>(j + offsetY) +
                    static_cast<std::size_t>(offsetX);
        std::memcpy(to, from, static_cast<std::size_t>(sourceColumns) * sizeof(float));
    }
    return result.release();
}

bool rotateMap(float* map, int32_t side, float angle) {
    const int32_t n = side;
    const int32_t half = n / 2;
    // The angle is negated because each destination cell looks back to the place it came from. For
    // a quarter turn s is -1 and c about 0, so the cell one row below the centre reads the cell
    // one column to its right.
    const float s = static_cast<float>(portableSin(-static_cast<double>(angle)));
    const float c = static_cast<float>(portableCos(-static_cast<double>(angle)));
    std::size_t cells = cellCount(n, n);
    // A second buffer is needed because later cells still read the unturned map; cells whose
    // source position lies outside it keep the zero fill.
    MallocArray<float> turned;
    if (!turned.allocate(cells)) return false;
    zeroFill(turned.get(), static_cast<uint32_t>(cells * sizeof(float)));
    for (int32_t r = 0; r < n; ++r) {
        const double dy = r - half;
        float* out = turned.get() + static_cast<std::size_t>(n) * static_cast<std::size_t>(r);
        for (int32_t k = 0; k < n; ++k) {
            const double dx = k - half;
            float u = static_cast<float>(dx * c - dy * s);
            float v = static_cast<float>(dy * c + dx * s);
            float sx = static_cast<float>(half + static_cast<double>(u));
            float sy = static_cast<float>(half + static_cast<double>(v));
            // A coordinate that is not a number fails these tests too.
            if (sx >= 0.0f && sx < static_cast<double>(n) && sy >= 0.0f &&
                sy < static_cast<double>(n)) {
                out[k] = static_cast<float>(sampleBilinear(map, n, n, sx, sy));
            }
        }
    }
    std::memcpy(map, turned.get(), cells * sizeof(float));
    return true;
}

}  // namespace flare
