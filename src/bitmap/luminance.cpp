#include "bitmap/luminance.h"

#include <cstdlib>

#include "util/bit_cast.h"
#include "util/limits.h"

namespace flare {

namespace {

// The float nearest 1/255; 255 times it rounds to exactly 1.
constexpr float kByteScale = 0.003921569f;
static_assert(bitCast<uint32_t>(kByteScale) == 0x3B808081u);

constexpr float kRedWeight = 0.299f;
constexpr float kGreenWeight = 0.587f;
constexpr float kBlueWeight = 0.114f;

}  // namespace

float luminance(unsigned char red, unsigned char green, unsigned char blue) {
    // Each channel is scaled and rounded to float on its own...
    const float r = static_cast<float>(red) * kByteScale;
    const float g = static_cast<float>(green) * kByteScale;
    const float b = static_cast<float>(blue) * kByteScale;
    // ...then weighted and summed in double, left to right, and rounded once.
    const double sum = static_cast<double>(r) * static_cast<double>(kRedWeight) +
                       static_cast<double>(g) * static_cast<double>(kGreenWeight) +
                       static_cast<double>(b) * static_cast<double>(kBlueWeight);
    return static_cast<float>(sum);
}

void luminanceRow(const unsigned char* bgr, int32_t columns, float* out) {
    for (int32_t i = 0; i < columns; ++i, bgr += 3) out[i] = luminance(bgr[2], bgr[1], bgr[0]);
}

float* toLuminanceMap(int32_t columns, int32_t rows, const unsigned char* pixels) {
    if (columns < 0 || rows < 0) return nullptr;
    const int64_t cells = static_cast<int64_t>(columns) * rows;
    if (cells > kMaxMapCells) return nullptr;
    const std::size_t count = static_cast<std::size_t>(cells);
    // An empty map is still a block of its own, so that null means failure.
    float* map = static_cast<float*>(std::malloc(count == 0 ? 1 : count * sizeof(float)));
    if (map == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* pixel = pixels + 3 * i;
        map[i] = luminance(pixel[2], pixel[1], pixel[0]);
    }
    return map;
}

}  // namespace flare
