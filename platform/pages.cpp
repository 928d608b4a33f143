// Anonymous page memory: mmap and munmap, huge pages asked for with
// madvise.
#include "platform/pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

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

}  // namespace platform
