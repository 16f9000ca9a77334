// Data-parallel building blocks of the fast draw: 16-byte vectors of the
// compilers' vector extensions (GCC and clang alike), which map to SSE2 on
// x86 (32 and 64 bit) and to SIMD128 on WebAssembly, and to plain scalar code
// elsewhere. Lane arithmetic is IEEE single or double, or integer, exactly as
// the same scalar operation: vectorising changes no result.
//
// Only the few operations the extensions cannot spell well use intrinsics,
// each with a portable fallback of the same result (FLARE_LANES_GENERIC
// selects the fallbacks everywhere, so that the tests check them natively).
#pragma once

#include <cstdint>
#include <cstring>

#include "flare/fast/fast_copy.h"

#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
#include <emmintrin.h>
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
#include <wasm_simd128.h>
#endif

namespace flare {
FLARE_FAST_BEGIN
namespace lanes {

using F32x4 = float __attribute__((vector_size(16)));
using F64x2 = double __attribute__((vector_size(16)));
using I32x4 = int32_t __attribute__((vector_size(16)));
using U32x4 = uint32_t __attribute__((vector_size(16)));
using I64x2 = int64_t __attribute__((vector_size(16)));
using I16x8 = int16_t __attribute__((vector_size(16)));
using U16x8 = uint16_t __attribute__((vector_size(16)));
using U8x16 = uint8_t __attribute__((vector_size(16)));

// Unaligned loads and stores: the image and the scratch rows have no
// particular alignment.
template <class V>
inline V load(const void* from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}
template <class V>
inline void store(void* to, V v) {
    std::memcpy(to, &v, sizeof v);
}

// The same 16 bytes seen as another lane type.
template <class To, class From>
inline To as(From v) {
    static_assert(sizeof(To) == sizeof(From), "vectors of 16 bytes");
    return __builtin_bit_cast(To, v);
}

template <class V, class S>
inline V splat(S s) {
    return V{} + static_cast<decltype(V{}[0])>(s);
}

// Lanes of a where mask (all ones or all zeros per lane, as comparisons
// give) is set, of b elsewhere.
template <class V, class M>
inline V select(M mask, V a, V b) {
    using Bits = decltype(mask);
    return as<V>((as<Bits>(a) & mask) | (as<Bits>(b) & ~mask));
}

// Whether any bit of the vector is set.
template <class V>
inline bool any(V v) {
    using U64x2 = uint64_t __attribute__((vector_size(16)));
    const U64x2 w = as<U64x2>(v);
    return (w[0] | w[1]) != 0;
}

// Each lane clamped to 0 .. 255; a lane that is not a number gives 0.
inline F32x4 clampToByteRange(F32x4 x) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    // minps(a, b) is a < b ? a : b and maxps(a, b) is a > b ? a : b: a lane
    // that is not a number passes min(255, x) and becomes 0 in max(x, 0).
    const __m128 upper = _mm_min_ps(_mm_set1_ps(255.0f), as<__m128>(x));
    return as<F32x4>(_mm_max_ps(upper, _mm_setzero_ps()));
#else
    const F32x4 limit = splat<F32x4>(255.0f);
    x = select(x > F32x4{}, x, F32x4{});  // not a number fails the test
    return select(x < limit, x, limit);
#endif
}

// Truncation toward zero of each lane; a lane that is not a number or out of
// the 32-bit range gives INT32_MIN, as x86's conversion does, on every
// target.
inline I32x4 truncate(F32x4 x) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<I32x4>(_mm_cvttps_epi32(as<__m128>(x)));
#else
    const I32x4 inside = (x > -2147483648.0f) & (x < 2147483648.0f);
    const F32x4 safe = select(inside, x, F32x4{});
    return select(inside, __builtin_convertvector(safe, I32x4), splat<I32x4>(INT32_MIN));
#endif
}

// The lanes of a then b, each saturated to the 16-bit signed range.
inline I16x8 narrowSaturated(I32x4 a, I32x4 b) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<I16x8>(_mm_packs_epi32(as<__m128i>(a), as<__m128i>(b)));
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    return as<I16x8>(wasm_i16x8_narrow_i32x4(as<v128_t>(a), as<v128_t>(b)));
#else
    const I32x4 low = splat<I32x4>(-32768);
    const I32x4 high = splat<I32x4>(32767);
    a = select(a < low, low, select(a > high, high, a));
    b = select(b < low, low, select(b > high, high, b));
    return __builtin_convertvector(__builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7), I16x8);
#endif
}

// The lanes of a then b, each saturated to 0 .. 255.
inline U8x16 narrowToBytes(I16x8 a, I16x8 b) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<U8x16>(_mm_packus_epi16(as<__m128i>(a), as<__m128i>(b)));
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    return as<U8x16>(wasm_u8x16_narrow_i16x8(as<v128_t>(a), as<v128_t>(b)));
#else
    const I16x8 low = splat<I16x8>(0);
    const I16x8 high = splat<I16x8>(255);
    a = select(a < low, low, select(a > high, high, a));
    b = select(b < low, low, select(b > high, high, b));
    return __builtin_convertvector(
        __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), U8x16);
#endif
}

// Each lane rounded to float and back: the double value of
// static_cast<float>(x).
inline F64x2 roundToFloat(F64x2 x) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<F64x2>(_mm_cvtps_pd(_mm_cvtpd_ps(as<__m128d>(x))));
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    // The empty asm keeps LLVM from folding the demote and promote pair back
    // into lane-by-lane scalar conversions, which it does otherwise.
    v128_t f = wasm_f32x4_demote_f64x2_zero(as<v128_t>(x));
    __asm__("" : "+r"(f));
    return as<F64x2>(wasm_f64x2_promote_low_f32x4(f));
#else
    using F32x2 = float __attribute__((vector_size(8)));
    return __builtin_convertvector(__builtin_convertvector(x, F32x2), F64x2);
#endif
}

// The lanes of low then high, each rounded to float.
inline F32x4 toFloats(F64x2 low, F64x2 high) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<F32x4>(
        _mm_movelh_ps(_mm_cvtpd_ps(as<__m128d>(low)), _mm_cvtpd_ps(as<__m128d>(high))));
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    // As in roundToFloat: without the asm the demotes become scalar code.
    v128_t l = wasm_f32x4_demote_f64x2_zero(as<v128_t>(low));
    v128_t h = wasm_f32x4_demote_f64x2_zero(as<v128_t>(high));
    __asm__("" : "+r"(l), "+r"(h));
    return as<F32x4>(wasm_i64x2_shuffle(l, h, 0, 2));
#else
    using F32x2 = float __attribute__((vector_size(8)));
    return __builtin_shufflevector(__builtin_convertvector(low, F32x2),
                                   __builtin_convertvector(high, F32x2), 0, 1, 2, 3);
#endif
}

// The first and the last two lanes, widened to double.
inline F64x2 lowToDoubles(F32x4 x) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<F64x2>(_mm_cvtps_pd(as<__m128>(x)));
#else
    return __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1), F64x2);
#endif
}
inline F64x2 highToDoubles(F32x4 x) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    return as<F64x2>(_mm_cvtps_pd(_mm_movehl_ps(as<__m128>(x), as<__m128>(x))));
#else
    return __builtin_convertvector(__builtin_shufflevector(x, x, 2, 3), F64x2);
#endif
}

// Two adjacent floats from memory (an 8-byte load), widened to double.
inline F64x2 pairToDoubles(const float* from) {
#if defined(__SSE2__) && !defined(FLARE_LANES_GENERIC)
    double pair;
    std::memcpy(&pair, from, sizeof pair);
    return as<F64x2>(_mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(pair))));
#elif defined(__wasm_simd128__) && !defined(FLARE_LANES_GENERIC)
    return as<F64x2>(wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(from)));
#else
    using F32x2 = float __attribute__((vector_size(8)));
    return __builtin_convertvector(load<F32x2>(from), F64x2);
#endif
}

// The first lanes of a and b, and their second lanes.
inline F64x2 firstLanes(F64x2 a, F64x2 b) {
    return __builtin_shufflevector(a, b, 0, 2);
}
inline F64x2 secondLanes(F64x2 a, F64x2 b) {
    return __builtin_shufflevector(a, b, 1, 3);
}

// The first and the last eight bytes, widened to 16 bits.
inline U16x8 widenLow(U8x16 v) {
    return as<U16x8>(__builtin_shufflevector(v, U8x16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                             6, 22, 7, 23));
}
inline U16x8 widenHigh(U8x16 v) {
    return as<U16x8>(__builtin_shufflevector(v, U8x16{}, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                             29, 14, 30, 15, 31));
}

}  // namespace lanes
FLARE_FAST_END
}  // namespace flare
