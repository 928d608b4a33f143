// SLOT_WAIT: the logins that passed their check and wait for a worker
// slot (stages drawn in login_gate.h).
//
// Invariants:
//  9. Sessions are bounded by the worker slots, which start-up makes no
//     more than the descriptor limit allows; a login beyond them waits for
//     one in a place of G_SLOT_WAITERS (at most half the bound, at most
//     SLOT_WAITERS_MAX), first come, first served (cache/worker.h).
#include "quarn_server/login_gate.h"

#include <cstdint>
#include <new>

#include "quarn/sprintf.h"

namespace quarn_server {

// The ceiling on slot waiters until the start-up's budget.
Slot_waiters G_SLOT_WAITERS(SLOT_WAITERS_MAX);

Slot_waiters::Slot_waiters(size_t capacity)
    : Bounded_count(capacity),
      refused_([](uint64_t n) {
        return quarn::Sprintf("server: %d logins refused in a row for want of a place to wait for a worker slot, in a "
                              "run now over",
                              n);
      }),
      timed_out_([](uint64_t n) {
        return quarn::Sprintf("server: %d logins refused, no worker slot having become free within the read "
                              "time-out, in a run now over",
                              n);
      }) {}

std::string Slot_waiters::end_of_run() {
  const uint64_t run = refused_.End();
  if (run < 2) return "";  // none, or the one logged in full
  return quarn::Sprintf("server: a login may wait for a worker slot again, after %d refused in a row", run);
}

Slot_waiters::Entry Slot_waiters::Enter(std::string_view name, std::string_view remote) {
  Entry e;
  size_t waiting;
  {
    std::lock_guard lk(mu_);
    waiting = count_;
    if (count_ < capacity_) {
      ++count_;
      e.admitted = true;
    }
  }
  if (e.admitted) {
    try {
      e.line = end_of_run();
    } catch (const std::bad_alloc&) {
      Leave();  // no place is kept by a login that memory ran out for
      throw;
    }
    return e;
  }
  const uint64_t n = refused_.Count();
  const std::string reason =
      quarn::Sprintf("%d %s waiting for a worker slot, as many as may wait", static_cast<int64_t>(waiting),
                     waiting == 1 ? "login is" : "logins are");
  if (n == 1)
    e.line = quarn::Sprintf("server: login %q from %s refused: %s", name, remote, reason);
  else if (Log_run::Logged(n))
    e.line = quarn::Sprintf("server: %d logins in a row refused, the last %q from %s: %s", n, name, remote, reason);
  return e;
}

void Slot_waiters::Leave() {
  std::lock_guard lk(mu_);
  if (count_ > 0) --count_;
}

std::string Slot_waiters::Served_at_once() { return end_of_run(); }

std::string Slot_waiters::Timed_out(std::string_view name, std::string_view remote, std::chrono::seconds waited) {
  const uint64_t n = timed_out_.Count();
  if (n == 1)
    return quarn::Sprintf("server: login %q from %s refused: no worker slot became free within %d s", name, remote,
                          static_cast<int64_t>(waited.count()));
  if (!Log_run::Logged(n)) return "";
  return quarn::Sprintf("server: %d logins refused so far in this run, no worker slot having become free within %d s, "
                        "the last %q from %s",
                        n, static_cast<int64_t>(waited.count()), name, remote);
}

}  // namespace quarn_server
