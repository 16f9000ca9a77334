// The draws of one script run, recorded through the interpreter's draw hook
// to be made later.
#pragma once

#include <cstdint>

#include "flare/fast/visible_draw.h"
#include "util/owned.h"

namespace flare {

class Flare;

class DrawRecording {
  public:
    // The hook to give the interpreter, with this recording as its context.
    static void record(void* recording, const Flare& element, unsigned char* image, int32_t x,
                       int32_t y, int32_t width, int32_t height);

    // The recorded draws, in script order; none once the recording has
    // given up (see drewDirectly).
    const ElementDraw* draws() const { return recorded.get(); }
    int32_t count() const { return recordedCount; }

    // True when the record could not grow: the draws were then made as the
    // script reached them (those recorded before at the first failure), and
    // nothing is left to draw.
    bool drewDirectly() const { return direct; }

  private:
    void add(const ElementDraw& draw, unsigned char* image, int32_t width, int32_t height);

    MallocArray<ElementDraw> recorded;
    int32_t recordedCount = 0;
    int32_t capacity = 0;
    bool direct = false;
};

}  // namespace flare
