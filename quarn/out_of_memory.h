// Running out of memory: what an allocation the host refuses costs.
//
// The server's operator new (quarn_server/program/new_delete.cpp) throws
// std::bad_alloc when the allocator has no memory for it: under an
// address-space limit, or on a host whose memory overcommit is off, that
// is how memory runs out.  Who pays:
//
// Rules:
//  1. An allocation that fails inside a batch ends that batch with
//     Out_of_memory_error (resource category, message 1534): its
//     transaction is abandoned as any failed batch's is, the session goes
//     on.  One that fails while a login is read, checked or its session
//     made refuses that login (response 0).  Those are caught where the
//     batch or the login is run (quarn_server/session.cpp).
//  2. A change of a structure that other sessions share, which a failure
//     half way through would leave half made in memory or in the store
//     (a catalogue change, a commit, a checkpoint), runs inside a
//     Critical_change: an allocation that fails there does not throw; it
//     waits for memory (the batches that ran out give theirs back) and is
//     tried again, for up to CRITICAL_MEMORY_WAIT; memory still refused,
//     the server stops with one log line (Stop_for_memory), and its next
//     start replays the journals, so nothing committed is lost.  The lock
//     table and the read cache allocate nothing while they change, so
//     they need none.
//  3. The server's own tasks catch the failure at their loop and wait for
//     memory (Retry_until_memory, or a pause and the next turn); a task
//     that cannot go on stops the server as in 2.
//  4. The memory reserve (Keep_memory_reserve) goes back to the allocator
//     before the line of 2 is made, so that line can be written.
//
// ICU's blocks (quarn/init.cpp) and the decimal layer's (Malloc_or_throw)
// are refused the same way; the NFC joins and the collations turn ICU's
// U_MEMORY_ALLOCATION_ERROR into std::bad_alloc, never a panic, a
// "bad collation" error or an order of the bytes instead of the collation's.
//
// For tests, Arm_allocation_failures makes chosen allocations fail as the
// host would: the n-th allocation of the k-th login, session, catalogue
// change or profiler connection (Counted_allocations marks them on their
// thread).  Nothing else arms it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "quarn/error.h"

namespace quarn {

// What a thread's allocations are counted for (Counted_allocations).
// PROFILER: a connection of the profiler's endpoint, from its accept to
// its handler's start.
enum class Alloc_scope : uint8_t { NONE = 0, LOGIN = 1, SESSION = 2, CATALOGUE = 3, PROFILER = 4 };
inline constexpr int ALLOC_SCOPES = 5;

// While it lives, the calling thread's allocations count as those of one
// more login, session or catalogue change (numbered in the order they
// begin, from 1); the scope it replaced counts again once it goes.
class Counted_allocations {
 public:
  explicit Counted_allocations(Alloc_scope scope) noexcept;
  ~Counted_allocations();
  Counted_allocations(const Counted_allocations&) = delete;
  Counted_allocations& operator=(const Counted_allocations&) = delete;

 private:
  Alloc_scope scope_;
  uint64_t count_;
  uint64_t fail_at_;
};

// Set once Arm_allocation_failures has armed something.
extern bool g_allocation_failures_armed;
bool Take_armed_allocation_failure() noexcept;

// For the server's operator new, before it asks the allocator: whether
// this allocation is one the test asked to fail.
inline bool Allocation_fails_for_testing() noexcept {
  return g_allocation_failures_armed && Take_armed_allocation_failure();
}

// Arms failures from "login=3,17;session=120,0,450;catalogue=5!" (and
// "profiler=..."): the k-th login (session, catalogue change, profiler
// connection) begun from now on has its n-th
// allocation fail once, n being the k-th number of its list (0: none);
// those beyond their list fail none.  "n!" fails the n-th allocation and,
// when it is made inside a critical change, every try after it while the
// change waits for memory, as a host whose memory does not come back.
// Called at start-up, before any thread counts.  False (nothing armed)
// when the text does not parse.
bool Arm_allocation_failures(std::string_view failures);
// How many armed failures have happened since the last arming.
uint64_t Armed_allocation_failures_taken();

// A change that must not fail half way (rule 2): while one is under way on
// the calling thread, a refused allocation waits and is tried again
// (Retry_refused_allocation).  `what` completes "memory ran out while ..."
// ("changing the catalogue").
class Critical_change {
 public:
  explicit Critical_change(const char* what) noexcept;
  ~Critical_change();
  Critical_change(const Critical_change&) = delete;
  Critical_change& operator=(const Critical_change&) = delete;

 private:
  const char* outer_;
};
// The same, for a change that begins in one call and ends in a later one
// on the same thread (the catalogue's lock and its release): what to give
// End_critical_change.
const char* Begin_critical_change(const char* what) noexcept;
void End_critical_change(const char* outer) noexcept;

// How long a critical change waits for memory before the server stops.
inline constexpr std::chrono::milliseconds CRITICAL_MEMORY_WAIT{3000};

// For the server's operator new once an allocation is refused, its
// `attempt`-th time (from 0): false outside a critical change (the caller
// throws std::bad_alloc); inside one, true after a pause (1 ms, doubled up
// to 100 ms: the caller tries again), or, refused for CRITICAL_MEMORY_WAIT
// since its first refusal, the server stops (Stop_for_memory).
bool Retry_refused_allocation(unsigned attempt) noexcept;

// Runs `try_once` (an allocation: nullptr when refused) again for as long
// as Retry_refused_allocation says; nullptr when it is refused outside a
// critical change.
template <class F>
void* Allocate_retrying(F&& try_once) {
  for (unsigned attempt = 0;; ++attempt) {
    if (void* p = try_once()) return p;
    if (!Retry_refused_allocation(attempt)) return nullptr;
  }
}

// malloc for blocks that their user releases with free (the decimal
// layer's texts), refused as operator new is: an allocation the allocator
// refuses, or one a test armed to fail, throws std::bad_alloc, or inside a
// critical change waits for memory and is tried again.
void* Malloc_or_throw(size_t bytes);

// Logs "memory ran out while <what>: the server stops ..." as its one line
// (the reserve given back first) and ends the process with status 1.  A
// second thread that gets here waits for the first to end the process.
[[noreturn]] void Stop_for_memory(std::string_view what) noexcept;

// Keeps `bytes` from the allocator for Stop_for_memory (start-up).
void Keep_memory_reserve(size_t bytes);

// The error of a batch (or a request) that memory ran out for: category 13
// (resource), message 1534 "Memory ran out while <what>.".  It may itself
// throw std::bad_alloc.
Err Out_of_memory_error(std::string_view what, Severity_id_t severity = ERROR_BATCH_ABORT);

// The pause before the `attempt`-th try (from 0) of what memory ran out
// for: 1 ms, doubled up to 100 ms.
void Pause_for_memory(unsigned attempt) noexcept;

// Runs `fn` until it returns without std::bad_alloc, pausing between the
// tries (Pause_for_memory): for what must be done and may wait for memory
// (the clean-up of a session, a task's turn).  `fn` must leave nothing
// half done when it throws.
template <class F>
void Retry_until_memory(F&& fn) {
  for (unsigned attempt = 0;; ++attempt) {
    try {
      fn();
      return;
    } catch (const std::bad_alloc&) {
    }
    Pause_for_memory(attempt);
  }
}

}  // namespace quarn
