// registerflare end to end: bitmaps written to disk, scripts run through the
// library's call with a list of the test's own.
#include <flare/flare.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bitmap/luminance.h"
#include "entry/flare_call.h"
#include "flare/flare.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
#include "support/bmp_builder.h"
#include "support/temp_file.h"
#include "util/limits.h"

namespace {

using namespace flare_test;

constexpr int32_t kSide = 64;  // the image; its centre is pixel (32, 32)
constexpr int32_t kBuiltIns = flare::kBuiltInShapeCount;

using Image = std::vector<unsigned char>;

Image blackImage() {
    return Image(std::size_t(kSide) * kSide * 3, 0);
}

Bytes asBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A 16 x 16 picture, white in one quadrant and black elsewhere: where it
// lands after drawing shows that rows and columns kept their places.
Picture quadrant(bool top, bool left) {
    Picture p = filled(16, 16, 0, 0, 0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            if ((y < 8) == top && (x < 8) == left)
                for (int c = 0; c < 3; ++c) p.bgr[std::size_t(3 * (x + 16 * y) + c)] = 255;
    return p;
}

// Draws `name` at the centre, 31 pixels wide.
std::string drawAtCentre(const std::string& name) {
    return "location absolute 0.5 0.5\nsize 50\ndrawflare " + name + "\n";
}

std::string registration(const std::string& name, const std::string& path) {
    return "registerflare " + name + "\n" + path + "\n";
}

int32_t run(flare::MasterFlareList& list, const std::string& script, Image& image,
            const flare::ScriptOptions* options = nullptr) {
    TempFile file(asBytes(script), "script", ".flare");
    const FlareParams params{file.path().c_str(), kSide, kSide, 0.5f, 0.5f};
    return flare::flareCall(list, &params, image.data(), options);
}

int brightness(const Image& image, int32_t x, int32_t y) {
    const std::size_t at = std::size_t(3 * (x + kSide * y));
    return image[at] + image[at + 1] + image[at + 2];
}

// Bright to the upper left of the centre, dark in the other three quadrants.
void expectUpperLeftQuadrant(const Image& image) {
    EXPECT_GT(brightness(image, 32 - 5, 32 - 5), 600);
    EXPECT_EQ(brightness(image, 32 + 5, 32 - 5), 0);
    EXPECT_EQ(brightness(image, 32 - 5, 32 + 5), 0);
    EXPECT_EQ(brightness(image, 32 + 5, 32 + 5), 0);
}

bool untouched(const Image& image) {
    return image == blackImage();
}

TEST(RegisterFlare, SquareBitmapRegistersAndDrawsUpright) {
    flare::MasterFlareList list(flare::kListCapacity);
    const TempFile bitmap(makeBmp(quadrant(true, true)));
    Image image = blackImage();
    ASSERT_EQ(run(list, registration("corner", bitmap.path()) + drawAtCentre("corner"), image), 0);
    ASSERT_EQ(list.getCount(), kBuiltIns + 1);
    EXPECT_STREQ(list.nameAt(kBuiltIns), "corner");
    expectUpperLeftQuadrant(image);
}

// The stored map holds, cell by cell, the luminance of the picture's pixels,
// centred in its square and black around them, whether the file is read from
// disk or served from memory: the row padding (5 pixels of 3 bytes in rows
// of 16) and the bottom-up order of the file leave no trace.
TEST(RegisterFlare, StoredMapHoldsTheLuminanceOfEachPixel) {
    const Picture picture = patterned(5, 5);
    Bytes bytes = makeBmp(picture);
    ASSERT_EQ(bytes.size(), 54u + 5 * 16);
    const TempFile onDisk(bytes);
    flare::ScriptOptions options;
    options.bitmapContext = &bytes;
    options.bitmapLookup = [](void* context, const char* path, const unsigned char** served,
                              std::size_t* length) {
        if (std::string(path) != "served.bmp") return false;
        *served = static_cast<const Bytes*>(context)->data();
        *length = static_cast<const Bytes*>(context)->size();
        return true;
    };
    flare::MasterFlareList list(flare::kListCapacity);
    Image image = blackImage();
    run(list, registration("disk", onDisk.path()) + registration("served", "served.bmp"), image,
        &options);
    const int32_t stored = flare::storedMapSide(5);
    const int32_t offset = (stored - 5) / 2;
    for (const char* name : {"disk", "served"}) {
        SCOPED_TRACE(name);
        const flare::Flare* element = list.find(name);
        ASSERT_NE(element, nullptr);
        ASSERT_EQ(element->getMapSize(), stored);
        for (int32_t y = 0; y < stored; ++y)
            for (int32_t x = 0; x < stored; ++x) {
                const int32_t px = x - offset;
                const int32_t py = y - offset;
                float expected = 0.0f;
                if (px >= 0 && px < 5 && py >= 0 && py < 5) {
                    const unsigned char* bgr = &picture.bgr[std::size_t(3 * (px + 5 * py))];
                    expected = flare::luminance(bgr[2], bgr[1], bgr[0]);
                }
                EXPECT_EQ(element->getMap()[y * stored + x], expected) << x << "," << y;
            }
    }
}

// The path line of a refused bitmap is consumed: here it would draw if it
// were taken as a command (the bitmap lies in the base folder under that
// very name), and the line after it is carried out.
TEST(RegisterFlare, NonSquareBitmapRegistersNothingAndConsumesItsPathLine) {
    flare::MasterFlareList list(flare::kListCapacity);
    const std::string folder =
        ::testing::TempDir() + "/registerflare-wide-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string pathLine = "drawflare simplespot";
    {
        std::FILE* f = std::fopen((folder + "/" + pathLine).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const Bytes wide = makeBmp(filled(64, 32, 255, 255, 255));
        std::fwrite(wide.data(), 1, wide.size(), f);
        std::fclose(f);
    }
    const TempFile square(makeBmp(quadrant(true, true)));
    flare::ScriptOptions options;
    options.baseFolder = folder.c_str();
    Image image = blackImage();
    run(list,
        "location absolute 0.5 0.5\n" + registration("wide", pathLine) +
            registration("after", square.path()),
        image, &options);
    std::filesystem::remove_all(folder);

    EXPECT_FALSE(list.contains("wide"));
    EXPECT_TRUE(untouched(image));
    ASSERT_EQ(list.getCount(), kBuiltIns + 1);
    EXPECT_STREQ(list.nameAt(kBuiltIns), "after");
}

TEST(RegisterFlare, NameRegisteredTwiceDrawsTheFirst) {
    flare::MasterFlareList list(flare::kListCapacity);
    const TempFile first(makeBmp(quadrant(true, true)));
    const TempFile second(makeBmp(quadrant(false, false)));
    Image image = blackImage();
    run(list,
        registration("twice", first.path()) + registration("twice", second.path()) +
            drawAtCentre("twice"),
        image);
    ASSERT_EQ(list.getCount(), kBuiltIns + 2);
    EXPECT_EQ(list.find("twice"), list.flareAt(kBuiltIns));
    expectUpperLeftQuadrant(image);
}

// The list fills to its capacity however the registrations are spread over
// calls; later ones add nothing, the built-ins keep their places, and only
// the first element under the name is ever found and drawn (a later one keeps
// its initial size).
TEST(RegisterFlare, ListFillsToItsCapacityAcrossCalls) {
    const TempFile bitmap(makeBmp(quadrant(true, true)));
    const int32_t room = flare::kListCapacity - kBuiltIns;
    struct Case {
        const char* what;
        int32_t perCall;
        int32_t calls;
    };
    for (const Case& c :
         {Case{"one per call", 1, room + 2}, Case{"seven per call", 7, room / 7 + 2},
          Case{"all in one call", room + 5, 1}}) {
        SCOPED_TRACE(c.what);
        flare::MasterFlareList list(flare::kListCapacity);
        std::string script;
        for (int32_t i = 0; i < c.perCall; ++i) script += registration("again", bitmap.path());
        for (int32_t call = 1; call <= c.calls; ++call) {
            Image image = blackImage();
            run(list, script, image);
            ASSERT_EQ(list.getCount(), kBuiltIns + std::min(call * c.perCall, room))
                << "call " << call;
        }
        for (int32_t i = 0; i < kBuiltIns; ++i)
            EXPECT_EQ(list.find(flare::kBuiltInShapes[i].name), list.flareAt(i));
        EXPECT_EQ(list.find("again"), list.flareAt(kBuiltIns));
        Image image = blackImage();
        run(list, drawAtCentre("again"), image);
        expectUpperLeftQuadrant(image);
        EXPECT_EQ(list.flareAt(kBuiltIns)->getSize(), 31);
        EXPECT_EQ(list.flareAt(kBuiltIns + 1)->getSize(), 100);
    }
}

// The list's budget for stored maps: a registration that would exceed it
// registers nothing; the list's stored bytes stay within it.
TEST(RegisterFlare, BudgetForStoredMapsRefusesWhatWouldExceedIt) {
    const TempFile big(makeBmp(quadrant(true, true)));  // 16 x 16: 23 x 23 stored
    flare::MasterFlareList probe(flare::kListCapacity);
    ASSERT_TRUE(flare::addBuiltInFlares(probe));
    const int64_t builtIns = probe.getStoredBytes();
    EXPECT_EQ(flare::storedMapBytes(16), 23 * 23 * 4);

    flare::MasterFlareList list(flare::kListCapacity, builtIns + 3 * flare::storedMapBytes(16) - 1);
    Image image = blackImage();
    run(list,
        registration("one", big.path()) + registration("two", big.path()) +
            registration("three", big.path()) + registration("four", big.path()),
        image);
    EXPECT_TRUE(list.contains("one"));
    EXPECT_TRUE(list.contains("two"));
    EXPECT_FALSE(list.contains("three"));
    EXPECT_FALSE(list.contains("four"));
    EXPECT_EQ(list.getStoredBytes(), builtIns + 2 * flare::storedMapBytes(16));
    EXPECT_LE(list.getStoredBytes(), list.getBudget());
    // One byte more and the third fits exactly.
    flare::MasterFlareList roomier(flare::kListCapacity, builtIns + 3 * flare::storedMapBytes(16));
    run(roomier,
        registration("one", big.path()) + registration("two", big.path()) +
            registration("three", big.path()) + registration("four", big.path()),
        image);
    EXPECT_TRUE(roomier.contains("three"));
    EXPECT_FALSE(roomier.contains("four"));
    EXPECT_EQ(roomier.getStoredBytes(), roomier.getBudget());

    // The library's own lists have the budget of the public header.
    EXPECT_EQ(probe.getBudget(), int64_t{FLARE_MAP_BUDGET_BYTES});
    EXPECT_EQ(flare::kListCapacity, FLARE_LIST_CAPACITY);
}

// Bitmaps can come from memory: the lookup sees the path as the script
// wrote it, and paths it does not serve are opened as files.
TEST(RegisterFlare, BitmapsServedFromMemory) {
    struct Served {
        Bytes bytes = makeBmp(quadrant(true, true));
        std::vector<std::string> asked;
    } served;
    const TempFile onDisk(makeBmp(quadrant(false, false)));
    flare::ScriptOptions options;
    options.baseFolder = "/nonexistent-folder";
    options.bitmapContext = &served;
    options.bitmapLookup = [](void* context, const char* path, const unsigned char** bytes,
                              std::size_t* length) {
        auto& s = *static_cast<Served*>(context);
        s.asked.emplace_back(path);
        if (std::string(path) != "elements/Corner.bmp") return false;
        *bytes = s.bytes.data();
        *length = s.bytes.size();
        return true;
    };
    flare::MasterFlareList list(flare::kListCapacity);
    Image image = blackImage();
    run(list,
        registration("corner", "elements/Corner.bmp") + registration("disk", onDisk.path()) +
            registration("missing", "elements/none.bmp") + drawAtCentre("corner"),
        image, &options);
    EXPECT_EQ(served.asked, (std::vector<std::string>{"elements/Corner.bmp", onDisk.path(),
                                                      "elements/none.bmp"}));
    EXPECT_TRUE(list.contains("corner"));
    EXPECT_TRUE(list.contains("disk"));
    EXPECT_FALSE(list.contains("missing"));
    expectUpperLeftQuadrant(image);
}

// A draw hook replaces the element's draw, after the interpreter has set
// the element's parameters.
TEST(RegisterFlare, DrawHookSeesTheElementAndPosition) {
    static std::vector<std::string> seen;
    seen.clear();
    flare::ScriptOptions options;
    options.drawHook = [](void*, const flare::Flare& element, unsigned char*, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
        seen.push_back(std::to_string(element.getSize()) + " " + std::to_string(x) + "," +
                       std::to_string(y) + " " + std::to_string(width) + "x" +
                       std::to_string(height));
    };
    flare::MasterFlareList list(flare::kListCapacity);
    Image image = blackImage();
    run(list, drawAtCentre("simplespot"), image, &options);
    EXPECT_EQ(seen, std::vector<std::string>{"31 32,32 64x64"});
    EXPECT_TRUE(untouched(image));
}

}  // namespace
