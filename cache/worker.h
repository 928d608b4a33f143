// Worker slots: the pool of numbered slots on which sessions run.
//
// A slot's id names the session's journal file and its bit in the lock
// table's masks, so ids run from 0 to n - 1 with n at most 64.  A session
// takes the free slot with the lowest id (Pop, waiting while none is
// free), records its login on the slot and gives it back (Push) on every
// way out.  Those that wait are served first come, first served: each
// holds a place (Slot_wait) for as long as it waits, and a free slot goes
// to the oldest place; Try_pop takes one only when nobody waits.
//
// Invariants:
//  1. Every slot is either in worker_heap (free) or in workers_in_use, never
//     both; slots are made once by Initialize and never freed.
//  2. Lock order: the pool's mutex, then one slot's mutex.
//  3. Push resets a slot's fields under the pool's mutex alone: the listing
//     reads slots only while holding the pool's mutex, and the slot is still
//     in workers_in_use until Push takes it out.
//  4. A free slot is taken only by the oldest place in waiting_, or, when
//     waiting_ is empty, by a Try_pop: no newcomer passes a waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/error.h"

namespace cache {

// The largest pool: a worker owns one bit of the lock table's 64-bit masks.
inline constexpr uint32_t MAX_WORKERS = 64;

// Null when n is a valid value of server parameter 2 (1..64), else 1486
// with 64.
quarn::Err Check_server_workers_max(int64_t n);

// A point in time, or the zero time (year 1, universal time) when empty.
using Wk_time_t = std::optional<std::chrono::system_clock::time_point>;

// RFC 3339 with seconds and the offset of the local zone at that instant
// ("2026-12-13T23:26:09+01:00"; "Z" when the offset is 0); the zero time is
// "0001-01-01T00:00:00Z".
std::string Format_rfc3339(const Wk_time_t& t);

struct Worker {
  std::mutex mu;  // guards the fields below for the session and the listing
  uint32_t Wk_id = 0;
  std::string Wk_remote_address;
  Wk_time_t Wk_start_time;
  int64_t Wk_login_id = 0;
  std::string Wk_login_name;

  // Written once by the session after a successful login.
  void Set_login(std::string remote_address, std::chrono::system_clock::time_point start, int64_t login_id,
                 std::string login_name);
};

class Worker_queue {
 public:
  Worker_queue() = default;
  Worker_queue(const Worker_queue&) = delete;
  Worker_queue& operator=(const Worker_queue&) = delete;

  // Creates n slots, ids 0..n-1; once per pool.  n outside 1..64 is a fatal
  // internal error: the caller validates server parameter 2 first.
  void Initialize(uint32_t n);
  // The free slot with the lowest id; waits while none is free (or while
  // others waited first).
  Worker* Pop();
  // The free slot with the lowest id when one is free and nobody waits for
  // one; else null at once.
  Worker* Try_pop();
  // Gives a slot back, its fields reset ("<unknown>", zero time, -1).
  void Push(Worker* w);
  // The SHOW WORKERS lines of the slots in use, by id.
  std::vector<std::string> List_workers();
  size_t Workers_in_use();

 private:
  friend class Slot_wait;
  Worker* take_locked();
  // Waits as the place `ticket` until it is first and a slot is free, or
  // until `deadline`.
  Worker* pop_until(std::unique_lock<std::mutex>& lk, uint64_t ticket,
                    std::chrono::steady_clock::time_point deadline);

  std::mutex mu_;
  std::condition_variable not_empty_;
  bool initialized_ = false;
  uint64_t next_ticket_ = 1;
  std::set<uint64_t> waiting_;  // the places of those waiting, oldest first
  std::vector<std::unique_ptr<Worker>> slots_;
  std::vector<Worker*> worker_heap_;  // min-heap by Wk_id
  std::unordered_map<uint32_t, Worker*> workers_in_use_;
};

// A place in the queue for a slot, kept from its making to its end (or
// until it has a slot): a wait cut into pieces (to look at other things
// between them) keeps its turn.
class Slot_wait {
 public:
  explicit Slot_wait(Worker_queue& q);
  ~Slot_wait();
  Slot_wait(const Slot_wait&) = delete;
  Slot_wait& operator=(const Slot_wait&) = delete;

  // The slot once this place is the oldest and one is free; null at the
  // deadline, the place kept.  Once it has returned a slot, the place is
  // gone and it must not be called again.
  Worker* Pop_until(std::chrono::steady_clock::time_point deadline);

 private:
  Worker_queue& q_;
  uint64_t ticket_;
};

// The process-wide pool, made at start-up and never freed.
extern Worker_queue& G_WORKER_QUEUE;

}  // namespace cache
