#include "bitmap/luminance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "util/limits.h"

namespace {

using flare::luminance;
using flare::toLuminanceMap;

struct LuminanceCase {
    const char* name;
    unsigned char red, green, blue;
    uint32_t bits;  // the expected float's bit pattern
};

// The last rows were worked out with 32-bit rounding after each channel
// product and one rounding of the double sum; skipping the channel rounding,
// summing in float or dividing by 255 in double each lands one step off.
const LuminanceCase kLuminanceCases[] = {
    {"white", 255, 255, 255, std::bit_cast<uint32_t>(1.0f)},
    {"black", 0, 0, 0, std::bit_cast<uint32_t>(0.0f)},
    {"red", 255, 0, 0, std::bit_cast<uint32_t>(0.299f)},
    {"green", 0, 255, 0, std::bit_cast<uint32_t>(0.587f)},
    {"blue", 0, 0, 255, std::bit_cast<uint32_t>(0.114f)},
    {"mixA", 2, 196, 66, 0x3EF75069u},
    {"mixB", 211, 248, 182, 0x3F66500Cu},
    {"mixC", 218, 111, 26, 0x3F05D366u},
};

class LuminanceTable : public ::testing::TestWithParam<LuminanceCase> {};

TEST_P(LuminanceTable, MatchesTheRoundedWeightedSumBitForBit) {
    const LuminanceCase& c = GetParam();
    const float value = luminance(c.red, c.green, c.blue);
    EXPECT_EQ(std::bit_cast<uint32_t>(value), c.bits) << value;
}

INSTANTIATE_TEST_SUITE_P(Pixels, LuminanceTable, ::testing::ValuesIn(kLuminanceCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Map = std::unique_ptr<float, FreeDeleter>;

TEST(LuminanceMap, WhiteThenBlack) {
    const unsigned char pixels[] = {255, 255, 255, 0, 0, 0};
    Map map(toLuminanceMap(2, 1, pixels));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map.get()[0], 1.0f);
    EXPECT_EQ(map.get()[1], 0.0f);
}

TEST(LuminanceMap, ReadsPixelsAsBlueGreenRed) {
    // Stored red, green and blue pixels.
    const unsigned char pixels[] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    Map map(toLuminanceMap(3, 1, pixels));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map.get()[0], 0.299f);
    EXPECT_EQ(map.get()[1], 0.587f);
    EXPECT_EQ(map.get()[2], 0.114f);
}

TEST(LuminanceMap, CellXYHoldsPixelXYRowAfterRow) {
    // 3 columns, 2 rows of different pixels: a swap of columns and rows in
    // the indexing would misplace all but the first and last cells.
    unsigned char pixels[18];
    for (int i = 0; i < 18; ++i) pixels[i] = static_cast<unsigned char>(20 + 13 * i);
    Map map(toLuminanceMap(3, 2, pixels));
    ASSERT_NE(map, nullptr);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const unsigned char* p = pixels + 3 * (x + 3 * y);
            EXPECT_EQ(map.get()[x + 3 * y], luminance(p[2], p[1], p[0])) << x << "," << y;
        }
    }
}

TEST(LuminanceMap, RefusesSizesThatCannotBeAllocatedSafely) {
    const unsigned char pixel[3] = {};
    EXPECT_EQ(toLuminanceMap(-1, 1, pixel), nullptr);
    EXPECT_EQ(toLuminanceMap(1, -1, pixel), nullptr);
    EXPECT_EQ(toLuminanceMap(-2, -2, pixel), nullptr);  // positive product
    constexpr int32_t kBeyondMapCells = flare::kMaxStoredMapSide + 1;
    EXPECT_EQ(toLuminanceMap(kBeyondMapCells, kBeyondMapCells, pixel), nullptr);
    EXPECT_EQ(toLuminanceMap(INT32_MAX, 1, pixel), nullptr);
    // Zero cells: an empty map, not a failure.
    Map empty(toLuminanceMap(0, 5, pixel));
    EXPECT_NE(empty, nullptr);
}

}  // namespace
