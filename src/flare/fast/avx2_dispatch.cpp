#include "flare/fast/avx2_dispatch.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>
#endif

namespace flare {

namespace {

#if defined(__x86_64__)
// Whether the operating system saves the SSE and AVX registers.
bool systemSavesWideRegisters() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6u) == 0x6u;
}
#endif

// x86-64-v3's features beyond SSE2, which the copy's compiler may use: AVX,
// AVX2, FMA, BMI1, BMI2, F16C, MOVBE and LZCNT.
bool processorRunsAvx2Copy() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool fma = (c >> 12) & 1u;
    const bool movbe = (c >> 22) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const bool avx = (c >> 28) & 1u;
    const bool f16c = (c >> 29) & 1u;
    if (!(fma && movbe && osxsave && avx && f16c) || !systemSavesWideRegisters()) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool bmi1 = (b >> 3) & 1u;
    const bool avx2 = (b >> 5) & 1u;
    const bool bmi2 = (b >> 8) & 1u;
    if (!(bmi1 && avx2 && bmi2)) return false;
    if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
    const bool lzcnt = (c >> 5) & 1u;
    return lzcnt;
#else
    return false;
#endif
}

}  // namespace

bool avx2CopySelected() {
    // FLARE_FAST_COPY=sse2 keeps the default copy, so that the two can be
    // compared on one machine (the DLL, say, against the SSE2 it is built
    // for).
    static const bool selected = [] {
        const char* chosen = std::getenv("FLARE_FAST_COPY");
        if (chosen != nullptr && std::strcmp(chosen, "sse2") == 0) return false;
        return processorRunsAvx2Copy();
    }();
    return selected;
}

}  // namespace flare
