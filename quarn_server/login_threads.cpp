// CHECKED: the login threads, a fixed number made at start-up, that read
// and check the login requests the login waiter hands on (stages drawn in
// login_gate.h; invariant 7 of login_waiter.cpp says why no thread waits
// for a client).
#include "quarn_server/login_gate.h"

#include <new>
#include <utility>

#include "platform/thread.h"

namespace quarn_server {

Login_threads G_LOGIN_THREADS;

Login_threads::~Login_threads() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  posted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t Login_threads::Start(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto [t, err] = platform::Start_thread([this] { run(); });
    if (err) break;
    std::lock_guard lk(mu_);
    threads_.push_back(std::move(t));
  }
  return Count();
}

size_t Login_threads::Count() {
  std::lock_guard lk(mu_);
  return threads_.size();
}

void Login_threads::Post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    if (!threads_.empty()) {
      jobs_.push_back(std::move(job));
      posted_.notify_one();
      return;
    }
  }
  job();
}

void Login_threads::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    posted_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopped, every job done
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    try {
      job();
    } catch (const std::bad_alloc&) {
      // A job catches its own failures (it refuses its login); one it could
      // not leaves with what the job holds.
    }
    job = nullptr;  // what it holds goes before the next wait
    lk.lock();
  }
}

}  // namespace quarn_server
