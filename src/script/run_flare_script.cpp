#include "script/run_flare_script.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/bmp_reader.h"
#include "bitmap/luminance.h"
#include "flare/color.h"
#include "flare/flare_element.h"
#include "flare/master_flare_list.h"
#include "script/geometry.h"
#include "script/line_reader.h"
#include "script/numbers.h"
#include "script/script_observer.h"
#include "script/text.h"
#include "util/owned.h"

namespace flare {

namespace {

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

// Truncates toward zero into a signed 32-bit integer; false when the value
// is not finite or its truncation leaves the 32-bit range.
bool truncateToInt32(double value, int32_t* result) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    *result = static_cast<int32_t>(value);
    return true;
}

bool isAbsolutePath(const char* path) {
#ifdef _WIN32
    if (path[0] == '\\' || (path[0] != '\0' && path[1] == ':')) return true;
#endif
    return path[0] == '/';
}

class Interpreter {
public:
    Interpreter(MasterFlareList& list, unsigned char* image, int32_t width, int32_t height,
                float lightX, float lightY, const ScriptOptions* options)
        : list(list),
          image(image),
          width(width),
          height(height),
          cx(width / 2),
          cy(height / 2),
          lightX(static_cast<float>(static_cast<double>(width) * lightX)),
          lightY(static_cast<float>(static_cast<double>(height) * lightY)),
          baseFolder(options != nullptr ? options->baseFolder : nullptr),
          observer(options != nullptr ? options->observer : nullptr) {}

    void run(const char* scriptPath);

private:
    bool readLine(LineReader& reader, char* line);
    void handleCommand(char* command, char* argument, LineReader& reader);
    void setBrightness(const char* argument);
    void setRotation(char* argument);
    void setColor(const char* argument);
    void setAspect(const char* argument);
    void setSize(const char* argument);
    void setLocation(char* argument);
    void setLightLocation(const char* argument);
    void drawFlare(const char* name);
    void registerFlare(const char* name, LineReader& reader);
    float baseAngle() const;

    void report(ScriptEventKind kind, const char* text = "") {
        if (observer == nullptr) return;
        ScriptEvent e{};
        e.kind = kind;
        e.line = currentLine;
        e.command = currentCommand;
        e.text = text;
        observer->onEvent(e);
    }
    void reportFields(int read, int wanted) {
        if (observer == nullptr) return;
        if (read == wanted) {
            report(ScriptEventKind::CommandDone);
            return;
        }
        ScriptEvent e{};
        e.kind = ScriptEventKind::NumberNotRead;
        e.line = currentLine;
        e.command = currentCommand;
        e.text = "";
        e.fieldsRead = read;
        e.fieldsWanted = wanted;
        observer->onEvent(e);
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
    const char* baseFolder;
    ScriptObserver* observer;
    int32_t currentLine = 0;
    int32_t lastSplitLine = 0;
    const char* currentCommand = "";
};

bool Interpreter::readLine(LineReader& reader, char* line) {
    if (!reader.readPiece(line)) return false;
    currentLine = reader.lineNumber();
    if (reader.isContinuation() && lastSplitLine != currentLine) {
        lastSplitLine = currentLine;
        const char* saved = currentCommand;
        currentCommand = "";
        report(ScriptEventKind::LineSplit);
        currentCommand = saved;
    }
    return true;
}

void Interpreter::run(const char* scriptPath) {
    LineReader reader(scriptPath);
    if (!reader.isOpen()) return;
    char line[kLinePieceBytes + 1];
    while (readLine(reader, line)) {
        trimLine(line);
        lowercaseLine(line);
        currentCommand = "";
        if (line[0] == '{') {
            // A block comment runs to the first line, this one included,
            // whose last character is '}'.
            bool closed = false;
            const int32_t openedAt = currentLine;
            for (;;) {
                std::size_t length = std::strlen(line);
                if (length > 0 && line[length - 1] == '}') {
                    closed = true;
                    break;
                }
                if (!readLine(reader, line)) break;
                trimLine(line);
            }
            if (!closed) {
                currentLine = openedAt;
                report(ScriptEventKind::BlockCommentOpen);
                return;
            }
            continue;
        }
        if (line[0] == ';' || line[0] == '\0') continue;
        char* command;
        char* argument;
        splitWord(line, &command, &argument);
        currentCommand = command;
        handleCommand(command, argument, reader);
    }
}

void Interpreter::handleCommand(char* command, char* argument, LineReader& reader) {
    if (std::strcmp(command, "setbrightness") == 0) {
        setBrightness(argument);
    } else if (std::strcmp(command, "setrotation") == 0) {
        setRotation(argument);
    } else if (std::strcmp(command, "color") == 0) {
        setColor(argument);
    } else if (std::strcmp(command, "aspect") == 0) {
        setAspect(argument);
    } else if (std::strcmp(command, "size") == 0) {
        setSize(argument);
    } else if (std::strcmp(command, "location") == 0) {
        setLocation(argument);
    } else if (std::strcmp(command, "setlightlocation") == 0) {
        setLightLocation(argument);
    } else if (std::strcmp(command, "drawflare") == 0) {
        drawFlare(argument);
    } else if (std::strcmp(command, "registerflare") == 0) {
        registerFlare(argument, reader);
    } else {
        report(ScriptEventKind::UnknownCommand, command);
    }
}

void Interpreter::setBrightness(const char* argument) {
    float number;
    if (scanFloat(argument, &number) == nullptr) {
        reportFields(0, 1);
        return;
    }
    // A sign right after the command's space makes the number a change,
    // held at 0 from below.
    if (argument[0] == '-' || argument[0] == '+') {
        float changed = static_cast<float>(static_cast<double>(brightness) + number);
        brightness = (changed < 0.0f || std::isnan(changed)) ? 0.0f : changed;
    } else {
        brightness = number;
    }
    reportFields(1, 1);
}

void Interpreter::setRotation(char* argument) {
    char* mode;
    char* rest;
    splitWord(argument, &mode, &rest);
    state.rotationMode = std::strcmp(mode, "axis") == 0 ? 1 : 0;
    float degrees;
    if (scanFloat(rest, &degrees) == nullptr) {
        reportFields(0, 1);
        return;
    }
    state.rotation = static_cast<float>(degToRad(degrees));
    reportFields(1, 1);
}

void Interpreter::setColor(const char* argument) {
    float* fields[] = {&state.color.red, &state.color.green, &state.color.blue};
    reportFields(scanFloats(argument, fields, 3), 3);
}

void Interpreter::setAspect(const char* argument) {
    float* fields[] = {&state.aspect};
    reportFields(scanFloats(argument, fields, 1), 1);
}

void Interpreter::setSize(const char* argument) {
    reportFields(scanInt(argument, &state.size) != nullptr ? 1 : 0, 1);
}

void Interpreter::setLocation(char* argument) {
    char* mode;
    char* rest;
    splitWord(argument, &mode, &rest);
    if (std::strcmp(mode, "axis") == 0) {
        state.locationMode = 1;
        float* fields[] = {&state.locationX};
        reportFields(scanFloats(rest, fields, 1), 1);
    } else {
        state.locationMode = 0;
        float* fields[] = {&state.locationX, &state.locationY};
        reportFields(scanFloats(rest, fields, 2), 2);
    }
}

void Interpreter::setLightLocation(const char* argument) {
    float fractionX;
    float fractionY;
    float* fields[] = {&fractionX, &fractionY};
    int read = scanFloats(argument, fields, 2);
    if (read >= 1) lightX = static_cast<float>(static_cast<double>(fractionX) * width);
    if (read >= 2) lightY = static_cast<float>(static_cast<double>(fractionY) * height);
    reportFields(read, 2);
}

float Interpreter::baseAngle() const {
    int32_t px;
    int32_t py;
    // A light whose pixel is the centre has no direction.
    if (truncateToInt32(lightX, &px) && truncateToInt32(lightY, &py) && px == cx && py == cy)
        return 0.0f;
    double direction = directionAngle(static_cast<float>(cx), lightY, lightX,
                                      static_cast<float>(cy));
    return static_cast<float>(static_cast<double>(kHalfPi) - direction);
}

void Interpreter::drawFlare(const char* name) {
    Flare* element = list.find(name);
    if (element == nullptr) {
        report(ScriptEventKind::NameNotFound, name);
        return;
    }

    double exactX;
    double exactY;
    if (state.locationMode == 0) {
        exactX = static_cast<double>(width) * state.locationX;
        exactY = static_cast<double>(height) * state.locationY;
    } else {
        float mirrorX = static_cast<float>(2.0 * cx - static_cast<double>(lightX));
        float mirrorY = static_cast<float>(2.0 * cy - static_cast<double>(lightY));
        exactX = lerp(state.locationX, lightX, mirrorX);
        exactY = lerp(state.locationX, lightY, mirrorY);
    }

    float angle = state.rotation;
    if (state.rotationMode == 1) {
        angle = static_cast<float>(static_cast<double>(state.rotation) + baseAngle());
    }

    ColorRGB tint;
    tint.red = static_cast<float>(static_cast<double>(state.color.red) * brightness);
    tint.green = static_cast<float>(static_cast<double>(state.color.green) * brightness);
    tint.blue = static_cast<float>(static_cast<double>(state.color.blue) * brightness);

    // 0.01 as a 32-bit float, slightly below 0.01; the products in double.
    double exactSize = static_cast<double>(state.size) * static_cast<double>(0.01f) * width;

    int32_t x;
    int32_t y;
    int32_t pixelSize;
    if (!truncateToInt32(exactX, &x) || !truncateToInt32(exactY, &y) ||
        !truncateToInt32(exactSize, &pixelSize)) {
        report(ScriptEventKind::DrawSkipped, name);
        return;
    }

    element->setRotation(angle);
    element->setAspect(state.aspect);
    element->setColor(&tint);
    element->setSize(pixelSize);
    element->draw(image, x, y, width, height);
    report(ScriptEventKind::CommandDone, name);
}

void Interpreter::registerFlare(const char* name, LineReader& reader) {
    // The name stays in the command's line buffer; the path has its own.
    char pathLine[kLinePieceBytes + 1];
    const int32_t commandLine = currentLine;
    if (!readLine(reader, pathLine)) {
        currentLine = commandLine;
        report(ScriptEventKind::MissingPath, name);
        return;
    }
    trimLine(pathLine);

    // Relative paths resolve against the base folder when one is given.
    MallocArray<char> resolved;
    const char* path = pathLine;
    if (baseFolder != nullptr && baseFolder[0] != '\0' && !isAbsolutePath(pathLine)) {
        std::size_t folderLength = std::strlen(baseFolder);
        std::size_t pathLength = std::strlen(pathLine);
        if (!resolved.allocate(folderLength + 1 + pathLength + 1)) return;
        std::memcpy(resolved.get(), baseFolder, folderLength);
        resolved[folderLength] = '/';
        std::memcpy(resolved.get() + folderLength + 1, pathLine, pathLength + 1);
        path = resolved.get();
    }

    auto refuse = [&](ScriptEventKind kind, const BMPReader* bmp) {
        if (observer == nullptr) return;
        ScriptEvent e{};
        e.kind = kind;
        e.line = currentLine;
        e.command = currentCommand;
        e.text = path;
        if (bmp != nullptr) {
            e.bitmapError = bmp->getError();
            e.width = bmp->getWidth();
            e.height = bmp->getHeight();
        }
        observer->onEvent(e);
    };

    // The element is built completely, map included, before the list sees
    // it: a failure at any step adds nothing.
    BMPReader bitmap(path);
    if (!bitmap.isValid()) {
        refuse(ScriptEventKind::BitmapRefused, &bitmap);
        return;
    }
    if (bitmap.getWidth() != bitmap.getHeight()) {
        refuse(ScriptEventKind::BitmapNotSquare, &bitmap);
        return;
    }
    // Refused before its map is built: the stored map would be too large.
    if (storedMapSide(bitmap.getWidth()) == 0) {
        refuse(ScriptEventKind::ElementTooLarge, &bitmap);
        return;
    }
    if (list.getCount() >= list.getCapacity()) {
        refuse(ScriptEventKind::ListFull, &bitmap);
        return;
    }
    MallocArray<float> luminanceMap(
        toLuminanceMap(bitmap.getWidth(), bitmap.getHeight(), bitmap.getPixels()));
    Flare* element = new (std::nothrow) Flare(1.0f, 0, 100, &state.color, nullptr);
    if (!luminanceMap || element == nullptr ||
        !element->setMap(bitmap.getWidth(), luminanceMap.get())) {
        delete element;
        refuse(ScriptEventKind::ElementTooLarge, &bitmap);
        return;
    }
    luminanceMap.reset(nullptr);
    if (list.add(name, element) == 0) {
        delete element;
        refuse(ScriptEventKind::ListFull, &bitmap);
        return;
    }
    report(ScriptEventKind::CommandDone, name);
}

}  // namespace

void runFlareScript(MasterFlareList& list, const char* scriptPath, unsigned char* image,
                    int32_t width, int32_t height, float lightX, float lightY,
                    const ScriptOptions* options) {
    Interpreter interpreter(list, image, width, height, lightX, lightY, options);
    interpreter.run(scriptPath);
}

}  // namespace flare
