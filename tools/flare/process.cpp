/*
 * Starts programs with posix_spawn and joins them to the tool by pipes. A child is registered when
 * spawned and forgotten once waitFor has reaped it, so a successful start must be followed by
 * finish, stop or the destructor. RunningProgram keeps the tool's ends of the pipes while a thread
 * drains stderr, so that the caller can work on the other streams without the program stalling on
 * its messages. One runProgram drains stderr itself; the other has two streams to read at once and
 * goes through RunningProgram.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files.h"

extern char** environ;

namespace flaretool {
namespace {

constexpr int kPipeBytes = 1 << 20;

// Setting the descriptor to -1 makes a second call do nothing; closing the same number twice could
// close a file opened since.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A pipe whose ends are closed in other programs; made large when allowed.
bool makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    return true;
}

// Past 64 KiB the text is dropped but reading goes on, since a program whose stderr pipe is full
// would block. The size is checked before the append, so up to 65535 + 4096 = 69631 bytes can be
// kept.
void collectInto(int fd, std::string& errors) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (errors.size() < (1u << 16)) errors.append(buffer, static_cast<size_t>(n));
    }
}

int waitFor(pid_t pid) {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    forgetChild(pid);
    if (waited < 0) return -1;
    // A child ended by SIGTERM (15) gives 143, the same as one that exits with 143 itself.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts argv with the given descriptors as its 0, 1, 2 and 3 (-1: /dev/null
// for 0 and 1, nothing for 3). The tool blocks the signals it cleans up
// after, and may ignore SIGPIPE; the child gets them as usual.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err, int third) {
    std::vector<char*> args;
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The copies dup2 makes lack the close-on-exec flag of the pipe ends, so the program keeps
    // them while the originals close.
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (third >= 0) posix_spawn_file_actions_adddup2(&actions, third, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, usual;
    sigemptyset(&none);
    sigemptyset(&usual);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&usual, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &usual);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return -1;
    registerChild(pid);
    return pid;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string& output, std::string& errors) {
    RunningProgram program;
    if (!program.start(argv, {false, true, false})) return -1;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(program.output(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    return program.finish(errors);
}

int runProgram(const std::vector<std::string>& argv, std::string& errors) {
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, -1, -1, errorPipe[1], -1);
    // The read below ends only when no write end is left open, the tool's own included.
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        return -1;
    }
    collectInto(errorPipe[0], errors);
    close(errorPipe[0]);
    return waitFor(pid);
}

RunningProgram::~RunningProgram() {
    if (pid >= 0) stop();
}

// Must not be called while a program is running: pid and the descriptors would be overwritten, and
// assigning to a joinable thread terminates the tool.
bool RunningProgram::start(const std::vector<std::string>& argv, Pipes pipes) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, third[2] = {-1, -1}, err[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* p : {in, out, third, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    if ((pipes.input && !makePipe(in)) || (pipes.output && !makePipe(out)) ||
        (pipes.third && !makePipe(third)) || pipe2(err, O_CLOEXEC) != 0) {
        closeAll();
        return false;
    }
    pid = spawn(argv, in[0], out[1], err[1], third[1]);
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(third[1]);
    closeFd(err[1]);
    if (pid < 0) {
        closeAll();
        return false;
    }
    inputFd = in[1];
    outputFd = out[0];
    thirdFd = third[0];
    errorFd = err[0];
    try {
        // The thread uses collected and errorFd without a lock, so nothing else touches them until
        // finish has joined it.
        collector = std::thread([this] { collectInto(errorFd, collected); });
    } catch (const std::system_error&) {
        // Without a collector its stderr goes unread; a full pipe would
        // stall it, so it is closed and the program gets EPIPE instead.
        closeFd(errorFd);
    }
    return true;
}

void RunningProgram::closeInput() {
    closeFd(inputFd);
}

// The pipes are closed before the wait, so that a program blocked on a full output pipe or waiting
// for input can end; read the output you want first. One that still writes is normally ended by
// SIGPIPE (13), giving 141.
int RunningProgram::finish(std::string& errors) {
    closeFd(inputFd);
    closeFd(outputFd);
    closeFd(thirdFd);
    if (pid < 0) return -1;
    const int status = waitFor(pid);
    // Keeps a later stop or destructor from signalling a number the system may have given to
    // another process.
    pid = -1;
    if (collector.joinable()) collector.join();
    closeFd(errorFd);
    errors = collected;
    return status;
}

void RunningProgram::terminate() {
    if (pid >= 0) kill(pid, SIGTERM);
}

void RunningProgram::stop() {
    if (pid >= 0) kill(pid, SIGTERM);
    std::string ignored;
    finish(ignored);
}

// A pipe may hand over fewer bytes than asked, hence the loop. If 100 are wanted and the stream
// ends after 60, got is 60.
bool readExactly(int fd, unsigned char* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The caller needs SIGPIPE ignored: otherwise a reader that has gone ends the tool by signal
// before write can return EPIPE.
bool writeExactly(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace flaretool
