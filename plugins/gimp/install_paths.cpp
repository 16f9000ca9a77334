#include "install_paths.h"

#include <unistd.h>

#include <string>

#include "script_runner.h"

namespace flaregimp {
std::string pluginFolder() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return folderOf(self);
}

namespace {

bool hasExamples(const std::string& folder) {
    return access((folder + "/classic.flare").c_str(), R_OK) == 0;
}

}  // namespace

std::string examplesFolder() {
    // The install rules give the way from the plug-in's folder to the
    // examples, so that a staged or relocated prefix still finds them.
    const std::string installed = pluginFolder() + "/" FLARE_GIMP_EXAMPLES_FROM_PLUGIN;
    if (hasExamples(installed)) return installed;
    if (hasExamples(FLARE_EXAMPLES_DIR)) return FLARE_EXAMPLES_DIR;
    return "";
}

const char* localeFolder() {
    static const std::string folder = pluginFolder() + "/" FLARE_GIMP_LOCALE_FROM_PLUGIN;
    return folder.c_str();
}

}  // namespace flaregimp
