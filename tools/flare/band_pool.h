// Threads that draw the bands of one flare call (flare::bandedFlareCall):
// started once, kept for every call of the process, and told each call's
// bands as numbered jobs that the threads pull one at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "entry/banded_call.h"

namespace flaretool {

class BandPool {
  public:
    // threads - 1 helper threads (at most kMaxHelpers); the thread that
    // calls run is the last one. A helper the system will not start leaves
    // its share to the others: the constructor throws nothing, and it takes
    // no memory from the heap (the helpers are POSIX threads held in the
    // pool), so that a pool can be made wherever a thread may start.
    // With callerDraws false, the thread that calls run only waits: threads
    // helpers draw every band (the caller's own work then runs on threads of
    // the pool alone, as a worker's would).
    explicit BandPool(unsigned threads, bool callerDraws = true);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The threads that draw: the helpers that started and the caller.
    unsigned threads() const { return started + (callerDraws ? 1 : 0); }

    // The runner to hand to bandedFlareCall. One call at a time.
    flare::BandRunner runner();

  private:
    static constexpr unsigned kMaxHelpers = 255;
    static void run(void* pool, int32_t bands, flare::BandJob job, void* jobContext);
    static void* helperEntry(void* pool);
    void pull();
    void helper();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    uint64_t generation = 0;
    bool stopping = false;
    // The current call's jobs; read by the helpers that joined it.
    flare::BandJob job = nullptr;
    void* jobContext = nullptr;
    int32_t count = 0;
    std::atomic<int32_t> next{0};
    int32_t done = 0;    // under the mutex
    int32_t joined = 0;  // helpers inside the current call, under the mutex
    bool callerDraws;
    unsigned started = 0;
    pthread_t helpers[kMaxHelpers];
};

// The threads a tool uses when not told: one per core the process may run on.
unsigned coresToUse();

}  // namespace flaretool
