// Admission of connections to sessions: the accept loop's step (Admit)
// and the bound on connections not yet in a session.  The stages are
// drawn in login_gate.h; each file of the login phase keeps, at its top,
// the numbered rules it keeps:
//   login_gate.cpp      1, 2, 4, 10   the bound, the accept loop's step
//   login_waiter.cpp    3, 5, 6, 7    SILENT, READING and THROTTLED
//   login_threads.cpp                 CHECKED: the threads that check logins
//   login_throttle.cpp  8             the throttle of failed logins
//   slot_waiters.cpp    9             SLOT_WAIT
//
// Invariants:
//  1. The connections not yet in a session (SILENT, READING, CHECKED,
//     THROTTLED, SLOT_WAIT) never hold more sockets than G_BEFORE_SESSION's
//     capacity, which start-up derives from the descriptor limit alone; the
//     accept loop holds one more at most, the newcomer it is placing, out
//     of the descriptors kept for the server's own files.
//  2. The accept loop never stops accepting for want of room, whatever the
//     load: at the bound it accepts the next connection and looks at it,
//     and holds it ROOM_PATIENCE at most from its client's connect (a
//     newcomer taken from a long backlog has waited that already) for room
//     made as invariant 4 says; after that, one that has sent nothing
//     needs no place and is closed at once (Admit), and for one that has
//     sent something the silent connection held longest is closed.  So a
//     backlog of silent connections drains at the speed of accept, while a
//     client whose login is a moment behind its connect is not closed for
//     that.  Only a newcomer that has sent something waits longer, in the
//     accept loop's hand, while room is made; one whose client has gone
//     (its stream ended with nothing sent, or reset, whatever it sent:
//     nobody is left to read an answer) needs no place and is closed at
//     once.
//  4. Room is made only at the bound, never twice for one newcomer while
//     the connections closed for it are still being let go: first every
//     SILENT connection past its grace, shut down without an answer (it
//     has sent nothing, and a look just before finds nothing;
//     Login_waiter::Close_silent); when there is none, every READING one
//     past its grace whose request is still unfinished after a last look
//     at its socket, answered with response 0 before it is shut down
//     (Close_stalled); when there is none either, THROTTLED logins, up to
//     a THROTTLE_ROOM_DIVISOR-th of the bound, answered with response 0
//     and shut down at once, without their check (Close_throttled: those
//     of addresses with refusals behind them, and those delayed for their
//     name alone only when they are the more; those of addresses that
//     logged in as their name lately, clients that mistyped their
//     password, only when no other is delayed and beyond a
//     THROTTLE_ROOM_DIVISOR-th of the bound; those whose checks are
//     furthest off), so that no newcomer waits behind logins that only
//     wait out a penalty, nor the accept loop for the login waiter at each
//     newcomer of a flood; when there is none either, once a newcomer that
//     has sent something has waited ROOM_PATIENCE, the SILENT one held
//     longest, within its grace too (Close_oldest_silent, invariant 2).
// 10. Every close and refusal before a session is logged as a run
//     (log_run.h): the first in full, one line at each power of two, the
//     total at its end.
#include "quarn_server/login_gate.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/host_port.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"

namespace quarn_server {

// No bound on connections before the start-up's budget.
Before_session G_BEFORE_SESSION(SIZE_MAX);

std::chrono::seconds Login_deadline() {
  return std::chrono::seconds(std::clamp<int64_t>(quarn::Param_read_timeout, 1, LOGIN_DEADLINE_MAX.count()));
}

std::string Peer_host(std::string_view remote_address) {
  auto [hp, e] = platform::Parse_host_port(remote_address, platform::Port_zero::ALLOWED);
  return e ? std::string(remote_address) : hp.host;
}

bool Past_grace(const Server_conn& c, std::chrono::steady_clock::time_point now) {
  return now - c.Connected_at() >= LOGIN_GRACE;
}

bool Before_session::Room(std::chrono::milliseconds wait, std::string* line) {
  std::unique_lock lk(mu_);
  if (count_ < capacity_) {
    full_ = false;
    return true;
  }
  if (!full_) {
    full_ = true;
    ++full_runs_;
    if (line != nullptr && Log_run::Logged(full_runs_))
      *line = quarn::Sprintf("server: %d connections not yet in a session hold every descriptor left to them: new "
                             "connections wait (%d such waits so far)",
                             static_cast<int64_t>(count_), full_runs_);
  }
  if (!left_.wait_for(lk, wait, [&] { return count_ < capacity_; })) return false;
  full_ = false;
  return true;
}

void Before_session::Enter() {
  std::lock_guard lk(mu_);
  ++count_;
}

void Before_session::Leave() {
  std::lock_guard lk(mu_);
  if (count_ > 0) --count_;
  left_.notify_one();
}

size_t Bounded_count::Count() {
  std::lock_guard lk(mu_);
  return count_;
}

size_t Bounded_count::Capacity() {
  std::lock_guard lk(mu_);
  return capacity_;
}

void Bounded_count::Set_capacity(size_t capacity) {
  std::lock_guard lk(mu_);
  capacity_ = std::max<size_t>(capacity, 1);
}

void Before_session::Set_capacity(size_t capacity) {
  Bounded_count::Set_capacity(capacity);
  left_.notify_all();
}

bool Admit(std::unique_ptr<Server_conn> conn, Login_waiter& waiter) {
  using Clock = std::chrono::steady_clock;
  auto place = [&] {
    G_BEFORE_SESSION.Enter();
    conn->Count_before_session([] { G_BEFORE_SESSION.Leave(); });
    conn->Keep_alive();
    waiter.Add(std::move(conn));
    return true;
  };
  std::string full;
  if (G_BEFORE_SESSION.Room(std::chrono::milliseconds(0), &full)) return place();
  if (!full.empty()) quarn::Log("%s", full);
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Server_conn::Unread unread = conn->Look();
    // One whose client has gone without a word needs no place, nor one
    // whose client reset the connection after it spoke: nobody is left to
    // read its answer (a flood of such resets would hold the loop, and
    // close honest connections within their grace for them).
    if (unread == Server_conn::Unread::END || conn->Peer_reset()) return true;
    const bool silent = unread == Server_conn::Unread::NOTHING;
    // The newcomer, silent through its grace, needs no place either.
    if (silent && Past_grace(*conn, now)) {
      waiter.Count_closed_for_room(*conn, now);
      return true;
    }
    // Room, in bulk: the silent ones past their grace, else the unfinished
    // requests past theirs; else logins that the throttle delays, refused
    // without their check (those waits hold no place against others, from
    // however many addresses they come).  Once the newcomer has waited
    // ROOM_PATIENCE since its connect (in the backlog or here): a silent
    // one goes itself, and for one that has spoken, the silent connection
    // held longest goes, within its grace too.  Never more while those
    // closed already are being let go.
    if (waiter.Closing() == 0 && waiter.Close_silent(now) == 0 && waiter.Close_stalled(now) == 0 &&
        waiter.Close_throttled(std::max<size_t>(G_BEFORE_SESSION.Capacity() / THROTTLE_ROOM_DIVISOR, 1)) == 0 &&
        now - conn->Connected_at() >= ROOM_PATIENCE) {
      if (silent) {
        waiter.Count_closed_for_room(*conn, now);
        return true;
      }
      (void)waiter.Close_oldest_silent(now);
    }
    if (G_BEFORE_SESSION.Room(ROOM_LOOK_EVERY, nullptr)) return place();
    if (quarn::Server_shutdown_flag_is_set()) {
      conn->Close();
      return false;
    }
  }
}

}  // namespace quarn_server
