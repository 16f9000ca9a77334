// The plug-in's messages go through a gettext domain of its own, so that
// translations can be added beside it without touching GIMP's.
#pragma once

#include <libintl.h>

#define FLARE_GIMP_DOMAIN "flare-gimp"

// A translated message, and a message marked for translation only.
#define _(text) dgettext(FLARE_GIMP_DOMAIN, text)
#define N_(text) (text)

namespace flaregimp {

// Binds the domain to the locale folder under the plug-in's install
// prefix, in UTF-8.
void bindTranslations();

}  // namespace flaregimp
