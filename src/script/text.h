// In-place operations on NUL-terminated script lines.
#pragma once

namespace flare {

// TAB, LF, VT, FF, CR and SPACE; nothing else.
inline bool isScriptSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Removes white space from both ends.
void trimLine(char* line);
// Folds A..Z to a..z; every other byte stays.
void lowercaseLine(char* line);
// Ends the first word at the first SPACE (a TAB does not separate); rest is
// what follows that space, untrimmed, or the empty string at the end.
void splitWord(char* text, char** word, char** rest);

}  // namespace flare
