// One flare element: a square intensity map and the parameters it is drawn
// with next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flare/color.h"
#include "util/limits.h"

namespace flare {

// The side of the stored map for a source of the given side: the smallest
// integer not below side times sqrt(2) as a 32-bit float. 0 when the side is
// 0 or less or the stored map would exceed kMaxStoredMapSide.
int32_t storedMapSide(int32_t side);

// Bytes of the stored map for a source of the given side (0 when
// storedMapSide is 0).
int64_t storedMapBytes(int32_t side);

// Fills the side x side centre of a new stored map: row j of the source goes
// to centre + j * stride. Returns false when it cannot (the map is dropped).
using MapWriter = bool (*)(void* context, float* centre, std::size_t stride);

// Where a row of a stored map is 0: its first and last cells that are not 0
// (first > last when the row is all 0), and the longest run of zero cells
// gapFirst .. gapLast between them (gapFirst > gapLast when there is none).
// A cell that is not a number counts as not 0.
struct MapRowSpan {
    int32_t first;
    int32_t last;
    int32_t gapFirst;
    int32_t gapLast;
};

// How an element lets go of a stored map it borrows from another (see
// Flare::borrowMap): release(context) is called once, when the borrower is
// destroyed or given a map of its own.
struct MapShare {
    void (*release)(void* context);
    void* context;
};

class Flare {
  public:
    // side 0 constructs an element without a map; setMap gives it one later.
    Flare(float aspect, int32_t side, int32_t size, const ColorRGB* color, const float* source);
    ~Flare();
    Flare(const Flare&) = delete;
    Flare& operator=(const Flare&) = delete;

    // Replaces the stored map by a copy of the side x side source, centred in
    // a square about sqrt(2) times larger with a zero border (and what the
    // draw keeps about where it is 0: getRowSpans, getNonZeroCounts). Returns false,
    // leaving the element without a map, when side is 0 or less, when the
    // stored map would be too large, or when memory runs out.
    bool setMap(int32_t side, const float* source);

    // As setMap, but the writer fills the centre in place, so that no source
    // map needs to exist beside the stored one.
    bool setMapWith(int32_t side, MapWriter write, void* context);

    // Draws with from's stored map and the tables kept beside it, without
    // copying them: they stay from's, and must stay alive and unchanged until
    // this element calls share.release (which it does exactly once). Any map
    // this element had is dropped first. A from without a map leaves this
    // element without one and releases the share at once.
    void borrowMap(const Flare& from, MapShare share);

    // Channels above 1 are stored as 1; nothing limits them from below.
    void setColor(const ColorRGB* color);
    void setSize(int32_t pixels) { size = pixels; }
    void setAspect(float ratio) { aspect = ratio; }
    void setRotation(float angle) { rotation = angle; }

    const float* getMap() const { return map; }
    int32_t getMapSize() const { return mapSize; }
    float getAspect() const { return aspect; }
    float getRotation() const { return rotation; }
    int32_t getSize() const { return size; }
    const ColorRGB& getColor() const { return color; }

    // The stored map's cells that are not 0 (a cell that is not a number
    // counts as not 0), as a table of (mapSize + 1)^2 counts: entry
    // x + (mapSize + 1) * y is the number of them in columns below x and rows
    // below y, so that any rectangle's count takes four reads. Kept with the
    // map, for maps of a side of at most kCountedMapSide; null for larger
    // ones, and when its memory could not be obtained.
    static constexpr int32_t kCountedMapSide = 512;
    const uint32_t* getNonZeroCounts() const { return counts; }

    // The MapRowSpan of each row of the stored map (mapSize of them), kept
    // with the map; null only without a map.
    const MapRowSpan* getRowSpans() const { return rowSpans; }

    // Composites the element, centred on pixel (x, y), onto a 24-bit BGR
    // image of imageWidth x imageHeight pixels, clipped to the image.
    void draw(unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
              int32_t imageHeight) const;

  private:
    // Frees or releases the map and its tables; the element has none after.
    void dropMap();

    float aspect;
    float rotation;
    int32_t mapSize;
    int32_t size;
    ColorRGB color;
    float* map;
    uint32_t* counts;
    MapRowSpan* rowSpans;
    MapShare share;  // release is null while the element owns its map
};

}  // namespace flare
