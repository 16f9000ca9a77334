// Running another program (ffmpeg) without a shell.
#pragma once

#include <string>
#include <vector>

namespace flaretool {

// Runs a program found on PATH with the given arguments, stdin from
// /dev/null, and its stderr collected in errors. Returns its exit status,
// 128 + the signal that ended it, or -1 when it cannot be started. The child
// is stopped when the tool is interrupted.
int runProgram(const std::vector<std::string>& argv, std::string& errors);

}  // namespace flaretool
