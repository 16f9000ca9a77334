// The pictures flare reads: every kind of BMP, PNG and JPEG it accepts, and
// the refusals, each with its reason, of what it does not.
#include <turbojpeg.h>
#include <zlib.h>

#include <functional>

#include "cli_fixture.h"

namespace {

// Little-endian fields appended to a file image (32-bit pixels and bit
// fields are beyond the shared BMP builder's element bitmaps).
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A pixel as 0xAARRGGBB.
using PixelAt = std::function<uint32_t(int32_t x, int32_t y)>;

struct BmpShape {
    uint32_t headerSize;   // 40, or 108 for a header that holds its masks
    uint16_t bits;         // 24 or 32
    uint32_t compression;  // 0 plain, 3 bit fields
    bool topDown;
    bool maskAfterHeader;  // bit fields of a 40-byte header follow it
};

std::string bmpFile(int32_t w, int32_t h, const BmpShape& s, const PixelAt& at) {
    const uint32_t stride = (static_cast<uint32_t>(w) * s.bits + 31) / 32 * 4;
    const uint32_t masks = s.maskAfterHeader ? 12 : 0;
    const uint32_t offset = 14 + s.headerSize + masks;
    std::string out = "BM";
    put32(out, offset + stride * static_cast<uint32_t>(h));
    put32(out, 0);
    put32(out, offset);
    put32(out, s.headerSize);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(s.topDown ? -h : h));
    put16(out, 1);
    put16(out, s.bits);
    put32(out, s.compression);
    put32(out, stride * static_cast<uint32_t>(h));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    if (s.headerSize >= 56 || s.maskAfterHeader) {
        put32(out, 0x00FF0000);
        put32(out, 0x0000FF00);
        put32(out, 0x000000FF);
        if (s.headerSize >= 56) put32(out, 0xFF000000);
    }
    out.resize(offset, '\0');
    for (int32_t row = 0; row < h; ++row) {
        const int32_t y = s.topDown ? row : h - 1 - row;
        std::string line;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = at(x, y);
            line += static_cast<char>(p & 0xFF);
            line += static_cast<char>((p >> 8) & 0xFF);
            line += static_cast<char>((p >> 16) & 0xFF);
            if (s.bits == 32) line += static_cast<char>(p >> 24);
        }
        line.resize(stride, '\0');
        out += line;
    }
    return out;
}

// A JPEG of a BGR picture at full quality, no chroma subsampling.
std::string jpegFile(const Image& image, int pixelFormat = TJPF_BGR,
                     const std::vector<unsigned char>* samples = nullptr) {
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int channels = pixelFormat == TJPF_CMYK ? 4 : 3;
    const unsigned char* source = samples ? samples->data() : image.bgr.data();
    EXPECT_EQ(tjCompress2(tj, source, image.width, image.width * channels, image.height,
                          pixelFormat, &jpeg, &size, TJSAMP_444, 100, 0),
              0);
    std::string out(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

// The file with an EXIF block holding only the orientation tag.
std::string withOrientation(const std::string& jpeg, int orientation) {
    std::string tiff = "II";
    put16(tiff, 42);
    put32(tiff, 8);
    put16(tiff, 1);       // one entry
    put16(tiff, 0x0112);  // orientation
    put16(tiff, 3);       // SHORT
    put32(tiff, 1);
    put16(tiff, static_cast<uint32_t>(orientation));
    put16(tiff, 0);
    put32(tiff, 0);  // no next IFD
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>((body.size() + 2) >> 8);
    segment += static_cast<char>((body.size() + 2) & 0xFF);
    return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

// A PNG chunk with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((data.size() >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
    return out;
}

std::string zlibOf(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9),
        Z_OK);
    out.resize(size);
    return out;
}

// A 1x1 PNG whose compressed text chunk inflates to inflated bytes.
std::string pngWithTextBomb(size_t inflated) {
    std::string ihdr;
    for (uint32_t v : {1u, 1u}) {
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    const std::string text = std::string("Comment\0\0", 9) + zlibOf(std::string(inflated, 'a'));
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("zTXt", text) +
           pngChunk("IDAT", zlibOf(std::string("\0\x10\x20\x30", 4))) + pngChunk("IEND", "");
}

// Two 8x8 blocks side by side: red on the left, blue on the right.
Image twoBlocks() {
    Image image = solid(16, 8, 0, 0, 255);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 8; x < 16; ++x) {
            unsigned char* p =
                image.bgr.data() + 3 * (static_cast<size_t>(y) * 16 + static_cast<size_t>(x));
            p[0] = 255;
            p[2] = 0;
        }
    return image;
}

bool isRed(const unsigned char* p) {
    return p[2] > 200 && p[0] < 60;
}
bool isBlue(const unsigned char* p) {
    return p[0] > 200 && p[2] < 60;
}

TEST_F(Cli, EveryKindOfBmpIsReadAsShown) {
    struct Case {
        const char* name;
        BmpShape shape;
        bool alpha;  // whether the output keeps an alpha channel
    };
    const Case cases[] = {
        {"24-bit bottom-up", {40, 24, 0, false, false}, false},
        {"24-bit top-down", {40, 24, 0, true, false}, false},
        {"32-bit with alpha", {40, 32, 0, false, false}, true},
        {"32-bit, fourth byte unused", {40, 32, 0, true, false}, false},
        {"32-bit bit fields with alpha (V4 header)", {108, 32, 3, false, false}, true},
        {"32-bit bit fields after a 40-byte header", {40, 32, 3, true, true}, false},
    };
    spit(dir / "empty.flare", "");
    const int32_t w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool unusedFourth = c.shape.bits == 32 && !c.alpha;
        const PixelAt at = [&](int32_t x, int32_t y) {
            const uint32_t alpha = unusedFourth ? 0 : static_cast<uint32_t>(40 * x + 10 * y + 5);
            const uint32_t colour =
                y == 0 ? 0xFF0000u : static_cast<uint32_t>(0x000010 * (x + 1) + 0x001000 * y);
            return (alpha << 24) | colour;
        };
        spit(dir / "in.bmp", bmpFile(w, h, c.shape, at));
        const Outcome run = flare({"render", "empty.flare", "in.bmp", "-o", "out.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Image out = read("out.png");
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.hasAlpha(), c.alpha);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t p = at(x, y);
                const unsigned char* got = pixel(out, x, y);
                EXPECT_EQ(got[0], p & 0xFF) << x << "," << y;
                EXPECT_EQ(got[1], (p >> 8) & 0xFF) << x << "," << y;
                EXPECT_EQ(got[2], (p >> 16) & 0xFF) << x << "," << y;
                if (c.alpha) {
                    EXPECT_EQ(out.alpha[static_cast<size_t>(y * w + x)], p >> 24);
                }
            }
    }
}

TEST_F(Cli, JpegOrientationTurnsThePictureAndTheLightFollowsIt) {
    struct Case {
        int orientation;
        bool turned;    // width and height swap
        bool redFirst;  // red in the first block (left, or top when turned)
    };
    const Case cases[] = {{1, false, true}, {2, false, false}, {3, false, false}, {4, false, true},
                          {5, true, true},  {6, true, true},   {7, true, false},  {8, true, false}};
    spit(dir / "empty.flare", "");
    const std::string plain = jpegFile(twoBlocks());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        spit(dir / "photo.jpg", withOrientation(plain, c.orientation));
        const Outcome run = flare({"render", "empty.flare", "photo.jpg", "-o", "out.bmp"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Image out = read("out.bmp");
        ASSERT_EQ(out.width, c.turned ? 8 : 16);
        ASSERT_EQ(out.height, c.turned ? 16 : 8);
        const unsigned char* first = pixel(out, 4, 4);
        const unsigned char* second = c.turned ? pixel(out, 4, 12) : pixel(out, 12, 4);
        EXPECT_TRUE(c.redFirst ? isRed(first) && isBlue(second) : isBlue(first) && isRed(second));
    }
    // The light is a fraction of the picture as shown: low on a portrait
    // picture lights its lower block.
    spit(dir / "spot.flare", kSpotScript);
    spit(dir / "photo.jpg", withOrientation(plain, 6));
    ASSERT_EQ(
        flare({"render", "spot.flare", "photo.jpg", "-o", "lit.bmp", "--light", "0.5,0.75"}).status,
        0);
    const Image lit = read("lit.bmp");
    EXPECT_GT(pixel(lit, 4, 12)[1], 100);
    EXPECT_LT(pixel(lit, 4, 3)[1], 60);
}

TEST_F(Cli, CmykJpegIsConverted) {
    // TurboJPEG's CMYK, as Adobe writes it: inverted inks.
    Image shape = solid(16, 8, 0, 0, 0);
    std::vector<unsigned char> cmyk;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            if (x < 8)
                cmyk.insert(cmyk.end(), {255, 0, 0, 255});  // red
            else
                cmyk.insert(cmyk.end(), {255, 255, 255, 128});  // mid grey
        }
    spit(dir / "cmyk.jpg", jpegFile(shape, TJPF_CMYK, &cmyk));
    spit(dir / "empty.flare", "");
    const Outcome run = flare({"render", "empty.flare", "cmyk.jpg", "-o", "out.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image out = read("out.bmp");
    EXPECT_TRUE(isRed(pixel(out, 3, 3)));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(out, 12, 3)[c], 128, 8);
}

TEST_F(Cli, UnreadablePicturesAreRefusedWithTheirReason) {
    // Noise, so that most of the file is image data.
    Image noise = solid(64, 64, 0, 0, 0);
    for (size_t i = 0; i < noise.bgr.size(); ++i)
        noise.bgr[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    const std::string jpeg = jpegFile(noise);
    // A valid JPEG whose frame header claims 40000 columns.
    std::string wide = jpeg;
    const size_t sof = wide.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    wide[sof + 7] = static_cast<char>(40000 >> 8);
    wide[sof + 8] = static_cast<char>(40000 & 0xFF);
    const PixelAt grey = [](int32_t, int32_t) { return 0x808080u; };
    // Headers only: the size is refused before any row is looked for.
    std::string huge = bmpFile(1, 1, {40, 24, 0, false, false}, grey);
    huge.replace(18, 4, std::string("\xA0\x86\x01\0", 4));  // 100000
    huge.replace(22, 4, std::string("\xD0\x07\0\0", 4));    // 2000
    // A small JPEG claiming a picture far larger than its data.
    std::string claims = jpeg;
    claims[sof + 5] = static_cast<char>(8192 >> 8);
    claims[sof + 6] = 0;
    claims[sof + 7] = static_cast<char>(16384 >> 8);
    claims[sof + 8] = 0;
    // The same claim in an arithmetic-coded frame, whose decoder reads a cut
    // stream as zeros without a warning.
    std::string arithmetic = claims;
    arithmetic[sof + 1] = static_cast<char>(0xC9);
    std::string square = huge;
    square.replace(18, 4, std::string("\x82\x5A\0\0", 4));  // 23170
    square.replace(22, 4, std::string("\x82\x5A\0\0", 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty.png", "", "empty.png: empty file"},
        {"notes.txt", "not a picture", "unsupported image format"},
        {"eight.bmp", bmpFile(4, 4, {40, 8, 0, false, false}, grey), "BMP of 8 bits per pixel"},
        {"rle.bmp", bmpFile(4, 4, {40, 24, 1, false, false}, grey), "compressed BMP"},
        {"wide.bmp", huge, "picture too large (100000x2000"},
        {"square.bmp", square, "picture too large (23170x23170"},
        {"wide.jpg", wide, "picture too large (40000x64"},
        {"claims.jpg", claims, "damaged or truncated JPEG (it claims 16384x8192 pixels"},
        {"arithmetic.jpg", arithmetic, "damaged or truncated JPEG (it claims 16384x8192 pixels"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4), "damaged or truncated JPEG"},
        {"bomb.png", pngWithTextBomb(size_t{64} << 20), "metadata chunks"},
    };
    spit(dir / "empty.flare", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(dir / c.name, c.bytes);
        const Outcome run = flare({"render", "empty.flare", c.name, "-o", "out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

TEST_F(Cli, OneSizeLimitForPicturesInAndOut) {
    // What the tool would write but not read again is refused up front.
    const Outcome big = flare({"render", "-o", "big.png", "--flare-only", "--size", "16384x16384"});
    EXPECT_EQ(big.status, 2);
    EXPECT_NE(big.err.find("at most 32768 pixels a side and 134217728 pixels in all"),
              std::string::npos)
        << big.err;
    // The same words as a picture refused on reading.
    const Outcome formats = flare({"formats"});
    EXPECT_NE(formats.out.find("at most 32768 pixels a side and 134217728 pixels in all"),
              std::string::npos);
}

TEST_F(Cli, TheReadmeListsTheFormatsTheToolKnows) {
    const std::string readme = slurp(FLARE_README);
    const std::string begin = "<!-- flare formats -->\n```\n", end = "```\n<!-- /flare formats -->";
    const size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const Outcome formats = flare({"formats"});
    ASSERT_EQ(formats.status, 0);
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), formats.out);
}

}  // namespace
