// The flare library as a host loads it: by path, through the platform's
// loader (dlopen, or LoadLibrary for flare.dll), called through DoFlare, and
// unloaded again, so that every case starts with a fresh element list.
#pragma once

#include <cstdint>
#include <string>

#include <flare/flare.h>

namespace hostile {

class FlareLibrary {
public:
    explicit FlareLibrary(std::string path) : path(std::move(path)) {}
    ~FlareLibrary() { unload(); }
    FlareLibrary(const FlareLibrary&) = delete;
    FlareLibrary& operator=(const FlareLibrary&) = delete;

    // False, with error() saying why, when the library or DoFlare is missing.
    bool load();
    void unload();
    bool loaded() const { return handle != nullptr; }
    const std::string& error() const { return lastError; }

    int32_t doFlare(const FlareParams* params, unsigned char* image) const;

private:
    std::string path;
    void* handle = nullptr;
    void* entry = nullptr;
    std::string lastError;
};

}  // namespace hostile
