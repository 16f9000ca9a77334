// What the subcommands share: messages and exit codes, the parsing of option
// values, and running a script on a picture as a fresh library would.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "image_formats.h"

namespace CLI {
class Option;
}

namespace flare {
class MasterFlareList;
class ScriptObserver;
}  // namespace flare

namespace flaretool {

class BandPool;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The light when --light is not given: up and to the left of the centre, so
// that the row of ghosts crosses the picture.
constexpr float kDefaultLightX = 0.3f;
constexpr float kDefaultLightY = 0.3f;

// Thrown by a subcommand for a wrong command line; main prints it and
// exits with kUsage.
struct UsageError {
    std::string message;
};

// "flare: MESSAGE" on stderr.
void say(const std::string& message);

// Where the bundled examples are: beside an installed binary, else in the
// source tree the binary was built from.
std::string examplesFolder();

// "X,Y", two fractions; option names the option in messages.
std::pair<float, float> parsePoint(const std::string& option, const std::string& text);
// "WIDTHxHEIGHT" within the picture size limit.
std::pair<int32_t, int32_t> parseSize(const std::string& text);

// Refuses a script that is no readable regular file (throws IoError) or
// that is a picture (throws UsageError, the hint appended: what to type).
void requireScript(const std::string& path, const std::string& hint);
// Whether the file at path begins as a picture does; its format's name.
std::string pictureKind(const std::string& path);

// A usage error unless path's extension names an output format.
void requireOutputFormat(const std::string& path);

// Says what happens to a source's 16 bits or alpha in the chosen output.
void noteConversions(const std::string& input, const Image& image, const std::string& output);

Image blackImage(int32_t width, int32_t height);

// -j's threads when given (a usage error below 1), else one per core the
// process may run on. When given, the picture encoder of the calling thread
// uses as many.
unsigned threadsOption(const CLI::Option* jobsOption, int jobs);

// One run of a script on a picture, as a fresh library's first call would
// (the built-ins, then what the script registers), with relative bitmap
// paths taken from the script's folder. Afterwards bitmaps holds the path
// of every bitmap the script named, as opened.
struct ScriptRun {
    std::vector<std::string> bitmaps;
    // Threads that draw the call in bands of rows (the same bytes); null
    // draws it on the calling thread.
    BandPool* bands = nullptr;
    void paint(const std::string& script, Image& image, float lightX, float lightY,
               flare::MasterFlareList& list, flare::ScriptObserver* observer = nullptr);
    void paint(const std::string& script, Image& image, float lightX, float lightY);
};

// Stored map bytes of a list's elements: the memory a list holds.
uint64_t mapBytes(const flare::MasterFlareList& list);

}  // namespace flaretool
