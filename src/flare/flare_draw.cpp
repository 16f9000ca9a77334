#include "flare/compositing.h"
#include "flare/flare_element.h"
#include "flare/fast/visible_draw.h"

namespace flare {

// FLARE_REFERENCE_DRAW builds the straightforward pipeline instead, for the
// benchmarks that compare the two.
void Flare::draw(unsigned char* image, int32_t x, int32_t y, int32_t imageWidth,
                 int32_t imageHeight) const {
#ifdef FLARE_REFERENCE_DRAW
    drawReference(*this, image, x, y, imageWidth, imageHeight);
#else
    drawVisible(*this, image, x, y, imageWidth, imageHeight);
#endif
}

}  // namespace flare
