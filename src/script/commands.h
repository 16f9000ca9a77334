// The script's commands: one table of keyword and handler that the
// interpreter dispatches through and that diagnostics tools read. Adding a
// command takes one entry here (in commands.cpp) and its handler.
#pragma once

#include <cstdint>

namespace flare {

namespace detail {
class Interpreter;
}

struct ScriptCommand {
    const char* name;                                  // the keyword, lower case
    void (detail::Interpreter::*run)(char* argument);  // carries it out
};

extern const ScriptCommand kScriptCommands[];
extern const int32_t kScriptCommandCount;

// The command whose keyword is exactly word, or null.
const ScriptCommand* findScriptCommand(const char* word);

}  // namespace flare
