/*
 * Wraps the C allocator and keeps a running total of the bytes held. Gains are counted after the
 * real call and losses before it, while the block can still be measured. heapMark levels mark and
 * peak with held, and heapPeakSinceMark returns how far peak has risen since.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <cstddef>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void __real_free(void* p);
}

namespace {

// The library starts no threads, so plain counters do.
std::size_t held = 0;
std::size_t peak = 0;
std::size_t mark = 0;

void gained(void* p) {
    if (p == nullptr) return;
    // Usable size can exceed the request; lost asks for the same figure, so the two balance.
    held += malloc_usable_size(p);
    if (held > peak) peak = held;
}

void lost(void* p) {
    if (p != nullptr) held -= malloc_usable_size(p);
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    void* p = __real_malloc(size);
    gained(p);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    void* p = __real_calloc(count, size);
    gained(p);
    return p;
}

void* __wrap_realloc(void* old, std::size_t size) {
    lost(old);
    void* p = __real_realloc(old, size);
    // A failed realloc keeps the old block.
    gained(p != nullptr || size == 0 ? p : old);
    return p;
}

void __wrap_free(void* p) {
    lost(p);
    __real_free(p);
}

}  // extern "C"

namespace bench {

void heapMark() {
    mark = held;
    peak = held;
}

std::size_t heapPeakSinceMark() {
    return peak - mark;
}

}  // namespace bench
