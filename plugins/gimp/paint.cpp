#include "paint.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "i18n.h"
#include "script_runner.h"

namespace flaregimp {
namespace {

// Rows read or written at once: one row of GIMP's tiles, and the step of
// the progress bar.
constexpr int kBandRows = 64;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

double secondsSince(gint64 start) {
    return static_cast<double>(g_get_monotonic_time() - start) / 1e6;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char[], FreeDeleter>;

// Zeroed memory, or null when there is not enough.
Block zeroedBlock(size_t bytes) {
    return Block(static_cast<unsigned char*>(std::calloc(bytes, 1)));
}

size_t area(int w, int h) {
    return static_cast<size_t>(w) * static_cast<size_t>(h);
}

// Each update is a call into GIMP: the bar moves in steps of 5%.
void progressBetween(double from, double to, int done, int total) {
    const double step = 0.05;
    const double before = from + (to - from) * (done - kBandRows) / std::max(total, 1);
    const double now = from + (to - from) * done / std::max(total, 1);
    if (done >= total || static_cast<int>(now / step) != static_cast<int>(before / step))
        gimp_progress_update(now);
}

// The library's picture, canvas-sized, 3 bytes a pixel in its order (blue
// first). at() takes coordinates of the drawable.
struct CanvasPicture {
    int width = 0, height = 0;
    int offsetX = 0, offsetY = 0;  // the drawable's offsets on the canvas
    Block bgr;
    unsigned char* at(int x, int y) const {
        return bgr.get() + 3 * (static_cast<size_t>(offsetX + x) +
                                static_cast<size_t>(offsetY + y) * static_cast<size_t>(width));
    }
};

// What one painting works on, in the drawable's coordinates: the
// selection's bounds on the drawable (the region the shadow buffer must
// hold whole), and its part on the canvas (what the flare can reach).
struct Regions {
    Rect region;
    Rect onCanvas;
};

bool findRegions(gint32 image, gint32 drawable, Regions& r) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return false;
    r.region = {x, y, w, h};
    gint ox = 0, oy = 0;
    gimp_drawable_offsets(drawable, &ox, &oy);
    const int x0 = std::max(x, -ox), y0 = std::max(y, -oy);
    const int x1 = std::min(x + w, gimp_image_width(image) - ox);
    const int y1 = std::min(y + h, gimp_image_height(image) - oy);
    r.onCanvas = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// The region's pixels in the drawable's own format, kept from the read to
// the write: what the flare does not change goes back byte for byte.
struct RegionPixels {
    const Babl* native = nullptr;
    size_t pixelBytes = 0;
    Block bytes;
    unsigned char* at(const Rect& region, int x, int y) const {
        return bytes.get() +
               pixelBytes * (static_cast<size_t>(x - region.x) +
                             static_cast<size_t>(y - region.y) * static_cast<size_t>(region.w));
    }
};

// The 8-bit form the flare is computed in: what `flare render` reads from
// a PNG of the same pixels.
const Babl* eightBitFormat(bool hasAlpha) {
    return babl_format(hasAlpha ? "R'G'B'A u8" : "R'G'B' u8");
}

// The rows of part, with the columns of them on the canvas.
Rect onCanvasPart(const Rect& part, const Rect& onCanvas) {
    const int x0 = std::max(part.x, onCanvas.x), y0 = std::max(part.y, onCanvas.y);
    const int x1 = std::min(part.x + part.w, onCanvas.x + onCanvas.w);
    const int y1 = std::min(part.y + part.h, onCanvas.y + onCanvas.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

int rowsOf(const std::vector<Rect>& parts) {
    int rows = 0;
    for (const Rect& part : parts) rows += part.h;
    return rows;
}

// Reads the parts (rectangles of the region) in the drawable's format into
// pixels, and their parts on the canvas in 8 bits into the canvas picture.
void readParts(GeglBuffer* buffer, const Regions& r, const std::vector<Rect>& parts,
               const RegionPixels& pixels, const CanvasPicture& canvas, bool hasAlpha) {
    const Babl* toEight = babl_fish(pixels.native, eightBitFormat(hasAlpha));
    const size_t eightBytes = hasAlpha ? 4 : 3;
    const int stride = static_cast<int>(static_cast<size_t>(r.region.w) * pixels.pixelBytes);
    std::vector<unsigned char> row(static_cast<size_t>(std::max(r.onCanvas.w, 0)) * eightBytes);
    const int total = rowsOf(parts);
    int done = 0;
    for (const Rect& part : parts) {
        const Rect seen = onCanvasPart(part, r.onCanvas);
        for (int band = 0; band < part.h; band += kBandRows) {
            const int rows = std::min(kBandRows, part.h - band);
            const int y0 = part.y + band;
            const GeglRectangle rect{part.x, y0, part.w, rows};
            gegl_buffer_get(buffer, &rect, 1.0, pixels.native, pixels.at(r.region, part.x, y0),
                            stride, GEGL_ABYSS_NONE);
            for (int y = std::max(y0, seen.y);
                 seen.w > 0 && y < std::min(y0 + rows, seen.y + seen.h); ++y) {
                babl_process(toEight, pixels.at(r.region, seen.x, y), row.data(), seen.w);
                unsigned char* d = canvas.at(seen.x, y);
                const unsigned char* e = row.data();
                for (int i = 0; i < seen.w; ++i, e += eightBytes, d += 3) {
                    d[0] = e[2];
                    d[1] = e[1];
                    d[2] = e[0];
                }
            }
            done += rows;
            progressBetween(0.0, 0.4, done, total);
        }
    }
}

// Puts the flare into the kept pixels of one row. Where the drawable is
// 8-bit perceptual, a changed pixel gets the painted bytes: exactly what
// `flare render` writes. Otherwise (more bits, or linear) the pixels the
// flare leaves alone keep their bytes, and each changed one gets the
// flare's 8-bit change added to its own value in R'G'B' double: within one
// 8-bit level of the 8-bit render, with its finer gradations kept.
class RowWriter {
  public:
    RowWriter(const Babl* native, size_t pixelBytes, bool hasAlpha, int width)
        : pixelBytes(pixelBytes),
          eightBytes(hasAlpha ? 4 : 3),
          channels(hasAlpha ? 4 : 3),
          exact(native == eightBitFormat(hasAlpha)),
          toEight(babl_fish(native, eightBitFormat(hasAlpha))),
          toPrecise(babl_fish(native, babl_format(hasAlpha ? "R'G'B'A double" : "R'G'B' double"))),
          fromPrecise(
              babl_fish(babl_format(hasAlpha ? "R'G'B'A double" : "R'G'B' double"), native)),
          eight(static_cast<size_t>(width) * eightBytes),
          changed(static_cast<size_t>(width) * pixelBytes),
          values(static_cast<size_t>(width) * channels),
          changedAt(static_cast<size_t>(width)) {}

    void write(unsigned char* kept, const unsigned char* painted, int width) {
        if (exact) {
            for (int i = 0; i < width; ++i, kept += eightBytes, painted += 3) {
                kept[0] = painted[2];
                kept[1] = painted[1];
                kept[2] = painted[0];
            }
            return;
        }
        babl_process(toEight, kept, eight.data(), width);
        long count = 0;
        for (int i = 0; i < width; ++i) {
            const unsigned char* e = &eight[static_cast<size_t>(i) * eightBytes];
            const unsigned char* p = painted + 3 * static_cast<size_t>(i);
            if (e[0] == p[2] && e[1] == p[1] && e[2] == p[0]) continue;
            std::memcpy(&changed[static_cast<size_t>(count) * pixelBytes],
                        kept + static_cast<size_t>(i) * pixelBytes, pixelBytes);
            changedAt[static_cast<size_t>(count++)] = i;
        }
        if (count == 0) return;  // babl wants at least one pixel
        babl_process(toPrecise, changed.data(), values.data(), count);
        for (long n = 0; n < count; ++n) {
            const size_t i = static_cast<size_t>(changedAt[static_cast<size_t>(n)]);
            const unsigned char* e = &eight[i * eightBytes];
            const unsigned char* p = painted + 3 * i;
            double* v = &values[static_cast<size_t>(n) * channels];
            for (int c = 0; c < 3; ++c) v[c] += (p[2 - c] - e[c]) / 255.0;
        }
        babl_process(fromPrecise, values.data(), changed.data(), count);
        for (long n = 0; n < count; ++n)
            std::memcpy(kept + static_cast<size_t>(changedAt[static_cast<size_t>(n)]) * pixelBytes,
                        &changed[static_cast<size_t>(n) * pixelBytes], pixelBytes);
    }

  private:
    size_t pixelBytes, eightBytes, channels;
    bool exact;
    const Babl *toEight, *toPrecise, *fromPrecise;
    std::vector<unsigned char> eight, changed;
    std::vector<double> values;
    std::vector<int> changedAt;
};

// Writes the parts, painted, into the shadow buffer or the drawable.
void writeParts(GeglBuffer* shadow, const Regions& r, const std::vector<Rect>& parts,
                const RegionPixels& pixels, const CanvasPicture& canvas, bool hasAlpha) {
    RowWriter writer(pixels.native, pixels.pixelBytes, hasAlpha, std::max(r.onCanvas.w, 0));
    const int stride = static_cast<int>(static_cast<size_t>(r.region.w) * pixels.pixelBytes);
    const int total = rowsOf(parts);
    int done = 0;
    for (const Rect& part : parts) {
        const Rect seen = onCanvasPart(part, r.onCanvas);
        for (int band = 0; band < part.h; band += kBandRows) {
            const int rows = std::min(kBandRows, part.h - band);
            const int y0 = part.y + band;
            for (int y = std::max(y0, seen.y);
                 seen.w > 0 && y < std::min(y0 + rows, seen.y + seen.h); ++y)
                writer.write(pixels.at(r.region, seen.x, y), canvas.at(seen.x, y), seen.w);
            const GeglRectangle rect{part.x, y0, part.w, rows};
            gegl_buffer_set(shadow, &rect, 0, pixels.native, pixels.at(r.region, part.x, y0),
                            stride);
            done += rows;
            progressBetween(0.6, 1.0, done, total);
        }
    }
}

// Whether any byte from first to last is not 0, eight at a time.
bool anyNonZero(const unsigned char* first, const unsigned char* last) {
    uint64_t any = 0;
    for (; last - first >= 8; first += 8) {
        uint64_t word;
        std::memcpy(&word, first, 8);
        any |= word;
    }
    for (; first < last; ++first) any |= *first;
    return any != 0;
}

// GIMP's tiles, which the plug-in's pixels travel in one by one.
constexpr int kTileSide = 64;

// The rectangles of whole tiles (of the drawable, cut to the canvas) on
// which the flare, painted on black, lit any pixel: outside them it changes
// nothing. Tiles in a row join into runs, and equal runs of rows below one
// another into one rectangle.
std::vector<Rect> litParts(const CanvasPicture& light, const Rect& onCanvas, int& litTiles,
                           int& allTiles) {
    std::vector<Rect> parts;
    // Drawable coordinates on the canvas are never negative.
    const int firstColumn = onCanvas.x / kTileSide * kTileSide;
    const int firstRow = onCanvas.y / kTileSide * kTileSide;
    const int columns = (onCanvas.x + onCanvas.w - firstColumn + kTileSide - 1) / kTileSide;
    std::vector<char> lit(static_cast<size_t>(columns));
    litTiles = allTiles = 0;
    for (int ty = firstRow; ty < onCanvas.y + onCanvas.h; ty += kTileSide) {
        const int y0 = std::max(ty, onCanvas.y),
                  y1 = std::min(ty + kTileSide, onCanvas.y + onCanvas.h);
        std::fill(lit.begin(), lit.end(), 0);
        for (int c = 0; c < columns; ++c) {
            const int x0 = std::max(firstColumn + c * kTileSide, onCanvas.x);
            const int x1 = std::min(firstColumn + (c + 1) * kTileSide, onCanvas.x + onCanvas.w);
            if (x0 >= x1) continue;
            ++allTiles;
            for (int y = y0; y < y1 && !lit[static_cast<size_t>(c)]; ++y)
                lit[static_cast<size_t>(c)] = anyNonZero(light.at(x0, y), light.at(x1, y));
            litTiles += lit[static_cast<size_t>(c)];
        }
        std::vector<Rect> row;
        for (int c = 0; c < columns;) {
            if (!lit[static_cast<size_t>(c)]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < columns && lit[static_cast<size_t>(end)]) ++end;
            const int x0 = std::max(firstColumn + c * kTileSide, onCanvas.x);
            const int x1 = std::min(firstColumn + end * kTileSide, onCanvas.x + onCanvas.w);
            row.push_back({x0, y0, x1 - x0, y1 - y0});
            c = end;
        }
        // A run under an equal one of the row above extends it.
        for (const Rect& run : row) {
            bool joined = false;
            for (Rect& part : parts) {
                if (part.x == run.x && part.w == run.w && part.y + part.h == run.y) {
                    part.h += run.h;
                    joined = true;
                    break;
                }
            }
            if (!joined) parts.push_back(run);
        }
    }
    return parts;
}

// Merges the shadow buffer into the drawable through the selection.
void mergeShadow(gint32 drawable, GeglBuffer* shadow, const Rect& region) {
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, region.x, region.y, region.w, region.h);
}

const char* outOfMemory() {
    return _("Not enough memory to paint a flare on an image of this size.");
}

// Puts the drawable's pixels, as they are now, on the undo stack, so that
// the plug-in may write into the drawable itself instead of its shadow:
// GIMP 2.10 gives plug-ins no call for this other than the shadow merge,
// whose selection of the lit tiles took longer than all the rest of a call.
// Two wrap-around offsets that cancel out each push the pixels as they were
// and leave them exactly as they are (the tiles are only moved); undoing the
// caller's group brings back the first ones. A step of 128 pixels moves
// whole tiles of GIMP's own buffers, which are shared rather than copied: 15
// ms for a 6000 x 4000 layer, against 70 for a step of 64. The drawable must
// be wider than the step, or the offsets would change nothing at all.
constexpr int kUndoOffset = 128;

void pushPixelsUndo(gint32 drawable) {
    gimp_drawable_offset(drawable, TRUE, GIMP_OFFSET_TRANSPARENT, kUndoOffset, 0);
    gimp_drawable_offset(drawable, TRUE, GIMP_OFFSET_TRANSPARENT, -kUndoOffset, 0);
}

// More lit tiles than this share, and the parts are not worth the flare's
// second run.
constexpr double kMostTiles = 0.75;

// Reads the region, paints the canvas-sized picture and writes the region
// back. The flare's blend is per pixel, so the black around the drawable's
// part of the canvas changes nothing on it. Without a selection, the flare
// is first painted on black: only the tiles it lights are then read,
// painted and written straight into the drawable, after pushing its undo
// (the pixels travel to and from GIMP tile by tile, the larger part of the
// time on a large picture). With a selection, every tile of its bounds goes
// through the shadow buffer, whose merge applies it.
bool paintInPlace(gint32 image, gint32 drawable, const FlareSettings& s, PaintTimes& times,
                  std::string& message) {
    Regions r;
    if (!findRegions(image, drawable, r) || r.onCanvas.empty()) return true;
    CanvasPicture canvas;
    canvas.width = gimp_image_width(image);
    canvas.height = gimp_image_height(image);
    gimp_drawable_offsets(drawable, &canvas.offsetX, &canvas.offsetY);
    canvas.bgr = zeroedBlock(area(canvas.width, canvas.height) * 3);
    const bool hasAlpha = gimp_drawable_has_alpha(drawable);
    RegionPixels pixels;
    pixels.native = gimp_drawable_get_format(drawable);
    pixels.pixelBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(pixels.native));
    pixels.bytes = Block(
        static_cast<unsigned char*>(std::malloc(area(r.region.w, r.region.h) * pixels.pixelBytes)));
    if (!canvas.bgr || !pixels.bytes) {
        message = outOfMemory();
        return false;
    }
    const float lightX = static_cast<float>(s.lightX), lightY = static_cast<float>(s.lightY);

    std::vector<Rect> parts{r.region};
    bool litOnly = false;  // the lit parts alone, written straight into the drawable
    if (gimp_selection_is_empty(image) && gimp_drawable_width(drawable) > kUndoOffset) {
        const gint64 start = g_get_monotonic_time();
        runScript(s.script, canvas.bgr.get(), canvas.width, canvas.height, lightX, lightY);
        int litTiles = 0, allTiles = 0;
        std::vector<Rect> lit = litParts(canvas, r.onCanvas, litTiles, allTiles);
        times.flare += secondsSince(start);
        if (lit.empty()) return true;  // the flare lights nothing here
        // The tiles the flare left black are black as before; the lit ones
        // are read over.
        if (litTiles <= kMostTiles * allTiles) {
            parts = lit;
            litOnly = true;
        }
    }

    gint64 start = g_get_monotonic_time();
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    readParts(buffer, r, parts, pixels, canvas, hasAlpha);
    g_object_unref(buffer);
    times.read = secondsSince(start);

    start = g_get_monotonic_time();
    runScript(s.script, canvas.bgr.get(), canvas.width, canvas.height, lightX, lightY);
    times.flare += secondsSince(start);
    gimp_progress_update(0.6);

    start = g_get_monotonic_time();
    if (litOnly) {
        pushPixelsUndo(drawable);
        GeglBuffer* target = gimp_drawable_get_buffer(drawable);
        writeParts(target, r, parts, pixels, canvas, hasAlpha);
        gegl_buffer_flush(target);
        g_object_unref(target);
        for (const Rect& part : parts)
            gimp_drawable_update(drawable, part.x, part.y, part.w, part.h);
    } else {
        GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
        writeParts(shadow, r, parts, pixels, canvas, hasAlpha);
        mergeShadow(drawable, shadow, r.region);
    }
    times.write = secondsSince(start);
    return true;
}

// Writes the flare of the parts (canvas coordinates) into a canvas-sized
// layer as R'G'B'(A) u8, opaque.
void writeFlare(GeglBuffer* target, const std::vector<Rect>& parts, const CanvasPicture& canvas,
                bool hasAlpha) {
    const size_t bytes = hasAlpha ? 4 : 3;
    int widest = 0;
    for (const Rect& part : parts) widest = std::max(widest, part.w);
    std::vector<unsigned char> band(area(widest, kBandRows) * bytes);
    const int total = rowsOf(parts);
    int done = 0;
    for (const Rect& part : parts) {
        for (int row = 0; row < part.h; row += kBandRows) {
            const int rows = std::min(kBandRows, part.h - row);
            unsigned char* d = band.data();
            for (int y = part.y + row; y < part.y + row + rows; ++y) {
                const unsigned char* p = canvas.at(part.x, y);
                for (int i = 0; i < part.w; ++i, p += 3, d += bytes) {
                    d[0] = p[2];
                    d[1] = p[1];
                    d[2] = p[0];
                    if (hasAlpha) d[3] = 255;
                }
            }
            const GeglRectangle rect{part.x, part.y + row, part.w, rows};
            gegl_buffer_set(target, &rect, 0, eightBitFormat(hasAlpha), band.data(),
                            GEGL_AUTO_ROWSTRIDE);
            done += rows;
            progressBetween(0.6, 1.0, done, total);
        }
    }
}

// The flare alone, painted on black of the canvas's size, on a new layer in
// Screen mode (blending in perceptual RGB, as the library does) just above
// the drawable. Without a selection the layer is opaque and has no alpha: a
// new layer is black, so only the tiles the flare lights are written, into
// the layer itself (its undo is its creation). With a selection it has
// alpha, opaque in the selection and transparent elsewhere, written through
// the shadow buffer.
bool paintAsLayer(gint32 image, gint32 drawable, const FlareSettings& s, PaintTimes& times,
                  std::string& message) {
    CanvasPicture canvas;
    canvas.width = gimp_image_width(image);
    canvas.height = gimp_image_height(image);
    canvas.bgr = zeroedBlock(area(canvas.width, canvas.height) * 3);
    if (!canvas.bgr) {
        message = outOfMemory();
        return false;
    }
    gint64 start = g_get_monotonic_time();
    runScript(s.script, canvas.bgr.get(), canvas.width, canvas.height, static_cast<float>(s.lightX),
              static_cast<float>(s.lightY));
    times.flare = secondsSince(start);
    gimp_progress_update(0.6);

    start = g_get_monotonic_time();
    const bool whole = gimp_selection_is_empty(image);
    const gint32 layer =
        gimp_layer_new(image, _("Flare"), canvas.width, canvas.height,
                       whole ? GIMP_RGB_IMAGE : GIMP_RGBA_IMAGE, 100.0, GIMP_LAYER_MODE_SCREEN);
    if (layer == -1) {
        message = _("GIMP could not make the flare's layer.");
        return false;
    }
    gimp_layer_set_blend_space(layer, GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL);
    const bool onLayer = gimp_item_is_layer(drawable);
    gimp_image_insert_layer(image, layer, onLayer ? gimp_item_get_parent(drawable) : 0,
                            onLayer ? gimp_image_get_item_position(image, drawable) : 0);
    Regions r;
    if (whole) {
        findRegions(image, layer, r);
        int litTiles = 0, allTiles = 0;
        const std::vector<Rect> parts = litParts(canvas, r.onCanvas, litTiles, allTiles);
        GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
        writeFlare(buffer, parts, canvas, false);
        gegl_buffer_flush(buffer);
        g_object_unref(buffer);
        for (const Rect& part : parts) gimp_drawable_update(layer, part.x, part.y, part.w, part.h);
    } else {
        gimp_drawable_fill(layer, GIMP_FILL_TRANSPARENT);
        if (findRegions(image, layer, r)) {
            GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(layer);
            writeFlare(shadow, {r.region}, canvas, true);
            mergeShadow(layer, shadow, r.region);
        }
    }
    times.write = secondsSince(start);
    return true;
}

// One undo step, ended however the painting ends.
class UndoGroup {
  public:
    explicit UndoGroup(gint32 image) : image(image) { gimp_image_undo_group_start(image); }
    ~UndoGroup() { gimp_image_undo_group_end(image); }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

  private:
    gint32 image;
};

}  // namespace

bool paintFlare(gint32 image, gint32 drawable, const FlareSettings& settings, PaintTimes& times,
                std::string& message) {
    try {
        gimp_progress_init(_("Painting the flare"));
        UndoGroup group(image);
        const bool painted = settings.asLayer
                                 ? paintAsLayer(image, drawable, settings, times, message)
                                 : paintInPlace(image, drawable, settings, times, message);
        gimp_progress_update(1.0);
        return painted;
    } catch (const std::bad_alloc&) {
        message = outOfMemory();
        return false;
    }
}

}  // namespace flaregimp
