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
    NumberCutShort,    // a number ended inside its word (text: the word, consumed, fieldIndex)
    DrawSkipped,       // drawflare whose position or pixel size is out of range
    BitmapRefused,     // registerflare of an unusable bitmap (bitmapError)
    BitmapNotSquare,   // registerflare of a bitmap whose width and height differ
    ElementTooLarge,   // registerflare of a bitmap too large for an element (or out of memory)
    BudgetExceeded,    // registerflare whose stored map would exceed the list's budget
    ListFull,          // registerflare when the list is at its capacity
    DuplicateName,     // registerflare added a name the list already had (text: the name)
    MissingPath,       // registerflare on the last line: no path line follows
    BlockCommentOpen,  // a block comment is still open at the end of the file (line: where it
                       // opened)
    LineSplit,         // a line was longer than kLinePieceBytes and was read in pieces
    CtrlZ,             // a Ctrl-Z byte on this line ended the script; nothing after it is read
};

struct ScriptEvent {
    ScriptEventKind kind;
    int32_t line;         // 1-based line of the file the event comes from
    const char* command;  // the command word ("" when not a command)
    // The name, word or bitmap path concerned, or "". Bitmap paths are given
    // as the script wrote them; resolvedPath is the one actually opened.
    const char* text;
    const char* resolvedPath;  // bitmap events: the path opened (or served), else ""
    int32_t fieldsRead;        // NumberNotRead: how many numbers were read
    int32_t fieldsWanted;      // NumberNotRead: how many the pattern asks for
    int32_t fieldIndex;        // NumberCutShort: which number of the pattern, from 0
    int32_t consumed;          // NumberCutShort: bytes of text the number used
    BMPError bitmapError;      // BitmapRefused: why
    int32_t width;             // bitmap events: the bitmap's size from its headers
    int32_t height;
};

class ScriptObserver {
  public:
    virtual void onEvent(const ScriptEvent& event) = 0;

  protected:
    ~ScriptObserver() = default;
};

}  // namespace flare
