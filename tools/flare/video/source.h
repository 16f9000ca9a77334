// What a video or a frame pattern holds, found out with ffprobe before any
// frame is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flaretool {

struct Rational {
    int64_t num = 0, den = 1;
    double value() const {
        return den != 0 ? static_cast<double>(num) / static_cast<double>(den) : 0;
    }
    std::string text(char between = '/') const {
        return std::to_string(num) + between + std::to_string(den);
    }
};

struct AudioStream {
    int index = 0;  // among the input's streams
    std::string codec;
    std::string start;  // ffprobe's start_time, seconds as it prints them
};

struct VideoSource {
    std::string path;  // as the user gave it
    bool pattern = false;
    long firstNumber = 1;  // of a frame pattern's first file
    long patternFrames = 0;
    int width = 0, height = 0;  // as shown, rotation applied
    int rotation = 0;           // degrees the picture is turned when shown
    std::string pixelFormat, codec, container;
    bool highDepth = false;  // more than 8 bits a sample
    bool rgb = false;        // stored as RGB (or grey): no colour matrix
    std::string colorSpace, colorRange, colorPrimaries, colorTransfer;  // "" when untagged
    Rational timeBase, frameRate, averageRate;
    long frameEstimate = 0;  // for the progress bar; the stream itself decides
    std::vector<AudioStream> audio;
    int otherStreams = 0;  // subtitles, data: not carried
};

// ffprobe's view of path; false with a message that names the file. A frame
// pattern ("shots/%04d.png") must be a gapless run of files; fps is its rate.
bool probeSource(const std::string& path, const std::string& fps, VideoSource& source,
                 std::string& error);

// The input as ffmpeg's command line names it.
std::string ffmpegInputName(const VideoSource& source);

// The line of ffmpeg's or ffprobe's messages that says the file ends before
// its own index or header says it should, or "".
std::string truncationIn(const std::string& messages);

// Whether ffmpeg and ffprobe can be run; the message says to install them.
bool ffmpegAvailable(std::string& error);

}  // namespace flaretool
