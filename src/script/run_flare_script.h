// The flare script interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flare {

class Flare;
class MasterFlareList;
class ScriptObserver;

// Serves a bitmap from memory: called with each registerflare path as the
// script wrote it (trimmed). Returns true and sets *bytes and *length (valid
// until the run ends) to read the bitmap from them instead of a file.
using BitmapLookup = bool (*)(void* context, const char* path, const unsigned char** bytes,
                              std::size_t* length);

// Draws an element with the parameters the interpreter has just set on it,
// in place of its own draw (benchmarks and tests reach the reference
// pipeline this way; the banded draw records the draws to make them later).
// context is ScriptOptions::drawContext.
using DrawHook = void (*)(void* context, const Flare& element, unsigned char* image, int32_t x,
                          int32_t y, int32_t width, int32_t height);

struct ScriptOptions {
    // Folder against which relative bitmap paths are resolved; null opens
    // them as given.
    const char* baseFolder = nullptr;
    // Told about every line; null for none.
    ScriptObserver* observer = nullptr;
    // Bitmaps served from memory; null opens every path as a file.
    BitmapLookup bitmapLookup = nullptr;
    void* bitmapContext = nullptr;
    // Null draws with the element's own draw.
    DrawHook drawHook = nullptr;
    void* drawContext = nullptr;
};

// Runs the script at scriptPath on the image (24-bit BGR, width x height,
// stride width * 3). lightX and lightY are fractions of width and height.
void runFlareScript(MasterFlareList& list, const char* scriptPath, unsigned char* image,
                    int32_t width, int32_t height, float lightX, float lightY,
                    const ScriptOptions* options = nullptr);

}  // namespace flare
