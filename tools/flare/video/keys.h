// The light's path from a keys file: a CSV with named columns (frame or
// time, x, y, optional intensity), or the keyframe-data text compositing
// programs export (a Position track in pixels of its source size, frames
// counted from 0 at its own rate).
#pragma once

#include <string>
#include <vector>

namespace flaretool {

struct Key {
    double at = 0;       // the frame, counted from 0, or seconds from the first frame
    float x = 0, y = 0;  // fractions of the picture as shown
    double intensity = 1;
    int line = 0;  // in the file, for messages
};

struct Keys {
    bool byFrame = false;
    std::vector<Key> keys;  // in order of at, none twice
};

enum class Interpolation { Smooth, Linear, Hold };

// False with a message naming the file, and the line and column of a bad row.
bool readKeys(const std::string& path, Keys& keys, std::string& error);

struct LightState {
    float x = 0, y = 0;
    double intensity = 1;
};

// The light of the frame with this index (from 0) at this many seconds from
// the first. A frame at a key gets exactly its light; before the first key
// and after the last the light stays at that key. Smooth is a Catmull-Rom
// spline through the keys, spaced by their times.
LightState lightFromKeys(const Keys& keys, Interpolation how, long frame, double seconds);

}  // namespace flaretool
