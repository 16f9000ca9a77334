// Compiled once against the library's core and once into the reference
// build, where the core's namespace is renamed and FLARE_REFERENCE_DRAW
// selects the straightforward pipeline.
#include "engine.h"

#include <flare/flare.h>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"

namespace {

void* makeList() { return new flare::MasterFlareList(50); }
void freeList(void* list) { delete static_cast<flare::MasterFlareList*>(list); }
int32_t call(void* list, const FlareParams* params, unsigned char* image) {
    return flare::flareCall(*static_cast<flare::MasterFlareList*>(list), params, image);
}

}  // namespace

#ifdef FLARE_REFERENCE_DRAW
extern const Engine kReferenceEngine = {"reference", makeList, freeList, call};
#else
extern const Engine kVisibleEngine = {"visible", makeList, freeList, call};
#endif
