// The banded call under memory pressure: when the record of the draws or the
// band plan cannot get memory the picture is still the whole call's, and a
// failure anywhere writes nothing outside the image and leaves the list as
// it was.
#include <flare/flare.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/banded_call.h"
#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "support/failing_allocation.h"
#include "support/temp_file.h"
#include "util/limits.h"

namespace {

using namespace flare_test;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 80;
constexpr std::size_t kGuardBytes = 64;

// More draws than the record's first block holds, upright and turned.
std::string manyDraws() {
    std::string script = "size 30\n";
    const char* names[] = {"simplespot", "reversespot", "pentagonspot", "thinhalo"};
    for (int i = 0; i < 34; ++i) {
        script += "location " + std::to_string(0.1 + 0.02 * i) + " " +
                  std::to_string(0.9 - 0.02 * i) + "\n";
        script += i % 2 == 0 ? "setrotation axis 0\n" : "setrotation 0\n";
        script += std::string("drawflare ") + names[i % 4] + "\n";
    }
    return script;
}

std::vector<unsigned char> banded(flare::MasterFlareList& list, const std::string& path,
                                  bool* guardIntact = nullptr) {
    std::vector<unsigned char> image(std::size_t(kWidth) * kHeight * 3 + kGuardBytes, 0x5A);
    for (std::size_t b = 0; b < std::size_t(kWidth) * kHeight * 3; ++b)
        image[b] = static_cast<unsigned char>(b % 50);
    const FlareParams params{path.c_str(), kWidth, kHeight, 0.3f, 0.4f};
    // No runner: the bands one after another, so that the allocations come
    // in the same order in every run.
    flare::bandedFlareCall(list, &params, image.data(), flare::BandRunner{}, 3);
    bool intact = true;
    for (std::size_t b = image.size() - kGuardBytes; b < image.size(); ++b)
        intact = intact && image[b] == 0x5A;
    if (guardIntact != nullptr) *guardIntact = intact;
    image.resize(image.size() - kGuardBytes);
    return image;
}

TEST(BandedCallMemory, EachAllocationFailingInTurn) {
    const std::string text = manyDraws();
    TempFile script(std::vector<unsigned char>(text.begin(), text.end()), "script", ".flare");

    flare::MasterFlareList reference(flare::kListCapacity);
    banded(reference, script.path());  // creates the built-ins
    const std::vector<unsigned char> expected = banded(reference, script.path());
    std::vector<unsigned char> untouched(expected.size());
    for (std::size_t b = 0; b < untouched.size(); ++b)
        untouched[b] = static_cast<unsigned char>(b % 50);
    std::vector<unsigned char> whole = untouched;
    const FlareParams params{script.path().c_str(), kWidth, kHeight, 0.3f, 0.4f};
    flare::flareCall(reference, &params, whole.data());
    ASSERT_EQ(whole, expected);

    // The allocations of a run that draws nothing: before any of the draws,
    // only these, the record's two blocks and the plan's are made.
    int64_t beforeDraws = 0;
    {
        flare::ScriptOptions options;
        options.drawHook = [](void*, const flare::Flare&, unsigned char*, int32_t, int32_t, int32_t,
                              int32_t) {};
        std::vector<unsigned char> image(expected.size());
        test::AllocationSession session;
        flare::flareCall(reference, &params, image.data(), &options);
        beforeDraws = session.count() + 3;
    }

    // The script registers nothing: one list serves every failure.
    flare::MasterFlareList list(flare::kListCapacity);
    banded(list, script.path());
    const int32_t count = list.getCount();
    for (int64_t n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        bool intact = false;
        bool failed = false;
        std::vector<unsigned char> image;
        {
            test::AllocationSession session(n);
            image = banded(list, script.path(), &intact);
            failed = session.failed();
        }
        EXPECT_TRUE(intact) << "a write past the image";
        // A script that cannot be read draws nothing, as in any call.
        if (n < beforeDraws && image != untouched) {
            EXPECT_EQ(image, expected);
        }
        EXPECT_EQ(list.getCount(), count);
        EXPECT_EQ(banded(list, script.path()), expected);
        if (!failed) break;
    }
}

}  // namespace
