// Runs numbered jobs on a pool of threads, with a progress bar on a terminal.
// A thread that cannot be started leaves the work to those that did; a job
// that runs out of memory goes back to the queue for another worker, and its
// own worker stops, so that fewer jobs run at once. The last worker tries
// such a job once more itself before the run stops for memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace flaretool {

struct PoolOutcome {
    bool ok = false;
    std::string error;  // when not ok: what stopped the work
};

// Runs job(i) for i from first to last - 1 on up to workers threads. A job
// returns false with a message to stop the whole run; one that throws
// std::bad_alloc is retried on another worker. progressTotal and
// progressStart give the bar's count (jobs done elsewhere included).
PoolOutcome runPool(long first, long last, unsigned workers,
                    const std::function<bool(long, std::string&)>& job, long progressStart,
                    long progressTotal);

// The address space one more running thread takes: its stack and the
// arena the allocator reserves for a thread that allocates.
uint64_t threadAddressSpace();

}  // namespace flaretool
