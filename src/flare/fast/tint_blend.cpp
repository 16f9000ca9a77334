#include "flare/fast/tint_blend.h"

#include <cstddef>

#include "flare/fast/screen_table.h"
#include "util/bit_cast.h"

namespace flare {

namespace {

// The tinted byte of a channel, as tintByte, written without branches so
// that the loop vectorises: below 0 or not a number gives 0, above 255 255.
inline int32_t tintOf(double channel, float v) {
    double t = channel * static_cast<double>(v);
    t = t > 0.0 ? t : 0.0;
    t = t < 255.0 ? t : 255.0;
    return static_cast<int32_t>(t);
}

// The tinted byte in float arithmetic, four cells at a time. Truncating the
// rounded product gives the truncated exact product except where the rounded
// product is a whole number (the exact one may lie just below it); such a
// product is flagged in suspect.
inline int32_t floatTint(float channel, float v, int32_t& suspect) {
    const float t = channel * v;
    // Below 0 or not a number gives 0, above 255 gives 255: masks rather
    // than selects, so that the loop vectorises.
    const uint32_t positive = 0u - static_cast<uint32_t>(t > 0.0f);
    const uint32_t over = 0u - static_cast<uint32_t>(t > 255.0f);
    const uint32_t bits = bitCast<uint32_t>(t) & positive;
    const float clamped = bitCast<float>((bits & ~over) | (bitCast<uint32_t>(255.0f) & over));
    const int32_t whole = static_cast<int32_t>(clamped);
    suspect |= static_cast<int32_t>(t == static_cast<float>(whole)) &
               static_cast<int32_t>(t > 0.0f);
    return whole;
}

// Tinted bytes are held as 32-bit integers, a chunk at a time: converting
// them to bytes costs the vectorised tint more than it saves.
constexpr int32_t kChunk = 256;

void blendChunk(unsigned char* p, const float* cells, int32_t count, const ColorRGB& color) {
    int32_t tr[kChunk];
    int32_t tg[kChunk];
    int32_t tb[kChunk];
    int32_t suspect = 0;
    for (int32_t c = 0; c < count; ++c) {
        const float v = cells[c] * 255.0f;
        tr[c] = floatTint(color.red, v, suspect);
        tg[c] = floatTint(color.green, v, suspect);
        tb[c] = floatTint(color.blue, v, suspect);
    }
    if (suspect != 0) {
        // The exact products, as tintByte forms them.
        const double red = color.red;
        const double green = color.green;
        const double blue = color.blue;
        for (int32_t c = 0; c < count; ++c) {
            const float v = cells[c] * 255.0f;
            tr[c] = tintOf(red, v);
            tg[c] = tintOf(green, v);
            tb[c] = tintOf(blue, v);
        }
    }
    for (int32_t c = 0; c < count; ++c) {
        // Read before writing: the image's bytes may alias anything.
        const int32_t r = tr[c];
        const int32_t g = tg[c];
        const int32_t b = tb[c];
        if ((r | g | b) == 0) continue;
        unsigned char* q = p + 3 * c;
        const unsigned char q0 = q[0];
        const unsigned char q1 = q[1];
        const unsigned char q2 = q[2];
        q[2] = screenOf(q2, static_cast<unsigned char>(r));
        q[1] = screenOf(q1, static_cast<unsigned char>(g));
        q[0] = screenOf(q0, static_cast<unsigned char>(b));
    }
}

}  // namespace

void blendRun(unsigned char* p, const float* cells, int32_t count, const ColorRGB& color) {
    for (int32_t c = 0; c < count; c += kChunk) {
        const int32_t n = count - c < kChunk ? count - c : kChunk;
        blendChunk(p + 3 * static_cast<std::ptrdiff_t>(c), cells + c, n, color);
    }
}

}  // namespace flare
