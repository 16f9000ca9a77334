// The ffmpeg command lines of `flare video`: the decoder that hands over the
// frames as BGR with their timestamps, and the encoder that takes them back
// with the input's sound and metadata. What a container or codec allows is
// a row of a table here, not a chain of tests.
#pragma once

#include <string>
#include <vector>

#include "source.h"

namespace flaretool {

struct ContainerKind {
    const char* extension;  // lower case, without the dot
    const char* muxer;
    const char* name;          // for messages
    const char* defaultCodec;  // a row of the codec table
    const char* audioAllowed;  // codecs it holds, space-separated; "*": any
    const char* audioEncoder;  // for the others
    const char* audioName;     // what they become, for messages
    bool trackTimescale;       // takes the input's time base as the track's
};

struct CodecKind {
    const char* name;     // as --codec takes it
    const char* encoder;  // ffmpeg's
    int defaultCrf;       // -1: lossless, takes no --crf
    int maxCrf;
    bool presets;              // takes --preset
    const char* pixelFormats;  // the formats it writes, space-separated
    const char *format8, *format8Odd, *formatHigh, *formatHighOdd;
    const char* containers;  // extensions it goes in, space-separated
};

const ContainerKind* containerFor(const std::string& path);
const CodecKind* codecNamed(const std::string& name);
// "h264, h265, vp9 or ffv1"; ".mp4, .mov, .mkv or .webm"
std::string codecList();
std::string containerList();

// Everything the encoder is told, decided before it starts; notes are said
// to the user.
struct EncodePlan {
    const ContainerKind* container = nullptr;
    const CodecKind* codec = nullptr;
    int crf = 0;
    std::string preset;
    std::string pixelFormat;
    std::vector<std::string> notes;
};

// Fills the plan, or returns false with a message for the user.
bool planEncoding(const VideoSource& source, const std::string& output, const std::string& codec,
                  int crf, const std::string& preset, EncodePlan& plan, std::string& error);

// The BGR frames come on stdout (bgr24, or bgr48le for deeper input), one
// line of timestamps each on descriptor 3.
std::vector<std::string> decoderCommand(const VideoSource& source, const std::string& fps);
// Reads the frames as Matroska on stdin, takes sound and metadata from the
// input, and writes the muxer's output to file.
std::vector<std::string> encoderCommand(const VideoSource& source, const EncodePlan& plan,
                                        const std::string& file);

}  // namespace flaretool
