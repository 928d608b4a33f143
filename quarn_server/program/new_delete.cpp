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

// Before the thread's first kept block: its flush at the thread's end.
void arm_flusher() {
  if (tl_flusher_armed) return;
  tl_flusher_armed = true;
  thread_local Flusher flusher;
  (void)flusher;
}

[[gnu::noinline]] void* allocate_slow(std::size_t n) {
  arm_flusher();
  for (;;) {
    void* p = n <= Block_cache::MAX_REQUEST ? tl_cache.Take(n) : std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) return p;
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

inline void* allocate(std::size_t n) {
  if (n <= Block_cache::MAX_REQUEST) [[likely]] {
    if (void* p = tl_cache.Try_take(Block_cache::Class_of_request(n))) return p;
  }
  return allocate_slow(n);
}

void* allocate_nothrow(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}

[[gnu::noinline]] void release_slow(void* p, std::size_t c) {
  arm_flusher();
  tl_cache.Give(p, c);
}

inline void release(void* p) {
  if (p == nullptr) return;
  const std::size_t c = Block_cache::Class_of_block(p);
  if (c == 0 || !tl_cache.Try_give(p, c)) release_slow(p, c);
}

inline void release_sized(void* p, std::size_t n) {
  if (p == nullptr) return;
  if (n == 0 || n > Block_cache::MAX_REQUEST) [[unlikely]] return release(p);
  const std::size_t c = Block_cache::Class_of_request(n);
  if (!tl_cache.Try_give(p, c)) release_slow(p, c);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t n) noexcept { release_sized(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { release_sized(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
