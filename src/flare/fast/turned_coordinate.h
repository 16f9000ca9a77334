// rotateMap's last step of a turned position, sx = half + u rounded to a
// float, where u is already a float and half a whole number.
#pragma once

#include <cstdint>

#include "flare/fast/fast_copy.h"

namespace flare {
FLARE_FAST_BEGIN

// The largest half up to which turnedCoordinateInFloat gives
// turnedCoordinate's float: every whole number up to it is a float.
constexpr int32_t kFloatHalfLimit = 1 << 24;

// half + u, summed in double and rounded to float as rotateMap does.
inline float turnedCoordinate(int32_t half, float u) {
    return static_cast<float>(half + static_cast<double>(u));
}

// The same for 0 <= half <= kFloatHalfLimit, summed in float. A float sum
// is the exact sum x rounded once; rounding x to double first changes that
// only if the double is a midpoint m of two floats while x is not. x - m is
// a multiple of the smallest of 1 (half is whole), ulp(u) and the floats'
// half-spacing at m, each more than half a double's spacing there unless
// ulp(u) is below 2^-29 of x; then u is under 2^-5 of the half-spacing, so x
// lies that close to half, a float (every whole number up to the limit is
// one), which is a whole half-spacing from any midpoint.
inline float turnedCoordinateInFloat(int32_t half, float u) {
    return static_cast<float>(half) + u;
}

FLARE_FAST_END
}  // namespace flare
