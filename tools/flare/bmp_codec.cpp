// BMP pictures: 24- and 32-bit, bottom-up or top-down, uncompressed or with
// bit fields. (Element bitmaps for registerflare are the library's business:
// it accepts 24-bit uncompressed ones only.)
#include <cstring>

#include "codecs.h"

namespace flaretool {
namespace {

// BMP fields are little-endian, so the value is put together byte by byte and does not depend on
// the host's byte order. The caller must have checked that both bytes exist.
uint32_t u16(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8u);
}
// u16 returns uint32_t, so the upper half can be shifted by 16 without overflowing a signed int.
uint32_t u32(const unsigned char* p) {
    return u16(p) | (u16(p + 2) << 16u);
}

// A channel given by a bit mask of exactly 8 contiguous bits, or absent.
struct Channel {
    uint32_t shift = 0;
    bool present = false;
};

// Turns a mask into a shift: 0x00FF0000 moves right 16 times to 0xFF, giving shift 16, while
// 0x7C00 ends as 0x1F and is refused. An empty mask succeeds with an absent channel, so the caller
// has to test present where a channel is required.
bool channelFromMask(uint32_t mask, Channel& channel) {
    // A zero mask must leave here, as the loop below waits for a set bit and would never end.
    if (mask == 0) {
        channel = Channel{};
        return true;
    }
    uint32_t shift = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    if (mask != 0xFFu) return false;
    channel = Channel{shift, true};
    return true;
}

void put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool isBmp(const unsigned char* bytes, size_t length) {
    return length >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

bool decodeBmp(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
               IoError& error) {
    const auto refuse = [&](const std::string& why) {
        error.message = path + ": " + why;
        return false;
    };
    // 14 bytes of file header and 40 of picture header. Every fixed offset read below lies within
    // these 54 bytes.
    if (bytes.size() < 14 + 40)
        return refuse("not a readable BMP (the file ends inside its header)");
    const unsigned char* p = bytes.data();
    const uint32_t dataOffset = u32(p + 10);
    const uint32_t headerSize = u32(p + 14);
    // Added in 64 bits, since a header size near the 32-bit maximum would otherwise wrap and pass.
    if (headerSize < 40 || 14 + uint64_t{headerSize} > bytes.size())
        return refuse("not a readable BMP (header of " + std::to_string(headerSize) +
                      " bytes; the tool reads Windows BMPs with headers of 40 bytes or more)");
    // Both sizes are signed 32-bit fields, widened so that negating the lowest possible height
    // does not overflow.
    const int64_t width = static_cast<int32_t>(u32(p + 18));
    const int64_t rawHeight = static_cast<int32_t>(u32(p + 22));
    const uint32_t planes = u16(p + 26);
    const uint32_t bits = u16(p + 28);
    const uint32_t compression = u32(p + 30);
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -rawHeight : rawHeight;
    if (planes != 1) return refuse("not a readable BMP (" + std::to_string(planes) + " planes)");
    if (bits != 24 && bits != 32)
        return refuse("BMP of " + std::to_string(bits) +
                      " bits per pixel; the tool reads 24- and 32-bit BMPs");
    // 0: plain samples; 3 and 6: samples placed by bit masks.
    const bool masked = compression == 3 || compression == 6;
    // Bit masks are taken at 32 bits only; a 24-bit file must be plain.
    if (compression != 0 && !(masked && bits == 32))
        return refuse("compressed BMP (compression " + std::to_string(compression) +
                      "); the tool reads uncompressed 24- and 32-bit BMPs");
    if (width <= 0 || height <= 0)
        return refuse("not a readable BMP (it claims a size of " + std::to_string(width) + "x" +
                      std::to_string(rawHeight) + ")");
    // Checked before the row arithmetic and before anything is allocated for the claimed size.
    if (!pictureSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        error.message = tooLarge(path, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
        return false;
    }
    // The layout of a plain 32-bit pixel read as a little-endian number: blue in the lowest byte,
    // red in the third. Alpha is marked absent, yet its shift of 24 still serves the plain case
    // below.
    Channel red{16, true}, green{8, true}, blue{0, true}, alpha{24, false};
    if (masked) {
        // The masks follow a 40-byte header, or are part of a longer one.
        const uint64_t at = 14 + 40;
        // A header of 56 bytes has room for four masks after its first 40. Otherwise, with
        // compression 3, only the three colour masks are read and alpha counts as absent.
        const bool withAlpha = compression == 6 || headerSize >= 56;
        if (at + (withAlpha ? 16 : 12) > bytes.size())
            return refuse("not a readable BMP (the file ends inside its bit masks)");
        // Alpha may be absent, but a picture without one of its colours is refused.
        if (!channelFromMask(u32(p + at), red) || !channelFromMask(u32(p + at + 4), green) ||
            !channelFromMask(u32(p + at + 8), blue) ||
            !channelFromMask(withAlpha ? u32(p + at + 12) : 0, alpha) || !red.present ||
            !green.present || !blue.present)
            return refuse("BMP with bit masks other than 8 bits a channel; not read");
    }
    // Rows are padded to whole groups of 4 bytes. A 24-bit row 5 pixels wide has 120 bits: (120 +
    // 31) / 32 is 4, times 4 makes 16 bytes for 15 of samples.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t need = stride * static_cast<uint64_t>(height);
    // The offset is compared first because the subtraction is unsigned and would wrap if it lay
    // past the end.
    if (dataOffset > bytes.size() || bytes.size() - dataOffset < need)
        return refuse("not a readable BMP (the file ends before its last row)");

    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Each refusal comes before this point, so a refused file leaves image as it was. The alpha
    // vectors are cleared because image may hold an earlier picture.
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.bgr.resize(w * h * 3);
    image.alpha.clear();
    image.alpha16.clear();
    image.sourceBits = 8;
    // A plain 32-bit BMP keeps its fourth byte as alpha unless every one is
    // 0, as in files whose writers leave it unused.
    bool anyAlpha = false;
    std::vector<unsigned char> alphaSamples;
    // Stays empty for 24-bit files and for masks without alpha; the pixel loop uses that emptiness
    // as its sign to skip alpha.
    if (bits == 32 && (alpha.present || !masked)) alphaSamples.resize(w * h);
    for (size_t row = 0; row < h; ++row) {
        // image has its top row first. In a bottom-up file of 3 rows, row 0 comes from file row 2.
        const unsigned char* src = p + dataOffset + stride * (topDown ? row : h - 1 - row);
        unsigned char* dst = image.bgr.data() + 3 * w * row;
        if (bits == 24) {
            // The file's samples are already in blue, green, red order. Only 3 * w bytes are
            // taken, which leaves out the row's padding.
            std::memcpy(dst, src, 3 * w);
            continue;
        }
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = u32(src + 4 * x);
            // The cast keeps the low 8 bits, which is the whole channel because only 8-bit masks
            // are accepted.
            dst[3 * x + 0] = static_cast<unsigned char>(v >> blue.shift);
            dst[3 * x + 1] = static_cast<unsigned char>(v >> green.shift);
            dst[3 * x + 2] = static_cast<unsigned char>(v >> red.shift);
            if (!alphaSamples.empty()) {
                const auto a = static_cast<unsigned char>(v >> alpha.shift);
                alphaSamples[w * row + x] = a;
                anyAlpha = anyAlpha || a != 0;
            }
        }
    }
    // Alpha declared by a mask is kept even when every sample is 0; only the plain layout depends
    // on anyAlpha.
    if (masked ? alpha.present : anyAlpha) image.alpha.swap(alphaSamples);
    return true;
}

// Writes a 54-byte header and then 24-bit rows, so alpha is not stored. bgr must hold width *
// height * 3 bytes.
bool encodeBmp(const Image& image, std::vector<unsigned char>& out, IoError&) {
    // Rounds the row up to a multiple of 4: 15 bytes become 16, and 12 stay 12.
    const uint64_t row = (static_cast<uint64_t>(image.width) * 3 + 3) & ~uint64_t{3};
    const uint64_t pixelBytes = row * static_cast<uint64_t>(image.height);
    out.clear();
    out.reserve(static_cast<size_t>(pixelBytes) + 54);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(pixelBytes + 54));
    put32(out, 0);
    // Offset of the pixels, directly after the 14-byte file header and the 40-byte picture header
    // that starts with the next field.
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(image.width));
    put32(out, static_cast<uint32_t>(image.height));  // positive: bottom row first
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(pixelBytes));
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    const size_t stride = static_cast<size_t>(image.width) * 3;
    // y is signed so that the loop can end by passing below 0.
    for (int32_t y = image.height - 1; y >= 0; --y) {
        const unsigned char* src = image.bgr.data() + stride * static_cast<size_t>(y);
        out.insert(out.end(), src, src + stride);
        for (uint64_t pad = stride; pad < row; ++pad) out.push_back(0);
    }
    return true;
}

}  // namespace flaretool
