// Follows the brightest light source through a shot. Each frame: the
// brightest share of pixels above a luma floor, found on every second pixel
// of every second row, joined into blobs; the blob nearest where a
// constant-velocity filter expects the light is taken, within a gate that
// leaves other bright spots alone. A hidden light coasts on its velocity
// and fades with its visible area; a light that leaves the picture keeps
// moving off it at full strength. Once lost, only a blob of the light's
// size and brightness, or one entering at an edge, takes it back.
#pragma once

#include <cstdint>
#include <vector>

namespace flaretool {

struct TrackerSettings {
    double floor = 200;       // luma, 0-255
    double fraction = 0.002;  // of the pixels searched
    double gate = 4;          // in light radii
    // Where the light is sought, in pixels (x0, y0, x1, y1 with x1, y1
    // excluded); the whole picture when empty.
    bool hasRegion = false;
    int region[4] = {0, 0, 0, 0};
    bool hasStart = false;
    double startX = 0, startY = 0;  // pixels
};

struct TrackPoint {
    bool found = false;   // false until the light is first found
    double x = 0, y = 0;  // pixels: 0 is column 0, width is the right edge
    double intensity = 0;
};

class Tracker {
  public:
    Tracker(int width, int height, const TrackerSettings& settings);
    // One frame: packed BGR, 8 bits a sample or 16 (little-endian).
    TrackPoint step(const unsigned char* bgr, bool sixteenBits);

  private:
    struct Blob {
        double sumX = 0, sumY = 0;
        long area = 0;  // samples
        int peak = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // samples' pixel bounds
        bool edge = false;
        double cx = 0, cy = 0, fullArea = 0;  // refined on the full picture
    };
    void findBlobs(bool sixteenBits);
    void refine(Blob& blob, const unsigned char* bgr, bool sixteenBits) const;

    int width, height;
    TrackerSettings settings;
    int x0, y0, x1, y1;  // the searched rectangle
    int threshold = 0;
    std::vector<uint8_t> luma;  // of the samples
    int columns = 0, rows = 0;
    std::vector<Blob> blobs;
    std::vector<int> parent;

    bool acquired = false;
    double x = 0, y = 0, vx = 0, vy = 0;
    double referenceArea = 0;
    int referencePeak = 0;
    long lost = 0;
    bool atEdge = false;  // last seen cut by the picture's edge: it left, not hid
    double intensity = 0;
};

}  // namespace flaretool
