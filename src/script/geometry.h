// The arithmetic of placing and turning elements.
#pragma once

namespace flare {

// The 32-bit float nearest pi / 2.
inline constexpr float kHalfPi = 1.5707964f;

// degrees times the 32-bit float nearest pi / 180, not yet rounded.
double degToRad(float degrees);
// (to - from) * t + from in double precision, not rounded.
double lerp(float t, float from, float to);
// atan2(y2 - y1, x2 - x1), each difference first rounded to a 32-bit float.
double directionAngle(float x1, float y1, float x2, float y2);

}  // namespace flare
