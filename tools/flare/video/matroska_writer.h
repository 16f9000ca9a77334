// Raw frames with their timestamps as a Matroska stream, the form in which
// ffmpeg takes them on a pipe with every frame's time kept: one uncompressed
// video track, one cluster per frame, timestamps in nanoseconds.
#pragma once

#include <cstdint>
#include <vector>

namespace flaretool {

// The stream's header: a track of width x height frames, BGR with 8 or 16
// bits a sample, and the usual frame duration (0 when unknown).
std::vector<unsigned char> matroskaHeader(int width, int height, bool sixteenBits,
                                          uint64_t frameNanoseconds);
// The bytes before one frame's pixels, for a frame of pixelBytes at the
// given time; the pixels follow as they are.
std::vector<unsigned char> matroskaFrameHead(uint64_t nanoseconds, uint64_t pixelBytes);

}  // namespace flaretool
