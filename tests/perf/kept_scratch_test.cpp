// The working memory draws keep for one another: several threads drawing at
// once each get the straightforward pipeline's bytes, whichever of them
// holds the kept blocks (a block shared by two draws, one too small for the
// draw that takes it, or a cell read before it is written shows as wrong
// bytes).
#include "flare/fast/kept_scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "flare/color.h"
#include "flare/compositing.h"
#include "flare/flare_element.h"
#include "flare/shapes.h"

namespace flare {
namespace {

using Image = std::vector<unsigned char>;

constexpr int32_t kSide = 64;

// A turned or upright element of a size that needs kept blocks from small
// to large, on an image of its own.
struct Scene {
    int32_t size;
    float rotation;
    int32_t width;
    int32_t height;
};

std::vector<Scene> scenes(uint64_t seed, std::size_t count) {
    std::mt19937_64 rng(seed);
    std::vector<Scene> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Up to what the pipeline draws quickly.
        const int32_t width = std::uniform_int_distribution<int32_t>(8, 500)(rng);
        out.push_back({std::uniform_int_distribution<int32_t>(4, width < 300 ? width : 300)(rng),
                       i % 3 == 0 ? 0.0f : std::uniform_real_distribution<float>(-3.0f, 3.0f)(rng),
                       width, std::uniform_int_distribution<int32_t>(8, 400)(rng)});
    }
    return out;
}

// The library's draw, or the straightforward pipeline's.
Image drawn(const std::vector<float>& halo, const Scene& s, bool reference = false) {
    const ColorRGB color{0.9f, 0.7f, 0.4f};
    Flare flare(1.0f, kSide, s.size, &color, halo.data());
    flare.setRotation(s.rotation);
    Image image(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 3, 40);
    if (reference)
        EXPECT_TRUE(
            drawReference(flare, image.data(), s.width / 3, s.height / 2, s.width, s.height));
    else
        flare.draw(image.data(), s.width / 3, s.height / 2, s.width, s.height);
    return image;
}

TEST(KeptScratch, DrawsOnSeveralThreadsGetThePipelinesBytes) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kScenes = 24;
    float* map = haloMap(kSide, 0.4f, 0.6f);
    ASSERT_NE(map, nullptr);
    const std::vector<float> shape(map, map + kSide * kSide);
    std::free(map);

    std::vector<std::vector<Scene>> work;
    std::vector<std::vector<Image>> alone;
    for (std::size_t t = 0; t < kThreads; ++t) {
        work.push_back(scenes(7000 + t, kScenes));
        alone.emplace_back();
        for (const Scene& s : work.back()) alone.back().push_back(drawn(shape, s, true));
    }

    // Each round starts with no kept block, and every thread at once.
    for (int round = 0; round < 3; ++round) {
        releaseKeptScratch();
        std::atomic<std::size_t> ready{0};
        std::vector<int> wrong(kThreads, -1);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (std::size_t i = 0; i < kScenes && wrong[t] < 0; ++i)
                    if (drawn(shape, work[t][i]) != alone[t][i]) wrong[t] = static_cast<int>(i);
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (std::size_t t = 0; t < kThreads; ++t)
            EXPECT_EQ(wrong[t], -1) << "round " << round << ", thread " << t;
    }
}

}  // namespace
}  // namespace flare
