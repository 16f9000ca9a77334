// The tool draws each picture in bands of rows on every core: its pictures
// are the library call's, byte for byte, on any number of threads.
#include <flare/flare.h>

#include "cli_fixture.h"
#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace {

// A picture with detail in every byte, so that a blend out of order shows.
Image patterned(int32_t w, int32_t h) {
    Image image = solid(w, h, 0, 0, 0);
    for (std::size_t b = 0; b < image.bgr.size(); ++b)
        image.bgr[b] = static_cast<unsigned char>(b * 7 % 61 + b / 3 / 611 % 90);
    return image;
}

// What DoFlare makes of the picture: the library's call on a fresh list, the
// script's bitmaps taken from its folder as the tool takes them.
Image libraryCall(const std::string& script, Image image, float lightX, float lightY) {
    flare::MasterFlareList list(flare::kListCapacity);
    flare::ScriptOptions options;
    options.baseFolder = FLARE_EXAMPLES;
    const FlareParams params{script.c_str(), image.width, image.height, lightX, lightY};
    EXPECT_EQ(flare::flareCall(list, &params, image.bgr.data(), &options), 0);
    return image;
}

TEST_F(Cli, RenderAndAnimateOnAnyThreadsGiveTheLibraryCallsPicture) {
    const std::string script = FLARE_EXAMPLES "/custom.flare";
    const Image source = patterned(611, 457);
    write("bg.bmp", source);
    const Image expected = libraryCall(script, source, 0.2f, 0.7f);
    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"-j", "1"}, {"-j", "3"}, {"-j", "16"}, {}}) {
        std::vector<std::string> args = {"render",  script,    "bg.bmp", "-o",
                                         "out.bmp", "--light", "0.2,0.7"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        const Outcome run = flare(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read("out.bmp").bgr, expected.bgr) << (jobs.empty() ? "all cores" : jobs[1]);
    }
    // Two frames: each drawn in bands on the cores the two workers leave
    // (on more than three cores).
    const Outcome animate = flare({"animate", script, "bg.bmp", "--from", "0.5,0.5", "--to",
                                   "0.2,0.7", "--frames", "2", "-o", "f%d.bmp"});
    ASSERT_EQ(animate.status, 0) << animate.err;
    EXPECT_EQ(read("f2.bmp").bgr, expected.bgr);
    EXPECT_EQ(read("f1.bmp").bgr, libraryCall(script, source, 0.5f, 0.5f).bgr);
}

TEST_F(Cli, ElementsSheetIsTheSameOnAnyThreads) {
    const std::string script = FLARE_EXAMPLES "/custom.flare";
    ASSERT_EQ(flare({"elements", script, "-o", "one.bmp", "-j", "1"}).status, 0);
    ASSERT_EQ(flare({"elements", script, "-o", "many.bmp", "-j", "7"}).status, 0);
    ASSERT_EQ(flare({"elements", script, "-o", "all.bmp"}).status, 0);
    const Image one = read("one.bmp");
    EXPECT_EQ(read("many.bmp").bgr, one.bgr);
    EXPECT_EQ(read("all.bmp").bgr, one.bgr);
}

TEST_F(Cli, JobsBelowOneAreRefused) {
    for (const char* command : {"render", "elements"}) {
        const Outcome run = flare({command, "-o", "out.png", "-j", "0"});
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_NE(run.err.find("-j wants a number of threads of 1 or more"), std::string::npos)
            << run.err;
    }
}

}  // namespace
