// Opens the library's input files (scripts and bitmaps) for binary reading
// and decides what the file is on the opened file itself, before its first
// byte is read, so that nothing can be swapped in between a check of the
// path and the open.
#pragma once

#include <cstdint>
#include <cstdio>

namespace flare {

enum class InputKinds {
    // Regular files only. A named pipe is not waited for: the open itself
    // never blocks.
    RegularFiles,
    // Regular files and pipes: a script may be fed through a pipe, and the
    // open waits for its writer as a plain open would.
    RegularFilesAndPipes,
};

// The opened file, or null when it cannot be opened or is not of the kinds
// accepted. Devices (a character or block device on POSIX, a character
// device on Windows) and folders are never accepted: a device may never end.
// When the file is regular and length is not null, *length is its size.
std::FILE* openInput(const char* path, InputKinds kinds, uint64_t* length = nullptr);

}  // namespace flare
