// One build of the core library, reached through plain function pointers so
// that the benchmark can hold two builds side by side: the library's own and
// a second one drawing with the straightforward pipeline.
#pragma once

#include <cstdint>

struct FlareParams;

struct Engine {
    const char* name;
    // A fresh element list (capacity 50), empty until the first call.
    void* (*makeList)();
    void (*freeList)(void* list);
    // The body of DoFlare against that list.
    int32_t (*call)(void* list, const FlareParams* params, unsigned char* image);
};

extern const Engine kVisibleEngine;
extern const Engine kReferenceEngine;
