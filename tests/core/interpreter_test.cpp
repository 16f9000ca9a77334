// The script interpreter: line reading, comments, the nine commands and the
// drawing geometry. Elements in a list of the test's own show what the
// interpreter set on them before drawing; a probe element (only the top-left
// cell of its square lit) shows where its square was drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "flare/compositing.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
#include "support.h"
#include "util/limits.h"

namespace flare {
namespace {

using test::Image;
using test::Recorder;
using test::TempFile;
using Kind = ScriptEventKind;

// A size that none of these scripts gives an element, so an element still holding it was not
// drawn. The real results lie elsewhere, also the negative ones: size -5 at width 640 gives -31.
constexpr int32_t kNotDrawn = -99;

// Each test gets a fresh fixture and so a fresh list. Within one test the list lives on from run
// to run: sizes set by an earlier draw and elements registered by an earlier script are still
// there, which is why many loops put kNotDrawn back before running.
class Interpreter : public testing::Test {
  protected:
    // The six probes take places 0 to 5, so the first element a script registers is at place 6 and
    // brings the count to 7. Several tests rely on these numbers.
    Interpreter() : list(kListCapacity) {
        for (const char* name : {"probe", "p2", "p3", "p4", "p5", "p6"}) {
            test::addProbe(list, name);
            list.find(name)->setSize(kNotDrawn);
        }
    }

    // The result of find is dereferenced unchecked, and find gives nullptr for an unknown name, so
    // the name must already be in the list.
    Flare& el(const char* name = "probe") { return *list.find(name); }

    // Runs on a black image of width x height with the light at the given
    // fractions; keeps the image for inspection.
    void run(const std::string& script, int32_t w = 640, int32_t h = 480, float lx = 0.25f,
             float ly = 0.25f, const char* baseFolder = nullptr) {
        width = w;
        height = h;
        // The recorder belongs to the fixture, so without this the events of an earlier run would
        // be counted again. After run returns it holds the events of that run alone.
        recorder.events.clear();
        // The untouched copy is what probeCentre and the tests compare with, so it must be made
        // anew for each run, at that run's width and height.
        before = test::blankImage(w, h, 0);
        image = before;
        test::runScript(list, script, image, w, h, lx, ly, &recorder, baseFolder);
    }

    // The pixel on which the probe's square was centred, for a probe of
    // size 1 (6 pixels at width 640, so the square reaches 3 to the left
    // and above).
    std::pair<int32_t, int32_t> probeCentre(int32_t half = 3) const {
        // Works back from the changed pixels to the centre: the lit cell is the top-left one, so
        // the smallest changed column and row are those of the square's corner. With size 1 at
        // width 640 a corner at (157, 117) means a centre at (160, 120). The probe must have left
        // a visible mark, and the corner must not be clipped.
        const test::Box box = test::changedBox(before, image, width, height);
        return {box.minX + half, box.minY + half};
    }

    MasterFlareList list;
    Recorder recorder;
    Image before, image;
    int32_t width = 0, height = 0;
};

// The position on the axis is light + t * (mirror - light), here (160 + 320t, 120 + 240t). So t =
// 0 is the light, 0.5 the centre and 1 the mirror point, and t may lie outside 0 to 1.
TEST_F(Interpreter, AxisPositions) {
    // Light at (160, 120), centre (320, 240), mirror point (480, 360).
    struct Case {
        const char* t;
        int32_t x, y;
    };
    // At -0.2 the exact result would be (96, 72), but -0.2 as a float is slightly larger in
    // magnitude, so both coordinates fall just short and truncate to (95, 71). At 1.5 the centre
    // is just outside the image, yet the lit cell reaches up and left into it.
    for (const Case& c : {Case{"0", 160, 120}, Case{"0.5", 320, 240}, Case{"1", 480, 360},
                          Case{"1.5", 640, 480}, Case{"-0.2", 95, 71}, Case{"0.25", 240, 180}}) {
        SCOPED_TRACE(c.t);
        run(std::string("size 1\nlocation axis ") + c.t + "\ndrawflare probe\n");
        EXPECT_EQ(el().getSize(), 6);
        EXPECT_EQ(probeCentre(), std::make_pair(c.x, c.y));
    }
}

TEST_F(Interpreter, AbsolutePositionsTruncate) {
    // Odd dimensions make the truncation visible: 641 * 0.5 = 320.5 and 481 * 0.5 = 240.5 must
    // draw at (320, 240), not be rounded up.
    run("size 1\nlocation abs 0.5 0.5\ndrawflare probe\n", 641, 481);
    EXPECT_EQ(probeCentre(), std::make_pair(320, 240));
    // A mode word other than axis places absolutely: center is not a keyword here, and the two
    // fractions give 640 * 0.25 = 160 and 480 * 0.75 = 360.
    run("size 1\nlocation center 0.25 0.75\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(160, 360));
    // Axis placement leaves locationY alone; one number sets locationX only.
    run("size 1\nlocation abs 0.25 0.75\nlocation axis 0.9\nlocation abs 0.5\ndrawflare probe\n");
    // 360 is 0.75 of the height, left by the first location line and untouched by the two after
    // it.
    EXPECT_EQ(probeCentre(), std::make_pair(320, 360));
    // The first word is always the mode word: here 0.25, so 0.75 is x.
    run("size 1\nlocation abs 0.5 0.5\nlocation 0.25 0.75\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(480, 240));
    // Negative positions truncate toward zero too: -10.625 draws at -10.
    // Turned by 180 degrees the probe's lit quarter lies right of and below
    // its centre, so it shows.
    run("setrotation abs 180\nsize 20\nlocation abs -0.015625 0.5\ndrawflare probe\n");
    const Image atMinusTen = image;
    // Guards the comparison below: if neither run drew anything, two blank images would be equal
    // and the test would pass without showing anything.
    EXPECT_NE(atMinusTen, before);
    run("setrotation abs 180\nsize 20\nlocation abs -0.0166015625 0.5\ndrawflare probe\n");
    EXPECT_EQ(image, atMinusTen);
    // On the axis: t = -0.53125 gives (-10, -7.5), t = -0.533203125 gives
    // (-10.625, -7.96875); both draw at (-10, -7).
    run("setrotation abs 180\nsize 20\nlocation axis -0.53125\ndrawflare probe\n");
    const Image axisImage = image;
    EXPECT_NE(axisImage, before);
    run("setrotation abs 180\nsize 20\nlocation axis -0.533203125\ndrawflare probe\n");
    EXPECT_EQ(image, axisImage);
    // Initial placement is (0, 0); the square is clipped, its lit cell lost.
    run("size 1\ndrawflare probe\n");
    // Nothing visible can be checked here, so the size stands in for the drawing: 6 shows that the
    // element was prepared and not skipped.
    EXPECT_EQ(el().getSize(), 6);
}

// The base angle is the direction from the centre to the light, zero towards the top and growing
// towards higher columns. A light at (480, 120) is 160 right of and 120 above the centre, so the
// angle is atan(160 / 120), about 0.927.
TEST_F(Interpreter, BaseAngles) {
    struct Case {
        float lx, ly;
        float angle;
    };
    // The expected values are exact floats, so the order of the floating-point steps matters:
    // straight up gives 4.371139e-08 while a light on the centre gives exactly 0. The centre test
    // works on truncated pixels, so a light within the centre pixel counts as being on it.
    for (const Case& c : {
             Case{0.25f, 0.25f, -0x1.dac66ep-1f},  // about -53 degrees
             Case{0.75f, 0.25f, 0x1.dac672p-1f},
             Case{0.75f, 0.5f, 1.5707964f},             // centre row, higher columns
             Case{0.25f, 0.5f, -0x1.921fb4p+0f},        // centre row, lower columns
             Case{0.5f, 0.75f, 3.14159274f},            // centre column, higher rows
             Case{0.5f, 0.25f, 4.371139e-08f},          // centre column, lower rows: not 0
             Case{0.5f, 0.5f, 0.0f},                    // on the centre
             Case{0x1.004444p-1f, 0.5f, 0.0f},          // 320.33 truncates to the centre
             Case{0.50109375f, 0.5f, 0.0f},             // so does 320.7
             Case{0.49921875f, 0.5f, -0x1.921fb4p+0f},  // 319.5 does not
             // Lights far away or at infinity are never on the centre.
             Case{2e7f, 0.5f, 1.5707964f},
             Case{1e38f, 0.5f, 1.5707964f},
             Case{-1e38f, 0.5f, -0x1.921fb4p+0f},
             Case{0.5f, 1e38f, 3.14159274f},
         }) {
        SCOPED_TRACE(testing::Message() << c.lx << ", " << c.ly);
        // No number follows axis, so the added angle keeps its initial 0 and the element's
        // rotation is the base angle alone.
        run("setrotation axis\ndrawflare probe\n", 640, 480, c.lx, c.ly);
        EXPECT_EQ(el().getRotation(), c.angle);
    }
}

// The rotation is a number in degrees, turned into radians, plus the base angle when the mode word
// is axis. The mode and the number are kept separately: a line without a readable number changes
// the mode but keeps the number.
TEST_F(Interpreter, RotationCommands) {
    struct Case {
        const char* script;
        float lx, ly;
        float angle;
    };
    // The case with setlightlocation shows when the base angle is taken. Axis is chosen while the
    // light is off the centre, then the light moves onto it, and the result is plain 30 degrees:
    // the angle is worked out at the draw, not at the setrotation line. The bare setrotation has
    // no mode word and gives 0, not the base angle of 90 degrees.
    for (const Case& c : {
             Case{"setrotation axis 90", 0.5f, 0.5f, 1.5707964f},
             Case{"setrotation axis 90", 0.25f, 0.25f, 0x1.4978fep-1f},
             Case{"setrotation 90", 0.25f, 0.25f, 0.0f},  // 90 is the mode word
             Case{"setrotation abs 30\nsetrotation 90", 0.25f, 0.25f, 0x1.0c1524p-1f},
             Case{"setrotation abs 30\nsetrotation axis\nsetlightlocation 0.5 0.5", 0.25f, 0.25f,
                  0x1.0c1524p-1f},
             Case{"setrotation abs -45", 0.25f, 0.25f, -0x1.921fb6p-1f},
             Case{"setrotation fixed 10", 0.75f, 0.25f, 0x1.657184p-3f},
             Case{"SetRotation AXIS 90", 0.5f, 0.5f, 1.5707964f},
             Case{"setrotation axis x", 0.5f, 0.5f, 0.0f},
             Case{"setrotation", 0.75f, 0.5f, 0.0f},
         }) {
        SCOPED_TRACE(c.script);
        run(std::string(c.script) + "\ndrawflare probe\n", 640, 480, c.lx, c.ly);
        EXPECT_EQ(el().getRotation(), c.angle);
    }
}

// The expected pixels follow size * (width - 1) / 100, truncated toward zero: 10 * 639 / 100 =
// 63.9 gives 63, and -5 gives -31.95 and so -31. The height plays no part.
TEST_F(Interpreter, PixelSizes) {
    struct Case {
        int32_t width;
        const char* script;
        int32_t pixels;
    };
    // Size takes a whole number, so reading stops at the first character that cannot belong to
    // one: 12.5 is read as 12 (76.68, so 76) and 1e3 as 1 (6.39, so 6). Without a readable number
    // the size stays as it was, which at the start of a script is 10.
    for (const Case& c :
         {Case{640, "size 10", 63}, Case{1024, "size 10", 102}, Case{640, "size 100", 639},
          Case{640, "size 20", 127}, Case{640, "size 50", 319}, Case{641, "size 10", 64},
          Case{640, "size 0", 0}, Case{640, "size -5", -31}, Case{640, "size 12.5", 76},
          Case{640, "size", 63}, Case{640, "size abc", 63}, Case{640, "size +20", 127},
          Case{640, "size 20\nsize x", 127}, Case{640, "size 1e3", 6}, Case{640, "size -0", 0},
          Case{200, "size 1", 1}, Case{0, "size 50", 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << ": " << c.script);
        run(std::string(c.script) + "\ndrawflare probe\n", c.width, 16);
        EXPECT_EQ(el().getSize(), c.pixels);
    }
}

TEST_F(Interpreter, AspectAndInitialState) {
    // Each draw copies the script's present state into its element, so three elements record three
    // moments of one run. An aspect line without a number keeps 2.5.
    run("drawflare probe\naspect 2.5\ndrawflare p2\naspect\ndrawflare p3\n");
    // The first draw comes before any setting, so these values are the state a script starts with:
    // aspect 1, size 10 (63 pixels), no rotation, white at full brightness.
    EXPECT_EQ(el().getAspect(), 1.0f);
    EXPECT_EQ(el().getSize(), 63);
    EXPECT_EQ(el().getRotation(), 0.0f);
    EXPECT_EQ(el().getColor().red, 1.0f);
    EXPECT_EQ(el().getColor().green, 1.0f);
    EXPECT_EQ(el().getColor().blue, 1.0f);
    EXPECT_EQ(el("p2").getAspect(), 2.5f);
    EXPECT_EQ(el("p3").getAspect(), 2.5f);
}

// A sign directly after the one space makes the number a change to the present brightness, and
// only such a change is held at zero. A replacing value may be negative.
TEST_F(Interpreter, BrightnessChangesAreHeldAtZero) {
    // color 0.25 makes every tint below the cap of 1 visible.
    run("color 0.25 0.25 0.25\n"
        "setbrightness +0.5\ndrawflare probe\n"
        "setbrightness +0.5\ndrawflare p2\n"
        "setbrightness -5\ndrawflare p3\n"
        "setbrightness 0.25\ndrawflare p4\n"
        "setbrightness  -1\ndrawflare p5\n"
        "setbrightness nothing\ndrawflare p6\n");
    // Each value is 0.25 times the brightness at that draw: 1 + 0.5 = 1.5, then 2, then 2 - 5 held
    // at 0, then replaced by 0.25. With two spaces -1 replaces instead of subtracting, so the tint
    // is -0.25, and the last line has no number and keeps it.
    const float expected[] = {0.375f, 0.5f, 0.0f, 0.0625f, -0.25f, -0.25f};
    const char* names[] = {"probe", "p2", "p3", "p4", "p5", "p6"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(el(names[i]).getColor().red, expected[i]);
        EXPECT_EQ(el(names[i]).getColor().blue, expected[i]);
    }
}

TEST_F(Interpreter, BrightnessSignAfterSpacesReplaces) {
    run("setbrightness 3\nsetbrightness  +0.5\ncolor 1 1 1\ndrawflare probe\n"
        "setbrightness -0.25\ndrawflare p2\nsetbrightness 0.1\nsetbrightness +0.2\ndrawflare p3\n");
    // 3 was replaced, not raised to 3.5. The colour is 1, so the tint is the brightness itself as
    // long as it stays below the cap.
    EXPECT_EQ(el().getColor().red, 0.5f);
    EXPECT_EQ(el("p2").getColor().red, 0.25f);
    // The sum is formed in double precision and then rounded to float, and the exact comparison
    // depends on that order.
    EXPECT_EQ(el("p3").getColor().red, static_cast<float>(0.1f + static_cast<double>(0.2f)));
}

TEST_F(Interpreter, ColorIsCappedOnlyWhenDrawn) {
    struct Case {
        const char* script;
        float r, g, b;
    };
    // Numbers are stored from left to right until one cannot be read, and the channels after that
    // point keep their values. So 1e39, too large for a float, leaves green and blue at 1 although
    // 0.25 follows it.
    for (const Case& c :
         {Case{"color 2 0.5\nsetbrightness 0.25", 0.5f, 0.125f, 0.25f},
          Case{"color 2 0.5", 1.0f, 0.5f, 1.0f}, Case{"color 0.5 1e39 0.25", 0.5f, 1.0f, 1.0f},
          Case{"color -1 0 0.5", -1.0f, 0.0f, 0.5f},
          Case{"color 0.2 0.4 0.6\ncolor 0.9", 0.9f, 0.4f, 0.6f},
          Case{"color 0.1 0.1 0.1\nsetbrightness 0.3", 0x1.eb852p-6f, 0x1.eb852p-6f,
               0x1.eb852p-6f}}) {
        SCOPED_TRACE(c.script);
        run(std::string(c.script) + "\ndrawflare probe\n");
        EXPECT_EQ(el().getColor().red, c.r);
        EXPECT_EQ(el().getColor().green, c.g);
        EXPECT_EQ(el().getColor().blue, c.b);
    }
}

// Placing the probe at 0 on the axis puts it on the light, which makes the light's position
// measurable. Unlike location, this command has no mode word: its first word is already x.
TEST_F(Interpreter, LightLocation) {
    struct Case {
        const char* script;
        int32_t x, y;
    };
    // The light starts at (0.25, 0.25), so an unread field shows as 160 or 120. In the last case
    // 0.9 as a float times 480 is a little under 432, and becomes 432 when rounded to a float
    // before truncation.
    for (const Case& c :
         {Case{"setlightlocation 0.75", 480, 120}, Case{"setlightlocation 0.5 0.5", 320, 240},
          Case{"setlightlocation x 0.5", 160, 120}, Case{"setlightlocation 0.5 1e39", 320, 120},
          Case{"setlightlocation 0.1 0.9", 64, 432}}) {
        SCOPED_TRACE(c.script);
        run(std::string(c.script) + "\nsize 1\nlocation axis 0\ndrawflare probe\n");
        EXPECT_EQ(probeCentre(), std::make_pair(c.x, c.y));
    }
}

TEST_F(Interpreter, LightAndMirrorAreRoundedToFloats) {
    // 640 x 0.340625 is just below 218; as a float it is 218.
    run("size 1\nlocation axis 0\ndrawflare probe\n", 640, 480, 0x1.5cccccp-2f, 0.5f);
    // If the product were kept in double precision, truncation would give 217.
    EXPECT_EQ(probeCentre(), std::make_pair(218, 240));
    run("setlightlocation 0.340625 0.5\nsize 1\nlocation axis 0\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(218, 240));
    // A light at 1e-5: its mirror point 640 - 1e-5 is 640 as a float.
    run("size 1\nlocation axis 1\ndrawflare probe\n", 640, 480, 1.5625e-8f, 0.5f);
    // Truncating the unrounded mirror point would give 639.
    EXPECT_EQ(probeCentre(), std::make_pair(640, 240));
}

// Only the first word of a line can be a command, in either case, and the name is the rest of the
// line after one space, without trailing spaces. A second space or a tab is not skipped, and a ;
// after the name becomes part of it, so those names match nothing. A name must match whole: pro
// does not find probe.
TEST_F(Interpreter, CommandWordsAndNames) {
    struct Case {
        const char* script;
        bool drawn;
    };
    for (const Case& c : {Case{"DRAWFLARE PROBE", true}, Case{"DrawFlare Probe   ", true},
                          Case{"   drawflare probe", true}, Case{"drawflare  probe", false},
                          Case{"drawflare\tprobe", false}, Case{"drawflare probe ;x", false},
                          Case{"location drawflare probe", false},
                          Case{"setrotation drawflare probe", false}, Case{"drawflareprobe", false},
                          Case{"drawflare pro", false}, Case{"; drawflare probe", false}}) {
        SCOPED_TRACE(c.script);
        el().setSize(kNotDrawn);
        run(std::string(c.script) + "\n");
        EXPECT_EQ(el().getSize() != kNotDrawn, c.drawn);
    }
}

TEST_F(Interpreter, EmptyNameMatchesOnlyAnEmptyEntry) {
    // The position is the image centre, so an element drawn by mistake would change the image
    // instead of being clipped away in the corner.
    run("location abs 0.5 0.5\ndrawflare\n");  // nothing registered under ""
    EXPECT_EQ(image, before);
    EXPECT_EQ(recorder.of(Kind::NameNotFound).size(), 1u);
    test::addProbe(list, "");
    list.find("")->setSize(kNotDrawn);
    run("drawflare\n");
    EXPECT_NE(list.find("")->getSize(), kNotDrawn);
}

// Lines are taken in pieces of at most 299 bytes, and each piece is run as a line of its own.
// Carriage returns are dropped before counting, while a NUL is counted but hides the rest of its
// piece.
TEST_F(Interpreter, LineReading) {
    const std::string pad298(298, 'x');
    std::string nul = "size 30";
    // The NUL is appended as a character because a string built from a plain literal would end at
    // it.
    nul += '\0';
    nul += " ignored\ndrawflare probe\n";
    std::string leadingNul(1, '\0');
    leadingNul += std::string(298, 'x') + "size 50\ndrawflare probe\n";
    struct Case {
        std::string script;
        int32_t pixels;
    };
    // The Ctrl-Z literals are broken in two because a hexadecimal escape takes in all hex digits
    // that follow, and both d and 0 are hex digits. In the case with three carriage returns, 298
    // bytes and one x make exactly 299, so size 50 starts a new piece; counting the returns would
    // move the split.
    for (const Case& c : {
             Case{"size 2\r0\ndrawflare probe\n", 127},  // CR dropped mid-line
             Case{"size 20\r\ndrawflare probe\r\n", 127},
             Case{"size 20\rdrawflare probe\n", kNotDrawn},  // a lone CR ends nothing
             Case{"size 20\ndrawflare probe", 127},          // no final line feed
             Case{"size 20\n\x1a"
                  "drawflare probe\n",
                  kNotDrawn},  // Ctrl-Z ends the script
             Case{"size 2\x1a"
                  "0\ndrawflare probe\n",
                  kNotDrawn},
             Case{";" + pad298 + "    size 50\ndrawflare probe\n", 319},  // 310 bytes: 299 + 11
             Case{"size 50" + std::string(292, ' ') + "\ndrawflare probe\n", 319},  // 299 + LF
             Case{"size 50" + std::string(292, ' ') + "size 20\ndrawflare probe\n", 127},
             Case{";" + std::string(297, 'x') + "\r\r\r" + "x" + "size 50\ndrawflare probe\n", 319},
             Case{nul, 191},         // bytes after a NUL ignored
             Case{leadingNul, 319},  // ...but counted in the 299
             Case{"", kNotDrawn},
             Case{"; only a comment\n\n   \n", kNotDrawn},
         }) {
        SCOPED_TRACE(c.script.substr(0, 40));
        el().setSize(kNotDrawn);
        // The size of the drawn probe tells which size line took effect: 63 for the initial 10,
        // 127 for 20, 191 for 30 and 319 for 50.
        run(c.script);
        EXPECT_EQ(el().getSize(), c.pixels);
    }
}

TEST_F(Interpreter, FinalLineIsDrawnOnce) {
    run("size 20\nlocation abs 0.5 0.5\ndrawflare probe");
    const Image withoutFeed = image;
    run("size 20\nlocation abs 0.5 0.5\ndrawflare probe\n");
    EXPECT_EQ(image, withoutFeed);
    run("size 20\nlocation abs 0.5 0.5\ndrawflare probe\ndrawflare probe\n");
    // Shows that a second draw over the first is visible, so the equality above does prove that
    // the final line ran once.
    EXPECT_NE(image, withoutFeed);
}

// A block comment opens on a line whose first character after any spaces is {, and closes at the
// end of a line whose last character, white space aside, is }. That may be the opening line
// itself. Blocks do not nest.
TEST_F(Interpreter, Comments) {
    struct Case {
        const char* script;
        int32_t pixels;
    };
    // A } followed by anything but white space leaves the block open, so the draw after it is
    // lost. A { after a command opens nothing. In size 50 ; half the number has been read before
    // the ; is reached, so the rest has no effect.
    for (const Case& c : {
             Case{"{\nsize 50\n}\ndrawflare probe\n", 63},
             Case{"{ one line }\nsize 50\ndrawflare probe\n", 319},
             Case{"{size 50}\nsize 20\ndrawflare probe\n", 127},
             Case{"{\n\nsize 50\n}\nsize 20\ndrawflare probe\n", 127},
             Case{"{\nsize 50 }  \t\nsize 20\ndrawflare probe\n", 127},
             Case{"{\n{\n}\nsize 20\ndrawflare probe\n", 127},
             Case{"{\n{\n}\n}\nsize 20\ndrawflare probe\n", 127},  // the second } is a command
             Case{"   { indented\n}\nsize 20\ndrawflare probe\n", 127},
             Case{"{\ndrawflare probe\n", kNotDrawn},
             Case{"{\n}x\ndrawflare probe\n", kNotDrawn},
             Case{"; size 50\ndrawflare probe\n", 63},
             Case{"  ;size 50\ndrawflare probe\n", 63},
             Case{"size 50 ; half\ndrawflare probe\n", 319},
             Case{"size 50 { x }\ndrawflare probe\n", 319},
             Case{"}\nsize 20\ndrawflare probe\n", 127},
             Case{"{}\nsize 20\ndrawflare probe\n", 127},
             Case{"{\nSIZE 50 }\nsize 20\ndrawflare probe\n", 127},
         }) {
        SCOPED_TRACE(c.script);
        el().setSize(kNotDrawn);
        run(c.script);
        EXPECT_EQ(el().getSize(), c.pixels);
    }
}

TEST_F(Interpreter, OutOfRangeDrawsAreSkippedAndTheRunGoesOn) {
    // Each setup puts a position or a pixel size beyond a 32-bit integer: 4000000 * 640 is
    // 2560000000, and 2147483647 * 639 / 100 is about 13.7 billion. Converting such a value to an
    // integer would be undefined, so the draw has to be given up first.
    for (const char* setup : {"location abs 1e38 0.5", "location abs 0.5 -1e38",
                              "location axis 1e38", "setlightlocation 1e38 0.5\nlocation axis 0.5",
                              "setlightlocation 0.5 -1e38\nlocation axis 0", "size 99999999999",
                              "size -99999999999", "size 2147483647", "location abs 4000000 0"}) {
        SCOPED_TRACE(setup);
        el().setSize(kNotDrawn);
        el("p2").setSize(kNotDrawn);
        run(std::string(setup) +
            "\ndrawflare probe\nsize 20\nlocation abs 0.5 0.5\nsetlightlocation 0.25 "
            "0.25\ndrawflare p2\n");
        // The skip is decided before anything is set on the element, so its old size survives. The
        // second draw, after the script has set valid values again, proves that the run went on.
        EXPECT_EQ(el().getSize(), kNotDrawn);
        EXPECT_EQ(el("p2").getSize(), 127);
        EXPECT_EQ(recorder.of(Kind::DrawSkipped).size(), 1u);
    }
}

TEST_F(Interpreter, UnreadableNumbersKeepTheirFields) {
    // 1e39 is not read and stops the pattern: y keeps its value too.
    run("size 1\nlocation abs 0.5 0.5\nlocation abs 1e39 0.25\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(320, 240));
    // One report is made for the line, although neither of its two numbers was stored.
    EXPECT_EQ(recorder.of(Kind::NumberNotRead).size(), 1u);
    // The words inf and nan, a lone sign and a lone point are not numbers here, even though some
    // library parsers accept the first two.
    run("size 1\nlocation abs 0.5 0.5\nlocation abs inf 0.25\nlocation abs nan 0.25\n"
        "location abs - 0.25\nlocation abs . 0.25\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(320, 240));
    // Hexadecimal is read up to its x (0, the light); 1e-50 reads as 0.
    run("size 1\nlocation axis 0.5\nlocation axis 0x0.8\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(160, 120));
    run("size 1\nlocation axis 0.5\nlocation axis 1e-50\ndrawflare probe\n");
    EXPECT_EQ(probeCentre(), std::make_pair(160, 120));
    run("size 1\nlocation axis 0.5\nlocation axis 1e39\ndrawflare probe\n");
    // Too large and too small are treated differently: 1e39 is not read, so 0.5 stays, whereas
    // 1e-50 above was stored as 0.
    EXPECT_EQ(probeCentre(), std::make_pair(320, 240));
}

TEST_F(Interpreter, NumbersEndWhereTheyCannotContinue) {
    // An exponent's letter and sign belong to the number before them even
    // without digits (1e reads 1, 1.5e- reads 1.5), so the next field starts
    // after them: each line does what the line with the plain numbers does.
    // Every field is first set to another value, so a field left unread
    // would show.
    const std::string setup =
        "size 1\n"
        "color 0.1 0.2 0.3\n"
        "aspect 3\n"
        "setbrightness 0.5\n"
        "location abs 0.25 0.25\n"
        "setlightlocation 0.1 0.1\n";
    struct Case {
        const char* line;
        const char* plain;
    };
    for (const Case& c : {
             Case{"color 1e 0.5 0.25", "color 1 0.5 0.25"},
             Case{"color 1e+ 0.5 0.25", "color 1 0.5 0.25"},
             Case{"color 1E- 0.5 0.25", "color 1 0.5 0.25"},
             Case{"color 0.25 1.5e- 0.5", "color 0.25 1.5 0.5"},
             Case{"location absolute 1e 0.5", "location absolute 1 0.5"},
             Case{"location absolute 0.5e- 0.75", "location absolute 0.5 0.75"},
             Case{"location axis 0.75e-", "location axis 0.75"},
             Case{"setlightlocation 1e 0.5\nlocation axis 0",
                  "setlightlocation 1 0.5\nlocation axis 0"},
             Case{"setlightlocation 0.5E+ 0.75\nlocation axis 0",
                  "setlightlocation 0.5 0.75\nlocation axis 0"},
             Case{"aspect 1.5e-", "aspect 1.5"},
             Case{"setbrightness 1e+", "setbrightness 1"},
         }) {
        SCOPED_TRACE(c.line);
        el().setSize(kNotDrawn);
        run(setup + c.plain + "\ndrawflare probe\n");
        // The setup must produce a visible draw, or comparing the two images would say nothing.
        // ASSERT stops the test here, as the remaining checks would be meaningless.
        ASSERT_NE(image, before);
        const Image plain = image;
        const ColorRGB plainColor = el().getColor();
        const float plainAspect = el().getAspect();
        // Without this the second run could fail to draw and still show the values the first run
        // left on the element.
        el().setSize(kNotDrawn);
        run(setup + c.line + "\ndrawflare probe\n");
        EXPECT_EQ(image, plain);
        EXPECT_EQ(el().getColor().red, plainColor.red);
        EXPECT_EQ(el().getColor().green, plainColor.green);
        EXPECT_EQ(el().getColor().blue, plainColor.blue);
        EXPECT_EQ(el().getAspect(), plainAspect);
        // A dangling exponent counts as part of its number, so the number ends at white space or
        // at the line's end and there is nothing to report.
        EXPECT_TRUE(recorder.of(Kind::NumberCutShort).empty());
        EXPECT_TRUE(recorder.of(Kind::NumberNotRead).empty());
    }
}

TEST_F(Interpreter, NumbersCutShortInsideTheirWordAreReported) {
    struct Case {
        const char* line;
        const char* word;
        int32_t fieldIndex;
        int32_t consumed;
    };
    // The reported word is lower-cased, as 2O comes back as 2o. The field index starts at 0 with
    // the first number and leaves the mode word out. The consumed count covers the characters
    // used: 5 for 1.5e-x, since the letter and sign of the exponent belong to the number.
    for (const Case& c :
         {Case{"setbrightness 0,5", "0,5", 0, 1}, Case{"size 2O", "2o", 0, 1},
          Case{"aspect 1/3", "1/3", 0, 1}, Case{"location axis 0x10", "0x10", 0, 1},
          Case{"setrotation fixed 30deg", "30deg", 0, 2}, Case{"color 1 0.5x 1", "0.5x", 1, 3},
          // Whole numbers take no exponent: size reads 2 from 2e.
          Case{"size 2e", "2e", 0, 1}, Case{"setlightlocation 0.5 1.5e-x", "1.5e-x", 1, 5}}) {
        SCOPED_TRACE(c.line);
        run(std::string(c.line) + "\n");
        const auto cut = recorder.of(Kind::NumberCutShort);
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_EQ(cut[0].line, 1);
        EXPECT_EQ(cut[0].text, c.word);
        EXPECT_EQ(cut[0].fieldIndex, c.fieldIndex);
        EXPECT_EQ(cut[0].consumed, c.consumed);
    }
    // Numbers that end at white space or at the end of the line are whole.
    run("color 1 0.5\t0.25 extra\nsize 20\nlocation axis 1e\n");
    EXPECT_TRUE(recorder.of(Kind::NumberCutShort).empty());
}

TEST_F(Interpreter, CtrlZAndDuplicateNamesAreReported) {
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    run("registerflare probe\n" + bmp.path() +
        "\nsize 5\n\x1a"
        "size 60\n");
    ASSERT_EQ(recorder.of(Kind::DuplicateName).size(), 1u);
    EXPECT_EQ(recorder.of(Kind::DuplicateName)[0].text, "probe");
    // The duplicate is reported on the line that holds the name, not on the path line after it.
    EXPECT_EQ(recorder.of(Kind::DuplicateName)[0].line, 1);
    ASSERT_EQ(recorder.of(Kind::CtrlZ).size(), 1u);
    EXPECT_EQ(recorder.of(Kind::CtrlZ)[0].line, 4);
    // Ctrl-Z is the last event of the run, so size 60 behind it was never taken as a command.
    EXPECT_EQ(recorder.events.back().kind, Kind::CtrlZ);
    run("size 5\n");
    EXPECT_TRUE(recorder.of(Kind::CtrlZ).empty());
}

TEST_F(Interpreter, ObserverLineNumbersAndOutcomes) {
    const std::string script =
        "\n"                        // 1
        "frobnicate now\n"          // 2
        "{\n"                       // 3
        "still comment\n"           // 4
        "}\n"                       // 5
        "size abc\n"                // 6
        "color 1 2\n"               // 7
        "drawflare nothing here\n"  // 8
        ";" +
        std::string(310, 'y') + "\n" +  // 9, split at 299 bytes
        "drawflare probe\n"             // 10
        "{\n"                           // 11
        "drawflare probe\n";            // 12
    // Comment lines, empty lines and lines that fail all count towards the line numbers reported
    // below.
    run(script);
    const auto unknown = recorder.of(Kind::UnknownCommand);
    ASSERT_GE(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].line, 2);
    // An unknown command is reported by its first word only, while a missing name further down is
    // reported whole, with its inner space.
    EXPECT_EQ(unknown[0].text, "frobnicate");
    const auto numbers = recorder.of(Kind::NumberNotRead);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0].line, 6);
    EXPECT_EQ(numbers[0].fieldsRead, 0);
    EXPECT_EQ(numbers[0].fieldsWanted, 1);
    EXPECT_EQ(numbers[1].line, 7);
    // The count of fields read tells a partly filled line from an unread one: color 1 2 stores red
    // and green and leaves blue alone.
    EXPECT_EQ(numbers[1].fieldsRead, 2);
    EXPECT_EQ(numbers[1].fieldsWanted, 3);
    const auto missing = recorder.of(Kind::NameNotFound);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].line, 8);
    EXPECT_EQ(missing[0].text, "nothing here");
    const auto split = recorder.of(Kind::LineSplit);
    ASSERT_GE(split.size(), 1u);
    EXPECT_EQ(split[0].line, 9);
    // The split's second piece, 12 y's, is an unknown command of line 9.
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[1].line, 9);
    EXPECT_EQ(unknown[1].text, std::string(12, 'y'));
    bool drewAt10 = false;
    for (const auto& e : recorder.of(Kind::CommandDone))
        if (e.command == "drawflare") drewAt10 = drewAt10 || e.line == 10;
    EXPECT_TRUE(drewAt10);
    EXPECT_EQ(recorder.of(Kind::BlockCommentOpen).size(), 1u);
}

TEST_F(Interpreter, SplitLineKeepsItsLineNumber) {
    run(";" + std::string(298, 'x') + "    size 50\ndrawflare probe\n");
    EXPECT_EQ(el().getSize(), 319);
    std::vector<std::pair<std::string, int32_t>> done;
    for (const auto& e : recorder.of(Kind::CommandDone)) done.emplace_back(e.command, e.line);
    EXPECT_EQ(done, (std::vector<std::pair<std::string, int32_t>>{{"size", 1}, {"drawflare", 2}}));
}

TEST_F(Interpreter, ScriptThatCannotBeOpenedChangesNothing) {
    // The image is filled with 5 instead of 0, so clearing it would be noticed as well as drawing
    // on it.
    Image img = test::blankImage(8, 8, 5);
    ScriptOptions options;
    options.observer = &recorder;
    runFlareScript(list, "/nonexistent/flare/script.txt", img.data(), 8, 8, 0.5f, 0.5f, &options);
    EXPECT_EQ(img, test::blankImage(8, 8, 5));
    // A folder may be opened on some systems and fail only when read, so it is tried separately.
    // The options may be null.
    runFlareScript(list, "/", img.data(), 8, 8, 0.5f, 0.5f, nullptr);  // a folder
    EXPECT_EQ(img, test::blankImage(8, 8, 5));
}

// registerflare

TEST_F(Interpreter, RegisterTakesTheColourAndTheNextLineAsPath) {
    TempFile bmp(test::whiteBmp(3, 3), ".bmp");
    // The spaces and the tab around the path must be trimmed, or the file would not be found.
    run("color 0.5 0.25 2\nsetbrightness 0.5\nregisterflare MyFlare\n   " + bmp.path() + "  \t\n");
    ASSERT_EQ(list.getCount(), 7);
    // The name is stored in lower case, at the first place after the probes.
    EXPECT_STREQ(list.nameAt(6), "myflare");
    const Flare* f = list.find("myflare");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getMapSize(), 5);
    // Size, aspect and rotation are fixed starting values for a new element. Only the colour comes
    // from the script, each channel capped at 1 and without the brightness: red is 0.5, not 0.25.
    EXPECT_EQ(f->getSize(), 100);
    EXPECT_EQ(f->getAspect(), 1.0f);
    EXPECT_EQ(f->getRotation(), 0.0f);
    EXPECT_EQ(f->getColor().red, 0.5f);
    EXPECT_EQ(f->getColor().green, 0.25f);
    EXPECT_EQ(f->getColor().blue, 1.0f);
    const float* map = f->getMap();
    double sum = 0;
    for (int i = 0; i < 25; ++i) sum += map[i];
    // The 3 by 3 white bitmap sits inside a map of 5 by 5. Nine lit cells in total, with (1, 1)
    // and (3, 3) among them, fit a dark border one cell wide.
    EXPECT_EQ(sum, 9.0);
    EXPECT_EQ(map[1 + 5 * 1], 1.0f);
    EXPECT_EQ(map[3 + 5 * 3], 1.0f);
}

TEST_F(Interpreter, RegisteredElementDrawsLikeTheSameMap) {
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    run("registerflare one\n" + bmp.path() + "\nsize 3\nlocation abs 0.5 0.5\ndrawflare one\n");
    // The next run overwrites the image, so the result has to be copied first.
    const Image registered = image;
    run("size 3\nlocation abs 0.5 0.5\ndrawflare probe\n");
    EXPECT_EQ(image, registered);
    EXPECT_NE(image, before);
}

TEST_F(Interpreter, PathIsNotCaseFolded) {
    TempFile bmp(test::whiteBmp(2, 2), "_Mixed.BMP");
    // Names and commands are lower-cased but the path must not be: on a file system that tells
    // cases apart, the folded path would name another file.
    run("registerflare mixed\n" + bmp.path() + "\n");
    EXPECT_NE(list.find("mixed"), nullptr);
}

TEST_F(Interpreter, RefusedBitmapsConsumeThePathLine) {
    TempFile wide(test::whiteBmp(64, 32), ".bmp");
    TempFile notBmp("just text, not a picture", ".bmp");
    TempFile empty(test::whiteBmp(0, 0), ".bmp");
    // The line after registerflare is a path whatever it holds, even "{".
    for (const std::string& path :
         {wide.path(), notBmp.path(), empty.path(), std::string("/no/such/file.bmp"),
          std::string(""), std::string("{"), std::string("; x")}) {
        SCOPED_TRACE(path);
        el().setSize(kNotDrawn);
        run("registerflare refused\n" + path + "\nsize 20\ndrawflare probe\n");
        EXPECT_EQ(list.getCount(), 6);
        EXPECT_EQ(list.find("refused"), nullptr);
        // If the path line were not consumed, the line with { would open a block comment and the
        // probe would not be drawn. Size 127 shows that the next command is read normally after
        // each refusal.
        EXPECT_EQ(el().getSize(), 127);
    }
    run("registerflare refused\n" + wide.path() + "\n");
    EXPECT_EQ(recorder.of(Kind::BitmapNotSquare).size(), 1u);
}

TEST_F(Interpreter, RegisterOnTheLastLineRegistersNothing) {
    // With or without the final line feed there is no further line to take as a path, and the
    // trailing feed must not count as an empty one.
    for (const char* script : {"registerflare last", "registerflare last\n"}) {
        run(script);
        EXPECT_EQ(list.getCount(), 6);
        EXPECT_EQ(recorder.of(Kind::MissingPath).size(), 1u);
    }
}

TEST_F(Interpreter, RegisterIntoAFullListAddsNothing) {
    MasterFlareList small(7);
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    Image img = test::blankImage(4, 4, 0);
    const std::string script =
        "registerflare a\n" + bmp.path() + "\nregisterflare b\n" + bmp.path() + "\n";
    // The list accepts the same name several times, so six entries called x are enough to leave
    // just one place free.
    for (int i = 0; i < 6; ++i) test::addProbe(small, "x");
    test::runScript(small, script, img, 4, 4, 0.5f, 0.5f, &recorder);
    EXPECT_EQ(small.getCount(), 7);
    EXPECT_NE(small.find("a"), nullptr);
    // The first registration takes the last place. The second finds the list full, reports it and
    // leaves the count at 7.
    EXPECT_EQ(small.find("b"), nullptr);
    EXPECT_EQ(recorder.of(Kind::ListFull).size(), 1u);
}

TEST_F(Interpreter, SecondRegistrationUnderANameIsNeverFound) {
    TempFile first(test::whiteBmp(1, 1), ".bmp");
    TempFile second(test::whiteBmp(4, 4), ".bmp");
    run("registerflare dup\n" + first.path() + "\nregisterflare dup\n" + second.path() + "\n");
    ASSERT_EQ(list.getCount(), 8);
    // Both entries are stored, but the search returns the earlier one. The map sizes tell them
    // apart: 2 for the 1 by 1 bitmap and 6 for the 4 by 4 one.
    EXPECT_EQ(list.find("dup"), list.flareAt(6));
    EXPECT_EQ(list.find("dup")->getMapSize(), 2);
    EXPECT_EQ(list.flareAt(7)->getMapSize(), 6);
}

TEST_F(Interpreter, LongNamesAreNotCut) {
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    const std::string name(60, 'n');
    run("registerflare " + name + "\n" + bmp.path() + "\nsize 20\ndrawflare " + name + "\n");
    ASSERT_NE(list.find(name.c_str()), nullptr);
    EXPECT_EQ(list.find(name.c_str())->getSize(), 127);
    // The first 51 characters alone must not find the element, which shows that the whole name is
    // stored and compared.
    EXPECT_EQ(list.find(name.substr(0, 51).c_str()), nullptr);
    const std::string name51(51, 'm');
    run("registerflare " + name51 + "\n" + bmp.path() + "\ndrawflare " + name51 + "\n");
    ASSERT_NE(list.find(name51.c_str()), nullptr);
    // 63 is the initial size 10 again: the size 20 of the run before does not carry over into a
    // new run.
    EXPECT_EQ(list.find(name51.c_str())->getSize(), 63);
}

TEST_F(Interpreter, NamesKeepTheirInnerSpaces) {
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    run("registerflare My  Spot\n" + bmp.path() + "\ndrawflare my  spot\n");
    ASSERT_NE(list.find("my  spot"), nullptr);
    EXPECT_EQ(list.find("my  spot")->getSize(), 63);
    EXPECT_EQ(list.find("my spot"), nullptr);
}

TEST_F(Interpreter, RegisterWithoutANameUsesTheEmptyName) {
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    run("registerflare\n" + bmp.path() + "\nlocation abs 0.5 0.5\ndrawflare\n");
    ASSERT_NE(list.find(""), nullptr);
    EXPECT_EQ(list.find("")->getSize(), 63);
    // The image shows that the nameless element was really drawn, at the centre where it cannot be
    // clipped away.
    EXPECT_NE(image, before);
}

TEST_F(Interpreter, RelativeBitmapPathsUseTheBaseFolder) {
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    // Only the file name is in the script, so it can be found only by joining it to the base
    // folder.
    run("registerflare rel\n" + bmp.name() + "\n", 640, 480, 0.25f, 0.25f, bmp.folder().c_str());
    EXPECT_NE(list.find("rel"), nullptr);
    // An absolute path ignores the base folder.
    run("registerflare abs\n" + bmp.path() + "\n", 640, 480, 0.25f, 0.25f, "/nonexistent/folder");
    EXPECT_NE(list.find("abs"), nullptr);
}

TEST_F(Interpreter, RelativeBitmapPathsWithoutABaseFolderAreOpenedAsGiven) {
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(bmp.folder());
    run("registerflare here\n" + bmp.name() + "\n");
    // The current folder belongs to the whole process, so it is put back directly after the run,
    // before later tests can depend on it.
    std::filesystem::current_path(previous);
    EXPECT_NE(list.find("here"), nullptr);
}

// A whole scene of built-in elements along the axis, over a patterned image:
// the exact bytes.
TEST(InterpreterScene, BuiltInsAlongTheAxis) {
    MasterFlareList list(kListCapacity);
    addBuiltInFlares(list);
    // A patterned background makes the result depend on how the drawing combines with the bytes
    // already there, which a black image would not show.
    Image image = test::patternImage(320, 240);
    test::runScript(list,
                    "setbrightness 0.8\n"
                    "color 1 0.6 0.3\n"
                    "setrotation axis 15\n"
                    "location axis 0.2\n"
                    "size 30\n"
                    "drawflare simplespot\n"
                    "aspect 2\n"
                    "location axis 0.8\n"
                    "drawflare pentagonspot\n"
                    "aspect 0.5\n"
                    "setrotation abs -40\n"
                    "size 25\n"
                    "location abs 0.1 0.9\n"
                    "drawflare thinhalo\n"
                    "color 0.2 0.9 1\n"
                    "aspect 1\n"
                    "size 12\n"
                    "location axis 1.3\n"
                    "drawflare reversespot\n"
                    "setrotation axis\n"
                    "setbrightness 1.5\n"
                    "size 40\n"
                    "location abs 0.97 0.05\n"
                    "drawflare simplespot\n",
                    image, 320, 240, 0.7f, 0.3f);
    // One hash covers the whole image, so a change in any step of the drawing is likely to alter
    // it but it does not say which. The checks below help to tell apart errors in geometry and in
    // pixels.
    EXPECT_EQ(test::fnv1a(image), 0x5350528232326bd7ULL);
    // This element is drawn twice and keeps the values of the second draw. The bare setrotation
    // axis kept the -40 degrees: the light is 64 pixels right of and 48 above the centre, which
    // gives 0.9273, and 0.9273 - 0.6981 = 0.2292.
    EXPECT_EQ(list.find("simplespot")->getRotation(), 0.22916358709335327f);
    EXPECT_EQ(list.find("simplespot")->getSize(), 127);
    // At width 320 the factor is 319: 319 * 25 / 100 = 79.75, so 79.
    EXPECT_EQ(list.find("thinhalo")->getSize(), 79);
    // Drawn while the mode was still absolute, so this is -40 degrees in radians with no base
    // angle.
    EXPECT_EQ(list.find("reversespot")->getRotation(), -0.6981316804885864f);
}

}  // namespace
}  // namespace flare
