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

// Makes the allocator's arenas up to `n` now, each by a short thread of
// its own that allocates while the others do: once the bound is reached,
// a thread made later shares the arenas there are.  Below it, a thread's
// first allocation asks the host for a new arena's reservation, and when a
// limit set on the running process (prlimit --pid) refuses that, the
// thread gets none: each of its allocations is then a mapping of its own,
// or fails, while the arenas have room.  Returns how many arenas it asked
// for (0 under the sanitizers); an arena or a thread the host refuses is
// left for later.  At start-up, after Bound_allocator_arenas.
int Make_allocator_arenas(int n);

// The soft address-space limit (RLIMIT_AS) in bytes; 0 when there is none.
uint64_t Address_space_limit();

// The address space the process maps now (VmSize), in bytes; 0 when it
// cannot be read.
uint64_t Mapped_bytes();

}  // namespace platform
