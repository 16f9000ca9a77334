// The host entry: argument checks, creation of the built-ins on the first
// valid call, the list's capacity over many calls, the floating-point
// environment, and the exported DoFlare in the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <string>

#include <flare/flare.h>
#include "entry/flare_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "support.h"

namespace flare {
namespace {

using test::Image;
using test::TempFile;

const char* const kBuiltIns[] = {"simplespot", "reversespot", "pentagonspot", "thinhalo"};

constexpr const char* kOverviewScript = "location axis 1\nsize 20\ndrawflare simplespot\n";
constexpr uint64_t kOverviewHash = 0x4062793873e8b4b5ULL;

int32_t call(MasterFlareList& list, const std::string& path, Image& image, int32_t w, int32_t h,
             float lx = 0.25f, float ly = 0.25f) {
    FlareParams params{path.c_str(), w, h, lx, ly};
    return flareCall(list, &params, image.data(), nullptr);
}

TEST(FlareCall, RefusesNullArgumentsWithoutCreatingAnything) {
    MasterFlareList list(50);
    Image image = test::blankImage(4, 4, 3);
    FlareParams params{"/no/such/script", 4, 4, 0.5f, 0.5f};
    EXPECT_EQ(flareCall(list, &params, nullptr), 1);
    EXPECT_EQ(flareCall(list, nullptr, nullptr), 1);
    EXPECT_EQ(flareCall(list, nullptr, image.data()), 1);
    // With no image the record is not even looked at.
    EXPECT_EQ(flareCall(list, reinterpret_cast<const FlareParams*>(uintptr_t{8}), nullptr), 1);
    FlareParams noPath{nullptr, 4, 4, 0.5f, 0.5f};
    EXPECT_EQ(flareCall(list, &noPath, image.data()), 1);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(image, test::blankImage(4, 4, 3));
    // A later valid call creates them.
    EXPECT_EQ(flareCall(list, &params, image.data()), 0);
    EXPECT_EQ(list.getCount(), 4);
}

TEST(FlareCall, FirstValidCallCreatesTheBuiltInsOnce) {
    MasterFlareList list(50);
    Image image = test::blankImage(8, 8, 3);
    EXPECT_EQ(call(list, "/no/such/script", image, 8, 8), 0);
    EXPECT_EQ(image, test::blankImage(8, 8, 3));
    ASSERT_EQ(list.getCount(), 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_STREQ(list.nameAt(i), kBuiltIns[i]);
    const Flare* first = list.flareAt(0);
    EXPECT_EQ(call(list, "/no/such/script", image, 8, 8), 0);
    EXPECT_EQ(list.getCount(), 4);
    EXPECT_EQ(list.flareAt(0), first);
}

TEST(FlareCall, BuiltInsAreCreatedOnlyWithoutASimpleSpot) {
    Image image = test::blankImage(4, 4, 0);
    MasterFlareList other(50);
    test::addProbe(other, "probe");
    EXPECT_EQ(call(other, "/no/such/script", image, 4, 4), 0);
    ASSERT_EQ(other.getCount(), 5);
    EXPECT_STREQ(other.nameAt(0), "probe");
    for (int32_t i = 0; i < 4; ++i) EXPECT_STREQ(other.nameAt(i + 1), kBuiltIns[i]);

    MasterFlareList own(50);
    test::addProbe(own, "simplespot");
    EXPECT_EQ(call(own, "/no/such/script", image, 4, 4), 0);
    EXPECT_EQ(own.getCount(), 1);
}

TEST(FlareCall, EmptyImageRunsTheScriptAndDrawsNothing) {
    MasterFlareList list(50);
    TempFile bmp(test::whiteBmp(2, 2), ".bmp");
    TempFile script("drawflare simplespot\nregisterflare mine\n" + bmp.path() + "\n");
    Image image = test::blankImage(4, 4, 9);
    EXPECT_EQ(call(list, script.path(), image, 0, 4), 0);
    EXPECT_EQ(call(list, script.path(), image, 4, 0), 0);
    EXPECT_EQ(call(list, script.path(), image, -4, 4), 0);
    EXPECT_EQ(call(list, script.path(), image, 4, -4), 0);
    EXPECT_EQ(image, test::blankImage(4, 4, 9));
    EXPECT_EQ(list.getCount(), 8);  // the script did run
}

TEST(FlareCall, OverviewCall) {
    // 640 x 480, light at (160, 120): simplespot at the mirror point
    // (480, 360), 127 pixels wide, white, unturned.
    MasterFlareList list(50);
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
    const size_t centre = 3 * (480 + 640 * 360);
    EXPECT_EQ(image[centre], 251);
    EXPECT_EQ(image[centre + 1], 251);
    EXPECT_EQ(image[centre + 2], 251);
    EXPECT_EQ(test::fnv1a(image), kOverviewHash);
}

TEST(FlareCall, CallerFloatingPointEnvironmentDoesNotMatter) {
    TempFile script(std::string(kOverviewScript) +
                    "setlightlocation 1e38 -1e38\nlocation axis 0.5\ndrawflare thinhalo\n"
                    "setbrightness 3e38\nsetbrightness +3e38\ncolor 0 1e-45 0\nlocation abs 0.5 0.5\n"
                    "setrotation axis 0\naspect 0\ndrawflare reversespot\n");
    Image reference = test::blankImage(640, 480, 0);
    {
        MasterFlareList list(50);
        ASSERT_EQ(call(list, script.path(), reference, 640, 480), 0);
    }
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        MasterFlareList list(50);
        Image image = test::blankImage(640, 480, 0);
        ASSERT_EQ(std::fesetround(mode), 0);
        const int32_t result = call(list, script.path(), image, 640, 480);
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
    TempFile script("setlightlocation 1e38 -1e38\nlocation axis 0.5\ndrawflare thinhalo\n"
                    "setbrightness 3e38\nsetbrightness +3e38\ncolor 0 1 0\nlocation abs 0.5 0.5\n"
                    "setrotation axis 0\naspect 0\ndrawflare reversespot\n");
    MasterFlareList list(50);
    Image image = test::blankImage(64, 48, 0);
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    feenableexcept(traps);
    const int32_t result = call(list, script.path(), image, 64, 48);
    const int after = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(after, traps);
    EXPECT_NE(image, test::blankImage(64, 48, 0));
}

TEST(FlareCall, ScriptsReadTheSameUnderACommaLocale) {
    TempFile script("setbrightness 0.5\ncolor 1 0.75 0.25\naspect 1.5\nlocation axis 0.75\n"
                    "setrotation axis 12.5\nsize 20\ndrawflare pentagonspot\n");
    Image reference = test::blankImage(320, 240, 0);
    {
        MasterFlareList list(50);
        ASSERT_EQ(call(list, script.path(), reference, 320, 240), 0);
    }
    test::CommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma";
    MasterFlareList list(50);
    Image image = test::blankImage(320, 240, 0);
    ASSERT_EQ(call(list, script.path(), image, 320, 240), 0);
    EXPECT_EQ(image, reference);
    EXPECT_EQ(list.find("pentagonspot")->getAspect(), 1.5f);
}

// The real exported entry point, loaded and unloaded like a host would.
class SharedLibrary {
public:
    SharedLibrary() {
        handle = dlopen(FLARE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle) doFlare = reinterpret_cast<Fn>(dlsym(handle, "DoFlare"));
    }
    ~SharedLibrary() {
        if (handle) dlclose(handle);
    }
    using Fn = int32_t (*)(const FlareParams*, unsigned char*);
    void* handle = nullptr;
    Fn doFlare = nullptr;
};

TEST(DoFlare, ExportedCallMatchesAndUnloadForgetsRegistrations) {
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    TempFile registerScript("registerflare mine\n" + bmp.path() + "\n");
    TempFile drawScript("location abs 0.5 0.5\ndrawflare mine\n");
    TempFile overview(kOverviewScript);
    {
        SharedLibrary lib;
        ASSERT_NE(lib.doFlare, nullptr) << dlerror();
        Image image = test::blankImage(640, 480, 0);
        EXPECT_EQ(lib.doFlare(nullptr, nullptr), 1);
        EXPECT_EQ(lib.doFlare(nullptr, image.data()), 1);
        FlareParams params{overview.path().c_str(), 640, 480, 0.25f, 0.25f};
        EXPECT_EQ(lib.doFlare(&params, nullptr), 1);
        EXPECT_EQ(lib.doFlare(&params, image.data()), 0);
        EXPECT_EQ(test::fnv1a(image), kOverviewHash);

        params.scriptPath = registerScript.path().c_str();
        EXPECT_EQ(lib.doFlare(&params, image.data()), 0);
        Image drawn = test::blankImage(640, 480, 0);
        params.scriptPath = drawScript.path().c_str();
        EXPECT_EQ(lib.doFlare(&params, drawn.data()), 0);
        EXPECT_NE(drawn, test::blankImage(640, 480, 0)) << "registered element persists between calls";
    }
    {
        SharedLibrary lib;
        ASSERT_NE(lib.doFlare, nullptr) << dlerror();
        Image drawn = test::blankImage(640, 480, 0);
        FlareParams params{drawScript.path().c_str(), 640, 480, 0.25f, 0.25f};
        EXPECT_EQ(lib.doFlare(&params, drawn.data()), 0);
        EXPECT_EQ(drawn, test::blankImage(640, 480, 0)) << "unloading destroys registered elements";
        Image image = test::blankImage(640, 480, 0);
        params.scriptPath = overview.path().c_str();
        EXPECT_EQ(lib.doFlare(&params, image.data()), 0);
        EXPECT_EQ(test::fnv1a(image), kOverviewHash);
    }
}

TEST(FlareCall, RegistrationsFillTheListOverManyCalls) {
    MasterFlareList list(50);
    TempFile bmp(test::whiteBmp(1, 1), ".bmp");
    TempFile script("registerflare mine\n" + bmp.path() + "\nlocation abs 0.5 0.5\ndrawflare mine\n");
    Image image = test::blankImage(16, 16, 0);
    for (int run = 1; run <= 48; ++run) {
        ASSERT_EQ(call(list, script.path(), image, 16, 16), 0);
        ASSERT_EQ(list.getCount(), std::min(4 + run, 50)) << "run " << run;
    }
    EXPECT_EQ(list.find("mine"), list.flareAt(4));
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(list.find(kBuiltIns[i]), list.flareAt(i));
    // Only the first registration is ever drawn: its parameters are set.
    EXPECT_EQ(list.flareAt(4)->getSize(), 1);
    EXPECT_EQ(list.flareAt(5)->getSize(), 100);
}

}  // namespace
}  // namespace flare
