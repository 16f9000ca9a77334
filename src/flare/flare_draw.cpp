/*
 * Forwards drawing to drawVisible and discards its result, so a skipped draw goes unreported.
 */
#include "flare/fast/visible_draw.h"
#include "flare/flare_element.h"

namespace flare {

void Flare::draw(unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight) const {
    drawVisible(*this, image, x, y, imageWidth, imageHeight);
}

}  // namespace flare
