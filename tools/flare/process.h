// Running another program (ffmpeg, ffprobe) without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

namespace flaretool {

// Runs a program found on PATH with the given arguments, stdin from
// /dev/null, and its stderr collected in errors. Returns its exit status,
// 128 + the signal that ended it, or -1 when it cannot be started. The child
// is stopped when the tool is interrupted.
int runProgram(const std::vector<std::string>& argv, std::string& errors);
// The same, with its stdout collected in output too.
int runProgram(const std::vector<std::string>& argv, std::string& output, std::string& errors);

// A program running beside the tool, joined to it by pipes of 1 MiB where the
// system allows (the 64 KiB default caps a raw video stream's rate): what
// the tool writes to its stdin, what it writes to its stdout, and a second
// output on its descriptor 3. Its stderr is collected while it runs.
class RunningProgram {
  public:
    struct Pipes {
        bool input = false;   // stdin from the tool, else /dev/null
        bool output = false;  // stdout to the tool, else /dev/null
        bool third = false;   // descriptor 3 to the tool
    };
    RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    // False when it cannot be started.
    bool start(const std::vector<std::string>& argv, Pipes pipes);
    int input() const { return inputFd; }
    int output() const { return outputFd; }
    int third() const { return thirdFd; }
    // Closes its stdin: the end of what it reads.
    void closeInput();
    // Closes every pipe, waits for it to end and returns its status as
    // runProgram does; errors gets its stderr.
    int finish(std::string& errors);
    // Asks it to stop (SIGTERM) and goes on.
    void terminate();
    // Stops it (SIGTERM), then finishes it.
    void stop();

  private:
    pid_t pid = -1;
    int inputFd = -1, outputFd = -1, thirdFd = -1, errorFd = -1;
    std::string collected;
    std::thread collector;
};

// Reads exactly size bytes; false at the end of the stream or on an error
// (got says how many came).
bool readExactly(int fd, unsigned char* data, size_t size, size_t& got);
// Writes all of the bytes; false when the reader has gone.
bool writeExactly(int fd, const unsigned char* data, size_t size);

}  // namespace flaretool
