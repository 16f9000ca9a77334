// The script's commands: one table that the interpreter dispatches through
// and that every other reader of the language takes its words from (the
// checker's messages, the script guide's command table, the studio's word
// lists and hover texts). Each row carries the keyword, the handler and the
// shape of the argument the handler reads. Adding a command takes one row
// here (in commands.cpp) and its handler; the tests hold every handler to
// its row's shape.
#pragma once

#include <cstdint>

namespace flare {

namespace detail {
class Interpreter;
}

// How a number of an argument is read: " %f" or " %d".
enum class NumberKind : uint8_t {
    Decimal,  // an optional sign, digits with one point, an optional exponent
    Whole,    // an optional sign and digits: 12.5 reads as 12
};

// One number of an argument, in the order the handler reads them.
struct NumberField {
    const char* name;  // how messages call it: "the angle", "X"
    NumberKind kind;
    const char* meaning;  // one line for guides and hover texts
};

// A mode word: the argument's first word, which selects how the numbers
// after it are read and used.
struct ModeWord {
    const char* word;  // lower case, as documented
    const char* meaning;
    // Whether any word that is no other mode's (a number, the empty word)
    // selects this mode too: the handler compares with the other words only.
    bool anyOtherWord;
    const NumberField* numbers;  // read after the mode word
    int32_t numberCount;
};

// What an argument holds beside numbers.
enum class TextArgument : uint8_t {
    None,
    ElementName,     // the whole argument, inner spaces included, is an element's name
    NewElementName,  // likewise, a name to register; the next line is a bitmap's path
};

struct ArgumentShape {
    // With mode words the numbers are the mode's; otherwise these.
    const ModeWord* modes;
    int32_t modeCount;
    const NumberField* numbers;
    int32_t numberCount;
    // A '+' or '-' right after the command's space makes the number a change.
    bool leadingSignIsChange;
    TextArgument text;
};

struct ScriptCommand {
    const char* name;                                  // the keyword, lower case
    void (detail::Interpreter::*run)(char* argument);  // carries it out
    const char* description;                           // one line: what it does
    const char* example;                               // one typical line
    ArgumentShape shape;
};

extern const ScriptCommand kScriptCommands[];
extern const int32_t kScriptCommandCount;

// The command whose keyword is exactly word, or null.
const ScriptCommand* findScriptCommand(const char* word);

// The mode that the argument's first word selects, as the handler decides:
// the mode of that spelling, or else the one any other word selects. Null
// for a command without mode words.
const ModeWord* selectedMode(const ScriptCommand& command, const char* word);

// The numbers the handler reads after the given mode (null: no mode word).
const NumberField* numbersOf(const ScriptCommand& command, const ModeWord* mode, int32_t* count);

}  // namespace flare
