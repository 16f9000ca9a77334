/*
 * Reads whole regular files and replaces output files through a temporary and a rename. planOutput
 * settles the real target and its mode, createTemporary opens a file beside it, and
 * commitTemporary moves the filled file into place. Temporaries and child processes are listed in
 * one mutex-guarded registry, shared by the writing code and the thread that waits for signals.
 * removeTemporariesOnInterrupt has to run before other threads start, since they inherit its
 * signal mask. What a killed process leaves behind is found again by clearLeftovers, which parses
 * the names createTemporary builds.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace flaretool {
namespace {

// What an interruption must clean up. Creating and registering a temporary,
// and renaming and forgetting it, happen under the lock, so that the
// clean-up sees every temporary that exists.
struct Registry {
    // Guards both lists. It is not recursive, so a function holding it must release it before
    // calling dropTemporary.
    std::mutex mutex;
    // Paths as createTemporary built them; a relative one is resolved against the working folder
    // at the moment of clean-up.
    std::vector<std::string> temporaries;
    std::vector<pid_t> children;
};
Registry& registry() {
    // Never destroyed: an interruption may come while the tool exits.
    static Registry* r = new Registry;
    return *r;
}

// Written by createTemporary and searched for by clearLeftovers; changing it makes temporaries
// left under the old mark invisible to the clearing.
constexpr const char* kTemporaryMark = ".flare-tmp-";

std::string reasonFor(int error) {
    return std::strerror(error);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty folder gives the bare name, so a relative path stays relative, and a folder ending in a
// slash, such as the root, gets no second one.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Six characters from 36, about 2.2 billion suffixes. The atomic counter starts at a random value
// and moves by an odd constant, so threads draw different values; the shifts and the
// multiplication spread each step over all the digits. Uniqueness is not promised here:
// createTemporary relies on O_EXCL for that.
std::string randomSuffix() {
    static std::atomic<uint64_t> counter{std::random_device{}()};
    uint64_t v = counter.fetch_add(0x9E3779B97F4A7C15ull);
    v ^= v >> 31;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 29;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s += digits[v % 36];
        v /= 36;
    }
    return s;
}

// A write may take only part of the buffer, so the loop goes on from where the last one stopped.
// On failure errno still holds the reason, which writeOutput saves at once.
bool writeAll(int fd, const std::vector<unsigned char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs on the waiting thread, not in a signal handler, which is why it may lock a mutex and walk
// vectors.
void cleanUpAndDie(int signal) {
    Registry& r = registry();
    r.mutex.lock();  // held to the end: nothing new is created from here on
    for (const std::string& t : r.temporaries) unlink(t.c_str());
    for (const pid_t child : r.children) kill(child, SIGTERM);
    // The default action is restored and the signal unblocked before it is raised again, so that
    // the parent sees a death by signal. This thread inherited the blocked mask; without the
    // unblocking the raised signal would stay pending.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Reached only if the raise did not end the process; gives the shell's usual code, for example
    // 130 for SIGINT (2).
    _exit(128 + signal);
}

}  // namespace

std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Looks at the path without opening it, so a FIFO cannot block here. The file can still change
// before it is read, and readRegularFile therefore repeats the checks on its open descriptor.
bool checkRegularFile(const std::string& path, const std::string& what, IoError& error) {
    const std::string subject = (what.empty() ? "" : what + " ") + path;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error.message = "cannot open " + subject + ": " + reasonFor(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error.message = "cannot open " + subject + ": it is a folder";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error.message = "cannot open " + subject +
                        ": it is not a regular file (a device, pipe or socket); give a file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error.message = "cannot open " + subject + ": " + reasonFor(errno);
        return false;
    }
    return true;
}

bool readRegularFile(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>& bytes,
                     IoError& error) {
    // Non-blocking, so that opening a FIFO cannot wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error.message = "cannot open " + path + ": " + reasonFor(errno);
        return false;
    }
    struct stat info {};
    // The message argument is built before the call, so errno is read before close can overwrite
    // it.
    const auto fail = [&](const std::string& message) {
        error.message = message;
        close(fd);
        return false;
    };
    // Asks about the descriptor rather than the path, so the checks hold for the very file that
    // will be read, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0) return fail("cannot read " + path + ": " + reasonFor(errno));
    if (S_ISDIR(info.st_mode)) return fail("cannot open " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode))
        return fail("cannot open " + path +
                    ": it is not a regular file (a device, pipe or socket); give a file");
    if (info.st_size == 0) return fail(path + ": empty file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return fail(path + ": file too large (" + std::to_string(info.st_size) +
                    " bytes; at most " + std::to_string(maxBytes) + ")");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size seen above fixes how much is read: bytes appended later are left out, and if the
    // file shrinks the buffer is cut to what arrived.
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read " + path + ": " + reasonFor(errno));
        if (n == 0) break;  // it shrank while being read
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    close(fd);
    if (bytes.empty()) {
        error.message = path + ": empty file";
        return false;
    }
    return true;
}

// stat follows symbolic links, so a link, a hard link and a differently spelled path to one file
// all give the same id.
bool fileId(const std::string& path, FileId& id) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    id = FileId{info.st_dev, info.st_ino};
    return true;
}

// A path that cannot be examined is left out silently; reporting it is up to whoever opens it.
void InputFiles::add(const std::string& path, const std::string& role) {
    FileId id;
    if (fileId(path, id)) files.emplace_back(id, role);
}

std::string InputFiles::roleOf(const std::string& path) const {
    FileId id;
    if (!fileId(path, id)) return "";
    // When one file was added under several roles, the first one added is returned.
    for (const auto& [file, role] : files)
        if (file == id) return role;
    return "";
}

// Walks the symbolic links by hand, one per turn, because the rename in commitTemporary would
// otherwise replace the link itself instead of the file it points to.
bool planOutput(const std::string& path, OutputPlan& plan, IoError& error) {
    plan = OutputPlan{};
    plan.path = path;
    std::string current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            // ENOENT also covers a missing parent folder; that shows only later, when
            // createTemporary cannot open its file.
            if (errno != ENOENT) {
                error.message = "cannot write " + path + ": " + reasonFor(errno);
                return false;
            }
            break;  // a new file (a link to nowhere is written at its target)
        }
        if (S_ISLNK(info.st_mode)) {
            // Forty links are followed and the next is refused, which also ends a circle of links.
            if (hops == 40) {
                error.message = "cannot write " + path + ": too many symbolic links";
                return false;
            }
            std::string link(4096, '\0');
            const ssize_t n = readlink(current.c_str(), link.data(), link.size());
            // readlink cuts a long target without an error, so a completely filled buffer is
            // treated as a failure.
            if (n < 0 || static_cast<size_t>(n) >= link.size()) {
                error.message = "cannot write " + path + ": cannot follow its symbolic link";
                return false;
            }
            link.resize(static_cast<size_t>(n));
            // A relative link counts from the folder that holds it: out/a.png pointing to b.png
            // leads to out/b.png.
            current = link[0] == '/' ? link : join(parentFolder(current), link);
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            error.message = "cannot write " + path + ": it is a folder";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            error.message = "cannot write " + path + ": it is not a regular file";
            return false;
        }
        // A rename needs write permission on the folder only, so without this check a read-only
        // file would be replaced.
        if (access(current.c_str(), W_OK) != 0) {
            error.message = "cannot write " + path + ": " +
                            (errno == EACCES || errno == EROFS
                                 ? "it is read-only for you; change its permissions or choose "
                                   "another name"
                                 : reasonFor(errno));
            return false;
        }
        plan.exists = true;
        plan.mode = info.st_mode & 07777;
        break;
    }
    plan.target = current;
    return true;
}

bool makeFolders(const std::string& path, IoError& error) {
    // Starts at 1 to skip the root slash and stops at each later one, so the last component is not
    // created: a/b/c.png makes a, then a/b. An existing entry is accepted, which also lets two
    // processes make the same folder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error.message = "cannot create the folder " + folder + ": " + reasonFor(errno);
            return false;
        }
    }
    return true;
}

// The temporary lies in the target's folder because rename cannot cross file systems. For
// out/a.png and process 4711 the name looks like out/.a.png.flare-tmp-4711-k3x9qa, the shape
// clearLeftovers expects. The caller owns the returned descriptor, and must finish with
// commitTemporary or dropTemporary.
int createTemporary(const std::string& target, std::string& temporary, IoError& error) {
    const std::string folder = parentFolder(target);
    const std::string prefix =
        join(folder, "." + nameOf(target) + kTemporaryMark + std::to_string(getpid()) + "-");
    Registry& r = registry();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + randomSuffix();
        // Held across open and push_back, so an interruption cannot fall between the two and miss
        // the file.
        std::lock_guard<std::mutex> lock(r.mutex);
        // 0666: the umask gives it the mode every other new file gets.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            try {
                r.temporaries.push_back(name);
            } catch (...) {
                close(fd);
                unlink(name.c_str());
                throw;
            }
            temporary = name;
            return fd;
        }
        // Only a name already taken is worth another suffix; other errors would come back on every
        // attempt.
        if (errno != EEXIST) break;
    }
    error.message = "cannot write " + target + ": " + reasonFor(errno);
    return -1;
}

void dropTemporary(const std::string& temporary, bool keep) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // With keep true the name is only forgotten, because after a rename the file lives on as the
    // target. Callers compose their error message first, as unlink may change errno.
    if (!keep) unlink(temporary.c_str());
    auto& t = r.temporaries;
    t.erase(std::remove(t.begin(), t.end(), temporary), t.end());
}

bool commitTemporary(const std::string& temporary, const OutputPlan& plan, IoError& error) {
    // The mode is set before the rename, so the target never appears with other permissions. A new
    // file keeps the mode the umask gave it.
    if (plan.exists && chmod(temporary.c_str(), plan.mode) != 0) {
        error.message = "cannot write " + plan.path + ": " + reasonFor(errno);
        dropTemporary(temporary);
        return false;
    }
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (std::rename(temporary.c_str(), plan.target.c_str()) != 0) {
        error.message = "cannot write " + plan.path + ": " + reasonFor(errno);
        // dropTemporary takes the same mutex, so keeping the lock here would deadlock.
        lock.unlock();
        dropTemporary(temporary);
        return false;
    }
    lock.unlock();
    dropTemporary(temporary, true);
    return true;
}

bool writeOutput(const OutputPlan& plan, const std::vector<unsigned char>& bytes, IoError& error) {
    std::string temporary;
    const int fd = createTemporary(plan.target, temporary, error);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    int saved = errno;
    // Some file systems report a failed write only at close, so its result counts too. An earlier
    // write error takes precedence, and saved keeps it from being overwritten by close.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        error.message = "cannot write " + plan.path + ": " + reasonFor(saved);
        dropTemporary(temporary);
        return false;
    }
    return commitTemporary(temporary, plan, error);
}

bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                         IoError& error) {
    OutputPlan plan;
    return planOutput(path, plan, error) && writeOutput(plan, bytes, error);
}

void clearLeftovers(const std::string& folder) {
    // parentFolder gives "" for a bare name, which means the current folder.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    const std::string mark = kTemporaryMark;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] != '.') continue;
        // The last mark is taken, since the output's own name, which comes before it, may contain
        // the same text.
        const size_t at = name.rfind(mark);
        if (at == std::string::npos) continue;
        size_t end = at + mark.size();
        long pid = 0;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9' && pid < 1000000000)
            pid = pid * 10 + (name[end++] - '0');
        // Demands the exact shape: a positive process id, a dash and six more characters. In
        // .a.png.flare-tmp-4711-k3x9qa the id is 4711 and k3x9qa remains; other names are left
        // alone.
        if (pid <= 0 || end >= name.size() || name[end] != '-' || name.size() - end - 1 != 6)
            continue;
        // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves it is gone;
        // EPERM means it runs under another user, so its file stays. An id since reused by another
        // process also keeps the file for a later run.
        if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = join(folder, name);
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
}

void removeTemporariesOnInterrupt() {
    // A signal the tool was started ignoring (SIGINT for a shell's
    // background job, SIGHUP under nohup) stays ignored.
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, signal);
    }
    // Blocked here, so in every thread started later; one thread waits for
    // them and cleans up outside any signal handler.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        // The set is copied into the thread, which outlives this function's locals.
        std::thread([set] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            cleanUpAndDie(signal);
        }).detach();
    } catch (const std::system_error&) {
        // With no thread to wait for them, blocked signals would have no effect, so they get their
        // former action back and the tool can still be stopped, without the clean-up.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

// Once cleanUpAndDie holds the lock, a caller waits here until the process ends.
void registerChild(pid_t pid) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.children.push_back(pid);
}

// A reaped child's id may be given to an unrelated process, which an interruption would then send
// SIGTERM if the id were still listed.
void forgetChild(pid_t pid) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& c = r.children;
    c.erase(std::remove(c.begin(), c.end(), pid), c.end());
}

}  // namespace flaretool
