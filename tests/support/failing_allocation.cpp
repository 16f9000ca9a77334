#include "support/failing_allocation.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* pointer, std::size_t size);
void __real_free(void* pointer);
}

namespace {

// One session at a time, armed on the test's thread; atomics, since other
// threads allocate too.
std::atomic<bool> armed{false};
std::atomic<test::Watched> watching{test::Watched::LibraryAllocations};
thread_local bool armedHere = false;
char threadPrefix[16] = {};  // set while disarmed only
std::atomic<int64_t> counted{0};
std::atomic<int64_t> failAtIndex{-1};
std::atomic<bool> failingOn{false};    // every allocation after failAt fails too
std::atomic<std::size_t> smallest{0};  // smaller allocations are not counted
std::atomic<bool> reachedFailure{false};
std::atomic<int64_t> heldBytes{0};
std::atomic<int64_t> peak{0};

bool watched() {
    if (!armed.load()) return false;
    if (watching.load() == test::Watched::LibraryAllocations) return true;
    if (armedHere) return false;
    if (threadPrefix[0] == 0) return true;
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::strncmp(name, threadPrefix, std::strlen(threadPrefix)) == 0;
}

// False when this allocation is one to fail.
bool admit(std::size_t size) {
    if (!watched() || size < smallest.load()) return true;
    const int64_t index = counted.fetch_add(1);
    const int64_t at = failAtIndex.load();
    if (index == at || (failingOn.load() && at >= 0 && index > at)) {
        reachedFailure.store(true);
        return false;
    }
    return true;
}

void held(void* pointer, int64_t sign) {
    if (!armed.load() || watching.load() != test::Watched::LibraryAllocations || pointer == nullptr)
        return;
    const int64_t now =
        heldBytes.fetch_add(sign * static_cast<int64_t>(malloc_usable_size(pointer))) +
        sign * static_cast<int64_t>(malloc_usable_size(pointer));
    int64_t before = peak.load();
    while (now > before && !peak.compare_exchange_weak(before, now)) {
    }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (!admit(size)) return nullptr;
    void* p = __real_malloc(size);
    held(p, 1);
    return p;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (!admit(count * size)) return nullptr;
    void* p = __real_calloc(count, size);
    held(p, 1);
    return p;
}

void* __wrap_realloc(void* pointer, std::size_t size) {
    if (!admit(size)) return nullptr;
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

#if defined(__SANITIZE_ADDRESS__)
#define FAILING_ALLOCATION_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAILING_ALLOCATION_SANITIZED 1
#endif
#endif

#ifdef FAILING_ALLOCATION_SANITIZED
// The sanitizer's new and delete must pair: the throwing new is left to it
// (and not counted), and nothrow new goes through it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!admit(size)) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
#else
// The library creates its objects with nothrow new; the tool's threads use
// the throwing one. Both take the memory as libstdc++'s delete gives it back.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (!admit(size)) return nullptr;
    return __real_malloc(size != 0 ? size : 1);
}

void* operator new(std::size_t size) {
    if (watching.load() == test::Watched::OtherThreads && !admit(size)) throw std::bad_alloc();
    void* p = __real_malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
#endif

namespace test {

AllocationSession::AllocationSession(int64_t failAt, Watched watched, const char* threadName,
                                     bool andEveryOneAfter, std::size_t atLeast) {
    failingOn = andEveryOneAfter;
    smallest = atLeast;
    std::memset(threadPrefix, 0, sizeof threadPrefix);
    if (threadName != nullptr) std::strncpy(threadPrefix, threadName, sizeof threadPrefix - 1);
    watching = watched;
    armedHere = true;
    counted = 0;
    failAtIndex = failAt;
    reachedFailure = false;
    heldBytes = 0;
    peak = 0;
    armed = true;
}

AllocationSession::~AllocationSession() {
    armed = false;
    armedHere = false;
    watching = Watched::LibraryAllocations;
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

#ifdef FAILING_ALLOCATION_FROM_ENVIRONMENT
// A program built with this: FLARE_FAIL_ALLOCATION=N fails the allocation
// numbered N made off the main thread (none when N is negative), on threads
// whose name begins with FLARE_FAIL_ALLOCATION_THREAD when that is set, and
// at exit "COUNT FAILED" goes to the file FLARE_ALLOCATION_REPORT names.
namespace {

struct FromEnvironment {
    std::optional<test::AllocationSession> session;
    FromEnvironment() {
        if (const char* at = std::getenv("FLARE_FAIL_ALLOCATION"))
            session.emplace(std::atoll(at), test::Watched::OtherThreads,
                            std::getenv("FLARE_FAIL_ALLOCATION_THREAD"));
    }
    ~FromEnvironment() {
        const char* path = std::getenv("FLARE_ALLOCATION_REPORT");
        if (!session || path == nullptr) return;
        const int64_t count = session->count();
        const bool failed = session->failed();
        session.reset();
        if (FILE* report = std::fopen(path, "w")) {
            std::fprintf(report, "%lld %d\n", static_cast<long long>(count), failed ? 1 : 0);
            std::fclose(report);
        }
    }
} fromEnvironment;

}  // namespace
#endif
