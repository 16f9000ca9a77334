// The fast draw is built twice on x86-64: for SSE2, the default and the
// DLL's baseline, and again for AVX2 (FLARE_FAST_AVX2), a copy chosen at run
// time where the processor has it. The copy's code, inline functions
// included, lives in a namespace of its own, so that no function of one copy
// can stand in for the other's when the linker keeps one of two same-named
// definitions.
#pragma once

#if defined(FLARE_FAST_AVX2)
#define FLARE_FAST_BEGIN inline namespace avx2 {
#define FLARE_FAST_END }
#else
#define FLARE_FAST_BEGIN
#define FLARE_FAST_END
#endif
