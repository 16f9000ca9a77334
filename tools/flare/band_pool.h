// Threads that draw the bands of one flare call (flare::bandedFlareCall):
// started once, kept for every call of the process, and told each call's
// bands as numbered jobs that the threads pull one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "entry/banded_call.h"

namespace flaretool {

class BandPool {
  public:
    // threads - 1 helper threads; the thread that calls run is the last one.
    // A helper the system will not start leaves its share to the others.
    explicit BandPool(unsigned threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // The threads that draw: the helpers that started and the caller.
    unsigned threads() const { return static_cast<unsigned>(helpers.size()) + 1; }

    // The runner to hand to bandedFlareCall. One call at a time.
    flare::BandRunner runner();

  private:
    static void run(void* pool, int32_t bands, flare::BandJob job, void* jobContext);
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
    std::vector<std::thread> helpers;
};

// The threads a tool uses when not told: one per core the process may run on.
unsigned coresToUse();

}  // namespace flaretool
