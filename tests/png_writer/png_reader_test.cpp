// The tool's PNG reader (row by row, 8-bit RGB as stored) against libspng's
// whole-image conversion to RGBA, for every layout, interlaced or not.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs.h"

namespace {

// Makes the PNG under test with libspng, from samples in the file's own channel order and depth.
// Any encoding failure comes back as an empty vector, so a caller has to check for that before
// decoding.
std::vector<unsigned char> encode(uint32_t width, uint32_t height, uint8_t colorType, uint8_t depth,
                                  uint8_t interlace, const std::vector<unsigned char>& raw) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{width, height, depth, colorType, 0, 0, interlace};
    spng_set_ihdr(ctx, &ihdr);
    std::vector<unsigned char> png;
    // libspng takes 16-bit samples here in the host's byte order and swaps them itself. The
    // finalize flag also writes the end chunk, which makes the buffer a complete file.
    if (spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t length = 0;
        int rc = 0;
        // The buffer passes to the caller and comes from malloc, hence the copy and the free;
        // freeing null is harmless.
        auto* buffer = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &length, &rc));
        if (buffer != nullptr) png.assign(buffer, buffer + length);
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return png;
}

// What the reader should give: libspng's RGBA of the file, put in the
// tool's layout (BGR, 16-bit colour to the nearest 8-bit value, alpha as
// read).
flaretool::Image expected(const std::vector<unsigned char>& png, bool alpha) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    const bool wide = ihdr.bit_depth == 16;
    // A 16-bit file is decoded at 16 bits, so that the rounding below sees both bytes of each
    // sample.
    const int fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    std::size_t length = 0;
    spng_decoded_image_size(ctx, fmt, &length);
    std::vector<unsigned char> rgba(length);
    spng_decode_image(ctx, rgba.data(), rgba.size(), fmt, SPNG_DECODE_TRNS);
    spng_ctx_free(ctx);
    flaretool::Image image;
    image.width = static_cast<int32_t>(ihdr.width);
    image.height = static_cast<int32_t>(ihdr.height);
    image.sourceBits = wide ? 16 : 8;
    const std::size_t pixels = std::size_t{ihdr.width} * ihdr.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned sample[4];
        for (std::size_t c = 0; c < 4; ++c) {
            if (wide) {
                uint16_t v = 0;
                // A 16-bit RGBA pixel takes 8 bytes, so sample c of pixel i starts at 8 * i + 2 *
                // c, already in host order.
                std::memcpy(&v, &rgba[8 * i + 2 * c], 2);
                sample[c] = v;
            } else {
                sample[c] = rgba[4 * i + c];
            }
        }
        // Counting down from 2 turns RGB into BGR. As 65535 / 255 is 257, adding 128 before
        // dividing rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255.
        for (int c = 2; c >= 0; --c)
            image.bgr.push_back(
                static_cast<unsigned char>(wide ? (sample[c] + 128u) / 257u : sample[c]));
        // At most one alpha vector is filled, chosen by depth. Without alpha both stay empty,
        // although libspng's RGBA has an opaque fourth sample, so the test also catches a reader
        // that makes up an alpha.
        if (alpha && wide) image.alpha16.push_back(static_cast<uint16_t>(sample[3]));
        if (alpha && !wide) image.alpha.push_back(static_cast<unsigned char>(sample[3]));
    }
    return image;
}

TEST(PngReader, GivesLibspngsPixelsInEveryLayout) {
    struct Layout {
        uint8_t colorType;
        int channels;
        bool alpha;
    };
    // PNG colour types with their channel counts: grey, RGB, grey with alpha, RGBA.
    const Layout layouts[] = {{0, 1, false}, {2, 3, false}, {4, 2, true}, {6, 4, true}};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(27);
    // Odd sizes, so that interlacing leaves passes short and empty.
    const uint32_t width = 13;
    const uint32_t height = 11;
    for (const Layout& layout : layouts) {
        for (const uint8_t depth : {uint8_t{8}, uint8_t{16}}) {
            for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
                SCOPED_TRACE("colour type " + std::to_string(layout.colorType) + ", " +
                             std::to_string(depth) + " bits, interlace " +
                             std::to_string(interlace));
                // The size must match the picture exactly or libspng refuses it: RGBA at 16 bits
                // takes 13 * 11 * 4 * 2 = 1144 bytes.
                std::vector<unsigned char> raw(std::size_t{width} * height *
                                               static_cast<std::size_t>(layout.channels) *
                                               (depth / 8));
                for (unsigned char& byte : raw) byte = static_cast<unsigned char>(rng());
                const std::vector<unsigned char> png =
                    encode(width, height, layout.colorType, depth, interlace, raw);
                ASSERT_FALSE(png.empty());
                flaretool::Image image;
                flaretool::IoError error;
                ASSERT_TRUE(flaretool::decodePng("in.png", png, image, error)) << error.message;
                const flaretool::Image want = expected(png, layout.alpha);
                EXPECT_EQ(image.width, want.width);
                EXPECT_EQ(image.height, want.height);
                EXPECT_EQ(image.sourceBits, want.sourceBits);
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole vectors.
                EXPECT_TRUE(image.bgr == want.bgr);
                EXPECT_TRUE(image.alpha == want.alpha);
                EXPECT_TRUE(image.alpha16 == want.alpha16);
            }
        }
    }
}

TEST(PngReader, RefusesAFileCutShortInItsRows) {
    std::vector<unsigned char> raw(64 * 64 * 3);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 31 / 7);
    for (const uint8_t interlace : {uint8_t{0}, uint8_t{1}}) {
        std::vector<unsigned char> png = encode(64, 64, 2, 8, interlace, raw);
        // The signature and header survive the cut, while the end of the compressed rows and the
        // end chunk are lost.
        png.resize(png.size() * 2 / 3);
        flaretool::Image image;
        // A marker unlike the file's width of 64, so a reader that stores the size before it fails
        // is noticed.
        image.width = 5;
        flaretool::IoError error;
        EXPECT_FALSE(flaretool::decodePng("cut.png", png, image, error));
        EXPECT_NE(error.message.find("cut.png: not a readable PNG"), std::string::npos)
            << error.message;
        EXPECT_EQ(image.width, 5);  // untouched
    }
}

}  // namespace
