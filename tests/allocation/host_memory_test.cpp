// What a host sees of the library's memory: a failed allocation anywhere in
// a call leaves the element list consistent and the next call as a fresh
// library's; refusals decided from a bitmap's headers read no pixels; a
// registration holds little more than the element's stored map.
#include <flare/flare.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/flare_call.h"
#include "flare/fast/kept_scratch.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "script/run_flare_script.h"
#include "script/script_observer.h"
#include "support/bmp_builder.h"
#include "support/failing_allocation.h"
#include "support/map_budget.h"
#include "support/temp_file.h"
#include "util/limits.h"

namespace {

using namespace flare_test;

constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 32;
constexpr std::size_t kGuardBytes = 64;

// An image with guard bytes behind it, so that a write past its end shows.
struct GuardedImage {
    std::vector<unsigned char> bytes =
        std::vector<unsigned char>(std::size_t(kWidth) * kHeight * 3 + kGuardBytes, 0x5A);
    GuardedImage() { std::fill_n(bytes.begin(), std::size_t(kWidth) * kHeight * 3, 0x10); }
    bool guardIntact() const {
        for (std::size_t i = bytes.size() - kGuardBytes; i < bytes.size(); ++i)
            if (bytes[i] != 0x5A) return false;
        return true;
    }
    std::vector<unsigned char> pixels() const {
        return {bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(kGuardBytes)};
    }
};

std::vector<std::string> names(const flare::MasterFlareList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.getCount(); ++i) out.emplace_back(list.nameAt(i));
    return out;
}

struct Call {
    std::string scriptPath;
    std::vector<unsigned char> operator()(flare::MasterFlareList& list,
                                          bool* guardIntact = nullptr) const {
        GuardedImage image;
        const FlareParams params{scriptPath.c_str(), kWidth, kHeight, 0.3f, 0.4f};
        flare::flareCall(list, &params, image.bytes.data());
        if (guardIntact != nullptr) *guardIntact = image.guardIntact();
        return image.pixels();
    }
};

// A script that registers an element and draws it and the built-ins.
class FailedAllocations : public testing::Test {
  protected:
    FailedAllocations()
        : bitmap(makeBmp(patterned(20, 20))),
          text(scriptText()),
          script(Bytes(text.begin(), text.end()), "script", ".flare"),
          call{script.path()} {}

    // Runs the call with its allocation number n failing; true when the call
    // reached that allocation.
    bool callFailing(flare::MasterFlareList& list, int64_t n) const {
        bool guardIntact = false;
        // Without kept working memory, so that the draws' own allocations
        // are among those that fail.
        flare::releaseKeptScratch();
        test::AllocationSession session(n);
        call(list, &guardIntact);
        EXPECT_TRUE(guardIntact) << "a write past the image";
        return session.failed();
    }

    std::string scriptText() const {
        return "registerflare mine\n" + bitmap.path() +
               "\nlocation axis 0.2\nsize 40\ndrawflare mine\nsetrotation axis 30\n"
               "location axis 0.8\ndrawflare thinhalo\ndrawflare pentagonspot\n";
    }

    TempFile bitmap;
    std::string text;
    TempFile script;
    Call call;
};

TEST_F(FailedAllocations, EachAllocationOfAFirstCallFailingInTurn) {
    flare::MasterFlareList fresh(flare::kListCapacity);
    const std::vector<unsigned char> first = call(fresh);
    const std::vector<unsigned char> second = call(fresh);
    std::vector<std::string> builtIns = names(fresh);
    builtIns.resize(flare::kBuiltInShapeCount);

    for (int64_t n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        flare::MasterFlareList list(flare::kListCapacity);
        const bool failed = callFailing(list, n);
        // All of the built-ins or none, and at most the one registration.
        const std::vector<std::string> held = names(list);
        const bool none = held.empty();
        if (!none) {
            ASSERT_GE(held.size(), builtIns.size());
            EXPECT_EQ(
                std::vector<std::string>(held.begin(), held.begin() + flare::kBuiltInShapeCount),
                builtIns);
            EXPECT_LE(held.size(), builtIns.size() + 1);
        }
        // The next call is a fresh library's first or second call.
        const std::vector<unsigned char> next = call(list);
        const bool registered = held.size() == builtIns.size() + 1;
        EXPECT_EQ(next, registered ? second : first);
        if (!failed) break;  // every allocation of the call has failed once
    }
}

TEST_F(FailedAllocations, EachAllocationOfARegisteringCallFailingInTurn) {
    flare::MasterFlareList reference(flare::kListCapacity);
    call(reference);
    const std::vector<unsigned char> third = (call(reference), call(reference));

    for (int64_t n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        flare::MasterFlareList list(flare::kListCapacity);
        call(list);
        const int32_t before = list.getCount();
        const bool failed = callFailing(list, n);
        const int32_t after = list.getCount();
        EXPECT_TRUE(after == before || after == before + 1) << after;
        if (after == before) call(list);  // catch up with the reference
        EXPECT_EQ(call(list), third);
        if (!failed) break;
    }
}

// A bitmap file whose headers promise width x height pixels; the pixel area
// is a hole in the file, so large pictures cost no disk and no reading.
std::string sparseBitmap(int32_t width, int32_t height) {
    Layout layout;
    layout.width = width;
    layout.height = height;
    const Bytes header = makeBmp(filled(1, 1, 255, 255, 255), layout);
    const std::string path = TempFile::uniquePath("sparse");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(header.data(), 1, 54, f);
    std::fclose(f);
    const uint64_t stride = (uint64_t(width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(54 + stride * uint64_t(height))), 0);
    return path;
}

struct Recorder final : flare::ScriptObserver {
    std::vector<flare::ScriptEventKind> kinds;
    void onEvent(const flare::ScriptEvent& e) override { kinds.push_back(e.kind); }
};

TEST(Refusals, AreDecidedFromTheHeadersWithoutReadingThePixels) {
    using Kind = flare::ScriptEventKind;
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        int32_t capacity;
        Kind expected;
    };
    constexpr int32_t kTooLarge = flare::kMaxBitmapSide + 1;
    constexpr int32_t kBeyondBudget = largestSideWithin(flare::kMapBudgetBytes) + 1;
    constexpr int32_t kCapacity = flare::kListCapacity;
    for (const Case& c : {
             Case{"not square", 8192, 4096, kCapacity, Kind::BitmapNotSquare},
             Case{"beyond the size limit", kTooLarge, kTooLarge, kCapacity, Kind::ElementTooLarge},
             Case{"beyond the budget alone", kBeyondBudget, kBeyondBudget, kCapacity,
                  Kind::BudgetExceeded},
             Case{"into a full list", 4096, 4096, flare::kBuiltInShapeCount, Kind::ListFull},
         }) {
        SCOPED_TRACE(c.what);
        const std::string path = sparseBitmap(c.width, c.height);
        flare::MasterFlareList list(c.capacity);
        ASSERT_TRUE(flare::addBuiltInFlares(list));
        const std::string text = "registerflare big\n" + path + "\n";
        const TempFile script(Bytes(text.begin(), text.end()), "script", ".flare");
        Recorder recorder;
        flare::ScriptOptions options;
        options.observer = &recorder;
        std::vector<unsigned char> image(std::size_t(kWidth) * kHeight * 3, 0);
        int64_t peak = 0;
        {
            test::AllocationSession session;
            flare::runFlareScript(list, script.path().c_str(), image.data(), kWidth, kHeight, 0.5f,
                                  0.5f, &options);
            peak = session.peakBytes();
        }
        std::remove(path.c_str());
        EXPECT_EQ(recorder.kinds, std::vector<Kind>{c.expected});
        EXPECT_EQ(list.getCount(), flare::kBuiltInShapeCount);
        EXPECT_LT(peak, 256 * 1024) << "bytes held while refusing";
    }
}

TEST(Registration, HoldsLittleMoreThanTheStoredMap) {
    const TempFile bitmap(makeBmp(patterned(1024, 1024)));
    const std::string text = "registerflare big\n" + bitmap.path() + "\n";
    const TempFile script(Bytes(text.begin(), text.end()), "script", ".flare");
    flare::MasterFlareList list(flare::kListCapacity);
    ASSERT_TRUE(flare::addBuiltInFlares(list));
    std::vector<unsigned char> image(std::size_t(kWidth) * kHeight * 3, 0);
    int64_t peak = 0;
    {
        test::AllocationSession session;
        flare::runFlareScript(list, script.path().c_str(), image.data(), kWidth, kHeight, 0.5f,
                              0.5f);
        peak = session.peakBytes();
    }
    ASSERT_EQ(list.getCount(), flare::kBuiltInShapeCount + 1);
    // The pixels (3 MiB) and a luminance map (4 MiB) are never held whole.
    EXPECT_LT(peak, flare::storedMapBytes(1024) + 512 * 1024);
}

}  // namespace
