// Sides at the edge of a list's budget for stored maps, worked out from the
// named limits and the built-in table: what a test registers to fill the
// budget exactly or to pass it by one pixel. Headers only, so that the
// Windows test programs, which link nothing but flare.dll, use them too.
#pragma once

#include <cstdint>

#include "flare/shapes.h"
#include "util/limits.h"

namespace flare_test {

// Bytes of the stored map of a side x side picture.
constexpr int64_t storedBytesOf(int32_t side) {
    const int64_t stored = flare::detail::storedSideOf(side);
    return stored * stored * 4;
}

// The built-ins' stored maps, which every list of the library holds first;
// worked out while compiling, so that programs which link none of the
// library (the built-ins' generators) can use it.
consteval int64_t builtInStoredBytes() {
    int64_t bytes = 0;
    for (const flare::BuiltInShape& shape : flare::kBuiltInShapes)
        bytes += storedBytesOf(shape.side);
    return bytes;
}

// The largest side whose stored map takes at most `bytes` (0 when none does).
constexpr int32_t largestSideWithin(int64_t bytes) {
    int32_t side = 0;
    while (side < flare::kMaxBitmapSide && storedBytesOf(side + 1) <= bytes) ++side;
    return side;
}

}  // namespace flare_test
