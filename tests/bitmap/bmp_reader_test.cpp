/*
 * Exercises the bitmap reader by building files as byte vectors, reading each one and comparing a
 * copied-out result with what the picture or the damage calls for. The reading tests are
 * parameterized by source, so the same bytes go through the in-memory constructor and, by way of a
 * temporary file, the path constructor. Valid files must give their pixels back top row first and
 * without padding, while damaged ones are listed in a table with the error expected of each.
 * Separate tests cover paths that are not regular files, allocation failure in a child process
 * with capped memory, and stored fixtures compared with PPM pictures.
 */
#include "bitmap/bmp_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "bitmap/luminance.h"
#include "support/bmp_builder.h"
#include "support/temp_file.h"
#include "util/limits.h"

namespace {

using flare::BMPError;
using flare::BMPReader;
using namespace flare_test;

// Every reading test runs on both constructors: the in-memory one and the
// one that opens a path.
enum class Source { Memory, File };

// A copy of what a reader reported. It owns its pixels, so it stays usable after the reader and
// its temporary file are gone.
struct Outcome {
    bool valid = false;
    BMPError error = BMPError::None;
    int32_t width = 0;
    int32_t height = 0;
    // Kept apart from `pixels`, which stays empty for an invalid reader: only this flag shows a
    // refused file whose reader still holds a buffer.
    bool hasPixels = false;
    Bytes pixels;
};

Outcome collect(const BMPReader& reader) {
    Outcome o;
    o.valid = reader.isValid();
    o.error = reader.getError();
    o.width = reader.getWidth();
    o.height = reader.getHeight();
    o.hasPixels = reader.getPixels() != nullptr;
    if (o.valid && o.hasPixels) {
        const auto* p = reader.getPixels();
        // The reader's rows carry no padding, so 3 x 2 pixels are 18 bytes. The casts widen the
        // factors before they are multiplied, which keeps the product out of 32-bit arithmetic.
        o.pixels.assign(p, p + std::size_t(o.width) * std::size_t(o.height) * 3);
    }
    return o;
}

Outcome readVia(Source source, const Bytes& file) {
    if (source == Source::Memory) {
        BMPReader reader(file.data(), file.size());
        return collect(reader);
    }
    // Declared before the reader and therefore destroyed after it, so the file exists for as long
    // as the reader does.
    TempFile temp(file);
    BMPReader reader(temp.path().c_str());
    return collect(reader);
}

// Becomes part of test names, where GoogleTest accepts only letters, digits and underscores.
std::string sourceName(Source s) {
    return s == Source::Memory ? "Memory" : "File";
}

class Reading : public ::testing::TestWithParam<Source> {};

INSTANTIATE_TEST_SUITE_P(Sources, Reading, ::testing::Values(Source::Memory, Source::File),
                         [](const auto& test) { return sourceName(test.param); });

// Widths 1 to 4 need 1, 2, 3 and 0 padding bytes per row.
TEST_P(Reading, StripsEachOfTheFourRowPaddings) {
    struct Case {
        int32_t width;
        std::size_t stride;
    };
    // The stride is three bytes per pixel rounded up to a multiple of four: width 2 needs 6 bytes
    // and takes 8, width 4 needs 12 and takes 12.
    for (const Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}}) {
        SCOPED_TRACE(c.width);
        const Picture picture = patterned(c.width, 3);
        const Bytes file = makeBmp(picture);
        // Checks the built file before the reader: for width 2 it must be 54 + 3 * 8 = 78 bytes.
        // Without padding in the file, the comparison below would not show that padding is
        // stripped.
        ASSERT_EQ(file.size(), 54 + 3 * c.stride);
        const Outcome o = readVia(GetParam(), file);
        ASSERT_TRUE(o.valid) << flare::describeBMPError(o.error);
        EXPECT_EQ(o.error, BMPError::None);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, 3);
        EXPECT_EQ(o.pixels, picture.bgr);
    }
}

// Written byte by byte: the first stored row is the bottom of the picture,
// and the bytes of a pixel keep the file's blue, green, red order.
TEST_P(Reading, FirstStoredRowBecomesTheLastAndBytesKeepTheirOrder) {
    // One pixel per row gives a stride of 4, so the three rows fill exactly the 12 bytes that are
    // overwritten next.
    Bytes file = makeBmp(Picture{1, 3, Bytes(9, 0)});
    const unsigned char stored[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    std::copy(std::begin(stored), std::end(stored), file.begin() + 54);
    const Outcome o = readVia(GetParam(), file);
    ASSERT_TRUE(o.valid);
    // The last stored row, 7 8 9, comes out first, and the zero that ends each stored row is gone.
    EXPECT_EQ(o.pixels, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

// Rows start where the offset field says: after a larger information header
// or a colour table, never at a fixed 54.
TEST_P(Reading, TakesRowsFromThePixelOffsetBehindAnyHeaderSize) {
    struct Case {
        uint32_t headerSize;
        uint32_t gap;
    };
    const Picture picture = patterned(3, 2);
    // Rows follow the 14-byte file header and the information header: a size of 40 puts them at 54
    // and 124 at 138, with the gap added on top.
    for (const Case c : {Case{40, 0}, Case{40, 8}, Case{52, 0}, Case{56, 0}, Case{64, 0},
                         Case{108, 0}, Case{124, 0}, Case{124, 12}}) {
        SCOPED_TRACE(::testing::Message() << "header " << c.headerSize << " gap " << c.gap);
        const Outcome o =
            readVia(GetParam(), makeBmp(picture, {.infoHeaderSize = c.headerSize, .gap = c.gap}));
        ASSERT_TRUE(o.valid) << flare::describeBMPError(o.error);
        EXPECT_EQ(o.width, 3);
        EXPECT_EQ(o.height, 2);
        EXPECT_EQ(o.pixels, picture.bgr);
    }
}

// A stored BMP, the PPM picture that holds its expected pixels, and the information header size
// that the BMP must carry.
struct Fixture {
    const char* picture;
    const char* bmp;
    uint32_t headerSize;
};

// One row of the table of bad files. `file` is a function, so the bytes are built when the test
// runs and not during static initialization.
struct Refusal {
    const char* name;
    std::function<Bytes()> file;
    BMPError error;
};

// Works on its own copy. A length beyond the end would append zeros instead of cutting, so callers
// pass one below the file's size.
Bytes cut(Bytes b, std::size_t length) {
    b.resize(length);
    return b;
}

// Changes a field after the file is built. The table uses it at offset 14 to claim a header of
// 4294967295 bytes without having to build one.
Bytes with32(Bytes b, std::size_t at, uint32_t value) {
    put32(b, at, value);
    return b;
}

Bytes withSignature(Bytes b, char first, char second) {
    b[0] = static_cast<unsigned char>(first);
    b[1] = static_cast<unsigned char>(second);
    return b;
}

// A 3 x 3 picture: 54 header bytes and three rows of 12.
Bytes small(const Layout& layout = {}) {
    // With the default layout this is 54 + 3 * 12 = 90 bytes, the total that the cuts in the table
    // count back from.
    return makeBmp(patterned(3, 3), layout);
}

// Names must be unique and alphanumeric, as they end up in test names. Some values catch 32-bit
// wraparound: 14 + UINT32_MAX would wrap to 13, and an offset of 54 would then seem to lie behind
// the header. The largest map takes (2^29 - 1) * 4 = 2^31 - 4 bytes, which still fits in an
// int32_t. Cutting to 89 bytes removes only a padding byte, yet it counts as truncated: the last
// row must be complete, padding included.
const Refusal kRefusals[] = {
    // Kinds of file that are not accepted.
    {"Empty", [] { return Bytes{}; }, BMPError::NotBMP},
    {"OneByte", [] { return cut(small(), 1); }, BMPError::NotBMP},
    {"SignatureBA", [] { return withSignature(small(), 'B', 'A'); }, BMPError::NotBMP},
    {"SignatureMB", [] { return withSignature(small(), 'M', 'B'); }, BMPError::NotBMP},
    {"CoreHeader12", [] { return small({.infoHeaderSize = 12, .gap = 40}); },
     BMPError::UnsupportedHeader},
    {"Header16", [] { return small({.infoHeaderSize = 16, .gap = 40}); },
     BMPError::UnsupportedHeader},
    {"Header0", [] { return small({.infoHeaderSize = 0, .gap = 40}); },
     BMPError::UnsupportedHeader},
    {"EightBit", [] { return small({.bitsPerPixel = 8}); }, BMPError::NotTwentyFourBit},
    {"SixteenBit", [] { return small({.bitsPerPixel = 16}); }, BMPError::NotTwentyFourBit},
    {"ThirtyTwoBit", [] { return small({.bitsPerPixel = 32}); }, BMPError::NotTwentyFourBit},
    {"RunLength", [] { return small({.compression = 1}); }, BMPError::Compressed},
    {"BitFields", [] { return small({.compression = 3}); }, BMPError::Compressed},
    // Dimensions.
    {"WidthZero", [] { return small({.width = 0}); }, BMPError::BadDimensions},
    {"HeightZero", [] { return small({.height = 0}); }, BMPError::BadDimensions},
    {"TopDown", [] { return small({.height = -3}); }, BMPError::BadDimensions},
    {"WidthNegative", [] { return small({.width = -3}); }, BMPError::BadDimensions},
    {"BothNegative", [] { return small({.width = -3, .height = -3}); }, BMPError::BadDimensions},
    {"Square7FFFFFFF", [] { return small({.width = INT32_MAX, .height = INT32_MAX}); },
     BMPError::BadDimensions},
    {"Width7FFFFFFF", [] { return small({.width = INT32_MAX, .height = 1}); },
     BMPError::BadDimensions},
    {"Height80000000", [] { return small({.width = 1, .height = INT32_MIN}); },
     BMPError::BadDimensions},
    {"Width80000000", [] { return small({.width = INT32_MIN, .height = 1}); },
     BMPError::BadDimensions},
    // The map of 2^29 cells needs 2^31 bytes, one more than fits...
    {"MapOneByteTooLarge", [] { return small({.width = 1 << 29, .height = 1}); },
     BMPError::BadDimensions},
    // ...while one cell fewer passes and is refused only for its missing rows.
    {"LargestMapButTruncated", [] { return small({.width = (1 << 29) - 1, .height = 1}); },
     BMPError::Truncated},
    // Pixel offsets.
    {"OffsetZero", [] { return small({.pixelOffset = 0}); }, BMPError::BadPixelOffset},
    {"OffsetInsideHeader", [] { return small({.pixelOffset = 53}); }, BMPError::BadPixelOffset},
    {"OffsetInsideLargerHeader", [] { return small({.infoHeaderSize = 124, .pixelOffset = 54}); },
     BMPError::BadPixelOffset},
    {"OffsetPastTheEnd", [] { return small({.pixelOffset = 1000}); }, BMPError::Truncated},
    {"OffsetFarPastTheEnd", [] { return small({.pixelOffset = UINT32_MAX}); }, BMPError::Truncated},
    {"HugeHeaderSize", [] { return with32(small(), 14, UINT32_MAX); }, BMPError::BadPixelOffset},
    // Files cut short.
    {"LastPaddingMissing", [] { return cut(small(), 90 - 1); }, BMPError::Truncated},
    {"LastPixelByteMissing", [] { return cut(small(), 90 - 4); }, BMPError::Truncated},
    {"OneRowMissing", [] { return cut(small(), 90 - 12); }, BMPError::Truncated},
    {"HeadersOnly", [] { return cut(small(), 54); }, BMPError::Truncated},
    {"InsideInfoHeader", [] { return cut(small(), 30); }, BMPError::Truncated},
    {"InsideFileHeader", [] { return cut(small(), 10); }, BMPError::Truncated},
    {"RowsCutAfterLargeHeader", [] { return cut(small({.infoHeaderSize = 124}), 138 + 30); },
     BMPError::Truncated},
    // Several faults at once: the first one in reading order is reported.
    {"SignatureBeforeHeaderSize",
     [] { return withSignature(small({.infoHeaderSize = 12, .gap = 40}), 'X', 'X'); },
     BMPError::NotBMP},
    {"HeaderSizeBeforeBitDepth",
     [] { return small({.infoHeaderSize = 12, .bitsPerPixel = 8, .gap = 40}); },
     BMPError::UnsupportedHeader},
    {"ShortCoreHeaderFile", [] { return cut(small({.infoHeaderSize = 12, .gap = 40}), 30); },
     BMPError::UnsupportedHeader},
    {"BitDepthBeforeCompression", [] { return small({.bitsPerPixel = 32, .compression = 3}); },
     BMPError::NotTwentyFourBit},
    {"CompressionBeforeDimensions", [] { return small({.compression = 1, .width = 0}); },
     BMPError::Compressed},
    {"DimensionsBeforeOffset", [] { return small({.pixelOffset = 10, .height = -1}); },
     BMPError::BadDimensions},
    {"OffsetBeforeTruncation", [] { return cut(small({.pixelOffset = 20}), 60); },
     BMPError::BadPixelOffset},
};

// GoogleTest finds these overloads by argument type, so they must stay in the namespace of the
// types they print. Without them a failing parameter is shown as raw bytes or a bare number.
void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}
void PrintTo(Source source, std::ostream* os) {
    *os << sourceName(source);
}
void PrintTo(const Fixture& fixture, std::ostream* os) {
    *os << fixture.bmp;
}

class Refusals : public ::testing::TestWithParam<std::tuple<Source, Refusal>> {};

TEST_P(Refusals, ReportTheFirstFaultAndKeepNoPixels) {
    // The order of the bindings follows the order of the generators given to Combine below.
    const auto& [source, refusal] = GetParam();
    const Outcome o = readVia(source, refusal.file());
    EXPECT_FALSE(o.valid);
    EXPECT_EQ(o.error, refusal.error) << flare::describeBMPError(o.error);
    EXPECT_FALSE(o.hasPixels);
}

INSTANTIATE_TEST_SUITE_P(Files, Refusals,
                         ::testing::Combine(::testing::Values(Source::Memory, Source::File),
                                            ::testing::ValuesIn(kRefusals)),
                         [](const auto& test) {
                             // Gives names such as Memory_Empty and File_Empty. Two rows with the
                             // same name would clash here.
                             return sourceName(std::get<0>(test.param)) + "_" +
                                    std::get<1>(test.param).name;
                         });

TEST(ReadingPaths, FolderAndMissingFileCannotBeOpened) {
    // Opening a folder for reading can succeed on Linux, so the first two paths check that the
    // reader does not take a successful open as proof of a file.
    for (const std::string& path : {::testing::TempDir(), std::string(FLARE_TEST_DATA),
                                    ::testing::TempDir() + "/no-such-file.bmp"}) {
        SCOPED_TRACE(path);
        BMPReader reader(path.c_str());
        EXPECT_FALSE(reader.isValid());
        EXPECT_EQ(reader.getError(), BMPError::CannotOpen);
        EXPECT_EQ(reader.getPixels(), nullptr);
    }
}

TEST(ReadingMemory, NullBytesAreNoFileButNullAndEmptyIsAnEmptyFile) {
    // A length without bytes must be refused before anything is dereferenced. Null with length 0
    // has to match the "Empty" row of the table, because an empty vector's data() may itself be
    // null.
    EXPECT_EQ(BMPReader(nullptr, 90).getError(), BMPError::CannotOpen);
    EXPECT_EQ(BMPReader(nullptr, 0).getError(), BMPError::NotBMP);
}

// Only regular files are read: a named pipe (or a device) named in a script
// is refused at once instead of blocking the call until someone writes.
TEST(ReadingPaths, RefusesAPipeWithoutBlocking) {
    // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader
    // that did so would hang this test instead of failing it.
    const std::string path = TempFile::uniquePath("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    BMPReader reader(path.c_str());
    ::unlink(path.c_str());
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(reader.getError(), BMPError::CannotOpen);
    // This device never reports an end of file, so reading it until the end would not finish.
    EXPECT_EQ(BMPReader("/dev/zero").getError(), BMPError::CannotOpen);
}

#if defined(__SANITIZE_ADDRESS__)
#define FLARE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check sits in its own nested #if because a preprocessor without __has_feature could not
// parse the call, even behind a defined() test on the same line.
#define FLARE_UNDER_ASAN 1
#endif
#endif

#ifndef FLARE_UNDER_ASAN
// In a child process whose address space is capped just above what it
// already uses, allocations for a picture one pixel wider than an element's
// limit (16384 x 16384, 805 MB, within every check of the reader) fail;
// returns a bit per refusal that went wrong.
int allocateUnderCap(const std::string& path, std::size_t length, int32_t side) {
    // The file is mapped before the cap is set, since the mapping itself takes address space. A
    // failed open gives -1, which makes mmap fail too, so the check below covers both.
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* image = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (image == MAP_FAILED) return 1;
    // The first number in statm is the total size of the address space in pages, the mapping above
    // included.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The extra 256 MB leaves room for small allocations but not for the 805 MB of pixels, nor for
    // a map of four bytes per cell, which takes 1 GB.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    rlimit cap{};
    cap.rlim_cur = limit;
    cap.rlim_max = limit;
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    const auto* bytes = static_cast<const unsigned char*>(image);
    // Results 1 and 2 mean that the setup failed. From here on bits are added up, so 12 says that
    // both constructors went wrong and the map did not.
    int failures = 0;
    {
        BMPReader fromFile(path.c_str());
        if (fromFile.isValid() || fromFile.getError() != BMPError::OutOfMemory) failures |= 4;
    }
    {
        BMPReader fromMemory(bytes, length);
        if (fromMemory.isValid() || fromMemory.getError() != BMPError::OutOfMemory) failures |= 8;
    }
    // The pointer is to the start of the file and not to its pixels; that is enough, as the call
    // is expected to fail on size. The side * side * 3 bytes it could read still lie within the
    // mapping.
    if (flare::toLuminanceMap(side, side, bytes) != nullptr) failures |= 16;
    return failures;
}

#endif

TEST(ReadingDeathTest, FailedAllocationIsOutOfMemory) {
#ifdef FLARE_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#else
    // One past the limit for an element, which the reader itself does not enforce: the expected
    // error is OutOfMemory, not BadDimensions.
    const int32_t side = flare::kMaxBitmapSide + 1;
    // No padding term is needed because a side of 16384 gives rows of 49152 bytes, already a
    // multiple of four.
    const std::size_t length = 54 + std::size_t(side) * side * 3;
    const std::string path = TempFile::uniquePath("sparse");
    // Only the header is wanted: a one-pixel picture is built with the large sides written into
    // its fields, then everything after byte 54 is dropped.
    Bytes header = makeBmp(Picture{1, 1, Bytes(3, 0)}, {.width = side, .height = side});
    header.resize(54);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fclose(f);
    // Extends the file to its full length with a hole that reads as zeros. At 54 bytes it would be
    // refused as truncated before any allocation was tried.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);  // sparse
    // In this style the child runs the test binary anew up to the EXPECT_EXIT, and the address
    // space cap applies to that child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit passes the result on as the exit status and skips destructors and exit handlers, which
    // might need memory under the cap.
    EXPECT_EXIT(std::_Exit(allocateUnderCap(path, length, side)), ::testing::ExitedWithCode(0), "");
    ::unlink(path.c_str());
#endif
}

// Files written by ImageMagick from the PPM pictures beside them.
Picture readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to look like whitespace.
    in.get();
    Picture p{width, height, Bytes(std::size_t(width) * std::size_t(height) * 3)};
    in.read(reinterpret_cast<char*>(p.bgr.data()), static_cast<std::streamsize>(p.bgr.size()));
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxValue, 255);
    // A file shorter than its header promises sets the fail bit in the read above and is caught
    // here.
    EXPECT_TRUE(in.good()) << path;
    // PPM stores red, green, blue and Picture holds blue, green, red, so 255 0 0 becomes 0 0 255.
    // Rows need no reversal, as both start at the top.
    for (std::size_t i = 0; i < p.bgr.size(); i += 3) std::swap(p.bgr[i], p.bgr[i + 2]);
    return p;
}

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes unformatted, whitespace included. A file that cannot
    // be opened gives an empty result, which the caller's size check catches.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ImageMagickFiles : public ::testing::TestWithParam<std::tuple<Source, Fixture>> {};

TEST_P(ImageMagickFiles, GiveExactlyThePixelsOfTheirSource) {
    const auto& [source, fixture] = GetParam();
    const std::string dir = std::string(FLARE_TEST_DATA) + "/bmp/";
    const Picture expected = readPpm(dir + fixture.picture);
    const Bytes file = slurp(dir + fixture.bmp);
    // Stops on a missing or stunted fixture before bytes 14 and 15, the low half of the header
    // size, are indexed.
    ASSERT_GE(file.size(), 54u);
    // Guards the fixture itself: it carries the header it is meant to.
    ASSERT_EQ(file[14] | file[15] << 8, static_cast<int>(fixture.headerSize));

    Outcome o;
    // Does not go through readVia, so the path constructor opens the fixture itself and not a
    // temporary copy.
    if (source == Source::Memory) {
        BMPReader reader(file.data(), file.size());
        o = collect(reader);
    } else {
        BMPReader reader((dir + fixture.bmp).c_str());
        o = collect(reader);
    }
    ASSERT_TRUE(o.valid) << flare::describeBMPError(o.error);
    EXPECT_EQ(o.width, expected.width);
    EXPECT_EQ(o.height, expected.height);
    EXPECT_EQ(o.pixels, expected.bgr);
}

// Each picture appears with a 40-byte and a 124-byte header and must give the same pixels from
// both. The BMP names must differ, since they name the tests.
const Fixture kFixtures[] = {
    {"rgb3x2.ppm", "rgb3x2-v3.bmp", 40},
    {"rgb3x2.ppm", "rgb3x2-v5.bmp", 124},
    {"ramp5x5.ppm", "ramp5x5-v3.bmp", 40},
    {"ramp5x5.ppm", "ramp5x5-v5.bmp", 124},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ImageMagickFiles,
                         ::testing::Combine(::testing::Values(Source::Memory, Source::File),
                                            ::testing::ValuesIn(kFixtures)),
                         [](const auto& test) {
                             std::string name = sourceName(std::get<0>(test.param)) + "_" +
                                                std::get<1>(test.param).bmp;
                             // Turns rgb3x2-v3.bmp into rgb3x2_v3_bmp, as hyphens and dots are not
                             // allowed in test names. The cast matters because isalnum is
                             // undefined for negative values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
