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

}  // namespace platform
