// Zeroes a run of cells. On Windows with plain stores: GCC turns a zeroing
// loop (or a memset of a size it cannot see) into a call of the C library's
// memset, and Windows' (Wine's msvcrt, at least) took 6.6% of the DLL's time
// against 1.2% for glibc's in the Linux library's. Elsewhere memset.
#pragma once

#include <cstddef>
#include <cstring>

#include "flare/fast/fast_copy.h"

namespace flare {
FLARE_FAST_BEGIN

#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
// Kept a loop: without the pattern that turns it back into memset.
template <class T>
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void zeroFill(T* values,
                                                                            std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values[i] = T(0);
}
#else
template <class T>
inline void zeroFill(T* values, std::size_t count) {
    std::memset(values, 0, count * sizeof(T));
}
#endif

FLARE_FAST_END
}  // namespace flare
