// Test builds only: the library's allocations (malloc, calloc, realloc and
// nothrow new, which the link routes through here) are counted and measured
// while a session is armed, and one of them can be made to fail.
#pragma once

#include <cstdint>

namespace test {

class AllocationSession {
  public:
    // Fails the allocation numbered failAt (from 0) of the session; none when
    // failAt is negative.
    explicit AllocationSession(int64_t failAt = -1);
    ~AllocationSession();
    AllocationSession(const AllocationSession&) = delete;
    AllocationSession& operator=(const AllocationSession&) = delete;

    // Allocations asked for so far, the failed one included.
    int64_t count() const;
    // Whether the allocation numbered failAt was reached (and failed).
    bool failed() const;
    // Most bytes held at once by allocations made in the session.
    int64_t peakBytes() const;
};

}  // namespace test
