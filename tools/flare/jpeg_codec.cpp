// JPEG through TurboJPEG: any warning of the decoder fails the read (a
// truncated or corrupt file would otherwise come out with grey areas), CMYK
// is converted, and the EXIF orientation is applied so that the picture is
// the one a viewer shows.
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "codecs.h"

namespace flaretool {
namespace {

using Handle = std::unique_ptr<void, int (*)(tjhandle)>;

uint32_t readU16(const unsigned char* p, bool little) {
    const uint32_t a = p[0], b = p[1];
    return little ? a | (b << 8u) : (a << 8u) | b;
}
uint32_t readU32(const unsigned char* p, bool little) {
    const uint32_t low = readU16(little ? p : p + 2, little);
    const uint32_t high = readU16(little ? p + 2 : p, little);
    return low | (high << 16u);
}

// The orientation tag of the file's EXIF block (1 to 8), or 1 when there is
// none or it makes no sense.
int exifOrientation(const std::vector<unsigned char>& bytes) {
    size_t at = 2;  // past SOI
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
        const unsigned marker = bytes[at + 1];
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // image data: no more metadata
        const size_t length = readU16(&bytes[at + 2], false);
        if (length < 2 || at + 2 + length > bytes.size()) break;
        const unsigned char* segment = &bytes[at + 4];
        const size_t size = length - 2;
        if (marker == 0xE1 && size >= 14 && std::memcmp(segment, "Exif\0\0", 6) == 0) {
            const unsigned char* tiff = segment + 6;
            const size_t tiffSize = size - 6;
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
            if (readU16(tiff + 2, little) != 42) return 1;
            const uint64_t ifd = readU32(tiff + 4, little);
            if (ifd + 2 > tiffSize) return 1;
            const uint32_t entries = readU16(tiff + ifd, little);
            for (uint32_t i = 0; i < entries; ++i) {
                const uint64_t entry = ifd + 2 + uint64_t{12} * i;
                if (entry + 12 > tiffSize) return 1;
                if (readU16(tiff + entry, little) != 0x0112) continue;
                // A SHORT, stored in the first two bytes of the value field.
                if (readU16(tiff + entry + 2, little) != 3) return 1;
                const uint32_t value = readU16(tiff + entry + 8, little);
                return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
            }
            return 1;
        }
        at += 2 + length;
    }
    return 1;
}

// Whether a file is large enough for the size it claims: in a Huffman-coded
// file every 8x8 block of the first component takes at least one bit of the
// first scan. (A header claiming a huge picture over a few kilobytes would
// otherwise take the whole picture's memory before the data runs out.) A
// quarter of that is required, for any sampling. Arithmetic coding could in
// principle go lower, but no real picture does, and its decoder reads a
// stream that ends early as zeros without a warning, so a cut file could not
// be told from a whole one: the same bound holds for every frame type.
bool enoughDataFor(const std::vector<unsigned char>& bytes, uint64_t width, uint64_t height) {
    const uint64_t blocks = ((width + 7) / 8) * ((height + 7) / 8);
    return uint64_t{bytes.size()} * 8 * 4 >= blocks;
}

// Turns the stored raster into the picture as shown for an EXIF orientation.
void orient(Image& image, int orientation) {
    if (orientation == 1) return;
    const size_t w = static_cast<size_t>(image.width), h = static_cast<size_t>(image.height);
    const bool swapped = orientation >= 5;
    const size_t outW = swapped ? h : w, outH = swapped ? w : h;
    std::vector<unsigned char> out(image.bgr.size());
    for (size_t y = 0; y < outH; ++y)
        for (size_t x = 0; x < outW; ++x) {
            size_t sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(&out[3 * (y * outW + x)], &image.bgr[3 * (sy * w + sx)], 3);
        }
    image.bgr.swap(out);
    image.width = static_cast<int32_t>(outW);
    image.height = static_cast<int32_t>(outH);
}

}  // namespace

bool isJpeg(const unsigned char* bytes, size_t length) {
    return length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool decodeJpeg(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
                IoError& error) {
    Handle tj(tjInitDecompress(), tjDestroy);
    if (!tj) {
        error.message = "cannot start the JPEG decoder";
        return false;
    }
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsamp, &colorspace) != 0) {
        error.message = path + ": not a readable JPEG (" + tjGetErrorStr2(tj.get()) + ")";
        return false;
    }
    if (!pictureSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        error.message = tooLarge(path, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
        return false;
    }
    if (!enoughDataFor(bytes, static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        error.message = path + ": damaged or truncated JPEG (it claims " + std::to_string(width) +
                        "x" + std::to_string(height) + " pixels, far more than its " +
                        std::to_string(bytes.size()) + " bytes can hold)";
        return false;
    }
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<unsigned char> samples(pixels * (cmyk ? 4 : 3));
    const int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(tj.get(), data, size, samples.data(), width, width * (cmyk ? 4 : 3), height,
                      cmyk ? TJPF_CMYK : TJPF_BGR, flags) != 0) {
        const bool warning = tjGetErrorCode(tj.get()) == TJERR_WARNING;
        error.message = path +
                        (warning ? ": damaged or truncated JPEG (" : ": not a readable JPEG (") +
                        tjGetErrorStr2(tj.get()) + ")";
        return false;
    }
    image.width = width;
    image.height = height;
    image.alpha.clear();
    image.alpha16.clear();
    image.sourceBits = 8;
    if (cmyk) {
        // The inverted CMYK of Adobe's JPEGs, as TurboJPEG hands it over:
        // each colour is the ink's complement scaled by the black's.
        image.bgr.resize(pixels * 3);
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned k = samples[4 * i + 3];
            for (size_t c = 0; c < 3; ++c)
                image.bgr[3 * i + 2 - c] =
                    static_cast<unsigned char>((samples[4 * i + c] * k + 127u) / 255u);
        }
    } else {
        image.bgr.swap(samples);
    }
    orient(image, exifOrientation(bytes));
    return true;
}

bool encodeJpeg(const Image& image, std::vector<unsigned char>& out, IoError& error) {
    Handle tj(tjInitCompress(), tjDestroy);
    if (!tj) {
        error.message = "cannot start the JPEG encoder";
        return false;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Full chroma resolution: thin coloured rings and streaks smear at 4:2:0.
    if (tjCompress2(tj.get(), image.bgr.data(), image.width, image.width * 3, image.height,
                    TJPF_BGR, &jpeg, &size, TJSAMP_444, 92, TJFLAG_ACCURATEDCT) != 0) {
        error.message = std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get());
        if (jpeg) tjFree(jpeg);
        return false;
    }
    out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return true;
}

}  // namespace flaretool
