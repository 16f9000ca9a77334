// The module's exports beside DoFlare, for web/flare.js: renders as the
// `flare` tool does them (a fresh element list, relative bitmap paths taken
// from the script's folder, RGBA or BGR pixels), lists that persist across
// renders, the checker's report and the elements a script can draw. Built
// with threads, the renders draw in bands of rows on a pool of threads.
//
// Nothing here may end the module: allocations that fail are reported to
// the caller, and no exception leaves an export.
#include <emscripten/emscripten.h>
#include <flare/flare.h>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "entry/flare_call.h"
#if defined(__EMSCRIPTEN_PTHREADS__)
#include "band_pool.h"
#include "entry/banded_call.h"
#endif
#include "flare/color.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "script_check.h"
#include "util/limits.h"

namespace {

constexpr int32_t kFormatBgr = 0;
constexpr int32_t kFormatRgba = 1;

// What a render export returns.
constexpr int32_t kDone = 0;
constexpr int32_t kRefused = 1;
constexpr int32_t kOutOfMemory = 2;

// The bytes of an image of width x height pixels of the given size, or -1
// when the dimensions are negative or the image would not fit the heap.
int64_t imageBytes(int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (width < 0 || height < 0) return -1;
    const int64_t bytes = static_cast<int64_t>(width) * height * bytesPerPixel;
    return bytes > INT32_MAX ? -1 : bytes;
}

// The folder part of a path ("" for a bare name), as the tool takes it.
std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string()
                            : std::string(path, static_cast<std::size_t>(slash - path));
}

int32_t renderBgr(flare::MasterFlareList& list, const char* scriptPath, unsigned char* bgr,
                  int32_t width, int32_t height, float lightX, float lightY) {
    std::string folder;
    try {
        folder = folderOf(scriptPath);
    } catch (...) {
        return kOutOfMemory;
    }
    flare::ScriptOptions options;
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    const FlareParams params{scriptPath, width, height, lightX, lightY};
#if defined(__EMSCRIPTEN_PTHREADS__)
    // In bands of rows on the pool's threads: the same bytes.
    const flare::BandRunner runner = flareweb::bandRunner();
    if (runner.threads > 1)
        return flare::bandedFlareCall(list, &params, bgr, runner, 0, &options) == 0 ? kDone
                                                                                    : kRefused;
#endif
    return flare::flareCall(list, &params, bgr, &options) == 0 ? kDone : kRefused;
}

// RGBA to BGR, count pixels, four at a time in SIMD where it can: the
// 16-byte store at pixel i writes the 12 bytes of pixels i to i + 3 and 4
// that the next store replaces, bytes 3 * i to 3 * i + 15, which lie inside
// the picture while i + 6 <= count; the last pixels are done byte by byte.
void rgbaToBgr(const unsigned char* rgba, unsigned char* bgr, std::size_t count) {
    std::size_t i = 0;
#if defined(__wasm_simd128__)
    for (; i + 6 <= count; i += 4) {
        const v128_t pixels = wasm_v128_load(rgba + 4 * i);
        wasm_v128_store(bgr + 3 * i, wasm_i8x16_shuffle(pixels, pixels, 2, 1, 0, 6, 5, 4, 10, 9, 8,
                                                        14, 13, 12, 0, 0, 0, 0));
    }
#endif
    for (; i < count; ++i) {
        bgr[3 * i] = rgba[4 * i + 2];
        bgr[3 * i + 1] = rgba[4 * i + 1];
        bgr[3 * i + 2] = rgba[4 * i];
    }
}

// BGR back into RGBA, each pixel's alpha kept; the 16-byte load of BGR at
// pixel i reads 4 bytes past pixel i + 3, so the same bound applies.
void bgrToRgba(const unsigned char* bgr, unsigned char* rgba, std::size_t count) {
    std::size_t i = 0;
#if defined(__wasm_simd128__)
    for (; i + 6 <= count; i += 4) {
        const v128_t colours = wasm_v128_load(bgr + 3 * i);
        const v128_t alpha = wasm_v128_load(rgba + 4 * i);
        wasm_v128_store(rgba + 4 * i, wasm_i8x16_shuffle(colours, alpha, 2, 1, 0, 19, 5, 4, 3, 23,
                                                         8, 7, 6, 27, 11, 10, 9, 31));
    }
#endif
    for (; i < count; ++i) {
        rgba[4 * i] = bgr[3 * i + 2];
        rgba[4 * i + 1] = bgr[3 * i + 1];
        rgba[4 * i + 2] = bgr[3 * i];
    }
}

// RGBA to BGR (or back) over the whole picture: with threads, in bands of
// pixels on the pool, each band's loads and stores inside its own pixels.
struct Swizzle {
    unsigned char* rgba;
    unsigned char* bgr;
    std::size_t pixels;
    int32_t bands;
    bool toBgr;
};

void swizzleBand(void* context, int32_t band) {
    const Swizzle& s = *static_cast<const Swizzle*>(context);
    // In 64 bits: on wasm32 size_t is 32 bits, and pixels times the band's
    // index passes 2^32 for a large picture on many threads.
    const auto at = [&s](int32_t k) {
        return static_cast<std::size_t>(static_cast<uint64_t>(s.pixels) * static_cast<uint64_t>(k) /
                                        static_cast<uint64_t>(s.bands));
    };
    const std::size_t first = at(band);
    const std::size_t end = at(band + 1);
    if (s.toBgr)
        rgbaToBgr(s.rgba + 4 * first, s.bgr + 3 * first, end - first);
    else
        bgrToRgba(s.bgr + 3 * first, s.rgba + 4 * first, end - first);
}

void swizzle(unsigned char* rgba, unsigned char* bgr, std::size_t pixels, bool toBgr) {
    Swizzle s{rgba, bgr, pixels, 1, toBgr};
#if defined(__EMSCRIPTEN_PTHREADS__)
    const flare::BandRunner runner = flareweb::bandRunner();
    // Bands of at least 64 Ki pixels, a few a thread.
    const std::size_t most = pixels >> 16;
    const std::size_t wanted = static_cast<std::size_t>(runner.threads) * 4;
    s.bands = static_cast<int32_t>(wanted < most ? wanted : most < 1 ? 1 : most);
    if (runner.run != nullptr && s.bands > 1) {
        runner.run(runner.context, s.bands, swizzleBand, &s);
        return;
    }
    s.bands = 1;
#endif
    swizzleBand(&s, 0);
}

void appendJsonString(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

char* copyToHeap(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

// A list of elements that persists across renders, as a loaded library's
// does; null when memory runs out.
EMSCRIPTEN_KEEPALIVE flare::MasterFlareList* flare_new_list() {
    return new (std::nothrow) flare::MasterFlareList(flare::kListCapacity);
}

EMSCRIPTEN_KEEPALIVE void flare_free_list(flare::MasterFlareList* list) {
    delete list;
}

#if defined(__EMSCRIPTEN_PTHREADS__)
// The module with threads: how many threads later renders draw their bands
// on, the calling one included (1 to 16). Returns the number in use, fewer
// when the pool's threads could not all be started. DoFlare stays on the
// calling thread.
EMSCRIPTEN_KEEPALIVE int32_t flare_use_threads(int32_t threads) {
    return flareweb::useThreads(threads);
}
#endif

// Runs the script on the pixels: 3 bytes per pixel in the order blue, green,
// red (format 0, the library's own layout) or 4 in the order red, green,
// blue, alpha (format 1; alpha passes through). list null draws with a fresh
// list, as `flare render` does. Returns 0 when done, 1 when the arguments are
// refused, 2 when memory runs out (the pixels are then unchanged).
EMSCRIPTEN_KEEPALIVE int32_t flare_render(flare::MasterFlareList* list, const char* scriptPath,
                                          unsigned char* pixels, int32_t width, int32_t height,
                                          float lightX, float lightY, int32_t format) {
    if (scriptPath == nullptr || pixels == nullptr) return kRefused;
    if (format != kFormatBgr && format != kFormatRgba) return kRefused;
    const int64_t bgrBytes = imageBytes(width, height, 3);
    if (bgrBytes < 0 || imageBytes(width, height, format == kFormatRgba ? 4 : 3) < 0)
        return kRefused;

    flare::MasterFlareList* fresh = nullptr;
    if (list == nullptr) {
        fresh = flare_new_list();
        if (fresh == nullptr) return kOutOfMemory;
        list = fresh;
    }
    int32_t result = kDone;
    if (format == kFormatBgr) {
        result = renderBgr(*list, scriptPath, pixels, width, height, lightX, lightY);
    } else {
        auto* bgr = static_cast<unsigned char*>(
            std::malloc(bgrBytes > 0 ? static_cast<std::size_t>(bgrBytes) : 1));
        if (bgr == nullptr) {
            result = kOutOfMemory;
        } else {
            const auto count = static_cast<std::size_t>(bgrBytes / 3);
            swizzle(pixels, bgr, count, true);
            result = renderBgr(*list, scriptPath, bgr, width, height, lightX, lightY);
            swizzle(pixels, bgr, count, false);
            std::free(bgr);
        }
    }
    delete fresh;
    return result;
}

// The checker's report on the script, as JSON text on the heap (the caller
// frees it): {"diagnostics":[{"line":N,"message":"..."},...],"bitmaps":[...]}.
// Null when memory runs out.
EMSCRIPTEN_KEEPALIVE char* flare_check(const char* scriptPath) {
    if (scriptPath == nullptr) return nullptr;
    try {
        const std::string folder = folderOf(scriptPath);
        flare::ScriptOptions options;
        options.baseFolder = folder.empty() ? nullptr : folder.c_str();
        // The report names every registerflare path as the script wrote it,
        // registered or refused.
        const flarecheck::CheckReport report = flarecheck::checkScript(scriptPath, options);
        std::string json = "{\"diagnostics\":[";
        for (std::size_t i = 0; i < report.diagnostics.size(); ++i) {
            if (i > 0) json += ',';
            json += "{\"line\":" + std::to_string(report.diagnostics[i].line) + ",\"message\":";
            appendJsonString(json, report.diagnostics[i].message);
            json += '}';
        }
        json += "],\"bitmaps\":[";
        for (std::size_t i = 0; i < report.bitmaps.size(); ++i) {
            if (i > 0) json += ',';
            appendJsonString(json, report.bitmaps[i]);
        }
        json += "]}";
        return copyToHeap(json);
    } catch (...) {
        return nullptr;
    }
}

// A fresh list holding the built-ins and whatever the script registers (the
// script runs once on a small black picture); null when memory runs out.
EMSCRIPTEN_KEEPALIVE flare::MasterFlareList* flare_script_elements(const char* scriptPath) {
    if (scriptPath == nullptr) return nullptr;
    flare::MasterFlareList* list = flare_new_list();
    if (list == nullptr) return nullptr;
    constexpr int32_t kScratchSide = 64;
    auto* scratch = static_cast<unsigned char*>(std::calloc(kScratchSide * kScratchSide, 3));
    if (scratch == nullptr ||
        renderBgr(*list, scriptPath, scratch, kScratchSide, kScratchSide, 0.5f, 0.5f) != kDone) {
        std::free(scratch);
        delete list;
        return nullptr;
    }
    std::free(scratch);
    return list;
}

EMSCRIPTEN_KEEPALIVE int32_t flare_list_count(const flare::MasterFlareList* list) {
    return list == nullptr ? 0 : list->getCount();
}

EMSCRIPTEN_KEEPALIVE const char* flare_list_name(const flare::MasterFlareList* list,
                                                 int32_t index) {
    if (list == nullptr || index < 0 || index >= list->getCount()) return nullptr;
    return list->nameAt(index);
}

// Draws element index of the list white on black, unturned and round, in a
// side x side RGBA picture (opaque). Returns 0 when done, 1 when refused, 2
// when memory runs out.
EMSCRIPTEN_KEEPALIVE int32_t flare_list_thumbnail(flare::MasterFlareList* list, int32_t index,
                                                  int32_t side, unsigned char* rgba) {
    if (list == nullptr || rgba == nullptr || index < 0 || index >= list->getCount())
        return kRefused;
    const int64_t bytes = imageBytes(side, side, 3);
    if (side <= 0 || bytes < 0) return kRefused;
    auto* bgr = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (bgr == nullptr) return kOutOfMemory;
    flare::Flare* element = list->flareAt(index);
    const flare::ColorRGB white{1.0f, 1.0f, 1.0f};
    element->setRotation(0.0f);
    element->setAspect(1.0f);
    element->setColor(&white);
    element->setSize(side - side / 10);
    element->draw(bgr, side / 2, side / 2, side, side);
    const auto count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    for (std::size_t i = 0; i < count; ++i) rgba[4 * i + 3] = 255;
    bgrToRgba(bgr, rgba, count);
    std::free(bgr);
    return kDone;
}

}  // extern "C"
