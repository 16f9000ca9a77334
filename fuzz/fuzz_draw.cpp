// Fuzzes drawing against its reference: an element made from the input's
// small map, drawn with the input's size, aspect, rotation, colour and
// position onto a small image, by the library's draw (only the visible
// cells) and by the straightforward reference pipeline. Whenever the
// reference draws, the two images must be the same bytes. Larger squares are
// drawn by the library's draw alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flare/color.h"
#include "flare/compositing.h"
#include "flare/flare_element.h"
#include "fuzz_support.h"

namespace {

// Mostly ordinary values, now and then any bit pattern at all.
float pickFloat(FuzzedDataProvider& in, float low, float high) {
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return in.ConsumeFloatingPointInRange<float>(low, high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t side = in.ConsumeIntegralInRange<int32_t>(1, 24);
    const int32_t imageWidth = in.ConsumeIntegralInRange<int32_t>(0, 48);
    const int32_t imageHeight = in.ConsumeIntegralInRange<int32_t>(0, 48);
    const int32_t pixelSize = in.ConsumeIntegralInRange<int32_t>(-4, 160);
    const float aspect = pickFloat(in, 0.2f, 5.0f);
    const float rotation = pickFloat(in, -7.0f, 7.0f);
    const int32_t x = in.ConsumeIntegralInRange<int32_t>(-400, 448);
    const int32_t y = in.ConsumeIntegralInRange<int32_t>(-400, 448);
    flare::ColorRGB color;
    color.red = pickFloat(in, -0.5f, 1.5f);
    color.green = pickFloat(in, -0.5f, 1.5f);
    color.blue = pickFloat(in, -0.5f, 1.5f);
    std::vector<float> source(static_cast<size_t>(side) * static_cast<size_t>(side));
    for (float& cell : source) cell = static_cast<float>(in.ConsumeIntegral<uint8_t>()) / 255.0f;

    flare::Flare element(1.0f, side, 100, &color, source.data());
    element.setSize(pixelSize);
    element.setAspect(aspect);
    element.setRotation(rotation);

    fuzz::Image drawn(imageWidth, imageHeight);
    fuzz::Image reference(imageWidth, imageHeight);
    element.draw(drawn.data(), x, y, imageWidth, imageHeight);
    // The reference computes the whole square: keep it to squares it
    // draws quickly.
    if (flare::drawSizeOf(pixelSize, aspect).n > 320) return 0;
    if (!flare::drawReference(element, reference.data(), x, y, imageWidth, imageHeight)) return 0;
    const size_t bytes = static_cast<size_t>(imageWidth) * static_cast<size_t>(imageHeight) * 3u;
    if (std::memcmp(drawn.data(), reference.data(), bytes) != 0) std::abort();
    return 0;
}
