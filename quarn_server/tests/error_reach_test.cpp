// How far an error reaches, through real SQL against the server process:
// an error while compiling (parse, binding) gets state 127 and ends the
// session; an error at severity 100 while running ends the batch only, and
// takes the open transaction (its rows and its locks) with it; a THROW
// with state 127 ends the session; a cancel request during a running
// statement is severity 101: state 127, and the session ends.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "quarnlib/session.h"
#include "quarnlib/tcp.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;
using Rows = std::vector<std::vector<std::string>>;

// One instance and one server process for the whole suite (each test on
// a database of its own): the process is started once.
class Error_reach : public quarn_server_test::Suite_server_test {
 protected:
  // The one error of a failed batch, as "MESSAGE state N", and its -1.
  static std::string Failure_of(const Result& r) {
    if (!r.broken.empty() || r.errors.size() != 1 || r.rc != -1) return "unexpected: " + r.Describe();
    return r.errors[0].Message() + " state " + std::to_string(r.errors[0].State());
  }
  // After a state-127 error the server has closed: the next batch finds
  // the connection gone.
  static bool Ended(quarnlib::Session& s) { return !Run_batch_text(s, "PRINT 'still here'").broken.empty(); }
};

TEST_F(Error_reach, CompileErrorsEndTheSessionRunTimeErrorsOnlyTheBatch) {
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE reach1");
    Expect_ok(*s, "USE reach1");
    Expect_ok(*s, "CREATE TABLE t (id INT NOT NULL PRIMARY KEY)");
  }
  // Compile errors: a parse error, an unknown table, an unknown column.
  for (const char* text : {"PRINT 'a'\nSELEC 1", "PRINT 'a'\nSELECT id FROM nosuch", "PRINT 'a'\nSELECT nocol FROM t"}) {
    auto s = Login("reach1");
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(*s, text);
    EXPECT_TRUE(r.prints.empty()) << "nothing of a batch that did not compile runs: " << r.Describe();
    EXPECT_TRUE(Failure_of(r).ends_with(" state 127")) << text << "\n" << r.Describe();
    EXPECT_TRUE(Ended(*s)) << text;
  }
  // A run-time error at severity 100: the rest of the batch is skipped,
  // the session goes on.
  {
    auto s = Login("reach1");
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(*s, "PRINT 'a'\nPRINT 1/0\nPRINT 'b'");
    EXPECT_EQ(r.prints, std::vector<std::string>{"a"}) << r.Describe();
    ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
    EXPECT_EQ(r.errors[0].Severity(), "ERROR_BATCH_ABORT");
    EXPECT_NE(r.errors[0].State(), 127);
    EXPECT_EQ(r.rc, -1);
    const Result next = Run_batch_text(*s, "PRINT 'c'");
    EXPECT_EQ(next.prints, std::vector<std::string>{"c"}) << next.Describe();
    EXPECT_EQ(next.rc, 0);
  }
  // THROW with state 127 ends the session.
  {
    auto s = Login("reach1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Failure_of(Run_batch_text(*s, "THROW 50001, 'bye', 127")), "50001 state 127");
    EXPECT_TRUE(Ended(*s));
  }
}

// An error abandons the open transaction: its rows are gone and its locks
// are free at once, whether the error ends only the batch (run time) or
// the session (compile time).
TEST_F(Error_reach, AnErrorAbandonsTheOpenTransactionAndItsLocks) {
  auto other = Login();
  ASSERT_NE(other, nullptr);
  Expect_ok(*other, "CREATE DATABASE reach2");
  Expect_ok(*other, "USE reach2");
  Expect_ok(*other, "CREATE TABLE t (id INT NOT NULL PRIMARY KEY)");
  {
    auto s = Login("reach2");
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "BEGIN TRANSACTION\nINSERT INTO t (id) VALUES (1)");
    EXPECT_EQ(Failure_of(Run_batch_text(*s, "PRINT 1/0")).ends_with(" state 127"), false);
    const Result r = Run_batch_text(*s, "PRINT @@TRANCOUNT\nSELECT id FROM t");
    EXPECT_EQ(r.prints, std::vector<std::string>{"0"}) << r.Describe();
    ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
    EXPECT_TRUE(r.sets[0].empty()) << r.Describe();
    // The table's lock went with the transaction: another session writes.
    Expect_ok(*other, "INSERT INTO t (id) VALUES (2)");
  }
  {
    auto s = Login("reach2");
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "BEGIN TRANSACTION\nINSERT INTO t (id) VALUES (3)");
    EXPECT_TRUE(Failure_of(Run_batch_text(*s, "SELEC 1")).ends_with(" state 127"));
    EXPECT_TRUE(Ended(*s));
  }
  Expect_ok(*other, "INSERT INTO t (id) VALUES (4)");
  const Result r = Run_batch_text(*other, "SELECT id FROM t ORDER BY id");
  ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
  EXPECT_EQ(r.sets[0], (Rows{{"2"}, {"4"}}));
  (void)other->Close();
}

// A session over a socket of the test's own (every read bounded), so that
// a test can write request bytes the client library has no call for.
std::unique_ptr<quarnlib::Session> Raw_login(uint16_t port, const std::string& addr, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A server that does not answer fails the test.
  timeval tv{30, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto [s, f] = quarnlib::Connect_conn(std::make_unique<quarnlib::Tcp_conn>(fd, addr), addr, "sa", PASSWORD, "", {},
                                       std::chrono::milliseconds(0));
  EXPECT_NE(s, nullptr) << platform::Perr_text(f);
  return std::move(s);
}

// A query followed by a long statement: its rows reach the client while
// the batch still runs (only a batch that is one query sends them with its
// end-of-batch record).
TEST_F(Error_reach, AQueryBeforeALongStatementIsSentAtItsEnd) {
  int fd = -1;
  auto s = Raw_login(port_, addr_, fd);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Send_batch("SELECT 42 AS a\nSLEEP 60"), nullptr);
  for (;;) {
    auto [code, rf] = s->Read_response_type();
    ASSERT_EQ(rf, nullptr) << "the rows did not come while SLEEP ran: " << platform::Perr_text(rf);
    if (code == quarn::RESTYP_RECORD_LAYOUT) {
      ASSERT_EQ(s->Create_colname_list().second, nullptr);
      auto [row, re] = s->Create_row();
      ASSERT_EQ(re, nullptr);
      ASSERT_EQ(s->Read_response_type().first, quarn::RESTYP_RECORD);
      ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
      EXPECT_EQ(row.at(0)->String(), "42");
    } else {
      ASSERT_EQ(code, quarn::RESTYP_RECORD_FINISHED);
      ASSERT_EQ(s->Read_int64().first, 1);
      break;
    }
  }
  // Then the cancel cuts the SLEEP short.
  const char cancel = static_cast<char>(quarn::REQTYP_CANCEL);
  ASSERT_EQ(::send(fd, &cancel, 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(Failure_of(quarn_server_test::Read_batch_answers(*s)), "ERROR_CANCEL_BY_COMMUNICATION_FAILURE state 127");
  (void)s->Close();
}

// A cancel request (code 100) while SLEEP runs: severity 101, so state 127,
// return code -1, and the server closes the session.  The client library
// has no cancel request of its own; the byte goes straight to its socket.
TEST_F(Error_reach, ACancelDuringARunningStatementEndsTheSession) {
  int fd = -1;
  auto s = Raw_login(port_, addr_, fd);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Send_batch("PRINT 'going to sleep'\nSLEEP 60\nPRINT 'woke'"), nullptr);
  // The session reads the batch before the cancel, so the cancel always
  // meets the running batch (read while it runs; SLEEP looks at it when it
  // starts and every 5 seconds).
  const char cancel = static_cast<char>(quarn::REQTYP_CANCEL);
  ASSERT_EQ(::send(fd, &cancel, 1, MSG_NOSIGNAL), 1);
  const auto started = std::chrono::steady_clock::now();
  Result r;
  for (;;) {
    auto [code, rf] = s->Read_response_type();
    ASSERT_EQ(rf, nullptr) << platform::Perr_text(rf);
    if (code == quarn::RESTYP_PRINT) {
      auto [row, ce] = s->Create_row();
      ASSERT_EQ(ce, nullptr);
      ASSERT_EQ(s->Fill_row_with_values(row), nullptr);
      r.prints.push_back(row.at(0)->String());
    } else if (code == quarn::RESTYP_ERROR) {
      auto [info, ee] = s->Read_Error_info();
      ASSERT_EQ(ee, nullptr);
      r.errors.push_back(*info);
    } else {
      ASSERT_EQ(code, quarn::RESTYP_BATCH_END);
      r.rc = s->Read_batch_end_RC().first;
      break;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the SLEEP was not cut short";
  EXPECT_EQ(r.prints, std::vector<std::string>{"going to sleep"});
  EXPECT_EQ(Failure_of(r), "ERROR_CANCEL_BY_COMMUNICATION_FAILURE state 127") << r.Describe();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].Severity(), "ERROR_SESSION_ABORT");
  EXPECT_TRUE(Ended(*s));
  (void)s->Close();
}

}  // namespace

namespace {

// A login other than sa, with a database of its own to run batches in.
void Make_bob(quarnlib::Session& sa, const std::string& database) {
  for (const std::string& batch :
       {"CREATE DATABASE " + database,
        "CREATE LOGIN bob WITH PASSWORD = 'bob-secret-1', DEFAULT_DATABASE = " + database,
        "USE " + database + " CREATE USER bob FOR LOGIN bob"}) {
    const Result r = Run_batch_text(sa, batch);
    EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << batch << "\n" << r.Describe();
  }
}

// Batches whose error ends the batch, at run time and while compiling.
struct Failing_batch {
  const char* text;
  const char* message;
};
const Failing_batch FAILING_BATCHES[] = {
    {"print 1/0", "ERROR_SQLDATA_INT_DIVIDE_BY_ZERO"},
    {"declare @z int = 0; print 1/@z", "ERROR_SQLDATA_INT_DIVIDE_BY_ZERO"},
    {"select * from", "ERROR_INVALID_SYNTAX_TABLE_TERM_EXPECTED"},
};

// The backtrace of an error shows the addresses of the server's code and
// libraries and the program's path: sa's sessions get it, every other
// login gets it empty, whether the error ends the batch or the session.
TEST_F(Error_reach, OnlySaSeesTheBacktraceOfAnError) {
  {
    auto sa = Login();
    ASSERT_NE(sa, nullptr);
    Make_bob(*sa, "bobdb");
    const Result r = Run_batch_text(*sa, "print 1/0");
    ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
    EXPECT_NE(r.errors[0].Src_backtrace(), "");
  }
  for (const Failing_batch& b : FAILING_BATCHES) {
    auto [bob, f] = quarnlib::Connect(addr_, "bob", "bob-secret-1", "", {}, 0);
    ASSERT_NE(bob, nullptr) << platform::Perr_text(f);
    const Result r = Run_batch_text(*bob, b.text);
    ASSERT_EQ(r.errors.size(), 1u) << b.text << "\n" << r.Describe();
    EXPECT_EQ(r.errors[0].Message(), b.message) << b.text;  // the batch ran, and the record is whole
    EXPECT_EQ(r.errors[0].Src_backtrace(), "") << b.text;
    EXPECT_EQ(r.errors[0].String().find("0x"), std::string::npos) << r.errors[0].String();
    (void)bob->Close();
  }
}

// With -debug the log keeps the backtrace that the login was not given.
class Error_log : public quarn_server_test::Sql_server_test {};

TEST_F(Error_log, WithDebugTheLogKeepsTheBacktraceALoginIsNotGiven) {
  Server_process p;
  Start(p, {"-debug"});
  {
    auto sa = Login();
    ASSERT_NE(sa, nullptr);
    Make_bob(*sa, "bobdb");
    ASSERT_EQ(Run_batch_text(*sa, "print 1/0").errors.size(), 1u);
  }
  EXPECT_EQ(p.Err().find("without its backtrace"), std::string::npos) << "sa got it: nothing to keep";
  auto [bob, f] = quarnlib::Connect(addr_, "bob", "bob-secret-1", "", {}, 0);
  ASSERT_NE(bob, nullptr) << platform::Perr_text(f);
  const Result r = Run_batch_text(*bob, "print 1/0");
  ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
  EXPECT_EQ(r.errors[0].Src_backtrace(), "");
  (void)bob->Close();
  ASSERT_TRUE(p.Wait_for("server: error sent to \"bob\" without its backtrace: \"[")) << p.Err();
  Stop(p);
  const std::string log = p.Err();
  const size_t at = log.find("without its backtrace");
  ASSERT_NE(at, std::string::npos);
  const std::string entry = log.substr(at, log.find("\nquarn:", at) - at);
  EXPECT_NE(entry.find("ERROR_SQLDATA_INT_DIVIDE_BY_ZERO"), std::string::npos) << entry;
  EXPECT_NE(entry.find(") [0x"), std::string::npos) << "the frames' addresses\n" << entry;
}

}  // namespace
