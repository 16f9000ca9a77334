// The decoders and encoders behind the table of image formats.
#pragma once

#include "image_formats.h"

namespace flaretool {

bool isPng(const unsigned char* bytes, size_t length);
bool decodePng(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
               IoError& error);
bool encodePng(const Image& image, std::vector<unsigned char>& bytes, IoError& error);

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
