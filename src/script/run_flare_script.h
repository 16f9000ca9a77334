// The flare script interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flare {

class Flare;
class MasterFlareList;
class ScriptObserver;
struct MapShare;

// Serves a bitmap from memory: called with each registerflare path as the
// script wrote it (trimmed). Returns true and sets *bytes and *length (valid
// until the run ends) to read the bitmap from them instead of a file.
using BitmapLookup = bool (*)(void* context, const char* path, const unsigned char** bytes,
                              std::size_t* length);

// A bitmap registerflare is about to read: the file at path (resolved
// against the base folder), or the bytes served for it.
struct BitmapQuery {
    const char* path;            // the file, or null when served
    const unsigned char* bytes;  // the served bytes, or null for a file
    std::size_t length;
    int32_t side;      // the bitmap's side: set by find on a hit, and for keep
    uint64_t note[8];  // the store's own: what find learnt, for keep
};

// Decoded bitmaps kept from one run to another (the tools' element cache,
// entry/element_cache.h), so that a registerflare of a bitmap already decoded
// needs no read. find returns the kept element whose map the new element is
// to borrow (Flare::borrowMap) and sets *share, or null; keep is offered each
// bitmap the run decoded, and may take it over (it then owns decoded and
// returns it, with *share set, and the new element borrows its map) or
// decline (null: decoded stays the run's). The element's map is all a store
// gives: its colour, size, aspect and rotation are set by the run.
struct BitmapStore {
    const Flare* (*find)(void* context, BitmapQuery* query, MapShare* share);
    const Flare* (*keep)(void* context, BitmapQuery* query, Flare* decoded, MapShare* share);
    void* context;
};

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
    // Null reads every bitmap.
    const BitmapStore* bitmapStore = nullptr;
};

// Runs the script at scriptPath on the image (24-bit BGR, width x height,
// stride width * 3). lightX and lightY are fractions of width and height.
void runFlareScript(MasterFlareList& list, const char* scriptPath, unsigned char* image,
                    int32_t width, int32_t height, float lightX, float lightY,
                    const ScriptOptions* options = nullptr);

}  // namespace flare
