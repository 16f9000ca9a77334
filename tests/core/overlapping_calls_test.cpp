// DoFlare called from two threads at once, as a host that breaks the
// one-call-at-a-time rule would, in a library loaded afresh for every run so
// that the calls race on the first call's built-ins too. A call either draws
// exactly what it draws alone or is refused with 1 and leaves its image
// untouched, and the list never holds the built-ins twice.
#include <flare/flare.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support.h"
#include "support/shared_library.h"
#include "util/limits.h"

namespace flare {
namespace {

using test::Image;
using test::TempFile;

constexpr int32_t kWidth = 320, kHeight = 240;
constexpr int kRuns = 300;

TEST(OverlappingCalls, EachIsDrawnAsAloneOrRefusedUntouchedAndTheListStaysWhole) {
    const TempFile script(
        "location axis 0.8\nsize 40\ndrawflare simplespot\nsetrotation axis 10\naspect 2\n"
        "location axis 1.3\ndrawflare pentagonspot\ndrawflare thinhalo\n",
        ".flare");
    // With the built-ins once, registrations fill the list up to its last
    // place and no further: the last that fits is drawn, the next is not.
    const TempFile bitmap(test::whiteBmp(4, 4), ".bmp");
    const int32_t room = kListCapacity - 4;
    std::string fill;
    for (int32_t i = 0; i <= room; ++i)
        fill += "registerflare e" + std::to_string(i) + "\n" + bitmap.path() + "\n";
    const TempFile fillAndDrawLast(fill + "drawflare e" + std::to_string(room - 1) + "\n",
                                   ".flare");
    const TempFile drawOneMore("drawflare e" + std::to_string(room) + "\n", ".flare");

    flare_test::SharedLibrary library(FLARE_SHARED_LIBRARY);
    ASSERT_TRUE(library.load()) << library.error();
    const Image untouched = test::patternImage(kWidth, kHeight);
    const FlareParams params{script.path().c_str(), kWidth, kHeight, 0.2f, 0.3f};
    Image alone = untouched;
    ASSERT_EQ(library.call(&params, alone.data()), 0);
    ASSERT_TRUE(alone != untouched);

    int refusals = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(library.load()) << library.error();
        Image images[2] = {untouched, untouched};
        int32_t results[2] = {-1, -1};
        std::atomic<int> ready{0};
        auto call = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            results[i] = library.call(&params, images[i].data());
        };
        std::thread first(call, 0), second(call, 1);
        first.join();
        second.join();
        for (int i = 0; i < 2; ++i) {
            if (results[i] == 1) {
                ++refusals;
                EXPECT_TRUE(images[i] == untouched) << "a refused call changed its image";
            } else {
                EXPECT_EQ(results[i], 0);
                EXPECT_TRUE(images[i] == alone) << "a call drew something else than it draws alone";
            }
        }
        const Image blank = test::blankImage(32, 32);
        Image last = blank, oneMore = blank;
        const FlareParams fillParams{fillAndDrawLast.path().c_str(), 32, 32, 0.5f, 0.5f};
        const FlareParams moreParams{drawOneMore.path().c_str(), 32, 32, 0.5f, 0.5f};
        EXPECT_EQ(library.call(&fillParams, last.data()), 0);
        EXPECT_EQ(library.call(&moreParams, oneMore.data()), 0);
        EXPECT_TRUE(last != blank) << "fewer than " << room << " registrations fitted";
        EXPECT_TRUE(oneMore == blank) << "more than " << room << " registrations fitted";
        if (HasFailure()) break;
    }
    RecordProperty("refusals", refusals);
    std::printf("calls refused for overlapping: %d of %d\n", refusals, 2 * kRuns);
}

}  // namespace
}  // namespace flare
