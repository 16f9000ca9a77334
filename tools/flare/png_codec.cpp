// PNG through libspng, its memory held to what the picture needs.
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "codecs.h"
#include "png_writer.h"

namespace flaretool {
namespace {

// Metadata chunks (text, ICC profiles) are read but never used: they may
// take this much, each and in all, inflated.
constexpr size_t kChunkLimit = size_t{8} << 20;
constexpr size_t kChunkCacheLimit = size_t{32} << 20;

// libspng allocates through these, so that a decoder never holds more than
// the decoded picture and a margin, whatever the file claims. The budget is
// per thread: each decode runs on one.
struct Budget {
    size_t used = 0;
    size_t limit = 0;
    bool refused = false;  // an allocation went past the limit
};
thread_local Budget budget;

constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* capMalloc(size_t size) {
    if (size > budget.limit - budget.used || size > SIZE_MAX - kHeader) {
        budget.refused = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    budget.used += size;
    return block + kHeader;
}

void capFree(void* pointer) {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    budget.used -= size;
    std::free(block);
}

void* capRealloc(void* pointer, size_t size) {
    if (pointer == nullptr) return capMalloc(size);
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && (size - old > budget.limit - budget.used || size > SIZE_MAX - kHeader)) {
        budget.refused = true;
        return nullptr;
    }
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    budget.used = budget.used - old + size;
    return grown + kHeader;
}

void* capCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* p = capMalloc(count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

std::string pngError(const std::string& path, int rc) {
    if (rc == SPNG_ECHUNK_LIMITS || budget.refused)
        return path + ": its metadata chunks need more memory than the tool allows a PNG (" +
               std::to_string(kChunkCacheLimit >> 20) + " MiB); not read";
    return path + ": not a readable PNG (" + spng_strerror(rc) + ")";
}

}  // namespace

bool isPng(const unsigned char* bytes, size_t length) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return length >= 8 && std::memcmp(bytes, signature, 8) == 0;
}

bool decodePng(const std::string& path, const std::vector<unsigned char>& bytes, Image& image,
               IoError& error) {
    // Enough for libspng's own state, its inflater and the metadata limits;
    // the picture's rows are added once the header is known.
    budget = Budget{0, kChunkCacheLimit + (size_t{16} << 20)};
    spng_alloc alloc{capMalloc, capRealloc, capCalloc, capFree};
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new2(&alloc, 0), spng_ctx_free);
    if (!ctx) {
        error.message = "out of memory reading " + path;
        return false;
    }
    spng_set_image_limits(ctx.get(), kMaxPictureSide, kMaxPictureSide);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
    spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    int rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc == SPNG_EWIDTH || rc == SPNG_EHEIGHT || rc == SPNG_EUSER_WIDTH ||
        rc == SPNG_EUSER_HEIGHT) {
        error.message = path + ": not a readable PNG (its size is out of range; the tool reads " +
                        pictureLimitText() + ")";
        return false;
    }
    if (rc != 0) {
        error.message = pngError(path, rc);
        return false;
    }
    if (!pictureSizeAllowed(ihdr.width, ihdr.height)) {
        error.message = tooLarge(path, ihdr.width, ihdr.height);
        return false;
    }
    // Asking for tRNS reads every chunk before the image data.
    spng_trns trns{};
    rc = spng_get_trns(ctx.get(), &trns);
    if (rc != 0 && rc != SPNG_ECHUNKAVAIL) {
        error.message = pngError(path, rc);
        return false;
    }
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || rc == 0;
    const bool wide = ihdr.bit_depth == 16;
    // 8-bit RGB as it is stored, which libspng only copies; everything else
    // through its conversion to RGBA.
    const bool rgb = !wide && ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !alpha;
    const int fmt = rgb ? SPNG_FMT_RGB8 : wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    size_t length = 0;
    rc = spng_decoded_image_size(ctx.get(), fmt, &length);
    if (rc != 0) {
        error.message = pngError(path, rc);
        return false;
    }
    // Two rows of the widest kind for the unfiltering, on top of the rest.
    budget.limit += 4 * (static_cast<size_t>(ihdr.width) * 8 + 16);
    Image decoded;
    decoded.width = static_cast<int32_t>(ihdr.width);
    decoded.height = static_cast<int32_t>(ihdr.height);
    decoded.sourceBits = wide ? 16 : 8;
    const size_t width = ihdr.width;
    const size_t pixels = width * ihdr.height;
    try {
        decoded.bgr.resize(pixels * 3);
        if (alpha && wide) decoded.alpha16.resize(pixels);
        if (alpha && !wide) decoded.alpha.resize(pixels);
    } catch (const std::bad_alloc&) {
        const uint64_t needed = uint64_t{pixels} * (3 + (alpha ? (wide ? 2 : 1) : 0));
        error.message = "out of memory: " + path + " needs " + std::to_string((needed >> 20) + 1) +
                        " MiB for its " + std::to_string(ihdr.width) + "x" +
                        std::to_string(ihdr.height) + " pixels";
        return false;
    }
    // Row y of the decoded samples into the picture.
    const auto take = [&](size_t y, const unsigned char* row) {
        unsigned char* bgr = decoded.bgr.data() + 3 * width * y;
        if (rgb) {
            for (size_t x = 0; x < 3 * width; x += 3) {
                bgr[x] = row[x + 2];
                bgr[x + 1] = row[x + 1];
                bgr[x + 2] = row[x];
            }
        } else if (wide) {
            const auto* samples = reinterpret_cast<const uint16_t*>(row);
            for (size_t x = 0; x < width; ++x) {
                for (size_t c = 0; c < 3; ++c) {
                    // Nearest 8-bit value: v * 255 / 65535 rounded.
                    const unsigned v = samples[4 * x + c];
                    bgr[3 * x + 2 - c] = static_cast<unsigned char>((v + 128u) / 257u);
                }
                if (alpha) decoded.alpha16[width * y + x] = samples[4 * x + 3];
            }
        } else {
            for (size_t x = 0; x < width; ++x) {
                bgr[3 * x + 0] = row[4 * x + 2];
                bgr[3 * x + 1] = row[4 * x + 1];
                bgr[3 * x + 2] = row[4 * x + 0];
                if (alpha) decoded.alpha[width * y + x] = row[4 * x + 3];
            }
        }
    };
    const size_t rowBytes = length / ihdr.height;
    if (ihdr.interlace_method == 0) {
        // Row by row: no second copy of the picture, each row converted
        // while it is in the cache.
        std::vector<unsigned char> row(rowBytes);
        rc = spng_decode_image(ctx.get(), nullptr, 0, fmt,
                               SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        for (size_t y = 0; rc == 0 && y < ihdr.height; ++y) {
            rc = spng_decode_row(ctx.get(), row.data(), row.size());
            if (rc == 0 || (rc == SPNG_EOI && y + 1 == ihdr.height)) {
                take(y, row.data());
                rc = 0;
            }
        }
    } else {
        std::vector<unsigned char> samples(length);
        rc = spng_decode_image(ctx.get(), samples.data(), samples.size(), fmt, SPNG_DECODE_TRNS);
        for (size_t y = 0; rc == 0 && y < ihdr.height; ++y) take(y, samples.data() + rowBytes * y);
    }
    if (rc != 0) {
        error.message = pngError(path, rc);
        return false;
    }
    image = std::move(decoded);
    return true;
}

namespace {

// The writer's settings for a picture of the tool: the SUB filter, then
// zlib in bands on every core (its usual matching or runs only) or
// libdeflate on the whole image, whichever compresses samples of the
// picture best; several times faster than zlib through libspng, in files as
// small (bench/png_bench.cpp measures the choices).
PngWriteOptions toolOptions(unsigned threads) {
    PngWriteOptions options;
    options.filter = PngFilter::Sub;
    options.deflater = PngDeflater::Auto;
    options.level = 6;
    options.libdeflateLevel = 2;
    options.threads = threads;
    return options;
}

struct Layout {
    size_t channels;
    size_t sampleBytes;
};

Layout layoutOf(const Image& image) {
    return {image.hasAlpha() ? size_t{4} : size_t{3}, image.sourceBits == 16 ? size_t{2} : 1};
}

}  // namespace

bool encodePng(const Image& image, std::vector<unsigned char>& out, IoError& error) {
    const bool wide = image.sourceBits == 16;
    const bool alpha = image.hasAlpha();
    const Layout layout = layoutOf(image);
    const size_t channels = layout.channels;
    const size_t sampleBytes = layout.sampleBytes;

    // Rows are put in the file's layout (RGB order, 16-bit samples
    // big-endian) as the writer's threads take them.
    const size_t width = static_cast<size_t>(image.width);
    const auto rows = [&](uint32_t y, unsigned char* row) -> const unsigned char* {
        if (!wide && !alpha) {  // the common case, on its own for speed
            const unsigned char* bgr = image.bgr.data() + 3 * width * y;
            for (size_t x = 0; x < 3 * width; x += 3) {
                row[x] = bgr[x + 2];
                row[x + 1] = bgr[x + 1];
                row[x + 2] = bgr[x];
            }
            return row;
        }
        for (size_t x = 0; x < width; ++x) {
            const size_t i = y * width + x;
            unsigned samples[4] = {image.bgr[3 * i + 2], image.bgr[3 * i + 1], image.bgr[3 * i], 0};
            if (wide) {
                for (int c = 0; c < 3; ++c) samples[c] *= 257u;
                if (alpha)
                    samples[3] = image.alpha16.empty() ? image.alpha[i] * 257u : image.alpha16[i];
            } else if (alpha) {
                samples[3] =
                    image.alpha.empty() ? (image.alpha16[i] + 128u) / 257u : image.alpha[i];
            }
            unsigned char* dst = row + x * channels * sampleBytes;
            for (size_t c = 0; c < channels; ++c) {
                if (wide) {
                    dst[2 * c] = static_cast<unsigned char>(samples[c] >> 8);
                    dst[2 * c + 1] = static_cast<unsigned char>(samples[c] & 0xFF);
                } else {
                    dst[c] = static_cast<unsigned char>(samples[c]);
                }
            }
        }
        return row;
    };
    PngWriteOptions options = toolOptions(encoderThreads);
    std::string message;
    PngWriteFailure failure = PngWriteFailure::None;
    const auto write = [&] {
        return writePng(rows, static_cast<uint32_t>(image.width),
                        static_cast<uint32_t>(image.height), static_cast<int>(channels),
                        wide ? 16 : 8, options, out, message, &failure);
    };
    if (write()) return true;
    // Threads may have run short: the calling thread alone still can.
    if (options.threads != 1 && failure == PngWriteFailure::Memory) {
        options.threads = 1;
        if (write()) return true;
    }
    // Short of memory, as any other allocation of the tool: the caller
    // decides whether to wait for room or to stop.
    if (failure == PngWriteFailure::Memory) throw std::bad_alloc();
    error.message = "PNG encoding failed: " + message;
    return false;
}

EncodingCost pngEncodingCost(const Image& image, unsigned threads) {
    const Layout layout = layoutOf(image);
    const PngWriteCost writer =
        pngWriteCost(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                     static_cast<int>(layout.channels), static_cast<int>(8 * layout.sampleBytes),
                     toolOptions(threads));
    return {writer.bytes, writer.threads};
}

}  // namespace flaretool
