#include "quarn_server/login_gate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "quarn/context.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn_server/listener.h"

namespace quarn_server {

Prelogin_connections G_PRELOGIN_CONNECTIONS(PRELOGIN_MAX_CONNECTIONS);
Login_throttle G_LOGIN_THROTTLE;
// No bound on connections before the start-up's budget; the ceiling on
// slot waiters.
Before_session G_BEFORE_SESSION(SIZE_MAX);
Slot_waiters G_SLOT_WAITERS(SLOT_WAITERS_MAX);

std::chrono::seconds Login_deadline() {
  return std::chrono::seconds(std::clamp<int64_t>(quarn::Param_read_timeout, 1, LOGIN_DEADLINE_MAX.count()));
}

std::string Peer_host(std::string_view remote_address) {
  std::string host, port;
  if (!Split_host_port(remote_address, host, port)) return std::string(remote_address);
  return host;
}

namespace {

bool power_of_two(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

Login_waiter::Login_waiter(size_t capacity, Start_fn start)
    : capacity_(std::max<size_t>(capacity, 1)), start_(std::move(start)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) quarn::Panic("eventfd failed");
  task_ = std::thread([this] { run(); });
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
    inbox_.push_back(std::move(conn));
  }
  wake();
}

size_t Login_waiter::Waiting() {
  std::lock_guard lk(mu_);
  return waiting_count_ + inbox_.size();
}

void Login_waiter::Make_room() {
  {
    std::lock_guard lk(mu_);
    ++room_wanted_;
  }
  wake();
}

void Login_waiter::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
      for (auto& c : inbox_) waiting_.push_back({std::move(c), now, now + Login_deadline()});
      inbox_.clear();
      while (waiting_.size() > capacity_) {
        ++evicted_;
        if (power_of_two(evicted_))
          quarn::Log("server: more than %d connections without a login request: the oldest, from %s, closed (%d so "
                     "far)",
                     static_cast<int64_t>(capacity_), waiting_.front().conn->Remote_address(), evicted_);
        waiting_.pop_front();
      }
      // Room for a connection the accept loop cannot take: never one not
      // looked at yet (its login may be there already), nor one whose
      // client may still be on its way to sending it.
      if (std::exchange(room_wanted_, 0) != 0) {
        auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting_conn& w) {
          return w.seen_silent && now - w.accepted >= LOGIN_SLOW_AFTER;
        });
        if (oldest != waiting_.end()) {
          ++evicted_;
          if (power_of_two(evicted_))
            quarn::Log("server: every descriptor left to connections not yet in a session is held: the oldest "
                       "without a login request, from %s, closed (%d so far)",
                       oldest->conn->Remote_address(), evicted_);
          waiting_.erase(oldest);
        }
      }
      // Past the deadline: closed without a word.
      std::erase_if(waiting_, [&](const Waiting_conn& w) {
        if (w.deadline > now) return false;
        ++expired_;
        if (power_of_two(expired_))
          quarn::Log("server: connection from %s closed: no login request within %d s (%d so far)",
                     w.conn->Remote_address(), static_cast<int64_t>(Login_deadline().count()), expired_);
        return true;
      });
      waiting_count_ = waiting_.size();
    }
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const auto& w : waiting_) {
      fds.push_back(pollfd{w.conn->Fd(), POLLIN, 0});
      next = std::min(next, w.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(
          std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1, 0, 60000));
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) quarn::Panic("poll failed");
    if (r < 0) continue;
    if (fds[0].revents != 0) {
      uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
    }
    // A connection with bytes (or its end) goes to its session task; the
    // others have been seen silent.
    std::deque<Waiting_conn> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      if (fds[i + 1].revents == 0) {
        waiting_[i].seen_silent = true;
        still.push_back(std::move(waiting_[i]));
        continue;
      }
      start_(std::move(waiting_[i].conn));
    }
    waiting_.swap(still);
    std::lock_guard lk(mu_);
    waiting_count_ = waiting_.size();
  }
}

void Prelogin_connections::close_locked(std::map<uint64_t, Entry>::iterator oldest, const char* why) {
  // Shutting the socket down only wakes its session, which ends on its
  // own; the connection stays the session's.
  oldest->second.conn->Close();
  ++closed_;
  if (power_of_two(closed_))
    quarn::Log("server: %s: the oldest, from %s, closed (%d so far)", why, oldest->second.conn->Remote_address(),
               closed_);
  waiting_.erase(oldest);
}

uint64_t Prelogin_connections::Enter(Server_conn* conn) {
  std::lock_guard lk(mu_);
  const uint64_t ticket = next_ticket_++;
  waiting_.emplace(ticket, Entry{conn, std::chrono::steady_clock::now()});
  if (waiting_.size() > capacity_) {
    const std::string why =
        quarn::Sprintf("more than %d connections waiting for their login", static_cast<int64_t>(capacity_));
    while (waiting_.size() > capacity_) close_locked(waiting_.begin(), why.c_str());
  }
  return ticket;
}

bool Prelogin_connections::Close_oldest(std::chrono::milliseconds min_age) {
  std::lock_guard lk(mu_);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (now - it->second.since < min_age) return false;  // the later ones are younger still
    if (it->second.request_read) continue;
    close_locked(it, "every descriptor left to connections not yet in a session is held, a new one waits");
    return true;
  }
  return false;
}

void Prelogin_connections::Request_read(uint64_t ticket) {
  std::lock_guard lk(mu_);
  if (auto it = waiting_.find(ticket); it != waiting_.end()) it->second.request_read = true;
}

void Prelogin_connections::Leave(uint64_t ticket) {
  std::lock_guard lk(mu_);
  waiting_.erase(ticket);
}

size_t Prelogin_connections::Count() {
  std::lock_guard lk(mu_);
  return waiting_.size();
}

uint64_t Prelogin_connections::Closed_count() {
  std::lock_guard lk(mu_);
  return closed_;
}

void Prelogin_connections::Set_capacity(size_t capacity) {
  std::lock_guard lk(mu_);
  capacity_ = std::max<size_t>(capacity, 1);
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

std::string Slot_waiters::end_of_run_locked() {
  const uint64_t run = std::exchange(refused_run_, 0);
  if (run < 2) return "";  // none, or the one logged in full
  return quarn::Sprintf("server: a login may wait for a worker slot again, after %d refused in a row", run);
}

Slot_waiters::Entry Slot_waiters::Enter(std::string_view name, std::string_view remote) {
  std::lock_guard lk(mu_);
  Entry e;
  if (count_ < capacity_) {
    ++count_;
    e.admitted = true;
    e.line = end_of_run_locked();
    return e;
  }
  ++refused_run_;
  const std::string reason = quarn::Sprintf("%d logins are waiting for a worker slot, as many as may wait",
                                            static_cast<int64_t>(count_));
  if (refused_run_ == 1)
    e.line = quarn::Sprintf("server: login %q from %s refused: %s", name, remote, reason);
  else if (power_of_two(refused_run_))
    e.line = quarn::Sprintf("server: %d logins in a row refused, the last %q from %s: %s", refused_run_, name, remote,
                            reason);
  return e;
}

void Slot_waiters::Leave() {
  std::lock_guard lk(mu_);
  if (count_ > 0) --count_;
}

std::string Slot_waiters::Served_at_once() {
  std::lock_guard lk(mu_);
  return end_of_run_locked();
}

std::string Slot_waiters::Timed_out(std::string_view name, std::string_view remote, std::chrono::seconds waited) {
  std::lock_guard lk(mu_);
  ++timed_out_;
  if (!power_of_two(timed_out_)) return "";
  return quarn::Sprintf("server: login %q from %s refused: no worker slot became free within %d s (%d so far)", name,
                        remote, static_cast<int64_t>(waited.count()), timed_out_);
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
  if (e.in_flight == 0 && e.failures != 0 && now - e.last_event > THROTTLE_FORGET_AFTER) e = Entry{};
  return e;
}

void Login_throttle::prune(Clock::time_point now) {
  for (auto* m : {&peers_, &names_}) {
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::erase_if(*m, [&](const auto& kv) {
      const Entry& e = kv.second;
      return e.in_flight == 0 && (e.failures == 0 || now - e.last_event > THROTTLE_FORGET_AFTER);
    });
    // Still too many: the idle entries with the oldest events go.
    if (m->size() <= THROTTLE_MAX_ENTRIES) continue;
    std::vector<std::pair<Clock::time_point, std::string>> idle;
    for (const auto& [k, e] : *m)
      if (e.in_flight == 0) idle.emplace_back(e.last_event, k);
    std::sort(idle.begin(), idle.end());
    const size_t drop = std::min(idle.size(), m->size() - THROTTLE_MAX_ENTRIES / 2);
    for (size_t i = 0; i < drop; ++i) m->erase(idle[i].second);
  }
}

Login_throttle::Attempt Login_throttle::Admit(std::string_view remote, std::string_view name,
                                              Clock::time_point now) {
  Attempt a;
  a.remote = std::string(remote);
  a.peer = Peer_host(remote);
  a.name = std::string(name);
  std::lock_guard lk(mu_);
  prune(now);
  Entry& p = entry(peers_, a.peer, now);
  Entry& n = entry(names_, a.name, now);
  Clock::time_point t = std::max({now, p.next_check, n.next_check});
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
    // Other attempts of the peer still under way keep their places; new
    // ones are not held up.
    if (p->second.in_flight == 0) {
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
