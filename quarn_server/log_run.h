// Runs of like log lines, summarised: a storm of stalled connections or of
// refused logins writes a handful of lines, not one each.
//
// A run is a series of like events (connections closed for room, logins
// refused, requests never finished, ...).  Its first event is logged in
// full by the caller; then the caller logs one line each time the run's
// count reaches a power of two (Log_run::Logged); and the run's total is
// logged once the run is over: when the caller ends it (a login served
// again: End), or after RUN_QUIET without an event of it, by the task of
// Start_log_run_task.
//
// Invariants:
//  1. Every event is counted in exactly one run; a run's total line counts
//     every event since its first, and is written once.
//  2. A run of one event writes no total (its one line said all); a run of
//     two or more always ends with its total, at most RUN_QUIET plus the
//     task's look after its last event (the task is started by the server).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quarn_server {

inline constexpr std::chrono::seconds RUN_QUIET{1};

class Log_run {
 public:
  using Clock = std::chrono::steady_clock;
  // `quiet_total(n)` is the line that ends a run of n events (n >= 2) that
  // has been quiet for RUN_QUIET.
  explicit Log_run(std::function<std::string(uint64_t n)> quiet_total);
  ~Log_run();
  Log_run(const Log_run&) = delete;
  Log_run& operator=(const Log_run&) = delete;

  // One more event of the run at `now`: its number in the run (1 for the
  // first, which starts a run).
  uint64_t Count(Clock::time_point now = Clock::now());
  // Whether the event numbered n gets a line: the first and each power of
  // two.
  static bool Logged(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }
  // Ends the run now: its count (0 when no run is under way).
  uint64_t End();
  // Ends the run when its last event is RUN_QUIET before `now` (when
  // `now` is max(), at once): the total's line, or "" (no run, a run of
  // one, or not quiet yet).
  std::string End_if_quiet(Clock::time_point now);
  // When the run under way ends if nothing more comes; max() without one.
  Clock::time_point Quiet_at();

 private:
  std::mutex mu_;
  uint64_t count_ = 0;
  Clock::time_point last_{};
  const std::function<std::string(uint64_t)> quiet_total_;
};

// Starts the task that logs the totals of the runs that have gone quiet
// (once; later calls do nothing).  Every Log_run of the process takes part.
void Start_log_run_task();
// Ends every run of the process now, logging the totals as the task would
// (a test starts from no run under way).
void End_log_runs();

}  // namespace quarn_server
