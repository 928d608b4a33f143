// The profiler endpoint against hostile peers: the request head's bounds
// (a table of heads, fed whole and a byte at a time), then the server
// process with -profiler_address on a loopback port: its log line, a
// header streamed without end, slow and silent connections beside a fresh
// request, and the SQL side still answering.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "quarn_server/profiler.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server::Http_request_head;
using quarn_server_test::Connect_loopback;
using quarn_server_test::Free_port;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using Clock = std::chrono::steady_clock;

// ---- the request head ----

struct Head_case {
  const char* name;
  std::string bytes;
  int status;  // 0: undecided
};

std::vector<Head_case> Head_cases() {
  const size_t line_max = Http_request_head::LINE_BYTES_MAX;
  std::string many_headers = "GET /debug/vars HTTP/1.1\r\n";
  for (size_t i = 0; i <= Http_request_head::HEADERS_MAX; i++) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
  std::string wide_headers = "GET /debug/vars HTTP/1.1\r\n";
  for (int i = 0; i < 8; i++) wide_headers += "X: " + std::string(line_max - 3, 'a') + "\r\n";
  return {
      {"vars", "GET /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"index over 1.0", "GET /debug/pprof/ HTTP/1.0\r\n\r\n", 200},
      {"head method", "HEAD /debug/vars HTTP/1.1\r\n\r\n", 200},
      {"query ignored", "GET /debug/vars?x=1 HTTP/1.1\r\n\r\n", 200},
      {"lf line ends", "GET /debug/vars HTTP/1.1\nHost: x\n\n", 200},
      {"empty lines first", "\r\n\r\nGET /debug/vars HTTP/1.1\r\n\r\n", 200},
      {"content length zero", "GET /debug/vars HTTP/1.1\r\nContent-Length: 00\r\n\r\n", 200},
      {"longest header line", "GET /debug/vars HTTP/1.1\r\nX: " + std::string(line_max - 3, 'a') + "\r\n\r\n", 200},
      {"other path", "GET /debug/vars/ HTTP/1.1\r\n\r\n", 404},
      {"dot segments", "GET /debug/../debug/vars HTTP/1.1\r\n\r\n", 404},
      {"encoded dots", "GET /debug/%2e%2e/debug/vars HTTP/1.1\r\n\r\n", 404},
      {"double slash", "GET //debug/vars HTTP/1.1\r\n\r\n", 404},
      {"post", "POST /debug/vars HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405},
      {"body on get", "GET /debug/vars HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 413},
      {"chunked body", "GET /debug/vars HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", 413},
      {"negative length", "GET /debug/vars HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"two lengths in one", "GET /debug/vars HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\n", 400},
      {"version 2", "GET /debug/vars HTTP/2.0\r\n", 505},
      {"bad version", "GET /debug/vars HTTP/1.1x\r\n", 400},
      {"no version", "GET /debug/vars\r\n", 400},
      {"double blank", "GET  /debug/vars HTTP/1.1\r\n", 400},
      {"header without colon", "GET /debug/vars HTTP/1.1\r\nX\r\n\r\n", 400},
      {"folded header", "GET /debug/vars HTTP/1.1\r\nX: 1\r\n 2\r\n\r\n", 400},
      {"head not ended", "GET /debug/vars HTTP/1.1\r\nHost: x\r\n", 0},
      {"line not ended", "GET /debug/vars HTTP/1.1\r\nX: " + std::string(line_max - 3, 'a'), 0},
      {"request line past its bound", "GET /" + std::string(line_max, 'a'), 414},
      {"header line past its bound", "GET /debug/vars HTTP/1.1\r\nX: " + std::string(line_max, 'a'), 431},
      {"too many header lines", many_headers, 431},
      {"head past its bound", wide_headers, 431},
  };
}

TEST(Profiler_head, DecidesAsSoonAsTheBytesAllow) {
  for (const Head_case& c : Head_cases()) {
    SCOPED_TRACE(c.name);
    Http_request_head whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.status != 0);
    EXPECT_EQ(whole.Status(), c.status);
    // A byte at a time: the same answer.
    Http_request_head bytewise;
    size_t fed = 0;
    while (fed < c.bytes.size() && !bytewise.Feed(std::string_view(c.bytes).substr(fed, 1))) fed++;
    EXPECT_EQ(bytewise.Status(), c.status);
    // Whatever follows a decision is not looked at.
    if (c.status != 0) {
      EXPECT_TRUE(bytewise.Feed("garbage\r\n\r\n"));
      EXPECT_EQ(bytewise.Status(), c.status);
    }
  }
}

TEST(Profiler_head, AnswersCarryTheirLengthAndCloseTheConnection) {
  struct Case {
    std::string request;
    std::string status_line;
    bool body;
  };
  for (const Case& c : std::vector<Case>{
           {"GET /debug/vars HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", true},
           {"HEAD /debug/pprof/ HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", false},
           {"PUT /debug/vars HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", true},
           {"GET /" + std::string(8000, 'a'), "HTTP/1.1 414 URI Too Long\r\n", true},
       }) {
    Http_request_head head;
    ASSERT_TRUE(head.Feed(c.request));
    const std::string answer = quarn_server::Profiler_answer(head);
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const size_t at = answer.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos);
    const size_t length = std::stoul(answer.substr(at + 16));
    EXPECT_GT(length, 0u);
    EXPECT_EQ(answer.size() - end - 4, c.body ? length : 0) << answer;
  }
}

TEST(Profiler_head, TheLogSaysWhenTheAddressIsNotALoopbackOne) {
  EXPECT_EQ(quarn_server::Profiler_listening_text("127.0.0.1:6060", true), "listening on 127.0.0.1:6060");
  const std::string open = quarn_server::Profiler_listening_text("[::]:6060", false);
  EXPECT_EQ(open.rfind("listening on [::]:6060, ", 0), 0u) << open;
  EXPECT_NE(open.find("anyone who can reach it reads the server's counters without a login"), std::string::npos)
      << open;
}

// ---- the endpoint of a server process ----

// A loopback connection to the endpoint whose sends give up after 10 s.
int Open(uint16_t port) {
  const int fd = Connect_loopback(port);
  if (fd >= 0) {
    timeval tv{10, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

bool Send_all(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    b.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What arrives on fd until its end or a failure (ended), or the time-out.
struct Reading {
  std::string got;
  bool ended = false;
};
Reading Read_to_end(int fd, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  Reading r;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return r;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.ended = true;
      return r;
    }
    r.got.append(buf, static_cast<size_t>(n));
  }
}

// One request on a connection of its own; the whole answer.
std::string Exchange(uint16_t port, const std::string& request) {
  const int fd = Open(port);
  if (fd < 0) return "";
  std::string answer = Send_all(fd, request) ? Read_to_end(fd, 10s).got : "";
  ::close(fd);
  return answer;
}

// A "VmRSS:" or "VmHWM:" line of a process's status, in kB.
int64_t Memory_kb(pid_t pid, const std::string& key) {
  auto [status, e] = platform::Read_whole_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(key);
  if (e || at == std::string::npos) return -1;
  return std::stoll(status.substr(at + key.size()));
}

class Profiler_endpoint : public quarn_server_test::Suite_server_test {
 protected:
  static void SetUpTestSuite() {
    Install_suite_instance();
    s_profiler_port = Free_port();
    const std::string at = "127.0.0.1:" + std::to_string(s_profiler_port);
    Start_suite_server("profiler: listening on " + at + "\n", {"-profiler_address", at});
  }

  void Expect_sql_answered() {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(*s, "PRINT 'still answering'");
    EXPECT_EQ(r.prints, std::vector<std::string>{"still answering"}) << r.Describe();
    (void)s->Close();
  }
  void Expect_counters_answered() {
    const std::string vars = Exchange(s_profiler_port, "GET /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(vars.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << vars;
    EXPECT_NE(vars.find("\"workers_in_use\": "), std::string::npos) << vars;
  }

  static inline uint16_t s_profiler_port = 0;
};

TEST_F(Profiler_endpoint, TheLogSaysWhereItListens) {
  const std::string log = s_server->Err();
  const std::string line = "profiler: listening on 127.0.0.1:" + std::to_string(s_profiler_port) + "\n";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once";
  EXPECT_EQ(log.find("not a loopback"), std::string::npos) << log;
  Expect_counters_answered();
}

// Several connections each stream one header line without end: each is
// refused at the line's bound, the server's memory does not grow with
// what they send, and both ports go on answering.
TEST_F(Profiler_endpoint, AHeaderWithoutEndIsRefusedAtItsBound) {
  const pid_t pid = s_server->Pid();
  const int64_t peak_before = Memory_kb(pid, "VmHWM:");
  ASSERT_GT(peak_before, 0);
  constexpr int STREAMS = 4;
  constexpr size_t OFFERED = size_t{64} << 20;
  std::vector<size_t> sent(STREAMS, 0);
  std::vector<std::string> answers(STREAMS);
  std::vector<std::thread> streams;
  for (int i = 0; i < STREAMS; i++) {
    streams.emplace_back([&, i] {
      const int fd = Open(s_profiler_port);
      if (fd < 0) return;
      const std::string chunk(64 * 1024, 'A');
      if (Send_all(fd, "GET /debug/vars HTTP/1.1\r\nX: ")) {
        while (sent[i] < OFFERED && Send_all(fd, chunk)) sent[i] += chunk.size();
      }
      answers[i] = Read_to_end(fd, 5s).got;
      ::close(fd);
    });
  }
  for (auto& t : streams) t.join();
  for (int i = 0; i < STREAMS; i++) {
    EXPECT_LT(sent[i], OFFERED / 4) << "the server went on reading stream " << i;
    // The refusal, unless the peer's own unread bytes reset the connection
    // before it was read.
    if (!answers[i].empty()) {
      EXPECT_EQ(answers[i].rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answers[i];
    }
  }
  const int64_t peak_after = Memory_kb(pid, "VmHWM:");
  EXPECT_LT(peak_after - peak_before, 48 * 1024) << "kB more at the peak";
  Expect_sql_answered();
  Expect_counters_answered();
}

// Connections that never finish their request (silent ones, and ones that
// send a header line every 100 ms) neither delay a fresh request nor stay
// open past the request deadline.  An endpoint that let the fresh request
// wait for room would keep it for the deadlines of 18 rounds of 16
// connections (54 s): the bound on its answer is loose for a loaded
// machine.
TEST_F(Profiler_endpoint, SlowConnectionsDoNotHoldUpAFreshRequest) {
  constexpr int SILENT = 256;
  constexpr int TRICKLING = 32;
  std::vector<int> silent;
  for (int i = 0; i < SILENT; i++) {
    silent.push_back(Open(s_profiler_port));
    ASSERT_GE(silent.back(), 0);
  }
  struct Trickle {
    int fd = -1;
    Clock::time_point opened;
    Clock::time_point ended;
    bool open = true;
    std::string got;
  };
  std::vector<Trickle> trickles(TRICKLING);
  for (Trickle& t : trickles) {
    t.fd = Open(s_profiler_port);
    ASSERT_GE(t.fd, 0);
    t.opened = Clock::now();
    ASSERT_TRUE(Send_all(t.fd, "GET /debug/vars HTTP/1.1\r\n"));
  }
  std::mutex mu;
  std::condition_variable all_ended;
  std::atomic<bool> stop{false};
  // The trickle, at its own pace: one header line per connection every
  // 100 ms, until the server ends the connection.
  std::thread writer([&] {
    while (!stop.load()) {
      bool any = false;
      for (Trickle& t : trickles) {
        std::lock_guard lk(mu);
        if (!t.open) continue;
        pollfd p{t.fd, POLLIN, 0};
        bool ended = ::poll(&p, 1, 0) == 1;
        if (ended) {
          char buf[256];
          const ssize_t n = ::recv(t.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) t.got.append(buf, static_cast<size_t>(n));
        } else {
          ended = ::send(t.fd, "X: 1\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT) != 6;
        }
        if (ended) {
          t.open = false;
          t.ended = Clock::now();
        }
        any = any || t.open;
      }
      if (!any) {
        all_ended.notify_all();
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  const auto asked = Clock::now();
  const std::string fresh = Exchange(s_profiler_port, "GET /debug/vars HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto took = Clock::now() - asked;
  EXPECT_EQ(fresh.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fresh;
  EXPECT_LT(took, 20s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  {
    std::unique_lock lk(mu);
    all_ended.wait_for(lk, 60s, [&] {
      for (const Trickle& t : trickles)
        if (t.open) return false;
      return true;
    });
  }
  stop = true;
  writer.join();
  for (const Trickle& t : trickles) {
    EXPECT_FALSE(t.open) << "a trickling connection is still open";
    if (!t.open) {
      EXPECT_LT(t.ended - t.opened, 20s) << "open for too long";
    }
    EXPECT_EQ(t.got, "") << "a request that never ended was answered";
    ::close(t.fd);
  }
  for (int fd : silent) {
    const Reading r = Read_to_end(fd, 30s);
    EXPECT_TRUE(r.ended) << "a silent connection is still open";
    EXPECT_EQ(r.got, "") << "a silent connection got an answer";
    ::close(fd);
  }
  Expect_counters_answered();
  Expect_sql_answered();
}

}  // namespace
