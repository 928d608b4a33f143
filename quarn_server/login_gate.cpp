// Admission of connections to sessions: the rules, in the order a
// connection meets them (stages as drawn in login_gate.h).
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
//     accept loop's hand, while room is made.
//  3. Grace: no connection that has sent something is closed, for room or
//     at its login deadline, before LOGIN_GRACE has passed since its client
//     connected, nor one that has sent nothing at its login deadline.  The
//     time is the kernel's (Server_conn::Connected_at): time spent in the
//     listen backlog counts, as it is time the client had to speak.
//  4. Room is made only at the bound, never twice for one newcomer while
//     the connections closed for it are still being let go: first every
//     SILENT connection past its grace, shut down without an answer (it
//     has sent nothing, and a look just before finds nothing;
//     Login_waiter::Close_silent); when there is none, every READING one
//     past its grace whose request is still unfinished after a last look
//     at its socket, answered with response 0 before it is shut down
//     (Close_stalled); when there is none either, one THROTTLED login of
//     an address with refusals behind it, refused without its check
//     (response 0; Close_throttled: the one whose check is furthest off);
//     when there is none either, once a newcomer that has sent something
//     has waited ROOM_PATIENCE, the SILENT one held longest, within its
//     grace too (Close_oldest_silent, invariant 2).
//  5. A connection whose login request is whole (CHECKED, THROTTLED,
//     SLOT_WAIT) is always answered: response 1, or response 0 when refused
//     (its check, the throttle, room for others while the throttle delays
//     it, the waiters' bound, the wait's time-out, no thread or descriptor
//     for its session); but a THROTTLED one whose client has left is
//     dropped without an answer, and without its check.  Only a THROTTLED
//     one is refused for room.
//  6. A connection that has sent something is closed without an answer
//     only at its login deadline (its request unfinished), when what it
//     sent is no login request, or when its client has left.
//  7. No thread waits for a client before its login is checked: SILENT,
//     READING and THROTTLED connections are held by the login waiter's one
//     task, and a request is handed to the LOGIN_THREADS login threads
//     (made at start-up) only once it is whole, has ended, or its deadline
//     has passed, so that its read there waits for nothing.  A thread is
//     asked of the host only for a login that passed its check and holds
//     a worker slot or a waiting place (its session's), and a refusal
//     costs that login alone (response 0).
//  8. The logins of one address with refusals behind it that the throttle
//     delays hold at most its share of the connections before a session
//     (G_LOGIN_THROTTLE's peer share: the bound / THROTTLE_SHARE_DIVISOR);
//     beyond it the address's attempts are refused at once, without a
//     check; and they give up their places for room (invariant 4), so no
//     number of such addresses holds the places others need.
//  9. Sessions are bounded by the worker slots, which start-up makes no
//     more than the descriptor limit allows; a login beyond them waits for
//     one in a place of G_SLOT_WAITERS (at most half the bound, at most
//     SLOT_WAITERS_MAX), first come, first served (cache/worker.h).
// 10. Every close and refusal here is logged as a run (log_run.h): the
//     first in full, one line at each power of two, the total at its end.
#include "quarn_server/login_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host_port.h"
#include "platform/thread.h"
#include "quarn/codes.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"
#include "quarn_server/protocol.h"

namespace quarn_server {

Login_throttle G_LOGIN_THROTTLE;
Login_threads G_LOGIN_THREADS;
Login_waiter* G_LOGIN_WAITER = nullptr;
// No bound on connections before the start-up's budget; the ceiling on
// slot waiters.
Before_session G_BEFORE_SESSION(SIZE_MAX);
Slot_waiters G_SLOT_WAITERS(SLOT_WAITERS_MAX);

std::chrono::seconds Login_deadline() {
  return std::chrono::seconds(std::clamp<int64_t>(quarn::Param_read_timeout, 1, LOGIN_DEADLINE_MAX.count()));
}

std::string Peer_host(std::string_view remote_address) {
  auto [hp, e] = platform::Parse_host_port(remote_address, platform::Port_zero::ALLOWED);
  return e ? std::string(remote_address) : hp.host;
}

namespace {

bool power_of_two(uint64_t n) { return Log_run::Logged(n); }

int64_t ms_since(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

bool past_grace(const Server_conn& c, std::chrono::steady_clock::time_point now) {
  return now - c.Connected_at() >= LOGIN_GRACE;
}

}  // namespace

// ---- SILENT, READING and THROTTLED: the login waiter ----

Login_waiter::Login_waiter(Start_fn start, Resume_fn resume)
    : start_(std::move(start)),
      resume_(std::move(resume)),
      expired_([](uint64_t n) {
        return quarn::Sprintf("server: %d connections closed with no login request within %d s, in a run now over", n,
                              static_cast<int64_t>(Login_deadline().count()));
      }),
      closed_([](uint64_t n) {
        return quarn::Sprintf("server: %d connections that sent nothing closed to make room, in a run now over", n);
      }),
      stalled_([](uint64_t n) {
        return quarn::Sprintf("server: %d unfinished login requests refused to make room, in a run now over", n);
      }) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) quarn::Panic("eventfd failed");
  auto [t, err] = platform::Start_thread([this] { run(); });
  if (err) quarn::Panic("login waiter: " + platform::Perr_text(err));
  task_ = std::move(t);
}

Login_waiter::~Login_waiter() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake();
  task_.join();
  ::close(wake_fd_);
}

void Login_waiter::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void Login_waiter::Add(std::unique_ptr<Server_conn> conn) {
  {
    std::lock_guard lk(mu_);
    silent_grace_ends_ = std::min(silent_grace_ends_, conn->Connected_at() + LOGIN_GRACE);
    Waiting_conn w;
    w.deadline = conn->Connected_at() + Login_deadline();
    w.conn = std::move(conn);
    waiting_.push_back(std::move(w));
  }
  wake();
}

void Login_waiter::Hold(std::unique_ptr<Held_login> login) {
  {
    std::lock_guard lk(mu_);
    Waiting_conn w;
    w.stage = Stage::THROTTLED;
    w.deadline = login->Check_at();
    w.login = std::move(login);
    waiting_.push_back(std::move(w));
  }
  wake();
}

size_t Login_waiter::Waiting() {
  std::lock_guard lk(mu_);
  return waiting_.size();
}

size_t Login_waiter::Reading() {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(), [](const Waiting_conn& w) {
    return !w.closed && w.stage == Stage::READING;
  }));
}

void Login_waiter::Count_closed_for_room(const Server_conn& conn, Clock::time_point now) {
  const uint64_t n = closed_.Count(now);
  if (n == 1)
    quarn::Log("server: every descriptor left to connections not yet in a session is held: a connection from %s that "
               "sent nothing for %d ms since it connected closed to make room",
               conn.Remote_address(), ms_since(conn.Connected_at(), now));
  else if (Log_run::Logged(n))
    quarn::Log("server: %d connections that sent nothing closed to make room so far in this run, the last from %s", n,
               conn.Remote_address());
}

Login_waiter::Gathered Login_waiter::gather(Waiting_conn& w) {
  uint8_t buf[4096];
  for (;;) {
    // Nothing is taken beyond the request's end once it is whole, but what
    // came with it in the same read (a batch sent ahead) stays with it.
    if (!w.request.empty() && Login_request_framing(w.request).whole) return Gathered::WHOLE;
    // Room first: bytes taken from the socket are never dropped for want
    // of memory (a failure here takes nothing).
    w.request.reserve(w.request.size() + sizeof buf);
    auto [n, ended] = w.conn->Read_now(buf, sizeof buf);
    if (n > 0) {
      w.request.append(reinterpret_cast<const char*>(buf), n);
      if (w.stage == Stage::SILENT)
        reading_grace_ends_ = std::min(reading_grace_ends_, w.conn->Connected_at() + LOGIN_GRACE);
      w.stage = Stage::READING;
      continue;
    }
    return ended ? Gathered::ENDED : Gathered::MORE;
  }
}

size_t Login_waiter::Close_silent(Clock::time_point now) {
  size_t closed = 0;
  {
    std::lock_guard lk(mu_);
    // None can be past its grace before the earliest grace's end.
    if (now < silent_grace_ends_) return 0;
    silent_grace_ends_ = Clock::time_point::max();
    for (Waiting_conn& w : waiting_) {
      if (w.closed || w.stage != Stage::SILENT) continue;
      // Oldest first: the later ones connected later still.  A connection
      // that was in the backlog longer may come later in the list, so
      // every one is looked at.
      if (!past_grace(*w.conn, now) || w.conn->Look() != Server_conn::Unread::NOTHING) {
        silent_grace_ends_ = std::min(silent_grace_ends_, w.conn->Connected_at() + LOGIN_GRACE);
        continue;
      }
      // Shut down only: the task may be polling its descriptor, which it
      // closes itself at its next turn.
      w.conn->Close();
      w.closed = true;
      ++closing_;
      Count_closed_for_room(*w.conn, now);
      ++closed;
    }
  }
  if (closed != 0) wake();
  return closed;
}

bool Login_waiter::Close_oldest_silent(Clock::time_point now) {
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [](Waiting_conn& w) {
      return !w.closed && w.stage == Stage::SILENT && w.conn->Look() == Server_conn::Unread::NOTHING;
    });
    if (it == waiting_.end()) return false;
    it->conn->Close();
    it->closed = true;
    ++closing_;
    Count_closed_for_room(*it->conn, now);
  }
  wake();
  return true;
}

size_t Login_waiter::Close_stalled(Clock::time_point now) {
  size_t closed = 0;
  bool due = false;
  {
    std::lock_guard lk(mu_);
    if (now < reading_grace_ends_) return 0;
    reading_grace_ends_ = Clock::time_point::max();
    for (Waiting_conn& w : waiting_) {
      if (w.closed || w.stage != Stage::READING) continue;
      if (!past_grace(*w.conn, now)) {
        reading_grace_ends_ = std::min(reading_grace_ends_, w.conn->Connected_at() + LOGIN_GRACE);
        continue;
      }
      // A last look: a request whose rest has come (or whose client has
      // ended it) is not stalled; the task hands it on at its next turn.
      if (gather(w) != Gathered::MORE) {
        w.deadline = now;
        due = true;
        reading_grace_ends_ = now;  // looked at again, should it stay
        continue;
      }
      w.conn->Close_with_answer(quarn::RESTYP_LOGIN_FAILED);
      w.closed = true;
      ++closing_;
      ++closed;
      const uint64_t n = stalled_.Count(now);
      if (n == 1)
        quarn::Log("server: every descriptor left to connections not yet in a session is held: the login request "
                   "from %s, unfinished %d ms after it connected, refused to make room",
                   w.conn->Remote_address(), ms_since(w.conn->Connected_at(), now));
      else if (Log_run::Logged(n))
        quarn::Log("server: %d unfinished login requests refused to make room so far in this run, the last from %s", n,
                   w.conn->Remote_address());
    }
  }
  if (closed != 0 || due) wake();
  return closed;
}

bool Login_waiter::Close_throttled() {
  {
    std::lock_guard lk(mu_);
    // Only an address that has failed before is refused for room: one
    // delayed for its login name alone (a name under attack) waits its
    // second at most.
    auto pick = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->stage != Stage::THROTTLED || it->for_room || !it->login->Peer_refused_before()) continue;
      if (pick == waiting_.end() || it->login->Check_at() > pick->login->Check_at()) pick = it;
    }
    if (pick == waiting_.end()) return false;
    pick->for_room = true;
    pick->deadline = Clock::time_point::min();
    ++closing_;
  }
  wake();
  return true;
}

size_t Login_waiter::Closing() {
  std::lock_guard lk(mu_);
  return closing_;
}

void Login_waiter::run() {
  std::vector<pollfd> fds;
  std::vector<std::list<Waiting_conn>::iterator> polled;
  std::vector<std::unique_ptr<Server_conn>> ready;
  std::vector<std::pair<std::unique_ptr<Held_login>, Resumed>> resumed;
  // A connection handed on with what it sent; the iterator moves on.
  auto hand_on = [&](std::list<Waiting_conn>::iterator it) {
    it->conn->Give_back(std::move(it->request));
    ready.push_back(std::move(it->conn));
    return waiting_.erase(it);
  };
  auto dispatch = [&] {
    // Outside the lock: the callbacks post to the login threads.  One that
    // throws leaves the rest for the next turn.
    for (auto& c : ready)
      if (c) start_(std::move(c));
    ready.clear();
    for (auto& [login, why] : resumed)
      if (resume_ && login) resume_(std::move(login), why);
    resumed.clear();
  };
  for (;;) try {
    Clock::time_point next = Clock::time_point::max();
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
      // Room for everything this turn hands on, before anything changes:
      // memory that runs out here costs a pause, and nothing is lost.
      ready.reserve(waiting_.size());
      resumed.reserve(waiting_.size());
      fds.reserve(waiting_.size() + 1);
      polled.reserve(waiting_.size());
      const Clock::time_point now = Clock::now();
      // The closed ones go (their descriptors with them); those whose time
      // has come: a throttled login to its check; a connection at its
      // login deadline, once what came meanwhile is taken, closed without
      // a word when it has sent nothing, else handed on (its read of the
      // request then fails on the deadline, unless it is whole).
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->closed) {
          --closing_;
          it = waiting_.erase(it);
          continue;
        }
        if (it->deadline > now) {
          next = std::min(next, it->deadline);
          ++it;
          continue;
        }
        if (it->stage == Stage::THROTTLED) {
          if (it->for_room) --closing_;
          resumed.emplace_back(std::move(it->login), it->for_room ? Resumed::FOR_ROOM : Resumed::DUE);
          it = waiting_.erase(it);
          continue;
        }
        const Gathered g = gather(*it);
        if (g == Gathered::MORE && it->stage == Stage::SILENT) {
          const uint64_t n = expired_.Count(now);
          if (n == 1)
            quarn::Log("server: connection from %s closed: no login request within %d s", it->conn->Remote_address(),
                       static_cast<int64_t>(Login_deadline().count()));
          else if (Log_run::Logged(n))
            quarn::Log("server: %d connections closed with no login request within %d s so far in this run, the last "
                       "from %s",
                       n, static_cast<int64_t>(Login_deadline().count()), it->conn->Remote_address());
          it = waiting_.erase(it);
        } else if (g == Gathered::ENDED && it->request.empty()) {
          it = waiting_.erase(it);  // gone without a word
        } else {
          it = hand_on(it);
        }
      }
      fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
      polled.clear();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        // A throttled login is watched for its client's end only (what it
        // sends meanwhile stays for its session).
        const short events = it->stage == Stage::THROTTLED ? POLLRDHUP : POLLIN | POLLRDHUP;
        fds.push_back(pollfd{it->Conn().Fd(), events, 0});
        polled.push_back(it);
      }
    }
    if (!ready.empty() || !resumed.empty()) {
      dispatch();
      continue;
    }
    // Entries are erased by this task alone: the iterators stay valid
    // while it polls without the lock.
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(std::clamp<int64_t>(ms_since(Clock::now(), next) + 1, 0, 60000));
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) quarn::Panic("poll failed");
    if (r <= 0) continue;
    if (fds[0].revents != 0) {
      uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
    {
      std::lock_guard lk(mu_);
      for (size_t i = 0; i < polled.size(); ++i) {
        if (fds[i + 1].revents == 0) continue;
        auto it = polled[i];
        if (it->closed) continue;  // let go at the next turn
        if (it->stage == Stage::THROTTLED) {
          // Its client has ended its stream, or reset it: gone.
          if ((fds[i + 1].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
          if (it->for_room) --closing_;
          resumed.emplace_back(std::move(it->login), Resumed::GONE);
          waiting_.erase(it);
          continue;
        }
        switch (gather(*it)) {
          case Gathered::MORE:
            break;
          case Gathered::WHOLE:
            hand_on(it);
            break;
          case Gathered::ENDED:
            // Gone without a word, or with part of a request: its read
            // says what came.
            if (it->request.empty())
              waiting_.erase(it);
            else
              hand_on(it);
            break;
        }
      }
    }
    dispatch();
  } catch (const std::bad_alloc&) {
    // A line or a callback found no memory: the next turn tries again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- CHECKED: the login threads ----

Login_threads::~Login_threads() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  posted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t Login_threads::Start(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto [t, err] = platform::Start_thread([this] { run(); });
    if (err) break;
    std::lock_guard lk(mu_);
    threads_.push_back(std::move(t));
  }
  return Count();
}

size_t Login_threads::Count() {
  std::lock_guard lk(mu_);
  return threads_.size();
}

void Login_threads::Post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (!threads_.empty()) {
      jobs_.push_back(std::move(job));
      posted_.notify_one();
      return;
    }
  }
  job();
}

void Login_threads::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    posted_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopped, every job done
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (const std::bad_alloc&) {
      // A job catches its own failures (it refuses its login); one it could
      // not leaves with what the job holds.
    }
    job = nullptr;  // what it holds goes before the next wait
    lk.lock();
  }
}

// ---- the bound, and the accept loop's step ----

bool Before_session::Room(std::chrono::milliseconds wait, std::string* line) {
  std::unique_lock lk(mu_);
  if (count_ < capacity_) {
    full_ = false;
    return true;
  }
  if (!full_) {
    full_ = true;
    ++full_runs_;
    if (line != nullptr && power_of_two(full_runs_))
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
    // One whose client has gone without a word needs no place.
    if (unread == Server_conn::Unread::END) return true;
    const bool silent = unread == Server_conn::Unread::NOTHING;
    // The newcomer, silent through its grace, needs no place either.
    if (silent && past_grace(*conn, now)) {
      waiter.Count_closed_for_room(*conn, now);
      return true;
    }
    // Room, in bulk: the silent ones past their grace, else the unfinished
    // requests past theirs; else one login that the throttle delays for
    // its address's refusals, refused without its check (those waits hold
    // no place against others, from however many addresses they come).
    // Once the newcomer has
    // waited ROOM_PATIENCE since its connect (in the backlog or here): a
    // silent one goes itself, and for one that has spoken, the silent
    // connection held longest goes, within its grace too.  Never more
    // while those closed already are being let go.
    if (waiter.Closing() == 0 && waiter.Close_silent(now) == 0 && waiter.Close_stalled(now) == 0 &&
        !waiter.Close_throttled() && now - conn->Connected_at() >= ROOM_PATIENCE) {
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

// ---- SLOT_WAIT ----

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
    e.line = end_of_run();
    return e;
  }
  const uint64_t n = refused_.Count();
  const std::string reason = quarn::Sprintf("%d logins are waiting for a worker slot, as many as may wait",
                                            static_cast<int64_t>(waiting));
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

Login_throttle::Clock::duration Login_throttle::Delay(uint32_t failures) {
  if (failures == 0) return Clock::duration::zero();
  // 50 ms doubled per failure: 50, 100, 200, 400, 800, then the cap.
  if (failures > 16) return THROTTLE_CAP;
  return std::min<Clock::duration>(THROTTLE_BASE * (int64_t{1} << (failures - 1)), THROTTLE_CAP);
}

Login_throttle::Entry& Login_throttle::entry(std::unordered_map<std::string, Entry>& m, const std::string& key,
                                             Clock::time_point now) {
  Entry& e = m[key];
  if (e.in_flight == 0 && e.held == 0 && e.failures != 0 && now - e.last_event > THROTTLE_FORGET_AFTER) e = Entry{};
  return e;
}

void Login_throttle::Set_peer_share(size_t n) {
  std::lock_guard lk(mu_);
  peer_share_ = std::max<size_t>(n, 1);
}

size_t Login_throttle::Peer_share() {
  std::lock_guard lk(mu_);
  return peer_share_;
}

void Login_throttle::prune(Clock::time_point now) {
  for (auto* m : {&peers_, &names_}) {
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::erase_if(*m, [&](const auto& kv) {
      const Entry& e = kv.second;
      return e.in_flight == 0 && e.held == 0 && (e.failures == 0 || now - e.last_event > THROTTLE_FORGET_AFTER);
    });
    // Still too many: the idle entries with the oldest events go.
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::vector<std::pair<Clock::time_point, std::string>> idle;
    for (const auto& [k, e] : *m)
      if (e.in_flight == 0 && e.held == 0) idle.emplace_back(e.last_event, k);
    std::sort(idle.begin(), idle.end());
    const size_t drop = std::min(idle.size(), m->size() - THROTTLE_MAX_ENTRIES / 2);
    for (size_t i = 0; i < drop; ++i) m->erase(idle[i].second);
  }
}

Login_throttle::Attempt Login_throttle::Admit(std::string_view remote, std::string_view name, Clock::time_point now,
                                              bool client_gone) {
  Attempt a;
  a.remote = std::string(remote);
  a.peer = Peer_host(remote);
  a.name = std::string(name);
  std::lock_guard lk(mu_);
  prune(now);
  Entry& p = entry(peers_, a.peer, now);
  Entry& n = entry(names_, a.name, now);
  Clock::time_point t = std::max({now, p.next_check, n.next_check});
  a.peer_refused = p.failures != 0;
  if (t > now) {
    // It would wait: not for a client that has gone (nobody reads its
    // answer), nor, for a peer with refusals behind it, beyond its share of
    // the places (a peer without any waits only for the name, a second at
    // most, and is not refused for it).
    if (client_gone) {
      a.dropped = true;
      return a;
    }
    if (p.failures != 0 && p.held >= peer_share_) {
      a.refused = true;
      a.check_at = now;
      p.last_event = now;
      return a;
    }
    ++p.held;
    a.held = true;
  }
  if (t - now > THROTTLE_QUEUE_MAX) {
    a.refused = true;
    a.check_at = now + THROTTLE_CAP;
    p.last_event = now;
    return a;
  }
  // After a refusal, the peer's next attempt waits as if this one failed
  // too, until it has been answered: parallel attempts are spaced like
  // sequential ones.  A peer with no refusal behind it is not held up
  // (a client that opens many sessions at once).
  ++p.in_flight;
  if (p.failures != 0) p.next_check = t + Delay(p.failures + p.in_flight);
  p.last_event = now;
  a.queued = true;
  a.check_at = t;
  return a;
}

std::string Login_throttle::Failed(const Attempt& a, std::string_view reason, Clock::time_point now) {
  std::lock_guard lk(mu_);
  Entry& p = peers_[a.peer];
  Entry& n = names_[a.name];
  if (a.queued && p.in_flight > 0) --p.in_flight;
  if (a.held && p.held > 0) --p.held;
  if (p.failures < UINT32_MAX) ++p.failures;
  if (n.failures < UINT32_MAX) ++n.failures;
  p.next_check = std::max(p.next_check, now + Delay(p.failures));
  n.next_check = now + Delay(n.failures);
  p.last_event = n.last_event = now;
  if (p.failures == 1) return quarn::Sprintf("server: login %q from %s refused: %s", a.name, a.remote, reason);
  if (power_of_two(p.failures))
    return quarn::Sprintf("server: %d logins in a row refused from %s, the last for %q from %s: %s",
                          int64_t{p.failures}, a.peer, a.name, a.remote, reason);
  return "";
}

std::string Login_throttle::Succeeded(const Attempt& a, Clock::time_point now) {
  std::lock_guard lk(mu_);
  uint32_t failures = 0;
  auto p = peers_.find(a.peer);
  if (p != peers_.end()) {
    failures = p->second.failures;
    if (a.queued && p->second.in_flight > 0) --p->second.in_flight;
    if (a.held && p->second.held > 0) --p->second.held;
    // Other attempts of the peer still under way keep their places; new
    // ones are not held up.
    if (p->second.in_flight == 0 && p->second.held == 0) {
      peers_.erase(p);
    } else {
      p->second.failures = 0;
      p->second.next_check = now;
    }
  }
  names_.erase(a.name);
  if (failures >= 2)
    return quarn::Sprintf("server: login %q from %s accepted after %d refused in a row", a.name, a.remote,
                          int64_t{failures});
  return "";
}

void Login_throttle::Abandoned(const Attempt& a, Clock::time_point now) {
  std::lock_guard lk(mu_);
  auto p = peers_.find(a.peer);
  if (p == peers_.end()) return;
  if (a.queued && p->second.in_flight > 0) --p->second.in_flight;
  if (a.held && p->second.held > 0) --p->second.held;
  p->second.last_event = now;
}

size_t Login_throttle::Entries() {
  std::lock_guard lk(mu_);
  return peers_.size() + names_.size();
}

void Login_throttle::Clear() {
  std::lock_guard lk(mu_);
  peers_.clear();
  names_.clear();
}

}  // namespace quarn_server
