// The lock manager: one task that grants shared and exclusive locks on
// databases and objects to the batches of all sessions.
//
// The task owns the lock table and the waiting queue and is reached only
// through its input channel (acquisition, release, tick and listing
// requests in one queue of a variant); every request is answered on the
// requester's own channel, and the requester waits for that answer.
//
// Masks: worker w owns bit 1 << w (w < 64) of each element's X (exclusive
// held), S (shared held), RX (exclusive reserved) and RS (shared reserved).
//
// Invariants (asserted in the task):
//  1. A worker never has its bit in both X and S of one element; when X has
//     a bit, no other worker has one in X or S.
//  2. RX has at most one bit, and then RS has no other worker's bit.
//  3. An element is in the table exactly while registration entries point
//     to it (le_refcount > 0); it leaves with all four masks 0.
//  4. An entry keeps its element from its first check until its release (or
//     until a time-out drops an entry that held nothing).
//
// A submitted registration:
//
//   Acquire --check ACQUIRE--> granted (answer ACQUIRED)
//      |--check RESERVE--> queued reserved   --examine ACQUIRE--> granted
//      '--check NONE-----> queued unreserved --examine RESERVE--> queued reserved
//   queued (either) --tick: waited > timeout ticks--> unreserved, answer TIMEOUT
//   granted --Release (free_locks)--> empty; the queue is examined again when
//   an element reference was dropped.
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

struct Diagnostic {
  uint32_t dg_worker_id = 0;
  std::vector<std::string> dg_locks_list;
  quarn::Channel<answer_t> dg_answer_chan{1};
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

  // Submits the registration and waits: null when every requested lock is
  // held, 1502 when the wait timed out (nothing held before is given up).
  quarn::Err Acquire(Registration& reg);
  // Acquire in two steps: the submission, then the wait for its answer.
  void Submit_acquire(Registration& reg);
  quarn::Err Wait_acquire(Registration& reg);
  // Gives up every lock of the registration and empties it; waits.
  void Release(Registration& reg);
  // The SHOW LOCKS lines.
  std::vector<std::string> Get_locks_list(uint32_t worker_id);
  // One tick, as the ticker sends it.
  void Tick();

 private:
  struct Acquire_msg { Registration* reg; };
  struct Release_msg { Registration* reg; };
  struct Tick_msg {};
  struct Diagnostic_msg { Diagnostic* dg; };
  struct Stop_msg {};
  using Message = std::variant<Acquire_msg, Release_msg, Tick_msg, Diagnostic_msg, Stop_msg>;

  // The task and what only it runs.
  void administer();
  void on_tick();
  void examine_queue();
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
