/*
 * Prepares inputs for script tests and measures what a run did to an image. runScript writes the
 * script text to a TempFile and passes its path, the image and an optional observer to
 * runFlareScript, which works on the image's own bytes. Afterwards changedBox and fnv1a read the
 * result, and a Recorder holds copies of the reported events. TempFile and CommaLocale share one
 * private folder, created on first use and removed at exit. Images are rows of three-byte pixels
 * without padding, so sizes and offsets here are built on 3 * (x + width * y).
 */
#include "support.h"

#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "script/run_flare_script.h"
#include "support/bmp_builder.h"

namespace flare::test {

namespace {

// One folder per process, removed with everything in it at exit.
struct PrivateFolder {
    std::filesystem::path path;
    PrivateFolder()
        : path(std::filesystem::temp_directory_path() /
               ("flare_core_tests_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~PrivateFolder() {
        // The error_code overload reports failure without throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path privateFolder() {
    // Built on the first call and destroyed at exit, so a run that needs no files makes no folder.
    static const PrivateFolder folder;
    return folder.path;
}

}  // namespace

TempFile::TempFile(const std::string& contents, const std::string& suffix) {
    static std::atomic<int> counter{0};
    path_ = (privateFolder() / ("f" + std::to_string(counter++) + suffix)).string();
    std::ofstream out(path_, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string whiteBmp(int32_t width, int32_t height) {
    return flare_test::asString(
        flare_test::makeBmp(flare_test::filled(width, height, 255, 255, 255)));
}

Image blankImage(int32_t width, int32_t height, unsigned char value) {
    return Image(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, value);
}

// Values step by 7, 13 and 50 per column, row and channel and wrap at 256: the second channel of
// pixel (1, 2) gets 7 + 26 + 50 = 83.
Image patternImage(int32_t width, int32_t height) {
    Image image = blankImage(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                image[static_cast<size_t>(3 * (x + width * y) + c)] =
                    static_cast<unsigned char>((x * 7 + y * 13 + c * 50) % 256);
    return image;
}

Box changedBox(const Image& before, const Image& after, int32_t width, int32_t height) {
    // Unchanged images leave the minima at INT32_MAX and the maxima at INT32_MIN, so check pixels
    // before using the bounds. The maxima are inclusive: one changed pixel at (4, 2) gives 4 for
    // both x bounds.
    Box box;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t p = static_cast<size_t>(3 * (x + width * y));
            if (before[p] == after[p] && before[p + 1] == after[p + 1] &&
                before[p + 2] == after[p + 2])
                continue;
            box.minX = std::min(box.minX, x);
            box.minY = std::min(box.minY, y);
            box.maxX = std::max(box.maxX, x);
            box.maxY = std::max(box.maxY, y);
            ++box.pixels;
        }
    return box;
}

uint64_t fnv1a(const Image& image) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char b : image) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return h;
}

void addProbe(MasterFlareList& list, const char* name) {
    const ColorRGB black{0, 0, 0};
    const float one = 1.0f;
    list.add(name, new Flare(1.0f, 1, 10, &black, &one));
}

void Recorder::onEvent(const ScriptEvent& event) {
    // The strings are copied so that a record outlives the call, and null becomes empty because a
    // std::string cannot be built from null.
    events.push_back({event.kind, event.line, event.command ? event.command : "",
                      event.text ? event.text : "", event.fieldsRead, event.fieldsWanted,
                      event.fieldIndex, event.consumed,
                      event.resolvedPath ? event.resolvedPath : "", event.width, event.height});
}

std::vector<RecordedEvent> Recorder::of(ScriptEventKind kind) const {
    std::vector<RecordedEvent> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

CommaLocale::CommaLocale() {
    auto tryNames = [] {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
            if (std::setlocale(LC_ALL, name)) return true;
        return false;
    };
    if (!tryNames()) {
        const std::filesystem::path folder = privateFolder() / "locales";
        std::filesystem::create_directories(folder);
        const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                    (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // localedef can exit with a non-zero status after mere warnings and still have written the
        // locale, so what is on disk decides.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder / "de_DE.UTF-8"))
            return;
        ::setenv("LOCPATH", folder.string().c_str(), 1);
        if (!tryNames()) return;
    }
    active_ = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

void runScript(MasterFlareList& list, const std::string& script, Image& image, int32_t width,
               int32_t height, float lightX, float lightY, ScriptObserver* observer,
               const char* baseFolder) {
    // The file has to last for the whole run; it is removed when this function returns.
    TempFile file(script);
    ScriptOptions options;
    options.observer = observer;
    options.baseFolder = baseFolder;
    runFlareScript(list, file.path().c_str(), image.data(), width, height, lightX, lightY,
                   &options);
}

}  // namespace flare::test
