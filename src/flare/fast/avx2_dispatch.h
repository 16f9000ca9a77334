// Which copy of the fast draw runs: the AVX2 one (built with x86-64-v3's
// instructions) where the processor and the operating system support them,
// else the SSE2 default. Found once, from cpuid; the environment variable
// FLARE_FAST_COPY=sse2 keeps the default.
#pragma once

namespace flare {

bool avx2CopySelected();

}  // namespace flare
