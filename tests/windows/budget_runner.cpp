// Registers one 4096 x 4096 bitmap under six names through DoFlare, in a
// fresh process, and writes which of the names then draw. Each stored map
// takes 5793 * 5793 * 4 bytes, so the list's budget for stored maps holds
// four of them: the 32-bit DLL and the 64-bit library must both register
// exactly b1 to b4.
//
//   flare_budget_runner OUTPUT
#include <flare/flare.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/bmp_builder.h"
#include "scenes.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr int kNames = 6;

std::string whiteBitmap() {
    return flare_test::asString(
        flare_test::makeBmp(flare_test::filled(kSide, kSide, 255, 255, 255)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::string script;
    for (int i = 1; i <= kNames; ++i) {
        script.append("registerflare b").append(std::to_string(i)).append("\nbig.bmp\n");
    }
    if (!scenes::writeFile("big.bmp", whiteBitmap()) ||
        !scenes::writeFile("register.flare", script)) {
        std::fprintf(stderr, "cannot write the files\n");
        return 2;
    }
    std::vector<unsigned char> image(16 * 16 * 3, 0);
    const FlareParams registering{"register.flare", 16, 16, 0.5f, 0.5f};
    std::string out;
    out.append("register rc ")
        .append(std::to_string(DoFlare(&registering, image.data())))
        .append("\n");
    for (int i = 1; i <= kNames; ++i) {
        std::string name = "b";
        name.append(std::to_string(i));
        std::string draw = "location absolute 0.5 0.5\nsize 100\ndrawflare ";
        draw.append(name).append("\n");
        if (!scenes::writeFile("draw.flare", draw)) return 2;
        std::vector<unsigned char> frame(16 * 16 * 3, 0);
        const FlareParams drawing{"draw.flare", 16, 16, 0.5f, 0.5f};
        DoFlare(&drawing, frame.data());
        bool drawn = false;
        for (unsigned char b : frame) drawn = drawn || b != 0;
        out.append(name).append(drawn ? " registered\n" : " refused\n");
    }
    std::remove("big.bmp");
    return scenes::writeFile(argv[1], out) ? 0 : 2;
}
