#include "script_runner.h"

#include <flare/flare.h>

#include "entry/element_cache.h"
#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace flaregimp {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void runScript(const char* scriptPath, unsigned char* bgr, int32_t width, int32_t height,
               float lightX, float lightY) {
    // A list of this run's own: what one script registers can never change
    // what the next one draws. The process's cache of decoded elements
    // lends the list the built-ins and every bitmap read before, so that
    // the dialog's previews and the painting after them read each bitmap
    // once.
    flare::MasterFlareList list(flare::kListCapacity);
    const std::string folder = folderOf(scriptPath);
    flare::ScriptOptions options;
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    if (flare::ElementCache* cache = flare::ElementCache::shared()) {
        options.bitmapStore = cache->store();
        flare::ElementCache::addBuiltIns(list);
    }
    FlareParams params{scriptPath, width, height, lightX, lightY};
    flare::flareCall(list, &params, bgr, &options);
}

}  // namespace flaregimp
