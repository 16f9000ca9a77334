// The GIMP 2.10 plug-in: registers plug-in-flare-script under
// Filters > Light and Shadow and runs it in each of GIMP's run modes.
#include <glib/gstdio.h>
#include <libgimp/gimp.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dialog.h"
#include "i18n.h"
#include "install_paths.h"
#include "paint.h"
#include "settings.h"

namespace flaregimp {
namespace {

// The order here is the call's contract: run reads entries 0 to 2 by index, readArguments entries
// 3 to 6, and the array's length is the count a non-interactive call must match. Adding or moving
// an entry means changing those indices with it. The casts are needed because GimpParamDef holds
// plain gchar pointers.
const GimpParamDef kArguments[] = {
    {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
     const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), "
                        "RUN-WITH-LAST-VALS (2) }")},
    {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
    {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
     const_cast<gchar*>("Input drawable (RGB; a grey or indexed one is refused)")},
    {GIMP_PDB_STRING, const_cast<gchar*>("script"),
     const_cast<gchar*>("Path of the flare script; the bitmaps it registers by relative paths are "
                        "taken from its folder")},
    {GIMP_PDB_FLOAT, const_cast<gchar*>("light-x"),
     const_cast<gchar*>("Light position as a fraction of the image's width: 0 is the left edge, "
                        "1 the right; values outside place the light off the picture")},
    {GIMP_PDB_FLOAT, const_cast<gchar*>("light-y"),
     const_cast<gchar*>("Light position as a fraction of the image's height: 0 is the top edge, "
                        "1 the bottom")},
    {GIMP_PDB_INT32, const_cast<gchar*>("flare-only-layer"),
     const_cast<gchar*>("TRUE: paint the flare alone on a new layer in Screen mode above the "
                        "drawable; FALSE: paint it onto the drawable")},
};

// GRAY* is listed among the image types so that the menu entry can be chosen on a grey image too;
// run then refuses the drawable with a message that says how to convert it.
void query() {
    // Names the catalogue in which GIMP looks up the menu texts, which N_ only marks for
    // translation.
    gimp_plugin_domain_register(FLARE_GIMP_DOMAIN, localeFolder());
    gimp_install_procedure(
        kProcedureName, N_("Paint a lens flare described by a flare script"),
        "Runs a flare script (the plain-text drawing commands of the flare library) on the "
        "drawable, with the light at the given fractions of the image. Light, axis and sizes refer "
        "to the image's canvas, not to the layer. 8-bit images get exactly the pixels of `flare "
        "render`; images of more precision get the flare's 8-bit change added to their own values, "
        "with the pixels it leaves alone untouched. The selection is honoured. With "
        "flare-only-layer the flare is painted alone on black onto a new Screen layer.",
        "The flare developers", "The flare developers", "2027", N_("Flare _Script..."),
        "RGB*, GRAY*", GIMP_PLUGIN, G_N_ELEMENTS(kArguments), 0, kArguments, nullptr);
    gimp_plugin_menu_register(kProcedureName, "<Image>/Filters/Light and Shadow");
}

// The arguments past the image and drawable, or "" and a message when one
// is refused.
bool readArguments(const GimpParam* param, FlareSettings& s, std::string& message) {
    // A null string becomes an empty path, which checkSettings refuses later.
    const char* script = param[3].data.d_string != nullptr ? param[3].data.d_string : "";
    // The terminating NUL needs a place too: with 4096 bytes of room, a path of 4095 bytes fits
    // and one of 4096 is refused, not cut to a path that names something else.
    if (std::strlen(script) >= sizeof s.script) {
        message = _("The flare script's path is too long.");
        return false;
    }
    g_strlcpy(s.script, script, sizeof s.script);
    s.lightX = param[4].data.d_float;
    s.lightY = param[5].data.d_float;
    s.asLayer = param[6].data.d_int32 != 0 ? 1 : 0;
    return true;
}

// Tests the settings wherever they came from, because stored values can name a script that has
// since been moved or deleted. The message is written only on failure.
bool checkSettings(const FlareSettings& s, std::string& message) {
    // Being readable is not enough: a folder can pass the access test, so the path must also be a
    // regular file.
    if (s.script[0] == '\0' || !g_file_test(s.script, G_FILE_TEST_IS_REGULAR) ||
        g_access(s.script, R_OK) != 0) {
        gchar* text = g_strdup_printf(_("Cannot read the flare script '%s'."), s.script);
        message = text;
        g_free(text);
        return false;
    }
    for (const double light : {s.lightX, s.lightY}) {
        // NaN compares false with everything and would slip past the range test alone, hence
        // isfinite. The limits themselves are accepted.
        if (!std::isfinite(light) || std::fabs(light) > kMaxLightFraction) {
            message =
                _("The light's position lies from -1000000 to 1000000 (fractions of the "
                  "image).");
            return false;
        }
    }
    return true;
}

// Seconds since start.
double since(gint64 start) {
    // The monotonic clock counts microseconds, so a difference of 2500000 gives 2.5.
    return static_cast<double>(g_get_monotonic_time() - start) / 1e6;
}

void run(const gchar*, gint nparams, const GimpParam* param, gint* nreturnVals,
         GimpParam** returnVals) {
    // Static because libgimp reads the returned values after run has returned; locals would be
    // gone by then.
    static GimpParam values[2];
    static std::string message;
    *nreturnVals = 1;
    *returnVals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_SUCCESS;
    bindTranslations();
    // Copies the text into the static message before taking its pointer, since the caller's string
    // dies with run. It only fills in the result: each caller must still return.
    const auto fail = [&](GimpPDBStatusType status, const std::string& text, bool interactive) {
        message = text;
        values[0].data.d_status = status;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(message.c_str());
        *nreturnVals = 2;
        if (interactive) gimp_message(message.c_str());
    };
    // Comes before param is indexed at all. The run mode is not known yet, so no message is shown
    // on screen.
    if (nparams < 3) {
        fail(GIMP_PDB_CALLING_ERROR, _("Flare Script wants a run mode, an image and a drawable."),
             false);
        return;
    }
    const auto mode = static_cast<GimpRunMode>(param[0].data.d_int32);
    const bool interactive = mode == GIMP_RUN_INTERACTIVE;
    const gint32 image = param[1].data.d_image;
    const gint32 drawable = param[2].data.d_drawable;

    // Tested before the dialog opens, so that nobody fills in settings for a drawable that is then
    // refused.
    if (!gimp_drawable_is_rgb(drawable)) {
        fail(GIMP_PDB_EXECUTION_ERROR,
             _("Flare Script paints RGB images only: convert this one with Image > Mode > RGB, "
               "then run it again."),
             interactive);
        return;
    }

    FlareSettings settings;
    // With nothing stored under this name the struct keeps its defaults, whose empty script makes
    // a run with last values fail in checkSettings.
    gimp_get_data(kProcedureName, &settings);
    // The stored bytes are taken as they are; this keeps later string calls inside the array.
    settings.script[sizeof settings.script - 1] = '\0';
    std::string problem;
    switch (mode) {
        case GIMP_RUN_INTERACTIVE:
            if (!runDialog(image, settings)) {
                // Cancelling is no error: the status goes back alone, without a message.
                values[0].data.d_status = GIMP_PDB_CANCEL;
                return;
            }
            break;
        case GIMP_RUN_NONINTERACTIVE:
            // Must precede readArguments, which indexes up to param[6] without a check of its own.
            if (nparams != G_N_ELEMENTS(kArguments)) {
                fail(GIMP_PDB_CALLING_ERROR, _("Flare Script takes seven arguments."), false);
                return;
            }
            if (!readArguments(param, settings, problem)) {
                fail(GIMP_PDB_CALLING_ERROR, problem, false);
                return;
            }
            break;
        case GIMP_RUN_WITH_LAST_VALS:
            break;
    }
    // The flare alone goes onto a layer of its own, above a group as well.
    if (!settings.asLayer &&
        (gimp_item_is_group(drawable) || gimp_item_get_lock_content(drawable))) {
        // This waits until the switch is done, because asLayer is settled only there.
        fail(GIMP_PDB_EXECUTION_ERROR,
             _("Flare Script paints a layer's own pixels: choose a layer that is not a group and "
               "whose pixels are not locked."),
             interactive);
        return;
    }

    if (!checkSettings(settings, problem)) {
        fail(GIMP_PDB_CALLING_ERROR, problem, interactive);
        return;
    }

    // GEGL carries the pixels between GIMP and the plug-in, as buffers only:
    // none of its operations are used, so the modules it would load at start
    // are not looked for (GEGL_PATH names the plug-in's own folder, which
    // holds none), and babl's cache of GIMP's conversions is not read (it
    // builds every conversion GIMP ever cached: a fifth of a second).
    const gint64 start = g_get_monotonic_time();
    // Both variables must be set before gegl_init, which reads its surroundings as it starts; TRUE
    // replaces a value the user's environment already has.
    g_setenv("GEGL_PATH", pluginFolder().c_str(), TRUE);
    g_setenv("BABL_INHIBIT_CACHE", "1", TRUE);
    // Needed before paintFlare touches a buffer, yet placed after the refusals so that a refused
    // call does not pay for the start.
    gegl_init(nullptr, nullptr);
    const double geglStart = since(start);

    PaintTimes times;
    if (!paintFlare(image, drawable, settings, times, problem)) {
        fail(GIMP_PDB_EXECUTION_ERROR, problem, interactive);
        return;
    }
    // A non-interactive caller refreshes the displays itself, perhaps once after many calls.
    if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
    // Reached only after a successful paint, so a cancelled or failed run leaves the earlier
    // values in place. Non-interactive calls store theirs too, and the next dialog starts from
    // them.
    gimp_set_data(kProcedureName, &settings, sizeof settings);
    // The parts of the call's time, for the benchmark.
    if (g_getenv("FLARE_GIMP_TIMES") != nullptr)
        g_printerr(
            "flare-script times: gegl-start %.3f s, read %.3f s, flare %.3f s, write %.3f s\n",
            geglStart, times.read, times.flare, times.write);
}

}  // namespace
}  // namespace flaregimp

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, flaregimp::query, flaregimp::run};

// Expands to the program's main, which hands PLUG_IN_INFO to libgimp; the macro relies on that
// exact name.
MAIN()
