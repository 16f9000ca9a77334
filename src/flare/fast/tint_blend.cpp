#include "flare/fast/tint_blend.h"

#include <cstddef>

#include "flare/compositing.h"
#include "flare/fast/lanes.h"
#include "flare/fast/screen_lanes.h"

namespace flare {
FLARE_FAST_BEGIN

namespace {

using lanes::F32x4;
using lanes::I16x8;
using lanes::I32x4;
using lanes::U16x8;
using lanes::U8x16;

// Cells are blended sixteen at a time: 48 bytes, three vectors of pixels.
constexpr int32_t kGroup = 16;

// The tinted bytes of four lanes in float arithmetic. Truncating the rounded
// product gives the truncated exact product (tintByte's) except where the
// rounded product is a whole number from 1 to 255 (the exact one may lie
// just below it): such lanes set bits of suspect.
inline I32x4 floatTint(F32x4 product, I32x4& suspect) {
#if defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    // The product is already within 0..255 (not-a-number goes to 0 either
    // way), so the saturating truncation gives truncate's result in one
    // instruction.
    const I32x4 whole = lanes::as<I32x4>(
        wasm_i32x4_trunc_sat_f32x4(lanes::as<v128_t>(lanes::clampToByteRange(product))));
#else
    const I32x4 whole = lanes::truncate(lanes::clampToByteRange(product));
#endif
    suspect |= (product == __builtin_convertvector(whole, F32x4)) & whole;
    return whole;
}

// Tints and blends the sixteen cells from cells into the 48 bytes from p.
// Returns false, having changed nothing, when a product is suspect; the
// cells are then blended by blendExact.
inline bool blendGroup(unsigned char* p, const float* cells, const F32x4 pattern[3]) {
    // The tinted bytes in the pixels' byte order: blue, green, red of the
    // first cell, then of the next, four cells to three vectors, narrowed to
    // 16 bits two vectors at a time (fewer registers held: 32-bit x86 has
    // eight).
    I16x8 light[6];
    I32x4 pending{};
    I32x4 suspect{};
    for (int q = 0; q < 4; ++q) {
        const F32x4 v = lanes::load<F32x4>(cells + 4 * q) * 255.0f;
        const F32x4 spread[3] = {__builtin_shufflevector(v, v, 0, 0, 0, 1),
                                 __builtin_shufflevector(v, v, 1, 1, 2, 2),
                                 __builtin_shufflevector(v, v, 2, 3, 3, 3)};
        for (int k = 0; k < 3; ++k) {
            const I32x4 t = floatTint(pattern[k] * spread[k], suspect);
            const int index = 3 * q + k;
            if (index % 2 == 0)
                pending = t;
            else
                light[index / 2] = lanes::narrowSaturated(pending, t);
        }
    }
    const I16x8 anything = light[0] | light[1] | light[2] | light[3] | light[4] | light[5];
    if (lanes::any(suspect)) return false;
    if (!lanes::any(anything)) return true;  // blending 0 changes nothing
    for (int part = 0; part < 3; ++part) {
        unsigned char* at = p + 16 * part;
        const U8x16 base = lanes::load<U8x16>(at);
        const U16x8 low = screenLanes(lanes::widenLow(base), lanes::as<U16x8>(light[2 * part]));
        const U16x8 high =
            screenLanes(lanes::widenHigh(base), lanes::as<U16x8>(light[2 * part + 1]));
        lanes::store(at, lanes::narrowToBytes(lanes::as<I16x8>(low), lanes::as<I16x8>(high)));
    }
    return true;
}

// Cell by cell with tintByte and screenBlend themselves.
void blendExact(unsigned char* p, const float* cells, int32_t count, const ColorRGB& color) {
    for (int32_t c = 0; c < count; ++c) {
        const float v = cells[c] * 255.0f;
        const int r = tintByte(color.red, v);
        const int g = tintByte(color.green, v);
        const int b = tintByte(color.blue, v);
        if ((r | g | b) == 0) continue;
        unsigned char* q = p + 3 * c;
        q[2] = static_cast<unsigned char>(screenBlend(q[2], r));
        q[1] = static_cast<unsigned char>(screenBlend(q[1], g));
        q[0] = static_cast<unsigned char>(screenBlend(q[0], b));
    }
}

}  // namespace

void blendRun(unsigned char* p, const float* cells, int32_t count, const ColorRGB& color) {
    // The channel of each byte of four pixels (blue, green, red, ...), as
    // three vectors.
    const F32x4 pattern[3] = {{color.blue, color.green, color.red, color.blue},
                              {color.green, color.red, color.blue, color.green},
                              {color.red, color.blue, color.green, color.red}};
    int32_t c = 0;
    for (; c + kGroup <= count; c += kGroup) {
        unsigned char* at = p + 3 * static_cast<std::ptrdiff_t>(c);
        if (!blendGroup(at, cells + c, pattern)) blendExact(at, cells + c, kGroup, color);
    }
    blendExact(p + 3 * static_cast<std::ptrdiff_t>(c), cells + c, count - c, color);
}

FLARE_FAST_END
}  // namespace flare
