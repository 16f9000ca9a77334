// flare check: what the library would pass over in a script, as warnings.
#include <cstdio>
#include <memory>

#include "common.h"
#include "script/run_flare_script.h"
#include "script_check.h"
#include "subcommands.h"

namespace flaretool {
namespace {

// requireScript throws for an unreadable file or a picture, so the checker is reached only with a
// plausible script. A single warning is enough to make the exit status kFailed.
int runCheck(const std::string& script) {
    requireScript(script, "; check reads flare scripts");
    const std::string folder = parentFolder(script);
    flare::ScriptOptions options;
    // Points into folder, which must therefore outlive the check.
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    const flarecheck::CheckReport report = flarecheck::checkScript(script.c_str(), options);
    const std::string name = flarecheck::printable(script);
    for (const flarecheck::Diagnostic& d : report.diagnostics)
        std::fprintf(stderr, "%s:%d: warning: %s\n", name.c_str(), d.line, d.message.c_str());
    return report.diagnostics.empty() ? kOk : kFailed;
}

}  // namespace

// The option writes into *script during parsing, after this function has returned. The copy of the
// shared pointer in the lambda keeps that string alive until the command runs.
Subcommand addCheck(CLI::App& app) {
    auto script = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand(
        "check",
        "Report what the library would pass over in a script, as FILE:LINE: warning: "
        "lines. Exit status 1 when it warns.");
    cmd->add_option("SCRIPT", *script, "flare script")->required();
    return {cmd, [script] { return runCheck(*script); }};
}

}  // namespace flaretool
