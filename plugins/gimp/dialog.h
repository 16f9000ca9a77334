// The procedure's dialog: the script chooser with flare check's warnings,
// the picture scaled in a preview where a click places the light, the
// light's spin buttons and "as a new layer".
#pragma once

#include <libgimp/gimp.h>

#include "settings.h"

namespace flaregimp {

// Shows the dialog for the image, starting from settings; true when the
// user pressed OK, with settings holding the choices.
bool runDialog(gint32 image, FlareSettings& settings);

}  // namespace flaregimp
