// A host's floating-point environment (rounding mode, flush-to-zero,
// denormals-are-zero, lowered x87 precision) must change neither the bytes
// DoFlare produces nor survive the call changed. Runs against the real
// shared library.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flare/flare.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
#include "support/bmp_builder.h"
#include "support/shared_library.h"
#include "util/limits.h"

namespace {

// These two are bits of MXCSR, which governs SSE arithmetic. The x87 unit has a control word of
// its own, so both must be changed and checked.
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr uint16_t kX87PrecisionMask = 0x0300;  // 00: 24-bit significand

uint16_t x87Control() {
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    return control;
}

void setX87Control(uint16_t control) {
    __asm__ __volatile__("fldcw %0" : : "m"(control));
}

// MXCSR is held whole, with its sticky exception flags, so comparing two snapshots also shows
// flags raised in between.
struct HostEnvironment {
    int round;
    unsigned mxcsr;
    uint16_t x87;
};

// What a 3D host might leave behind: upward rounding, denormals flushed, and
// the x87 unit lowered to single precision.
HostEnvironment enterHostEnvironment() {
    // The two steps below read their register and change only some bits of it, so the rounding
    // direction set here stays in force.
    std::fesetround(FE_UPWARD);
    _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
    // Clearing the two precision bits turns 0x0B7F, the usual word with upward rounding, into
    // 0x087F.
    setX87Control(static_cast<uint16_t>(x87Control() & ~kX87PrecisionMask));
    // The state is read back from the hardware, so later comparisons use what was really in force.
    return {std::fegetround(), _mm_getcsr(), x87Control()};
}

HostEnvironment currentEnvironment() {
    return {std::fegetround(), _mm_getcsr(), x87Control()};
}

// Sets the usual defaults, not saved values, so it can be called twice in a row: nearest rounding,
// exceptions masked, no flushing and full x87 precision.
void leaveHostEnvironment() {
    std::fesetround(FE_TONEAREST);
    _mm_setcsr(0x1F80);
    setX87Control(0x037F);
}

// A 19 x 19 bitmap with a soft gradient: its luminance map has many
// fractional cells that rounding direction moves.
std::string gradientBitmap() {
    constexpr int side = 19;
    return flare_test::asString(
        flare_test::makeBmp(flare_test::painted(side, side, [](int x, int y) {
            const int stored = side - 1 - y;  // rows are stored bottom first
            std::array<int, 3> bgr{};
            // The modulo makes the gradient wrap: x = 2, c = 1 and stored = 3 give 7 * 37 + 33 =
            // 292, stored as 36.
            for (int c = 0; c < 3; ++c)
                bgr[static_cast<std::size_t>(c)] = ((3 * x + c) * 37 + stored * 11) % 256;
            return bgr;
        })));
}

// Gives each test a folder named after the process id, so that processes running at once do not
// share files, and a library loaded for that test.
class FloatEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("flare_fpenv_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        bitmap = (folder / "gradient.bmp").string();
        script = (folder / "busy.flare").string();
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before anything reads it.
        std::ofstream(bitmap, std::ios::binary) << gradientBitmap();
        std::ofstream(script, std::ios::binary)
            << "registerflare gradient\n"
            << bitmap << "\n"
            << "setrotation axis 33.3\nlocation axis 0.8\nsize 70\naspect 1.7\n"
               "color 0.9 0.7 0.2\nsetbrightness 0.77\ndrawflare gradient\n"
               "setrotation abs 1234567.89\nlocation axis -0.3\nsize 45\ndrawflare pentagonspot\n"
               "setrotation axis -17\nlocation axis 0.35\nsize 90\ndrawflare thinhalo\n"
               "setbrightness +0.13\naspect 0.61\nlocation abs 0.62 0.41\ndrawflare reversespot\n"
               "location axis 1.1\nsize 23\ndrawflare simplespot\n";
        ASSERT_TRUE(library.load()) << library.error();
    }
    // GoogleTest runs this after a failed assertion too, so the environment is put back before the
    // cleanup.
    void TearDown() override {
        leaveHostEnvironment();
        library.unload();
        std::filesystem::remove_all(folder);
    }

    static std::vector<unsigned char> background() {
        std::vector<unsigned char> image(kWidth * kHeight * 3);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<unsigned char>(30 + i % 11);
        return image;
    }

    std::vector<unsigned char> renderThroughLibrary() {
        std::vector<unsigned char> image = background();
        const FlareParams params{script.c_str(), kWidth, kHeight, 0.3f, 0.35f};
        EXPECT_EQ(library.call(&params, image.data()), 0);
        return image;
    }

    // The interpreter alone, without the entry point's guard.
    std::vector<unsigned char> renderUnguarded() {
        std::vector<unsigned char> image = background();
        // The list is built here from the built-ins alone; the script registers its gradient
        // bitmap itself.
        flare::MasterFlareList list(flare::kListCapacity);
        flare::addBuiltInFlares(list);
        flare::runFlareScript(list, script.c_str(), image.data(), kWidth, kHeight, 0.3f, 0.35f);
        return image;
    }

    static constexpr int32_t kWidth = 48;
    static constexpr int32_t kHeight = 40;
    std::filesystem::path folder;
    std::string bitmap;
    std::string script;
    flare_test::SharedLibrary library{FLARE_SHARED_LIBRARY};
};

TEST_F(FloatEnvironment, HostEnvironmentChangesNeitherBytesNorIsChanged) {
    // The reference has to be drawn first, while the environment is still the default one.
    const std::vector<unsigned char> expected = renderThroughLibrary();

    // The scene is one the environment would change, were it not set aside.
    enterHostEnvironment();
    const std::vector<unsigned char> unguarded = renderUnguarded();
    leaveHostEnvironment();
    // If the environment made no difference to this scene, equal images below would prove nothing,
    // so the test stops here.
    ASSERT_NE(unguarded, expected);

    const HostEnvironment host = enterHostEnvironment();
    const std::vector<unsigned char> image = renderThroughLibrary();
    // Taken straight after the call and before the defaults return, or it would record those
    // instead.
    const HostEnvironment after = currentEnvironment();
    leaveHostEnvironment();

    EXPECT_EQ(image, expected);
    EXPECT_EQ(after.round, host.round);
    EXPECT_EQ(after.mxcsr, host.mxcsr);
    EXPECT_EQ(after.x87, host.x87);
}

}  // namespace
