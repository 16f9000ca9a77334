// A PNG writer built for speed: rows filtered and compressed in bands on
// several threads (zlib, with its usual matching or with runs only, each band
// primed with the 32 KiB before it and ended with a full flush, so that the
// bands form one stream), or the whole image compressed at once by
// libdeflate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flaretool {

// How rows are filtered before compression.
enum class PngFilter {
    None,
    Sub,
    Up,
    Paeth,
    // Per row, the filter whose bytes have the least sum of magnitudes
    // (as signed bytes) among None, Sub, Up and Paeth.
    Adaptive,
};

enum class PngDeflater {
    // zlib in bands of rows, one thread each.
    BandedZlib,
    // The same with zlib's run-length strategy: matches of the byte before
    // only, several times faster, and as small on photographs, whose
    // filtered bytes have few longer repeats.
    BandedZlibRuns,
    // libdeflate on the whole image, on one thread.
    Libdeflate,
    // Whichever of the three compresses samples of the filtered image best:
    // zlib's matching wins on smooth or repetitive pictures, runs or
    // libdeflate's coding on noisy ones.
    Auto,
};

struct PngWriteOptions {
    PngFilter filter = PngFilter::Sub;
    PngDeflater deflater = PngDeflater::BandedZlib;
    int level = 6;            // compression level, zlib's 1 .. 9 or libdeflate's 1 .. 12
    int libdeflateLevel = 2;  // for Auto: the level of libdeflate (level is zlib's)
    unsigned threads = 0;     // 0: one per core
};

// Why writePng failed.
enum class PngWriteFailure {
    None,
    Shape,       // the arguments are out of range
    Memory,      // an allocation failed, on any of its threads
    Compressor,  // the compressor reported an error of its own
};

// Encodes height rows of width pixels of channels samples (1 gray, 2 gray
// and alpha, 3 RGB, 4 RGBA) of bitDepth bits (8 or 16, big-endian), rows
// following one another with no gap, as a PNG file in out. Returns false
// with a message in error (and its kind in failure, when given) when the
// arguments are out of range or memory or the compressor fails; out is then
// empty. Throws nothing; a thread that cannot be started leaves its bands to
// the others.
bool writePng(const unsigned char* samples, uint32_t width, uint32_t height, int channels,
              int bitDepth, const PngWriteOptions& options, std::vector<unsigned char>& out,
              std::string& error, PngWriteFailure* failure = nullptr);

// The same from rows given one at a time, so that the caller needs no copy
// of the picture in the file's layout: rows(y, scratch) returns row y,
// either where it is or written into scratch (room for one row). It is
// called on several threads at once, for different rows, and may throw
// std::bad_alloc.
using PngRows = std::function<const unsigned char*(uint32_t y, unsigned char* scratch)>;
bool writePng(const PngRows& rows, uint32_t width, uint32_t height, int channels, int bitDepth,
              const PngWriteOptions& options, std::vector<unsigned char>& out, std::string& error,
              PngWriteFailure* failure = nullptr);

// What writePng takes at its peak besides the samples (its buffers, the
// compressors' state, the file it writes), and how many threads it runs
// at once, the calling one included.
struct PngWriteCost {
    uint64_t bytes = 0;
    unsigned threads = 1;
};
PngWriteCost pngWriteCost(uint32_t width, uint32_t height, int channels, int bitDepth,
                          const PngWriteOptions& options);

}  // namespace flaretool
