/*
 * Chooses a picture's codec from one table and joins it to the file reading and writing of
 * files.h. Reading goes by content: the bytes are loaded, each format's recogniser is asked in
 * turn, and the match decodes them. Writing goes by the path's extension, and the picture is
 * encoded in memory before any file is touched. The help and error texts are built from the same
 * table and limits, so they follow a change to either.
 */
#include "image_formats.h"

#include "codecs.h"
#include "files.h"

namespace flaretool {

// The order matters twice: lists shown to the user follow it, and recogniseFormat returns the
// first match. Lookups hand out pointers into this array, which stay valid while the program runs.
const FormatInfo kImageFormats[3] = {
    {ImageFormat::Png,
     "PNG",
     {"png", nullptr, nullptr},
     "8 or 16 bits, grey or colour, with or without alpha",
     "colour, 8 or 16 bits as the source, with its alpha",
     true,
     true,
     isPng,
     decodePng,
     encodePng},
    {ImageFormat::Jpeg,
     "JPEG",
     {"jpg", "jpeg", nullptr},
     "grey, colour or CMYK, turned as its EXIF orientation says",
     "colour, quality 92, no chroma subsampling",
     false,
     false,
     isJpeg,
     decodeJpeg,
     encodeJpeg},
    {ImageFormat::Bmp,
     "BMP",
     {"bmp", nullptr, nullptr},
     "24 or 32 bits, bottom-up or top-down, 32-bit alpha kept",
     "24-bit colour",
     false,
     false,
     isBmp,
     decodeBmp,
     encodeBmp},
};

// The sides are tested before the product, which can then be at most 2^30 and cannot overflow.
// 32768x4096 is exactly 2^27 pixels and passes; 32768x4097 does not.
bool pictureSizeAllowed(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

std::string pictureLimitText() {
    return "at most " + std::to_string(kMaxPictureSide) + " pixels a side and " +
           std::to_string(kMaxPicturePixels) + " pixels in all";
}

std::string tooLarge(const std::string& path, uint64_t width, uint64_t height) {
    return path + ": picture too large (" + std::to_string(width) + "x" + std::to_string(height) +
           "; the tool reads and writes " + pictureLimitText() + ")";
}

std::string formatTable() {
    std::string out;
    for (const FormatInfo& f : kImageFormats) {
        std::string name = f.name, extensions;
        for (const char* e : f.extensions)
            if (e != nullptr) extensions += (extensions.empty() ? "." : ", .") + std::string(e);
        // resize cuts as well as pads, so a longer name or list would lose its end. The longest
        // list now, ".jpg, .jpeg", has 11 characters and leaves one space before the next column.
        name.resize(6, ' ');
        extensions.resize(12, ' ');
        out += name + extensions + "reads " + f.reads + "; writes " + f.writes + "\n";
    }
    return out;
}

std::string extensionList() {
    std::vector<std::string> all;
    for (const FormatInfo& f : kImageFormats)
        for (const char* e : f.extensions)
            if (e != nullptr) all.push_back(std::string(".") + e);
    std::string out;
    // The extensions are gathered first because the separator depends on knowing the last one: of
    // four, the second and third get a comma and the fourth gets "or".
    for (size_t i = 0; i < all.size(); ++i)
        out += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
    return out;
}

const FormatInfo* formatForPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so shots.v2/frame has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = path.substr(dot + 1);
    // Only ASCII letters are lowered, whatever the locale, so a.PNG matches "png".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const FormatInfo& f : kImageFormats)
        for (const char* e : f.extensions)
            if (e != nullptr && ext == e) return &f;
    return nullptr;
}

const FormatInfo* recogniseFormat(const unsigned char* bytes, size_t length) {
    for (const FormatInfo& f : kImageFormats)
        if (f.recognise(bytes, length)) return &f;
    return nullptr;
}

// The name plays no part in the choice, so a JPEG called a.png is still decoded as a JPEG.
bool readImage(const std::string& path, Image& image, IoError& error) {
    std::vector<unsigned char> bytes;
    if (!readRegularFile(path, kMaxPictureFileBytes, bytes, error)) return false;
    const FormatInfo* format = recogniseFormat(bytes.data(), bytes.size());
    if (format == nullptr) {
        error.message = path + ": unsupported image format (the tool reads ";
        for (size_t i = 0; i < std::size(kImageFormats); ++i)
            error.message += std::string(i == 0                              ? ""
                                         : i + 1 == std::size(kImageFormats) ? " or "
                                                                             : ", ") +
                             kImageFormats[i].name;
        error.message += ")";
        return false;
    }
    return format->decode(path, bytes, image, error);
}

bool writeImage(const std::string& path, const Image& image, IoError& error) {
    const FormatInfo* format = formatForPath(path);
    if (format == nullptr) {
        error.message =
            "cannot tell the format of " + path + " from its name: use " + extensionList();
        return false;
    }
    // A negative side turns into a huge unsigned number in the cast and is refused by the side
    // limit.
    if (!pictureSizeAllowed(static_cast<uint64_t>(image.width),
                            static_cast<uint64_t>(image.height))) {
        error.message =
            tooLarge(path, static_cast<uint64_t>(image.width), static_cast<uint64_t>(image.height));
        return false;
    }
    // Planned before encoding, so a target that cannot be written is reported without the cost of
    // compressing the picture. If the encoding fails, an existing file is still untouched.
    OutputPlan plan;
    if (!planOutput(path, plan, error)) return false;
    std::vector<unsigned char> bytes;
    if (!format->encode(image, bytes, error)) return false;
    return writeOutput(plan, bytes, error);
}

}  // namespace flaretool
