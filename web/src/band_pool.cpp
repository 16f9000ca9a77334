#include "band_pool.h"

#include <pthread.h>

#include <atomic>

namespace flareweb {

namespace {

// One call's bands, taken one at a time by whichever thread is free.
struct BandWork {
    flare::BandJob job = nullptr;
    void* context = nullptr;
    int32_t bands = 0;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
};

// Pool threads wait for a new generation of work, help with its bands, and
// wait again; the calling thread draws bands too and waits until every band
// is done.
struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t finished = PTHREAD_COND_INITIALIZER;
    uint64_t generation = 0;
    BandWork* work = nullptr;
    // Pool threads drawing bands of work now: the call's work must outlive
    // them.
    int32_t helping = 0;
    // Pool threads started so far, those of them that are waiting for work,
    // and how many of them a render uses.
    int32_t started = 0;
    int32_t waiting = 0;
    int32_t used = 0;
};

Pool pool;

// Draws bands of work until none is left; signals the caller after the
// last.
void drawBands(BandWork& work) {
    for (;;) {
        const int32_t band = work.next.fetch_add(1);
        if (band >= work.bands) return;
        work.job(work.context, band);
        if (work.done.fetch_add(1) + 1 == work.bands) {
            pthread_mutex_lock(&pool.lock);
            pthread_cond_broadcast(&pool.finished);
            pthread_mutex_unlock(&pool.lock);
        }
    }
}

void* poolThread(void* indexArgument) {
    const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(indexArgument));
    uint64_t seen = 0;
    pthread_mutex_lock(&pool.lock);
    ++pool.waiting;
    pthread_cond_broadcast(&pool.finished);
    for (;;) {
        while (pool.generation == seen) pthread_cond_wait(&pool.wake, &pool.lock);
        seen = pool.generation;
        BandWork* work = index < pool.used ? pool.work : nullptr;
        if (work == nullptr) continue;
        ++pool.helping;
        pthread_mutex_unlock(&pool.lock);
        drawBands(*work);
        pthread_mutex_lock(&pool.lock);
        if (--pool.helping == 0) pthread_cond_broadcast(&pool.finished);
    }
}

void runBands(void*, int32_t bands, flare::BandJob job, void* jobContext) {
    BandWork work;
    work.job = job;
    work.context = jobContext;
    work.bands = bands;
    pthread_mutex_lock(&pool.lock);
    pool.work = &work;
    ++pool.generation;
    pthread_cond_broadcast(&pool.wake);
    pthread_mutex_unlock(&pool.lock);
    drawBands(work);
    pthread_mutex_lock(&pool.lock);
    while (work.done.load() < bands || pool.helping > 0)
        pthread_cond_wait(&pool.finished, &pool.lock);
    // A pool thread that wakes later must not find this call's work.
    pool.work = nullptr;
    pthread_mutex_unlock(&pool.lock);
}

}  // namespace

int32_t useThreads(int32_t threads) {
    const int32_t wanted = threads < 1 ? 1 : threads > kMaxThreads ? kMaxThreads : threads;
    pthread_mutex_lock(&pool.lock);
    while (pool.started < wanted - 1) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, poolThread,
                           reinterpret_cast<void*>(static_cast<intptr_t>(pool.started))) != 0)
            break;
        pthread_detach(thread);
        ++pool.started;
    }
    // Until every thread has started: a thread still starting when the
    // module's threads are ended (flare.js's close) would run on freed
    // memory.
    while (pool.waiting < pool.started) pthread_cond_wait(&pool.finished, &pool.lock);
    pool.used = wanted - 1 < pool.started ? wanted - 1 : pool.started;
    const int32_t inUse = pool.used + 1;
    pthread_mutex_unlock(&pool.lock);
    return inUse;
}

flare::BandRunner bandRunner() {
    flare::BandRunner runner;
    pthread_mutex_lock(&pool.lock);
    const int32_t threads = pool.used + 1;
    pthread_mutex_unlock(&pool.lock);
    if (threads > 1) {
        runner.run = runBands;
        runner.threads = threads;
    }
    return runner;
}

}  // namespace flareweb
