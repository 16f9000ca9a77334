// Small helpers shared by the core tests: temporary script and bitmap files,
// images, change detection and an observer that records what it is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "flare/color.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "script/script_observer.h"

namespace flare::test {

// A file in a private temporary folder, removed when the object goes away.
class TempFile {
  public:
    explicit TempFile(const std::string& contents, const std::string& suffix = ".txt");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string name() const { return std::filesystem::path(path_).filename().string(); }
    std::string folder() const { return std::filesystem::path(path_).parent_path().string(); }

  private:
    std::string path_;
};

// The bytes of a white width x height BMP file (tests/support/bmp_builder.h
// builds any other).
std::string whiteBmp(int32_t width, int32_t height);

using Image = std::vector<unsigned char>;
Image blankImage(int32_t width, int32_t height, unsigned char value = 0);
// A deterministic non-uniform image, so that blending shows everywhere.
Image patternImage(int32_t width, int32_t height);

struct Box {
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
    int64_t pixels = 0;  // pixels with at least one byte changed
};
Box changedBox(const Image& before, const Image& after, int32_t width, int32_t height);

uint64_t fnv1a(const Image& image);

// A list holding "probe": a 1 x 1 source of 1.0, stored as 2 x 2 with only
// cell (0, 0) set, so that the top-left pixel of its drawn square is always
// changed and its square's position can be read off the image.
void addProbe(MasterFlareList& list, const char* name = "probe");

struct RecordedEvent {
    ScriptEventKind kind;
    int32_t line;
    std::string command;
    std::string text;
    int32_t fieldsRead;
    int32_t fieldsWanted;
    int32_t fieldIndex;
    int32_t consumed;
    std::string resolvedPath;
    int32_t width;
    int32_t height;
};

class Recorder : public ScriptObserver {
  public:
    void onEvent(const ScriptEvent& event) override;
    std::vector<RecordedEvent> events;
    std::vector<RecordedEvent> of(ScriptEventKind kind) const;
};

// Switches the process to a locale whose decimal point is a comma, building
// one with localedef when none is installed; restores "C" when destroyed.
class CommaLocale {
  public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return active_; }

  private:
    bool active_ = false;
};

// Runs a script given as text on the image through runFlareScript.
void runScript(MasterFlareList& list, const std::string& script, Image& image, int32_t width,
               int32_t height, float lightX, float lightY, ScriptObserver* observer = nullptr,
               const char* baseFolder = nullptr);

}  // namespace flare::test
