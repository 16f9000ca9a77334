/*
 * Blends a painted layer into a frame in place, one flat run of samples at a time, with a routine
 * for each frame depth.
 */
#include "screen.h"

#include <cmath>
#include <cstdint>

namespace flaretool {

void screen8(unsigned char* frame, const unsigned char* layer, size_t samples, double intensity) {
    for (size_t i = 0; i < samples; ++i) {
        if (layer[i] == 0) continue;
        const double a = frame[i], s = layer[i] * intensity;
        // With intensity between 0 and 1 this stays within 255: 200 and 100 give 221.6, stored as
        // 222.
        const double v = a + s - a * s / 255.0;
        frame[i] = static_cast<unsigned char>(std::floor(v + 0.5));
    }
}

void screen16(unsigned char* frame, const unsigned char* layer, size_t samples, double intensity) {
    for (size_t i = 0; i < samples; ++i) {
        if (layer[i] == 0) continue;
        unsigned char* p = frame + 2 * i;
        // 257 stretches 8 bits to 16 exactly: 255 becomes 65535.
        const double a = p[0] | (p[1] << 8), s = layer[i] * 257.0 * intensity;
        const auto v = static_cast<uint16_t>(std::floor(a + s - a * s / 65535.0 + 0.5));
        p[0] = static_cast<unsigned char>(v & 0xFF);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
}

}  // namespace flaretool
