// A Windows host of our own: loads flare.dll the way a host application
// does (LoadLibrary, GetProcAddress by the plain name, a stdcall pointer) and
// checks the contract a host relies on. Runs under Wine; prints each failed
// check and exits non-zero if any failed.
#include <flare/flare.h>
#include <windows.h>
#include <xmmintrin.h>

#include <array>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/shared_library.h"

namespace {

using DoFlareFn = flare_test::SharedLibrary::DoFlareFn;  // __stdcall

int failures = 0;

void check(bool ok, const char* what, int line) {
    if (!ok) {
        std::printf("FAILED (line %d): %s\n", line, what);
        ++failures;
    }
}
#define CHECK(cond) check((cond), #cond, __LINE__)

std::string dllPath;

std::string folderOfExecutable() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

bool writeFile(const char* path, const std::string& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A square 24-bit bitmap: a bright square on black.
std::string squareBitmap(int32_t side) {
    return flare_test::asString(
        flare_test::makeBmp(flare_test::painted(side, side, [side](int32_t x, int32_t y) {
            const bool inside =
                x > side / 4 && x < side * 3 / 4 && y > side / 4 && y < side * 3 / 4;
            const int v = inside ? 255 : 0;
            return std::array<int, 3>{v, v, v};
        })));
}

// Calls fn(params, image) with ESP at the call instruction equal to
// misalign modulo 16, and reports how far ESP moved across the call: 0 for a
// stdcall callee, -8 for one that leaves its two arguments on the stack.
int32_t callAt(DoFlareFn fn, const FlareParams* params, unsigned char* image, uint32_t misalign,
               int32_t* espMoved) {
    int32_t result;
    int32_t moved;
    // Read through ebx: once ESP moves, no operand may be addressed from it.
    // The two 4-byte arguments are pushed after aligning.
    const uint32_t block[4] = {reinterpret_cast<uint32_t>(fn), reinterpret_cast<uint32_t>(params),
                               reinterpret_cast<uint32_t>(image), (8u - misalign) & 15u};
    __asm__ __volatile__(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl 12(%%ebx), %%esp\n\t"
        "pushl 8(%%ebx)\n\t"
        "pushl 4(%%ebx)\n\t"
        "leal 8(%%esp), %%edi\n\t"
        "call *(%%ebx)\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=c"(moved)
        : "b"(block)
        : "esi", "edi", "edx", "memory", "cc");
    *espMoved = moved;
    return result;
}

// Every call of the host goes through here: each one checks ESP, and the
// stack alignment at the call cycles through 0, 4, 8 and 12 modulo 16.
int32_t call(DoFlareFn fn, const FlareParams* params, unsigned char* image,
             int line = __builtin_LINE()) {
    static uint32_t turn = 0;
    int32_t moved = 0;
    const int32_t rc = callAt(fn, params, image, (turn++ % 4) * 4, &moved);
    check(moved == 0, "ESP unchanged across DoFlare (stdcall removes its arguments)", line);
    return rc;
}

using Library = flare_test::SharedLibrary;

std::vector<unsigned char> background(int32_t width, int32_t height) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(20 + i % 7);
    return image;
}

std::vector<unsigned char> render(DoFlareFn fn, const char* script, int32_t width, int32_t height,
                                  int line = __builtin_LINE()) {
    std::vector<unsigned char> image = background(width, height);
    const FlareParams params{script, width, height, 0.3f, 0.35f};
    check(call(fn, &params, image.data(), line) == 0, "a valid call returns 0", line);
    return image;
}

void testExports(const Library& lib) {
    CHECK(lib.symbol("_DoFlare@8") == nullptr);
    CHECK(lib.symbol("DoFlare@8") == nullptr);
}

void testReturnCodes(const Library& lib) {
    std::vector<unsigned char> image = background(16, 16);
    const std::vector<unsigned char> untouched = image;
    // Unmapped: the DLL must not read the record when the image is null.
    const FlareParams* garbage = reinterpret_cast<const FlareParams*>(static_cast<uintptr_t>(0x10));
    CHECK(call(lib.doFlare(), garbage, nullptr) == 1);
    CHECK(call(lib.doFlare(), nullptr, nullptr) == 1);
    CHECK(call(lib.doFlare(), nullptr, image.data()) == 1);
    const FlareParams noPath{nullptr, 16, 16, 0.5f, 0.5f};
    CHECK(call(lib.doFlare(), &noPath, image.data()) == 1);
    const FlareParams missing{"no_such_script.flare", 16, 16, 0.5f, 0.5f};
    CHECK(call(lib.doFlare(), &missing, image.data()) == 0);
    CHECK(image == untouched);
}

void testRenders(const Library& lib) {
    // One spot in the middle of a 64 x 64 image: it brightens the middle and
    // leaves the corners alone.
    const std::vector<unsigned char> image = render(lib.doFlare(), "spot.flare", 64, 64);
    const std::vector<unsigned char> plain = background(64, 64);
    const size_t middle = 3 * (32 + 64 * 32);
    CHECK(image[middle] > plain[middle] + 100);
    CHECK(std::memcmp(image.data(), plain.data(), 3 * 8) == 0);
    CHECK(image[image.size() - 1] == plain[plain.size() - 1]);
    // Width and height of 0: the script runs and nothing is drawn.
    const FlareParams empty{"spot.flare", 0, 0, 0.5f, 0.5f};
    unsigned char guard[3] = {1, 2, 3};
    CHECK(call(lib.doFlare(), &empty, guard) == 0);
    CHECK(guard[0] == 1 && guard[1] == 2 && guard[2] == 3);
}

// The rendering of a script that turns, tints and registers, under the
// default floating-point environment and under a host's changed one.
void testFloatEnvironment(const Library& lib) {
    const std::vector<unsigned char> expected = render(lib.doFlare(), "busy.flare", 48, 40);

    std::fesetround(FE_UPWARD);
    const unsigned int mxcsr = _mm_getcsr() | 0x8040u;  // flush-to-zero, denormals-are-zero
    _mm_setcsr(mxcsr);
    uint16_t control;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    control = static_cast<uint16_t>(control & ~0x0300u);  // 24-bit x87 precision
    __asm__ __volatile__("fldcw %0" : : "m"(control));

    std::vector<unsigned char> image = background(48, 40);
    const FlareParams params{"busy.flare", 48, 40, 0.3f, 0.35f};
    const int32_t rc = call(lib.doFlare(), &params, image.data());

    const int round = std::fegetround();
    const unsigned int mxcsrAfter = _mm_getcsr();
    uint16_t controlAfter;
    __asm__ __volatile__("fnstcw %0" : "=m"(controlAfter));
    std::fesetround(FE_TONEAREST);
    _mm_setcsr(0x1F80);
    uint16_t defaults = 0x037F;
    __asm__ __volatile__("fldcw %0" : : "m"(defaults));

    CHECK(rc == 0);
    CHECK(image == expected);
    CHECK(round == FE_UPWARD);
    CHECK(mxcsrAfter == mxcsr);
    CHECK(controlAfter == control);
}

void testReloadEmptiesTheList(Library& lib) {
    const char* drawMine = "mine.flare";
    const std::vector<unsigned char> plain = background(32, 32);

    // Registered: drawn by this and every later call.
    const std::vector<unsigned char> registered = render(lib.doFlare(), "register.flare", 32, 32);
    CHECK(registered != plain);
    CHECK(render(lib.doFlare(), drawMine, 32, 32) == registered);
    // Fill the list up to its capacity.
    for (int i = 0; i < FLARE_LIST_CAPACITY; ++i) render(lib.doFlare(), "filler.flare", 8, 8);
    CHECK(render(lib.doFlare(), "late.flare", 32, 32) == plain);

    lib.unload();
    CHECK(!flare_test::SharedLibrary::resident(dllPath));
    CHECK(lib.load());
    if (!lib.loaded()) return;

    // Empty again: mine is gone, the built-ins are back, and there is room.
    CHECK(render(lib.doFlare(), drawMine, 32, 32) == plain);
    CHECK(render(lib.doFlare(), "spot.flare", 32, 32) != plain);
    CHECK(render(lib.doFlare(), "late.flare", 32, 32) != plain);
}

bool writeFixtures() {
    return writeFile("square.bmp", squareBitmap(21)) &&
           writeFile("spot.flare", "location abs 0.5 0.5\nsize 30\ndrawflare simplespot\n") &&
           writeFile("register.flare",
                     "registerflare mine\nsquare.bmp\n"
                     "location abs 0.5 0.5\nsize 60\ndrawflare mine\n") &&
           writeFile("mine.flare", "location abs 0.5 0.5\nsize 60\ndrawflare mine\n") &&
           writeFile("filler.flare", "registerflare filler\nsquare.bmp\n") &&
           writeFile(
               "late.flare",
               "registerflare late\nsquare.bmp\nlocation abs 0.5 0.5\nsize 60\ndrawflare late\n") &&
           writeFile(
               "busy.flare",
               "registerflare busy\nsquare.bmp\n"
               "setrotation axis 33.3\nlocation axis 0.8\nsize 70\naspect 1.7\n"
               "color 0.9 0.7 0.2\nsetbrightness 0.77\ndrawflare busy\n"
               "setrotation abs 1234567.89\nlocation axis -0.3\nsize 45\ndrawflare pentagonspot\n"
               "setrotation axis -17\nlocation axis 0.35\nsize 90\ndrawflare thinhalo\n"
               "setbrightness +0.13\naspect 0.61\nlocation abs 0.62 0.41\ndrawflare reversespot\n"
               "location axis 1.1\nsize 23\ndrawflare simplespot\n");
}

}  // namespace

int main() {
    dllPath = folderOfExecutable() + "flare.dll";
    if (!writeFixtures()) {
        std::printf("cannot write the fixtures\n");
        return 1;
    }
    Library lib(dllPath);
    if (!lib.load()) {
        std::printf("%s\n", lib.error().c_str());
        return 1;
    }
    testExports(lib);
    testReturnCodes(lib);
    testRenders(lib);
    testFloatEnvironment(lib);
    testReloadEmptiesTheList(lib);
    lib.unload();
    std::printf(failures == 0 ? "all host checks passed\n" : "%d host checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
