#include "bitmap/bmp_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/input_file.h"
#include "util/limits.h"

namespace flare {

namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint16_t kSignature = 0x4D42;  // "BM", little-endian

uint16_t readU16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 as an int would run into the sign bit. Bytes 36 00 00 00 give 54.
uint32_t readU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t readS32(const unsigned char* p) {
    return static_cast<int32_t>(readU32(p));
}

// Fields are picked out by byte offset rather than by overlaying a struct, so neither padding nor
// the host's byte order matters. h must have all 54 bytes; after a short read the missing ones are
// zero.
void decodeHeaders(const unsigned char* h, BMPFileHeader& file, BMPInfoHeader& info) {
    file.signature = readU16(h + 0);
    file.fileSize = readU32(h + 2);
    file.reserved1 = readU16(h + 6);
    file.reserved2 = readU16(h + 8);
    file.pixelOffset = readU32(h + 10);
    info.headerSize = readU32(h + 14);
    info.width = readS32(h + 18);
    info.height = readS32(h + 22);
    info.planes = readU16(h + 26);
    info.bitsPerPixel = readU16(h + 28);
    info.compression = readU32(h + 30);
    info.imageSize = readU32(h + 34);
    info.xResolution = readS32(h + 38);
    info.yResolution = readS32(h + 42);
    info.coloursUsed = readU32(h + 46);
    info.importantColours = readU32(h + 50);
}

// Stored rows are padded to a multiple of four bytes.
uint64_t strideOf(int32_t width) {
    // 64-bit arithmetic keeps three times a large width from wrapping. Width 5 gives 15 bytes,
    // rounded up to 16; width 4 gives 12 and stays 12.
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u;
    return (rowBytes + 3u) & ~uint64_t{3};
}

// Checks the first `got` header bytes (the rest of `header` is zero) in the
// order a reader meets the fields. `length` is the whole file's size, so
// that a truncated file is refused before anything is allocated.
BMPError checkHeaders(const unsigned char* header, std::size_t got, uint64_t length,
                      BMPFileHeader& file, BMPInfoHeader& info) {
    decodeHeaders(header, file, info);
    if (got < 2 || file.signature != kSignature) return BMPError::NotBMP;
    // Bytes 14 to 17 hold the header size, so 18 bytes are needed before that field can be judged.
    if (got < kFileHeaderBytes + 4) return BMPError::Truncated;
    // The 12-byte core header keeps its fields elsewhere; larger headers
    // begin with the 40-byte layout.
    if (info.headerSize < kInfoHeaderBytes) return BMPError::UnsupportedHeader;
    if (got < kHeaderBytes) return BMPError::Truncated;
    if (info.bitsPerPixel != 24) return BMPError::NotTwentyFourBit;
    if (info.compression != 0) return BMPError::Compressed;
    // Negative heights (top-down files) are refused too; the map's byte size
    // must fit a signed 32-bit integer on every platform.
    if (info.width <= 0 || info.height <= 0) return BMPError::BadDimensions;
    // Both factors are positive by now, so the 64-bit product cannot overflow.
    const int64_t cells = static_cast<int64_t>(info.width) * info.height;
    if (cells > kMaxMapCells) return BMPError::BadDimensions;
    // The sum is 64-bit because a header size near 2^32 would wrap to a small number and let the
    // offset pass. With a 40-byte header the smallest offset accepted is 54.
    if (file.pixelOffset < kFileHeaderBytes + static_cast<uint64_t>(info.headerSize)) {
        return BMPError::BadPixelOffset;
    }
    // One past the last stored row, its padding included. A 2 x 2 picture at offset 54 has a
    // stride of 8 and needs 54 + 2 * 8 = 70 bytes.
    const uint64_t end =
        file.pixelOffset + static_cast<uint64_t>(info.height) * strideOf(info.width);
    if (length < end) return BMPError::Truncated;
    return BMPError::None;
}

// Returns 0 on success. The wide variant is used on Windows because long is 32 bits there and the
// offset can be up to 4 GiB.
int seekTo(std::FILE* file, uint32_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

}  // namespace

// Returns string literals, which the caller must not free. The switch has no default, so a
// compiler can warn when a new enumerator lacks its text.
const char* describeBMPError(BMPError error) {
    switch (error) {
        case BMPError::None:
            return "no error";
        case BMPError::CannotOpen:
            return "the file cannot be opened";
        case BMPError::NotBMP:
            return "not a BMP file";
        case BMPError::UnsupportedHeader:
            return "information header shorter than 40 bytes";
        case BMPError::NotTwentyFourBit:
            return "not 24 bits per pixel";
        case BMPError::Compressed:
            return "compressed";
        case BMPError::BadDimensions:
            return "width or height out of range";
        case BMPError::BadPixelOffset:
            return "pixel data offset inside the headers";
        case BMPError::Truncated:
            return "file shorter than its headers promise";
        case BMPError::OutOfMemory:
            return "out of memory";
    }
    return "unknown error";
}

BMPSource::BMPSource(const char* path) {
    // Only regular files, decided on the opened file: a named pipe is not
    // waited for, and a device may never end.
    uint64_t length = 0;
    file = openInput(path, InputKinds::RegularFiles, &length);
    if (file == nullptr) return;  // error stays CannotOpen
    // The rows are read in large blocks that need no stdio buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);

    unsigned char header[kHeaderBytes] = {};
    const std::size_t got = std::fread(header, 1, kHeaderBytes, file);
    if (got == 0 && std::ferror(file)) {
        std::fclose(file);
        file = nullptr;
        return;
    }
    error = checkHeaders(header, got, length, fileHeader, infoHeader);
    if (error != BMPError::None) {
        std::fclose(file);
        file = nullptr;
    }
}

BMPSource::BMPSource(const unsigned char* bytes, std::size_t length) {
    // Null with a length is no file at all; null and empty is an empty file,
    // as an empty file on disk would be.
    if (bytes == nullptr && length != 0) return;  // error stays CannotOpen
    unsigned char header[kHeaderBytes] = {};
    const std::size_t got = std::min(length, kHeaderBytes);
    if (got != 0) std::memcpy(header, bytes, got);
    error = checkHeaders(header, got, length, fileHeader, infoHeader);
    // The pointer is kept, not the bytes, so the caller's buffer must outlive every readRows call.
    if (error == BMPError::None) memory = bytes;
}

BMPSource::~BMPSource() {
    if (file != nullptr) std::fclose(file);
}

// Rows are stored bottom first, so the r-th stored row is reported as rows - 1 - r: three rows
// arrive as 2, 1, 0. When a read fails midway the callback has already seen some rows, so a false
// result means discarding them.
bool BMPSource::readRows(RowVisitor visit, void* context) {
    if (error != BMPError::None) return false;
    const std::size_t stride = static_cast<std::size_t>(strideOf(infoHeader.width));
    const int32_t rows = infoHeader.height;
    if (memory != nullptr) {
        // No bounds are checked here, as checkHeaders has already shown that all rows lie within
        // length.
        const unsigned char* stored = memory + fileHeader.pixelOffset;
        for (int32_t r = 0; r < rows; ++r) {
            visit(context, rows - 1 - r, stored + static_cast<std::size_t>(r) * stride);
        }
        return true;
    }
    if (file == nullptr) return false;
    // A block of whole rows, about 256 KiB, however wide the picture.
    constexpr std::size_t kBlockBytes = 256 * 1024;
    // A width of 100 has a stride of 300, giving 873 rows a block. A row wider than the block size
    // still gets a block of one row.
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / stride);
    unsigned char* block = static_cast<unsigned char*>(std::malloc(rowsPerBlock * stride));
    if (block == nullptr) {
        error = BMPError::OutOfMemory;
        return false;
    }
    const uint32_t offset = fileHeader.pixelOffset;
    // The constructor has consumed exactly 54 bytes, so pixels that start there need no seek.
    bool complete = offset == kHeaderBytes || seekTo(file, offset) == 0;
    for (int32_t r = 0; complete && r < rows;) {
        const std::size_t n = std::min(rowsPerBlock, static_cast<std::size_t>(rows - r));
        if (std::fread(block, 1, n * stride, file) != n * stride) {
            complete = false;
            break;
        }
        // The inner loop advances r as well. The block is overwritten by the next read, so a
        // callback must not keep the row pointer.
        for (std::size_t i = 0; i < n; ++i, ++r) visit(context, rows - 1 - r, block + i * stride);
    }
    std::free(block);
    std::fclose(file);
    file = nullptr;
    if (!complete) error = BMPError::Truncated;
    return complete;
}

namespace {

// rowBytes is width * 3 without padding, so it can be smaller than the stride of the rows being
// copied.
struct PixelCopy {
    unsigned char* pixels;
    std::size_t rowBytes;
};

void copyRow(void* context, int32_t row, const unsigned char* bgr) {
    const PixelCopy& copy = *static_cast<const PixelCopy*>(context);
    std::memcpy(copy.pixels + static_cast<std::size_t>(row) * copy.rowBytes, bgr, copy.rowBytes);
}

}  // namespace

// Called once from each constructor with a source local to it. pixels and valid are set only after
// every row has arrived, so a partly filled buffer is freed and never exposed.
void BMPReader::readFrom(BMPSource& source) {
    fileHeader = source.getFileHeader();
    infoHeader = source.getInfoHeader();
    error = source.getError();
    if (error != BMPError::None) return;
    const std::size_t rowBytes = static_cast<std::size_t>(infoHeader.width) * 3u;
    const std::size_t rows = static_cast<std::size_t>(infoHeader.height);
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(rowBytes * rows));
    if (buffer == nullptr) {
        error = BMPError::OutOfMemory;
        return;
    }
    PixelCopy copy{buffer, rowBytes};
    if (!source.readRows(copyRow, &copy)) {
        std::free(buffer);
        error = source.getError();
        return;
    }
    pixels = buffer;
    valid = true;
}

BMPReader::BMPReader(const char* path) {
    BMPSource source(path);
    readFrom(source);
}

BMPReader::BMPReader(const unsigned char* bytes, std::size_t length) {
    BMPSource source(bytes, length);
    readFrom(source);
}

BMPReader::~BMPReader() {
    std::free(pixels);
}

}  // namespace flare
