// flare check on the mistakes it must not pass over silently: each script
// line and the exact warning it gets.
#include "cli_fixture.h"
#include "script/run_flare_script.h"
#include "script_check.h"
#include "support/bmp_builder.h"
#include "support/map_budget.h"
#include "util/limits.h"

namespace {

// A 24-bit BMP whose headers promise width x height pixels: the pixel area
// is a hole in the file (a short file when `whole` is false), so pictures
// refused from their headers cost no disk.
void writeBmpHeaders(const fs::path& path, int32_t width, int32_t height, bool whole = true) {
    // The file starts out as just what bmpHeaders returns. With `whole` false it stays that way,
    // and that is how short.bmp comes to be refused as shorter than its headers promise.
    spit(path, flare_test::asString(flare_test::bmpHeaders(width, height)));
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 15 bytes of pixels and
    // (15 + 3) / 4 * 4 = 16 in the file. Widening before the multiplication keeps large sides from
    // overflowing int32_t.
    const uintmax_t stride = (uintmax_t(width) * 3 + 3) / 4 * 4;
    // The 54 bytes are the BMP file header (14) and info header (40) that stand before the pixels.
    // Growing the file to its full length lets the checker get past the length test, so a later
    // refusal such as shape or size can show.
    if (whole) fs::resize_file(path, 54 + stride * uintmax_t(height));
}

// Splits at newlines and drops them. Empty text gives an empty vector, which is what a script
// without warnings is compared with; a newline at the very end adds no empty line, but a blank
// line in the middle is kept and would fail the comparison.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs flare check on the script as s.flare: exactly these warnings (each
// after "s.flare:"), and the exit status that goes with them.
class CheckCases : public Cli {
  public:
    // Overwrites s.flare on every call, so one test can run a whole table of scripts in the same
    // folder. The checks are EXPECTs, so a failing case does not stop the ones after it.
    void expectCheck(const std::string& script, const std::vector<std::string>& warnings) {
        spit(dir / "s.flare", script);
        // The script is named relative to the test's folder, where flare runs, because the
        // expected lines start with the bare name and not with a temporary path.
        const Outcome run = flare({"check", "s.flare"});
        EXPECT_EQ(run.status, warnings.empty() ? 0 : 1);
        std::vector<std::string> expected;
        for (const std::string& w : warnings) expected.push_back("s.flare:" + w);
        // Comparing whole vectors pins the order and the number of warnings too: one that is
        // extra, missing or out of place fails the case, even if the others match word for word.
        EXPECT_EQ(linesOf(run.err), expected);
    }
};

// A word can be cut short, be taken as the mode, or be absent, and the checker has to tell these
// apart, because each leaves different values in force.
TEST_F(CheckCases, CheckSaysWhatANumberOrModeWordReallyDid) {
    struct Case {
        std::string script;
        std::vector<std::string> warnings;  // after "s.flare:"
    };
    // In 'Color 1 2O 3' the 2 of '2O' counts as read, but the leftover letter stops the reading
    // before the 3, hence two warnings on one line and '2 of 3'. In 'location 0.5 0.5' the first
    // word is spent as the mode, so the second becomes X and just 1 of 2 numbers is read.
    const Case cases[] = {
        {"setbrightness 0,5\n",
         {"1: warning: setbrightness: the number '0,5' ends after '0', which is what is read; the "
          "rest of the word is ignored (a decimal comma: numbers take a point, as in '0.5')"}},
        // Quoted words are shown as written, capitals and all.
        {"size 2O\n",
         {"1: warning: size: the number '2O' ends after '2', which is what is read; the rest of "
          "the word is ignored"}},
        {"SIZE 12.5\n",
         {"1: warning: size: the number '12.5' ends after '12', which is what is read; the rest of "
          "the word is ignored (size takes whole numbers)"}},
        {"Color 1 2O 3\nDrawFlare SimpleSpott\nDrawFlare  Spot\nSetRotation 5Q\n",
         {"1: warning: color: the number '2O' ends after '2', which is what is read; the rest of "
          "the word is ignored",
          "1: warning: color: read 2 of 3 numbers; the remaining values stay unchanged",
          "2: warning: drawflare: no element named 'SimpleSpott' (did you mean 'simplespot'?); "
          "nothing drawn",
          "3: warning: drawflare: no element named ' Spot' (the name starts with white space: put "
          "exactly one space after the command); nothing drawn",
          "4: warning: setrotation: no number read (expected 1 number); the mode is now fixed "
          "(from the mode word '5Q') and the angle keeps its earlier value (the first word is the "
          "mode word: write 'setrotation fixed 5Q', not 'setrotation 5Q')"}},
        {"DrawFlar x\n",
         {"1: warning: unknown command 'DrawFlar' (did you mean 'drawflare'?); line ignored"}},
        {"aspect 1/3\n",
         {"1: warning: aspect: the number '1/3' ends after '1', which is what is read; the rest of "
          "the word is ignored (fractions are not read: write the decimal)"}},
        {"location axis 0x10\n",
         {"1: warning: location: the number '0x10' ends after '0', which is what is read; the rest "
          "of the word is ignored (hexadecimal numbers are not read)"}},
        // A number that uses its whole word is not cut short, exponent or not.
        {"color 1e 0.5 1.5e-\nsize 12\n", {}},
        {"setrotation axis 20\nsetrotation 30\n",
         {"2: warning: setrotation: no number read (expected 1 number); the mode is now fixed "
          "(from the mode word '30') and the angle keeps its earlier value (the first word is the "
          "mode word: write 'setrotation fixed 30', not 'setrotation 30')"}},
        {"setrotation axis\n",
         {"1: warning: setrotation: no number read (expected 1 number); the mode is now axis and "
          "the angle keeps its earlier value"}},
        {"location 0.5 0.5\n",
         {"1: warning: location: read 1 of 2 numbers; the mode is now absolute (from the mode "
          "word '0.5'), X is set and Y keeps its earlier value (the first word is the mode word: "
          "write 'location absolute 0.5 0.5', not 'location 0.5 0.5')"}},
        {"location absolute\n",
         {"1: warning: location: no number read (expected 2 numbers); the mode is now absolute and "
          "X and Y keep their earlier values"}},
        {"location axis\n",
         {"1: warning: location: no number read (expected 1 number); the mode is now axis and the "
          "position on the axis keeps its earlier value"}},
        {"color 1 0.5\n",
         {"1: warning: color: read 2 of 3 numbers; the remaining values stay unchanged"}},
    };
    // The script text goes into the trace because these cases have no name of their own; a failure
    // inside expectCheck would otherwise not say which one it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        expectCheck(c.script, c.warnings);
    }
}

TEST_F(CheckCases, CheckSeesTheWholeFileAsTheLibraryReadsIt) {
    // A small square picture that can be registered again and again: the cases that need an
    // accepted bitmap, and the lines that fill the list, share it.
    write("dot.bmp", solid(4, 4, 255, 255, 255));
    // One pixel past an element's size limit; one past what the budget
    // leaves beside the built-ins' maps.
    const int32_t huge = flare::kMaxBitmapSide + 1;
    // The budget warning can be reached only while this side is within kMaxBitmapSide; a larger
    // one would be refused for its size first. Changing either limit can therefore upset the case
    // for over.bmp.
    const int32_t overBudget =
        flare_test::largestSideWithin(flare::kMapBudgetBytes - flare_test::builtInStoredBytes()) +
        1;
    writeBmpHeaders(dir / "huge.bmp", huge, huge);
    writeBmpHeaders(dir / "over.bmp", overBudget, overBudget);
    // Has the same promised size as huge.bmp but no pixel area, so it is both short and too large;
    // the expected warning names the shortness.
    writeBmpHeaders(dir / "short.bmp", huge, huge, false);
    // One row more than it is wide, and too large as well: this shows that the shape is judged
    // before the size.
    writeBmpHeaders(dir / "tall.bmp", huge, huge + 1);
    // 8 bits a pixel, compressed, too large and short all at once.
    spit(dir / "gray.bmp",
         flare_test::asString(flare_test::makeBmp(
             flare_test::filled(1, 1, 0, 0, 0),
             {.bitsPerPixel = 8, .compression = 1, .width = huge, .height = huge})));
    // The sizes in the messages are built from the same constants as the files, so the expected
    // text follows when a limit changes.
    const std::string hugeSize = std::to_string(huge) + "x" + std::to_string(huge);
    const std::string overSize = std::to_string(overBudget) + "x" + std::to_string(overBudget);
    // Shifting by 20 divides by 1,048,576 and drops any remainder: 3,145,728 bytes would read as
    // '3 MiB'.
    const std::string budget = std::to_string(flare::kMapBudgetBytes >> 20) + " MiB";
    // Fills the list: the registrations that follow it find no room.
    std::string fill;
    // One registration for each place the built-ins leave free. Every name is different, since a
    // repeated one would bring a duplicate warning of its own.
    for (int32_t i = flare::kBuiltInShapeCount; i < flare::kListCapacity; ++i)
        fill += "registerflare e" + std::to_string(i) + "\ndot.bmp\n";
    // A registration takes two lines, the name and the bitmap's path. With 5 built-ins and a
    // capacity of 8, the names are e5, e6 and e7, and they take 6 lines.
    const int32_t fillLines = 2 * (flare::kListCapacity - flare::kBuiltInShapeCount);
    // 'size 20' is 7 bytes, and 292 spaces bring it to 299, the longest line that is read in one
    // piece.
    const std::string exactly299 = "size 20" + std::string(292, ' ');
    // 'drawflare nosuch' is 16 bytes and 283 spaces fill the first piece up to 299, so 'size 5'
    // begins the second piece and is a valid command there, without a warning.
    const std::string longer = "drawflare nosuch" + std::string(283, ' ') + "size 5";
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"a line of exactly 299 bytes", exactly299 + "\nsize 10\n", {}},
        {"a longer line: the split first, then its pieces' own warnings",
         longer + "\n",
         {"1: warning: line longer than 299 bytes: it is read in pieces of 299, each handled as a "
          "line of its own",
          "1: warning: drawflare: no element named 'nosuch'; nothing drawn"}},
        {"text after Ctrl-Z",
         "size 1\x1asize 2\nmore\n",
         {"1: warning: a Ctrl-Z byte ends the script here; the rest of the file is ignored"}},
        {"a Ctrl-Z that only ends the file", "size 1\n\x1a\n", {}},
        {"a name registered twice, in other capitals: shown as written",
         "registerflare dot\ndot.bmp\nregisterflare Dot\ndot.bmp\ndrawflare dot\n",
         {"3: warning: registerflare: the list already holds an element named 'Dot'; this one "
          "takes a place in the list, but drawflare always finds the earlier one"}},
        {"a bitmap too large for an element",
         "registerflare huge\nhuge.bmp\n",
         {"2: warning: registerflare: bitmap 'huge.bmp' (" + hugeSize +
          ") is too large for an element; nothing registered"}},
        {"a bitmap whose map the budget has no room for beside the built-ins",
         "registerflare over\nover.bmp\n",
         {"2: warning: registerflare: bitmap 'over.bmp' (" + overSize +
          ") would take the element list past its " + budget +
          " for stored maps; nothing registered"}},
        // Where several refusals apply, the first the headers show: the
        // depth before the compression and the length, a short file before
        // the size, the shape before the size, the size and the budget
        // before a full list.
        {"several refusals: the first the headers show",
         "registerflare gray\ngray.bmp\nregisterflare short\nshort.bmp\nregisterflare tall\n"
         "tall.bmp\n" +
             fill +
             "registerflare huge\nhuge.bmp\nregisterflare over\nover.bmp\n"
             "registerflare dot\ndot.bmp\n",
         {"2: warning: registerflare: bitmap 'gray.bmp' refused: not 24 bits per pixel; nothing "
          "registered",
          "4: warning: registerflare: bitmap 'short.bmp' refused: file shorter than its headers "
          "promise; nothing registered",
          "6: warning: registerflare: bitmap 'tall.bmp' is " + std::to_string(huge) + "x" +
              std::to_string(huge + 1) + ", not square; nothing registered",
          std::to_string(6 + fillLines + 2) + ": warning: registerflare: bitmap 'huge.bmp' (" +
              hugeSize + ") is too large for an element; nothing registered",
          std::to_string(6 + fillLines + 4) + ": warning: registerflare: bitmap 'over.bmp' (" +
              overSize + ") would take the element list past its " + budget +
              " for stored maps; nothing registered",
          std::to_string(6 + fillLines + 6) +
              ": warning: registerflare: the element list is full (" +
              std::to_string(flare::kListCapacity) +
              " elements in all); element 'dot' not registered"}},
        {"control bytes",
         "drawflare \x1b]0;title\x07\n",
         {"1: warning: drawflare: no element named '\\x1b]0;title\\x07'; nothing drawn"}},
        // C1 controls as a byte and as UTF-8 (U+009B, a terminal's CSI), and a
        // byte that is not UTF-8, escaped; other UTF-8 letters shown as they are.
        {"C1 controls and stray bytes",
         "drawflare a\x9b"
         "b\xc2\x9b"
         "c\xe9\xc3\xa9\xe2\x82\xac\n",
         {"1: warning: drawflare: no element named 'a\\x9bb\\xc2\\x9bc\\xe9\xc3\xa9\xe2\x82\xac'; "
          "nothing drawn"}},
    };
    // Traced by name here, since these scripts can be very long or hold control bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCheck(c.script, c.warnings);
    }
}

// Calls the checker directly, because the list of bitmap paths is looked at in the report itself
// and not in the printed warnings.
TEST_F(Cli, CheckerReportsEveryBitmapPathAsWritten) {
    fs::create_directories(dir / "look" / "art");
    write("look/art/dot.bmp", solid(4, 4, 255, 255, 255));
    write("look/wide.bmp", solid(8, 4, 255, 255, 255));
    // Three outcomes in one script: a good bitmap, one that is not square and has spaces before
    // its path, and one that does not exist.
    spit(dir / "look" / "s.flare",
         "registerflare dot\nart/dot.bmp\nregisterflare wide\n  wide.bmp\nregisterflare gone\n"
         "missing.bmp\n");
    flare::ScriptOptions options;
    // The options hold a bare pointer into this string, so it needs a name and must live until
    // checkScript returns; c_str() on a temporary would dangle.
    const std::string folder = (dir / "look").string();
    options.baseFolder = folder.c_str();
    const flarecheck::CheckReport report =
        flarecheck::checkScript((dir / "look" / "s.flare").c_str(), options);
    // Paths come in script order, without the base folder and without leading spaces, and refused
    // or missing bitmaps are listed as well.
    EXPECT_EQ(report.bitmaps, (std::vector<std::string>{"art/dot.bmp", "wide.bmp", "missing.bmp"}));
    // An ASSERT, because the next lines index the vector and must not run when it is shorter.
    ASSERT_EQ(report.diagnostics.size(), 2u);
    EXPECT_EQ(report.diagnostics[0].line, 4);
    EXPECT_EQ(report.diagnostics[1].line, 6);
}

}  // namespace
