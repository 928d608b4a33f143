#include "quarn_server/log_run.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "quarn/log.h"

namespace quarn_server {

namespace {

// Every run of the process, for the task; never destroyed (the task may
// look at it while the process ends).
struct Registry {
  std::mutex mu;
  std::condition_variable started;  // a run began: the task looks again
  std::set<Log_run*> runs;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

Log_run::Log_run(std::function<std::string(uint64_t n)> quiet_total) : quiet_total_(std::move(quiet_total)) {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.runs.insert(this);
}

Log_run::~Log_run() {
  Registry& r = registry();
  std::lock_guard lk(r.mu);
  r.runs.erase(this);
}

uint64_t Log_run::Count(Clock::time_point now) {
  uint64_t n;
  {
    std::lock_guard lk(mu_);
    n = ++count_;
    last_ = std::max(last_, now);
  }
  if (n == 1) {
    // The task's lock is taken without this run's: the task takes the two
    // in the other order.
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.started.notify_all();
  }
  return n;
}

uint64_t Log_run::End() {
  std::lock_guard lk(mu_);
  return std::exchange(count_, 0);
}

std::string Log_run::End_if_quiet(Clock::time_point now) {
  std::lock_guard lk(mu_);
  if (count_ == 0 || (now != Clock::time_point::max() && now - last_ < RUN_QUIET)) return "";
  // The line first: memory that runs out for it leaves the run to end later.
  std::string line = count_ >= 2 ? quiet_total_(count_) : "";
  count_ = 0;
  return line;
}

Log_run::Clock::time_point Log_run::Quiet_at() {
  std::lock_guard lk(mu_);
  return count_ == 0 ? Clock::time_point::max() : last_ + RUN_QUIET;
}

void End_log_runs() {
  std::vector<std::string> lines;
  {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    for (Log_run* run : r.runs)
      if (std::string line = run->End_if_quiet(Log_run::Clock::time_point::max()); !line.empty())
        lines.push_back(std::move(line));
  }
  for (const std::string& line : lines) quarn::Log("%s", line);
}

void Start_log_run_task() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      Registry& r = registry();
      std::unique_lock lk(r.mu);
      for (;;) try {
        const auto now = Log_run::Clock::now();
        auto next = Log_run::Clock::time_point::max();
        std::vector<std::string> lines;
        for (Log_run* run : r.runs) {
          if (std::string line = run->End_if_quiet(now); !line.empty()) lines.push_back(std::move(line));
          next = std::min(next, run->Quiet_at());
        }
        if (!lines.empty()) {
          lk.unlock();
          for (const std::string& line : lines) quarn::Log("%s", line);
          lk.lock();
          continue;  // a run may have begun meanwhile
        }
        // A run that begins meanwhile wakes the task; one under way ends
        // at its quiet time (looked at a little late rather than early).
        if (next == Log_run::Clock::time_point::max())
          r.started.wait(lk);
        else
          r.started.wait_until(lk, next + std::chrono::milliseconds(5));
      } catch (const std::bad_alloc&) {
        // A line found no memory: the task looks again a little later.
        if (lk.owns_lock()) lk.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lk.lock();
      }
    }).detach();
  });
}

}  // namespace quarn_server
