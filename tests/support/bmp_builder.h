// Builds BMP file images in memory, for every test and test program that
// needs a bitmap: pictures are given top row first, the builder stores them
// bottom row first with padded rows, and a layout changes any header field.
// Plain C++ (no test framework), so that the Windows test programs use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flare_test {

using Bytes = std::vector<unsigned char>;

// A picture of width x height pixels, top row first, BGR, no padding.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    Bytes bgr;
};

// Every pixel's three bytes differ from its neighbours', so a shift by a
// byte, a row or a channel shows.
inline Picture patterned(int32_t width, int32_t height) {
    Picture p{width, height, {}};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                p.bgr.push_back(static_cast<unsigned char>(1 + c + 3 * x + 37 * y));
    return p;
}

inline Picture filled(int32_t width, int32_t height, unsigned char b, unsigned char g,
                      unsigned char r) {
    Picture p{width, height,
              Bytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)};
    for (std::size_t i = 0; i < p.bgr.size(); i += 3) {
        p.bgr[i] = b;
        p.bgr[i + 1] = g;
        p.bgr[i + 2] = r;
    }
    return p;
}

// A picture whose pixel (x, y), y counted from the top, is pixel(x, y): an
// array-like {blue, green, red}.
template <class PixelFn>
Picture painted(int32_t width, int32_t height, PixelFn pixel) {
    Picture p{width, height, {}};
    p.bgr.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const auto bgr = pixel(x, y);
            for (std::size_t c = 0; c < 3; ++c) p.bgr.push_back(static_cast<unsigned char>(bgr[c]));
        }
    return p;
}

struct Layout {
    uint32_t infoHeaderSize = 40;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t gap = 0;                       // bytes between the headers and the rows
    std::optional<uint32_t> pixelOffset{};  // overrides 14 + infoHeaderSize + gap
    std::optional<int32_t> width{};         // override the picture's in the header
    std::optional<int32_t> height{};
    unsigned char filler = 0xA5;  // header tail, gap and row padding
};

inline void put16(Bytes& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// The file image of `picture`, stored bottom row first with rows padded to
// four bytes. The filler byte, not zero, lands wherever the reader must not
// look, so reading it shows up as a wrong pixel.
inline Bytes makeBmp(const Picture& picture, const Layout& layout = {}) {
    const std::size_t headers = 14 + std::size_t{layout.infoHeaderSize};
    const std::size_t start = headers + layout.gap;
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3;
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const std::size_t rows = static_cast<std::size_t>(picture.height);
    Bytes b(std::max<std::size_t>(start + rows * stride, 54), layout.filler);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 6, 0);
    put32(b, 10, layout.pixelOffset.value_or(static_cast<uint32_t>(start)));
    put32(b, 14, layout.infoHeaderSize);
    put32(b, 18, static_cast<uint32_t>(layout.width.value_or(picture.width)));
    put32(b, 22, static_cast<uint32_t>(layout.height.value_or(picture.height)));
    put16(b, 26, 1);
    put16(b, 28, layout.bitsPerPixel);
    put32(b, 30, layout.compression);
    put32(b, 34, static_cast<uint32_t>(rows * stride));
    for (std::size_t at = 38; at < 54; at += 4) put32(b, at, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t stored = rows - 1 - y;
        std::copy_n(picture.bgr.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes,
                    b.begin() + static_cast<std::ptrdiff_t>(start + stored * stride));
    }
    return b;
}

// The 54 header bytes of a 24-bit bottom-up BMP of width x height pixels,
// with the file and pixel-area sizes its rows take: for files whose rows the
// caller writes one at a time, or leaves as a hole in a sparse file.
inline Bytes bmpHeaders(int32_t width, int32_t height) {
    Layout layout;
    layout.width = width;
    layout.height = height;
    Bytes headers = makeBmp(filled(1, 1, 255, 255, 255), layout);
    headers.resize(54);
    const uint64_t stride = (uint64_t(width < 0 ? 0 : width) * 3 + 3) / 4 * 4;
    const uint64_t area = stride * uint64_t(height < 0 ? 0 : height);
    put32(headers, 2, static_cast<uint32_t>(54 + area));
    put32(headers, 34, static_cast<uint32_t>(area));
    return headers;
}

// The file image as a byte string, for fixtures kept in strings.
inline std::string asString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace flare_test
