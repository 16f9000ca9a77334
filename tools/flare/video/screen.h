// Screening a flare painted alone onto a frame, scaled by the light's
// intensity: out = a + s - a*s, in the frame's own depth, so that the
// pixels a flare leaves dark keep their exact values.
#pragma once

#include <cstddef>

namespace flaretool {

// frame and layer: the same count of 8-bit samples.
void screen8(unsigned char* frame, const unsigned char* layer, size_t samples, double intensity);
// frame: 16-bit little-endian samples; layer: 8-bit samples, widened.
void screen16(unsigned char* frame, const unsigned char* layer, size_t samples, double intensity);

}  // namespace flaretool
