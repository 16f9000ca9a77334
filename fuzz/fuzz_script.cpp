// Fuzzes the script interpreter: the input is a whole script, run as DoFlare
// runs it (built-in elements present) on two small images. Relative bitmap
// paths resolve against fuzz/bitmaps, whose a.bmp .. f.bmp registerflare
// lines can name. The list with the built-ins is kept from input to input
// (each drawflare sets every drawing parameter before it draws, so nothing
// carries over) and rebuilt whenever a run registered something.
#include <flare/flare.h>

#include <cstdint>
#include <cstdlib>

#include "entry/flare_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "fuzz_support.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace {

fuzz::MemoryFile* script = nullptr;
flare::MasterFlareList* list = nullptr;
constexpr int32_t kBuiltIns = flare::kBuiltInShapeCount;

void freshList() {
    delete list;
    list = new flare::MasterFlareList(flare::kListCapacity);
    flare::addBuiltInFlares(*list);
    if (list->getCount() != kBuiltIns) std::abort();
}

// Every entry has a name and an element with a map: registerflare adds
// nothing it could not complete.
void checkList(const flare::MasterFlareList& held) {
    if (held.getCount() < kBuiltIns || held.getCount() > held.getCapacity()) std::abort();
    for (int32_t i = 0; i < held.getCount(); ++i) {
        if (held.nameAt(i) == nullptr || held.flareAt(i) == nullptr) std::abort();
        if (held.flareAt(i)->getMap() == nullptr || held.flareAt(i)->getMapSize() <= 0) {
            std::abort();
        }
    }
}

void runOn(int32_t width, int32_t height, float lightX, float lightY, bool observe) {
    fuzz::Image image(width, height);
    fuzz::TouchingObserver observer;
    flare::ScriptOptions options;
    options.baseFolder = FLARE_FUZZ_BITMAPS;
    options.observer = observe ? &observer : nullptr;
    FlareParams params{script->path(), width, height, lightX, lightY};
    if (flare::flareCall(*list, &params, image.data(), &options) != 0) std::abort();
    checkList(*list);
    if (list->getCount() != kBuiltIns) freshList();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    script = new fuzz::MemoryFile("script");
    freshList();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script->write(data, size);
    runOn(37, 23, 0.3f, 0.6f, true);
    runOn(1, 1, 0.5f, 0.5f, false);
    return 0;
}
