// Where the plug-in finds what is installed beside it.
#pragma once

#include <string>

namespace flaregimp {

// The folder the plug-in runs from.
std::string pluginFolder();

// The bundled example scripts: share/flare/examples under the prefix the
// plug-in is installed in, else those of the source tree it was built from,
// else "" when neither is there (a plug-in copied into a user's folder).
std::string examplesFolder();

// share/locale under the plug-in's install prefix.
const char* localeFolder();

}  // namespace flaregimp
