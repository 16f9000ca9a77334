// Running a flare script on a picture the way `flare render` does: a fresh
// element list for every run (the built-ins, then what the script
// registers), relative bitmap paths taken from the script's folder. The
// bitmaps are decoded once per process, through the shared element cache.
#pragma once

#include <cstdint>
#include <string>

namespace flaregimp {

// Paints the script onto bgr (width x height, 3 bytes a pixel, blue first,
// no row padding). lightX and lightY are fractions of width and height.
void runScript(const char* scriptPath, unsigned char* bgr, int32_t width, int32_t height,
               float lightX, float lightY);

// The folder of a path ("" for a bare name), as the script's base folder.
std::string folderOf(const std::string& path);

}  // namespace flaregimp
