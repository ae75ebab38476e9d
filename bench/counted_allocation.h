// Every malloc, calloc and realloc of the process, counted: the benchmark
// program defines those functions itself (bench/counted_allocation.cpp), so
// that the calls of every library in the process reach it, the lz4 library
// and the JSON parsers included, as do operator new's, and hands each on to
// the C library's own. Linux with glibc only, as the program is.
//
// Thread contract: any thread; the count is process-wide.
#pragma once

#include <cstdint>

namespace handcast::bench {

// Calls of malloc, calloc and realloc (and of the aligned allocations) since
// the process started.
std::uint64_t AllocationCount();

}  // namespace handcast::bench
