// What flare says when the command line is wrong, and the words it draws on
// a contact sheet.
#include <flare/flare.h>

#include "cli_fixture.h"
#include "flare/shapes.h"

namespace {

TEST_F(Cli, CommandLineMistakesAreNamedPrecisely) {
    spit(dir / "spot.flare", kSpotScript);
    write("bg.png", solid(8, 8, 1, 2, 3));
    // PNG bytes under a .jpg name: the messages must call it a PNG picture, so the kind has to
    // come from the content and not from the extension.
    std::filesystem::copy_file(FLARE_EXAMPLES "/background.png", dir / "photo.jpg");
    // A complete command line, so that what a case adds to it is the one mistake flare can
    // complain about.
    const std::vector<std::string> animate = {"animate", "spot.flare", "bg.png", "--from",
                                              "0,0",     "--to",       "1,1",    "--frames",
                                              "2",       "-o",         "%d.png"};
    // Works on a copy, so the additions of one case do not reach the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = animate;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the first line of stderr
    };
    // The --light cases name no script, yet the complaint expected is about the option's value: a
    // bad value is reported ahead of the missing script. 1e7 is 10,000,000, ten times the limit.
    const Case cases[] = {
        {{"rendr", "-o", "x.png"},
         "flare: unknown subcommand 'rendr' (did you mean 'render'?); the subcommands are render, "
         "check, animate, video, elements, formats, studio"},
        {{"render", "spot.flare"}, "flare: --output is required"},
        {{"render", "-o", "x.png", "--light", "1e7,0"},
         "flare: --light: 1e7 is out of range; each fraction lies from -1000000 to 1000000"},
        {{"render", "-o", "x.png", "--light", ""},
         "flare: --light wants two numbers as X,Y (fractions of the width and height, such as "
         "0.3,0.25), not an empty value"},
        {with({"-j", "-5"}), "flare: -j wants a number of workers of 1 or more, not -5"},
        {with({"--video", "clip.gif", "--fps", "0"}),
         "flare: --fps wants a rate above 0, at most 240 frames a second"},
        {{"render", "photo.jpg", "-o", "out.png"},
         "flare: photo.jpg is a PNG picture, not a flare script; to paint the bundled flare on "
         "it, type: flare render " FLARE_EXAMPLES "/classic.flare photo.jpg -o out.png"},
        {{"studio", "photo.jpg", "--no-open"},
         "flare: photo.jpg is a PNG picture, not a flare script; to draw the bundled flare on it, "
         "type: flare studio " FLARE_EXAMPLES "/classic.flare photo.jpg"},
        {{"render", "photo.jpg", "bg.png", "-o", "out.png"},
         "flare: photo.jpg is a PNG picture, not a flare script; the script comes first, then the "
         "picture: flare render SCRIPT PICTURE -o out.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome run = flare(c.args);
        EXPECT_EQ(run.status, 2);
        // Compares the first line alone, so hints may follow it. Without a newline, find gives
        // npos and substr takes the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.message);
        // A refused command must leave no picture behind: out.png is what the photo.jpg renders
        // would write, 1.png the first frame of the animate pattern.
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        EXPECT_FALSE(fs::exists(dir / "1.png"));
    }
}

TEST_F(Cli, VersionAndHelpNameTheToolItself) {
    const Outcome version = flare({"--version"});
    EXPECT_EQ(version.status, 0);
    // Put together from the header's macros, so a new version number needs no change here, and a
    // binary built against another header fails.
    EXPECT_EQ(version.out, "flare " + std::to_string(FLARE_VERSION_MAJOR) + "." +
                               std::to_string(FLARE_VERSION_MINOR) + "." +
                               std::to_string(FLARE_VERSION_PATCH) + "\n");
    const Outcome help = flare({"render", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: flare render"), std::string::npos) << help.out;
    // The test starts the binary by the path in FLARE_CLI; help must show the plain command name
    // and not echo that path.
    EXPECT_EQ(help.out.find(FLARE_CLI), std::string::npos) << help.out;
}

TEST_F(Cli, ContactSheetLabelsStayInTheirCellsAndShowUnknownLettersAsQuestionMarks) {
    write("dot.bmp", solid(4, 4, 255, 255, 255));
    // The sheet has four cells a row. Fillers after the built-ins, so that the
    // three names below fill the first three cells of the last row.
    const int32_t fillers = (4 - flare::kBuiltInShapeCount % 4) % 4;
    std::string script;
    // With 10 built-ins, (4 - 2) % 4 = 2 fillers complete the row; with 12, the outer % 4 turns 4
    // into 0 and this loop adds none.
    for (int32_t i = 0; i < fillers; ++i)
        script += "registerflare filler" + std::to_string(i) + "\ndot.bmp\n";
    // The é is two bytes in UTF-8 but must become a single question mark. Two marks would make a
    // longer label than 'caf?' and the cells would differ.
    script +=
        "registerflare an-element-name-far-too-long-for-its-cell\ndot.bmp\n"
        "registerflare caf\xC3\xA9\ndot.bmp\n"
        "registerflare caf?\ndot.bmp\n";
    spit(dir / "names.flare", script);
    const Outcome run = flare({"elements", "names.flare", "-o", "sheet.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image sheet = read("sheet.png");
    // The fillers make the division exact, and the three names add one row: 10 built-ins and 2
    // fillers give 12 / 4 + 1 = 4.
    const int32_t rows = (flare::kBuiltInShapeCount + fillers) / 4 + 1;
    // Multiplying before dividing finds the top of the last row without losing a remainder early:
    // a height of 400 with 4 rows gives 300. Labels are looked for 4 pixels below a square as wide
    // as the cell, so a change to the sheet's layout must be followed here.
    const int32_t cell = sheet.width / 4, row = sheet.height * (rows - 1) / rows,
                  labelTop = row + cell + 4;
    // Looks at the blue byte, the first of each BGR pixel; any value above zero counts, so faint
    // edges of letters are included.
    auto lit = [&](int32_t x, int32_t y) { return pixel(sheet, x, y)[0] > 0; };
    // Gathered over the whole band and judged once, so a fault gives one failure and not one for
    // each pixel.
    bool longLabelSeen = false, spills = false, differ = false;
    for (int32_t y = labelTop; y < labelTop + 14; ++y) {
        for (int32_t x = 0; x < cell; ++x) longLabelSeen = longLabelSeen || lit(x, y);
        // The second cell's short label is centred: its left quarter is dark.
        for (int32_t x = cell; x < cell + cell / 4; ++x) spills = spills || lit(x, y);
        // "café" is drawn as "caf?".
        for (int32_t x = 0; x < cell; ++x)
            differ = differ || lit(cell + x, y) != lit(2 * cell + x, y);
    }
    // Guards the two checks below: if the band missed the labels, it would be dark everywhere and
    // they would pass without proving anything.
    EXPECT_TRUE(longLabelSeen);
    EXPECT_FALSE(spills);
    EXPECT_FALSE(differ);
}

}  // namespace
