// Worker slots: the pool of numbered slots on which sessions run.
//
// A slot's id names the session's journal file and its bit in the lock
// table's masks, so ids run from 0 to n - 1 with n at most 64.  The accept
// loop takes the free slot with the lowest id (Pop, waiting while none is
// free); the session records its login on the slot and gives it back (Push)
// on every way out.
//
// Invariants:
//  1. Every slot is either in worker_heap (free) or in workers_in_use, never
//     both; slots are made once by Initialize and never freed.
//  2. Lock order: the pool's mutex, then one slot's mutex.
//  3. Push resets a slot's fields under the pool's mutex alone: the listing
//     reads slots only while holding the pool's mutex, and the slot is still
//     in workers_in_use until Push takes it out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
  // The free slot with the lowest id; waits while none is free.
  Worker* Pop();
  // Gives a slot back, its fields reset ("<unknown>", zero time, -1).
  void Push(Worker* w);
  // The SHOW WORKERS lines of the slots in use, by id.
  std::vector<std::string> List_workers();
  size_t Workers_in_use();

 private:
  std::mutex mu_;
  std::condition_variable not_empty_;
  bool initialized_ = false;
  std::vector<std::unique_ptr<Worker>> slots_;
  std::vector<Worker*> worker_heap_;  // min-heap by Wk_id
  std::unordered_map<uint32_t, Worker*> workers_in_use_;
};

// The process-wide pool, made at start-up and never freed.
extern Worker_queue& G_WORKER_QUEUE;

}  // namespace cache
