// The server side of the login and batch protocol, and the batch reader,
// against bytes made and read by a real MessagePack peer (Python's msgpack)
// where the layout matters, and over a real socket pair for the reader.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_msgpack_peer.h"
#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/stream.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn_server/batch_reader.h"
#include "quarn_server/listener.h"
#include "dict/dict.h"
#include "quarn_server/protocol.h"

namespace {

using namespace quarn_server;

// Runs a Python snippet that prints hex; returns the bytes.
std::string Py_bytes(const std::string& expr) {
  const std::string cmd = "/usr/bin/python3 -c 'import msgpack,sys; sys.stdout.write((" + expr + ").hex())'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return "";
  std::string hex;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) hex.append(buf, n);
  ::pclose(f);
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(Protocol, LoginMaps) {
  struct Case {
    std::string py;  // a Python dict
    std::string error;
    std::string login, password, database;
    bool showtree = false, no_cf = false, no_exec = false;
  };
  const Case cases[] = {
      {"{\"login_name\": \"SA\", \"password\": \"PassWord\", \"database\": \"MyDB\"}", "", "sa", "PassWord", "mydb"},
      {"{\"login_name\": \"Élise\", \"password\": \"x\", \"opt_showtree\": True, \"opt_no_cf\": False, "
       "\"opt_no_exec\": True}",
       "", "élise", "x", "", true, false, true},
      {"{}", "msg_auth: no login name found", "", "", ""},
      {"{\"login_name\": \"a\", \"password\": \"\"}", "msg_auth: no password found", "", "", ""},
      {"{\"Login_Name\": \"a\"}", "msg_auth: unknown auth key \"Login_Name\" received", "", "", ""},
      {"{\"login_name\": \"a\", \"opt_noexec\": True}", "msg_auth: unknown auth key \"opt_noexec\" received", "", "", ""},
      {"{\"login_name\": \"a\", \"password\": \"p\", \"opt_no_cf\": 0}", "msgp read bool: bad prefix byte 00000000", "", "", ""},
      {"{\"login_name\": 5}", "msgp read string: bad prefix byte 00000101", "", "", ""},
  };
  for (const auto& c : cases) {
    platform::Memory_source src(Py_bytes("msgpack.packb(" + c.py + ")"));
    msgp::Reader r(src);
    auto [m, err] = read_auth_message(r);
    if (!c.error.empty()) {
      ASSERT_NE(err, nullptr) << c.py;
      EXPECT_EQ(platform::Perr_text(err), c.error) << c.py;
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_EQ(err, nullptr) << c.py << ": " << platform::Perr_text(err);
    EXPECT_EQ(m->login_name, c.login);
    EXPECT_EQ(m->password, c.password);
    EXPECT_EQ(m->database, c.database);
    EXPECT_EQ(m->opt_showtree, c.showtree);
    EXPECT_EQ(m->opt_no_cf, c.no_cf);
    EXPECT_EQ(m->opt_no_exec, c.no_exec);
  }
  // A key given twice: the later value wins (hand-made: a dict cannot).
  std::string twice = "\x83";
  for (const char* kv : {"\xaalogin_name\xa1" "a", "\xa8password\xa1p", "\xaalogin_name\xa1" "b"}) twice += kv;
  platform::Memory_source src(twice);
  msgp::Reader r(src);
  auto [m, err] = read_auth_message(r);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(m->login_name, "b");
}

TEST(Protocol, RequestCodeForms) {
  struct Case {
    std::string bytes;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"\x15", 21, ""},
      {"\xcc\x15", 21, ""},
      {"\xd0\x15", 0, "msgp read uint: bad prefix byte 11010000"},
      {std::string("\xcd\x01\x00", 3), 0, "msgp: ReadUint8 overflow, read 256"},
  };
  for (const auto& c : cases) {
    platform::Memory_source src(c.bytes);
    msgp::Reader r(src);
    auto [code, err] = read_request_type(r);
    EXPECT_EQ(static_cast<int>(code), c.code);
    EXPECT_EQ(err ? platform::Perr_text(err) : "", c.error);
  }
}

TEST(Protocol, BatchTextLimit) {
  quarn::G_BATCH_TEXT_MAX_SIZE = 40;
  for (size_t n : {0, 39, 40}) {
    platform::Memory_source src(Py_bytes("msgpack.packb(\"x\" * " + std::to_string(n) + ")"));
    msgp::Reader r(src);
    Batch_text_result b = read_batch_text(r);
    EXPECT_EQ(b.failure, nullptr);
    EXPECT_EQ(b.too_large, nullptr);
    EXPECT_EQ(b.text, std::string(n, 'x'));
  }
  platform::Memory_source src(Py_bytes("msgpack.packb(\"x\" * 41) + msgpack.packb(7)"));
  msgp::Reader r(src);
  Batch_text_result b = read_batch_text(r);
  ASSERT_NE(b.too_large, nullptr);
  EXPECT_EQ(b.too_large->Message_id, quarn::ERROR_BATCH_TOO_LARGE);
  EXPECT_EQ(b.too_large->Severity_id, quarn::ERROR_SESSION_ABORT);
  EXPECT_EQ(b.too_large->Error_short().find("Size is 41 bytes, but max limit is 40 bytes.") != std::string::npos, true)
      << b.too_large->Error_short();
  char next = 0;
  EXPECT_EQ(r.ReadFull(&next, 1).first, 1u);
  EXPECT_EQ(next, 'x') << "no byte of the text is read";

  platform::Memory_source cut(std::string("\xa5" "ab", 3));  // the stream ends inside the text
  msgp::Reader rc(cut);
  b = read_batch_text(rc);
  EXPECT_NE(b.failure, nullptr);
  platform::Memory_source bin(Py_bytes("msgpack.packb(b\"ab\")"));
  msgp::Reader rb(bin);
  EXPECT_NE(read_batch_text(rb).failure, nullptr);
}

// What the reads of a login request make of `bytes`: whether they asked
// for more than there is, and how many they took.
struct Read_outcome {
  bool asked_more = false;
  size_t taken = 0;
};
Read_outcome read_login_from(const std::string& bytes) {
  class Source : public platform::Byte_source {
   public:
    explicit Source(const std::string& d) : d_(d) {}
    std::pair<size_t, platform::Perr> Read(uint8_t* p, size_t n) override {
      if (pos_ == d_.size()) {
        asked_more = true;
        return {0, platform::Perr_EOF()};
      }
      const size_t k = std::min(n, d_.size() - pos_);
      std::memcpy(p, d_.data() + pos_, k);
      pos_ += k;
      return {k, nullptr};
    }
    const std::string& d_;
    size_t pos_ = 0;
    bool asked_more = false;
  } src(bytes);
  msgp::Reader r(src);
  auto [code, err] = read_request_type(r);
  if (!err && code == quarn::REQTYP_AUTH) (void)read_auth_message(r);
  return Read_outcome{src.asked_more, src.pos_ - r.Buffered()};
}

// The login waiter hands a request on once its framing says it is whole:
// the reads on those bytes must then never ask for more, and take no more
// than the framing says; while it says more is needed, they would.  Every
// cut of well-formed requests, malformed ones, and seeded mutations of
// both.
TEST(Protocol, TheLoginFramingAgreesWithTheReads) {
  std::vector<std::string> requests = {
      Py_bytes("bytes([20]) + msgpack.packb({\"login_name\": \"sa\", \"password\": \"Secret#1\"})"),
      Py_bytes("bytes([0xcc, 20]) + msgpack.packb({\"opt_showtree\": True, \"login_name\": \"x\" * 40, "
               "\"password\": \"p\" * 300, \"database\": \"db\", \"opt_no_cf\": False, \"opt_no_exec\": True})"),
      Py_bytes("bytes([0xcd, 0, 20]) + bytes([0xde, 0, 2]) + msgpack.packb(\"login_name\") + "
               "msgpack.packb(\"u\" * 4096) + msgpack.packb(\"password\") + msgpack.packb(\"v\")"),
      Py_bytes("bytes([20]) + msgpack.packb({\"login_name\": \"a\", \"password\": \"b\"}) + bytes([21, 0xa1, 0x78])"),
      Py_bytes("bytes([20]) + msgpack.packb({\"login_name\": \"u\" * 4097})"),          // a value over its bound
      Py_bytes("bytes([20]) + msgpack.packb({\"k\" * 65: \"x\"})"),                     // a key over its bound
      Py_bytes("bytes([20]) + msgpack.packb({str(i): i for i in range(33)})"),      // too many entries
      Py_bytes("bytes([20]) + msgpack.packb({\"Login_Name\": \"a\", \"password\": \"b\"})"),  // an unknown key
      Py_bytes("bytes([20]) + msgpack.packb({\"opt_no_cf\": 0})"),                    // not a boolean
      Py_bytes("bytes([0xcd, 1, 0])"),                                              // a code over 255
      Py_bytes("bytes([0xd0, 20])"),                                                // a signed code
      Py_bytes("bytes([21, 0xa1, 0x78])"),                                          // another request
      Py_bytes("bytes([20, 0x90])"),                                                // an array, not a map
      Py_bytes("bytes([20, 0xdf, 0, 0, 0, 1, 0xdb, 0, 0, 0, 10]) + b\"login_name\" + bytes([0xc4, 1, 0])"),
  };
  for (const std::string& r : requests) ASSERT_FALSE(r.empty()) << "python3 with msgpack";
  auto check = [](const std::string& bytes, const std::string& what) {
    const Login_framing f = Login_request_framing(bytes);
    const Read_outcome o = read_login_from(bytes);
    EXPECT_EQ(f.whole, !o.asked_more) << what;
    if (f.whole && !o.asked_more) {
      EXPECT_EQ(f.length, o.taken) << what;
    }
  };
  for (size_t i = 0; i < requests.size(); ++i)
    for (size_t cut = 0; cut <= requests[i].size(); ++cut)
      check(requests[i].substr(0, cut), "request " + std::to_string(i) + " cut at " + std::to_string(cut));
  const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
  std::mt19937 rng(seed);
  for (int n = 0; n < 20000; ++n) {
    std::string b = requests[rng() % requests.size()];
    const int changes = static_cast<int>(rng() % 4);
    for (int k = 0; k < changes && !b.empty(); ++k) b[rng() % b.size()] = static_cast<char>(rng());
    b.resize(rng() % (b.size() + 4), static_cast<char>(rng()));
    check(b, "seed " + std::to_string(seed) + ", case " + std::to_string(n));
    if (HasFailure()) break;
  }
}

TEST(Protocol, AnswersByteForByte) {
  quarn::G_BATCH_TEXT_MAX_SIZE = 1000000;
  quarn::Param_read_timeout = 30;
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  ASSERT_EQ(write_login_response_type_and_info_and_flush(w, quarn::RESTYP_LOGIN_SUCCESS), nullptr);
  EXPECT_EQ(sink.Data().size(), 83u);
  // The numbers travel in their signed forms: d2 where Python would pick ce.
  EXPECT_EQ(sink.Data(), Py_bytes("b\"\\x01\" + msgpack.packb({\"server_version_string\": \"0.7.1\", "
                                  "\"server_batch_text_max_size\": 1000000, \"server_read_timeout\": 30})"
                                  ".replace(b\"\\xce\", b\"\\xd2\")"));
  EXPECT_EQ(quarn_test::Python_msgpack_list(sink.Data()), "[1, {'server_version_string': '0.7.1', 'server_batch_text_max_size': 1000000, "
                                    "'server_read_timeout': 30}]");

  sink.Clear();
  ASSERT_EQ(write_login_response_type_and_flush(w, quarn::RESTYP_LOGIN_FAILED), nullptr);
  EXPECT_EQ(sink.Data(), std::string(1, '\0'));
  sink.Clear();
  ASSERT_EQ(write_batch_RC_and_flush(w, -1), nullptr);
  ASSERT_EQ(write_batch_RC_and_flush(w, 0), nullptr);
  EXPECT_EQ(sink.Data(), std::string("\x0e\xff\x0e\x00", 4));

  sink.Clear();
  quarn::Err e = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_BATCH_TOO_LARGE, quarn::ERROR_SESSION_ABORT,
                                  int64_t{41}, int64_t{40});
  e->State = 127;
  ASSERT_EQ(write_quarn_err(w, *e, dict::SA_LOGIN_ID), nullptr);
  EXPECT_TRUE(sink.Data().empty()) << "an error record waits for the end-of-batch record";
  ASSERT_EQ(write_batch_RC_and_flush(w, -1), nullptr);
  const std::string decoded = quarn_test::Python_msgpack_list(sink.Data());
  EXPECT_EQ(decoded.rfind("[12, {'src_file': ", 0), 0u) << decoded;
  EXPECT_NE(decoded.find("'state': 127, 'text': 'Batch is too large. Size is 41 bytes, but max limit is 40 bytes.'"),
            std::string::npos)
      << decoded;
  EXPECT_TRUE(decoded.ends_with("}, 14, -1]")) << decoded;
  // sa gets the backtrace with its addresses; any other login gets it
  // empty, and everything else the same.
  ASSERT_FALSE(e->backtrace.empty());
  EXPECT_NE(decoded.find("'src_backtrace': '"), std::string::npos) << decoded;
  sink.Clear();
  ASSERT_EQ(write_quarn_err(w, *e, dict::SA_LOGIN_ID + 1), nullptr);
  ASSERT_EQ(write_batch_RC_and_flush(w, -1), nullptr);
  const std::string other = quarn_test::Python_msgpack_list(sink.Data());
  EXPECT_NE(other.find("'src_backtrace': '', 'category': "), std::string::npos) << other;
  EXPECT_EQ(other.find("0x"), std::string::npos) << other;
  const size_t cut = decoded.find("'src_backtrace': ");
  EXPECT_EQ(other.substr(0, cut), decoded.substr(0, cut));
  EXPECT_EQ(other.substr(other.find("'category': ")), decoded.substr(decoded.find("'category': ")));

  sink.Fail_after(0);
  msgp::Writer broken(sink);
  EXPECT_NE(write_batch_RC_and_flush(broken, 0), nullptr);
  EXPECT_NE(write_quarn_err(broken, *e, dict::SA_LOGIN_ID), nullptr) << "the kept failure";
}

// ---- The batch reader over a socket pair ----
//
// The test's thread plays the session: it asks for its next message
// (Next), and between two calls a batch "runs".

class Reader_test : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    conn_ = std::make_unique<Server_conn>(sv[0], "peer");
    client_ = sv[1];
    ctx_.Ctx_conn = conn_.get();
    ctx_.Ctx_cancel = quarn::CANCEL_NONE;
    reader_ = std::make_unique<msgp::Reader>(*conn_);
    log_.clear();
    quarn::G_BATCH_TEXT_MAX_SIZE = 100;
    quarn::Param_read_timeout = 30;
    quarn::Set_log_output([this](std::string_view l) {
      std::lock_guard lk(mu_);
      log_ += l;
    });
  }
  void TearDown() override {
    if (queue_) queue_->Close();
    conn_->Close();
    if (queue_) queue_->Join();
    queue_.reset();
    ::close(client_);
    quarn::Set_log_output(nullptr);
  }
  void Start() { queue_ = std::make_unique<Batch_reader>(ctx_, *reader_); }
  // The session ends: the done queue closes, then the connection.
  void End() {
    queue_->Close();
    conn_->Close();
    queue_->Join();
  }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  std::string Log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  // The log is this one line (after its prefix), or empty when it is.
  bool Log_is(const std::string& line) {
    const std::string log = Log();
    if (line.empty()) return log.empty();
    return log.ends_with(line) && log.find('\n') == log.size() - 1;
  }
  // Waits, bounded, until the reader is in phase p (the watchdog wakes the
  // reader task a few milliseconds into a batch).
  bool Wait_phase(Batch_reader::Phase p) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      if (queue_->Phase_now() == p) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool Wait_cancel(int32_t mark) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      if (ctx_.Ctx_cancel.load() == mark) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  quarn::Context ctx_;
  std::unique_ptr<Server_conn> conn_;
  std::unique_ptr<msgp::Reader> reader_;
  int client_ = -1;
  std::unique_ptr<Batch_reader> queue_;
  std::mutex mu_;
  std::string log_;
};

TEST_F(Reader_test, KeepalivesAreSwallowedBatchesHandedOverInOrderThenEof) {
  Start();
  Send(Py_bytes("b\"\\x1e\" + b\"\\x15\" + msgpack.packb(\"select 1\") + b\"\\x1e\\x1e\" + b\"\\x15\" + "
                "msgpack.packb(\"\")"));
  Ch_message m1 = queue_->Next();
  EXPECT_EQ(m1.M_type, CH_MSG_BATCH);
  EXPECT_EQ(m1.M_batch_text, "select 1");
  Ch_message m2 = queue_->Next();
  EXPECT_EQ(m2.M_type, CH_MSG_BATCH);
  EXPECT_EQ(m2.M_batch_text, "");
  ::shutdown(client_, SHUT_WR);
  Ch_message m3 = queue_->Next();
  EXPECT_EQ(m3.M_type, CH_MSG_EOF);
  End();
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_EOF);
  EXPECT_EQ(Log(), "") << "no line without -debug";
}

TEST_F(Reader_test, ProtocolBreaksEndTheReader) {
  struct Case {
    std::string bytes;
    Ch_msg_type_t kind;
    int32_t cancel;
    std::string log;
  };
  const Case cases[] = {
      {"\x64", CH_MSG_FAILURE, quarn::CANCEL_COMMUNICATION, ""},
      {"\x14", CH_MSG_FAILURE, quarn::CANCEL_COMMUNICATION, "server: REQTYP_BATCH expected, got REQTYP_AUTH\n"},
      {"\x07", CH_MSG_FAILURE, quarn::CANCEL_COMMUNICATION, "server: REQTYP_BATCH expected, got REQTYP unknown(7)\n"},
      {"\xc0", CH_MSG_FAILURE, quarn::CANCEL_COMMUNICATION,
       "server: read_request_type() failed: msgp read uint: bad prefix byte 11000000\n"},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    Start();
    Send(c.bytes);
    Ch_message m = queue_->Next();
    EXPECT_EQ(m.M_type, c.kind);
    End();
    EXPECT_EQ(ctx_.Ctx_cancel.load(), c.cancel);
    const std::string log = Log();
    EXPECT_TRUE(c.log.empty() ? log.empty() : log.size() >= c.log.size() &&
                                                  log.compare(log.size() - c.log.size(), c.log.size(), c.log) == 0)
        << log;
  }
}

TEST_F(Reader_test, ATooLargeBatchLeavesTheMarkAlone) {
  Start();
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"x\" * 101)"));
  Ch_message m = queue_->Next();
  EXPECT_EQ(m.M_type, CH_MSG_ERROR);
  ASSERT_NE(m.M_quarn_err, nullptr);
  EXPECT_EQ(m.M_quarn_err->Message_id, quarn::ERROR_BATCH_TOO_LARGE);
  End();
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_NONE);
}

TEST_F(Reader_test, TheStreamEndingInsideABatchIsACommunicationFailure) {
  Start();
  Send(std::string("\x15\xa5" "ab", 4));
  ::shutdown(client_, SHUT_WR);
  Ch_message m = queue_->Next();
  EXPECT_EQ(m.M_type, CH_MSG_FAILURE);
  End();
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_COMMUNICATION);
  EXPECT_NE(Log().find("server: read_batch_text() failed: "), std::string::npos) << Log();
}

TEST_F(Reader_test, SilenceBeyondTheReadTimeoutEndsTheSession) {
  quarn::Param_read_timeout = 1;
  Start();
  Ch_message m = queue_->Next();
  EXPECT_EQ(m.M_type, CH_MSG_FAILURE);
  End();
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_TIMEOUT);
  EXPECT_NE(Log().find("server: read_request_type() failed: read tcp: i/o timeout"), std::string::npos) << Log();
}

// While a batch runs the reader task reads: keepalives re-arm the deadline
// (the batch outlives three read time-outs), the next batch waits for the
// session, which takes it in order when its batch ends.
TEST_F(Reader_test, ARunningBatchIsWatchedKeepalivesHoldItAndTheNextBatchWaits) {
  quarn::Param_read_timeout = 1;
  Start();
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"first\")"));
  ASSERT_EQ(queue_->Next().M_batch_text, "first");
  ASSERT_TRUE(Wait_phase(Batch_reader::WATCHED));
  for (int i = 0; i < 15; ++i) {
    Send("\x1e");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_NONE);
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"second\") + b\"\\x15\" + msgpack.packb(\"third\")"));
  ASSERT_TRUE(Wait_phase(Batch_reader::HELD));
  Ch_message m = queue_->Next();
  EXPECT_EQ(m.M_type, CH_MSG_BATCH);
  EXPECT_EQ(m.M_batch_text, "second");
  EXPECT_EQ(queue_->Next().M_batch_text, "third");
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_NONE);
  EXPECT_EQ(Log(), "");
}

// Requests that came with the login, given back to the connection by the
// login waiter, are read before anything in the socket, also by the task
// that watches a running batch: the next batch is held though the reader's
// own buffer is empty and the socket has nothing.
TEST_F(Reader_test, BytesGivenBackWithTheLoginAreReadWhileABatchRuns) {
  // A first request of exactly the reader's 4,096-byte buffer.
  const std::string first = "\x15\xda\x0f\xfc" + std::string(4092, 'x');
  const std::string second = Py_bytes("b\"\\x15\" + msgpack.packb(\"second\")");
  conn_->Give_back(first + second);
  quarn::G_BATCH_TEXT_MAX_SIZE = 4092;
  Start();
  Ch_message m = queue_->Next();
  ASSERT_EQ(m.M_type, CH_MSG_BATCH);
  EXPECT_EQ(m.M_batch_text.size(), 4092u);
  EXPECT_EQ(reader_->Buffered(), 0u);
  ASSERT_TRUE(Wait_phase(Batch_reader::HELD)) << "the second batch, read while the first runs";
  EXPECT_EQ(queue_->Next().M_batch_text, "second");
  EXPECT_EQ(Log(), "");
}

// What the client sends while a batch runs reaches the batch through the
// mark: a cancel (3, no log line), its silence beyond the read time-out
// (2), the end of the stream (1); the session then gets the message that
// ends the reading when it asks for its next one.
TEST_F(Reader_test, ACancelSilenceOrEndOfStreamDuringABatchMarksIt) {
  struct Case {
    std::string bytes;  // sent once the task watches; "eof": the client stops writing
    int32_t mark;
    Ch_msg_type_t kind;
    std::string log;
  };
  const Case cases[] = {
      {"\x64", quarn::CANCEL_COMMUNICATION, CH_MSG_FAILURE, ""},
      {"", quarn::CANCEL_TIMEOUT, CH_MSG_FAILURE, "server: read_request_type() failed: read tcp: i/o timeout\n"},
      {"eof", quarn::CANCEL_EOF, CH_MSG_EOF, ""},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    quarn::Param_read_timeout = 1;
    Start();
    Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"select 1\")"));
    ASSERT_EQ(queue_->Next().M_type, CH_MSG_BATCH);
    ASSERT_TRUE(Wait_phase(Batch_reader::WATCHED));
    if (c.bytes == "eof")
      ::shutdown(client_, SHUT_WR);
    else if (!c.bytes.empty())
      Send(c.bytes);
    EXPECT_TRUE(Wait_cancel(c.mark)) << c.mark;
    EXPECT_EQ(queue_->Next().M_type, c.kind);
    End();
    EXPECT_TRUE(Log_is(c.log)) << Log();
  }
}

// The session takes the reading back from a watching task that has read
// nothing, and reads the next request itself.
TEST_F(Reader_test, TheSessionTakesTheReadingBackAtTheEndOfABatch) {
  Start();
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"a\")"));
  ASSERT_EQ(queue_->Next().M_batch_text, "a");
  ASSERT_TRUE(Wait_phase(Batch_reader::WATCHED));
  Ch_message m;
  std::thread session([&] { m = queue_->Next(); });
  ASSERT_TRUE(Wait_phase(Batch_reader::OWNED));
  Send(Py_bytes("b\"\\x1e\" + b\"\\x15\" + msgpack.packb(\"b\")"));
  session.join();
  EXPECT_EQ(m.M_type, CH_MSG_BATCH);
  EXPECT_EQ(m.M_batch_text, "b");
  EXPECT_EQ(Log(), "");
}

TEST_F(Reader_test, WhenTheSessionEndsAHeldTextIsDropped) {
  Start();
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"select 1\")"));
  ASSERT_EQ(queue_->Next().M_type, CH_MSG_BATCH);
  // The next text arrives while the batch runs; the session ends instead
  // of asking for it: the text is dropped, the mark untouched.
  Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"select 2\")"));
  ASSERT_TRUE(Wait_phase(Batch_reader::HELD));
  End();
  EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_NONE);
  EXPECT_EQ(Log(), "");
}

}  // namespace

namespace {

// The session ending on its own after a batch, while nobody waits for the
// client's next request or while the task does: the read of that request
// fails on the closed connection (mark 3, one log line), not the client's
// end of stream.
TEST_F(Reader_test, TheSessionClosingTheConnectionIsAFailure) {
  for (const bool watched : {false, true}) {
    TearDown();
    SetUp();
    Start();
    Send(Py_bytes("b\"\\x15\" + msgpack.packb(\"select 1\")"));
    ASSERT_EQ(queue_->Next().M_type, CH_MSG_BATCH);
    if (watched) {
      ASSERT_TRUE(Wait_phase(Batch_reader::WATCHED));
    }
    End();
    EXPECT_EQ(ctx_.Ctx_cancel.load(), quarn::CANCEL_COMMUNICATION) << watched;
    EXPECT_TRUE(Log_is("server: read_request_type() failed: read tcp peer: use of closed network connection\n"))
        << watched << Log();
  }
}

}  // namespace
