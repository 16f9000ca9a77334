/*
 * Counts allocations while a session is armed, fails the one at a chosen index, and tracks the
 * bytes held and their peak. The linker's symbol wrapping sends malloc, calloc and realloc to the
 * __wrap_ functions, which ask admit() before calling the __real_ ones and pass block sizes to
 * held(). The session object has no fields of its own: its state is the atomics here, which its
 * constructor resets.
 */
#include "support/failing_allocation.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
void __real_free(void* pointer);
}

namespace {

// One session at a time, on the test's thread; atomics only so that the
// counters stay sound if a library thread ever allocates.
std::atomic<bool> armed{false};
std::atomic<int64_t> counted{0};
std::atomic<int64_t> failAtIndex{-1};
std::atomic<bool> reachedFailure{false};
std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> peak{0};

// False when this allocation is the one to fail.
bool admit() {
    if (!armed.load()) return true;
    // Each index is handed out once, so with failAt 2 the third allocation fails and later ones
    // succeed; -1 never matches.
    const int64_t index = counted.fetch_add(1);
    if (index == failAtIndex.load()) {
        reachedFailure.store(true);
        return false;
    }
    return true;
}

void held(void* pointer, int64_t sign) {
    if (!armed.load() || pointer == nullptr) return;
    const int64_t now =
        heldBytes.fetch_add(sign * static_cast<int64_t>(malloc_usable_size(pointer))) +
        sign * static_cast<int64_t>(malloc_usable_size(pointer));
    int64_t before = peak.load();
    // A failed exchange reloads before, so the loop stops once the stored peak is at least now.
    while (now > before && !peak.compare_exchange_weak(before, now)) {
    }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __real_malloc(size);
    held(p, 1);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __real_calloc(count, size);
    held(p, 1);
    return p;
}

void* __wrap_realloc(void* pointer, std::size_t size) {
    if (!admit()) return nullptr;
    // The old block's size must be read before realloc, which may release it.
    held(pointer, -1);
    void* p = __real_realloc(pointer, size);
    held(p != nullptr ? p : pointer, 1);
    return p;
}

void __wrap_free(void* pointer) {
    // Measured first, because the size cannot be read from a freed block.
    held(pointer, -1);
    __real_free(pointer);
}

}  // extern "C"

// The library creates its objects with nothrow new.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!admit()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace test {

AllocationSession::AllocationSession(int64_t failAt) {
    counted = 0;
    failAtIndex = failAt;
    reachedFailure = false;
    heldBytes = 0;
    peak = 0;
    // Armed last, so that nothing is counted against values of an earlier session.
    armed = true;
}

AllocationSession::~AllocationSession() {
    armed = false;
}

int64_t AllocationSession::count() const {
    return counted.load();
}
bool AllocationSession::failed() const {
    return reachedFailure.load();
}
int64_t AllocationSession::peakBytes() const {
    return peak.load();
}

}  // namespace test
