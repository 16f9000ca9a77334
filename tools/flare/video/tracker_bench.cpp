// The tracker's own cost per frame: a 1080p frame of dark noise with a
// bright disc moving across it, followed for 300 frames; prints the median
// milliseconds a frame and where the light ended up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "video/tracker.h"

int main() {
    const int width = 1920, height = 1080, frames = 300, radius = 30;
    std::vector<unsigned char> noise(static_cast<size_t>(width) * height * 3);
    uint32_t state = 1;
    for (unsigned char& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<unsigned char>(state >> 27);  // 0-31
    }
    flaretool::Tracker tracker(width, height, flaretool::TrackerSettings{});
    std::vector<double> times;
    std::vector<unsigned char> frame;
    flaretool::TrackPoint point;
    int cx = 0, cy = 0;
    for (int k = 0; k < frames; ++k) {
        frame = noise;
        cx = 200 + 5 * k, cy = 300 + k;
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    std::memset(&frame[(static_cast<size_t>(y) * width + x) * 3], 255, 3);
        const auto start = std::chrono::steady_clock::now();
        point = tracker.step(frame.data(), false);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        times.push_back(took.count());
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "tracker: %.2f ms a 1080p frame (median of %d); light at %.1f,%.1f, disc at %d,%d\n",
        times[times.size() / 2], frames, point.x, point.y, cx, cy);
    return 0;
}
