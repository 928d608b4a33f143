#include "lk/lock_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarn/globals.h"
#include "quarn/sprintf.h"

namespace lk {
namespace {

using namespace std::chrono_literals;
constexpr auto SELECT = static_cast<quarn::Permission_t>(1);
constexpr auto INSERT = static_cast<quarn::Permission_t>(4);

std::string Db_line(const std::string& name, const std::string& x, const std::string& s, const std::string& rx,
                    const std::string& rs, int refcount) {
  return quarn::Sprintf("db:  %-50s  X:%-15s   S:%-15s   resX:%-15s   resS:%-15s    refcount:%d", name, x, s, rx, rs,
                        refcount);
}
std::string Obj_line(const std::string& name, const std::string& x, const std::string& s, const std::string& rx,
                     const std::string& rs, int refcount) {
  return quarn::Sprintf("obj: %-50s  X:%-15s   S:%-15s   resX:%-15s   resS:%-15s    refcount:%d", name, x, s, rx,
                        rs, refcount);
}

// A session of worker w: its registration and, while it waits, the task
// that runs its Acquire.
struct Session {
  Session(Lock_manager& lm, uint32_t w) : lm(lm), reg(std::make_unique<Registration>(w)) {}
  void Want(const char* table, Lock_t lock) { reg->Register_object("db1", "dbo", table, lock, lock == LOCK_SHARED ? SELECT : INSERT); }
  quarn::Err Acquire_now() { return lm.Acquire(*reg); }
  void Acquire_async() {
    pending = std::async(std::launch::async, [this] { return lm.Acquire(*reg); });
  }
  quarn::Err Wait() { return pending.get(); }
  void Release() { lm.Release(*reg); }

  Lock_manager& lm;
  std::unique_ptr<Registration> reg;
  std::future<quarn::Err> pending;
};

class LockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { lm.Initialize(0ns, 30); }  // ticks only from Tick()

  // Waits until the listing satisfies `pred`: the requests of other tasks
  // reach the manager in their own time.  Bounded.
  std::vector<std::string> Wait_for_listing(const std::function<bool(const std::vector<std::string>&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto l = lm.Get_locks_list(0);
      if (pred(l)) return l;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "listing never reached the expected state";
        return l;
      }
      std::this_thread::yield();
    }
  }
  static bool Has(const std::vector<std::string>& l, const std::string& line) {
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) lm.Tick();
  }

  Lock_manager lm;
};

TEST_F(LockManagerTest, EmptyRegistrationIsGrantedAtOnce) {
  Session s(lm, 1);
  EXPECT_EQ(s.Acquire_now(), nullptr);
  s.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

TEST_F(LockManagerTest, SharedLocksAreGrantedTogether) {
  Session a(lm, 0), b(lm, 3);
  a.Want("t", LOCK_SHARED);
  b.Want("t", LOCK_SHARED);
  EXPECT_EQ(a.Acquire_now(), nullptr);
  EXPECT_EQ(b.Acquire_now(), nullptr);
  EXPECT_EQ(a.reg->Reg_objreslist.items[0].lock_acquired, LOCK_SHARED);
  EXPECT_EQ(a.reg->Reg_objreslist.items[0].lock_requested, LOCK_NONE);
  // Byte-exact listing: padded names, masks as worker ids, database lines
  // before object lines.
  const std::vector<std::string> want = {
      "db:  db1                                                 X:                  S:0,3               res"
      "X:                  resS:                   refcount:2",
      "obj: db1.dbo.t                                           X:                  S:0,3               res"
      "X:                  resS:                   refcount:2",
  };

  EXPECT_EQ(lm.Get_locks_list(0), want);
  a.Release();
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "3", "", "", 1),
                                                            Obj_line("db1.dbo.t", "", "3", "", "", 1)}));
  b.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());  // the last release removes the elements
  EXPECT_TRUE(b.reg->Reg_objreslist.items.empty());
}

// Worker 2 holds T shared; 5 asks exclusive (reserved), 7 asks shared (must
// not overtake the reservation); releases hand the lock on in order.
TEST_F(LockManagerTest, ReservationOrderIsKept) {
  Session w2(lm, 2), w5(lm, 5), w7(lm, 7);
  w2.Want("t", LOCK_SHARED);
  ASSERT_EQ(w2.Acquire_now(), nullptr);

  w5.Want("t", LOCK_EXCLUSIVE);
  w5.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "", "2", "5", "", 2)); });

  w7.Want("t", LOCK_SHARED);
  w7.Acquire_async();
  auto l = Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "", "2", "5", "", 3)); });
  // 5 reserved the database shared too; 7 is queued unreserved.
  EXPECT_EQ(l, (std::vector<std::string>{Db_line("db1", "", "2", "", "5", 3),
                                         Obj_line("db1.dbo.t", "", "2", "5", "", 3)}));

  w2.Release();
  EXPECT_EQ(w5.Wait(), nullptr);
  // The same examination reserved 7 behind 5's exclusive hold.
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "5", "", "7", 2),
                                                            Obj_line("db1.dbo.t", "5", "", "", "7", 2)}));
  w5.Release();
  EXPECT_EQ(w7.Wait(), nullptr);
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "7", "", "", 1),
                                                            Obj_line("db1.dbo.t", "", "7", "", "", 1)}));
  w7.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

TEST_F(LockManagerTest, ExclusiveWaitsForSharedHolders) {
  Session r1(lm, 1), r2(lm, 2), w(lm, 3);
  r1.Want("t", LOCK_SHARED);
  r2.Want("t", LOCK_SHARED);
  ASSERT_EQ(r1.Acquire_now(), nullptr);
  ASSERT_EQ(r2.Acquire_now(), nullptr);
  w.Want("t", LOCK_EXCLUSIVE);
  w.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "", "1,2", "3", "", 3)); });
  r1.Release();
  // One holder left: still waiting.
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "", "2", "3", "", 2));
  EXPECT_EQ(w.pending.wait_for(0s), std::future_status::timeout);
  r2.Release();
  EXPECT_EQ(w.Wait(), nullptr);
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "3", "", "", "", 1));
  w.Release();
}

TEST_F(LockManagerTest, UpgradeInLaterBatchOfTransaction) {
  Session w2(lm, 2);
  w2.Want("t", LOCK_SHARED);
  ASSERT_EQ(w2.Acquire_now(), nullptr);
  w2.Want("t", LOCK_EXCLUSIVE);  // next batch of the open transaction
  ASSERT_EQ(w2.Acquire_now(), nullptr);
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "2", "", "", 1),
                                                            Obj_line("db1.dbo.t", "2", "", "", "", 1)}));
  // Another reader now waits for the whole transaction.
  Session r(lm, 4);
  r.Want("t", LOCK_SHARED);
  r.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "2", "", "", "4", 2)); });
  w2.Release();
  EXPECT_EQ(r.Wait(), nullptr);
  r.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// Queued at tick count 10 with a time-out of 30: answered at the tick that
// makes the count 41, not 40; what the session held before stays held.
TEST_F(LockManagerTest, TimeoutAfterKPlusNTicksFreesNothingHeld) {
  Session holder(lm, 1), waiter(lm, 2);
  holder.Want("t", LOCK_EXCLUSIVE);
  ASSERT_EQ(holder.Acquire_now(), nullptr);
  waiter.Want("u", LOCK_SHARED);  // an earlier batch of its transaction
  ASSERT_EQ(waiter.Acquire_now(), nullptr);

  Ticks(10);
  waiter.Want("t", LOCK_EXCLUSIVE);
  lm.Submit_acquire(*waiter.reg);
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "1", "", "2", "", 2));
  Ticks(30);  // count 40
  (void)lm.Get_locks_list(0);  // every tick before it has been taken
  EXPECT_EQ(waiter.reg->reg_answer_chan.Size(), 0u);
  Ticks(1);  // count 41
  const auto l = lm.Get_locks_list(0);
  EXPECT_EQ(waiter.reg->reg_answer_chan.Size(), 1u);
  quarn::Err err = lm.Wait_acquire(*waiter.reg);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_LOCKING_TIMEOUT);
  EXPECT_EQ(err->Category_id, quarn::ERROR_RESOURCE);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(err->Error_short(), "Locking failed, timeout occurred.");
  // The reservation is gone; the holder keeps t, the waiter keeps u.
  EXPECT_EQ(l, (std::vector<std::string>{Db_line("db1", "", "1,2", "", "", 2),
                                         Obj_line("db1.dbo.t", "1", "", "", "", 1),
                                         Obj_line("db1.dbo.u", "", "2", "", "", 1)}));
  EXPECT_EQ(waiter.reg->Reg_objreslist.items[1].lock_requested, LOCK_EXCLUSIVE);  // still requested
  EXPECT_EQ(waiter.reg->Reg_objreslist.items[1].ptr_lockelem, nullptr);
  // The session's error handling releases everything.
  waiter.Release();
  holder.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// A reserved registration that times out gives its reservations up before
// the queue is examined, so an unreserved waiter behind it gets in.
TEST_F(LockManagerTest, ReservedTimeoutLetsUnreservedWaiterIn) {
  Session reader(lm, 1), writer(lm, 5), late(lm, 7);
  reader.Want("t", LOCK_SHARED);
  ASSERT_EQ(reader.Acquire_now(), nullptr);
  writer.Want("t", LOCK_EXCLUSIVE);
  lm.Submit_acquire(*writer.reg);  // queued reserved at count 0
  Ticks(10);
  late.Want("t", LOCK_SHARED);
  late.Acquire_async();  // queued unreserved at count 10
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "", "1", "5", "", 3)); });
  Ticks(21);  // count 31: the writer times out, the late reader is granted
  EXPECT_EQ(late.Wait(), nullptr);
  EXPECT_NE(lm.Wait_acquire(*writer.reg), nullptr);
  // The writer's entries held nothing: they left with its reservation.
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "1,7", "", "", 2),
                                                            Obj_line("db1.dbo.t", "", "1,7", "", "", 2)}));
  writer.Release();
  late.Release();
  reader.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

TEST_F(LockManagerTest, TwoSpellingsOfOneTableTakeOneLock) {
  Session a(lm, 1), b(lm, 2);
  a.reg->Register_object("Sales", "dbo", "Orders", LOCK_EXCLUSIVE, INSERT);
  ASSERT_EQ(a.Acquire_now(), nullptr);
  b.reg->Register_object("SALES", "DBO", "orders", LOCK_SHARED, SELECT);
  b.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("sales.dbo.orders", "1", "", "", "2", 2)); });
  a.Release();
  EXPECT_EQ(b.Wait(), nullptr);
  b.Release();
}

TEST_F(LockManagerTest, ManySessionsOnRealThreads) {
  // 16 sessions (workers 0..15) each take and release a mix of shared and
  // exclusive locks many times; every grant must respect the modes.
  std::atomic<int> writers_in{0}, readers_in{0}, faults{0};
  auto run = [&](uint32_t w) {
    for (int i = 0; i < 100; ++i) {
      Registration reg(w);
      const bool exclusive = (w + i) % 4 == 0;
      reg.Register_object("db1", "dbo", "t", exclusive ? LOCK_EXCLUSIVE : LOCK_SHARED, SELECT);
      if (lm.Acquire(reg) != nullptr) {
        ++faults;
        continue;
      }
      if (exclusive) {
        if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) ++faults;
        writers_in.fetch_sub(1);
      } else {
        readers_in.fetch_add(1);
        if (writers_in.load() != 0) ++faults;
        readers_in.fetch_sub(1);
      }
      lm.Release(reg);
    }
  };
  std::vector<std::thread> ts;
  for (uint32_t w = 0; w < 16; ++w) ts.emplace_back(run, w);
  for (auto& t : ts) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// A waiter queued behind a reserved one is told it is next in line when the
// holder leaves (the first is granted), and answered by the release after:
// the hint, then the grant, and nothing left on its channel.
TEST_F(LockManagerTest, NextInLineIsToldThenAnsweredOnce) {
  Session holder(lm, 1), first(lm, 2), second(lm, 3);
  holder.Want("t", LOCK_EXCLUSIVE);
  ASSERT_EQ(holder.Acquire_now(), nullptr);
  first.Want("t", LOCK_EXCLUSIVE);
  lm.Submit_acquire(*first.reg);  // reserved: only the holder is before it
  EXPECT_TRUE(first.reg->reg_reserved_at_submit);
  second.Want("t", LOCK_EXCLUSIVE);
  lm.Submit_acquire(*second.reg);  // unreserved: behind a reservation
  EXPECT_FALSE(second.reg->reg_reserved_at_submit);
  EXPECT_EQ(second.reg->reg_answer_chan.Size(), 0u);

  holder.Release();
  EXPECT_EQ(first.reg->reg_answer_chan.Size(), 1u);   // granted
  EXPECT_EQ(second.reg->reg_answer_chan.Size(), 1u);  // next in line
  EXPECT_EQ(second.reg->reg_hints_in_flight.load(), 0);
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "2", "", "3", "", 2));
  ASSERT_EQ(lm.Wait_acquire(*first.reg), nullptr);
  EXPECT_EQ(first.reg->reg_answer_chan.Size(), 0u);

  first.Release();
  EXPECT_EQ(second.reg->reg_answer_chan.Size(), 2u);  // the hint, then the grant
  ASSERT_EQ(lm.Wait_acquire(*second.reg), nullptr);
  EXPECT_EQ(second.reg->reg_answer_chan.Size(), 0u);
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "3", "", "", "", 1));
  second.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// Eight writers of one table hand its lock on to each other many times, as
// the sessions of one table's autocommit INSERTs do: each waits reserved
// (spinning) or unreserved (asleep until told it is next); every grant is
// exclusive, none is lost, and every channel ends empty.
TEST_F(LockManagerTest, WritersOfOneTableHandTheLockOnInTurn) {
  constexpr int kWriters = 8, kRounds = 2000;
  std::atomic<int> inside{0}, faults{0};
  std::vector<std::unique_ptr<Registration>> regs;
  for (int w = 0; w < kWriters; ++w) regs.push_back(std::make_unique<Registration>(w));
  auto run = [&](int w) {
    Registration& reg = *regs[w];
    for (int i = 0; i < kRounds; ++i) {
      reg.Reset();
      reg.Register_object("db1", "dbo", "t", LOCK_EXCLUSIVE, INSERT);
      if (lm.Acquire(reg) != nullptr) {
        ++faults;
        continue;
      }
      if (inside.fetch_add(1) != 0) ++faults;
      inside.fetch_sub(1);
      lm.Release(reg);
    }
  };
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w) ts.emplace_back(run, w);
  for (auto& t : ts) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
  for (const auto& r : regs) {
    // A hint may come after its grant; it is the only thing left then.
    EXPECT_LE(r->reg_answer_chan.Size(), 1u);
    EXPECT_EQ(r->reg_hints_in_flight.load(), 0);
  }
}

// A grant nobody conflicts with is decided on the caller's thread: nothing
// is answered on the channel, and the locks are in the table on return.
// One that must wait is queued, and a newcomer on another table is still
// granted at once beside it.
TEST_F(LockManagerTest, GrantAtOnceNeedsNoAnswerAndPassesWaitersOnOtherTables) {
  Session holder(lm, 1), waiter(lm, 2), other(lm, 3);
  holder.Want("t", LOCK_EXCLUSIVE);
  ASSERT_EQ(holder.Acquire_now(), nullptr);
  EXPECT_EQ(holder.reg->reg_answer_chan.Size(), 0u);
  waiter.Want("t", LOCK_SHARED);
  lm.Submit_acquire(*waiter.reg);  // queued reserved, decided before it returns
  EXPECT_EQ(lm.Get_locks_list(0)[1], Obj_line("db1.dbo.t", "1", "", "", "2", 2));
  EXPECT_EQ(waiter.reg->reg_answer_chan.Size(), 0u);
  other.Want("u", LOCK_EXCLUSIVE);
  ASSERT_EQ(other.Acquire_now(), nullptr);
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "1,3", "", "2", 3),
                                                            Obj_line("db1.dbo.t", "1", "", "", "2", 2),
                                                            Obj_line("db1.dbo.u", "3", "", "", "", 1)}));
  other.Release();  // nobody waits for u: the waiter on t stays queued
  EXPECT_EQ(waiter.reg->reg_answer_chan.Size(), 0u);
  holder.Release();  // answered on the releasing thread, before Release returns
  EXPECT_EQ(waiter.reg->reg_answer_chan.Size(), 1u);
  EXPECT_EQ(lm.Wait_acquire(*waiter.reg), nullptr);
  waiter.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// Sessions granted at once race sessions that queue on the same tables: a
// release must never miss a waiter that queued just before it (no tick
// ever comes, so a missed one would wait for ever), and no grant may break
// the modes.  A watchdog ticks the stuck out so that the test ends.
TEST_F(LockManagerTest, GrantsAtOnceRacingWaitersLoseNoWakeUp) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(quarn::Sprintf("seed %d", static_cast<int64_t>(seed)));
  constexpr int WORKERS = 8, ROUNDS = 300;
  const char* tables[] = {"t", "u"};
  std::atomic<int> writers[2]{}, readers[2]{}, faults{0};
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto run = [&](uint32_t w) {
    std::mt19937_64 rng(seed + w);
    for (int i = 0; i < ROUNDS; ++i) {
      Registration reg(w);
      bool want[2] = {rng() % 2 == 0, rng() % 3 == 0};
      if (!want[0] && !want[1]) want[rng() % 2] = true;
      bool excl[2] = {rng() % 4 == 0, rng() % 4 == 0};
      for (int t = 0; t < 2; ++t)
        if (want[t]) reg.Register_object("db1", "dbo", tables[t], excl[t] ? LOCK_EXCLUSIVE : LOCK_SHARED, SELECT);
      if (lm.Acquire(reg) != nullptr) {
        ++faults;  // only the watchdog's ticks time anything out
        lm.Release(reg);
        continue;
      }
      for (int t = 0; t < 2; ++t) {
        if (!want[t]) continue;
        if (excl[t]) {
          if (writers[t].fetch_add(1) != 0 || readers[t].load() != 0) ++faults;
        } else {
          readers[t].fetch_add(1);
          if (writers[t].load() != 0) ++faults;
        }
      }
      if (rng() % 8 == 0) std::this_thread::yield();
      for (int t = 0; t < 2; ++t) {
        if (!want[t]) continue;
        (excl[t] ? writers[t] : readers[t]).fetch_sub(1);
      }
      lm.Release(reg);
    }
    std::lock_guard lk(mu);
    ++finished;
    cv.notify_all();
  };
  std::vector<std::thread> ts;
  for (uint32_t w = 0; w < WORKERS; ++w) ts.emplace_back(run, w);
  std::unique_lock lk(mu);
  const bool stuck = !cv.wait_for(lk, 30s, [&] { return finished == WORKERS; });
  while (finished < WORKERS) {  // time the stuck out
    lk.unlock();
    lm.Tick();
    lk.lock();
  }
  lk.unlock();
  for (auto& t : ts) t.join();
  EXPECT_FALSE(stuck) << "a waiter was never woken";
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

// The release that would let a waiter in races the tick that times it out:
// the waiter gets exactly one answer, and the table agrees with it.
TEST(LockManagerRace, ReleaseRacingTimeOutAnswersOnce) {
  Lock_manager lm;
  lm.Initialize(0ns, 1);
  int granted = 0, timed_out = 0;
  for (int i = 0; i < 100; ++i) {
    Registration holder(1), waiter(2);
    holder.Register_object("db1", "dbo", "t", LOCK_EXCLUSIVE, INSERT);
    ASSERT_EQ(lm.Acquire(holder), nullptr);
    waiter.Register_object("db1", "dbo", "t", LOCK_SHARED, SELECT);
    lm.Submit_acquire(waiter);  // queued reserved at count k
    lm.Tick();                  // k + 1: not yet
    ASSERT_EQ(waiter.reg_answer_chan.Size(), 0u);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto racer = [&](std::function<void()> f) {
      return std::async(std::launch::async, [&, f] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        f();
      });
    };
    auto r = racer([&] { lm.Release(holder); });
    auto t = racer([&] { lm.Tick(); });  // k + 2: times out unless granted first
    while (ready.load() < 2) std::this_thread::yield();
    go = true;
    const quarn::Err err = lm.Wait_acquire(waiter);
    r.get();
    t.get();
    EXPECT_EQ(waiter.reg_answer_chan.Size(), 0u) << "answered twice";
    const auto l = lm.Get_locks_list(0);
    if (err == nullptr) {
      ++granted;
      EXPECT_EQ(l, (std::vector<std::string>{Db_line("db1", "", "2", "", "", 1),
                                             Obj_line("db1.dbo.t", "", "2", "", "", 1)}));
    } else {
      ++timed_out;
      EXPECT_EQ(err->Message_id, quarn::ERROR_LOCKING_TIMEOUT);
      EXPECT_TRUE(l.empty()) << l.size();  // the reservation left with the time-out
    }
    lm.Release(waiter);
    ASSERT_TRUE(lm.Get_locks_list(0).empty());
  }
  EXPECT_EQ(granted + timed_out, 100);
}

// A session that ends while it holds locks granted at once, from several
// batches of its transaction, hands every one of them on to its waiters.
TEST_F(LockManagerTest, SessionEndedHoldingLocksGrantedAtOnceHandsThemOn) {
  auto ending = std::make_unique<Session>(lm, 4);
  ending->Want("t", LOCK_SHARED);
  ASSERT_EQ(ending->Acquire_now(), nullptr);
  ending->Want("u", LOCK_EXCLUSIVE);  // the next batch of its transaction
  ASSERT_EQ(ending->Acquire_now(), nullptr);
  Session wt(lm, 5), wu(lm, 6), wdb(lm, 7);
  wt.Want("t", LOCK_EXCLUSIVE);
  wt.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.t", "", "4", "5", "", 2)); });
  wu.Want("u", LOCK_SHARED);
  wu.Acquire_async();
  Wait_for_listing([](auto& l) { return Has(l, Obj_line("db1.dbo.u", "4", "", "", "6", 2)); });
  wdb.reg->Register_db("db1", LOCK_EXCLUSIVE, SELECT);
  wdb.Acquire_async();  // behind the two reservations: queued unreserved
  Wait_for_listing([](auto& l) { return Has(l, Db_line("db1", "", "4", "", "5,6", 4)); });
  // The session ends on a thread of its own, as the server's clean-up does.
  std::thread([&] { ending->Release(); ending.reset(); }).join();
  EXPECT_EQ(wt.Wait(), nullptr);
  EXPECT_EQ(wu.Wait(), nullptr);
  // The same examination reserved the database for the last one.
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "", "5,6", "7", "", 3),
                                                            Obj_line("db1.dbo.t", "5", "", "", "", 1),
                                                            Obj_line("db1.dbo.u", "", "6", "", "", 1)}));
  wt.Release();
  EXPECT_EQ(wdb.pending.wait_for(0s), std::future_status::timeout);  // u is still held shared
  wu.Release();
  EXPECT_EQ(wdb.Wait(), nullptr);
  EXPECT_EQ(lm.Get_locks_list(0), (std::vector<std::string>{Db_line("db1", "7", "", "", "", 1)}));
  wdb.Release();
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

TEST_F(LockManagerTest, DebugFlagPrintsGrantsAndReleases) {
  Session a(lm, 3);
  a.Want("t", LOCK_SHARED);
  quarn::G_DEBUG_FLAG = true;
  testing::internal::CaptureStdout();
  ASSERT_EQ(a.Acquire_now(), nullptr);
  a.Release();
  const std::string out = testing::internal::GetCapturedStdout();
  quarn::G_DEBUG_FLAG = false;
  const std::string db = quarn::Sprintf("db:  %-30s  X:%-15s   S:%-15s   resX:%-15s   resS:%-15s    refcount:%d\n",
                                        "db1", "", "3", "", "", 1);
  EXPECT_EQ(out.rfind("Acquired\n--- Lock manager content ---\n", 0), 0u) << out;
  EXPECT_NE(out.find(db), std::string::npos) << out;
  EXPECT_NE(out.find("Release\n--- Lock manager content ---\n\n"), std::string::npos) << out;
}

TEST(LockManagerTicker, RealTickerTimesOut) {
  Lock_manager lm;
  lm.Initialize(1ms, 3);
  Registration holder(1), waiter(2);
  holder.Register_db("db1", LOCK_EXCLUSIVE, SELECT);
  ASSERT_EQ(lm.Acquire(holder), nullptr);
  waiter.Register_db("db1", LOCK_SHARED, SELECT);
  quarn::Err err = lm.Acquire(waiter);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_LOCKING_TIMEOUT);
  lm.Release(waiter);
  lm.Release(holder);
  EXPECT_TRUE(lm.Get_locks_list(0).empty());
}

TEST(LockManagerDeath, WorkerIdsStopBelow64) {
  Lock_manager lm;
  lm.Initialize(0ns, 30);
  Registration r(64);
  EXPECT_DEATH((void)lm.Acquire(r), "worker id 64 has no bit in the lock masks");
  EXPECT_DEATH(lm.Initialize(0ns, 1), "assertion failed");
  EXPECT_EQ(debug_print_uint64_lock(0), "");
  EXPECT_EQ(debug_print_uint64_lock((uint64_t{1} << 63) | 5), "0,2,63");
  EXPECT_EQ(String(LOCKING_CAPABILITY_RESERVE), "LOCKING_CAPABILITY_RESERVE");
  EXPECT_EQ(String(static_cast<Locking_capability_t>(9)), "unknown Locking_capability_t");
  EXPECT_EQ(String(static_cast<answer_t>(9)), "unknown answer_t");
}

}  // namespace
}  // namespace lk
