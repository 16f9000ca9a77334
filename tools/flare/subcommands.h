// The subcommands of flare, each in a file of its own. Each adds itself to
// the command line and hands back what runs it once the line is parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace flaretool {

struct Subcommand {
    CLI::App* command;
    std::function<int()> run;  // returns the exit status
};

Subcommand addRender(CLI::App& app);
Subcommand addCheck(CLI::App& app);
Subcommand addAnimate(CLI::App& app);
Subcommand addElements(CLI::App& app);
Subcommand addFormats(CLI::App& app);
Subcommand addVideo(CLI::App& app);

}  // namespace flaretool
