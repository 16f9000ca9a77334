// What the library does with each line of a flare script, as warnings: the
// one checker behind `flare check` and the other front ends that offer it.
#pragma once

#include <string>
#include <vector>

#include "script/run_flare_script.h"

namespace flarecheck {

struct Diagnostic {
    int line;             // 1-based line of the script (0: about the whole run)
    std::string message;  // the words printed after "FILE:LINE: warning: "
};

struct CheckReport {
    std::vector<Diagnostic> diagnostics;  // in the order they are printed
    std::vector<std::string> bitmaps;     // every registerflare path, as the script wrote it
};

// Runs the script as a fresh library's first call would (a fresh element list
// with the built-ins, a small black image) and reports what the library did
// with each line. options.baseFolder and the bitmap source work as for
// runFlareScript; options.observer is ignored. Never throws.
CheckReport checkScript(const char* scriptPath, const flare::ScriptOptions& options);

// The closest of candidates to word by edit distance, or "" when none is
// close enough to be a plausible typing mistake.
std::string suggest(const std::string& word, const std::vector<std::string>& candidates);

// text with control bytes (and the backslash) written as escapes, so that a
// script cannot send a terminal its own control sequences.
std::string printable(const std::string& text);

}  // namespace flarecheck
