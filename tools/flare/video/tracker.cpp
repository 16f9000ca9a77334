/*
 * Finds one light in each frame and keeps an estimate of its position, velocity and strength. For
 * every frame, step samples the luma, picks a threshold from its histogram, has findBlobs join the
 * bright samples, chooses one blob and has refine measure it on all pixels. The first blob taken
 * sets the reference area and peak against which later ones are judged. State carries over from
 * call to call, so frames must be given in order, in the size passed to the constructor.
 */
#include "tracker.h"

#include <algorithm>
#include <cmath>

namespace flaretool {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kStep = 2;  // every second pixel of every second row is searched

// BT.601 luma of one pixel, from the high byte of 16-bit samples.
inline int lumaOf(const unsigned char* p, bool sixteen) {
    // The weights add up to 256, so white gives 255 and the result fits both a uint8_t and the
    // 256-entry histogram. Little-endian samples hold their high bytes at offsets 1, 3 and 5.
    if (sixteen) return (29 * p[1] + 150 * p[3] + 77 * p[5]) >> 8;
    return (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
}

// Returns the root of i's set, halving the path on the way. Unions hang the larger root below the
// smaller, so a root is the lowest label of its set.
int find(std::vector<int>& parent, int i) {
    while (parent[static_cast<size_t>(i)] != i) {
        parent[static_cast<size_t>(i)] =
            parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        i = parent[static_cast<size_t>(i)];
    }
    return i;
}

}  // namespace

Tracker::Tracker(int width_, int height_, const TrackerSettings& settings_)
    : width(width_), height(height_), settings(settings_) {
    x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (settings.hasRegion) {
        x0 = std::clamp(settings.region[0], 0, width);
        y0 = std::clamp(settings.region[1], 0, height);
        // The lower bound x0 leaves a reversed region empty instead of negative in size.
        x1 = std::clamp(settings.region[2], x0, width);
        y1 = std::clamp(settings.region[3], y0, height);
    }
    // Rounded up: 5 pixels give 3 samples, at offsets 0, 2 and 4.
    columns = (x1 - x0 + kStep - 1) / kStep;
    rows = (y1 - y0 + kStep - 1) / kStep;
    luma.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
}

void Tracker::findBlobs(bool) {
    blobs.clear();
    parent.clear();
    // The runs of the previous sample row: first column, last column, label.
    struct Run {
        int from, to, label;
    };
    std::vector<Run> previous, current;
    std::vector<Blob> parts;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = luma.data() + static_cast<size_t>(r) * static_cast<size_t>(columns);
        current.clear();
        size_t p = 0;
        for (int c = 0; c < columns;) {
            if (row[c] < threshold) {
                ++c;
                continue;
            }
            const int from = c;
            Blob part;
            while (c < columns && row[c] >= threshold) {
                part.sumX += x0 + c * kStep;
                part.peak = std::max<int>(part.peak, row[c]);
                ++part.area;
                ++c;
            }
            const int to = c - 1;
            const int py = y0 + r * kStep;
            part.sumY = static_cast<double>(py) * static_cast<double>(part.area);
            part.x0 = x0 + from * kStep, part.x1 = x0 + to * kStep, part.y0 = part.y1 = py;
            const int label = static_cast<int>(parts.size());
            parts.push_back(part);
            parent.push_back(label);
            // Joined with the runs above that touch it, corners included.
            while (p < previous.size() && previous[p].to < from - 1) ++p;
            // p itself stays put, since a wide run above may also touch the next run of this row.
            // For a run from 5 to 7, runs above that end at 4 or start at 8 still touch it.
            for (size_t q = p; q < previous.size() && previous[q].from <= to + 1; ++q) {
                const int a = find(parent, label), b = find(parent, previous[q].label);
                if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
            }
            current.push_back({from, to, label});
        }
        std::swap(previous, current);
    }
    std::vector<int> slot(parts.size(), -1);
    // The root's own part is met before the rest of its set, so it founds the blob and later parts
    // are added to it.
    for (size_t i = 0; i < parts.size(); ++i) {
        const int root = find(parent, static_cast<int>(i));
        int& s = slot[static_cast<size_t>(root)];
        if (s < 0) {
            s = static_cast<int>(blobs.size());
            blobs.push_back(parts[i]);
            continue;
        }
        Blob& b = blobs[static_cast<size_t>(s)];
        const Blob& part = parts[i];
        b.sumX += part.sumX, b.sumY += part.sumY, b.area += part.area;
        b.peak = std::max(b.peak, part.peak);
        b.x0 = std::min(b.x0, part.x0), b.x1 = std::max(b.x1, part.x1);
        b.y0 = std::min(b.y0, part.y0), b.y1 = std::max(b.y1, part.y1);
    }
    for (Blob& b : blobs) {
        // Measured against the whole picture, not the searched region. At width 1920, with even
        // columns sampled, the last one is 1918, which counts as the edge.
        b.edge = b.x0 < kStep || b.y0 < kStep || b.x1 >= width - kStep || b.y1 >= height - kStep;
        b.cx = b.sumX / static_cast<double>(b.area);
        b.cy = b.sumY / static_cast<double>(b.area);
    }
}

// Replaces the centre taken from samples with one taken from every pixel at or above the
// threshold, and sets fullArea to their count. The box is widened because the light may reach
// pixels between samples, but stays inside the searched rectangle.
void Tracker::refine(Blob& b, const unsigned char* bgr, bool sixteen) const {
    // Every pixel of the blob's box, one sample's spacing around it.
    const int bx0 = std::max(x0, b.x0 - kStep), bx1 = std::min(x1 - 1, b.x1 + kStep);
    const int by0 = std::max(y0, b.y0 - kStep), by1 = std::min(y1 - 1, b.y1 + kStep);
    const size_t pixel = sixteen ? 6 : 3;
    double sx = 0, sy = 0, n = 0;
    for (int py = by0; py <= by1; ++py) {
        const unsigned char* row =
            bgr + (static_cast<size_t>(py) * static_cast<size_t>(width)) * pixel;
        for (int px = bx0; px <= bx1; ++px)
            if (lumaOf(row + static_cast<size_t>(px) * pixel, sixteen) >= threshold) {
                sx += px, sy += py, n += 1;
            }
    }
    if (n > 0) b.cx = sx / n, b.cy = sy / n;
    b.fullArea = n > 0 ? n : static_cast<double>(b.area * kStep * kStep);
}

TrackPoint Tracker::step(const unsigned char* bgr, bool sixteen) {
    const size_t pixel = sixteen ? 6 : 3;
    long histogram[256] = {};
    for (int r = 0; r < rows; ++r) {
        const unsigned char* src =
            bgr + (static_cast<size_t>(y0 + r * kStep) * static_cast<size_t>(width) +
                   static_cast<size_t>(x0)) *
                      pixel;
        uint8_t* out = luma.data() + static_cast<size_t>(r) * static_cast<size_t>(columns);
        for (int c = 0; c < columns; ++c) {
            const int l = lumaOf(src + static_cast<size_t>(c) * kStep * pixel, sixteen);
            out[c] = static_cast<uint8_t>(l);
            ++histogram[l];
        }
    }
    // The brightest share of the samples, never below the floor.
    const double wanted = std::max(1.0, settings.fraction * static_cast<double>(luma.size()));
    // A 1920x1080 picture has 518400 samples, so a fraction of 0.002 asks for 1037 of them; level
    // falls until that many are at least as bright.
    long count = 0;
    int level = 255;
    for (; level > 0; --level) {
        count += histogram[level];
        if (static_cast<double>(count) >= wanted) break;
    }
    // Once a light is taken, one as bright as it stays a candidate even when
    // it is not the brightest source; a source picked by a start point need
    // only reach the floor.
    if (acquired) level = std::min(level, referencePeak * 9 / 10);
    if (!acquired && settings.hasStart) level = 0;
    threshold = std::max(level, static_cast<int>(std::ceil(settings.floor)));
    // At least 1, so that black samples never form a blob.
    threshold = std::clamp(threshold, 1, 255);
    findBlobs(sixteen);

    TrackPoint point;
    const Blob* taken = nullptr;
    if (!acquired) {
        double best = -1;
        for (const Blob& b : blobs) {
            if (b.area < 2) continue;
            double score;
            if (settings.hasStart) {
                const double d = std::hypot(b.cx - settings.startX, b.cy - settings.startY);
                // The large constant keeps the score above the initial -1, so the blob nearest the
                // start point wins.
                score = 1e12 - d;
            } else {
                // Peak decides; area only breaks ties between equally bright blobs.
                score = b.peak * 1e9 + static_cast<double>(b.area);
            }
            if (score > best) best = score, taken = &b;
        }
        if (taken == nullptr) return point;
        // A copy, because refine changes the blob and taken points to const.
        Blob b = *taken;
        refine(b, bgr, sixteen);
        acquired = true;
        atEdge = b.edge;
        x = b.cx, y = b.cy, vx = 0, vy = 0;
        referenceArea = b.fullArea;
        referencePeak = b.peak;
        lost = 0;
        intensity = 1;
        point.found = true;
        point.x = x, point.y = y, point.intensity = intensity;
        return point;
    }

    const double px = x + vx, py = y + vy;
    const double radius = std::sqrt(referenceArea / kPi);
    // With a gate of 4, a radius of 30 and a speed of 5 this is 120 + 5 + 4 = 129 pixels. The last
    // term allows for the coarse sampling.
    const double gate = settings.gate * radius + std::hypot(vx, vy) + 2 * kStep;
    // Grows by one radius for each frame lost, as the prediction gets less certain: after 3 such
    // frames, 129 becomes 219.
    const double search = gate + static_cast<double>(lost) * radius;
    const bool offPicture =
        px < -radius || py < -radius || px > width + radius || py > height + radius;
    double nearest = 1e300;
    for (const Blob& b : blobs) {
        const double d = std::hypot(b.cx - px, b.cy - py);
        bool accept = d <= gate;
        if (!accept && lost > 0) {
            // Each sample stands for four pixels, which makes the area comparable with
            // referenceArea.
            const double area = static_cast<double>(b.area * kStep * kStep);
            const bool lightSized = area >= 0.5 * referenceArea && area <= 2 * referenceArea &&
                                    b.peak * 10 >= referencePeak * 9;
            accept = (lightSized && d <= search) || (b.edge && (offPicture || d <= search));
        }
        if (accept && d < nearest) nearest = d, taken = &b;
    }
    point.found = true;
    if (taken == nullptr) {
        // Hidden inside the picture: dark; outside it: shining still.
        x = px, y = py;
        ++lost;
        // Otherwise the last intensity is kept. found stays true either way, since the light was
        // acquired earlier.
        if (!offPicture && !atEdge) intensity = 0;
        point.x = x, point.y = y, point.intensity = intensity;
        return point;
    }
    Blob b = *taken;
    refine(b, bgr, sixteen);
    // The share of the light still seen; it drives both the intensity and how far the measured
    // centre is believed.
    const double visible = b.fullArea / referenceArea;
    const double rx = b.cx - px, ry = b.cy - py;
    atEdge = b.edge;
    if (b.edge) {
        // Cut by the picture's edge: its centre lies beyond what is seen, on
        // the path it came along.
        const double w = lost > 0 ? 1 : 0.25;
        // While the light is being followed, only a quarter of the offset is applied, as the cut
        // blob's centre is biased inwards. After a loss the prediction is the weaker guide, so the
        // blob's centre is taken whole.
        x = px + w * rx, y = py + w * ry;
        intensity = 1;
    } else if (visible >= 0.9 || lost > 0) {
        x = b.cx, y = b.cy;
        // Half the prediction error goes into the velocity: a light that starts to move 5 pixels a
        // frame gives 2.5, then 3.75. After a loss the error has built up over several frames and
        // would distort it.
        if (lost == 0) vx += 0.5 * rx, vy += 0.5 * ry;
        // The reference only grows, so a light being covered is still compared with its full size.
        if (visible > 1) referenceArea = b.fullArea;
        // Fully dark at 10% visible, half strength at 50% and full from 90%.
        intensity = std::clamp((visible - 0.1) / 0.8, 0.0, 1.0);
    } else {
        // Partly hidden: the visible part's centre is off the light's.
        const double w = std::clamp((visible - 0.3) / 0.6, 0.0, 1.0);
        // At 60% visible half the offset is applied; at 30% or less the prediction stands alone.
        // The velocity is not updated from such a biased centre.
        x = px + w * rx, y = py + w * ry;
        intensity = std::clamp((visible - 0.1) / 0.8, 0.0, 1.0);
    }
    // Cleared only here because the branches above still need to know whether the light was lost.
    lost = 0;
    point.x = x, point.y = y, point.intensity = intensity;
    return point;
}

}  // namespace flaretool
