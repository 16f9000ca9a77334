/*
 * Sets up gettext lookup for the plug-in's messages.
 */
#include "i18n.h"

#include "install_paths.h"

namespace flaregimp {

void bindTranslations() {
    bindtextdomain(FLARE_GIMP_DOMAIN, localeFolder());
    // GTK expects UTF-8, whatever the locale's charset.
    bind_textdomain_codeset(FLARE_GIMP_DOMAIN, "UTF-8");
}

}  // namespace flaregimp
