/*
 * Shares the numbered jobs of one call among helper threads that sleep between calls. run
 * publishes the jobs under the mutex and raises generation; a helper that wakes joins the call,
 * pulls job numbers from the atomic counter next until they run out, then leaves. run returns once
 * done equals count and joined is zero, so jobContext has to stay valid only until then.
 */
#include "band_pool.h"

#include <sched.h>

#include <thread>

namespace flaretool {

BandPool::BandPool(unsigned threads, bool callerDraws) : callerDraws(callerDraws) {
    // With callerDraws, 4 threads means three helpers, and 0 or 1 means none.
    unsigned wanted = callerDraws ? (threads > 1 ? threads - 1 : 0) : threads;
    if (wanted > kMaxHelpers) wanted = kMaxHelpers;
    while (started < wanted &&
           pthread_create(&helpers[started], nullptr, &BandPool::helperEntry, this) == 0)
        ++started;
}

BandPool::~BandPool() {
    {
        // Set under the mutex, so that a helper between testing its condition and falling asleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (unsigned i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

void* BandPool::helperEntry(void* pool) {
    static_cast<BandPool*>(pool)->helper();
    return nullptr;
}

flare::BandRunner BandPool::runner() {
    flare::BandRunner r;
    r.run = started == 0 ? nullptr : &BandPool::run;
    r.context = this;
    r.threads = static_cast<int32_t>(threads());
    return r;
}

// Takes the call's bands one at a time until none is left.
void BandPool::pull() {
    int32_t drawn = 0;
    // Each number is handed out once. Every thread overshoots by one to learn that the bands are
    // gone: 5 bands pulled by 3 threads leave next at 8.
    for (int32_t band = next.fetch_add(1); band < count; band = next.fetch_add(1)) {
        job(jobContext, band);
        ++drawn;
    }
    std::lock_guard<std::mutex> lock(mutex);
    done += drawn;
    if (done == count) finished.notify_all();
}

void BandPool::helper() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Comparing generations lets a helper that was not waiting when wake was notified
            // still find the new call.
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            ++joined;
        }
        pull();
        std::lock_guard<std::mutex> lock(mutex);
        if (--joined == 0) finished.notify_all();
    }
}

void BandPool::run(void* context, int32_t bands, flare::BandJob job, void* jobContext) {
    BandPool& pool = *static_cast<BandPool*>(context);
    {
        // A helper that woke after the last call ended may still be on its
        // way out of it.
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.finished.wait(lock, [&] { return pool.joined == 0; });
        pool.job = job;
        pool.jobContext = jobContext;
        pool.count = bands;
        pool.next.store(0);
        pool.done = 0;
        ++pool.generation;
    }
    pool.wake.notify_all();
    if (pool.callerDraws) pool.pull();
    // Every band drawn, and no helper still holding this call's jobs.
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.finished.wait(lock, [&] { return pool.done == pool.count && pool.joined == 0; });
}

unsigned coresToUse() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // Reached when the affinity mask cannot be read, for instance because the kernel's is larger
    // than cpu_set_t. hardware_concurrency may return 0 for unknown, hence the floor of 1.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace flaretool
