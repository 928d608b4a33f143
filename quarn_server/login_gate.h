// What stands between an accepted connection and a session: the set of
// connections not yet logged in, and the throttle of failed logins.
//
// A connection that has not logged in holds no worker slot.  Until its
// first bytes arrive it holds no task either: the login waiter watches
// every such connection from one task, and starts the session's task when
// the client speaks.  In each of the two stages (silent, reading the
// login) at most PRELOGIN_MAX_CONNECTIONS connections wait; one more
// closes the OLDEST of that stage (not the newcomer), so that idle
// connections can never keep a real client out: a client that logs in at
// once always gets its turn.  The login request must arrive within
// Login_deadline() of each stage's start.
//
// Failed logins are slowed per peer address and per login name: before a
// password is looked at, an attempt waits for the later of the two
// entries' next-check times.  A failure doubles the wait (from
// THROTTLE_BASE up to THROTTLE_CAP); a success forgets both entries.
//   - per peer, once it has a refusal behind it, the checks are also
//     queued one after the other, so that parallel connections from one
//     address gain nothing; a peer whose queue reaches THROTTLE_QUEUE_MAX
//     is refused without a check (its answer still waits THROTTLE_CAP);
//     a peer without refusals logs in in parallel unhindered;
//   - per name there is no queue, only the capped wait: an attacker can
//     slow a login name down to one check per THROTTLE_CAP for everyone,
//     never shut it out.
// The log gets the first refusal of a peer's run in full and then one
// summary line whenever the run's length reaches a power of two; a
// success after refusals says how many there were.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quarn_server {

class Server_conn;

inline constexpr size_t PRELOGIN_MAX_CONNECTIONS = 256;

// Holds accepted connections, on one task, until they can be read (or
// are closed); they then go to `start`.  Past the login deadline, or as
// the oldest beyond the cap, a connection is closed here (the log counts
// them: one line each time the count doubles).
class Login_waiter {
 public:
  using Start_fn = std::function<void(std::unique_ptr<Server_conn>)>;
  Login_waiter(size_t capacity, Start_fn start);
  ~Login_waiter();
  Login_waiter(const Login_waiter&) = delete;
  Login_waiter& operator=(const Login_waiter&) = delete;

  // From the accept loop; never blocks for long.
  void Add(std::unique_ptr<Server_conn> conn);
  size_t Waiting();

 private:
  struct Waiting_conn {
    std::unique_ptr<Server_conn> conn;
    std::chrono::steady_clock::time_point deadline;
  };
  void run();
  void wake();

  const size_t capacity_;
  const Start_fn start_;
  int wake_fd_ = -1;
  std::mutex mu_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Server_conn>> inbox_;
  size_t waiting_count_ = 0;
  std::deque<Waiting_conn> waiting_;  // the waiter's task only; oldest first
  uint64_t evicted_ = 0;
  uint64_t expired_ = 0;
  std::thread task_;
};
inline constexpr std::chrono::seconds LOGIN_DEADLINE_MAX{5};

// The time a new connection has to send its login request: the read
// time-out (server parameter 9), at most LOGIN_DEADLINE_MAX.
std::chrono::seconds Login_deadline();

// The host part of "host:port" or "[v6]:port" (the whole text when it has
// no port).
std::string Peer_host(std::string_view remote_address);

class Prelogin_connections {
 public:
  explicit Prelogin_connections(size_t capacity) : capacity_(capacity) {}

  // Counts the connection in; beyond the capacity the oldest one is shut
  // down (its session then fails its read and ends).  The ticket is for
  // Leave.
  uint64_t Enter(Server_conn* conn);
  // The connection has logged in or ended; nothing when it was closed as
  // the oldest meanwhile.
  void Leave(uint64_t ticket);
  size_t Count();
  uint64_t Closed_count();
  void Set_capacity(size_t capacity);

 private:
  std::mutex mu_;
  size_t capacity_;
  uint64_t next_ticket_ = 1;
  uint64_t closed_ = 0;
  std::map<uint64_t, Server_conn*> waiting_;  // by ticket: oldest first
};

extern Prelogin_connections G_PRELOGIN_CONNECTIONS;

// Counts a connection in for as long as it lives, or until Leave.
class Prelogin_ticket {
 public:
  explicit Prelogin_ticket(Server_conn* conn) : ticket_(G_PRELOGIN_CONNECTIONS.Enter(conn)) {}
  ~Prelogin_ticket() { Leave(); }
  Prelogin_ticket(const Prelogin_ticket&) = delete;
  Prelogin_ticket& operator=(const Prelogin_ticket&) = delete;
  void Leave() {
    if (ticket_ != 0) G_PRELOGIN_CONNECTIONS.Leave(ticket_);
    ticket_ = 0;
  }

 private:
  uint64_t ticket_;
};

inline constexpr std::chrono::milliseconds THROTTLE_BASE{50};
inline constexpr std::chrono::milliseconds THROTTLE_CAP{1000};
inline constexpr std::chrono::milliseconds THROTTLE_QUEUE_MAX{5000};
// A run of refusals is forgotten this long after its last event.
inline constexpr std::chrono::minutes THROTTLE_FORGET_AFTER{10};
inline constexpr size_t THROTTLE_MAX_ENTRIES = 4096;

class Login_throttle {
 public:
  using Clock = std::chrono::steady_clock;

  // One login attempt, from Admit to Failed or Succeeded.
  struct Attempt {
    std::string peer;            // the peer's host
    std::string remote;          // host and port, for the log
    std::string name;            // the login name, lower case
    Clock::time_point check_at;  // wait until then before the check
    bool refused = false;        // refuse without a check (answer at check_at)
    bool queued = false;
  };

  // The wait of the case analysis above: after `failures` refusals in a
  // row (0: none).
  static Clock::duration Delay(uint32_t failures);

  Attempt Admit(std::string_view remote, std::string_view name, Clock::time_point now);
  // Each returns the log line to write, or an empty text.  `reason` is the
  // refusal's text (it must not carry unquoted client text).
  std::string Failed(const Attempt& a, std::string_view reason, Clock::time_point now);
  std::string Succeeded(const Attempt& a, Clock::time_point now);

  size_t Entries();
  void Clear();

 private:
  struct Entry {
    uint32_t failures = 0;
    uint32_t in_flight = 0;
    Clock::time_point next_check{};
    Clock::time_point last_event{};
  };
  Entry& entry(std::unordered_map<std::string, Entry>& m, const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, Entry> peers_;
  std::unordered_map<std::string, Entry> names_;
};

extern Login_throttle G_LOGIN_THROTTLE;

}  // namespace quarn_server
