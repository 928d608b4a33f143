#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Threads adding to one plain counter under the mutex lose no increment,
// and each sees the section to itself.
TEST(AdaptiveMutex, ExcludesUnderContention) {
  Adaptive_mutex mu;
  int64_t counter = 0;
  int inside = 0;
  std::atomic<bool> overlap{false};
  constexpr int THREADS = 8, ROUNDS = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        std::lock_guard lk(mu);
        if (++inside != 1) overlap = true;
        ++counter;
        --inside;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t{THREADS} * ROUNDS);
  EXPECT_FALSE(overlap.load());
}

TEST(AdaptiveMutex, TryLockFailsWhileHeldElsewhere) {
  Adaptive_mutex mu;
  std::unique_lock lk(mu);
  bool got = true;
  std::thread([&] { got = mu.try_lock(); }).join();
  EXPECT_FALSE(got);
  lk.unlock();
  std::thread([&] {
    got = mu.try_lock();
    if (got) mu.unlock();
  }).join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace platform
