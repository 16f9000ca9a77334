// Operations on intensity maps: row-major arrays of 32-bit floats, the cell in
// column x and row y at index x + columns * y, dimensions passed beside them.
// A returned map is allocated with malloc and owned by the caller.
#pragma once

#include <cstdint>

namespace flare {

void zeroFill(void* buffer, uint32_t byteCount);

// The value interpolated at column coordinate x and row coordinate y, not yet
// rounded to 32 bits. Coordinates at or past the last cell read the last cell.
double sampleBilinear(const float* map, int32_t columns, int32_t rows, float x, float y);

// A new columns x rows map, each cell the mean of four samples at offsets 0
// and half a step; null when memory runs out. A destination of 0 or fewer
// columns or rows gives a map without cells (still not null).
float* resampleMap(const float* source, int32_t sourceColumns, int32_t sourceRows, int32_t columns,
                   int32_t rows);

// A new columns x rows map, zero but for the source centred in it (the odd
// extra column of zeros on the right, the extra row at the bottom); null when
// memory runs out.
float* padMapCentered(const float* source, int32_t sourceColumns, int32_t sourceRows,
                      int32_t columns, int32_t rows);

// Turns the side x side map in place by angle radians about cell
// (side / 2, side / 2), from growing columns toward growing rows. Returns
// false, leaving the map unchanged, when memory runs out.
bool rotateMap(float* map, int32_t side, float angle);

}  // namespace flare
