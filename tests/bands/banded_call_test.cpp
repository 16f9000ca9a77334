// A call drawn in bands of rows, on one to eight threads, against the same
// call drawn whole on one thread: the same bytes, the same element list, on
// the seeded random scenes of the cross-platform test, on the examples, and
// on large turned elements whose tiles the bands cut.
#include "entry/banded_call.h"

#include <flare/flare.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "band_pool.h"
#include "entry/flare_call.h"
#include "flare/fast/visible_draw.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
#include "util/limits.h"
#include "windows/scenes.h"

namespace {

namespace fs = std::filesystem;
using Image = std::vector<unsigned char>;

const int32_t kBandCounts[] = {1, 2, 3, 7, 16};
constexpr unsigned kMostThreads = 8;
const unsigned char kGuard[8] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F};

// One pool of each size, kept for the whole test as the tool keeps its own.
flaretool::BandPool& pool(unsigned threads) {
    static std::vector<std::unique_ptr<flaretool::BandPool>> pools;
    if (pools.empty())
        for (unsigned t = 1; t <= kMostThreads; ++t)
            pools.push_back(std::make_unique<flaretool::BandPool>(t));
    return *pools[threads - 1];
}

// A folder of its own for the scenes' script and bitmaps.
class InScratchFolder : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/flare-bands-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        fs::current_path(folder);
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(folder);
    }
    fs::path folder;
    fs::path previous;
};

// Every band count on every number of threads, each with its element list,
// kept in step with the list of the call drawn whole.
struct Variants {
    struct Variant {
        int32_t bands;
        unsigned threads;
        std::unique_ptr<flare::MasterFlareList> list;
    };
    flare::MasterFlareList whole{flare::kListCapacity};
    std::vector<Variant> variants;
    Variants() {
        for (int32_t bands : kBandCounts)
            for (unsigned threads = 1; threads <= kMostThreads; ++threads)
                variants.push_back(
                    {bands, threads,
                     std::make_unique<flare::MasterFlareList>(flare::kListCapacity)});
    }

    // Draws the script on the image whole and in every variant; reports the
    // first variant that differs in its bytes, its return value or its list.
    void expectSame(const std::string& what, const std::string& script, const Image& image,
                    int32_t width, int32_t height, float lightX, float lightY) {
        const FlareParams params{script.c_str(), width, height, lightX, lightY};
        Image expected = image;
        expected.insert(expected.end(), kGuard, kGuard + sizeof kGuard);
        const int32_t expectedResult = flare::flareCall(whole, &params, expected.data());
        for (Variant& v : variants) {
            Image actual = image;
            actual.insert(actual.end(), kGuard, kGuard + sizeof kGuard);
            const int32_t result = flare::bandedFlareCall(*v.list, &params, actual.data(),
                                                          pool(v.threads).runner(), v.bands);
            const std::string where = what + " in " + std::to_string(v.bands) + " bands on " +
                                      std::to_string(v.threads) + " threads";
            ASSERT_EQ(result, expectedResult) << where;
            ASSERT_EQ(v.list->getCount(), whole.getCount()) << where;
            if (actual != expected) {
                std::size_t at = 0;
                while (actual[at] == expected[at]) ++at;
                FAIL() << where << ": byte " << at << " (row "
                       << (width > 0 ? at / 3 / static_cast<std::size_t>(width) : 0) << ") is "
                       << int(actual[at]) << ", drawn whole " << int(expected[at]);
            }
        }
    }
};

TEST_F(InScratchFolder, RandomScenesInBandsGiveTheBytesOfTheWholeCall) {
    ASSERT_TRUE(scenes::writeBitmaps());
    Variants variants;
    // The examples first, while the lists have room for what they register;
    // at sizes where the bands cut large elements.
    struct Frame {
        int32_t width, height;
        float lightX, lightY;
    };
    const Frame frames[] = {{640, 480, 0.3f, 0.3f}, {333, 701, 0.8f, -0.1f}, {97, 1, 0.5f, 0.5f}};
    for (const char* example : {"classic", "anamorphic", "colours", "custom", "sun"}) {
        const std::string script = std::string(FLARE_EXAMPLES) + "/" + example + ".flare";
        for (const Frame& f : frames) {
            Image image(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height) * 3);
            for (std::size_t b = 0; b < image.size(); ++b)
                image[b] = static_cast<unsigned char>(b * 7 % 61);
            variants.expectSame(std::string(example) + " at " + std::to_string(f.width) + "x" +
                                    std::to_string(f.height),
                                script, image, f.width, f.height, f.lightX, f.lightY);
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
    const int32_t count = 400;
    for (int32_t i = 0; i < count; ++i) {
        const scenes::Scene scene = scenes::makeScene(20270103, i);
        ASSERT_TRUE(scenes::writeFile("scene.flare", scene.script));
        variants.expectSame("scene " + std::to_string(i), "scene.flare", scene.image, scene.width,
                            scene.height, scene.lightX, scene.lightY);
        if (HasFailure()) return;
    }
}

// Large elements, upright and turned, at sizes whose 256-row tiles and
// whose resized rows the bands cut anywhere, drawn with drawInBands.
TEST(DrawInBands, LargeElementsCutAnywhereJoinUp) {
    std::mt19937_64 rng(27);
    flare::MasterFlareList list(flare::kListCapacity);
    ASSERT_TRUE(flare::addBuiltInFlares(list));
    constexpr int32_t kWidth = 700, kHeight = 900;
    for (int round = 0; round < 12; ++round) {
        std::vector<flare::ElementDraw> draws;
        for (int i = 0; i < 6; ++i) {
            flare::Flare& element =
                *list.flareAt(std::uniform_int_distribution<int32_t>(0, 3)(rng));
            const flare::ColorRGB color{1.0f, 0.8f, 0.6f};
            element.setColor(&color);
            element.setSize(std::uniform_int_distribution<int32_t>(50, 1600)(rng));
            element.setAspect(i % 3 == 0 ? 0.7f : 1.0f);
            element.setRotation(i % 2 == 0 ? 0.0f
                                           : std::uniform_real_distribution<float>(-3, 3)(rng));
            draws.push_back(flare::elementDrawOf(
                element, std::uniform_int_distribution<int32_t>(-200, kWidth + 200)(rng),
                std::uniform_int_distribution<int32_t>(-200, kHeight + 200)(rng)));
        }
        Image start(std::size_t(kWidth) * kHeight * 3);
        for (std::size_t b = 0; b < start.size(); ++b)
            start[b] = static_cast<unsigned char>(b * 13 % 71);
        Image expected = start;
        for (const flare::ElementDraw& d : draws)
            ASSERT_TRUE(flare::drawVisibleRows(d, expected.data(), kWidth, kHeight, 0, kHeight));
        for (int32_t bands : {2, 3, 7, 16, 61}) {
            const unsigned threads = 1 + static_cast<unsigned>(round) % kMostThreads;
            Image actual = start;
            flare::drawInBands(draws.data(), static_cast<int32_t>(draws.size()), actual.data(),
                               kWidth, kHeight, pool(threads).runner(), bands);
            ASSERT_EQ(actual, expected) << "round " << round << ", " << bands << " bands";
        }
    }
}

// What the banded call shares with flareCall: its refusals, and a caller's
// own draw hook, which it honours on the calling thread.
TEST(BandedCall, RefusesAsTheCallDoesAndHonoursADrawHook) {
    flare::MasterFlareList list(flare::kListCapacity);
    unsigned char pixel[3] = {};
    const FlareParams noScript{nullptr, 1, 1, 0.5f, 0.5f};
    const flare::BandRunner runner = pool(4).runner();
    EXPECT_EQ(flare::bandedFlareCall(list, nullptr, pixel, runner), 1);
    EXPECT_EQ(flare::bandedFlareCall(list, &noScript, pixel, runner), 1);
    const std::string script = std::string(FLARE_EXAMPLES) + "/classic.flare";
    const FlareParams params{script.c_str(), 1, 1, 0.5f, 0.5f};
    EXPECT_EQ(flare::bandedFlareCall(list, &params, nullptr, runner), 1);

    static int hooked = 0;
    flare::ScriptOptions options;
    options.drawHook = [](void* context, const flare::Flare&, unsigned char*, int32_t, int32_t,
                          int32_t, int32_t) { hooked += *static_cast<int*>(context); };
    int step = 1;
    options.drawContext = &step;
    EXPECT_EQ(flare::bandedFlareCall(list, &params, pixel, runner, 0, &options), 0);
    EXPECT_EQ(hooked, 11);  // classic.flare's draws, none drawn
    EXPECT_EQ(pixel[0] | pixel[1] | pixel[2], 0);
}

}  // namespace
