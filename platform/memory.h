// The process's memory as the host sees it: the allocator's arenas and
// the address-space limit.
#pragma once

#include <cstdint>

namespace platform {

// At most `n` allocator arenas (glibc's M_ARENA_MAX), unless the
// environment's MALLOC_ARENA_MAX sets the bound already; returns the bound
// in effect (0 under the sanitizers, whose allocator has no arenas).  Each
// arena reserves 64 MB of address space when a thread first needs it, and
// glibc gives a new thread a new arena until the bound (eight per
// processor by default), so an idle server's reservation grows with its
// threads.  At start-up, before the threads are made.
int Bound_allocator_arenas(int n);

// The soft address-space limit (RLIMIT_AS) in bytes; 0 when there is none.
uint64_t Address_space_limit();

// The address space the process maps now (VmSize), in bytes; 0 when it
// cannot be read.
uint64_t Mapped_bytes();

}  // namespace platform
