// The flare script interpreter.
#pragma once

#include <cstdint>

namespace flare {

class MasterFlareList;
class ScriptObserver;

struct ScriptOptions {
    // Folder against which relative bitmap paths are resolved; null opens
    // them as given.
    const char* baseFolder = nullptr;
    // Told about every line; null for none.
    ScriptObserver* observer = nullptr;
};

// Runs the script at scriptPath on the image (24-bit BGR, width x height,
// stride width * 3). lightX and lightY are fractions of width and height.
void runFlareScript(MasterFlareList& list, const char* scriptPath, unsigned char* image,
                    int32_t width, int32_t height, float lightX, float lightY,
                    const ScriptOptions* options = nullptr);

}  // namespace flare
