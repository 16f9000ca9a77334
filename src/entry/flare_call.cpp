#include "entry/flare_call.h"

#include <flare/flare.h>

#include "entry/float_environment.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"

namespace flare {

int32_t flareCall(MasterFlareList& list, const FlareParams* params, unsigned char* image,
                  const ScriptOptions* options) {
    if (image == nullptr) return 1;
    if (params == nullptr) return 1;
    if (params->scriptPath == nullptr) return 1;

    FloatEnvironmentGuard defaultEnvironment;
    // The built-ins are created together, all or none, before any script
    // runs, so the first of them is missing exactly until they are there.
    // When they cannot be made (memory ran out), the call draws nothing and
    // changes nothing, and the next call is again a first call.
    if (list.find(kBuiltInShapes[0].name) == nullptr && !addBuiltInFlares(list)) return 0;
    runFlareScript(list, params->scriptPath, image, params->width, params->height, params->lightX,
                   params->lightY, options);
    return 0;
}

}  // namespace flare
