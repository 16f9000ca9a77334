// The element cache changes no byte: runs that take bitmaps from it paint
// what runs that read them paint, on fresh lists and on lists that fill up,
// with entries evicted or the cache gone while lists still draw with them,
// and from many threads at once.
#include "entry/element_cache.h"

#include <flare/flare.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "support/bmp_builder.h"
#include "support/temp_file.h"

namespace {

using flare::ElementCache;
using flare::MasterFlareList;
using flare_test::Bytes;
using flare_test::TempFile;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

Bytes bitmap(int32_t side, int32_t seed) {
    return flare_test::makeBmp(flare_test::painted(side, side, [&](int32_t x, int32_t y) {
        const int32_t v = (x * 37 + y * 11 + seed * 53) % 256;
        return std::vector<int32_t>{v, (v + 80) % 256, (255 - v)};
    }));
}

// Bitmaps of several sizes, one of them registered twice, and one served.
struct Scene {
    std::vector<std::unique_ptr<TempFile>> files;
    std::unique_ptr<TempFile> script;
    Bytes served = bitmap(9, 7);

    explicit Scene(int32_t seed) {
        std::string text;
        const int32_t sides[] = {5, 12, 31};
        for (int32_t i = 0; i < 3; ++i) {
            files.push_back(std::make_unique<TempFile>(bitmap(sides[i], seed + i)));
            text += "registerflare e" + std::to_string(i) + "\n" + files.back()->path() + "\n";
        }
        text += "registerflare e0\n" + files[1]->path() + "\nregisterflare mem\nserved.bmp\n";
        text += "color 1 0.6 0.3\n";
        for (const char* name : {"e0", "e1", "e2", "mem", "simplespot"})
            text += std::string("size 30\nlocation axis 0.4\nsetrotation axis 10\ndrawflare ") +
                    name + "\n";
        script = std::make_unique<TempFile>(Bytes(text.begin(), text.end()), "scene", ".flare");
    }

    static bool lookup(void* context, const char* path, const unsigned char** bytes,
                       std::size_t* length) {
        const Bytes& served = *static_cast<const Bytes*>(context);
        if (std::string(path) != "served.bmp") return false;
        *bytes = served.data();
        *length = served.size();
        return true;
    }

    Bytes render(MasterFlareList& list, ElementCache* cache) const {
        Bytes image(static_cast<std::size_t>(kWidth * kHeight * 3), 40);
        flare::ScriptOptions options;
        options.bitmapLookup = &Scene::lookup;
        options.bitmapContext = const_cast<Bytes*>(&served);
        if (cache != nullptr) options.bitmapStore = cache->store();
        const FlareParams params{script->path().c_str(), kWidth, kHeight, 0.3f, 0.2f};
        EXPECT_EQ(flare::flareCall(list, &params, image.data(), &options), 0);
        return image;
    }

    Bytes renderFresh(ElementCache* cache) const {
        MasterFlareList list(flare::kListCapacity);
        return render(list, cache);
    }
};

TEST(ElementCache, FreshAndFillingListsPaintAsWithoutIt) {
    const Scene scene(1);
    const Bytes reference = scene.renderFresh(nullptr);
    ElementCache cache;
    EXPECT_EQ(scene.renderFresh(&cache), reference);  // read and kept
    EXPECT_EQ(cache.stats().entries, 4);              // the file registered twice is read once
    EXPECT_EQ(cache.stats().hits, 1);
    EXPECT_EQ(scene.renderFresh(&cache), reference);  // from the cache
    EXPECT_EQ(cache.stats().hits, 1 + 5);

    // Lists that persist fill up the same way: capacity and budget are
    // decided as for a bitmap read.
    MasterFlareList reading(flare::kListCapacity), caching(flare::kListCapacity);
    MasterFlareList built(flare::kListCapacity);
    ASSERT_TRUE(ElementCache::addBuiltIns(built));
    for (int32_t run = 0; run < 12; ++run) {
        const Bytes expected = scene.render(reading, nullptr);
        EXPECT_EQ(scene.render(caching, &cache), expected) << run;
        EXPECT_EQ(scene.render(built, &cache), expected) << run;
    }
    EXPECT_EQ(caching.getCount(), reading.getCount());
    EXPECT_EQ(caching.getStoredBytes(), reading.getStoredBytes());
}

TEST(ElementCache, ListsOutliveEvictionsAndTheCache) {
    const Scene scene(2);
    const Bytes reference = scene.renderFresh(nullptr);
    MasterFlareList borrowing(flare::kListCapacity);
    {
        ElementCache cache;
        EXPECT_EQ(scene.render(borrowing, &cache), reference);
        cache.setLimit(0);
        EXPECT_EQ(cache.stats().entries, 0);
        EXPECT_EQ(cache.stats().bytes, 0);
        EXPECT_EQ(scene.renderFresh(&cache), reference);  // nothing is kept at 0
        EXPECT_EQ(cache.stats().entries, 0);
    }
    // The cache is gone; the list's elements still draw with their maps.
    MasterFlareList reading(flare::kListCapacity);
    EXPECT_EQ(scene.render(borrowing, nullptr), scene.render(reading, nullptr));
}

TEST(ElementCache, ThreadsSharingABoundedCachePaintAsOneThread) {
    std::vector<std::unique_ptr<Scene>> scenes;
    std::vector<Bytes> expected;
    for (int32_t i = 0; i < 4; ++i) {
        scenes.push_back(std::make_unique<Scene>(10 + 3 * i));
        expected.push_back(scenes.back()->renderFresh(nullptr));
    }
    // Room for a few elements: threads evict what others still draw with.
    ElementCache cache(3 * 45 * 45 * 9);
    std::vector<int32_t> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int32_t k = 0; k < 40; ++k) {
                const std::size_t s = static_cast<std::size_t>((t + k) % 4);
                if (scenes[s]->renderFresh(&cache) != expected[s])
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int32_t t = 0; t < 8; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
    const ElementCache::Stats stats = cache.stats();
    EXPECT_GT(stats.hits, 0);
    EXPECT_GT(stats.evictions, 0);
    EXPECT_LE(stats.bytes, stats.limitBytes);
}

}  // namespace
