/*
 * Works in double on float inputs, so that rounding a result to float is left to the caller.
 */
#include "script/geometry.h"

#include "util/portable_math.h"

namespace flare {

namespace {
// The 32-bit float nearest pi / 180.
constexpr float kDegreesToRadians = 0.017453292f;
}  // namespace

double degToRad(float degrees) {
    return static_cast<double>(degrees) * static_cast<double>(kDegreesToRadians);
}

double lerp(float t, float from, float to) {
    // t is not clamped: from 10 to 20, 0.25 gives 12.5 and 1.5 gives 25.
    return (static_cast<double>(to) - static_cast<double>(from)) * static_cast<double>(t) +
           static_cast<double>(from);
}

double directionAngle(float x1, float y1, float x2, float y2) {
    // Dropping these float casts could change the resulting angle in its last digits.
    float dy = static_cast<float>(static_cast<double>(y2) - static_cast<double>(y1));
    float dx = static_cast<float>(static_cast<double>(x2) - static_cast<double>(x1));
    return portableAtan2(static_cast<double>(dy), static_cast<double>(dx));
}

}  // namespace flare
