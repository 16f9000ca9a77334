// The native side of the WebAssembly tests and benchmark.
//
//   flare_web_reference reference OUTDIR EXAMPLES SEED COUNT
//     Writes into OUTDIR what the node tests compare the module with: the
//     seeded scenes (their scripts and bitmaps, inputs and results) rendered
//     in one process through libflare.so's DoFlare, as a host does, and each
//     rendered again with a fresh element list and bitmap paths resolved
//     against the script's folder, as `flare render` does; every example
//     script on a few frames that way; and the classic example at 4K. The
//     pictures go one after another into reference.bin, described by
//     manifest.json.
//
//   flare_web_reference bench EXAMPLES WIDTH HEIGHT
//     Times DoFlare calls of the classic example on one picture, after a
//     first call, as the benchmarks run it: for each number N read from
//     standard input, prints the median milliseconds of N calls, so that a
//     benchmark can interleave these calls with its own.
#include <flare/flare.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../windows/scenes.h"
#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "script/run_flare_script.h"
#include "util/limits.h"

namespace {

namespace fs = std::filesystem;

struct Frame {
    int32_t width;
    int32_t height;
    float lightX;
    float lightY;
};

// Odd sizes, the light inside, outside and on the centre.
const Frame kExampleFrames[] = {
    {64, 48, 0.25f, 0.3f},
    {33, 65, 0.8f, -0.1f},
    {40, 40, 0.5f, 0.5f},
    {321, 199, 1.3f, 0.45f},
};

// The benchmarks' backdrop: gradients and a pattern.
std::vector<unsigned char> backdrop(int32_t width, int32_t height) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            unsigned char* p = &image[3 * (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                           static_cast<size_t>(x))];
            p[0] = static_cast<unsigned char>(40 + 60 * y / height);
            p[1] = static_cast<unsigned char>(20 + 40 * x / width);
            p[2] = static_cast<unsigned char>(10 + (x ^ y) % 30);
        }
    return image;
}

// A fresh list, relative bitmap paths from the script's folder.
void renderFresh(const std::string& script, std::vector<unsigned char>& image, const Frame& f) {
    const std::string folder = fs::path(script).parent_path().string();
    flare::ScriptOptions options;
    options.baseFolder = folder.empty() ? nullptr : folder.c_str();
    flare::MasterFlareList list(flare::kListCapacity);
    const FlareParams params{script.c_str(), f.width, f.height, f.lightX, f.lightY};
    flare::flareCall(list, &params, image.data(), &options);
}

class Blob {
  public:
    explicit Blob(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {}
    ~Blob() {
        if (file != nullptr) std::fclose(file);
    }
    bool ok() const { return file != nullptr && good; }
    // Appends the bytes; returns "[offset,length]".
    std::string add(const std::vector<unsigned char>& bytes) {
        const std::string at =
            "[" + std::to_string(offset) + "," + std::to_string(bytes.size()) + "]";
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            good = false;
        offset += bytes.size();
        return at;
    }
    bool close() {
        const bool closed = file != nullptr && std::fclose(file) == 0;
        file = nullptr;
        return closed && good;
    }

  private:
    FILE* file;
    bool good = true;
    size_t offset = 0;
};

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

std::string frameJson(const std::string& script, const Frame& f) {
    return "{\"script\":\"" + script + "\",\"width\":" + std::to_string(f.width) +
           ",\"height\":" + std::to_string(f.height) + ",\"lightX\":" + number(f.lightX) +
           ",\"lightY\":" + number(f.lightY);
}

int reference(const std::string& outDir, const std::string& examples, uint64_t seed,
              int32_t count) {
    fs::create_directories(outDir);
    const std::string out = fs::absolute(outDir).string();
    const std::string examplesDir = fs::absolute(examples).string();
    if (chdir(out.c_str()) != 0 || !scenes::writeBitmaps()) {
        std::fprintf(stderr, "cannot write the bitmaps into %s\n", out.c_str());
        return 2;
    }
    Blob blob(out + "/reference.bin");
    std::string json = "{\"seed\":" + std::to_string(seed) + ",\"scenes\":[";
    for (int32_t i = 0; i < count; ++i) {
        scenes::Scene scene = scenes::makeScene(seed, i);
        // Every tenth scene has its light on the centre.
        if (i % 10 == 9) scene.lightX = scene.lightY = 0.5f;
        const std::string name = "scene_" + std::to_string(i) + ".flare";
        if (!scenes::writeFile(name, scene.script) ||
            !scenes::writeFile("scene.flare", scene.script)) {
            std::fprintf(stderr, "cannot write the scripts\n");
            return 2;
        }
        const Frame frame{scene.width, scene.height, scene.lightX, scene.lightY};
        // A host's call, in this process's one list; the image is never null.
        std::vector<unsigned char> host = scene.image;
        host.reserve(host.size() + 1);
        const FlareParams params{"scene.flare", frame.width, frame.height, frame.lightX,
                                 frame.lightY};
        const int32_t rc = DoFlare(&params, host.data());
        std::vector<unsigned char> fresh = scene.image;
        fresh.reserve(fresh.size() + 1);
        renderFresh(out + "/" + name, fresh, frame);
        if (i > 0) json += ",";
        json += frameJson(name, frame) + ",\"input\":" + blob.add(scene.image) +
                ",\"host\":" + blob.add(host) + ",\"hostResult\":" + std::to_string(rc) +
                ",\"render\":" + blob.add(fresh) + "}";
    }
    json += "],\"examples\":[";
    std::vector<std::string> scripts;
    for (const auto& entry : fs::directory_iterator(examplesDir))
        if (entry.path().extension() == ".flare")
            scripts.push_back(entry.path().filename().string());
    std::sort(scripts.begin(), scripts.end());
    bool first = true;
    for (const std::string& script : scripts) {
        for (const Frame& frame : kExampleFrames) {
            std::vector<unsigned char> image(static_cast<size_t>(frame.width) *
                                             static_cast<size_t>(frame.height) * 3);
            for (size_t b = 0; b < image.size(); ++b)
                image[b] = static_cast<unsigned char>(b * 7 % 61);
            std::vector<unsigned char> painted = image;
            renderFresh(examplesDir + "/" + script, painted, frame);
            json += first ? "" : ",";
            first = false;
            json += frameJson(script, frame) + ",\"input\":" + blob.add(image) +
                    ",\"render\":" + blob.add(painted) + "}";
        }
    }
    const Frame large{3840, 2160, 0.3f, 0.3f};
    std::vector<unsigned char> image = backdrop(large.width, large.height);
    renderFresh(examplesDir + "/classic.flare", image, large);
    json += "],\"large\":" + frameJson("classic.flare", large) + ",\"render\":" + blob.add(image) +
            "}}\n";
    if (!blob.close() || !scenes::writeFile("manifest.json", json)) {
        std::fprintf(stderr, "cannot write the reference files\n");
        return 2;
    }
    return 0;
}

int bench(const std::string& examples, int32_t width, int32_t height) {
    const std::string script = examples + "/classic.flare";
    std::vector<unsigned char> image = backdrop(width, height);
    const FlareParams params{script.c_str(), width, height, 0.3f, 0.3f};
    DoFlare(&params, image.data());  // creates the built-ins
    for (long calls = 0; std::scanf("%ld", &calls) == 1;) {
        std::vector<double> ms;
        for (long i = 0; i < calls; ++i) {
            const auto start = std::chrono::steady_clock::now();
            DoFlare(&params, image.data());
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            ms.push_back(took.count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%.3f\n", ms.empty() ? 0.0 : ms[ms.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "reference" && argc == 6)
        return reference(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                         static_cast<int32_t>(std::strtol(argv[5], nullptr, 10)));
    if (mode == "bench" && argc == 5)
        return bench(argv[2], static_cast<int32_t>(std::strtol(argv[3], nullptr, 10)),
                     static_cast<int32_t>(std::strtol(argv[4], nullptr, 10)));
    std::fprintf(stderr,
                 "usage: %s reference OUTDIR EXAMPLES SEED COUNT\n"
                 "       %s bench EXAMPLES WIDTH HEIGHT < COUNTS\n",
                 argv[0], argv[0]);
    return 2;
}
