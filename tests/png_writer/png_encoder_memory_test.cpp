// The tool's PNG encoder when memory runs out for good: on its helper
// threads and then on its own thread, where it tries again alone, the
// shortage comes out as std::bad_alloc (which animate answers by doing the
// frame again elsewhere), never as a failed encoding or an abort.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "codecs.h"
#include "support/failing_allocation.h"

namespace {

enum class Outcome { Written, Refused, OutOfMemory };

// Encodes image on a thread of its own (the session's thread allocates
// nothing counted), with threads for the encoder.
Outcome encodeOnAThread(const flaretool::Image& image, unsigned threads, std::string& message) {
    Outcome outcome = Outcome::Refused;
    std::thread worker([&] {
        flaretool::encoderThreads = threads;
        std::vector<unsigned char> png;
        flaretool::IoError error;
        try {
            outcome = flaretool::encodePng(image, png, error) ? Outcome::Written : Outcome::Refused;
            message = error.message;
        } catch (const std::bad_alloc&) {
            outcome = Outcome::OutOfMemory;
        }
    });
    worker.join();
    return outcome;
}

TEST(PngEncoder, RunningOutOfMemoryIsBadAllocEvenOnOneThread) {
    flaretool::Image image;
    image.width = 300;
    image.height = 200;
    image.bgr.resize(300 * 200 * 3);
    for (size_t i = 0; i < image.bgr.size(); ++i)
        image.bgr[i] = static_cast<unsigned char>(i * 7 / 5 + (i % 11) * 13);
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // The buffers (rows, bands, zlib's state, the file): the messages'
        // strings still have room, so a failed encoding would be seen as one.
        const std::size_t large = 64 * 1024;
        std::string message;
        int64_t allocations = 0;
        {
            test::AllocationSession counting(-1, test::Watched::OtherThreads, nullptr, false,
                                             large);
            ASSERT_EQ(encodeOnAThread(image, threads, message), Outcome::Written) << message;
            allocations = counting.count();
        }
        ASSERT_GT(allocations, 0);
        // From each buffer on, every one fails.
        for (int64_t n = 0; n < allocations; ++n) {
            SCOPED_TRACE(n);
            test::AllocationSession session(n, test::Watched::OtherThreads, nullptr, true, large);
            EXPECT_EQ(encodeOnAThread(image, threads, message), Outcome::OutOfMemory) << message;
            EXPECT_TRUE(session.failed());
        }
    }
}

}  // namespace
