/*
 * Loads a shared library by path, finds its DoFlare export and forwards calls to it, using
 * LoadLibrary on Windows and dlopen elsewhere. A load first drops what was loaded before, and
 * unload clears handle and entry together. doFlare needs a load that returned true with no unload
 * since.
 */
#include "flare_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostile {

#ifdef _WIN32
using DoFlareFn = int32_t(FLARE_CALL*)(const FlareParams*, unsigned char*);

bool FlareLibrary::load() {
    unload();
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        lastError = "LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
    FARPROC proc = GetProcAddress(module, "DoFlare");
    if (proc == nullptr) {
        FreeLibrary(module);
        lastError = "no DoFlare export in " + path;
        return false;
    }
    handle = reinterpret_cast<void*>(module);
    entry = reinterpret_cast<void*>(proc);
    return true;
}

void FlareLibrary::unload() {
    if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
    handle = nullptr;
    entry = nullptr;
}
#else
using DoFlareFn = int32_t (*)(const FlareParams*, unsigned char*);

bool FlareLibrary::load() {
    unload();
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // a later call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror can return null, from which a std::string must not be assigned.
        const char* why = dlerror();
        lastError = why != nullptr ? why : "dlopen failed";
        return false;
    }
    entry = dlsym(handle, "DoFlare");
    if (entry == nullptr) {
        unload();
        lastError = "no DoFlare in " + path;
        return false;
    }
    return true;
}

void FlareLibrary::unload() {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
    entry = nullptr;
}
#endif

int32_t FlareLibrary::doFlare(const FlareParams* params, unsigned char* image) const {
    return reinterpret_cast<DoFlareFn>(entry)(params, image);
}

}  // namespace hostile
