/*
 * Computes the built-in flare maps from formulas and wraps them in elements. The generators start
 * from a zeroed square from newMap and return it to their caller, who frees it once setMap has
 * been given it. The make functions taking a list build one shape and add it through addElement.
 * addBuiltInFlares instead builds the whole table through makeBuiltInFlare and hands it to the
 * list in a single call.
 */
#include "flare/shapes.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "util/owned.h"

namespace flare {

namespace {

std::size_t cellIndex(int32_t x, int32_t y, int32_t side) {
    return static_cast<std::size_t>(x) +
           static_cast<std::size_t>(side) * static_cast<std::size_t>(y);
}

float* newMap(int32_t side) {
    // From side 3 up, the divisor side - 1, the half side and the pentagon's upper row count are
    // all at least 1.
    if (side < 3) return nullptr;
    MallocArray<float> map;
    if (!map.allocateZeroed(static_cast<std::size_t>(side) * static_cast<std::size_t>(side)))
        return nullptr;
    return map.release();
}

// Distance of cell (x, y) from the centre in coordinates normalised to 0..1
// across the map; the normalised coordinates are rounded to 32 bits.
double normalisedRadius(int32_t x, int32_t y, int32_t side) {
    // With side 100, x = 99 gives u = 1 and dx = -0.5. The radius is therefore about 0.5 at the
    // middle of an edge and about 0.707 in a corner.
    float u = static_cast<float>(static_cast<double>(x) / (side - 1));
    float dx = static_cast<float>(0.5 - u);
    float v = static_cast<float>(static_cast<double>(y) / (side - 1));
    float dy = static_cast<float>(0.5 - v);
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

// Wraps the map in a new element and adds it; the list takes the element,
// the caller keeps (and frees) the map.
void addElement(MasterFlareList& list, const char* name, int32_t side, int32_t size,
                const float* map) {
    if (map == nullptr) return;
    const ColorRGB black{0.0f, 0.0f, 0.0f};
    Flare* element = new (std::nothrow) Flare(1.0f, 0, size, &black, nullptr);
    if (element == nullptr) return;
    // The map is set before adding because the list counts its bytes at that moment. If setMap
    // fails, add is not called; if add returns 0, the element still belongs here and is deleted.
    if (!element->setMap(side, map) || list.add(name, element) == 0) delete element;
}

void fillRow(float* map, int32_t side, int32_t y, int32_t half, float width) {
    // The width is cut to whole cells: width 5.9 with half 50 lights the 5 cells 48 to 52, and a
    // width below 1 lights none.
    int32_t c = static_cast<int32_t>(width);
    int32_t start = half - c / 2;
    float* row = map + static_cast<std::size_t>(side) * static_cast<std::size_t>(y);
    for (int32_t i = start; i < start + c; ++i) {
        // Widths never exceed the side; the test guards odd sides anyway.
        if (i >= 0 && i < side) row[i] = 1.0f;
    }
}

}  // namespace

float* simpleSpotMap(int32_t side) {
    float* map = newMap(side);
    if (map == nullptr) return nullptr;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            double r = normalisedRadius(x, y, side);
            // Falls in a straight line from 1 at the centre to 0 at radius 0.5: radius 0.25 gives
            // 0.5. Corners come out near -0.41 and are raised to 0.
            float cell = static_cast<float>(1.0 - r / 0.5);
            map[cellIndex(x, y, side)] = cell < 0.0f ? 0.0f : cell;
        }
    }
    return map;
}

float* reverseSpotMap(int32_t side) {
    float* map = newMap(side);
    if (map == nullptr) return nullptr;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            float r = static_cast<float>(normalisedRadius(x, y, side));
            float cell = 0.0f;
            if (!(r >= 0.45f)) {
                // Brightness grows outward, from 0.25 at the centre to about 0.8 just inside
                // radius 0.45, where it drops to 0. Radius 0.1125 gives sqrt(0.25) * 0.55 + 0.25 =
                // 0.525.
                cell = static_cast<float>(std::sqrt(static_cast<double>(r) * 2.222222f) * 0.55f +
                                          0.25);
            }
            map[cellIndex(x, y, side)] = cell;
        }
    }
    return map;
}

float* pentagonSpotMap(int32_t side) {
    float* map = newMap(side);
    if (map == nullptr) return nullptr;
    const int32_t half = side / 2;
    // The float 0.45f lies slightly below 0.45, so side 100 gives k = 44 rather than 45, and rest
    // = 56. The upper rows then widen by about 2.27 cells each, from 1 to 98.
    const int32_t k = static_cast<int32_t>(static_cast<double>(side) * 0.45f);
    const int32_t rest = side - k;
    if (k <= 0) return map;

    const float step1 = static_cast<float>(static_cast<double>(side) / k);
    float w = 1.0f;
    for (int32_t y = 0; y < k; ++y) {
        fillRow(map, side, y, half, w);
        w = w + step1;
    }
    // Starts again from the full side instead of the accumulated width. With side 100 step2 is
    // about 0.659, so the rows narrow from 100 to 63 cells at the bottom.
    w = static_cast<float>(side);
    const float step2 =
        static_cast<float>(static_cast<double>(rest) / (static_cast<double>(side) * 0.85f));
    for (int32_t y = k; y < side; ++y) {
        fillRow(map, side, y, half, w);
        w = w - step2;
    }
    return map;
}

float* haloMap(int32_t side, float inner, float outer) {
    float* map = newMap(side);
    if (map == nullptr) return nullptr;
    const int32_t h = side / 2;
    // Scales distances so that the corner cell (0, 0) lies at 1. The 2.0 comes first to make the
    // whole product a double, which keeps h * h from overflowing.
    const float scale = static_cast<float>(1.0 / std::sqrt(2.0 * h * h));
    const float ring = 0.5f * inner;
    // For 0.9 and 0.95 the ring peaks at 0.45 and reaches 0 at 0.425 and 0.475; with side 150 that
    // is a peak about 47.7 cells from the centre.
    const float halfWidth = 0.5f * outer - ring;
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const int64_t ddx = x - h;
            const int64_t ddy = y - h;
            const double d = std::sqrt(static_cast<double>(ddx * ddx + ddy * ddy));
            const float rn = static_cast<float>(d * scale);
            const float e = std::fabs(rn - ring);
            float cell = 0.0f;
            // If outer is not above inner, halfWidth is 0 or less, the test fails everywhere and
            // the map stays zero without a division by 0.
            if (!(e >= halfWidth))
                cell = static_cast<float>(1.0 - static_cast<double>(e) / halfWidth);
            map[cellIndex(x, y, side)] = cell;
        }
    }
    return map;
}

void makeSimpleSpot(MasterFlareList& list, int32_t side) {
    // The local owner frees the map on return. A null map passes through addElement without adding
    // anything.
    MallocArray<float> map(simpleSpotMap(side));
    addElement(list, "simplespot", side, 25, map.get());
}

void makeReverseSpot(MasterFlareList& list, int32_t side) {
    MallocArray<float> map(reverseSpotMap(side));
    addElement(list, "reversespot", side, 25, map.get());
}

void makePentagonSpot(MasterFlareList& list, int32_t side) {
    MallocArray<float> map(pentagonSpotMap(side));
    addElement(list, "pentagonspot", side, 10, map.get());
}

void makeHalo(MasterFlareList& list, const char* name, int32_t side, float inner, float outer) {
    MallocArray<float> map(haloMap(side, inner, outer));
    addElement(list, name, side, 10, map.get());
}

// Fixes the two ring arguments so that the halo fits the one-argument makeMap pointer in the
// table.
float* thinHaloMap(int32_t side) {
    return haloMap(side, 0.9f, 0.95f);
}

Flare* makeBuiltInFlare(const BuiltInShape& shape) {
    MallocArray<float> map(shape.makeMap(shape.side));
    if (!map) return nullptr;
    const ColorRGB black{0.0f, 0.0f, 0.0f};
    Flare* element = new (std::nothrow) Flare(1.0f, 0, shape.size, &black, nullptr);
    if (element == nullptr) return nullptr;
    // A failed setMap must not let an element without its map reach the caller, who takes null as
    // the only sign of failure.
    if (!element->setMap(shape.side, map.get())) {
        delete element;
        return nullptr;
    }
    return element;
}

bool addBuiltInFlares(MasterFlareList& list) {
    // All are built before any is added, and added together: a failure
    // leaves the list as it was, so that the next call tries again.
    const char* names[kBuiltInShapeCount];
    Flare* elements[kBuiltInShapeCount] = {};
    bool built = true;
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i) {
        names[i] = kBuiltInShapes[i].name;
        elements[i] = makeBuiltInFlare(kBuiltInShapes[i]);
        // The loop goes on after a failure, so each slot holds either an element or null.
        if (elements[i] == nullptr) built = false;
    }
    if (built && list.addAll(names, elements, kBuiltInShapeCount)) return true;
    // A refused addAll has taken none of the elements, so they are all still owned here; delete
    // accepts the null slots.
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i) delete elements[i];
    return false;
}

}  // namespace flare
