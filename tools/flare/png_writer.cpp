#include "png_writer.h"

#include <libdeflate.h>
#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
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
void filterRows(const PngRows& rows, std::size_t rowBytes, std::size_t bpp, uint32_t first,
                uint32_t last, PngFilter filter, unsigned char* filtered) {
    // Rows y and y - 1 are in different buffers when the source converts.
    std::vector<unsigned char> buffers(2 * rowBytes);
    unsigned char* buffer[2] = {buffers.data(), buffers.data() + rowBytes};
    const std::vector<unsigned char> zeros(first == 0 ? rowBytes : 0, 0);
    std::vector<unsigned char> trial(filter == PngFilter::Adaptive ? rowBytes : 0);
    const unsigned char* prev =
        first == 0 ? zeros.data() : rows(first - 1, buffer[(first - 1) & 1]);
    for (uint32_t y = first; y < last; ++y) {
        const unsigned char* row = rows(y, buffer[y & 1]);
        unsigned char* out = filtered + (rowBytes + 1) * y;
        PngFilter type = filter;
        if (filter == PngFilter::Adaptive) {
            uint64_t best = UINT64_MAX;
            for (PngFilter candidate :
                 {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth}) {
                filterRow(candidate, row, prev, rowBytes, bpp, trial.data());
                const uint64_t sum = magnitude(trial.data(), rowBytes);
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
        prev = row;
    }
}

// zlib's state is taken with this file's malloc, like the writer's other
// memory, so that it runs short in the same ways.
voidpf zlibAlloc(voidpf, uInt items, uInt size) {
    return std::calloc(items, size);
}
void zlibFree(voidpf, voidpf address) {
    std::free(address);
}

// zlib's room for n bytes compressed with memory level 9, whose bound zlib
// only gives loosely, and the flush's empty stored block.
std::size_t zlibBound(std::size_t n) {
    return n + ((n + 7) >> 3) + ((n + 63) >> 6) + 5 + 6 + 16;
}

// The room a band's stream starts with: what stored blocks take (5 bytes in
// 16 KiB at most) and the flush's empty block, with a margin; it grows in
// the rare case of more.
std::size_t bandRoom(std::size_t n) {
    return n + (n >> 12) + 1024;
}

// One band of the filtered image compressed by zlib as a raw deflate
// stream: primed with the window before it, ended with a full flush (or the
// final block for the last band), so that the bands concatenate into one
// stream.
struct Band {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<unsigned char> deflated;
    uint32_t adler = 1;
};

PngWriteFailure deflateBand(const unsigned char* filtered, bool last, int level, int strategy,
                            Band& band) {
    z_stream z{};
    z.zalloc = zlibAlloc;
    z.zfree = zlibFree;
    const int init = deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    if (init != Z_OK)
        return init == Z_MEM_ERROR ? PngWriteFailure::Memory : PngWriteFailure::Compressor;
    // zlib's state is released however the band ends.
    std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&z, deflateEnd);
    if (band.begin > 0) {
        const std::size_t primed = std::min(band.begin, kWindow);
        deflateSetDictionary(&z, filtered + band.begin - primed, static_cast<uInt>(primed));
    }
    const std::size_t length = band.end - band.begin;
    band.deflated.resize(bandRoom(length));
    z.next_in = const_cast<unsigned char*>(filtered + band.begin);
    z.avail_in = static_cast<uInt>(length);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    for (;;) {
        const std::size_t written = static_cast<std::size_t>(z.total_out);
        z.next_out = band.deflated.data() + written;
        z.avail_out = static_cast<uInt>(band.deflated.size() - written);
        const int rc = deflate(&z, flush);
        const bool finished = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_out != 0;
        if (finished && z.avail_in == 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return rc == Z_MEM_ERROR ? PngWriteFailure::Memory : PngWriteFailure::Compressor;
        band.deflated.resize(band.deflated.size() + (length >> 6) + 4096);
    }
    band.deflated.resize(static_cast<std::size_t>(z.total_out));
    band.adler = static_cast<uint32_t>(adler32_z(1, filtered + band.begin, length));
    return PngWriteFailure::None;
}

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// Runs work(i) for i in [0, count) on up to threads threads, the calling one
// among them, thread k taking k, k + n, k + 2n ... Nothing is thrown out of
// any thread: a job that throws counts as failed (std::bad_alloc for memory),
// and the first failure stops the jobs not yet begun and is returned. The
// bands of a thread that cannot be started are run by the calling thread.
template <class Work>
PngWriteFailure inParallel(unsigned count, unsigned threads, Work work) {
    const unsigned slots = std::max(1u, std::min(count, threads));
    std::atomic<PngWriteFailure> failure{PngWriteFailure::None};
    const auto runSlot = [&](unsigned slot) noexcept {
        for (unsigned i = slot; i < count && failure.load() == PngWriteFailure::None; i += slots) {
            PngWriteFailure result = PngWriteFailure::None;
            try {
                result = work(i);
            } catch (const std::bad_alloc&) {
                result = PngWriteFailure::Memory;
            } catch (...) {
                result = PngWriteFailure::Compressor;
            }
            PngWriteFailure none = PngWriteFailure::None;
            if (result != PngWriteFailure::None) failure.compare_exchange_strong(none, result);
        }
    };
    std::vector<std::thread> started;
    unsigned firstUnstarted = 1;
    try {
        started.reserve(slots - 1);
        for (; firstUnstarted < slots; ++firstUnstarted)
            started.emplace_back(
                [&runSlot](unsigned slot) {
                    // Named, so that profiles and debuggers tell them apart.
                    pthread_setname_np(pthread_self(), "flare-png");
                    runSlot(slot);
                },
                firstUnstarted);
    } catch (...) {
        // No thread, or no room to keep one: the others' bands are done here.
    }
    runSlot(0);
    for (unsigned slot = firstUnstarted; slot < slots; ++slot) runSlot(slot);
    for (std::thread& thread : started) thread.join();
    return failure.load();
}

// Raw deflate sizes of a few runs of the filtered bytes by zlib at zlibLevel
// (with its usual strategy and with runs) and by libdeflate at
// libdeflateLevel, compressed on up to threads threads: the deflater whose
// are smallest, the faster one of equals.
PngDeflater smallestDeflater(const std::vector<unsigned char>& filtered, int zlibLevel,
                             int libdeflateLevel, unsigned threads) {
    // In the order of speed on many cores.
    const PngDeflater kinds[3] = {PngDeflater::BandedZlibRuns, PngDeflater::BandedZlib,
                                  PngDeflater::Libdeflate};
    constexpr unsigned kRuns = 4;
    const std::size_t total = filtered.size();
    const std::size_t run = std::min<std::size_t>(65536, total / kRuns + 1);
    std::atomic<std::size_t> bytes[3] = {0, 0, 0};
    const PngWriteFailure failure = inParallel(3 * kRuns, threads, [&](unsigned job) {
        const unsigned kind = job % 3;
        const std::size_t k = job / 3;
        const std::size_t begin =
            std::min(total - std::min(total, run), total * (2 * k + 1) / (2 * kRuns));
        const std::size_t length = std::min(run, total - begin);
        const unsigned char* in = filtered.data() + begin;
        if (kinds[kind] == PngDeflater::Libdeflate) {
            Compressor compressor(libdeflate_alloc_compressor(libdeflateLevel),
                                  libdeflate_free_compressor);
            if (!compressor) return PngWriteFailure::Memory;
            std::vector<unsigned char> out(
                libdeflate_deflate_compress_bound(compressor.get(), length));
            bytes[kind] +=
                libdeflate_deflate_compress(compressor.get(), in, length, out.data(), out.size());
            return PngWriteFailure::None;
        }
        std::vector<unsigned char> out(zlibBound(length));
        z_stream z{};
        z.zalloc = zlibAlloc;
        z.zfree = zlibFree;
        if (deflateInit2(&z, zlibLevel, Z_DEFLATED, -15, 9,
                         kinds[kind] == PngDeflater::BandedZlibRuns ? Z_RLE : Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return PngWriteFailure::Memory;
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(length);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        bytes[kind] += out.size() - z.avail_out;
        deflateEnd(&z);
        return PngWriteFailure::None;
    });
    // Short of memory: zlib's runs, which need no buffer for the whole
    // stream.
    if (failure != PngWriteFailure::None) return PngDeflater::BandedZlibRuns;
    unsigned best = 0;
    for (unsigned kind = 1; kind < 3; ++kind)
        if (bytes[kind].load() < bytes[best].load()) best = kind;
    return kinds[best];
}

// Bands of whole rows: at least 64 KiB each, so that priming costs little,
// and at most 1 GiB, within zlib's counts; one per thread otherwise.
unsigned bandCount(std::size_t filteredBytes, uint32_t height, unsigned threads) {
    const std::size_t minBand = std::max<std::size_t>(65536, filteredBytes / 1024 + 1);
    unsigned bands = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(1, filteredBytes / minBand)));
    bands = std::min(bands, height);
    while (filteredBytes / bands > (std::size_t{1} << 30)) ++bands;
    return bands;
}

unsigned threadsOf(const PngWriteOptions& options) {
    const unsigned threads =
        options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    return std::max(1u, threads);
}

bool shapeAllowed(uint32_t width, uint32_t height, int channels, int bitDepth) {
    return width != 0 && height != 0 && width <= 0x7fffffffu && height <= 0x7fffffffu &&
           channels >= 1 && channels <= 4 && (bitDepth == 8 || bitDepth == 16);
}

constexpr std::size_t kChunk = std::size_t{1} << 30;  // the most an IDAT chunk holds here

// The zlib stream, of a length known beforehand, written into out as IDAT
// chunks of at most kChunk bytes, each chunk's CRC taken as its bytes go in.
class IdatWriter {
  public:
    IdatWriter(std::vector<unsigned char>& out, std::size_t streamLength)
        : out_(out), left_(streamLength) {}
    void append(const unsigned char* bytes, std::size_t n) {
        while (n > 0) {
            if (inChunk_ == 0) {
                inChunk_ = std::min(kChunk, left_);
                putBig32(out_, static_cast<uint32_t>(inChunk_));
                static const unsigned char kType[4] = {'I', 'D', 'A', 'T'};
                out_.insert(out_.end(), kType, kType + 4);
                crc_ = crcOf(0, kType, 4);
            }
            const std::size_t take = std::min(n, inChunk_);
            out_.insert(out_.end(), bytes, bytes + take);
            crc_ = crcOf(crc_, bytes, take);
            bytes += take;
            n -= take;
            inChunk_ -= take;
            left_ -= take;
            if (inChunk_ == 0) putBig32(out_, crc_);
        }
    }
    static std::size_t fileBytes(std::size_t streamLength) {
        const std::size_t chunks = (streamLength + kChunk - 1) / kChunk;
        return streamLength + 12 * chunks;
    }

  private:
    std::vector<unsigned char>& out_;
    std::size_t left_;
    std::size_t inChunk_ = 0;
    uint32_t crc_ = 0;
};

// The signature, IHDR and the IDAT chunks of stream (the pieces in order,
// length bytes in all), then IEND, in out, which is sized for them first.
template <class Pieces>
void assemble(uint32_t width, uint32_t height, int channels, int bitDepth, std::size_t length,
              Pieces forEachPiece, std::vector<unsigned char>& out) {
    static const unsigned char kColorType[5] = {0, 0, 4, 2, 6};
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.clear();
    out.reserve(8 + 25 + IdatWriter::fileBytes(length) + 12);
    out.assign(kSignature, kSignature + 8);
    unsigned char header[13];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    header[8] = static_cast<unsigned char>(bitDepth);
    header[9] = kColorType[channels];
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
    putChunk(out, "IHDR", header, sizeof header);
    IdatWriter idat(out, length);
    forEachPiece([&](const unsigned char* bytes, std::size_t n) { idat.append(bytes, n); });
    putChunk(out, "IEND", nullptr, 0);
}

PngWriteFailure encode(const PngRows& rows, uint32_t width, uint32_t height, int channels,
                       int bitDepth, const PngWriteOptions& options,
                       std::vector<unsigned char>& out) {
    const std::size_t bpp =
        static_cast<std::size_t>(channels) * static_cast<std::size_t>(bitDepth / 8);
    const std::size_t rowBytes = bpp * width;
    const std::size_t filteredBytes = (rowBytes + 1) * height;
    const unsigned threads = threadsOf(options);
    std::vector<unsigned char> filtered(filteredBytes);
    const unsigned bands = bandCount(filteredBytes, height, threads);
    std::vector<uint32_t> firstRow(bands + 1);
    for (unsigned b = 0; b <= bands; ++b)
        firstRow[b] = static_cast<uint32_t>(static_cast<uint64_t>(height) * b / bands);

    // Every band's rows are filtered first: a band is primed with the
    // filtered bytes before it.
    PngWriteFailure failure = inParallel(bands, threads, [&](unsigned b) {
        filterRows(rows, rowBytes, bpp, firstRow[b], firstRow[b + 1], options.filter,
                   filtered.data());
        return PngWriteFailure::None;
    });
    if (failure != PngWriteFailure::None) return failure;
    PngDeflater deflater = options.deflater;
    int libdeflateLevel = options.level;
    if (deflater == PngDeflater::Auto) {
        libdeflateLevel = options.libdeflateLevel;
        deflater = smallestDeflater(filtered, std::clamp(options.level, 1, 9),
                                    std::clamp(libdeflateLevel, 1, 12), threads);
    }

    if (deflater == PngDeflater::Libdeflate) {
        Compressor compressor(libdeflate_alloc_compressor(std::clamp(libdeflateLevel, 1, 12)),
                              libdeflate_free_compressor);
        if (!compressor) return PngWriteFailure::Memory;
        std::vector<unsigned char> stream(
            libdeflate_zlib_compress_bound(compressor.get(), filteredBytes));
        const std::size_t length = libdeflate_zlib_compress(
            compressor.get(), filtered.data(), filteredBytes, stream.data(), stream.size());
        if (length == 0) return PngWriteFailure::Compressor;
        std::vector<unsigned char>().swap(filtered);  // room for the file
        assemble(
            width, height, channels, bitDepth, length,
            [&](auto put) { put(stream.data(), length); }, out);
        return PngWriteFailure::None;
    }

    std::vector<Band> parts(bands);
    for (unsigned b = 0; b < bands; ++b) {
        parts[b].begin = (rowBytes + 1) * firstRow[b];
        parts[b].end = (rowBytes + 1) * firstRow[b + 1];
    }
    failure = inParallel(bands, threads, [&](unsigned b) {
        return deflateBand(filtered.data(), b + 1 == bands, std::clamp(options.level, 0, 9),
                           deflater == PngDeflater::BandedZlibRuns ? Z_RLE : Z_DEFAULT_STRATEGY,
                           parts[b]);
    });
    if (failure != PngWriteFailure::None) return failure;
    std::vector<unsigned char>().swap(filtered);  // room for the file
    // The zlib header (32 KiB window, no dictionary), the bands, then the
    // Adler-32 of all filtered bytes.
    std::size_t length = 2 + 4;
    uint32_t adler = 1;
    for (const Band& band : parts) {
        length += band.deflated.size();
        adler = static_cast<uint32_t>(
            adler32_combine(adler, band.adler, static_cast<z_off_t>(band.end - band.begin)));
    }
    const unsigned char zlibHeader[2] = {0x78, 0xda};
    const unsigned char trailer[4] = {
        static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
        static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
    assemble(
        width, height, channels, bitDepth, length,
        [&](auto put) {
            put(zlibHeader, 2);
            for (Band& band : parts) {
                put(band.deflated.data(), band.deflated.size());
                std::vector<unsigned char>().swap(band.deflated);
            }
            put(trailer, 4);
        },
        out);
    return PngWriteFailure::None;
}

}  // namespace

bool writePng(const unsigned char* samples, uint32_t width, uint32_t height, int channels,
              int bitDepth, const PngWriteOptions& options, std::vector<unsigned char>& out,
              std::string& error, PngWriteFailure* failure) {
    const std::size_t rowBytes =
        std::size_t{width} * static_cast<std::size_t>(std::max(0, channels * (bitDepth / 8)));
    return writePng(
        [samples, rowBytes](uint32_t y, unsigned char*) { return samples + rowBytes * y; }, width,
        height, channels, bitDepth, options, out, error, failure);
}

bool writePng(const PngRows& rows, uint32_t width, uint32_t height, int channels, int bitDepth,
              const PngWriteOptions& options, std::vector<unsigned char>& out, std::string& error,
              PngWriteFailure* failure) {
    PngWriteFailure result = PngWriteFailure::Shape;
    if (shapeAllowed(width, height, channels, bitDepth)) {
        try {
            result = encode(rows, width, height, channels, bitDepth, options, out);
        } catch (const std::bad_alloc&) {
            result = PngWriteFailure::Memory;
        } catch (...) {
            result = PngWriteFailure::Compressor;
        }
    }
    if (failure != nullptr) *failure = result;
    if (result == PngWriteFailure::None) return true;
    std::vector<unsigned char>().swap(out);
    try {
        error = result == PngWriteFailure::Shape    ? "PNG: unsupported image shape"
                : result == PngWriteFailure::Memory ? "PNG: out of memory"
                                                    : "PNG: compression failed";
    } catch (...) {
        // The kind, when asked for, still says what happened.
    }
    return false;
}

PngWriteCost pngWriteCost(uint32_t width, uint32_t height, int channels, int bitDepth,
                          const PngWriteOptions& options) {
    PngWriteCost cost;
    if (!shapeAllowed(width, height, channels, bitDepth)) return cost;
    const uint64_t rowBytes = uint64_t{width} * static_cast<uint64_t>(channels * (bitDepth / 8));
    const uint64_t filtered = (rowBytes + 1) * height;
    const unsigned threads = threadsOf(options);
    const unsigned bands = bandCount(static_cast<std::size_t>(filtered), height, threads);
    cost.threads = std::min(bands, threads);
    // While the bands are compressed: the filtered image and every band's
    // room; while the file is put together: the bands and the file, no
    // larger than their room; or libdeflate's room for the whole stream (5
    // bytes in 5,000 at most), which is larger.
    const uint64_t room = filtered + filtered / 512 + uint64_t{1024} * bands + 4096;
    const uint64_t file = IdatWriter::fileBytes(static_cast<std::size_t>(room)) + 64;
    // Per thread: zlib's state (about 400 KiB at memory level 9) and the
    // filter's four rows; then libdeflate's compressor and the samples of the
    // choice between the two.
    const uint64_t perThread = (uint64_t{1} << 20) + 4 * rowBytes;
    cost.bytes = room + std::max(filtered, file) + perThread * cost.threads + (uint64_t{4} << 20) +
                 uint64_t{64} * bands;
    return cost;
}

}  // namespace flaretool
