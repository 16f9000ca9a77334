// What flare does with files: inputs are regular files only, outputs keep
// what they replace and never replace an input, and no temporary outlives
// an interruption or a killed run.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <thread>

#include "cli_fixture.h"

namespace {

// Returns the permission bits with setuid, setgid and sticky, dropping the file type. stat follows
// symlinks, so a link reports its target's mode. If stat fails, the test records a failure and the
// zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A pid that no process has any more: a child that has ended.
pid_t goneProcess() {
    const pid_t child = fork();
    // _exit skips the exit handlers and buffer flushes that the child inherited from the test
    // process.
    if (child == 0) _exit(0);
    int status = 0;
    // Until the parent reaps it, an ended child stays in the process table as a zombie and
    // kill(pid, 0) would still find it. This wait is what frees the pid.
    waitpid(child, &status, 0);
    return child;
}

// A process's state letter ('Z' for one that has ended but is not reaped).
char stateOf(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads like "42 (name) S 1 ...", and the name may itself hold spaces or
    // parentheses. The last ')' therefore marks its end, and the state letter sits two characters
    // further on. A process without a /proc entry gives an empty string and so '?'.
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Runs a command as the unprivileged user nobody, or says why it cannot.
std::string asNobody() {
    // The result goes to flare() as its prefix. An empty string runs the tool as the current user,
    // and "-" tells the caller to skip. Root has to step down because permission bits do not stop
    // it from writing.
    if (geteuid() != 0) return "";  // already unprivileged
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return "-";
    return "setpriv --reuid=65534 --regid=65534 --clear-groups";
}

TEST_F(Cli, DevicesAndPipesAreRefusedAsInputs) {
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang, just as
    // reading /dev/zero to its end would not finish. The tool has to look at the file type before
    // it reads.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"render", "/dev/zero", "bg.png", "-o", "out.png"},
         "cannot open script /dev/zero: it is not a regular file"},
        {{"render", "pipe", "bg.png", "-o", "out.png"},
         "cannot open script pipe: it is not a regular file"},
        {{"render", "spot.flare", "/dev/zero", "-o", "out.png"},
         "cannot open /dev/zero: it is not a regular file"},
        {{"render", "spot.flare", "pipe", "-o", "out.png"},
         "cannot open pipe: it is not a regular file"},
        {{"check", "pipe"}, "it is not a regular file"},
        {{"animate", "spot.flare", "pipe", "--from", "0,0", "--to", "1,1", "--frames", "2", "-o",
          "%d.png"},
         "cannot open pipe: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome run = flare(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Checked once after the loop: none of the refused render runs may have created the output
    // they share.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

TEST_F(Cli, OutputsGetTheUsualModeAndKeepTheOneTheyReplace) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    // The list ends with "-o", so frames() completes a command by appending the output pattern to
    // a copy.
    const std::vector<std::string> animate = {"animate", "spot.flare", "bg.png", "--from",
                                              "0,0",     "--to",       "1,1",    "--frames",
                                              "6",       "-j",         "3",      "-o"};
    auto frames = [&](const std::string& pattern) {
        std::vector<std::string> args = animate;
        args.push_back(pattern);
        return args;
    };
    // The expected modes are what 0666 leaves under the mask: 0666 without 022 is 0644, and
    // without 077 it is 0600. The octal digits are given twice, as text for the shell and as a
    // number for the comparison.
    for (const auto& [mask, mode] : {std::pair{"022", 0644}, std::pair{"077", 0600}}) {
        SCOPED_TRACE(mask);
        // The umask is set in the shell that starts the tool, so the test process keeps its own.
        const std::string umask = std::string("umask ") + mask + ";";
        ASSERT_EQ(
            flare({"render", "spot.flare", "bg.png", "-o", std::string("r") + mask + ".png"}, umask)
                .status,
            0);
        EXPECT_EQ(modeOf(dir / (std::string("r") + mask + ".png")), static_cast<mode_t>(mode));
        // The folder f022 or f077 does not exist yet; the tool has to create it before the first
        // frame.
        ASSERT_EQ(flare(frames(std::string("f") + mask + "/%d.png"), umask).status, 0);
        for (int i = 1; i <= 6; ++i)
            EXPECT_EQ(modeOf(dir / (std::string("f") + mask) / (std::to_string(i) + ".png")),
                      static_cast<mode_t>(mode))
                << i;
    }
    // A replaced file keeps its mode; a symlink is written through.
    spit(dir / "private.png", "old");
    ASSERT_EQ(chmod((dir / "private.png").c_str(), 0600), 0);
    // Under umask 022 a new file would get 0644, so finding 0600 afterwards shows that the mode
    // came from the replaced file.
    ASSERT_EQ(flare({"render", "spot.flare", "bg.png", "-o", "private.png"}, "umask 022;").status,
              0);
    EXPECT_EQ(modeOf(dir / "private.png"), 0600u);
    EXPECT_EQ(read("private.png").width, 8);
    fs::create_directories(dir / "real");
    // A relative link target is resolved from the link's own folder. The target does not exist
    // yet, so the link dangles in the first round.
    fs::create_symlink("real/target.png", dir / "link.png");
    for (int round = 0; round < 2; ++round) {  // a new target, then an existing one
        ASSERT_EQ(flare({"render", "spot.flare", "bg.png", "-o", "link.png"}).status, 0);
        EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
        // Reading the target by its real path shows that the picture landed there, while the check
        // above shows that the link was not replaced by a file.
        EXPECT_EQ(read("real/target.png").width, 8);
    }
}

TEST_F(Cli, AReadOnlyOutputIsRefusedToAnUnprivilegedUser) {
    const std::string nobody = asNobody();
    if (nobody == "-") GTEST_SKIP() << "no way to run as an unprivileged user";
    // mkdtemp creates the folder with mode 0700, which would shut out the other user. With the
    // folder open to everybody, a rename over locked.png would be permitted, so the refusal has to
    // come from the file's own mode.
    fs::permissions(dir, fs::perms::all);
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    spit(dir / "locked.png", "keep me");
    ASSERT_EQ(chmod((dir / "locked.png").c_str(), 0444), 0);
    Outcome run = flare({"render", "spot.flare", "bg.png", "-o", "locked.png"}, nobody);
    // setpriv can itself fail, for example where changing user is not permitted. Its name in
    // stderr tells that apart from a wrong result of the tool.
    if (run.status != 1 && run.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "setpriv refused: " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write locked.png: it is read-only for you"), std::string::npos)
        << run.err;
    EXPECT_EQ(slurp(dir / "locked.png"), "keep me");
    // The same user writes a file it may write.
    run = flare({"render", "spot.flare", "bg.png", "-o", "free.png"}, nobody);
    // This is the counter-check: the same user in the same folder succeeds, so the earlier refusal
    // was about locked.png and not about running as that user.
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(Cli, NoOutputReplacesAnInputOfTheRun) {
    // The script registers art/dot.bmp, a link to art/1.bmp; the picture
    // bg.png is a link to f3.png.
    fs::create_directories(dir / "art");
    write("art/1.bmp", solid(8, 8, 255, 255, 255));
    fs::create_symlink("1.bmp", dir / "art/dot.bmp");
    // This makes a chain of two links, alias.bmp to art/dot.bmp to art/1.bmp. Comparing path
    // strings would miss that all three names lead to one file.
    fs::create_symlink("art/dot.bmp", dir / "alias.bmp");
    spit(dir / "dot.flare", "registerflare dot\nart/dot.bmp\nsize 50\ndrawflare dot\n");
    // The copy gives the script a picture's extension, so that it can be named as an output as
    // well.
    fs::copy_file(dir / "dot.flare", dir / "script.png");
    write("f3.png", solid(8, 8, 1, 2, 3));
    fs::create_symlink("f3.png", dir / "bg.png");
    // The bitmap's bytes are kept from before the runs, so any rewrite shows, even one that leaves
    // a valid picture.
    const std::string bitmap = slurp(dir / "art/1.bmp");
    const std::vector<std::string> animate = {"animate", "dot.flare", "bg.png",   "--from", "0,0",
                                              "--to",    "1,1",       "--frames", "4",      "-o"};
    auto frames = [&](const std::string& pattern) {
        std::vector<std::string> args = animate;
        args.push_back(pattern);
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"render", "dot.flare", "bg.png", "-o", "art/1.bmp"}, "is a bitmap the script registers"},
        {{"render", "dot.flare", "bg.png", "-o", "alias.bmp"}, "is a bitmap the script registers"},
        {{"render", "script.png", "bg.png", "-o", "script.png"}, "is the script"},
        {{"render", "dot.flare", "bg.png", "-o", "f3.png"}, "is the input image"},
        {{"elements", "dot.flare", "-o", "art/dot.bmp"}, "is a bitmap the script registers"},
        // Frame 3 would be the picture, frame 1 the bitmap: no frame at all
        // is written.
        {frames("f%d.png"), "would replace the input image"},
        {frames("art/%d.bmp"), "would replace a bitmap the script registers"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& s : c.args) joined += s + " ";
        SCOPED_TRACE(joined);
        const Outcome run = flare(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(slurp(dir / "art/1.bmp"), bitmap);
        // In the f%d.png case the clash comes at frame 3. A tool that checked frame by frame would
        // already have written f1.png, so its absence shows that the whole run is checked first.
        EXPECT_FALSE(fs::exists(dir / "f1.png"));
        // Here the clash is at frame 1, so this catches a run that skips the clashing frame and
        // carries on with the next.
        EXPECT_FALSE(fs::exists(dir / "art/2.bmp"));
    }
    // f3.png is compared through its decoded pixels, which also proves that it is still a readable
    // picture.
    EXPECT_EQ(read("f3.png").bgr, solid(8, 8, 1, 2, 3).bgr);
    EXPECT_FALSE(temporariesLeft(dir));
}

TEST_F(Cli, LeftoversOfKilledRunsAreClearedAndOthersKept) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    fs::create_directories(dir / "f");
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(getpid());
    // The names follow the pattern of a dot, the output's name, ".flare-tmp-", the pid and a
    // suffix. Both carry the pid of an ended process, one beside render's output and one in the
    // folder that animate writes to.
    const std::vector<std::string> left = {".out.png.flare-tmp-" + gone + "-abc123",
                                           "f/.1.png.flare-tmp-" + gone + "-zz99zz"};
    // The first name differs from a leftover just in its pid, which is this running test's, so it
    // could belong to a write in progress. The second has the marker but no pid, and the third has
    // no marker.
    const std::vector<std::string> kept = {".out.png.flare-tmp-" + alive + "-abc123",
                                           ".notes.flare-tmp-x", "f/.hidden"};
    for (const std::string& name : left) spit(dir / name, "partial");
    for (const std::string& name : kept) spit(dir / name, "partial");
    ASSERT_EQ(flare({"render", "spot.flare", "bg.png", "-o", "out.png"}).status, 0);
    ASSERT_EQ(flare({"animate", "spot.flare", "bg.png", "--from", "0,0", "--to", "1,1", "--frames",
                     "2", "-o", "f/%d.png"})
                  .status,
              0);
    for (const std::string& name : left) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// Interrupted while it writes a picture, the tool removes its temporary and
// dies of the signal; nothing is left under the output's name.
TEST_F(Cli, AnInterruptedWriteLeavesNoTemporary) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.bmp", solid(3000, 2000, 1, 2, 3));
    struct Case {
        const char* what;
        std::vector<const char*> args;
        const char* folder;
    };
    // Large pictures, so that each write lasts long enough to be caught.
    const Case cases[] = {
        {"render",
         {"render", "spot.flare", "--flare-only", "--size", "12000x10000", "-o", "out/big.bmp"},
         "out"},
        {"animate",
         {"animate", "spot.flare", "bg.bmp", "--from", "0,0", "--to", "1,1", "--frames", "40", "-j",
          "2", "-o", "frames/%d.bmp"},
         "frames"},
    };
    for (const Case& c : cases)
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(signal));
            // Each signal starts with an empty folder, so a temporary seen below belongs to this
            // run.
            fs::remove_all(dir / c.folder);
            fs::create_directories(dir / c.folder);
            // argv is built before the fork and ends in a null pointer, as execv requires.
            // Starting the tool without a shell makes the forked pid the tool's own, so the signal
            // and the wait status are its own too.
            std::vector<const char*> argv = {FLARE_CLI};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            argv.push_back(nullptr);
            const pid_t tool = fork();
            if (tool == 0) {
                if (chdir(dir.c_str()) != 0) _exit(127);
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                execv(FLARE_CLI, const_cast<char* const*>(argv.data()));
                _exit(127);
            }
            ASSERT_GT(tool, 0);
            bool caught = false;
            int status = 0;
            // Polls every 100 microseconds, so 600000 rounds give the tool at least 60 seconds.
            // The loop also stops once the tool has ended; caught then stays false and the
            // assertion below reports it.
            for (int i = 0; i < 600000 && !caught; ++i) {
                caught = temporariesLeft(dir / c.folder);
                if (!caught && waitpid(tool, &status, WNOHANG) == tool) break;
                if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            ASSERT_TRUE(caught) << "the tool ended before a temporary was seen";
            ASSERT_EQ(kill(tool, signal), 0);
            // The folder is examined after the tool has been reaped, so its cleanup is over by
            // then.
            ASSERT_EQ(waitpid(tool, &status, 0), tool);
            // The tool must die of the signal itself. An ordinary exit, even with status 130 for
            // SIGINT, fails this check.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_FALSE(temporariesLeft(dir)) << "a temporary outlived the interruption";
            EXPECT_FALSE(fs::exists(dir / "out/big.bmp"));
        }
}

// A stand-in for ffmpeg on PATH: it writes its output file and then either
// fails naming it, as ffmpeg does, or notes its pid and waits to be stopped.
class FakeFfmpeg : public Cli {
  protected:
    // Writes a shell script named ffmpeg. Its empty loop over the arguments leaves the last one in
    // $last, which is the output file, and behaviour then runs with $last still set.
    void install(const std::string& behaviour) {
        fs::create_directories(dir / "bin");
        spit(dir / "bin" / "ffmpeg",
             "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\n" + behaviour + "\n");
        fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
        // Meant as a prefix for flare(): the assignment puts bin first in the search, and the
        // shell expands "$PATH" so that the other programs are still found.
        path = "PATH=" + (dir / "bin").string() + ":\"$PATH\"";
    }
    std::string path;
};

TEST_F(FakeFfmpeg, AnInterruptedVideoLeavesNoPartialFile) {
    // $$ is the script's pid, and exec turns that same process into sleep. The noted pid therefore
    // remains the one to watch until the process ends.
    install("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600");
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    const std::string searchPath = (dir / "bin").string() + ":" + std::getenv("PATH");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // A pid file left from the SIGINT round would end the wait below at once and name the
        // wrong process.
        fs::remove(dir / "bin" / "pid");
        // Started directly, not by a shell, which would have a background
        // job ignore SIGINT.
        const pid_t tool = fork();
        if (tool == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("PATH", searchPath.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(FLARE_CLI, FLARE_CLI, "animate", "spot.flare", "bg.png", "--from", "0,0", "--to",
                  "1,1", "--frames", "2", "-o", "f/%d.png", "--video", "v/clip.mp4", nullptr);
            _exit(127);
        }
        ASSERT_GT(tool, 0);
        // The partial video exists once ffmpeg has noted its pid.
        for (int i = 0; i < 6000 && !fs::exists(dir / "bin" / "pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(dir / "bin" / "pid")) << "ffmpeg never started";
        // Confirms that the partial video sits under a temporary name at this moment; without it
        // the check after the signal could pass with nothing to clean up.
        EXPECT_TRUE(temporariesLeft(dir / "v"));
        const pid_t ffmpeg = static_cast<pid_t>(std::stol(slurp(dir / "bin" / "pid")));
        ASSERT_EQ(kill(tool, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(temporariesLeft(dir)) << "a temporary outlived the interruption";
        EXPECT_FALSE(fs::exists(dir / "v/clip.mp4"));
        // Frames finished before the video began are complete outputs and stay in place.
        EXPECT_TRUE(fs::exists(dir / "f/2.png"));
        // ffmpeg was stopped with the tool.
        bool gone = false;
        for (int i = 0; i < 6000 && !gone; ++i) {
            // Signal 0 sends nothing and just tests whether the pid exists. ffmpeg is the tool's
            // child, so this test cannot reap it, and a zombie still answers; state 'Z' therefore
            // counts as gone too.
            gone = kill(ffmpeg, 0) != 0 || stateOf(ffmpeg) == 'Z';
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone);
    }
}

TEST_F(FakeFfmpeg, AFailedVideoNamesTheVideoNotItsTemporary) {
    install("echo \"$last: Invalid argument\" >&2; exit 1");
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    const Outcome run = flare({"animate", "spot.flare", "bg.png", "--from", "0,0", "--to", "1,1",
                               "--frames", "2", "-o", "f/%d.png", "--video", "new/clip.mp4"},
                              path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("new/clip.mp4: Invalid argument"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(".flare-tmp-"), std::string::npos) << run.err;
    EXPECT_FALSE(temporariesLeft(dir));
}

TEST_F(Cli, AVideoHoldsExactlyTheFramesOfItsRun) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(16, 16, 30, 20, 10));
    const std::vector<std::string> base = {"animate",    "spot.flare", "bg.png", "--from",
                                           "0,0",        "--to",       "1,1",    "-o",
                                           "f/%02d.png", "--frames"};
    auto run = [&](const std::string& frames, const std::vector<std::string>& extra) {
        std::vector<std::string> args = base;
        args.push_back(frames);
        args.insert(args.end(), extra.begin(), extra.end());
        return flare(args);
    };
    // Leaves f/01.png to f/09.png behind. The run of 3 frames then overwrites the first three, and
    // a video made from whatever the folder holds would have 9 frames instead of 3.
    ASSERT_EQ(run("9", {}).status, 0);
    // Into a folder that does not exist yet.
    const Outcome video = run("3", {"--video", "out/clip.gif"});
    ASSERT_EQ(video.status, 0) << video.err;
    // ffprobe decodes the first video stream to count its frames, and the csv options reduce its
    // output to the bare number that fscanf reads.
    FILE* probe = popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=nb_read_frames -of csv=p=0 '" +
                         (dir / "out/clip.gif").string() + "'")
                            .c_str(),
                        "r");
    ASSERT_NE(probe, nullptr);
    int frames = 0;
    EXPECT_EQ(std::fscanf(probe, "%d", &frames), 1);
    pclose(probe);
    EXPECT_EQ(frames, 3);
}

}  // namespace
