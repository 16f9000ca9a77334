// The library's draw against the straightforward pipeline: byte for byte on
// seeded random scenes (drawn whole and in bands of rows), and, beyond the pipeline's size limit,
// against the compositing formulas evaluated directly at each visible cell.
#include "flare/fast/visible_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "entry/band_plan.h"
#include "flare/compositing.h"
#include "flare/fast/screen_lanes.h"
#include "flare/fast/turned_coordinate.h"
#include "flare/flare_element.h"
#include "flare/map_ops.h"
#include "flare/shapes.h"
#include "util/portable_math.h"

namespace flare {
namespace {

using Image = std::vector<unsigned char>;
using Rng = std::mt19937_64;

// Unoptimised and instrumented builds run fewer scenes, so that the suite
// stays quick there too.
int sceneCount() {
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
    return 1500;
#else
    return 4000;
#endif
}

// Both ends are included, so pick(rng, 0, 7) has eight outcomes and may index an array of eight.
// The standard fixes the generator's numbers but not the distributions' way of using them, so one
// seed can give other scenes with another standard library.
int pick(Rng& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}
float uniform(Rng& rng, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}
bool chance(Rng& rng, double p) {
    return std::bernoulli_distribution(p)(rng);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The maps elements are made of: the built-in shapes (rings of random
// widths among them, whose inside is skipped) and registered-bitmap-like maps
// (random, sparse, out-of-range, flat), each of a random side.
std::vector<float> randomMap(Rng& rng, int32_t& side) {
    // Kinds 0 to 2 and 7 call a shape function and take sides from 3 up; the others fill the cells
    // directly, and their side may be as small as a single cell.
    const int kind = pick(rng, 0, 7);
    side = kind <= 2 || kind == 7 ? pick(rng, 3, 48) : pick(rng, 1, 40);
    std::vector<float> cells(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    float* shape = nullptr;
    switch (kind) {
        case 0:
            shape = simpleSpotMap(side);
            break;
        case 1:
            shape = reverseSpotMap(side);
            break;
        case 2:
            shape = pentagonSpotMap(side);
            break;
        case 7: {
            // The outer radius is inner plus at most 0.3, so an inner near 0.9 can give an outer
            // near 1.2, past the value 1.
            const float inner = uniform(rng, 0.2f, 0.9f);
            shape = haloMap(side, inner, inner + uniform(rng, 0.02f, 0.3f));
            break;
        }
        case 3:
            for (float& c : cells) c = uniform(rng, 0.0f, 1.0f);
            break;
        case 4:
            for (float& c : cells) c = chance(rng, 0.2) ? 1.0f : 0.0f;
            break;
        case 5:
            for (float& c : cells) c = uniform(rng, -0.5f, 1.5f);
            break;
        default:
            for (float& c : cells) c = 1.0f;
            break;
    }
    // The shape functions hand over a block that has to go back through std::free, so its cells
    // are copied into the vector and the block is released here. Kinds that filled the cells
    // themselves left shape null and skip this.
    if (shape != nullptr) {
        std::copy(shape, shape + cells.size(), cells.begin());
        std::free(shape);
    }
    return cells;
}

// About 35% of rotations are exactly zero, 19.5% come from the special list (0.65 times 0.3) and
// the rest are ordinary angles. The last index passed to pick has to follow the length of the
// list. The list's -0.0f compares equal to zero, while NaN does not.
float randomRotation(Rng& rng) {
    static const float special[] = {0.0f,        -0.0f, 1e-30f, -1e-7f, 1.57079637f, -1.57079637f,
                                    3.14159274f, 1e6f,  -1e20f, 3e38f,  kNaN,        kInf};
    if (chance(rng, 0.35)) return 0.0f;
    if (chance(rng, 0.3)) return special[pick(rng, 0, 11)];
    return uniform(rng, -7.0f, 7.0f);
}

// The exponential of an even draw from -2.5 to 2.5 gives ratios from about 0.08 to 12.2, with
// those below 1 as likely as those above.
float randomAspect(Rng& rng) {
    static const float special[] = {1.0f, 2.0f, 0.5f, 1.0f / 3.0f, 0.0f, -1.0f, 1e-8f, kNaN};
    if (chance(rng, 0.5)) return special[pick(rng, 0, 7)];
    return std::exp(uniform(rng, -2.5f, 2.5f));
}

// One channel in ten is special; the others run 0.3 past both ends of 0 to 1, so that tints which
// need clamping come up often.
float randomChannel(Rng& rng) {
    static const float special[] = {0.0f, 1.0f, kNaN, -kInf, kInf, -1e30f, 1e30f};
    if (chance(rng, 0.1)) return special[pick(rng, 0, 6)];
    return uniform(rng, -0.3f, 1.3f);
}

// Of twenty bands, one gives sizes of zero or less, four give tiny ones, seven scale with the
// image (up to 194 for a width of 96), six go up to 150 and two go from 150 to 400.
int32_t randomSize(Rng& rng, int32_t imageWidth) {
    const int band = pick(rng, 0, 19);
    if (band == 0) return pick(rng, -3, 0);
    if (band <= 4) return pick(rng, 1, 6);
    if (band <= 11) return pick(rng, 1, 2 * imageWidth + 2);
    if (band <= 17) return pick(rng, 1, 150);
    return pick(rng, 150, 400);
}

Image randomImage(Rng& rng, int32_t width, int32_t height) {
    Image image(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Black, white and dark images take one kind each and full-range noise takes the other three,
    // so half of the images are noise.
    const int kind = pick(rng, 0, 5);
    for (unsigned char& b : image) {
        if (kind == 0)
            b = 0;
        else if (kind == 1)
            b = 255;
        else if (kind == 2)
            b = static_cast<unsigned char>(pick(rng, 0, 70));
        else
            b = static_cast<unsigned char>(pick(rng, 0, 255));
    }
    return image;
}

// Nine significant digits are enough to bring back a float exactly, so the scene can be rebuilt
// from the message. The stored map size is printed beside the side that was asked for, as the two
// need not agree.
std::string describe(const Flare& f, int32_t side, int32_t x, int32_t y, int32_t w, int32_t h) {
    std::ostringstream s;
    s.precision(9);
    s << "image " << w << "x" << h << ", map side " << side << " (stored " << f.getMapSize()
      << "), size " << f.getSize() << ", aspect " << f.getAspect() << ", rotation "
      << f.getRotation() << ", at (" << x << ", " << y << "), color " << f.getColor().red << " "
      << f.getColor().green << " " << f.getColor().blue;
    return s.str();
}

// Both images must have the same size. Equal images give a.size(), which is no valid index, so the
// tests call this only once they know that the images differ.
std::size_t firstDifference(const Image& a, const Image& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

TEST(VisibleDraw, SameBytesAsReferenceOnRandomScenes) {
    Rng rng(20261220);
    const int scenes = sceneCount();
    int changed = 0;
    int turned = 0;
    for (int scene = 0; scene < scenes; ++scene) {
        int32_t width = pick(rng, 1, 96);
        int32_t height = pick(rng, 1, 96);
        if (chance(rng, 0.1))
            width = 1;
        else if (chance(rng, 0.1))
            height = 1;

        int32_t side = 0;
        const std::vector<float> map = randomMap(rng, side);
        const ColorRGB color{randomChannel(rng), randomChannel(rng), randomChannel(rng)};
        // The aspect 1 and size 10 are only placeholders; the loop below sets both before anything
        // is drawn.
        Flare flare(1.0f, side, 10, &color, map.data());
        ASSERT_NE(flare.getMap(), nullptr);
        // Keep within what the reference draws quickly.
        do {
            // Size and aspect are drawn again together until the square's side n is at most 450.
            // An aspect such as 1e-8 can make n huge even for a small size, so limiting the size
            // alone would not be enough.
            flare.setSize(randomSize(rng, width));
            flare.setAspect(randomAspect(rng));
        } while (drawSizeOf(flare.getSize(), flare.getAspect()).n > 450);
        flare.setRotation(randomRotation(rng));
        const int32_t n = drawSizeOf(flare.getSize(), flare.getAspect()).n;

        // Mostly overlapping the image, partly or wholly.
        const int32_t reach = chance(rng, 0.8) ? n / 2 : n;
        // x and y are the element's centre. With n = 100 and a width of 60, a reach of 50 gives x
        // from -50 to 110, where the square at most just leaves the image; a reach of 100 also
        // places it well outside.
        int32_t x = pick(rng, -reach, width + reach);
        int32_t y = pick(rng, -reach, height + reach);
        if (chance(rng, 0.05)) {
            // Centres at the ends of the int32_t range put the square's edges outside that range:
            // at INT32_MIN with n = 100 the left edge is 50 below the smallest value. Only one of
            // the two coordinates is replaced.
            static const int32_t far[] = {INT32_MIN, INT32_MAX, -1000000000, 1000000000};
            (chance(rng, 0.5) ? x : y) = far[pick(rng, 0, 3)];
        }

        // The blend depends on the bytes already in the image, so every way of drawing has to
        // start from a copy of the same one.
        const Image before = randomImage(rng, width, height);
        Image expected = before;
        Image actual = before;
        ASSERT_TRUE(drawReference(flare, expected.data(), x, y, width, height));
        flare.draw(actual.data(), x, y, width, height);
        if (actual != expected) {
            const std::size_t at = firstDifference(actual, expected);
            // FAIL leaves the test at the first wrong scene. A pixel has three bytes, so in an
            // image 10 wide byte 95 belongs to pixel 31, which is column 1 of row 3.
            FAIL() << "scene " << scene << ": " << describe(flare, side, x, y, width, height)
                   << "; byte " << at << " (pixel " << at / 3 % static_cast<std::size_t>(width)
                   << ", " << at / 3 / static_cast<std::size_t>(width) << ") is " << int(actual[at])
                   << ", reference " << int(expected[at]);
        }
        // In bands of rows, drawn last band first: the same bytes.
        for (const int32_t bands : {2, 3, 7, 16}) {
            // Band b covers the rows from starts[b] up to but not including starts[b + 1], so 16
            // bands need 17 entries. The loop below goes by the count returned, not by the count
            // asked for.
            int32_t starts[17];
            const int32_t made = cutBands(nullptr, height, bands, starts);
            Image banded = before;
            // One description of the element serves all its bands. Going from the last band to the
            // first would expose a band that relied on something left behind by the rows above it.
            const ElementDraw draw = elementDrawOf(flare, x, y);
            for (int32_t b = made - 1; b >= 0; --b)
                drawVisibleRows(draw, banded.data(), width, height, starts[b], starts[b + 1]);
            if (banded != expected) {
                const std::size_t at = firstDifference(banded, expected);
                FAIL() << "scene " << scene << " in " << bands
                       << " bands: " << describe(flare, side, x, y, width, height) << "; row "
                       << at / 3 / static_cast<std::size_t>(width) << " differs";
            }
        }
        // These counts show whether the scenes test anything: an element that is off the image or
        // black agrees trivially. A rotation of -0.0f does not count as turned, a NaN does.
        if (expected != before) ++changed;
        if (flare.getRotation() != 0.0f) ++turned;
    }
    std::printf("%d scenes agree byte for byte (%d turned, %d changed the image)\n", scenes, turned,
                changed);
}

TEST(VisibleDraw, ElementWithoutMapDrawsNothing) {
    const ColorRGB white{1.0f, 1.0f, 1.0f};
    // A size of 50 centred at (15, 10) would cover the whole 30 x 20 image, so it is the absent
    // map and not the placement that leaves the bytes alone.
    Flare flare(1.0f, 0, 50, &white, nullptr);
    Image image(30 * 20 * 3, 10);
    const Image before = image;
    flare.draw(image.data(), 15, 10, 30, 20);
    EXPECT_EQ(image, before);
}

// A tint whose float product rounds up to a whole number m while the exact
// product lies just below it must truncate to m - 1.
TEST(VisibleDraw, TintJustBelowAWholeNumberTruncatesDown) {
    // The value a flat map keeps inside when resized (four equal samples
    // summed in floats).
    auto resizedFlat = [](float w) {
        // These are the roundings of DirectCells::resized: each sum is formed in double, then
        // rounded to float. 2w is exact but 3w may round, so the result can differ from w in its
        // last bit, and the search needs the value after resizing.
        float sum = w;
        sum = static_cast<float>(sum + static_cast<double>(w));
        sum = static_cast<float>(sum + static_cast<double>(w));
        sum = static_cast<float>(sum + static_cast<double>(w));
        return 0.25f * sum;
    };
    float cell = 0.0f;
    float channel = 0.0f;
    // Zero means nothing found yet, and both loops stop as soon as it changes. The products sought
    // lie near 200, so a real result cannot be zero.
    int whole = 0;
    for (float w = 200.0f / 255.0f; whole == 0 && w < 0.8f; w = std::nextafter(w, 1.0f)) {
        const float v = resizedFlat(w) * 255.0f;
        for (int k = 1; k <= 64 && whole == 0; ++k) {
            // Floats from 0.5 to 1 are 2^-24 apart, so each of these channels is exact. If v is
            // two steps of 2^-16 above 200, k = 3 takes away about 2.34 such steps: the exact
            // product lies 0.34 of a step below 200 and rounds up to 200.
            const float ch = 1.0f - static_cast<float>(k) * 0x1p-24f;
            const float rounded = ch * v;
            // The product of two 24-bit significands fits in a double's 53 bits, so the comparison
            // uses the exact product and not a second rounded one.
            if (rounded == std::floor(rounded) &&
                static_cast<double>(ch) * static_cast<double>(v) < rounded) {
                cell = w;
                channel = ch;
                whole = static_cast<int>(rounded);
            }
        }
    }
    ASSERT_NE(whole, 0) << "no such product found";

    const std::vector<float> map(8 * 8, cell);
    const ColorRGB color{channel, channel, channel};
    Flare flare(1.0f, 8, 40, &color, map.data());
    Image image(48 * 48 * 3, 100);
    flare.draw(image.data(), 24, 24, 48, 48);
    // The first byte of the pixel at (24, 24), well inside the 40-wide element, where the four
    // samples of the flat map are all equal.
    const std::size_t centre = 3 * (24 + 48 * 24);
    EXPECT_EQ(image[centre], screenBlend(100, whole - 1)) << "tint " << whole;
    // If both tints gave the same byte over 100, the check above could not tell truncating from
    // rounding.
    EXPECT_NE(screenBlend(100, whole - 1), screenBlend(100, whole));
}

TEST(ScreenLanes, ComputeTheScreenBlendOfEveryPair) {
    for (int base = 0; base < 256; ++base) {
        // Eight lights go through at once, 0 to 7 up to 248 to 255, so every one of the 65536
        // pairs is compared.
        for (int light = 0; light < 256; light += 8) {
            lanes::U16x8 bases{};
            lanes::U16x8 lights{};
            for (int k = 0; k < 8; ++k) {
                bases[k] = static_cast<uint16_t>(base);
                lights[k] = static_cast<uint16_t>(light + k);
            }
            const lanes::U16x8 blended = screenLanes(bases, lights);
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(blended[k], screenBlend(base, light + k)) << base << ", " << light + k;
        }
    }
}

// The turned position's float sum against the double one, up to the limit
// that allows it: wherever double rounding could land on a midpoint of two
// floats (every binade's first and last floats, and u near each distance
// from half to a midpoint of a nearby spacing), both signs.
TEST(TurnedCoordinate, FloatSumIsTheDoubleSumUpToTheLimit) {
    // From 2^23 on, neighbouring floats are a whole unit apart, so a fractional u forces rounding;
    // the values on either side of it catch the change of spacing.
    const int32_t halves[] = {
        0, 1, 2, 3, 1000, (1 << 23) - 1, 1 << 23, (1 << 23) + 1, (1 << 24) - 1, kFloatHalfLimit};
    std::vector<float> us;
    // Walks outwards from at in both directions. The first step adds at itself twice, so 256 steps
    // reach 255 floats to either side.
    const auto around = [&us](float at, int steps) {
        float down = at;
        float up = at;
        for (int k = 0; k < steps; ++k) {
            us.push_back(down);
            us.push_back(up);
            down = std::nextafter(down, -kInf);
            up = std::nextafter(up, kInf);
        }
    };
    // 2^-149 is the smallest positive float, so the walk down from it passes through zero into the
    // negatives. Below the other powers of two it meets the last floats of the binade before.
    for (int e = -149; e <= 40; ++e) around(std::ldexp(1.0f, e), 256);
    // Where floats are 2^q apart, midpoints lie at odd multiples of 2^(q-1) from a float. 2^p and
    // 3 * 2^p give the first two of these distances for each spacing in the range.
    for (int p = -30; p <= 25; ++p) {
        around(std::ldexp(1.0f, p), 64);
        around(std::ldexp(3.0f, p), 64);
    }
    // The count is taken before the loop because the loop lengthens the vector; testing against
    // us.size() would never end.
    const std::size_t positives = us.size();
    for (std::size_t k = 0; k < positives; ++k) us.push_back(-us[k]);
    us.push_back(0.0f);
    for (const int32_t half : halves) {
        for (const float u : us) {
            ASSERT_EQ(turnedCoordinateInFloat(half, u), turnedCoordinate(half, u))
                << "half " << half << ", u " << u;
            // For a small u this second value lies close to half, so the sum comes close to twice
            // half, where floats are more coarsely spaced: half = 1000 and u = 0.25 give 999.75
            // and a sum of 1999.75.
            const float nearHalf = static_cast<float>(half) - u;
            ASSERT_EQ(turnedCoordinateInFloat(half, nearHalf), turnedCoordinate(half, nearHalf))
                << "half " << half << ", u " << nearHalf;
        }
    }
    // Above the limit half need not be a float.
    EXPECT_NE(turnedCoordinateInFloat(kFloatHalfLimit + 1, 0.75f),
              turnedCoordinate(kFloatHalfLimit + 1, 0.75f));
}

// The compositing formulas evaluated directly at one cell of an element's
// square, for squares far too large to build: the resized map and the
// centred square are virtual, read through sampleBilinear.
class DirectCells {
  public:
    // Keeps a reference to the flare, which must outlive this object. The sizes and the sine and
    // cosine are worked out once here, so the flare's size, aspect and rotation must be set
    // beforehand and stay as they are.
    explicit DirectCells(const Flare& flare) : flare(flare) {
        const DrawSize d = drawSizeOf(flare.getSize(), flare.getAspect());
        w = d.w;
        h = d.h;
        n = d.n;
        half = n / 2;
        offX = (n - w) / 2;
        offY = (n - h) / 2;
        const int32_t side = flare.getMapSize();
        // The distance in map cells between neighbouring cells of the resized map: a side of 8
        // stretched to a width of 40 gives 0.2.
        stepX = static_cast<float>(static_cast<double>(side) / w);
        stepY = static_cast<float>(static_cast<double>(side) / h);
        // The angle is negated because cell() goes backwards, from a cell of the turned square to
        // the place in the upright one that it reads.
        s = static_cast<float>(portableSin(-static_cast<double>(flare.getRotation())));
        c = static_cast<float>(portableCos(-static_cast<double>(flare.getRotation())));
    }

    int32_t side() const { return n; }

    // The cell of the (turned) square at column i, row j.
    float cell(int64_t i, int64_t j) const {
        // An upright square is read cell for cell, with no interpolation. A rotation of 1e-30 is
        // not zero and takes the longer path below.
        if (flare.getRotation() == 0.0f) return padded(i, j);
        const double dx = static_cast<double>(i - half);
        const double dy = static_cast<double>(j - half);
        const float u = static_cast<float>(dx * c - dy * s);
        const float v = static_cast<float>(dy * c + dx * s);
        const float sx = static_cast<float>(half + static_cast<double>(u));
        const float sy = static_cast<float>(half + static_cast<double>(v));
        // The comparison is made in double because n may not be a float: 33554434 would round to
        // 33554432 and shut out a read at that position. Written as a negated test, it also sends
        // NaN to zero, before the conversions to integers that NaN would make undefined.
        if (!(sx >= 0.0f && sx < static_cast<double>(n) && sy >= 0.0f &&
              sy < static_cast<double>(n)))
            return 0.0f;
        // The 2 x 2 neighbourhood of the read, the last cell its own
        // neighbour, read at the fractions.
        const float fx = std::floor(sx);
        const float fy = std::floor(sy);
        const int64_t i0 = static_cast<int64_t>(fx);
        const int64_t j0 = static_cast<int64_t>(fy);
        const int64_t i1 = i0 + 1 < n ? i0 + 1 : i0;
        const int64_t j1 = j0 + 1 < n ? j0 + 1 : j0;
        const float patch[4] = {padded(i0, j0), padded(i1, j0), padded(i0, j1), padded(i1, j1)};
        // Only the four cells of the patch are ever computed, so the square's size costs nothing.
        // A read at 10.25 takes columns 10 and 11 with the fraction 0.25.
        return static_cast<float>(sampleBilinear(patch, 2, 2, sx - fx, sy - fy));
    }

  private:
    float padded(int64_t i, int64_t j) const {
        // Moves from the square's coordinates to the resized map's; whatever lies outside its w x
        // h box is empty margin and reads as zero.
        const int64_t k = i - offX;
        const int64_t r = j - offY;
        if (k < 0 || k >= w || r < 0 || r >= h) return 0.0f;
        return resized(k, r);
    }

    float resized(int64_t k, int64_t r) const {
        const int32_t side = flare.getMapSize();
        const float* map = flare.getMap();
        const float x = static_cast<float>(static_cast<double>(k) * stepX);
        const float y = static_cast<float>(static_cast<double>(r) * stepY);
        const float x2 = x + 0.5f * stepX;
        const float y2 = y + 0.5f * stepY;
        // Four samples half a step apart are averaged: with a step of 0.2, column 3 reads at 0.6
        // and 0.7. Each sum is rounded to float, so the order (both first, both second, then the
        // mixed pairs) is part of the result and must not be changed.
        float sum = static_cast<float>(sampleBilinear(map, side, side, x, y));
        sum = static_cast<float>(sum + sampleBilinear(map, side, side, x2, y2));
        sum = static_cast<float>(sum + sampleBilinear(map, side, side, x2, y));
        sum = static_cast<float>(sum + sampleBilinear(map, side, side, x, y2));
        return 0.25f * sum;
    }

    const Flare& flare;
    int32_t w, h, n, half, offX, offY;
    float stepX, stepY, s, c;
};

TEST(VisibleDraw, HugeElementsMatchTheFormulasAtEveryVisibleCell) {
    struct Shape {
        int32_t size;
        float aspect;
    };
    // Among them the squares whose half is kFloatHalfLimit (turned positions
    // summed in float) and one more (in double).
    const Shape shapes[] = {{23171, 1.0f},         {50000, 0.37f},     {100000, 1.0f},
                            {100000, 3.0f},        {1000, 1e-5f},      {1 << 25, 1.0f},
                            {(1 << 25) + 2, 1.0f}, {2147483647, 1.0f}, {2147483647, 0.5f},
                            {2147483647, 7.0f}};
    const float rotations[] = {0.0f, 0.3f, -2.1f, 1.57079637f, 1e-30f};
    Rng rng(7);
    int checked = 0;
    for (const Shape& shape : shapes) {
        for (float rotation : rotations) {
            for (int placement = 0; placement < 6; ++placement) {
                int32_t side = 0;
                const std::vector<float> map = randomMap(rng, side);
                const ColorRGB color{uniform(rng, 0.2f, 1.0f), uniform(rng, 0.2f, 1.0f), 1.0f};
                Flare flare(shape.aspect, side, shape.size, &color, map.data());
                flare.setRotation(rotation);
                const DirectCells direct(flare);
                const int64_t n = direct.side();
                // Placement 5 repeats the centred position of placement 0 on an image a single
                // column wide.
                const int32_t width = placement == 5 ? 1 : 40;
                const int32_t height = 24;
                // The square's centre, each edge and a corner in the image.
                int64_t left = -n / 2 + width / 2;
                int64_t top = -n / 2 + height / 2;
                // The chosen edge lies on the image's border or up to ten cells beyond it. For n =
                // 50000 and a width of 40, placement 2 puts left between -49960 and -49950, so the
                // square ends at column 40 to 50.
                if (placement == 1) left = -pick(rng, 0, 10);
                if (placement == 2) left = width - n + pick(rng, 0, 10);
                if (placement == 3) top = -pick(rng, 0, 10);
                if (placement == 4) {
                    left = width - n + pick(rng, 0, 10);
                    top = height - n + pick(rng, 0, 10);
                }
                // draw takes the centre, so half the side is added back, rounded down just as
                // DirectCells does for its own half; otherwise an odd n would be off by a cell.
                const int32_t x = static_cast<int32_t>(left + n / 2);
                const int32_t y = static_cast<int32_t>(top + n / 2);

                const Image before = randomImage(rng, width, height);
                Image image = before;
                flare.draw(image.data(), x, y, width, height);
                for (int32_t py = 0; py < height; ++py) {
                    for (int32_t px = 0; px < width; ++px) {
                        const int64_t i = px - left;
                        const int64_t j = py - top;
                        const std::size_t at =
                            3 * (static_cast<std::size_t>(px) +
                                 static_cast<std::size_t>(width) * static_cast<std::size_t>(py));
                        unsigned char want[3] = {before[at], before[at + 1], before[at + 2]};
                        // Pixels outside the square must keep their old bytes, so want stays as it
                        // was read from before.
                        if (i >= 0 && i < n && j >= 0 && j < n) {
                            const float v = direct.cell(i, j) * 255.0f;
                            // Pixels are stored blue, green, red, so red goes to byte 2. All three
                            // channels use the same scaled cell value v, each tinted on its own.
                            want[2] = static_cast<unsigned char>(
                                screenBlend(want[2], tintByte(color.red, v)));
                            want[1] = static_cast<unsigned char>(
                                screenBlend(want[1], tintByte(color.green, v)));
                            want[0] = static_cast<unsigned char>(
                                screenBlend(want[0], tintByte(color.blue, v)));
                        }
                        for (int b = 0; b < 3; ++b) {
                            ASSERT_EQ(image[at + static_cast<std::size_t>(b)], want[b])
                                << describe(flare, side, x, y, width, height) << "; pixel (" << px
                                << ", " << py << ") byte " << b;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    // Ten shapes and five rotations, each with five images of 40 x 24 and one of 1 x 24, make
    // 241200 pixels.
    std::printf("%d pixels of huge elements match the direct formulas\n", checked);
}

}  // namespace
}  // namespace flare
