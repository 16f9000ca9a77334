// The built-in elements: their maps cell by cell where the float rounding
// points show, and the elements the generators add.
#include "flare/shapes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "util/limits.h"

namespace flare {
namespace {

using Map = std::vector<float>;

// Takes over the generator's buffer and releases it with std::free. A null result yields a full
// map of -1, so later reads stay in bounds and match no expected value.
Map take(float* map, int32_t side) {
    EXPECT_NE(map, nullptr);
    if (!map) return Map(static_cast<size_t>(side) * static_cast<size_t>(side), -1.0f);
    Map out(map, map + side * side);
    std::free(map);
    return out;
}

float at(const Map& m, int32_t side, int32_t x, int32_t y) {
    return m[static_cast<size_t>(x + side * y)];
}

struct Cell {
    int32_t x, y;
    float value;
};

TEST(SimpleSpot, Cells) {
    const Map m = take(simpleSpotMap(100), 100);
    // The values fit 1 - d / 49.5, with d the distance from (49.5, 49.5). Cell (0, 49) lies at
    // 49.5025, just past the edge, and gives 0; cell (1, 49) lies at 48.5026 and gives about
    // 0.02015. The two middle cells are equally far out and differ only by float rounding.
    for (const Cell& c :
         {Cell{0, 0, 0.0f}, Cell{0, 49, 0.0f}, Cell{1, 49, 0.0201499742f},
          Cell{49, 49, 0.985714972f}, Cell{50, 50, 0.985715091f}, Cell{99, 99, 0.0f}}) {
        EXPECT_EQ(at(m, 100, c.x, c.y), c.value) << c.x << ", " << c.y;
    }
    for (float v : m) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(ReverseSpot, Cells) {
    const Map m = take(reverseSpotMap(100), 100);
    // Columns 5 and 94 are both 44.5 from the middle at 49.5 and hold more than the centre does;
    // one column further out the map drops straight to 0, with no fade.
    for (const Cell& c : {Cell{49, 49, 0.319291741f}, Cell{5, 49, 0.799708605f}, Cell{4, 49, 0.0f},
                          Cell{94, 49, 0.799708605f}, Cell{95, 49, 0.0f}, Cell{0, 0, 0.0f}}) {
        EXPECT_EQ(at(m, 100, c.x, c.y), c.value) << c.x << ", " << c.y;
    }
}

TEST(PentagonSpot, RowsAndCount) {
    const Map m = take(pentagonSpotMap(100), 100);
    struct Row {
        int32_t y, first, last;
    };
    // Both bounds are inclusive. The sampled rows widen down to row 44, which fills all 100
    // columns, and the last row is back to 63; row 45 loses its one column on the left.
    for (const Row& r : {Row{0, 50, 50}, Row{1, 49, 51}, Row{43, 1, 98}, Row{44, 0, 99},
                         Row{45, 1, 99}, Row{99, 19, 81}}) {
        SCOPED_TRACE(r.y);
        for (int32_t x = 0; x < 100; ++x)
            EXPECT_EQ(at(m, 100, x, r.y), (x >= r.first && x <= r.last) ? 1.0f : 0.0f) << x;
    }
    // Row widths: the running width is a float; in row 33 it passes 76.
    const int32_t widths[][2] = {{0, 1},   {1, 3},   {2, 5},   {3, 7},    {4, 10},
                                 {5, 12},  {33, 76}, {43, 98}, {44, 100}, {45, 99},
                                 {46, 98}, {47, 98}, {48, 97}, {99, 63}};
    for (const auto& w : widths) {
        int32_t count = 0;
        for (int32_t x = 0; x < 100; ++x) count += at(m, 100, x, w[0]) == 1.0f;
        EXPECT_EQ(count, w[1]) << "row " << w[0];
    }
    // The total also covers the rows that neither table samples.
    int32_t set = 0;
    for (float v : m) {
        ASSERT_TRUE(v == 0.0f || v == 1.0f);
        set += v == 1.0f;
    }
    EXPECT_EQ(set, 6733);
}

TEST(ThinHalo, RingProfile) {
    const Map m = take(haloMap(150, 0.899999976f, 0.949999988f), 150);
    const float ring[] = {0.143818825f, 0.520942092f, 0.898066521f, 0.724810183f, 0.347686917f};
    for (int32_t i = 0; i < 150; ++i) {
        float expected = 0.0f;
        // The ring values run from the outside in. The two arms mirror each other about cell 75:
        // columns 25 and 125 are each 50 away and share ring[0].
        if (i >= 25 && i <= 29) expected = ring[i - 25];
        if (i >= 121 && i <= 125) expected = ring[125 - i];
        EXPECT_EQ(at(m, 150, i, 75), expected) << "row 75, column " << i;
        EXPECT_EQ(at(m, 150, 75, i), expected) << "column 75, row " << i;
    }
    // The two axes touch only 20 of the 1612 cells set, and the peak of 0.9916 lies off them, so
    // the whole map is scanned as well.
    int32_t nonZero = 0;
    float largest = 0.0f;
    for (float v : m) {
        nonZero += v != 0.0f;
        largest = std::max(largest, v);
    }
    EXPECT_EQ(nonZero, 1612);
    EXPECT_EQ(largest, 0.991602898f);
}

// Every entry of the table, in its order, unturned, untinted and holding its
// generator's map cell for cell inside the stored map's margin.
TEST(BuiltIns, AddedInTableOrderWithTheirGeneratorsMaps) {
    MasterFlareList list(kListCapacity);
    ASSERT_TRUE(addBuiltInFlares(list));
    ASSERT_EQ(list.getCount(), kBuiltInShapeCount);
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i) {
        const BuiltInShape& shape = kBuiltInShapes[i];
        SCOPED_TRACE(shape.name);
        EXPECT_STREQ(list.nameAt(i), shape.name);
        const Flare* f = list.flareAt(i);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->getSize(), shape.size);
        EXPECT_EQ(f->getAspect(), 1.0f);
        EXPECT_EQ(f->getRotation(), 0.0f);
        EXPECT_EQ(f->getColor().red, 0.0f);
        EXPECT_EQ(f->getColor().green, 0.0f);
        EXPECT_EQ(f->getColor().blue, 0.0f);
        const int32_t n = f->getMapSize();
        ASSERT_EQ(n, detail::storedSideOf(shape.side));
        // Integer division matches where the stored map puts its source: side 150 is stored 213
        // wide, and 63 / 2 gives 31.
        const int32_t margin = (n - shape.side) / 2;
        const Map map = take(shape.makeMap(shape.side), shape.side);
        const float* stored = f->getMap();
        int32_t differing = 0;
        for (int32_t y = 0; y < shape.side; ++y)
            for (int32_t x = 0; x < shape.side; ++x)
                differing += stored[(margin + x) + n * (margin + y)] != at(map, shape.side, x, y);
        EXPECT_EQ(differing, 0);
    }
    const float* halo = list.find("thinhalo")->getMap();
    // Ties the stored halo to the ring profile above: source column 27 of row 75 holds ring[27 -
    // 25], and the margin of 31 shifts both coordinates.
    EXPECT_EQ(halo[(31 + 27) + 213 * (31 + 75)], 0.898066521f);
}

TEST(BuiltIns, GeneratorsAddUnderTheirNames) {
    MasterFlareList list(kListCapacity);
    makeHalo(list, "widehalo", 40, 0.5f, 0.8f);
    makePentagonSpot(list, 20);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_STREQ(list.nameAt(0), "widehalo");
    EXPECT_STREQ(list.nameAt(1), "pentagonspot");
    // 40 times the root of two is 56.57, rounded up to 57; 20 gives 28.28, so 29.
    EXPECT_EQ(list.flareAt(0)->getMapSize(), 57);
    EXPECT_EQ(list.flareAt(1)->getMapSize(), 29);
}

}  // namespace
}  // namespace flare
