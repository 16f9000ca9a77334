/*
 * Turns a block of samples into a complete PNG held in memory. The rows are filtered in parallel
 * into one shared buffer, which is then compressed either whole by libdeflate or in bands by zlib,
 * and the result is wrapped in chunks. All filtering has to end before compression begins, because
 * a band also reads filtered bytes that lie before its own range. The threads take no locks: they
 * write to separate rows of the buffer and to separate Band entries. The caller's output is
 * replaced only once compression has succeeded.
 */
#include "png_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

namespace flaretool {

namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window: what a band is primed with

// Most significant byte first, the order PNG uses for its lengths, sizes and CRCs and zlib for the
// Adler-32 at the end of its stream.
void putBig32(std::vector<unsigned char>& out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 24));
    out.push_back(static_cast<unsigned char>(value >> 16));
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// Passing an earlier result as crc continues that checksum, so type and data can be summed in two
// calls. crc32_z takes a size_t length, where crc32 takes a narrower uInt.
uint32_t crcOf(uint32_t crc, const unsigned char* bytes, std::size_t length) {
    return static_cast<uint32_t>(crc32_z(crc, bytes, length));
}

// One chunk whose data is data[0 .. length).
void putChunk(std::vector<unsigned char>& out, const char* type, const unsigned char* data,
              std::size_t length) {
    putBig32(out, static_cast<uint32_t>(length));
    const auto* typeBytes = reinterpret_cast<const unsigned char*>(type);
    out.insert(out.end(), typeBytes, typeBytes + 4);
    out.insert(out.end(), data, data + length);
    // The CRC covers the type and the data but not the length field.
    uint32_t crc = crcOf(0, typeBytes, 4);
    // IEND passes a null pointer. zlib answers a null buffer with its starting value, which would
    // throw away the checksum of the type, so the call is skipped when there is no data.
    if (length > 0) crc = crcOf(crc, data, length);
    putBig32(out, crc);
}

// Picks the neighbour nearest to left + up - upLeft. With left 10, up 20 and upLeft 12, p is 18
// and the distances are 8, 2 and 6, so up is returned. Ties go to left, then up, then upLeft; a
// decoder repeats this choice, so the order of the tests must not change. The arithmetic is in int
// because p can run from -255 to 510.
unsigned char paeth(unsigned char left, unsigned char up, unsigned char upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - up);
    const int pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return left;
    return pb <= pc ? up : upLeft;
}

// Writes row (after prev, a row of zeros for the first) filtered with type
// into out[0 .. n).
void filterRow(PngFilter type, const unsigned char* row, const unsigned char* prev, std::size_t n,
               std::size_t bpp, unsigned char* out) {
    switch (type) {
        case PngFilter::None:
            std::memcpy(out, row, n);
            break;
        case PngFilter::Sub:
            // The first pixel has no left neighbour; PNG counts the missing bytes as zero, so they
            // are copied unchanged.
            for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<unsigned char>(row[i] - row[i - bpp]);
            break;
        case PngFilter::Up:
            // Differences wrap modulo 256 and the decoder adds them back the same way: 3 - 5 is
            // stored as 254.
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char>(row[i] - prev[i]);
            break;
        default:  // Paeth
            // With left and upLeft both zero the predictor always yields up, so the first pixel
            // needs no call to paeth.
            for (std::size_t i = 0; i < bpp && i < n; ++i)
                out[i] = static_cast<unsigned char>(row[i] - prev[i]);
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = static_cast<unsigned char>(row[i] -
                                                    paeth(row[i - bpp], prev[i], prev[i - bpp]));
            break;
    }
}

// Estimates how well a filtered row will compress, a smaller sum being better. Bytes count as
// signed differences, so 1, 255 and 128 add up to 1 + 1 + 128 = 130.
uint64_t magnitude(const unsigned char* bytes, std::size_t n) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<signed char>(bytes[i]);
        sum += static_cast<uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

// The filtered rows [first, last) into filtered, each row's filter type
// byte first.
void filterRows(const unsigned char* samples, std::size_t rowBytes, std::size_t bpp, uint32_t first,
                uint32_t last, PngFilter filter, unsigned char* filtered) {
    const std::vector<unsigned char> zeros(rowBytes, 0);
    std::vector<unsigned char> trial(filter == PngFilter::Adaptive ? rowBytes : 0);
    for (uint32_t y = first; y < last; ++y) {
        const unsigned char* row = samples + rowBytes * y;
        // Prediction uses the unfiltered samples of the row above, never filtered output, so a
        // band can start at any row without waiting for the thread that handles the one before.
        const unsigned char* prev = y == 0 ? zeros.data() : row - rowBytes;
        // The position follows from the row's number in the whole image, one type byte plus
        // rowBytes per row, so calls for different row ranges never write to the same bytes.
        unsigned char* out = filtered + (rowBytes + 1) * y;
        PngFilter type = filter;
        if (filter == PngFilter::Adaptive) {
            uint64_t best = UINT64_MAX;
            for (PngFilter candidate :
                 {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth}) {
                filterRow(candidate, row, prev, rowBytes, bpp, trial.data());
                const uint64_t sum = magnitude(trial.data(), rowBytes);
                // The strict comparison keeps the earlier candidate on a tie, and None is tried
                // first. The first candidate always wins against UINT64_MAX, so out is sure to be
                // filled.
                if (sum < best) {
                    best = sum;
                    type = candidate;
                    std::memcpy(out + 1, trial.data(), rowBytes);
                }
            }
        } else {
            filterRow(type, row, prev, rowBytes, bpp, out + 1);
        }
        // PNG's filter types: 0 None, 1 Sub, 2 Up, 4 Paeth (3 is Average).
        out[0] = type == PngFilter::Paeth ? 4 : static_cast<unsigned char>(type);
    }
}

// One band of the filtered image compressed by zlib as a raw deflate
// stream: primed with the window before it, ended with a full flush (or the
// final block for the last band), so that the bands concatenate into one
// stream.
struct Band {
    // Byte offsets into the filtered image, type bytes included, with end exclusive.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<unsigned char> deflated;
    // Adler-32 of this band's uncompressed bytes alone; 1 is the checksum of no bytes. writePng
    // joins these values in band order.
    uint32_t adler = 1;
    bool ok = false;
};

void deflateBand(const unsigned char* filtered, bool last, int level, Band& band) {
    z_stream z{};
    // Negative window bits ask for raw deflate with a 32 KiB window and no header or trailer,
    // since writePng puts one of each around all the bands. If this fails, band.ok stays false and
    // writePng reports the failure.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
    if (band.begin > 0) {
        // Matches may reach back into the previous band, whose bytes a decoder has already
        // produced by then. A band beginning at 50000 is primed with bytes 17232 to 49999; the
        // first band has nothing before it.
        const std::size_t primed = std::min(band.begin, kWindow);
        deflateSetDictionary(&z, filtered + band.begin - primed, static_cast<uInt>(primed));
    }
    const std::size_t length = band.end - band.begin;
    // Room for the flush's empty stored block besides deflate's bound.
    band.deflated.resize(deflateBound(&z, static_cast<uLong>(length)) + 16);
    z.next_in = const_cast<unsigned char*>(filtered + band.begin);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = band.deflated.data();
    z.avail_out = static_cast<uInt>(band.deflated.size());
    // The flush ends on a byte boundary without a final block, so the next band's bytes can follow
    // directly. A final block in any band but the last would end the stream early.
    const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    band.ok = (last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0;
    band.deflated.resize(band.deflated.size() - z.avail_out);
    deflateEnd(&z);
    band.adler = static_cast<uint32_t>(adler32_z(1, filtered + band.begin, length));
}

// Raw deflate sizes of a few runs of the filtered bytes, by zlib at
// zlibLevel and by libdeflate at libdeflateLevel: whether zlib's are smaller.
bool zlibCompressesBetter(const std::vector<unsigned char>& filtered, int zlibLevel,
                          int libdeflateLevel) {
    const std::size_t total = filtered.size();
    // At most 64 KiB per run, and about a quarter of the data when the image is small: 100 bytes
    // give runs of 26.
    const std::size_t run = std::min<std::size_t>(65536, total / 4 + 1);
    std::size_t zlibBytes = 0;
    std::size_t libdeflateBytes = 0;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(libdeflateLevel), libdeflate_free_compressor);
    // Without a libdeflate compressor there is nothing to compare, so the choice falls on zlib.
    if (!compressor) return true;
    // One buffer serves both compressors, since only the sizes of their output matter.
    std::vector<unsigned char> out(
        std::max<std::size_t>(compressBound(static_cast<uLong>(run)),
                              libdeflate_deflate_compress_bound(compressor.get(), run)));
    for (std::size_t k = 0; k < 4; ++k) {
        // Runs start at 1/8, 3/8, 5/8 and 7/8 of the data, pulled back where they would pass the
        // end. For 100 bytes that gives 12, 37, 62 and 74, the last one down from 87.
        const std::size_t begin = std::min(total - std::min(total, run), total * (2 * k + 1) / 8);
        const std::size_t length = std::min(run, total - begin);
        z_stream z{};
        if (deflateInit2(&z, zlibLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            return true;
        z.next_in = const_cast<unsigned char*>(filtered.data() + begin);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        zlibBytes += out.size() - z.avail_out;
        deflateEnd(&z);
        libdeflateBytes += libdeflate_deflate_compress(compressor.get(), filtered.data() + begin,
                                                       length, out.data(), out.size());
    }
    return zlibBytes < libdeflateBytes;
}

// Runs work(i) for i in [0, count) on up to threads threads (the calling
// one among them). False when a thread cannot be started.
template <class Work>
bool inParallel(unsigned count, unsigned threads, Work work) {
    std::vector<std::thread> started;
    // The calling thread takes a share too, hence one helper less. Both count and threads must be
    // at least 1, or the unsigned subtraction wraps around; writePng ensures this.
    const unsigned helpers = std::min(count, threads) - 1;
    try {
        for (unsigned t = 0; t < helpers; ++t) {
            started.emplace_back([&work, t, helpers, count] {
                // Indices are dealt out in strides: with count 5 and 2 threads, the helper runs 1
                // and 3 and the caller 0, 2 and 4. work is captured by reference, which holds
                // because the helpers are joined before the function returns.
                for (unsigned i = t + 1; i < count; i += helpers + 1) work(i);
            });
        }
    } catch (const std::exception&) {
        // Destroying a std::thread that is still joinable terminates the program, so the helpers
        // already running are joined first.
        for (std::thread& thread : started) thread.join();
        return false;
    }
    for (unsigned i = 0; i < count; i += helpers + 1) work(i);
    for (std::thread& thread : started) thread.join();
    return true;
}

}  // namespace

bool writePng(const unsigned char* samples, uint32_t width, uint32_t height, int channels,
              int bitDepth, const PngWriteOptions& options, std::vector<unsigned char>& out,
              std::string& error) {
    // Indexed by channels; the check below keeps the index within 1 to 4.
    static const unsigned char kColorType[5] = {0, 0, 4, 2, 6};
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu || channels < 1 ||
        channels > 4 || (bitDepth != 8 && bitDepth != 16)) {
        error = "PNG: unsupported image shape";
        return false;
    }
    // Bytes per pixel, the distance back to the same byte of the pixel on the left: 8 for 16-bit
    // RGBA.
    const std::size_t bpp =
        static_cast<std::size_t>(channels) * static_cast<std::size_t>(bitDepth / 8);
    const std::size_t rowBytes = bpp * width;
    // One extra byte per row holds the filter type. An 8-bit RGB image of 1920 x 1080 has rows of
    // 5760 bytes and 5761 * 1080 = 6221880 filtered bytes.
    const std::size_t filteredBytes = (rowBytes + 1) * height;
    unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number of cores is unknown.
    if (threads == 0) threads = 1;

    std::vector<unsigned char> filtered;
    try {
        filtered.resize(filteredBytes);
    } catch (const std::exception&) {
        error = "PNG: out of memory";
        return false;
    }

    // Bands of whole rows: at least 64 KiB each, so that priming costs
    // little, and at most 1 GiB, within zlib's counts.
    const std::size_t minBand = std::max<std::size_t>(65536, filteredBytes / 1024 + 1);
    unsigned bands = threads;
    // For 6221880 filtered bytes the minimum of 65536 allows 94 bands, so 16 threads get 16 bands
    // and 200 threads only 94.
    bands = static_cast<unsigned>(
        std::min<std::size_t>(bands, std::max<std::size_t>(1, filteredBytes / minBand)));
    bands = std::min(bands, height);
    while (filteredBytes / bands > (std::size_t{1} << 30)) ++bands;
    std::vector<uint32_t> firstRow(bands + 1);
    // The extra last entry equals height, so band b covers firstRow[b] up to firstRow[b + 1]. Ten
    // rows in 4 bands start at 0, 2, 5 and 7. The product is taken in 64 bits because height * b
    // can exceed 32.
    for (unsigned b = 0; b <= bands; ++b)
        firstRow[b] = static_cast<uint32_t>(static_cast<uint64_t>(height) * b / bands);

    // Every band's rows are filtered first: a band is primed with the
    // filtered bytes before it.
    bool ok = inParallel(bands, threads, [&](unsigned b) {
        filterRows(samples, rowBytes, bpp, firstRow[b], firstRow[b + 1], options.filter,
                   filtered.data());
    });
    PngDeflater deflater = options.deflater;
    int libdeflateLevel = options.level;
    // Settled only after filtering, because the trial measures filtered bytes. From here on
    // deflater is one of the two real compressors, which the chunk writing below relies on.
    if (deflater == PngDeflater::Auto) {
        libdeflateLevel = options.libdeflateLevel;
        deflater = zlibCompressesBetter(filtered, std::clamp(options.level, 1, 9),
                                        std::clamp(libdeflateLevel, 1, 12))
                       ? PngDeflater::BandedZlib
                       : PngDeflater::Libdeflate;
    }

    std::vector<unsigned char> stream;  // the zlib stream, for libdeflate
    std::vector<Band> parts;
    if (ok && deflater == PngDeflater::Libdeflate) {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(std::clamp(libdeflateLevel, 1, 12)),
            libdeflate_free_compressor);
        if (!compressor) {
            error = "PNG: out of memory";
            return false;
        }
        stream.resize(libdeflate_zlib_compress_bound(compressor.get(), filteredBytes));
        const std::size_t length = libdeflate_zlib_compress(
            compressor.get(), filtered.data(), filteredBytes, stream.data(), stream.size());
        // libdeflate returns 0 when the output does not fit.
        ok = length != 0;
        stream.resize(length);
    } else if (ok) {
        // Sized before the threads start, so that no entry moves while they fill their own.
        parts.resize(bands);
        for (unsigned b = 0; b < bands; ++b) {
            parts[b].begin = (rowBytes + 1) * firstRow[b];
            parts[b].end = (rowBytes + 1) * firstRow[b + 1];
        }
        ok = inParallel(bands, threads, [&](unsigned b) {
            deflateBand(filtered.data(), b + 1 == bands, std::clamp(options.level, 0, 9), parts[b]);
        });
        // inParallel reports only whether the threads started, so the result of each band is
        // checked here.
        for (const Band& band : parts) ok = ok && band.ok;
    }
    if (!ok) {
        error = "PNG: compression failed";
        return false;
    }

    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.assign(kSignature, kSignature + 8);
    std::vector<unsigned char> header;
    putBig32(header, width);
    putBig32(header, height);
    header.push_back(static_cast<unsigned char>(bitDepth));
    header.push_back(kColorType[channels]);
    for (int field = 0; field < 3; ++field)
        header.push_back(0);  // deflate, adaptive filters, no interlace
    putChunk(out, "IHDR", header.data(), header.size());

    if (deflater == PngDeflater::Libdeflate) {
        putChunk(out, "IDAT", stream.data(), stream.size());
    } else {
        // The zlib header (32 KiB window, no dictionary), the bands, then
        // the Adler-32 of all filtered bytes; chunks of at most 1 GiB.
        stream.clear();
        // A decoder reads these two bytes as one big-endian number and requires a multiple of 31:
        // 0x78da is 30938, or 998 * 31. Changing one byte means adjusting the other.
        stream.push_back(0x78);
        stream.push_back(0xda);
        uint32_t adler = 1;
        for (const Band& band : parts) {
            stream.insert(stream.end(), band.deflated.begin(), band.deflated.end());
            // Joining two checksums needs the uncompressed length of the second part, not its
            // deflated size, and the bands must be taken in order.
            adler = static_cast<uint32_t>(
                adler32_combine(adler, band.adler, static_cast<z_off_t>(band.end - band.begin)));
        }
        putBig32(stream, adler);
        const std::size_t kChunk = std::size_t{1} << 30;
        // Decoders join the data of consecutive IDAT chunks, so the stream may be cut at any byte.
        for (std::size_t at = 0; at < stream.size(); at += kChunk)
            putChunk(out, "IDAT", stream.data() + at, std::min(kChunk, stream.size() - at));
    }
    putChunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace flaretool
