// Shared pieces of the fuzz targets: a file that lives in memory (the
// interpreter and the bitmap reader open paths), exactly sized images so that
// AddressSanitizer sees any stray pixel access, and an observer that reads
// every event field it is given.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/script_observer.h"

namespace fuzz {

// A memfd, reachable by path through /proc/self/fd. Rewritten for each
// input; the interpreter's fopen gets a fresh file position every time.
class MemoryFile {
  public:
    explicit MemoryFile(const char* name) {
        fd = memfd_create(name, 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() { close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void write(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
    void write(const std::string& text) {
        write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    const char* path() const { return path_.c_str(); }

  private:
    int fd = -1;
    std::string path_;
};

// A width x height BGR image in a heap block of exactly its size, filled
// with a pattern so that blends show.
class Image {
  public:
    Image(int32_t width, int32_t height)
        : bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u) {
        data_ = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (data_ == nullptr) std::abort();
        for (size_t i = 0; i < bytes; ++i) data_[i] = static_cast<unsigned char>((i * 37u) & 0x7F);
    }
    ~Image() { std::free(data_); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    unsigned char* data() { return data_; }

  private:
    size_t bytes;
    unsigned char* data_;
};

// Touches every string an event carries, so a dangling or unterminated
// pointer is found here rather than in a diagnostics tool.
class TouchingObserver : public flare::ScriptObserver {
  public:
    void onEvent(const flare::ScriptEvent& event) override {
        if (event.command == nullptr || event.text == nullptr) std::abort();
        if (event.line < 0) std::abort();
        total += std::strlen(event.command) + std::strlen(event.text);
    }
    size_t total = 0;
};

}  // namespace fuzz
