#pragma once

namespace flare {

// A tint: three 32-bit channels, in this order.
struct ColorRGB {
    float red;
    float green;
    float blue;
};

}  // namespace flare
