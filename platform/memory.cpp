#include "platform/memory.h"

#include <malloc.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

int Bound_allocator_arenas(int n) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The operator's own bound, read by the C library at its start, stays.
  if (const char* env = std::getenv("MALLOC_ARENA_MAX"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (*end == '\0' && v > 0 && v <= 1024) return static_cast<int>(v);
  }
  (void)::mallopt(M_ARENA_MAX, n);
  return n;
#else
  (void)n;
  return 0;
#endif
}

int Make_allocator_arenas(int n) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The main thread has the main arena; each helper's first allocation,
  // made while the others hold theirs, takes a new one.  Their arenas go to
  // the allocator's free list when they end, for the next threads.
  if (n <= 1) return 0;
  std::mutex mu;
  std::condition_variable cv;
  size_t allocated = 0;
  bool done = false;
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<size_t>(n - 1));
    for (int i = 1; i < n; ++i)
      helpers.emplace_back([&] {
        // Held in a volatile, so that the compiler keeps the pair of
        // malloc and free it could otherwise drop as unused.
        void* volatile p = std::malloc(64);
        std::unique_lock lk(mu);
        ++allocated;
        cv.notify_all();
        cv.wait(lk, [&] { return done; });
        lk.unlock();
        std::free(p);
      });
  } catch (const std::exception&) {
    // A thread the host refuses: the arenas of those made.
  }
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return allocated == helpers.size(); });
    done = true;
  }
  cv.notify_all();
  for (auto& t : helpers) t.join();
  return static_cast<int>(helpers.size());
#else
  (void)n;
  return 0;
#endif
}

uint64_t Address_space_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(r.rlim_cur);
}

uint64_t Mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmSize:", 7) == 0 && std::sscanf(line + 7, "%llu", &kb) == 1) break;
  std::fclose(f);
  return static_cast<uint64_t>(kb) * 1024;
}

}  // namespace platform
