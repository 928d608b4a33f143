// The session against a small loopback server: connect, login, keepalive,
// batches, closing; and the request paths over in-memory connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarnlib/session.h"
#include "quarnlib/tcp.h"
#include "quarnlib/tests/test_util.h"
#include "platform/test_loopback.h"

namespace quarnlib {
namespace {

using namespace quarnlib_test;

// Keeps every byte read from the source.
class Recording_source : public platform::Byte_source {
 public:
  // Holds a reference only, so the source must outlive the recorder.
  explicit Recording_source(platform::Byte_source& s) : s_(s) {}
  std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override {
    auto r = s_.Read(p, n);
    // Appends the count really read, not the n asked for, so short reads are recorded exactly.
    bytes.append(reinterpret_cast<const char*>(p), r.first);
    return r;
  }
  std::string bytes;

 private:
  platform::Byte_source& s_;
};

// A server for one connection on a free loopback port.  The handler runs
// on its own thread with the accepted socket, which has a 10 s receive
// time-out so that a broken client cannot hang the test.
class Test_peer {
 public:
  // The socket listens from here on, so a client may connect before the server thread reaches its
  // poll; the connection waits in the backlog.
  Test_peer() {
    const auto l = quarn_test::Listen_on_free_loopback_port(4);
    EXPECT_GE(l.fd, 0) << "no loopback listener";
    fd_ = l.fd;
    port_ = l.port;
  }
  // The thread uses fd_, so it is joined before the socket is closed. A peer that never served has
  // no thread and just stops listening.
  ~Test_peer() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Call it once per peer: assigning over a thread that is still joinable ends the program. What
  // the handler captures by reference must live until the join.
  void Serve(std::function<void(int fd, msgp::Reader& r, msgp::Writer& w)> handler) {
    thread_ = std::thread([this, handler] {
      // Waits at most 10 s, so a client that never connects fails the test instead of blocking the
      // join.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) {
        ADD_FAILURE() << "no client came";
        return;
      }
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      platform::Fd_stream stream(c);
      // Only the reader goes through the recorder; the writer uses the stream directly, so the
      // record holds the client's bytes alone.
      Recording_source rec(stream);
      msgp::Reader r(rec);
      msgp::Writer w(stream);
      handler(c, r, w);
      // Runs after the handler returns, also when a failed ASSERT left it early. The join makes
      // the string visible to the test's thread.
      received = rec.bytes;
      ::close(c);
    });
  }
  void Join() { thread_.join(); }

  std::string received;  // every byte the handler read, once joined

 private:
  int fd_;
  int port_;
  std::thread thread_;
};

// Reads the login request into key -> value text.
std::map<std::string, std::string> Read_login(msgp::Reader& r) {
  std::map<std::string, std::string> m;
  auto [code, e] = r.ReadUint8();
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(code, quarn::REQTYP_AUTH);
  auto [n, e2] = r.ReadMapHeader();
  for (uint32_t i = 0; i < n; i++) {
    auto [k, e3] = r.ReadString();
    // NextType looks at the coming value without consuming it, so the right read can be chosen:
    // the options are booleans, the rest strings.
    auto [t, e4] = r.NextType();
    if (t == msgp::TYPE_BOOL) {
      m[k] = r.ReadBool().first ? "true" : "false";
    } else {
      m[k] = r.ReadString().first;
    }
  }
  return m;
}

// The defaults suit tests that do not look at the settings. The map header must match the number
// of pairs written after it.
void Answer_login(msgp::Writer& w, int64_t max_size = 1000, int64_t timeout = 60) {
  w.WriteUint8(quarn::RESTYP_LOGIN_SUCCESS);
  w.WriteMapHeader(3);
  w.WriteString("server_batch_text_max_size");
  w.WriteInt64(max_size);
  w.WriteString("server_read_timeout");
  w.WriteInt64(timeout);
  w.WriteString("server_version_string");
  w.WriteString("0.7.1");
  // The writer buffers, so without the flush the client would go on waiting for its answer.
  EXPECT_EQ(w.Flush(), nullptr);
}

// Reads requests up to the next batch, counting keepalives on the way.
std::pair<std::string, int> Read_batch(msgp::Reader& r) {
  int keepalives = 0;
  for (;;) {
    auto [code, e] = r.ReadUint8();
    // A read error comes back in the text's place between angle brackets, so callers can compare
    // with "<EOF>" to see that the client closed.
    if (e) return {"<" + e->text + ">", keepalives};
    if (code == quarn::REQTYP_KEEPALIVE) {
      keepalives++;
      continue;
    }
    EXPECT_EQ(code, quarn::REQTYP_BATCH);
    return {r.ReadString().first, keepalives};
  }
}

struct Login_case {
  Options options;
  const char* database;
  int64_t keepalive_interval;  // 0 or less: no keepalive task
};

TEST(Session, LoginRequestAndServerSettings) {
  const Login_case cases[] = {
      {{}, "", 0},
      {{true, true, true}, "db1", -5},
      {{false, true, false}, "x", 0},
  };
  for (const auto& c : cases) {
    Test_peer peer;
    std::map<std::string, std::string> login;
    // The handler fills login on the server thread; the test reads it only after Join.
    peer.Serve([&](int, msgp::Reader& r, msgp::Writer& w) {
      login = Read_login(r);
      Answer_login(w, 5000, 30);
      auto [text, ka] = Read_batch(r);
      EXPECT_EQ(text, "select 1");
      EXPECT_EQ(ka, 0);
      w.WriteUint8(quarn::RESTYP_BATCH_END);
      w.WriteInt64(-1);
      w.Flush();
      // Blocks until the client closes, which also keeps the server from closing first.
      EXPECT_EQ(r.ReadUint8().second, platform::Perr_EOF()) << "the client closes";
    });
    auto [s, err] = Connect(peer.Address(), "sa", "p\xC3\xA4ss", c.database, c.options,
                             c.keepalive_interval);
    ASSERT_EQ(err, nullptr) << Text(err);
    EXPECT_EQ(s->Server_version_string(), "0.7.1");
    EXPECT_EQ(s->Server_batch_text_max_size(), 5000);
    EXPECT_EQ(s->Server_read_timeout(), 30);
    EXPECT_EQ(s->Login_name(), "sa");
    EXPECT_EQ(s->Remote_server(), peer.Address());
    ASSERT_EQ(s->Send_batch("select 1"), nullptr);
    auto [code, e1] = s->Read_response_type();
    EXPECT_EQ(code, quarn::RESTYP_BATCH_END);
    EXPECT_EQ(s->Read_batch_end_RC().first, -1);
    EXPECT_EQ(s->Close(), nullptr);
    // A second Close is allowed but reports an error instead of success.
    EXPECT_EQ(Text(s->Close()), "use of closed network connection");
    peer.Join();
    // Request code 20 alone, then the map; each option only when set.
    const size_t map_len = 3 + c.options.Showtree + c.options.No_cf + c.options.No_exec;
    // The three fixed keys are login_name, password and database; each option set adds one, so the
    // cases expect 3, 6 and 4 entries.
    EXPECT_EQ(login.size(), map_len);
    EXPECT_EQ(login["login_name"], "sa");
    EXPECT_EQ(login["password"], "p\xC3\xA4ss");
    EXPECT_EQ(login["database"], c.database) << "an empty name is sent as an empty string";
    for (const char* opt : {"opt_showtree", "opt_no_cf", "opt_no_exec"}) {
      if (login.count(opt)) {
        EXPECT_EQ(login[opt], "true") << "an unset option is absent, never false";
      }
    }
    // 0x15 is 21, the batch request code, so the cut leaves just the login request.
    const std::string req = peer.received.substr(0, peer.received.find("\x15"));
    // Up to 15 entries, msgpack packs the map's size into one byte with 0x80: three entries give
    // 0x83, six give 0x86.
    EXPECT_EQ(req.substr(0, 2), std::string("\x14") + static_cast<char>(0x80 | map_len));
  }
}

TEST(Session, LoginRequestDecodedByMsgpack) {
  Test_peer peer;
  // Closing without an answer makes Connect fail with the end of the stream; the bytes received
  // are still there to decode.
  peer.Serve([&](int, msgp::Reader& r, msgp::Writer&) {
    Read_login(r);  // then close: no answer
  });
  Options all{true, true, true};
  auto [s, err] = Connect(peer.Address(), "sa", "p\xC3\xA4ss", "db1", all, 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, platform::Perr_EOF()) << Text(err);
  peer.Join();
  std::string h;
  // Drops the blanks between the hex pairs, so the digits form one argument after "decode".
  for (char ch : Hex(peer.received))
    if (ch != ' ') h += ch;
  // An independent decoder checks the encoding, so an error shared by the project's own reader and
  // writer would show. The expected text has the keys in sorted order.
  EXPECT_EQ(Run_peer(h.insert(0, "decode ")),
            "20\n{'database': 'db1', 'login_name': 'sa', 'opt_no_cf': True, 'opt_no_exec': True, "
            "'opt_showtree': True, 'password': 'päss'}\n");
}

TEST(Session, RefusedLogin) {
  Test_peer peer;
  peer.Serve([&](int, msgp::Reader& r, msgp::Writer& w) {
    Read_login(r);
    w.WriteUint8(quarn::RESTYP_LOGIN_FAILED);
    w.Flush();
    // No session is returned that the caller could close, so Connect itself has to close the
    // connection after a refusal.
    EXPECT_EQ(r.ReadUint8().second, platform::Perr_EOF()) << "the client closed";
  });
  auto [s, err] = Connect(peer.Address(), "sa", "wrong", "", Options{}, 20);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Text(err), "Login failed");
  peer.Join();
}

TEST(Session, DialFailureIsReturned) {
  int port;
  {
    Test_peer closed;  // bound, then closed: nobody listens there
    port = std::stoi(closed.Address().substr(10));
  }
  auto [s, err] = Connect("127.0.0.1:" + std::to_string(port), "sa", "pw", "", Options{}, 20);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Text(err), "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  auto [s2, err2] = Connect("127.0.0.1", "sa", "pw", "", Options{}, 20);
  EXPECT_EQ(Text(err2), "dial tcp 127.0.0.1: missing port in address");
  // Never dialled at the port modulo 65536 (99999 would be 34463).
  auto [s3, err3] = Connect("127.0.0.1:99999", "sa", "pw", "", Options{}, 20);
  EXPECT_EQ(Text(err3), "dial tcp 127.0.0.1:99999: port 99999 is out of range (1 to 65535)");
}

TEST(Session, KeepalivesFlowBetweenWholeBatches) {
  Test_peer peer;
  std::promise<void> three_seen;
  std::promise<void> batch_sent;
  peer.Serve([&](int, msgp::Reader& r, msgp::Writer& w) {
    Read_login(r);
    Answer_login(w);
    // Three keepalives before any batch show that they repeat and need no request from the caller.
    for (int i = 0; i < 3; i++) {
      auto [code, e] = r.ReadUint8();
      ASSERT_EQ(e, nullptr);
      EXPECT_EQ(code, quarn::REQTYP_KEEPALIVE);
    }
    // Holds the batch back until the keepalives have been read, so they cannot be mixed up with
    // those counted later.
    three_seen.set_value();
    // A long batch, sent while keepalives go on: it arrives whole.
    auto [text, ka] = Read_batch(r);
    // A keepalive byte written into the middle of the batch would shift the text and break this
    // comparison.
    EXPECT_EQ(text, std::string(100000, 'x'));
    w.WriteUint8(quarn::RESTYP_BATCH_END);
    w.WriteInt64(0);
    w.Flush();
    // Keepalives go on after the batch, until the client closes.
    auto [more, ka2] = Read_batch(r);
    // Read_batch skips the keepalives still arriving and returns only when the stream ends.
    EXPECT_EQ(more, "<EOF>");
  });
  // Dials separately because Connect_conn takes the interval in milliseconds; at 2 ms the
  // keepalives come almost at once.
  auto [conn, e0] = Dial(peer.Address());
  ASSERT_EQ(e0, nullptr);
  auto [s, err] = Connect_conn(std::move(conn), peer.Address(), "sa", "pw", "", Options{},
                               std::chrono::milliseconds(2));
  ASSERT_EQ(err, nullptr) << Text(err);
  three_seen.get_future().wait();
  ASSERT_EQ(s->Send_batch(std::string(100000, 'x')), nullptr);
  EXPECT_EQ(s->Read_response_type().first, quarn::RESTYP_BATCH_END);
  EXPECT_EQ(s->Read_batch_end_RC().first, 0);
  EXPECT_EQ(s->Close(), nullptr);
  peer.Join();
}

TEST(Session, KeepaliveEverySecondFromConnect) {
  Test_peer peer;
  peer.Serve([&](int, msgp::Reader& r, msgp::Writer& w) {
    Read_login(r);
    Answer_login(w);
    auto [code, e] = r.ReadUint8();
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(code, quarn::REQTYP_KEEPALIVE);
  });
  auto [s, err] = Connect(peer.Address(), "sa", "pw", "", Options{}, 1);
  ASSERT_EQ(err, nullptr) << Text(err);
  // Returns once the handler has read the keepalive or its 10 s receive time-out has passed.
  peer.Join();  // the peer has had its keepalive
  s->Close();
}

TEST(Session, CloseEndsAWaitingKeepaliveAndWakesABlockedRead) {
  Test_peer peer;
  peer.Serve([&](int, msgp::Reader& r, msgp::Writer& w) {
    Read_login(r);
    Answer_login(w);
    auto [text, ka] = Read_batch(r);
    EXPECT_EQ(text, "waitfor");
    EXPECT_EQ(Read_batch(r).first, "<EOF>");  // never answers; the client gives up
  });
  // With so long an interval the keepalive task is still waiting at Close, which must end that
  // wait early or the test would hang.
  auto [s, err] = Connect(peer.Address(), "sa", "pw", "", Options{}, 3600);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(s->Send_batch("waitfor"), nullptr);
  // The caller's task blocks reading; another task (a user's interrupt)
  // closes the session, which wakes it with the end of the stream.
  std::thread reader([&] {
    auto [code, e] = s->Read_response_type();
    EXPECT_EQ(e, platform::Perr_EOF()) << Text(e);
  });
  // Nothing orders this against the reader thread, so Close may come before the read has begun;
  // the end of the stream is expected either way.
  EXPECT_EQ(s->Close(), nullptr);
  reader.join();
  peer.Join();
}

// ---- request paths over in-memory connections ----

size_t Login_request_size() {
  auto rec = std::make_shared<Memory_conn::Record>();
  auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(Login_success(), rec), "m", "sa", "pw",
                               "", Options{}, std::chrono::milliseconds(0));
  EXPECT_EQ(err, nullptr);
  return rec->written.size();
}

TEST(Session, BatchTooLargeExplainsTheClosedConnection) {
  const size_t login = Login_request_size();
  struct Case {
    size_t size;
    const char* failure;
  } cases[] = {
      {1000, "broken pipe"},  // at the limit: the flush's own failure
      {1001, "Connection closed by server. Batch size too large, must be < 1000 bytes."},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Memory_conn::Record>();
    // The limit is the exact size of the login request, so the login goes through and the first
    // write after it fails.
    auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(Login_success(), rec, login), "m",
                                 "sa", "pw", "", Options{}, std::chrono::milliseconds(0));
    ASSERT_EQ(err, nullptr);
    // Both sends fail at the connection; only a text longer than the server's stated maximum has
    // the error replaced by the explanation.
    EXPECT_EQ(Text(s->Send_batch(std::string(c.size, 'a'))), c.failure);
  }
  // A healthy session sends the text as one str after code 21.
  auto rec = std::make_shared<Memory_conn::Record>();
  auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(Login_success(), rec), "m", "sa", "pw",
                               "", Options{}, std::chrono::milliseconds(0));
  ASSERT_EQ(s->Send_batch(std::string("\xff", 1)), nullptr) << "bytes are sent unchecked";
  // Skipping the login bytes leaves the batch: 0x15 is code 21, a1 the header of a one-byte str,
  // ff the text, which is not valid UTF-8.
  EXPECT_EQ(Hex(rec->written.substr(login)), "15 a1 ff");
}

TEST(Session, FailedKeepaliveIsKeptForTheNextBatch) {
  const size_t login = Login_request_size();
  auto rec = std::make_shared<Memory_conn::Record>();
  auto [s, err] = Connect_conn(std::make_unique<Memory_conn>(Login_success(), rec, login), "m", "sa",
                               "pw", "", Options{}, std::chrono::milliseconds(1));
  ASSERT_EQ(err, nullptr);
  {
    std::unique_lock<std::mutex> lk(rec->mu);
    // Counting calls rather than waiting for a signal alone means a keepalive that came before
    // this lock is not missed.
    rec->cv.wait(lk, [&] { return rec->write_calls >= 2; });  // login, then the keepalive
  }
  // This is the keepalive's own error, handed to the next caller because the background task has
  // nobody to report to.
  EXPECT_EQ(Text(s->Send_batch("select 1")), "broken pipe");
  std::lock_guard<std::mutex> lk(rec->mu);
  // Still two: the batch was refused before writing, and no further keepalive was tried after the
  // failure.
  EXPECT_EQ(rec->write_calls, 2) << "the batch wrote nothing";
}

TEST(SessionDeathTest, OnlyKeepaliveIsASpecialRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto s = Open("");
  // The codes are real requests, but only the keepalive may go this way; any other is a
  // programming error and ends the program.
  EXPECT_DEATH(s->Send_special_request(quarn::REQTYP_CANCEL), "bad request type");
  EXPECT_DEATH(s->Send_special_request(quarn::REQTYP_BATCH), "bad request type");
}

}  // namespace
}  // namespace quarnlib
