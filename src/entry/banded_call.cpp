/*
 * Runs a script with a hook that records its draws, then makes those draws in bands of rows, each
 * a job for the caller's runner. bandedFlareCall records and hands the list to drawInBands, which
 * estimates the work of each row, cuts the bands and passes drawBand to the runner. The jobs share
 * one read-only BandedDraw and write to one image without locks, because their row ranges do not
 * overlap.
 */
#include "entry/banded_call.h"

#include <flare/flare.h>

#include "entry/band_plan.h"
#include "entry/draw_recording.h"
#include "entry/flare_call.h"
#include "entry/float_environment.h"
#include "flare/fast/visible_draw.h"
#include "script/run_flare_script.h"
#include "util/owned.h"

namespace flare {

namespace {

// Bands a thread, so that a thread that finishes early takes another.
constexpr int32_t kBandsPerThread = 2;

struct BandedDraw {
    const ElementDraw* draws;
    int32_t count;
    const int32_t* starts;
    unsigned char* image;
    int32_t width;
    int32_t height;
};

void drawBand(void* context, int32_t band) {
    const BandedDraw& d = *static_cast<const BandedDraw*>(context);
    // The runner's threads carry whatever environment they were started
    // with; the draw's arithmetic needs the default one.
    FloatEnvironmentGuard defaultEnvironment;
    const int32_t from = d.starts[band];
    const int32_t to = d.starts[band + 1];
    for (int32_t i = 0; i < d.count; ++i)
        drawVisibleRows(d.draws[i], d.image, d.width, d.height, from, to);
}

}  // namespace

int32_t defaultBandCount(int32_t threads, int32_t imageHeight) {
    if (threads <= 1 || imageHeight <= 1) return 1;
    // Widened before multiplying, so that a huge thread count cannot overflow. With 8 threads,
    // 1080 rows give 16 bands and 10 rows give 10.
    const int64_t bands = static_cast<int64_t>(threads) * kBandsPerThread;
    int64_t limit = imageHeight < kMaxBands ? imageHeight : kMaxBands;
    return static_cast<int32_t>(bands < limit ? bands : limit);
}

void drawInBands(const ElementDraw* draws, int32_t count, unsigned char* image, int32_t width,
                 int32_t height, const BandRunner& runner, int32_t bands) {
    if (count <= 0 || image == nullptr || width <= 0 || height <= 0) return;
    if (bands <= 0) bands = defaultBandCount(runner.threads, height);
    if (bands > kMaxBands) bands = kMaxBands;
    // Begins as one band over all rows, so that a single band needs no plan.
    int32_t starts[kMaxBands + 1] = {0, height};
    BandedDraw banded{draws, count, starts, image, width, height};
    if (bands <= 1) {
        drawBand(&banded, 0);
        return;
    }
    // Without memory for the estimate, the bands are cut equal.
    MallocArray<int64_t> work;
    // The extra entry takes the subtraction for a draw that ends at the last row.
    if (work.allocate(static_cast<std::size_t>(height) + 1))
        estimateRowWork(draws, count, width, height, work.get());
    const int32_t made = cutBands(work.get(), height, bands, starts);
    if (runner.run == nullptr || made <= 1) {
        for (int32_t band = 0; band < made; ++band) drawBand(&banded, band);
    } else {
        // starts and banded live in this stack frame, so the runner must not return before its
        // last job has.
        runner.run(runner.context, made, drawBand, &banded);
    }
}

int32_t bandedFlareCall(MasterFlareList& list, const FlareParams* params, unsigned char* image,
                        const BandRunner& runner, int32_t bands, const ScriptOptions* options) {
    // Recording takes the one hook slot, so the caller's hook would not be called.
    if (options != nullptr && options->drawHook != nullptr)
        return flareCall(list, params, image, options);

    DrawRecording recording;
    ScriptOptions recordingOptions = options != nullptr ? *options : ScriptOptions{};
    recordingOptions.drawHook = DrawRecording::record;
    recordingOptions.drawContext = &recording;
    const int32_t result = flareCall(list, params, image, &recordingOptions);
    // After direct drawing the image already holds the blends; drawing again would apply them
    // twice.
    if (result == 0 && !recording.drewDirectly())
        drawInBands(recording.draws(), recording.count(), image, params->width, params->height,
                    runner, bands);
    return result;
}

}  // namespace flare
