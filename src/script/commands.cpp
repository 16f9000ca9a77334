/*
 * Ties each script keyword to the Interpreter method that carries it out and to a description of
 * its argument, then answers lookups on that table. The arrays of numbers and mode words come
 * first because the rows keep plain pointers into them; all are constants that live as long as the
 * program, so returned pointers stay valid and nobody frees them. A reader finds the row by
 * keyword, passes the argument's first word to selectedMode, and hands the resulting mode, or
 * null, to numbersOf.
 */
#include "script/commands.h"

#include <cstring>

#include "script/interpreter.h"

namespace flare {

using detail::Interpreter;

namespace {

constexpr NumberField kBrightness[] = {
    {"the brightness", NumberKind::Decimal, "the factor of the colour of drawn elements"},
};
constexpr NumberField kAngle[] = {
    {"the angle", NumberKind::Decimal, "in degrees"},
};
constexpr ModeWord kRotationModes[] = {
    {"axis", "the angle is added to the direction of the light from the centre", false, kAngle, 1},
    {"fixed", "the angle alone (any word but axis, a number too, means fixed)", true, kAngle, 1},
};
constexpr NumberField kColor[] = {
    {"red", NumberKind::Decimal, "nominally 0 to 1"},
    {"green", NumberKind::Decimal, "nominally 0 to 1"},
    {"blue", NumberKind::Decimal, "nominally 0 to 1"},
};
constexpr NumberField kAspect[] = {
    {"the aspect", NumberKind::Decimal, "width divided by height"},
};
constexpr NumberField kSize[] = {
    {"the size", NumberKind::Whole, "percent of the picture's width"},
};
constexpr NumberField kAxisPosition[] = {
    {"the position on the axis", NumberKind::Decimal,
     "0 the light, 0.5 the centre, 1 the light's mirror point"},
};
// Shared by the absolute mode of location and by setlightlocation, so a change here shows in both.
constexpr NumberField kFractions[] = {
    {"X", NumberKind::Decimal, "fraction of the picture's width"},
    {"Y", NumberKind::Decimal, "fraction of the picture's height"},
};
constexpr ModeWord kLocationModes[] = {
    {"axis", "on the line from the light through the centre", false, kAxisPosition, 1},
    {"absolute",
     "at fractions of the picture's width and height (any word but axis means absolute)", true,
     kFractions, 2},
};

// The count is written by hand in each row and must not exceed the array's length, or readers
// would run past its end.
constexpr ArgumentShape numbersShape(const NumberField* fields, int32_t count, bool sign = false) {
    return {nullptr, 0, fields, count, sign, TextArgument::None};
}

// The command's own numbers stay null with count 0, since each mode word carries its own list.
constexpr ArgumentShape modesShape(const ModeWord* words, int32_t count) {
    return {words, count, nullptr, 0, false, TextArgument::None};
}

constexpr ArgumentShape textShape(TextArgument kind) {
    return {nullptr, 0, nullptr, 0, false, kind};
}

}  // namespace

// Keywords must be unique: the search runs from the top and stops at the first match.
const ScriptCommand kScriptCommands[] = {
    {"setbrightness", &Interpreter::setBrightness,
     "sets the brightness that multiplies the colour of drawn elements, or changes it by a signed "
     "number; starts at 1",
     "setbrightness 0.5", numbersShape(kBrightness, 1, true)},
    {"setrotation", &Interpreter::setRotation,
     "turns drawn elements by an angle, fixed or relative to the light's direction; starts at "
     "fixed 0",
     "setrotation axis 30", modesShape(kRotationModes, 2)},
    {"color", &Interpreter::setColor,
     "sets the tint of drawn elements, multiplied by the brightness; starts at 1 1 1",
     "color 1 0.8 0.5", numbersShape(kColor, 3)},
    {"aspect", &Interpreter::setAspect,
     "stretches drawn elements: width divided by height; starts at 1", "aspect 4",
     numbersShape(kAspect, 1)},
    {"size", &Interpreter::setSize,
     "sets the width of drawn elements in percent of the picture's width; starts at 10", "size 25",
     numbersShape(kSize, 1)},
    {"location", &Interpreter::setLocation,
     "places drawn elements on the light axis or at fractions of the picture; starts at the "
     "top-left corner",
     "location axis 0.8", modesShape(kLocationModes, 2)},
    {"setlightlocation", &Interpreter::setLightLocation,
     "moves the light to fractions of the picture's width and height for the rest of the script",
     "setlightlocation 0.7 0.2", numbersShape(kFractions, 2)},
    {"drawflare", &Interpreter::drawFlare, "draws the named element with the current settings",
     "drawflare simplespot", textShape(TextArgument::ElementName)},
    {"registerflare", &Interpreter::registerFlare,
     "adds an element made from a square 24-bit BMP file whose path is the next line",
     "registerflare star", textShape(TextArgument::NewElementName)},
};

// Computed here because the header declares the table without a bound, so sizeof works only after
// the definition.
const int32_t kScriptCommandCount =
    static_cast<int32_t>(sizeof kScriptCommands / sizeof kScriptCommands[0]);

const ScriptCommand* findScriptCommand(const char* word) {
    for (const ScriptCommand& command : kScriptCommands) {
        // The comparison is case-sensitive, so "Color" finds nothing.
        if (std::strcmp(command.name, word) == 0) return &command;
    }
    return nullptr;
}

const ModeWord* selectedMode(const ScriptCommand& command, const char* word) {
    const ArgumentShape& shape = command.shape;
    const ModeWord* fallback = nullptr;
    for (int32_t i = 0; i < shape.modeCount; ++i) {
        // An exact spelling returns at once, so it wins even over a catch-all mode listed before
        // it.
        if (std::strcmp(shape.modes[i].word, word) == 0) return &shape.modes[i];
        // For setrotation, "30" equals neither "axis" nor "fixed", so the loop ends with fixed as
        // the fallback.
        if (shape.modes[i].anyOtherWord) fallback = &shape.modes[i];
    }
    return fallback;
}

const NumberField* numbersOf(const ScriptCommand& command, const ModeWord* mode, int32_t* count) {
    // For location this gives one number with axis and two with absolute.
    if (mode != nullptr) {
        *count = mode->numberCount;
        return mode->numbers;
    }
    *count = command.shape.numberCount;
    // A command with mode words but a null mode ends here with null and count 0, so a loop over
    // the count reads nothing.
    return command.shape.numbers;
}

}  // namespace flare
