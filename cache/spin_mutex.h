// A mutex for very short critical sections under contention: it spins a
// little before it parks the thread (futex wait through std::atomic).
//
// The read cache holds its one mutex for a lookup and a list move, tens of
// nanoseconds; a plain mutex puts a contending thread to sleep and wakes it
// later, which costs microseconds.  States: 0 free, 1 held, 2 held with
// (possibly) parked waiters.  An unlock that finds 2 wakes one waiter.
#pragma once

#include <atomic>
#include <cstdint>

namespace cache {

class Spin_mutex {
 public:
  Spin_mutex() = default;
  Spin_mutex(const Spin_mutex&) = delete;
  Spin_mutex& operator=(const Spin_mutex&) = delete;

  bool try_lock() {
    uint32_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void lock() {
    if (try_lock()) [[likely]]
      return;
    for (int i = 0; i < kSpins; ++i) {
      if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
      pause();
    }
    // Park: mark the mutex contended and sleep until it may be free.
    while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  static constexpr int kSpins = 200;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<uint32_t> state_{0};
};

}  // namespace cache
