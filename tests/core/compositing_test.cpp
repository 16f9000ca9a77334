// Compositing: the sizing rules, the scalar blend and tint, and the reference
// pipeline drawn onto small images (Flare::draw must give the same bytes).
#include "flare/compositing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "support.h"

namespace flare {
namespace {

using test::Image;

TEST(RoundHalfDown, NearestWithHalvesDownward) {
    struct Case {
        float value;
        int32_t expected;
    };
    for (const Case& c :
         {Case{12.5f, 12}, Case{-2.5f, -3}, Case{2.6f, 3}, Case{-0.4f, 0}, Case{0.5f, 0},
          Case{1.5f, 1}, Case{-0.5f, -1}, Case{3.0f, 3}, Case{-7.0f, -7}, Case{0.50000006f, 1},
          Case{2.4999998f, 2}, Case{-2.5000002f, -3}, Case{-2.4999998f, -2}}) {
        EXPECT_EQ(roundHalfDown(c.value), c.expected) << c.value;
    }
}

// The expected value is base + light - base * light / 255, with the fraction dropped at the very
// end. For 128 and 128 that is 256 - 64.25 = 191.75, so 191; for 2 and 2 it is 3.98, so 3.
// Truncating the quotient first would give 192 and 4 instead.
TEST(ScreenBlend, ExactScreenTruncated) {
    struct Case {
        int base, light, expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{15, 17, 31}, Case{50, 51, 91}, Case{128, 128, 191},
                          Case{255, 255, 255}, Case{1, 0, 1}, Case{64, 0, 64}, Case{100, 143, 186},
                          Case{100, 71, 143}, Case{0, 143, 143}, Case{200, 1, 200},
                          Case{254, 254, 254}, Case{1, 1, 1}, Case{2, 2, 3}}) {
        EXPECT_EQ(screenBlend(c.base, c.light), c.expected) << c.base << " " << c.light;
    }
}

// Walks all 256 x 256 byte pairs. Light 0 must be the identity, because the drawing tests below
// rely on it to leave pixels under zero cells untouched. The ASSERT forms end the test at the
// first bad pair instead of printing one failure for each.
TEST(ScreenBlend, NeverDarkensAndIgnoresOrder) {
    for (int a = 0; a < 256; ++a) {
        EXPECT_EQ(screenBlend(a, 0), a);
        EXPECT_EQ(screenBlend(a, 255), 255);
        for (int b = 0; b < 256; ++b) {
            const int r = screenBlend(a, b);
            ASSERT_EQ(r, screenBlend(b, a));
            ASSERT_GE(r, std::max(a, b));
            ASSERT_LE(r, 255);
        }
    }
}

TEST(TintByte, TruncatesCapsAndDropsNegativeOrNan) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float channel, v;
        int expected;
    };
    for (const Case& c :
         {Case{1.0f, 255.0f, 255}, Case{0.5f, 255.0f, 127}, Case{1.0f, 143.4375f, 143},
          Case{0.5f, 143.4375f, 71}, Case{0.999f, 255.0f, 254}, Case{1.0f, 300.0f, 255},
          Case{0.0f, 255.0f, 0}, Case{-0.25f, 100.0f, 0}, Case{-1.0f, 0.0f, 0},
          Case{nan, 255.0f, 0}, Case{inf, 0.0f, 0}, Case{inf, 1.0f, 255}, Case{1.0f, 0.99f, 0}}) {
        EXPECT_EQ(tintByte(c.channel, c.v), c.expected) << c.channel << " " << c.v;
    }
}

// The width is the size as given, the height is size / aspect rounded with halves down and raised
// to at least 2, and n is the larger of the two. For 25 and 2 the height is 12.5, so 12; for 3 and
// 2 it is 1.5, so 1, then raised to 2. An aspect that is zero, negative or NaN, or a quotient too
// large for int32_t, also ends at height 2. Zero and negative sizes pass through as the width.
TEST(DrawSizeOf, WidthHeightAndSquare) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t size;
        float aspect;
        int32_t w, h, n;
    };
    for (const Case& c :
         {Case{25, 1.0f, 25, 25, 25}, Case{25, 2.0f, 25, 12, 25}, Case{25, 0.5f, 25, 50, 50},
          Case{3, 2.0f, 3, 2, 3}, Case{1, 1.0f, 1, 2, 2}, Case{13, 2.0f, 13, 6, 13},
          Case{10, 0.0f, 10, 2, 10}, Case{10, -1.0f, 10, 2, 10}, Case{10, nan, 10, 2, 10},
          Case{0, 1.0f, 0, 2, 2}, Case{-5, 1.0f, -5, 2, 2}, Case{25, 1e-30f, 25, 2, 25},
          Case{100, 0.4f, 100, 250, 250},
          // 2147483647 as a float is 2^31: outside the range.
          Case{2147483647, 1.0f, 2147483647, 2, 2147483647}}) {
        SCOPED_TRACE(testing::Message() << c.size << " / " << c.aspect);
        const DrawSize d = drawSizeOf(c.size, c.aspect);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        EXPECT_EQ(d.n, c.n);
    }
}

// An element whose 2 x 2 stored map has only cell (0, 0) set.
struct Probe {
    // Must stay declared before flare: members are initialised in declaration order, and the
    // constructor hands the address of color to flare, which needs the value set by then.
    ColorRGB color;
    Flare flare;
    explicit Probe(int32_t size, ColorRGB c = {1, 1, 1})
        : color(c), flare(1.0f, 1, size, &color, &one) {}
    static constexpr float one = 1.0f;
};

TEST(DrawReference, SingleCellWithChannelOrder) {
    // 2 x 2 map resampled to 2 x 2: cell (0, 0) is 0.5625, v = 143.4375;
    // red 143, green 71, blue 0, on a grey of 100. The square's top-left is
    // (x - 1, y - 1); blending 0 leaves every other pixel alone.
    Probe probe(2, {1.0f, 0.5f, 0.0f});
    Image image = test::blankImage(4, 3, 100);
    EXPECT_TRUE(drawReference(probe.flare, image.data(), 2, 2, 4, 3));
    Image expected = test::blankImage(4, 3, 100);
    // Pixels are stored blue, green, red, with no padding between rows, so + 1 is green and + 2 is
    // red. Over the grey of 100, green light 71 gives 171 - 27.8 = 143 and red light 143 gives 243
    // - 56.1 = 186. Blue light is 0, so byte + 0 keeps its 100.
    expected[3 * (1 + 4 * 1) + 1] = 143;
    expected[3 * (1 + 4 * 1) + 2] = 186;
    EXPECT_EQ(image, expected);
}

TEST(DrawReference, SquareCornerIsHalfTheSideBeforeTheCentre) {
    // size 1: a 1 x 2 map (0.375 over 0) in column 0 of a 2 x 2 square whose
    // corner is (x - 1, y - 1). size 25: the corner is (x - 12, y - 12).
    struct Case {
        int32_t size;
        int32_t cornerX, cornerY;
        int64_t lit;
        unsigned char cornerValue;
    };
    // The corner is the centre minus n / 2 in whole numbers, where n is the side of the square: 25
    // / 2 = 12 gives 8, 26 / 2 = 13 gives 7. Size 1 has the side 2, so it shares the corner 19
    // with size 2. Its single lit cell is 0.375 * 255 = 95.6, so 95.
    for (const Case& c : {Case{1, 19, 19, 1, 95}, Case{2, 19, 19, 1, 143}, Case{25, 8, 8, 0, 0},
                          Case{26, 7, 7, 0, 0}}) {
        SCOPED_TRACE(c.size);
        Probe probe(c.size);
        Image image = test::blankImage(40, 40, 0);
        drawReference(probe.flare, image.data(), 20, 20, 40, 40);
        const test::Box box = test::changedBox(test::blankImage(40, 40, 0), image, 40, 40);
        EXPECT_EQ(box.minX, c.cornerX);
        EXPECT_EQ(box.minY, c.cornerY);
        // A lit count of 0 marks the cases that check only the corner position; the larger squares
        // light many pixels of differing value.
        if (c.lit) {
            EXPECT_EQ(box.pixels, c.lit);
            EXPECT_EQ(image[static_cast<size_t>(3 * (c.cornerX + 40 * c.cornerY))], c.cornerValue);
        }
    }
}

TEST(DrawReference, TintTruncatesTheExactProduct) {
    // v = 143.4375; each channel times v lies just below a whole number
    // (10, 14, 5) that the product rounded to a float would reach.
    Probe probe(2, {0x1.1d8f56p-4f, 0x1.8fc8acp-4f, 0x1.1d8f56p-5f});
    // Both drawing paths must truncate alike. The image is black here, and blending onto 0 returns
    // the light itself, so the stored bytes are the tint results: 4, 13 and 9 for blue, green and
    // red rather than 5, 14 and 10.
    for (int useDraw = 0; useDraw < 2; ++useDraw) {
        Image image = test::blankImage(4, 3, 0);
        if (useDraw)
            probe.flare.draw(image.data(), 2, 2, 4, 3);
        else
            drawReference(probe.flare, image.data(), 2, 2, 4, 3);
        Image expected = test::blankImage(4, 3, 0);
        expected[3 * (1 + 4 * 1) + 0] = 4;
        expected[3 * (1 + 4 * 1) + 1] = 13;
        expected[3 * (1 + 4 * 1) + 2] = 9;
        EXPECT_EQ(image, expected) << (useDraw ? "Flare::draw" : "drawReference");
    }
}

TEST(DrawReference, ClipsAtEveryEdge) {
    struct Case {
        int32_t x, y;
        int32_t px, py;  // the one pixel expected to change, or -1
    };
    // The lit pixel sits at (x - 1, y - 1), so (1, 1) lights the first pixel and (4, 3) the last
    // one of the 4 x 3 image; one step further in either direction shows nothing. For INT32_MIN
    // the corner x - 1 does not fit in int32_t, and at INT32_MAX the far side of the square does
    // not, so clipping has to hold beyond the 32-bit range.
    for (const Case& c : {Case{1, 1, 0, 0}, Case{0, 0, -1, -1}, Case{4, 3, 3, 2},
                          Case{5, 3, -1, -1}, Case{4, 4, -1, -1}, Case{1, 3, 0, 2},
                          Case{4, 1, 3, 0}, Case{INT32_MIN, 1, -1, -1}, Case{1, INT32_MIN, -1, -1},
                          Case{INT32_MAX, INT32_MAX, -1, -1}, Case{-1000000, 2, -1, -1}}) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        Probe probe(2);
        Image image = test::blankImage(4, 3, 0);
        drawReference(probe.flare, image.data(), c.x, c.y, 4, 3);
        Image expected = test::blankImage(4, 3, 0);
        if (c.px >= 0)
            for (int ch = 0; ch < 3; ++ch)
                expected[static_cast<size_t>(3 * (c.px + 4 * c.py) + ch)] = 143;
        EXPECT_EQ(image, expected);
    }
}

TEST(DrawReference, QuarterTurnMovesContentFromLeftToRight) {
    // 4 x 4 square at (4, 4): unturned its lit cells are the top-left ones;
    // turned by the float pi / 2 about cell (2, 2) they go right and the
    // corner cell turns out of the square.
    struct Lit {
        int32_t x, y;
        unsigned char value;
    };
    // Returns each pixel whose first byte is not 0 as (x, y, value), row by row, so the expected
    // lists must be in that order. One channel is enough because the probe is white.
    auto lit = [](float rotation) {
        Probe probe(4);
        probe.flare.setRotation(rotation);
        Image image = test::blankImage(8, 8, 0);
        drawReference(probe.flare, image.data(), 4, 4, 8, 8);
        std::vector<std::tuple<int, int, int>> out;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (image[static_cast<size_t>(3 * (x + 8 * y))])
                    out.emplace_back(x, y, image[static_cast<size_t>(3 * (x + 8 * y))]);
        return out;
    };
    using L = std::vector<std::tuple<int, int, int>>;
    EXPECT_EQ(lit(0.0f), (L{{2, 2, 195}, {3, 2, 83}, {2, 3, 83}, {3, 3, 35}}));
    // Negative zero compares equal to zero but has another bit pattern; it must count as unturned
    // too.
    EXPECT_EQ(lit(-0.0f), lit(0.0f));
    // Relative to the centre pixel (4, 4) the turn takes (dx, dy) to (-dy, dx). Pixel (2, 3) with
    // 83 moves to (5, 2), and (3, 3) with 35 moves to (5, 3). Pixels (2, 2) and (3, 2) would land
    // in column 6, but the square covers only 2..5, so two of the four lit cells vanish.
    EXPECT_EQ(lit(1.57079637f), (L{{5, 2, 83}, {5, 3, 35}}));
}

TEST(DrawReference, ZeroCellsAndNonPositiveSizeChangeNothing) {
    // Size 0: a 2 x 2 square of zeros around (x, y); blending 0 is the
    // identity, also for the channel values 1..64.
    for (int32_t size : {0, -7}) {
        Probe probe(size);
        Image image = test::blankImage(4, 4, 30);
        // True although nothing changes: a size of 0 or below still has a 2 x 2 square to process,
        // unlike an element without a map or one over the cell limit, where the result is false.
        EXPECT_TRUE(drawReference(probe.flare, image.data(), 2, 2, 4, 4));
        EXPECT_EQ(image, test::blankImage(4, 4, 30));
    }
}

// A channel of 0 or below turns into light 0, which the blend ignores; a negative tint therefore
// never darkens the image.
TEST(DrawReference, NegativeOrZeroTintChangesNothing) {
    for (ColorRGB c : {ColorRGB{-1, -1, -1}, ColorRGB{0, 0, 0}, ColorRGB{-0.5f, 0, -2}}) {
        Probe probe(8, c);
        Image image = test::blankImage(10, 10, 40);
        drawReference(probe.flare, image.data(), 5, 5, 10, 10);
        EXPECT_EQ(image, test::blankImage(10, 10, 40));
    }
}

TEST(DrawReference, EmptyImageIsLeftAlone) {
    Probe probe(2);
    // The buffer really holds 2 x 2 pixels while the calls claim a zero or negative extent, so a
    // stray write would show up in the comparison instead of landing outside the memory.
    Image image = test::blankImage(2, 2, 7);
    drawReference(probe.flare, image.data(), 1, 1, 0, 2);
    drawReference(probe.flare, image.data(), 1, 1, 2, 0);
    drawReference(probe.flare, image.data(), 1, 1, -2, -2);
    EXPECT_EQ(image, test::blankImage(2, 2, 7));
}

TEST(DrawReference, ElementWithoutMapDrawsNothing) {
    const ColorRGB white{1, 1, 1};
    Flare flare(1.0f, 0, 4, &white, nullptr);
    Image image = test::blankImage(8, 8, 9);
    EXPECT_FALSE(drawReference(flare, image.data(), 4, 4, 8, 8));
    flare.draw(image.data(), 4, 4, 8, 8);
    EXPECT_EQ(image, test::blankImage(8, 8, 9));
}

TEST(DrawReference, SkipsWorkingMapsBeyondTheCellLimit) {
    // 23171^2 cells exceed (2^31 - 1) / 4; so does a 2 x 200000 element,
    // whose square is 200000 on a side.
    struct Case {
        int32_t size;
        float aspect;
    };
    // The limit is 536870911 cells, and 23171 * 23171 = 536895241 is just over it. In the second
    // case 2 / 1e-5 gives a height of 200000; the element's own 400000 cells would fit, but the
    // square of that side would not. The side INT32_MAX also needs its cell count worked out in
    // more than 32 bits.
    for (const Case& c : {Case{23171, 1.0f}, Case{2, 1e-5f}, Case{INT32_MAX, 1.0f}}) {
        Probe probe(c.size);
        probe.flare.setAspect(c.aspect);
        Image image = test::blankImage(8, 8, 9);
        EXPECT_FALSE(drawReference(probe.flare, image.data(), 4, 4, 8, 8));
        EXPECT_EQ(image, test::blankImage(8, 8, 9));
    }
}

// Three built-in elements drawn over a patterned 64 x 48 image: clipped at
// the left and bottom, at the right and top, and in the middle; turned,
// squashed and stretched, with a negative channel. The hashes are of the
// exact bytes after each draw.
TEST(DrawScene, BuiltInsOnAPatternMatchBytes) {
    struct Step {
        const char* name;
        int32_t size;
        float aspect, rotation;
        ColorRGB color;
        int32_t x, y;
        uint64_t hash;
    };
    // The first square has the side 64, from 45 / 0.7 = 64.3, and spans columns -27..36 and rows
    // 5..68, so it is cut at the left and bottom. The second has the side 30 and spans 45..74 by
    // -13..16, cut at the right and top. The third, with side 70, covers the whole image.
    const Step steps[] = {
        {"simplespot", 45, 0.7f, -2.5f, {0.9f, -0.3f, 0.6f}, 5, 37, 0xb7a18f59fa3ac876ULL},
        {"pentagonspot", 30, 3.0f, 1.0f, {1, 1, 1}, 60, 2, 0x0c2d18f7f57f9ff1ULL},
        {"thinhalo", 70, 1.0f, 0.0f, {0.5f, 0.7f, 1.0f}, 32, 24, 0x6d6446cd1aa76cd7ULL},
    };
    for (int useDraw = 0; useDraw < 2; ++useDraw) {
        SCOPED_TRACE(useDraw ? "Flare::draw" : "drawReference");
        MasterFlareList list(10);
        addBuiltInFlares(list);
        // Set up once per pass and not between steps, so each hash covers all draws so far. When
        // one step goes wrong the later hashes fail as well; look at the first failure.
        Image image = test::patternImage(64, 48);
        for (const Step& s : steps) {
            Flare* flare = list.find(s.name);
            ASSERT_NE(flare, nullptr);
            flare->setRotation(s.rotation);
            flare->setAspect(s.aspect);
            flare->setColor(&s.color);
            flare->setSize(s.size);
            if (useDraw)
                flare->draw(image.data(), s.x, s.y, 64, 48);
            else
                drawReference(*flare, image.data(), s.x, s.y, 64, 48);
            EXPECT_EQ(test::fnv1a(image), s.hash) << s.name;
        }
    }
}

TEST(DrawScene, DrawMatchesTheReference) {
    struct Case {
        const char* name;
        int32_t size;
        float aspect, rotation;
        ColorRGB color;
        int32_t x, y;
    };
    // Among the cases are a side of 1500 seen through a 40 x 30 window, centres outside the image,
    // sizes 0 and 1, an aspect of 0 that falls back to height 2, and a rotation of -0.0.
    const Case cases[] = {
        {"simplespot", 25, 1.0f, 0.0f, {1, 1, 1}, 20, 15},
        {"simplespot", 24, 1.0f, 0.3f, {1, 0.5f, 0.25f}, 0, 0},
        {"reversespot", 60, 0.5f, -1.2f, {0.8f, 1, -1}, 39, 29},
        {"pentagonspot", 101, 2.0f, 2.0f, {1, 1, 1}, -10, 10},
        {"thinhalo", 1500, 1.0f, 0.01f, {1, 1, 1}, 20, 351},
        {"thinhalo", 1, 1.0f, 0.0f, {1, 1, 1}, 5, 5},
        {"pentagonspot", 0, 1.0f, 0.0f, {1, 1, 1}, 5, 5},
        {"simplespot", 7, 0.0f, 0.5f, {1, 1, 1}, 10, 10},
        {"simplespot", 50, 1.0f, -0.0f, {0.3f, 0.6f, 0.9f}, 20, -8},
        {"reversespot", 3, 2.0f, 0.0f, {1, 1, 1}, 39, 29},
        {"pentagonspot", 41, 0.3f, 3.14159274f, {1, 1, 1}, 19, 14},
    };
    MasterFlareList list(10);
    addBuiltInFlares(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << " size " << c.size << " at " << c.x << ", " << c.y);
        Flare* flare = list.find(c.name);
        flare->setRotation(c.rotation);
        flare->setAspect(c.aspect);
        flare->setColor(&c.color);
        flare->setSize(c.size);
        Image reference = test::patternImage(40, 30);
        ASSERT_TRUE(drawReference(*flare, reference.data(), c.x, c.y, 40, 30));
        Image drawn = test::patternImage(40, 30);
        flare->draw(drawn.data(), c.x, c.y, 40, 30);
        EXPECT_EQ(drawn, reference);
        // Two untouched images would also be equal, so the larger elements must visibly change the
        // pattern. Sizes 0 and 1 are exempt.
        if (c.size > 1) {
            EXPECT_NE(drawn, test::patternImage(40, 30)) << "the case shows something";
        }
    }
}

TEST(DrawScene, DrawMatchesTheReferenceOnManyElements) {
    // Elements of every built-in shape, size, aspect and turn, partly or
    // wholly outside a 97 x 61 image, drawn one over the other.
    MasterFlareList list(10);
    addBuiltInFlares(list);
    std::mt19937 random(20261220);
    // Scales one generator output linearly onto lo..hi. The standard fixes the output of mt19937
    // for a given seed but not the results of its distributions, so doing the scaling here yields
    // the same sequence with any library. Adding, removing or reordering a call changes all later
    // elements.
    auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(random() - random.min()) /
                        static_cast<double>(random.max() - random.min());
    };
    Image drawn = test::patternImage(97, 61);
    Image reference = drawn;
    for (int i = 0; i < 150; ++i) {
        Flare* flare = list.flareAt(i % 4);
        const int32_t size = static_cast<int32_t>(uniform(-2, 260));
        const float aspect = static_cast<float>(uniform(0.15, 4.0));
        // Every fifth element is unturned. As the shape cycles with i % 4, and 4 and 5 share no
        // factor, each of the four gets unturned draws: i = 0, 5, 10 and 15 already cover them
        // all.
        const float rotation = i % 5 == 0 ? 0.0f : static_cast<float>(uniform(-7.0, 7.0));
        const ColorRGB color{static_cast<float>(uniform(-0.3, 1.3)),
                             static_cast<float>(uniform(0, 1)),
                             static_cast<float>(uniform(0, 1.2))};
        const int32_t x = static_cast<int32_t>(uniform(-150, 250));
        const int32_t y = static_cast<int32_t>(uniform(-150, 210));
        flare->setRotation(rotation);
        flare->setAspect(aspect);
        flare->setColor(&color);
        flare->setSize(size);
        flare->draw(drawn.data(), x, y, 97, 61);
        drawReference(*flare, reference.data(), x, y, 97, 61);
        // Both images carry on from the previous element, so after one mismatch all later
        // comparisons would be meaningless; ASSERT stops there and reports the settings that
        // caused it.
        ASSERT_EQ(drawn, reference)
            << "element " << i << ": " << list.nameAt(i % 4) << " size " << size << " aspect "
            << aspect << " rotation " << rotation << " at " << x << ", " << y;
    }
}

// Elements far larger than the image, beyond what the reference pipeline
// allocates: the image shows a window onto an edge of each, exactly.
TEST(DrawScene, HugeElementsDrawOnlyTheirVisiblePart) {
    struct Case {
        const char* name;
        int32_t size;
        float aspect, rotation;
        ColorRGB color;
        int32_t x, y;
        uint64_t hash;
    };
    // The offsets are distances from (20, 15), the middle of the 40 x 30 image, to the element's
    // centre: 18000 pixels to the left, 23475 below and 17400 above. Each side is far past the
    // cell limit, as 60000 * 60000 is already 3.6 billion cells.
    const Case cases[] = {
        {"simplespot", 60000, 1.0f, 0.2f, {1, 0.8f, 0.5f}, 20 - 18000, 15, 0x048c34093f4261a1ULL},
        {"pentagonspot", 100000, 1.5f, 0.0f, {1, 1, 1}, 20, 15 + 23475, 0xd611033b1b370976ULL},
        {"thinhalo", 70001, 0.9f, -3.0f, {0.7f, 1, 1}, 20, 15 - 17400, 0x5e376fa9b377872bULL},
    };
    MasterFlareList list(10);
    addBuiltInFlares(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flare* flare = list.find(c.name);
        flare->setRotation(c.rotation);
        flare->setAspect(c.aspect);
        flare->setColor(&c.color);
        flare->setSize(c.size);
        Image image = test::patternImage(40, 30);
        // The refusal matters for the next step as well: the reference must leave the pattern
        // untouched, because the draw goes onto the same image and the hash is meant to cover that
        // draw alone.
        EXPECT_FALSE(drawReference(*flare, image.data(), c.x, c.y, 40, 30));
        flare->draw(image.data(), c.x, c.y, 40, 30);
        EXPECT_EQ(test::fnv1a(image), c.hash);
    }
}

}  // namespace
}  // namespace flare
