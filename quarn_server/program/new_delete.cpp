// The server program's operator new and delete: small blocks through the
// calling thread's Block_cache (quarn_server/block_cache.h), the rest
// straight to malloc.  Left out of sanitized builds, whose own operators
// check every allocation.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstdlib>
#include <new>

#include "quarn_server/block_cache.h"

namespace {

using quarn_server::Block_cache;

constinit thread_local Block_cache tl_cache;
constinit thread_local bool tl_flusher_armed = false;

// Flushes the thread's cache when the thread ends.
struct Flusher {
  ~Flusher() { tl_cache.Flush(); }
};

Block_cache& cache() {
  if (!tl_flusher_armed) [[unlikely]] {
    tl_flusher_armed = true;
    thread_local Flusher flusher;
    (void)flusher;
  }
  return tl_cache;
}

void* allocate(std::size_t n) {
  for (;;) {
    void* p = n <= Block_cache::MAX_REQUEST ? cache().Take(n) : std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) [[likely]] return p;
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

void* allocate_nothrow(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }

void operator delete(void* p) noexcept { cache().Give(p, 0); }
void operator delete[](void* p) noexcept { cache().Give(p, 0); }
void operator delete(void* p, std::size_t n) noexcept { cache().Give(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { cache().Give(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { cache().Give(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { cache().Give(p, 0); }

#endif
