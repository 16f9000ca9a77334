// flare elements: a contact sheet of the elements a script can draw.
#include <algorithm>
#include <memory>
#include <vector>

#include "band_pool.h"
#include "common.h"
#include "entry/banded_call.h"
#include "flare/color.h"
#include "flare/fast/visible_draw.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "font.h"
#include "subcommands.h"
#include "util/limits.h"

namespace flaretool {
namespace {

// Layout in pixels: a cell is 200 wide and 200 high with a 30-pixel label strip below it. A glyph
// is 5 columns plus one of spacing, doubled by the label scale, so each character advances 12
// pixels.
constexpr int32_t kCell = 200, kLabelHeight = 30, kMargin = 10, kLabelScale = 2;
constexpr int32_t kAdvance = 6 * kLabelScale;

// The name as the font can draw it in one cell: a byte the font lacks (a
// whole UTF-8 sequence counts as one) becomes '?', and a name too long for
// the cell is cut with an ellipsis.
std::string labelText(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // A lead byte swallows its continuation bytes, so an accented letter costs one '?'. A
        // stray continuation byte is below 0xC0 and gets a '?' of its own.
        if (byte >= 0xC0)
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        out += byte < 0x80 && glyphFor(name[i]) != nullptr ? name[i] : '?';
    }
    // (200 - 8) / 12 gives 16 characters, so a 20-character name keeps its first 13 and gains
    // three dots.
    const size_t fits = static_cast<size_t>((kCell - 2 * 4) / kAdvance);
    if (out.size() > fits) out = out.substr(0, fits - 3) + "...";
    return out;
}

// Every character of text must have a glyph, since the rows are read without a null check.
// labelText prepares names for this, which relies on the font holding '?' and '.'.
void drawLabel(Image& sheet, const std::string& text, int32_t centreX, int32_t top) {
    // The gap after the last character is left out so the visible text is centred: 16 characters
    // take 190 pixels.
    const int32_t width = static_cast<int32_t>(text.size()) * kAdvance - kLabelScale;
    int32_t x0 = centreX - width / 2;
    for (char c : text) {
        const uint8_t* rows = glyphFor(c);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                // Bit 4 of a row is its leftmost column.
                if (!(rows[row] & (0x10 >> col))) continue;
                for (int dy = 0; dy < kLabelScale; ++dy)
                    for (int dx = 0; dx < kLabelScale; ++dx) {
                        const int32_t x = x0 + col * kLabelScale + dx,
                                      y = top + row * kLabelScale + dy;
                        if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) continue;
                        unsigned char* p =
                            sheet.bgr.data() +
                            3 * (static_cast<size_t>(y) * static_cast<size_t>(sheet.width) +
                                 static_cast<size_t>(x));
                        // Stored as blue, green, red: a light orange.
                        p[0] = 150;
                        p[1] = 200;
                        p[2] = 255;
                    }
            }
        x0 += kAdvance;
    }
}

struct ElementsArgs {
    std::string script, output;
    CLI::Option* jobsOption = nullptr;
    int jobs = 0;
};

int runElements(const ElementsArgs& a) {
    const std::string& script = a.script;
    const std::string& output = a.output;
    removeTemporariesOnInterrupt();
    requireOutputFormat(output);
    const unsigned threads = threadsOption(a.jobsOption, a.jobs);
    flare::MasterFlareList list(flare::kListCapacity);
    // A failure here is reported as running out of memory, through the bad_alloc handler in main.
    if (!flare::addBuiltInFlares(list)) throw std::bad_alloc();
    InputFiles inputs;
    OutputPlan plan;
    IoError error;
    if (!planOutput(output, plan, error)) {
        say(error.message);
        return kFailed;
    }
    if (!script.empty()) {
        requireScript(script, "; elements reads the flare script whose elements to show");
        inputs.add(script, "the script");
        // Run once on a scratch picture for its registrations.
        Image scratch = blackImage(64, 64);
        ScriptRun run;
        run.paint(script, scratch, 0.5f, 0.5f, list);
        for (const std::string& bitmap : run.bitmaps)
            inputs.add(bitmap, "a bitmap the script registers");
    }
    // Checked only after the script has run, because its bitmaps are not known earlier, and
    // against plan.target, so that a symlink to an input is caught too.
    const std::string role = inputs.roleOf(plan.target);
    if (!role.empty()) {
        say("the output " + output + " is " + role + "; choose another name");
        return kFailed;
    }
    const int32_t count = list.getCount();
    // At least one column and one row, so an empty list neither divides by zero nor gives an empty
    // sheet. Ten elements make 4 columns and 3 rows, a sheet of 800 x 690.
    const int32_t columns = std::max(1, std::min(count, 4));
    const int32_t rows = std::max(1, (count + columns - 1) / columns);
    Image sheet = blackImage(columns * kCell, rows * (kCell + kLabelHeight));
    const flare::ColorRGB white{1.0f, 1.0f, 1.0f};
    // Each element in its cell, all of them in bands of rows on every
    // thread; then the labels, below the cells, where no element reaches.
    std::vector<flare::ElementDraw> draws;
    // Element 5 lands in column 1, row 1: its centre is x 300, y 330. The setters come before
    // elementDrawOf, which takes the element as configured.
    for (int32_t i = 0; i < count; ++i) {
        flare::Flare* element = list.flareAt(i);
        const int32_t cx = (i % columns) * kCell + kCell / 2;
        const int32_t top = (i / columns) * (kCell + kLabelHeight);
        element->setRotation(0.0f);
        element->setAspect(1.0f);
        element->setColor(&white);
        element->setSize(kCell - 2 * kMargin);
        draws.push_back(flare::elementDrawOf(*element, cx, top + kCell / 2));
    }
    BandPool bands(threads);
    flare::drawInBands(draws.data(), count, sheet.bgr.data(), sheet.width, sheet.height,
                       bands.runner());
    // Glyphs are 14 pixels high and start 4 below the cell, so they end inside the 30-pixel strip.
    for (int32_t i = 0; i < count; ++i)
        drawLabel(sheet, labelText(list.nameAt(i)), (i % columns) * kCell + kCell / 2,
                  (i / columns) * (kCell + kLabelHeight) + kCell + 4);
    clearLeftovers(parentFolder(plan.target));
    std::vector<unsigned char> bytes;
    // The format comes from the path as given, not from a symlink's target. A failed encode skips
    // writeOutput, leaving an existing output as it was.
    if (!formatForPath(output)->encode(sheet, bytes, error) || !writeOutput(plan, bytes, error)) {
        say(error.message);
        return kFailed;
    }
    return kOk;
}

}  // namespace

Subcommand addElements(CLI::App& app) {
    // The options are bound to these fields and parsed after this function returns. The run lambda
    // holds a shared copy of the pointer, which keeps them alive until then.
    auto a = std::make_shared<ElementsArgs>();
    auto* cmd = app.add_subcommand(
        "elements",
        "Draw a contact sheet of the built-in elements and those SCRIPT registers, "
        "white on black with their names.");
    cmd->add_option("SCRIPT", a->script, "flare script whose registrations to add");
    cmd->add_option("-o,--output", a->output, "output picture: " + extensionList())->required();
    a->jobsOption =
        cmd->add_option("-j,--jobs", a->jobs, "threads that draw and encode (default: all cores)");
    return {cmd, [a] { return runElements(*a); }};
}

}  // namespace flaretool
