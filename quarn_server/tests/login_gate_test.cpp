// The throttle of failed logins on a clock the test moves; the stages of a
// connection before its session and the room made among them; the slot
// waiters' bound; runs of log lines.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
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

// A login of `name` from `remote` that succeeds once its check is due;
// `now` moves on to then.
void Succeed(Login_throttle& th, Clock::time_point& now, const std::string& remote, const std::string& name) {
  const Login_throttle::Attempt a = th.Admit(remote, name, now);
  now = std::max(now, a.check_at);
  (void)th.Succeeded(a, now);
}

TEST(Login_throttle, SequentialFailuresDoubleTheWaitUpToTheCapAndASuccessForgetsThePeers) {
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

  // The right password still gets in, after the capped wait; then the
  // peer starts afresh, and is known for the name: the name's refusals,
  // which stay for other peers, no longer delay it.
  Login_throttle::Attempt ok = th.Admit("10.0.0.1:4001", "sa", now);
  EXPECT_EQ(ms(ok.check_at, now), 1000);
  EXPECT_FALSE(ok.known);
  now = ok.check_at;
  EXPECT_NE(th.Succeeded(ok, now), "");
  Login_throttle::Attempt again = th.Admit("10.0.0.1:4002", "sa", now);
  EXPECT_EQ(again.check_at, now);
  EXPECT_TRUE(again.known);
  EXPECT_EQ(th.Succeeded(again, now), "");
  EXPECT_EQ(th.Entries(), 1u) << "the name's entry";
  EXPECT_EQ(th.Known(), 1u);
  // For another peer the name's refusals go on where they were: its wrong
  // password makes the next wait the cap, not the first refusal's 50 ms.
  (void)th.Failed(th.Admit("10.0.0.7:1", "sa", now), "wrong", now);
  EXPECT_EQ(ms(th.Admit("10.0.0.8:1", "sa", now).check_at, now), 1000) << "another peer";
}

// A success forgets the peer's refusals only when all of them were for
// the name that logged in: an attacker's own login wipes none of its
// guesses at another, nor does a success at one of two names guessed.
TEST(Login_throttle, ASuccessForgetsThePeersRefusalsAtItsOwnNameAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> refused;  // the names of the peer's refusals
    bool forgotten;                    // by a success as bob
  } cases[] = {
      {"refusals at sa", {"sa", "sa"}, false},
      {"refusals at sa and bob", {"sa", "bob"}, false},
      {"refusals at bob", {"bob", "bob"}, true},
      {"a refusal at a name longer than any login's", {std::string(300, 'b')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Login_throttle th;
    Clock::time_point now = Clock::now();
    for (const std::string& name : c.refused) {
      const Login_throttle::Attempt a = th.Admit("10.0.1.1:1", name, now);
      now = std::max(now, a.check_at);
      (void)th.Failed(a, "wrong", now);
    }
    Succeed(th, now, "10.0.1.1:2", "bob");
    // At a name without refusals: only the peer's own wait counts.
    const Login_throttle::Attempt next = th.Admit("10.0.1.1:3", "carol", now);
    EXPECT_EQ(next.peer_refused, !c.forgotten);
    EXPECT_EQ(next.check_at > now, !c.forgotten) << "the peer's wait";
  }
}

// Only a checked refusal counts against the login name: the refusals
// without a check (the peer's share, its full queue, room for others)
// leave the name's wait as it was, and count against the peer alone.
TEST(Login_throttle, OnlyACheckedRefusalCountsAgainstTheName) {
  enum Refusal { CHECKED, SHARE, QUEUE, ROOM };
  struct Case {
    const char* what;
    Refusal refusal;
    int64_t name_wait;  // the name's wait for a fresh peer after them, in ms
  } cases[] = {
      {"checked wrong passwords", CHECKED, 400},
      {"refused beyond the peer's share", SHARE, 50},
      {"refused, the peer's queue full", QUEUE, 50},
      {"refused for room while delayed", ROOM, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Login_throttle th;
    th.Set_peer_share(c.refusal == SHARE ? 1 : 1000);
    const Clock::time_point t0 = Clock::now();
    // One checked refusal from the attacking peer first: the name waits
    // 50 ms, the peer has a refusal behind it.  Then three refusals of the
    // case's kind.
    (void)th.Failed(th.Admit("10.1.0.1:1", "sa", t0), "wrong", t0);
    int refusals = 0;
    std::string last;
    for (int i = 0; i < 30 && refusals < 3; ++i) {
      const Login_throttle::Attempt a = th.Admit("10.1.0.1:" + std::to_string(10 + i), "sa", t0);
      switch (c.refusal) {
        case CHECKED:
          last = th.Failed(a, "wrong", t0);
          ++refusals;
          break;
        case SHARE:
        case QUEUE:
          if (!a.refused) break;  // held, or under way in the queue
          ASSERT_EQ(a.held, c.refusal == QUEUE) << i;
          last = th.Refused(a, "too many", t0);
          ++refusals;
          break;
        case ROOM:
          ASSERT_TRUE(a.held && !a.refused);
          last = th.Refused(a, "room", t0);
          ++refusals;
          break;
      }
    }
    ASSERT_EQ(refusals, 3);
    const Login_throttle::Attempt fresh = th.Admit("10.1.9.9:1", "sa", t0);
    EXPECT_FALSE(fresh.peer_refused);
    EXPECT_EQ(ms(fresh.check_at, t0), c.name_wait);
    // The peer counted every one of its four.
    EXPECT_EQ(last.rfind("server: 4 logins in a row refused from 10.1.0.1,", 0), 0u) << last;
  }
}

// A peer that logged in as a name lately is not delayed by that name's
// refusals: its own throttle still holds, another name still delays it,
// and a success as one name buys no exemption for another; after
// THROTTLE_KNOWN_FOR it is delayed like any other peer.  The pairs kept
// are bounded.
TEST(Login_throttle, APeerThatLoggedInAsANameLatelyIsNotDelayedByThatNamesRefusals) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  const auto flood = [&](const std::string& name) {
    for (int i = 0; i < 8; ++i) (void)th.Failed(th.Admit("10.2.1." + std::to_string(i) + ":1", name, now), "w", now);
  };
  Succeed(th, now, "10.2.0.1:1", "sa");
  Succeed(th, now, "10.2.0.2:1", "bob");
  flood("sa");
  flood("bob");
  struct Case {
    const char* what;
    const char* remote;
    const char* name;
    bool delayed;
  } cases[] = {
      {"known for the name", "10.2.0.1:2", "sa", false},
      {"known for the name, from another port", "10.2.0.1:3", "sa", false},
      {"known for another name", "10.2.0.1:4", "bob", true},
      {"known for bob only, at sa", "10.2.0.2:2", "sa", true},
      {"new", "10.2.0.3:1", "sa", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Login_throttle::Attempt a = th.Admit(c.remote, c.name, now);
    EXPECT_EQ(a.check_at > now, c.delayed);
    EXPECT_EQ(a.known, !c.delayed);
    th.Abandoned(a, now);
  }
  // Its own wrong passwords throttle it as before (they count against the
  // name as well); its next attempts wait for its own refusals only.
  for (int i = 0; i < 3; ++i) {
    const Login_throttle::Attempt a = th.Admit("10.2.0.1:" + std::to_string(10 + i), "sa", now);
    now = std::max(now, a.check_at);
    (void)th.Failed(a, "w", now);
  }
  const Login_throttle::Attempt own = th.Admit("10.2.0.1:20", "sa", now);
  EXPECT_EQ(ms(own.check_at, now), 200) << "its own third refusal's wait";
  th.Abandoned(own, now);
  // A day on, the name's refusals delay it again.
  now += THROTTLE_KNOWN_FOR;
  flood("sa");
  const Login_throttle::Attempt late = th.Admit("10.2.0.1:30", "sa", now);
  EXPECT_FALSE(late.known);
  EXPECT_GT(late.check_at, now);
  th.Abandoned(late, now);
  // Many successes keep a bounded number of pairs.
  for (int i = 0; i < 3 * static_cast<int>(THROTTLE_MAX_ENTRIES); ++i) {
    Succeed(th, now, "10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1", "u");
    now += 1ms;
  }
  EXPECT_LE(th.Known(), THROTTLE_MAX_ENTRIES);
  EXPECT_TRUE(th.Admit("10.3." + std::to_string((3 * THROTTLE_MAX_ENTRIES - 1) / 250) + "." +
                           std::to_string((3 * THROTTLE_MAX_ENTRIES - 1) % 250) + ":2",
                       "u", now)
                  .known)
      << "the latest kept";
}

// One login's successes from ever new addresses, however many (an
// attacker that holds a login of its own), push out that login's pairs,
// never those of other names: the peers that logged in as sa or bob
// before are still not delayed by a flood at their names.  The pairs stay
// bounded, the latest of the flooding login kept among them.
TEST(Login_throttle, OneLoginsSuccessesFromManyAddressesKeepOtherNamesPairs) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  Succeed(th, now, "10.4.0.1:1", "sa");
  now += 1ms;
  Succeed(th, now, "10.4.0.2:1", "bob");
  now += 1ms;
  const int many = 4 * static_cast<int>(THROTTLE_MAX_ENTRIES);
  const auto source = [](int i) { return "10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
  for (int i = 0; i < many; ++i) {
    Succeed(th, now, source(i) + ":1", "mallory");
    now += 1ms;
  }
  EXPECT_LE(th.Known(), THROTTLE_MAX_ENTRIES);
  for (int i = 0; i < 8; ++i) {
    for (const char* name : {"sa", "bob"})
      (void)th.Failed(th.Admit("10.6.0." + std::to_string(i) + ":1", name, now), "w", now);
  }
  struct Case {
    const char* remote;
    const char* name;
    bool known;
  } cases[] = {
      {"10.4.0.1:2", "sa", true},
      {"10.4.0.2:2", "bob", true},
      {"10.4.0.1:3", "bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " as " + c.name);
    const Login_throttle::Attempt a = th.Admit(c.remote, c.name, now);
    EXPECT_EQ(a.known, c.known);
    EXPECT_EQ(a.check_at > now, !c.known);
    th.Abandoned(a, now);
  }
  EXPECT_TRUE(th.Admit(source(many - 1) + ":2", "mallory", now).known) << "the latest kept";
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

// A peer's attempts that the throttle delays hold at most its share of the
// places: beyond it, refused at once, without a check; each one answered,
// or abandoned by its client, gives its place back.  An attempt that would
// wait for a client already gone is dropped and changes nothing; one that
// would not wait is not.
TEST(Login_throttle, APeersDelayedAttemptsHoldAtMostItsShareAndAGoneClientIsNotWaitedFor) {
  Login_throttle th;
  th.Set_peer_share(3);
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(th.Admit("10.0.0.4:1", "u0", t0, true).dropped) << "no wait: a gone client is answered as usual";
  (void)th.Failed(th.Admit("10.0.0.4:2", "u1", t0), "wrong", t0);
  // Would wait, its client gone: dropped, nothing counted.
  const Login_throttle::Attempt gone = th.Admit("10.0.0.4:3", "u2", t0, true);
  EXPECT_TRUE(gone.dropped);
  std::vector<Login_throttle::Attempt> held;
  for (int i = 0; i < 5; ++i)
    held.push_back(th.Admit("10.0.0.4:" + std::to_string(10 + i), "v" + std::to_string(i), t0));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(held[i].held && !held[i].refused) << i;
    EXPECT_GT(held[i].check_at, t0) << i;
  }
  EXPECT_EQ(ms(held[0].check_at, t0), 50) << "as if the dropped one had not come";
  for (int i = 3; i < 5; ++i) {
    EXPECT_TRUE(held[i].refused && !held[i].held) << i;
    EXPECT_EQ(held[i].check_at, t0) << "refused at once";
  }
  // Another peer is not touched.
  EXPECT_EQ(th.Admit("10.0.0.5:1", "w", t0).check_at, t0);
  // One answered, one abandoned: two places again.
  (void)th.Failed(held[0], "wrong", held[0].check_at);
  th.Abandoned(held[1], held[0].check_at);
  const Clock::time_point t1 = held[0].check_at;
  int again = 0;
  for (int i = 0; i < 4; ++i) again += th.Admit("10.0.0.4:" + std::to_string(20 + i), "x", t1).held ? 1 : 0;
  EXPECT_EQ(again, 2);
  EXPECT_EQ(th.Peer_share(), 3u);
  // A peer without refusals that waits for a name under attack only is not
  // refused for its share.
  (void)th.Failed(th.Admit("10.0.1.1:1", "named", t0), "wrong", t0);
  for (int i = 0; i < 5; ++i) {
    const Login_throttle::Attempt a = th.Admit("10.0.0.6:" + std::to_string(i), "named", t0);
    EXPECT_TRUE(a.held && !a.refused) << i;
  }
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

// However long a run of refusals, its waits are the cap, never shorter: a
// million refusals of one address at one name, and a count at its largest
// with attempts of the address under way beside it (whose sum, counted in
// 32 bits, wrapped to no wait at all).
TEST(Login_throttle, ARunOfAnyLengthWaitsTheCapNeverLess) {
  for (const uint64_t failures : {uint64_t{17}, uint64_t{UINT32_MAX}, uint64_t{UINT32_MAX} + 1,
                                  uint64_t{UINT32_MAX} + 1000, uint64_t{UINT64_MAX}})
    EXPECT_EQ(Login_throttle::Delay(failures), THROTTLE_CAP) << failures << " refusals";

  Login_throttle th;
  const Clock::time_point now = Clock::now();
  const Login_throttle::Attempt a = th.Admit("10.0.0.1:1", "sa", now);
  for (int i = 0; i < 1'000'000; ++i) (void)th.Failed(a, "wrong", now);
  // The name waits the cap for every other address; the address's own
  // attempts in parallel are spaced the cap apart, one after the other.
  EXPECT_EQ(ms(th.Admit("10.0.0.2:1", "sa", now).check_at, now), 1000);
  std::vector<int64_t> waits;
  for (int i = 0; i < 3; ++i) waits.push_back(ms(th.Admit("10.0.0.1:2", "sa", now).check_at, now));
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 3000}));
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
  Login_throttle::Attempt ok = th.Admit("127.0.0.9:99", "a\nb", now);
  EXPECT_EQ(th.Succeeded(ok, ok.check_at),
            "server: login \"a\\nb\" from 127.0.0.9:99 accepted after 20 refused in a row");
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

// What the bound lets go is never the penalty of a name or an address
// under attack: after a flood of other names from other addresses, one
// refusal each and more than the bound, sa and the address that guessed
// at many names still wait a second after their next refusal.
TEST(Login_throttle, AFloodOfOtherNamesAndAddressesPushesOutNoPenalty) {
  Login_throttle th;
  Clock::time_point now = Clock::now();
  auto fail = [&](const std::string& remote, const std::string& name) {
    const Login_throttle::Attempt a = th.Admit(remote, name, now);
    now = std::max(now, a.check_at);
    (void)th.Failed(a, "x", now);
  };
  for (int i = 0; i < 8; ++i) {
    fail("10.8.0." + std::to_string(i + 1) + ":1", "sa");
    fail("10.5.5.5:1", "p" + std::to_string(i));
  }
  for (int i = 0; i < 3 * static_cast<int>(THROTTLE_MAX_ENTRIES); ++i) {
    fail("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1", "name" + std::to_string(i));
    now += 1ms;
  }
  EXPECT_LE(th.Entries(), 2 * THROTTLE_MAX_ENTRIES + 2);
  fail("10.8.0.20:1", "sa");
  EXPECT_EQ(ms(th.Admit("10.8.0.21:1", "sa", now).check_at, now), 1000) << "sa's penalty";
  fail("10.5.5.5:1", "p8");
  EXPECT_EQ(ms(th.Admit("10.5.5.5:1", "p9", now).check_at, now), 1000) << "the address's penalty";
}

// A connected pair of sockets, one end wrapped as the server's connection,
// its client connected `age` ago (ahead of the clock when negative).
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

// The login request of the tests, as a client sends it.
std::string login_bytes() {
  std::string r = "\x14\x82";
  r += "\xaalogin_name\xa2sa";
  r += "\xa8password\xa6secret";
  return r;
}

bool send_text(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// A connection held by the waiter, its client connected `age` ago: the
// client's end.
int hold_conn(Login_waiter& waiter, const std::string& name, std::chrono::milliseconds age) {
  int other = -1;
  waiter.Add(socket_conn(other, name, age));
  return other;
}

// What a reader of the connection gets now, up to the end of the stream,
// the deadline (0.5 s away) or `n` bytes.
std::string read_of(Server_conn& c, size_t n) {
  c.Set_read_deadline(std::chrono::steady_clock::now() + 500ms);
  std::string got;
  uint8_t buf[256];
  while (got.size() < n) {
    auto [k, err] = c.Read(buf, std::min(sizeof buf, n - got.size()));
    if (err) break;
    got.append(reinterpret_cast<const char*>(buf), k);
  }
  return got;
}

// What a login waiter hands on: the connections, kept, their names and
// when they came; the logins it gives back.
struct Started {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::vector<std::unique_ptr<Server_conn>> kept;
  std::vector<std::pair<std::string, Resumed>> resumed;  // name, why
  std::vector<std::chrono::steady_clock::time_point> resumed_at;

  Login_waiter::Start_fn Fn() {
    return [this](std::unique_ptr<Server_conn> c) {
      std::lock_guard lk(mu);
      names.push_back(c->Remote_address());
      at.push_back(std::chrono::steady_clock::now());
      kept.push_back(std::move(c));
      cv.notify_all();
    };
  }
  Login_waiter::Resume_fn Resume() {
    return [this](std::unique_ptr<Held_login> l, Resumed why) {
      std::lock_guard lk(mu);
      resumed.emplace_back(l->Conn().Remote_address(), why);
      resumed_at.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
    };
  }
  // The names once `n` have started (bounded).
  std::vector<std::string> After(size_t n) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 5s, [&] { return names.size() >= n; });
    return names;
  }
  Server_conn* Kept(const std::string& name) {
    std::lock_guard lk(mu);
    for (auto& c : kept)
      if (c->Remote_address() == name) return c.get();
    return nullptr;
  }
  std::chrono::steady_clock::time_point At(const std::string& name) {
    std::lock_guard lk(mu);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return at[i];
    return {};
  }
  // Whether the login of `name` was given back for room.
  bool Given_for_room(const std::string& name) {
    std::lock_guard lk(mu);
    return std::find(resumed.begin(), resumed.end(), std::make_pair(name, Resumed::FOR_ROOM)) != resumed.end();
  }
};

// A login request goes on to a login thread only once it is whole (or has
// ended, or its deadline has passed), with every byte it sent given back
// to the connection's reader; one that sent nothing goes nowhere: closed at
// its deadline, counted from its client's connect, or dropped when its
// client leaves.
TEST(Login_waiter, ARequestGoesOnOnlyWholeOrEndedOrAtItsDeadlineWithItsBytes) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 2;  // the login deadline
  const std::string req = login_bytes();
  enum Send { WHOLE, BYTE_BY_BYTE, WITH_MORE, NO_LOGIN, HALF_THEN_END, HALF, NOTHING, LEAVES };
  struct Case {
    const char* name;
    Send send;
    std::chrono::milliseconds age;  // 1.5 s: its deadline is half a second away
    bool goes_on;
    std::string read;  // what its reader gets
  } cases[] = {
      {"whole", WHOLE, 1500ms, true, req},
      {"byte by byte", BYTE_BY_BYTE, 0ms, true, req},
      {"with a batch sent ahead", WITH_MORE, 1500ms, true, req + "\x15\xa1x"},
      {"no login request", NO_LOGIN, 1500ms, true, "\x07"},
      {"half, then its end", HALF_THEN_END, 1500ms, true, req.substr(0, 9)},
      {"half, then nothing", HALF, 1500ms, true, req.substr(0, 9)},
      {"nothing", NOTHING, 1500ms, false, ""},
      {"leaves", LEAVES, 1500ms, false, ""},
  };
  Started started;
  {
    Login_waiter waiter(started.Fn());
    std::vector<int> peers;
    for (const Case& c : cases) peers.push_back(hold_conn(waiter, c.name, c.age));
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const int fd = peers[i];
      switch (cases[i].send) {
        case WHOLE: ASSERT_TRUE(send_text(fd, req)); break;
        case WITH_MORE: ASSERT_TRUE(send_text(fd, req + "\x15\xa1x")); break;
        case NO_LOGIN: ASSERT_TRUE(send_text(fd, "\x07")); break;
        case HALF_THEN_END:
          ASSERT_TRUE(send_text(fd, req.substr(0, 9)));
          ::shutdown(fd, SHUT_WR);
          break;
        case HALF: ASSERT_TRUE(send_text(fd, req.substr(0, 9))); break;
        case LEAVES: ::close(fd); peers[i] = -1; break;
        case BYTE_BY_BYTE:
        case NOTHING: break;
      }
    }
    // The trickle: every byte but the last, then, once the others went on,
    // the last.
    const int trickle = peers[1];
    for (size_t k = 0; k + 1 < req.size(); ++k) {
      ASSERT_TRUE(send_text(trickle, req.substr(k, 1)));
      std::this_thread::sleep_for(5ms);  // the pace of the client, not a wait for the server
    }
    EXPECT_GE(started.After(4).size(), 4u) << "whole, with more, no login, half then end";
    EXPECT_EQ(started.Kept("byte by byte"), nullptr) << "not whole yet";
    ASSERT_TRUE(send_text(trickle, req.substr(req.size() - 1)));
    ASSERT_EQ(started.After(6).size(), 6u);
    // The half request went on at its deadline, and only then.
    EXPECT_GE(started.At("half, then nothing") - t0, 300ms);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].name);
      Server_conn* c = started.Kept(cases[i].name);
      EXPECT_EQ(c != nullptr, cases[i].goes_on);
      if (c != nullptr) {
        EXPECT_EQ(read_of(*c, cases[i].read.size()), cases[i].read);
      }
    }
    // The one that sent nothing is closed at its deadline; nothing is held.
    EXPECT_TRUE(closed_within(peers[6], 5000));
    EXPECT_TRUE(eventually([&] { return waiter.Waiting() == 0; }));
    std::lock_guard lk(started.mu);
    EXPECT_EQ(started.names.size(), 6u);
    for (int fd : peers)
      if (fd >= 0) ::close(fd);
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
    const int old0 = hold_conn(waiter, "old0", 1500ms);
    const int young = hold_conn(waiter, "young", 100ms);
    const int old1 = hold_conn(waiter, "old1", 3000ms);
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now()), 2u);
    EXPECT_TRUE(closed_within(old0, 5000));
    EXPECT_TRUE(closed_within(old1, 5000));
    EXPECT_FALSE(closed_within(young, 0));
    EXPECT_TRUE(eventually([&] { return waiter.Waiting() == 1; }));
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now()), 0u);
    // Its grace over, it goes too: unless its login has come meanwhile.
    ASSERT_TRUE(send_text(young, login_bytes()));
    EXPECT_EQ(waiter.Close_silent(std::chrono::steady_clock::now() + 1s), 0u);
    EXPECT_EQ(started.After(1), std::vector<std::string>{"young"});
    for (int fd : {old0, old1, young}) ::close(fd);
  }
  quarn::Param_read_timeout = saved;
}

// Room taken from unfinished requests: only those past their grace whose
// rest has not come, each answered with response 0, then shut down; never
// one within its grace, one whose rest came just before the look, or one
// that sent nothing.
TEST(Login_waiter, CloseStalledRefusesOnlyUnfinishedRequestsPastTheirGraceWithResponse0) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 5;
  const std::string req = login_bytes();
  struct Case {
    const char* what;
    std::chrono::milliseconds age;
    bool half;
    bool refused;
  } cases[] = {
      {"stalled past its grace", 1500ms, true, true},
      {"stalled within its grace", 200ms, true, false},
      {"its rest come just now", 1500ms, true, false},
      {"silent past its grace", 1500ms, false, false},
  };
  Started started;
  {
    Login_waiter waiter(started.Fn());
    std::vector<int> others;
    for (const Case& c : cases) {
      const int other = hold_conn(waiter, c.what, c.age);
      others.push_back(other);
      if (c.half) {
        ASSERT_TRUE(send_text(other, req.substr(0, 5)));
      }
    }
    ASSERT_TRUE(eventually([&] { return waiter.Reading() == 3; }));
    ASSERT_TRUE(send_text(others[2], req.substr(5)));
    EXPECT_EQ(waiter.Close_stalled(std::chrono::steady_clock::now()), 1u);
    EXPECT_EQ(waiter.Close_stalled(std::chrono::steady_clock::now()), 0u) << "once";
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].what);
      EXPECT_EQ(seen_by_peer(others[i], cases[i].refused ? 5000 : 50), cases[i].refused ? "0 EOF" : "");
    }
    EXPECT_EQ(started.After(1), std::vector<std::string>{"its rest come just now"});
    for (int fd : others) ::close(fd);
  }
  quarn::Param_read_timeout = saved;
}

// A login the throttle delays, as the login waiter holds it.
struct Test_login final : Held_login {
  std::unique_ptr<Server_conn> conn;
  std::chrono::steady_clock::time_point at;
  bool refused_before = false;
  bool known = false;
  Server_conn& Conn() override { return *conn; }
  std::chrono::steady_clock::time_point Check_at() const override { return at; }
  bool Peer_refused_before() const override { return refused_before; }
  bool Known_to_name() const override { return known; }
};

// Each case's throttled login (its `what` the peer's name, due at
// `check_in` from `t0`, with refusals behind its address or not) held by
// the waiter; their clients' ends of the sockets, in order.
template <class Case, size_t N>
std::vector<int> hold_all(Login_waiter& waiter, const Case (&cases)[N], std::chrono::steady_clock::time_point t0) {
  std::vector<int> others;
  for (const Case& c : cases) {
    auto l = std::make_unique<Test_login>();
    int other = -1;
    l->conn = socket_conn(other, c.what);
    l->at = t0 + c.check_in;
    l->refused_before = c.refused_before;
    if constexpr (requires { c.known; }) l->known = c.known;
    others.push_back(other);
    waiter.Hold(std::move(l));
  }
  return others;
}

// A login the throttle delays waits in the login waiter, without a thread,
// until its check is due; one whose client leaves (ends its stream or
// resets it) comes back at once, marked gone; what a client sends ahead
// meanwhile stays for its session.  When places are needed, as many as
// asked for are answered with response 0 and shut down at once, and given
// back for room: first those of addresses with refusals behind them, then,
// when those are fewer, those delayed for their name alone, of each those
// whose check is furthest off; they count as closing until they are gone.
TEST(Login_waiter, AThrottledLoginIsHeldUntilItsCheckAndGivenBackEarlyWhenItsClientLeavesOrItsPlaceIsNeeded) {
  enum Client { STAYS, SENDS_MORE, ENDS, RESETS };
  // The checks of those not due are a minute and more away: each is given
  // back well before it, however loaded the machine.
  struct Case {
    const char* what;
    std::chrono::milliseconds check_in;
    Client client;
    bool refused_before;
    Resumed why;
    int room_order;  // the order of its giving back for room (0: none)
  } cases[] = {
      {"stays", 400ms, STAYS, true, Resumed::DUE, 0},
      {"sends a batch ahead", 400ms, SENDS_MORE, true, Resumed::DUE, 0},
      {"ends its stream", 60s, ENDS, true, Resumed::GONE, 0},
      {"resets", 60s, RESETS, true, Resumed::GONE, 0},
      {"its name only delays it", 70s, STAYS, false, Resumed::FOR_ROOM, 4},
      {"for room, second", 60s, STAYS, true, Resumed::FOR_ROOM, 2},
      {"its name only delays it, furthest off", 90s, STAYS, false, Resumed::FOR_ROOM, 3},
      {"for room, first", 65s, STAYS, true, Resumed::FOR_ROOM, 1},
  };
  Started started;
  Login_waiter waiter(started.Fn(), started.Resume());
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> others = hold_all(waiter, cases, t0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    switch (cases[i].client) {
      case SENDS_MORE: ASSERT_TRUE(send_text(others[i], "\x15\xa1x")); break;
      case ENDS: ::shutdown(others[i], SHUT_WR); break;
      case RESETS: {
        const linger l{1, 0};
        ::setsockopt(others[i], SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(others[i]);
        others[i] = -1;
        break;
      }
      case STAYS: break;
    }
  }
  auto resumed = [&] {
    std::lock_guard lk(started.mu);
    return started.resumed.size();
  };
  ASSERT_TRUE(eventually([&] { return resumed() >= 4; })) << "the two gone, the two due";
  // Two at once, then one and one, each step's given back before the next
  // is asked for; their clients have their refusal at once.
  int order = 0;
  for (const size_t most : {2u, 1u, 1u}) {
    SCOPED_TRACE(order);
    ASSERT_EQ(waiter.Close_throttled(most), most);
    for (size_t j = 0; j < most; ++j) {
      ++order;
      const auto k =
          std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return c.room_order == order; });
      EXPECT_EQ(seen_by_peer(others[static_cast<size_t>(k - std::begin(cases))], 10000), "0 EOF") << k->what;
      EXPECT_TRUE(eventually([&] { return started.Given_for_room(k->what); })) << k->what;
    }
    ASSERT_TRUE(eventually([&] { return waiter.Closing() == 0; }));
  }
  EXPECT_EQ(waiter.Close_throttled(8), 0u) << "none left for room";
  ASSERT_TRUE(eventually([&] { return resumed() == std::size(cases); }));
  std::lock_guard lk(started.mu);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto k = std::find_if(started.resumed.begin(), started.resumed.end(),
                                [&](const auto& r) { return r.first == cases[i].what; });
    ASSERT_NE(k, started.resumed.end());
    EXPECT_EQ(k->second, cases[i].why);
    const auto when = started.resumed_at[static_cast<size_t>(k - started.resumed.begin())] - t0;
    if (cases[i].why == Resumed::DUE) {
      EXPECT_GE(when, 400ms) << "at its check";
    } else {
      EXPECT_LT(when, cases[i].check_in) << "before its check";
    }
  }
  EXPECT_EQ(started.names.size(), 0u);
  for (int fd : others)
    if (fd >= 0) ::close(fd);
}

// After a round of Close_throttled: the held logins of that round
// answered with response 0 and given back for room, those of later rounds
// (or of none, round 0) still in their places.
template <class Case, size_t N>
void expect_round(const Case (&cases)[N], const std::vector<int>& fds, Started& started, int round) {
  for (size_t i = 0; i < N; ++i) {
    if (cases[i].round != 0 && cases[i].round < round) continue;
    SCOPED_TRACE(cases[i].what);
    if (cases[i].round == round) {
      EXPECT_EQ(seen_by_peer(fds[i], 10000), "0 EOF");
      EXPECT_TRUE(eventually([&] { return started.Given_for_room(cases[i].what); }));
    } else {
      // Answered, it would have been before Close_throttled returned.
      EXPECT_EQ(seen_by_peer(fds[i], 0), "") << "kept its place";
    }
  }
}

// Room asked for in bulk takes the logins delayed for their name alone (a
// client new to a name under attack, its address without a refusal) only
// when the logins of addresses with refusals behind them held are fewer:
// while an attacker's own delayed attempts can give their places up,
// however fewer than asked for, the newcomer keeps its place to its check.
TEST(Login_waiter, ALoginDelayedForItsNameAloneKeepsItsPlaceWhileAsManyOfAddressesWithRefusalsCanGiveTheirs) {
  struct Case {
    const char* what;
    std::chrono::milliseconds check_in;
    bool refused_before;
    int round;  // the round of Close_throttled that gives it back
  } cases[] = {
      {"new to the name", 90s, false, 2},
      {"a guesser", 60s, true, 1},
      {"new to the name too", 70s, false, 2},
      {"another guesser", 65s, true, 1},
  };
  Started started;
  Login_waiter waiter(started.Fn(), started.Resume());
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> others = hold_all(waiter, cases, t0);
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    // Four asked for each time: two given.
    ASSERT_EQ(waiter.Close_throttled(std::size(cases)), 2u);
    expect_round(cases, others, started, round);
    ASSERT_TRUE(eventually([&] { return waiter.Closing() == 0; }));
  }
  EXPECT_EQ(waiter.Close_throttled(std::size(cases)), 0u) << "none left for room";
  // When those delayed for their name alone are the more (a flood from a
  // fresh address per attempt), room is made in bulk, all of them asked
  // for going.
  const struct {
    const char* what;
    std::chrono::milliseconds check_in;
    bool refused_before;
  } bulk[] = {{"bulk", 60s, false}, {"bulk", 60s, true}, {"bulk", 60s, false}};
  std::vector<int> more = hold_all(waiter, bulk, t0);
  EXPECT_EQ(waiter.Close_throttled(3), 3u);
  for (int fd : more) EXPECT_EQ(seen_by_peer(fd, 10000), "0 EOF");
  EXPECT_EQ(started.names.size(), 0u);
  for (int fd : others) ::close(fd);
  for (int fd : more) ::close(fd);
}

// The delayed logins of addresses that logged in as their name lately (a
// client that mistyped its password) give their places up only when no
// other delayed login is left, and then only those beyond as many as
// asked for, the furthest first: room made in bulk beside a flood leaves
// them their places.
TEST(Login_waiter, ALoginOfAnAddressThatLoggedInAsItsNameLatelyGivesItsPlaceUpLast) {
  struct Case {
    const char* what;
    std::chrono::milliseconds check_in;
    bool refused_before;
    bool known;
    int round;  // the round of Close_throttled that gives it back, 0: none
  } cases[] = {
      {"mistyped", 60s, true, true, 0},
      {"a guesser", 61s, true, false, 1},
      {"another guesser", 62s, true, false, 1},
      {"mistyped too", 63s, true, true, 2},
      {"mistyped as well", 90s, true, true, 2},
  };
  Started started;
  Login_waiter waiter(started.Fn(), started.Resume());
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> others = hold_all(waiter, cases, t0);
  // Five asked for: the two others.  Then one asked for, with three of
  // those left: two given, the furthest.
  const size_t asked[] = {5, 1};
  const size_t given[] = {2, 2};
  for (const int round : {1, 2}) {
    SCOPED_TRACE(round);
    ASSERT_EQ(waiter.Close_throttled(asked[round - 1]), given[round - 1]);
    expect_round(cases, others, started, round);
    ASSERT_TRUE(eventually([&] { return waiter.Closing() == 0; }));
  }
  EXPECT_EQ(waiter.Close_throttled(1), 0u) << "one left, as many as asked for";
  for (int fd : others) ::close(fd);
}

// The accept loop's step at the bound, with two silent connections held
// within their grace: a newcomer silent through its grace is closed at
// once; any other waits ROOM_PATIENCE from its connect (one from a long
// backlog has waited that already), then a silent one goes itself, and for
// one that has spoken the silent connection held longest goes, within its
// grace too.  A silent newcomer never takes a place there.  The held
// connections' clients connect half a minute ahead of the clock (their
// grace and login deadline that far off): a step that waited for their
// grace would take that long.
TEST(Admit, AtTheBoundASilentNewcomerGoesAndOneThatSpokeTakesThePlaceOfTheSilentOneHeldLongest) {
  const int64_t saved = quarn::Param_read_timeout;
  quarn::Param_read_timeout = 5;
  const size_t capacity = G_BEFORE_SESSION.Capacity();
  const size_t before = G_BEFORE_SESSION.Count();
  G_BEFORE_SESSION.Set_capacity(before + 2);
  Started started;
  {
    Login_waiter waiter(started.Fn());
    int held[2];
    ASSERT_TRUE(Admit(socket_conn(held[0], "held0", -30s), waiter));
    ASSERT_TRUE(Admit(socket_conn(held[1], "held1", -30s + 100ms), waiter));
    EXPECT_EQ(G_BEFORE_SESSION.Count(), before + 2);
    struct Step {
      const char* what;
      std::chrono::milliseconds age;
      bool speaks;
      int closed;  // whose peer sees its close: -1 the newcomer, else held[i]
    } steps[] = {
        {"silent past its grace", 1500ms, false, -1},
        {"silent, fresh", 0ms, false, -1},
        {"silent, from the backlog", 800ms, false, -1},
        {"spoke, fresh", 0ms, true, 0},
        {"spoke, from the backlog", 800ms, true, 1},
        {"silent, with none silent held", 0ms, false, -1},
    };
    std::vector<int> fds;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      int fd = -1;
      auto c = socket_conn(fd, s.what, s.age);
      fds.push_back(fd);
      if (s.speaks) {
        ASSERT_TRUE(send_text(fd, login_bytes()));
      }
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(Admit(std::move(c), waiter));
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_LT(took, 20s) << "no wait for the held connections' grace";
      if (s.age < ROOM_PATIENCE) {
        EXPECT_GE(took, ROOM_PATIENCE - s.age - 10ms) << "its patience first";
      }
      EXPECT_TRUE(closed_within(s.closed < 0 ? fd : held[s.closed], 20000));
      EXPECT_EQ(G_BEFORE_SESSION.Count(), before + 2);
    }
    EXPECT_EQ(started.After(2), (std::vector<std::string>{"spoke, fresh", "spoke, from the backlog"}));
    for (int fd : fds) ::close(fd);
    for (int fd : held) ::close(fd);
    std::lock_guard lk(started.mu);
    started.kept.clear();
  }
  EXPECT_EQ(G_BEFORE_SESSION.Count(), before);
  G_BEFORE_SESSION.Set_capacity(capacity);
  quarn::Param_read_timeout = saved;
}

// The login threads run what is posted, in order, as many at once as were
// made; without any, the caller runs it.
TEST(Login_threads, JobsRunOnTheThreadsMadeOrOnTheCallerWithoutAny) {
  {
    Login_threads none;
    const auto self = std::this_thread::get_id();
    std::thread::id ran;
    none.Post([&] { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, self);
  }
  // Twelve jobs on `n` threads, each holding its thread a while; `order`
  // is the order they began in.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  int running = 0, most = 0;
  auto run_twelve = [&](size_t n) {
    order.clear();
    most = 0;
    Login_threads threads;
    ASSERT_EQ(threads.Start(n), n);
    for (int i = 0; i < 12; ++i)
      threads.Post([&, i] {
        std::unique_lock lk(mu);
        order.push_back(i);
        most = std::max(most, ++running);
        cv.wait_for(lk, 20ms, [] { return false; });
        --running;
      });
  };  // every job done before the threads end
  std::vector<int> each(12);
  std::iota(each.begin(), each.end(), 0);
  // One thread: in the order they were posted.
  run_twelve(1);
  EXPECT_EQ(order, each);
  // Three: each once, never more than three at once (which of the first
  // three locks `mu` first is up to the scheduler).
  run_twelve(3);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, each);
  EXPECT_LE(most, 3);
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
  // One place (a tight address-space limit leaves one): its login counted
  // as one.
  Slot_waiters one(1);
  EXPECT_TRUE(one.Enter("a", "peer:1").admitted);
  EXPECT_EQ(one.Enter("b", "peer:2").line,
            "server: login \"b\" from peer:2 refused: 1 login is waiting for a worker slot, as many as may wait");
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
