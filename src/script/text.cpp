/*
 * Edits script lines within their own buffers, without allocating; the pointers splitWord returns
 * point into the text it was given.
 */
#include "script/text.h"

#include <cstring>

namespace flare {

void trimLine(char* line) {
    std::size_t length = std::strlen(line);
    while (length > 0 && isScriptSpace(line[length - 1])) --length;
    line[length] = '\0';
    std::size_t start = 0;
    while (start < length && isScriptSpace(line[start])) ++start;
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along.
    if (start > 0) std::memmove(line, line + start, length - start + 1);
}

void lowercaseLine(char* line) {
    for (char* p = line; *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
    }
}

void splitWord(char* text, char** word, char** rest) {
    *word = text;
    char* space = std::strchr(text, ' ');
    if (space != nullptr) {
        *space = '\0';
        *rest = space + 1;
    } else {
        *rest = text + std::strlen(text);
    }
}

}  // namespace flare
