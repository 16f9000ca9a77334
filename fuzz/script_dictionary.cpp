// Prints the words of the script language that the library's tables hold,
// as libFuzzer dictionary entries: every command's keyword followed by a
// space, and every built-in element's name. scripts/test.d/40-fuzz.sh and
// scripts/fuzz.sh put them before fuzz/script.dict (the other words: paths,
// numbers, separators), so a new command or built-in is fuzzed by name at
// once.
#include <cstdio>

#include "flare/shapes.h"
#include "script/commands.h"

int main() {
    for (int32_t i = 0; i < flare::kScriptCommandCount; ++i)
        std::printf("\"%s \"\n", flare::kScriptCommands[i].name);
    for (const flare::BuiltInShape& shape : flare::kBuiltInShapes)
        std::printf("\"%s\"\n", shape.name);
    return 0;
}
