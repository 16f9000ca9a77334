// The element and the named list: ownership, capacity, lookup, the stored
// map's margin and the colour cap.
#include <gtest/gtest.h>

#include <vector>

#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "util/limits.h"

namespace flare {
namespace {

const ColorRGB kBlack{0, 0, 0};

// Builds a flare without a map, since the side is 0 and the source null; the list tests need only
// pointers and names. The caller owns it until a list accepts it.
Flare* newFlare() {
    return new Flare(1.0f, 0, 10, &kBlack, nullptr);
}

TEST(MasterFlareList, CapacityOfZeroOrLessBecomesTwenty) {
    for (int32_t capacity : {0, -5}) {
        MasterFlareList list(capacity);
        // add returns the count after the append, so the first success gives 1 and the twentieth
        // gives 20; 0 is left to mean refused.
        for (int32_t i = 1; i <= 20; ++i) EXPECT_EQ(list.add("x", newFlare()), i);
        Flare* extra = newFlare();
        EXPECT_EQ(list.add("x", extra), 0);
        EXPECT_EQ(list.getCount(), 20);
        delete extra;  // refused: still ours
    }
}

TEST(MasterFlareList, FullListRefusesAndKeepsCount) {
    MasterFlareList list(1);
    Flare* first = newFlare();
    EXPECT_EQ(list.add("a", first), 1);
    Flare* second = newFlare();
    EXPECT_EQ(list.add("b", second), 0);
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.find("b"), nullptr);
    EXPECT_EQ(list.find("a"), first);
    delete second;
}

TEST(MasterFlareList, DuplicateNameAppendsButFindReturnsFirst) {
    MasterFlareList list(kListCapacity);
    Flare* first = newFlare();
    Flare* second = newFlare();
    EXPECT_EQ(list.add("simplespot", first), 1);
    EXPECT_EQ(list.add("simplespot", second), 2);
    EXPECT_EQ(list.find("simplespot"), first);
    // Indices start at 0 while add's result starts at 1, so the flare that returned 2 sits at
    // index 1. It stays reachable this way although find stops at the first match.
    EXPECT_EQ(list.flareAt(1), second);
}

TEST(MasterFlareList, NamesCompareExactly) {
    MasterFlareList list(10);
    EXPECT_EQ(list.find("simplespot"), nullptr);  // empty list
    EXPECT_EQ(list.find(""), nullptr);
    Flare* spot = newFlare();
    list.add("simplespot", spot);
    EXPECT_EQ(list.find("SimpleSpot"), nullptr);
    EXPECT_EQ(list.find("simplespot "), nullptr);
    EXPECT_EQ(list.find("simplespo"), nullptr);
    EXPECT_EQ(list.find(""), nullptr);
    EXPECT_TRUE(list.contains("simplespot"));
    EXPECT_FALSE(list.contains("simple"));
    Flare* unnamed = newFlare();
    list.add("", unnamed);
    EXPECT_EQ(list.find(""), unnamed);
}

TEST(MasterFlareList, KeepsItsOwnCopyOfTheName) {
    MasterFlareList list(10);
    char name[] = "halo";
    Flare* flare = newFlare();
    list.add(name, flare);
    name[0] = 'x';
    EXPECT_EQ(list.find("halo"), flare);
    EXPECT_STREQ(list.nameAt(0), "halo");
}

TEST(MasterFlareList, AcceptsNullFlareAndDestroysAll) {
    // Run under the sanitizers this also shows that nothing leaks.
    auto* list = new MasterFlareList(5);
    // A null flare still takes a slot and counts. find then gives null for it just as for an
    // unknown name, so its result alone cannot tell the two apart.
    EXPECT_EQ(list->add("none", nullptr), 1);
    list->add("never found", newFlare());
    // Lookup by name cannot reach this second entry, yet the list owns it and its destructor has
    // to free it too.
    list->add("never found", newFlare());
    EXPECT_EQ(list->find("none"), nullptr);
    delete list;
}

TEST(Flare, SetColorCapsAboveOnly) {
    const ColorRGB color{1.5f, 1.0f, -0.25f};
    Flare flare(1.0f, 0, 10, &color, nullptr);
    EXPECT_EQ(flare.getColor().red, 1.0f);
    EXPECT_EQ(flare.getColor().green, 1.0f);
    EXPECT_EQ(flare.getColor().blue, -0.25f);
    const ColorRGB other{0.5f, 7.0f, 0.0f};
    flare.setColor(&other);
    EXPECT_EQ(flare.getColor().red, 0.5f);
    EXPECT_EQ(flare.getColor().green, 1.0f);
    EXPECT_EQ(flare.getColor().blue, 0.0f);
}

TEST(Flare, StoredMapSizeAndOffset) {
    struct Case {
        int32_t side, mapSize, offset;
    };
    // The stored side is the source side times the root of two, rounded up, and the offset is half
    // the difference, rounded down. Side 100 gives 141.4, so 142, and (142 - 100) / 2 = 21.
    for (const Case& c : {Case{1, 2, 0}, Case{2, 3, 0}, Case{3, 5, 1}, Case{100, 142, 21},
                          Case{150, 213, 31}, Case{4, 6, 1}, Case{7, 10, 1}}) {
        SCOPED_TRACE(c.side);
        std::vector<float> source(static_cast<size_t>(c.side) * static_cast<size_t>(c.side), 1.0f);
        Flare flare(1.0f, c.side, 10, &kBlack, source.data());
        ASSERT_EQ(flare.getMapSize(), c.mapSize);
        const float* map = flare.getMap();
        ASSERT_NE(map, nullptr);
        // The source's corners, and the zero cells just outside them.
        const int32_t o = c.offset, e = c.offset + c.side - 1, n = c.mapSize;
        EXPECT_EQ(map[o + n * o], 1.0f);
        EXPECT_EQ(map[e + n * e], 1.0f);
        // With offset 0 there is no cell before the corner, and o - 1 would be a column outside
        // the map.
        if (o > 0) {
            EXPECT_EQ(map[(o - 1) + n * o], 0.0f);
        }
        // An odd leftover goes to the far side, so a zero column and row follow the source even
        // when the offset is 0.
        EXPECT_EQ(map[(e + 1) + n * e], 0.0f);
        EXPECT_EQ(map[e + n * (e + 1)], 0.0f);
        double sum = 0;
        for (int32_t i = 0; i < n * n; ++i) sum += map[i];
        EXPECT_EQ(sum, static_cast<double>(c.side) * c.side);
    }
}

TEST(Flare, StoredMapSizeUsesTheFloatRootOfTwo) {
    // The float sqrt(2) lies below sqrt(2), and 5741 is the first side for
    // which that changes the ceiling: 8119, not 8120.
    std::vector<float> source(5741u * 5741u, 0.0f);
    // Twice 5741 squared is 65918162, one more than 8119 squared, so the exact diagonal is a hair
    // over 8119 and would round up to 8120.
    Flare flare(1.0f, 5741, 10, &kBlack, source.data());
    EXPECT_EQ(flare.getMapSize(), 8119);
}

TEST(Flare, SetMapCopiesIntoTheMiddle) {
    const float two[] = {1, 2, 3, 4};
    Flare flare(1.0f, 2, 10, &kBlack, two);
    ASSERT_EQ(flare.getMapSize(), 3);
    EXPECT_EQ(std::vector<float>(flare.getMap(), flare.getMap() + 9),
              (std::vector<float>{1, 2, 0, 3, 4, 0, 0, 0, 0}));

    // A second setMap replaces the first.
    const float nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(flare.setMap(3, nine));
    ASSERT_EQ(flare.getMapSize(), 5);
    EXPECT_EQ(std::vector<float>(flare.getMap(), flare.getMap() + 25),
              (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 4, 5,
                                  6, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0}));
}

TEST(Flare, SetMapCopiesTheSource) {
    float source[] = {0.5f};
    Flare flare(1.0f, 1, 10, &kBlack, source);
    source[0] = 9.0f;
    EXPECT_EQ(flare.getMap()[0], 0.5f);
}

TEST(Flare, SetMapRefusesSideZeroOrLess) {
    const float one = 1.0f;
    Flare flare(1.0f, 1, 10, &kBlack, &one);
    // Refusal is not a no-op: the map set by the constructor is dropped too, so a caller that gets
    // false is left with no map.
    EXPECT_FALSE(flare.setMap(0, &one));
    EXPECT_EQ(flare.getMap(), nullptr);
    EXPECT_FALSE(flare.setMap(-3, &one));
    EXPECT_EQ(flare.getMap(), nullptr);
}

}  // namespace
}  // namespace flare
