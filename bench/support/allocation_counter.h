// Heap allocations made by this process so far: every benchmark program
// replaces operator new with a counting one (support/allocation_counter.cpp),
// so a benchmark can report allocations per operation.
#pragma once

#include <cstdint>

namespace velto::bench {

int64_t AllocationCount();

}  // namespace velto::bench
