/*
 * Builds the ffmpeg argument lists that decode a video into raw frames and encode frames back into
 * a file, after checking that the wanted output is possible. Two constant tables describe the
 * containers and codecs, and each rule below is a lookup in them. planEncoding comes first: it
 * turns the output name and options into an EncodePlan, or an error text, and encoderCommand
 * relies on the pointers it sets. decoderCommand needs only the source. Both command builders take
 * matrix and range from the same two helpers, so that YUV is turned into RGB and back with the
 * same numbers.
 */
#include "ffmpeg_commands.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace flaretool {
namespace {

// Rows are searched by extension in lower case. The "*" of Matroska admits every sound codec, so
// its empty encoder and name are never used. The last flag is set for the two containers whose
// video track gets an explicit timescale; the others get a time offset instead when sound starts
// before 0.
const ContainerKind kContainers[] = {
    {"mp4", "mp4", "MP4", "h264", "aac mp3 alac ac3 eac3 opus flac", "aac", "AAC", true},
    {"mov", "mov", "QuickTime", "h264",
     "aac mp3 alac ac3 pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_f32le", "aac", "AAC", true},
    {"mkv", "matroska", "Matroska", "h264", "*", "", "", false},
    {"webm", "webm", "WebM", "vp9", "opus vorbis", "libopus", "Opus", false},
};

// A default CRF of -1 marks the lossless codec, and the code below also reads it as "stays in RGB,
// needs no matrix or colour tags". The four single formats are the fallbacks: 8 bit, 8 bit for odd
// sizes, high depth, high depth for odd sizes.
const CodecKind kCodecs[] = {
    {"h264", "libx264", 18, 51, true, "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le",
     "yuv420p", "yuv444p", "yuv420p10le", "yuv444p10le", "mp4 mov mkv"},
    {"h265", "libx265", 20, 51, true,
     "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le yuv420p12le yuv422p12le "
     "yuv444p12le",
     "yuv420p", "yuv444p", "yuv420p10le", "yuv444p10le", "mp4 mov mkv"},
    {"vp9", "libvpx-vp9", 30, 63, false,
     "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le yuv420p12le yuv422p12le "
     "yuv444p12le",
     "yuv420p", "yuv444p", "yuv420p10le", "yuv444p10le", "webm mkv mp4"},
    {"ffv1", "ffv1", -1, 0, false, "bgr0 gbrp10le gbrp12le gbrp16le", "bgr0", "bgr0", "gbrp16le",
     "gbrp16le", "mkv"},
};

// Compares whole words, because a substring search would find yuv420p inside yuv420p10le.
bool inList(const std::string& list, const std::string& word) {
    if (list == "*") return true;
    std::istringstream words(list);
    std::string w;
    while (words >> w)
        if (w == word) return true;
    return false;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/clip" has no extension, while
    // "out.d/Clip.MP4" gives "mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The matrix the scale filter is told for a YUV stream: its own tag, or
// ffmpeg's default for untagged video.
std::string matrixOf(const VideoSource& s) {
    // Stream tag on the left, the scale filter's name for it on the right; the two differ for
    // bt470bg and for both bt2020 tags.
    static const std::pair<const char*, const char*> names[] = {
        {"bt709", "bt709"},   {"smpte170m", "smpte170m"},
        {"bt470bg", "bt470"}, {"smpte240m", "smpte240m"},
        {"fcc", "fcc"},       {"bt2020nc", "bt2020"},
        {"bt2020c", "bt2020"}};
    for (const auto& [tag, matrix] : names)
        if (s.colorSpace == tag) return matrix;
    return "bt601";
}

// Anything but "pc", an empty tag included, counts as limited range.
std::string rangeOf(const VideoSource& s) {
    return s.colorRange == "pc" ? "pc" : "tv";
}

// Tells whether the format halves or quarters chroma along a direction the caller asks about.
// 4:2:2 and 4:1:1 do so only across, 4:2:0 both ways, so a 1920x1081 yuv422p picture passes and a
// 1921x1080 one does not.
bool subsampled(const std::string& f, bool across, bool down) {
    const bool h = f.find("420") != std::string::npos || f.find("422") != std::string::npos ||
                   f.find("411") != std::string::npos;
    const bool v = f.find("420") != std::string::npos;
    return (across && h) || (down && v);
}

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed. Null means no row matches.
const ContainerKind* containerFor(const std::string& path) {
    const std::string ext = extensionOf(path);
    for (const ContainerKind& c : kContainers)
        if (ext == c.extension) return &c;
    return nullptr;
}

const CodecKind* codecNamed(const std::string& name) {
    for (const CodecKind& c : kCodecs)
        if (name == c.name) return &c;
    return nullptr;
}

namespace {
// Joins the names for an error text, such as "h264, h265, vp9 or ffv1". The callback has to return
// a std::string, since two plain C strings cannot be added.
template <class Rows, class Name>
std::string listOf(const Rows& rows, Name name) {
    std::string out;
    const size_t n = std::size(rows);
    for (size_t i = 0; i < n; ++i)
        out += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + name(rows[i]);
    return out;
}
}  // namespace

std::string codecList() {
    return listOf(kCodecs, [](const CodecKind& c) { return std::string(c.name); });
}

std::string containerList() {
    return listOf(kContainers,
                  [](const ContainerKind& c) { return "." + std::string(c.extension); });
}

// Returns false with the reason in error at the first check that fails; plan is then only partly
// filled and must not go to encoderCommand. On success, notes lists what will differ from the
// source.
bool planEncoding(const VideoSource& source, const std::string& output, const std::string& codec,
                  int crf, const std::string& preset, EncodePlan& plan, std::string& error) {
    plan = EncodePlan{};
    plan.container = containerFor(output);
    if (plan.container == nullptr) {
        error = "cannot tell the container of " + output + " from its name: use " +
                containerList() + ", or a frame pattern such as frames/%04d.png";
        return false;
    }
    // The container must be known by now, as it supplies the codec when none is named: "out.webm"
    // alone gives vp9.
    plan.codec = codecNamed(codec.empty() ? plan.container->defaultCodec : codec);
    if (plan.codec == nullptr) {
        error = "--codec wants " + codecList() + ", not '" + codec + "'";
        return false;
    }
    if (!inList(plan.codec->containers, plan.container->extension)) {
        error = std::string("--codec ") + plan.codec->name + " cannot go into " +
                plan.container->name + " (" + output + ")";
        return false;
    }
    // A negative crf means none was given. This check has to precede the range check, which would
    // let --crf 0 through for ffv1, whose maximum is 0.
    if (plan.codec->defaultCrf < 0 && crf >= 0) {
        error = std::string("--crf does not apply to ") + plan.codec->name + ", which is lossless";
        return false;
    }
    plan.crf = crf >= 0 ? crf : plan.codec->defaultCrf;
    if (plan.crf > plan.codec->maxCrf) {
        error = std::string("--crf of ") + plan.codec->name + " runs from 0 to " +
                std::to_string(plan.codec->maxCrf) + ", not " + std::to_string(crf);
        return false;
    }
    static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
    bool known = false;
    // Checked for every codec, even those without presets; encoderCommand leaves the option out
    // for them.
    for (const char* p : kPresets) known = known || preset == p;
    if (!known) {
        error =
            "--preset wants ultrafast, superfast, veryfast, faster, fast, medium, slow, "
            "slower or veryslow, not '" +
            preset + "'";
        return false;
    }
    plan.preset = preset;

    const bool oddAcross = source.width % 2 != 0, oddDown = source.height % 2 != 0;
    const bool odd = oddAcross || oddDown;
    const CodecKind& c = *plan.codec;
    // The source's own format is kept when the codec takes it and the size fits its chroma.
    // Otherwise a fallback is chosen by depth and oddness: 853x480 yuv420p to h264 becomes
    // yuv444p.
    if (inList(c.pixelFormats, source.pixelFormat) &&
        !subsampled(source.pixelFormat, oddAcross, oddDown)) {
        plan.pixelFormat = source.pixelFormat;
    } else {
        plan.pixelFormat = source.highDepth ? (odd ? c.formatHighOdd : c.formatHigh)
                                            : (odd ? c.format8Odd : c.format8);
        // Tests the format an even size would have got, so ffv1, whose fallback bgr0 has no
        // subsampled chroma, gives no such note. An RGB source of even size changes to YUV without
        // a note.
        if (odd && subsampled(source.highDepth ? c.formatHigh : c.format8, oddAcross, oddDown))
            plan.notes.push_back("note: " + source.path + " is " + std::to_string(source.width) +
                                 "x" + std::to_string(source.height) +
                                 ", an odd size that subsampled chroma cannot hold; it is "
                                 "written as 4:4:4 (" +
                                 plan.pixelFormat + "), never padded");
        else if (!source.rgb && c.defaultCrf >= 0)
            plan.notes.push_back(std::string("note: ") + c.name + " cannot write " +
                                 source.pixelFormat + "; written as " + plan.pixelFormat);
    }
    if (!source.rgb && source.colorSpace.empty() && c.defaultCrf >= 0)
        plan.notes.push_back("note: " + source.path +
                             " has no colour matrix tag; it is read and written as BT.601 "
                             "limited range, as ffmpeg takes untagged video");
    // The same test decides between copy and re-encoding in encoderCommand; change both together,
    // or the notes will no longer match the result.
    for (const AudioStream& a : source.audio)
        if (!inList(plan.container->audioAllowed, a.codec))
            plan.notes.push_back(std::string("note: ") + plan.container->name +
                                 " cannot hold the " + a.codec + " sound of " + source.path +
                                 "; it is re-encoded as " + plan.container->audioName);
    if (source.otherStreams > 0)
        plan.notes.push_back("note: the subtitle and data streams of " + source.path +
                             " are not carried over");
    return true;
}

// One ffmpeg run with two outputs: raw BGR frames on stdout and, on descriptor 3, a framecrc line
// for each frame with its timestamp. The caller must open descriptor 3 and drain both pipes,
// because a full one stalls ffmpeg. The fps argument matters only for frame patterns.
std::vector<std::string> decoderCommand(const VideoSource& source, const std::string& fps) {
    // Warnings too: a file that ends before its index says is only warned of.
    std::vector<std::string> argv = {"ffmpeg",  "-nostdin", "-hide_banner", "-loglevel",
                                     "warning", "-xerror",  "-copyts"};
    // These are input options, so they must stand before the -i they apply to.
    if (source.pattern) {
        argv.insert(argv.end(), {"-f", "image2", "-pattern_type", "sequence", "-start_number",
                                 std::to_string(source.firstNumber), "-framerate", fps});
    }
    const std::string format = source.highDepth ? "bgr48le" : "bgr24";
    std::string filter = "format=" + format;
    if (!source.rgb)
        filter = "scale=in_color_matrix=" + matrixOf(source) + ":in_range=" + rangeOf(source) +
                 "," + filter;
    // Both outputs map the same stream with passthrough, which neither drops nor repeats frames,
    // so the nth line belongs to the nth picture. wrapped_avframe avoids a real encode, and
    // flushing each packet keeps lines from waiting in a buffer.
    argv.insert(argv.end(), {"-i",
                             ffmpegInputName(source),
                             "-map",
                             "0:v:0",
                             "-fps_mode",
                             "passthrough",
                             "-vf",
                             filter,
                             "-f",
                             "rawvideo",
                             "pipe:1",
                             "-map",
                             "0:v:0",
                             "-fps_mode",
                             "passthrough",
                             "-enc_time_base",
                             "-1",
                             "-c:v",
                             "wrapped_avframe",
                             "-flush_packets",
                             "1",
                             "-f",
                             "framecrc",
                             "pipe:3"});
    return argv;
}

// Input 0 is the Matroska stream of processed frames on stdin; input 1, absent for frame patterns,
// is the source, which supplies sound, metadata and chapters. Needs a plan for which planEncoding
// returned true.
std::vector<std::string> encoderCommand(const VideoSource& source, const EncodePlan& plan,
                                        const std::string& file) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                     "error",  "-y",       "-copyts"};
    const bool withSource = !source.pattern;
    // Matroska holds no time before 0: when copied sound starts earlier (the
    // codec delay of Opus, as ffmpeg reads it), the muxer moves every stream
    // later by as much, and reading it back gives the sound its time again
    // but not the video. The frames go in earlier by the same amount.
    if (withSource && !plan.container->trackTimescale) {
        std::string earliest;
        double least = 0;
        for (const AudioStream& a : source.audio) {
            const double start = std::strtod(a.start.c_str(), nullptr);
            // Starts of 0 or later never win. With starts "0.000" and "-0.007" the option becomes
            // -itsoffset -0.007, passed as the original text so that no digits are lost to the
            // double.
            if (start < least) least = start, earliest = a.start;
        }
        if (!earliest.empty()) argv.insert(argv.end(), {"-itsoffset", earliest});
    }
    // -itsoffset acts on the next input only, so it has to come right before the pipe and not
    // before the source.
    argv.insert(argv.end(), {"-f", "matroska", "-i", "pipe:0"});
    if (withSource) argv.insert(argv.end(), {"-i", ffmpegInputName(source)});
    argv.insert(argv.end(), {"-map", "0:v:0"});
    if (withSource) {
        for (const AudioStream& a : source.audio)
            argv.insert(argv.end(), {"-map", "1:" + std::to_string(a.index)});
        argv.insert(argv.end(),
                    {"-map_metadata", "1", "-map_metadata:s:v:0", "1:s:v:0", "-map_chapters", "1"});
        // k counts output sound streams in the order mapped above, while index is the position in
        // the source: if the first sound is source stream 2, its tags go from 1:s:2 to s:a:0.
        for (size_t k = 0; k < source.audio.size(); ++k)
            argv.insert(argv.end(), {"-map_metadata:s:a:" + std::to_string(k),
                                     "1:s:" + std::to_string(source.audio[k].index)});
    }
    const CodecKind& c = *plan.codec;
    std::string filter;
    if (c.defaultCrf >= 0) {
        // RGB to YUV with the input's own matrix and range, and tagged so.
        const std::string matrix = source.rgb ? "bt709" : matrixOf(source);
        const std::string range = source.rgb ? "tv" : rangeOf(source);
        filter = "scale=out_color_matrix=" + matrix + ":out_range=" + range + ",";
        if (source.rgb) {
            argv.insert(argv.end(), {"-colorspace", "bt709", "-color_range", "tv",
                                     "-color_primaries", "bt709", "-color_trc", "bt709"});
        } else {
            // Only tags the source has are written, so an untagged source gives an untagged file
            // although its pixels were converted as BT.601.
            if (!source.colorSpace.empty())
                argv.insert(argv.end(), {"-colorspace", source.colorSpace});
            if (!source.colorRange.empty())
                argv.insert(argv.end(), {"-color_range", source.colorRange});
            if (!source.colorPrimaries.empty())
                argv.insert(argv.end(), {"-color_primaries", source.colorPrimaries});
            if (!source.colorTransfer.empty())
                argv.insert(argv.end(), {"-color_trc", source.colorTransfer});
        }
    }
    filter += "format=" + plan.pixelFormat;
    // The source's time base lets the copied timestamps be kept without rounding to a frame rate.
    argv.insert(argv.end(), {"-fps_mode", "passthrough", "-enc_time_base",
                             source.timeBase.text(':'), "-vf", filter, "-c:v", c.encoder});
    if (c.defaultCrf >= 0) argv.insert(argv.end(), {"-crf", std::to_string(plan.crf)});
    if (c.presets) argv.insert(argv.end(), {"-preset", plan.preset});
    // libvpx-vp9 treats CRF as pure constant quality only when the bitrate is set to 0.
    if (std::string(c.encoder) == "libvpx-vp9")
        argv.insert(argv.end(), {"-b:v", "0", "-row-mt", "1"});
    // x265 has a logger of its own, which ffmpeg's -loglevel does not silence.
    if (std::string(c.encoder) == "libx265")
        argv.insert(argv.end(), {"-x265-params", "log-level=error"});
    if (withSource) {
        for (size_t k = 0; k < source.audio.size(); ++k) {
            const bool copy = inList(plan.container->audioAllowed, source.audio[k].codec);
            argv.insert(argv.end(), {"-c:a:" + std::to_string(k),
                                     copy ? "copy" : plan.container->audioEncoder});
        }
    }
    // Makes one tick of the track match the source's time base: with 1/30000 the timescale is
    // 30000, and frame times stay exact.
    if (plan.container->trackTimescale)
        argv.insert(argv.end(), {"-video_track_timescale", std::to_string(source.timeBase.den)});
    argv.insert(argv.end(), {"-f", plan.container->muxer, file});
    return argv;
}

}  // namespace flaretool
