// Cutting an image's rows into bands of about equal drawing work.
#pragma once

#include <cstdint>

#include "flare/fast/visible_draw.h"

namespace flare {

// Estimated work of the draws on each row, summed: per draw, the cells its
// rows compute, clipped to the image (upright: the cells of the stored map's
// row that are not 0, as the element keeps them, less the inside of a ring;
// turned: the chord of the circle that holds every cell that is not 0, a
// turned cell counting as three upright ones), and a little for each row a
// draw crosses. Piecewise constant over a few slices of each draw's rows,
// so that the estimate costs little beside the draw.
// Fills work[0 .. imageHeight - 1]; work has room for imageHeight + 1.
void estimateRowWork(const ElementDraw* draws, int32_t count, int32_t imageWidth,
                     int32_t imageHeight, int64_t* work);

// Cuts rows 0 .. imageHeight - 1 into at most bands bands of about equal
// summed work (equal rows when work is null or all 0): band b is rows
// starts[b] .. starts[b + 1] - 1, starts has room for bands + 1 entries, and
// bands without rows are left out. Returns the number of bands (at least 1
// for an image of rows).
int32_t cutBands(const int64_t* work, int32_t imageHeight, int32_t bands, int32_t* starts);

}  // namespace flare
