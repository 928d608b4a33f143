// What stands between an accepted connection and a session: the
// connections not yet in a session, the threads that check logins, the
// logins waiting for a worker slot, and the throttle of failed logins.
// The rules that admit, keep and close them are numbered invariants, each
// at the top of the file that keeps it (login_gate.cpp lists them): the
// bound and the accept loop's step in login_gate.cpp, the login waiter in
// login_waiter.cpp, the login threads in login_threads.cpp, the throttle in
// login_throttle.cpp, the slot waiters in slot_waiters.cpp.
//
// A connection before its session is in one of these stages:
//
//   accepted --Admit--> SILENT --bytes--> READING --request whole--> CHECKED --> SLOT_WAIT --> session
//   (the accept loop)   (Login_waiter: no thread)  (a login thread)  (its session's thread)
//                                                      |   ^
//                                          throttled   v   | its time come
//                                                   THROTTLED (Login_waiter)
//
//   SILENT    nothing sent yet; closed without a word at its login
//             deadline, or for room (Close_silent, Close_oldest_silent)
//   READING   part of a login request, gathered by the login waiter
//             (no thread waits for it); at its login deadline handed on,
//             whose read then fails; stalled past its grace, refused for
//             room with response 0 (Close_stalled)
//   CHECKED   the request whole: on one of the login threads (a fixed
//             number, Login_threads), read, admitted by the throttle,
//             checked; never closed for room
//   THROTTLED the throttle delays its check: held by the login waiter, no
//             thread; dropped without an answer when its client leaves;
//             at most the peer's share of them per address (of one with
//             refusals behind it); when places are needed and no silent
//             or stalled connection can go, some of them are refused at
//             once without their check (response 0; Close_throttled),
//             whatever delays them
//   SLOT_WAIT passed its check, on its session's thread (made for it; when
//             the host refuses one, response 0): no free worker slot, a
//             place among the slot waiters (at most their capacity; beyond
//             it refused with response 0), served first come, first
//             served; refused after the read time-out, let go when its
//             client hangs up or the server shuts down
//
// Every stage holds a socket: their number is bounded by Before_session,
// set at start-up from the descriptor limit.
//
// Failed logins are slowed per peer address and per login name
// (Login_throttle; its rules are the invariants at the top of
// login_throttle.cpp): before a password is looked at, an attempt waits
// for the later of the two entries' next-check times (its name's not when
// its address logged in as that name lately); only a checked wrong
// password counts against a name.  Every attempt the throttle delays gives
// its place up, refused without its check, when a place is needed.  The
// closes and refusals here are logged as runs (log_run.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
// How often the accept loop, at the bound, looks again for room; how long
// from its connect a newcomer waits for room before it is closed, when it
// has sent nothing, or a connection within its grace that has sent nothing
// is closed for it.
inline constexpr std::chrono::milliseconds ROOM_LOOK_EVERY{10};
inline constexpr std::chrono::milliseconds ROOM_PATIENCE{100};
// The most logins that may wait for a worker slot, whatever the budget;
// how often a waiter looks whether its client is still there.
inline constexpr size_t SLOT_WAITERS_MAX = 256;
inline constexpr std::chrono::milliseconds SLOT_WAIT_LOOK_EVERY{250};
inline constexpr std::chrono::seconds LOGIN_DEADLINE_MAX{5};
// The threads that read and check login requests, whatever the
// descriptor limit (fewer when the host refuses some at start-up).
inline constexpr size_t LOGIN_THREADS = 16;
// One address's logins delayed by the throttle hold at most this part of
// the connections not yet in a session (at least one).
inline constexpr size_t THROTTLE_SHARE_DIVISOR = 8;
// At the bound, the logins the throttle delays give up at most this part
// of the connections not yet in a session at once (at least one), so that
// the accept loop does not wait for the login waiter for each newcomer of
// a flood.
inline constexpr size_t THROTTLE_ROOM_DIVISOR = 2;

// The time a new connection has to send its login request: the read
// time-out (server parameter 9), at most LOGIN_DEADLINE_MAX.
std::chrono::seconds Login_deadline();

// The host part of "host:port" or "[v6]:port" (the whole text when it has
// no port).
std::string Peer_host(std::string_view remote_address);

// Whether LOGIN_GRACE has passed since the client of `c` connected.
bool Past_grace(const Server_conn& c, std::chrono::steady_clock::time_point now);

// A login whose check the throttle delays, held by the login waiter
// without a thread (session.cpp's).
class Held_login {
 public:
  virtual ~Held_login() = default;
  virtual Server_conn& Conn() = 0;
  // When its check is due.
  virtual std::chrono::steady_clock::time_point Check_at() const = 0;
  // Whether its address has refusals behind it (not only its name).
  virtual bool Peer_refused_before() const = 0;
  // Whether its address logged in as its name lately (a client that
  // mistyped its password, not one guessing at another's).
  virtual bool Known_to_name() const { return false; }
};

// Why the login waiter gives a held login back: its check is due, its
// client has gone, or its place was needed (it has been answered with
// response 0 and shut down, and is to be counted as refused without its
// check).
enum class Resumed { DUE, GONE, FOR_ROOM };

// Holds, on one task, the SILENT and READING connections until their login
// request is whole, they end, or their login deadline (counted from their
// connect) passes: then they go to `start`, the bytes gathered given back
// to the connection (Server_conn::Give_back), so that a read of the request
// there waits for nothing; a client that leaves before it sent a byte, or
// one silent until its deadline, is dropped without a word.  Holds the
// THROTTLED logins too, until their check is due, their client leaves, or
// their place is needed (Close_throttled): `resume` says which.  The
// callbacks run on the task and must not block.  Made at start-up: a
// thread for its task refused, it throws std::system_error.
class Login_waiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Start_fn = std::function<void(std::unique_ptr<Server_conn>)>;
  using Resume_fn = std::function<void(std::unique_ptr<Held_login>, Resumed why)>;
  explicit Login_waiter(Start_fn start, Resume_fn resume = nullptr);
  ~Login_waiter();
  Login_waiter(const Login_waiter&) = delete;
  Login_waiter& operator=(const Login_waiter&) = delete;

  // From the accept loop; never blocks for long.
  void Add(std::unique_ptr<Server_conn> conn);
  // From a login thread.
  void Hold(std::unique_ptr<Held_login> login);
  // The connections held (closed ones not yet let go included), and those
  // of them that have sent part of a request.
  size_t Waiting();
  size_t Reading();
  // Shuts down every SILENT connection whose client connected LOGIN_GRACE
  // before `now` or earlier (a look at it now finds nothing to read), to
  // make room; how many.  Their descriptors go with the task's next turn,
  // which this wakes.
  size_t Close_silent(Clock::time_point now);
  // Shuts down the SILENT connection held longest (a look at it finds
  // nothing to read), within its grace too, to make room; whether there
  // was one.
  bool Close_oldest_silent(Clock::time_point now);
  // Answers with response 0 and shuts down every READING connection whose
  // client connected LOGIN_GRACE before `now` or earlier and whose request
  // is still unfinished after a last look at its socket, to make room; how
  // many.
  size_t Close_stalled(Clock::time_point now);
  // Answers with response 0 and shuts down up to `most` THROTTLED logins,
  // to make room, and gives them back (FOR_ROOM) at the task's next turn:
  // those of addresses with refusals behind them, and those delayed for
  // their name alone only when they are the more, of each those whose
  // check is furthest off; how many.
  size_t Close_throttled(size_t most = 1);
  // Counts (and logs, as a run) a silent connection closed for room before
  // it reached the waiter (see Admit).
  void Count_closed_for_room(const Server_conn& conn, Clock::time_point now);
  // Those shut down for room that the task has not let go yet.
  size_t Closing();

 private:
  enum class Stage { SILENT, READING, THROTTLED };
  struct Waiting_conn {
    Stage stage = Stage::SILENT;
    std::unique_ptr<Server_conn> conn;   // SILENT, READING
    std::unique_ptr<Held_login> login;   // THROTTLED
    std::string request;                 // READING: the bytes so far
    Clock::time_point deadline;          // the login deadline, or the check's time
    bool closed = false;                 // shut down for room; let go by the task
    bool for_room = false;               // THROTTLED: given back for room at the next turn
    Server_conn& Conn() { return conn ? *conn : login->Conn(); }
  };
  enum class Gathered { MORE, WHOLE, ENDED };
  // Takes what the socket holds into the request (under mu_).
  Gathered gather(Waiting_conn& w);
  void run();
  void wake();

  const Start_fn start_;
  const Resume_fn resume_;
  int wake_fd_ = -1;
  std::mutex mu_;
  bool stop_ = false;
  std::list<Waiting_conn> waiting_;  // oldest first; erased by the task alone
  size_t closing_ = 0;               // entries closed and not yet erased
  // No SILENT (READING) entry is past its grace before: lower bounds that
  // spare the looks for room a scan of every entry.
  Clock::time_point silent_grace_ends_ = Clock::time_point::max();
  Clock::time_point reading_grace_ends_ = Clock::time_point::max();
  Log_run expired_;
  Log_run closed_;
  Log_run stalled_;
  std::thread task_;
};

// The threads that read and check login requests: a fixed number, made at
// start-up, so that no flood of logins makes the server ask the host for
// threads.  Jobs run in the order posted.
class Login_threads {
 public:
  Login_threads() = default;
  // Ends the threads once their jobs are done (the server's never end).
  ~Login_threads();
  Login_threads(const Login_threads&) = delete;
  Login_threads& operator=(const Login_threads&) = delete;

  // Makes up to `n` more threads: how many there are now (the host may
  // refuse some).
  size_t Start(size_t n);
  // Runs `job` on one of the threads; on the caller's, when none was made
  // (tests that drive the stages alone).
  void Post(std::function<void()> job);
  size_t Count();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

extern Login_threads G_LOGIN_THREADS;
// Set before the accept loop starts: where a login thread leaves a login
// the throttle delays.  Null when no login waiter runs (the session then
// waits on its own thread).
extern Login_waiter* G_LOGIN_WAITER;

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

// The accept loop's step for each accepted connection (invariants 1, 2 and 4
// of login_gate.cpp): below the bound it is counted in and goes to the
// login waiter; at the bound, room is made, and once the newcomer has
// waited ROOM_PATIENCE from its connect, it goes when it has sent nothing,
// else the silent connection held longest goes for it; one that has sent
// something waits while room is made, unless its client has reset the
// connection (closed then, as one gone without a word is).  False when the
// shutdown flag ended the wait (the connection is closed then).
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
// An address that logged in as a name is not delayed by that name's
// refusals for this long after (at most THROTTLE_MAX_ENTRIES such pairs
// are kept: beyond, the oldest pairs of the names with the most go first).
inline constexpr std::chrono::hours THROTTLE_KNOWN_FOR{24};

// The throttle of failed logins (the invariants at the top of
// login_throttle.cpp).
class Login_throttle {
 public:
  using Clock = std::chrono::steady_clock;

  // One login attempt, from Admit to Failed, Refused, Succeeded or
  // Abandoned.
  struct Attempt {
    std::string peer;            // the peer's host
    std::string remote;          // host and port, for the log
    std::string name;            // the login name, lower case
    Clock::time_point check_at;  // wait until then before the check
    bool refused = false;        // refuse without a check (answer at check_at)
    bool queued = false;
    bool held = false;           // counted among the peer's delayed attempts
    bool dropped = false;        // its client gone: no check, no answer
    bool peer_refused = false;   // the peer had refusals behind it
    bool known = false;          // the peer logged in as this name lately
  };

  // The wait after `failures` refusals in a row (0: none): THROTTLE_BASE
  // doubled per refusal after the first, at most THROTTLE_CAP, however
  // many.
  static Clock::duration Delay(uint64_t failures);

  // How many attempts of one peer may be delayed at once (at least 1);
  // beyond, an attempt of a peer with refusals behind it that would wait is
  // refused at once.  No bound until set (start-up sets it from the
  // descriptor limit).
  void Set_peer_share(size_t n);
  size_t Peer_share();

  // An attempt, from the client at `remote`.  `client_gone`: its client has
  // ended its stream (or reset it); when the attempt would wait, it is
  // dropped then.
  Attempt Admit(std::string_view remote, std::string_view name, Clock::time_point now, bool client_gone = false);
  // Each returns the log line to write, or an empty text.  `reason` is the
  // refusal's text (it must not carry unquoted client text).  Failed: its
  // password was checked and refused (also an unknown or disabled login):
  // counted against the peer and the name.  Refused: refused without a
  // check (a.refused, or its place needed for another connection): counted
  // against the peer alone.
  std::string Failed(const Attempt& a, std::string_view reason, Clock::time_point now);
  std::string Refused(const Attempt& a, std::string_view reason, Clock::time_point now);
  // A success forgets the peer's refusals when all of them were for its
  // name (never the name's), and the peer is known for the name from now
  // on.
  std::string Succeeded(const Attempt& a, Clock::time_point now);
  // The client of a delayed attempt left before its check: the attempt
  // leaves the peer's queue; nothing is counted against the peer or the
  // name.
  void Abandoned(const Attempt& a, Clock::time_point now);

  // The entries of peers and names; the pairs of peer and name known.
  size_t Entries();
  size_t Known();
  void Clear();

 private:
  struct Entry {
    uint32_t failures = 0;
    uint32_t in_flight = 0;
    uint32_t held = 0;  // attempts delayed right now
    Clock::time_point next_check{};
    Clock::time_point last_event{};
    // A peer's: whether every refusal of its run was for one name, that
    // name.
    bool one_name = false;
    std::string run_name;
  };
  Entry& entry(std::unordered_map<std::string, Entry>& m, const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);
  // The peer's entry counts a refusal (the name's too when `checked`);
  // the log line.
  std::string refusal(const Attempt& a, std::string_view reason, Clock::time_point now, bool checked);
  static std::string known_key(const Attempt& a);
  // Bounds the pairs known (under mu_).
  void prune_known(Clock::time_point now);

  std::mutex mu_;
  size_t peer_share_ = SIZE_MAX;
  std::unordered_map<std::string, Entry> peers_;
  std::unordered_map<std::string, Entry> names_;
  std::unordered_map<std::string, Clock::time_point> known_;  // peer and name: the last success
};

extern Login_throttle G_LOGIN_THROTTLE;

}  // namespace quarn_server
