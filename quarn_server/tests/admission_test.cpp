// Admission of connections to sessions, through the real server under a
// descriptor limit prlimit sets (256, 1,024, 4,096), with raw clients:
// - an honest login is answered under floods of connections that send
//   nothing, half a login request, or a byte of it a second, and under
//   wrong-password floods from one address, from many, and from a fresh
//   address per attempt (the bounds on time are loose, for a loaded
//   machine: how fast is bench/admission's figure);
// - 1,500 clients that send their login at once each get a response byte;
// - logins beyond the sessions that the limit or server_workers_max allows
//   wait for a worker slot, in their turn;
// - the capacities the start-up states are the same at every start with
//   the same limit, and they are the ones enforced;
// - 300 stalled connections, or 300 refused logins, write a handful of log
//   lines, the last the run's total.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "quarn/codes.h"
#include "quarn_server/login_gate.h"
#include "quarn_server/profiler.h"
#include "quarn_server/session.h"
#include "quarn_server/tests/login_flood.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quarn_server_test::Login_flood;
using quarn_server_test::PASSWORD;
using quarn_server_test::Server_process;

const std::string& login_request() {
  static const std::string r = quarn_server_test::Login_request_bytes("sa", PASSWORD);
  return r;
}

// A socket (close-on-exec, non-blocking) from 127.0.0.1 with its connect
// under way; -1 when none can be made.
int connect_under_way(uint16_t port) {
  return quarn_server_test::Connect_from(port, quarn_server_test::Loopback(0, 0, 1));
}

// Connected within the bound: the socket, else -1.
int connect_within(uint16_t port, std::chrono::milliseconds bound) {
  const int fd = connect_under_way(port);
  if (fd < 0) return -1;
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The bound on one honest login's answer, or on a quarncli run, under a
// flood or after it: loose enough for a loaded machine of two cores (the
// honest logins' figures under floods are bench/admission's); a login
// shut out by a flood gets no answer at all.
constexpr auto HONEST_BOUND = 20s;

constexpr int NO_ANSWER = -2;  // nothing within the bound
constexpr int CLOSED = -1;     // the end of the stream, or a reset, with no byte

// The first byte the server sends on `fd` within `bound` (taken), or one
// of the two above.
int answer(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return NO_ANSWER;
  uint8_t c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 1 ? c : CLOSED;
}

// Logins sent on sockets of their own, their answers gathered as they come.
class Logins {
 public:
  explicit Logins(uint16_t port) : port_(port) {}
  ~Logins() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // Connects and sends the login request at once; false when it cannot.
  bool Send() {
    const int fd = connect_within(port_, 10s);
    if (fd < 0 || !send_all(fd, login_request())) {
      if (fd >= 0) ::close(fd);
      return false;
    }
    fds_.push_back(fd);
    answers_.push_back(NO_ANSWER);
    return true;
  }
  // Gathers the answers that come within `bound`, until `enough` holds.
  void Gather(std::chrono::milliseconds bound, const std::function<bool()>& enough) {
    const auto until = Clock::now() + bound;
    while (!enough()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return;
      std::vector<pollfd> p;
      std::vector<size_t> who;
      for (size_t i = 0; i < fds_.size(); ++i)
        if (answers_[i] == NO_ANSWER) {
          p.push_back(pollfd{fds_[i], POLLIN, 0});
          who.push_back(i);
        }
      if (p.empty() || ::poll(p.data(), p.size(), static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0)
        continue;
      for (size_t k = 0; k < p.size(); ++k)
        if (p[k].revents != 0) answers_[who[k]] = answer(fds_[who[k]], 0ms);
    }
  }
  // Waits (bounded) until every login has its answer.
  void Gather_all(std::chrono::milliseconds bound) {
    Gather(bound, [&] { return Count(NO_ANSWER) == 0; });
  }
  size_t Count(int a) const { return static_cast<size_t>(std::count(answers_.begin(), answers_.end(), a)); }
  size_t Size() const { return fds_.size(); }
  int Answer(size_t i) const { return answers_[i]; }
  // Ends the client of login i (its session ends with its stream).
  void Hang_up(size_t i) {
    if (fds_[i] >= 0) ::close(fds_[i]);
    fds_[i] = -1;
    answers_[i] = CLOSED;
  }
  // Every client goes: the server may stop without waiting for their
  // sessions' read time-out.
  void Hang_up_all() {
    for (size_t i = 0; i < fds_.size(); ++i) Hang_up(i);
  }

 private:
  uint16_t port_;
  std::vector<int> fds_;
  std::vector<int> answers_;
};

// Hostile peers on a thread of their own: connections that send nothing,
// half a login request, or one byte of it a second (never the last), each
// opened again once the server closes it when `again`.
class Flood {
 public:
  struct Mix {
    int silent = 0, half = 0, slow = 0;
    bool again = false;
  };
  Flood(uint16_t port, Mix mix) : port_(port), mix_(mix) {
    for (int i = 0; i < mix.silent; ++i) peers_.push_back(Peer{SILENT});
    for (int i = 0; i < mix.half; ++i) peers_.push_back(Peer{HALF});
    for (int i = 0; i < mix.slow; ++i) peers_.push_back(Peer{SLOW});
    task_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    task_.join();
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
  }
  // Every peer has had its first connect (bounded wait).
  bool Wait_started() {
    const auto until = Clock::now() + 30s;
    while (!started_ && Clock::now() < until) std::this_thread::yield();
    return started_;
  }
  uint64_t Closed_by_server() const { return closed_; }
  uint64_t Refused() const { return refused_; }

 private:
  enum Kind { SILENT, HALF, SLOW };
  struct Peer {
    Kind kind;
    int fd = -1;
    bool connected = false;
    size_t sent = 0;
    Clock::time_point next_byte{};
    bool done = false;  // closed by the server and not opened again
  };
  void open(Peer& p) {
    p.fd = connect_under_way(port_);
    p.connected = false;
    p.sent = 0;
  }
  void closed_by_server(Peer& p, bool refused) {
    ::close(p.fd);
    p.fd = -1;
    ++closed_;
    if (refused) ++refused_;
    p.done = !mix_.again;
  }
  void run() {
    const std::string& req = login_request();
    std::vector<pollfd> fds;
    std::vector<Peer*> who;
    while (!stop_) {
      const auto now = Clock::now();
      fds.clear();
      who.clear();
      for (Peer& p : peers_) {
        if (p.fd < 0 && !p.done) open(p);
        if (p.fd < 0) continue;
        if (p.connected && p.kind == SLOW && now >= p.next_byte && p.sent + 1 < req.size()) {
          if (::send(p.fd, req.data() + p.sent, 1, MSG_NOSIGNAL) == 1) ++p.sent;
          p.next_byte = now + 1s;
        }
        fds.push_back(pollfd{p.fd, static_cast<short>(p.connected ? POLLIN : POLLOUT), 0});
        who.push_back(&p);
      }
      started_ = true;
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Peer& p = *who[i];
        if (!p.connected) {
          int err = 0;
          socklen_t len = sizeof err;
          if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            closed_by_server(p, false);
            continue;
          }
          p.connected = true;
          p.next_byte = Clock::now();
          if (p.kind == HALF && ::send(p.fd, req.data(), req.size() / 2, MSG_NOSIGNAL) > 0) p.sent = req.size() / 2;
          continue;
        }
        uint8_t c;
        const ssize_t n = ::recv(p.fd, &c, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        closed_by_server(p, n == 1 && c == quarn::RESTYP_LOGIN_FAILED);
      }
    }
  }

  const uint16_t port_;
  const Mix mix_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> closed_{0};
  std::atomic<uint64_t> refused_{0};
  std::thread task_;
};

// The numbers the start-up states.
struct Stated {
  int64_t limit = -1, sessions = -1, workers = -1, before_session = -1, waiters = -1, per_address = -1, threads = -1;
  bool operator==(const Stated& o) const {
    return limit == o.limit && sessions == o.sessions && workers == o.workers && before_session == o.before_session &&
           waiters == o.waiters && per_address == o.per_address && threads == o.threads;
  }
};

Stated stated(const std::string& log) {
  static const std::regex line(
      "open descriptors: the limit of (\\d+) allows (\\d+) sessions at once \\(server_workers_max (\\d+)\\) and "
      "(\\d+) connections not yet in a session, (\\d+) of them logins waiting for a worker slot \\(at most 256\\), "
      "at most (\\d+) of them the logins of one address that the login throttle delays; (\\d+) threads check the "
      "logins, whatever the limit\n");
  std::smatch m;
  Stated s;
  if (!std::regex_search(log, m, line)) return s;
  s = Stated{std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4]),
             std::stoll(m[5]), std::stoll(m[6]), std::stoll(m[7])};
  return s;
}

std::string describe(const Stated& s) {
  return std::to_string(s.sessions) + " sessions, " + std::to_string(s.before_session) + " connections, " +
         std::to_string(s.waiters) + " waiters, " + std::to_string(s.per_address) + " throttled of one address, " +
         std::to_string(s.threads) + " login threads";
}

// How many lines of `text` hold one of `what`.
size_t count_lines(const std::string& text, const std::vector<std::string>& what) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += std::any_of(what.begin(), what.end(), [&](const std::string& w) { return line.find(w) != std::string::npos; })
             ? 1
             : 0;
  return n;
}

// One value of the profiler's counters, by a raw HTTP request; -1 when it
// cannot be had.
int64_t counter(uint16_t port, const std::string& name) {
  const int fd = connect_within(port, 5s);
  if (fd < 0) return -1;
  std::string body;
  if (send_all(fd, "GET /debug/vars HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      if (::poll(&p, 1, 5000) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const std::string key = "\"" + name + "\": ";
  const size_t at = body.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(body.substr(at + key.size()));
}

// Polls the counter until it reads `want` (bounded).
bool counter_reaches(uint16_t port, const std::string& name, int64_t want) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until)
    if (counter(port, name) == want) return true;
  return false;
}

// One wrong-password flood of a flood test (login_flood.h).
struct Flood_case {
  const char* what;
  int parallel;
  quarn_server_test::Login_flood::Kind kind;
  int addresses;
  const char* name;
};

class Admission : public quarn_server_test::Sql_server_test {
 protected:
  // Skips a test whose clients need more descriptors than this process may
  // have.
  static bool Enough_descriptors(uint64_t n) {
    auto [own, err] = platform::Raise_descriptor_limit();
    return !err && own >= n;
  }
  // Runs a batch on a server started for it (ALTERs of server parameters
  // hold from its next start).
  void Prepare(const std::string& batch) {
    Server_process p;
    Start(p);
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, batch);
    s.reset();
    Stop(p);
  }
  // Starts the server under a limit of `limit` descriptors (soft and hard,
  // by prlimit), holding `inherited` more that its shell opened, and waits
  // until it has stated its capacities.
  void Start_limited(Server_process& p, int limit, int inherited = 0, const std::vector<std::string>& extra = {},
                     const std::string& program = quarn_server_test::Server_binary()) {
    std::vector<std::string> args{
        "-c",
        "for i in $(seq " + std::to_string(inherited) + "); do exec {fd}</dev/null; done; exec prlimit --nofile=" +
            std::to_string(limit) + ":" + std::to_string(limit) + " -- \"$0\" \"$@\"",
        program, "-dir", inst_};
    args.insert(args.end(), extra.begin(), extra.end());
    p.Start(args, {}, "/bin/bash");
    ASSERT_TRUE(p.Wait_for("threads check the logins, whatever the limit\n")) << p.Err();
  }
  // The floods of a flood test (defined with them below).
  void Run_floods(const std::vector<int>& limits, const std::vector<Flood_case>& floods,
                  const std::function<void(const std::string&)>& check_log);
  static void Expect_no_fault(Server_process& p) {
    const std::string err = p.Err();
    for (const char* never : {"Too many open files", "cannot be made now", "no descriptor for its session"})
      EXPECT_EQ(err.find(never), std::string::npos) << never << "\n" << err;
  }
};

// Item: a flood of silent, half-sent and slow connections, each opened
// again once closed, never keeps an honest login out, whatever the limit
// (how fast it is answered is bench/admission's figure).
TEST_F(Admission, AnHonestLoginIsAnsweredUnderAFlood) {
  if (!Enough_descriptors(3000)) GTEST_SKIP() << "the flood holds 2,250 connections";
  struct Case {
    const char* what;
    int limit;
    Flood::Mix mix;
  } cases[] = {
      {"2,000 silent and 200 half-sent connections, held", 256, {2000, 200, 0, false}},
      {"2,000 silent, 200 half-sent and 50 slow connections, each opened again once closed", 256,
       {2000, 200, 50, true}},
      {"the same under 1,024 descriptors", 1024, {2000, 200, 50, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server_process p;
    Start_limited(p, c.limit);
    int64_t slowest = 0;
    {
      Flood flood(port_, c.mix);
      ASSERT_TRUE(flood.Wait_started());
      // An honest login each second, the first while the flood's
      // connections are still within their grace.
      auto next = Clock::now() + 300ms;
      for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(next);  // the pace of the honest client, not a wait for the server
        next += 1s;
        const auto t0 = Clock::now();
        const int fd = connect_within(port_, HONEST_BOUND);
        ASSERT_GE(fd, 0) << "login " << i << ": no connection within the bound";
        ASSERT_TRUE(send_all(fd, login_request()));
        const int a = answer(fd, HONEST_BOUND);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        ::close(fd);
        EXPECT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << "login " << i << " after " << took.count() << " ms";
        slowest = std::max<int64_t>(slowest, took.count());
      }
      std::printf("%s, %d descriptors: slowest honest login %lld ms; %llu flood connections closed by the server, "
                  "%llu of them with response 0\n",
                  c.what, c.limit, static_cast<long long>(slowest),
                  static_cast<unsigned long long>(flood.Closed_by_server()),
                  static_cast<unsigned long long>(flood.Refused()));
    }
    Expect_no_fault(p);
    Stop(p);
  }
}

// Item: 1,500 clients that send their login at once each get a response
// byte: 1 for the sessions the limit allows, 0 for every other (at once
// beyond the waiting places, after the read time-out for the waiters);
// none is closed without one.
TEST_F(Admission, EveryLoginRequestThatArrivedIsAnswered) {
  constexpr int CLIENTS = 1500;
  if (!Enough_descriptors(CLIENTS + 200)) GTEST_SKIP() << "this test holds 1,500 connections";
  Prepare("ALTER SERVER PARAMETER SET server_read_timeout = 2");
  for (const int limit : {1024, 4096}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    Server_process p;
    Start_limited(p, limit);
    const Stated s = stated(p.Err());
    ASSERT_GT(s.sessions, 0) << p.Err();
    Logins logins(port_);
    for (int i = 0; i < CLIENTS; ++i) ASSERT_TRUE(logins.Send()) << i;
    logins.Gather_all(60s);
    EXPECT_EQ(logins.Count(NO_ANSWER), 0u);
    EXPECT_EQ(logins.Count(CLOSED), 0u) << "closed without a response byte";
    // The sessions, and waiters that had a slot once a session's read
    // time-out ended it; every other refused.
    const size_t in = logins.Count(quarn::RESTYP_LOGIN_SUCCESS), out = logins.Count(quarn::RESTYP_LOGIN_FAILED);
    EXPECT_GE(in, static_cast<size_t>(s.sessions));
    EXPECT_LE(in, static_cast<size_t>(s.sessions + s.waiters));
    EXPECT_EQ(in + out, static_cast<size_t>(CLIENTS));
    const std::string err = p.Err();
    EXPECT_EQ(err.find("unfinished login requests refused"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not be read"), std::string::npos) << err;
    Expect_no_fault(p);
    logins.Hang_up_all();
    Stop(p);
  }
}

// Item: whatever sets the cap on sessions (the descriptor limit, or
// server_workers_max), the logins beyond it wait for a worker slot, and
// get one in their turn as the sessions end.
TEST_F(Admission, LoginsBeyondTheSessionCapWaitTheirTurn) {
  struct Case {
    const char* what;
    int limit;
    int workers;
  } cases[] = {
      {"the descriptor limit sets the cap", 256, 64},
      {"server_workers_max sets the cap", 4096, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare("ALTER SERVER PARAMETER SET server_read_timeout = 30\n"
                   "ALTER SERVER PARAMETER SET server_workers_max = " +
                   std::to_string(c.workers));
    const uint16_t profiler = quarn_server_test::Free_port();
    Server_process p;
    Start_limited(p, c.limit, 0, {"-profiler_address", "127.0.0.1:" + std::to_string(profiler)});
    const Stated s = stated(p.Err());
    ASSERT_GT(s.sessions, 0) << p.Err();
    EXPECT_EQ(s.sessions < c.workers, c.limit == 256) << describe(s);
    Logins holders(port_), extra(port_);
    for (int i = 0; i < s.sessions; ++i) ASSERT_TRUE(holders.Send());
    holders.Gather_all(30s);
    ASSERT_EQ(holders.Count(quarn::RESTYP_LOGIN_SUCCESS), static_cast<size_t>(s.sessions));
    // Three more, one after the other (each counted among the waiters
    // before the next comes).
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(extra.Send());
      ASSERT_TRUE(counter_reaches(profiler, "logins_waiting_for_a_worker", i)) << p.Err();
    }
    extra.Gather(200ms, [] { return false; });
    EXPECT_EQ(extra.Count(NO_ANSWER), 3u) << "they wait";
    // Each session that ends lets the oldest waiter in.
    for (size_t i = 0; i < 3; ++i) {
      holders.Hang_up(i);
      extra.Gather(20s, [&] { return extra.Answer(i) != NO_ANSWER; });
      EXPECT_EQ(extra.Answer(i), quarn::RESTYP_LOGIN_SUCCESS) << i;
      EXPECT_EQ(extra.Count(NO_ANSWER), 2 - i) << "after " << i + 1 << " ended: the others still wait";
    }
    const std::string err = p.Err();
    for (const char* never : {"refused", "the descriptor limit allows"})
      EXPECT_EQ(err.find(never), std::string::npos) << never << "\n" << err;
    Expect_no_fault(p);
    holders.Hang_up_all();
    extra.Hang_up_all();
    Stop(p);
  }
}

// Item: the start-up states the sessions, the connections not yet in a
// session and the waiting places; the same at every start with the same
// limit, whatever its parent left open; and those are enforced: with the
// sessions held, as many logins wait as stated, and the next ones are
// refused at once; silent connections then fill the places the waiters
// leave, and no more.
TEST_F(Admission, TheStatedCapacitiesAreTheSameAtEveryStartAndTheOnesEnforced) {
  if (!Enough_descriptors(3500)) GTEST_SKIP() << "this test holds 3,000 connections";
  Prepare("ALTER SERVER PARAMETER SET server_read_timeout = 30");
  const uint16_t profiler = quarn_server_test::Free_port();
  for (const int limit : {256, 1024, 4096}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    const std::vector<std::string> with_profiler{"-profiler_address", "127.0.0.1:" + std::to_string(profiler)};
    Stated first;
    {
      Server_process p;
      Start_limited(p, limit, 0, with_profiler);
      first = stated(p.Err());
      Stop(p);
    }
    ASSERT_EQ(first.limit, limit) << "the line is logged at every limit";
    EXPECT_EQ(first.waiters, std::min<int64_t>(first.before_session / 2, 256)) << describe(first);
    EXPECT_EQ(first.per_address, std::max<int64_t>(first.before_session / 8, 1)) << describe(first);
    EXPECT_EQ(first.threads, static_cast<int64_t>(quarn_server::LOGIN_THREADS)) << "whatever the limit";
    if (limit == 256) {
      // Without the profiler, its descriptors go to the sessions and the
      // connections before their session.
      Server_process p;
      Start_limited(p, limit);
      const Stated alone = stated(p.Err());
      Stop(p);
      const auto shared = [](const Stated& s) {
        return s.sessions * static_cast<int64_t>(quarn_server::SESSION_DESCRIPTORS) + s.before_session;
      };
      EXPECT_EQ(shared(alone), shared(first) + static_cast<int64_t>(quarn_server::PROFILER_DESCRIPTORS))
          << describe(alone) << " alone, " << describe(first) << " with the profiler";
    }
    // Twenty descriptors more inherited from its shell: the same numbers.
    Server_process p;
    Start_limited(p, limit, 20, with_profiler);
    EXPECT_EQ(stated(p.Err()), first) << describe(first) << " first, then " << describe(stated(p.Err()));
    Logins sessions(port_), more(port_);
    for (int i = 0; i < first.sessions; ++i) ASSERT_TRUE(sessions.Send());
    sessions.Gather_all(30s);
    ASSERT_EQ(sessions.Count(quarn::RESTYP_LOGIN_SUCCESS), static_cast<size_t>(first.sessions)) << p.Err();
    for (int i = 0; i < first.waiters + 3; ++i) ASSERT_TRUE(more.Send());
    EXPECT_TRUE(counter_reaches(profiler, "logins_waiting_for_a_worker", first.waiters)) << p.Err();
    more.Gather(30s, [&] { return more.Count(NO_ANSWER) <= static_cast<size_t>(first.waiters); });
    EXPECT_EQ(more.Count(quarn::RESTYP_LOGIN_FAILED), 3u);
    EXPECT_EQ(more.Count(NO_ANSWER), static_cast<size_t>(first.waiters));
    EXPECT_EQ(counter(profiler, "workers_in_use"), first.sessions);
    // Silent connections fill the places the waiters leave, and no more
    // (they stay until their grace is over: a second, for the 288 places
    // at 1,024; the 2,592 at 4,096 are only looked at).
    std::vector<int> silent;
    for (int64_t i = 0; i < first.before_session - first.waiters + 50; ++i) {
      silent.push_back(connect_under_way(port_));
      ASSERT_GE(silent.back(), 0);
    }
    if (limit <= 1024) {
      EXPECT_TRUE(counter_reaches(profiler, "connections_before_session", first.before_session)) << p.Err();
    }
    for (int i = 0; i < 20; ++i) EXPECT_LE(counter(profiler, "connections_before_session"), first.before_session);
    for (int fd : silent) ::close(fd);
    Expect_no_fault(p);
    sessions.Hang_up_all();
    more.Hang_up_all();
    Stop(p);
  }
}

// Item: stalled connections and refused logins are logged as runs: the
// first in full, a line at each power of two, and the run's total once a
// second has passed without one.
TEST_F(Admission, StalledConnectionsAndRefusalsWriteAFewLinesAndTheRunsTotal) {
  constexpr int N = 300;
  if (!Enough_descriptors(N + 200)) GTEST_SKIP() << "this test holds 330 connections";
  enum Kind { SILENT, HALF, REFUSED };
  struct Case {
    const char* what;
    Kind kind;
    int limit;
    int read_timeout;  // the login deadline too, up to 5 s
    std::vector<std::string> lines;  // what the run's lines hold
    std::string total;
  } cases[] = {
      {"connections that send nothing", SILENT, 4096, 2, {"no login request within 2 s"},
       "server: 300 connections closed with no login request within 2 s, in a run now over"},
      {"connections that send half a login request", HALF, 4096, 2,
       {"read_auth_message() failed: read tcp: i/o timeout", "login requests that could not be read"},
       "server: 300 login requests that could not be read, in a run now over"},
      // The sessions and the waiters stay for the read time-out.
      {"logins beyond the waiting places", REFUSED, 256, 30, {"as many as may wait", "for want of a place to wait"},
       "server: 300 logins refused in a row for want of a place to wait for a worker slot, in a run now over"},
  };
  int read_timeout = 0;
  // The first, the powers of two up to 256, the total.
  constexpr size_t RUN_LINES = 1 + 8 + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.read_timeout != read_timeout) {
      read_timeout = c.read_timeout;
      Prepare("ALTER SERVER PARAMETER SET server_read_timeout = " + std::to_string(read_timeout));
    }
    Server_process p;
    Start_limited(p, c.limit);
    const Stated s = stated(p.Err());
    Logins held(port_), logins(port_);
    std::vector<int> stalled;
    if (c.kind == REFUSED) {
      for (int i = 0; i < s.sessions; ++i) ASSERT_TRUE(held.Send());
      held.Gather_all(30s);
      ASSERT_EQ(held.Count(quarn::RESTYP_LOGIN_SUCCESS), static_cast<size_t>(s.sessions));
      for (int i = 0; i < s.waiters + N; ++i) ASSERT_TRUE(logins.Send());
    } else {
      const std::string half = login_request().substr(0, login_request().size() / 2);
      for (int i = 0; i < N; ++i) {
        const int fd = connect_within(port_, 10s);
        ASSERT_GE(fd, 0);
        stalled.push_back(fd);
        if (c.kind == HALF) {
          ASSERT_TRUE(send_all(fd, half));
        }
      }
    }
    EXPECT_TRUE(p.Wait_for(c.total + "\n", 30s)) << p.Err();
    const std::string err = p.Err();
    EXPECT_EQ(count_lines(err, c.lines), RUN_LINES) << err;
    // Only the logged ones carry the communication-failure line.
    EXPECT_EQ(count_lines(err, {"FATAL_COMMUNICATION_FAILURE"}), c.kind == SILENT ? 0 : RUN_LINES - 1) << err;
    for (int fd : stalled) ::close(fd);
    held.Hang_up_all();
    logins.Hang_up_all();
    Stop(p);
  }
}

}  // namespace

namespace {

// One honest login from 127.0.0.1: the time from the connect to its
// answer, and the answer (NO_ANSWER after HONEST_BOUND).
std::pair<std::chrono::milliseconds, int> honest_login(uint16_t port) {
  const auto t0 = Clock::now();
  const int fd = connect_within(port, HONEST_BOUND);
  int a = NO_ANSWER;
  if (fd >= 0 && send_all(fd, login_request())) a = answer(fd, HONEST_BOUND);
  if (fd >= 0) ::close(fd);
  return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0), a};
}

// quarncli logs in as sa and runs a batch: whether it printed what the
// batch prints, and how long it took.
std::pair<bool, std::chrono::milliseconds> client_login(const std::string& addr) {
  const auto t0 = Clock::now();
  Server_process client;
  client.Start({"-noconfig", "-S", addr, "-U", "sa", "-Q", "print 1"}, {std::string("QUARN_PASSWORD=") + PASSWORD},
               quarn_server_test::Client_binary());
  const bool ok = client.Wait_exit(30s) == 0 && client.Out() == "1\n";
  return {ok, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)};
}

// Runs the floods one after the other against a server under each limit,
// with honest logins from 127.0.0.1, which logged in before the first
// flood: raw ones one after another for 3 s during the flood, then
// quarncli; once the flood has gone (its attempts under way abandoned in
// the listen backlog), one raw login and quarncli again.  Each is answered,
// and let in, within HONEST_BOUND; no attempt of the flood is let in, and
// its attempts are answered.  `check_log` looks at the server's log once
// the floods of a limit are over.
void Admission::Run_floods(const std::vector<int>& limits, const std::vector<Flood_case>& floods,
                           const std::function<void(const std::string&)>& check_log) {
  for (const int limit : limits) {
    Server_process p;
    Start_limited(p, limit);
    {
      const auto [took, a] = honest_login(port_);
      ASSERT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << "before the floods";
    }
    for (const Flood_case& f : floods) {
      SCOPED_TRACE(std::string(f.what) + " under " + std::to_string(limit) + " descriptors");
      int64_t slowest = 0;
      int logins = 0;
      uint64_t refused = 0;
      std::chrono::milliseconds client_during{};
      {
        quarn_server_test::Login_flood flood(port_, f.kind,
                                             quarn_server_test::Login_request_bytes(f.name, "not the password"),
                                             f.parallel, f.addresses);
        const auto until = Clock::now() + 3s;
        while (Clock::now() < until) {
          const auto [took, a] = honest_login(port_);
          EXPECT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << "login " << logins << " after " << took.count() << " ms";
          slowest = std::max<int64_t>(slowest, took.count());
          ++logins;
          std::this_thread::sleep_for(200ms);  // the pace of the honest client, not a wait for the server
        }
        const auto [client_ok, client_took] = client_login(addr_);
        EXPECT_TRUE(client_ok) << "quarncli during the flood";
        EXPECT_LT(client_took, HONEST_BOUND) << "quarncli during the flood, its own start included";
        client_during = client_took;
        refused = flood.Refused();
        EXPECT_EQ(flood.Let_in(), 0u);
        EXPECT_GT(refused, 0u) << "the flood's attempts are answered";
        flood.Stop();
      }
      const auto [after, a] = honest_login(port_);
      EXPECT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << "the first honest login after the flood";
      const auto [client_ok, client_took] = client_login(addr_);
      EXPECT_TRUE(client_ok) << "quarncli after the flood";
      std::printf("%s, %d descriptors: %d honest logins, the slowest %lld ms during, %lld ms just after; quarncli "
                  "%lld ms during, %lld ms after; %llu attempts refused\n",
                  f.what, limit, logins, static_cast<long long>(slowest), static_cast<long long>(after.count()),
                  static_cast<long long>(client_during.count()), static_cast<long long>(client_took.count()),
                  static_cast<unsigned long long>(refused));
    }
    check_log(p.Err());
    Expect_no_fault(p);
    Stop(p);
  }
}

}  // namespace

namespace {

// Item: a wrong-password flood from one address keeps no other address
// out.  Its attempts that the throttle delays hold at most a small share of
// the places before a session (the others are refused at once), and those
// whose client has gone are dropped without the wait: honest logins from
// 127.0.0.1 are let in during the flood and once it has gone, when its
// abandoned attempts are still in the listen backlog.  The flooding address
// itself stays throttled.  From ten addresses, whose shares together are
// more than the places, a delayed attempt is refused without its check
// when a place is needed: the same holds.
TEST_F(Admission, AWrongPasswordFloodFromOneAddressKeepsNoOtherAddressOut) {
  if (!Enough_descriptors(2500)) GTEST_SKIP() << "the flood holds 2,000 connections";
  Run_floods({256, 1024},
             {{"300 parallel attempts from one address", 300, Login_flood::ADDRESSES, 1, "sa"},
              {"2,000 parallel attempts from one address", 2000, Login_flood::ADDRESSES, 1, "sa"},
              {"2,000 parallel attempts from ten addresses", 2000, Login_flood::ADDRESSES, 10, "sa"}},
             [](const std::string& err) {
               EXPECT_NE(err.find("logins in a row refused from 127.0.0.2"), std::string::npos) << err;
               EXPECT_NE(err.find("too many login attempts from this address"), std::string::npos) << err;
             });
}

// The log of a server under which delayed logins gave their places up.
void expect_given_up_for_room(const std::string& err) {
  EXPECT_NE(err.find("its place was needed for another connection while the login throttle delayed it"),
            std::string::npos)
      << err;
}

// Item: no wrong-password flood from many addresses keeps honest logins
// out: from 2,000 addresses at sa, from 100 at another login.  Delayed
// attempts give their places up when a newcomer needs one, refused without
// their check; 127.0.0.1 logged in as sa before, so the name's refusals do
// not delay it.
TEST_F(Admission, AWrongPasswordFloodFromManyAddressesKeepsNoHonestLoginOut) {
  if (!Enough_descriptors(2500)) GTEST_SKIP() << "the flood holds 2,000 connections";
  Prepare("CREATE LOGIN bob WITH PASSWORD = 'Bob-secret#1'");
  Run_floods({256, 1024},
             {{"2,000 addresses at sa", 2000, Login_flood::ADDRESSES, 2000, "sa"},
              {"100 addresses at bob", 2000, Login_flood::ADDRESSES, 100, "bob"}},
             expect_given_up_for_room);
}

// Item: a wrong-password flood from a fresh address per attempt, at sa or
// at a name that is no login, keeps no honest login out: its attempts wait
// for their name's refusals alone, and give their places up when a
// newcomer needs one, refused without their check (nothing else of such a
// flood is ever refused for room).
TEST_F(Admission, AWrongPasswordFloodFromAFreshAddressPerAttemptKeepsNoHonestLoginOut) {
  if (!Enough_descriptors(2500)) GTEST_SKIP() << "the flood holds 2,000 connections";
  Run_floods({256, 1024},
             {{"a fresh address per attempt at sa", 2000, Login_flood::FRESH, 1, "sa"},
              {"a fresh address per attempt at zz, no login", 2000, Login_flood::FRESH, 1, "zz"}},
             expect_given_up_for_room);
}

// Item: at the bound, a newcomer whose client sent its login request and
// reset the connection at once needs no place (nobody is left to read its
// answer): it is closed, as one gone without a word is, and closes nothing
// for room.  Before, the accept loop held it while room was made, and after
// 100 ms closed for it the silent connection held longest, within its
// grace: beside a flood of such requests from 2,000 addresses under 256
// descriptors, honest clients that said nothing for 300 ms after their
// connect were closed 5 times in 43, and honest logins took a second at
// p99 (0.1 s after).  Here the places are held by half-sent requests within
// their grace and by an honest client that has not spoken yet; then such a
// newcomer comes, and the honest client logs in.
TEST_F(Admission, ANewcomerThatResetItsConnectionClosesNoOtherForRoom) {
  const uint16_t profiler = quarn_server_test::Free_port();
  Server_process p;
  Start_limited(p, 256, 0, {"-profiler_address", "127.0.0.1:" + std::to_string(profiler)});
  const Stated s = stated(p.Err());
  ASSERT_GT(s.before_session, 1) << p.Err();
  const std::string& request = login_request();
  std::vector<int> half_sent;
  for (int64_t i = 1; i < s.before_session; ++i) {
    const int fd = connect_within(port_, HONEST_BOUND);
    ASSERT_GE(fd, 0);
    half_sent.push_back(fd);
    ASSERT_TRUE(send_all(fd, request.substr(0, request.size() / 2)));
  }
  // The honest client last, so that its grace runs from as late as can be
  // (a slow machine's setup must not take it past its grace).
  const auto connected = Clock::now();
  const int honest = connect_within(port_, HONEST_BOUND);
  ASSERT_GE(honest, 0);
  ASSERT_TRUE(counter_reaches(profiler, "connections_before_session", s.before_session)) << p.Err();
  {
    const int fd = connect_within(port_, HONEST_BOUND);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, quarn_server_test::Login_request_bytes("sa", "not the password")));
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(fd);
  }
  // The honest client's silence, well within its grace (not a wait for the
  // server: before, it was closed 100 ms after the newcomer came).
  std::this_thread::sleep_until(connected + 400ms);
  EXPECT_TRUE(send_all(honest, request));
  EXPECT_EQ(answer(honest, HONEST_BOUND), quarn::RESTYP_LOGIN_SUCCESS);
  ::close(honest);
  for (const int fd : half_sent) ::close(fd);
  EXPECT_EQ(p.Err().find("closed to make room"), std::string::npos) << p.Err();
  Expect_no_fault(p);
  Stop(p);
}

// Item: threads that the host cannot make cost the connections that needed
// them (response 0), never the server: under an address-space limit set on
// the running server, 1,000 half-sent logins hold no thread, and of 40
// logins at once those whose session gets no thread are refused; once the
// clients go, the server serves again.
TEST_F(Admission, AThreadTheHostRefusesCostsOneConnectionNeverTheServer) {
  if (!Enough_descriptors(1500)) GTEST_SKIP() << "this test holds 1,040 connections";
  Server_process p;
  // The optimised server where it is built: under the limit, a sanitized
  // one's own allocations for a new thread may be refused before the
  // thread is, and the sanitizer then ends the process.
  const std::string release = quarn_server_test::Release_server_binary();
  Start_limited(p, 4096, 0, {}, release.empty() ? quarn_server_test::Server_binary() : release);
  // Its allocator's arenas are made after the line Start_limited waits
  // for: a limit read before them would leave the sessions no room.
  if (!release.empty()) {
    ASSERT_TRUE(p.Wait_for("arenas made beside the main one")) << p.Err();
  }
  // The limit: what the server maps now, and room for a few threads more
  // (a sanitized build maps terabytes of shadow memory, so the limit is
  // set on the running server, from what it maps).
  std::ifstream status("/proc/" + std::to_string(p.Pid()) + "/status");
  unsigned long long mapped_kb = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) mapped_kb = std::stoull(line.substr(7));
  ASSERT_GT(mapped_kb, 0u);
  // The soft limit only: lowering it needs no privilege.
  const rlimit limit{static_cast<rlim_t>(mapped_kb * 1024 + (64ULL << 20)), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(p.Pid(), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
  {
    std::vector<int> half;
    const std::string part = login_request().substr(0, login_request().size() / 2);
    for (int i = 0; i < 1000; ++i) {
      half.push_back(connect_within(port_, 10s));
      ASSERT_GE(half.back(), 0) << i;
      ASSERT_TRUE(send_all(half.back(), part));
    }
    Logins logins(port_);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(logins.Send()) << i;
    logins.Gather_all(30s);
    EXPECT_EQ(logins.Count(NO_ANSWER), 0u);
    EXPECT_EQ(logins.Count(CLOSED), 0u) << "every request read is answered";
    // A session needs two threads: when they race, the few the limit
    // allows may all go to sessions that then lack their second.
    EXPECT_GE(logins.Count(quarn::RESTYP_LOGIN_FAILED), 1u) << "no thread for some";
    ASSERT_EQ(::kill(p.Pid(), 0), 0) << "alive\n" << p.Err();
    logins.Hang_up_all();
    for (int fd : half) ::close(fd);
  }
  // The clients gone, their sessions end and give their threads back: the
  // server serves again, under the same limit.
  int a = NO_ANSWER;
  for (const auto until = Clock::now() + 20s; a != quarn::RESTYP_LOGIN_SUCCESS && Clock::now() < until;) {
    a = honest_login(port_).second;
    if (a != quarn::RESTYP_LOGIN_SUCCESS) std::this_thread::sleep_for(200ms);  // the pace of a client that retries
  }
  EXPECT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << p.Err();
  const std::string err = p.Err();
  EXPECT_NE(err.find("no thread for its session: thread: "), std::string::npos) << err;
  EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  Stop(p);
}

// Item: 5,000 silent connections, each opened again once closed, never
// keep the accept loop waiting: a newcomer takes the place of the silent
// connection held longest, so honest logins are answered, at either limit
// (how fast is bench/admission's figure).
TEST_F(Admission, FiveThousandSilentConnectionsKeepNoHonestLoginWaiting) {
  if (!Enough_descriptors(6000)) GTEST_SKIP() << "the flood holds 5,000 connections";
  for (const int limit : {256, 1024}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    Server_process p;
    Start_limited(p, limit);
    int64_t slowest = 0;
    {
      Flood flood(port_, Flood::Mix{5000, 0, 0, true});
      ASSERT_TRUE(flood.Wait_started());
      const auto until = Clock::now() + 4s;
      for (int i = 0; Clock::now() < until; ++i) {
        const auto [took, a] = honest_login(port_);
        EXPECT_EQ(a, quarn::RESTYP_LOGIN_SUCCESS) << "login " << i << " after " << took.count() << " ms";
        slowest = std::max<int64_t>(slowest, took.count());
        std::this_thread::sleep_for(300ms);  // the pace of the honest client, not a wait for the server
      }
      std::printf("5,000 silent connections, %d descriptors: slowest honest login %lld ms; %llu flood connections "
                  "closed by the server\n",
                  limit, static_cast<long long>(slowest), static_cast<unsigned long long>(flood.Closed_by_server()));
    }
    Expect_no_fault(p);
    Stop(p);
  }
}

}  // namespace

namespace {

// One login from `source` (127.0.0.0/8, host order) with `request`: its
// answer within the bound (NO_ANSWER after it), and when it was sent.
std::pair<int, Clock::time_point> login_from(uint16_t port, uint32_t source, const std::string& request) {
  const int fd = quarn_server_test::Connect_from(port, source);
  if (fd < 0) return {NO_ANSWER, Clock::now()};
  int a = NO_ANSWER;
  pollfd p{fd, POLLOUT, 0};
  const auto sent = Clock::now();
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(HONEST_BOUND).count())) == 1 &&
      send_all(fd, request))
    a = answer(fd, HONEST_BOUND);
  ::close(fd);
  return {a, sent};
}

// Item: a client that mistyped its password beside a flood logs in with
// its next attempt.  127.0.0.1 logged in as sa before the flood; its
// attempts after its refusals wait for its address's refusals, and are
// the last of the delayed logins to give their places up for room.
// Before, they went with the flood's whenever room was made in bulk, each
// a refusal more against the address: under 1,024 descriptors, beside
// 2,000 attempts at sa in parallel, such a client was refused 20 times in
// a row, for as long as the flood lasted.  The optimised server where it
// is built: a sanitized one checks too few logins a second for room to be
// made in bulk as often.
TEST_F(Admission, AClientThatMistypedItsPasswordBesideAFloodLogsInAtItsNextAttempt) {
  if (!Enough_descriptors(2500)) GTEST_SKIP() << "the flood holds 2,000 connections";
  const std::string wrong = quarn_server_test::Login_request_bytes("sa", std::string(PASSWORD) + "x");
  const uint32_t here = quarn_server_test::Loopback(0, 0, 1);
  const struct {
    const char* what;
    Login_flood::Kind kind;
    int addresses;
  } floods[] = {{"a fresh address per attempt at sa", Login_flood::FRESH, 1},
                {"2,000 addresses at sa", Login_flood::ADDRESSES, 2000}};
  const std::string release = quarn_server_test::Release_server_binary();
  for (const int limit : {1024, 256}) {
    Server_process p;
    Start_limited(p, limit, 0, {}, release.empty() ? quarn_server_test::Server_binary() : release);
    ASSERT_EQ(login_from(port_, here, login_request()).first, quarn::RESTYP_LOGIN_SUCCESS) << "before the floods";
    for (const auto& f : floods) {
      SCOPED_TRACE(std::string(f.what) + " under " + std::to_string(limit) + " descriptors");
      Login_flood flood(port_, f.kind, quarn_server_test::Login_request_bytes("sa", "not the password"), 2000,
                        f.addresses);
      std::this_thread::sleep_for(1s);  // the flood fills the places first, not a wait for the server
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(login_from(port_, here, wrong).first, quarn::RESTYP_LOGIN_FAILED);
        EXPECT_EQ(login_from(port_, here, wrong).first, quarn::RESTYP_LOGIN_FAILED);
        EXPECT_EQ(login_from(port_, here, login_request()).first, quarn::RESTYP_LOGIN_SUCCESS)
            << "the right password after two wrong ones";
      }
      EXPECT_EQ(flood.Let_in(), 0u);
      EXPECT_GT(flood.Refused(), 0u);
    }
    Expect_no_fault(p);
    Stop(p);
  }
}

// Item: the throttle's memory is bounded, and what it lets go is never
// the penalty of a name or an address under attack.  sa and 127.0.5.5
// have eight refusals each (a second's wait after their next); then 6,000
// wrong logins at names of their own from as many addresses, one refusal
// each, are more than the throttle keeps.  sa and 127.0.5.5 still wait a
// second after their next refusal.  Before, the flood pushed both out, and
// their waits began again from 50 ms.
TEST_F(Admission, AFloodOfOtherNamesAndAddressesPushesOutNoPenalty) {
  Server_process p;
  Start(p);
  const uint32_t guessed = quarn_server_test::Loopback(0, 5, 5);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(login_from(port_, quarn_server_test::Loopback(0, 8, static_cast<uint32_t>(1 + i)),
                         quarn_server_test::Login_request_bytes("sa", "wrong"))
                  .first,
              quarn::RESTYP_LOGIN_FAILED);
    EXPECT_EQ(login_from(port_, guessed, quarn_server_test::Login_request_bytes("p" + std::to_string(i), "wrong"))
                  .first,
              quarn::RESTYP_LOGIN_FAILED);
  }
  // 250 at a time, each from a fresh address at a name of its own.
  constexpr int FLOOD = 6000, AT_ONCE = 250;
  size_t answered = 0;
  for (int first = 0; first < FLOOD; first += AT_ONCE) {
    std::vector<int> fds;
    for (int i = first; i < first + AT_ONCE; ++i) {
      const int fd = quarn_server_test::Connect_from(
          port_, quarn_server_test::Loopback(30 + static_cast<uint32_t>(i / 62500), static_cast<uint32_t>(i / 250 % 250),
                                             static_cast<uint32_t>(1 + i % 250)));
      ASSERT_GE(fd, 0);
      pollfd w{fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&w, 1, 20000), 1);
      ASSERT_TRUE(send_all(fd, quarn_server_test::Login_request_bytes("n" + std::to_string(i), "wrong")));
      fds.push_back(fd);
    }
    for (const int fd : fds) {
      if (answer(fd, HONEST_BOUND) == quarn::RESTYP_LOGIN_FAILED) ++answered;
      ::close(fd);
    }
  }
  EXPECT_EQ(answered, static_cast<size_t>(FLOOD));
  // Two refusals in a row: the second is checked a second after the first
  // at the earliest, from its request on.
  const struct {
    const char* what;
    uint32_t first, second;
    std::string name1, name2;
  } probes[] = {{"sa", quarn_server_test::Loopback(0, 8, 20), quarn_server_test::Loopback(0, 8, 21), "sa", "sa"},
                {"127.0.5.5", guessed, guessed, "p8", "p9"}};
  for (const auto& pr : probes) {
    SCOPED_TRACE(pr.what);
    const auto [a1, sent] = login_from(port_, pr.first, quarn_server_test::Login_request_bytes(pr.name1, "wrong"));
    EXPECT_EQ(a1, quarn::RESTYP_LOGIN_FAILED);
    const auto [a2, ignored] = login_from(port_, pr.second, quarn_server_test::Login_request_bytes(pr.name2, "wrong"));
    EXPECT_EQ(a2, quarn::RESTYP_LOGIN_FAILED);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_GE(took, 990ms) << "the penalty was let go";
  }
  Stop(p);
}

}  // namespace
