// Anonymous page memory for large work areas (the groups of a grouping
// pass): zeroed, aligned to 2 MB, huge pages asked for, so that filling
// tens of megabytes costs a few dozen page faults instead of thousands.
// Address space that is never touched costs nothing.
#pragma once

#include <cstddef>

namespace platform {

// A zeroed mapping of bytes (rounded up to 2 MB), aligned to 2 MB; throws
// std::bad_alloc when the system refuses.
void* Map_pages(size_t bytes);
// Gives back a mapping of Map_pages of that size (null is ignored).
void Unmap_pages(void* p, size_t bytes);
// Lets the system take back the pages of a mapping of Map_pages when it
// runs short of memory, while they stay mapped: until then a later write
// finds them in place, without a page fault; afterwards it gets zeroed
// pages.  Their content is undefined from here on.
void Free_pages_lazily(void* p, size_t bytes);

// A process-wide pool of such mappings, for work areas that every large
// statement needs again (the groups of a grouping pass, the page buffers of
// a write cache): a block given back waits there, lazily freed, so that the
// next user finds its pages in place instead of faulting in fresh ones.
// At most POOLED_PAGES_MAX_BYTES (mapped sizes) wait in it.
inline constexpr size_t POOLED_PAGES_MAX_BYTES = size_t{256} << 20;
// A block of at least `bytes` (the smallest in the pool that fits and is
// at most four times that size, else a new mapping); *got: its size in bytes, to give back.  Its content is
// undefined: a block from the pool holds its last user's bytes.
void* Take_pooled_pages(size_t bytes, size_t* got);
// Gives a block of Take_pooled_pages (or Map_pages) of that size back: to
// the pool, or unmapped when the pool is full.
void Give_pooled_pages(void* p, size_t bytes);

}  // namespace platform
