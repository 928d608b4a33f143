// The throttle of failed logins on a clock the test moves; the stages of a
// connection before its session and the room made among them; the slot
// waiters' bound; runs of log lines.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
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

// A connected pair of sockets, one end wrapped as the server's connection,
// its client connected `age` ago.
std::unique_ptr<Server_conn> socket_conn(int& other, const std::string& remote,
                                         std::chrono::milliseconds age = std::chrono::milliseconds(0)) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  other = sv[1];
  auto c = std::make_unique<Server_conn>(sv[0], remote);
  c->Set_connected_at(std::chrono::steady_clock::now() - age);
  return c;
}

// What the peer of `fd` sees within the bound: the bytes it was sent up to
// the end of the stream, then "EOF"; "" when the stream stays open.
std::string seen_by_peer(int fd, int timeout_ms) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) != 1) return "";
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n <= 0) return got + "EOF";
    got += std::to_string(static_cast<unsigned char>(c)) + " ";
  }
}

// Whether the peer of `fd` has closed (end of stream within the bound).
bool closed_within(int fd, int timeout_ms) { return seen_by_peer(fd, timeout_ms) == "EOF"; }

// Polls `done` until it holds or 10 s pass.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A session task's read of the login request, on a thread: watched, and
// waiting until the connection is shut down.
struct Reader {
  std::thread t;
  explicit Reader(Server_conn& c) : t([&c] {
    uint8_t b[16];
    c.Set_read_deadline(std::chrono::steady_clock::now() + 20s);
    c.Set_watched(true);
    (void)c.Read(b, sizeof b);
  }) {}
  ~Reader() { t.join(); }
};

// Room for a new connection takes only READING connections past their
// grace whose reader waits for bytes that have not come: each is answered
// with response 0, then shut down; never one whose request is read, one
// within its grace, or one whose bytes its reader has not taken yet.
TEST(Prelogin_connections, RoomRefusesOnlyStalledRequestsPastTheirGraceWithResponse0) {
  Prelogin_connections set;
  struct Case {
    const char* what;
    std::chrono::milliseconds age;
    bool reading;
    bool request_read;
    bool unread_bytes;
    bool refused;
  } cases[] = {
      {"stalled past its grace", 1500ms, true, false, false, true},
      {"stalled within its grace", 200ms, true, false, false, false},
      {"its request read", 1500ms, false, true, false, false},
      {"its bytes not taken yet", 1500ms, false, false, true, false},
  };
  std::vector<std::unique_ptr<Server_conn>> conns;
  std::vector<int> others;
  std::vector<uint64_t> tickets;
  std::vector<std::unique_ptr<Reader>> readers;
  for (const Case& c : cases) {
    int other = -1;
    conns.push_back(socket_conn(other, c.what, c.age));
    others.push_back(other);
    tickets.push_back(set.Enter(conns.back().get()));
    if (c.request_read) {
      ASSERT_TRUE(set.Request_read(tickets.back()));
    }
    if (c.unread_bytes) {
      ASSERT_EQ(::send(other, "\x14", 1, MSG_NOSIGNAL), 1);
    }
    if (c.reading) {
      readers.push_back(std::make_unique<Reader>(*conns.back()));
      ASSERT_TRUE(eventually([&] { return conns.back()->Reading(); }));
    }
  }
  EXPECT_EQ(set.Close_stalled(std::chrono::steady_clock::now()), 1u);
  EXPECT_EQ(set.Close_stalled(std::chrono::steady_clock::now()), 0u) << "once";
  EXPECT_EQ(set.Count(), 3u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(set.Closed_for_room(tickets[i]), cases[i].refused);
    EXPECT_EQ(seen_by_peer(others[i], cases[i].refused ? 5000 : 50), cases[i].refused ? "0 EOF" : "");
  }
  // Its request, read whole too late, is not answered again.
  EXPECT_FALSE(set.Request_read(tickets[0]));
  EXPECT_TRUE(set.Request_read(tickets[1]));
  for (auto& c : conns) c->Close();
  readers.clear();
  for (uint64_t t : tickets) set.Leave(t);
  set.Leave(tickets[0]);  // twice: harmless
  EXPECT_EQ(set.Count(), 0u);
  for (int fd : others) ::close(fd);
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

// A silent connection has no task until it speaks; one whose client leaves
// goes without a task; one that stays silent is closed at its login
// deadline, counted from its client's connect.
TEST(Login_waiter, ASilentConnectionHasNoTaskUntilItSpeaksAndIsClosedAtItsDeadline) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 2;  // the login deadline
  Started started;
  {
    Login_waiter waiter(started.Fn());
    int late = -1, silent = -1, speaks = -1, leaves = -1;
    // Connected 1.9 s ago: its deadline comes first.
    waiter.Add(socket_conn(late, "late", 1900ms));
    waiter.Add(socket_conn(silent, "silent"));
    waiter.Add(socket_conn(speaks, "speaks"));
    waiter.Add(socket_conn(leaves, "leaves"));
    ASSERT_EQ(::send(speaks, "", 1, MSG_NOSIGNAL), 1);
    ::close(leaves);
    EXPECT_EQ(started.After_first(), std::vector<std::string>{"speaks"});
    EXPECT_TRUE(closed_within(late, 1500)) << "closed at the deadline counted from its connect";
    EXPECT_FALSE(closed_within(silent, 0));
    EXPECT_TRUE(closed_within(silent, 5000));
    EXPECT_TRUE(eventually([&] { return waiter.Waiting() == 0; }));
    std::lock_guard lk(started.mu);
    EXPECT_EQ(started.names, std::vector<std::string>{"speaks"});
    for (int fd : {late, silent, speaks}) ::close(fd);
  }
  quarn::Param_read_timeout = saved;
}

// Room asked for: every silent connection past its grace is closed at
// once, never one within its grace or one with bytes to read.
TEST(Login_waiter, CloseSilentTakesEverySilentConnectionPastItsGraceOnly) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 5;
  Started started;
  {
    Login_waiter waiter(started.Fn());
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now()), 0u) << "holds nothing";
    int old0 = -1, old1 = -1, young = -1;
    waiter.Add(socket_conn(old0, "old0", 1500ms));
    waiter.Add(socket_conn(young, "young", 100ms));
    waiter.Add(socket_conn(old1, "old1", 3000ms));
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now()), 2u);
    EXPECT_TRUE(closed_within(old0, 5000));
    EXPECT_TRUE(closed_within(old1, 5000));
    EXPECT_FALSE(closed_within(young, 0));
    EXPECT_TRUE(eventually([&] { return waiter.Waiting() == 1; }));
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now()), 0u);
    // Its grace over, it goes too: unless its login has come meanwhile.
    ASSERT_EQ(::send(young, "\x14", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now() + 1s), 0u);
    EXPECT_EQ(started.After_first(), std::vector<std::string>{"young"});
    for (int fd : {old0, old1, young}) ::close(fd);
  }
  quarn::Param_read_timeout = saved;
}

// The accept loop's step at the bound: a newcomer silent through its grace
// is closed at once and takes no place; one that has spoken waits while
// room is made, the silent connections past their grace going first.
TEST(Admit, AtTheBoundASilentNewcomerIsClosedAndRoomIsMadeForOneThatSpoke) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 5;
  const size_t capacity = G_BEFORE_SESSION.Capacity();
  const size_t before = G_BEFORE_SESSION.Count();
  G_BEFORE_SESSION.Set_capacity(before + 2);
  Started started;
  {
    Login_waiter waiter(started.Fn());
    int held[2], newcomer = -1, speaker = -1;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Admit(socket_conn(held[i], "held" + std::to_string(i), 300ms), waiter));
    EXPECT_EQ(G_BEFORE_SESSION.Count(), before + 2);
    ASSERT_TRUE(Admit(socket_conn(newcomer, "newcomer", 1500ms), waiter));
    EXPECT_TRUE(closed_within(newcomer, 0)) << "closed at once";
    EXPECT_EQ(G_BEFORE_SESSION.Count(), before + 2);
    // The speaker waits until the held ones are past their grace (0.7 s),
    // then has the room of both.
    auto spoke = socket_conn(speaker, "speaker");
    ASSERT_EQ(::send(speaker, "\x14", 1, MSG_NOSIGNAL), 1);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Admit(std::move(spoke), waiter));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_TRUE(closed_within(held[0], 5000));
    EXPECT_TRUE(closed_within(held[1], 5000));
    EXPECT_EQ(started.After_first(), std::vector<std::string>{"speaker"});
    for (int fd : {held[0], held[1], newcomer, speaker}) ::close(fd);
    std::lock_guard lk(started.mu);
    started.kept.clear();
  }
  EXPECT_EQ(G_BEFORE_SESSION.Count(), before);
  G_BEFORE_SESSION.Set_capacity(capacity);
  quarn::Param_read_timeout = saved;
}

// A run of log lines: its count, the events that get a line, its end by
// the caller or after a quiet second, with its total only for two or more.
TEST(Log_run, CountsARunAndEndsItWithItsTotalAfterAQuietSecond) {
  Log_run run([](uint64_t n) { return "total " + std::to_string(n); });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run.Quiet_at(), std::chrono::steady_clock::time_point::max());
  std::vector<uint64_t> logged;
  for (int i = 0; i < 20; ++i) {
    const uint64_t n = run.Count(t0 + std::chrono::milliseconds(100 * i));
    if (Log_run::Logged(n)) logged.push_back(n);
  }
  EXPECT_EQ(logged, (std::vector<uint64_t>{1, 2, 4, 8, 16}));
  EXPECT_EQ(run.Quiet_at(), t0 + 1900ms + RUN_QUIET);
  EXPECT_EQ(run.End_if_quiet(t0 + 2800ms), "") << "not quiet yet";
  EXPECT_EQ(run.End_if_quiet(t0 + 2900ms), "total 20");
  EXPECT_EQ(run.End_if_quiet(t0 + 5000ms), "") << "ended once";
  // A run of one says nothing more; a run ended by the caller gives its
  // count.
  EXPECT_EQ(run.Count(t0 + 6s), 1u);
  EXPECT_EQ(run.End_if_quiet(t0 + 8s), "");
  EXPECT_EQ(run.Count(t0 + 9s), 1u);
  EXPECT_EQ(run.Count(t0 + 9s), 2u);
  EXPECT_EQ(run.End(), 2u);
  EXPECT_EQ(run.End(), 0u);
  EXPECT_EQ(run.End_if_quiet(t0 + 20s), "");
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
  EXPECT_EQ(late[0], "server: login \"f\" from peer:40 refused: no worker slot became free within 30 s");
  EXPECT_NE(late[1], "");
  EXPECT_EQ(late[2], "");
  EXPECT_EQ(late[3], "server: 4 logins refused so far in this run, no worker slot having become free within 30 s, "
                     "the last \"f\" from peer:40");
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
