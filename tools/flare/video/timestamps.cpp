/*
 * Collects frame timestamps from a descriptor on a background thread and hands them out by frame
 * index. After start, readAll splits the bytes into lines for take, which appends to values, while
 * get blocks until its index exists or the stream has ended. One mutex guards values, timeBase and
 * ended.
 */
#include "timestamps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace flaretool {

void Timestamps::start(int fd) {
    thread = std::thread([this, fd] { readAll(fd); });
}

// Blocks until read reports end of file or an error, so the pipe's write end has to be closed
// first.
void Timestamps::join() {
    if (thread.joinable()) thread.join();
}

bool Timestamps::get(long i, int64_t& pts, Rational& base) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return static_cast<long>(values.size()) > i || ended; });
    if (static_cast<long>(values.size()) <= i) return false;
    pts = values[static_cast<size_t>(i)];
    base = timeBase;
    return true;
}

void Timestamps::readAll(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t nl;
        // A read may stop in the middle of a line; the rest waits in pending.
        while ((nl = pending.find('\n')) != std::string::npos) {
            take(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
}

void Timestamps::take(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    long long num = 0, den = 0;
    if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) == 2 && num > 0 && den > 0) {
        timeBase = {num, den};
        return;
    }
    if (line.empty() || line[0] == '#') return;
    // "stream, dts, pts, duration, size, checksum"
    long long stream = 0, dts = 0, pts = 0;
    if (std::sscanf(line.c_str(), "%lld, %lld, %lld", &stream, &dts, &pts) == 3) {
        values.push_back(pts);
        changed.notify_all();
    }
}

__extension__ typedef __int128 Wide;

int64_t nanoseconds(int64_t pts, const Rational& base) {
    // The product can exceed 64 bits. With base 1/30000, pts 2 is 66666.67 and comes back as
    // 66667; halves round away from zero.
    const Wide n = static_cast<Wide>(pts) * base.num * 1000000000;
    const Wide half = base.den / 2;
    return static_cast<int64_t>(n >= 0 ? (n + half) / base.den : -((-n + half) / base.den));
}

}  // namespace flaretool
