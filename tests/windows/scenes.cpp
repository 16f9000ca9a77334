/*
 * Generates test material for a flare renderer: a fixed set of bitmap files, and scenes made of a
 * script, an image and a light position. writeBitmaps paints its files from one constant seed,
 * while makeScene seeds a generator of its own from seed and index, then passes it by reference
 * through the helpers that spell commands, names and numbers. A result therefore depends on the
 * exact sequence of draws, and adding, dropping or reordering one changes what follows it. Scripts
 * refer to the bitmaps by path, so writeBitmaps has to run before a scene's script can load them.
 */
#include "scenes.h"

#include <array>
#include <cstdio>

#include "../support/bmp_builder.h"
#include "../support/built_in_names.h"
#include "../support/splitmix64.h"

namespace scenes {

uint64_t Rng::next() {
    return flare_test::splitmix64(state);
}

int32_t Rng::range(int32_t lo, int32_t hi) {
    // Widened to 64 bits before subtracting, so the full int32_t range gives 2^32 instead of
    // overflowing. lo must not exceed hi: range(0, -1) would make the span 0 and divide by zero.
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
}

uint64_t digest(const unsigned char* bytes, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i) {
        // The xor comes before the multiplication; swapping them gives a different hash. For size
        // 0 no byte is read and the starting value is returned.
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string hex64(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    // Fills from the last digit backwards, four bits at a time, and keeps leading zeros, so 0x1F
    // becomes 000000000000001f.
    for (int i = 15; i >= 0; --i) {
        s[static_cast<size_t>(i)] = digits[value & 15];
        value >>= 4;
    }
    return s;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode: the scripts carry carriage returns on purpose.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

namespace {

struct BitmapKind {
    const char* path;
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t pixelOffset = 54;
    size_t keepPixelBytes = SIZE_MAX;  // truncates the pixel rows
    bool write = true;
};

// Order matters. command picks from the first five rows, the plain squares, by index, and
// writeBitmaps runs one generator through the rows, so moving a row also changes the pixels of
// others.
const BitmapKind kBitmaps[] = {
    {"b_sq1.bmp", 1, 1},
    {"b_sq6.bmp", 6, 6},
    {"b_sq13.bmp", 13, 13},
    {"b_sq24.bmp", 24, 24},
    {"b_sq31.bmp", 31, 31},
    {"b_wide.bmp", 20, 12},
    {"b_8bit.bmp", 8, 8, 8},
    {"b_rle.bmp", 8, 8, 24, 1},
    {"b_offset.bmp", 10, 10, 24, 0, 70},
    {"b_short.bmp", 16, 16, 24, 0, 54, 16 * 48 * 5 + 7},
    {"b_topdown.bmp", 12, -12},
    {"b_zero.bmp", 0, 0},
    {"b_missing.bmp", 8, 8, 24, 0, 54, SIZE_MAX, false},
};

// A soft coloured blob with noise, so that luminance, resampling and
// rotation all see structure. Row padding is the builder's non-zero filler,
// which the reader must skip.
std::string bitmapBytes(const BitmapKind& kind, Rng& rng) {
    const int32_t w = kind.width;
    const int32_t rows = kind.height < 0 ? -kind.height : kind.height;
    // The guards keep range from being called with hi below lo when the bitmap has no columns or
    // rows.
    const int32_t cx = rng.range(0, w > 0 ? w - 1 : 0);
    const int32_t cy = rng.range(0, rows > 0 ? rows - 1 : 0);
    const flare_test::Picture blob = flare_test::painted(w, rows, [&](int32_t px, int32_t y) {
        const int32_t d = (px - cx) * (px - cx) + (y - cy) * (y - cy);
        std::array<int32_t, 3> bgr{};
        for (int32_t c = 0; c < 3; ++c) {
            // Brightness falls by 6 per unit of squared distance, and each later channel is 20
            // brighter. At d = 9 without noise the three values are 201, 221 and 241. Noise is
            // drawn per channel, so neighbouring values differ even where d is equal.
            const int32_t v = 255 - d * 6 + rng.range(-30, 30) + c * 20;
            bgr[static_cast<size_t>(c)] = v < 0 ? 0 : (v > 255 ? 255 : v);
        }
        return bgr;
    });
    flare_test::Layout layout;
    layout.bitsPerPixel = static_cast<uint16_t>(kind.bitsPerPixel);
    layout.compression = kind.compression;
    layout.pixelOffset = kind.pixelOffset;
    layout.height = kind.height;
    flare_test::Bytes bytes = flare_test::makeBmp(blob, layout);
    if (kind.keepPixelBytes < bytes.size() - 54) bytes.resize(54 + kind.keepPixelBytes);
    return flare_test::asString(bytes);
}

}  // namespace

const std::vector<std::string>& bitmapPaths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> p;
        for (const BitmapKind& kind : kBitmaps) p.push_back(kind.path);
        return p;
    }();
    return paths;
}

bool writeBitmaps() {
    // A constant seed, independent of the corpus seed, so every corpus works with the same bitmap
    // files.
    Rng rng(0xB17B17);
    for (const BitmapKind& kind : kBitmaps) {
        const std::string bytes = bitmapBytes(kind, rng);
        // The bytes are made, and their random draws spent, even for a row that is not written;
        // its path still appears in bitmapPaths, so scripts can name an absent file.
        if (kind.write && !writeFile(kind.path, bytes)) return false;
    }
    return true;
}

namespace {

// Decimal text built from integers only, so that no C library's float
// formatting can make the two platforms' scripts differ.
std::string fixed(int64_t mantissa, int32_t decimals) {
    char digits[32];
    // mantissa counts units of the last decimal place. The width of decimals + 1 pads with zeros
    // so that a digit is left before the point: fixed(-45, 3) prints 0045 and returns -0.045. The
    // sign is added separately to keep it out of the padding.
    const int n = std::snprintf(digits, sizeof digits, "%0*lld", decimals + 1,
                                static_cast<long long>(mantissa < 0 ? -mantissa : mantissa));
    std::string text = mantissa < 0 ? "-" : "";
    text.append(digits, static_cast<size_t>(n - decimals));
    if (decimals > 0) {
        text += '.';
        text.append(digits + (n - decimals), static_cast<size_t>(decimals));
    }
    return text;
}

// A number in [lo, hi] (in thousandths), in one of the spellings the
// interpreter must read alike everywhere.
std::string number(Rng& rng, int32_t loMilli, int32_t hiMilli) {
    const int32_t v = rng.range(loMilli, hiMilli);
    // Five of the ten outcomes take the plain spelling. For v = 1234 the cases give 1.234e0,
    // 1.2340, 1.23E1, +1.234 and 1, so case 2 can leave the requested range and case 4 drops the
    // fraction, turning -800 into 0.
    switch (rng.range(0, 9)) {
        case 0:
            return fixed(v, 3) + "e0";
        case 1:
            return fixed(static_cast<int64_t>(v) * 10, 4);
        case 2:
            return fixed(v / 10, 2) + "E1";  // ten times larger
        case 3:
            return v >= 0 ? std::string("+").append(fixed(v, 3)) : fixed(v, 3);
        case 4:
            return fixed(v / 1000, 0);
        default:
            return fixed(v, 3);
    }
}

std::string oddNumber(Rng& rng) {
    // Spellings at or beyond the edge of what a number parser takes: words, hexadecimal, doubled
    // signs, trailing characters, and values too large for a float or a 32-bit integer.
    static const char* const odd[] = {"",     "x",    "inf",    "nan",   "0x10",        ".5",
                                      "-.25", "1e39", "-1e-45", "1.5.5", "99999999999", "--1",
                                      "+-2",  "7e",   "\t3",    "2;"};
    return odd[rng.range(0, static_cast<int32_t>(sizeof odd / sizeof odd[0]) - 1)];
}

// The built-ins' names, then names that are registered by some scenes or by
// none.
const std::vector<std::string>& fixedNames() {
    static const std::vector<std::string> names = [] {
        // The built-ins must stay at the front, because name selects them by limiting its index to
        // their count.
        std::vector<std::string> n(flare_test::kBuiltInNames.begin(),
                                   flare_test::kBuiltInNames.end());
        for (const char* other : {"reg a", "regb", "regc", "", "nosuchflare"}) n.push_back(other);
        return n;
    }();
    return names;
}

std::string stem(const std::string& path) {
    // Cuts at the first dot, so b_sq6.bmp gives b_sq6; a path without a dot is returned whole.
    return path.substr(0, path.find('.'));
}

// A built-in's name half of the time; else a name from the fixed list, or one that a bitmap
// registers under its own stem, so that every bitmap gets drawn although find returns the first
// entry registered under a name.
std::string name(Rng& rng) {
    const int32_t fixed = static_cast<int32_t>(fixedNames().size());
    const int32_t builtIns = static_cast<int32_t>(flare_test::kBuiltInNames.size());
    const int32_t last =
        rng.chance(50) ? builtIns - 1 : fixed + static_cast<int32_t>(bitmapPaths().size()) - 1;
    // One index runs over two lists: below fixed it selects from fixedNames, from there on from
    // bitmapPaths. The wider range still includes the built-ins.
    const int32_t choice = rng.range(0, last);
    std::string n = choice < fixed ? fixedNames()[static_cast<size_t>(choice)]
                                   : stem(bitmapPaths()[static_cast<size_t>(choice - fixed)]);
    // Capitalises by ASCII arithmetic, which is right only for a lower-case first letter. The
    // chance is drawn before the empty test, so an empty name uses up the same draw.
    if (rng.chance(15) && !n.empty()) n[0] = static_cast<char>(n[0] - ('a' - 'A'));
    return n;
}

std::string keyword(Rng& rng, std::string word) {
    // word must consist of lower-case ASCII letters only, since the subtraction would turn a space
    // or digit into some other character.
    if (rng.chance(10)) {
        for (char& c : word) c = static_cast<char>(c - ('a' - 'A'));
    }
    return word;
}

// Every draw from rng is a statement of its own: the operands of + are
// unsequenced, and both builds must draw in the same order.
std::string command(Rng& rng) {
    // The number of case labels sets the weights: 14 to 19 fall to default, so six in twenty
    // commands draw an element.
    const int32_t kind = rng.range(0, 19);
    switch (kind) {
        case 0:
        case 1: {
            std::string line = keyword(rng, "setbrightness");
            std::string arg = number(rng, -800, 1500);
            // number never returns an empty string, so arg[0] exists. It may already have put a
            // plus in front, in which case the sign is doubled.
            if (rng.chance(30) && arg[0] != '-') arg.insert(arg.begin(), '+');
            if (rng.chance(10)) arg.insert(arg.begin(), 2, ' ');
            if (rng.chance(5)) arg = oddNumber(rng);
            return line.append(" ").append(arg);
        }
        case 2:
        case 3: {
            static const char* const modes[] = {"axis", "AXIS", "abs", "absolute", "", "45"};
            std::string line = keyword(rng, "setrotation");
            line.append(" ").append(modes[rng.range(0, 5)]).append(" ");
            switch (rng.range(0, 3)) {
                case 0:
                    return line.append(number(rng, -720000, 720000));
                case 1: {
                    // Up to 1e6 radians: argument reduction must agree.
                    const int64_t degrees = rng.range(-57295779, 57295779);
                    const int64_t hundredths = rng.range(0, 99);
                    // degrees is 64-bit because the product can reach about 5.7e9. Hundredths are
                    // added, not appended, so they move a negative angle towards zero: -10 and 25
                    // give -975, printed as -9.75.
                    return line.append(fixed(degrees * 100 + hundredths, 2));
                }
                case 2:
                    return line.append(fixed(rng.range(-8, 8) * 45, 0));
                default:
                    return line.append(oddNumber(rng));
            }
        }
        case 4:
        case 5: {
            std::string line = keyword(rng, "color");
            line.append(" ").append(number(rng, -500, 2500));
            // The second and third components are left out independently, so the command carries
            // one, two or three numbers.
            if (rng.chance(85)) line.append(" ").append(number(rng, -500, 2500));
            if (rng.chance(85)) line.append(" ").append(number(rng, -500, 2500));
            return line;
        }
        case 6: {
            std::string line = keyword(rng, "aspect").append(" ");
            return line.append(rng.chance(90) ? number(rng, -500, 4000) : oddNumber(rng));
        }
        case 7:
        case 8: {
            std::string line = keyword(rng, "size");
            // Later draws replace arg instead of skipping the earlier ones: mostly a whole number,
            // sometimes a fractional one, rarely an odd spelling.
            std::string arg = std::to_string(rng.range(-20, 160));
            if (rng.chance(10)) arg = number(rng, 0, 150000);
            if (rng.chance(5)) arg = oddNumber(rng);
            return line.append(" ").append(arg);
        }
        case 9:
        case 10: {
            std::string line = keyword(rng, "location");
            if (rng.chance(50)) return line.append(" axis ").append(number(rng, -1500, 2500));
            line.append(rng.chance(80) ? " abs " : " ");
            line.append(number(rng, -500, 1500)).append(" ");
            return line.append(number(rng, -500, 1500));
        }
        case 11: {
            std::string line = keyword(rng, "setlightlocation");
            line.append(" ").append(number(rng, -200, 1200));
            if (rng.chance(80)) line.append(" ").append(number(rng, -200, 1200));
            return line;
        }
        case 12: {
            const std::vector<std::string>& paths = bitmapPaths();
            // 4 is the index of the last plain square in kBitmaps; the other picks range over
            // every row, including the unusual ones.
            const int32_t last = rng.chance(70) ? 4 : static_cast<int32_t>(paths.size()) - 1;
            const std::string& path = paths[static_cast<size_t>(rng.range(0, last))];
            std::string line = keyword(rng, "registerflare").append(" ");
            // This command takes two script lines, the name and then the path. Half of the time
            // the name is unrelated to the file; otherwise it is the stem, which name can pick
            // later.
            line.append(rng.chance(50) ? name(rng) : stem(path)).append("\n");
            if (rng.chance(10)) line.append("  ");
            return line.append(path);
        }
        case 13:
            switch (rng.range(0, 4)) {
                case 0:
                    return "; comment drawflare simplespot";
                case 1:
                    return "{ block\ndrawflare simplespot\nsize 90 }";
                case 2:
                    return "{}";
                case 3:
                    // The carriage return sits inside the line, not at its end, and reaches the
                    // file because writeFile uses binary mode.
                    return "size 1\r0";
                default:
                    return rng.chance(50) ? "" : "bogus command";
            }
        default: {
            std::string line = keyword(rng, "drawflare").append(" ");
            return line.append(name(rng));
        }
    }
}

}  // namespace

Scene makeScene(uint64_t seed, int32_t index) {
    // Each scene can be rebuilt alone, without making those before it. Indices below 1000003 keep
    // neighbouring seeds apart: index 1000003 of one seed would equal index 0 of the next.
    Rng rng(seed * 1000003u + static_cast<uint64_t>(index));
    Scene scene;
    // Each side is drawn separately and may be 0, which leaves the image empty.
    scene.width = rng.chance(10) ? rng.range(0, 7) : rng.range(8, 64);
    scene.height = rng.chance(10) ? rng.range(0, 7) : rng.range(8, 64);
    // Mostly inside: a light far outside puts most of the axis off the image.
    const bool inside = rng.chance(80);
    scene.lightX =
        static_cast<float>(inside ? rng.range(50, 950) : rng.range(-500, 1500)) / 1000.0f;
    scene.lightY =
        static_cast<float>(inside ? rng.range(50, 950) : rng.range(-500, 1500)) / 1000.0f;
    scene.image.resize(static_cast<size_t>(scene.width) * static_cast<size_t>(scene.height) * 3);
    const int32_t base = rng.range(0, 200);
    // base is at most 200 and the noise at most 55, so the sum stays within a byte.
    for (unsigned char& byte : scene.image)
        byte = static_cast<unsigned char>(base + rng.range(0, 55));

    // Elements are sized by the image width, and the initial placement is a
    // corner: most scenes first pick a visible size and place.
    if (rng.chance(75)) {
        scene.script.append("size ").append(std::to_string(rng.range(15, 120))).append("\n");
        scene.script.append("location axis ").append(number(rng, -300, 1300)).append("\n");
    }
    const int32_t lines = rng.range(1, 24);
    for (int32_t i = 0; i < lines; ++i) {
        std::string line = command(rng);
        // Only the first line of a multi-line command is indented, and the trailing blanks below
        // land on its last, such as the path of a registration.
        if (rng.chance(5)) line.insert(0, " \t", 2);
        if (rng.chance(5)) line += " \t";
        scene.script += line;
        scene.script += rng.chance(10) ? "\r\n" : "\n";
    }
    // Most scenes end by drawing something, so that every state change shows.
    if (rng.chance(80)) {
        scene.script.append("drawflare ").append(name(rng));
        // Otherwise the script ends without a line break, so its last command is closed by the end
        // of the file alone.
        if (rng.chance(50)) scene.script += '\n';
    }
    return scene;
}

}  // namespace scenes
