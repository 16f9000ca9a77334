// The screen blend computed on 16-bit lanes, eight pairs of bytes at a time,
// instead of being looked up: exactly screenBlend's integer formula.
#pragma once

#include "flare/fast/fast_copy.h"
#include "flare/fast/lanes.h"

namespace flare {
FLARE_FAST_BEGIN

// 255 - ((255 - base) * (255 - light) + 254) / 255 for bytes held in 16-bit
// lanes. The product is at most 65025, so it fits a lane, and for the
// dividend d (at most 65279) d / 255 is (d + 1 + (d >> 8)) >> 8, whose sum
// stays below 65535.
inline lanes::U16x8 screenLanes(lanes::U16x8 base, lanes::U16x8 light) {
    using lanes::U16x8;
    const U16x8 full = lanes::splat<U16x8>(255);
    const U16x8 dividend = (full - base) * (full - light) + lanes::splat<U16x8>(254);
    const U16x8 quotient = (dividend + lanes::splat<U16x8>(1) + (dividend >> 8)) >> 8;
    return full - quotient;
}

FLARE_FAST_END
}  // namespace flare
