// flare animate: moves the light along a straight line and writes numbered
// frames, rendered in parallel, and optionally a video of them.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "band_pool.h"
#include "codecs.h"
#include "common.h"
#include "flare/master_flare_list.h"
#include "frame_pattern.h"
#include "process.h"
#include "subcommands.h"
#include "util/limits.h"
#include "worker_pool.h"

namespace flaretool {
namespace {

// The library's scratch of one more thread drawing a frame's bands: a turned
// element's tile with its box and the resized rows of the widest visible
// element (its stack and arena are counted as every thread's).
constexpr uint64_t kBandThreadDrawing = uint64_t{2} << 20;

struct AnimateArgs {
    std::string script, image, from, to, output, video;
    long frames = 0;
    int jobs = 0;
    double fps = 25;
    CLI::Option* jobsOption = nullptr;
};

struct VideoKind {
    const char* extension;
    const char* muxer;
    std::vector<std::string> encoding;
};

const VideoKind kVideoKinds[] = {
    {"mp4",
     "mp4",
     {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18", "-vf",
      "pad=ceil(iw/2)*2:ceil(ih/2)*2"}},
    {"webm",
     "webm",
     {"-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-pix_fmt", "yuv420p", "-vf",
      "pad=ceil(iw/2)*2:ceil(ih/2)*2"}},
    // One palette for the whole clip: soft glows band less than with the
    // default web palette.
    {"gif", "gif", {"-vf", "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse"}},
};

const VideoKind* videoKindOf(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (const VideoKind& kind : kVideoKinds)
        if (ext == kind.extension) return &kind;
    return nullptr;
}

// A number from a /proc or /sys file (the first one after key, when given).
bool readNumber(const char* path, const std::string& key, uint64_t& value) {
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        if (!key.empty() && word != key) continue;
        if (!key.empty() && !(in >> word)) return false;
        try {
            value = std::stoull(word);
            return true;
        } catch (...) {
            return false;
        }
    }
    return false;
}

bool addressSpaceLimited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// What this process can still take: the least of the free memory, the
// address-space and data limits, and the control group's limit.
uint64_t memoryAvailable() {
    uint64_t available = UINT64_MAX, v = 0;
    if (readNumber("/proc/meminfo", "MemAvailable:", v)) available = std::min(available, v * 1024);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        readNumber("/proc/self/status", "VmSize:", v))
        available = std::min(available, limit.rlim_cur > v * 1024 ? limit.rlim_cur - v * 1024 : 0);
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        readNumber("/proc/self/status", "VmData:", v))
        available = std::min(available, limit.rlim_cur > v * 1024 ? limit.rlim_cur - v * 1024 : 0);
    uint64_t max = 0, current = 0;
    if (readNumber("/sys/fs/cgroup/memory.max", "", max) &&
        readNumber("/sys/fs/cgroup/memory.current", "", current))
        available = std::min(available, max > current ? max - current : 0);
    return available;
}

// What one worker takes of the address space at its peak. Every thread a
// worker runs at once costs a stack and an allocator arena: whatever adds
// threads to a worker (the encoder's helpers, the threads that draw its
// frames in bands) counts them here.
struct WorkerCost {
    unsigned threads = 1;                  // the worker's own and its helpers, running at once
    uint64_t frame = 0;                    // its copy of the picture
    uint64_t list = 0;                     // its element list's maps
    uint64_t encoding = 0;                 // the encoder's buffers, the file included
    uint64_t drawing = uint64_t{8} << 20;  // the library's scratch while it draws
    uint64_t bytes() const {
        return threads * threadAddressSpace() + frame + list + encoding + drawing;
    }
};

WorkerCost workerCost(const Image& source, const FormatInfo& output, uint64_t listBytes,
                      unsigned encoderThreads, unsigned bandThreads) {
    WorkerCost cost;
    cost.frame = source.bytes();
    cost.list = listBytes;
    if (output.format == ImageFormat::Png) {
        const EncodingCost encoding = pngEncodingCost(source, encoderThreads);
        cost.encoding = encoding.bytes;
        cost.threads = encoding.threads;  // the worker's own thread among them
    } else {
        // The other encoders run on the worker's thread, in less than this.
        cost.encoding =
            static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height) * 8;
    }
    // The band threads beside the worker's own, kept while it encodes.
    const unsigned bandHelpers = bandThreads > 1 ? bandThreads - 1 : 0;
    cost.threads += bandHelpers;
    cost.drawing += bandHelpers * kBandThreadDrawing;
    return cost;
}

struct WorkerPlan {
    unsigned workers = 0;         // 0: not even one fits
    unsigned encoderThreads = 1;  // for each worker's encoder
    uint64_t perWorker = 0;       // bytes, for one worker when none fits
};

// The most workers, up to wanted, that fit in available, each encoding on its
// share of the cores, or on fewer threads when that is what lets them fit:
// a thread's stack and arena can cost more than the frame. A margin is kept
// for the allocator, which maps twice an arena's size for a moment to align
// a new one.
template <class CostOf>
WorkerPlan planWorkers(unsigned wanted, unsigned cores, uint64_t available, CostOf costOf) {
    const uint64_t margin = threadAddressSpace();
    const uint64_t room = available > margin ? available - margin : 0;
    for (unsigned w = wanted; w >= 1; --w) {
        for (unsigned share = std::max(1u, cores / w);; share /= 2) {
            const uint64_t each = costOf(share).bytes();
            if (each <= room / w) return {w, share, each};
            if (share == 1) break;
        }
    }
    return {0, 1, costOf(1).bytes() + margin};
}

int makeVideo(const AnimateArgs& a, const OutputPlan& plan, const VideoKind& kind,
              const std::string& fps) {
    std::string temporary;
    IoError error;
    const int fd = createTemporary(plan.target, temporary, error);
    if (fd < 0) {
        say(error.message + "; the frames are written, the video is not");
        return kFailed;
    }
    close(fd);
    // ffmpeg's numbered sequences take the same %d, %0Nd and %% as the
    // frame pattern, so it is passed on as it is, with globbing turned off;
    // -frames:v keeps frames of an earlier, longer run out of the video.
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-y",
                                     "-loglevel",
                                     "error",
                                     "-framerate",
                                     fps,
                                     "-pattern_type",
                                     "sequence",
                                     "-start_number",
                                     "1",
                                     "-i",
                                     a.output,
                                     "-frames:v",
                                     std::to_string(a.frames)};
    argv.insert(argv.end(), kind.encoding.begin(), kind.encoding.end());
    argv.insert(argv.end(), {"-f", kind.muxer, temporary});
    std::string errors;
    const int status = runProgram(argv, errors);
    if (status != 0) {
        dropTemporary(temporary);
        // ffmpeg names the file it wrote; the user knows the video's name.
        for (size_t at; (at = errors.find(temporary)) != std::string::npos;)
            errors.replace(at, temporary.size(), a.video);
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
            errors.pop_back();
        if (!errors.empty()) std::fprintf(stderr, "%s\n", errors.c_str());
        say(status < 0
                ? "cannot run ffmpeg (is it installed?); the frames are written, the "
                  "video is not"
                : "ffmpeg failed on " + a.video + "; the frames are written, the video is not");
        return kFailed;
    }
    if (!commitTemporary(temporary, plan, error)) {
        say(error.message);
        return kFailed;
    }
    return kOk;
}

int runAnimate(const AnimateArgs& a) {
    removeTemporariesOnInterrupt();
    // Plain variables, not structured bindings: clang 14 cannot capture those.
    const auto from = parsePoint("--from", a.from);
    const auto to = parsePoint("--to", a.to);
    const float fromX = from.first, fromY = from.second;
    const float toX = to.first, toY = to.second;
    if (a.frames < 1 || a.frames > 100000)
        throw UsageError{"--frames wants a count from 1 to 100000"};
    if (a.jobsOption->count() > 0 && a.jobs < 1)
        throw UsageError{"-j wants a number of workers of 1 or more, not " +
                         std::to_string(a.jobs)};
    FramePattern pattern;
    std::string why;
    if (!parseFramePattern(a.output, pattern, why))
        throw UsageError{"bad output pattern '" + a.output + "': " + why};
    requireOutputFormat(pattern.format(1));
    std::string fps;
    const VideoKind* kind = nullptr;
    if (!a.video.empty()) {
        kind = videoKindOf(a.video);
        if (kind == nullptr) throw UsageError{"--video wants a name ending in .mp4, .webm or .gif"};
        if (!(a.fps > 0 && a.fps <= 240))
            throw UsageError{"--fps wants a rate above 0, at most 240 frames a second"};
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", a.fps);
        fps = buffer;
    }
    requireScript(a.script, "; the script comes first, then the picture");
    Image source;
    IoError error;
    if (!readImage(a.image, source, error)) {
        say(error.message);
        return kFailed;
    }
    InputFiles inputs;
    inputs.add(a.script, "the script");
    inputs.add(a.image, "the input image");

    // Every output is found out, and checked against the inputs, before the
    // first is written.
    const long count = a.frames;
    std::vector<OutputPlan> plans(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i)
        if (!planOutput(pattern.format(i + 1), plans[static_cast<size_t>(i)], error)) {
            say(error.message);
            return kFailed;
        }
    OutputPlan videoPlan;
    if (kind != nullptr && !planOutput(a.video, videoPlan, error)) {
        say(error.message);
        return kFailed;
    }
    const auto refuseInputs = [&] {
        for (const OutputPlan& plan : plans) {
            const std::string role = inputs.roleOf(plan.target);
            if (!role.empty()) {
                say("frame " + plan.path + " would replace " + role +
                    "; choose another pattern (no frame was written)");
                return true;
            }
        }
        const std::string role = kind != nullptr ? inputs.roleOf(videoPlan.target) : "";
        if (!role.empty()) say("the video " + a.video + " would replace " + role);
        return !role.empty();
    };
    if (refuseInputs()) return kFailed;
    noteConversions(a.image, source, pattern.format(1));

    // The first frame on this thread: it tells the bitmaps the script reads
    // and what a frame's element list holds.
    const auto lightAt = [&](long i) {
        // Light fractions on the straight path, the last frame exactly at --to.
        const double t = count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(count - 1);
        return std::pair<float, float>{static_cast<float>(fromX + (toX - fromX) * t),
                                       static_cast<float>(fromY + (toY - fromY) * t)};
    };
    // As many workers as cores (or -j) and as frames; with fewer frames than
    // cores, each frame is drawn in bands of rows on the cores the frames
    // leave (the same bytes as on one thread).
    const unsigned cores = coresToUse();
    unsigned wanted = a.jobsOption->count() > 0 ? static_cast<unsigned>(a.jobs) : cores;
    wanted = static_cast<unsigned>(std::min<long>(wanted, count));
    Image first;
    try {
        first = source;
    } catch (const std::bad_alloc&) {
        say("out of memory: a frame of this picture needs " +
            std::to_string((source.bytes() >> 20) + 1) + " MiB; no frame was written");
        return kFailed;
    }
    flare::MasterFlareList firstList(flare::kListCapacity);
    ScriptRun firstRun;
    {
        // Drawn by the pool's threads alone, as the workers' frames are; on
        // one under an address-space limit: more would leave arenas behind
        // that the estimate below could only count as taken.
        BandPool firstBands(addressSpaceLimited() ? 1u : std::max(1u, cores / wanted), false);
        firstRun.bands = &firstBands;
        firstRun.paint(a.script, first, lightAt(0).first, lightAt(0).second, firstList);
        firstRun.bands = nullptr;
    }
    for (const std::string& bitmap : firstRun.bitmaps)
        inputs.add(bitmap, "a bitmap the script registers");
    if (refuseInputs()) return kFailed;
    const int32_t elements = firstList.getCount();
    const uint64_t listBytes = mapBytes(firstList);

    // As many workers as memory allows; none when not one fits, before
    // anything is written. A worker's share of the cores encodes its frames
    // and draws them in bands.
    const FormatInfo& output = *formatForPath(pattern.format(1));
    const WorkerPlan workerPlan = planWorkers(
        wanted, cores, memoryAvailable(),
        [&](unsigned share) { return workerCost(source, output, listBytes, share, share); });
    if (workerPlan.workers == 0) {
        say("out of memory: a worker needs " + std::to_string((workerPlan.perWorker >> 20) + 1) +
            " MiB for a frame of this picture and " + std::to_string(memoryAvailable() >> 20) +
            " MiB are free; no frame was written");
        return kFailed;
    }
    const unsigned workers = workerPlan.workers;
    const unsigned encoderShare = workerPlan.encoderThreads;

    std::set<std::string> folders;
    for (const OutputPlan& plan : plans) folders.insert(parentFolder(plan.target));
    if (kind != nullptr) folders.insert(parentFolder(videoPlan.target));
    for (const std::string& folder : folders) {
        if (!folder.empty() && !makeFolders(folder + "/", error)) {
            say(error.message);
            return kFailed;
        }
        clearLeftovers(folder);
    }

    const auto writeFrame = [&](long i, const Image& frame, std::string& message) {
        std::vector<unsigned char> bytes;
        IoError e;
        const OutputPlan& plan = plans[static_cast<size_t>(i)];
        if (!formatForPath(plan.path)->encode(frame, bytes, e) || !writeOutput(plan, bytes, e)) {
            message = e.message;
            return false;
        }
        return true;
    };
    // The first frame is painted already; the workers write it. Each worker
    // encodes with its share of the cores, and draws its frames in bands on
    // as many threads, kept for all its frames.
    std::mutex firstMutex;
    const auto job = [&](long i, std::string& failure) {
        encoderThreads = encoderShare;
        if (i == 0) {
            std::lock_guard<std::mutex> lock(firstMutex);
            const bool ok = writeFrame(0, first, failure);
            first = Image{};
            return ok;
        }
        Image frame = source;
        flare::MasterFlareList list(flare::kListCapacity);
        ScriptRun run;
        thread_local std::optional<BandPool> bands;
        if (encoderShare > 1 && !bands) bands.emplace(encoderShare);
        run.bands = bands ? &*bands : nullptr;
        const auto light = lightAt(i);
        run.paint(a.script, frame, light.first, light.second, list);
        // The library registers nothing when memory runs short: a list
        // shorter than the first frame's means this frame is not the same
        // picture, and it is done again elsewhere.
        if (list.getCount() != elements) throw std::bad_alloc();
        return writeFrame(i, frame, failure);
    };
    const PoolOutcome outcome = runPool(0, count, workers, job, 0, count);
    if (!outcome.ok) {
        say(outcome.error);
        return kFailed;
    }
    if (kind != nullptr) return makeVideo(a, videoPlan, *kind, fps);
    return kOk;
}

}  // namespace

Subcommand addAnimate(CLI::App& app) {
    auto a = std::make_shared<AnimateArgs>();
    auto* cmd = app.add_subcommand(
        "animate",
        "Move the light along a straight line and write numbered frames, rendered in "
        "parallel.");
    cmd->add_option("SCRIPT", a->script, "flare script")->required();
    cmd->add_option("IMAGE", a->image, "picture to paint on")->required();
    cmd->add_option("--from", a->from, "light position X,Y of the first frame")->required();
    cmd->add_option("--to", a->to, "light position X,Y of the last frame")->required();
    cmd->add_option("--frames", a->frames, "number of frames")->required();
    cmd->add_option("-o,--output", a->output,
                    "frame names with one %d or %0Nd, numbered from 1, e.g. 'frames/%04d.png'")
        ->required();
    a->jobsOption = cmd->add_option("-j,--jobs", a->jobs,
                                    "workers (default: all cores, fewer when memory is short)");
    cmd->add_option("--video", a->video,
                    "also make a .mp4, .webm or .gif of the frames with ffmpeg");
    cmd->add_option("--fps", a->fps, "frame rate of --video (default 25)");
    return {cmd, [a] { return runAnimate(*a); }};
}

}  // namespace flaretool
