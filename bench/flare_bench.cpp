// Scenes drawn by the library's own draw, by the straightforward pipeline
// and (given --baseline=LIBRARY) by an earlier build of the library, in one
// run, with the ratios of their times, a plain copy pass over the frame for
// scale, and the peak working memory of a call. The library's calls are
// DoFlare's body (flareCall) on element lists of the benchmark's own; the
// reference pipeline is reached through the interpreter's draw hook; the
// earlier build is its shared library's DoFlare, loaded at run time.
#include <benchmark/benchmark.h>
#include <flare/flare.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/shared_library.h"
#include "entry/flare_call.h"
#include "flare/compositing.h"
#include "flare/master_flare_list.h"
#include "flare/shapes.h"
#include "heap_meter.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace {

// One way of running DoFlare's body against an element list of its own.
struct Engine {
    const char* name;
    // A fresh element list of the library's capacity, empty until the first
    // call.
    void* (*makeList)();
    // Must be given a list from the same engine's makeList. runScene calls it once, after its last
    // iteration.
    void (*freeList)(void* list);
    int32_t (*call)(void* list, const FlareParams* params, unsigned char* image);
};

// Handed out as void* so that one Engine shape also fits the baseline, which has no list to give.
// The caller owns the result until it passes it to freeList.
void* makeList() {
    return new flare::MasterFlareList(flare::kListCapacity);
}
// The cast must name the type that makeList created, because deleting through a void* would not
// run the list's destructor.
void freeList(void* list) {
    delete static_cast<flare::MasterFlareList*>(list);
}

int32_t callVisible(void* list, const FlareParams* params, unsigned char* image) {
    return flare::flareCall(*static_cast<flare::MasterFlareList*>(list), params, image);
}

// Drops the hook's first argument and passes the rest on. The flare:: qualifier picks the
// library's function of the same name.
void drawReference(void*, const flare::Flare& element, unsigned char* image, int32_t x, int32_t y,
                   int32_t width, int32_t height) {
    flare::drawReference(element, image, x, y, width, height);
}

// Differs from callVisible in the draw hook alone, so both times include the same interpretation
// of the script. The options live on the stack for the length of the call.
int32_t callReference(void* list, const FlareParams* params, unsigned char* image) {
    flare::ScriptOptions options;
    options.drawHook = drawReference;
    return flare::flareCall(*static_cast<flare::MasterFlareList*>(list), params, image, &options);
}

// The earlier build keeps its element list inside its shared library.
using DoFlareFunction = flare_test::SharedLibrary::DoFlareFn;
// Stays null unless loadBaseline succeeds with a library. callBaseline calls through it unchecked,
// so main registers no baseline scene while it is null.
DoFlareFunction baselineDoFlare = nullptr;
void* noList() {
    return nullptr;
}
void noFree(void*) {}
// Ignores the null that noList returned. As the list lives in the loaded library, its elements
// carry over from one scene to the next, whereas the other engines start each runScene with a new
// list.
int32_t callBaseline(void*, const FlareParams* params, unsigned char* image) {
    return baselineDoFlare(params, image);
}

// The name is the second half of every key in the results, as in "classic-4k/visible". printTable
// and printTargets spell these names out, so a renamed engine would drop out of their output.
const Engine kVisibleEngine = {"visible", makeList, freeList, callVisible};
const Engine kReferenceEngine = {"reference", makeList, freeList, callReference};
const Engine kBaselineEngine = {"baseline", noList, noFree, callBaseline};

// The id must hold no slash, because ReportRuns takes the text before the first slash of a
// benchmark's name as the scene's id.
struct Scene {
    std::string id;
    std::string script;
    int32_t width;
    int32_t height;
    float lightX;
    float lightY;
    int frames;      // calls per iteration; a sweep moves the light between them
    bool reference;  // whether the straightforward pipeline can draw it
};

// Filled from two sides: runScene stores the peak, and TableReporter stores the time and sets
// done. An entry without done has no usable time, and the table shows a dash or leaves out the
// row.
struct Measured {
    double msPerCall = 0.0;
    double peakKiB = 0.0;
    bool done = false;
};

// Keyed by scene id, slash and engine name. Looking up a run that was not made inserts an entry of
// zeros with done false. Such inserts do not move other entries, so printTable can hold several
// references at once.
std::map<std::string, Measured> measured;

// Three bytes a pixel with no padding between rows, and the same picture for the same size. With
// height 2160 the first byte runs from 40 in the top row to 40 + 60 * 2159 / 2160 = 99 in the
// bottom one.
std::vector<unsigned char> backdrop(int32_t width, int32_t height) {
    const std::size_t columns = static_cast<std::size_t>(width);
    std::vector<unsigned char> image(columns * static_cast<std::size_t>(height) * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            unsigned char* p =
                &image[3 * (static_cast<std::size_t>(y) * columns + static_cast<std::size_t>(x))];
            p[0] = static_cast<unsigned char>(40 + 60 * y / height);
            p[1] = static_cast<unsigned char>(20 + 40 * x / width);
            // The exclusive or varies from pixel to pixel, which lays a fine pattern with values
            // 10 to 39 over the two smooth ramps.
            p[2] = static_cast<unsigned char>(10 + (x ^ y) % 30);
        }
    return image;
}

// The light of frame f of a sweep, left to right and downward across the
// picture.
void lightOf(const Scene& scene, int frame, FlareParams& params) {
    // Besides using the scene's own light, this keeps the division below from having frames - 1 =
    // 0 as its divisor.
    if (scene.frames == 1) {
        params.lightX = scene.lightX;
        params.lightY = scene.lightY;
        return;
    }
    // Runs from 0 at the first frame to 1 at the last. With 30 frames, frame 0 has its light at
    // (0.15, 0.2) and frame 29 at (0.85, 0.55).
    const float along = static_cast<float>(frame) / static_cast<float>(scene.frames - 1);
    params.lightX = 0.15f + 0.7f * along;
    params.lightY = 0.2f + 0.35f * along;
}

// The benchmark library may enter this several times for one scene while it settles on an
// iteration count, and each entry builds its own list and picture. The picture is not restored
// between calls, since a copy inside the loop would be timed as well.
void runScene(benchmark::State& state, const Scene& scene, const Engine& engine) {
    void* list = engine.makeList();
    std::vector<unsigned char> image = backdrop(scene.width, scene.height);
    FlareParams params{scene.script.c_str(), scene.width, scene.height, scene.lightX, scene.lightY};
    // The first call creates the built-in elements, once per process.
    engine.call(list, &params, image.data());
    // The largest peak of a single call, not a sum over calls, because the mark is set again
    // before each one.
    std::size_t peak = 0;
    for (auto _ : state) {
        for (int frame = 0; frame < scene.frames; ++frame) {
            lightOf(scene, frame, params);
            bench::heapMark();
            engine.call(list, &params, image.data());
            peak = std::max(peak, bench::heapPeakSinceMark());
        }
        // Makes the compiler treat the pixels as read and memory as changed, so that it cannot
        // drop or merge the writes of an iteration.
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    // Items are pixels, so the reported rate is pixels per second. 100 iterations of a 30-frame
    // sweep at 1920 x 1080 make 3000 calls and 6,220,800,000 pixels, more than 32 bits hold.
    const double calls = static_cast<double>(state.iterations()) * scene.frames;
    state.SetItemsProcessed(static_cast<int64_t>(calls * scene.width * scene.height));
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
    // The key has to equal the name under which main registers the run. A later entry for the same
    // scene overwrites the figure of an earlier one.
    measured[scene.id + "/" + engine.name].peakKiB = static_cast<double>(peak) / 1024.0;
    engine.freeList(list);
}

// A plain copy of a frame into another: one read and one write pass over
// it, the scale of the "frame passes" figure.
void runCopyPass(benchmark::State& state, int32_t width, int32_t height) {
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    std::vector<unsigned char> from = backdrop(width, height);
    // Filling the target writes to all its pages before the loop, which keeps the cost of first
    // touching them out of the timed copies.
    std::vector<unsigned char> to(bytes, 1);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}

// Keeps the console output and notes the time per call of every scene.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    explicit TableReporter(const std::map<std::string, int>& frames)
        : ConsoleReporter(OO_Tabular), frames(frames) {}
    // Lets the console reporter print first, then reduces each usable run to milliseconds per
    // call. With repetitions, the median arrives after the single runs and replaces what they
    // stored.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // A single run, or the median of repeated ones.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Skips the other aggregates, such as the mean and the standard deviation, which would
            // otherwise overwrite the time under the same name.
            if (run.run_type != Run::RT_Iteration && !median) continue;
            // The name without the "/real_time" that UseRealTime appends.
            std::string name = run.run_name.str();
            const std::size_t suffix = name.find("/real_time");
            if (suffix != std::string::npos) name.erase(suffix);
            // The adjusted time is per iteration in the run's own unit, and a multiplier is the
            // number of units in a second. For 2500 microseconds this gives 2500 * 1e3 / 1e6 = 2.5
            // ms.
            const double ms = run.GetAdjustedRealTime() *
                              benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            Measured& m = measured[name];
            // An iteration of a sweep holds many calls: "sweep30-1080p/visible" finds 30 frames,
            // so 300 ms become 10 ms per call. The copy pass is not in the map and counts as one.
            const auto f = frames.find(name.substr(0, name.find('/')));
            m.msPerCall = ms / (f == frames.end() ? 1 : f->second);
            m.done = true;
        }
    }

  private:
    // A reference, not a copy, so the map must outlive the reporter.
    const std::map<std::string, int>& frames;
};

// A deterministic script of 100 elements of every kind, built-in and
// registered, along the light axis and turned with it, as a busy flare.
std::string writeHundredScript(const std::string& folder, const std::string& elements) {
    const std::string path = folder + "/hundred.flare";
    std::ofstream out(path);
    // A fixed seed with plain remainders gives the same numbers with every standard library, which
    // the standard distributions do not promise. Each value depends on the draws before it, so
    // adding or moving a unit() call changes the rest of the scene.
    std::mt19937 rng(100);
    auto unit = [&rng] { return static_cast<double>(rng() % 10000) / 10000.0; };
    out << "; 100 elements of mixed kinds, axis placement and axis rotation\n";
    out << "registerflare iris\n" << elements << "/iris.bmp\n";
    out << "registerflare starburst\n" << elements << "/starburst.bmp\n";
    std::vector<std::string> kinds;  // every built-in, then the registered ones
    // The number of built-in shapes sets the divisor when a kind is picked below, so adding a
    // shape changes which elements the scene draws.
    for (const flare::BuiltInShape& shape : flare::kBuiltInShapes) kinds.push_back(shape.name);
    kinds.insert(kinds.end(), {"iris", "starburst"});
    // Indices 0, 12, ... 96 give nine large elements of size 25 to 59, and the others get 2 to 15.
    for (int i = 0; i < 100; ++i) {
        // Every twelfth element large, the others small.
        const int size =
            i % 12 == 0 ? 25 + static_cast<int>(unit() * 35) : 2 + static_cast<int>(unit() * 14);
        out << "color " << 0.3 + 0.7 * unit() << " " << 0.3 + 0.7 * unit() << " "
            << 0.3 + 0.7 * unit() << "\n";
        out << "setbrightness " << 0.05 + 0.3 * unit() << "\n";
        out << "location axis " << -0.3 + 1.8 * unit() << "\n";
        out << "size " << size << "\n";
        // Every fifth element is given an aspect from 0.6 to just under 1.6. The generator
        // advances here for those elements alone.
        out << "aspect " << (i % 5 == 0 ? 0.6 + unit() : 1.0) << "\n";
        out << "setrotation axis " << static_cast<int>(unit() * 360) << "\n";
        out << "drawflare " << kinds[rng() % kinds.size()] << "\n";
    }
    return path;
}

// Size and turning are both part of the file name, as in one-100-turned.flare, so the scenes of
// one run do not overwrite each other's scripts. The stream closes on return, before an engine
// opens the file.
std::string writeOneElement(const std::string& folder, int size, bool turned) {
    const std::string path =
        folder + "/one-" + std::to_string(size) + (turned ? "-turned" : "") + ".flare";
    std::ofstream out(path);
    out << "location absolute 0.5 0.5\n";
    if (turned) out << "setrotation fixed 30\n";
    out << "size " << size << "\ndrawflare simplespot\n";
    return path;
}

// The pattern must hold exactly one conversion for a double. Text beyond 63 characters is cut off.
std::string format(double value, const char* pattern) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

void printTable(const std::vector<Scene>& scenes) {
    std::printf(
        "\n| scene | image | visible ms | reference ms | reference / visible | baseline ms | "
        "baseline / visible | visible MP/s | visible peak KiB | reference peak KiB |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Scene& s : scenes) {
        const Measured& v = measured[s.id + "/visible"];
        const Measured& r = measured[s.id + "/reference"];
        const Measured& b = measured[s.id + "/baseline"];
        // A scene left out by a benchmark filter has no visible time, and the ratios below divide
        // by that time.
        if (!v.done) continue;
        // Megapixels: 3840 x 2160 is 8.29, so a call of 20 ms comes out as 415 MP/s.
        const double mp = static_cast<double>(s.width) * s.height / 1e6;
        // The strings from format are temporaries that last until the end of this whole statement,
        // which keeps their c_str pointers valid while printf reads them.
        std::printf("| %s | %dx%d | %s | %s | %s | %s | %s | %s | %s | %s |\n", s.id.c_str(),
                    s.width, s.height, format(v.msPerCall, "%.2f").c_str(),
                    r.done ? format(r.msPerCall, "%.1f").c_str() : "-",
                    r.done ? format(r.msPerCall / v.msPerCall, "%.1fx").c_str() : "-",
                    b.done ? format(b.msPerCall, "%.2f").c_str() : "-",
                    b.done ? format(b.msPerCall / v.msPerCall, "%.2fx").c_str() : "-",
                    format(mp / (v.msPerCall / 1000.0), "%.0f").c_str(),
                    format(v.peakKiB, "%.0f").c_str(),
                    r.done ? format(r.peakKiB, "%.0f").c_str() : "-");
    }
    const Measured& copy = measured["copy-4k/plain"];
    if (copy.done)
        std::printf(
            "| copy pass (memcpy of the frame) | 3840x2160 | %.2f | - | - | - | - | %.0f | - | - "
            "|\n",
            copy.msPerCall, 3840.0 * 2160.0 / 1e6 / (copy.msPerCall / 1000.0));
}

// Prints verdicts for reading. They do not change the program's exit status.
void printTargets() {
    // Gives 0 when either run is missing instead of dividing by zero, so a target of the form ">=
    // 10" then prints as not met.
    auto ratio = [](const std::string& id, const char* slower) {
        const Measured& v = measured[id + "/visible"];
        const Measured& r = measured[id + "/" + slower];
        return v.done && r.done ? r.msPerCall / v.msPerCall : 0.0;
    };
    auto line = [](const char* what, double value, const char* unit, bool met) {
        std::printf("%-60s %8.2f%s  %s\n", what, value, unit, met ? "met" : "NOT MET");
    };
    std::printf("\nTargets\n");
    const Measured& copy = measured["copy-4k/plain"];
    const Measured& classic = measured["classic-4k/visible"];
    // Both runs cover a 3840 x 2160 frame, so the quotient counts copies of that frame: 12 ms
    // against a 3 ms copy is 4 passes, which still meets the target.
    if (copy.done && classic.done) {
        const double passes = classic.msPerCall / copy.msPerCall;
        line("classic 4K, frame passes: visible / copy pass (<= 4)", passes, "", passes <= 4.0);
    }
    if (measured["hundred-4k/baseline"].done)
        line("100 elements 4K, baseline d8a1146 / visible (>= 3)", ratio("hundred-4k", "baseline"),
             "x", ratio("hundred-4k", "baseline") >= 3.0);
    line("classic 4K, reference / visible (>= 10)", ratio("classic-4k", "reference"), "x",
         ratio("classic-4k", "reference") >= 10.0);
    line("100 elements 4K, reference / visible (>= 10)", ratio("hundred-4k", "reference"), "x",
         ratio("hundred-4k", "reference") >= 10.0);
    line("size 100 4K, reference / visible (>= 10)", ratio("size100-4k", "reference"), "x",
         ratio("size100-4k", "reference") >= 10.0);
    // A time of 0 means that the scene did not run. The target lets a size ten times larger cost
    // at most twice the time.
    const double s100 = measured["size100-4k/visible"].msPerCall;
    const double s1000 = measured["size1000-4k/visible"].msPerCall;
    if (s100 > 0.0 && s1000 > 0.0)
        line("size 1000 / size 100, visible (<= 2)", s1000 / s100, "x", s1000 / s100 <= 2.0);
    const double huge = measured["size100000-4k/visible"].peakKiB;
    if (measured["size100000-4k/visible"].done)
        std::printf("%-60s %8.0f KiB peak, %.2f ms\n", "size 100000 4K, visible", huge,
                    measured["size100000-4k/visible"].msPerCall);
}

// Takes --baseline=LIBRARY (an earlier build's libflare.so) out of the
// arguments and loads its DoFlare. False when it cannot be loaded.
bool loadBaseline(int& argc, char** argv) {
    const char* prefix = "--baseline=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) continue;
        // Points into the argument's own text, so it stays valid after the shift below moves the
        // argv pointers.
        const char* path = argv[i] + std::strlen(prefix);
        // Closes the gap in argv. The benchmark library would otherwise report the option as
        // unrecognized, and main would stop.
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        // Loaded for the rest of the run.
        static flare_test::SharedLibrary library(path);
        if (!library.load()) {
            std::fprintf(stderr, "flare_bench: cannot load %s: %s\n", path,
                         library.error().c_str());
            return false;
        }
        baselineDoFlare = library.doFlare();
        return true;
    }
    // Without the option there is nothing to load. This counts as success and leaves
    // baselineDoFlare null.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!loadBaseline(argc, argv)) return 1;
    const std::string work = FLARE_BENCH_WORK_DIR;
    const std::string examples = std::string(FLARE_SOURCE_DIR) + "/examples";
    const std::string classic = examples + "/classic.flare";
    const std::string hundred = writeHundredScript(work, examples + "/elements");

    // Complete before anything is registered and unchanged afterwards, because the registered
    // lambdas keep references to its elements until the benchmarks have run.
    const std::vector<Scene> scenes = {
        {"classic-1080p", classic, 1920, 1080, 0.3f, 0.3f, 1, true},
        {"classic-4k", classic, 3840, 2160, 0.3f, 0.3f, 1, true},
        {"size100-4k", writeOneElement(work, 100, false), 3840, 2160, 0.5f, 0.5f, 1, true},
        {"size100-turned-4k", writeOneElement(work, 100, true), 3840, 2160, 0.5f, 0.5f, 1, true},
        {"size1000-4k", writeOneElement(work, 1000, false), 3840, 2160, 0.5f, 0.5f, 1, false},
        {"size1000-turned-4k", writeOneElement(work, 1000, true), 3840, 2160, 0.5f, 0.5f, 1, false},
        {"size100000-4k", writeOneElement(work, 100000, false), 3840, 2160, 0.5f, 0.5f, 1, false},
        {"hundred-4k", hundred, 3840, 2160, 0.3f, 0.3f, 1, true},
        {"sweep30-1080p", classic, 1920, 1080, 0.3f, 0.3f, 30, true},
    };
    std::map<std::string, int> frames;
    for (const Scene& s : scenes) {
        frames[s.id] = s.frames;
        for (const Engine* engine : {&kVisibleEngine, &kReferenceEngine, &kBaselineEngine}) {
            if (engine == &kReferenceEngine && !s.reference) continue;
            if (engine == &kBaselineEngine && baselineDoFlare == nullptr) continue;
            // The scene is captured by reference and the engine pointer by value, since the loop
            // variable is gone when the lambda runs. The name built here is the key that runScene
            // and the reporter use.
            benchmark::RegisterBenchmark(
                (s.id + "/" + engine->name).c_str(),
                [&s, engine](benchmark::State& state) { runScene(state, s, *engine); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("copy-4k/plain",
                                 [](benchmark::State& state) { runCopyPass(state, 3840, 2160); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

    // Takes the library's own flags out of the arguments, so whatever is left is unknown and ends
    // the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter(frames);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Both printers read the measured map, so they must come after the benchmarks have run.
    printTable(scenes);
    printTargets();
    return 0;
}
