// Script and bitmap paths that name something other than a regular file: a
// device or a folder is a file that cannot be opened, a pipe is a script read
// as a stream, and a bitmap must be a regular file. Each call runs in a child
// process that is given a minute: a call that reads a device for ever, or
// waits for a pipe's writer that never comes, fails here instead of hanging
// the suite.
#include <fcntl.h>
#include <flare/flare.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "support.h"
#include "util/limits.h"

namespace flare {
namespace {

using test::Image;
using test::TempFile;

constexpr int32_t kWidth = 64, kHeight = 48;
const char* const kScript = "size 60\nlocation axis 0.6\ndrawflare pentagonspot\n";

// What to expect of a call that passes the path over.
constexpr int kUnchanged = 10;
constexpr int kChanged = 11;

// The call's image compared with its start: kUnchanged, kChanged, or the
// return code's failure.
int callOn(const std::string& path, Image* drawn = nullptr) {
    MasterFlareList list(kListCapacity);
    Image image = test::patternImage(kWidth, kHeight);
    const FlareParams params{path.c_str(), kWidth, kHeight, 0.3f, 0.4f};
    if (flareCall(list, &params, image.data()) != 0) return 1;
    if (drawn != nullptr) *drawn = image;
    return image == test::patternImage(kWidth, kHeight) ? kUnchanged : kChanged;
}

// Runs body in a child process and returns its exit status, or -1 when it
// had not ended within the limit (it is then killed).
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string registering(const std::string& bitmapPath) {
    return "registerflare b\n" + bitmapPath + "\nsize 60\ndrawflare b\n";
}

TEST(InputFiles, DevicesAndFoldersArePassedOverAndNeverRead) {
    const TempFile folderScript("", ".flare");
    const std::string folder = folderScript.folder() + "/a-folder";
    std::filesystem::create_directories(folder);
    const std::string fifo = folderScript.folder() + "/no-writer.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const TempFile deviceBitmap(registering("/dev/zero"), ".flare");
    const TempFile folderBitmap(registering(folder), ".flare");
    const TempFile pipeBitmap(registering(fifo), ".flare");
    struct Case {
        const char* what;
        std::string path;
    };
    for (const Case& c :
         {Case{"script /dev/zero", "/dev/zero"}, Case{"script /dev/urandom", "/dev/urandom"},
          Case{"script names a folder", folder}, Case{"bitmap /dev/zero", deviceBitmap.path()},
          Case{"bitmap names a folder", folderBitmap.path()},
          Case{"bitmap a pipe nobody writes", pipeBitmap.path()}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inChild([&] { return callOn(c.path); }), kUnchanged)
            << "-1: still running after a minute";
    }
    unlink(fifo.c_str());
}

// A host may feed a script through a named pipe: the call waits for the
// writer and draws what it wrote, exactly as from a file.
TEST(InputFiles, AScriptFedThroughAPipeIsReadAsAStream) {
    const TempFile regular(kScript, ".flare");
    Image fromFile;
    ASSERT_EQ(callOn(regular.path(), &fromFile), kChanged);
    const std::string fifo = regular.folder() + "/script.pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int outcome = inChild([&] {
        // The writer opens after the call has begun to wait, and writes in
        // two parts.
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            const std::string text = kScript;
            const std::size_t half = text.size() / 2;
            bool wrote = write(fd, text.data(), half) == static_cast<ssize_t>(half);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wrote = wrote && write(fd, text.data() + half, text.size() - half) ==
                                 static_cast<ssize_t>(text.size() - half);
            close(fd);
            if (!wrote) _exit(3);
        });
        Image fromPipe;
        const int result = callOn(fifo, &fromPipe);
        writer.join();
        return result == kChanged && fromPipe == fromFile ? 0 : 2;
    });
    unlink(fifo.c_str());
    EXPECT_EQ(outcome, 0) << "-1: still running after a minute; 2: not the file's picture";
}

}  // namespace
}  // namespace flare
