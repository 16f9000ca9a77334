#include "flare/fast/kept_scratch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace flare {

namespace {

constexpr int kKinds = static_cast<int>(ScratchKind::count);

// Only Windows' heap hands large blocks back to the system at every free;
// glibc's and emscripten's allocators reuse them, and there a kept block
// would only make a run's allocations depend on which thread drew first.
// FLARE_KEEP_SCRATCH keeps them anywhere (the tests of keeping use it).
#if defined(_WIN32) || defined(FLARE_KEEP_SCRATCH)
constexpr bool kKeep = true;
#else
constexpr bool kKeep = false;
#endif

// A block's usable bytes, stored before it; the header's size keeps the
// block aligned as malloc aligns it.
struct alignas(std::max_align_t) Header {
    std::size_t bytes;
};

Header* headerOf(void* data) {
    return static_cast<Header*>(data) - 1;
}

// Freed when the library is unloaded or the process ends.
struct KeptBlocks {
    std::atomic<Header*> blocks[kKinds] = {};
    ~KeptBlocks() { releaseKeptScratch(); }
};

KeptBlocks kept;

}  // namespace

KeptBuffer::~KeptBuffer() {
    reset();
}

bool KeptBuffer::take(ScratchKind what, std::size_t bytes) {
    reset();
    Header* block =
        kKeep ? kept.blocks[static_cast<int>(what)].exchange(nullptr, std::memory_order_acquire)
              : nullptr;
    if (block != nullptr && block->bytes < bytes) {
        std::free(block);
        block = nullptr;
    }
    if (block == nullptr) {
        if (bytes > SIZE_MAX - sizeof(Header)) return false;
        block = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
        if (block == nullptr) return false;
        block->bytes = bytes;
    }
    kind = what;
    data = block + 1;
    return true;
}

void KeptBuffer::reset() {
    if (data == nullptr) return;
    Header* block = headerOf(data);
    data = nullptr;
    Header* none = nullptr;
    if (!kKeep || !kept.blocks[static_cast<int>(kind)].compare_exchange_strong(
                      none, block, std::memory_order_release, std::memory_order_relaxed))
        std::free(block);
}

void releaseKeptScratch() {
    for (std::atomic<Header*>& block : kept.blocks) std::free(block.exchange(nullptr));
}

}  // namespace flare
