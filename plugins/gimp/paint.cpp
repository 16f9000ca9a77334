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
};

double secondsSince(gint64 start) {
    return static_cast<double>(g_get_monotonic_time() - start) / 1e6;
}

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Block = std::unique_ptr<unsigned char[], FreeDeleter>;

// Zeroed memory for a whole picture, or null when there is not enough.
Block zeroedBlock(size_t bytes) {
    return Block(static_cast<unsigned char*>(std::calloc(bytes, 1)));
}

// The part of the drawable to paint, in the drawable's coordinates: the
// selection's bounds on it, cut to the canvas. False when that is empty.
bool paintRegion(gint32 image, gint32 drawable, Rect& region) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return false;
    gint ox = 0, oy = 0;
    gimp_drawable_offsets(drawable, &ox, &oy);
    const int x0 = std::max(x, -ox), y0 = std::max(y, -oy);
    const int x1 = std::min(x + w, gimp_image_width(image) - ox);
    const int y1 = std::min(y + h, gimp_image_height(image) - oy);
    if (x0 >= x1 || y0 >= y1) return false;
    region = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

// The library's picture, canvas-sized: the region of the drawable sits
// where it falls on the canvas, everything else is black. The flare's
// blend is per pixel, so what lies outside the region changes nothing in it.
struct CanvasPicture {
    int width = 0, height = 0;
    int originX = 0, originY = 0;  // the canvas position of the region's corner
    Block bgr;
    unsigned char* at(int regionX, int regionY) const {
        return bgr.get() +
               3 * (static_cast<size_t>(originX + regionX) +
                    static_cast<size_t>(originY + regionY) * static_cast<size_t>(width));
    }
    size_t bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 3; }
};

// Swaps red and blue in rows of the region: the drawable's order and the
// library's are each other's mirror.
void swapRedBlue(const CanvasPicture& canvas, const Rect& region, int row0, int rows) {
    for (int j = row0; j < row0 + rows; ++j) {
        unsigned char* p = canvas.at(0, j);
        for (int i = 0; i < region.w; ++i, p += 3) std::swap(p[0], p[2]);
    }
}

void progressBetween(double from, double to, int done, int total) {
    gimp_progress_update(from + (to - from) * done / std::max(total, 1));
}

// Reads the region as R'G'B'(A) u8 into the canvas picture, keeping the
// alpha samples aside in alpha (region-sized) when the drawable has them.
void readRegion(GeglBuffer* buffer, const Rect& region, const CanvasPicture& canvas,
                unsigned char* alpha) {
    std::vector<unsigned char> band;
    if (alpha != nullptr) band.resize(static_cast<size_t>(region.w) * kBandRows * 4);
    for (int row = 0; row < region.h; row += kBandRows) {
        const int rows = std::min(kBandRows, region.h - row);
        const GeglRectangle rect{region.x, region.y + row, region.w, rows};
        if (alpha == nullptr) {
            gegl_buffer_get(buffer, &rect, 1.0, babl_format("R'G'B' u8"), canvas.at(0, row),
                            canvas.width * 3, GEGL_ABYSS_NONE);
            swapRedBlue(canvas, region, row, rows);
        } else {
            gegl_buffer_get(buffer, &rect, 1.0, babl_format("R'G'B'A u8"), band.data(),
                            region.w * 4, GEGL_ABYSS_NONE);
            const unsigned char* s = band.data();
            for (int j = 0; j < rows; ++j) {
                unsigned char* d = canvas.at(0, row + j);
                unsigned char* a = alpha + static_cast<size_t>(row + j) * region.w;
                for (int i = 0; i < region.w; ++i, s += 4, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    a[i] = s[3];
                }
            }
        }
        progressBetween(0.0, 0.4, row + rows, region.h);
    }
}

// Writes the painted region back as R'G'B'(A) u8: for 8-bit perceptual
// drawables this is exactly what `flare render` writes.
void writeRegionU8(GeglBuffer* shadow, const Rect& region, const CanvasPicture& canvas,
                   const unsigned char* alpha) {
    std::vector<unsigned char> band;
    if (alpha != nullptr) band.resize(static_cast<size_t>(region.w) * kBandRows * 4);
    for (int row = 0; row < region.h; row += kBandRows) {
        const int rows = std::min(kBandRows, region.h - row);
        const GeglRectangle rect{region.x, region.y + row, region.w, rows};
        if (alpha == nullptr) {
            swapRedBlue(canvas, region, row, rows);
            gegl_buffer_set(shadow, &rect, 0, babl_format("R'G'B' u8"), canvas.at(0, row),
                            canvas.width * 3);
        } else {
            unsigned char* d = band.data();
            for (int j = 0; j < rows; ++j) {
                const unsigned char* s = canvas.at(0, row + j);
                const unsigned char* a = alpha + static_cast<size_t>(row + j) * region.w;
                for (int i = 0; i < region.w; ++i, s += 3, d += 4) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    d[3] = a[i];
                }
            }
            gegl_buffer_set(shadow, &rect, 0, babl_format("R'G'B'A u8"), band.data(), region.w * 4);
        }
        progressBetween(0.6, 1.0, row + rows, region.h);
    }
}

// Writes the painted region back into a drawable of more precision, or a
// linear one: pixels the flare left alone keep their bytes exactly; each
// pixel it changed gets the flare's 8-bit change added to its own value in
// R'G'B' double, so that it stays within one 8-bit level of the 8-bit
// render and keeps its finer gradations.
void writeRegionPrecise(GeglBuffer* buffer, GeglBuffer* shadow, const Rect& region,
                        const CanvasPicture& painted, const CanvasPicture& before, bool hasAlpha) {
    const Babl* native = gegl_buffer_get_format(buffer);
    const Babl* precise = babl_format(hasAlpha ? "R'G'B'A double" : "R'G'B' double");
    const Babl* toPrecise = babl_fish(native, precise);
    const Babl* toNative = babl_fish(precise, native);
    const size_t pixelBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(native));
    const size_t channels = hasAlpha ? 4 : 3;
    const size_t bandPixels = static_cast<size_t>(region.w) * kBandRows;
    std::vector<unsigned char> band(bandPixels * pixelBytes), changed(bandPixels * pixelBytes);
    std::vector<double> values(bandPixels * channels);
    std::vector<int> changedIndex(bandPixels);
    for (int row = 0; row < region.h; row += kBandRows) {
        const int rows = std::min(kBandRows, region.h - row);
        const GeglRectangle rect{region.x, region.y + row, region.w, rows};
        gegl_buffer_get(buffer, &rect, 1.0, native, band.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        long count = 0;
        for (int j = 0; j < rows; ++j) {
            const unsigned char* p = painted.at(0, row + j);
            const unsigned char* b = before.at(0, row + j);
            for (int i = 0; i < region.w; ++i, p += 3, b += 3) {
                if (p[0] == b[0] && p[1] == b[1] && p[2] == b[2]) continue;
                const int k = j * region.w + i;
                std::memcpy(&changed[static_cast<size_t>(count) * pixelBytes],
                            &band[static_cast<size_t>(k) * pixelBytes], pixelBytes);
                changedIndex[static_cast<size_t>(count++)] = k;
            }
        }
        babl_process(toPrecise, changed.data(), values.data(), count);
        for (long n = 0; n < count; ++n) {
            const int k = changedIndex[static_cast<size_t>(n)];
            const unsigned char* p = painted.at(k % region.w, row + k / region.w);
            const unsigned char* b = before.at(k % region.w, row + k / region.w);
            double* v = &values[static_cast<size_t>(n) * channels];
            for (int c = 0; c < 3; ++c) v[c] += (p[2 - c] - b[2 - c]) / 255.0;
        }
        babl_process(toNative, values.data(), changed.data(), count);
        for (long n = 0; n < count; ++n)
            std::memcpy(
                &band[static_cast<size_t>(changedIndex[static_cast<size_t>(n)]) * pixelBytes],
                &changed[static_cast<size_t>(n) * pixelBytes], pixelBytes);
        gegl_buffer_set(shadow, &rect, 0, native, band.data(), GEGL_AUTO_ROWSTRIDE);
        progressBetween(0.6, 1.0, row + rows, region.h);
    }
}

// Merges the shadow buffer into the drawable through the selection.
void mergeShadow(gint32 drawable, GeglBuffer* shadow, const Rect& region) {
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, region.x, region.y, region.w, region.h);
}

bool paintInPlace(gint32 image, gint32 drawable, const FlareSettings& s, PaintTimes& times,
                  std::string& message) {
    Rect region;
    if (!paintRegion(image, drawable, region)) return true;  // nothing of it is on the canvas
    gint ox = 0, oy = 0;
    gimp_drawable_offsets(drawable, &ox, &oy);
    CanvasPicture canvas;
    canvas.width = gimp_image_width(image);
    canvas.height = gimp_image_height(image);
    canvas.originX = ox + region.x;
    canvas.originY = oy + region.y;
    canvas.bgr = zeroedBlock(canvas.bytes());
    const bool hasAlpha = gimp_drawable_has_alpha(drawable);
    Block alpha;
    if (hasAlpha)
        alpha = zeroedBlock(static_cast<size_t>(region.w) * static_cast<size_t>(region.h));
    // Only 8-bit perceptual pixels come back unchanged from an 8-bit read.
    const bool exact = gimp_image_get_precision(image) == GIMP_PRECISION_U8_GAMMA;
    CanvasPicture before;
    if (!exact) {
        before = {canvas.width, canvas.height, canvas.originX, canvas.originY,
                  Block(static_cast<unsigned char*>(std::malloc(canvas.bytes())))};
    }
    if (!canvas.bgr || (hasAlpha && !alpha) || (!exact && !before.bgr)) {
        message = _("Not enough memory to paint a flare on an image of this size.");
        return false;
    }

    gint64 start = g_get_monotonic_time();
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    readRegion(buffer, region, canvas, alpha.get());
    if (!exact) std::memcpy(before.bgr.get(), canvas.bgr.get(), canvas.bytes());
    times.read = secondsSince(start);

    start = g_get_monotonic_time();
    runScript(s.script, canvas.bgr.get(), canvas.width, canvas.height, static_cast<float>(s.lightX),
              static_cast<float>(s.lightY));
    times.flare = secondsSince(start);
    gimp_progress_update(0.6);

    start = g_get_monotonic_time();
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    if (exact)
        writeRegionU8(shadow, region, canvas, alpha.get());
    else
        writeRegionPrecise(buffer, shadow, region, canvas, before, hasAlpha);
    g_object_unref(buffer);
    mergeShadow(drawable, shadow, region);
    times.write = secondsSince(start);
    return true;
}

// The flare alone, painted on black of the canvas's size, on a new layer in
// Screen mode (blending in perceptual RGB, as the library does) just above
// the drawable. Outside the selection the layer stays transparent.
bool paintAsLayer(gint32 image, gint32 drawable, const FlareSettings& s, PaintTimes& times,
                  std::string& message) {
    CanvasPicture canvas;
    canvas.width = gimp_image_width(image);
    canvas.height = gimp_image_height(image);
    canvas.bgr = zeroedBlock(canvas.bytes());
    if (!canvas.bgr) {
        message = _("Not enough memory to paint a flare on an image of this size.");
        return false;
    }
    gint64 start = g_get_monotonic_time();
    runScript(s.script, canvas.bgr.get(), canvas.width, canvas.height, static_cast<float>(s.lightX),
              static_cast<float>(s.lightY));
    times.flare = secondsSince(start);
    gimp_progress_update(0.6);

    start = g_get_monotonic_time();
    const gint32 layer = gimp_layer_new(image, _("Flare"), canvas.width, canvas.height,
                                        GIMP_RGBA_IMAGE, 100.0, GIMP_LAYER_MODE_SCREEN);
    if (layer == -1) {
        message = _("GIMP could not make the flare's layer.");
        return false;
    }
    gimp_layer_set_blend_space(layer, GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL);
    const bool onLayer = gimp_item_is_layer(drawable);
    gimp_image_insert_layer(image, layer, onLayer ? gimp_item_get_parent(drawable) : 0,
                            onLayer ? gimp_image_get_item_position(image, drawable) : 0);
    gimp_drawable_fill(layer, GIMP_FILL_TRANSPARENT);
    Rect region;
    if (paintRegion(image, layer, region)) {
        canvas.originX = region.x;
        canvas.originY = region.y;
        Block opaque = zeroedBlock(static_cast<size_t>(region.w) * static_cast<size_t>(region.h));
        if (!opaque) {
            message = _("Not enough memory to paint a flare on an image of this size.");
            return false;
        }
        std::memset(opaque.get(), 255,
                    static_cast<size_t>(region.w) * static_cast<size_t>(region.h));
        GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(layer);
        writeRegionU8(shadow, region, canvas, opaque.get());
        mergeShadow(layer, shadow, region);
    }
    times.write = secondsSince(start);
    return true;
}

}  // namespace

bool paintFlare(gint32 image, gint32 drawable, const FlareSettings& settings, PaintTimes& times,
                std::string& message) {
    // One undo step, ended however the painting ends.
    struct UndoGroup {
        gint32 image;
        explicit UndoGroup(gint32 i) : image(i) { gimp_image_undo_group_start(image); }
        ~UndoGroup() { gimp_image_undo_group_end(image); }
    };
    try {
        gimp_progress_init(_("Painting the flare"));
        UndoGroup group(image);
        const bool painted = settings.asLayer
                                 ? paintAsLayer(image, drawable, settings, times, message)
                                 : paintInPlace(image, drawable, settings, times, message);
        gimp_progress_update(1.0);
        return painted;
    } catch (const std::bad_alloc&) {
        message = _("Not enough memory to paint a flare on an image of this size.");
        return false;
    }
}

}  // namespace flaregimp
