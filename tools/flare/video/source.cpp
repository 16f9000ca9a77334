/*
 * Finds out what an input is before it is decoded, by running ffprobe and filling a VideoSource
 * from its answer. probeSource is the main path: a name with a percent sign first goes through
 * scanPattern, which checks the numbered files on disk and supplies the start number for ffprobe's
 * arguments. The output is then parsed into a key-value map, from which the streams, size, colour
 * tags and rates are read. Failures come back as false with a message for the user, while optional
 * values that are absent or malformed fall back to defaults.
 */
#include "source.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "frame_pattern.h"
#include "process.h"

namespace flaretool {
namespace {

// ffprobe's "flat" output as key=value; quotes dropped.
std::map<std::string, std::string> parseFlat(const std::string& text) {
    std::map<std::string, std::string> values;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // Split at the first equals sign, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// Takes "30000/1001" apart into two positive whole numbers. On failure r is left untouched, which
// lets callers keep a default; ffprobe's "0/0" for an unknown rate fails here because of its
// zeros.
bool parseRational(const std::string& text, Rational& r) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const auto whole = [](const std::string& s, int64_t& v) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size();
    };
    Rational out;
    if (!whole(text.substr(0, slash), out.num) || !whole(text.substr(slash + 1), out.den) ||
        out.num <= 0 || out.den <= 0)
        return false;
    r = out;
    return true;
}

// The entire text must be a number, so both an absent key's empty string and ffprobe's "N/A" give
// the fallback.
long parseLong(const std::string& text, long fallback) {
    long v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && p == text.data() + text.size() ? v : fallback;
}

// Looks for the marks anywhere in the pixel format's name: "yuv420p10le" matches by "p10" and
// "rgb48le" by "48", while "yuv420p" matches none.
bool isHighDepth(const std::string& f) {
    for (const char* mark : {"p10", "p12", "p14", "p16", "48", "64", "gray1", "p010", "p016",
                             "y210", "x2rgb10", "x2bgr10", "f32"})
        if (f.find(mark) != std::string::npos) return true;
    return false;
}

// Here the marks must open the name, which is what a result of 0 from rfind at position 0 tests.
bool isRgbOrGrey(const std::string& f) {
    for (const char* start : {"rgb", "bgr", "gbr", "argb", "abgr", "0rgb", "0bgr", "x2rgb", "x2bgr",
                              "gray", "ya8", "ya16", "pal8", "monow", "monob"})
        if (f.rfind(start, 0) == 0) return true;
    return false;
}

// Placeholders for a missing colour tag become the empty string, so an untagged source looks the
// same whichever word was printed.
std::string tagged(const std::string& value) {
    return value == "unknown" || value == "unspecified" || value == "reserved" ? "" : value;
}

// Checks that a frame pattern's files run without a gap and finds the first.
bool scanPattern(const std::string& path, VideoSource& source, std::string& error) {
    FramePattern pattern;
    std::string why;
    if (!parseFramePattern(path, pattern, why)) {
        error = "bad frame pattern '" + path + "': " + why;
        return false;
    }
    const size_t slash = pattern.before.find_last_of('/');
    if (pattern.after.find('/') != std::string::npos) {
        error = "bad frame pattern '" + path + "': the frame number must be in the file's name";
        return false;
    }
    // The slash stays on the folder so that a pattern directly under the root still opens "/" and
    // not an empty name.
    const std::string folder =
        slash == std::string::npos ? "." : pattern.before.substr(0, slash + 1);
    const std::string prefix =
        slash == std::string::npos ? pattern.before : pattern.before.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = "cannot open the frames " + path + ": no folder " + folder;
        return false;
    }
    std::set<long> numbers;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The name must be longer than prefix and suffix together; this leaves room for at least
        // one digit and keeps the two from overlapping in a short name.
        if (name.size() <= prefix.size() + pattern.after.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - pattern.after.size(), pattern.after.size(), pattern.after) !=
                0)
            continue;
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - pattern.after.size());
        // At most nine digits, so that the number fits even a 32-bit long.
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Accepts just the spelling the pattern itself would give a number. With width 4, "0012"
        // and "12345" pass, while "12" is too short and "01234" has a zero too many, which the
        // next test catches. Without a width, "7" passes and "07" does not.
        if (pattern.width > 0 ? static_cast<int>(digits.size()) < pattern.width
                              : digits.size() > 1 && digits[0] == '0')
            continue;
        if (pattern.width > 0 && static_cast<int>(digits.size()) > pattern.width &&
            digits[0] == '0')
            continue;
        // The set puts the numbers in order, which readdir does not, and the gap check below
        // depends on it.
        numbers.insert(parseLong(digits, -1));
    }
    closedir(dir);
    if (numbers.empty()) {
        error = "cannot open the frames " + path + ": no file matches the pattern";
        return false;
    }
    // Counts up from the lowest number: for files 1, 2 and 4 the count stands at 3 when 4 comes,
    // so 3 is reported missing. The sequence may start at any number.
    long expected = *numbers.begin();
    for (const long n : numbers) {
        if (n != expected) {
            error = "the frames " + path + " have a gap: " + pattern.format(expected) +
                    " is missing (" + std::to_string(numbers.size()) + " frames from " +
                    pattern.format(*numbers.begin()) + ")";
            return false;
        }
        ++expected;
    }
    source.pattern = true;
    source.firstNumber = *numbers.begin();
    source.patternFrames = static_cast<long>(numbers.size());
    return true;
}

// The gist of ffprobe's complaint: its last line, without the file's name.
std::string gist(std::string errors, const std::string& name, const std::string& path) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    // Trailing line ends are already gone, so what follows the last newline is the final message
    // and not an empty string.
    const size_t nl = errors.find_last_of('\n');
    std::string last = nl == std::string::npos ? errors : errors.substr(nl + 1);
    // The file may be named as it was handed to ffprobe, with "file:" in front, or by its plain
    // path; both are tried because our own message already gives the path.
    for (const std::string& named : {name + ": ", path + ": "})
        if (last.rfind(named, 0) == 0) last = last.substr(named.size());
    return last;
}

}  // namespace

std::string ffmpegInputName(const VideoSource& source) {
    // "file:" keeps a name with a colon or a leading dash from being read as
    // a protocol or an option.
    return source.pattern ? source.path : "file:" + source.path;
}

// Returns the first line that speaks of a cut-off file, or an empty string if there is none.
// ffprobe can report such damage and still exit with 0, so probeSource looks through the messages
// even after a success.
std::string truncationIn(const std::string& messages) {
    size_t at = 0;
    while (at < messages.size()) {
        size_t end = messages.find('\n', at);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(at, end - at);
        for (const char* mark : {"partial file", "ended prematurely", "truncated", "Truncated"})
            if (line.find(mark) != std::string::npos) {
                // Without ffmpeg's "[demuxer @ 0x...] " prefix.
                const size_t close = line.rfind("] ");
                return close == std::string::npos ? line : line.substr(close + 2);
            }
        at = end + 1;
    }
    return "";
}

bool ffmpegAvailable(std::string& error) {
    for (const char* program : {"ffprobe", "ffmpeg"}) {
        std::string out, errors;
        // Output and errors are discarded; just the status counts, and a program that fails to
        // start is treated like one that exits with an error.
        if (runProgram({program, "-version"}, out, errors) != 0) {
            error = std::string("cannot run ") + program +
                    ": flare video needs ffmpeg and ffprobe on the PATH (on Debian or Ubuntu: "
                    "apt install ffmpeg)";
            return false;
        }
    }
    return true;
}

bool probeSource(const std::string& path, const std::string& fps, VideoSource& source,
                 std::string& error) {
    source = VideoSource{};
    source.path = path;
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (path.find('%') != std::string::npos) {
        if (!scanPattern(path, source, error)) return false;
        // These options describe the input, so they have to stand before its name. A sequence of
        // images has no frame rate of its own, hence the one passed in.
        argv.insert(argv.end(), {"-f", "image2", "-pattern_type", "sequence", "-start_number",
                                 std::to_string(source.firstNumber), "-framerate", fps});
    }
    argv.insert(argv.end(),
                {"-show_entries",
                 "stream=index,codec_type,codec_name,width,height,pix_fmt,time_base,r_frame_rate,"
                 "start_time,"
                 "avg_frame_rate,nb_frames,duration,color_space,color_range,color_transfer,"
                 "color_primaries:stream_side_data=rotation:format=format_name,duration",
                 "-of", "flat", ffmpegInputName(source)});
    std::string out, errors;
    const int status = runProgram(argv, out, errors);
    if (status < 0) {
        error =
            "cannot run ffprobe: flare video needs ffmpeg and ffprobe on the PATH (on Debian "
            "or Ubuntu: apt install ffmpeg)";
        return false;
    }
    if (status != 0) {
        // argv.back() is the input name exactly as ffprobe got it, so gist can strip it from the
        // message.
        const std::string why = gist(errors, argv.back(), path);
        error = "cannot read " + path + " as a video" + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    const std::string cut = truncationIn(errors);
    if (!cut.empty()) {
        error = path + " is truncated or damaged (" + cut + ")";
        return false;
    }
    const auto v = parseFlat(out);
    const auto get = [&](const std::string& key) {
        const auto it = v.find(key);
        return it == v.end() ? std::string() : it->second;
    };
    int video = -1;
    // The flat output numbers streams without gaps, so the first index without a codec_type ends
    // the list.
    for (int i = 0;; ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        const std::string type = get(prefix + "codec_type");
        if (type.empty()) break;
        // The first video stream is the one used. Later ones are neither read nor counted in
        // otherStreams.
        if (type == "video" && video < 0) {
            video = i;
        } else if (type == "audio") {
            source.audio.push_back({static_cast<int>(parseLong(get(prefix + "index"), i)),
                                    get(prefix + "codec_name"), get(prefix + "start_time")});
        } else if (type != "video") {
            ++source.otherStreams;
        }
    }
    source.container = get("format.format_name");
    if (video < 0) {
        error = path + " holds no video stream" + (source.audio.empty() ? "" : " (only sound)");
        return false;
    }
    const std::string p = "streams.stream." + std::to_string(video) + ".";
    source.codec = get(p + "codec_name");
    source.pixelFormat = get(p + "pix_fmt");
    source.width = static_cast<int>(parseLong(get(p + "width"), 0));
    source.height = static_cast<int>(parseLong(get(p + "height"), 0));
    if (source.codec.empty() || source.codec == "none" || source.pixelFormat.empty() ||
        source.pixelFormat == "none" || source.width <= 0 || source.height <= 0) {
        error = path + ": its video is in a codec ffmpeg cannot decode" +
                (source.codec.empty() || source.codec == "none" ? std::string()
                                                                : " (" + source.codec + ")");
        return false;
    }
    const long rotation = parseLong(get(p + "side_data_list.side_data.0.rotation"), 0);
    // Brings the angle into 0 to 359: % keeps the sign in C++, so -90 stays -90, and adding 360
    // makes it 270.
    source.rotation = static_cast<int>(((rotation % 360) + 360) % 360);
    // From here on width and height are those of the picture as shown: 1920 x 1080 turned by 90
    // degrees becomes 1080 x 1920.
    if (source.rotation == 90 || source.rotation == 270) std::swap(source.width, source.height);
    source.highDepth = isHighDepth(source.pixelFormat);
    source.rgb = isRgbOrGrey(source.pixelFormat);
    source.colorSpace = tagged(get(p + "color_space"));
    source.colorRange = tagged(get(p + "color_range"));
    source.colorPrimaries = tagged(get(p + "color_primaries"));
    source.colorTransfer = tagged(get(p + "color_transfer"));
    // The time base must not stay unset, so milliseconds stand in. The frame rate on the next line
    // just keeps its default when it can't be read.
    if (!parseRational(get(p + "time_base"), source.timeBase)) source.timeBase = {1, 1000};
    parseRational(get(p + "r_frame_rate"), source.frameRate);
    if (!parseRational(get(p + "avg_frame_rate"), source.averageRate))
        source.averageRate = source.frameRate;
    long frames = parseLong(get(p + "nb_frames"), 0);
    if (source.pattern) frames = source.patternFrames;
    // Without a frame count, duration times rate gives an estimate: 10 s at 30000/1001 is 299.7,
    // rounded to 300. The stream's own duration is preferred to the container's.
    if (frames <= 0) {
        double duration = std::strtod(get(p + "duration").c_str(), nullptr);
        if (!(duration > 0)) duration = std::strtod(get("format.duration").c_str(), nullptr);
        const double rate =
            source.averageRate.value() > 0 ? source.averageRate.value() : source.frameRate.value();
        // The upper bound also turns away an infinite product and keeps the result within a long.
        if (duration > 0 && rate > 0 && duration * rate < 1e9)
            frames = static_cast<long>(std::lround(duration * rate));
    }
    // An unknown length ends up as 1, so the estimate is never zero or negative.
    source.frameEstimate = std::max(1L, frames);
    return true;
}

}  // namespace flaretool
