// Intensity map operations: bilinear sampling, resampling, padding, turning.
#include "flare/map_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace flare {
namespace {

using Map = std::vector<float>;

Map owned(float* map, size_t cells) {
    Map out(map, map + cells);
    std::free(map);
    return out;
}

Map resample(const Map& source, int32_t sc, int32_t sr, int32_t c, int32_t r) {
    float* out = resampleMap(source.data(), sc, sr, c, r);
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    return owned(out, static_cast<size_t>(c) * static_cast<size_t>(r));
}

Map pad(const Map& source, int32_t sc, int32_t sr, int32_t c, int32_t r) {
    float* out = padMapCentered(source.data(), sc, sr, c, r);
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    return owned(out, static_cast<size_t>(c) * static_cast<size_t>(r));
}

TEST(SampleBilinear, InterpolatesAlongARowAndHoldsPastTheLastCell) {
    const float row[] = {1, 3};
    struct Case {
        float x;
        double expected;
    };
    for (const Case& c : {Case{0.0f, 1.0}, Case{0.25f, 1.5}, Case{0.5f, 2.0}, Case{1.0f, 3.0},
                          Case{1.5f, 3.0}, Case{1.999f, 3.0}}) {
        EXPECT_EQ(sampleBilinear(row, 2, 1, c.x, 0.0f), c.expected) << c.x;
    }
}

TEST(SampleBilinear, RowsRoundToFloatButResultDoesNot) {
    // top = 0.1f + (0.2f - 0.1f) * 0.5 and bottom likewise rounded to floats,
    // then top + (bottom - top) * ty left in double precision.
    const float map[] = {0.1f, 0.2f, 0.7f, 0.3f};
    const float top = static_cast<float>(0.1f + (0.2 - 0.1f) * 0.5);
    const float bottom = static_cast<float>(0.7f + (0.3 - 0.7f) * 0.5);
    const double expected = top + (static_cast<double>(bottom) - top) * 0.25;
    EXPECT_EQ(sampleBilinear(map, 2, 2, 0.5f, 0.25f), expected);
    EXPECT_NE(expected, static_cast<double>(static_cast<float>(expected)));
    // Past the last row the row below is the row itself.
    EXPECT_EQ(sampleBilinear(map, 2, 2, 0.5f, 1.5f), static_cast<double>(bottom));
}

TEST(ResampleMap, Examples) {
    EXPECT_EQ(resample({1, 2, 3, 4}, 2, 2, 1, 1), (Map{2.5f}));
    EXPECT_EQ(resample({0.7f}, 1, 1, 3, 2), Map(6, 0.7f));
    EXPECT_EQ(resample({1, 3}, 2, 1, 4, 1), (Map{1.25f, 2.25f, 3.0f, 3.0f}));
}

TEST(ResampleMap, SameSizeShiftsTowardLowerIndices) {
    Map source(25, 0.0f);
    source[2 + 5 * 2] = 1.0f;
    Map expected(25, 0.0f);
    expected[2 + 5 * 2] = 9.0f / 16;
    expected[1 + 5 * 2] = 3.0f / 16;
    expected[2 + 5 * 1] = 3.0f / 16;
    expected[1 + 5 * 1] = 1.0f / 16;
    EXPECT_EQ(resample(source, 5, 5, 5, 5), expected);
}

TEST(ResampleMap, SumsInFloatStepsInSampleOrder) {
    // 2 x 2 to 1 x 1 samples the four cells exactly, in the order (0,0),
    // (1,1), (1,0), (0,1). Small cells against 1 round differently in every
    // other order of the float sum, and in a sum in double precision.
    const float u = 0x1p-25f;
    EXPECT_EQ(resample({1.0f, 2 * u, 6 * u, 11 * u}, 2, 2, 1, 1), (Map{0x1.00000cp-2f}));
}

TEST(ResampleMap, EmptyDestinationIsNotNull) {
    const Map source{1.0f};
    for (auto [c, r] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, 2}}) {
        float* out = resampleMap(source.data(), 1, 1, c, r);
        EXPECT_NE(out, nullptr);
        std::free(out);
    }
}

TEST(ResampleMap, HugeRowStaysInsideTheSource) {
    // At 17 million columns the float coordinates of the last samples round
    // up to the source's edge. The cell after the 1 x 1 source is poisoned:
    // reading it would change the result.
    const Map source{0.7f, 1000.0f};
    const int32_t columns = 17000000;
    float* out = resampleMap(source.data(), 1, 1, columns, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0.7f);
    EXPECT_EQ(out[columns - 1], 0.7f);
    bool allSame = true;
    for (int32_t k = 0; k < columns; ++k) allSame = allSame && out[k] == 0.7f;
    EXPECT_TRUE(allSame);
    std::free(out);
}

TEST(PadMapCentered, Examples) {
    EXPECT_EQ(pad({1, 2, 3, 4}, 2, 2, 5, 5),
              (Map{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pad({1, 2, 3, 4, 5, 6}, 2, 3, 3, 6),
              (Map{0, 0, 0, 1, 2, 0, 3, 4, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pad({1, 2}, 2, 1, 2, 1), (Map{1, 2}));
}

TEST(PadMapCentered, EmptySourceGivesZeros) {
    const Map source{5.0f};
    EXPECT_EQ(pad(source, 0, 2, 2, 2), Map(4, 0.0f));
    EXPECT_EQ(pad(source, -1, 1, 2, 2), Map(4, 0.0f));
}

TEST(RotateMap, ZeroLeavesTheMapUnchanged) {
    Map map{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    const Map before = map;
    ASSERT_TRUE(rotateMap(map.data(), 3, 0.0f));
    EXPECT_EQ(map, before);
}

TEST(RotateMap, QuarterTurnOfFourByFour) {
    Map map(16);
    for (int i = 0; i < 16; ++i) map[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    ASSERT_TRUE(rotateMap(map.data(), 4, 1.57079637f));
    EXPECT_EQ(map, (Map{0, 13, 9, 5, 0, 14, 10, 6, 0, 15, 11, 7, 0, 16, 12, 8}));
}

TEST(RotateMap, TurnsFromColumnsTowardRows) {
    // A feature right of the centre cell (2, 2) ends up below it.
    Map map(25, 0.0f);
    map[3 + 5 * 2] = 1.0f;
    ASSERT_TRUE(rotateMap(map.data(), 5, 1.57079637f));
    Map expected(25, 0.0f);
    expected[2 + 5 * 3] = 1.0f;
    EXPECT_EQ(map, expected);
}

TEST(RotateMap, HalfTurnOfThreeByThree) {
    // The float nearest pi leaves the source points a hair off whole cells;
    // u and v are rounded before the centre is added, which puts the source
    // points of two bottom-row cells just outside the square and blends one.
    Map map{1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(rotateMap(map.data(), 3, 3.14159274f));
    EXPECT_EQ(map, (Map{9, 8, 7, 6, 5, 4.000000476837158f, 0, 2, 0}));
}

TEST(RotateMap, NotANumberAngleClearsTheMap) {
    Map map(9, 1.0f);
    ASSERT_TRUE(rotateMap(map.data(), 3, std::nanf("")));
    EXPECT_EQ(map, Map(9, 0.0f));
}

}  // namespace
}  // namespace flare
