// SILENT, READING and THROTTLED: the login waiter (stages drawn in
// login_gate.h; the bound and the room made at it in login_gate.cpp).
//
// Invariants:
//  3. Grace: no connection that has sent something is closed, for room or
//     at its login deadline, before LOGIN_GRACE has passed since its client
//     connected, nor one that has sent nothing at its login deadline.  The
//     time is the kernel's (Server_conn::Connected_at): time spent in the
//     listen backlog counts, as it is time the client had to speak.
//  5. A connection whose login request is whole (CHECKED, THROTTLED,
//     SLOT_WAIT) is always answered: response 1, or response 0 when refused
//     (its check, the throttle, room for others while the throttle delays
//     it, the waiters' bound, the wait's time-out, no thread or descriptor
//     for its session); but a THROTTLED one whose client has left is
//     dropped without an answer, and without its check.  Only a THROTTLED
//     one is refused for room: answered at once, by the waiter, so that
//     its place is free at the task's next turn.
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
#include "quarn_server/login_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"
#include "quarn/codes.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"
#include "quarn_server/protocol.h"

namespace quarn_server {

Login_waiter* G_LOGIN_WAITER = nullptr;

namespace {

int64_t ms_since(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

}  // namespace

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
  if (err) {
    // At start-up: the start-up's refused thread, which stops the server
    // with its line (status 1), as std::thread's refusals do.
    ::close(wake_fd_);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "login waiter");
  }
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
      if (!Past_grace(*w.conn, now) || w.conn->Look() != Server_conn::Unread::NOTHING) {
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
      if (!Past_grace(*w.conn, now)) {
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

size_t Login_waiter::Close_throttled(size_t most) {
  size_t closed = 0;
  {
    std::lock_guard lk(mu_);
    // The logins of addresses that have failed before; those that wait for
    // their name's refusals alone (their address may be a client new to
    // that name) only when they are the more; of each, the ones whose
    // check is furthest off.  Those of addresses that logged in as their
    // name lately (a client that mistyped its password, beside a flood)
    // only when no other is delayed, and only beyond `most` of them (an
    // attacker's own login from many addresses holds no more).
    std::vector<std::list<Waiting_conn>::iterator> held, known;
    size_t refused_before = 0;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->stage != Stage::THROTTLED || it->for_room) continue;
      if (it->login->Known_to_name()) {
        known.push_back(it);
        continue;
      }
      held.push_back(it);
      if (it->login->Peer_refused_before()) ++refused_before;
    }
    // Fewer than asked for rather than those, while an attacker's own
    // delayed attempts are as many at least: a client new to a name under
    // attack keeps its place.  When those delayed for their name alone are
    // the more (a flood from a fresh address per attempt, whose attempts
    // wait as such a client does), room is made in bulk, as the accept
    // loop needs it.
    const size_t name_only = held.size() - refused_before;
    size_t n = std::min(most, refused_before >= name_only ? refused_before : held.size());
    if (held.empty() && known.size() > most) {
      held = std::move(known);
      n = held.size() - most;
    }
    std::partial_sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n), held.end(),
                      [](const auto& a, const auto& b) {
                        const bool ra = a->login->Peer_refused_before(), rb = b->login->Peer_refused_before();
                        return ra != rb ? ra : a->login->Check_at() > b->login->Check_at();
                      });
    for (size_t i = 0; i < n; ++i) {
      Waiting_conn& w = *held[i];
      // Answered and shut down now, so that its place is free at the
      // task's next turn, which gives it back without its check (its
      // descriptor goes with it).
      w.login->Conn().Close_with_answer(quarn::RESTYP_LOGIN_FAILED);
      w.for_room = true;
      w.deadline = Clock::time_point::min();
      ++closing_;
      ++closed;
    }
  }
  if (closed != 0) wake();
  return closed;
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
    // Outside the lock: the callbacks post to the login threads (each
    // refuses its login when it finds no memory for it).
    for (auto& c : ready)
      if (c) start_(std::move(c));
    ready.clear();
    for (auto& [login, why] : resumed) {
      if (resume_ && login) resume_(std::move(login), why);
      login.reset();
      // One given up for room counts as closing until it is gone, its
      // descriptor with it.
      if (why != Resumed::FOR_ROOM) continue;
      std::lock_guard lk(mu_);
      --closing_;
    }
    resumed.clear();
  };
  for (;;) try {
    Clock::time_point next = Clock::time_point::max();
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
      // Room for everything this turn hands on, before anything changes:
      // memory that runs out in a turn costs a pause, and nothing is lost
      // (what was taken is handed on at the next).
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
        // Let go at the next turn (one given up for room was shut down
        // here, which its poll also tells).
        if (it->closed || it->for_room) continue;
        if (it->stage == Stage::THROTTLED) {
          // Its client has ended its stream, or reset it: gone.
          if ((fds[i + 1].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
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
    // A line found no memory: the next turn tries again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
}  // namespace quarn_server
