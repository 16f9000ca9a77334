// The built-in procedural elements. Each generator computes a side x side
// map, wraps it in a new Flare and adds it to the list under its name.
#pragma once

#include <cstdint>

namespace flare {

class MasterFlareList;

void makeSimpleSpot(MasterFlareList& list, int32_t side);
void makeReverseSpot(MasterFlareList& list, int32_t side);
void makePentagonSpot(MasterFlareList& list, int32_t side);
void makeHalo(MasterFlareList& list, const char* name, int32_t side, float inner, float outer);

// The maps alone (side x side, malloc'd, owned by the caller; null when
// memory runs out or side is below 3).
float* simpleSpotMap(int32_t side);
float* reverseSpotMap(int32_t side);
float* pentagonSpotMap(int32_t side);
float* haloMap(int32_t side, float inner, float outer);

class Flare;

// The built-in elements, in the order they are added to a list: name, side
// of the generated map, initial pixel size and generator. Adding a shape
// takes one entry here and its generator.
struct BuiltInShape {
    const char* name;
    int32_t side;
    int32_t size;
    float* (*makeMap)(int32_t side);
};
float* thinHaloMap(int32_t side);  // haloMap with rings at 0.9 and 0.95
inline constexpr BuiltInShape kBuiltInShapes[] = {
    {"simplespot", 100, 25, simpleSpotMap},
    {"reversespot", 100, 25, reverseSpotMap},
    {"pentagonspot", 100, 10, pentagonSpotMap},
    {"thinhalo", 150, 10, thinHaloMap},
};
inline constexpr int32_t kBuiltInShapeCount =
    static_cast<int32_t>(sizeof kBuiltInShapes / sizeof kBuiltInShapes[0]);

// A new element of the shape (the caller owns it), or null when memory runs
// out.
Flare* makeBuiltInFlare(const BuiltInShape& shape);

// Adds every built-in, in table order, or none: false when one could not be
// built or the list has no room for all of them.
bool addBuiltInFlares(MasterFlareList& list);

}  // namespace flare
