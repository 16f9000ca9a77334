/*
 * Collects a script run's draws in a growing array so that they can be made later. If the array
 * cannot grow, the draws held so far are made at once and later ones go straight to the image, so
 * script order holds either way.
 */
#include "entry/draw_recording.h"

#include <cstdlib>
#include <cstring>

#include "flare/flare_element.h"

namespace flare {

void DrawRecording::record(void* recording, const Flare& element, unsigned char* image, int32_t x,
                           int32_t y, int32_t width, int32_t height) {
    static_cast<DrawRecording*>(recording)->add(elementDrawOf(element, x, y), image, width, height);
}

void DrawRecording::add(const ElementDraw& draw, unsigned char* image, int32_t width,
                        int32_t height) {
    // After the fallback, count and capacity are both 0, so without the direct test every draw
    // would try to allocate again.
    if (!direct && recordedCount == capacity) {
        // Capacity runs 0, 32, 64, 128; a doubling past INT32_MAX gives 0, handled as a failed
        // allocation.
        const int32_t grown = capacity < 32 ? 32 : (capacity <= INT32_MAX / 2 ? capacity * 2 : 0);
        void* larger = grown > 0 ? std::realloc(recorded.get(), static_cast<std::size_t>(grown) *
                                                                    sizeof(ElementDraw))
                                 : nullptr;
        if (larger == nullptr) {
            // No room to record: what is recorded is drawn now, in order, and
            // from here on each draw as the script reaches it.
            for (int32_t i = 0; i < recordedCount; ++i)
                drawVisibleRows(recorded[static_cast<std::size_t>(i)], image, width, height, 0,
                                height);
            recorded.reset(nullptr);
            recordedCount = 0;
            capacity = 0;
            direct = true;
        } else {
            // realloc has already disposed of the old block, so it must be let go here, not freed
            // again.
            recorded.release();
            recorded.reset(static_cast<ElementDraw*>(larger));
            capacity = grown;
        }
    }
    if (direct) {
        drawVisibleRows(draw, image, width, height, 0, height);
        return;
    }
    recorded[static_cast<std::size_t>(recordedCount++)] = draw;
}

}  // namespace flare
