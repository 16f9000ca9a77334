/*
 * Pairs each script keyword with the Interpreter member function that runs it, and finds an entry
 * by an exact, case-sensitive scan from the top.
 */
#include "script/commands.h"

#include <cstring>

#include "script/interpreter.h"

namespace flare {

using detail::Interpreter;

const ScriptCommand kScriptCommands[] = {
    {"setbrightness", &Interpreter::setBrightness},
    {"setrotation", &Interpreter::setRotation},
    {"color", &Interpreter::setColor},
    {"aspect", &Interpreter::setAspect},
    {"size", &Interpreter::setSize},
    {"location", &Interpreter::setLocation},
    {"setlightlocation", &Interpreter::setLightLocation},
    {"drawflare", &Interpreter::drawFlare},
    {"registerflare", &Interpreter::registerFlare},
};

// Computed here because the header declares the array without a size; it follows the table when
// entries change.
const int32_t kScriptCommandCount =
    static_cast<int32_t>(sizeof kScriptCommands / sizeof kScriptCommands[0]);

const ScriptCommand* findScriptCommand(const char* word) {
    for (const ScriptCommand& command : kScriptCommands) {
        // The pointer leads into the static table, so the caller never frees it.
        if (std::strcmp(command.name, word) == 0) return &command;
    }
    return nullptr;
}

}  // namespace flare
