#pragma once

#include <malloc.h>

#include <cstddef>

namespace tallisk::bench {

// Bytes the allocator has handed out and not had back: what benchmarks report as held.
inline std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace tallisk::bench
