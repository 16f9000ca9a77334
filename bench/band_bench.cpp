// The banded draw's scaling: each scene's call on one thread (flareCall, the
// body of DoFlare) and in bands on 2, 4, 8 ... threads (bandedFlareCall on
// the tool's band pool), with a copy pass over the 4K frame for scale, in
// rounds whose items run in a fresh random order, one call each. Prints the
// median milliseconds of each, the median over rounds of the one-thread
// time over the banded time of the same round, and frame passes.
//
//   flare_band_bench ROUNDS THREADS NAME=SCRIPT[@LX,LY]...
//
// THREADS is a comma-separated list (1 is always measured). Every scene is
// 3840 x 2160. Each element list is first filled to capacity by runs on a
// small picture, so that every timed call sees the same list (a script that
// registers elements then has them refused from their headers).
#include <flare/flare.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "band_pool.h"
#include "entry/banded_call.h"
#include "entry/flare_call.h"
#include "flare/master_flare_list.h"
#include "util/limits.h"

namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;

struct Scene {
    std::string name;
    std::string script;
    float lightX = 0.3f;
    float lightY = 0.3f;
};

std::vector<unsigned char> backdrop() {
    std::vector<unsigned char> image(std::size_t(kWidth) * kHeight * 3);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            unsigned char* p = &image[3 * (std::size_t(y) * kWidth + std::size_t(x))];
            p[0] = static_cast<unsigned char>(40 + 60 * y / kHeight);
            p[1] = static_cast<unsigned char>(20 + 40 * x / kWidth);
            p[2] = static_cast<unsigned char>(10 + (x ^ y) % 30);
        }
    return image;
}

// One scene on one number of threads: its list, kept for every round.
struct Variant {
    const Scene* scene;
    unsigned threads;
    std::unique_ptr<flare::MasterFlareList> list;
    std::vector<double> ms;
};

double millisecondsOf(const auto& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ROUNDS THREADS NAME=SCRIPT[@LX,LY]...\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<unsigned> threadCounts = {1};
    for (const char* p = argv[2]; *p != '\0';) {
        const unsigned t = static_cast<unsigned>(std::strtoul(p, const_cast<char**>(&p), 10));
        if (t > 1 && std::find(threadCounts.begin(), threadCounts.end(), t) == threadCounts.end())
            threadCounts.push_back(t);
        if (*p == ',')
            ++p;
        else if (*p != '\0')
            return 2;
    }
    std::vector<Scene> scenes;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        Scene s;
        s.name = arg.substr(0, eq);
        s.script = arg.substr(eq + 1);
        const std::size_t at = s.script.find('@');
        if (at != std::string::npos) {
            std::sscanf(s.script.c_str() + at + 1, "%f,%f", &s.lightX, &s.lightY);
            s.script.resize(at);
        }
        scenes.push_back(s);
    }

    std::map<unsigned, std::unique_ptr<flaretool::BandPool>> pools;
    for (unsigned t : threadCounts)
        if (t > 1) pools[t] = std::make_unique<flaretool::BandPool>(t);
    const std::vector<unsigned char> start = backdrop();
    std::vector<unsigned char> image = start;
    std::vector<unsigned char> small(8 * 8 * 3);
    std::vector<Variant> variants;
    for (const Scene& s : scenes)
        for (unsigned t : threadCounts) {
            Variant v{&s, t, std::make_unique<flare::MasterFlareList>(flare::kListCapacity), {}};
            const FlareParams tiny{s.script.c_str(), 8, 8, s.lightX, s.lightY};
            for (int32_t before = -1; before != v.list->getCount();) {
                before = v.list->getCount();
                flare::flareCall(*v.list, &tiny, small.data());
            }
            variants.push_back(std::move(v));
        }
    std::vector<double> copyMs;
    std::vector<unsigned char> copy(start.size());

    auto runOnce = [&](Variant& v) {
        const FlareParams params{v.scene->script.c_str(), kWidth, kHeight, v.scene->lightX,
                                 v.scene->lightY};
        std::memcpy(image.data(), start.data(), start.size());
        return millisecondsOf([&] {
            if (v.threads == 1) {
                flare::flareCall(*v.list, &params, image.data());
            } else {
                flare::bandedFlareCall(*v.list, &params, image.data(), pools[v.threads]->runner());
            }
        });
    };
    for (Variant& v : variants) runOnce(v);  // warm the caches and the pools

    std::mt19937 rng(2027);
    std::vector<int> order(variants.size() + 1);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), rng);
        for (int item : order) {
            if (item == static_cast<int>(variants.size())) {
                copyMs.push_back(
                    millisecondsOf([&] { std::memcpy(copy.data(), start.data(), start.size()); }));
            } else {
                Variant& v = variants[static_cast<std::size_t>(item)];
                v.ms.push_back(runOnce(v));
            }
        }
    }

    const double copyPass = median(copyMs);
    std::printf("copy pass (memcpy of the 4K frame): %.2f ms, median of %d\n\n", copyPass, rounds);
    std::printf("| scene | threads | median ms | one thread / this (paired) | copy passes |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const Scene& s : scenes) {
        const Variant* one = nullptr;
        for (const Variant& v : variants)
            if (v.scene == &s && v.threads == 1) one = &v;
        for (const Variant& v : variants) {
            if (v.scene != &s) continue;
            std::vector<double> speed;
            for (std::size_t r = 0; r < v.ms.size(); ++r) speed.push_back(one->ms[r] / v.ms[r]);
            std::printf("| %s | %u | %.2f | %.2fx | %.2f |\n", s.name.c_str(), v.threads,
                        median(v.ms), median(speed), median(v.ms) / copyPass);
        }
    }
    // The same, one line each, for scripts/bench.sh.
    for (const Scene& s : scenes) {
        const Variant* one = nullptr;
        for (const Variant& v : variants)
            if (v.scene == &s && v.threads == 1) one = &v;
        for (const Variant& v : variants) {
            if (v.scene != &s) continue;
            std::vector<double> speed;
            for (std::size_t r = 0; r < v.ms.size(); ++r) speed.push_back(one->ms[r] / v.ms[r]);
            std::printf("RESULT %s %u %.3f %.3f %.3f\n", s.name.c_str(), v.threads, median(v.ms),
                        median(speed), median(v.ms) / copyPass);
        }
    }
    return 0;
}
