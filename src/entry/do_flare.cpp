// The exported entry point and the process-wide element list.
#include <flare/flare.h>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "util/limits.h"

namespace {

// Constructed empty when the library is loaded, destroyed with every element
// when it is unloaded.
flare::MasterFlareList theFlareList(flare::kListCapacity);

}  // namespace

extern "C" FLARE_API int32_t FLARE_CALL DoFlare(const FlareParams* params, unsigned char* image) {
    return flare::flareCall(theFlareList, params, image);
}
