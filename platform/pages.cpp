// Anonymous page memory: mmap and munmap, huge pages asked for with
// madvise.
#include "platform/pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr size_t kHuge = size_t{2} << 20;

size_t rounded(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }

}  // namespace

void* Map_pages(size_t bytes) {
  const size_t size = rounded(bytes == 0 ? 1 : bytes);
  // Mapped with room to spare, then trimmed to a 2 MB boundary.
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (base + kHuge - 1) / kHuge * kHuge;
  if (aligned > base) (void)munmap(raw, aligned - base);
  const uintptr_t end = base + size + kHuge;
  if (end > aligned + size) (void)munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the mapping works the same.
  (void)madvise(p, size, MADV_HUGEPAGE);
#endif
  return p;
}

void Unmap_pages(void* p, size_t bytes) {
  if (p != nullptr) (void)munmap(p, rounded(bytes == 0 ? 1 : bytes));
}

void Free_pages_lazily(void* p, size_t bytes) {
  if (p == nullptr) return;
#ifdef MADV_FREE
  (void)madvise(p, rounded(bytes == 0 ? 1 : bytes), MADV_FREE);
#endif
}

namespace {

struct Page_pool {
  std::mutex mutex;
  std::vector<std::pair<void*, size_t>> blocks;  // mapping, bytes
  size_t bytes = 0;
};
Page_pool& Pool() {
  static Page_pool* pool = new Page_pool;  // never destroyed: threads may use it at exit
  return *pool;
}

}  // namespace

void* Take_pooled_pages(size_t bytes, size_t* got) {
  Page_pool& pool = Pool();
  // A block four times too large stays for a user of its size: its pages
  // would be wasted here, and that user would fault in fresh ones.
  const size_t largest = 4 * rounded(bytes == 0 ? 1 : bytes);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    size_t best = pool.blocks.size();
    for (size_t i = 0; i < pool.blocks.size(); i++)
      if (pool.blocks[i].second >= bytes && pool.blocks[i].second <= largest &&
          (best == pool.blocks.size() || pool.blocks[i].second < pool.blocks[best].second))
        best = i;
    if (best < pool.blocks.size()) {
      const auto [p, n] = pool.blocks[best];
      pool.blocks.erase(pool.blocks.begin() + static_cast<std::ptrdiff_t>(best));
      pool.bytes -= n;
      *got = n;
      return p;
    }
  }
  *got = bytes;
  return Map_pages(bytes);
}

void Give_pooled_pages(void* p, size_t bytes) {
  if (p == nullptr) return;
  Page_pool& pool = Pool();
  if (bytes <= POOLED_PAGES_MAX_BYTES) {
    Free_pages_lazily(p, bytes);
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.bytes + bytes <= POOLED_PAGES_MAX_BYTES) {
      pool.blocks.emplace_back(p, bytes);
      pool.bytes += bytes;
      return;
    }
  }
  Unmap_pages(p, bytes);
}

}  // namespace platform
