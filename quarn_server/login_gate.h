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
//
// After its password check a login that finds no free worker slot waits
// for one (Slot_waiters), at most SLOT_WAITERS_MAX of them and at most
// what the descriptor budget allows; a login beyond them is refused
// (response 0).  A waiter is served in its turn, leaves when its client
// hangs up or the server shuts down, and is refused once it has waited
// the read time-out.  Refusals are summarised as above: the first, each
// power of two, and the run's total once a login waits again.
//
// Every connection not yet in a session (silent, reading its login, or
// waiting for a slot) holds a socket.  Their number is bounded by the
// descriptors left once the sessions have theirs (Before_session, set at
// start-up): at the bound the accept loop accepts nothing (the kernel's
// backlog holds the new ones meanwhile, without a descriptor) and makes
// room, one connection each time: the login waiter's oldest one still
// silent a second after it was accepted, else, when that freed nothing,
// the oldest that has been reading its login request for a second
// already.  A login whose request is read (its password being checked)
// and the slot waiters, at most half of the bound, are never closed for
// room.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
// The most logins that may wait for a worker slot, whatever the budget;
// how often a waiter looks whether its client is still there.
inline constexpr size_t SLOT_WAITERS_MAX = 256;
inline constexpr std::chrono::milliseconds SLOT_WAIT_LOOK_EVERY{250};
// A connection reading its login for this long may be closed for room.
inline constexpr std::chrono::milliseconds LOGIN_SLOW_AFTER{1000};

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
  // Asks the task to close its oldest connection that stayed silent
  // through a look at it and for LOGIN_SLOW_AFTER since it was accepted (a
  // client sends its login at once, but a loaded machine may take a while
  // to let it), to make room for a new one; nothing when there is none.
  void Make_room();

 private:
  struct Waiting_conn {
    std::unique_ptr<Server_conn> conn;
    std::chrono::steady_clock::time_point accepted;
    std::chrono::steady_clock::time_point deadline;
    bool seen_silent = false;  // a poll found nothing to read on it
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
  size_t room_wanted_ = 0;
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
  // Shuts the oldest down, to make room for a new connection (see
  // Before_session), among those still reading their login request for
  // `min_age` at least (a request under way takes milliseconds); one whose
  // request is read (its password being checked, or its throttle's wait)
  // is never closed for room.  False when there is no such one.
  bool Close_oldest(std::chrono::milliseconds min_age);
  // The connection's login request is read whole.
  void Request_read(uint64_t ticket);

 private:
  struct Entry {
    Server_conn* conn;
    std::chrono::steady_clock::time_point since;
    bool request_read = false;
  };
  void close_locked(std::map<uint64_t, Entry>::iterator it, const char* why);

  std::mutex mu_;
  size_t capacity_;
  uint64_t next_ticket_ = 1;
  uint64_t closed_ = 0;
  std::map<uint64_t, Entry> waiting_;  // by ticket: oldest first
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
  void Request_read() {
    if (ticket_ != 0) G_PRELOGIN_CONNECTIONS.Request_read(ticket_);
  }

 private:
  uint64_t ticket_;
};

// A count under a mutex against its bound (at least 1; set at start-up).
class Bounded_count {
 public:
  explicit Bounded_count(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  size_t Count();
  size_t Capacity();
  void Set_capacity(size_t capacity);

 protected:
  std::mutex mu_;
  size_t capacity_;
  size_t count_ = 0;
};

// The count of connections not yet in a session, against its bound.
class Before_session : public Bounded_count {
 public:
  using Bounded_count::Bounded_count;
  // The accept loop: whether one more may be accepted; when not, waits up
  // to `wait` for one to leave and tells again.  The first time of a run
  // at the bound (and each power of two of them) gives a log line.
  bool Room(std::chrono::milliseconds wait, std::string* line);
  // Counts an accepted connection in; `Leave` when it is in its session or
  // gone (Server_conn runs it).
  void Enter();
  void Leave();
  // Also wakes a waiting Room.
  void Set_capacity(size_t capacity);

 private:
  std::condition_variable left_;
  bool full_ = false;  // the last look found it at the bound
  uint64_t full_runs_ = 0;
};

extern Before_session G_BEFORE_SESSION;

// The logins waiting for a worker slot.  Each call that may log returns
// its line (empty when none).
class Slot_waiters : public Bounded_count {
 public:
  using Bounded_count::Bounded_count;

  // A login that found no free slot asks for a place: admitted below the
  // capacity (then Leave when it stops waiting), else refused.
  struct Entry {
    bool admitted = false;
    std::string line;
  };
  Entry Enter(std::string_view name, std::string_view remote);
  void Leave();
  // A login that had a slot at once: a run of refusals is over.
  std::string Served_at_once();
  // A waiter refused after `waited` without a free slot.
  std::string Timed_out(std::string_view name, std::string_view remote, std::chrono::seconds waited);

 private:
  std::string end_of_run_locked();

  uint64_t refused_run_ = 0;  // refused in a row since the last admission
  uint64_t timed_out_ = 0;
};

extern Slot_waiters G_SLOT_WAITERS;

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
