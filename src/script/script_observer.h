// What the interpreter can tell an observer about each line it handles. The
// library's entry point passes no observer and stays silent; diagnostics
// tools pass one, so that what they report is exactly what the library does.
#pragma once

#include <cstdint>

#include "bitmap/bmp_reader.h"

namespace flare {

enum class ScriptEventKind {
    CommandDone,       // a command was carried out in full
    UnknownCommand,    // the command word matches no keyword (text: the word)
    NameNotFound,      // drawflare of a name the list does not hold (text: the name)
    NumberNotRead,     // a number was missing or unreadable (fieldsRead of fieldsWanted)
    DrawSkipped,       // drawflare whose position or pixel size is out of range
    BitmapRefused,     // registerflare of an unusable bitmap (bitmapError, text: the path)
    BitmapNotSquare,   // registerflare of a bitmap whose width and height differ
    ElementTooLarge,   // registerflare of a bitmap too large for an element (or out of memory)
    ListFull,          // registerflare when the list is at its capacity
    MissingPath,       // registerflare on the last line: no path line follows
    BlockCommentOpen,  // a block comment is still open at the end of the file (line: where it opened)
    LineSplit,         // a line was longer than 299 bytes and was read in pieces
};

struct ScriptEvent {
    ScriptEventKind kind;
    int32_t line;              // 1-based line of the file the event comes from
    const char* command;       // the command word ("" when not a command)
    const char* text;          // the name, path or word concerned, or ""
    int32_t fieldsRead;        // NumberNotRead: how many numbers were read
    int32_t fieldsWanted;      // NumberNotRead: how many the pattern asks for
    BMPError bitmapError;      // BitmapRefused: why
    int32_t width;             // BitmapNotSquare / ElementTooLarge: the bitmap's size
    int32_t height;
};

class ScriptObserver {
public:
    virtual void onEvent(const ScriptEvent& event) = 0;

protected:
    ~ScriptObserver() = default;
};

}  // namespace flare
