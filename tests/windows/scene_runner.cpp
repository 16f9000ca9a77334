// Renders the seeded scene corpus and the given example scripts through
// DoFlare, in one process, and writes one line per case: its name, the
// return code and a digest of the resulting image. Built natively against
// libflare.so and for Windows against flare.dll; the two outputs must match.
//
//   flare_scene_runner SEED COUNT OUTPUT [--dump INDEX] [EXAMPLE.flare...]
//
// Bitmaps and the current script are written to the current folder.
// --dump keeps that scene's script and resulting image for a closer look.
#include <flare/flare.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scenes.h"

namespace {

struct ExampleFrame {
    int32_t width;
    int32_t height;
    float lightX;
    float lightY;
};

// Small frames with the light inside, outside and on the centre.
const ExampleFrame kExampleFrames[] = {
    {64, 48, 0.25f, 0.3f},
    {33, 65, 0.8f, -0.1f},
    {40, 40, 0.5f, 0.5f},
};

const unsigned char kGuard[16] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F,
                                  0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF0, 0x0F};

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SEED COUNT OUTPUT [--dump INDEX] [EXAMPLE...]\n", argv[0]);
        return 2;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int32_t count = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    const char* outputPath = argv[3];
    int32_t dump = -1;
    std::vector<std::string> examples;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
            dump = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else {
            examples.push_back(argv[i]);
        }
    }
    if (!scenes::writeBitmaps()) {
        std::fprintf(stderr, "cannot write the bitmaps\n");
        return 2;
    }

    std::string out;
    // The examples first, while the element list still has room for the
    // elements they register.
    for (const std::string& example : examples) {
        for (const ExampleFrame& frame : kExampleFrames) {
            std::vector<unsigned char> image(static_cast<size_t>(frame.width) *
                                             static_cast<size_t>(frame.height) * 3);
            for (size_t b = 0; b < image.size(); ++b)
                image[b] = static_cast<unsigned char>(b * 7 % 61);
            const FlareParams params{example.c_str(), frame.width, frame.height, frame.lightX,
                                     frame.lightY};
            const int32_t rc = DoFlare(&params, image.data());
            out += "example " + baseName(example) + " " + std::to_string(frame.width) + "x" +
                   std::to_string(frame.height) + " rc " + std::to_string(rc) + " " +
                   scenes::hex64(scenes::digest(image.data(), image.size())) + "\n";
        }
    }

    for (int32_t i = 0; i < count; ++i) {
        scenes::Scene scene = scenes::makeScene(seed, i);
        if (!scenes::writeFile("scene.flare", scene.script)) {
            std::fprintf(stderr, "cannot write the script\n");
            return 2;
        }
        // Guard bytes behind the image catch writes past its end, and keep the
        // pointer non-null for images of no pixels.
        const size_t size = scene.image.size();
        std::vector<unsigned char> image = scene.image;
        image.insert(image.end(), kGuard, kGuard + sizeof kGuard);
        const FlareParams params{"scene.flare", scene.width, scene.height, scene.lightX,
                                 scene.lightY};
        const int32_t rc = DoFlare(&params, image.data());
        if (std::memcmp(image.data() + size, kGuard, sizeof kGuard) != 0) {
            std::fprintf(stderr, "scene %d wrote past the end of the image\n", i);
            return 1;
        }
        const bool drawn = size > 0 && std::memcmp(image.data(), scene.image.data(), size) != 0;
        scene.image.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
        out += "scene " + std::to_string(i) + " " + std::to_string(scene.width) + "x" +
               std::to_string(scene.height) + " rc " + std::to_string(rc) +
               (drawn ? " drawn " : " unchanged ") +
               scenes::hex64(scenes::digest(scene.image.data(), size)) + "\n";
        if (i == dump) {
            const std::string stem = "scene_" + std::to_string(i);
            scenes::writeFile(stem + ".flare", scene.script);
            scenes::writeFile(stem + ".bgr", std::string(scene.image.begin(), scene.image.end()));
        }
    }
    return scenes::writeFile(outputPath, out) ? 0 : 2;
}
