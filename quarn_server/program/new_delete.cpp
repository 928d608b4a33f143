// The server program's operator new and delete.  Optimised builds: small
// blocks through the calling thread's Block_cache (quarn_server/
// block_cache.h), the rest straight to malloc.  Sanitized builds keep the
// sanitizer's allocator, which checks every allocation, and only put the
// failures in front of it.
//
// Either way an allocation the allocator refuses, or one a test armed to
// fail (quarn/out_of_memory.h), throws std::bad_alloc, unless a change that
// must not fail half way is under way on the thread: then it waits for
// memory and is tried again, and the server stops with one line when
// none comes.  At a thread's end the cache is flushed by a
// clean-up registered without allocating (platform/thread_exit.h): glibc
// ends the process when it cannot allocate the record of a thread_local's
// destructor, which a thread's first allocation would otherwise need.
#include <cstdlib>
#include <new>

#include "quarn/out_of_memory.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include "platform/thread_exit.h"
#include "quarn_server/block_cache.h"

namespace {

using quarn_server::Block_cache;

constinit thread_local Block_cache tl_cache;
constinit thread_local bool tl_flusher_armed = false;

// Before the thread's first kept block: its flush at the thread's end.  A
// thread whose flush cannot be registered keeps no block at all.
void arm_flusher() {
  if (tl_flusher_armed) return;
  tl_flusher_armed = true;
  if (!platform::At_thread_exit([](void*) { tl_cache.Flush(); }, nullptr)) tl_cache.Flush();
}

[[gnu::noinline]] void* allocate_slow(std::size_t n) {
  bool fail = quarn::Allocation_fails_for_testing();
  arm_flusher();
  for (unsigned attempt = 0;; ++attempt) {
    void* p = fail ? nullptr : n <= Block_cache::MAX_REQUEST ? tl_cache.Take(n) : std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) return p;
    if (std::new_handler h = std::get_new_handler()) {
      h();
    } else if (!quarn::Retry_refused_allocation(attempt)) {
      throw std::bad_alloc();
    }
    fail = quarn::Allocation_fails_for_testing();
  }
}

inline void* allocate(std::size_t n) {
  if (n <= Block_cache::MAX_REQUEST && !quarn::g_allocation_failures_armed) [[likely]] {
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

#else

// The sanitizer's own nothrow operators allocate (and its delete frees):
// with allocator_may_return_null, the server's default there, they answer
// null where its throwing ones would end the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

void* allocate(std::size_t n, bool array) {
  for (unsigned attempt = 0;; ++attempt) {
    void* p = quarn::Allocation_fails_for_testing() ? nullptr
              : array                               ? ::operator new[](n, std::nothrow)
                                                    : ::operator new(n, std::nothrow);
    if (p != nullptr) [[likely]]
      return p;
    if (!quarn::Retry_refused_allocation(attempt)) throw std::bad_alloc();
  }
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n, false); }
void* operator new[](std::size_t n) { return allocate(n, true); }

#endif
