// The host entry: argument checks, creation of the built-ins on the first
// valid call, the floating-point environment, and the exported DoFlare in the
// shared library.
#include <flare/flare.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <string>

#include "entry/flare_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "support.h"
#include "support/shared_library.h"
#include "util/limits.h"

namespace flare {
namespace {

using test::Image;
using test::TempFile;

constexpr const char* kOverviewScript = "location axis 1\nsize 20\ndrawflare simplespot\n";
// Hash of a black 640 x 480 image after the script above with the light at (0.25, 0.25). The
// direct call and the exported one are both held to it, so they must agree byte for byte.
constexpr uint64_t kOverviewHash = 0x4062793873e8b4b5ULL;

// The width and height are passed on as given and need not match the image, which lets a test
// claim an empty size for a real buffer. The record only borrows the characters of path, which
// outlives the call.
int32_t call(MasterFlareList& list, const std::string& path, Image& image, int32_t w, int32_t h,
             float lx = 0.25f, float ly = 0.25f) {
    FlareParams params{path.c_str(), w, h, lx, ly};
    return flareCall(list, &params, image.data(), nullptr);
}

// Each refused argument returns 1, touches no pixel and creates nothing; with
// no image the record is not even looked at. A later valid call creates the
// built-ins.
TEST(FlareCall, RefusesNullArgumentsWithoutCreatingAnything) {
    MasterFlareList list(kListCapacity);
    Image image = test::blankImage(4, 4, 3);
    const FlareParams params{"/no/such/script", 4, 4, 0.5f, 0.5f};
    const FlareParams noPath{nullptr, 4, 4, 0.5f, 0.5f};
    // Reading a record at address 8 would crash the test, so this case passes only if the image
    // pointer is checked before the record is touched.
    const auto* unmapped = reinterpret_cast<const FlareParams*>(uintptr_t{8});
    struct Case {
        const char* what;
        const FlareParams* params;
        unsigned char* image;
    };
    for (const Case& c :
         {Case{"null image", &params, nullptr}, Case{"null record and image", nullptr, nullptr},
          Case{"null record", nullptr, image.data()},
          Case{"unmapped record, null image", unmapped, nullptr},
          Case{"null script path", &noPath, image.data()}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flareCall(list, c.params, c.image), 1);
        EXPECT_EQ(list.getCount(), 0);
        EXPECT_EQ(image, test::blankImage(4, 4, 3));
    }
    // The script path names no file, yet the call succeeds: a script that cannot be opened is not
    // a refused argument, and the built-ins are created all the same.
    EXPECT_EQ(flareCall(list, &params, image.data()), 0);
    EXPECT_EQ(list.getCount(), kBuiltInShapeCount);
}

TEST(FlareCall, FirstValidCallCreatesTheBuiltInsOnce) {
    MasterFlareList list(kListCapacity);
    Image image = test::blankImage(8, 8, 3);
    EXPECT_EQ(call(list, "/no/such/script", image, 8, 8), 0);
    EXPECT_EQ(image, test::blankImage(8, 8, 3));
    ASSERT_EQ(list.getCount(), kBuiltInShapeCount);
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i)
        EXPECT_STREQ(list.nameAt(i), kBuiltInShapes[i].name);
    // Comparing the address, not just the count, shows that the second call kept the existing
    // element instead of replacing it with an equal one.
    const Flare* first = list.flareAt(0);
    EXPECT_EQ(call(list, "/no/such/script", image, 8, 8), 0);
    EXPECT_EQ(list.getCount(), kBuiltInShapeCount);
    EXPECT_EQ(list.flareAt(0), first);
}

// The first built-in of the table marks a list that has them.
TEST(FlareCall, BuiltInsAreCreatedOnlyWithoutTheFirstBuiltIn) {
    Image image = test::blankImage(4, 4, 0);
    MasterFlareList other(kListCapacity);
    // This name is not the first built-in's, so the whole set is appended behind the probe and
    // each built-in sits one index later than in the table.
    test::addProbe(other, "probe");
    EXPECT_EQ(call(other, "/no/such/script", image, 4, 4), 0);
    ASSERT_EQ(other.getCount(), 1 + kBuiltInShapeCount);
    EXPECT_STREQ(other.nameAt(0), "probe");
    for (int32_t i = 0; i < kBuiltInShapeCount; ++i)
        EXPECT_STREQ(other.nameAt(i + 1), kBuiltInShapes[i].name);

    MasterFlareList own(kListCapacity);
    // Only the name decides. The probe is not the real shape, but it carries the first built-in's
    // name, so nothing is added and the count stays 1.
    test::addProbe(own, kBuiltInShapes[0].name);
    EXPECT_EQ(call(own, "/no/such/script", image, 4, 4), 0);
    EXPECT_EQ(own.getCount(), 1);
}

TEST(FlareCall, EmptyImageRunsTheScriptAndDrawsNothing) {
    MasterFlareList list(kListCapacity);
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    // The path on its own line belongs to registerflare. Each run adds one more element even
    // though the name repeats, so four runs leave four extra entries, which is the proof that an
    // empty image does not stop the script.
    TempFile script("drawflare simplespot\nregisterflare mine\n" + bmp.path() + "\n");
    Image image = test::blankImage(4, 4, 9);
    EXPECT_EQ(call(list, script.path(), image, 0, 4), 0);
    EXPECT_EQ(call(list, script.path(), image, 4, 0), 0);
    EXPECT_EQ(call(list, script.path(), image, -4, 4), 0);
    EXPECT_EQ(call(list, script.path(), image, 4, -4), 0);
    EXPECT_EQ(image, test::blankImage(4, 4, 9));
    EXPECT_EQ(list.getCount(), kBuiltInShapeCount + 4);  // the script did run
}

TEST(FlareCall, OverviewCall) {
    // 640 x 480, light at (160, 120): simplespot at the mirror point
    // (480, 360), 127 pixels wide, white, unturned.
    MasterFlareList list(kListCapacity);
    TempFile script(kOverviewScript);
    Image image = test::blankImage(640, 480, 0);
    EXPECT_EQ(call(list, script.path(), image, 640, 480), 0);
    const Flare* spot = list.find("simplespot");
    EXPECT_EQ(spot->getSize(), 127);
    EXPECT_EQ(spot->getAspect(), 1.0f);
    EXPECT_EQ(spot->getRotation(), 0.0f);
    EXPECT_EQ(spot->getColor().red, 1.0f);
    EXPECT_EQ(spot->getColor().green, 1.0f);
    EXPECT_EQ(spot->getColor().blue, 1.0f);
    const test::Box box = test::changedBox(test::blankImage(640, 480, 0), image, 640, 480);
    // Inside the square 417..543 x 297..423 (the spot's edge cells are 0).
    EXPECT_EQ(box.minX, 436);
    EXPECT_EQ(box.maxX, 523);
    EXPECT_EQ(box.minY, 316);
    EXPECT_EQ(box.maxY, 403);
    EXPECT_EQ(box.pixels, 6153);
    // First byte of pixel (480, 360): three bytes per pixel, rows without padding. The three
    // channels are equal because the tint is white.
    const size_t centre = 3 * (480 + 640 * 360);
    EXPECT_EQ(image[centre], 251);
    EXPECT_EQ(image[centre + 1], 251);
    EXPECT_EQ(image[centre + 2], 251);
    EXPECT_EQ(test::fnv1a(image), kOverviewHash);
}

TEST(FlareCall, CallerFloatingPointEnvironmentDoesNotMatter) {
    TempFile script(
        std::string(kOverviewScript) +
        "setlightlocation 1e38 -1e38\nlocation axis 0.5\ndrawflare thinhalo\n"
        "setbrightness 3e38\nsetbrightness +3e38\ncolor 0 1e-45 0\nlocation abs 0.5 0.5\n"
        "setrotation axis 0\naspect 0\ndrawflare reversespot\n");
    // Drawn in the default rounding mode, before any change. The script holds numbers that depend
    // on rounding: 1e-45 has no exact float and becomes the smallest positive one when rounded to
    // nearest, but 0 when rounded down, so reading it in the caller's mode would give a different
    // tint.
    Image reference = test::blankImage(640, 480, 0);
    {
        MasterFlareList list(kListCapacity);
        ASSERT_EQ(call(list, script.path(), reference, 640, 480), 0);
    }
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        MasterFlareList list(kListCapacity);
        Image image = test::blankImage(640, 480, 0);
        ASSERT_EQ(std::fesetround(mode), 0);
        const int32_t result = call(list, script.path(), image, 640, 480);
        // Read right after the call and before the reset to nearest, otherwise it would show the
        // test's own setting. The reset comes ahead of the checks so that they and the next round
        // run in the normal mode.
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(after, mode);
        EXPECT_EQ(image, reference);
    }
}

TEST(FlareCall, CallerFloatingPointTrapsAreSetAside) {
    // Non-finite light, brightness and tint, an aspect of 0: with the
    // caller's traps enabled the call must neither trap nor change them.
    TempFile script(
        "setlightlocation 1e38 -1e38\nlocation axis 0.5\ndrawflare thinhalo\n"
        "setbrightness 3e38\nsetbrightness +3e38\ncolor 0 1 0\nlocation abs 0.5 0.5\n"
        "setrotation axis 0\naspect 0\ndrawflare reversespot\n");
    MasterFlareList list(kListCapacity);
    Image image = test::blankImage(64, 48, 0);
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    // From here an invalid operation, division by zero or overflow raises SIGFPE, which would end
    // the test program, so reaching the next line is itself part of the check.
    feenableexcept(traps);
    const int32_t result = call(list, script.path(), image, 64, 48);
    // The mask has to be read before the traps are switched off for the checks below.
    const int after = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(after, traps);
    // Shows that the script did draw; a call that gave up early would also have raised no trap.
    EXPECT_NE(image, test::blankImage(64, 48, 0));
}

TEST(FlareCall, ScriptsReadTheSameUnderACommaLocale) {
    TempFile script(
        "setbrightness 0.5\ncolor 1 0.75 0.25\naspect 1.5\nlocation axis 0.75\n"
        "setrotation axis 12.5\nsize 20\ndrawflare pentagonspot\n");
    Image reference = test::blankImage(320, 240, 0);
    {
        MasterFlareList list(kListCapacity);
        ASSERT_EQ(call(list, script.path(), reference, 320, 240), 0);
    }
    // Comes after the reference has been drawn, so that one is read with a decimal point. A parser
    // that follows the locale would stop at the point and take 1.5 as 1, which the aspect check at
    // the end would catch.
    test::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma";
    MasterFlareList list(kListCapacity);
    Image image = test::blankImage(320, 240, 0);
    ASSERT_EQ(call(list, script.path(), image, 320, 240), 0);
    EXPECT_EQ(image, reference);
    EXPECT_EQ(list.find("pentagonspot")->getAspect(), 1.5f);
}

// The exported entry point, loaded like a host would, draws what the call
// draws.
TEST(DoFlare, ExportedCallDrawsWhatTheCallDraws) {
    TempFile overview(kOverviewScript);
    flare_test::SharedLibrary library(FLARE_SHARED_LIBRARY);
    // Without a loaded library there is nothing to call, so the test ends here with the loader's
    // message.
    ASSERT_TRUE(library.load()) << library.error();
    Image image = test::blankImage(640, 480, 0);
    const FlareParams params{overview.path().c_str(), 640, 480, 0.25f, 0.25f};
    // No list is passed through this interface; the library has to supply one and fill it with the
    // built-ins itself for simplespot to be found.
    EXPECT_EQ(library.call(&params, image.data()), 0);
    EXPECT_EQ(test::fnv1a(image), kOverviewHash);
}

}  // namespace
}  // namespace flare
