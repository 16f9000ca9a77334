// The decoder's timestamps: one line a frame on a pipe of their own (ffmpeg's
// framecrc), read on a thread of their own as they come, so that the
// decoder never waits on them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source.h"

namespace flaretool {

class Timestamps {
  public:
    Timestamps() = default;
    Timestamps(const Timestamps&) = delete;
    Timestamps& operator=(const Timestamps&) = delete;
    ~Timestamps() { join(); }
    // Reads fd to its end on a new thread.
    void start(int fd);
    void join();
    // The pts of frame i, in the time base; false when the stream ended first.
    bool get(long i, int64_t& pts, Rational& base);

  private:
    void readAll(int fd);
    void take(const std::string& line);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> values;
    Rational timeBase{1, 1000};
    bool ended = false;
    std::thread thread;
};

// pts in the time base as nanoseconds, rounded to the nearest.
int64_t nanoseconds(int64_t pts, const Rational& base);

}  // namespace flaretool
