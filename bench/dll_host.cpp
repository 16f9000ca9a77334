// A benchmark host for the 32-bit DLL under Wine and the Linux library
// alike: calls DoFlare on one scene repeatedly and prints the median
// milliseconds per call. Built against flare.dll's import library by
// i686-w64-mingw32-g++ and against libflare.so natively, from this one
// source.
//
//   flare_dll_host SCRIPT WIDTH HEIGHT LIGHTX LIGHTY CALLS [--pause]
//
// With --pause, for counting a warm call's page faults from outside (a
// Windows process under Wine cannot read its own count): after the first
// call and CALLS more it prints "warm" and waits for a line on its input,
// then makes CALLS calls, prints "done" and waits for a line again.
#include <flare/flare.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void waitForLine() {
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pause = argc == 8 && std::strcmp(argv[7], "--pause") == 0;
    if (argc != 7 && !pause) {
        std::fprintf(stderr, "usage: %s SCRIPT WIDTH HEIGHT LIGHTX LIGHTY CALLS [--pause]\n",
                     argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const int calls = std::max(1, std::atoi(argv[6]));
    if (width <= 0 || height <= 0) return 2;
    FlareParams params{argv[1], width, height, static_cast<float>(std::atof(argv[4])),
                       static_cast<float>(std::atof(argv[5]))};
    std::vector<unsigned char> image(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 / 5);
    // The first call creates the built-in elements and reads the bitmaps.
    if (DoFlare(&params, image.data()) != 0) return 1;
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(calls));
    for (int call = 0; call < calls; ++call) {
        const auto start = std::chrono::steady_clock::now();
        DoFlare(&params, image.data());
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    if (pause) {
        std::printf("warm\n");
        std::fflush(stdout);
        waitForLine();
        for (int call = 0; call < calls; ++call) DoFlare(&params, image.data());
        std::printf("done\n");
        std::fflush(stdout);
        waitForLine();
        return 0;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\n", ms[ms.size() / 2]);
    return 0;
}
