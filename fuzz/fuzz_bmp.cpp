// Fuzzes the bitmap reader: the input is a whole file. The in-memory reader
// and the file reader must agree on every input, and what they accept must
// convert to a luminance map of values in 0..1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap/bmp_reader.h"
#include "bitmap/luminance.h"
#include "fuzz_support.h"

namespace {
fuzz::MemoryFile* file = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file = new fuzz::MemoryFile("bitmap");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flare::BMPReader fromMemory(data, size);
    file->write(data, size);
    flare::BMPReader fromFile(file->path());

    if (fromMemory.isValid() != fromFile.isValid()) std::abort();
    if (fromMemory.getError() != fromFile.getError()) std::abort();
    if (!fromMemory.isValid()) return 0;

    const int32_t width = fromMemory.getWidth();
    const int32_t height = fromMemory.getHeight();
    if (width <= 0 || height <= 0) std::abort();
    if (fromFile.getWidth() != width || fromFile.getHeight() != height) std::abort();
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3u;
    if (std::memcmp(fromMemory.getPixels(), fromFile.getPixels(), bytes) != 0) std::abort();

    float* map = flare::toLuminanceMap(width, height, fromMemory.getPixels());
    if (map == nullptr) return 0;  // out of memory is allowed
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < cells; ++i) {
        if (!(map[i] >= 0.0f && map[i] <= 1.0f)) std::abort();
    }
    std::free(map);
    return 0;
}
