// Cutting rows into bands: every row in exactly one band, bands following
// the estimated work, and the estimate following the elements.
#include "entry/band_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "entry/banded_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "util/limits.h"

namespace {

// Band b covers rows starts[b] up to but not including starts[b + 1], so made bands use made + 1
// entries.
struct Cut {
    std::vector<int32_t> starts;
    int32_t made;
};

Cut cut(const std::vector<int64_t>& work, int32_t height, int32_t bands) {
    // Entries start at -1, which is no row, so one that is left unwritten cannot pass for a start.
    // A band count below 1 still gets two entries.
    Cut c{std::vector<int32_t>(static_cast<std::size_t>(bands < 1 ? 1 : bands) + 1, -1), 0};
    c.made = flare::cutBands(work.empty() ? nullptr : work.data(), height, bands, c.starts.data());
    return c;
}

// The int64_t{0} start value makes accumulate add in 64 bits; a plain 0 would add in int.
int64_t sum(const std::vector<int64_t>& work, int32_t from, int32_t to) {
    return std::accumulate(work.begin() + from, work.begin() + to, int64_t{0});
}

TEST(CutBands, EveryRowInOneBandAndTheWorkShared) {
    struct Case {
        std::string name;
        int32_t height;
        int32_t bands;
        std::vector<int64_t> work;  // empty: none known
        int32_t expectMade;
    };
    std::vector<int64_t> flat(1000, 5);
    std::vector<int64_t> peak(1000, 0);
    // The total is 100 * 1000 = 100000, so each of ten bands should hold about 10000, the work of
    // ten rows, and the empty rows must not earn bands of their own.
    for (int32_t r = 100; r < 200; ++r) peak[static_cast<std::size_t>(r)] = 1000;
    std::vector<int64_t> oneRow(50, 0);
    oneRow[20] = 7;
    const std::vector<Case> cases = {
        {"flat work", 1000, 10, flat, 10},
        {"no estimate: equal rows", 1000, 7, {}, 7},
        {"no work: equal rows", 1000, 4, std::vector<int64_t>(1000, 0), 4},
        {"work in rows 100 .. 199", 1000, 10, peak, 10},
        {"all work on one row", 50, 8, oneRow, 3},
        {"more bands than rows", 3, 16, {}, 3},
        {"one row", 1, 5, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cut got = cut(c.work, c.height, c.bands);
        EXPECT_EQ(got.made, c.expectMade);
        // These two stop the case before made is used as an index into starts.
        ASSERT_GE(got.made, 1);
        ASSERT_LE(got.made, c.bands);
        EXPECT_EQ(got.starts[0], 0);
        EXPECT_EQ(got.starts[static_cast<std::size_t>(got.made)], c.height);
        // Strictly rising starts from 0 to height leave no gap, overlap or empty band.
        for (int32_t b = 0; b < got.made; ++b)
            EXPECT_LT(got.starts[static_cast<std::size_t>(b)],
                      got.starts[static_cast<std::size_t>(b) + 1]);
        // The empty test comes first because sum would read past the end of an empty vector.
        if (c.work.empty() || sum(c.work, 0, c.height) == 0) continue;
        // Each band holds its share of the work, give or take one row's.
        const int64_t total = sum(c.work, 0, c.height);
        const int64_t largestRow = *std::max_element(c.work.begin(), c.work.end());
        for (int32_t b = 0; b < got.made; ++b) {
            const int64_t share = sum(c.work, got.starts[static_cast<std::size_t>(b)],
                                      got.starts[static_cast<std::size_t>(b) + 1]);
            // A row cannot be split, so one heavy row may leave fewer bands than asked for, and
            // the share per band no longer applies. For flat work the limit is 5000 / 10 + 5 =
            // 505.
            if (got.made == c.bands) {
                EXPECT_LE(share, total / c.bands + largestRow) << "band " << b;
            }
        }
    }
}

TEST(EstimateRowWork, FollowsWhereTheElementsAre) {
    flare::MasterFlareList list(flare::kListCapacity);
    ASSERT_TRUE(flare::addBuiltInFlares(list));
    flare::Flare& spot = *list.find("simplespot");
    const flare::ColorRGB white{1, 1, 1};
    spot.setColor(&white);
    spot.setAspect(1.0f);
    // 101 rows centred on row 150 are rows 100 to 200, hence the zeros expected at 99 and 201.
    spot.setSize(101);
    constexpr int32_t kWidth = 400, kHeight = 300;
    // One entry more than there are rows; the sum at the end of the test leaves it out.
    std::vector<int64_t> work(kHeight + 1);

    spot.setRotation(0.0f);
    const flare::ElementDraw upright = flare::elementDrawOf(spot, 200, 150);
    flare::estimateRowWork(&upright, 1, kWidth, kHeight, work.data());
    // Only the rows of the element's square, the most in its middle.
    EXPECT_EQ(work[99], 0);
    EXPECT_EQ(work[201], 0);
    EXPECT_GT(work[150], work[110]);
    EXPECT_GT(work[110], 0);
    // Kept aside because the next estimate goes into the same buffer.
    const int64_t uprightMiddle = work[150];

    spot.setRotation(0.5f);
    const flare::ElementDraw turned = flare::elementDrawOf(spot, 200, 150);
    flare::estimateRowWork(&turned, 1, kWidth, kHeight, work.data());
    EXPECT_GT(work[150], uprightMiddle);

    // Wholly outside the image, or clipped by it: no work beyond its edge.
    const flare::ElementDraw outside = flare::elementDrawOf(spot, -500, 150);
    flare::estimateRowWork(&outside, 1, kWidth, kHeight, work.data());
    EXPECT_EQ(std::accumulate(work.begin(), work.end() - 1, int64_t{0}), 0);
}

TEST(DefaultBandCount, ABandForOneThreadAndAFewForEachOfMore) {
    EXPECT_EQ(flare::defaultBandCount(1, 2160), 1);
    EXPECT_EQ(flare::defaultBandCount(0, 2160), 1);
    EXPECT_GT(flare::defaultBandCount(4, 2160), 4);
    // Five rows can fill no more than five bands, however many threads there are.
    EXPECT_EQ(flare::defaultBandCount(8, 5), 5);
    EXPECT_EQ(flare::defaultBandCount(100000, 100000), flare::kMaxBands);
}

}  // namespace
