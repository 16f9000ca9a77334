// PNG encoding and decoding of the given pictures: libspng's filters and
// levels against the tool's writer (banded zlib on several threads, or
// libdeflate on the whole image), time and size of each; and libspng's
// decoding. Figures are medians of the runs given by --runs (default 5).
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// file holds the PNG as read and is the base of the size ratios. rgb holds its decoded pixels,
// width * height * 3 bytes, which every encoder gets as input.
struct Picture {
    std::string path;
    std::vector<unsigned char> file;
    std::vector<unsigned char> rgb;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Decodes to 8-bit RGB whatever the colour type of the file. The outputs are meaningful only when
// it returns true. main uses it both to load the pictures and as the timed decoding run.
bool decode(const std::vector<unsigned char>& file, std::vector<unsigned char>& rgb,
            uint32_t& width, uint32_t& height) {
    spng_ctx* ctx = spng_ctx_new(0);
    if (ctx == nullptr) return false;
    // The context reads from this memory without copying it, so file must stay unchanged until the
    // context is freed.
    spng_set_png_buffer(ctx, file.data(), file.size());
    spng_ihdr ihdr{};
    std::size_t length = 0;
    // The length is that of the converted pixels, not of the file's own format: a 3840 x 2160
    // picture needs 24,883,200 bytes.
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &length) == 0;
    if (ok) {
        rgb.resize(length);
        ok = spng_decode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) == 0;
        width = ihdr.width;
        height = ihdr.height;
    }
    spng_ctx_free(ctx);
    return ok;
}

bool spngEncode(const Picture& p, int filterMask, int level, std::vector<unsigned char>& out) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) return false;
    // Makes the library collect the PNG in memory that it grows itself. This has to be set before
    // encoding starts.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filterMask);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_ihdr ihdr{};
    ihdr.width = p.width;
    ihdr.height = p.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG means that the pixels already have the layout given in the header, 8-bit
    // truecolour here, so none are converted. The finalize flag writes the closing chunk, without
    // which the PNG would be incomplete.
    int rc = spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    void* buffer = rc == 0 ? spng_get_png_buffer(ctx, &length, &rc) : nullptr;
    if (buffer != nullptr) {
        // Copied because the buffer comes from malloc and passes to the caller, who has to free
        // it. The copy falls within the timed run.
        out.assign(static_cast<unsigned char*>(buffer),
                   static_cast<unsigned char*>(buffer) + length);
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    // rc is tested again because spng_get_png_buffer reports its own error through it.
    return buffer != nullptr && rc == 0;
}

template <class Run>
double medianMs(int runs, Run run) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // One failed run ends the measurement, and the -1.0 then appears in the table's ms column.
        if (!run()) return -1.0;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // The middle value for an odd count and the upper of the two middle ones for an even count:
    // index 2 for both 5 and 4 runs. At least one run is required, which main ensures.
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    unsigned threads = 0;
    std::vector<Picture> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
            continue;
        }
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            // Negative numbers become 0 before the conversion, because -1 as an unsigned value
            // would be a huge thread count.
            threads = static_cast<unsigned>(std::max(0, std::atoi(argv[i] + 10)));
            continue;
        }
        Picture p;
        p.path = argv[i];
        std::ifstream in(p.path, std::ios::binary);
        p.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An unreadable path yields an empty file, which fails to decode, so this one check covers
        // missing and damaged pictures alike.
        if (!decode(p.file, p.rgb, p.width, p.height)) {
            std::fprintf(stderr, "png_bench: cannot read %s\n", argv[i]);
            return 1;
        }
        pictures.push_back(std::move(p));
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: flare_png_bench [--runs=N] [--threads=N] PICTURE.png...\n");
        return 2;
    }
    std::printf("| picture | encoder | ms | KiB | size / input |\n|---|---|---:|---:|---:|\n");
    for (const Picture& p : pictures) {
        // For a path without a slash, find_last_of returns npos, and adding 1 wraps it to 0, which
        // keeps the whole name.
        const std::string name = p.path.substr(p.path.find_last_of('/') + 1);
        // KiB are rounded down, so 1535 bytes show as 1. The last column compares with the input
        // file: below 1 means that the encoder beat it.
        auto row = [&](const std::string& what, double ms, std::size_t bytes) {
            std::printf("| %s | %s | %.1f | %zu | %.3f |\n", name.c_str(), what.c_str(), ms,
                        bytes / 1024,
                        static_cast<double>(bytes) / static_cast<double>(p.file.size()));
        };
        std::vector<unsigned char> rgb;
        uint32_t w = 0;
        uint32_t h = 0;
        // Decodes into a buffer of its own, leaving the encoders' input untouched. Later runs
        // reuse its memory. The size passed is the input's, so the ratio reads 1.000.
        row("libspng decode", medianMs(runs, [&] { return decode(p.file, rgb, w, h); }),
            p.file.size());
        struct Spng {
            const char* name;
            int filters;
            int level;
        };
        const Spng spngRuns[] = {{"libspng all filters, level 6", SPNG_FILTER_CHOICE_ALL, 6},
                                 {"libspng all filters, level 1", SPNG_FILTER_CHOICE_ALL, 1},
                                 {"libspng sub, level 6", SPNG_FILTER_CHOICE_SUB, 6},
                                 {"libspng sub, level 1", SPNG_FILTER_CHOICE_SUB, 1},
                                 {"libspng paeth, level 1", SPNG_FILTER_CHOICE_PAETH, 1}};
        for (const Spng& s : spngRuns) {
            std::vector<unsigned char> out;
            // Kept apart from the row call because out.size() has to be read after the runs, and
            // the order in which arguments are evaluated is not fixed.
            const double ms =
                medianMs(runs, [&] { return spngEncode(p, s.filters, s.level, out); });
            row(s.name, ms, out.size());
        }
        struct Ours {
            const char* name;
            flaretool::PngFilter filter;
            flaretool::PngDeflater deflater;
            int level;
        };
        using flaretool::PngDeflater;
        using flaretool::PngFilter;
        const Ours ourRuns[] = {
            {"writer sub, banded zlib 1", PngFilter::Sub, PngDeflater::BandedZlib, 1},
            {"writer sub, banded zlib 3", PngFilter::Sub, PngDeflater::BandedZlib, 3},
            {"writer sub, banded zlib 6", PngFilter::Sub, PngDeflater::BandedZlib, 6},
            {"writer adaptive, banded zlib 3", PngFilter::Adaptive, PngDeflater::BandedZlib, 3},
            {"writer adaptive, banded zlib 6", PngFilter::Adaptive, PngDeflater::BandedZlib, 6},
            {"writer paeth, banded zlib 3", PngFilter::Paeth, PngDeflater::BandedZlib, 3},
            {"writer sub, banded zlib 9", PngFilter::Sub, PngDeflater::BandedZlib, 9},
            {"writer sub, banded zlib runs 1", PngFilter::Sub, PngDeflater::BandedZlibRuns, 1},
            {"writer sub, libdeflate 1", PngFilter::Sub, PngDeflater::Libdeflate, 1},
            {"writer sub, libdeflate 2", PngFilter::Sub, PngDeflater::Libdeflate, 2},
            {"writer sub, libdeflate 3", PngFilter::Sub, PngDeflater::Libdeflate, 3},
            {"writer sub, libdeflate 4", PngFilter::Sub, PngDeflater::Libdeflate, 4},
            {"writer paeth, libdeflate 3", PngFilter::Paeth, PngDeflater::Libdeflate, 3},
            {"writer sub, auto: banded zlib 6, its runs or libdeflate 2 (the tool's)",
             PngFilter::Sub, PngDeflater::Auto, 6},
            {"writer adaptive, libdeflate 4", PngFilter::Adaptive, PngDeflater::Libdeflate, 4},
            {"writer adaptive, libdeflate 6", PngFilter::Adaptive, PngDeflater::Libdeflate, 6},
        };
        for (const Ours& o : ourRuns) {
            flaretool::PngWriteOptions options;
            options.filter = o.filter;
            options.deflater = o.deflater;
            options.level = o.level;
            options.threads = threads;
            // Declared outside the timed lambda, so the same vector serves every run of this
            // setting, and its size afterwards is that of the last run.
            std::vector<unsigned char> out;
            std::string error;
            const double ms = medianMs(runs, [&] {
                return flaretool::writePng(p.rgb.data(), p.width, p.height, 3, 8, options, out,
                                           error);
            });
            row(o.name, ms, out.size());
        }
    }
    return 0;
}
