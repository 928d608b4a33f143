// Threads: the stack each asks for, the default for those that ask for
// none, the refusals a test injects, and the clean-ups at a thread's end
// that register without allocating.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/thread_exit.h"

namespace platform {
namespace {

size_t Own_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  (void)pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Thread, ADetachedThreadGetsTheStackItAsksFor) {
  std::atomic<size_t> seen{0};
  // Larger than any stack the C library keeps from ended threads, which it
  // hands out again to a thread that asks for a quarter of one or more.
  ASSERT_EQ(Start_detached_thread([&] { seen = Own_stack_size(); }, size_t{40} << 20), nullptr);
  while (seen == 0) std::this_thread::yield();
  EXPECT_GE(seen.load(), size_t{40} << 20);
  EXPECT_LT(seen.load(), size_t{41} << 20);
}

// (Small enough that no stack kept from an ended thread is handed out.)
TEST(Thread, TheDefaultStackIsEveryLaterThreadsThoseOfStdThreadToo) {
  const size_t before = Default_thread_stack();
  ASSERT_EQ(Set_default_thread_stack(size_t{512} << 10), nullptr);
  EXPECT_EQ(Default_thread_stack(), size_t{512} << 10);
  size_t seen = 0;
  std::thread([&] { seen = Own_stack_size(); }).join();
  EXPECT_GE(seen, size_t{512} << 10);
  EXPECT_LT(seen, size_t{1024} << 10);
  auto [t, err] = Start_thread([&] { seen = Own_stack_size(); });
  ASSERT_EQ(err, nullptr);
  t.join();
  EXPECT_LT(seen, size_t{1024} << 10);
  ASSERT_EQ(Set_default_thread_stack(before), nullptr);
}

TEST(Thread, ARefusedStartRunsNothing) {
  Refuse_thread_starts_for_testing(2);
  bool ran = false;
  auto [t, err] = Start_thread([&] { ran = true; });
  EXPECT_NE(err, nullptr);
  EXPECT_FALSE(t.joinable());
  EXPECT_NE(Start_detached_thread([&] { ran = true; }), nullptr);
  EXPECT_FALSE(ran);
  Refuse_thread_starts_for_testing(0);
}

std::vector<std::string>* g_order = nullptr;

TEST(ThreadExit, CleanUpsRunAtTheThreadsEndLatestFirst) {
  std::vector<std::string> order;
  g_order = &order;
  std::thread([] {
    static const char* names[] = {"first", "second"};
    for (const char* n : names)
      ASSERT_TRUE(At_thread_exit([](void* a) { g_order->push_back(static_cast<const char*>(a)); },
                                 const_cast<char*>(n)));
    g_order->push_back("body");
  }).join();
  EXPECT_EQ(order, (std::vector<std::string>{"body", "second", "first"}));
  g_order = nullptr;
}

struct Counted {
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  ~Counted() { --alive; }
  int uses = 0;
};
constinit thread_local Counted* t_counted = nullptr;

TEST(ThreadExit, AThreadOwnedObjectIsMadeOnFirstUseAndGoesWithItsThread) {
  std::thread([] {
    EXPECT_EQ(Counted::alive, 0);
    Thread_own(t_counted).uses++;
    Thread_own(t_counted).uses++;
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(t_counted->uses, 2);
  }).join();
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace platform
