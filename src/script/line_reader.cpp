#include "script/line_reader.h"

#include <cstdlib>

#include "util/input_file.h"

namespace flare {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kEnd = -1;
}  // namespace

LineReader::LineReader(const char* path) {
    // A device or a folder is a script that cannot be opened; a pipe is read
    // as a stream.
    file = openInput(path, InputKinds::RegularFilesAndPipes);
    if (file == nullptr) return;
    buffer = static_cast<unsigned char*>(std::malloc(kBufferBytes));
    if (buffer == nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

LineReader::~LineReader() {
    if (file != nullptr) std::fclose(file);
    std::free(buffer);
}

// The next byte of the text with carriage returns removed, or kEnd.
int LineReader::nextByte() {
    for (;;) {
        // Once set, the end is final: bytes after a Ctrl-Z are never delivered, even if still
        // buffered.
        if (ended) return kEnd;
        if (position == filled) {
            filled = std::fread(buffer, 1, kBufferBytes, file);
            position = 0;
            if (filled == 0) {
                ended = true;
                return kEnd;
            }
        }
        unsigned char c = buffer[position++];
        if (c == 13) continue;
        if (c == 26) {
            ended = true;
            ctrlZLine = currentLine;
            return kEnd;
        }
        return c;
    }
}

bool LineReader::readPiece(char* line) {
    if (file == nullptr) return false;
    int length = 0;
    bool terminated = false;  // a NUL inside the piece ends the string
    bool sawLineFeed = false;
    pieceLine = currentLine;
    while (length < kLinePieceBytes) {
        int c = nextByte();
        if (c == kEnd) break;
        if (!terminated) {
            line[length] = static_cast<char>(c);
            if (c == 0) terminated = true;
        }
        ++length;
        if (c == '\n') {
            sawLineFeed = true;
            break;
        }
    }
    if (length == 0) return false;
    if (!terminated) line[length] = '\0';
    // Must precede the next line, which overwrites cut with this piece's own state. If a line feed
    // comes right after a full piece, it forms a continuation piece by itself.
    continuation = cut;
    cut = !sawLineFeed && length == kLinePieceBytes;
    if (sawLineFeed) ++currentLine;
    return true;
}

}  // namespace flare
