// The exported entry point and the process-wide element list.
#include <flare/flare.h>

#include <atomic>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "util/limits.h"

namespace {

// Constructed empty when the library is loaded, destroyed with every element
// when it is unloaded.
flare::MasterFlareList theFlareList(flare::kListCapacity);

// Set while a call uses theFlareList. Calls must not overlap; one that does
// all the same finds the flag set and is refused, so that it can neither
// draw from a list in the middle of a change nor add the built-ins twice.
// Nothing ever waits for it: the library takes no locks.
std::atomic_flag theFlareListInUse;

}  // namespace

extern "C" FLARE_API int32_t FLARE_CALL DoFlare(const FlareParams* params, unsigned char* image) {
    if (theFlareListInUse.test_and_set(std::memory_order_acquire)) return 1;
    const int32_t result = flare::flareCall(theFlareList, params, image);
    theFlareListInUse.clear(std::memory_order_release);
    return result;
}
