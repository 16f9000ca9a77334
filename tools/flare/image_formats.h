// The pictures the tool reads and writes: one table of formats, which also
// gives the help text and the README their list, and one size limit for
// every picture in and out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flaretool {

// Every picture read or written holds at most this many pixels a side and
// in all (16384 x 8192, or 11585 x 11585); both are checked from a file's
// header before any pixel memory is taken.
inline constexpr uint32_t kMaxPictureSide = 32768;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 27;

bool pictureSizeAllowed(uint64_t width, uint64_t height);
// "at most 32768 pixels a side and 134217728 pixels in all"
std::string pictureLimitText();

// A picture in the library's layout (BGR, 3 bytes per pixel, stride width * 3)
// plus, when the source had one, its alpha channel kept aside untouched.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> bgr;
    // One sample per pixel; empty when the source has no alpha. alpha16 holds
    // the samples of a 16-bit PNG, alpha those of every other source.
    std::vector<unsigned char> alpha;
    std::vector<uint16_t> alpha16;
    int sourceBits = 8;  // bits per sample of the source
    bool hasAlpha() const { return !alpha.empty() || !alpha16.empty(); }
    size_t bytes() const { return bgr.size() + alpha.size() + 2 * alpha16.size(); }
};

// A failure, with a message fit for the user (no trailing newline).
struct IoError {
    std::string message;
};

enum class ImageFormat { Png, Jpeg, Bmp };

using Recogniser = bool (*)(const unsigned char* bytes, size_t length);
using Decoder = bool (*)(const std::string& path, const std::vector<unsigned char>& bytes,
                         Image& image, IoError& error);
// Encodes the picture in memory. A 16-bit source is written as 16-bit where
// the format can hold it (colour widened from 8 bits, alpha as it was read).
using Encoder = bool (*)(const Image& image, std::vector<unsigned char>& bytes, IoError& error);

struct FormatInfo {
    ImageFormat format;
    const char* name;           // "PNG"
    const char* extensions[3];  // lower case, the usual one first; null-padded
    const char* reads;          // what the tool reads of it, for the user
    const char* writes;         // what the tool writes
    bool keepsAlpha;            // whether an output holds the alpha channel
    bool keepsSixteenBits;      // whether an output holds 16 bits per channel
    Recogniser recognise;
    Decoder decode;
    Encoder encode;
};

// Threads an encoder may start for one picture, on the calling thread; 0 for
// one per core. Workers that each encode a picture of their own share the
// cores out through it.
inline thread_local unsigned encoderThreads = 0;

// Every format, in the order the tool lists them.
extern const FormatInfo kImageFormats[3];

// One line per format: "PNG   .png         reads ...; writes ...".
std::string formatTable();
// ".png, .jpg, .jpeg or .bmp"
std::string extensionList();
// The format of a path's extension, or null.
const FormatInfo* formatForPath(const std::string& path);
// The format of a file's first bytes, or null.
const FormatInfo* recogniseFormat(const unsigned char* bytes, size_t length);

// The largest file a picture may come from: an uncompressed 32-bit picture
// of the largest size allowed, with room for its headers.
inline constexpr uint64_t kMaxPictureFileBytes = kMaxPicturePixels * 4 + (uint64_t{1} << 20);

// Reads a picture of any format in the table, recognised by its content.
// Returns false and fills error when the file cannot be read, is no regular
// file, is too large or is of no supported kind.
bool readImage(const std::string& path, Image& image, IoError& error);

// Encodes to the format of path's extension and writes it as every output is
// written (see files.h): a temporary file in the same folder, then a rename.
bool writeImage(const std::string& path, const Image& image, IoError& error);

}  // namespace flaretool
