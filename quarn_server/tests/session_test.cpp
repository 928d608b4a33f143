// The session handler in this process, over real TCP connections to a
// listener on a free loopback port, with the real catalogue (a fresh
// instance directory), journals, lock manager and worker slots.  The
// parser is the real one; the statement walk, its emission and the chain
// runner are stand-ins: every statement becomes one hand-made instruction
// that the stand-in runner acts on (PRINT sends a message, SLEEP polls the
// cancel state, BEGIN and COMMIT TRANSACTION move the transaction count,
// THROW raises the error the test staged, RETURN returns 7).
//
// The client is raw: requests are bytes made with the msgp writer, answers
// are read item by item, and one whole conversation is checked by Python's
// msgpack.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_msgpack_peer.h"
#include "ast/constants_token_category.h"
#include "ast/parser_base.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/worker.h"
#include "deco/decorator_base.h"
#include "dict/dict.h"
#include "hashing/hashing.h"
#include "lk/lock_manager.h"
#include "msgp/reader.h"
#include "msgp/writer.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "platform/thread.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"
#include "quarn_server/batch_road.h"
#include "quarn_server/listener.h"
#include "quarn_server/login_gate.h"
#include "quarn_server/protocol.h"
#include "quarn_server/session.h"

namespace {

using namespace std::chrono_literals;
using namespace quarn_server;

constexpr const char* SA_PASSWORD = "pw-of-the-session-tests";

// ---- The hand-made road ----

std::mutex g_mu;
std::vector<std::unique_ptr<quarn::Basicblock>> g_blocks;  // every batch's block, kept until the suite ends
quarn::Err g_throw;                                         // what THROW raises
std::vector<const void*> g_wcaches;                         // the write cache each run saw
std::condition_variable g_cv;
int g_sleeping = 0;  // SLEEPs polling right now
std::atomic<int> g_sleep_ms{30000};  // how long a SLEEP runs unless cancelled

quarn::Err Standin_walk(deco::Decorator& d, ast::Tokener) {
  auto b = std::make_unique<quarn::Basicblock>();
  d.Basicblock_first = b.get();
  std::lock_guard lk(g_mu);
  g_blocks.push_back(std::move(b));
  return nullptr;
}

void Standin_emit(const ast::Dictionary_LABEL&, ast::Tokener first, quarn::Basicblock* b) {
  for (ast::Tokener t = first; t != nullptr; t = t->Next())
    b->Bb_instr3ac_list.push_back(quarn::New_instr3ac(t->Tok_batch_line.No, 0, t->Tok_category, {}));
}

std::pair<int64_t, quarn::Err> Standin_run(quarn::Context* ctx, quarn::Basicblock* b) {
  {
    std::lock_guard lk(g_mu);
    g_wcaches.push_back(ctx->Ctx_wcache.get());
  }
  for (const auto& i : b->Bb_instr3ac_list) {
    switch (i.Code) {
      case ast::TOK_STMT_PRINT:
        if (quarn::Err e = ctx->Send_MESSAGE("printed at line %d", static_cast<int64_t>(i.Batch_line_no)))
          return {0, e};
        break;
      case ast::TOK_STMT_SLEEP: {
        {
          std::lock_guard lk(g_mu);
          ++g_sleeping;
          g_cv.notify_all();
        }
        quarn::Err e;
        // A long-running block: it polls the cancel state as the machine
        // does between blocks and per row (bounded, so a fault cannot hang),
        // and ends early once the shutdown flag is set.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_sleep_ms.load());
             !e && !quarn::Server_shutdown_flag_is_set() && std::chrono::steady_clock::now() < until;) {
          e = ctx->Check_keepalive();
          if (!e) std::this_thread::sleep_for(2ms);
        }
        std::lock_guard lk(g_mu);
        --g_sleeping;
        if (e) return {0, e};
        break;
      }
      case ast::TOK_STMT_BEGIN_TRANSACTION:
        ++ctx->Ctx_trancount;
        break;
      case ast::TOK_STMT_COMMIT_TRANSACTION:
        ctx->Ctx_trancount = 0;
        break;
      case ast::TOK_STMT_THROW: {
        std::lock_guard lk(g_mu);
        return {0, g_throw};
      }
      case ast::TOK_STMT_RETURN:
        return {7, nullptr};
      default:
        break;
    }
  }
  return {0, nullptr};
}

// ---- The raw client ----

std::string Bytes(const std::function<void(msgp::Writer&)>& f) {
  platform::Memory_sink sink;
  msgp::Writer w(sink);
  f(w);
  (void)w.Flush();
  return sink.Data();
}

std::string Login_request(const std::string& name, const std::string& password,
                          const std::vector<std::string>& true_options = {}) {
  return Bytes([&](msgp::Writer& w) {
    w.WriteUint8(quarn::REQTYP_AUTH);
    w.WriteMapHeader(static_cast<uint32_t>(2 + true_options.size()));
    w.WriteString("login_name");
    w.WriteString(name);
    w.WriteString("password");
    w.WriteString(password);
    for (const auto& o : true_options) {
      w.WriteString(o);
      w.WriteBool(true);
    }
  });
}

std::string Batch_request(const std::string& text) {
  return Bytes([&](msgp::Writer& w) {
    w.WriteUint8(quarn::REQTYP_BATCH);
    w.WriteString(text);
  });
}

class Raw_client {
 public:
  explicit Raw_client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Every read is bounded: a server that fails to answer fails the test.
    timeval tv{20, 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    stream_ = std::make_unique<platform::Fd_stream>(fd_);
    reader_ = std::make_unique<msgp::Reader>(*stream_);
  }
  ~Raw_client() { ::close(fd_); }
  bool Connected() const { return connected_; }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void End_writing() { ::shutdown(fd_, SHUT_WR); }

  // Everything the server sends until it closes (bounded by the time-out).
  std::string Read_to_end() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = n == 0;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // Whether the server closed the connection (after all it sent was read).
  bool Closed_by_server() {
    if (!Read_to_end().empty()) return false;
    return closed_;
  }

  msgp::Reader& R() { return *reader_; }
  int Code() {
    auto [c, e] = reader_->ReadUint8();
    return e ? -1 : c;
  }
  // Logs in; false when the answer is not response 1 with its map.
  bool Login(const std::string& name = "sa", const std::string& password = SA_PASSWORD,
             const std::vector<std::string>& options = {}) {
    Send(Login_request(name, password, options));
    if (Code() != quarn::RESTYP_LOGIN_SUCCESS) return false;
    auto [n, e] = reader_->ReadMapHeader();
    if (e || n != 3) return false;
    for (uint32_t i = 0; i < 2 * n; ++i)
      if (reader_->ReadSimpleType().second) return false;
    return true;
  }
  // The error map, values as text.
  std::map<std::string, std::string> Error_map() {
    std::map<std::string, std::string> m;
    auto [n, e] = reader_->ReadMapHeader();
    if (e) return m;
    for (uint32_t i = 0; i < n; ++i) {
      auto [k, ke] = reader_->ReadString();
      auto [v, ve] = reader_->ReadSimpleType();
      if (ke || ve) return m;
      if (auto* s = std::get_if<std::string>(&v)) m[k] = *s;
      else if (auto* i64 = std::get_if<int64_t>(&v)) m[k] = std::to_string(*i64);
      else if (auto* i8 = std::get_if<int8_t>(&v)) m[k] = std::to_string(*i8);
      else if (auto* i16 = std::get_if<int16_t>(&v)) m[k] = std::to_string(*i16);
      else if (auto* i32 = std::get_if<int32_t>(&v)) m[k] = std::to_string(*i32);
      else if (auto* u8 = std::get_if<uint8_t>(&v)) m[k] = std::to_string(*u8);
      else m[k] = "?";
    }
    return m;
  }
  // A batch's answers as lines: "message <text>", "error <message> state <n>",
  // "end <rc>"; stops after the end record.
  std::string Answers() {
    std::string out;
    for (;;) {
      const int c = Code();
      switch (c) {
        case quarn::RESTYP_MESSAGE: {
          auto [s, e] = reader_->ReadString();
          out += "message " + s + "\n";
          if (e) return out + "broken";
          break;
        }
        case quarn::RESTYP_ERROR: {
          auto m = Error_map();
          out += "error " + m["message"] + " state " + m["state"] + "\n";
          break;
        }
        case quarn::RESTYP_BATCH_END: {
          auto [rc, e] = reader_->ReadInt64();
          return out + (e ? "broken" : "end " + std::to_string(rc));
        }
        default:
          return out + "code " + std::to_string(c);
      }
    }
  }
  std::string Run(const std::string& text) {
    Send(Batch_request(text));
    return Answers();
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::unique_ptr<platform::Fd_stream> stream_;
  std::unique_ptr<msgp::Reader> reader_;
};

// ---- The server in this process ----

class Session_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [cwd, ce] = platform::Working_directory();
    ASSERT_FALSE(ce);
    old_cwd_ = cwd;
    auto [dir, te] = platform::Make_temp_directory("/tmp/quarn_session_test_");
    ASSERT_FALSE(te);
    dir_ = dir;
    ASSERT_FALSE(platform::Change_directory(dir_));
    quarn::Set_log_output([](std::string_view l) {
      std::lock_guard lk(log_mu_);
      log_ += l;
    });
    ::setenv("QUARN_SA_PASSWORD", SA_PASSWORD, 1);
    dict::Install_master_db(dict::MASTER, "sess", "en_ci_ai", "en-us", "");
    ::unsetenv("QUARN_SA_PASSWORD");
    dict::MASTER.Open();
    dict::MASTER.Load_dict_from_master_db();
    quarn::G_SERVER_DEFAULT_COLLATION =
        dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_COLLATION);
    quarn::G_SERVERNAME = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_SERVERNAME);
    if (cache::GPAGE_CACHE.Total_pages() == 0) cache::GPAGE_CACHE.Init_for_testing(64);
    cache::WORKERS_JOURNALS.Initialize();
    static const bool once = [] {
      // A lock wait times out after 30 ticks of 10 ms.
      lk::G_LOCK_MANAGER.Initialize(10ms, 30);
      cache::G_WORKER_QUEUE.Initialize(8);
      return true;
    }();
    (void)once;
    Wacf_all_AST = Standin_walk;
    Instr_walk_all_AST = Standin_emit;
    Execute_basicblocks_all = Standin_run;

    listener_ = new Tcp_listener;
    ASSERT_EQ(listener_->Listen("127.0.0.1:0"), nullptr);
    port_ = static_cast<uint16_t>(listener_->Port());
    stop_ = false;
    accept_ = std::thread([] {
      for (;;) {
        Accept_result r = listener_->Accept();
        if (stop_) return;
        if (!r.conn) continue;
        {
          std::lock_guard lk(sessions_mu_);
          ++sessions_;
        }
        std::thread([c = std::move(r.conn)]() mutable {
          Handle_session(std::move(c));
          std::lock_guard lk(sessions_mu_);
          --sessions_;
          sessions_cv_.notify_all();
        }).detach();
      }
    });
  }

  static void TearDownTestSuite() {
    stop_ = true;
    { Raw_client wake(port_); }  // the accept loop sees the flag
    accept_.join();
    delete listener_;
    Install_batch_road();
    quarn::Set_log_output(nullptr);
    dict::MASTER.Close();
    (void)platform::Change_directory(old_cwd_);
    (void)platform::Remove_all(dir_);
    std::lock_guard lk(g_mu);
    g_blocks.clear();
  }

  void SetUp() override {
    quarn::Param_read_timeout = 30;
    g_sleep_ms = 30000;
    quarn::G_BATCH_TEXT_MAX_SIZE = 1000000;
    // Each test's log lines start a run of their own.
    End_log_runs();
    std::lock_guard lk(log_mu_);
    log_.clear();
  }
  // Every session of the test has ended, and its worker slot is back.
  void TearDown() override {
    std::unique_lock lk(sessions_mu_);
    EXPECT_TRUE(sessions_cv_.wait_for(lk, 30s, [] { return sessions_ == 0; })) << "a session did not end";
    EXPECT_EQ(cache::G_WORKER_QUEUE.Workers_in_use(), 0u);
  }

  static void Stage_throw(quarn::Severity_id_t severity, quarn::State_t state = 1) {
    quarn::Err e = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET,
                                    severity);
    e->State = state;
    std::lock_guard lk(g_mu);
    g_throw = e;
  }
  static std::string Log() {
    std::lock_guard lk(log_mu_);
    return log_;
  }
  // Waits (bounded) until a SLEEP of a session polls.
  static bool Wait_sleeping() {
    std::unique_lock lk(g_mu);
    return g_cv.wait_for(lk, 20s, [] { return g_sleeping > 0; });
  }

  static inline std::string old_cwd_, dir_;
  static inline Tcp_listener* listener_ = nullptr;
  static inline uint16_t port_ = 0;
  static inline std::atomic<bool> stop_{false};
  static inline std::thread accept_;
  static inline std::mutex sessions_mu_;
  static inline std::condition_variable sessions_cv_;
  static inline int sessions_ = 0;
  static inline std::mutex log_mu_;
  static inline std::string log_;
};

TEST_F(Session_test, AWholeConversationAsAMessagePackPeerReadsIt) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Connected());
  // Login, a batch of two PRINTs and one that returns 7, then the end of
  // the stream: the session answers both batches, then closes.
  c.Send(Login_request("SA", SA_PASSWORD) + Batch_request("print 1\nprint 2") + Batch_request("return 7"));
  c.End_writing();
  const std::string all = c.Read_to_end();
  EXPECT_EQ(quarn_test::Python_msgpack_list(all),
            "[1, {'server_version_string': '0.7.1', 'server_batch_text_max_size': 1000000, "
            "'server_read_timeout': 30}, 11, 'printed at line 1', 11, 'printed at line 2', 14, 0, 14, 7]");
  EXPECT_EQ(Log(), "") << "an end of stream between batches logs nothing";
}

TEST_F(Session_test, AFailedLoginIsOneZeroByteAndLogsNameAndPeerNeverThePassword) {
  Raw_client c(port_);
  c.Send(Login_request("Sa", "not-the-password"));
  EXPECT_EQ(c.Read_to_end(), std::string(1, '\0'));
  const std::string log = Log();
  EXPECT_NE(log.find("server: login \"sa\" from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("server: FATAL_COMMUNICATION_FAILURE, connection closed."), std::string::npos) << log;
  EXPECT_EQ(log.find("not-the-password"), std::string::npos) << log;
}

// A thread the host refuses costs the login that needed it, answered with
// response 0: its session's own (asked for by the login thread that checked
// it) or its reader task's; the next login is served.
TEST_F(Session_test, AThreadTheHostRefusesCostsTheLoginThatNeededIt) {
  struct Case {
    const char* what;
    bool from_a_login_thread;
  } cases[] = {
      {"the session's own thread", true},
      {"its reader task's thread", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Refuse_thread_starts_for_testing(1);
    if (c.from_a_login_thread) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      const std::string req = Login_request("sa", SA_PASSWORD);
      ASSERT_EQ(::send(sv[1], req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
      // No login thread runs here: the login runs on this one.
      Begin_login(std::make_unique<Server_conn>(sv[0], "peer"));
      char got[2];
      EXPECT_EQ(::recv(sv[1], got, sizeof got, 0), 1);
      EXPECT_EQ(got[0], '\0');
      ::close(sv[1]);
    } else {
      Raw_client cl(port_);
      cl.Send(Login_request("sa", SA_PASSWORD));
      EXPECT_EQ(cl.Read_to_end(), std::string(1, '\0'));
    }
    platform::Refuse_thread_starts_for_testing(0);
    const std::string log = Log();
    EXPECT_NE(log.find("refused, no thread for its session: thread: Resource temporarily unavailable"),
              std::string::npos)
        << log;
  }
  Raw_client ok(port_);
  ok.Send(Login_request("sa", SA_PASSWORD) + Batch_request("return 7"));
  ok.End_writing();
  const std::string all = ok.Read_to_end();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], '\1') << "served";
  // (Every slot is back by the end: TearDown.)
}

TEST_F(Session_test, AnOversizedLoginIsRefusedBeforeItsBodyIsRead) {
  // Only headers are sent: a server that tried to take the declared body
  // would wait for it and never answer.
  const std::string huge_str("\xdb\xff\xff\xff\xf0", 5);
  const std::string login = std::string("\x14\x81", 2);
  const std::string cases[] = {
      std::string("\x14\xdf\xff\xff\xff\xff", 6),                    // 4294967295 entries
      login + huge_str,                                                  // a huge key
      login + "\xa8password" + huge_str,                                 // a huge password
      login + "\xaalogin_name" + std::string("\xda\x10\x01", 3),         // 4097 bytes of name
  };
  for (const auto& bytes : cases) {
    Raw_client c(port_);
    c.Send(bytes);
    EXPECT_EQ(c.Read_to_end(), std::string(1, '\0'));
  }
  EXPECT_NE(Log().find("above limit"), std::string::npos) << Log();
}

TEST_F(Session_test, CutFramesCloseWithoutAnAnswer) {
  {
    Raw_client c(port_);  // the login map ends inside a key
    c.Send(std::string("\x14\x82\xaalogin_", 9));
    c.End_writing();
    EXPECT_TRUE(c.Closed_by_server());
  }
  {
    Raw_client c(port_);  // a batch text shorter than its header says
    ASSERT_TRUE(c.Login());
    c.Send(std::string("\x15\xa5" "ab", 4));
    c.End_writing();
    EXPECT_TRUE(c.Closed_by_server());
  }
  const std::string log = Log();
  EXPECT_NE(log.find("server: read_auth_message() failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("server: read_batch_text() failed: "), std::string::npos) << log;
}

TEST_F(Session_test, KeepalivesHoldAnIdleSessionAndSilenceEndsIt) {
  quarn::Param_read_timeout = 1;
  Raw_client c(port_);
  ASSERT_TRUE(c.Login());
  // Three times the time-out, a keepalive every 200 ms.
  for (int i = 0; i < 15; ++i) {
    c.Send("\x1e");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(c.Run("print 1"), "message printed at line 1\nend 0");
  // Then nothing: the session closes without writing.
  EXPECT_TRUE(c.Closed_by_server());
  EXPECT_NE(Log().find("server: read_request_type() failed: read tcp: i/o timeout"), std::string::npos) << Log();
}

TEST_F(Session_test, ACancelEndsARunningBatchAndTheSession) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Login());
  c.Send(Batch_request("sleep 60"));
  ASSERT_TRUE(Wait_sleeping());
  c.Send("\x64");
  EXPECT_EQ(c.Answers(), "error ERROR_CANCEL_BY_COMMUNICATION_FAILURE state 127\nend -1");
  EXPECT_TRUE(c.Closed_by_server());
}

// A cancel between batches ends the session without an answer; only the
// communication-failure line is logged.
TEST_F(Session_test, ACancelWhileIdleEndsTheSession) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Login());
  EXPECT_EQ(c.Run("print 1"), "message printed at line 1\nend 0");
  c.Send("\x64");
  EXPECT_TRUE(c.Closed_by_server());
  const std::string log = Log();
  EXPECT_NE(log.find("server: FATAL_COMMUNICATION_FAILURE, connection closed."), std::string::npos) << log;
  EXPECT_EQ(log.find("read_request_type"), std::string::npos) << log;
}

// A batch that runs longer than the read time-out: keepalives sent while
// it runs hold the session, and a batch sent meanwhile runs after it; with
// no keepalive the batch fails at its next check (1484) and the session
// ends.
TEST_F(Session_test, KeepalivesHoldALongBatchAndSilenceEndsIt) {
  quarn::Param_read_timeout = 1;
  g_sleep_ms = 2500;
  {
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    c.Send(Batch_request("sleep 60"));
    ASSERT_TRUE(Wait_sleeping());
    for (int i = 0; i < 15; ++i) {
      c.Send("\x1e");
      std::this_thread::sleep_for(200ms);
      if (i == 3) c.Send(Batch_request("print 1"));
    }
    EXPECT_EQ(c.Answers(), "end 0");
    EXPECT_EQ(c.Answers(), "message printed at line 1\nend 0");
  }
  {
    g_sleep_ms = 30000;
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    c.Send(Batch_request("sleep 60"));
    EXPECT_EQ(c.Answers(), "error ERROR_CANCEL_BY_TIMEOUT state 127\nend -1");
    EXPECT_TRUE(c.Closed_by_server());
  }
}

TEST_F(Session_test, TheClientGoingAwayEndsARunningBatch) {
  {
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    c.Send(Batch_request("sleep 60"));
    ASSERT_TRUE(Wait_sleeping());
  }  // closed: the batch fails at its next poll; the records cannot be written
}

TEST_F(Session_test, ErrorReach) {
  // A parser error: state 127, and the session ends.
  {
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    const std::string a = c.Run("selec 1");
    EXPECT_TRUE(a.ends_with(" state 127\nend -1")) << a;
    EXPECT_TRUE(c.Closed_by_server());
  }
  // Severity 100 while running ends the batch only; the next one runs.
  {
    Stage_throw(quarn::ERROR_BATCH_ABORT);
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.Run("print 1\nthrow 50001, 'x', 1\nprint 3"),
              "message printed at line 1\nerror ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET state 1\nend -1");
    EXPECT_EQ(c.Run("print 1"), "message printed at line 1\nend 0");
  }
  // Severity 101 gets state 127 and ends the session; so does a state of
  // 127 given by the statement itself, at severity 100.
  for (auto [severity, state] : {std::pair{quarn::ERROR_SESSION_ABORT, 1u}, {quarn::ERROR_BATCH_ABORT, 127u}}) {
    Stage_throw(severity, state);
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    EXPECT_EQ(c.Run("throw 50001, 'x', 1"), "error ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET state 127\nend -1");
    EXPECT_TRUE(c.Closed_by_server());
  }
  // A batch text over the limit (only its header sent): 1479, state 127.
  {
    quarn::G_BATCH_TEXT_MAX_SIZE = 100;
    Raw_client c(port_);
    ASSERT_TRUE(c.Login());
    c.Send(std::string("\x15\xd9\x65", 3));
    EXPECT_EQ(c.Answers(), "error ERROR_BATCH_TOO_LARGE state 127\nend -1");
    EXPECT_TRUE(c.Closed_by_server());
  }
}

TEST_F(Session_test, ParseOnlyAndNoExecCompileWithoutRunning) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Login("sa", SA_PASSWORD, {"opt_no_exec", "opt_no_cf"}));
  EXPECT_EQ(c.Run("print 1\nreturn 7"), "end 0");
  EXPECT_EQ(c.Run("selec 1").ends_with("state 127\nend -1"), true);
}

TEST_F(Session_test, SetParseonlyHoldsFromBatchToBatch) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Login());
  EXPECT_EQ(c.Run("set parseonly on"), "end 0");
  EXPECT_EQ(c.Run("print 1\nreturn 7"), "end 0");
  EXPECT_EQ(c.Run("set parseonly off\nprint 2"), "message printed at line 2\nend 0");
  EXPECT_EQ(c.Run("print 1"), "message printed at line 1\nend 0");
}

// The shutdown flag set while a batch runs: the batch ends normally, its
// records are sent, then the session ends before taking another message.
TEST_F(Session_test, TheShutdownFlagEndsASessionAfterItsBatch) {
  Raw_client c(port_);
  ASSERT_TRUE(c.Login());
  c.Send(Batch_request("sleep 60\nprint 2"));
  ASSERT_TRUE(Wait_sleeping());
  quarn::Set_server_shutdown_flag();
  c.Send(Batch_request("print 1"));  // never run
  EXPECT_EQ(c.Answers(), "message printed at line 2\nend 0");
  EXPECT_TRUE(c.Closed_by_server());
  quarn::G_server_shutdown_flag.store(0);  // for the other tests of this process
}

TEST_F(Session_test, ATransactionKeepsItsLocksAndWriteCacheUntilItEnds) {
  {
    std::lock_guard lk(g_mu);
    g_wcaches.clear();
  }
  Raw_client a(port_);
  ASSERT_TRUE(a.Login());
  EXPECT_EQ(a.Run("begin transaction"), "end 0");
  EXPECT_EQ(a.Run("create database lockdb"), "end 0");  // its exclusive lock stays with the transaction
  {
    Raw_client b(port_);
    ASSERT_TRUE(b.Login());
    EXPECT_EQ(b.Run("create database lockdb"), "error ERROR_LOCKING_TIMEOUT state 127\nend -1");
    EXPECT_TRUE(b.Closed_by_server());
  }
  EXPECT_EQ(a.Run("commit transaction"), "end 0");
  {
    Raw_client b(port_);
    ASSERT_TRUE(b.Login());
    EXPECT_EQ(b.Run("create database lockdb"), "end 0");
  }
  std::lock_guard lk(g_mu);
  ASSERT_GE(g_wcaches.size(), 3u);
  EXPECT_NE(g_wcaches[0], nullptr);
  EXPECT_EQ(g_wcaches[1], g_wcaches[0]) << "one write cache for the whole transaction";
  EXPECT_EQ(g_wcaches[2], g_wcaches[0]);
}

TEST_F(Session_test, AnErrorAbandonsTheOpenTransactionAndReleasesItsLocks) {
  Stage_throw(quarn::ERROR_BATCH_ABORT);
  Raw_client a(port_);
  ASSERT_TRUE(a.Login());
  EXPECT_EQ(a.Run("begin transaction"), "end 0");
  EXPECT_EQ(a.Run("create database lockdb2"), "end 0");
  EXPECT_EQ(a.Run("throw 50001, 'x', 1"), "error ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET state 1\nend -1");
  Raw_client b(port_);
  ASSERT_TRUE(b.Login());
  EXPECT_EQ(b.Run("create database lockdb2"), "end 0") << "the locks went with the transaction";
  // The session that failed goes on, outside any transaction.
  EXPECT_EQ(a.Run("print 1"), "message printed at line 1\nend 0");
}

// Whether the count of logins waiting for a slot reaches `n` (bounded).
bool Waiters_reach(size_t n) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (G_SLOT_WAITERS.Count() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// With every worker slot taken, a login waits for one in its turn; beyond
// the bound of waiters it is refused at once (response 0), the run of
// refusals summarised in the log; a waiter whose client hangs up leaves
// its place, and one that waits the read time-out is refused.
TEST_F(Session_test, LoginsWaitingForASlotAreBoundedServedInTurnAndLeaveWhenTheirClientGoes) {
  const size_t saved = G_SLOT_WAITERS.Capacity();
  G_SLOT_WAITERS.Set_capacity(2);
  std::vector<std::unique_ptr<Raw_client>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(std::make_unique<Raw_client>(port_));
    ASSERT_TRUE(holders.back()->Login()) << i;
  }
  auto first = std::make_unique<Raw_client>(port_);
  first->Send(Login_request("sa", SA_PASSWORD));
  ASSERT_TRUE(Waiters_reach(1));
  Raw_client second(port_);
  second.Send(Login_request("sa", SA_PASSWORD));
  ASSERT_TRUE(Waiters_reach(2));
  for (int i = 0; i < 2; ++i) {
    Raw_client c(port_);
    c.Send(Login_request("sa", SA_PASSWORD));
    EXPECT_EQ(c.Code(), quarn::RESTYP_LOGIN_FAILED);
    EXPECT_TRUE(c.Closed_by_server());
  }
  // The first's client goes: its place with it.
  first.reset();
  ASSERT_TRUE(Waiters_reach(1));
  // A newcomer waits, with a read time-out of 1 s (the idle sessions keep
  // the deadlines they armed before).
  quarn::Param_read_timeout = 1;
  Raw_client third(port_);
  third.Send(Login_request("sa", SA_PASSWORD));
  ASSERT_TRUE(Waiters_reach(2));
  // A slot freed goes to the one that came first.
  holders.pop_back();
  EXPECT_EQ(second.Code(), quarn::RESTYP_LOGIN_SUCCESS);
  ASSERT_TRUE(Waiters_reach(1));
  // The newcomer had no slot within its second.
  EXPECT_EQ(third.Code(), quarn::RESTYP_LOGIN_FAILED);
  EXPECT_TRUE(third.Closed_by_server());
  EXPECT_EQ(G_SLOT_WAITERS.Count(), 0u);
  const std::string log = Log();
  for (const char* line : {"refused: 2 logins are waiting for a worker slot, as many as may wait\n",
                           "server: 2 logins in a row refused, the last \"sa\" from 127.0.0.1:",
                           "server: a login may wait for a worker slot again, after 2 refused in a row\n",
                           "refused: no worker slot became free within 1 s\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  G_SLOT_WAITERS.Set_capacity(saved);
}

// A login other than sa, with a user in a database of its own, which then
// admits only sa and its dbo.
TEST_F(Session_test, ChecksAfterCompilingEndTheBatchOnlyAndNoCfIsForSaAlone) {
  quarn::Context sa;
  sa.Ctx_login_id = dict::SA_LOGIN_ID;
  sa.Ctx_login_name_for_info = "sa";
  auto [hash, he] = hashing::Generate_hash_from_password("bob-password");
  ASSERT_EQ(he, nullptr);
  ASSERT_EQ(dict::MASTER.Add_sysdatabase(sa, "rdb"), nullptr);
  ASSERT_EQ(dict::MASTER.Add_syslogin(sa, "bob", dict::Login_params{"bob", hash, "rdb", "en-us", ""}), nullptr);
  ASSERT_EQ(dict::MASTER.Add_sysprincipal_user(sa, "rdb", "bob", "bob"), nullptr);
  {
    Raw_client c(port_);
    ASSERT_TRUE(c.Login("bob", "bob-password", {"opt_no_cf"}));
    EXPECT_EQ(c.Run("print 1"), "error ERROR_NO_CF_ONLY_FOR_SA state 127\nend -1");
    EXPECT_TRUE(c.Closed_by_server());
  }
  ASSERT_EQ(dict::MASTER.Change_sysdatabase(sa, "rdb", dict::Database_params{"", "", "", "restricted_user"}), nullptr);
  Raw_client c(port_);
  ASSERT_TRUE(c.Login("bob", "bob-password"));
  EXPECT_EQ(c.Run("create role r1"), "error ERROR_DB_ACCESS_FAILURE_SA_OR_DBO_ONLY state 1\nend -1");
  EXPECT_EQ(c.Run("print 1"), "message printed at line 1\nend 0");
}

// Severity 102 stops the process, with status 1 and "SERVER ABORT" in the
// log (the log goes to standard error in the child).
TEST_F(Session_test, SeverityServerAbortStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quarn::Set_log_output(nullptr);
        Stage_throw(quarn::ERROR_SERVER_ABORT);
        Raw_client c(port_);
        // One batch answered first: by then the session has opened its
        // journal, which the removal below would otherwise race with.
        if (c.Login() && c.Run("print 1") == "message printed at line 1\nend 0") {
          // This child never reaches the suite's tear-down: its instance
          // directory goes now (what is open stays usable).
          (void)platform::Remove_all(dir_);
          c.Send(Batch_request("throw 50001, 'x', 1"));
        }
        (void)c.Read_to_end();
        std::this_thread::sleep_for(20s);  // the session ends the process first
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "SERVER ABORT");
}

}  // namespace
