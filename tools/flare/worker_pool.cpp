#include "worker_pool.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace flaretool {
namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    long next = 0;
    long last = 0;
    std::vector<long> retry;  // room for one job a worker, kept from the start
    long done = 0;
    unsigned alive = 0;
    bool failed = false;
    std::string error;
};

// Stops the run with error, or otherwise when error is empty.
void fail(Queue& q, const std::string& error, const char* otherwise) noexcept {
    if (q.failed) return;
    q.failed = true;
    try {
        q.error = error.empty() ? std::string(otherwise) : error;
    } catch (const std::bad_alloc&) {
        q.error = "out of memory";  // held in the string itself: nothing to allocate
    }
}

void work(Queue& q, const std::function<bool(long, std::string&)>& job) {
    pthread_setname_np(pthread_self(), "flare-worker");  // for profiles and debuggers
    std::unique_lock<std::mutex> lock(q.mutex);
    long index = -1;       // the job in hand
    long triedAlone = -1;  // the job that ran short when this worker was the last
    while (!q.failed) {
        if (index < 0) {
            if (!q.retry.empty()) {
                index = q.retry.back();
                q.retry.pop_back();
            } else if (q.next < q.last) {
                index = q.next++;
            } else {
                break;
            }
        }
        lock.unlock();
        bool ok = false;
        bool shortOfMemory = false;
        std::string error;
        try {
            ok = job(index, error);
        } catch (const std::bad_alloc&) {
            shortOfMemory = true;
        } catch (...) {
            error.clear();
        }
        lock.lock();
        if (shortOfMemory) {
            if (q.alive > 1) {
                // Leave the job to a worker that still has room; this one
                // stops, so that fewer jobs run at once.
                q.retry.push_back(index);
                break;
            }
            // The last worker: what the others held is free now. Once more
            // here, then there is no room for the job at all.
            if (triedAlone == index) {
                fail(q, {}, "out of memory: no worker has room for another frame");
                break;
            }
            triedAlone = index;
            continue;
        }
        if (!ok) fail(q, error, "internal error in a worker");
        index = -1;
        ++q.done;
        q.changed.notify_all();
    }
    --q.alive;
    q.changed.notify_all();
}

// The bar, the count, the rate since the run began (done counts this run's
// frames only) and the time left at that rate.
void showProgress(long done, long total, long doneHere, double seconds) {
    const int width = 40;
    done = std::min(done, total);
    const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
    std::string rate;
    if (seconds > 0.5 && doneHere > 0) {
        const double perSecond = static_cast<double>(doneHere) / seconds;
        char text[64];
        std::snprintf(text, sizeof text, ", %.1f frames/s, %.0f s left", perSecond,
                      static_cast<double>(total - done) / perSecond);
        rate = text;
    }
    std::fprintf(stderr, "\r[%s%s] %ld/%ld frames%s   ",
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), ' ').c_str(), done, total,
                 rate.c_str());
    std::fflush(stderr);
}

}  // namespace

uint64_t threadAddressSpace() {
    // glibc gives each thread that allocates an arena of its own, up to 8
    // per core, each reserving twice its largest mapped block (64 MiB on
    // 64-bit systems) however little of it is used.
    const uint64_t arena = uint64_t{2} * (uint64_t{4} << 20) * sizeof(long);
    std::size_t stack = std::size_t{8} << 20;
    std::size_t guard = 0;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_getguardsize(&defaults, &guard);
        pthread_attr_destroy(&defaults);
    }
    return arena + stack + std::max<std::size_t>(guard, 4096);
}

PoolOutcome runPool(long first, long last, unsigned workers,
                    const std::function<bool(long, std::string&)>& job, long progressStart,
                    long progressTotal) {
    PoolOutcome outcome;
    if (first >= last) {
        outcome.ok = true;
        return outcome;
    }
    Queue q;
    q.next = first;
    q.last = last;
    std::vector<std::thread> threads;
    std::string whyNot;
    threads.reserve(workers);
    q.retry.reserve(workers);
    for (unsigned k = 0; k < workers; ++k) {
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            ++q.alive;
        }
        try {
            threads.emplace_back(work, std::ref(q), std::cref(job));
        } catch (const std::system_error& e) {
            whyNot = e.what();
        } catch (const std::bad_alloc&) {
            whyNot = "out of memory";
        }
        if (!whyNot.empty()) {
            std::lock_guard<std::mutex> lock(q.mutex);
            --q.alive;
            break;  // go on with the workers that started
        }
    }
    if (threads.empty()) {
        outcome.error = "cannot start a worker thread (" + whyNot + ")";
        return outcome;
    }
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const auto began = std::chrono::steady_clock::now();
    const long count = last - first;
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        long shown = -1;
        while (q.done < count && !q.failed && q.alive > 0) {
            q.changed.wait_for(lock, std::chrono::milliseconds(100));
            if (terminal && q.done != shown) {
                shown = q.done;
                const std::chrono::duration<double> seconds =
                    std::chrono::steady_clock::now() - began;
                showProgress(progressStart + shown, progressTotal, shown, seconds.count());
            }
        }
    }
    for (std::thread& t : threads) t.join();
    if (terminal) std::fprintf(stderr, "\n");
    if (q.failed) {
        outcome.error = q.error;
    } else if (q.done < count) {
        outcome.error = "out of memory: no worker has room for another frame";
    } else {
        outcome.ok = true;
    }
    return outcome;
}

}  // namespace flaretool
