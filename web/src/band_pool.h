// The threads a render of the module with threads draws its bands on: a
// pool started once, at the first render that asks for more than one
// thread, and kept for the module's life.
#pragma once

#include <cstdint>

#include "entry/banded_call.h"

namespace flareweb {

// The most threads a render uses, the calling one included.
inline constexpr int32_t kMaxThreads = 16;

// Sets how many threads later renders use, the calling one included (1 to
// kMaxThreads; other values are brought into that range), starting pool
// threads when more are needed. Returns the number now in use, which is
// fewer when threads could not be started.
int32_t useThreads(int32_t threads);

// The runner over the pool's threads and the calling one, as many as
// useThreads set; a runner of one thread (the calling one) before that.
flare::BandRunner bandRunner();

}  // namespace flareweb
