// The interpreter of one run of a script: its drawing state and the
// handlers of the command table (commands.cpp).
#pragma once

#include <cstdint>

#include "flare/color.h"
#include "script/line_reader.h"
#include "script/numbers.h"
#include "script/run_flare_script.h"
#include "script/script_observer.h"

namespace flare {

class MasterFlareList;

namespace detail {

// The drawing state of one run, from its initial values.
struct ScriptState {
    int32_t locationMode = 0;
    float locationX = 0.0f;
    float locationY = 0.0f;
    int32_t rotationMode = 0;
    float rotation = 0.0f;
    ColorRGB color{1.0f, 1.0f, 1.0f};
    float aspect = 1.0f;
    int32_t size = 10;
};

class Interpreter {
  public:
    Interpreter(MasterFlareList& list, unsigned char* image, int32_t width, int32_t height,
                float lightX, float lightY, const ScriptOptions* options);

    void run(const char* scriptPath);

    // The command handlers, in the order of the command table.
    void setBrightness(char* argument);
    void setRotation(char* argument);
    void setColor(char* argument);
    void setAspect(char* argument);
    void setSize(char* argument);
    void setLocation(char* argument);
    void setLightLocation(char* argument);
    void drawFlare(char* name);
    void registerFlare(char* name);

  private:
    bool readLine(char* line);
    // Adds a registered element to the list (or deletes it when the list
    // refuses it) and tells the observer.
    void addRegistered(const char* name, int32_t commandLine, const char* pathLine,
                       const char* path, Flare* element, int32_t side);
    float baseAngle() const;
    // Reads count numbers into fields as " %f %f ..." does and tells the
    // observer how far it got; returns how many were read.
    int readNumbers(const char* text, float* const* fields, int count);
    void reportNumbers(const NumberSpan* spans, int read, int wanted);

    // An event of the current line and command; the caller fills in the rest.
    ScriptEvent event(ScriptEventKind kind, const char* text = "") const;
    void emit(const ScriptEvent& e) {
        if (observer != nullptr) observer->onEvent(e);
    }

    MasterFlareList& list;
    unsigned char* image;
    const int32_t width;
    const int32_t height;
    const int32_t cx;
    const int32_t cy;
    float lightX;
    float lightY;
    float brightness = 1.0f;
    ScriptState state;
    ScriptOptions options;
    ScriptObserver* observer;
    LineReader* reader = nullptr;
    int32_t currentLine = 0;
    int32_t lastSplitLine = 0;
    const char* currentCommand = "";
};

}  // namespace detail
}  // namespace flare
