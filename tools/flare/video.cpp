// flare video: paints a flare on every frame of a video or a frame pattern,
// the light fixed, keyed or tracked from the shot. ffmpeg decodes and
// encodes over pipes; the frames are painted in parallel and written in
// order, with the input's timing, sound and metadata carried over.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common.h"
#include "flare/master_flare_list.h"
#include "frame_pattern.h"
#include "process.h"
#include "subcommands.h"
#include "util/limits.h"
#include "video/ffmpeg_commands.h"
#include "video/keys.h"
#include "video/matroska_writer.h"
#include "video/options.h"
#include "video/screen.h"
#include "video/source.h"
#include "video/timestamps.h"
#include "video/tracker.h"
#include "worker_pool.h"

namespace flaretool {
namespace {

// Carries one run of the video subcommand from parsed options to finished files. The run checks
// the options, probes the input, settles the light and plans the outputs before it starts ffmpeg,
// so most refusals cost no decoding. Workers then take turns reading frames from the decoder's
// pipe and finding their light in frame order, paint them side by side, and hand them to deposit,
// which restores the order for the encoder. A mutex guards the counters and maps that tie these
// steps together. Results go to temporaries and are renamed once decoding and encoding have
// succeeded; a Failure thrown on the way ends in cleanUp and a message.
struct Failure {
    std::string message;
};

// One frame: its pixels as decoded (BGR, 8 or 16 bits a sample), its
// timestamp and the light it gets.
struct Frame {
    std::vector<unsigned char> pixels;
    // Holds the decoder's ticks while readFrame works and nanoseconds once it returns.
    int64_t pts = 0;
    double seconds = 0;  // from the first frame
    // The light as fractions of the picture's width and height.
    float x = 0, y = 0;
    // 0 means no flare: paint then hands the frame on untouched.
    double intensity = 1;
};
using FramePtr = std::shared_ptr<Frame>;

// What the process may still take, as animate reckons it: the free memory,
// the address-space limit and the control group's limit, whichever is least.
uint64_t memoryLeft() {
    // Starting from the largest value lets a source that is absent or unreadable simply not lower
    // the result. With 4 GiB available, no address-space limit, and a control group limited to 3
    // GiB that uses 1, the answer is 2 GiB.
    uint64_t available = UINT64_MAX;
    std::ifstream meminfo("/proc/meminfo");
    std::string word;
    while (meminfo >> word)
        if (word == "MemAvailable:" && meminfo >> word) {
            // The kernel gives this figure in kB, hence the factor 1024.
            available = std::min<uint64_t>(available, std::stoull(word) * 1024);
            break;
        }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        available = std::min<uint64_t>(available, limit.rlim_cur);
    std::ifstream maxFile("/sys/fs/cgroup/memory.max"),
        currentFile("/sys/fs/cgroup/memory.current");
    uint64_t max = 0, current = 0;
    // A control group without a limit has the word "max" in this file, which does not parse as a
    // number, so the step is skipped. Usage at or over the limit counts as 0 left instead of
    // wrapping round to a huge unsigned number.
    if (maxFile >> max && currentFile >> current)
        available = std::min(available, max > current ? max - current : 0);
    return available;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// ffmpeg's messages with the names the user gave: the input without the
// "file:" that keeps ffmpeg from reading it as a protocol.
std::string userNames(std::string errors, const VideoSource& source) {
    const std::string given = ffmpegInputName(source);
    // The search goes on behind the text just put in, so a replaced name is not looked at again.
    if (given != source.path)
        for (size_t at = 0; (at = errors.find(given, at)) != std::string::npos;
             at += source.path.size())
            errors.replace(at, given.size(), source.path);
    return trimmed(errors);
}

// The state and steps of a single run. It keeps a reference to the options, which must outlive it,
// and its frames return their buffers to it when they die, so no frame may outlive it either.
class VideoRun {
  public:
    explicit VideoRun(const VideoOptions& o) : o(o) {}
    int run() {
        try {
            return body();
        } catch (...) {
            // Stops both ffmpegs and removes temporaries whatever was thrown, then lets the
            // exception go on, so that the caller still sees its kind.
            cleanUp();
            throw;
        }
    }

  private:
    int body();
    void checkOptions();
    void prepareLight();
    void prepareOutput();
    bool readFrame(long i, Frame& frame);
    void lightFor(long i, Frame& frame);
    FramePtr paint(const FramePtr& source);
    std::vector<unsigned char> takeBuffer(size_t bytes);
    void giveBuffer(std::vector<unsigned char>&& buffer) noexcept;
    FramePtr makeFrame();
    void deposit(long i, FramePtr painted);
    void writeFrame(const Frame& frame);
    void finishTrack();
    void cleanUp();
    [[noreturn]] void fail(const std::string& message) { throw Failure{message}; }
    [[noreturn]] void encoderGone();
    std::string encoderErrors();

    const VideoOptions& o;
    VideoSource source;
    size_t frameBytes = 0;
    bool sixteen = false;
    enum class LightMode { Fixed, Keys, Track } mode = LightMode::Fixed;
    float fixedX = kDefaultLightX, fixedY = kDefaultLightY;
    Keys keys;
    Interpolation interpolation = Interpolation::Smooth;
    std::unique_ptr<Tracker> tracker;
    struct TrackRow {
        bool found;
        double seconds;
        float x, y;
        double intensity;
    };
    // One row for each frame read, in frame order, so row i belongs to frame i.
    std::vector<TrackRow> track;

    // Output: a video through a temporary, or a frame pattern.
    bool toPattern = false;
    FramePattern outPattern;
    EncodePlan plan;
    OutputPlan videoPlan, exportPlan;
    // Non-empty exactly while a temporary video is ours to drop; cleared once commitTemporary has
    // dealt with it.
    std::string temporary;
    InputFiles inputs;
    // Frames of a pattern: written to temporaries as they are painted, and
    // renamed into place only when the whole run has succeeded, so that an
    // interruption leaves none of them.
    struct PendingFrame {
        long index;
        std::string temporary;
        OutputPlan plan;
    };
    std::vector<PendingFrame> pendingFrames;
    // Targets renamed into place so far; cleanUp unlinks them if a later rename fails, so a failed
    // run does not leave half a sequence.
    std::vector<std::string> committedFrames;

    RunningProgram decoder, encoder;
    Timestamps timestamps;
    int64_t firstPts = 0;
    bool firstPtsKnown = false;

    // The parallel part.
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex while workers run. nextRead is the frame due from the decoder's pipe,
    // nextWrite the one due for the encoder, and endIndex becomes the number of frames once the
    // end is met. The window bounds how far reading may run ahead of writing, and with it the
    // frames held in memory.
    long nextRead = 0, nextWrite = 0, endIndex = -1, window = 8;
    // writing marks that some worker is inside deposit's write loop; failed and ended make waiting
    // workers give up.
    bool ended = false, failed = false, writing = false;
    int retries = 0;
    std::string failure;
    // Frame buffers handed back when a frame is done, so that each frame
    // does not fault in fresh pages; destroyed after the frames below.
    std::mutex spareMutex;
    std::vector<std::vector<unsigned char>> spare;
    // A frame sits in read from its decoding until deposit, so a paint that ran out of memory can
    // be tried again without the pipe, and then in ready until its turn to be written.
    std::map<long, FramePtr> read, ready;
    // The element count of the first frame painted, or -1 before that.
    std::atomic<int32_t> elementCount{-1};
    std::mutex encoderMutex;
};

void VideoRun::checkOptions() {
    // The command line already excludes these pairs; counting the flags here keeps the rule for
    // options filled in some other way.
    const int lightModes = !o.light.empty() + !o.keys.empty() + o.track;
    if (lightModes > 1) throw UsageError{"give one of --light, --keys and --track"};
    if (!o.trackExport.empty() && !o.track) throw UsageError{"--track-export goes with --track"};
    if (o.trackOnly && (!o.track || o.trackExport.empty()))
        throw UsageError{"--track-only wants --track and --track-export FILE"};
    if (!o.trackOnly && o.output.empty()) throw UsageError{"-o OUT is required"};
    if (o.trackOnly && !o.output.empty())
        throw UsageError{"--track-only writes no video; leave out -o"};
    if (o.jobs < 0) throw UsageError{"-j wants a number of workers of 1 or more"};
    {
        // A rate as ffmpeg takes it: a number or a fraction, above 0, at most 1000.
        const size_t slash = o.fps.find('/');
        double num = 0, den = 1;
        const auto number = [](const std::string& t, double& v) {
            // The whole text must be a finite number: "25fps" stops short of the end and is
            // refused, as are "inf" and "nan".
            const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            return ec == std::errc() && p == t.data() + t.size() && std::isfinite(v);
        };
        const bool ok = slash == std::string::npos ? number(o.fps, num)
                                                   : number(o.fps.substr(0, slash), num) &&
                                                         number(o.fps.substr(slash + 1), den);
        // For 30000/1001, num / den is about 29.97 and passes. A denominator of 0 or below fails
        // before the quotient counts. The conditions are written as negated ranges, here and
        // below, so that a NaN is refused too.
        if (!ok || !(den > 0) || !(num / den > 0 && num / den <= 1000))
            throw UsageError{
                "--fps wants a rate above 0, at most 1000, such as 25, 29.97 or "
                "30000/1001, not '" +
                o.fps + "'"};
    }
    const TrackOptions& t = o.tracking;
    if (!(t.floor >= 0 && t.floor <= 255))
        throw UsageError{"--track-floor wants a luma from 0 to 255"};
    if (!(t.fraction > 0 && t.fraction <= 1))
        throw UsageError{"--track-fraction wants a share above 0, at most 1"};
    if (!(t.gate > 0 && t.gate <= 1000))
        throw UsageError{"--track-gate wants a number of radii above 0"};
    if (o.interp == "smooth")
        interpolation = Interpolation::Smooth;
    else if (o.interp == "linear")
        interpolation = Interpolation::Linear;
    else if (o.interp == "hold")
        interpolation = Interpolation::Hold;
    else
        throw UsageError{"--interp wants smooth, linear or hold, not '" + o.interp + "'"};
}

// Needs the probed source, as tracking settings turn fractions into pixels, and must run before
// prepareOutput, so that the keys file is already among the inputs an output may not replace.
void VideoRun::prepareLight() {
    if (!o.light.empty()) std::tie(fixedX, fixedY) = parsePoint("--light", o.light);
    if (!o.keys.empty()) {
        std::string error;
        if (!readKeys(o.keys, keys, error)) fail(error);
        inputs.add(o.keys, "the keys file");
        mode = LightMode::Keys;
    }
    if (o.track) {
        mode = LightMode::Track;
        TrackerSettings s;
        s.floor = o.tracking.floor;
        s.fraction = o.tracking.fraction;
        s.gate = o.tracking.gate;
        if (!o.tracking.region.empty()) {
            const std::string& r = o.tracking.region;
            // Finds the second comma, where the first point ends: in "0.1,0.2,0.5,0.6" it is at
            // index 7. With no comma at all, npos + 1 wraps to 0, the second search finds nothing
            // either, and the text is refused.
            const size_t comma = r.find(',', r.find(',') + 1);
            const std::string wanted =
                "--track-region wants X0,Y0,X1,Y1, fractions of the picture with X0 < X1 and "
                "Y0 < Y1, not '" +
                r + "'";
            if (comma == std::string::npos) throw UsageError{wanted};
            const auto a = parsePoint("--track-region", r.substr(0, comma));
            const auto b = parsePoint("--track-region", r.substr(comma + 1));
            // The box is rounded outwards so that pixels it touches partly belong to it: at a
            // width of 1918, 0.25 to 0.75 is 479.5 to 1438.5 and becomes 479 to 1439.
            const int rx0 =
                static_cast<int>(std::floor(static_cast<double>(a.first) * source.width));
            const int ry0 =
                static_cast<int>(std::floor(static_cast<double>(a.second) * source.height));
            const int rx1 =
                static_cast<int>(std::ceil(static_cast<double>(b.first) * source.width));
            const int ry1 =
                static_cast<int>(std::ceil(static_cast<double>(b.second) * source.height));
            // The order is checked on the fractions, since rounding outwards could give an empty
            // box a width. A box that hangs over an edge passes this test; one wholly outside the
            // picture does not.
            if (!(a.first < b.first && a.second < b.second) || rx1 <= 0 || ry1 <= 0 ||
                rx0 >= source.width || ry0 >= source.height)
                throw UsageError{wanted};
            s.hasRegion = true;
            s.region[0] = rx0, s.region[1] = ry0, s.region[2] = rx1, s.region[3] = ry1;
        }
        if (!o.tracking.start.empty()) {
            const auto p = parsePoint("--track-start", o.tracking.start);
            s.hasStart = true;
            s.startX = static_cast<double>(p.first) * source.width;
            s.startY = static_cast<double>(p.second) * source.height;
        }
        tracker = std::make_unique<Tracker>(source.width, source.height, s);
    }
}

void VideoRun::prepareOutput() {
    IoError error;
    if (!o.trackExport.empty()) {
        if (!planOutput(o.trackExport, exportPlan, error)) fail(error.message);
        // By now inputs holds the script, the keys file if there is one, and the input video
        // unless the input is a pattern; an empty role means the target is none of them.
        const std::string role = inputs.roleOf(exportPlan.target);
        if (!role.empty()) fail("the track export " + o.trackExport + " would replace " + role);
    }
    if (o.trackOnly) return;
    // A percent sign alone decides that the output is a set of numbered files. Frame 1 then stands
    // for them all when the format and the folder are checked.
    toPattern = o.output.find('%') != std::string::npos;
    if (toPattern) {
        std::string why;
        if (!parseFramePattern(o.output, outPattern, why))
            throw UsageError{"bad output pattern '" + o.output + "': " + why};
        requireOutputFormat(outPattern.format(1));
        const std::string folder = parentFolder(outPattern.format(1));
        if (!folder.empty() && !makeFolders(folder + "/", error)) fail(error.message);
        clearLeftovers(folder);
        if (source.pattern && o.output == source.path)
            fail("the output pattern " + o.output + " is the input's; choose another");
        if (sixteen)
            say("note: " + source.path + " has more than 8 bits a sample; the frames " + o.output +
                " are written at 8");
        return;
    }
    std::string why;
    if (!planEncoding(source, o.output, o.codec, o.crf, o.preset, plan, why)) throw UsageError{why};
    if (!planOutput(o.output, videoPlan, error)) fail(error.message);
    const std::string role = inputs.roleOf(videoPlan.target);
    if (!role.empty()) fail("the output " + o.output + " is " + role + "; choose another name");
    for (const std::string& note : plan.notes) say(note);
}

// Takes the next frame off the decoder's pipe, returning false at a clean end. The pipe has no
// frame numbers, so calls must come with i = 0, 1, 2 and so on, one at a time; the wait on
// nextRead in body sees to that, and so firstPts needs no lock.
bool VideoRun::readFrame(long i, Frame& frame) {
    if (frame.pixels.size() != frameBytes) frame.pixels = takeBuffer(frameBytes);
    size_t got = 0;
    if (!readExactly(decoder.output(), frame.pixels.data(), frameBytes, got)) {
        // An end between frames is the end of the video; an end with part of a frame read means
        // ffmpeg broke off.
        if (got != 0)
            fail("ffmpeg stopped in the middle of frame " + std::to_string(i + 1) + " of " +
                 source.path);
        return false;
    }
    Rational base;
    if (!timestamps.get(i, frame.pts, base))
        fail("ffmpeg gave no timestamp for frame " + std::to_string(i + 1) + " of " + source.path);
    if (!firstPtsKnown) firstPts = frame.pts, firstPtsKnown = true;
    // Computed before pts is overwritten, because firstPts is in ticks. With ticks of 1 ms, a
    // first frame at 1000 and this one at 1040, seconds is 0.04 while pts becomes 1,040,000,000.
    frame.seconds = static_cast<double>(nanoseconds(frame.pts - firstPts, base)) * 1e-9;
    frame.pts = nanoseconds(frame.pts, base);
    return true;
}

void VideoRun::lightFor(long i, Frame& frame) {
    switch (mode) {
        case LightMode::Fixed:
            frame.x = fixedX, frame.y = fixedY, frame.intensity = 1;
            break;
        case LightMode::Keys: {
            const LightState s = lightFromKeys(keys, interpolation, i, frame.seconds);
            frame.x = s.x, frame.y = s.y, frame.intensity = s.intensity;
            break;
        }
        case LightMode::Track: {
            // The tracker goes from frame to frame, and the rows are appended without an index, so
            // this must run once for each frame and in order. It is therefore done by the worker
            // whose turn it is to read, before painting goes parallel.
            const TrackPoint p = tracker->step(frame.pixels.data(), sixteen);
            frame.x = static_cast<float>(p.x / source.width);
            frame.y = static_cast<float>(p.y / source.height);
            // A lost light gets intensity 0, which leaves the frame without a flare but keeps its
            // row in the track.
            frame.intensity = p.found ? p.intensity : 0;
            track.push_back({p.found, frame.seconds, frame.x, frame.y, frame.intensity});
            break;
        }
    }
}

std::vector<unsigned char> VideoRun::takeBuffer(size_t bytes) {
    std::vector<unsigned char> buffer;
    {
        std::lock_guard<std::mutex> lock(spareMutex);
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
    }
    // A recycled buffer of the right size keeps its old bytes; callers must fill it completely.
    buffer.resize(bytes);
    return buffer;
}

// Runs inside the frames' deleter, so it must not throw. Buffers too small for a whole frame, or
// beyond the room reserved in body, are simply freed.
void VideoRun::giveBuffer(std::vector<unsigned char>&& buffer) noexcept {
    std::lock_guard<std::mutex> lock(spareMutex);
    // Room was reserved: keeping a buffer never allocates.
    if (buffer.capacity() >= frameBytes && spare.size() < spare.capacity())
        spare.push_back(std::move(buffer));
}

FramePtr VideoRun::makeFrame() {
    return FramePtr(new Frame, [this](Frame* f) {
        giveBuffer(std::move(f->pixels));
        delete f;
    });
}

// Returns the frame with its flare and leaves the source's pixels alone, because the source may be
// needed for a second try after std::bad_alloc. An 8-bit frame at full intensity is painted on a
// copy; a dimmed or 16-bit one gets the flare on a black layer, which is then screened over a
// copy.
FramePtr VideoRun::paint(const FramePtr& source_) {
    const Frame& in = *source_;
    // Returns the very same frame, so no pixels are copied when there is no light.
    if (!(in.intensity > 0)) return source_;
    const auto copyOf = [&](const std::vector<unsigned char>& pixels) {
        std::vector<unsigned char> copy = takeBuffer(pixels.size());
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        return copy;
    };
    Image image;
    image.width = source.width;
    image.height = source.height;
    const bool inPlace = !sixteen && in.intensity >= 1;
    if (inPlace) {
        image.bgr = copyOf(in.pixels);
    } else {
        image.bgr =
            takeBuffer(static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * 3);
        // The buffer may hold the pixels of an earlier frame, which would be screened into the
        // picture.
        std::memset(image.bgr.data(), 0, image.bgr.size());
    }
    flare::MasterFlareList list(flare::kListCapacity);
    ScriptRun run;
    run.paint(o.script, image, in.x, in.y, list);
    // The library registers nothing when memory runs short: a list shorter
    // than the first frame's means the frame is not the same picture.
    int32_t expected = -1;
    // The first frame to get here swaps -1 for its count. For later ones the exchange fails and
    // loads the stored count into expected: with 40 stored, a list of 37 is treated as short
    // memory and the frame is tried again, while one of 40 or more passes.
    if (!elementCount.compare_exchange_strong(expected, list.getCount()) &&
        list.getCount() < expected)
        throw std::bad_alloc();
    FramePtr outPtr = makeFrame();
    Frame& out = *outPtr;
    out.pts = in.pts, out.seconds = in.seconds, out.x = in.x, out.y = in.y;
    out.intensity = in.intensity;
    if (inPlace) {
        out.pixels = std::move(image.bgr);
        return outPtr;
    }
    out.pixels = copyOf(in.pixels);
    // 8-bit frames that reach this point have an intensity below 1, as stronger ones were painted
    // in place. 16-bit frames come here at any intensity, so theirs is capped at 1.
    if (sixteen)
        screen16(out.pixels.data(), image.bgr.data(), image.bgr.size(),
                 std::min(1.0, in.intensity));
    else
        screen8(out.pixels.data(), image.bgr.data(), image.bgr.size(), in.intensity);
    giveBuffer(std::move(image.bgr));
    return outPtr;
}

void VideoRun::writeFrame(const Frame& frame) {
    // A frame of a pattern is a file already, written by its worker.
    if (toPattern) return;
    // The timestamp is written as an unsigned number, so one before zero is moved to 0.
    const auto head =
        matroskaFrameHead(static_cast<uint64_t>(std::max<int64_t>(0, frame.pts)), frameBytes);
    if (!writeExactly(encoder.input(), head.data(), head.size()) ||
        !writeExactly(encoder.input(), frame.pixels.data(), frameBytes))
        encoderGone();
}

std::string VideoRun::encoderErrors() {
    std::string errors;
    encoder.finish(errors);
    errors = userNames(errors, source);
    // ffmpeg names the file it writes; the user knows the video's name.
    for (size_t at; !temporary.empty() && (at = errors.find(temporary)) != std::string::npos;)
        errors.replace(at, temporary.size(), o.output);
    return errors;
}

// A failed write to the pipe says little, so ffmpeg's own messages are collected and printed
// before the run fails.
void VideoRun::encoderGone() {
    std::lock_guard<std::mutex> lock(encoderMutex);
    const std::string errors = encoderErrors();
    if (!errors.empty()) std::fprintf(stderr, "%s\n", errors.c_str());
    fail("ffmpeg could not write " + o.output);
}

// Turns frames that finish in any order into writes in frame order. A worker that finds nobody
// writing becomes the writer and goes on while the next frame is ready; the others leave their
// frame in ready and return to painting. If frames 6 and 7 arrive while 5 is being written, the
// writer of 5 takes them too.
void VideoRun::deposit(long i, FramePtr painted) {
    std::unique_lock<std::mutex> lock(mutex);
    read.erase(i);
    ready[i] = std::move(painted);
    if (writing) return;
    writing = true;
    try {
        while (!failed) {
            const auto it = ready.find(nextWrite);
            if (it == ready.end()) break;
            FramePtr frame = it->second;
            ready.erase(it);
            // A write to the pipe can block while ffmpeg is busy, so the lock is released and
            // others can go on depositing; the writing flag keeps them from writing out of turn.
            lock.unlock();
            writeFrame(*frame);
            lock.lock();
            // Moves on after the write and not before, so a slow encoder holds the window back and
            // thereby the reading. The notice wakes workers waiting for that window.
            ++nextWrite;
            changed.notify_all();
        }
    } catch (...) {
        // writeFrame throws with the lock released, and writing may be changed only under it.
        if (!lock.owns_lock()) lock.lock();
        writing = false;
        throw;
    }
    // Set under the same lock as the last look into ready, so a frame deposited afterwards finds
    // no writer and its worker takes over.
    writing = false;
}

void VideoRun::finishTrack() {
    long first = -1;
    for (size_t i = 0; i < track.size() && first < 0; ++i)
        if (track[i].found) first = static_cast<long>(i);
    if (first < 0)
        fail("no light source found in frames 1-" + std::to_string(track.size()) + " of " +
             source.path + ": nothing reached luma " +
             std::to_string(static_cast<int>(std::ceil(o.tracking.floor))) +
             " (lower --track-floor, or key the light with --keys)");
    if (first > 0)
        say("note: the light was found from frame " + std::to_string(first + 1) +
            " on; the frames before it have no flare");
    if (o.trackExport.empty()) return;
    std::string text = "frame,time,x,y,intensity\n";
    char line[160];
    for (size_t i = 0; i < track.size(); ++i) {
        // Frames before the first sighting borrow its position but keep their own time and an
        // intensity of 0. If the light is first found in frame 4, rows 1 to 3 carry the x and y of
        // row 4, so keys read from this file do not move in from elsewhere.
        const TrackRow& r = track[static_cast<size_t>(std::max<long>(static_cast<long>(i), first))];
        const TrackRow& own = track[i];
        // Nine significant digits bring a float back exactly, and seventeen a double.
        std::snprintf(line, sizeof line, "%zu,%.9g,%.9g,%.9g,%.17g\n", i + 1, own.seconds,
                      static_cast<double>(r.x), static_cast<double>(r.y),
                      own.found ? own.intensity : 0.0);
        text += line;
    }
    IoError error;
    if (!writeOutput(exportPlan, std::vector<unsigned char>(text.begin(), text.end()), error))
        fail(error.message);
}

void VideoRun::cleanUp() {
    encoder.stop();
    // The decoder is told to end before the timestamps are joined, since they are read from its
    // third pipe, and is stopped fully after that.
    decoder.terminate();
    timestamps.join();
    decoder.stop();
    if (!temporary.empty()) dropTemporary(temporary);
    temporary.clear();
    for (const PendingFrame& f : pendingFrames) dropTemporary(f.temporary);
    pendingFrames.clear();
    for (const std::string& f : committedFrames) unlink(f.c_str());
    committedFrames.clear();
}

int VideoRun::body() {
    checkOptions();
    if (!o.trackOnly) requireScript(o.script, "; the script comes first, then the video");
    std::string error;
    if (!ffmpegAvailable(error)) fail(error);
    if (!probeSource(o.input, o.fps, source, error)) fail(error);
    inputs.add(o.script, "the script");
    if (!source.pattern) inputs.add(o.input, "the input video");
    sixteen = source.highDepth;
    // Checked before the size is multiplied out and buffers of it are taken.
    if (!pictureSizeAllowed(static_cast<uint64_t>(source.width),
                            static_cast<uint64_t>(source.height)))
        fail(source.path + ": frames of " + std::to_string(source.width) + "x" +
             std::to_string(source.height) + " are too large; pictures are " + pictureLimitText());
    // Three samples a pixel, of one or two bytes: 1920x1080 makes 6,220,800 bytes, or 12,441,600
    // at 16 bits.
    frameBytes =
        static_cast<size_t>(source.width) * static_cast<size_t>(source.height) * (sixteen ? 6 : 3);
    prepareLight();
    prepareOutput();

    if (!decoder.start(decoderCommand(source, o.fps), {false, true, true}))
        fail(
            "cannot run ffmpeg: flare video needs ffmpeg on the PATH (on Debian or Ubuntu: apt "
            "install ffmpeg)");
    // Started before the first frame is read: readFrame asks for a timestamp with each frame, and
    // a pipe nobody reads fills up and stalls ffmpeg.
    timestamps.start(decoder.third());
    if (!o.trackOnly && !toPattern) {
        IoError e;
        const std::string folder = parentFolder(videoPlan.target);
        if (!folder.empty() && !makeFolders(folder + "/", e)) fail(e.message);
        clearLeftovers(folder);
        // This claims the name; ffmpeg gets the path and opens the file itself, so the descriptor
        // is closed at once.
        const int fd = createTemporary(videoPlan.target, temporary, e);
        if (fd < 0) fail(e.message);
        close(fd);
        if (!encoder.start(encoderCommand(source, plan, temporary), {true, false, false}))
            fail("cannot run ffmpeg: flare video needs ffmpeg on the PATH");
        const double rate = source.frameRate.value();
        // The frame duration in nanoseconds: 25 frames a second give 40,000,000, and 30000/1001
        // gives 33,366,667. An unknown rate is passed as 0.
        const auto header =
            matroskaHeader(source.width, source.height, sixteen,
                           rate > 0 ? static_cast<uint64_t>(std::llround(1e9 / rate)) : 0);
        if (!writeExactly(encoder.input(), header.data(), header.size())) encoderGone();
    }

    if (o.trackOnly) {
        // Tracking alone is sequential, so one frame serves throughout and its buffer is reused.
        Frame frame;
        for (long i = 0; readFrame(i, frame); ++i) lightFor(i, frame);
    } else {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        unsigned workers = o.jobs > 0 ? static_cast<unsigned>(o.jobs) : cores;
        // ffmpeg's share (at 4K its decoder held about 0.9 GiB and x264 3), then
        // a source, a painted copy and a flare layer for each worker.
        const uint64_t pixels =
            static_cast<uint64_t>(source.width) * static_cast<uint64_t>(source.height);
        const uint64_t reserve = pixels * 480;
        const uint64_t perWorker = frameBytes * 2 + pixels * 3 + (uint64_t{64} << 20);
        const uint64_t left = memoryLeft();
        // A 4K picture at 8 bits reserves about 3.7 GiB for ffmpeg and takes about 135 MiB a
        // worker, so 5 GiB left allow 9 workers. Less than the reserve gives 0, which the clamp
        // below raises to 1.
        const uint64_t byMemory = left > reserve ? (left - reserve) / perWorker : 0;
        workers = static_cast<unsigned>(std::clamp<uint64_t>(byMemory, 1, workers));
        // Two frames a worker and two over: 9 workers may have 20 frames between reading and
        // writing.
        window = 2 * static_cast<long>(workers) + 2;
        spare.reserve(static_cast<size_t>(window + 2 * workers + 4));
        // Shares the cores among the workers, at least one each: 16 cores and 4 workers give 4.
        const unsigned encoderShare = std::max(1u, cores / workers);
        // What a worker does for frame i: wait its turn, read and light the frame, paint it, and
        // deposit it. True means done; false stops the pool, with an empty message at the end of
        // the video and the failure's text otherwise. std::bad_alloc is passed on to the pool,
        // with the source kept in read for another try.
        const auto job = [&](long i, std::string& message) -> bool {
            encoderThreads = encoderShare;
            FramePtr frame;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A repeated call for a frame already painted or written has nothing to do.
                if (i < nextWrite || ready.count(i) != 0) return true;
                const auto kept = read.find(i);
                if (kept != read.end()) {
                    frame = kept->second;  // a frame that ran short of memory before
                    --retries;
                } else {
                    // Reading goes strictly by turn and within the window: with nextWrite at 5 and
                    // a window of 20, frame 24 may be read and 25 must wait. A frame that ran
                    // short of memory holds nextWrite back until it is tried again, so while one
                    // is outstanding the window is lifted and workers need not wait for it.
                    changed.wait(lock, [&] {
                        return failed || ended ||
                               (nextRead == i && (i < nextWrite + window || retries > 0));
                    });
                    if (failed || ended) {
                        message = failed ? failure : "";
                        return false;
                    }
                }
            }
            if (!frame) {
                FramePtr freshPtr = makeFrame();
                Frame* fresh = freshPtr.get();
                bool got = false;
                try {
                    // Done without the mutex, so painting and writing go on meanwhile; no other
                    // worker can be here, because nextRead still equals i.
                    got = readFrame(i, *fresh);
                    if (got) lightFor(i, *fresh);
                } catch (const Failure& f) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failed = true;
                    failure = f.message;
                    changed.notify_all();
                    message = f.message;
                    return false;
                }
                std::lock_guard<std::mutex> lock(mutex);
                // The turn passes on only after the light is known. ended is set under the same
                // lock, so the worker waiting for the next frame sees it and does not read past
                // the end.
                ++nextRead;
                changed.notify_all();
                if (!got) {
                    ended = true;
                    // Frames count from 0, so the index that found nothing is the number of
                    // frames: 100 frames have indices 0 to 99 and the read of 100 meets the end.
                    endIndex = i;
                    message.clear();
                    return false;
                }
                frame = freshPtr;
                read[i] = frame;
            }
            FramePtr painted;
            try {
                painted = paint(frame);
            } catch (const std::bad_alloc&) {
                std::lock_guard<std::mutex> lock(mutex);
                // Announced before the exception leaves, so workers held up by the window can go
                // on.
                ++retries;
                changed.notify_all();
                throw;
            }
            try {
                if (toPattern) {
                    // Frames of a pattern are files of their own: written here, in any order.
                    Image image;
                    image.width = source.width;
                    image.height = source.height;
                    if (sixteen) {
                        image.bgr.resize(frameBytes / 2);
                        for (size_t k = 0; k < image.bgr.size(); ++k) {
                            const unsigned v = static_cast<unsigned>(
                                painted->pixels[2 * k] | (painted->pixels[2 * k + 1] << 8));
                            // Rounds to the nearest 8-bit value, as 65535 is 255 times 257: 128
                            // becomes 0, 129 becomes 1 and 65535 becomes 255.
                            image.bgr[k] = static_cast<unsigned char>((v + 128) / 257);
                        }
                    } else {
                        image.bgr = painted->pixels;
                    }
                    OutputPlan framePlan;
                    IoError e;
                    const std::string name = outPattern.format(i + 1);
                    if (!planOutput(name, framePlan, e)) fail(e.message);
                    const std::string role = inputs.roleOf(framePlan.target);
                    if (!role.empty()) fail("frame " + name + " would replace " + role);
                    std::vector<unsigned char> bytes;
                    if (!formatForPath(name)->encode(image, bytes, e)) fail(e.message);
                    std::string temporaryFrame;
                    const int fd = createTemporary(framePlan.target, temporaryFrame, e);
                    if (fd < 0) fail(e.message);
                    const bool wrote = writeExactly(fd, bytes.data(), bytes.size());
                    // close may change errno, so the reason for a failed write is kept first.
                    // close runs in either case, and its own failure counts, because some write
                    // errors show up only there.
                    const int saved = errno;
                    if (close(fd) != 0 || !wrote) {
                        dropTemporary(temporaryFrame);
                        fail("cannot write " + name + ": " + std::strerror(wrote ? errno : saved));
                    }
                    // A temporary is dropped by cleanUp only if it is listed; if listing it fails,
                    // it must go here.
                    try {
                        std::lock_guard<std::mutex> lock(mutex);
                        pendingFrames.push_back({i, temporaryFrame, framePlan});
                    } catch (...) {
                        dropTemporary(temporaryFrame);
                        throw;
                    }
                    painted = std::make_shared<Frame>();  // nothing left to write in order
                }
                // Frames of a pattern pass through here as well, though nothing is written,
                // because this is what moves nextWrite and the window on.
                deposit(i, painted);
            } catch (const Failure& f) {
                std::lock_guard<std::mutex> lock(mutex);
                // The first failure is the one reported; later ones are often its consequences.
                if (!failed) failed = true, failure = f.message;
                changed.notify_all();
                message = f.message;
                return false;
            }
            return true;
        };
        long start = 0;
        while (true) {
            // The estimate may be wrong, so the range has one index more, to meet the end, and the
            // loop goes on if it was too low. An estimate of 100 gives 0 to 100; if frames are
            // still coming, the next round runs from 101 to 117.
            const long last = start + std::max(source.frameEstimate - start, 16L) + 1;
            const PoolOutcome outcome = runPool(start, last, workers, job, start,
                                                std::max(start + 1, source.frameEstimate));
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Looked at before the pool's own outcome, so the user gets the message recorded
                // first.
                if (failed) fail(failure);
            }
            if (!outcome.ok && !ended) fail(outcome.error);
            // Frames whose second try the end of the run left undone.
            std::map<long, FramePtr> undone;
            {
                std::lock_guard<std::mutex> lock(mutex);
                undone = read;
            }
            for (const auto& [i, frame] : undone) deposit(i, paint(frame));
            if (ended) break;
            start = last;
        }
        if (nextWrite != endIndex)
            fail("internal error: " + std::to_string(endIndex - nextWrite) +
                 " frames were not written");
    }

    timestamps.join();
    std::string decodeErrors;
    const int decodeStatus = decoder.finish(decodeErrors);
    const std::string cut = truncationIn(decodeErrors);
    // ffmpeg can report success on a file that breaks off, so its messages are searched too. This
    // comes before anything is renamed, so a damaged input does not yield a shortened video.
    if (decodeStatus == 0 && !cut.empty())
        fail(source.path + " is truncated or damaged (" + cut + ")");
    if (decodeStatus != 0) {
        decodeErrors = userNames(decodeErrors, source);
        if (!decodeErrors.empty()) std::fprintf(stderr, "%s\n", decodeErrors.c_str());
        fail("ffmpeg could not decode " + source.path +
             (decodeStatus > 128 ? " (it was stopped)" : ""));
    }
    // endIndex is set by the workers, which do not run when only tracking; there the rows are
    // counted.
    const long frames = o.trackOnly ? static_cast<long>(track.size()) : endIndex;
    if (frames <= 0) fail(source.path + ": ffmpeg found no frame to read");
    if (mode == LightMode::Track) finishTrack();
    if (!o.trackOnly && !toPattern) {
        // The end of its input tells ffmpeg to complete the file; without it, waiting for ffmpeg
        // to finish would not end.
        encoder.closeInput();
        std::string encodeErrors;
        const int status = encoder.finish(encodeErrors);
        if (status != 0) {
            encodeErrors = userNames(encodeErrors, source);
            for (size_t at; (at = encodeErrors.find(temporary)) != std::string::npos;)
                encodeErrors.replace(at, temporary.size(), o.output);
            if (!encodeErrors.empty()) std::fprintf(stderr, "%s\n", encodeErrors.c_str());
            fail("ffmpeg could not write " + o.output);
        }
        IoError e;
        if (!commitTemporary(temporary, videoPlan, e)) {
            // commitTemporary has dropped the file already, so cleanUp must not try again.
            temporary.clear();
            fail(e.message);
        }
        temporary.clear();
    }
    // Workers list their files in the order they finish; renaming goes by frame.
    std::sort(pendingFrames.begin(), pendingFrames.end(),
              [](const PendingFrame& a, const PendingFrame& b) { return a.index < b.index; });
    committedFrames.reserve(pendingFrames.size());
    for (size_t k = 0; k < pendingFrames.size(); ++k) {
        IoError e;
        const PendingFrame& f = pendingFrames[k];
        if (!commitTemporary(f.temporary, f.plan, e)) {
            // commitTemporary dropped this one; the rest are still pending.
            pendingFrames.erase(pendingFrames.begin(),
                                pendingFrames.begin() + static_cast<long>(k) + 1);
            fail(e.message);
        }
        committedFrames.push_back(f.plan.target);
    }
    // From here on the files are the user's: what stays in committedFrames would be unlinked by
    // cleanUp.
    pendingFrames.clear();
    committedFrames.clear();
    return kOk;
}

int runVideo(const VideoOptions& o) {
    // Comes before the run creates its first temporary, so an interruption finds the removal in
    // place.
    removeTemporariesOnInterrupt();
    // A pipe whose reader has gone answers EPIPE, not a signal.
    signal(SIGPIPE, SIG_IGN);
    VideoRun run(o);
    try {
        // A Failure becomes a message and an exit status here; a UsageError or another exception
        // passes on to the caller, after run has cleaned up.
        return run.run();
    } catch (const Failure& f) {
        say(f.message);
    }
    return kFailed;
}

}  // namespace

Subcommand addVideo(CLI::App& app) {
    // The options below write into these fields when the line is parsed, and the returned function
    // reads them later, so it shares ownership and keeps them alive after this function returns.
    auto o = std::make_shared<VideoOptions>();
    auto* cmd = app.add_subcommand(
        "video",
        "Paint a flare on every frame of a video or a frame pattern, the light fixed, keyed or "
        "tracked; timing, sound and metadata are kept.");
    cmd->add_option("SCRIPT", o->script, "flare script")->required();
    cmd->add_option(
           "IN", o->input,
           "video ffmpeg reads (MP4, MOV, MKV, WebM...) or frames such as 'shots/%04d.png'")
        ->required();
    cmd->add_option("-o,--output", o->output,
                    "video (" + containerList() +
                        "; the container picks the codec) or PNG frames "
                        "such as 'out/%04d.png', numbered from 1");
    auto* light = cmd->add_option("--light", o->light,
                                  "light position X,Y as fractions, every frame (default 0.3,0.3)");
    auto* keys = cmd->add_option("--keys", o->keys,
                                 "the light's path: CSV with frame or time, x, y[, intensity], or "
                                 "keyframe-data text");
    auto* track =
        cmd->add_flag("--track", o->track, "follow the brightest light source of the shot");
    light->excludes(keys)->excludes(track);
    keys->excludes(track);
    cmd->add_option("--interp", o->interp, "between keys: smooth, linear or hold")
        ->capture_default_str();
    cmd->add_option("--codec", o->codec, codecList() + " (default: by the container)");
    cmd->add_option("--crf", o->crf,
                    "quality, lower is better (default: 18 for h264, 20 h265, 30 vp9)");
    cmd->add_option("--preset", o->preset, "x264 and x265 speed preset")->capture_default_str();
    cmd->add_option("--fps", o->fps, "frame rate of a frame-pattern input")->capture_default_str();
    cmd->add_option("-j,--jobs", o->jobs,
                    "workers (default: all cores, fewer when memory is short)");
    cmd->add_option("--track-region", o->tracking.region, "X0,Y0,X1,Y1: seek the light only there");
    cmd->add_option("--track-start", o->tracking.start, "X,Y: take the source nearest this point");
    cmd->add_option("--track-floor", o->tracking.floor, "luma (0-255) a source must reach")
        ->capture_default_str();
    cmd->add_option("--track-fraction", o->tracking.fraction,
                    "the brightest share of pixels taken as candidates")
        ->capture_default_str();
    cmd->add_option("--track-gate", o->tracking.gate,
                    "how far from where it is expected the light is taken, in its radii")
        ->capture_default_str();
    cmd->add_option("--track-export", o->trackExport,
                    "write the track as CSV: frame,time,x,y,intensity (reads back with --keys)");
    cmd->add_flag("--track-only", o->trackOnly, "track and write --track-export, render nothing");
    return {cmd, [o] { return runVideo(*o); }};
}

}  // namespace flaretool
