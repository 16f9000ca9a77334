// flare: renders, checks and animates flare scripts, and draws contact sheets
// of their elements. Each subcommand lives in a file of its own; this file
// reads the command line and hands over to one of them.
#include <flare/flare.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common.h"
#include "files.h"
#include "script_check.h"
#include "studio.h"
#include "subcommands.h"

namespace {

using namespace flaretool;

Subcommand addStudio(CLI::App& app) {
    auto args = std::make_shared<StudioArgs>();
    return {addStudioCommand(app, *args), [args] { return runStudio(*args); }};
}

// Every subcommand, in the order the help lists them.
constexpr Subcommand (*kSubcommands[])(CLI::App&) = {addRender,   addCheck,   addAnimate, addVideo,
                                                     addElements, addFormats, addStudio};

// The project's release version, given by the build.
constexpr const char* kVersion = "flare " FLARE_RELEASE_VERSION;

int run(int argc, char** argv) {
    CLI::App app{"flare: paint lens flares from flare scripts onto pictures", "flare"};
    // Set before the subcommands are added, which copy it.
    app.failure_message([](const CLI::App* command, const CLI::Error& e) {
        std::string name = command->get_name();
        for (const CLI::App* p = command->get_parent(); p != nullptr; p = p->get_parent())
            name = p->get_name() + " " + name;
        return "flare: " + std::string(e.what()) + "\nRun '" + name +
               " --help' for more information.\n";
    });
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);
    app.footer("Pictures (flare formats):\n" + formatTable() +
               "Every picture in or out: " + pictureLimitText() + ".");

    std::vector<Subcommand> subcommands;
    std::vector<std::string> names;
    for (const auto add : kSubcommands) {
        subcommands.push_back(add(app));
        names.push_back(subcommands.back().command->get_name());
    }

    // A first word that is no subcommand: say which one was probably meant.
    if (argc > 1 && argv[1][0] != '-') {
        const std::string word = argv[1];
        bool known = false;
        for (const std::string& n : names) known = known || n == word;
        if (!known) {
            const std::string best = flarecheck::suggest(word, names);
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            say("unknown subcommand '" + word + "'" +
                (best.empty() ? "" : " (did you mean '" + best + "'?)") + "; the subcommands are " +
                list + "\nRun 'flare --help' for more information.");
            return kUsage;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }
    for (const Subcommand& s : subcommands)
        if (*s.command) return s.run();
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        say(e.message);
        return kUsage;
    } catch (const IoError& e) {
        say(e.message);
        return kFailed;
    } catch (const std::bad_alloc&) {
        say("out of memory");
        return kFailed;
    } catch (const std::exception& e) {
        say(std::string("internal error: ") + e.what());
        return kFailed;
    } catch (...) {
        say("internal error");
        return kFailed;
    }
}
