// Test builds only: allocations (malloc, calloc, realloc and nothrow new,
// which the link routes through here, and in one mode every new) are
// counted and measured while a session is armed, and one of them can be
// made to fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test {

enum class Watched {
    // The library's allocations, on every thread: malloc, calloc, realloc
    // and nothrow new, failing by returning null.
    LibraryAllocations,
    // Every allocation made on a thread other than the one that armed the
    // session, the throwing new (which then throws std::bad_alloc; not
    // under AddressSanitizer, whose new it is) and zlib's (through the
    // writer's malloc) included: what a helper thread does when memory runs
    // short.
    OtherThreads,
};

class AllocationSession {
  public:
    // Fails the allocation numbered failAt (from 0) of the session, and with
    // andEveryOneAfter every later one too; none when failAt is negative.
    // With OtherThreads, threadName (when given) keeps to the threads whose
    // name begins with it. Allocations of fewer than atLeast bytes are
    // neither counted nor failed.
    explicit AllocationSession(int64_t failAt = -1, Watched watched = Watched::LibraryAllocations,
                               const char* threadName = nullptr, bool andEveryOneAfter = false,
                               std::size_t atLeast = 0);
    ~AllocationSession();
    AllocationSession(const AllocationSession&) = delete;
    AllocationSession& operator=(const AllocationSession&) = delete;

    // Allocations asked for so far, the failed one included.
    int64_t count() const;
    // Whether the allocation numbered failAt was reached (and failed).
    bool failed() const;
    // Most bytes held at once by allocations made in the session (of the
    // library's allocations only).
    int64_t peakBytes() const;
};

}  // namespace test
