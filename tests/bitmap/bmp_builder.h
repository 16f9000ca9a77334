// Builds small BMP file images in memory for the bitmap tests, and writes
// them to temporary files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bmptest {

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
    Picture p{width, height, {}};
    for (int32_t i = 0; i < width * height; ++i) p.bgr.insert(p.bgr.end(), {b, g, r});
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

// A file in the test's temporary folder, removed again at scope exit.
class TempFile {
  public:
    explicit TempFile(const Bytes& contents, const std::string& stem = "bmp",
                      const std::string& suffix = ".bmp")
        : path_(uniquePath(stem, suffix)) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(f, nullptr) << path_;
        if (f == nullptr) return;
        if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), f);
        std::fclose(f);
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

    static std::string uniquePath(const std::string& stem, const std::string& suffix = ".bmp") {
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->name()) : std::string("test");
        for (char& c : name)
            if (c == '/') c = '_';
        return (std::filesystem::path(::testing::TempDir()) /
                (stem + "-" + std::to_string(::getpid()) + "-" + name + "-" +
                 std::to_string(serial++) + suffix))
            .string();
    }

  private:
    std::string path_;
};

}  // namespace bmptest
