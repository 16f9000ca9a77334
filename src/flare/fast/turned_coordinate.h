// rotateMap's last step of a turned position, sx = half + u rounded to a
// float, where u is already a float and half a whole number.
#pragma once

#include <cstdint>

namespace flare {

// The largest half for which turnedCoordinate's float sum is exact.
constexpr int32_t kFloatHalfLimit = 1 << 24;

// half + u, summed in double and rounded to float as rotateMap does.
inline float turnedCoordinate(int32_t half, float u) {
    return static_cast<float>(half + static_cast<double>(u));
}

// The same for 0 <= half <= kFloatHalfLimit, summed in float: a float sum is
// the exact sum rounded once, and rounding it to double first changes that
// only when the double lands exactly on the midpoint m of two floats while the
// sum is not m. Here half is a float itself, so m is not half, and the sum
// minus m is a multiple of min(ulp(u), the floats' half-spacing at m): if
// ulp(u) is at least 2^-29 of the sum, that exceeds half a double's spacing
// there; if u is smaller still, the sum lies within 2^-29 of it of half, whose
// distance to m is a whole half-spacing.
inline float turnedCoordinateInFloat(int32_t half, float u) {
    return static_cast<float>(half) + u;
}

}  // namespace flare
