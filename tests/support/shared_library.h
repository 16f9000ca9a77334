// The flare library as a host loads it: by path, through the platform's
// loader (dlopen, or LoadLibrary for flare.dll), called through DoFlare, and
// unloaded again. Header-only, so that the native tests, the hostile-input
// runner and the Windows host programs share it without a library of their
// own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <flare/flare.h>

namespace flare_test {

class SharedLibrary {
  public:
    using DoFlareFn = int32_t(FLARE_CALL*)(const FlareParams*, unsigned char*);

    // Remembers the path; load() opens it.
    explicit SharedLibrary(std::string path) : path_(std::move(path)) {}
    ~SharedLibrary() { unload(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Unloads what is loaded, then loads the library afresh. False, with
    // error() saying why, when the library or its DoFlare is missing.
    bool load() {
        unload();
#ifdef _WIN32
        HMODULE module = LoadLibraryA(path_.c_str());
        if (module == nullptr) {
            error_ = "LoadLibrary(" + path_ + ") failed, error " + std::to_string(GetLastError());
            return false;
        }
        handle_ = module;
#else
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error_ = why != nullptr ? why : "dlopen(" + path_ + ") failed";
            return false;
        }
#endif
        doFlare_ = reinterpret_cast<DoFlareFn>(symbol("DoFlare"));
        if (doFlare_ == nullptr) {
            unload();
            error_ = "no DoFlare in " + path_;
            return false;
        }
        return true;
    }

    void unload() {
        if (handle_ != nullptr) {
#ifdef _WIN32
            FreeLibrary(static_cast<HMODULE>(handle_));
#else
            dlclose(handle_);
#endif
        }
        handle_ = nullptr;
        doFlare_ = nullptr;
    }

    bool loaded() const {
        return handle_ != nullptr;
    }
    const std::string& error() const {
        return error_;
    }
    const std::string& path() const {
        return path_;
    }

    // The exported symbol of that name, or null.
    void* symbol(const char* name) const {
        if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

    DoFlareFn doFlare() const {
        return doFlare_;
    }
    int32_t call(const FlareParams* params, unsigned char* image) const {
        return doFlare_(params, image);
    }

    // Whether any handle in the process still holds the library at path:
    // false once the last one is closed and the library is really gone.
    static bool resident(const std::string& path) {
#ifdef _WIN32
        const std::size_t slash = path.find_last_of("\\/");
        return GetModuleHandleA(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str()) !=
               nullptr;
#else
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
#endif
    }

  private:
    std::string path_;
    void* handle_ = nullptr;
    DoFlareFn doFlare_ = nullptr;
    std::string error_;
};

}  // namespace flare_test
