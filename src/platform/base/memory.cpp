#include "platform/base/memory.h"

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto {

size_t ReturnPages(void* data, size_t bytes) {
#if defined(__linux__)
  // The allocator's free-list links and footers live in the block's first
  // and last words.
  constexpr uintptr_t kEdge = 64;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (data == nullptr || bytes < 2 * kEdge + page) return 0;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (begin + kEdge + page - 1) & ~(page - 1);
  const uintptr_t to = (begin + bytes - kEdge) & ~(page - 1);
  if (to <= from || madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) {
    return 0;
  }
  return to - from;
#else
  (void)data;
  (void)bytes;
  return 0;
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace velto
