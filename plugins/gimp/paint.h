// Painting a flare onto a drawable: the picture is read at 8 bits in
// canvas geometry, painted by the library and written back, through the
// shadow buffer when there is a selection (GIMP applies it), else only the
// tiles the flare lights, straight into the drawable.
#pragma once

#include <libgimp/gimp.h>

#include <string>

#include "settings.h"

namespace flaregimp {

// Seconds spent in each part of one call, for the benchmark.
struct PaintTimes {
    double read = 0;   // the drawable's pixels into the canvas picture
    double flare = 0;  // the library
    double write = 0;  // the result back into GIMP, with the undo step
};

// Paints settings.script onto the drawable (an RGB one), or with
// settings.asLayer onto a new Screen layer above it. The light and the
// flare's size refer to the image's canvas: a layer with an offset or of
// another size gets the part of the canvas-sized flare that falls on it.
// Returns false with a message for the user when nothing could be painted.
bool paintFlare(gint32 image, gint32 drawable, const FlareSettings& settings, PaintTimes& times,
                std::string& message);

}  // namespace flaregimp
