// Where flare studio finds its page: beside an installed binary, else in the
// build of the source tree; and what it says when neither holds one.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include "cli_fixture.h"

namespace {

const char* const kPageFiles[] = {"index.html", "studio.js", "worker.js", "flare.wasm"};

// A copy of the tool in DIR/bin, so that its installed page is looked for in
// DIR/share/flare/studio.
std::string installTool(const fs::path& root) {
    // Call this once for each root: copy_file fails when the target already exists.
    fs::create_directories(root / "bin");
    fs::copy_file(FLARE_CLI, root / "bin" / "flare");
    return (root / "bin" / "flare").string();
}

// One missing file is enough to count the page as not built.
bool sourceTreePageBuilt() {
    for (const char* file : kPageFiles)
        if (!fs::is_regular_file(fs::path(FLARE_SOURCE_DIR) / "build/studio" / file)) return false;
    return true;
}

TEST_F(Cli, StudioServesThePageInstalledBesideIt) {
    const std::string tool = installTool(dir / "inst");
    const fs::path page = dir / "inst/share/flare/studio";
    fs::create_directories(page);
    // Each file holds its own name after the word "installed", so the body served tells which file
    // it was and that it did not come from the source tree's build.
    for (const char* file : kPageFiles) spit(page / file, std::string("installed ") + file);
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t studio = fork();
    if (studio == 0) {
        // This branch is the child. It leaves by _exit, so that it never runs the exit handlers or
        // flushes the buffers it inherited from the test program.
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        execl(tool.c_str(), tool.c_str(), "studio", "spot.flare", "bg.png", "--no-open", nullptr);
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early shows up as end of file at once,
    // not after the 30 second wait.
    close(out[1]);
    ASSERT_GT(studio, 0);
    // The one line it prints: flare studio: http://127.0.0.1:PORT/?token=TOKEN
    std::string line;
    pollfd ready{out[0], POLLIN, 0};
    char c = 0;
    // Reads a byte at a time and stops at the newline, since the server stays alive and the pipe
    // would not reach its end.
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 30000) == 1 &&
           ::read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    const std::string prefix = "flare studio: http://127.0.0.1:";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    // stoi stops at the slash after the port.
    const int port = std::stoi(line.substr(prefix.size()));
    // Keeps the path from "/?token=" up to the newline, so the request carries the token that was
    // printed.
    const std::string query =
        line.substr(line.find("/?token="), line.find('\n') - line.find("/?token="));

    httplib::Client client("127.0.0.1", port);
    const httplib::Result index = client.Get(query);
    ASSERT_TRUE(index) << "no answer";
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "installed index.html");

    ASSERT_EQ(kill(studio, SIGTERM), 0);
    int status = 0;
    // Reaps the child, so that no zombie outlives the test.
    ASSERT_EQ(waitpid(studio, &status, 0), studio);
}

TEST_F(Cli, StudioSaysHowToBuildAMissingPage) {
    if (sourceTreePageBuilt()) GTEST_SKIP() << "the source tree's build holds the page";
    const std::string tool = installTool(dir / "inst");
    spit(dir / "spot.flare", kSpotScript);
    // The order of the redirections matters: stderr is joined to the pipe first, and only then is
    // stdout dropped. The other way round, both would go to /dev/null.
    const std::string command =
        "cd '" + dir.string() + "' && '" + tool + "' studio spot.flare --no-open 2>&1 >/dev/null";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string said;
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, run)) > 0) said.append(chunk, got);
    const int status = pclose(run);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // rfind from position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(said.rfind("flare: the studio page is not built: ", 0), 0u) << said;
    EXPECT_NE(said.find((dir / "inst/bin/../share/flare/studio").string()), std::string::npos);
    EXPECT_NE(said.find("cmake --preset wasm && cmake --build --preset wasm"), std::string::npos);
}

}  // namespace
