// Hostile and careless peers against the server process: a client that
// stops reading a big result, a flood of connections that never log in,
// a burst of wrong passwords, and login names made to forge log lines.
// One instance for the suite, started with a read time-out of 2 s, four
// worker slots and a 60 s lock wait.  Raw clients pick their loopback
// source address (127.0.0.x), so that each test is a peer of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/codes.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
constexpr auto login_request = quarn_server_test::Login_request_bytes;
// A login of the attacker's own.
constexpr const char* BOB_PASSWORD = "Bob-secret#1";
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;
using Clock = std::chrono::steady_clock;

std::string bytes(const std::function<void(msgp::Writer&)>& f) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  f(w);
  (void)w.Flush();
  return sink.Data();
}

std::string batch_request(const std::string& text) {
  return bytes([&](msgp::Writer& w) {
    w.WriteUint8(quarn::REQTYP_BATCH);
    w.WriteString(text);
  });
}

// A TCP client from a loopback source address of its choice.
class Peer {
 public:
  Peer(const char* source, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dst.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
          ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Ok() const { return ok_; }
  bool Send(const std::string& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  // The first byte of the answer, without taking it (-1 after the time-out
  // or at the end of the stream).
  int Peek(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
    uint8_t c;
    return ::recv(fd_, &c, 1, MSG_PEEK) == 1 ? c : -1;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class Net_test : public quarn_server_test::Suite_server_test {
 protected:
  static void SetUpTestSuite() {
    Install_suite_instance();
    {
      Server_process p;
      p.Start({"-dir", s_inst});
      ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
      auto [s, f] = quarnlib::Connect(s_addr, "sa", PASSWORD, "", {}, 0);
      ASSERT_NE(s, nullptr) << platform::Perr_text(f);
      // 20 rows of 1000 bytes: their threefold join is 8000 rows of 3 KB,
      // far more than the socket buffers hold.
      std::string rows;
      for (int i = 1; i <= 20; ++i)
        rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", '" + std::string(1000, 'x') + "')";
      for (const std::string& text :
           {std::string("ALTER SERVER PARAMETER SET server_read_timeout = 2\n"
                        "ALTER SERVER PARAMETER SET server_workers_max = 4\n"
                        "ALTER SERVER PARAMETER SET server_lock_ticker_interval = 200\n"
                        "ALTER SERVER PARAMETER SET server_lock_timeout_ticks_count = 300"),
            std::string("CREATE DATABASE net"),
            std::string("CREATE LOGIN bob WITH PASSWORD = '") + BOB_PASSWORD + "'",
            std::string("USE net\nCREATE TABLE big (id INT NOT NULL PRIMARY KEY, pad VARCHAR(1000) NOT NULL)\n"
                        "CREATE TABLE marks (id INT NOT NULL PRIMARY KEY)"),
            "USE net\nINSERT INTO big VALUES " + rows}) {
        const Result r = Run_batch_text(*s, text);
        ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << text << "\n" << r.Describe();
      }
      (void)s->Close();
      p.Signal(SIGTERM);
      ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
    }
    Start_suite_server("parameter READ_TIMEOUT = 2 seconds");
  }

  static std::vector<std::string> Log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(s_server->Err());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

};

// A client logs in, opens a transaction that writes, starts a big SELECT
// and stops reading.  Its session ends on the write deadline: the
// transaction is rolled back and the locks go, so another session gets
// them well within its lock wait.
TEST_F(Net_test, AClientThatStopsReadingLosesItsSessionAndItsLocks) {
  Peer stuck("127.0.0.21", port_);
  ASSERT_TRUE(stuck.Ok());
  ASSERT_TRUE(stuck.Send(login_request("sa", PASSWORD)));
  ASSERT_EQ(stuck.Peek(10s), quarn::RESTYP_LOGIN_SUCCESS);
  // Only the login answer (83 bytes) is taken; then nothing more is read.
  {
    char buf[83];
    ASSERT_EQ(::recv(stuck.Fd(), buf, sizeof buf, MSG_WAITALL), 83);
  }
  ASSERT_TRUE(stuck.Send(batch_request(
      "USE net\nBEGIN TRANSACTION\nINSERT INTO marks VALUES (99)\n"
      "SELECT a.pad, b.pad, c.pad FROM big a JOIN big b ON 1 = 1 JOIN big c ON 1 = 1")));
  // The first row arrived: the SELECT runs and holds its locks.
  ASSERT_NE(stuck.Peek(10s), -1);

  const auto start = Clock::now();
  // With keepalive requests: the wait for the locks is longer than the
  // read time-out.
  auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, "net", {}, 1);
  ASSERT_NE(s, nullptr) << platform::Perr_text(f);
  const Result r = Run_batch_text(*s, "SELECT COUNT(*) FROM marks\nUPDATE big SET pad = 'y' WHERE id = 1");
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
  ASSERT_EQ(r.sets.size(), 1u);
  EXPECT_EQ(r.sets[0], (std::vector<std::vector<std::string>>{{"0"}})) << "the open transaction was not rolled back";
  EXPECT_EQ(r.counts, std::vector<int64_t>{1});
  // The 2 s deadline, well before the 60 s lock wait (the bound is loose
  // for a loaded machine).
  EXPECT_LT(waited, 30s);
  Expect_ok(*s, "UPDATE big SET pad = '" + std::string(1000, 'x') + "' WHERE id = 1");
  (void)s->Close();
  EXPECT_TRUE(s_server->Wait_for("server: FATAL_COMMUNICATION_FAILURE, connection closed.", 10s));
}

// Five hundred connections that never log in hold no worker slot and do
// not stop the accept loop: the client program logs in and runs at once.
TEST_F(Net_test, IdleConnectionsBeforeLoginDoNotLockAnyoneOut) {
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<Peer>("127.0.0.22", port_));
    ASSERT_TRUE(idle.back()->Ok()) << i;
  }
  const auto start = Clock::now();
  Server_process client;
  client.Start({"-noconfig", "-S", addr_, "-U", "sa", "-Q", "print 1"}, {std::string("QUARN_PASSWORD=") + PASSWORD},
               quarn_server_test::Client_binary());
  ASSERT_EQ(client.Wait_exit(30s), 0) << client.Out() << client.Err();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(client.Out(), "1\n");
  std::printf("login and batch with 500 idle connections open: %lld ms\n", static_cast<long long>(took.count()));
  // Were the slots taken before the login, the client would wait for the
  // 2 s login deadline of four idle connections after another, over and
  // over (some 250 s); the bound leaves room for a loaded machine.
  EXPECT_LT(took, 20s);
  // Closed at their 2 s login deadline, the run summarised: its first, a
  // line at each power of two, its total.
  EXPECT_TRUE(
      s_server->Wait_for("server: 500 connections closed with no login request within 2 s, in a run now over\n", 10s))
      << s_server->Err();
  size_t lines = 0;
  for (const std::string& l : Log_lines()) lines += l.find("no login request within 2 s") != std::string::npos ? 1 : 0;
  EXPECT_EQ(lines, 1u + 8u + 1u) << s_server->Err();
}

// A burst of wrong passwords from one peer is slowed down, in sequence
// and in parallel; the right password still logs in, from that peer and
// from another; the log summarises the refusals.
TEST_F(Net_test, WrongPasswordsAreThrottledAndSummarised) {
  auto attempt = [&](const char* source, const std::string& password) {
    Peer p(source, port_);
    if (!p.Ok() || !p.Send(login_request("sa", password))) return -2;
    return p.Peek(20s);
  };
  const auto start = Clock::now();
  int tries = 0;
  while (Clock::now() - start < 2s && tries < 1000) {
    ASSERT_EQ(attempt("127.0.0.23", "wrong-" + std::to_string(tries)), quarn::RESTYP_LOGIN_FAILED);
    ++tries;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d wrong passwords in %.2f s from one peer\n", tries, seconds);
  EXPECT_LT(tries / seconds, 10.0);
  EXPECT_GE(tries, 3);

  // Twenty at once from another peer after one refusal: queued one after
  // the other.
  ASSERT_EQ(attempt("127.0.0.24", "wrong"), quarn::RESTYP_LOGIN_FAILED);
  std::vector<std::unique_ptr<Peer>> burst;
  for (int i = 0; i < 20; ++i) {
    burst.push_back(std::make_unique<Peer>("127.0.0.24", port_));
    ASSERT_TRUE(burst.back()->Ok());
  }
  const auto sent = Clock::now();
  for (auto& p : burst) ASSERT_TRUE(p->Send(login_request("sa", "wrong")));
  int answered_early = 0;
  for (auto& p : burst) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sent + 900ms - Clock::now());
    if (left.count() > 0 && p->Peek(left) == quarn::RESTYP_LOGIN_FAILED) ++answered_early;
  }
  EXPECT_LT(answered_early, 9) << "answers within 0.9 s of twenty parallel attempts";

  // Never a lock-out: sa logs in from another peer and from the attacker's.
  auto s = Login();
  ASSERT_NE(s, nullptr);
  (void)s->Close();
  EXPECT_EQ(attempt("127.0.0.23", PASSWORD), quarn::RESTYP_LOGIN_SUCCESS);

  // The success after the run is logged, after every refusal of it.
  ASSERT_TRUE(s_server->Wait_for("refused in a row", 10s)) << s_server->Err();
  int lines = 0;
  for (const std::string& l : Log_lines())
    if (l.find("from 127.0.0.23") != std::string::npos && l.find("refused") != std::string::npos &&
        l.find("accepted") == std::string::npos)
      ++lines;
  EXPECT_LT(lines, tries) << s_server->Err();
  EXPECT_NE(s_server->Err().find("server: 2 logins in a row refused from 127.0.0.23, the last for \"sa\""),
            std::string::npos);
}

// An address's own login wipes none of its refusals at another name: its
// run of refusals at sa goes on past its success as bob (and the wait that
// goes with it, so that a login of one's own buys no guesses at sa); a
// success at the name it was refused for still forgets them.
TEST_F(Net_test, ASuccessAtAnotherLoginKeepsAnAddresssRefusals) {
  auto attempt = [&](const char* name, const std::string& password) {
    Peer p("127.0.0.27", port_);
    if (!p.Ok() || !p.Send(login_request(name, password))) return -2;
    return p.Peek(20s);
  };
  ASSERT_EQ(attempt("sa", "wrong-1"), quarn::RESTYP_LOGIN_FAILED);
  ASSERT_EQ(attempt("bob", BOB_PASSWORD), quarn::RESTYP_LOGIN_SUCCESS);
  ASSERT_EQ(attempt("sa", "wrong-2"), quarn::RESTYP_LOGIN_FAILED);
  // Each line is written before its answer.
  ASSERT_TRUE(s_server->Wait_for("server: 2 logins in a row refused from 127.0.0.27, the last for \"sa\"", 60s))
      << s_server->Err();
  ASSERT_EQ(attempt("sa", PASSWORD), quarn::RESTYP_LOGIN_SUCCESS);
  EXPECT_TRUE(s_server->Wait_for(" accepted after 2 refused in a row", 60s)) << s_server->Err();
  int firsts = 0;
  for (const std::string& l : Log_lines()) {
    if (l.find("server: login \"sa\" from 127.0.0.27:") == std::string::npos) continue;
    if (l.find(" refused: ") != std::string::npos) ++firsts;
    if (l.find(" accepted after ") != std::string::npos) {
      EXPECT_NE(l.find(" accepted after 2 refused in a row"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(firsts, 1) << "one run of refusals\n" << s_server->Err();
  EXPECT_EQ(attempt("sa", "wrong-3"), quarn::RESTYP_LOGIN_FAILED) << "a new run";
}

// Names and keys with line breaks reach the log quoted, on one line.
TEST_F(Net_test, ClientTextInTheLogIsQuotedOnOneLine) {
  {
    Peer p("127.0.0.25", port_);
    ASSERT_TRUE(p.Send(login_request("evil\nquarn:inst: server: forged line", "x")));
    ASSERT_EQ(p.Peek(20s), quarn::RESTYP_LOGIN_FAILED);
  }
  {
    Peer p("127.0.0.26", port_);
    ASSERT_TRUE(p.Send(bytes([](msgp::Writer& w) {
      w.WriteUint8(quarn::REQTYP_AUTH);
      w.WriteMapHeader(1);
      w.WriteString("key\nquarn:inst: server: forged key");
      w.WriteString("v");
    })));
    EXPECT_EQ(p.Peek(20s), -1) << "closed without an answer";
  }
  EXPECT_TRUE(s_server->Wait_for("server: login \"evil\\nquarn:inst: server: forged line\" from 127.0.0.25:", 10s))
      << s_server->Err();
  EXPECT_TRUE(
      s_server->Wait_for("Master db: login name \"evil\\nquarn:inst: server: forged line\" does not exist.", 10s));
  EXPECT_TRUE(s_server->Wait_for("msg_auth: unknown auth key \"key\\nquarn:inst: server: forged key\" received", 10s));
  for (const std::string& l : Log_lines())
    if (l.find("forged") != std::string::npos) {
      EXPECT_TRUE(l.find("\"evil\\n") != std::string::npos || l.find("\"key\\n") != std::string::npos) << l;
    }
}

}  // namespace
