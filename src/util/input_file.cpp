#include "util/input_file.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace flare {

#ifdef _WIN32

std::FILE* openInput(const char* path, InputKinds kinds, uint64_t* length) {
    if (path == nullptr) return nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    const DWORD type = handle == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(handle);
    bool accepted = false;
    if (type == FILE_TYPE_PIPE) {
        accepted = kinds == InputKinds::RegularFilesAndPipes;
    } else if (type == FILE_TYPE_DISK) {
        // Consoles, printers and NUL are character devices; a disk file may
        // still be a folder.
        struct _stat64 status;
        accepted = _fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
        if (accepted && length != nullptr) *length = static_cast<uint64_t>(status.st_size);
    }
    if (!accepted) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

#else

std::FILE* openInput(const char* path, InputKinds kinds, uint64_t* length) {
    if (path == nullptr) return nullptr;
    // Without a pipe to wait for, the open must not wait at all: a named
    // pipe with no writer (or a device that waits for a line) would hold it.
    const bool pipes = kinds == InputKinds::RegularFilesAndPipes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | (pipes ? 0 : O_NONBLOCK));
    if (fd < 0) return nullptr;
    struct stat status;
    const bool known = fstat(fd, &status) == 0;
    const bool accepted = known && (S_ISREG(status.st_mode) || (pipes && S_ISFIFO(status.st_mode)));
    // Reads of a regular file ignore the flag; clear it all the same.
    if (!accepted || (!pipes && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    if (S_ISREG(status.st_mode) && length != nullptr)
        *length = static_cast<uint64_t>(status.st_size);
    return file;
}

#endif

}  // namespace flare
