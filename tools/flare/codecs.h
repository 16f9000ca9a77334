// The decoders and encoders behind the table of image formats.
#pragma once

#include "image_formats.h"

namespace flaretool {

bool isPng(const unsigned char* bytes, size_t length);
bool decodePng(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
               IoError& error);
// Throws std::bad_alloc when memory runs short, even on one thread.
bool encodePng(const Image& image, std::vector<unsigned char>& bytes, IoError& error);

// What encoding a picture takes at its peak besides the picture, and the
// threads it runs at once (the calling one included) when allowed threads.
struct EncodingCost {
    uint64_t bytes = 0;
    unsigned threads = 1;
};
EncodingCost pngEncodingCost(const Image& image, unsigned threads);

bool isJpeg(const unsigned char* bytes, size_t length);
bool decodeJpeg(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
                IoError& error);
bool encodeJpeg(const Image& image, std::vector<unsigned char>& bytes, IoError& error);

bool isBmp(const unsigned char* bytes, size_t length);
bool decodeBmp(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
               IoError& error);
bool encodeBmp(const Image& image, std::vector<unsigned char>& bytes, IoError& error);

// "PATH: picture too large (WxH; the tool reads and writes at most ...)"
std::string tooLarge(const std::string& path, uint64_t width, uint64_t height);

}  // namespace flaretool
