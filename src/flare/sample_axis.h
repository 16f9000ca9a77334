// One axis of a bilinear read, shared by sampleBilinear and the fast draw so
// that both take coordinates the same way.
#pragma once

#include <cmath>
#include <cstdint>

namespace flare {

// One axis of a bilinear read, taken as sampleBilinear takes it: the cell at
// or before the coordinate, its neighbour (the cell itself at the last
// cell), and the fraction between. A coordinate at or past the last cell
// reads the last cell, so no sample leaves the map even where float
// coordinates round up to its edge.
struct SampleAxis {
    int32_t i0;
    int32_t i1;
    float t;
};

inline SampleAxis sampleAxisOf(float coordinate, int32_t cells) {
    const float whole = std::floor(coordinate);
    SampleAxis a;
    a.t = coordinate - whole;
    const double last = static_cast<double>(cells) - 1.0;
    if (static_cast<double>(whole) >= last) {
        a.i0 = cells - 1;
        a.i1 = cells - 1;
        if (static_cast<double>(whole) > last) a.t = 0.0f;
        return a;
    }
    a.i0 = static_cast<int32_t>(whole);
    a.i1 = a.i0 + 1;
    return a;
}

}  // namespace flare
