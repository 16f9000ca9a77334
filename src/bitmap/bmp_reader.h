// Reads an uncompressed 24-bit BMP file into a top-down BGR pixel buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace flare {

// Why a file was not accepted.
enum class BMPError {
    None,
    CannotOpen,         // the file could not be opened (or is a folder)
    NotBMP,             // no "BM" signature
    UnsupportedHeader,  // information header shorter than 40 bytes
    NotTwentyFourBit,   // bits per pixel other than 24
    Compressed,         // compression other than 0
    BadDimensions,      // width or height 0 or less, or too large
    BadPixelOffset,     // pixel data would start inside the headers
    Truncated,          // fewer bytes than the headers promise
    OutOfMemory,
};

const char* describeBMPError(BMPError error);

struct BMPFileHeader {
    uint16_t signature;
    uint32_t fileSize;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t pixelOffset;
};

struct BMPInfoHeader {
    uint32_t headerSize;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitsPerPixel;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xResolution;
    int32_t yResolution;
    uint32_t coloursUsed;
    uint32_t importantColours;
};

// An opened BMP file whose headers have been checked; its pixels are read
// later, a few rows at a time, so that a caller can refuse the file from its
// headers alone and never hold the whole pixel area.
class BMPSource {
  public:
    explicit BMPSource(const char* path);
    // A file image already in memory; the bytes must outlive the source.
    BMPSource(const unsigned char* bytes, std::size_t length);
    ~BMPSource();
    BMPSource(const BMPSource&) = delete;
    BMPSource& operator=(const BMPSource&) = delete;

    bool isValid() const { return error == BMPError::None; }
    BMPError getError() const { return error; }
    int32_t getWidth() const { return infoHeader.width; }
    int32_t getHeight() const { return infoHeader.height; }
    const BMPFileHeader& getFileHeader() const { return fileHeader; }
    const BMPInfoHeader& getInfoHeader() const { return infoHeader; }

    // Called for every pixel row in file order (the bottom row first) with
    // its index from the top and its width * 3 BGR bytes.
    using RowVisitor = void (*)(void* context, int32_t row, const unsigned char* bgr);
    // Reads the pixel rows once. False (with the error set to Truncated or
    // OutOfMemory) when the file ends early or no read buffer can be had.
    bool readRows(RowVisitor visit, void* context);

  private:
    BMPFileHeader fileHeader{};
    BMPInfoHeader infoHeader{};
    std::FILE* file = nullptr;
    const unsigned char* memory = nullptr;
    BMPError error = BMPError::CannotOpen;
};

class BMPReader {
  public:
    // Does all the work: opens, checks and reads the file, and closes it.
    explicit BMPReader(const char* path);
    // Reads a file image already in memory (for tests and fuzzing).
    BMPReader(const unsigned char* bytes, std::size_t length);
    ~BMPReader();
    BMPReader(const BMPReader&) = delete;
    BMPReader& operator=(const BMPReader&) = delete;

    int32_t getWidth() const { return infoHeader.width; }
    int32_t getHeight() const { return infoHeader.height; }
    // width * height * 3 bytes, top row first, BGR, no padding.
    const unsigned char* getPixels() const { return pixels; }
    bool isValid() const { return valid; }
    BMPError getError() const { return error; }

  private:
    void readFrom(BMPSource& source);

    BMPFileHeader fileHeader{};
    BMPInfoHeader infoHeader{};
    unsigned char* pixels = nullptr;
    bool valid = false;
    BMPError error = BMPError::CannotOpen;
};

}  // namespace flare
