// Reading and writing the pictures the tool works on: PNG (libspng), JPEG
// (TurboJPEG) and 24-bit BMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flaretool {

enum class ImageFormat { Png, Jpeg, Bmp };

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
};

// A failure, with a message fit for the user (no trailing newline).
struct IoError {
    std::string message;
};

// Reads a PNG, JPEG or BMP file, recognised by its content. Returns false and
// fills error when the file cannot be read or is of no supported kind.
bool readImage(const std::string& path, Image& image, IoError& error);

// The format an output path asks for by its extension, or false.
bool formatForPath(const std::string& path, ImageFormat& format);

// Encodes the picture in memory. A 16-bit source is written as 16-bit PNG
// (colour widened from 8 bits, alpha as it was read).
bool encodeImage(const Image& image, ImageFormat format, std::vector<unsigned char>& bytes,
                 IoError& error);

// Writes bytes to path through a temporary file in the same folder and a
// rename, so that path is either left as it was or replaced whole.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                         IoError& error);

// encodeImage, then writeFileAtomically, to the format of path's extension.
bool writeImage(const std::string& path, const Image& image, IoError& error);

}  // namespace flaretool
