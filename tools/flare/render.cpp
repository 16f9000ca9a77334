// flare render: paints a script onto a picture.
#include <memory>
#include <optional>

#include "band_pool.h"
#include "common.h"
#include "subcommands.h"

namespace flaretool {
namespace {

// Filled when the command line is parsed. The option pointers are borrowed from the CLI app and
// tell a value that was given from one left out; light and size stay text until runRender parses
// them.
struct RenderArgs {
    std::string script, image, output, light, size;
    CLI::Option* lightOption = nullptr;
    CLI::Option* sizeOption = nullptr;
    CLI::Option* jobsOption = nullptr;
    int jobs = 0;
    bool flareOnly = false;
};

// Refuses an output that is one of the run's inputs.
bool refuseInput(const InputFiles& inputs, const OutputPlan& plan) {
    const std::string role = inputs.roleOf(plan.target);
    if (role.empty()) return false;
    say("the output " + plan.path + " is " + role + "; choose another name");
    return true;
}

// The options are checked before the picture is read. Wrong usage is thrown as UsageError, while a
// failure to read, plan, encode or write is told with say and returns kFailed.
int runRender(const RenderArgs& a) {
    removeTemporariesOnInterrupt();
    requireOutputFormat(a.output);
    float lx = kDefaultLightX, ly = kDefaultLightY;
    if (a.lightOption->count() > 0) std::tie(lx, ly) = parsePoint("--light", a.light);
    std::optional<std::pair<int32_t, int32_t>> size;
    if (a.sizeOption->count() > 0) size = parseSize(a.size);
    // Past these two checks a size implies --flare-only and no IMAGE, so the branch on size below
    // need not look at either.
    if (size && !a.flareOnly) throw UsageError{"--size sets the black canvas of --flare-only"};
    if (size && !a.image.empty()) throw UsageError{"give either IMAGE or --size, not both"};
    const unsigned threads = threadsOption(a.jobsOption, a.jobs);

    const std::string examples = examplesFolder();
    const std::string script = a.script.empty() ? examples + "/classic.flare" : a.script;
    // A single name on the command line is taken as SCRIPT even if it is a picture, so without
    // IMAGE the hint shows the command with that file in second place.
    requireScript(script, a.image.empty()
                              ? "; to paint the bundled flare on it, type: flare render " +
                                    examples + "/classic.flare " + script + " -o " + a.output
                              : "; the script comes first, then the picture: flare render "
                                "SCRIPT PICTURE -o " +
                                    a.output);
    InputFiles inputs;
    inputs.add(script, "the script");

    Image image;
    if (size) {
        image = blackImage(size->first, size->second);
    } else {
        const std::string input = a.image.empty() ? examples + "/background.png" : a.image;
        IoError error;
        if (!readImage(input, image, error)) {
            say(error.message);
            return kFailed;
        }
        inputs.add(input, "the input image");
        // The picture was read for its width and height alone here; it still counts as an input
        // that the output may not replace.
        if (a.flareOnly) {
            image = blackImage(image.width, image.height);
        } else {
            noteConversions(input, image, a.output);
        }
    }
    OutputPlan plan;
    IoError error;
    if (!planOutput(a.output, plan, error)) {
        say(error.message);
        return kFailed;
    }
    // Checked before painting, to spare the work when the output is the script or the picture.
    if (refuseInput(inputs, plan)) return kFailed;
    // The flare in bands of rows on every thread; the same bytes as on one.
    BandPool bands(threads);
    ScriptRun run;
    run.bands = &bands;
    run.paint(script, image, lx, ly);
    // The bitmaps are known only once the script has run, so the output is checked again, still
    // before anything is written to it.
    for (const std::string& bitmap : run.bitmaps)
        inputs.add(bitmap, "a bitmap the script registers");
    if (refuseInput(inputs, plan)) return kFailed;

    clearLeftovers(parentFolder(plan.target));
    std::vector<unsigned char> bytes;
    // The picture is encoded in memory first, and written only if that succeeded; either step
    // reports through the same error.
    if (!formatForPath(a.output)->encode(image, bytes, error) || !writeOutput(plan, bytes, error)) {
        say(error.message);
        return kFailed;
    }
    return kOk;
}

}  // namespace

Subcommand addRender(CLI::App& app) {
    // CLI11 keeps references to these fields and writes them at parse time, after this function
    // has returned. The pointer copied into the returned lambda keeps them alive, so the
    // Subcommand must outlive parsing.
    auto args = std::make_shared<RenderArgs>();
    auto* cmd = app.add_subcommand(
        "render", "Paint a script onto a picture (" + extensionList() +
                      "). Without IMAGE the bundled background is used, without SCRIPT the "
                      "bundled classic.flare.");
    cmd->add_option("SCRIPT", args->script, "flare script");
    cmd->add_option("IMAGE", args->image, "picture to paint on");
    cmd->add_option("-o,--output", args->output, "output picture: " + extensionList())->required();
    args->lightOption =
        cmd->add_option("--light", args->light,
                        "light position X,Y as fractions of width and height (default 0.3,0.3)");
    cmd->add_flag("--flare-only", args->flareOnly,
                  "paint onto black of the picture's size, a layer to screen or add later");
    args->sizeOption =
        cmd->add_option("--size", args->size, "with --flare-only and no IMAGE: WIDTHxHEIGHT");
    args->jobsOption = cmd->add_option("-j,--jobs", args->jobs,
                                       "threads that draw and encode (default: all cores)");
    return {cmd, [args] { return runRender(*args); }};
}

}  // namespace flaretool
