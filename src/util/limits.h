// Every size limit of the library, each defined once; the public header's
// figures are the roots the others derive from.
#pragma once

#include <flare/flare.h>

#include <cstdint>

namespace flare {

// Elements one list holds, the built-ins included.
inline constexpr int32_t kListCapacity = FLARE_LIST_CAPACITY;

// Bytes of stored maps one list may hold. Sized so that a fresh 32-bit
// process holds all of it, in one block or in many: the 32-bit and 64-bit
// builds then register the same elements for the same script.
inline constexpr int64_t kMapBudgetBytes = FLARE_MAP_BUDGET_BYTES;

// Bytes of one script line piece; longer lines are read in pieces.
inline constexpr int kLinePieceBytes = FLARE_LINE_BYTES;

// Cells of any map: its byte size must fit a signed 32-bit integer on every
// platform.
inline constexpr int64_t kMaxMapCells = INT32_MAX / 4;

namespace detail {
constexpr int32_t largestSquareSide(int64_t cells) {
    int32_t side = 0;
    while (static_cast<int64_t>(side + 1) * (side + 1) <= cells) ++side;
    return side;
}
// ceil(side * 1.41421354), in double as the stored map's side is computed.
constexpr int64_t storedSideOf(int64_t side) {
    const double exact = static_cast<double>(side) * static_cast<double>(1.41421354f);
    const int64_t whole = static_cast<int64_t>(exact);
    return static_cast<double>(whole) < exact ? whole + 1 : whole;
}
constexpr int32_t largestBitmapSide(int32_t storedSide) {
    int32_t side = static_cast<int32_t>(static_cast<double>(storedSide) / 1.41421354) + 2;
    while (storedSideOf(side) > storedSide) --side;
    return side;
}
}  // namespace detail

// Largest side of a stored (square) map.
inline constexpr int32_t kMaxStoredMapSide = detail::largestSquareSide(kMaxMapCells);

// Largest side of a bitmap whose stored map stays within kMaxStoredMapSide.
inline constexpr int32_t kMaxBitmapSide = detail::largestBitmapSide(kMaxStoredMapSide);

static_assert(kMaxStoredMapSide == 23170);
static_assert(kMaxBitmapSide == 16383);
static_assert(kMapBudgetBytes <= kMaxMapCells * 4, "one map may fill the budget");

}  // namespace flare
