// The PNG writer's files, read back by libspng (which checks every chunk's
// CRC and the stream's Adler-32): the same samples for every shape, sample
// layout, filter, compressor and number of bands; and what it says when
// memory runs short on one of its threads.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/failing_allocation.h"

namespace {

using flaretool::PngDeflater;
using flaretool::PngFilter;

// The samples libspng decodes from png, in the file's own layout (16-bit
// samples big-endian, as the writer takes them; libspng gives them in the
// host's order).
bool readBack(const std::vector<unsigned char>& png, std::vector<unsigned char>& samples,
              uint32_t& width, uint32_t& height) {
    // The context only borrows the PNG bytes, so png has to outlive it. Both outcomes reach
    // spng_ctx_free below, because failures are collected in ok instead of returning early.
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    std::size_t length = 0;
    // SPNG_FMT_PNG keeps the file's own channel count and depth, so a picture written with the
    // wrong layout is not converted into a matching one. The decoded size is known only once the
    // header has parsed.
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_PNG, &length) == 0;
    if (ok) {
        samples.resize(length);
        ok = spng_decode_image(ctx, samples.data(), length, SPNG_FMT_PNG, 0) == 0;
        width = ihdr.width;
        height = ihdr.height;
        if (ihdr.bit_depth == 16) {
            // Each pair is read low byte first, as a little-endian host stores it, and put back
            // high byte first: 0x34, 0x12 gives the sample 0x1234 and becomes 0x12, 0x34.
            for (std::size_t i = 0; i + 1 < length; i += 2) {
                const uint16_t sample = static_cast<uint16_t>(samples[i] | samples[i + 1] << 8);
                samples[i] = static_cast<unsigned char>(sample >> 8);
                samples[i + 1] = static_cast<unsigned char>(sample & 0xff);
            }
        }
    }
    spng_ctx_free(ctx);
    return ok;
}

enum class Content { Noise, Flat, Ramp };

// Fills byte by byte whatever the sample depth, so a 16-bit Flat sample is 0xC8C8. Only Noise
// draws from rng.
std::vector<unsigned char> picture(std::size_t bytes, Content content, std::mt19937& rng) {
    std::vector<unsigned char> samples(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        switch (content) {
            case Content::Noise:
                samples[i] = static_cast<unsigned char>(rng());
                break;
            case Content::Flat:
                samples[i] = 200;
                break;
            case Content::Ramp:
                // Three interleaved slopes 40 apart that rise by one every seven bytes and wrap at
                // 256: bytes 0, 1 and 2 are 0, 40 and 80, and byte 7 is 1 + 40 = 41.
                samples[i] = static_cast<unsigned char>(i / 7 + (i % 3) * 40);
                break;
        }
    }
    return samples;
}

// The buffer size is worked out from bitDepth / 8, so a depth here must be a whole number of
// bytes.
struct Case {
    uint32_t width;
    uint32_t height;
    int channels;
    int bitDepth;
    Content content;
};

TEST(PngWriter, LibspngReadsBackTheSameSamples) {
    // Single pixels and rows, widths that are no multiple of anything,
    // more threads than rows, pictures of several 64 KiB bands, alpha and
    // 16-bit samples.
    const Case cases[] = {
        {1, 1, 3, 8, Content::Noise},    {1, 1, 4, 16, Content::Noise},
        {7, 1, 3, 8, Content::Ramp},     {1, 9, 3, 8, Content::Noise},
        {33, 17, 4, 8, Content::Noise},  {5, 3, 1, 8, Content::Ramp},
        {6, 5, 2, 16, Content::Noise},   {640, 480, 3, 8, Content::Noise},
        {513, 300, 3, 8, Content::Ramp}, {300, 257, 4, 16, Content::Flat},
        {2000, 40, 3, 8, Content::Flat},
    };
    const PngFilter filters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth,
                                 PngFilter::Adaptive};
    const unsigned threadCounts[] = {1, 3, 16};
    std::mt19937 rng(16);
    for (const Case& c : cases) {
        const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height *
                                  static_cast<std::size_t>(c.channels * (c.bitDepth / 8));
        const std::vector<unsigned char> samples = picture(bytes, c.content, rng);
        for (PngFilter filter : filters) {
            for (PngDeflater deflater : {PngDeflater::BandedZlib, PngDeflater::BandedZlibRuns,
                                         PngDeflater::Libdeflate, PngDeflater::Auto}) {
                for (unsigned threads : threadCounts) {
                    flaretool::PngWriteOptions options;
                    options.filter = filter;
                    options.deflater = deflater;
                    options.threads = threads;
                    options.level = deflater == PngDeflater::Libdeflate ? 4 : 6;
                    const std::string what =
                        std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                        std::to_string(c.channels) + " channels of " + std::to_string(c.bitDepth) +
                        " bits, filter " + std::to_string(static_cast<int>(filter)) +
                        ", deflater " + std::to_string(static_cast<int>(deflater)) + ", " +
                        std::to_string(threads) + " threads";
                    std::vector<unsigned char> png;
                    std::string error;
                    ASSERT_TRUE(flaretool::writePng(samples.data(), c.width, c.height, c.channels,
                                                    c.bitDepth, options, png, error))
                        << what << ": " << error;
                    std::vector<unsigned char> back;
                    uint32_t width = 0;
                    uint32_t height = 0;
                    ASSERT_TRUE(readBack(png, back, width, height)) << what;
                    EXPECT_EQ(width, c.width) << what;
                    EXPECT_EQ(height, c.height) << what;
                    ASSERT_TRUE(back == samples) << what;
                }
            }
        }
    }
}

TEST(PngWriter, SaysOutOfMemoryWhenAHelperThreadRunsShort) {
    // Each allocation the helper threads make (their rows, zlib's state, the
    // bands' streams, the samples that choose the compressor) failed in turn:
    // the failure comes back as memory, nothing escapes a thread, and nothing
    // is left in out.
    const uint32_t width = 640;
    const uint32_t height = 480;
    std::mt19937 rng(21);
    const std::vector<unsigned char> samples =
        picture(std::size_t{width} * height * 3, Content::Noise, rng);
    for (PngDeflater deflater :
         {PngDeflater::BandedZlib, PngDeflater::BandedZlibRuns, PngDeflater::Auto}) {
        SCOPED_TRACE(static_cast<int>(deflater));
        flaretool::PngWriteOptions options;
        options.deflater = deflater;
        options.threads = 4;
        std::vector<unsigned char> png;
        std::string error;
        int64_t helperAllocations = 0;
        {
            test::AllocationSession counting(-1, test::Watched::OtherThreads);
            ASSERT_TRUE(
                flaretool::writePng(samples.data(), width, height, 3, 8, options, png, error));
            helperAllocations = counting.count();
        }
        ASSERT_GT(helperAllocations, 0);
        for (int64_t n = 0; n < helperAllocations; ++n) {
            SCOPED_TRACE(n);
            flaretool::PngWriteFailure failure = flaretool::PngWriteFailure::None;
            png.assign(10, 0);
            bool written = false;
            {
                test::AllocationSession session(n, test::Watched::OtherThreads);
                written = flaretool::writePng(samples.data(), width, height, 3, 8, options, png,
                                              error, &failure);
                EXPECT_TRUE(session.failed());
            }
            // Auto's samples that run short leave it zlib's runs, which may
            // then write the picture; anything else is memory.
            if (written) {
                EXPECT_EQ(deflater, PngDeflater::Auto);
                std::vector<unsigned char> back;
                uint32_t w = 0;
                uint32_t h = 0;
                ASSERT_TRUE(readBack(png, back, w, h));
                EXPECT_TRUE(back == samples);
            } else {
                EXPECT_EQ(failure, flaretool::PngWriteFailure::Memory);
                EXPECT_EQ(error, "PNG: out of memory");
                EXPECT_TRUE(png.empty());
            }
        }
        // Nothing is held over from the failures.
        ASSERT_TRUE(flaretool::writePng(samples.data(), width, height, 3, 8, options, png, error));
        std::vector<unsigned char> back;
        uint32_t w = 0;
        uint32_t h = 0;
        ASSERT_TRUE(readBack(png, back, w, h));
        EXPECT_TRUE(back == samples);
    }
}

TEST(PngWriter, RefusesShapesItCannotWrite) {
    // Eight bytes hold one pixel of the largest shape written above, four 16-bit channels. The
    // widest refused shape would need far more, so it has to be turned down before its samples are
    // read.
    const unsigned char pixel[8] = {};
    // Each entry breaks one rule: no width, no height, too few channels, too many, a 4-bit depth,
    // and a width one past PNG's limit of 2^31 - 1.
    const struct {
        uint32_t width;
        uint32_t height;
        int channels;
        int bitDepth;
    } refused[] = {{0, 1, 3, 8}, {1, 0, 3, 8}, {1, 1, 0, 8},
                   {1, 1, 5, 8}, {1, 1, 3, 4}, {0x80000000u, 1, 3, 8}};
    for (const auto& r : refused) {
        // Fresh for each shape, so a message left by the previous refusal cannot satisfy the check
        // on error.
        std::vector<unsigned char> png;
        std::string error;
        EXPECT_FALSE(
            flaretool::writePng(pixel, r.width, r.height, r.channels, r.bitDepth, {}, png, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
