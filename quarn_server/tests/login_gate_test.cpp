// The throttle of failed logins on a clock the test moves, and the cap on
// connections not yet logged in.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn_server/listener.h"
#include "quarn/context.h"
#include "quarn_server/login_gate.h"

namespace quarn_server {
namespace {

using namespace std::chrono_literals;
using Clock = Login_throttle::Clock;

// Milliseconds from t0.
int64_t ms(Clock::time_point t, Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
}

TEST(Login_throttle, SequentialFailuresDoubleTheWaitUpToTheCapAndASuccessForgetsThem) {
  Login_throttle th;
  const Clock::time_point t0 = Clock::now();
  Clock::time_point now = t0;
  // Each attempt comes as soon as the previous one is answered.
  std::vector<int64_t> waits;
  for (int i = 0; i < 8; ++i) {
    Login_throttle::Attempt a = th.Admit("10.0.0.1:4000", "sa", now);
    ASSERT_FALSE(a.refused);
    waits.push_back(ms(a.check_at, now));
    now = a.check_at;
    (void)th.Failed(a, "wrong", now);
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{0, 50, 100, 200, 400, 800, 1000, 1000}));
  // Eight attempts took 3.55 s: under 10 a second from the start on.
  EXPECT_EQ(ms(now, t0), 3550);

  // The right password still gets in, after the capped wait; then both
  // the peer and the name start afresh.
  Login_throttle::Attempt ok = th.Admit("10.0.0.1:4001", "sa", now);
  EXPECT_EQ(ms(ok.check_at, now), 1000);
  now = ok.check_at;
  EXPECT_NE(th.Succeeded(ok, now), "");
  Login_throttle::Attempt again = th.Admit("10.0.0.1:4002", "sa", now);
  EXPECT_EQ(again.check_at, now);
  EXPECT_EQ(th.Succeeded(again, now), "");
  EXPECT_EQ(th.Entries(), 0u);
}

TEST(Login_throttle, ParallelAttemptsOfOnePeerAreQueuedAfterARefusalAndAFullQueueIsRefused) {
  Login_throttle th;
  const Clock::time_point t0 = Clock::now();
  // Without a refusal behind it, a peer opens many sessions at once.
  std::vector<Login_throttle::Attempt> pool;
  for (int i = 0; i < 64; ++i) {
    pool.push_back(th.Admit("10.0.0.2:" + std::to_string(4000 + i), "app", t0));
    EXPECT_EQ(pool.back().check_at, t0) << i;
  }
  for (const auto& a : pool) (void)th.Succeeded(a, t0);
  EXPECT_EQ(th.Entries(), 0u);
  (void)th.Failed(th.Admit("10.0.0.2:3999", "x", t0), "wrong", t0);
  std::vector<int64_t> at;
  int refused = 0;
  for (int i = 0; i < 12; ++i) {
    Login_throttle::Attempt a = th.Admit("10.0.0.2:" + std::to_string(5000 + i), "user" + std::to_string(i), t0);
    if (a.refused) {
      ++refused;
      EXPECT_EQ(ms(a.check_at, t0), 1000) << "a refusal is answered late too";
      continue;
    }
    at.push_back(ms(a.check_at, t0));
  }
  // After the refusal's 50 ms, as if each earlier one had failed too; the
  // ninth would wait past the 5 s queue.
  EXPECT_EQ(at, (std::vector<int64_t>{50, 150, 350, 750, 1550, 2550, 3550, 4550}));
  EXPECT_EQ(refused, 4);
  // Another peer is not held up by this one's queue.
  EXPECT_EQ(th.Admit("10.0.0.3:1", "user99", t0).check_at, t0);
}

TEST(Login_throttle, ANameUnderAttackIsSlowedForEveryPeerButNeverShutOut) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  for (int i = 0; i < 20; ++i) {
    Login_throttle::Attempt a = th.Admit("10.0.1." + std::to_string(i) + ":1", "sa", now);
    now = std::max(now, a.check_at);
    (void)th.Failed(a, "wrong", now);
  }
  // Many peers at once for the same name: each waits the cap at most, none
  // is queued behind the others, none is refused.
  for (int i = 0; i < 50; ++i) {
    Login_throttle::Attempt a = th.Admit("10.0.2." + std::to_string(i) + ":1", "sa", now);
    EXPECT_FALSE(a.refused);
    EXPECT_LE(ms(a.check_at, now), 1000);
  }
}

TEST(Login_throttle, TheLogHasTheFirstRefusalAndThenOneLinePerDoubling) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) {
    Login_throttle::Attempt a = th.Admit("127.0.0.9:" + std::to_string(i), "a\nb", now);
    now = a.check_at;
    std::string line = th.Failed(a, "Connection refused: login authentication failed.", now);
    if (!line.empty()) lines.push_back(std::to_string(i) + " " + line);
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "1 server: login \"a\\nb\" from 127.0.0.9:1 refused: Connection refused: login authentication failed.");
  EXPECT_EQ(lines[1],
            "2 server: 2 logins in a row refused from 127.0.0.9, the last for \"a\\nb\" from 127.0.0.9:2: "
            "Connection refused: login authentication failed.");
  EXPECT_EQ(lines[4].rfind("16 server: 16 logins in a row refused from 127.0.0.9,", 0), 0u) << lines[4];
  Login_throttle::Attempt ok = th.Admit("127.0.0.9:99", "sa", now);
  EXPECT_EQ(th.Succeeded(ok, ok.check_at),
            "server: login \"sa\" from 127.0.0.9:99 accepted after 20 refused in a row");
}

TEST(Login_throttle, ManyNamesDoNotGrowTheMemoryWithoutBound) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  for (int i = 0; i < 3 * static_cast<int>(THROTTLE_MAX_ENTRIES); ++i) {
    Login_throttle::Attempt a = th.Admit("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1",
                                         "name" + std::to_string(i), now);
    (void)th.Failed(a, "x", now);
    now += 1ms;
  }
  EXPECT_LE(th.Entries(), 2 * THROTTLE_MAX_ENTRIES + 2);
}

// A connected pair of sockets, one end wrapped as the server's connection.
std::unique_ptr<Server_conn> socket_conn(int& other, const std::string& remote) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  other = sv[1];
  return std::make_unique<Server_conn>(sv[0], remote);
}

TEST(Prelogin_connections, BeyondTheCapTheOldestIsClosed) {
  Prelogin_connections set(3);
  std::vector<std::unique_ptr<Server_conn>> conns;
  std::vector<int> others;
  std::vector<uint64_t> tickets;
  for (int i = 0; i < 5; ++i) {
    int other = -1;
    conns.push_back(socket_conn(other, "peer" + std::to_string(i)));
    ASSERT_NE(conns.back(), nullptr);
    others.push_back(other);
    tickets.push_back(set.Enter(conns.back().get()));
  }
  EXPECT_EQ(set.Count(), 3u);
  EXPECT_EQ(set.Closed_count(), 2u);
  // The two oldest were shut down: their reads fail at once; the newest
  // still waits (its read times out).
  for (int i = 0; i < 5; ++i) {
    uint8_t b;
    conns[i]->Set_read_deadline(std::chrono::steady_clock::now() + 50ms);
    auto [n, err] = conns[i]->Read(&b, 1);
    EXPECT_EQ(n, 0u);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(Server_conn::Is_timeout(err), i >= 2) << i;
  }
  // Leaving twice, or after being closed, is harmless.
  set.Leave(tickets[0]);
  set.Leave(tickets[4]);
  set.Leave(tickets[4]);
  EXPECT_EQ(set.Count(), 2u);
  // Room asked for: the oldest goes, one each time, until none is left;
  // never one that is younger than asked, nor one whose login request is
  // read (its password is being checked).
  EXPECT_FALSE(set.Close_oldest(1h));
  EXPECT_EQ(set.Count(), 2u);
  set.Request_read(tickets[2]);
  EXPECT_TRUE(set.Close_oldest(0ms));
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_EQ(set.Closed_count(), 3u);
  {
    uint8_t b;
    conns[3]->Set_read_deadline(std::chrono::steady_clock::now() + 50ms);
    EXPECT_FALSE(Server_conn::Is_timeout(conns[3]->Read(&b, 1).second)) << "shut down";
    conns[2]->Set_read_deadline(std::chrono::steady_clock::now() + 50ms);
    EXPECT_TRUE(Server_conn::Is_timeout(conns[2]->Read(&b, 1).second)) << "its request read, it stays";
  }
  EXPECT_FALSE(set.Close_oldest(0ms));
  EXPECT_EQ(set.Count(), 1u);
  set.Leave(tickets[2]);
  EXPECT_EQ(set.Count(), 0u);
  for (int fd : others) ::close(fd);
}

// Whether the peer of `fd` has closed (end of stream within the bound).
bool closed_within(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// What a login waiter starts: the connections, kept, and their names.
struct Started {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<Server_conn>> kept;

  Login_waiter::Start_fn Fn() {
    return [this](std::unique_ptr<Server_conn> c) {
      std::lock_guard lk(mu);
      names.push_back(c->Remote_address());
      kept.push_back(std::move(c));
      cv.notify_all();
    };
  }
  // The names once one has started (bounded).
  std::vector<std::string> After_first() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 5s, [&] { return !names.empty(); });
    return names;
  }
};

TEST(Login_waiter, ASilentConnectionHasNoTaskUntilItSpeaksAndIsClosedWhenOldOrLate) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 1;  // the login deadline
  Started started;
  {
    Login_waiter waiter(2, started.Fn());
    int others[3];
    for (int i = 0; i < 3; ++i) waiter.Add(socket_conn(others[i], "peer" + std::to_string(i)));
    // The oldest of three, beyond the cap of two, is closed at once.
    EXPECT_TRUE(closed_within(others[0], 5000));
    // The one that speaks goes to its task; the silent one is closed at
    // its deadline, never started.
    ASSERT_EQ(::send(others[2], "", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(started.After_first(), std::vector<std::string>{"peer2"});
    EXPECT_TRUE(closed_within(others[1], 5000));
    EXPECT_EQ(waiter.Waiting(), 0u);
    std::lock_guard lk(started.mu);
    EXPECT_EQ(started.names.size(), 1u);
    for (int fd : others) ::close(fd);
  }
  quarn::Param_read_timeout = saved;
}

// Asked for room, the waiter closes its oldest connection that stayed
// silent through a look at it, never one that has spoken, and nothing
// when it holds none.
TEST(Login_waiter, MakeRoomClosesTheOldestSilentConnectionOnly) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 5;  // the login deadline
  Started started;
  {
    Login_waiter waiter(10, started.Fn());
    waiter.Make_room();  // holds nothing: nothing happens
    int silent[2], speaking = -1;
    for (int i = 0; i < 2; ++i) waiter.Add(socket_conn(silent[i], "silent" + std::to_string(i)));
    auto spoke = socket_conn(speaking, "speaking");
    ASSERT_EQ(::send(speaking, "", 1, MSG_NOSIGNAL), 1);
    waiter.Add(std::move(spoke));
    // Each request closes one at most, the oldest first (asked again
    // until the waiter has looked at it, well before its deadline).
    const auto t0 = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - t0 < 4s) {
      waiter.Make_room();
      closed = closed_within(silent[0], 20);
    }
    EXPECT_TRUE(closed) << "the oldest silent connection was not closed";
    EXPECT_EQ(started.After_first(), std::vector<std::string>{"speaking"});
    EXPECT_FALSE(closed_within(silent[1], 0));
    EXPECT_EQ(waiter.Waiting(), 1u);
    for (int fd : silent) ::close(fd);
    ::close(speaking);
  }
  quarn::Param_read_timeout = saved;
}

// The accept loop's count: room below the bound; at it, one log line per
// run at the bound (summarised by powers of two), and a wait that ends
// when a connection leaves.
TEST(Before_session, AtTheBoundTheAcceptLoopWaitsForOneToLeave) {
  Before_session b(2);
  std::string line;
  EXPECT_TRUE(b.Room(0ms, &line));
  b.Enter();
  b.Enter();
  EXPECT_FALSE(b.Room(0ms, &line));
  EXPECT_EQ(line,
            "server: 2 connections not yet in a session hold every descriptor left to them: new connections wait (1 "
            "such waits so far)");
  line.clear();
  EXPECT_FALSE(b.Room(0ms, &line));
  EXPECT_EQ(line, "") << "the same run";
  std::thread leave([&] { b.Leave(); });
  EXPECT_TRUE(b.Room(20s, &line));
  leave.join();
  b.Enter();
  EXPECT_FALSE(b.Room(0ms, &line));
  EXPECT_NE(line.find("(2 such waits so far)"), std::string::npos) << line;
  line.clear();
  b.Leave();
  b.Enter();
  EXPECT_FALSE(b.Room(0ms, &line));
  EXPECT_EQ(line, "") << "the third run is not a power of two";
  b.Set_capacity(3);
  EXPECT_TRUE(b.Room(0ms, &line));
}

TEST(Slot_waiters, BeyondTheBoundRefusedAndTheRunSummarised) {
  Slot_waiters w(2);
  EXPECT_EQ(w.Served_at_once(), "");
  EXPECT_TRUE(w.Enter("a", "peer:1").admitted);
  EXPECT_TRUE(w.Enter("b", "peer:2").admitted);
  std::vector<std::string> lines;
  for (int i = 1; i <= 9; ++i) {
    Slot_waiters::Entry e = w.Enter("c\nd", "peer:" + std::to_string(10 + i));
    EXPECT_FALSE(e.admitted);
    if (!e.line.empty()) lines.push_back(std::to_string(i) + " " + e.line);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "1 server: login \"c\\nd\" from peer:11 refused: 2 logins are waiting for a worker slot, as many as may "
            "wait");
  EXPECT_EQ(lines[3].rfind("8 server: 8 logins in a row refused, the last \"c\\nd\" from peer:18: ", 0), 0u)
      << lines[3];
  w.Leave();
  EXPECT_EQ(w.Count(), 1u);
  const Slot_waiters::Entry again = w.Enter("e", "peer:30");
  EXPECT_TRUE(again.admitted);
  EXPECT_EQ(again.line, "server: a login may wait for a worker slot again, after 9 refused in a row");
  EXPECT_EQ(w.Served_at_once(), "");
  std::vector<std::string> late;
  for (int i = 1; i <= 4; ++i) late.push_back(w.Timed_out("f", "peer:40", 30s));
  EXPECT_EQ(late[0], "server: login \"f\" from peer:40 refused: no worker slot became free within 30 s (1 so far)");
  EXPECT_NE(late[1], "");
  EXPECT_EQ(late[2], "");
  EXPECT_NE(late[3].find("(4 so far)"), std::string::npos);
}

TEST(Server_conn, AWriteToAPeerThatDoesNotReadFailsOnItsDeadline) {
  int other = -1;
  auto conn = socket_conn(other, "peer");
  ASSERT_NE(conn, nullptr);
  conn->Set_write_timeout(200ms);
  const std::string chunk(1 << 16, 'x');
  const auto start = std::chrono::steady_clock::now();
  platform::Perr err;
  // The socket buffers fill within a few chunks; the bound only stops a
  // broken deadline from looping for ever.
  const auto* data = reinterpret_cast<const uint8_t*>(chunk.data());
  for (int i = 0; i < 10000 && !err; ++i) err = conn->Write(data, chunk.size());
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(Server_conn::Is_timeout(err)) << platform::Perr_text(err);
  EXPECT_EQ(platform::Perr_text(err), "write tcp: i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ::close(other);
}

}  // namespace
}  // namespace quarn_server
