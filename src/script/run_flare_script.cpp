/*
 * Executes a script piece by piece: each line is trimmed, lowercased, split into a command word
 * and its argument, and sent to the handler that the command table gives for the word. Setting
 * commands only change state held in the interpreter, so they affect the draws that come after
 * them. A draw looks an element up by name, works out position, angle, tint and size from that
 * state, and paints it. A registration takes its bitmap path from the next line and adds a new
 * element to the list. Outcomes go to the observer, when there is one, as events stamped with the
 * current line and command.
 */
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
#include "script/commands.h"
#include "script/geometry.h"
#include "script/interpreter.h"
#include "script/line_reader.h"
#include "script/numbers.h"
#include "script/script_observer.h"
#include "script/text.h"
#include "util/owned.h"

namespace flare {
namespace detail {

namespace {

// Truncates toward zero into a signed 32-bit integer; false when the value
// is not finite or its truncation leaves the 32-bit range.
bool truncateToInt32(double value, int32_t* result) {
    // The open bounds are one beyond the integer limits because the fraction is dropped:
    // 2147483647.9 becomes 2147483647 and still fits. The test is written as a negation so that
    // NaN, for which both comparisons are false, is refused too; casting such a value would be
    // undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    *result = static_cast<int32_t>(value);
    return true;
}

bool isAbsolutePath(const char* path) {
#ifdef _WIN32
    // The check for an empty string keeps path[1] from being read past the terminator. A drive
    // prefix alone is enough, so "c:a.bmp" does not get the base folder put in front.
    if (path[0] == '\\' || (path[0] != '\0' && path[1] == ':')) return true;
#endif
    return path[0] == '/';
}

// Each pixel row of a bitmap becomes a row of luminance in the centre of the
// element's stored map as it is read.
struct LuminanceRows {
    BMPSource* source;
    float* centre;
    // Distance between the starts of two rows, counted in floats, not bytes.
    std::size_t stride;
    int32_t side;
};

// Called back for each row by readRows. The destination depends on the row index alone, not on the
// order in which rows arrive.
void writeLuminanceRow(void* context, int32_t row, const unsigned char* bgr) {
    const LuminanceRows& rows = *static_cast<const LuminanceRows*>(context);
    luminanceRow(bgr, rows.side, rows.centre + rows.stride * static_cast<std::size_t>(row));
}

// Called back by setMapWith once the map's storage exists. The destination has to be stored before
// readRows starts, since writeLuminanceRow computes its addresses from it.
bool writeLuminance(void* context, float* centre, std::size_t stride) {
    LuminanceRows& rows = *static_cast<LuminanceRows*>(context);
    rows.centre = centre;
    rows.stride = stride;
    return rows.source->readRows(writeLuminanceRow, &rows);
}

}  // namespace

// The light arrives as fractions of the image and is kept in pixels: 0.25 of a width of 640 is
// 160. The centre is a whole pixel, so a width of 5 gives cx 2. The observer is taken from the
// member copy of the options because the parameter may be null; this relies on options being
// declared before observer.
Interpreter::Interpreter(MasterFlareList& list, unsigned char* image, int32_t width, int32_t height,
                         float lightX, float lightY, const ScriptOptions* options)
    : list(list),
      image(image),
      width(width),
      height(height),
      cx(width / 2),
      cy(height / 2),
      lightX(static_cast<float>(static_cast<double>(width) * lightX)),
      lightY(static_cast<float>(static_cast<double>(height) * lightY)),
      options(options != nullptr ? *options : ScriptOptions{}),
      observer(this->options.observer) {}

// Strings default to "" and not null. The text pointer is stored without copying, so the buffer
// behind it must live until emit returns. The line is the one current now, which is why callers
// adjust currentLine before they call this, or the event's line after it.
ScriptEvent Interpreter::event(ScriptEventKind kind, const char* text) const {
    ScriptEvent e{};
    e.kind = kind;
    e.line = currentLine;
    e.command = currentCommand;
    e.text = text;
    e.resolvedPath = "";
    e.bitmapError = BMPError::None;
    return e;
}

bool Interpreter::readLine(char* line) {
    if (!reader->readPiece(line)) return false;
    currentLine = reader->lineNumber();
    // A long line cut into three pieces has two continuations but is reported once, because
    // lastSplitLine remembers it. The command is blanked since the split concerns the line.
    if (reader->isContinuation() && lastSplitLine != currentLine) {
        lastSplitLine = currentLine;
        ScriptEvent e = event(ScriptEventKind::LineSplit);
        e.command = "";
        emit(e);
    }
    return true;
}

// The reader member points at a local object, so handlers may read further lines only while this
// loop runs. A script that cannot be opened ends the run without an event.
void Interpreter::run(const char* scriptPath) {
    LineReader lines(scriptPath);
    if (!lines.isOpen()) return;
    reader = &lines;
    char line[kLinePieceBytes + 1];
    while (readLine(line)) {
        trimLine(line);
        // Lowercasing comes before the split, so commands, mode words and element names match in
        // any case. The path line of a registration does not pass through here and keeps its case.
        lowercaseLine(line);
        currentCommand = "";
        if (line[0] == '{') {
            // A block comment runs to the first line, this one included,
            // whose last character is '}'.
            bool closed = false;
            // Reading on moves currentLine, so the opening line is saved for the event about a
            // comment that is never closed.
            const int32_t openedAt = currentLine;
            for (;;) {
                std::size_t length = std::strlen(line);
                if (length > 0 && line[length - 1] == '}') {
                    closed = true;
                    break;
                }
                if (!readLine(line)) break;
                trimLine(line);
            }
            if (!closed) {
                currentLine = openedAt;
                emit(event(ScriptEventKind::BlockCommentOpen));
                // Leaves the main loop but not the function, so a Ctrl-Z that ended the text is
                // still reported below.
                break;
            }
            continue;
        }
        if (line[0] == ';' || line[0] == '\0') continue;
        char* command;
        char* argument;
        splitWord(line, &command, &argument);
        currentCommand = command;
        const ScriptCommand* known = findScriptCommand(command);
        if (known != nullptr) {
            (this->*known->run)(argument);
        } else {
            emit(event(ScriptEventKind::UnknownCommand, command));
        }
    }
    if (lines.endedAtCtrlZ()) {
        currentLine = lines.ctrlZLineNumber();
        currentCommand = "";
        emit(event(ScriptEventKind::CtrlZ));
    }
    reader = nullptr;
}

// The first read entries of spans must be valid; spans may be null when read is 0. For the three
// numbers of a color, "0,5 1 1" yields a cut-short event for field 0 with consumed 1, and then,
// because ",5" is no number, a not-read event with 1 of 3 fields.
void Interpreter::reportNumbers(const NumberSpan* spans, int read, int wanted) {
    if (observer == nullptr) return;
    // A number that stops inside its word was read, but probably not as the
    // author meant: "0,5" reads 0, "2O" reads 2.
    for (int i = 0; i < read; ++i) {
        const char* end = spans[i].end;
        if (*end == '\0' || isScriptSpace(*end)) continue;
        const char* wordEnd = end;
        while (*wordEnd != '\0' && !isScriptSpace(*wordEnd)) ++wordEnd;
        // The event's text is the word alone, in a buffer of its own.
        char word[kLinePieceBytes + 1];
        // The word lies within one line piece, so with its terminator it fits in kLinePieceBytes +
        // 1 bytes.
        const std::size_t length = static_cast<std::size_t>(wordEnd - spans[i].start);
        std::memcpy(word, spans[i].start, length);
        word[length] = '\0';
        ScriptEvent e = event(ScriptEventKind::NumberCutShort, word);
        e.fieldIndex = i;
        e.consumed = static_cast<int32_t>(end - spans[i].start);
        emit(e);
    }
    // A cut-short number still counts as read, so the command can be reported as done after such
    // an event.
    if (read == wanted) {
        emit(event(ScriptEventKind::CommandDone));
        return;
    }
    ScriptEvent e = event(ScriptEventKind::NumberNotRead);
    e.fieldsRead = read;
    e.fieldsWanted = wanted;
    emit(e);
}

// Holds three spans, so count must not exceed 3. Fields are stored as they are read: two numbers
// for a color change red and green and leave blue as it was.
int Interpreter::readNumbers(const char* text, float* const* fields, int count) {
    NumberSpan spans[3];
    const int read = scanFloats(text, fields, count, spans);
    reportNumbers(spans, read, count);
    return read;
}

// The number goes into a local first, so a failed read leaves the brightness alone. From 1,
// "-0.25" gives 0.75 and "-3" gives 0, while "0.5" replaces the value.
void Interpreter::setBrightness(char* argument) {
    float number;
    const char* start = skipScriptSpace(argument);
    const char* end = scanFloat(start, &number);
    if (end == nullptr) {
        reportNumbers(nullptr, 0, 1);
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
    const NumberSpan span{start, end};
    reportNumbers(&span, 1, 1);
}

// The first word is consumed as the mode whatever it is, and any word but "axis" selects mode 0.
// The mode changes even when no number follows; the old angle then stays. Degrees are stored as
// radians, so 90 becomes about 1.5708.
void Interpreter::setRotation(char* argument) {
    char* mode;
    char* rest;
    splitWord(argument, &mode, &rest);
    state.rotationMode = std::strcmp(mode, "axis") == 0 ? 1 : 0;
    float degrees;
    const char* start = skipScriptSpace(rest);
    const char* end = scanFloat(start, &degrees);
    if (end == nullptr) {
        reportNumbers(nullptr, 0, 1);
        return;
    }
    state.rotation = static_cast<float>(degToRad(degrees));
    const NumberSpan span{start, end};
    reportNumbers(&span, 1, 1);
}

void Interpreter::setColor(char* argument) {
    float* fields[] = {&state.color.red, &state.color.green, &state.color.blue};
    readNumbers(argument, fields, 3);
}

void Interpreter::setAspect(char* argument) {
    float* fields[] = {&state.aspect};
    readNumbers(argument, fields, 1);
}

void Interpreter::setSize(char* argument) {
    const char* start = skipScriptSpace(argument);
    // A failed scan leaves the size unchanged and end null; the span is then not looked at because
    // read is 0. "12.5" sets 12 and is reported as cut short.
    const char* end = scanInt(start, &state.size);
    const NumberSpan span{start, end};
    reportNumbers(&span, end != nullptr ? 1 : 0, 1);
}

// Both modes share locationX: a position along the line through light and centre in axis mode, a
// fraction of the width otherwise.
void Interpreter::setLocation(char* argument) {
    char* mode;
    char* rest;
    splitWord(argument, &mode, &rest);
    if (std::strcmp(mode, "axis") == 0) {
        state.locationMode = 1;
        float* fields[] = {&state.locationX};
        readNumbers(rest, fields, 1);
    } else {
        state.locationMode = 0;
        float* fields[] = {&state.locationX, &state.locationY};
        readNumbers(rest, fields, 2);
    }
}

void Interpreter::setLightLocation(char* argument) {
    float fractionX;
    float fractionY;
    float* fields[] = {&fractionX, &fractionY};
    NumberSpan spans[2];
    const int read = scanFloats(argument, fields, 2, spans);
    // A fraction that was not read is uninitialized, so each one is used only when the count
    // reaches it. One number alone moves the light horizontally.
    if (read >= 1) lightX = static_cast<float>(static_cast<double>(fractionX) * width);
    if (read >= 2) lightY = static_cast<float>(static_cast<double>(fractionY) * height);
    reportNumbers(spans, read, 2);
}

float Interpreter::baseAngle() const {
    // The test compares whole pixels: with cx 50, a light at 50.7 counts as central. A coordinate
    // outside the 32-bit range fails the test and gets a direction.
    int32_t px;
    int32_t py;
    // A light whose pixel is the centre has no direction.
    if (truncateToInt32(lightX, &px) && truncateToInt32(lightY, &py) && px == cx && py == cy)
        return 0.0f;
    // The arguments are (x1, y1, x2, y2) = (cx, lightY, lightX, cy) on
    // purpose, not swapped: the differences are cy - lightY and lightX - cx,
    // the direction from the centre to the light with rows growing downwards.
    double direction =
        directionAngle(static_cast<float>(cx), lightY, lightX, static_cast<float>(cy));
    // With the centre at (50, 50), a light at (100, 50) has direction 0 and gives pi / 2, while
    // one straight above at (50, 0) has direction pi / 2 and gives about 0.
    return static_cast<float>(static_cast<double>(kHalfPi) - direction);
}

void Interpreter::drawFlare(char* name) {
    Flare* element = list.find(name);
    if (element == nullptr) {
        emit(event(ScriptEventKind::NameNotFound, name));
        return;
    }

    double exactX;
    double exactY;
    if (state.locationMode == 0) {
        exactX = static_cast<double>(width) * state.locationX;
        exactY = static_cast<double>(height) * state.locationY;
    } else {
        // The mirror point lies opposite the light through the centre: light 100 and cx 320 give
        // 540. Position 0 is then the light, 0.5 the centre at 320, and 1 the mirror point.
        float mirrorX = static_cast<float>(2.0 * cx - static_cast<double>(lightX));
        float mirrorY = static_cast<float>(2.0 * cy - static_cast<double>(lightY));
        exactX = lerp(state.locationX, lightX, mirrorX);
        exactY = lerp(state.locationX, lightY, mirrorY);
    }

    float angle = state.rotation;
    if (state.rotationMode == 1) {
        // Added at draw time, so a light moved after the rotation was set still turns the element.
        angle = static_cast<float>(static_cast<double>(state.rotation) + baseAngle());
    }

    ColorRGB tint;
    // Brightness is applied to a copy; scaling state.color itself would compound from one draw to
    // the next.
    tint.red = static_cast<float>(static_cast<double>(state.color.red) * brightness);
    tint.green = static_cast<float>(static_cast<double>(state.color.green) * brightness);
    tint.blue = static_cast<float>(static_cast<double>(state.color.blue) * brightness);

    // 0.01 as a 32-bit float, slightly below 0.01; the products in double.
    double exactSize = static_cast<double>(state.size) * static_cast<double>(0.01f) * width;

    int32_t x;
    int32_t y;
    // Size is a percentage of the image width, truncated. Because the factor is slightly below
    // 0.01, size 10 at width 640 gives 63.99999 and so 63 pixels, not 64.
    int32_t pixelSize;
    // All three conversions come before the first setter, so a skipped draw leaves the element as
    // it was.
    if (!truncateToInt32(exactX, &x) || !truncateToInt32(exactY, &y) ||
        !truncateToInt32(exactSize, &pixelSize)) {
        emit(event(ScriptEventKind::DrawSkipped, name));
        return;
    }

    element->setRotation(angle);
    element->setAspect(state.aspect);
    element->setColor(&tint);
    element->setSize(pixelSize);
    if (options.drawHook != nullptr) {
        options.drawHook(options.drawContext, *element, image, x, y, width, height);
    } else {
        element->draw(image, x, y, width, height);
    }
    emit(event(ScriptEventKind::CommandDone, name));
}

void Interpreter::registerFlare(char* name) {
    // The name stays in the command's line buffer; the path has its own.
    char pathLine[kLinePieceBytes + 1];
    // Reading the path moves currentLine to the path's line, which later events carry; a duplicate
    // name is reported on this one.
    const int32_t commandLine = currentLine;
    if (!readLine(pathLine)) {
        currentLine = commandLine;
        emit(event(ScriptEventKind::MissingPath, name));
        return;
    }
    trimLine(pathLine);

    // A bitmap served from memory, or else the file, relative paths
    // resolved against the base folder when one is given.
    const unsigned char* servedBytes = nullptr;
    std::size_t servedLength = 0;
    // The lookup receives the path as written in the script, before the base folder is applied.
    const bool served =
        options.bitmapLookup != nullptr &&
        options.bitmapLookup(options.bitmapContext, pathLine, &servedBytes, &servedLength);
    MallocArray<char> resolved;
    const char* path = pathLine;
    const char* folder = options.baseFolder;
    if (!served && folder != nullptr && folder[0] != '\0' && !isAbsolutePath(pathLine)) {
        std::size_t folderLength = std::strlen(folder);
        std::size_t pathLength = std::strlen(pathLine);
        // Room for folder, slash, path and terminator: "flares" and "a.bmp" need 6 + 1 + 5 + 1 =
        // 13 bytes. The last copy brings the terminator along.
        if (!resolved.allocate(folderLength + 1 + pathLength + 1)) return;
        std::memcpy(resolved.get(), folder, folderLength);
        resolved[folderLength] = '/';
        std::memcpy(resolved.get() + folderLength + 1, pathLine, pathLength + 1);
        path = resolved.get();
    }

    // A bitmap the store has decoded before is not read again; what the
    // list decides is decided as for a bitmap read.
    const BitmapStore* store = options.bitmapStore;
    BitmapQuery query{
        served ? nullptr : path, served ? servedBytes : nullptr, served ? servedLength : 0, 0, {}};
    MapShare share{nullptr, nullptr};
    const Flare* kept = store != nullptr ? store->find(store->context, &query, &share) : nullptr;
    if (kept != nullptr) {
        // Until borrowMap receives the share, this function has to give it back, so every refusal
        // on this path releases it first.
        auto refuseKept = [&](ScriptEventKind kind) {
            share.release(share.context);
            ScriptEvent e = event(kind, pathLine);
            e.resolvedPath = path;
            e.width = query.side;
            e.height = query.side;
            emit(e);
        };
        if (!list.fitsBudget(storedMapBytes(query.side)))
            return refuseKept(ScriptEventKind::BudgetExceeded);
        if (list.getCount() >= list.getCapacity()) return refuseKept(ScriptEventKind::ListFull);
        Flare* element = new (std::nothrow) Flare(1.0f, 0, 100, &state.color, nullptr);
        if (element == nullptr) return refuseKept(ScriptEventKind::ElementTooLarge);
        element->borrowMap(*kept, share);
        return addRegistered(name, commandLine, pathLine, path, element, query.side);
    }

    // Everything the headers and the list tell is decided before a pixel is
    // read; the pixels then go, a few rows at a time, straight into the
    // element's stored map. A failure at any step adds nothing.
    BMPSource fromFile(served ? nullptr : path);
    BMPSource fromMemory(served ? servedBytes : nullptr, served ? servedLength : 0);
    BMPSource& source = served ? fromMemory : fromFile;
    // Captures source by reference, so the error is the one in force when the refusal is made,
    // including one met while reading pixels.
    auto refuse = [&](ScriptEventKind kind) {
        ScriptEvent e = event(kind, pathLine);
        e.resolvedPath = path;
        e.bitmapError = source.getError();
        e.width = source.getWidth();
        e.height = source.getHeight();
        emit(e);
    };
    if (!source.isValid()) return refuse(ScriptEventKind::BitmapRefused);
    const int32_t side = source.getWidth();
    if (side != source.getHeight()) return refuse(ScriptEventKind::BitmapNotSquare);
    if (storedMapSide(side) == 0) return refuse(ScriptEventKind::ElementTooLarge);
    if (!list.fitsBudget(storedMapBytes(side))) return refuse(ScriptEventKind::BudgetExceeded);
    if (list.getCount() >= list.getCapacity()) return refuse(ScriptEventKind::ListFull);

    Flare* element = new (std::nothrow) Flare(1.0f, 0, 100, &state.color, nullptr);
    if (element == nullptr) return refuse(ScriptEventKind::ElementTooLarge);
    // The destination stays empty here; writeLuminance fills it in once setMapWith has the
    // storage.
    LuminanceRows rows{&source, nullptr, 0, side};
    if (!element->setMapWith(side, writeLuminance, &rows)) {
        delete element;
        // A file that ended early is refused as such; otherwise memory ran out.
        return refuse(source.isValid() || source.getError() == BMPError::OutOfMemory
                          ? ScriptEventKind::ElementTooLarge
                          : ScriptEventKind::BitmapRefused);
    }
    if (store != nullptr) {
        query.side = side;
        // A null result means the store did not take the element, which then goes to the list
        // itself. Otherwise the pointer must not be deleted or added here any more, so it is
        // replaced by a new element.
        kept = store->keep(store->context, &query, element, &share);
        if (kept != nullptr) {
            // The decoded element is the store's now; the list's borrows its map.
            element = new (std::nothrow) Flare(1.0f, 0, 100, &state.color, nullptr);
            if (element == nullptr) {
                share.release(share.context);
                return refuse(ScriptEventKind::ElementTooLarge);
            }
            element->borrowMap(*kept, share);
        }
    }
    addRegistered(name, commandLine, pathLine, path, element, side);
}

void Interpreter::addRegistered(const char* name, int32_t commandLine, const char* pathLine,
                                const char* path, Flare* element, int32_t side) {
    // Has to be asked before the add, after which the name would be present in any case. Only the
    // event needs the answer, so the search is skipped without an observer.
    const bool duplicate = observer != nullptr && list.contains(name);
    if (list.add(name, element) == 0) {
        delete element;
        ScriptEvent e = event(ScriptEventKind::ListFull, pathLine);
        e.resolvedPath = path;
        e.width = side;
        e.height = side;
        return emit(e);
    }
    if (duplicate) {
        ScriptEvent e = event(ScriptEventKind::DuplicateName, name);
        e.line = commandLine;  // where the name stands
        emit(e);
    }
    emit(event(ScriptEventKind::CommandDone, name));
}

}  // namespace detail

// Each call builds a fresh interpreter, so no drawing state passes from one run to the next;
// registered elements stay in the caller's list.
void runFlareScript(MasterFlareList& list, const char* scriptPath, unsigned char* image,
                    int32_t width, int32_t height, float lightX, float lightY,
                    const ScriptOptions* options) {
    detail::Interpreter interpreter(list, image, width, height, lightX, lightY, options);
    interpreter.run(scriptPath);
}

}  // namespace flare
