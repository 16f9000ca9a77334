/*
 * Runs the modal dialog that lets the user choose a flare script, a light position and whether to
 * paint on a new layer. One Dialog record on runDialog's stack is the data pointer of every signal
 * handler; the handlers write straight into the caller's settings, then repaint the preview. Each
 * repaint starts from an unpainted thumbnail, and a newly chosen script is also checked for
 * warnings. The thumbnail has to be loaded before the widgets are built, because its size fixes
 * the preview's. Since edits reach the settings as they are made, a cancelled dialog can still
 * have changed them.
 */
#include "dialog.h"

#include <glib/gstdio.h>
#include <libgimp/gimpui.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "i18n.h"
#include "install_paths.h"
#include "script_check.h"
#include "script_runner.h"

namespace flaregimp {
namespace {

// The longest side of the preview, in screen pixels.
constexpr int kPreviewSide = 400;

// Borrows everything but the thumbnail: the settings belong to runDialog's caller and the widgets
// to the window. Handlers hold its address, so it must outlive the window.
struct Dialog {
    gint32 image = -1;
    FlareSettings* settings = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* preview = nullptr;
    GtkWidget* lightX = nullptr;
    GtkWidget* lightY = nullptr;
    GtkWidget* diagnostics = nullptr;
    // The image's composite, scaled: the canvas the light refers to.
    std::vector<unsigned char> thumbnail;
    // All three stay 0 when no usable thumbnail was loaded; otherwise bpp is 3 or 4 and the
    // thumbnail holds width * height * bpp bytes.
    int width = 0, height = 0, bpp = 0;
    // True while a click sets both spin buttons, so that their two value-changed signals don't
    // each run the script.
    bool settingLight = false;
};

// Accepts regular files only, so a folder or a pipe, which could block the dialog while it is
// read, is turned down. g_access returns 0 on success.
bool isReadableFile(const char* path) {
    return path[0] != '\0' && g_file_test(path, G_FILE_TEST_IS_REGULAR) &&
           g_access(path, R_OK) == 0;
}

// The thumbnail with the flare painted on it, as the whole image would be.
void redrawPreview(Dialog& d) {
    if (d.thumbnail.empty()) return;
    const size_t pixels = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
    const size_t bpp = static_cast<size_t>(d.bpp);
    // The script runner paints on packed BGR, so red and blue swap places and any alpha is left
    // out. With bpp 4, pixel 2 takes thumbnail bytes 8, 9, 10 into bgr bytes 8, 7, 6.
    std::vector<unsigned char> bgr(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c) bgr[3 * i + 2 - c] = d.thumbnail[i * bpp + c];
    // Without a readable script the pixels pass through unchanged and the plain picture is shown.
    if (isReadableFile(d.settings->script))
        runScript(d.settings->script, bgr.data(), d.width, d.height,
                  static_cast<float>(d.settings->lightX), static_cast<float>(d.settings->lightY));
    // Starting from a copy keeps the alpha bytes, and leaves the thumbnail unpainted so that
    // flares don't pile up from one redraw to the next.
    std::vector<unsigned char> shown(d.thumbnail);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < 3; ++c) shown[i * bpp + c] = bgr[3 * i + 2 - c];
    gimp_preview_area_draw(GIMP_PREVIEW_AREA(d.preview), 0, 0, d.width, d.height,
                           d.bpp == 4 ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE, shown.data(),
                           d.width * d.bpp);
}

// flare check's warnings for the chosen script, one a line.
void showDiagnostics(Dialog& d) {
    std::string text;
    const char* script = d.settings->script;
    if (!isReadableFile(script)) {
        text = _("Choose a flare script.");
    } else {
        // The options keep only a pointer into this string, so it has to live until checkScript
        // returns.
        const std::string folder = folderOf(script);
        flare::ScriptOptions options;
        options.baseFolder = folder.empty() ? nullptr : folder.c_str();
        const flarecheck::CheckReport report = flarecheck::checkScript(script, options);
        if (report.diagnostics.empty()) text = _("The script checks clean: no warnings.");
        for (const flarecheck::Diagnostic& diagnostic : report.diagnostics) {
            if (!text.empty()) text += "\n";
            // A line number of 0 or less means the warning concerns no particular line and is
            // shown without the prefix.
            gchar* line = diagnostic.line > 0 ? g_strdup_printf(_("line %d: %s"), diagnostic.line,
                                                                diagnostic.message.c_str())
                                              : g_strdup(diagnostic.message.c_str());
            text += line;
            g_free(line);
        }
    }
    // Messages may carry bytes from the script or its path that are not UTF-8, which a GTK label
    // requires.
    gchar* valid = g_utf8_make_valid(text.c_str(), -1);
    gtk_label_set_text(GTK_LABEL(d.diagnostics), valid);
    g_free(valid);
    // OK depends only on the file being readable; warnings don't block it.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(d.window), GTK_RESPONSE_OK,
                                      isReadableFile(script));
}

void onScriptChosen(GtkFileChooser* chooser, gpointer data) {
    auto& d = *static_cast<Dialog*>(data);
    // The result is a new string to free, or null, in which case the previous script stays.
    gchar* path = gtk_file_chooser_get_filename(chooser);
    if (path != nullptr) {
        g_strlcpy(d.settings->script, path, sizeof d.settings->script);
        g_free(path);
    }
    // Both calls read the script path from the settings, so they come after the copy.
    showDiagnostics(d);
    redrawPreview(d);
}

// Serves both spin buttons, and therefore reads both whichever one changed.
void onLightChanged(GtkSpinButton*, gpointer data) {
    auto& d = *static_cast<Dialog*>(data);
    d.settings->lightX = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d.lightX));
    d.settings->lightY = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d.lightY));
    if (!d.settingLight) redrawPreview(d);
}

void onAsLayerToggled(GtkToggleButton* button, gpointer data) {
    static_cast<Dialog*>(data)->settings->asLayer = gtk_toggle_button_get_active(button) ? 1 : 0;
}

// The fraction a click at pixel index i of n stands for, as the spin buttons
// show it: the pixel's centre, to three decimals.
double clickFraction(double position, int n) {
    // For position 100.7 of 400 the pixel is 100, its centre 100.5 / 400 = 0.25125, and the result
    // 0.251.
    const double pixel = std::floor(position);
    return std::round((pixel + 0.5) / n * 1000.0) / 1000.0;
}

// Returning TRUE ends the handling of the event; FALSE passes it on.
gboolean onPreviewPressed(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& d = *static_cast<Dialog*>(data);
    if (event->button != 1 || d.width <= 0) return FALSE;
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    // The area can be larger than the picture, which sits centred in it. In an area 410 wide, a
    // picture of 400 starts at 5, so a click at 105.7 is at 100.7 in the picture.
    const double x = event->x - (area.width - d.width) / 2;
    const double y = event->y - (area.height - d.height) / 2;
    // A click on the margin is consumed but leaves the light where it was.
    if (x < 0 || y < 0 || x >= d.width || y >= d.height) return TRUE;
    d.settingLight = true;
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(d.lightX), clickFraction(x, d.width));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(d.lightY), clickFraction(y, d.height));
    d.settingLight = false;
    // One redraw for both coordinates, needed even if neither value changed enough to send a
    // signal.
    redrawPreview(d);
    return TRUE;
}

GtkWidget* lightSpin(double value) {
    GtkWidget* spin = gtk_spin_button_new_with_range(kMinLight, kMaxLight, 0.01);
    // A step of 0.01 alone would give two decimals; clickFraction supplies three.
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 3);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value);
    return spin;
}

GtkWidget* scriptChooser(Dialog& d) {
    GtkWidget* chooser =
        gtk_file_chooser_button_new(_("Choose a flare script"), GTK_FILE_CHOOSER_ACTION_OPEN);
    GtkFileFilter* scripts = gtk_file_filter_new();
    gtk_file_filter_set_name(scripts, _("Flare scripts (*.flare)"));
    gtk_file_filter_add_pattern(scripts, "*.flare");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), scripts);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, _("All files"));
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), all);
    const std::string examples = examplesFolder();
    if (!examples.empty())
        gtk_file_chooser_add_shortcut_folder(GTK_FILE_CHOOSER(chooser), examples.c_str(), nullptr);
    // The last script used, in its folder; else the bundled examples.
    if (isReadableFile(d.settings->script))
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), d.settings->script);
    else if (!examples.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), examples.c_str());
    // The signal comes from the user's choice, not from the preset above, so runDialog makes the
    // first check and preview itself.
    g_signal_connect(chooser, "file-set", G_CALLBACK(onScriptChosen), &d);
    return chooser;
}

void loadThumbnail(Dialog& d) {
    // Width and height go in as the largest size allowed and come back as the actual one: a 1600 x
    // 800 image gives 400 x 200.
    gint width = kPreviewSide, height = kPreviewSide, bpp = 0;
    guchar* data = gimp_image_get_thumbnail_data(d.image, &width, &height, &bpp);
    // Other pixel sizes, such as grey, are refused before any field is set, which leaves the
    // dialog without a preview.
    if (data == nullptr || (bpp != 3 && bpp != 4)) {
        g_free(data);
        return;
    }
    d.width = width;
    d.height = height;
    d.bpp = bpp;
    d.thumbnail.assign(data, data + static_cast<size_t>(width) * static_cast<size_t>(height) *
                                        static_cast<size_t>(bpp));
    g_free(data);
}

}  // namespace

// Returns true only for OK; closing the window counts as cancelling.
bool runDialog(gint32 image, FlareSettings& settings) {
    gimp_ui_init(kPluginBinary, FALSE);
    Dialog d;
    d.image = image;
    d.settings = &settings;
    // Must precede scriptChooser, which preselects whatever path the settings hold.
    if (!isReadableFile(settings.script)) {
        const std::string classic = examplesFolder() + "/classic.flare";
        if (isReadableFile(classic.c_str()))
            g_strlcpy(settings.script, classic.c_str(), sizeof settings.script);
    }
    loadThumbnail(d);

    d.window = gimp_dialog_new(_("Flare Script"), kPluginBinary, nullptr, GtkDialogFlags(0),
                               gimp_standard_help_func, kProcedureName, _("_Cancel"),
                               GTK_RESPONSE_CANCEL, _("_OK"), GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_alternative_button_order(GTK_DIALOG(d.window), GTK_RESPONSE_OK,
                                            GTK_RESPONSE_CANCEL, -1);
    gtk_dialog_set_default_response(GTK_DIALOG(d.window), GTK_RESPONSE_OK);
    gimp_window_set_transient(GTK_WINDOW(d.window));

    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d.window))), box, TRUE, TRUE,
                       0);

    GtkWidget* scriptRow = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(scriptRow), gtk_label_new_with_mnemonic(_("Script:")), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(scriptRow), scriptChooser(d), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), scriptRow, FALSE, FALSE, 0);

    // The preview keeps the thumbnail's size, so that a click's position is
    // a position in the picture.
    d.preview = gimp_preview_area_new();
    gtk_widget_set_size_request(d.preview, d.width, d.height);
    // The widget gets no button presses unless it asks for them.
    gtk_widget_add_events(d.preview, GDK_BUTTON_PRESS_MASK);
    gtk_widget_set_tooltip_text(d.preview, _("Click to place the light"));
    g_signal_connect(d.preview, "button-press-event", G_CALLBACK(onPreviewPressed), &d);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(frame), d.preview);
    // Zero scales stop the frame from stretching with the window.
    GtkWidget* centred = gtk_alignment_new(0.5f, 0.5f, 0.0f, 0.0f);
    gtk_container_add(GTK_CONTAINER(centred), frame);
    gtk_box_pack_start(GTK_BOX(box), centred, FALSE, FALSE, 0);

    GtkWidget* lightRow = gtk_hbox_new(FALSE, 6);
    d.lightX = lightSpin(settings.lightX);
    d.lightY = lightSpin(settings.lightY);
    gtk_box_pack_start(GTK_BOX(lightRow), gtk_label_new(_("Light X:")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lightRow), d.lightX, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lightRow), gtk_label_new(_("Y:")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lightRow), d.lightY, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lightRow),
                       gtk_label_new(_("(fractions of the image; outside 0-1 is off the picture)")),
                       FALSE, FALSE, 0);
    // Connected only once both buttons exist and hold their values, because the handler reads
    // both.
    g_signal_connect(d.lightX, "value-changed", G_CALLBACK(onLightChanged), &d);
    g_signal_connect(d.lightY, "value-changed", G_CALLBACK(onLightChanged), &d);
    gtk_box_pack_start(GTK_BOX(box), lightRow, FALSE, FALSE, 0);

    GtkWidget* asLayer = gtk_check_button_new_with_mnemonic(_("As a new _layer (Screen mode)"));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(asLayer), settings.asLayer != 0);
    g_signal_connect(asLayer, "toggled", G_CALLBACK(onAsLayerToggled), &d);
    gtk_box_pack_start(GTK_BOX(box), asLayer, FALSE, FALSE, 0);

    GtkWidget* checkFrame = gimp_frame_new(_("Script check"));
    d.diagnostics = gtk_label_new("");
    gtk_label_set_selectable(GTK_LABEL(d.diagnostics), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(d.diagnostics), TRUE);
    gtk_misc_set_alignment(GTK_MISC(d.diagnostics), 0.0f, 0.0f);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // With no horizontal scrolling, long warnings wrap and the list scrolls downwards.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, -1, 80);
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), d.diagnostics);
    gtk_container_add(GTK_CONTAINER(checkFrame), scroller);
    gtk_box_pack_start(GTK_BOX(box), checkFrame, TRUE, TRUE, 0);

    // Shown first, so that the preview area has its size when redrawPreview draws on it.
    gtk_widget_show_all(d.window);
    showDiagnostics(d);
    redrawPreview(d);

    const bool ok = gimp_dialog_run(GIMP_DIALOG(d.window)) == GTK_RESPONSE_OK;
    if (ok) {
        // Commits a number that was typed but not yet taken over as the button's value.
        gtk_spin_button_update(GTK_SPIN_BUTTON(d.lightX));
        gtk_spin_button_update(GTK_SPIN_BUTTON(d.lightY));
        settings.lightX = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d.lightX));
        settings.lightY = gtk_spin_button_get_value(GTK_SPIN_BUTTON(d.lightY));
    }
    // Destroyed before d goes out of scope, as the handlers point to it.
    gtk_widget_destroy(d.window);
    return ok;
}

}  // namespace flaregimp
