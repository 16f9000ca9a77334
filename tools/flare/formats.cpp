// flare formats: the pictures the tool reads and writes.
#include <cstdio>

#include "common.h"
#include "subcommands.h"

namespace flaretool {

Subcommand addFormats(CLI::App& app) {
    auto* cmd = app.add_subcommand("formats", "List the picture formats flare reads and writes.");
    return {cmd, [] {
                std::printf("%sEvery picture in or out: %s.\n", formatTable().c_str(),
                            pictureLimitText().c_str());
                return kOk;
            }};
}

}  // namespace flaretool
