/*
 * flare.h - paint lens flares onto a 24-bit image held in memory.
 *
 * The library exports one function, DoFlare, which runs a flare script (a
 * plain-text file of drawing commands) against the caller's image and changes
 * its pixels in place.
 *
 * Image layout: width x height pixels of three bytes each, in the order blue,
 * green, red. Rows follow one another with no gap or alignment: the stride is
 * exactly width * 3 bytes, and pixel (x, y) starts at byte 3 * (x + width * y).
 * Row 0 is the first row in memory; the library's vertical coordinate grows
 * with the row index. The buffer must hold at least width * height * 3 bytes;
 * the library reads and writes no byte outside it.
 *
 * Ownership: the caller owns the FlareParams record and the image. The
 * library reads the record and changes the image only during the call, and
 * keeps no pointer to either afterwards.
 *
 * Calls: one at a time. The library keeps a process-wide list of named flare
 * elements that every call reads and may extend (scripts can register new
 * elements from BMP files, which stay until the library is unloaded), so calls
 * must not overlap. Each call runs to completion on the calling thread; the
 * library starts no threads and takes no locks. A call made while another is
 * still running is refused: it returns 1 at once, without waiting, and
 * touches neither its image nor the list; the running call is not disturbed.
 *
 * Return value: 1 when the arguments are refused (a null image, record or
 * script path) or the call overlaps another, 0 otherwise - including when the
 * script cannot be opened or draws nothing. Nothing else is reported.
 *
 * Limits and edge cases:
 * - The element list holds FLARE_LIST_CAPACITY elements: the four built-ins
 *   and up to 46 registered ones. Once it is full, registerflare registers
 *   nothing for the rest of the library's life.
 * - The stored maps of one list (the built-ins' and every registered
 *   element's, ceil(side * 1.41421354)^2 * 4 bytes each) may take at most
 *   FLARE_MAP_BUDGET_BYTES. A registration that would exceed it registers
 *   nothing, on every platform alike; a fresh 32-bit process holds the whole
 *   budget. Beside its map, each element keeps small tables of where the map
 *   is 0 (16 bytes a map row, and for maps of a side of 512 or less at most
 *   1 MiB more). Bitmaps are refused from their headers, before any pixel is
 *   read.
 * - A width or height of 0 or less draws nothing and touches no byte.
 * - The script path and the bitmap paths a script names are opened as given:
 *   relative paths are relative to the host's current folder. A path that
 *   names a device or a folder is a file that cannot be opened. A script may
 *   be a pipe, read as a stream (the call waits for its writer); a bitmap
 *   must be a regular file.
 * - Script lines are read in pieces of at most FLARE_LINE_BYTES bytes; a
 *   longer line counts as several lines.
 */
#ifndef FLARE_FLARE_H
#define FLARE_FLARE_H

#include <stddef.h>
#include <stdint.h>

#define FLARE_VERSION_MAJOR 1
#define FLARE_VERSION_MINOR 2
#define FLARE_VERSION_PATCH 0

/* Elements one list holds, built-ins included. */
#define FLARE_LIST_CAPACITY 50
/* Bytes of stored maps one list may hold: 576 MiB. */
#define FLARE_MAP_BUDGET_BYTES 603979776
/* Longest piece of a script line read at once. */
#define FLARE_LINE_BYTES 299

#if defined(_WIN32) && !defined(_WIN64)
#define FLARE_CALL __stdcall
#else
#define FLARE_CALL
#endif

#if defined(FLARE_BUILDING_LIBRARY)
#if defined(_WIN32)
#define FLARE_API __declspec(dllexport)
#else
#define FLARE_API __attribute__((visibility("default")))
#endif
#else
#define FLARE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The record the host passes to DoFlare. On 32-bit Windows it is 20 bytes,
 * fields at offsets 0, 4, 8, 12 and 16. */
typedef struct FlareParams {
    const char* scriptPath; /* NUL-terminated path of the flare script, used as given */
    int32_t width;          /* image width in pixels */
    int32_t height;         /* image height in pixels */
    float lightX; /* light position as a fraction of width: 0 is column 0, 1 is column width */
    float lightY; /* light position as a fraction of height: 0 is row 0, 1 is row height */
} FlareParams;

/* Runs the script named by params->scriptPath on image (see the layout above).
 * Returns 1 when image, params or params->scriptPath is null, or when another
 * call is still running; else 0. */
FLARE_API int32_t FLARE_CALL DoFlare(const FlareParams* params, unsigned char* image);

#ifdef __cplusplus
}
#endif

/* The record's layout where pointers are 4 bytes (32-bit Windows, wasm32):
 * 20 bytes, fields at offsets 0, 4, 8, 12 and 16. */
#if defined(__cplusplus)
#define FLARE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FLARE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
#if defined(FLARE_STATIC_ASSERT) && UINTPTR_MAX == 0xFFFFFFFFu
FLARE_STATIC_ASSERT(sizeof(FlareParams) == 20, "FlareParams is 20 bytes");
FLARE_STATIC_ASSERT(offsetof(FlareParams, scriptPath) == 0 && offsetof(FlareParams, width) == 4 &&
                        offsetof(FlareParams, height) == 8 && offsetof(FlareParams, lightX) == 12 &&
                        offsetof(FlareParams, lightY) == 16,
                    "FlareParams field offsets");
#endif

#endif
