// The library's draw: the bytes of drawReference, computing only the cells
// of the element's square that land inside the image.
#pragma once

#include <cstdint>

#include "flare/color.h"
#include "flare/fast/fast_copy.h"

namespace flare {

class Flare;

// One draw of an element: the element, whose stored map and what is kept
// with it are read and never changed, and the parameters it is drawn with,
// copied from it when the draw was set up, so that the draw can be made
// later, after the element has been set up for other draws.
struct ElementDraw {
    const Flare* element;
    int32_t x;
    int32_t y;
    int32_t size;
    float aspect;
    float rotation;
    ColorRGB color;
};

FLARE_FAST_BEGIN

struct Square;

// The draw of the element centred on pixel (x, y) with the parameters it
// holds now.
ElementDraw elementDrawOf(const Flare& element, int32_t x, int32_t y);

// Where the draw's square lies on the image; false when no cell of it is
// visible (or the draw has no columns, and so blends only zeros).
bool visibleSquareOf(const ElementDraw& draw, int32_t imageWidth, int32_t imageHeight, Square& sq);

// Composites the element centred on pixel (x, y) exactly as drawReference
// does, in memory bounded by the visible part of the square, so that
// elements of any size draw. Skips the draw (image unchanged) when the
// element has no map or memory runs out. Returns whether it drew.
bool drawVisible(const Flare& flare, unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight);

// The part of the draw that falls on image rows rowFrom .. rowTo - 1: the
// bytes drawVisible gives those rows, touching no other row, so that bands
// of rows can be drawn apart (at once, on different threads) and give the
// whole draw. Returns false, having drawn nothing, when memory runs out.
bool drawVisibleRows(const ElementDraw& draw, unsigned char* image, int32_t imageWidth,
                     int32_t imageHeight, int32_t rowFrom, int32_t rowTo);

FLARE_FAST_END

#if defined(FLARE_FAST_AVX2_COPY) && !defined(FLARE_FAST_AVX2)
// The same draw in the AVX2 copy, which drawVisibleRows hands over to when
// the processor runs it.
namespace avx2 {
bool drawVisibleRows(const ElementDraw& draw, unsigned char* image, int32_t imageWidth,
                     int32_t imageHeight, int32_t rowFrom, int32_t rowTo);
}  // namespace avx2
#endif

}  // namespace flare
