// The body of DoFlare drawn on several threads at once, for the tools: the
// same bytes as flareCall, on a pool of threads that the caller owns.
//
// How it works: the script runs once, as flareCall runs it, but each
// drawflare is recorded instead of drawn (the element, which keeps its map,
// and the position, size, aspect, turn and tint it is drawn with). Then the
// image's rows are cut into bands of about equal estimated work (the cells
// each draw computes in them; a flare is concentrated, so equal bands would
// leave threads idle), and each band draws its rows of every recorded draw,
// in script order. A pixel lies in exactly one band, and so sees the same
// blends in the same order as in flareCall: the bytes are the same for any
// number of bands and threads.
//
// Threads: the library starts none. The caller hands a runner, a function
// that runs numbered jobs on its own threads (see BandRunner); the draws'
// elements are only read while the jobs run. The whole call, recording and
// jobs, must not overlap another call on the same list, as for flareCall.
//
// Memory: the record takes 40 bytes a draw, and the band plan 8 bytes an
// image row. When the record cannot grow, the draws recorded so far are
// drawn at once on the calling thread and the rest as the script reaches
// them, as flareCall draws; when the plan's memory cannot be obtained, the
// bands are cut equal. Each band's draw takes working memory of its own
// (bounded by the visible width of the element, or a turned element's tile,
// as in flareCall); a band that cannot get it leaves that element undrawn in
// its rows, as flareCall leaves a whole element undrawn.
#pragma once

#include <cstdint>

struct FlareParams;

namespace flare {

class MasterFlareList;
struct ScriptOptions;
struct ElementDraw;

// One band's share of the draw: called with the context the call passes
// and the band's number.
using BandJob = void (*)(void* jobContext, int32_t band);

// Runs job(jobContext, band) once for every band from 0 to bands - 1, on any
// of the runner's threads, in any order and as many at once as it likes, and
// returns when every one has returned. It must run every band exactly once
// (a runner whose threads cannot be started runs the bands on the calling
// thread). The call's floating-point environment is set by each job itself.
using BandRunFunction = void (*)(void* runnerContext, int32_t bands, BandJob job, void* jobContext);

struct BandRunner {
    // Null: the bands are drawn one after another on the calling thread.
    BandRunFunction run = nullptr;
    void* context = nullptr;
    // How many bands the runner draws at once: decides the number of bands
    // when the call is not given one.
    int32_t threads = 1;
};

// Bands beyond this many are not cut (each band costs a little setting up
// of every element it crosses).
inline constexpr int32_t kMaxBands = 1024;

// The number of bands a call cuts for a runner of the given threads, when it
// is not given one: one for a single thread, otherwise a few a thread, so
// that a thread that finishes early takes another; never more than the
// image's rows or kMaxBands.
int32_t defaultBandCount(int32_t threads, int32_t imageHeight);

// As flareCall (same checks, same return value, same bytes, same changes to
// the list), the draws made in bands of rows: bands of them, or
// defaultBandCount(runner.threads, height) when bands is 0 or less. The
// options are the script's, as for flareCall; a drawHook in them is honoured
// by drawing as flareCall does, on the calling thread alone.
int32_t bandedFlareCall(MasterFlareList& list, const FlareParams* params, unsigned char* image,
                        const BandRunner& runner, int32_t bands = 0,
                        const ScriptOptions* options = nullptr);

// Makes the draws (see flare/fast/visible_draw.h), in order, in bands of
// rows as bandedFlareCall makes a script's: the bytes of drawing each with
// drawVisible one after another. For a caller that sets its elements up
// itself (a contact sheet of them) rather than through a script.
void drawInBands(const ElementDraw* draws, int32_t count, unsigned char* image, int32_t width,
                 int32_t height, const BandRunner& runner, int32_t bands = 0);

}  // namespace flare
