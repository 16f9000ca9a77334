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

// Adds the four built-ins, in order: simplespot, reversespot, pentagonspot,
// thinhalo.
void addBuiltInFlares(MasterFlareList& list);

}  // namespace flare
