// The lock manager: grants shared and exclusive locks on databases and
// objects to the batches of all sessions.
//
// The lock table and the waiting queue live under one short mutex.  A
// session decides its own request on its own thread: a registration that
// can be granted at once is granted there and then, and a release gives its
// locks up there too, examining the queue when someone waits.  Only a
// registration that must wait is left for others to answer: the release
// that lets it in (on the releasing session's thread) or the tick that
// times it out.  The manager's task takes the ticks; the ticker posts them.
// Every decision is made under the mutex, one at a time, so the order of
// decisions is the order in which the requests took the mutex, exactly as
// if one task took them from one queue.
//
// Masks: worker w owns bit 1 << w (w < 64) of each element's X (exclusive
// held), S (shared held), RX (exclusive reserved) and RS (shared reserved).
//
// Invariants (asserted under the mutex):
//  1. A worker never has its bit in both X and S of one element; when X has
//     a bit, no other worker has one in X or S.
//  2. RX has at most one bit, and then RS has no other worker's bit.
//  3. An element is in the table exactly while registration entries point
//     to it (le_refcount > 0); it leaves with all four masks 0.
//  4. An entry keeps its element from its first check until its release (or
//     until a time-out drops an entry that held nothing).
//  5. A queued registration is answered exactly once, on its channel, by
//     whoever grants it or times it out; the answer is the last thing the
//     answering thread does with it.  It is decided (and leaves the queue)
//     under the mutex and answered after the mutex is let go, so the
//     wake-up of its session holds up no other decision.  A registration
//     that becomes reserved while queued is told so (ANSWER_NEXT_IN_LINE,
//     not an answer) after the answers; its wait ends only once no such
//     hint is still to be sent to it.
//
// A submitted registration:
//
//   Acquire --check ACQUIRE--> granted (no answer sent: Acquire returns)
//      |--check RESERVE--> queued reserved   --examine ACQUIRE--> granted
//      '--check NONE-----> queued unreserved --examine RESERVE--> queued reserved
//                                            (told ANSWER_NEXT_IN_LINE)
//   queued (either) --tick: waited > timeout ticks--> unreserved, answer TIMEOUT
//   granted --Release (free_locks)--> empty; the queue is examined again when
//   an element reference was dropped and someone waits.
//
// Memory: nothing allocates under the mutex but the entry of a key that is
// not in the table yet (attach, on a submission).  A submission that finds
// no memory for one throws std::bad_alloc with the table whole: the entries
// attached so far keep their references, which the release on the batch's
// error path drops.  A release, a tick and the answers allocate nothing
// (the queue has room for every worker, the answers a fixed table, the
// answer channels their room from the start), so a failed allocation never
// leaves a lock held or a waiter unanswered.
//
// Time-out: a registration queued at tick count k is answered ANSWER_TIMEOUT
// at the first tick that brings the count above k + timeout.  A tick that
// falls due while the previous one has not been taken is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lk/registration.h"
#include "platform/mutex.h"
#include "quarn/channel.h"
#include "quarn/error.h"

namespace lk {

inline constexpr uint32_t MAX_LOCK_WORKERS = 64;

enum lock_type_t : uint8_t {
  LOCK_TYPE_DATABASE = 1,
  LOCK_TYPE_OBJECT = 2,
};

enum Locking_capability_t : uint8_t {
  LOCKING_CAPABILITY_NONE = 0,     // must wait, may not reserve
  LOCKING_CAPABILITY_RESERVE = 1,  // must wait, may reserve
  LOCKING_CAPABILITY_ACQUIRE = 2,  // can be granted now
};
std::string String(Locking_capability_t c);

struct lock_key {
  lock_type_t lk_lock_type = LOCK_TYPE_DATABASE;
  std::string lk_db_name;
  std::string lk_schema_name;
  std::string lk_object_name;
  bool operator==(const lock_key&) const = default;
};

struct lock_key_hash {
  size_t operator()(const lock_key& k) const;
};

struct lock_element {
  lock_type_t le_lock_type = LOCK_TYPE_DATABASE;
  uint64_t le_lock_exclusive = 0;
  uint64_t le_lock_shared = 0;
  uint64_t le_lock_reserved_exclusive = 0;
  uint64_t le_lock_reserved_shared = 0;
  uint32_t le_refcount = 0;
  lock_key le_key;  // its own key: the listing's name, and how it leaves the table
};

using Lock_table = std::unordered_map<lock_key, lock_element, lock_key_hash>;

// The SHOW LOCKS lines of a lock table, in ascending byte order.
std::vector<std::string> get_locks_list_for_display(const Lock_table& table);
// The worker ids of a mask's set bits, ascending, joined by ",".
std::string debug_print_uint64_lock(uint64_t mask);

class Lock_manager {
 public:
  Lock_manager() = default;
  Lock_manager(const Lock_manager&) = delete;
  Lock_manager& operator=(const Lock_manager&) = delete;
  // Stops the task and the ticker (tests; the process-wide one is never
  // destroyed).
  ~Lock_manager();

  // Builds the table and the channels and starts the task, once.  A zero
  // interval starts no ticker: ticks then come only from Tick (tests).
  void Initialize(std::chrono::nanoseconds tick_interval, uint64_t timeout_ticks);

  // Null when every requested lock is held, 1502 when the wait timed out
  // (nothing held before is given up).  Granted on the caller's thread when
  // nobody conflicts; otherwise waits for its answer.
  quarn::Err Acquire(Registration& reg);
  // Acquire in two steps: the submission (a grant at once is answered on
  // the registration's own channel), then the wait for its answer.
  void Submit_acquire(Registration& reg);
  quarn::Err Wait_acquire(Registration& reg);
  // Gives up every lock of the registration and empties it, on the
  // caller's thread; hands the freed locks on to the waiters that can now
  // have them.
  void Release(Registration& reg);
  // The SHOW LOCKS lines.
  std::vector<std::string> Get_locks_list(uint32_t worker_id);
  // One tick, as the ticker posts it; returns once the task has taken it.
  void Tick();

 private:
  // The task's inputs: a tick (with the channel that learns it was taken,
  // for Tick), or the end.
  struct Tick_msg { quarn::Channel<bool>* taken = nullptr; };
  struct Stop_msg {};
  using Message = std::variant<Tick_msg, Stop_msg>;

  // Decides a submitted registration; true when it was granted at once.
  bool submit(Registration& reg);
  // The task; then what runs only under lmgr_mu_.
  void administer();
  // The registrations they decided are answered by the caller once it has
  // let go of lmgr_mu_ (`answers`): a wake-up is a system call, and every
  // grant and release waits for the mutex.
  struct Answer {
    Registration* reg;
    answer_t answer;
  };
  // At most one answer per queued registration and decision (the queue
  // holds one registration per worker at most): a fixed table.
  class Answers {
   public:
    void push_back(Answer a) {
      assert_room();
      a_[n_++] = a;
    }
    const Answer* begin() const { return a_; }
    const Answer* end() const { return a_ + n_; }

   private:
    void assert_room() const;
    Answer a_[2 * MAX_LOCK_WORKERS];
    size_t n_ = 0;
  };
  void on_tick(Answers& answers);
  void examine_queue(Answers& answers);
  static void send_answers(const Answers& answers);
  Locking_capability_t check_locks(Registration& reg);
  void reserve_locks(Registration& reg);
  void acquire_locks(Registration& reg);
  void unreserve_locks(Registration& reg);
  bool free_locks(Registration& reg);
  lock_element* attach(const lock_key& key);
  void drop_reference(lock_element*& ptr);
  void Debug_print() const;
  void ticker_loop(std::chrono::nanoseconds interval);
  static void check_worker_id(uint32_t w);

  // Guards the table, the queue, the tick count, every element and the
  // lock fields of every submitted registration until it is answered.
  platform::Adaptive_mutex lmgr_mu_;
  Lock_table lmgr_hashtable_;
  quarn::Channel<Message> lmgr_input_;
  std::vector<Registration*> lmgr_waiting_queue_;
  uint64_t lmgr_timestamp_ = 0;
  uint64_t lmgr_timeout_ticks_count_ = 0;
  bool initialized_ = false;

  std::thread task_;
  std::thread ticker_;
  std::atomic<bool> tick_pending_{false};
  std::mutex ticker_mu_;
  std::condition_variable ticker_cv_;
  bool ticker_stop_ = false;
};

// The process-wide lock manager, made at start-up and never freed.
extern Lock_manager& G_LOCK_MANAGER;

}  // namespace lk
