// flare studio: a local server for one author that serves the studio page,
// the script, the picture and the script's bitmaps, and saves the script.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace flaretool {

struct StudioArgs {
    std::string script;  // empty: start from the bundled classic example
    std::string image;   // empty: the bundled background
    int port = 0;        // 0: any free port
    bool noOpen = false;
};

// Adds the `studio` subcommand to the tool's command line, filling args.
CLI::App* addStudioCommand(CLI::App& app, StudioArgs& args);

// Serves until interrupted (SIGINT or SIGTERM). Returns the exit status.
int runStudio(const StudioArgs& args);

}  // namespace flaretool
