// The procedure's arguments past the image and drawable: what the dialog
// edits and what GIMP keeps as the last values used.
#pragma once

#include <cstdint>

namespace flaregimp {

inline constexpr const char* kProcedureName = "plug-in-flare-script";
inline constexpr const char* kPluginBinary = "flare-script";

// Light positions the dialog's spin buttons offer: a light just out of the
// picture (a sun above the frame) is an ordinary flare.
inline constexpr double kMinLight = -1.0;
inline constexpr double kMaxLight = 2.0;
// Beyond this the procedure refuses a light, as `flare render` does.
inline constexpr double kMaxLightFraction = 1e6;

// Plain data, so that GIMP can keep it between runs as bytes.
struct FlareSettings {
    char script[4096] = {};
    double lightX = 0.3;
    double lightY = 0.3;
    int32_t asLayer = 0;  // the flare alone on a new Screen layer
};

}  // namespace flaregimp
