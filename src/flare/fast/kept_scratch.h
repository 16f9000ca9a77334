// Working memory a draw keeps for the next one. A Windows heap takes every
// block above about half a megabyte fresh from the system, and gives back
// the pages of large free runs, so a host that draws again and again would
// fault the same pages in at every draw. A block kept here is reused
// instead. Elsewhere the allocator reuses freed blocks itself, and the
// blocks are taken and freed as they come (FLARE_KEEP_SCRATCH keeps them
// there too).
//
// One block of each kind is kept for the whole process, the largest asked
// for so far. A draw takes it (or allocates its own when it is too small, or
// when another draw on another thread holds it) and gives it back when done;
// a block given back while another is kept is freed. Taking and giving are
// lock-free, so draws on several threads stay independent.
#pragma once

#include <cstddef>
#include <type_traits>

namespace flare {

enum class ScratchKind {
    turnedTiles,  // a turned draw's box and tile rows
    resizedRows,  // ResizedRows' source rows and column reads
    count
};

// Frees every kept block (tests use it to see a draw allocate its own).
void releaseKeptScratch();

// At least bytes of plain memory (uninitialised: it holds whatever the last
// draw left), aligned as malloc aligns, for one draw.
class KeptBuffer {
  public:
    KeptBuffer() = default;
    ~KeptBuffer();
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;

    // Takes the kept block of kind when it holds bytes, else allocates.
    // False when memory runs out.
    bool take(ScratchKind kind, std::size_t bytes);
    // Gives the block back to be kept (or frees it).
    void reset();

    void* get() const { return data; }

  private:
    ScratchKind kind = ScratchKind::count;
    void* data = nullptr;
};

// A T of plain memory from the kept block of its kind.
template <class T, ScratchKind kind>
class KeptScratch {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "plain memory only: it holds whatever the last draw left");

  public:
    KeptScratch() { buffer.take(kind, sizeof(T)); }

    // Null when memory ran out.
    T* get() const { return static_cast<T*>(buffer.get()); }

  private:
    KeptBuffer buffer;
};

}  // namespace flare
