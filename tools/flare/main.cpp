// flare: renders, checks and animates flare scripts, and draws contact sheets
// of their elements.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <flare/flare.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "entry/flare_call.h"
#include "flare/color.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "font.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "script/run_flare_script.h"
#include "script_check.h"
#include "studio.h"

extern char** environ;

namespace flaretool {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Fresh lists hold the same capacity as the library's own.
constexpr int32_t kListCapacity = 50;

// The light when --light is not given: up and to the left of the centre, so
// that the row of ghosts crosses the picture.
constexpr float kDefaultLightX = 0.3f;
constexpr float kDefaultLightY = 0.3f;

struct UsageError {
    std::string message;
};

void say(const std::string& message) { std::fprintf(stderr, "flare: %s\n", message.c_str()); }

// Where the bundled examples are: beside an installed binary, else in the
// source tree the binary was built from.
std::string examplesFolder() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.find_last_of('/'));
        const std::string installed = dir + "/../share/flare/examples";
        if (access((installed + "/classic.flare").c_str(), R_OK) == 0) return installed;
    }
    return FLARE_EXAMPLES_DIR;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool parseFloat(const std::string& text, float& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || ptr != last || !std::isfinite(d) || std::fabs(d) > 1e6) return false;
    value = static_cast<float>(d);
    return true;
}

// "X,Y" as two finite numbers.
std::pair<float, float> parsePoint(const std::string& option, const std::string& text) {
    const size_t comma = text.find(',');
    float x = 0, y = 0;
    if (comma == std::string::npos || !parseFloat(text.substr(0, comma), x) ||
        !parseFloat(text.substr(comma + 1), y))
        throw UsageError{option + " wants two numbers as X,Y (fractions of the width and height, "
                                  "such as 0.3,0.25), not '" + text + "'"};
    return {x, y};
}

std::pair<int32_t, int32_t> parseSize(const std::string& text) {
    const size_t x = text.find_first_of("xX");
    int w = 0, h = 0;
    const auto whole = [](const std::string& s, int& v) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && v > 0 && v <= 16384;
    };
    if (x == std::string::npos || !whole(text.substr(0, x), w) || !whole(text.substr(x + 1), h))
        throw UsageError{"--size wants WIDTHxHEIGHT in pixels, each from 1 to 16384, not '" +
                         text + "'"};
    return {w, h};
}

// The library opens a missing script silently; the tool says so instead.
bool scriptReadable(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        say("cannot open script " + path + ": " + std::strerror(errno));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        say("cannot open script " + path + ": it is a folder");
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        say("cannot open script " + path + ": " + std::strerror(errno));
        return false;
    }
    std::fclose(f);
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void requireOutputFormat(const std::string& path) {
    ImageFormat format;
    if (!formatForPath(path, format))
        throw UsageError{"cannot tell the format of " + path +
                         " from its name: use .png, .jpg, .jpeg or .bmp"};
}

// Runs the script on the picture as a fresh library's first call would, with
// relative bitmap paths taken from the script's folder.
void paint(const std::string& script, Image& image, float lightX, float lightY,
           flare::MasterFlareList& list, flare::ScriptObserver* observer = nullptr) {
    const std::string folder = folderOf(script);
    flare::ScriptOptions options;
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    options.observer = observer;
    FlareParams params{script.c_str(), image.width, image.height, lightX, lightY};
    flare::flareCall(list, &params, image.bgr.data(), &options);
}

void paint(const std::string& script, Image& image, float lightX, float lightY) {
    flare::MasterFlareList list(kListCapacity);
    paint(script, image, lightX, lightY, list);
}

Image blackImage(int32_t width, int32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.bgr.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    return image;
}

// Says what happens to a source's 16 bits or alpha in the chosen output.
void noteConversions(const std::string& input, const Image& image, const std::string& output) {
    ImageFormat format = ImageFormat::Png;
    formatForPath(output, format);
    if (image.sourceBits == 16) {
        say(std::string("note: ") + input + " has 16 bits per channel; the flare is rendered at 8" +
            (format == ImageFormat::Png
                 ? " (written as 16-bit PNG, alpha untouched)"
                 : ""));
    }
    if (image.hasAlpha() && format != ImageFormat::Png)
        say("note: " + output + " cannot hold the alpha channel of " + input + "; it is dropped");
}

// ---- render --------------------------------------------------------------

struct RenderArgs {
    std::string script, image, output, light, size;
    bool flareOnly = false;
};

int runRender(const RenderArgs& a) {
    requireOutputFormat(a.output);
    float lx = kDefaultLightX, ly = kDefaultLightY;
    if (!a.light.empty()) std::tie(lx, ly) = parsePoint("--light", a.light);
    std::optional<std::pair<int32_t, int32_t>> size;
    if (!a.size.empty()) size = parseSize(a.size);
    if (size && !a.flareOnly) throw UsageError{"--size sets the black canvas of --flare-only"};
    if (size && !a.image.empty()) throw UsageError{"give either IMAGE or --size, not both"};

    const std::string examples = examplesFolder();
    const std::string script = a.script.empty() ? examples + "/classic.flare" : a.script;
    if (!scriptReadable(script)) return kFailed;

    Image image;
    if (size) {
        image = blackImage(size->first, size->second);
    } else {
        const std::string input = a.image.empty() ? examples + "/background.png" : a.image;
        IoError error;
        if (!readImage(input, image, error)) {
            say(error.message);
            return kFailed;
        }
        if (sameFile(input, a.output)) {
            say("the output " + a.output + " is the input image; choose another name");
            return kFailed;
        }
        if (a.flareOnly) {
            image = blackImage(image.width, image.height);
        } else {
            noteConversions(input, image, a.output);
        }
    }
    if (sameFile(script, a.output)) {
        say("the output " + a.output + " is the script; choose another name");
        return kFailed;
    }
    paint(script, image, lx, ly);
    IoError error;
    if (!writeImage(a.output, image, error)) {
        say(error.message);
        return kFailed;
    }
    return kOk;
}

// ---- check ---------------------------------------------------------------

int runCheck(const std::string& script) {
    if (!scriptReadable(script)) return kFailed;
    const std::string folder = folderOf(script);
    flare::ScriptOptions options;
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    const flarecheck::CheckReport report = flarecheck::checkScript(script.c_str(), options);
    for (const flarecheck::Diagnostic& d : report.diagnostics)
        std::fprintf(stderr, "%s:%d: warning: %s\n", script.c_str(), d.line, d.message.c_str());
    return report.diagnostics.empty() ? kOk : kFailed;
}

// ---- animate -------------------------------------------------------------

struct AnimateArgs {
    std::string script, image, from, to, output, video;
    long frames = 0;
    int jobs = 0;
    double fps = 25;
};

bool makeFolders(const std::string& path) {
    // Every folder on the way to the file, as mkdir -p would.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Runs a program found on PATH with the given arguments (never through a
// shell) and returns its exit status, or -1 when it cannot be started.
int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int makeVideo(const AnimateArgs& a, const std::string& fps) {
    const std::string ext = a.video.substr(a.video.find_last_of('.') + 1);
    const std::string folder = folderOf(a.video);
    const std::string name = a.video.substr(folder.empty() ? 0 : folder.size() + 1);
    const std::string temp =
        (folder.empty() ? std::string() : folder + "/") + "." + name + ".partial." + ext;
    // ffmpeg's numbered sequences take the same %d, %0Nd and %% as the
    // frame pattern, so it is passed on as it is, with globbing turned off.
    std::vector<std::string> argv = {"ffmpeg",        "-nostdin",   "-y",  "-loglevel",
                                     "error",         "-framerate", fps,   "-pattern_type",
                                     "sequence",      "-start_number", "1", "-i",
                                     a.output};
    if (ext == "gif") {
        // One palette for the whole clip: soft glows band less than with
        // the default web palette.
        argv.insert(argv.end(),
                    {"-vf", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse"});
    } else if (ext == "mp4") {
        argv.insert(argv.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18", "-vf",
                                 "pad=ceil(iw/2)*2:ceil(ih/2)*2"});
    } else {
        argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-pix_fmt",
                                 "yuv420p", "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"});
    }
    argv.push_back(temp);
    const int status = runProgram(argv);
    if (status != 0) {
        unlink(temp.c_str());
        say(status < 0 ? "cannot run ffmpeg (is it installed?); the frames are written, the "
                         "video is not"
                       : "ffmpeg failed; the frames are written, the video is not");
        return kFailed;
    }
    if (std::rename(temp.c_str(), a.video.c_str()) != 0) {
        say("cannot write " + a.video + ": " + std::strerror(errno));
        unlink(temp.c_str());
        return kFailed;
    }
    return kOk;
}

int runAnimate(const AnimateArgs& a) {
    // Plain variables, not structured bindings: clang 14 cannot capture those.
    const auto from = parsePoint("--from", a.from);
    const auto to = parsePoint("--to", a.to);
    const float fromX = from.first, fromY = from.second;
    const float toX = to.first, toY = to.second;
    if (a.frames < 1 || a.frames > 100000)
        throw UsageError{"--frames wants a count from 1 to 100000"};
    FramePattern pattern;
    std::string why;
    if (!parseFramePattern(a.output, pattern, why))
        throw UsageError{"bad output pattern '" + a.output + "': " + why};
    requireOutputFormat(pattern.format(1));
    std::string fps;
    if (!a.video.empty()) {
        const size_t dot = a.video.find_last_of('.');
        const std::string ext = dot == std::string::npos ? "" : a.video.substr(dot + 1);
        if (ext != "mp4" && ext != "webm" && ext != "gif")
            throw UsageError{"--video wants a name ending in .mp4, .webm or .gif"};
        if (!(a.fps > 0 && a.fps <= 240)) throw UsageError{"--fps wants a rate from 0 to 240"};
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", a.fps);
        fps = buffer;
    }
    if (!scriptReadable(a.script)) return kFailed;
    Image source;
    IoError readError;
    if (!readImage(a.image, source, readError)) {
        say(readError.message);
        return kFailed;
    }
    noteConversions(a.image, source, pattern.format(1));

    const long count = a.frames;
    unsigned workers = a.jobs > 0 ? static_cast<unsigned>(a.jobs) : std::thread::hardware_concurrency();
    workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(count)));

    std::atomic<long> next{0};
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable progressed;
    std::string firstError;

    const auto work = [&] {
        for (long i = next++; i < count && !failed; i = next++) {
            // Light fractions on the straight path, the last frame exactly at --to.
            const double t = count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
            const float lx = static_cast<float>(fromX + (toX - fromX) * t);
            const float ly = static_cast<float>(fromY + (toY - fromY) * t);
            Image frame = source;
            paint(a.script, frame, lx, ly);
            const std::string path = pattern.format(i + 1);
            IoError error;
            bool ok = true;
            if (!makeFolders(path)) {
                ok = false;
                error.message = "cannot create the folder of " + path + ": " + std::strerror(errno);
            } else if (sameFile(path, a.image) || sameFile(path, a.script)) {
                ok = false;
                error.message = "frame " + path + " would replace an input; choose another pattern";
            } else {
                ok = writeImage(path, frame, error);
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!ok && !failed.exchange(true)) firstError = error.message;
            ++done;
            progressed.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < workers; ++k) threads.emplace_back(work);

    const bool terminal = isatty(STDERR_FILENO) == 1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        long shown = -1;
        while (done < count && !failed) {
            progressed.wait_for(lock, std::chrono::milliseconds(100));
            if (terminal && done != shown) {
                shown = done;
                const int width = 40;
                const int filled = static_cast<int>(width * shown / count);
                std::fprintf(stderr, "\r[%s%s] %ld/%ld frames", std::string(static_cast<size_t>(filled), '#').c_str(),
                             std::string(static_cast<size_t>(width - filled), ' ').c_str(), shown, count);
                std::fflush(stderr);
            }
        }
    }
    for (std::thread& t : threads) t.join();
    if (terminal) std::fprintf(stderr, "\n");
    if (failed) {
        say(firstError);
        return kFailed;
    }
    if (!a.video.empty()) return makeVideo(a, fps);
    return kOk;
}

// ---- elements ------------------------------------------------------------

void drawLabel(Image& sheet, const std::string& text, int32_t centreX, int32_t top, int scale) {
    const int32_t advance = 6 * scale;
    const int32_t width = static_cast<int32_t>(text.size()) * advance - scale;
    int32_t x0 = centreX - width / 2;
    for (char c : text) {
        const uint8_t* rows = glyphFor(c);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                if (!(rows[row] & (0x10 >> col))) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const int32_t x = x0 + col * scale + dx, y = top + row * scale + dy;
                        if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) continue;
                        unsigned char* p = sheet.bgr.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(sheet.width) + static_cast<size_t>(x));
                        p[0] = 150;
                        p[1] = 200;
                        p[2] = 255;
                    }
            }
        x0 += advance;
    }
}

int runElements(const std::string& script, const std::string& output) {
    requireOutputFormat(output);
    flare::MasterFlareList list(kListCapacity);
    if (!script.empty()) {
        if (!scriptReadable(script)) return kFailed;
        if (sameFile(script, output)) {
            say("the output " + output + " is the script; choose another name");
            return kFailed;
        }
        // Run once on a scratch picture for its registrations.
        Image scratch = blackImage(64, 64);
        paint(script, scratch, 0.5f, 0.5f, list);
    } else {
        Image scratch = blackImage(1, 1);
        const std::string none = "/dev/null";
        paint(none, scratch, 0.5f, 0.5f, list);
    }
    const int32_t count = list.getCount();
    const int32_t cell = 200, labelHeight = 30, margin = 10;
    const int32_t columns = std::max(1, std::min(count, 4));
    const int32_t rows = std::max(1, (count + columns - 1) / columns);
    Image sheet = blackImage(columns * cell, rows * (cell + labelHeight));
    const flare::ColorRGB white{1.0f, 1.0f, 1.0f};
    for (int32_t i = 0; i < count; ++i) {
        flare::Flare* element = list.flareAt(i);
        const int32_t cx = (i % columns) * cell + cell / 2;
        const int32_t top = (i / columns) * (cell + labelHeight);
        element->setRotation(0.0f);
        element->setAspect(1.0f);
        element->setColor(&white);
        element->setSize(cell - 2 * margin);
        element->draw(sheet.bgr.data(), cx, top + cell / 2, sheet.width, sheet.height);
        drawLabel(sheet, list.nameAt(i), cx, top + cell + 4, 2);
    }
    IoError error;
    if (!writeImage(output, sheet, error)) {
        say(error.message);
        return kFailed;
    }
    return kOk;
}

}  // namespace
}  // namespace flaretool

int main(int argc, char** argv) {
    using namespace flaretool;
    CLI::App app{"flare: paint lens flares from flare scripts onto pictures"};
    app.require_subcommand(1);

    RenderArgs render;
    auto* renderCmd = app.add_subcommand(
        "render", "Paint a script onto a picture (PNG, JPEG or BMP). Without IMAGE the bundled "
                  "background is used, without SCRIPT the bundled classic.flare.");
    renderCmd->add_option("SCRIPT", render.script, "flare script");
    renderCmd->add_option("IMAGE", render.image, "picture to paint on");
    renderCmd->add_option("-o,--output", render.output, "output picture: .png, .jpg or .bmp")
        ->required();
    renderCmd->add_option("--light", render.light,
                          "light position X,Y as fractions of width and height (default 0.3,0.3)");
    renderCmd->add_flag("--flare-only", render.flareOnly,
                        "paint onto black of the picture's size, a layer to screen or add later");
    renderCmd->add_option("--size", render.size, "with --flare-only and no IMAGE: WIDTHxHEIGHT");

    std::string checkScript;
    auto* checkCmd = app.add_subcommand(
        "check", "Report what the library would pass over in a script, as FILE:LINE: warning: "
                 "lines. Exit status 1 when it warns.");
    checkCmd->add_option("SCRIPT", checkScript, "flare script")->required();

    AnimateArgs animate;
    auto* animateCmd = app.add_subcommand(
        "animate", "Move the light along a straight line and write numbered frames, rendered in "
                   "parallel.");
    animateCmd->add_option("SCRIPT", animate.script, "flare script")->required();
    animateCmd->add_option("IMAGE", animate.image, "picture to paint on")->required();
    animateCmd->add_option("--from", animate.from, "light position X,Y of the first frame")
        ->required();
    animateCmd->add_option("--to", animate.to, "light position X,Y of the last frame")->required();
    animateCmd->add_option("--frames", animate.frames, "number of frames")->required();
    animateCmd->add_option("-o,--output", animate.output,
                           "frame names with one %d or %0Nd, numbered from 1, e.g. "
                           "'frames/%04d.png'")
        ->required();
    animateCmd->add_option("-j,--jobs", animate.jobs, "threads (default: all cores)");
    animateCmd->add_option("--video", animate.video,
                           "also make a .mp4, .webm or .gif of the frames with ffmpeg");
    animateCmd->add_option("--fps", animate.fps, "frame rate of --video (default 25)");

    std::string elementsScript, elementsOutput;
    auto* elementsCmd = app.add_subcommand(
        "elements", "Draw a contact sheet of the built-in elements and those SCRIPT registers, "
                    "white on black with their names.");
    elementsCmd->add_option("SCRIPT", elementsScript, "flare script whose registrations to add");
    elementsCmd->add_option("-o,--output", elementsOutput, "output picture")->required();

    StudioArgs studio;
    auto* studioCmd = addStudioCommand(app, studio);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kUsage;
    }
    try {
        if (*renderCmd) return runRender(render);
        if (*checkCmd) return runCheck(checkScript);
        if (*animateCmd) return runAnimate(animate);
        if (*elementsCmd) return runElements(elementsScript, elementsOutput);
        if (*studioCmd) return runStudio(studio);
    } catch (const UsageError& e) {
        say(e.message);
        return kUsage;
    } catch (const std::bad_alloc&) {
        say("out of memory");
        return kFailed;
    }
    return kUsage;
}
