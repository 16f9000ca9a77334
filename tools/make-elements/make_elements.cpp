// make-elements [--check] EXAMPLES: writes the example flare elements
// (square 24-bit BMP files whose brightness is the element's intensity) and
// the example background picture into EXAMPLES. Everything is computed from
// formulas, so the files are the same on every run and free of any licence
// question. With --check it writes nothing and exits 1 unless the files in
// EXAMPLES are what it would write: the BMPs byte for byte, the PNG pixel
// for pixel (its compressed bytes belong to the PNG library's version).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image_formats.h"

namespace {

using flaretool::Image;

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSide = 256;

double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

double smoothstep(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// A repeatable pseudo-random value in [0, 1) for an integer.
double hash01(uint32_t n) {
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    return static_cast<double>(n) / 4294967296.0;
}

unsigned char toByte(double v) {
    return static_cast<unsigned char>(std::lround(clamp01(v) * 255.0));
}

// A grey square element: f takes coordinates centred on the middle, with
// the edges at -0.5 and 0.5, and returns an intensity from 0 to 1.
Image element(const std::function<double(double, double)>& f) {
    Image image;
    image.width = kSide;
    image.height = kSide;
    image.bgr.resize(static_cast<size_t>(kSide) * kSide * 3);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            // 4 x 4 samples per pixel keep the thin rays free of stair steps.
            double sum = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    sum +=
                        f((x + (sx + 0.5) / 4) / kSide - 0.5, (y + (sy + 0.5) / 4) / kSide - 0.5);
            const unsigned char v = toByte(sum / 16);
            unsigned char* p =
                image.bgr.data() + 3 * (static_cast<size_t>(y) * kSide + static_cast<size_t>(x));
            p[0] = p[1] = p[2] = v;
        }
    return image;
}

// A burst of thin rays of uneven length around a small bright core.
double starburst(double x, double y) {
    const double r = std::sqrt(x * x + y * y);
    const double a = std::atan2(y, x);
    double rays = 0;
    const int count = 24;
    for (int i = 0; i < count; ++i) {
        const double angle =
            2 * kPi * (i + 0.35 * hash01(static_cast<uint32_t>(i) * 3 + 1)) / count;
        const double length = 0.3 + 0.2 * hash01(static_cast<uint32_t>(i) * 3 + 2);
        const double strength = 0.45 + 0.55 * hash01(static_cast<uint32_t>(i) * 3 + 3);
        double d = std::remainder(a - angle, 2 * kPi);
        const double across = std::fabs(d) * r;  // distance from the ray's line
        const double width = 0.0025 + 0.004 * (1 - r / 0.5);
        const double along = clamp01(1 - r / length);
        rays += strength * std::exp(-across * across / (width * width)) * along * along;
    }
    const double core = std::exp(-r * r / (0.045 * 0.045));
    const double glow = 0.25 * std::exp(-r * r / (0.14 * 0.14));
    return clamp01(rays * 1.1 + core + glow) * smoothstep(0.5, 0.44, r);
}

// A thin horizontal line, brightest in the middle, with a faint haze.
double streak(double x, double y) {
    const double along = clamp01(1 - std::fabs(x) / 0.5);
    const double line = std::exp(-y * y / (0.006 * 0.006)) * std::pow(along, 0.9);
    const double haze = 0.3 * std::exp(-y * y / (0.03 * 0.03)) * std::pow(along, 3.0);
    const double core = std::exp(-(x * x + y * y) / (0.03 * 0.03));
    return clamp01(line + haze + core);
}

// Distance measure of a regular hexagon: 1 on its edge, less inside.
double hexagon(double x, double y, double radius, double turn) {
    const double a = std::atan2(y, x) + turn;
    const double r = std::sqrt(x * x + y * y);
    const double sector = 2 * kPi / 6;
    const double local = std::remainder(a, sector);
    return r * std::cos(local) / (radius * std::cos(sector / 2));
}

// The bright rim of a six-bladed aperture, faintly filled.
double irisRing(double x, double y) {
    const double h = hexagon(x, y, 0.42, 0.0);
    const double rim = std::exp(-(h - 0.93) * (h - 0.93) / (0.035 * 0.035));
    const double fill = 0.18 * smoothstep(0.97, 0.9, h) * (0.6 + 0.4 * h);
    return clamp01(rim + fill);
}

// A soft filled aperture ghost, a little brighter towards its edge.
double hexGhost(double x, double y) {
    const double h = hexagon(x, y, 0.45, kPi / 6);
    return clamp01((0.45 + 0.45 * h * h) * smoothstep(1.0, 0.9, h));
}

// Dusk over a line of hills: deep blue overhead, warm at the horizon, a few
// stars, and dark hills in front.
Image background() {
    const int32_t w = 1280, h = 720;
    Image image;
    image.width = w;
    image.height = h;
    image.bgr.resize(static_cast<size_t>(w) * h * 3);
    const double horizon = 0.72;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            double r, g, b;
            {
                const double t = clamp01(v / horizon);
                // zenith -> mid -> horizon
                const double zr = 12, zg = 18, zb = 52;
                const double mr = 62, mg = 52, mb = 110;
                const double hr = 236, hg = 128, hb = 84;
                const double k = std::pow(t, 2.2);
                if (k < 0.45) {
                    const double s = k / 0.45;
                    r = zr + (mr - zr) * s, g = zg + (mg - zg) * s, b = zb + (mb - zb) * s;
                } else {
                    const double s = std::pow((k - 0.45) / 0.55, 1.3);
                    r = mr + (hr - mr) * s, g = mg + (hg - mg) * s, b = mb + (hb - mb) * s;
                }
                // A warmer glow low in the sky to the right, where the sun set.
                const double dx = (u - 0.72) * 1.6, dy = (v - horizon) * 3.0;
                const double glow = std::exp(-(dx * dx + dy * dy) * 3.0);
                r += 30 * glow, g += 22 * glow, b += 4 * glow;
            }
            // Stars, thinning towards the horizon.
            const uint32_t cellId =
                static_cast<uint32_t>(y) * 7919u + static_cast<uint32_t>(x) * 104729u;
            if (v < 0.45 && hash01(cellId) < 0.0009 * (1 - v / 0.45)) {
                const double s = 90 + 140 * hash01(cellId + 17);
                r += s, g += s, b += s;
            }
            // Two ranges of hills, the nearer one darker.
            const double far = horizon - 0.05 - 0.035 * std::sin(u * 9.0 + 1.0) -
                               0.02 * std::sin(u * 23.0 + 0.5) - 0.01 * std::sin(u * 57.0);
            const double near = horizon + 0.04 - 0.05 * std::sin(u * 5.0 + 2.2) -
                                0.018 * std::sin(u * 17.0 + 1.3) - 0.006 * std::sin(u * 61.0);
            if (v > near) {
                const double d = clamp01((v - near) * 4);
                r = 22 - 10 * d, g = 16 - 8 * d, b = 30 - 12 * d;
            } else if (v > far) {
                r = r * 0.25 + 30, g = g * 0.2 + 20, b = b * 0.25 + 45;
            }
            unsigned char* p =
                image.bgr.data() + 3 * (static_cast<size_t>(y) * w + static_cast<size_t>(x));
            p[0] = toByte(b / 255), p[1] = toByte(g / 255), p[2] = toByte(r / 255);
        }
    return image;
}

bool save(const std::string& path, const Image& image) {
    flaretool::IoError error;
    if (!flaretool::writeImage(path, image, error)) {
        std::fprintf(stderr, "make-elements: %s\n", error.message.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// Whether the file at path is what save(path, image) would write.
bool matches(const std::string& path, const Image& image) {
    const flaretool::FormatInfo* format = flaretool::formatForPath(path);
    flaretool::IoError error;
    bool same = false;
    if (format == nullptr) {
        error.message = "no format for " + path;
    } else if (format->format == flaretool::ImageFormat::Png) {
        Image stored;
        same = flaretool::readImage(path, stored, error) && stored.width == image.width &&
               stored.height == image.height && stored.bgr == image.bgr;
    } else {
        std::vector<unsigned char> expected;
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> stored{std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()};
        same = format->encode(image, expected, error) && stored == expected;
    }
    if (!error.message.empty()) std::fprintf(stderr, "make-elements: %s\n", error.message.c_str());
    if (!same)
        std::fprintf(stderr, "make-elements: %s differs from what make-elements writes\n",
                     path.c_str());
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: make-elements [--check] EXAMPLES-FOLDER\n");
        return 2;
    }
    const std::string out = argv[argc - 1];
    const struct {
        const char* path;
        std::function<Image()> make;
    } outputs[] = {
        {"/elements/starburst.bmp", [] { return element(starburst); }},
        {"/elements/streak.bmp", [] { return element(streak); }},
        {"/elements/iris.bmp", [] { return element(irisRing); }},
        {"/elements/hexghost.bmp", [] { return element(hexGhost); }},
        {"/background.png", background},
    };
    bool ok = true;
    for (const auto& output : outputs) {
        const Image image = output.make();
        ok = (check ? matches(out + output.path, image) : save(out + output.path, image)) && ok;
    }
    if (check && !ok)
        std::fprintf(stderr, "make-elements: regenerate with: make-elements %s\n", out.c_str());
    return ok ? 0 : 1;
}
