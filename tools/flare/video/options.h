// The settings of `flare video`, with their defaults, as the command line
// fills them and --help prints them.
#pragma once

#include <string>

namespace flaretool {

struct TrackOptions {
    double floor = 200;       // luma (0-255) a source must reach
    double fraction = 0.002;  // the brightest share of pixels taken as candidates
    double gate = 4;          // how far from the prediction a blob is taken, in light radii
    std::string region;       // X0,Y0,X1,Y1 fractions: the light is sought only there
    std::string start;        // X,Y fractions: the source nearest this point is taken first
};

struct VideoOptions {
    std::string script, input, output;
    std::string light;  // X,Y fractions for every frame
    std::string keys;   // a keys file (CSV or keyframe-data text)
    bool track = false;
    std::string interp = "smooth";  // smooth, linear or hold between keys
    std::string codec;              // by the output's container when empty
    int crf = -1;                   // the codec's default when below 0
    std::string preset = "medium";  // x264 and x265 speed presets
    std::string fps = "25";         // of a frame-pattern input: 25, 29.97 or 30000/1001
    int jobs = 0;                   // workers; 0: all cores, fewer when memory is short
    TrackOptions tracking;
    std::string trackExport;  // writes frame,time,x,y,intensity
    bool trackOnly = false;   // tracks and writes the export, renders nothing
};

}  // namespace flaretool
