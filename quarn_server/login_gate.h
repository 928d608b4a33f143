// What stands between an accepted connection and a session: the
// connections not yet in a session, the logins waiting for a worker slot,
// and the throttle of failed logins.  The rules that admit, keep and close
// them are the numbered invariants at the top of login_gate.cpp.
//
// A connection before its session is in one of these stages:
//
//   accepted --Admit--> SILENT --bytes--> READING --request read--> CHECKED --> SLOT_WAIT --> session
//   (the accept loop)   (Login_waiter)    (its session task, Prelogin_connections)  (Slot_waiters)
//
//   SILENT   no task: the login waiter watches every such connection from
//            one task, and starts the session's task when bytes arrive;
//            closed without a word at its login deadline, or for room
//            (Close_silent) once its grace is over
//   READING  the session's task reads the login request; closed at its
//            login deadline, or, stalled past its grace, refused for room
//            with response 0 (Close_stalled)
//   CHECKED  the request is read: the throttle's wait and the password
//            check; never closed for room
//   SLOT_WAIT no free worker slot: a place among the slot waiters (at most
//            their capacity; beyond it refused with response 0), served
//            first come, first served; refused after the read time-out,
//            let go when its client hangs up or the server shuts down
//
// Every stage holds a socket: their number is bounded by Before_session,
// set at start-up from the descriptor limit.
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
// success after refusals says how many there were.  The other closes and
// refusals here are logged as runs (log_run.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quarn_server/log_run.h"

namespace quarn_server {

class Server_conn;

// The time a client has, from its connect, before a connection that has
// sent nothing, or has not finished its login request, may be closed.
inline constexpr std::chrono::milliseconds LOGIN_GRACE{1000};
// How often the accept loop, at the bound, looks again for room.
inline constexpr std::chrono::milliseconds ROOM_LOOK_EVERY{10};
// The most logins that may wait for a worker slot, whatever the budget;
// how often a waiter looks whether its client is still there.
inline constexpr size_t SLOT_WAITERS_MAX = 256;
inline constexpr std::chrono::milliseconds SLOT_WAIT_LOOK_EVERY{250};
inline constexpr std::chrono::seconds LOGIN_DEADLINE_MAX{5};

// The time a new connection has to send its login request: the read
// time-out (server parameter 9), at most LOGIN_DEADLINE_MAX.
std::chrono::seconds Login_deadline();

// The host part of "host:port" or "[v6]:port" (the whole text when it has
// no port).
std::string Peer_host(std::string_view remote_address);

// Holds the SILENT connections, on one task, until they can be read (then
// they go to `start`), their client leaves (dropped without a word), their
// login deadline passes (counted from their connect) or they are closed for
// room.
class Login_waiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Start_fn = std::function<void(std::unique_ptr<Server_conn>)>;
  explicit Login_waiter(Start_fn start);
  ~Login_waiter();
  Login_waiter(const Login_waiter&) = delete;
  Login_waiter& operator=(const Login_waiter&) = delete;

  // From the accept loop; never blocks for long.
  void Add(std::unique_ptr<Server_conn> conn);
  // The connections held (closed ones not yet let go included).
  size_t Waiting();
  // Shuts down every connection held whose client connected LOGIN_GRACE
  // before `now` or earlier and that has sent nothing (a look at it now
  // finds nothing to read), to make room; how many.  Their descriptors go
  // with the waiter's task's next turn, which this wakes.
  size_t Close_silent(Clock::time_point now);
  // Counts (and logs, as a run) a silent connection closed for room before
  // it reached the waiter (see Admit).
  void Count_closed_for_room(const Server_conn& conn, Clock::time_point now);

 private:
  struct Waiting_conn {
    std::unique_ptr<Server_conn> conn;
    Clock::time_point deadline;
    bool closed = false;  // shut down for room; let go by the task
  };
  void run();
  void wake();

  const Start_fn start_;
  int wake_fd_ = -1;
  std::mutex mu_;
  bool stop_ = false;
  std::list<Waiting_conn> waiting_;  // oldest first; erased by the task alone
  Log_run expired_;
  Log_run closed_;
  std::thread task_;
};

// The READING and CHECKED connections, each counted by its session's task
// from its first read to its session (or its end).
class Prelogin_connections {
 public:
  using Clock = std::chrono::steady_clock;
  Prelogin_connections();

  // The ticket is for the calls below.
  uint64_t Enter(Server_conn* conn);
  // In its session, or ended.
  void Leave(uint64_t ticket);
  // The connection's login request is read whole (it is CHECKED now):
  // false when it was refused for room meanwhile (its answer is sent, and
  // the session ends without a word).
  bool Request_read(uint64_t ticket);
  // Whether it was refused for room (its read then fails: no line for it).
  bool Closed_for_room(uint64_t ticket);
  // Answers with response 0 and shuts down every READING connection whose
  // client connected LOGIN_GRACE before `now` or earlier and whose reader
  // waits for bytes the client has not sent (nothing unread in the
  // socket), to make room; how many.
  size_t Close_stalled(Clock::time_point now);
  // READING and CHECKED, those refused for room left out.
  size_t Count();

 private:
  struct Entry {
    Server_conn* conn;
    bool request_read = false;
    bool closed = false;
  };

  std::mutex mu_;
  uint64_t next_ticket_ = 1;
  std::map<uint64_t, Entry> waiting_;  // by ticket: oldest first
  Log_run closed_;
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
  bool Request_read() { return ticket_ == 0 || G_PRELOGIN_CONNECTIONS.Request_read(ticket_); }
  bool Closed_for_room() { return ticket_ != 0 && G_PRELOGIN_CONNECTIONS.Closed_for_room(ticket_); }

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
  // The accept loop: whether one more may be placed; when not, waits up to
  // `wait` for one to leave and tells again.  The first time of a run at
  // the bound (and each power of two of them) gives a log line.
  bool Room(std::chrono::milliseconds wait, std::string* line);
  // Counts a placed connection in; `Leave` when it is in its session or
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

// The accept loop's step for each accepted connection (invariants 1 to 4
// of login_gate.cpp): below the bound it is counted in and goes to the
// login waiter; at the bound, one that has sent nothing through its grace
// is closed at once, and any other waits while room is made.  False when
// the shutdown flag ended the wait (the connection is closed then).
bool Admit(std::unique_ptr<Server_conn> conn, Login_waiter& waiter);

// The logins waiting for a worker slot.  Each call that may log returns
// its line (empty when none).
class Slot_waiters : public Bounded_count {
 public:
  explicit Slot_waiters(size_t capacity);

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
  std::string end_of_run();

  Log_run refused_;  // refused for want of a place, in a row
  Log_run timed_out_;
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
