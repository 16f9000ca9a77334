// The flare tool as users run it: each subcommand's main path, the warnings
// of `check`, and the refusals with their exit status.
#include "cli_fixture.h"
#include "flare/shapes.h"
#include "util/limits.h"

namespace {

// ---- render ----------------------------------------------------------------

TEST_F(Cli, RenderWithoutInputsPaintsTheBundledExample) {
    // With neither a script nor a picture named, the result is measured against the bundled
    // background.png: the size must be the same and the pixels must not be. Stderr must stay empty
    // too.
    const Outcome run = flare({"render", "-o", "demo.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Image background;
    flaretool::IoError error;
    ASSERT_TRUE(flaretool::readImage(FLARE_EXAMPLES "/background.png", background, error));
    const Image demo = read("demo.png");
    ASSERT_EQ(demo.width, background.width);
    ASSERT_EQ(demo.height, background.height);
    EXPECT_NE(demo.bgr, background.bgr);
}

TEST_F(Cli, RenderReadsAndWritesEachFormat) {
    spit(dir / "spot.flare", kSpotScript);
    write("in.png", solid(40, 30, 40, 20, 10));
    write("in.bmp", solid(40, 30, 40, 20, 10));
    write("in.jpg", solid(40, 30, 40, 20, 10));
    // Every input format is paired with every output format, nine runs in all. The outputs use
    // .jpeg where the input uses .jpg, so both spellings are covered.
    for (const char* input : {"in.png", "in.bmp", "in.jpg"})
        for (const char* output : {"out.png", "out.bmp", "out.jpeg"}) {
            SCOPED_TRACE(std::string(input) + " -> " + output);
            const Outcome run =
                flare({"render", "spot.flare", input, "-o", output, "--light", "0.5,0.5"});
            ASSERT_EQ(run.status, 0) << run.err;
            const Image out = read(output);
            ASSERT_EQ(out.width, 40);
            ASSERT_EQ(out.height, 30);
            // The spot lights the centre and leaves the corner as it was.
            EXPECT_GT(pixel(out, 20, 15)[2], 200);
            // Pixels are in blue, green, red order, so the background's red is 10. A bound of 20
            // instead of an exact match leaves room for the rounding of JPEG.
            EXPECT_LT(pixel(out, 0, 0)[2], 20);
            EXPECT_FALSE(out.hasAlpha());
        }
}

TEST_F(Cli, PngAlphaPassesThroughAndSixteenBitsAreSaid) {
    // channels has to agree with colorType, because the loop below lays out that many samples for
    // each pixel. An even count, 2 or 4, means that the last one is alpha.
    struct Case {
        const char* name;
        uint8_t colorType;
        uint8_t depth;
        int channels;
    };
    const Case cases[] = {
        {"grey8", SPNG_COLOR_TYPE_GRAYSCALE, 8, 1},
        {"greyalpha8", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2},
        {"rgb8", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},
        {"rgba8", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4},
        {"grey16", SPNG_COLOR_TYPE_GRAYSCALE, 16, 1},
        {"rgba16", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 4},
    };
    spit(dir / "spot.flare", kSpotScript);
    const uint32_t w = 16, h = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool alpha = c.channels == 2 || c.channels == 4;
        const int bytes = c.depth / 8;
        std::vector<unsigned char> raw;
        std::vector<unsigned> alphaSamples;
        for (uint32_t i = 0; i < w * h; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                // The alpha value is the top 8 or 16 bits of a 32-bit product that wraps: pixel 1
                // gives 158 at 8 bits and 40503 at 16. The colour samples are all 10 at 8 bits and
                // 10 << 8 = 2560 at 16, which is about the same brightness.
                const bool isAlpha = alpha && ch == c.channels - 1;
                // A different alpha on every pixel, using all the bits.
                const unsigned v =
                    isAlpha ? (i * 2654435761u) >> (32 - c.depth) : (10u << (c.depth - 8));
                if (isAlpha) alphaSamples.push_back(v);
                // PNG stores 16-bit samples with the high byte first.
                if (bytes == 2) raw.push_back(static_cast<unsigned char>(v >> 8));
                raw.push_back(static_cast<unsigned char>(v & 0xFF));
            }
        const std::string input = std::string(c.name) + ".png";
        writePng(dir / input, w, h, c.colorType, c.depth, raw);
        const Outcome run =
            flare({"render", "spot.flare", input, "-o", "out.png", "--light", "0.5,0.5"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Comparing two booleans checks both directions: the notice must appear for 16-bit input
        // and must be absent for 8-bit input. The next check does the same for the words on alpha,
        // which need both 16 bits and an alpha channel.
        EXPECT_EQ(run.err.find("16 bits") != std::string::npos, c.depth == 16) << run.err;
        EXPECT_EQ(run.err.find("alpha untouched") != std::string::npos, c.depth == 16 && alpha)
            << run.err;
        const Image out = read("out.png");
        ASSERT_EQ(out.width, static_cast<int32_t>(w));
        EXPECT_GT(pixel(out, 8, 6)[1], 150);
        ASSERT_EQ(out.hasAlpha(), alpha);
        if (!alpha) continue;
        std::vector<unsigned> got;
        // The reader fills alpha16 or alpha according to the depth of the file. Both are widened
        // to unsigned so that one comparison serves the two.
        if (c.depth == 16)
            got.assign(out.alpha16.begin(), out.alpha16.end());
        else
            got.assign(out.alpha.begin(), out.alpha.end());
        // The samples must match exactly and in row order, so an alpha cut to 8 bits on the way
        // would fail the 16-bit cases.
        EXPECT_EQ(got, alphaSamples);
    }
}

TEST_F(Cli, FlareOnlyPaintsOnBlack) {
    spit(dir / "spot.flare", kSpotScript);
    write("grey.png", solid(50, 40, 128, 128, 128));
    const Outcome sized = flare({"render", "spot.flare", "-o", "layer.png", "--flare-only",
                                 "--size", "60x30", "--light", "0.25,0.5"});
    ASSERT_EQ(sized.status, 0) << sized.err;
    const Image layer = read("layer.png");
    ASSERT_EQ(layer.width, 60);
    ASSERT_EQ(layer.height, 30);
    // The light at 0.25,0.5 of a 60x30 layer falls on pixel 15,15. The far corner, checked next,
    // must stay fully black.
    EXPECT_GT(pixel(layer, 15, 15)[0], 200);
    EXPECT_EQ(pixel(layer, 59, 0)[0], 0);

    // Without --size the layer takes the size of the picture, 50x40, but none of its colour: the
    // corner must be 0 although the picture is grey 128 throughout.
    const Outcome fromImage =
        flare({"render", "spot.flare", "grey.png", "-o", "layer2.png", "--flare-only"});
    ASSERT_EQ(fromImage.status, 0) << fromImage.err;
    const Image layer2 = read("layer2.png");
    EXPECT_EQ(layer2.width, 50);
    EXPECT_EQ(layer2.height, 40);
    EXPECT_EQ(pixel(layer2, 49, 39)[1], 0);
}

TEST_F(Cli, RelativeBitmapPathsResolveAgainstTheScriptsFolder) {
    fs::create_directories(dir / "look" / "art");
    write("look/art/dot.bmp", solid(8, 8, 255, 255, 255));
    // The tool runs one folder above the script, where there is no art folder. A path resolved
    // against the working folder would therefore miss the bitmap, and check would not end with
    // status 0.
    spit(dir / "look" / "dot.flare",
         "registerflare dot\nart/dot.bmp\nlocation axis 0\nsize 50\ndrawflare dot\n");
    const Outcome check = flare({"check", "look/dot.flare"});
    EXPECT_EQ(check.status, 0) << check.err;
    const Outcome run = flare({"render", "look/dot.flare", "-o", "out.png", "--flare-only",
                               "--size", "40x40", "--light", "0.5,0.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GT(pixel(read("out.png"), 20, 20)[0], 200);
}

// ---- check -----------------------------------------------------------------

TEST_F(Cli, CheckReportsEveryMistakeWithItsLine) {
    write("wide.bmp", solid(16, 8, 255, 255, 255));
    // This file exists but is no bitmap, while nothere.bmp does not exist at all, so the script
    // meets both ways for a bitmap to be refused.
    spit(dir / "notabmp.bmp", "this is text");
    // Its last piece reads as a command of its own, which is what the
    // warning is there to show.
    const std::string longLine = ";" + std::string(298, 'x') + "size 50\n";
    spit(dir / "bad.flare",
         "; a script full of mistakes\n"  // 1
         "drawflar simplespot\n"          // 2
         "drawflare simplespt\n"          // 3
         "color 1 0.5\n"                  // 4
         "size big\n"                     // 5
         "registerflare wide\n"           // 6
         "wide.bmp\n"                     // 7
         "registerflare missing\n"        // 8
         "nothere.bmp\n"                  // 9
         "registerflare text\n"           // 10
         "notabmp.bmp\n"                  // 11
         "drawflare  simplespot\n"        // 12
             + longLine +                 // 13
             "size 10\n"                  // 14
             "setrotation 90\n"           // 15
             "{ an open comment\n"        // 16
             "drawflare simplespot\n");   // 17
    const Outcome run = flare({"check", "bad.flare"});
    EXPECT_EQ(run.status, 1);
    // These are beginnings of lines, in script order. The entries ending in "refused:" leave the
    // reason open. A bitmap warning carries the number of the line with the file name, one below
    // its registerflare.
    const std::vector<std::string> expected = {
        "bad.flare:2: warning: unknown command 'drawflar' (did you mean 'drawflare'?)",
        "bad.flare:3: warning: drawflare: no element named 'simplespt' (did you mean "
        "'simplespot'?)",
        "bad.flare:4: warning: color: read 2 of 3 numbers",
        "bad.flare:5: warning: size: no number read",
        "bad.flare:7: warning: registerflare: bitmap 'wide.bmp' is 16x8, not square",
        "bad.flare:9: warning: registerflare: bitmap 'nothere.bmp' refused:",
        "bad.flare:11: warning: registerflare: bitmap 'notabmp.bmp' refused:",
        "bad.flare:12: warning: drawflare: no element named ' simplespot' (the name starts with",
        "bad.flare:13: warning: line longer than 299 bytes",
        "bad.flare:15: warning: setrotation: no number read",
        "bad.flare:",  // the open block comment, on whichever line it is reported
    };
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), expected.size()) << run.err;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    // The last expected entry names only the file, so this is what ties that warning to the open
    // comment.
    EXPECT_NE(lines.back().find("block comment"), std::string::npos) << lines.back();
}

TEST_F(Cli, CheckIsQuietOnTheBundledExamples) {
    // The names are written out by hand: another example script is checked only once it is added
    // here.
    for (const char* name : {"classic", "sun", "anamorphic", "colours", "custom"}) {
        const Outcome run = flare({"check", std::string(FLARE_EXAMPLES "/") + name + ".flare"});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
    }
}

TEST_F(Cli, CheckWarnsWhenTheListIsFull) {
    write("dot.bmp", solid(4, 4, 255, 255, 255));
    // The built-ins and this many registrations fill the list; one more is
    // refused.
    const int room = ::flare::kListCapacity - ::flare::kBuiltInShapeCount;
    std::string script;
    for (int i = 0; i <= room; ++i) script += "registerflare e" + std::to_string(i) + "\ndot.bmp\n";
    spit(dir / "full.flare", script);
    const Outcome run = flare({"check", "full.flare"});
    // The whole of stderr is compared below, so the registrations that still fit must pass without
    // a word.
    EXPECT_EQ(run.status, 1);
    // The warning names the element, not its bitmap.
    EXPECT_EQ(run.err, "full.flare:" + std::to_string(2 * room + 2) +
                           ": warning: registerflare: the element list is full (" +
                           std::to_string(::flare::kListCapacity) +
                           " elements in all); element 'e" + std::to_string(room) +
                           "' not registered\n");
}

// ---- animate ---------------------------------------------------------------

TEST_F(Cli, AnimateWritesNumberedFramesIndependentOfThreads) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(48, 32, 30, 20, 10));
    const std::vector<std::string> base = {"animate", "spot.flare", "bg.png",   "--from", "0.1,0.2",
                                           "--to",    "0.9,0.8",    "--frames", "5"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The test does not make the folders a and b, so animate has to create them itself. The two
    // runs differ in their number of workers and in their pattern: %03d pads with zeros, and %%
    // stands for a single percent sign.
    const Outcome one = flare(with({"-o", "a/f%03d.png", "-j", "1"}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");  // no progress bar when not on a terminal
    const Outcome many = flare(with({"-o", "b/%d%%.png", "-j", "4"}));
    ASSERT_EQ(many.status, 0) << many.err;
    for (int i = 1; i <= 5; ++i) {
        // snprintf expands the same patterns by the rules of printf, giving a/f001.png and
        // b/1%.png for the first frame.
        char a[32], b[32];
        std::snprintf(a, sizeof a, "a/f%03d.png", i);
        std::snprintf(b, sizeof b, "b/%d%%.png", i);
        ASSERT_TRUE(fs::exists(dir / a)) << a;
        EXPECT_EQ(read(a).bgr, read(b).bgr) << i;
    }
    // Five frames are numbered 1 to 5, with neither a frame 0 nor a sixth.
    EXPECT_FALSE(fs::exists(dir / "a/f000.png"));
    EXPECT_FALSE(fs::exists(dir / "a/f006.png"));
    // The first and last frames put the light exactly at --from and --to.
    ASSERT_EQ(
        flare({"render", "spot.flare", "bg.png", "-o", "first.png", "--light", "0.1,0.2"}).status,
        0);
    ASSERT_EQ(
        flare({"render", "spot.flare", "bg.png", "-o", "last.png", "--light", "0.9,0.8"}).status,
        0);
    // Five frames have four gaps between them. Moving the light by a fifth of the way each time
    // would leave the last frame short of 0.9,0.8 and fail the second comparison.
    EXPECT_EQ(read("a/f001.png").bgr, read("first.png").bgr);
    EXPECT_EQ(read("a/f005.png").bgr, read("last.png").bgr);
    // Shows that the light also moves between the two ends.
    EXPECT_NE(read("a/f002.png").bgr, read("a/f003.png").bgr);
}

TEST_F(Cli, AnimateMakesAVideoWithFfmpeg) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(48, 32, 30, 20, 10));
    // Asks for numbered frames and a video in the same run.
    const Outcome run =
        flare({"animate", "spot.flare", "bg.png", "--from", "0.1,0.2", "--to", "0.9,0.8",
               "--frames", "4", "-o", "f/%d.png", "--video", "clip.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    // GIF87a and GIF89a files both begin with these four bytes, so either version passes.
    EXPECT_EQ(slurp(dir / "clip.gif").substr(0, 4), "GIF8");
}

// ---- elements --------------------------------------------------------------

TEST_F(Cli, ElementsSheetShowsBuiltInsAndRegistrations) {
    const Outcome builtIns = flare({"elements", "-o", "sheet.png"});
    ASSERT_EQ(builtIns.status, 0) << builtIns.err;
    const Image sheet = read("sheet.png");
    const Outcome custom = flare({"elements", FLARE_EXAMPLES "/custom.flare", "-o", "custom.png"});
    ASSERT_EQ(custom.status, 0) << custom.err;
    const Image customSheet = read("custom.png");
    // Four cells a row: the built-ins, then custom.flare's four registrations.
    const int32_t shapes = flare::kBuiltInShapeCount, registered = shapes + 4;
    // A sheet with fewer than four elements is only as wide as their count. rows rounds up: 8
    // elements take 2 rows and 9 take 3.
    auto columns = [](int32_t count) { return std::min(count, 4); };
    auto rows = [](int32_t count) { return (count + 3) / 4; };
    // Both sheets must use cells of the same size. Multiplying crosswise compares width per
    // column, and below it height per row, without knowing the cell size and without a division
    // that could round.
    EXPECT_EQ(customSheet.width * columns(shapes), sheet.width * columns(registered));
    EXPECT_EQ(customSheet.height * rows(shapes), sheet.height * rows(registered));
    // White on black: the middle of the first cell is lit, its corner is not.
    EXPECT_GT(pixel(sheet, sheet.width / 8, sheet.width / 8)[0], 200);
    EXPECT_EQ(pixel(sheet, 1, 1)[0], 0);
}

// ---- refusals --------------------------------------------------------------

TEST_F(Cli, BadInputsAreRefusedAndLeaveTheOutputAlone) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(20, 20, 1, 2, 3));
    spit(dir / "notes.txt", "not a picture");
    // A folder with a picture's name passes the check of the extension, so the refusal has to come
    // from the attempt to write.
    fs::create_directories(dir / "folder.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string anim = "animate";
    // Ends with -o, so the pattern that animate appends becomes its value.
    const std::vector<std::string> a = {anim,   "spot.flare", "bg.png",   "--from", "0,0",
                                        "--to", "1,1",        "--frames", "2",      "-o"};
    auto animate = [&](const std::string& pattern) {
        std::vector<std::string> args = a;
        args.push_back(pattern);
        return args;
    };
    // Status 2 goes with a mistake in the command line itself, status 1 with a file that cannot be
    // read or written, or with an output that is also the input. Among the patterns, f%5d.png
    // fails because it pads without a zero, and 100%.png because a lone percent sign has to be
    // doubled.
    const Case cases[] = {
        {{"render", "nosuch.flare", "bg.png", "-o", "out.png"},
         1,
         "cannot open script nosuch.flare"},
        {{"render", "spot.flare", "nosuch.png", "-o", "out.png"}, 1, "cannot open nosuch.png"},
        {{"render", "spot.flare", "notes.txt", "-o", "out.png"}, 1, "unsupported image format"},
        {{"render", "spot.flare", "bg.png", "-o", "out.gif"}, 2, "cannot tell the format"},
        {{"render", "spot.flare", "bg.png", "-o", "out.png", "--light", "0.5"}, 2, "--light wants"},
        {{"render", "spot.flare", "bg.png", "-o", "out.png", "--light", "x,0.5"},
         2,
         "--light wants"},
        {{"render", "spot.flare", "bg.png", "-o", "out.png", "--light", "0.5,0.5,1"},
         2,
         "--light wants"},
        {{"render", "spot.flare", "bg.png", "-o", "out.png", "--light", "nan,0"},
         2,
         "--light wants"},
        {{"render", "spot.flare", "bg.png", "-o", "no/such/folder/out.png"}, 1, "cannot write"},
        {{"render", "spot.flare", "bg.png", "-o", "folder.png"}, 1, "cannot write folder.png"},
        {{"render", "spot.flare", "bg.png", "-o", "bg.png"}, 1, "is the input image"},
        {{"render", "-o", "out.png", "--flare-only", "--size", "0x10"}, 2, "--size wants"},
        {{"render", "spot.flare"}, 2, "--output is required"},
        {{"check"}, 2, "SCRIPT is required"},
        {{"check", "nosuch.flare"}, 1, "cannot open script"},
        {{"frobnicate"}, 2, ""},
        {animate("frames.png"), 2, "no frame number"},
        {animate("f%s.png"), 2, "only %d or %0Nd"},
        {animate("f%d_%d.png"), 2, "more than one frame number"},
        {animate("f%5d.png"), 2, "only %d or %0Nd"},
        {animate("100%.png"), 2, "only %d or %0Nd"},
        {animate("f%04d.tiff"), 2, "cannot tell the format"},
        {{"animate", "spot.flare", "bg.png", "--from", "0,0", "--to", "1", "--frames", "2", "-o",
          "%d.png"},
         2,
         "--to wants"},
        {{"animate", "spot.flare", "bg.png", "--from", "0,0", "--to", "1,1", "--frames", "0", "-o",
          "%d.png"},
         2,
         "--frames wants"},
        {{"elements", "nosuch.flare", "-o", "sheet.png"}, 1, "cannot open script"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& s : c.args) joined += s + " ";
        SCOPED_TRACE(joined);
        // Written afresh before each case, so the comparison after the run shows whether this very
        // case truncated, replaced or removed an existing output.
        spit(dir / "out.png", "previous");
        const Outcome run = flare(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(slurp(dir / "out.png"), "previous");
    }
    // One case names bg.png as both input and output, so its pixels are compared with the ones
    // written at the start. The listing below also covers the other names used, such as sheet.png
    // and the numbered frames.
    EXPECT_EQ(read("bg.png").bgr, solid(20, 20, 1, 2, 3).bgr);
    // Nothing was left half-written: only the files made here remain.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"bg.png", "folder.png", "notes.txt",
                                                      "out.png", "spot.flare"}));
}

}  // namespace
