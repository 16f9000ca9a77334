// animate when threads or memory run short: it goes on with what it has or
// says what is missing, and never aborts or leaves temporaries behind.
#include "cli_fixture.h"

namespace {

// A user of its own, so that no other test's processes count against its
// process limit.
constexpr const char* kUser = "61234";

// Tasks the user runs now, which count against its process limit.
int tasksOfUser() {
    FILE* ps = popen(
        (std::string("ps -L -u ") + kUser + " --no-headers 2>/dev/null | wc -l").c_str(), "r");
    int n = 0;
    if (ps != nullptr) {
        if (std::fscanf(ps, "%d", &n) != 1) n = 0;
        pclose(ps);
    }
    return n;
}

TEST_F(Cli, AnimateGoesOnWithTheWorkersThatStarted) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";
    if (geteuid() != 0 ||
        std::system("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "needs root, setpriv and prlimit to limit an unprivileged user's threads";
    fs::permissions(dir, fs::perms::all);
    spit(dir / "spot.flare", kSpotScript);
    // Large enough for the PNG writer to want threads of its own.
    write("bg.png", solid(400, 400, 30, 20, 10));
    struct Case {
        int threads;  // beyond the tool's own
        int status;
        const char* message;
    };
    // Room for no thread at all, then for the interrupt watcher and one worker.
    const Case cases[] = {{0, 1, "flare: cannot start a worker thread"}, {2, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        const std::string limit = std::to_string(tasksOfUser() + 1 + c.threads);
        const std::string frames = "f" + std::to_string(c.threads);
        const Outcome run =
            flare({"animate", "spot.flare", "bg.png", "--from", "0,0", "--to", "1,1", "--frames",
                   "6", "-j", "8", "-o", frames + "/%d.png"},
                  "prlimit --nproc=" + limit + ":" + limit + " setpriv --reuid=" + kUser +
                      " --regid=" + kUser + " --clear-groups");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.substr(0, std::string(c.message).size()), c.message) << run.err;
        for (int i = 1; i <= 6; ++i)
            EXPECT_EQ(fs::exists(dir / frames / (std::to_string(i) + ".png")), c.status == 0) << i;
        EXPECT_FALSE(temporariesLeft(dir));
    }
}

TEST_F(Cli, AnimateUnderAMemoryLimitFinishesOrSaysOutOfMemory) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
    spit(dir / "spot.flare", kSpotScript);
    write("big.png", solid(3000, 3000, 30, 20, 10));
    // Too little to read the picture, enough for the picture but not for
    // its frames, and room for a few workers: always less than 16 would take.
    for (const long kib : {60000L, 90000L, 1200000L}) {
        SCOPED_TRACE(kib);
        const std::string frames = "f" + std::to_string(kib);
        const Outcome run = flare({"animate", "spot.flare", "big.png", "--from", "0,0", "--to",
                                   "1,1", "--frames", "4", "-j", "16", "-o", frames + "/%d.bmp"},
                                  "ulimit -v " + std::to_string(kib) + ";");
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
        if (run.status == 1) {
            EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
        }
        if (kib == 1200000L) {
            EXPECT_EQ(run.status, 0) << run.err;
        }
        for (int i = 1; i <= 4 && run.status == 0; ++i)
            EXPECT_TRUE(fs::exists(dir / frames / (std::to_string(i) + ".bmp"))) << i;
        EXPECT_FALSE(temporariesLeft(dir));
    }
}

}  // namespace
