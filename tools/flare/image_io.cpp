/*
 * Loads pictures into an Image and writes them back out. Reading pulls the file into memory, picks
 * a decoder from its first bytes and leaves packed 8-bit BGR rows, top row first, with
 * transparency in a separate plane of 8 or 16 bits. Writing goes the other way: the path's
 * extension picks an encoder, the encoder builds the complete file in memory, and only then is the
 * disk touched, through a temporary file renamed over the target. Failures return false, with the
 * text for the user placed in the IoError by the step that failed.
 */
#include "image_io.h"

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bitmap/bmp_reader.h"

namespace flaretool {
namespace {

// Pictures larger than this are refused before any pixel memory is taken.
constexpr uint32_t kMaxSide = 32768;
// 2^27 is 134,217,728 pixels. At that size the BGR plane takes 384 MiB, and the RGBA buffer of a
// 16-bit PNG, at 8 bytes a pixel, takes 1 GiB beside it.
constexpr uint64_t kMaxPixels = 1ull << 27;

// Reads errno itself, so the text describes the last call that set it; anything put between a
// failing call and this one may change the reason shown.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, IoError& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error.message = systemError("cannot open", path);
        return false;
    }
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
    // caught here, where the message can say what is wrong.
    if (S_ISDIR(info.st_mode)) {
        error.message = "cannot open " + path + ": it is a folder";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        error.message = systemError("cannot open", path);
        return false;
    }
    bytes.clear();
    unsigned char chunk[1 << 16];
    size_t got;
    // Reads until fread returns 0 instead of trusting the size from stat, so pipes and files that
    // grow are read to their end. An empty file gives empty bytes and still succeeds.
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells a half-read
    // file from a complete one.
    if (std::ferror(file.get())) {
        error.message = systemError("cannot read", path);
        return false;
    }
    return true;
}

// Takes 64-bit values so that the product cannot wrap: the side checks come first and hold it to
// 2^30. 32768 x 4096 is exactly 2^27 and passes, 32768 x 4097 is refused. A negative int cast to
// uint64_t becomes huge and fails the side check.
bool sizeAcceptable(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

// Goes from header to size check to decoding, and expands whatever the PNG stores to RGBA before
// splitting it into BGR and alpha. The image is changed only after decoding has succeeded, so a
// failed read leaves it as it was.
bool readPng(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
             IoError& error) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) {
        error.message = "out of memory reading " + path;
        return false;
    }
    // Has to be set before the header is read: a side over the limit then makes spng_get_ihdr
    // fail. That leaves the total pixel count as the limit sizeAcceptable adds below.
    spng_set_image_limits(ctx.get(), kMaxSide, kMaxSide);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    int rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc != 0) {
        error.message = path + ": not a readable PNG (" + spng_strerror(rc) + ")";
        return false;
    }
    if (!sizeAcceptable(ihdr.width, ihdr.height)) {
        error.message = path + ": picture too large";
        return false;
    }
    spng_trns trns{};
    // The decoder delivers four channels whether or not the file has transparency, so this flag
    // decides if the fourth is kept. Palette, grey and RGB pictures can carry transparency in a
    // tRNS chunk instead of a channel; the chunk is looked up only when the colour type has no
    // alpha of its own.
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       spng_get_trns(ctx.get(), &trns) == 0;
    const bool wide = ihdr.bit_depth == 16;
    const int fmt = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    size_t length = 0;
    rc = spng_decoded_image_size(ctx.get(), fmt, &length);
    if (rc != 0) {
        error.message = path + ": not a readable PNG (" + spng_strerror(rc) + ")";
        return false;
    }
    std::vector<unsigned char> rgba(length);
    // SPNG_DECODE_TRNS turns the tRNS chunk into alpha values; without it such pictures would come
    // out opaque although alpha is true.
    rc = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), fmt, SPNG_DECODE_TRNS);
    if (rc != 0) {
        error.message = path + ": not a readable PNG (" + spng_strerror(rc) + ")";
        return false;
    }
    image.width = static_cast<int32_t>(ihdr.width);
    image.height = static_cast<int32_t>(ihdr.height);
    const size_t pixels = static_cast<size_t>(ihdr.width) * ihdr.height;
    image.bgr.resize(pixels * 3);
    // Both planes are emptied because the caller may reuse an Image; an old plane would otherwise
    // pass for this picture's transparency. At most one of them is filled below, the one matching
    // sourceBits.
    image.alpha.clear();
    image.alpha16.clear();
    image.sourceBits = wide ? 16 : 8;
    if (wide) {
        // RGBA16 samples arrive in the machine's byte order, so they can be read as uint16_t
        // without swapping.
        const auto* samples = reinterpret_cast<const uint16_t*>(rgba.data());
        if (alpha) image.alpha16.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) {
                // Nearest 8-bit value: v * 255 / 65535 rounded.
                const unsigned v = samples[4 * i + static_cast<size_t>(c)];
                // The index runs backwards to turn RGB into BGR: red (c = 0) lands at offset 2,
                // blue (c = 2) at offset 0. Adding 128, half of 257, rounds to nearest: 32767
                // gives 127, 32768 gives 128 and 65535 gives 255.
                image.bgr[3 * i + 2 - static_cast<size_t>(c)] =
                    static_cast<unsigned char>((v + 128u) / 257u);
            }
            // Alpha keeps its full 16 bits, unlike the colours, so encodePng can write it back
            // unchanged.
            if (alpha) image.alpha16[i] = samples[4 * i + 3];
        }
    } else {
        if (alpha) image.alpha.resize(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            image.bgr[3 * i + 0] = rgba[4 * i + 2];
            image.bgr[3 * i + 1] = rgba[4 * i + 1];
            image.bgr[3 * i + 2] = rgba[4 * i + 0];
            if (alpha) image.alpha[i] = rgba[4 * i + 3];
        }
    }
    return true;
}

// Decodes straight into image.bgr, which therefore has to be sized from the header first. After a
// failure in the decoding step the image already has the new size, so callers must not use it when
// this returns false.
bool readJpeg(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
              IoError& error) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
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
    if (!sizeAcceptable(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        error.message = path + ": picture too large";
        return false;
    }
    image.width = width;
    image.height = height;
    image.bgr.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    image.alpha.clear();
    image.alpha16.clear();
    image.sourceBits = 8;
    // Rows are packed, hence the pitch of width * 3, at most 98304 after the size check. A nonzero
    // result also covers mere warnings, such as data that ends early; those keep the picture as
    // far as it was decoded, and only a fatal error fails the read.
    if (tjDecompress2(tj.get(), data, size, image.bgr.data(), width, width * 3, height, TJPF_BGR,
                      TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.get()) == TJERR_FATAL) {
        error.message = path + ": not a readable JPEG (" + tjGetErrorStr2(tj.get()) + ")";
        return false;
    }
    return true;
}

bool readBmp(const std::string& path, Image& image, IoError& error) {
    // The library's own reader, so that the tool accepts the same BMP files
    // as registerflare does.
    flare::BMPReader reader(path.c_str());
    if (!reader.isValid()) {
        error.message = path + ": " + flare::describeBMPError(reader.getError());
        return false;
    }
    image.width = reader.getWidth();
    image.height = reader.getHeight();
    const size_t length = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
    // Takes the reader's pixels as packed BGR rows without padding, the layout the rest of this
    // code uses for bgr. They are copied because the reader goes away at the end of this function.
    image.bgr.assign(reader.getPixels(), reader.getPixels() + length);
    image.alpha.clear();
    image.alpha16.clear();
    image.sourceBits = 8;
    return true;
}

void put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// Low byte first whatever the machine's own order, as BMP wants it: 54 becomes 36 00 00 00 in hex.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// Writes a 24-bit uncompressed BMP, so any transparency in the image is dropped.
bool encodeBmp(const Image& image, std::vector<unsigned char>& out, IoError& error) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
    // width of 4 needs 12 and takes 12.
    const uint64_t row = (static_cast<uint64_t>(image.width) * 3 + 3) & ~uint64_t{3};
    const uint64_t pixelBytes = row * static_cast<uint64_t>(image.height);
    // The file and pixel sizes are 32-bit fields in the header, so the sum is checked in 64 bits
    // before the casts below could cut it. The 54 bytes are the two headers, 14 and 40.
    if (pixelBytes + 54 > 0xFFFFFFFFull) {
        error.message = "picture too large for BMP";
        return false;
    }
    out.clear();
    out.reserve(static_cast<size_t>(pixelBytes) + 54);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(pixelBytes + 54));
    put32(out, 0);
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
    // y is signed so that the loop can end at -1. image.bgr holds the top row first, so walking
    // upwards gives the bottom-first order that the positive height announces.
    for (int32_t y = image.height - 1; y >= 0; --y) {
        const unsigned char* src = image.bgr.data() + stride * static_cast<size_t>(y);
        out.insert(out.end(), src, src + stride);
        for (uint64_t pad = stride; pad < row; ++pad) out.push_back(0);
    }
    return true;
}

// JPEG has no transparency, so only the BGR plane is used and alpha is dropped.
bool encodeJpeg(const Image& image, std::vector<unsigned char>& out, IoError& error) {
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) {
        error.message = "cannot start the JPEG encoder";
        return false;
    }
    // Starting from null lets TurboJPEG allocate the output itself; that memory belongs to the
    // caller and has to go back through tjFree, on the error path too.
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

bool encodePng(const Image& image, std::vector<unsigned char>& out, IoError& error) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    if (!ctx) {
        error.message = "out of memory encoding PNG";
        return false;
    }
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // zlib's default level spends most of a render's time compressing;
    // level 1 is several times faster for files about a quarter larger.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    // The depth follows the source picture, not the colours, which are 8-bit by now: a 16-bit
    // source is written as 16-bit again, which preserves its 16-bit alpha.
    const bool wide = image.sourceBits == 16;
    const bool alpha = image.hasAlpha();
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = wide ? 16 : 8;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);

    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const size_t channels = alpha ? 4 : 3;
    const size_t sampleBytes = wide ? 2 : 1;
    std::vector<unsigned char> raw(pixels * channels * sampleBytes);
    for (size_t i = 0; i < pixels; ++i) {
        // Put back into RGB order for PNG. The fourth value is a placeholder that is written only
        // when alpha is set.
        unsigned samples[4] = {image.bgr[3 * i + 2], image.bgr[3 * i + 1], image.bgr[3 * i], 0};
        if (wide) {
            // 257 stretches 0..255 exactly onto 0..65535 and survives another read: 200 becomes
            // 51400, and (51400 + 128) / 257 is 200 again.
            for (int c = 0; c < 3; ++c) samples[c] *= 257u;
            // Prefers the plane that already has the output depth and converts the other one
            // otherwise. This relies on hasAlpha meaning that at least one plane holds a value for
            // each pixel.
            if (alpha) samples[3] = image.alpha16.empty() ? image.alpha[i] * 257u : image.alpha16[i];
        } else if (alpha) {
            samples[3] = image.alpha.empty() ? (image.alpha16[i] + 128u) / 257u : image.alpha[i];
        }
        unsigned char* dst = raw.data() + i * channels * sampleBytes;
        for (size_t c = 0; c < channels; ++c) {
            if (wide) {  // big-endian, as PNG stores it
                dst[2 * c] = static_cast<unsigned char>(samples[c] >> 8);
                dst[2 * c + 1] = static_cast<unsigned char>(samples[c] & 0xFF);
            } else {
                dst[c] = static_cast<unsigned char>(samples[c]);
            }
        }
    }
    // SPNG_FMT_RAW takes the buffer as already laid out the way the header describes, so the
    // channel count and byte order built above must match ihdr.
    int rc = spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    if (rc != 0) {
        error.message = std::string("PNG encoding failed: ") + spng_strerror(rc);
        return false;
    }
    size_t length = 0;
    // Ownership of the buffer passes to this function, so it is freed on both paths after the
    // bytes are copied.
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &rc);
    if (buffer == nullptr || rc != 0) {
        error.message = std::string("PNG encoding failed: ") + spng_strerror(rc);
        std::free(buffer);
        return false;
    }
    const auto* begin = static_cast<const unsigned char*>(buffer);
    out.assign(begin, begin + length);
    std::free(buffer);
    return true;
}

// The slash test keeps a dot in a folder name from counting: "shots.v2/flare" gives an empty
// string, "a.PNG" gives "png". Only ASCII letters are lowered, so the locale has no influence.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

// The content decides, not the extension: a JPEG named .png is read as a JPEG. Each length test
// comes before its bytes are looked at, so short and empty files fall through to the unsupported
// message. BMP is the exception in that its reader opens the path again instead of using the
// bytes.
bool readImage(const std::string& path, Image& image, IoError& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes, error)) return false;
    static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0)
        return readPng(path, bytes, image, error);
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return readJpeg(path, bytes, image, error);
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return readBmp(path, image, error);
    error.message = path + ": unsupported image format (expected PNG, JPEG or BMP)";
    return false;
}

// Leaves format untouched when it returns false, so callers must check the result before using it.
bool formatForPath(const std::string& path, ImageFormat& format) {
    const std::string ext = lowerExtension(path);
    if (ext == "png") format = ImageFormat::Png;
    else if (ext == "jpg" || ext == "jpeg") format = ImageFormat::Jpeg;
    else if (ext == "bmp") format = ImageFormat::Bmp;
    else return false;
    return true;
}

bool encodeImage(const Image& image, ImageFormat format, std::vector<unsigned char>& bytes,
                 IoError& error) {
    switch (format) {
        case ImageFormat::Png: return encodePng(image, bytes, error);
        case ImageFormat::Jpeg: return encodeJpeg(image, bytes, error);
        case ImageFormat::Bmp: return encodeBmp(image, bytes, error);
    }
    return false;
}

// Readers of the path see either the old file or the complete new one, because the bytes go to a
// temporary file that is renamed over the target at the end.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                         IoError& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error.message = "cannot write " + path + ": it is a folder";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // The temporary file sits in the target's own folder, since rename cannot cross file systems:
    // "out/a.png" gives "out/.a.png.XXXXXX". mkstemp replaces the X's in place, so from then on
    // temp holds the real name that rename and unlink need.
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                       "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error.message = systemError("cannot write", path);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop continues from done; a signal before
        // anything was written (EINTR) is simply tried again.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok) {
        // mkstemp creates the file private; give it the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    // Some file systems report a failed write only at close, so its result counts, and the rename
    // waits for it. On any failure the temporary file is removed and an existing target stays as
    // it was.
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        error.message = systemError("cannot write", path);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Settles the format first, so a wrong extension fails before any encoding work, and a failed
// encoding leaves the disk untouched.
bool writeImage(const std::string& path, const Image& image, IoError& error) {
    ImageFormat format;
    if (!formatForPath(path, format)) {
        error.message = path + ": unsupported output format (use .png, .jpg or .bmp)";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!encodeImage(image, format, bytes, error)) return false;
    return writeFileAtomically(path, bytes, error);
}

}  // namespace flaretool
