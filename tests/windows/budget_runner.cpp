// Fills the element list's budget for stored maps to its edge through
// DoFlare, in a fresh process, and writes which elements then draw. Beside
// the built-ins' maps, `fill` is the largest square picture whose stored map
// fits the budget, `rest` the largest that still fits after it, and `over`
// one pixel wider than `rest`. `rest` registers first, so that while `fill`
// is read the process holds the whole budget and the transient memory of a
// registration (its blocks of rows, its file, its element); `over` is then
// refused. The 32-bit DLL and the 64-bit library must both register `rest`
// and `fill` and refuse `over`, and draw both.
//
//   flare_budget_runner OUTPUT
#include <flare/flare.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/bmp_builder.h"
#include "../support/map_budget.h"
#include "scenes.h"

namespace {

using flare_test::largestSideWithin;
using flare_test::storedBytesOf;

constexpr int64_t kRoom = flare::kMapBudgetBytes - flare_test::builtInStoredBytes();
constexpr int32_t kFill = largestSideWithin(kRoom);
constexpr int32_t kRest = largestSideWithin(kRoom - storedBytesOf(kFill));
constexpr int32_t kOver = kRest + 1;
static_assert(storedBytesOf(kFill) + storedBytesOf(kOver) > kRoom, "over must not fit");

struct Element {
    const char* name;
    int32_t side;
};
constexpr Element kElements[] = {{"rest", kRest}, {"fill", kFill}, {"over", kOver}};

// A white side x side BMP, written a row at a time: the picture is never
// held whole, so the process starts the script with nothing of its own.
bool writeWhiteBitmap(const std::string& path, int32_t side) {
    const flare_test::Bytes headers = flare_test::bmpHeaders(side, side);
    const std::size_t stride = (static_cast<std::size_t>(side) * 3 + 3) / 4 * 4;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(headers.data(), 1, headers.size(), f) == headers.size();
    const std::vector<unsigned char> row(stride, 255);
    for (int32_t y = 0; ok && y < side; ++y) ok = std::fwrite(row.data(), 1, stride, f) == stride;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::string script;
    for (const Element& e : kElements) {
        const std::string path = std::string(e.name) + ".bmp";
        if (!writeWhiteBitmap(path, e.side)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 2;
        }
        script.append("registerflare ").append(e.name).append("\n").append(path).append("\n");
    }
    if (!scenes::writeFile("register.flare", script)) {
        std::fprintf(stderr, "cannot write the script\n");
        return 2;
    }
    std::vector<unsigned char> image(16 * 16 * 3, 0);
    const FlareParams registering{"register.flare", 16, 16, 0.5f, 0.5f};
    std::string out;
    out.append("register rc ")
        .append(std::to_string(DoFlare(&registering, image.data())))
        .append("\n");
    for (const Element& e : kElements) {
        std::remove((std::string(e.name) + ".bmp").c_str());
        std::string draw = "location absolute 0.5 0.5\nsize 100\ndrawflare ";
        draw.append(e.name).append("\n");
        if (!scenes::writeFile("draw.flare", draw)) return 2;
        std::vector<unsigned char> frame(16 * 16 * 3, 0);
        const FlareParams drawing{"draw.flare", 16, 16, 0.5f, 0.5f};
        DoFlare(&drawing, frame.data());
        bool drawn = false;
        for (unsigned char b : frame) drawn = drawn || b != 0;
        out.append(e.name)
            .append(" ")
            .append(std::to_string(e.side))
            .append("x")
            .append(std::to_string(e.side))
            .append(drawn ? " registered\n" : " refused\n");
    }
    return scenes::writeFile(argv[1], out) ? 0 : 2;
}
