#include "support/counting_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VELTO_SANITIZER_ALLOCATOR 1
#endif
#endif

#if !defined(VELTO_SANITIZER_ALLOCATOR) && defined(__GLIBC__)

namespace {
std::atomic<long> g_calls{0};
void Count() { g_calls.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

// glibc's allocator under the names it keeps for this. Every form left out
// here (valloc, pvalloc) still ends in the same allocator, so any free fits.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) noexcept {
  Count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) noexcept {
  Count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) noexcept {
  Count();
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  Count();
  // What glibc's own posix_memalign refuses.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) noexcept {
  Count();
  return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) noexcept {
  Count();
  return __libc_memalign(alignment, n);
}
}

namespace velto_test {
long MallocCalls() { return g_calls.load(std::memory_order_relaxed); }
}  // namespace velto_test

#else

namespace velto_test {
long MallocCalls() { return -1; }
}  // namespace velto_test

#endif
