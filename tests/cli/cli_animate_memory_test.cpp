// animate when memory runs short: a frame whose work fails for memory, on a
// worker or on one of the PNG writer's threads, is done again, and a run
// either writes every frame or stops before the first, saying what a worker
// needs.
#include <thread>

#include "cli_fixture.h"

namespace {

// Runs binary with the arguments in folder, after prefix (environment
// settings, a ulimit); stdin from nothing.
Outcome runIn(const fs::path& folder, const std::string& binary,
              const std::vector<std::string>& args, const std::string& prefix) {
    std::string command = "cd ";
    appendQuoted(command, folder.string());
    command += " && " + prefix + " ";
    appendQuoted(command, binary);
    for (const std::string& a : args) {
        command += ' ';
        appendQuoted(command, a);
    }
    command += " </dev/null 2>";
    appendQuoted(command, (folder / ".stderr").string());
    command += " >/dev/null";
    const int raw = std::system(command.c_str());
    Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(folder / ".stderr"),
                ""};
    fs::remove(folder / ".stderr");
    return run;
}

// A picture with some detail, large enough for the PNG writer to compress it
// in several bands on several threads.
Image ramp(int32_t width, int32_t height) {
    Image image = solid(width, height, 0, 0, 0);
    for (size_t i = 0; i < image.bgr.size(); ++i)
        image.bgr[i] = static_cast<unsigned char>((i * 7) / 5 + (i % 11) * 13);
    return image;
}

std::vector<std::string> animateArgs(const std::string& frames, const std::string& jobs,
                                     const std::string& pattern) {
    return {"animate",  "spot.flare", "bg.png", "--from", "0.1,0.2", "--to", "0.8,0.7",
            "--frames", frames,       "-j",     jobs,     "-o",      pattern};
}

// Runs the binary with failing allocations: FLARE_FAIL_ALLOCATION=n on the
// threads named thread (all but the main one when empty). The allocations
// counted and whether the one numbered n was reached.
struct Failing {
    Outcome run;
    long long allocations = 0;
    bool reached = false;
};

Failing runFailing(const fs::path& folder, const std::vector<std::string>& args, long long n,
                   const std::string& thread) {
    const fs::path report = folder / ".allocations";
    fs::remove(report);
    std::string prefix = "FLARE_FAIL_ALLOCATION=" + std::to_string(n);
    if (!thread.empty()) prefix += " FLARE_FAIL_ALLOCATION_THREAD=" + thread;
    prefix += " FLARE_ALLOCATION_REPORT=";
    appendQuoted(prefix, report.string());
    Failing failing{runIn(folder, FLARE_CLI_FAILING_ALLOCATION, args, prefix)};
    int reached = 0;
    if (std::sscanf(slurp(report).c_str(), "%lld %d", &failing.allocations, &reached) == 2)
        failing.reached = reached == 1;
    return failing;
}

TEST_F(Cli, AnimateWritesEveryFrameWhenAnEncoderThreadRunsShort) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers take over the allocator";
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", ramp(400, 300));
    const int frames = 3;
    // One worker, whose encoder has every core, and three, which share them
    // (on two cores or fewer, their encoders have no helper threads).
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        const Failing clean =
            runFailing(dir, animateArgs(std::to_string(frames), jobs, "clean" + jobs + "/%d.png"),
                       -1, "flare-png");
        ASSERT_EQ(clean.run.status, 0) << clean.run.err;
        if (jobs == "1" && std::thread::hardware_concurrency() >= 2) {
            ASSERT_GT(clean.allocations, 0);
        }
        std::vector<std::vector<unsigned char>> expected;
        for (int i = 1; i <= frames; ++i)
            expected.push_back(read("clean" + jobs + "/" + std::to_string(i) + ".png").bgr);
        // Each allocation of the PNG writer's helper threads in turn: the
        // frame is encoded again, and every frame has its pixels.
        for (long long n = 0; n < clean.allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                         std::to_string(clean.allocations));
            const std::string out = "run" + jobs + "-" + std::to_string(n);
            const Failing run = runFailing(
                dir, animateArgs(std::to_string(frames), jobs, out + "/%d.png"), n, "flare-png");
            ASSERT_EQ(run.run.status, 0) << run.run.err;
            EXPECT_EQ(run.run.err, "");
            EXPECT_TRUE(run.reached);
            for (int i = 1; i <= frames; ++i)
                ASSERT_TRUE(read(out + "/" + std::to_string(i) + ".png").bgr ==
                            expected[static_cast<size_t>(i - 1)])
                    << "frame " << i;
            fs::remove_all(dir / out);
        }
    }
    EXPECT_FALSE(temporariesLeft(dir));
}

TEST_F(Cli, AnimateWritesEveryFrameWhenAnyThreadOfItsOwnRunsShort) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers take over the allocator";
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", ramp(400, 300));
    const int frames = 4;
    // Three workers hand a frame that runs short to one another; one worker
    // alone does it once more itself.
    for (const std::string jobs : {"3", "1"}) {
        SCOPED_TRACE("-j " + jobs);
        const Failing clean =
            runFailing(dir, animateArgs(std::to_string(frames), jobs, "clean/%d.png"), -1, "");
        ASSERT_EQ(clean.run.status, 0) << clean.run.err;
        ASSERT_GT(clean.allocations, frames);
        // An allocation of a worker or of an encoder's helper, spread over
        // the run: the run ends with every frame. (The library skips a draw
        // it has no memory for, which the frame cannot show: pixels are
        // compared where only the encoder ran short, above.)
        // The count moves by one with the threads' timing: the last
        // allocation is not always made.
        const long long step = std::max(1LL, clean.allocations / 80);
        int runs = 0;
        int reached = 0;
        for (long long n = 0; n < clean.allocations; n += step) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                         std::to_string(clean.allocations));
            const std::string out = "run" + jobs + "-" + std::to_string(n);
            const Failing run =
                runFailing(dir, animateArgs(std::to_string(frames), jobs, out + "/%d.png"), n, "");
            ASSERT_EQ(run.run.status, 0) << run.run.err;
            EXPECT_EQ(run.run.err, "");
            ++runs;
            reached += run.reached ? 1 : 0;
            for (int i = 1; i <= frames; ++i)
                EXPECT_EQ(read(out + "/" + std::to_string(i) + ".png").width, 400) << "frame " << i;
            fs::remove_all(dir / out);
        }
        EXPECT_GE(reached, runs - 1);
    }
    EXPECT_FALSE(temporariesLeft(dir));
}

TEST_F(Cli, AnimateUnderAnAddressSpaceLimitWritesEveryFrameOrNone) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", ramp(640, 480));
    const int frames = 40;
    // From too little for one worker to room for several, with the default
    // workers and with far more asked for than fit.
    for (const long kib : {120000L, 200000L, 300000L, 450000L, 1000000L}) {
        for (const std::string jobs : {"", "400"}) {
            const std::string what = std::to_string(kib) + " KiB, -j " + jobs;
            SCOPED_TRACE(what);
            const std::string out = "f" + std::to_string(kib) + "-" + jobs;
            std::vector<std::string> args =
                animateArgs(std::to_string(frames), jobs, out + "/%03d.png");
            if (jobs.empty()) args.erase(args.end() - 4, args.end() - 2);
            const Outcome run =
                runIn(dir, FLARE_CLI, args, "ulimit -v " + std::to_string(kib) + ";");
            ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
            const size_t written = fs::exists(dir / out) ? namesIn(dir / out).size() : 0;
            if (run.status == 0) {
                EXPECT_EQ(written, static_cast<size_t>(frames));
            } else {
                EXPECT_EQ(written, 0u);
                EXPECT_EQ(run.err.rfind("flare: out of memory", 0), 0u) << run.err;
                // The figure it needed, when it got as far as planning.
                if (run.err.find("a worker needs") != std::string::npos) {
                    EXPECT_NE(run.err.find(" MiB for a frame of this picture and "),
                              std::string::npos)
                        << run.err;
                }
            }
            // A picture this small always fits in a gigabyte.
            if (kib == 1000000L) {
                EXPECT_EQ(run.status, 0) << run.err;
            }
        }
    }
    EXPECT_FALSE(temporariesLeft(dir));
}

}  // namespace
