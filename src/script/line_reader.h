// Reads a script file as the interpreter sees it: every carriage return is
// dropped, a Ctrl-Z byte ends the text, and lines are delivered in pieces of
// at most kLinePieceBytes bytes. The file is read in binary, so every platform agrees.
#pragma once

#include <cstdint>
#include <cstdio>

#include "util/limits.h"

namespace flare {

class LineReader {
  public:
    explicit LineReader(const char* path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return file != nullptr; }

    // Reads the next piece into line (kLinePieceBytes + 1 bytes, NUL
    // terminated; bytes after a NUL inside the piece are ignored but count
    // toward its length). Returns false at the end of the text.
    bool readPiece(char* line);

    // 1-based line of the file the last piece came from.
    int32_t lineNumber() const { return pieceLine; }
    // Whether the last piece continues a line whose earlier piece was cut at
    // kLinePieceBytes bytes.
    bool isContinuation() const { return continuation; }
    // Whether the text ended at a Ctrl-Z byte, and on which line it stood.
    bool endedAtCtrlZ() const { return ctrlZLine != 0; }
    int32_t ctrlZLineNumber() const { return ctrlZLine; }

  private:
    int nextByte();

    std::FILE* file = nullptr;
    unsigned char* buffer = nullptr;
    std::size_t filled = 0;
    std::size_t position = 0;
    bool ended = false;
    int32_t currentLine = 1;
    int32_t pieceLine = 0;
    bool cut = false;
    bool continuation = false;
    int32_t ctrlZLine = 0;
};

}  // namespace flare
