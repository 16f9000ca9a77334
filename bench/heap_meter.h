// Counts the bytes that the core library holds from malloc, through the
// linker's --wrap of malloc, calloc, realloc and free in the benchmark
// binary, so that a call's peak working memory can be read off.
#pragma once

#include <cstddef>

namespace bench {

// Starts a measurement: the peak restarts from what is held now.
void heapMark();
// The most bytes held above the mark since heapMark.
std::size_t heapPeakSinceMark();

}  // namespace bench
