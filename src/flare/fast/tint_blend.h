// Tinting a run of cells and screen-blending it into a run of pixels, with
// exactly the bytes of tintByte and screenBlend.
#pragma once

#include <cstdint>

#include "flare/color.h"
#include "flare/fast/fast_copy.h"

namespace flare {
FLARE_FAST_BEGIN

// Tints count cells (value times 255 times each channel) and screen-blends
// them into the pixels from p on. A cell whose three tinted bytes are 0
// leaves its pixel as it is.
void blendRun(unsigned char* p, const float* cells, int32_t count, const ColorRGB& color);

FLARE_FAST_END
}  // namespace flare
