/*
 * Checks the pool of worker slots: handing out and giving back, waiting when none is free, the
 * listing text and the limits on the slot count. The queueing tests fill a small queue with
 * Initialize and empty it with Pop first, since waiting shows only when no slot is free. Where a
 * second thread takes part, the expected result holds whichever thread runs first.
 */
#include "cache/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/localtime.h"

namespace cache {
namespace {

TEST(Worker, PopTakesLowestFreeId) {
  Worker_queue q;
  q.Initialize(3);
  EXPECT_EQ(q.Workers_in_use(), 0u);
  Worker* w0 = q.Pop();
  Worker* w1 = q.Pop();
  Worker* w2 = q.Pop();
  EXPECT_EQ(w0->Wk_id, 0u);
  EXPECT_EQ(w1->Wk_id, 1u);
  EXPECT_EQ(w2->Wk_id, 2u);
  EXPECT_EQ(q.Workers_in_use(), 3u);
  // Given back as 1 then 0 but handed out as 0 then 1, so the slot that has been free longest has
  // no priority.
  q.Push(w1);
  q.Push(w0);
  EXPECT_EQ(q.Workers_in_use(), 1u);
  EXPECT_EQ(q.Pop()->Wk_id, 0u);
  EXPECT_EQ(q.Pop()->Wk_id, 1u);
  EXPECT_EQ(q.Workers_in_use(), 3u);
}

TEST(Worker, PopWaitsForAPush) {
  Worker_queue q;
  q.Initialize(3);
  std::vector<Worker*> ws = {q.Pop(), q.Pop(), q.Pop()};
  auto fourth = std::async(std::launch::async, [&] { return q.Pop(); });
  q.Push(ws[2]);
  EXPECT_EQ(fourth.get(), ws[2]);
  EXPECT_EQ(q.Workers_in_use(), 3u);
}

// Those who wait are served in the order they came; a newcomer passes
// none of them, and a place that leaves passes its turn on.
TEST(Worker, WaitersAreServedFirstComeFirstServed) {
  Worker_queue q;
  q.Initialize(1);
  Worker* w = q.Pop();
  EXPECT_EQ(q.Try_pop(), nullptr);  // none free
  // Holds the clock function, not a time: each now() is a deadline already reached, so Pop_until
  // answers at once instead of blocking.
  const auto now = std::chrono::steady_clock::now;
  {
    Slot_wait first(q), second(q);
    EXPECT_EQ(second.Pop_until(now()), nullptr);
    q.Push(w);
    EXPECT_EQ(q.Try_pop(), nullptr) << "a newcomer passed those waiting";
    EXPECT_EQ(second.Pop_until(now()), nullptr) << "the second passed the first";
    EXPECT_EQ(first.Pop_until(now()), w);
    q.Push(w);
    EXPECT_EQ(second.Pop_until(now()), w);
  }
  q.Push(w);
  EXPECT_EQ(q.Try_pop(), w);

  // The first leaves without a slot: the second, waiting meanwhile on
  // another thread, gets it.
  auto first = std::make_unique<Slot_wait>(q);
  // Both places are taken on this thread before the other one starts, which fixes their order.
  Slot_wait second(q);
  auto got = std::async(std::launch::async, [&] { return second.Pop_until(std::chrono::steady_clock::time_point::max()); });
  q.Push(w);
  EXPECT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  first.reset();
  EXPECT_EQ(got.get(), w);
  EXPECT_EQ(q.Workers_in_use(), 1u);
}

TEST(Worker, ListingLines) {
  platform::Set_time_zone("UTC0");
  Worker_queue q;
  q.Initialize(3);
  EXPECT_TRUE(q.List_workers().empty());
  Worker* w0 = q.Pop();
  Worker* w1 = q.Pop();
  // 2026-12-13 22:26:09 UTC
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1797200769));
  w1->Set_login("127.0.0.1:50312", t, 1000, "sa");
  // Slot 0 has had no login, slot 1 has, and slot 2 is missing because it was never popped.
  std::vector<std::string> want = {
      "   0                                  0001-01-01T00:00:00Z                 0  ",
      "   1                 127.0.0.1:50312  2026-12-13T22:26:09Z              1000  sa",
  };
  EXPECT_EQ(q.List_workers(), want);
  // A reused slot shows the reset values until its session logs in.
  q.Push(w0);
  Worker* again = q.Pop();
  EXPECT_EQ(again, w0);
  want[0] = "   0                       <unknown>  0001-01-01T00:00:00Z                -1  <unknown>";
  EXPECT_EQ(q.List_workers(), want);

  platform::Set_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Format_rfc3339(t), "2026-12-13T23:26:09+01:00");
  // 180 days later it is 2027-06-11 22:26:09 UTC; summer time adds two hours and so moves the date
  // to the 12th.
  EXPECT_EQ(Format_rfc3339(t + std::chrono::hours(24 * 180)), "2027-06-12T00:26:09+02:00");
  // POSIX counts the offset westward, so 3:30 here means UTC minus 3:30: 22:26:09 becomes
  // 18:56:09.
  platform::Set_time_zone("<-0330>3:30");
  EXPECT_EQ(Format_rfc3339(t), "2026-12-13T18:56:09-03:30");
  platform::Set_time_zone("UTC0");
}

TEST(Worker, CountsAreChecked) {
  EXPECT_EQ(Check_server_workers_max(1), nullptr);
  EXPECT_EQ(Check_server_workers_max(64), nullptr);
  for (int64_t bad : {0, -1, 65, 1000}) {
    auto err = Check_server_workers_max(bad);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, quarn::ERROR_SERVER_WORKERS_MAX_INVALID);
    EXPECT_EQ(err->Error_short(), "Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64.");
  }
  Worker_queue q;
  // A death test runs its statement in a child process, so q is still uninitialized here
  // afterwards and Initialize(64) can succeed.
  EXPECT_DEATH(q.Initialize(65), "worker slot count 65 outside 1..64");
  EXPECT_DEATH(q.Initialize(0), "outside 1..64");
  q.Initialize(64);
  EXPECT_DEATH(q.Initialize(2), "assertion failed");
  Worker* w = q.Pop();
  q.Push(w);
  EXPECT_DEATH(q.Push(w), "assertion failed");
}

}  // namespace
}  // namespace cache
