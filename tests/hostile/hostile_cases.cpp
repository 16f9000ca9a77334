/*
 * Builds a list of awkward inputs for DoFlare (arguments, script texts, numbers, image sizes,
 * bitmaps) and runs them one case at a time against the loaded library. hostileCases only
 * assembles data: scripts and files as strings, with the effect each step should have on the
 * image. runCase writes them to a working folder and runs the steps in order within one load, so
 * an element registered in one step is there for the next. callOnce makes the calls on an image
 * held between guard bytes. Afterwards a fixed probe script must draw what it drew in a fresh
 * library, which would show state left behind by the case.
 */
#include "hostile_cases.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/bmp_builder.h"
#include "support/built_in_names.h"
#include "util/limits.h"

namespace hostile {

using namespace std::string_literals;

namespace {

// Scripts name files as "$DIR/name"; the runner puts its working folder there.
const std::string kDir = "$DIR/";

// The search resumes behind the inserted text, so a replacement that itself contains from is not
// expanded again. from must not be empty, or the loop would match at every position without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The defaults describe a file that is accepted: 14 + 40 bytes of headers and three rows of 9
// bytes padded to 12, 90 bytes in all. Cases change one or two fields from there.
struct BMPLayout {
    int32_t width = 3;
    int32_t height = 3;
    uint32_t headerSize = 40;
    bool pixels = true;  // false: headers only
};

// A white bottom-up 24-bit BMP (or just its headers), fields as given.
std::string bmp(const BMPLayout& layout) {
    flare_test::Layout fields;
    fields.infoHeaderSize = layout.headerSize;
    fields.width = layout.width;
    fields.height = layout.height;
    // A side of zero or less gets an empty picture, so filled is not asked for one, while the
    // header fields still carry the odd values.
    const bool pixels = layout.pixels && layout.width > 0 && layout.height > 0;
    return flare_test::asString(
        flare_test::makeBmp(pixels ? flare_test::filled(layout.width, layout.height, 255, 255, 255)
                                   : flare_test::Picture{},
                            fields));
}

// A square white bitmap that registerflare accepts.
const std::string& whiteBitmap() {
    static const std::string bytes = bmp(BMPLayout{});
    return bytes;
}

using flare_test::kBuiltInNames;

// Elements a script can register into a fresh list.
constexpr int32_t kRoom = FLARE_LIST_CAPACITY - static_cast<int32_t>(kBuiltInNames.size());
// The list must overflow within r0 to r99: r<kRoom> has to be among the names registered, and r99
// has to be refused.
static_assert(kRoom < 100, "the cases below register 100 elements");

// Draws every built-in with the state the script has set.
std::string drawBuiltIns() {
    std::string s;
    for (const char* name : kBuiltInNames) s += std::string("drawflare ") + name + "\n";
    return s;
}

// Every element at sizes from none to far beyond the image, upright and
// turned, inside, on the corners and along the axis.
std::string tour(const std::vector<std::string>& names) {
    // Each name gets 2 rotations x 6 sizes x 4 placements = 48 draws. Rotation, size and placement
    // are set again before they are used, so no name depends on where the one before it left off.
    const char* sizes[] = {"0", "-5", "1", "10", "100", "5000000"};
    const char* placements[] = {"location 0.5 0.5", "location 0 0", "location 1 1",
                                "location axis 1"};
    std::string s = "color 1 0.7 0.4\n";
    for (const auto& name : names) {
        for (const char* rotation : {"0", "45"}) {
            s += std::string("setrotation 0 ") + rotation + "\n";
            for (const char* size : sizes) {
                s += std::string("size ") + size + "\n";
                for (const char* placement : placements) {
                    s += std::string(placement) + "\ndrawflare " + name + "\n";
                }
            }
        }
    }
    return s;
}

// "white" is known only once kRegisterWhite has run in the same load, so scripts using this list
// put that first.
std::vector<std::string> allElements() {
    std::vector<std::string> names(kBuiltInNames.begin(), kBuiltInNames.end());
    names.push_back("white");
    return names;
}

// Built from kDir during static initialisation, which follows the order of definition within a
// file, so it has to stay below kDir.
const std::string kRegisterWhite = "registerflare white\n" + kDir + "white.bmp\n";

// Sound values for every field, restored before each hostile command.
const std::string kReset =
    "setbrightness 1\ncolor 1 1 1\naspect 1\nsize 30\nsetrotation 0 0\n"
    "location 0.5 0.5\nsetlightlocation 0.3 0.4\n";

// Each numeric command with the value in every field, then a draw with
// absolute and with axis placement and rotation.
std::string everyNumericCommand(const std::string& v) {
    // setbrightness comes with four prefixes, as a sign or a second space gives the parser
    // different text. For v = -1e39 the fields read "-1e39", "+-1e39", " -1e39" and "--1e39".
    const std::string commands[] = {
        "setbrightness " + v,
        "setbrightness +" + v,
        "setbrightness  " + v,
        "setbrightness -" + v,
        "setrotation 0 " + v,
        "setrotation axis " + v,
        "color " + v + " " + v + " " + v,
        "color 1 " + v + " 1",
        "aspect " + v,
        "size " + v,
        "location " + v + " " + v,
        "location 0.5 " + v,
        "location axis " + v,
        "setlightlocation " + v + " " + v,
        "setlightlocation 0.5 " + v,
    };
    // The command is given again after the axis lines, because for setrotation and location those
    // lines would replace the value under test before the second draw.
    std::string s;
    for (const auto& command : commands) {
        s += kReset + command + "\ndrawflare simplespot\nsetrotation axis 0\nlocation axis 0.8\n" +
             command + "\ndrawflare pentagonspot\n";
    }
    return s;
}

// Effect::Any leaves the picture unjudged. The return code, the guard bytes and the probe after
// the case are still checked.
Step step(std::string script, Effect effect = Effect::Any) {
    Step s;
    s.script = std::move(script);
    s.effect = effect;
    return s;
}

// Width and height may be zero or negative: imageBytes then reserves no image bytes and only the
// guards are left to be compared.
Step sized(std::string script, int32_t width, int32_t height) {
    Step s = step(std::move(script));
    s.width = width;
    s.height = height;
    return s;
}

Step lit(std::string script, float lightX, float lightY) {
    Step s = step(std::move(script));
    s.lightX = lightX;
    s.lightY = lightY;
    return s;
}

// The script would draw a visible spot if it ran, which is what gives Effect::Unchanged its
// meaning here.
Step refused(Arguments arguments, int32_t expectedReturn) {
    Step s = step("size 50\ndrawflare simplespot\n", Effect::Unchanged);
    s.arguments = arguments;
    s.expectedReturn = expectedReturn;
    return s;
}

// Registers the file under name and draws it: nothing may change when the
// bitmap is refused.
std::string registerAndDraw(const std::string& name, const std::string& file) {
    // registerflare takes two lines, the name on its own and the file path on the next. If the
    // file is refused, the closing drawflare names an unknown element and draws nothing.
    return "size 60\nregisterflare " + name + "\n" + kDir + file + "\ndrawflare " + name + "\n";
}

Case bitmapCase(const std::string& name, const std::string& bytes, Effect effect) {
    return Case{name, {{"b.bmp", bytes}}, {step(registerAndDraw("b", "b.bmp"), effect)}};
}

}  // namespace

// The cases do not depend on each other, since runCase loads the library for each. Within a case
// the order of steps matters, and so does the number of registrations they make.
std::vector<Case> hostileCases() {
    std::vector<Case> cases;
    auto add = [&](std::string name, std::vector<Step> steps, std::vector<File> files = {}) {
        cases.push_back(Case{std::move(name), std::move(files), std::move(steps)});
    };

    // The arguments.
    add("null image", {refused(Arguments::NullImage, 1)});
    add("null params", {refused(Arguments::NullParams, 1)});
    add("null script path", {refused(Arguments::NullPath, 1)});
    // From here the arguments are well formed but the path gives no usable script. That is
    // expected to return 0, where the null arguments above return 1; the image stays untouched
    // either way.
    add("missing script", {refused(Arguments::MissingScript, 0)});
    add("script path names a folder", {refused(Arguments::FolderScript, 0)});
    add("script path names a device", {refused(Arguments::DeviceScript, 0)});
    add("empty script", {step("", Effect::Unchanged)});

    // The text of a script.
    add("NUL bytes in a script",
        {step("size 50\0\ndrawflare\0simplespot\n\0\0\0\ndrawflare simplespot\0"s +
                  std::string(1000, '\0') + "\nsize 20\n",
              Effect::Changed)});
    {
        // Whole 29-byte phrases are added until the line reaches 1,048,576 bytes. The same text
        // serves twice: as an overlong line, after which the next lines must still draw, and
        // behind a "{".
        std::string line;
        while (line.size() < (1u << 20)) line += "drawflare simplespot size 99 ";
        add("a single line of 1 MB",
            {step(line + "\nsize 40\ndrawflare simplespot\n", Effect::Changed)});
        // The "{" is never closed, so the size and drawflare lines after the long one belong to
        // the comment as well and must not draw.
        add("a 1 MB block comment on one line",
            {step("{" + line + "\nsize 40\ndrawflare simplespot\n", Effect::Unchanged)});
    }
    add("a script that is only {", {step("{", Effect::Unchanged)});
    {
        // The ten lines repeat, except that each 100,000th is a real draw: i = 99999, 199999 and
        // so on to 999999, ten draws in all. They fall on i % 10 == 9 and so take the place of the
        // unknown element name.
        const char* lines[] = {
            "size 10\n",         "; comment\n",           "\n",        "nosuchcommand 1\n",
            "color 1 0.9 0.8\n", "location 0.5 0.5\n",    "{ one }\n", "setbrightness +0\n",
            "aspect 1\n",        "drawflare nosuchname\n"};
        std::string script;
        for (int i = 0; i < 1000000; ++i) {
            script += i % 100000 == 99999 ? "drawflare simplespot\n" : lines[i % 10];
        }
        add("a million lines", {step(script, Effect::Changed)});
    }
    // The draw stands before the \x1a byte and the open "{", so the expected change does not hang
    // on how those are read.
    add("carriage returns and Ctrl-Z",
        {step("size\r 4\r0\r\ndrawflare simplespot\r\n\x1a\n{\n", Effect::Changed)});

    // Numbers out of every range, in every numeric command.
    for (const char* v : {"1e39",       "-1e39",       "1e-50",        "nan",
                          "inf",        "-inf",        "99999999999",  "-99999999999",
                          "2147483647", "-2147483648", "3.4028235e38", "1e38",
                          "-1e38",      "1e30",        "0x10",         "-",
                          "+",          ".",           "1e",           "1e+",
                          "--1"}) {
        // 15 commands with two draws each, so 30 draws per value. 1e39 lies above the largest
        // float (about 3.4e38), 1e-50 below the smallest, and 99999999999 outside int32_t. No
        // particular picture is expected of them.
        add(std::string("number ") + v + " in every numeric command",
            {step(everyNumericCommand(v))});
    }

    // Sizes, aspects, light positions and rotations far out of range.
    for (const char* size : {"2147483647", "-2147483648", "21474836", "-21474836", "36203"}) {
        // The first two sizes are the ends of int32_t: doubling the one or negating the other no
        // longer fits the type. Each size is drawn at the starting placement, turned on a corner,
        // and on the axis.
        add(std::string("size ") + size,
            {step("size " + std::string(size) + "\n" + drawBuiltIns() +
                  "setrotation 0 30\nlocation 0 1\n" + drawBuiltIns() +
                  "setrotation axis 0\nlocation axis 1\n" + drawBuiltIns())});
    }
    for (const char* aspect : {"0", "-1", "1e-30", "1e-5", "1e5", "-1e-30"}) {
        add(std::string("aspect ") + aspect,
            {step("size 40\naspect " + std::string(aspect) + "\n" + drawBuiltIns() +
                  "setrotation 0 60\n" + drawBuiltIns())});
    }
    // setrotation axis stays in force throughout, so even the last draws, at a fixed location,
    // still depend on the light position.
    const std::string axisDraws = "setrotation axis 10\nlocation axis 0\n" + drawBuiltIns() +
                                  "location axis 0.75\n" + drawBuiltIns() + "location 0.5 0.5\n" +
                                  drawBuiltIns();
    // 1e38 fits a float, but scaled by an image width of, say, 64 it becomes 6.4e39, which does
    // not.
    add("light fractions 1e38", {lit(axisDraws, 1e38f, 1e38f)});
    add("light fractions -1e38", {lit(axisDraws, -1e38f, -1e38f)});
    add("light fractions 1e38 and -1e38", {lit(axisDraws, 1e38f, -1e38f)});
    // The same extremes arrive through the script instead of FlareParams, and the second half
    // moves the light to the opposite far corner within one run.
    add("setlightlocation 1e38 and -1e38", {step("setlightlocation 1e38 -1e38\n" + axisDraws +
                                                 "setlightlocation -1e38 1e38\n" + axisDraws)});
    // Near 1e30 neighbouring floats are about 7.6e22 apart, far more than a full turn, so the
    // angle has no exact meaning and the picture is left unjudged.
    add("rotations of 1e30",
        {step("size 40\nsetrotation 0 1e30\n" + drawBuiltIns() + "setrotation 0 -1e30\n" +
              drawBuiltIns() + "setrotation axis 1e30\n" + drawBuiltIns() +
              "setrotation 0 3.4e38\n" + drawBuiltIns())});
    // Colour times brightness is 1e76 here, beyond the range of a float. The draw must still show
    // and not vanish through the overflow.
    add("huge brightness and colour",
        {step("size 40\nsetbrightness 1e38\ncolor 1e38 1e38 1e38\n" + drawBuiltIns() +
                  "setbrightness +1e38\n" + drawBuiltIns(),
              Effect::Changed)});
    // A negative tint contributes nothing: a screen blend never darkens.
    add("negative brightness", {step("size 40\nsetbrightness  -1e38\n" + drawBuiltIns() +
                                         "setbrightness  -1\n" + drawBuiltIns(),
                                     Effect::Unchanged)});
    // The last draws pair a negative colour with a huge positive brightness: the product, -1e76,
    // is out of float range but still negative, so it must add nothing.
    add("negative colour",
        {step("size 40\ncolor -1e38 -1 -0.5\n" + drawBuiltIns() + "color -1e38 -1e38 -1e38\n" +
                  "setbrightness 1e38\n" + drawBuiltIns(),
              Effect::Unchanged)});

    // Images of every awkward shape, every element drawn over them.
    const std::string imageTour = kRegisterWhite + tour(allElements());
    const std::vector<File> white = {{"white.bmp", whiteBitmap()}};
    // -1 x -1 is there because its product is positive: a check on width * height alone would take
    // it for one pixel. 65536 x 1 and 1 x 65536 stretch one side while the image stays small.
    for (auto [width, height] : {std::pair<int32_t, int32_t>{0, 0},
                                 {1, 1},
                                 {65536, 1},
                                 {1, 65536},
                                 {0, 48},
                                 {64, 0},
                                 {-64, 48},
                                 {64, -48},
                                 {-1, -1}}) {
        add("image " + std::to_string(width) + " x " + std::to_string(height),
            {sized(imageTour, width, height)}, white);
    }

    // The list fills at its capacity (the built-ins and kRoom registered
    // elements) and stays usable.
    {
        // Names count from r0, so with kRoom free places the last to fit is r<kRoom - 1>. Were
        // kRoom 60, r59 would draw and r60 would not.
        const std::string lastFitting = "r" + std::to_string(kRoom - 1);
        const std::string firstRefused = "r" + std::to_string(kRoom);
        std::string hundred;
        for (int i = 0; i < 100; ++i) {
            hundred += "registerflare r" + std::to_string(i) + "\n" + kDir + "white.bmp\n";
        }
        // The steps share one load: the first fills the list, and the rest show that a later
        // registration is turned away, that the elements on both sides of the limit behave as they
        // should, and that a built-in still draws.
        add("registerflare 100 times in one script",
            {step(hundred + "size 50\ndrawflare r0\n", Effect::Changed),
             step(registerAndDraw("late", "white.bmp"), Effect::Unchanged),
             step("size 50\ndrawflare " + lastFitting + "\n", Effect::Changed),
             step("size 50\ndrawflare " + firstRefused + "\ndrawflare r99\n", Effect::Unchanged),
             step("size 50\ndrawflare simplespot\n", Effect::Changed)},
            white);
        // The same name is registered in 100 separate calls. That "late" must then be refused
        // means that repeated names take up places too, and that the list outlives a single call.
        Step again = step(registerAndDraw("again", "white.bmp"), Effect::Changed);
        again.calls = 100;
        add("registerflare 100 times across calls",
            {again, step(registerAndDraw("late", "white.bmp"), Effect::Unchanged),
             step("size 50\ndrawflare again\n", Effect::Changed)},
            white);
    }

    // Bitmaps the reader must refuse.
    add("bitmap the full white fixture (accepted)",
        {step(registerAndDraw("b", "white.bmp"), Effect::Changed)}, white);
    {
        BMPLayout side0;
        side0.width = 0;
        side0.height = 0;
        cases.push_back(bitmapCase("bitmap of side 0", bmp(side0), Effect::Unchanged));
    }
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a size worked out in that width would
    // look harmlessly small. The last pair is the first square past the reader's side limit.
    for (auto [width, height] : {std::pair<int32_t, int32_t>{-3, -3},
                                 {3, -3},
                                 {-3, 3},
                                 {INT32_MIN, INT32_MIN},
                                 {INT32_MAX, INT32_MAX},
                                 {INT32_MAX, 1},
                                 {1, INT32_MAX},
                                 {INT32_MIN, 3},
                                 {65536, 65536},
                                 {flare::kMaxBitmapSide + 1, flare::kMaxBitmapSide + 1}}) {
        BMPLayout layout;
        layout.width = width;
        layout.height = height;
        layout.pixels = false;
        // The 64 bytes of filler exceed the 36 that a 3 x 3 picture needs, so the variants of 3 x
        // 3 with a minus sign cannot be refused merely for being too short.
        std::string bytes = bmp(layout) + std::string(64, '\xFF');
        cases.push_back(
            bitmapCase("bitmap fields " + std::to_string(width) + " x " + std::to_string(height),
                       bytes, Effect::Unchanged));
    }
    {
        // Every proper prefix of an accepted file is refused.
        const std::string& full = whiteBitmap();
        // The lengths run from 0 to 89 of the 90 bytes. Each has a file and an element name of its
        // own, so one wrongly accepted prefix draws under its own name; the full file is left out
        // because it would draw.
        std::vector<File> files;
        std::string script = "size 60\n";
        for (std::size_t length = 0; length < full.size(); ++length) {
            const std::string name = "t" + std::to_string(length);
            files.push_back({name + ".bmp", full.substr(0, length)});
            script +=
                "registerflare " + name + "\n" + kDir + name + ".bmp\ndrawflare " + name + "\n";
        }
        add("bitmap truncated at every byte", {step(script, Effect::Unchanged)}, files);
    }
    // With the default of 40 and the next loop this pins the boundary: 39 is refused, while 40 and
    // the larger sizes are accepted.
    for (uint32_t headerSize : {12u, 16u, 39u}) {
        BMPLayout layout;
        layout.headerSize = headerSize;
        cases.push_back(bitmapCase("bitmap header size " + std::to_string(headerSize), bmp(layout),
                                   Effect::Unchanged));
    }
    for (uint32_t headerSize : {64u, 108u, 124u}) {
        BMPLayout layout;
        layout.headerSize = headerSize;
        cases.push_back(
            bitmapCase("bitmap header size " + std::to_string(headerSize) + " (accepted)",
                       bmp(layout), Effect::Changed));
    }
    // The first two overflow or turn negative in 32-bit sums, 100000 is far past the end, 91 is
    // one beyond the 90-byte length, and 30 points into the headers, which end at 54.
    for (uint32_t offset : {0xFFFFFFFFu, 0x80000000u, 100000u, 91u, 30u}) {
        std::string bytes = bmp(BMPLayout{});
        // The offset field alone changes: the pixels stay at 54.
        bytes[10] = static_cast<char>(offset & 0xFF);
        // The field is stored low byte first, starting at byte 10: 100000 is 0x186A0 and becomes
        // A0 86 01 00.
        bytes[11] = static_cast<char>((offset >> 8) & 0xFF);
        bytes[12] = static_cast<char>((offset >> 16) & 0xFF);
        bytes[13] = static_cast<char>((offset >> 24) & 0xFF);
        cases.push_back(
            bitmapCase("bitmap pixel offset " + std::to_string(offset), bytes, Effect::Unchanged));
    }
    // runCase creates a directory of this name in the working folder.
    add("bitmap path names a folder", {step(registerAndDraw("b", "folder"), Effect::Unchanged)});
    add("bitmap path names a device",
        {step("size 60\nregisterflare b\n"s + kEndlessDevice + "\ndrawflare b\n",
              Effect::Unchanged)});
    add("bitmap path names no file",
        {step(registerAndDraw("b", "nothing.bmp"), Effect::Unchanged)});
    // The script ends straight after the name, without a line feed, so there is no path line left
    // to read.
    add("registerflare on the last line", {step("size 60\nregisterflare b", Effect::Unchanged)});
    // The path alone is as long as one piece, so its line feed falls outside it. The next case
    // stays just inside that length.
    const std::size_t piece = flare::kLinePieceBytes;
    add("registerflare with a path of " + std::to_string(piece) + " bytes",
        {step("registerflare b\n" + std::string(piece, 'p') + "\ndrawflare b\n",
              Effect::Unchanged)});
    {
        // The longest name whose line, with its line feed, is one piece.
        const std::string name(piece - std::strlen("registerflare \n"), 'n');
        // The fixed text and line feed take 15 bytes, so for a piece of 1024 the name would have
        // 1009. The image changes only if registerflare and drawflare agree on a name of that
        // length.
        add("registerflare with a name of " + std::to_string(name.size()) + " bytes",
            {step("size 60\nregisterflare " + name + "\n" + kDir + "white.bmp\ndrawflare " + name +
                      "\n",
                  Effect::Changed)},
            white);
    }
    return cases;
}

namespace {

// Bytes kept on each side of the image; a write that strays less than this far past either end
// lands in memory the test owns and can compare.
constexpr std::size_t kGuardBytes = 64 * 1024;

// Since 167 is odd, the pattern runs through all 256 values before it repeats (13, 180, 91, ...),
// so a run of equal bytes written over it cannot go unnoticed. It is computed from the index, so
// no copy is needed for the comparison.
unsigned char guardByte(std::size_t i) {
    return static_cast<unsigned char>((i * 167u + 13u) & 0xFF);
}

// Image bytes below 200, so that any screen blend shows.
unsigned char imageByte(std::size_t i) {
    // Values lie between 20 and 199. For i = 100 the sum is 700 + 33 * 11 = 1063, which leaves 163
    // after % 180 and gives 183.
    return static_cast<unsigned char>(20u + (i * 7u + (i / 3u) * 11u) % 180u);
}

// The signs are tested before the casts, as a negative side would turn into a huge size_t.
// Widening each factor first keeps the product out of 32-bit arithmetic.
std::size_t imageBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3u;
}

// Binary mode keeps carriage returns, line feeds and Ctrl-Z as given on platforms that translate
// text. Truncation matters because each step reuses the same script path.
bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The guards and image are judged once, after the last repeat of a step; the return codes go into
// the caller's vector, one per call.
struct Call {
    int32_t returned = 0;
    bool guardsIntact = true;
    bool changed = false;
    std::vector<unsigned char> image;
};

// One DoFlare call (repeated `calls` times) on a guarded image buffer.
Call callOnce(const flare_test::SharedLibrary& library, const Step& s,
              const std::string& scriptPath, const std::string& folder,
              std::vector<int32_t>& returns) {
    const std::size_t bytes = imageBytes(s.width, s.height);
    // Without image bytes the two guards meet and the image pointer, still not null, points at the
    // second one, so even a single byte written there is noticed.
    std::vector<unsigned char> buffer(kGuardBytes + bytes + kGuardBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = guardByte(i);
    for (std::size_t i = 0; i < bytes; ++i) buffer[kGuardBytes + i] = imageByte(i);
    unsigned char* image = buffer.data() + kGuardBytes;

    // params keeps bare pointers into these strings, so they have to live until the calls below
    // are done and cannot move into the switch.
    const std::string missing = folder + "/no-such-script.flare";
    const std::string folderPath = folder + "/folder";
    FlareParams params{scriptPath.c_str(), s.width, s.height, s.lightX, s.lightY};
    switch (s.arguments) {
        case Arguments::Normal:
            break;
        // Only the pointer passed on becomes null. The buffer keeps its pattern and is compared as
        // usual.
        case Arguments::NullImage:
            image = nullptr;
            break;
        // Nothing to change here: the call below passes nullptr in place of params.
        case Arguments::NullParams:
            break;
        case Arguments::NullPath:
            params.scriptPath = nullptr;
            break;
        case Arguments::MissingScript:
            params.scriptPath = missing.c_str();
            break;
        case Arguments::FolderScript:
            params.scriptPath = folderPath.c_str();
            break;
        case Arguments::DeviceScript:
            params.scriptPath = kEndlessDevice;
            break;
    }
    // The buffer is not refilled between repeats, so each call draws over the result of the one
    // before.
    for (int32_t i = 0; i < s.calls; ++i) {
        returns.push_back(
            library.call(s.arguments == Arguments::NullParams ? nullptr : &params, image));
    }

    Call call;
    // One index walks both guards. For a 64 x 48 image, 9216 bytes, the rear guard starts at 65536
    // + 9216 = 74752.
    for (std::size_t i = 0; i < kGuardBytes; ++i) {
        if (buffer[i] != guardByte(i) ||
            buffer[kGuardBytes + bytes + i] != guardByte(kGuardBytes + bytes + i)) {
            call.guardsIntact = false;
            break;
        }
    }
    for (std::size_t i = 0; i < bytes && !call.changed; ++i) {
        call.changed = buffer[kGuardBytes + i] != imageByte(i);
    }
    call.image.assign(buffer.data() + kGuardBytes, buffer.data() + kGuardBytes + bytes);
    return call;
}

// A draw of two built-ins, turned and on the axis, that any working library
// makes in exactly the same way.
const char kProbeScript[] =
    "location 0.5 0.5\nsize 60\ncolor 1 0.6 0.3\nsetrotation 0 20\ndrawflare simplespot\n"
    "setrotation axis 0\nlocation axis 0.8\ndrawflare thinhalo\n";

// Size and light are fixed here so that pictures from different cases can be compared. The script
// sets neither brightness nor aspect, so a value surviving from an earlier script would alter the
// picture; adding those commands would hide it.
std::vector<unsigned char> probe(const flare_test::SharedLibrary& library,
                                 const std::string& folder, std::string& failures) {
    const std::string path = folder + "/probe.flare";
    if (!writeFile(path, kProbeScript)) failures += "cannot write the probe script\n";
    // callOnce runs the file at path and does not look at the text in the step.
    Step s = step(kProbeScript);
    s.width = 24;
    s.height = 16;
    s.lightX = 0.2f;
    s.lightY = 0.3f;
    std::vector<int32_t> returns;
    Call call = callOnce(library, s, path, folder, returns);
    if (returns.size() != 1 || returns[0] != 0) failures += "probe: DoFlare did not return 0\n";
    if (!call.guardsIntact) failures += "probe: bytes outside the image changed\n";
    if (!call.changed) failures += "probe: drew nothing\n";
    return call.image;
}

}  // namespace

// folder must already exist, because the first call writes the probe script before any directory
// is created. Failures are collected and the steps go on; only a library that will not load or a
// failing first probe ends the case early.
Outcome runCase(const Case& testCase, flare_test::SharedLibrary& library,
                const std::string& folder) {
    Outcome outcome;
    auto fail = [&](const std::string& what) {
        outcome.passed = false;
        outcome.failures += what + "\n";
    };
    const auto start = std::chrono::steady_clock::now();

    // What the probe draws in a library that has seen nothing else.
    static std::vector<unsigned char> expectedProbe;
    // The reference picture is taken once and shared by later calls without a lock, so cases have
    // to run one at a time. The unload makes sure the case itself starts with a fresh list.
    if (expectedProbe.empty()) {
        if (!library.load()) {
            fail("cannot load the library: " + library.error());
            return outcome;
        }
        std::string failures;
        expectedProbe = probe(library, folder, failures);
        library.unload();
        if (!failures.empty()) {
            fail("the probe fails in a fresh library:\n" + failures);
            // Emptied so that the next case measures again and does not compare against a faulty
            // picture.
            expectedProbe.clear();
            return outcome;
        }
    }

    std::error_code ignored;
    std::filesystem::create_directories(folder + "/folder", ignored);
    for (const auto& file : testCase.files) {
        if (!writeFile(folder + "/" + file.name, file.bytes)) fail("cannot write " + file.name);
    }
    if (!library.load()) {
        fail("cannot load the library: " + library.error());
        return outcome;
    }
    const std::string scriptPath = folder + "/hostile.flare";
    for (std::size_t n = 0; n < testCase.steps.size(); ++n) {
        const Step& s = testCase.steps[n];
        const std::string where = "step " + std::to_string(n + 1) + ": ";
        if (!writeFile(scriptPath, replaceAll(s.script, kDir, folder + "/"))) {
            // The step is skipped because the file may still hold the script of the step before.
            fail(where + "cannot write the script");
            continue;
        }
        std::vector<int32_t> returns;
        const Call call = callOnce(library, s, scriptPath, folder, returns);
        // Stops at the first wrong code, so a step of 100 calls adds one message at most.
        for (std::size_t i = 0; i < returns.size(); ++i) {
            if (returns[i] != s.expectedReturn) {
                fail(where + "call " + std::to_string(i + 1) + " returned " +
                     std::to_string(returns[i]) + ", expected " + std::to_string(s.expectedReturn));
                break;
            }
        }
        if (!call.guardsIntact) fail(where + "bytes outside the image changed");
        if (s.effect == Effect::Unchanged && call.changed) fail(where + "the image changed");
        if (s.effect == Effect::Changed && !call.changed) fail(where + "the image did not change");
    }

    std::string failures;
    // Runs before the unload, in the library the case has used. The list may be full by now, which
    // does not matter to a script that draws only built-ins.
    if (probe(library, folder, failures) != expectedProbe) {
        failures += "probe: a later call draws differently than in a fresh library\n";
    }
    if (!failures.empty()) fail("after the case, " + failures);
    library.unload();

    // Names such as b.bmp recur, so a case's files go before the next one can find them. The probe
    // script and the subfolder stay.
    for (const auto& file : testCase.files)
        std::filesystem::remove(folder + "/" + file.name, ignored);
    std::filesystem::remove(scriptPath, ignored);
    // The first case's time includes taking the reference picture, and a case that ended early
    // does not reach this line.
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

}  // namespace hostile
