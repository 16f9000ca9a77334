/*
 * Turns command-line text into checked values and runs flare scripts on pictures held in memory.
 * Wrong option values are thrown as UsageError and an unusable script file as IoError, so the
 * checks belong before any painting. ScriptRun::paint gives the library a bitmap lookup that only
 * records paths, which is how a caller learns which bitmaps a script names. Running out of memory
 * inside that lookup is remembered and thrown once the library has returned.
 */
#include "common.h"

#include <flare/flare.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "band_pool.h"
#include "entry/banded_call.h"
#include "entry/flare_call.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace flaretool {

void say(const std::string& message) {
    std::fprintf(stderr, "flare: %s\n", message.c_str());
}

std::string examplesFolder() {
    char self[4096];
    // readlink writes no terminating zero, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string installed = parentFolder(self) + "/../share/flare/examples";
        // One known example is probed, so a binary run from elsewhere falls through to the folder
        // compiled in.
        if (access((installed + "/classic.flare").c_str(), R_OK) == 0) return installed;
    }
    return FLARE_EXAMPLES_DIR;
}

namespace {

// Light positions this far out are certainly mistakes, and stay well inside
// what the library's float arithmetic handles.
constexpr double kMaxFraction = 1e6;

enum class Number { Ok, NotANumber, OutOfRange };

// Accepts text only if the whole of it is one finite number; value is written only on Ok.
Number parseFraction(const std::string& text, float& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no leading plus sign, so "+0.3" is parsed from the 0.
    if (first != last && *first == '+') ++first;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    // Tested before the general error check, which would otherwise report "1e999" as no number at
    // all. With trailing characters, as in "1e999x", it is still NotANumber.
    if (ec == std::errc::result_out_of_range && ptr == last) return Number::OutOfRange;
    // from_chars also reads "inf" and "nan"; isfinite turns them away.
    if (ec != std::errc() || ptr != last || !std::isfinite(d)) return Number::NotANumber;
    if (std::fabs(d) > kMaxFraction) return Number::OutOfRange;
    value = static_cast<float>(d);
    return Number::Ok;
}

}  // namespace

std::pair<float, float> parsePoint(const std::string& option, const std::string& text) {
    const size_t comma = text.find(',');
    float xy[2] = {0, 0};
    // Splits at the first comma only: "1,2,3" gives "1" and "2,3", and the second part is then
    // refused because parsing stops at its comma.
    const std::string parts[2] = {text.substr(0, comma),
                                  comma == std::string::npos ? "" : text.substr(comma + 1)};
    const std::string wanted = option +
                               " wants two numbers as X,Y (fractions of the width and "
                               "height, such as 0.3,0.25)";
    if (text.empty()) throw UsageError{wanted + ", not an empty value"};
    if (comma == std::string::npos) throw UsageError{wanted + ", not '" + text + "'"};
    for (int i = 0; i < 2; ++i) {
        switch (parseFraction(parts[i], xy[i])) {
            case Number::Ok:
                break;
            case Number::NotANumber:
                throw UsageError{wanted + ", not '" + text + "'"};
            case Number::OutOfRange:
                throw UsageError{option + ": " + parts[i] +
                                 " is out of range; each fraction lies from -1000000 to 1000000"};
        }
    }
    return {xy[0], xy[1]};
}

std::pair<int32_t, int32_t> parseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    uint64_t w = 0, h = 0;
    // The entire string must be digits: a sign, a space, an empty string or a value too large for
    // 64 bits fails. In "640x480x2" the second part is "480x2" and fails too.
    const auto whole = [](const std::string& s, uint64_t& v) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && !s.empty();
    };
    if (x == std::string::npos || !whole(text.substr(0, x), w) || !whole(text.substr(x + 1), h))
        throw UsageError{"--size wants WIDTHxHEIGHT in pixels, such as 1920x1080, not '" + text +
                         "'"};
    if (w == 0 || h == 0)
        throw UsageError{"--size wants WIDTHxHEIGHT of at least 1x1 pixels, not '" + text + "'"};
    // The limit is checked on the 64-bit values, before the casts below narrow them to int32_t.
    if (!pictureSizeAllowed(w, h))
        throw UsageError{"--size " + text + " is out of range: pictures are " + pictureLimitText()};
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

std::string pictureKind(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    unsigned char head[16];
    // A file shorter than the buffer is fine, since the count actually read goes along with the
    // bytes. A file that cannot be opened gives the same empty answer as one that is no known
    // picture.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const FormatInfo* format = recogniseFormat(head, got);
    return format == nullptr ? "" : format->name;
}

void requireScript(const std::string& path, const std::string& hint) {
    IoError error;
    // Comes before pictureKind opens the path, because opening something like a named pipe could
    // block.
    if (!checkRegularFile(path, "script", error)) throw IoError{error};
    const std::string kind = pictureKind(path);
    if (!kind.empty())
        throw UsageError{path + " is a " + kind + " picture, not a flare script" + hint};
}

void requireOutputFormat(const std::string& path) {
    if (formatForPath(path) == nullptr)
        throw UsageError{"cannot tell the format of " + path + " from its name: use " +
                         extensionList()};
}

// The two notes are independent: a 16-bit source with alpha, written to a format that keeps
// neither, produces both. An output name with no known format is passed over silently here;
// requireOutputFormat is what rejects it.
void noteConversions(const std::string& input, const Image& image, const std::string& output) {
    const FormatInfo* format = formatForPath(output);
    if (format == nullptr) return;
    if (image.sourceBits == 16) {
        std::string kept;
        if (format->keepsSixteenBits)
            kept = std::string(" (written as 16-bit ") + format->name +
                   (image.hasAlpha() ? ", alpha untouched)" : ")");
        say("note: " + input + " has 16 bits per channel; the flare is rendered at 8" + kept);
    }
    if (image.hasAlpha() && !format->keepsAlpha)
        say("note: " + output + " cannot hold the alpha channel of " + input + "; it is dropped");
}

Image blackImage(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    // Widened before multiplying: 30000 x 30000 x 3 is 2,700,000,000, more than an int32_t holds.
    image.bgr.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    return image;
}

namespace {

// What notePath needs during one paint call; paths points at the ScriptRun's own bitmaps.
struct Noted {
    std::vector<std::string>* paths;
    std::string folder;
    bool outOfMemory = false;
};

// Serves no bitmap: notes each path, as the library will open it.
bool notePath(void* context, const char* path, const unsigned char**, std::size_t*) {
    // Nothing may be thrown through the library's frames.
    auto* noted = static_cast<Noted*>(context);
    try {
        const std::string p = path;
        // With folder "scripts", "a.bmp" is noted as "scripts/a.bmp", while "/tmp/a.bmp" stays as
        // it is. A bitmap named twice is noted twice.
        noted->paths->push_back(
            noted->folder.empty() || p.empty() || p[0] == '/' ? p : noted->folder + "/" + p);
    } catch (const std::bad_alloc&) {
        noted->outOfMemory = true;
    }
    return false;
}

}  // namespace

void ScriptRun::paint(const std::string& script, Image& image, float lightX, float lightY,
                      flare::MasterFlareList& list, flare::ScriptObserver* observer) {
    // noted has to outlive the library call, which gets pointers to it and to its folder string.
    // Paths are appended, so painting again with the same ScriptRun adds to those of the earlier
    // run.
    Noted noted{&bitmaps, parentFolder(script)};
    flare::ScriptOptions options;
    options.baseFolder = noted.folder.empty() ? nullptr : noted.folder.c_str();
    options.observer = observer;
    options.bitmapLookup = notePath;
    options.bitmapContext = &noted;
    FlareParams params{script.c_str(), image.width, image.height, lightX, lightY};
    if (bands != nullptr) {
        flare::bandedFlareCall(list, &params, image.bgr.data(), bands->runner(), 0, &options);
    } else {
        flare::flareCall(list, &params, image.bgr.data(), &options);
    }
    // By now the picture may already have been drawn on, so after this exception its content is
    // not the original.
    if (noted.outOfMemory) throw std::bad_alloc();
}

void ScriptRun::paint(const std::string& script, Image& image, float lightX, float lightY) {
    // A new list for each call, so nothing one script registers carries over to the next.
    flare::MasterFlareList list(flare::kListCapacity);
    paint(script, image, lightX, lightY, list);
}

unsigned threadsOption(const CLI::Option* jobsOption, int jobs) {
    // jobs is looked at only when the option was really given; otherwise its value is ignored and
    // encoderThreads keeps its setting.
    if (jobsOption == nullptr || jobsOption->count() == 0) return coresToUse();
    if (jobs < 1)
        throw UsageError{"-j wants a number of threads of 1 or more, not " + std::to_string(jobs)};
    encoderThreads = static_cast<unsigned>(jobs);
    return static_cast<unsigned>(jobs);
}

uint64_t mapBytes(const flare::MasterFlareList& list) {
    uint64_t total = 0;
    for (int32_t i = 0; i < list.getCount(); ++i) {
        // Maps are square, and the side is widened before squaring. A side of 1000 counts as
        // 4,000,000 bytes with 4-byte floats.
        const auto side = static_cast<uint64_t>(list.flareAt(i)->getMapSize());
        total += side * side * sizeof(float);
    }
    return total;
}

}  // namespace flaretool
