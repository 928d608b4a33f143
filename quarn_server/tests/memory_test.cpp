// Memory that runs out, through the real server:
// - allocations made to fail where the test arms them
//   (QUARN_TEST_FAIL_ALLOCATIONS: the n-th allocation of the k-th session,
//   login or catalogue change, as a host under an address-space limit or
//   without memory overcommit refuses them; the n are seeded, the seed
//   printed, QUARN_MEMORY_SEED=s repeats a run): a batch ends with its
//   error ("Memory ran out while running the batch.", resource category)
//   and its session's next batch works; a login is refused with response
//   0; a commit or a catalogue change cut short stops the server with one
//   line and status 1, and its restart loses nothing committed; a table
//   whose CREATE TABLE batch failed is not there, one whose batch ran is;
//   no abort, no sanitizer report, an honest login answered at the end;
//   a CREATE INDEX whose fill (outside the critical change) runs out
//   fails alone and leaves no index behind; a RESTORE, a batch making
//   tables, a TRUNCATE WITH SHRINK_FILE or a SHRINK TABLE that runs out
//   leaves the instance as it was, after a restart too;
// - with the optimised server (build/release, used when it is built: the
//   sanitizers' allocator does not run under an address-space limit): 40
//   logins at once under --as=480000000, over several rounds, each
//   answered, the server alive; 20 sessions each running a GROUP BY of
//   10,000 INT groups at once under --as=1 GB, every one answered; 20
//   heavy sessions under a limit a little above the idle footprint, each
//   batch answered or refused for memory, every committed row there
//   afterwards and an honest login answered;
// - a batch text given room for what has come of it, not for what its
//   request announces;
// - an allocation of ICU failing (NFC, a comparison or a hash under the
//   collation): the batch fails or answers rightly, the server goes on;
// - the n-th allocation of a profiler connection failing, for each n in
//   turn: that connection alone goes unanswered, and leaves nothing.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "quarn_server/protocol.h"
#include "quarn_server/server.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr const char* MEMORY_ERROR = "Memory ran out while running the batch.";
constexpr const char* STOP_LINE = ": the server stops; its next start replays the journals";

// What the log of a server must never hold, whatever memory did.
void Expect_no_fault(const std::string& err) {
  for (const char* bad : {"terminate called", "Sanitizer", "runtime error", "panic", "assertion failed",
                          "failed to register TLS destructor", "cannot go on without it"})
    EXPECT_EQ(err.find(bad), std::string::npos) << bad << "\n" << err;
}

uint64_t Seed() {
  if (const char* s = std::getenv("QUARN_MEMORY_SEED")) return std::strtoull(s, nullptr, 10);
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string Join(const std::vector<uint64_t>& v, size_t from) {
  std::string s;
  for (size_t i = from; i < v.size(); ++i) s += (i == from ? "" : ",") + std::to_string(v[i]);
  return s;
}

// How one batch came back.
enum class Outcome { OK, OUT_OF_MEMORY, SESSION_ENDED };

Outcome Classify(const Result& r, const std::string& text) {
  if (!r.broken.empty()) return Outcome::SESSION_ENDED;
  if (r.errors.empty()) {
    EXPECT_EQ(r.rc, 0) << text << "\n" << r.Describe();
    return Outcome::OK;
  }
  // The one error a failed allocation gives: of the batch, its session kept.
  EXPECT_EQ(r.errors.size(), 1u) << text << "\n" << r.Describe();
  EXPECT_EQ(r.errors[0].Text(), MEMORY_ERROR) << text << "\n" << r.Describe();
  EXPECT_EQ(r.errors[0].Category(), "ERROR_RESOURCE") << r.Describe();
  EXPECT_NE(r.errors[0].State(), 127) << "the session goes on\n" << r.Describe();
  return Outcome::OUT_OF_MEMORY;
}

// The database of the tests' tables (the default one is read-only).
constexpr const char* DB = "m";

class Memory : public quarn_server_test::Sql_server_test {
 public:
  using Sql_server_test::Expect_ok;

 protected:
  void SetUp() override {
    Sql_server_test::SetUp();
    Server_process p;
    Start_armed(p, "");
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, std::string("CREATE DATABASE ") + DB);
    s.reset();
    Stop(p);
  }
  // Started with `failures` armed ("" arms none).
  void Start_armed(Server_process& p, const std::string& failures) {
    std::vector<std::string> env;
    if (!failures.empty()) env.push_back("QUARN_TEST_FAIL_ALLOCATIONS=" + failures);
    p.Start({"-dir", inst_}, env);
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  }
  bool Alive(Server_process& p) { return ::kill(p.Pid(), 0) == 0 && p.Wait_exit(0s) == -1; }
  // The next armed session; nullptr when the allocation that failed was
  // its login's (refused as such, and counted in `refused`).
  std::unique_ptr<quarnlib::Session> Connect_armed(Server_process& p, int& refused) {
    auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
    if (s == nullptr) {
      EXPECT_EQ(platform::Perr_text(f), "Login failed") << p.Err();
      ++refused;
    }
    return std::move(s);
  }
  // A login that works, and one batch through it.
  void Expect_honest_login() {
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(*s, "SELECT 1");
    EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << r.Describe();
  }
};

// What the sweep did to one session's table.
struct Table_fate {
  bool create_tried = false;
  Outcome create = Outcome::SESSION_ENDED;
  bool insert_tried = false;
  Outcome insert = Outcome::SESSION_ENDED;
};

constexpr int ROWS = 200;

std::string Insert_text(int k) {
  std::string t = "INSERT INTO t" + std::to_string(k) + " VALUES ";
  for (int i = 1; i <= ROWS; ++i) t += (i == 1 ? "" : ",") + quarn::Sprintf("(%d, %d)", i, i % 37);
  return t;
}

// Item: the n-th allocation of a session fails, for n spread over the
// whole of its life (its set-up, each kind of batch, the answers): each
// costs one batch or one login (or, inside a commit, a clean stop), and the
// session's next batch works.
TEST_F(Memory, AnAllocationThatFailsCostsOneBatchOrOneLogin) {
  const uint64_t seed = Seed();
  std::printf("QUARN_MEMORY_SEED=%llu\n", static_cast<unsigned long long>(seed));
  SCOPED_TRACE("QUARN_MEMORY_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  constexpr int SESSIONS = 48;
  std::vector<uint64_t> at(SESSIONS);
  // Spread evenly over the logarithm: the set-up's first allocations as
  // often as the depths of a GROUP BY.
  std::uniform_real_distribution<double> log_n(0.0, std::log(40000.0));
  for (auto& n : at) n = 1 + static_cast<uint64_t>(std::exp(log_n(rng)));

  std::vector<Table_fate> fate(SESSIONS);
  int refused = 0, failed_batches = 0, ended = 0, stops = 0;
  size_t next = 0;
  while (next < at.size()) {
    Server_process p;
    Start_armed(p, "session=" + Join(at, next));
    bool stopped = false;
    for (; next < at.size() && !stopped; ++next) {
      const int k = static_cast<int>(next);
      SCOPED_TRACE("session " + std::to_string(k) + ", allocation " + std::to_string(at[next]));
      auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
      if (s == nullptr) {
        // Refused while its session was made, with response 0; or the
        // server stopped, with its line.
        if (platform::Perr_text(f) == "Login failed") {
          ++refused;
          continue;
        }
        EXPECT_TRUE(p.Wait_for(STOP_LINE, 10s)) << platform::Perr_text(f) << "\n" << p.Err();
        stopped = true;
        continue;
      }
      const std::string table = "t" + std::to_string(k);
      const std::vector<std::string> batches = {
          "CREATE TABLE " + table + " (id INT NOT NULL PRIMARY KEY, g INT NOT NULL)",
          Insert_text(k),
          "SELECT g, COUNT(*), SUM(id) FROM " + table + " GROUP BY g ORDER BY g",
          "BEGIN TRANSACTION UPDATE " + table + " SET g = g + 1 WHERE id < 0 COMMIT TRANSACTION",
          "SELECT TOP (5) id, g FROM " + table + " ORDER BY g, id",
      };
      bool failed_one = false;
      for (size_t b = 0; b < batches.size(); ++b) {
        const Result r = Run_batch_text(*s, batches[b]);
        const Outcome o = Classify(r, batches[b]);
        if (b == 0) fate[k].create_tried = true, fate[k].create = o;
        if (b == 1) fate[k].insert_tried = true, fate[k].insert = o;
        if (o == Outcome::SESSION_ENDED) {
          // Memory ran out between its batches (the server goes on), or in
          // a commit (the server stops, with its line).
          ++ended;
          stopped = p.Wait_for(STOP_LINE, 3s);
          break;
        }
        if (o == Outcome::OUT_OF_MEMORY) {
          ++failed_batches;
          failed_one = true;
        }
        if (failed_one) {
          // The session's next batch works.
          const Result again = Run_batch_text(*s, "SELECT 1");
          EXPECT_TRUE(again.errors.empty() && again.broken.empty()) << again.Describe();
          failed_one = false;
        }
        if (fate[k].create != Outcome::OK) break;  // no table to go on with
      }
    }
    if (stopped) {
      // A commit cut short: one line, status 1.
      EXPECT_EQ(p.Wait_exit(30s), 1) << p.Err();
      Expect_no_fault(p.Err());
      ++stops;
      continue;  // with the sessions after the one that stopped it
    }
    Expect_no_fault(p.Err());
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
  }
  std::printf("%d sessions: %d logins refused, %d batches failed for memory, %d sessions ended, %d stops\n", SESSIONS,
              refused, failed_batches, ended, stops);

  // Nothing committed is lost, nothing half made is left.
  Server_process p;
  Start_armed(p, "");
  for (int k = 0; k < SESSIONS; ++k) {
    if (!fate[k].create_tried) continue;
    SCOPED_TRACE("table t" + std::to_string(k));
    // A session each: the error of a table not there ends its session.
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    const Result r = Run_batch_text(*s, "SELECT COUNT(*) FROM t" + std::to_string(k));
    if (fate[k].create == Outcome::OUT_OF_MEMORY) {
      EXPECT_FALSE(r.errors.empty()) << "a table whose batch failed is not there\n" << r.Describe();
      continue;
    }
    if (fate[k].create != Outcome::OK) continue;  // the session or the server went with it: either way
    ASSERT_TRUE(r.errors.empty()) << r.Describe();
    ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
    const std::string count = r.sets[0][0][0];
    if (fate[k].insert_tried && fate[k].insert == Outcome::OK)
      EXPECT_EQ(count, std::to_string(ROWS));
    else
      EXPECT_TRUE(count == "0" || count == std::to_string(ROWS)) << count;
  }
  Expect_honest_login();
  Stop(p);
}

// Item: the n-th allocation of a login fails (reading its request, its
// check, the claim of its slot, its session's thread): that login alone is
// refused with response 0, each one in turn, and the log has them as a run.
TEST_F(Memory, ALoginThatMemoryRunsOutForIsRefused) {
  // The k-th login fails its k-th allocation: every allocation of a
  // login in turn, until the logins need fewer.
  constexpr uint64_t LOGINS = 60;
  std::vector<uint64_t> at;
  for (uint64_t n = 1; n <= LOGINS; ++n) at.push_back(n);
  Server_process p;
  Start_armed(p, "login=" + Join(at, 0));
  int refused = 0;
  for (uint64_t i = 0; i < LOGINS; ++i) {
    auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
    if (s != nullptr) {
      const Result r = Run_batch_text(*s, "SELECT 1");
      EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << r.Describe();
      continue;
    }
    EXPECT_EQ(platform::Perr_text(f), "Login failed") << "login " << i << ": answered\n" << p.Err();
    ++refused;
  }
  std::printf("%llu logins with one allocation failing: %d refused\n", static_cast<unsigned long long>(LOGINS),
              refused);
  EXPECT_GE(refused, 10);
  ASSERT_TRUE(Alive(p));
  Expect_honest_login();
  const std::string err = p.Err();
  EXPECT_NE(err.find("refused, memory ran out while"), std::string::npos) << err;
  Expect_no_fault(err);
  Stop(p);
}

// Item: the decimal layer takes the copy of each text it parses from
// malloc (a literal of the batch, a text cast at run time): an allocation
// failing there costs the batch, as one of operator new does, never the
// server.  Each session has one allocation fail, spread over batches made
// almost wholly of such conversions; its next batch works.
TEST_F(Memory, AnAllocationThatFailsInADecimalConversionCostsOneBatch) {
  std::string literals = "SELECT 0.5";
  for (int i = 1; i < 400; ++i) literals += quarn::Sprintf(" + %d.25", i);
  const std::vector<std::string> batches = {
      "DECLARE @i INT = 0, @t VARCHAR(20) = '1.5e0', @d NUMERIC(20, 2) "
      "WHILE @i < 2000 BEGIN SET @d = CAST(@t AS NUMERIC(20, 2)) SET @i = @i + 1 END",
      literals,
  };
  // The k-th session fails its at[k]-th allocation: past its login and
  // set-up, most of them fall in the conversions.
  constexpr int SESSIONS = 24;
  std::vector<uint64_t> at;
  for (int k = 1; k <= SESSIONS; ++k) at.push_back(static_cast<uint64_t>(k) * 150);
  Server_process p;
  Start_armed(p, "session=" + Join(at, 0));
  int failed_batches = 0, refused = 0;
  for (int k = 0; k < SESSIONS; ++k) {
    SCOPED_TRACE("session " + std::to_string(k) + ", allocation " + std::to_string(at[k]));
    const auto s = Connect_armed(p, refused);
    if (s == nullptr) {
      ASSERT_TRUE(Alive(p)) << p.Err();
      continue;
    }
    for (const std::string& text : batches) {
      const Result r = Run_batch_text(*s, text);
      ASSERT_TRUE(Alive(p)) << p.Err();
      ASSERT_NE(Classify(r, text.substr(0, 80)), Outcome::SESSION_ENDED) << r.Describe();
      if (!r.errors.empty()) ++failed_batches;
      const Result again = Run_batch_text(*s, "SELECT 1");
      EXPECT_TRUE(again.errors.empty() && again.broken.empty()) << again.Describe();
    }
  }
  std::printf("%d sessions with one allocation failing in decimal conversions: %d batches failed, %d logins "
              "refused\n",
              SESSIONS, failed_batches, refused);
  EXPECT_GE(failed_batches, SESSIONS / 2);
  Expect_honest_login();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: ICU takes its blocks as operator new does (a refusal counts as
// one of the session's): one refused while a text is normalised to NFC,
// compared or hashed under the collation costs the batch, never the
// server (NFC stopped it with a panic) nor a wrong answer (a comparison
// fell back to the bytes, and a hash went another way: 'Ā...' and 'ā...'
// were two groups under a case-insensitive collation).  Each session has
// one allocation fail, over batches made mostly of such work; each batch
// answers rightly or with the memory error, and the session's next batch
// works.
TEST_F(Memory, AnAllocationThatFailsInsideICUCostsOneBatchNeverAWrongAnswer) {
  constexpr int GROUPS = 40;
  const std::string tail(120, 'x');  // past ICU's buffers on the stack
  {
    Server_process p;
    Start_armed(p, "");
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE names (id INT NOT NULL PRIMARY KEY, name VARCHAR(200) NOT NULL)");
    std::string t = "INSERT INTO names VALUES ";
    for (int i = 0; i < GROUPS; ++i)
      t += quarn::Sprintf("%s(%d, '\u0100%d%s'), (%d, '\u0101%d%s')", i == 0 ? "" : ",", 2 * i, i, tail, 2 * i + 1, i,
                          tail);
    Expect_ok(*s, t);
    s.reset();
    Stop(p);
  }
  std::string marks;
  for (int i = 0; i < 300; ++i) marks += "\u0301";
  struct Case {
    std::string text;
    std::string answer;  // the first value of its last row
  };
  const std::vector<Case> cases = {
      {"SELECT LEN('a" + marks + "') AS n", "300"},
      {"SELECT COUNT(*) FROM (SELECT name FROM names GROUP BY name) AS g", std::to_string(GROUPS)},
      {"SELECT COUNT(*) FROM names WHERE name = '\u01017" + tail + "'", "2"},
      {"SELECT TOP (1) id, name FROM names ORDER BY name, id", "0"},
  };
  constexpr int SESSIONS = 200;
  std::vector<uint64_t> at;
  for (int k = 1; k <= SESSIONS; ++k) at.push_back(static_cast<uint64_t>(k) * 3);
  Server_process p;
  Start_armed(p, "session=" + Join(at, 0));
  int failed_batches = 0, refused = 0;
  for (int k = 0; k < SESSIONS; ++k) {
    SCOPED_TRACE("session " + std::to_string(k) + ", allocation " + std::to_string(at[k]));
    const auto s = Connect_armed(p, refused);
    if (s == nullptr) {
      ASSERT_TRUE(Alive(p)) << p.Err();
      continue;
    }
    for (const Case& c : cases) {
      const Result r = Run_batch_text(*s, c.text);
      ASSERT_TRUE(Alive(p)) << c.text.substr(0, 80) << "\n" << p.Err();
      ASSERT_NE(Classify(r, c.text.substr(0, 80)), Outcome::SESSION_ENDED) << r.Describe();
      if (!r.errors.empty()) {
        ++failed_batches;
      } else {
        ASSERT_FALSE(r.sets.empty() || r.sets.back().empty()) << r.Describe();
        EXPECT_EQ(r.sets.back().back()[0], c.answer) << c.text.substr(0, 80);
      }
      // The session's one failure may fall in this batch too, unless it
      // was the last one's.
      const Result again = Run_batch_text(*s, "SELECT 1");
      if (!r.errors.empty())
        EXPECT_TRUE(again.errors.empty() && again.broken.empty()) << again.Describe();
      else
        ASSERT_NE(Classify(again, "SELECT 1"), Outcome::SESSION_ENDED) << again.Describe();
    }
  }
  std::printf("%d sessions with one allocation failing in NFC, collation and hash work: %d batches failed, %d "
              "logins refused\n",
              SESSIONS, failed_batches, refused);
  EXPECT_GE(failed_batches, SESSIONS / 2);
  Expect_honest_login();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: an allocation that fails inside a change of the catalogue waits
// for memory; memory that comes back (a failure once) finishes the change,
// the batch answers and the server goes on; memory that does not come back
// ("n!") stops the server with its one line (status 1), after the wait.
// Either way the restart finds every committed row, and the table whose
// CREATE TABLE was cut short is either whole or not there.
TEST_F(Memory, ACatalogueChangeCutShortStopsTheServerAndLosesNothing) {
  {
    Server_process p;
    Start_armed(p, "");
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE kept (id INT NOT NULL PRIMARY KEY)");
    Expect_ok(*s, "INSERT INTO kept VALUES (1), (2), (3)");
    s.reset();
    Stop(p);
  }
  struct Case {
    uint64_t n;
    bool persistent;
  };
  int stops = 0;
  // A CREATE TABLE's change makes some 60 to 100 allocations.
  const std::vector<Case> cases = {{1, true},  {7, true},  {25, false}, {25, true},
                                   {50, true}, {75, true}, {600, false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case c = cases[i];
    const uint64_t n = c.n;
    const std::string made_table = "made" + std::to_string(i);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of the first catalogue change" +
                 (c.persistent ? ", memory not back" : ", once"));
    Server_process p;
    Start_armed(p, "catalogue=" + std::to_string(n) + (c.persistent ? "!" : ""));
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Result r = Run_batch_text(*s, "CREATE TABLE " + made_table + " (id INT NOT NULL PRIMARY KEY, v VARCHAR(20))");
    if (r.errors.empty() && r.broken.empty())
      r = Run_batch_text(*s, "INSERT INTO " + made_table + " VALUES (1, 'one')");
    s.reset();
    // A server that stopped broke the batch's connection.
    const int status = r.broken.empty() ? -1 : p.Wait_exit(30s);
    const std::string err = p.Err();
    if (status == -1) {
      // The change needed fewer allocations, or memory came back.
      EXPECT_TRUE(r.errors.empty()) << r.Describe();
      Stop(p);
    } else {
      ++stops;
      EXPECT_TRUE(c.persistent) << "stopped although memory came back\n" << err;
      EXPECT_EQ(status, 1) << err;
      // The catalogue's change, or the commit it ends with.
      EXPECT_TRUE(err.find("memory ran out while changing the catalogue" + std::string(STOP_LINE)) !=
                      std::string::npos ||
                  err.find("memory ran out while committing a transaction" + std::string(STOP_LINE)) !=
                      std::string::npos)
          << err;
    }
    Expect_no_fault(err);
    Server_process again;
    Start_armed(again, "");
    auto t = Login(DB);
    ASSERT_NE(t, nullptr);
    const Result kept = Run_batch_text(*t, "SELECT COUNT(*) FROM kept");
    ASSERT_TRUE(kept.errors.empty()) << kept.Describe();
    EXPECT_EQ(kept.sets[0][0][0], "3");
    // The table is whole (with its row when the batches answered) or not
    // there.
    const Result made = Run_batch_text(*t, "SELECT COUNT(*) FROM " + made_table);
    if (status == -1) {
      ASSERT_TRUE(made.errors.empty()) << "the batches answered: the table is there\n" << made.Describe();
      EXPECT_EQ(made.sets[0][0][0], "1");
    } else if (made.errors.empty()) {
      EXPECT_EQ(made.sets[0][0][0], "0");
      Expect_ok(*t, "INSERT INTO " + made_table + " VALUES (1, 'one')");
    }
    t.reset();
    Stop(again);
  }
  std::printf("%zu catalogue changes with an allocation failing: %d stops\n", cases.size(), stops);
  EXPECT_GE(stops, 4);
}

// The deepest batches the parser takes: statements nested to its bound,
// expressions nested to theirs with the longest chain of operators inside,
// derived tables nested to theirs, CASE nested in a loop, each run to its end.
std::vector<std::string> Deepest_batches() {
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  std::string chain = "1";
  for (int i = 0; i < 990; ++i) chain += "+1";
  const std::string deep_expression = repeat("abs(", 48) + chain + repeat(")", 48);
  return {
      repeat("BEGIN ", 127) + "PRINT " + deep_expression + repeat(" END", 127),
      repeat("IF 1=1 ", 127) + "SELECT " + deep_expression,
      "SELECT COUNT(*) FROM " + repeat("(SELECT * FROM ", 23) + "(SELECT 1 AS a) AS d" +
          [&] {
            std::string tail;
            for (int i = 0; i < 23; ++i) tail += ") AS e" + std::to_string(i);
            return tail;
          }(),
      "DECLARE @i INT = 0 WHILE @i < 3 BEGIN SET @i = @i + 1 SELECT " + repeat("CASE WHEN 1=1 THEN ", 48) + "@i" +
          repeat(" END", 48) + " END",
  };
}

// Item: a session's thread asks the host for the stack its batches need,
// not the host's default: the deepest batches run in it.
TEST_F(Memory, TheDeepestBatchesRunInTheStackOfASession) {
  Server_process p;
  Start_armed(p, "");
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  for (const std::string& text : Deepest_batches()) {
    const Result r = Run_batch_text(*s, text);
    EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << text.substr(0, 200) << "\n" << r.Describe();
  }
  s.reset();
  Stop(p);
}

// A FROM list and a chain of joins make a left-deep tree as high as they
// are long, which the decorator, the optimizer and the cursors walk by
// recursion: past their bound (256 table terms in one outermost FROM
// clause, those of its derived tables included) a batch within the batch
// text's room ends with 1535, a syntax error (which ends its session), not
// with the stack of its session (a chain of 25,000 joins ended the server
// with SIGSEGV), and the server goes on.  Within it, the longest FROM runs.
TEST_F(Memory, ALongFromListIsAnErrorOfItsBatchNeverTheEndOfTheServer) {
  Server_process p;
  Start_armed(p, "");
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  Expect_ok(*s, "CREATE TABLE one (id INT NOT NULL PRIMARY KEY)");
  Expect_ok(*s, "INSERT INTO one VALUES (1)");
  // FROM one AS a0 <sep> one AS a1 <on> ... with `n` terms.
  auto from = [](int n, const std::string& sep, const std::string& on) {
    std::string t = "SELECT COUNT(*) FROM one AS a0";
    for (int i = 1; i < n; ++i) t += sep + "one AS a" + std::to_string(i) + on;
    return t;
  };
  // Derived tables nested `depth` + 1 deep (the bound of nesting), each
  // but the innermost joined to `width` tables.
  auto nested = [](int depth, int width) {
    std::string t = "(SELECT 1 AS x) AS d0";
    for (int d = 1; d <= depth; ++d) {
      std::string level = "(SELECT d" + std::to_string(d - 1) + ".x FROM " + t;
      for (int i = 0; i < width; ++i) level += " JOIN one AS j" + std::to_string(i) + " ON 1=1";
      t = level + ") AS d" + std::to_string(d);
    }
    return "SELECT COUNT(*) FROM " + t;
  };
  // A UNION of `n` members, each of one table, as a derived table.
  auto members = [](int n) {
    std::string t = "SELECT COUNT(*) FROM (SELECT id FROM one AS m0";
    for (int i = 1; i < n; ++i) t += " UNION ALL SELECT id FROM one AS m" + std::to_string(i);
    return t + ") AS u JOIN one AS o ON 1=1";
  };
  struct Case {
    std::string name, text, answer;  // answer: the count, or "" for 1535
  };
  const std::vector<Case> cases = {
      {"25,000 joins", from(25000, " JOIN ", " ON 1=1"), ""},
      {"25,000 left joins", from(25000, " LEFT JOIN ", " ON 1=1"), ""},
      {"60,000 tables listed", from(60000, ", ", ""), ""},
      {"257 joins", from(257, " JOIN ", " ON 1=1"), ""},
      {"derived tables 24 deep, 12 joins each", nested(23, 12), ""},
      {"256 joins", from(256, " JOIN ", " ON 1=1"), "1"},
      {"256 tables listed", from(256, ", ", ""), "1"},
      {"derived tables 24 deep, 10 joins each", nested(23, 10), "1"},
      {"a UNION of 1,000 tables joined to one", members(1000), "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.text.size(), size_t{1000000}) << "within the batch text's room";
    const Result r = Run_batch_text(*s, c.text);
    ASSERT_TRUE(r.broken.empty()) << r.Describe() << "\n" << p.Err();
    if (c.answer.empty()) {
      ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
      EXPECT_EQ(r.errors[0].Message(), "ERROR_INVALID_SYNTAX_TOO_MANY_TABLES_IN_FROM") << r.Describe();
    } else {
      ASSERT_TRUE(r.errors.empty()) << r.Describe();
      EXPECT_EQ(r.sets.at(0).at(0).at(0), c.answer);
    }
    // An error found while the batch is compiled ends its session; the
    // next login is served.
    if (c.answer.empty()) s = Login(DB);
    ASSERT_NE(s, nullptr) << p.Err();
    const Result next = Run_batch_text(*s, "SELECT COUNT(*) FROM one");
    ASSERT_TRUE(next.errors.empty() && next.broken.empty()) << next.Describe() << "\n" << p.Err();
  }
  s.reset();
  Stop(p);
}

// Item: under an address-space limit the sessions are what its room
// holds once the idle server and its arenas are counted, the logins
// waiting for a slot what is left of it (a stack each), at least one of
// each, at most what the descriptors allow; without a limit, the
// descriptors alone.
TEST(Address_space, TheSessionsAndTheirWaitersFollowFromTheLimit) {
  using quarn_server::Limit_sessions_to_address_space;
  constexpr uint64_t MB = uint64_t{1} << 20;
  quarn_server::Descriptor_shares shares;
  shares.sessions = 64;
  shares.slot_waiters = 144;
  using Pair = std::pair<uint64_t, uint64_t>;
  auto limited = [&](uint64_t limit, int arenas) {
    const quarn_server::Descriptor_shares d = Limit_sessions_to_address_space(limit, 200 * MB, arenas, 4 * MB, shares);
    return Pair(d.sessions, d.slot_waiters);
  };
  EXPECT_EQ(limited(0, 4), Pair(64, 144));
  // (1024 - 200 - 3 * 64) / 16 = 39.5: 39 sessions, 8 MB left for 2 waiters.
  EXPECT_EQ(limited(1024 * MB, 4), Pair(39, 2));
  EXPECT_EQ(limited(1032 * MB, 1), Pair(52, 1));
  EXPECT_EQ(limited(1024 * MB, 0), Pair(51, 2));
  // Room beyond the descriptors' sessions goes to the waiters.
  EXPECT_EQ(limited(2048 * MB, 4), Pair(64, 144));
  EXPECT_EQ(limited(1600 * MB, 4), Pair(64, 46));
  // Less than the idle server: one of each.
  EXPECT_EQ(limited(100 * MB, 4), Pair(1, 1));
  // The arenas: one per 512 MB of the limit, 1 to 4; 4 without a limit.
  EXPECT_EQ(quarn_server::Allocator_arenas_for(0), 4);
  EXPECT_EQ(quarn_server::Allocator_arenas_for(480000000), 1);
  EXPECT_EQ(quarn_server::Allocator_arenas_for(1024 * MB), 2);
  EXPECT_EQ(quarn_server::Allocator_arenas_for(1536 * MB), 3);
  EXPECT_EQ(quarn_server::Allocator_arenas_for(64 * 1024 * MB), 4);
}

// ---- The optimised server under an address-space limit ----

class Memory_release : public Memory {
 protected:
  void SetUp() override {
    release_ = quarn_server_test::Release_server_binary();
    if (release_.empty()) GTEST_SKIP() << "no build/release/quarn_server/quarn_server (make test or make build)";
    Memory::SetUp();
  }
  // The optimised server under `as` bytes of address space and 4,096
  // descriptors, as prlimit sets them.
  void Start_limited(Server_process& p, uint64_t as) {
    p.Start({"--as=" + std::to_string(as), "--nofile=4096", release_, "-dir", inst_}, {}, "/usr/bin/prlimit");
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    ASSERT_TRUE(p.Wait_for("address space: the limit of ")) << p.Err();
  }
  static uint64_t Mapped_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7));
    return 0;
  }
  std::string release_;
};

// The pages touched of the largest stack among the process's mappings of
// `stack_kb` (a thread's stack, with its guard page or without), in kB.
uint64_t Stack_touched_kb(pid_t pid, uint64_t stack_kb) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  uint64_t size = 0, most = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Size:", 0) == 0) size = std::stoull(line.substr(5));
    if (line.rfind("Rss:", 0) == 0 && size >= stack_kb && size <= stack_kb + 64)
      most = std::max<uint64_t>(most, std::stoull(line.substr(4)));
  }
  return most;
}

// Item: the deepest batches use less than half a session's stack in the
// optimised server (4 MB there; they touched 928 kB when it was chosen).
TEST_F(Memory_release, TheDeepestBatchesUseAFractionOfTheStackOfASession) {
  Server_process p;
  p.Start({"-dir", inst_}, {}, release_);
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  for (const std::string& text : Deepest_batches()) {
    const Result r = Run_batch_text(*s, text);
    EXPECT_TRUE(r.errors.empty() && r.broken.empty()) << text.substr(0, 200) << "\n" << r.Describe();
  }
  const uint64_t touched = Stack_touched_kb(p.Pid(), 4096);
  std::printf("the deepest batches touched %llu kB of a session's 4096 kB stack\n",
              static_cast<unsigned long long>(touched));
  EXPECT_GT(touched, 0u);
  EXPECT_LT(touched, 2048u) << "less than twice the deepest batch's need";
  s.reset();
  Stop(p);
}

// Item: 40 logins at once under --as=480000000, each holding its session
// (with keepalives) a while after its batch: each is answered (a session
// now or once a slot is free, or response 0 for one that does not fit),
// round after round, and the server stays.
TEST_F(Memory_release, FortyLoginsAtOnceUnderATightLimitCostLoginsNeverTheServer) {
  Server_process p;
  Start_limited(p, 480000000);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> in{0}, refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i)
      clients.emplace_back([&, i] {
        auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 1);
        if (s == nullptr) {
          EXPECT_EQ(platform::Perr_text(f), "Login failed") << "login " << i << " answered";
          ++refused;
          return;
        }
        ++in;
        const Result r = Run_batch_text(*s, "SELECT 1");
        EXPECT_TRUE(r.broken.empty()) << r.Describe();
        std::this_thread::sleep_for(300ms);
      });
    for (auto& c : clients) c.join();
    std::printf("round %d under --as=480000000: %d of 40 logins in, %d refused\n", round, in.load(), refused.load());
    EXPECT_EQ(in + refused, 40);
    ASSERT_TRUE(Alive(p)) << p.Err();
  }
  Expect_honest_login();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: a start-up under a limit about the idle server's footprint serves
// or stops with its line (memory or a thread refused) and status 1, at
// each limit in steps of 128 kB:
// a task's thread or an allocation refused on the way (the login waiter's,
// the signal task's, the read cache's) never aborts it, and the instance
// starts again afterwards.
TEST_F(Memory_release, AStartUpUnderALimitAboutTheIdleFootprintServesOrStopsWithItsLine) {
  uint64_t idle_kb = 0;
  {
    Server_process p;
    Start_limited(p, uint64_t{400} << 20);
    idle_kb = Mapped_kb(p.Pid());
    Stop(p);
  }
  ASSERT_GT(idle_kb, uint64_t{16} << 10);
  int served = 0, stopped = 0;
  for (uint64_t kb = idle_kb - 7 * 1024; kb <= idle_kb + 2048; kb += 128) {
    SCOPED_TRACE("--as=" + std::to_string(kb) + " kB, the idle server mapping " + std::to_string(idle_kb) + " kB");
    Server_process p;
    p.Start({"--as=" + std::to_string(kb * 1024), "--nofile=4096", release_, "-dir", inst_}, {}, "/usr/bin/prlimit");
    int status = -1;
    if (p.Wait_for("address space: the limit of ")) {
      // Up (or stopping on the way): a login is answered, or refused.
      auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
      if (s != nullptr) {
        const Result r = Run_batch_text(*s, "SELECT 1");
        if (r.broken.empty()) (void)Classify(r, "SELECT 1");
        s.reset();
      }
      p.Signal(SIGTERM);
      status = p.Wait_exit();
      EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << p.Err();
    } else {
      status = p.Wait_exit();
      EXPECT_EQ(status, 1) << p.Err();
    }
    if (status == 1) {
      // Its one line says what ran out.
      const std::string err = p.Err();
      std::string last = err.substr(0, err.find_last_not_of('\n') + 1);
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_TRUE(last.find("memory ran out while ") != std::string::npos ||
                  last.find("the host refused a thread of the start-up (") != std::string::npos ||
                  last.find("the host refuses every thread to check logins") != std::string::npos)
          << last;
    }
    (status == 0 ? served : stopped)++;
    Expect_no_fault(p.Err());
  }
  std::printf("start-ups about the idle footprint of %llu kB: %d served, %d stopped with their line\n",
              static_cast<unsigned long long>(idle_kb), served, stopped);
  EXPECT_GT(served, 0);
  EXPECT_GT(stopped, 0);
  Server_process p;
  Start_limited(p, uint64_t{400} << 20);
  Expect_honest_login();
  Stop(p);
}

// Item: the start-up lines of capacities count one session (and one
// waiting login) as one: under an address-space limit 20 MB above what the
// server maps before its first session, and under 40 descriptors.
TEST_F(Memory_release, TheStartUpLinesCountOneSessionAsOne) {
  uint64_t mapped_mb = 0;
  {
    Server_process p;
    Start_limited(p, uint64_t{400} << 20);
    const std::string err = p.Err();
    const std::string before = " MB before its first session";
    const size_t at = err.find(before);
    ASSERT_NE(at, std::string::npos) << err;
    const size_t from = err.rfind(' ', at - 1) + 1;
    mapped_mb = std::stoull(err.substr(from, at - from));
    Stop(p);
  }
  {
    Server_process p;
    p.Start({"--as=" + std::to_string((mapped_mb + 20) << 20), "--nofile=4096", release_, "-dir", inst_}, {},
            "/usr/bin/prlimit");
    EXPECT_TRUE(p.Wait_for("MB allows 1 session at once and 1 login waiting for a worker slot (the descriptors allow "))
        << p.Err();
    p.Signal(SIGTERM);
    EXPECT_NE(p.Wait_exit(), -1) << p.Err();
    Expect_no_fault(p.Err());
  }
  Server_process p;
  p.Start({"--nofile=40", release_, "-dir", inst_}, {}, "/usr/bin/prlimit");
  EXPECT_TRUE(p.Wait_for("open descriptors: the limit of 40 allows 1 session at once (server_workers_max ")) << p.Err();
  Stop(p);
}

// numbers(n) holds 0 .. rows - 1, a thousand rows a batch.
void Fill_numbers(quarnlib::Session& s, int rows) {
  Memory::Expect_ok(s, "CREATE TABLE numbers (n INT NOT NULL PRIMARY KEY)");
  for (int from = 0; from < rows; from += 1000) {
    std::string t = "INSERT INTO numbers VALUES ";
    for (int n = from; n < std::min(rows, from + 1000); ++n) t += (n == from ? "" : ",") + quarn::Sprintf("(%d)", n);
    Memory::Expect_ok(s, t);
  }
}

// A GROUP BY of `groups` INT groups over numbers, in their order.
std::string Group_by_text(int groups) {
  return quarn::Sprintf("SELECT n %% %d AS g, COUNT(*) FROM numbers GROUP BY n %% %d ORDER BY g", groups, groups);
}

// Item: under --as=1 GB, 20 sessions at once each run a GROUP BY of 10,000
// INT groups, and every one answers.
TEST_F(Memory_release, TwentyGroupBysOfTenThousandGroupsRunUnderOneGigabyte) {
  Server_process p;
  Start_limited(p, uint64_t{1} << 30);
  {
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Fill_numbers(*s, 10000);
  }
  const std::string err0 = p.Err();
  std::printf("%s\n", err0.substr(err0.find("address space: "), err0.find('\n', err0.find("address space: ")) -
                                                                     err0.find("address space: "))
                          .c_str());
  std::printf("idle: VmSize %llu kB\n", static_cast<unsigned long long>(Mapped_kb(p.Pid())));
  std::vector<std::unique_ptr<quarnlib::Session>> sessions;
  for (int i = 0; i < 20; ++i) {
    sessions.push_back(Login(DB));
    ASSERT_NE(sessions.back(), nullptr) << i;
  }
  std::vector<Result> results(20);
  std::vector<std::thread> runs;
  for (int i = 0; i < 20; ++i)
    runs.emplace_back([&, i] { results[i] = Run_batch_text(*sessions[i], Group_by_text(10000)); });
  for (auto& r : runs) r.join();
  std::printf("20 GROUP BYs of 10,000 groups: VmSize %llu kB\n", static_cast<unsigned long long>(Mapped_kb(p.Pid())));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(results[i].errors.empty() && results[i].broken.empty()) << i << "\n" << results[i].Describe();
    ASSERT_EQ(results[i].sets.size(), 1u);
    EXPECT_EQ(results[i].sets[0].size(), 10000u);
  }
  sessions.clear();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: a limit set on the running server (prlimit --pid) before its
// first login, at what it maps and 16 MB more: room for the threads of
// two sessions and their batches, but none for another arena of the
// allocator.  Two sessions held at once each run their batches and answer, their
// threads sharing the arenas the start-up made (a thread that had to make
// one got none, and each of its allocations a mapping of its own or
// nothing: its login was refused, or its every batch ran out of memory).
TEST_F(Memory_release, ALimitSetOnTheRunningServerLeavesTheNextSessionsTheArenas) {
  Server_process p;
  p.Start({"-dir", inst_}, {}, release_);
  ASSERT_TRUE(p.Wait_for(" made beside the main one, for the threads to come")) << p.Err();
  const uint64_t mapped_kb = Mapped_kb(p.Pid());
  ASSERT_GT(mapped_kb, 0u);
  const rlimit limit{static_cast<rlim_t>(mapped_kb * 1024 + (uint64_t{16} << 20)), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(p.Pid(), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
  const std::string work =
      "DECLARE @i INT = 0, @s VARCHAR(100) = '' WHILE @i < 2000 BEGIN SET @i = @i + 1 SET @s = LEFT(@s + "
      "CAST(@i AS VARCHAR(10)), 90) END SELECT @i, LEN(@s)";
  std::vector<std::unique_ptr<quarnlib::Session>> held;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("session " + std::to_string(i) + " under VmSize " + std::to_string(mapped_kb) + " kB + 16 MB");
    auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
    ASSERT_NE(s, nullptr) << platform::Perr_text(f) << "\n" << p.Err();
    for (const std::string& text : {std::string("SELECT 1"), work}) {
      const Result r = Run_batch_text(*s, text);
      ASSERT_TRUE(r.errors.empty() && r.broken.empty()) << text << "\n" << r.Describe();
      ASSERT_EQ(r.sets.size(), 1u) << r.Describe();
    }
    held.push_back(std::move(s));
  }
  held.clear();
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(p.Pid(), RLIMIT_AS, &none, nullptr), 0) << std::strerror(errno);
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: 20 heavy sessions under a limit a little above the idle
// footprint: each batch answers or is refused for memory (never the
// server's end), every committed row is there afterwards, and an honest
// login is answered.
TEST_F(Memory_release, HeavySessionsUnderALimitJustAboveTheIdleServerLoseNothing) {
  uint64_t idle_kb = 0;
  {
    Server_process p;
    p.Start({"-dir", inst_}, {}, release_);
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE rows (id INT NOT NULL PRIMARY KEY, s INT NOT NULL)");
    Fill_numbers(*s, 60000);
    s.reset();
    idle_kb = Mapped_kb(p.Pid());
    Stop(p);
  }
  Server_process p;
  Start_limited(p, idle_kb * 1024 + (uint64_t{300} << 20));
  std::atomic<int> answered{0}, refused_for_memory{0}, logins_refused{0};
  std::vector<std::vector<int>> committed(20);
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i)
    clients.emplace_back([&, i] {
      auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 1);
      if (s == nullptr) {
        EXPECT_EQ(platform::Perr_text(f), "Login failed");
        ++logins_refused;
        return;
      }
      for (int round = 0; round < 3; ++round) {
        const int id = i * 100 + round;
        const Result w = Run_batch_text(*s, quarn::Sprintf("INSERT INTO rows VALUES (%d, %d)", id, round));
        if (!w.broken.empty()) return;
        if (w.errors.empty()) committed[i].push_back(id);
        const Result r = Run_batch_text(*s, Group_by_text(40000 + 10000 * round));
        if (!r.broken.empty()) return;
        if (r.errors.empty()) {
          ++answered;
        } else {
          EXPECT_EQ(r.errors[0].Text(), MEMORY_ERROR) << r.Describe();
          ++refused_for_memory;
        }
      }
    });
  for (auto& c : clients) c.join();
  std::printf("20 heavy sessions under VmSize + 300 MB: %d batches answered, %d refused for memory, %d logins "
              "refused\n",
              answered.load(), refused_for_memory.load(), logins_refused.load());
  ASSERT_TRUE(Alive(p)) << p.Err();
  Expect_honest_login();
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  const Result all = Run_batch_text(*s, "SELECT id FROM rows ORDER BY id");
  ASSERT_TRUE(all.errors.empty()) << all.Describe();
  std::vector<std::string> ids;
  for (const auto& row : all.sets[0]) ids.push_back(row[0]);
  for (const auto& c : committed)
    for (int id : c) EXPECT_NE(std::find(ids.begin(), ids.end(), std::to_string(id)), ids.end()) << id;
  s.reset();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: the n-th allocation of the k-th session fails, n = k for every k
// up to past the end of one batch that reads a table and writes another
// (table files opened, pages of the read cache pinned, a commit): each
// costs its login, its batch, its next batch or its session, never the
// server, and leaves nothing behind for a later session (a table file's
// entry without its file stopped the session's clean-up with an
// assertion; a page of the read cache left pinned stopped the next commit
// on it); every committed row is there.
TEST_F(Memory, EachAllocationOfOneBatchInTurnCostsItsOwnerAlone) {
  {
    Server_process p;
    Start_armed(p, "");
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Fill_numbers(*s, 2000);
    Expect_ok(*s, "CREATE TABLE hits (k INT NOT NULL PRIMARY KEY, c INT NOT NULL)");
    s.reset();
    Stop(p);
  }
  constexpr uint64_t SESSIONS = 800;
  std::vector<uint64_t> at;
  for (uint64_t n = 1; n <= SESSIONS; ++n) at.push_back(n);
  Server_process p;
  Start_armed(p, "session=" + Join(at, 0));
  std::vector<uint64_t> committed;
  int refused = 0, failed = 0, ended = 0;
  for (uint64_t n : at) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, DB, {}, 0);
    if (s == nullptr) {
      ASSERT_EQ(platform::Perr_text(f), "Login failed") << p.Err();
      ++refused;
      continue;
    }
    const std::string text = quarn::Sprintf(
        "INSERT INTO hits SELECT %d, COUNT(*) FROM numbers WHERE n %% 7 = 0 "
        "SELECT n %% 100 AS g, COUNT(*) FROM numbers GROUP BY n %% 100 ORDER BY g",
        n);
    for (const std::string& batch : {text, std::string("SELECT 1")}) {
      const Result r = Run_batch_text(*s, batch);
      ASSERT_TRUE(Alive(p)) << p.Err();
      const Outcome o = Classify(r, batch);
      if (o == Outcome::OK && batch == text) committed.push_back(n);
      if (o == Outcome::OUT_OF_MEMORY) ++failed;
      if (o == Outcome::SESSION_ENDED) {
        ++ended;
        break;
      }
    }
  }
  std::printf("%llu sessions, each with one allocation failing in turn: %d logins refused, %d batches failed, %d "
              "sessions ended, %zu batches answered\n",
              static_cast<unsigned long long>(SESSIONS), refused, failed, ended, committed.size());
  EXPECT_GT(failed, 100);
  Expect_no_fault(p.Err());
  Expect_honest_login();
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  const Result all = Run_batch_text(*s, "SELECT k FROM hits ORDER BY k");
  ASSERT_TRUE(all.errors.empty()) << all.Describe();
  std::vector<std::string> ks;
  for (const auto& row : all.sets[0]) ks.push_back(row[0]);
  for (uint64_t n : committed) EXPECT_NE(std::find(ks.begin(), ks.end(), std::to_string(n)), ks.end()) << n;
  s.reset();
  Stop(p);
}

// The peak of the process's resident memory (VmHWM), in kB.
uint64_t Peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

size_t Count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Item: a batch text is given room for what has come of it, not for the
// length its request announces: logged-in clients that each announce a
// batch of 99 MB (server_batch_text_max_size raised to 100 MB) and send
// 1 kB of it leave the server's memory where it was (each one took its
// 99 MB at once, zero-filled, so that seven of them held 700 MB of a 1 GB
// limit and other sessions' batches ran out of memory); texts whose room
// grows across its steps arrive whole.
TEST_F(Memory, ABatchTextIsGivenRoomForWhatHasComeOfIt) {
  {
    Server_process p;
    Start_armed(p, "");
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_batch_text_max_size = 100000000");
    s.reset();
    Stop(p);
  }
  Server_process p;
  Start_armed(p, "");
  auto s = Login(DB);
  ASSERT_NE(s, nullptr);
  constexpr size_t PIECE = quarn_server::BATCH_TEXT_FIRST_PIECE;
  for (size_t n : {size_t{40}, PIECE - 1, PIECE, PIECE + 1, 2 * PIECE, 2 * PIECE + 1, size_t{3000000}}) {
    // The end of the text says whether all of it came, in its order.
    const std::string tail = "*/ SELECT 'end " + std::to_string(n) + "'";
    std::string text = "/*" + std::string(n - 2 - tail.size(), 'p') + tail;
    ASSERT_EQ(text.size(), n);
    const Result r = Run_batch_text(*s, text);
    ASSERT_TRUE(r.errors.empty() && r.broken.empty() && r.sets.size() == 1) << n << "\n" << r.Describe();
    EXPECT_EQ(r.sets[0].at(0).at(0), "end " + std::to_string(n));
  }

  const uint64_t before_kb = Peak_resident_kb(p.Pid());
  ASSERT_GT(before_kb, 0u);
  constexpr int ANNOUNCERS = 3;
  constexpr uint32_t ANNOUNCED = 99000000;
  std::vector<int> fds;
  const std::string login = quarn_server_test::Login_request_bytes("sa", PASSWORD);
  for (int i = 0; i < ANNOUNCERS; ++i) {
    const int fd = quarn_server_test::Connect_loopback(port_);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_EQ(::send(fd, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    char answer = 0;
    ASSERT_EQ(::recv(fd, &answer, 1, 0), 1);
    ASSERT_EQ(answer, 1) << "logged in";
    // A batch request (code 21, a str 32 header) and 1 kB of its text.
    std::string request = {char(21), char(0xdb), char(ANNOUNCED >> 24), char((ANNOUNCED >> 16) & 0xff),
                           char((ANNOUNCED >> 8) & 0xff), char(ANNOUNCED & 0xff)};
    request += "SELECT 1 /*" + std::string(1000, 'q');
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  // Their texts cut short: each one's read fails, with its line.
  for (int fd : fds) ::close(fd);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (Count_of(p.Err(), "read_batch_text() failed") < ANNOUNCERS && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Count_of(p.Err(), "read_batch_text() failed"), size_t{ANNOUNCERS}) << p.Err();
  const uint64_t grown_kb = Peak_resident_kb(p.Pid()) - before_kb;
  std::printf("%d clients announcing a batch of %u bytes and sending 1 kB of it: the peak grew %llu kB\n",
              ANNOUNCERS, ANNOUNCED, static_cast<unsigned long long>(grown_kb));
  EXPECT_LT(grown_kb, uint64_t{32} << 10) << "a text's room is that of its bytes";
  Expect_ok(*s, "SELECT 1");
  s.reset();
  Expect_no_fault(p.Err());
  Stop(p);
}

// The sockets the process holds open.
size_t Open_sockets(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  size_t n = 0;
  for (const std::string& fd : platform::List_directory(fds).first) {
    char target[256];
    const ssize_t len = ::readlink((fds + "/" + fd).c_str(), target, sizeof target);
    if (len > 0 && std::string_view(target, static_cast<size_t>(len)).starts_with("socket:")) ++n;
  }
  return n;
}

// One GET on a connection of its own: what came back before the end or
// the time-out.
std::string Http_get(uint16_t port, std::chrono::seconds timeout) {
  const int fd = quarn_server_test::Connect_loopback(port);
  if (fd < 0) return "";
  const std::string request = "GET /debug/vars HTTP/1.0\r\n\r\n";
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd pf{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) != 1) break;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// Item: memory that runs out for a connection of the profiler's endpoint
// (its record at the accept, its place, its handler's task) costs that
// connection alone: each allocation of a connection in turn fails, each
// one 40 times, and the endpoint answers afterwards with no socket left
// behind (a connection without memory for its record kept its descriptor
// for good; one without memory for its handler's task kept its place
// among the handlers, and 32 of them stopped the endpoint for good); those
// refused their task are logged as a run, not a line each.
TEST_F(Memory, AProfilerConnectionThatMemoryRunsOutForCostsItAlone) {
  constexpr uint64_t POSITIONS = 6, EACH = 40;
  std::vector<uint64_t> at;
  for (uint64_t k = 0; k < POSITIONS * EACH; ++k) at.push_back(1 + k % POSITIONS);
  const uint16_t port = quarn_server_test::Free_port();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  Server_process p;
  p.Start({"-dir", inst_, "-profiler_address", where}, {"QUARN_TEST_FAIL_ALLOCATIONS=profiler=" + Join(at, 0)});
  ASSERT_TRUE(p.Wait_for("profiler: listening on " + where + "\n")) << p.Err();
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  const size_t before = Open_sockets(p.Pid());
  const std::string request = "GET /debug/vars HTTP/1.0\r\n\r\n";
  for (size_t k = 0; k < at.size(); ++k) {
    const int fd = quarn_server_test::Connect_loopback(port);
    ASSERT_GE(fd, 0);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  // The connections after them all are answered.
  const std::string answer = Http_get(port, 60s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer << "\n" << p.Err();
  // Every handler ends once its client has gone, and its socket with it.
  size_t open = Open_sockets(p.Pid());
  for (auto until = std::chrono::steady_clock::now() + 60s; open > before && std::chrono::steady_clock::now() < until;
       open = Open_sockets(p.Pid()))
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(open, before) << "sockets left behind";
  EXPECT_EQ(Http_get(port, 60s).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // The connections refused their task are a run of a few lines, then its
  // total.
  EXPECT_TRUE(p.Wait_for("connections had no task, in a run now over")) << p.Err();
  const size_t lines = Count_of(p.Err(), "profiler: no task for a connection: ") +
                       Count_of(p.Err(), " connections with no task so far in this run, the last: ");
  EXPECT_GE(lines, 1u) << p.Err();
  EXPECT_LE(lines, 8u) << p.Err();
  Expect_honest_login();
  Expect_no_fault(p.Err());
  Stop(p);
}

// Item: the fill of a new index runs outside the catalogue's critical
// change, so memory that runs out there throws: the batch gets its error
// and the index goes, the table as it was.  (The index stayed in the
// catalogue, half made, and every later read or change of the table was
// error "Table file ... is corrupted at page 1", until a DROP INDEX.)  The
// sessions of CREATE INDEX fail each allocation in turn over the batch;
// the two sessions after each check the table unarmed.
TEST_F(Memory, ACreateIndexThatMemoryRunsOutForLeavesTheTableAsItWas) {
  std::vector<uint64_t> at{0};  // the set-up's session
  for (uint64_t n = 20; n <= 400; n += 4) at.insert(at.end(), {n, 0, 0});
  Server_process p;
  Start_armed(p, "session=" + Join(at, 0));
  {
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE TABLE big (id INT NOT NULL PRIMARY KEY, g INT NOT NULL, h VARCHAR(40) NOT NULL)");
    Expect_ok(*s, "DECLARE @i INT = 0 WHILE @i < 3000 BEGIN "
                  "INSERT INTO big VALUES (@i, @i % 97, REPLICATE('x', @i % 40)) SET @i = @i + 1 END");
  }
  int refused = 0, failed = 0, made = 0;
  for (size_t k = 1; k < at.size(); k += 3) {
    SCOPED_TRACE("allocation " + std::to_string(at[k]) + " of the session of CREATE INDEX");
    bool ran = false;
    if (const auto s = Connect_armed(p, refused)) {
      const Result r = Run_batch_text(*s, "CREATE INDEX ix ON big (g, h)");
      ASSERT_NE(Classify(r, "CREATE INDEX"), Outcome::SESSION_ENDED) << r.Describe() << "\n" << p.Err();
      ran = r.errors.empty();
      ran ? ++made : ++failed;
    }
    ASSERT_TRUE(Alive(p)) << p.Err();
    // The table answers, takes a row, and the index is there only when
    // its batch ran: a new one of the name is made, or dropped.
    auto c = Login(DB);
    ASSERT_NE(c, nullptr);
    const std::string id = std::to_string(10000 + k);
    const Result q = Run_batch_text(*c, "INSERT INTO big VALUES (" + id + ", 3, 'y') "
                                        "SELECT COUNT(*) FROM big WHERE g = 3 AND h <= 'y'");
    ASSERT_TRUE(q.errors.empty() && q.broken.empty()) << q.Describe();
    EXPECT_EQ(q.sets.at(0).at(0).at(0), std::to_string(31 + (k + 2) / 3));
    const Result again = Run_batch_text(*c, "CREATE INDEX ix ON big (g, h)");
    if (ran) {
      ASSERT_EQ(again.errors.size(), 1u) << again.Describe();
      EXPECT_EQ(again.errors[0].Message(), "ERROR_INVALID_SYNTAX_DUPLICATE_INDEX_NAME_FOUND") << again.Describe();
    } else {
      EXPECT_TRUE(again.errors.empty() && again.broken.empty()) << "left behind\n" << again.Describe();
    }
    c = Login(DB);
    ASSERT_NE(c, nullptr);
    Expect_ok(*c, "DROP INDEX ix ON big");
  }
  std::printf("%zu sessions of CREATE INDEX with one allocation failing: %d refused at login, %d failed, %d made\n",
              at.size() / 3, refused, failed, made);
  EXPECT_GE(failed, 10);
  EXPECT_GE(made, 10);
  Expect_no_fault(p.Err());
  Expect_honest_login();
  Stop(p);
}

// Item: statements whose work runs between two catalogue changes, or that
// make files and then cut them, with the n-th allocation of their session
// failing for n over a range: each answers, or fails with the memory error
// and leaves the instance as it was (the catalogue's listing, the tables'
// rows, a write to them); a restart finds the same.  (A RESTORE that ran
// out while it built its new database left that database in the
// catalogue, listed as "[restoring r]  (Being created)", until a restart
// or the next RESTORE of the name.)
struct Two_step_case {
  const char* what;
  std::vector<std::string> setup;  // run once, unarmed
  std::string statement;           // armed
  std::vector<std::string> probe;  // unarmed: the instance's state, with no net change
  std::string reset;               // unarmed, after a statement that ran
  std::vector<std::string> made;   // unarmed, after the probe, when the statement ran
  uint64_t from, to, step;
};

// What the batches give back, in one text.
std::string State_of(quarnlib::Session& s, const std::vector<std::string>& batches) {
  std::string out;
  for (const std::string& b : batches) {
    const Result r = Run_batch_text(s, b);
    out += "-- " + b + "\n";
    for (const auto& set : r.sets)
      for (const auto& row : set) {
        for (const auto& f : row) out += f + "|";
        out += "\n";
      }
    for (const auto& m : r.messages) out += m + "\n";
    for (const auto& e : r.errors) out += "error: " + e.Text() + "\n";
    if (!r.broken.empty()) out += "broken: " + r.broken + "\n";
  }
  return out;
}

TEST_F(Memory, ARestoreOrATableChangeThatMemoryRunsOutForLeavesTheInstanceAsItWas) {
  const std::string big_rows =
      "DECLARE @i INT = 0 WHILE @i < 1500 BEGIN "
      "INSERT INTO big VALUES (@i, @i % 97, REPLICATE('x', @i % 40)) SET @i = @i + 1 END";
  const std::string big = "CREATE TABLE big (id INT NOT NULL PRIMARY KEY, g INT NOT NULL, h VARCHAR(40) NOT NULL)";
  const std::vector<std::string> probe_big = {
      "USE m INSERT INTO big VALUES (99999, 1, 'p')", "USE m DELETE FROM big WHERE id = 99999",
      "USE m SELECT COUNT(*), SUM(g) FROM big", "SHOW DATABASES", "USE m SHOW TABLES"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), probe_big.begin(), probe_big.end());
    return more;
  };
  const std::vector<Two_step_case> cases = {
      {"RESTORE",
       {big, big_rows, "CREATE INDEX ig ON big (g)", "BACKUP DATABASE m TO DISK = 'm.bak'",
        "RESTORE DATABASE r FROM DISK = 'm.bak' WITH REPLACE"},
       "RESTORE DATABASE r FROM DISK = 'm.bak' WITH REPLACE",
       with({"SELECT COUNT(*), SUM(g) FROM r..big", "SELECT COUNT(*) FROM r..big WITH (INDEX(ig)) WHERE g = 5",
             "USE r INSERT INTO big VALUES (99999, 1, 'p')", "USE r DELETE FROM big WHERE id = 99999",
             "USE m SELECT 1"}),
       "", {}, 20, 700, 12},
      {"tables and indexes made in one batch", {big, big_rows},
       "CREATE TABLE nt (id INT NOT NULL PRIMARY KEY, g INT) CREATE INDEX inx ON nt (g) "
       "CREATE TABLE nt2 (id INT NOT NULL PRIMARY KEY, h VARCHAR(9)) CREATE INDEX ih ON nt2 (h)",
       probe_big, "DROP TABLE nt DROP TABLE nt2",
       {"USE m INSERT INTO nt VALUES (1, 2)", "USE m INSERT INTO nt2 VALUES (1, 'a')",
        "USE m SELECT COUNT(*) FROM nt WITH (INDEX(inx)) WHERE g = 2",
        "USE m SELECT COUNT(*) FROM nt2 WITH (INDEX(ih)) WHERE h = 'a'"},
       5, 200, 4},
      {"TRUNCATE WITH SHRINK_FILE", {big, big_rows, "CREATE INDEX ig ON big (g, h)"},
       "TRUNCATE TABLE big WITH SHRINK_FILE", with({"USE m SELECT COUNT(*) FROM big WHERE g = 4 AND h > ''"}),
       big_rows, {}, 3, 90, 2},
      {"SHRINK TABLE", {big, big_rows, "CREATE INDEX ig ON big (g, h)", "DELETE FROM big WHERE id % 3 <> 0"},
       "SHRINK TABLE big", with({"USE m SELECT COUNT(*) FROM big WHERE g = 4 AND h > ''"}), "", {}, 3, 90, 2},
  };
  for (const Two_step_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint64_t> at{0};
    for (uint64_t n = c.from; n <= c.to; n += c.step) at.insert(at.end(), {n, 0});
    Server_process p;
    Start_armed(p, "session=" + Join(at, 0));
    std::string before, after, made;
    {
      auto s = Login(DB);
      ASSERT_NE(s, nullptr);
      // The tables of the case before go.
      (void)Run_batch_text(*s, "DROP TABLE big DROP TABLE nt DROP TABLE nt2");
      for (const std::string& b : c.setup) Expect_ok(*s, b);
      before = State_of(*s, c.probe);
      Expect_ok(*s, c.statement);
      ASSERT_FALSE(HasFailure()) << p.Err();
      after = State_of(*s, c.probe);
      made = State_of(*s, c.made);
      if (c.reset.empty())
        before = after;
      else
        Expect_ok(*s, "USE m " + c.reset);
      ASSERT_EQ(State_of(*s, c.probe), before);
    }
    int refused = 0, failed = 0, answered = 0;
    for (size_t k = 1; k < at.size(); k += 2) {
      SCOPED_TRACE("allocation " + std::to_string(at[k]));
      bool ran = false;
      if (const auto s = Connect_armed(p, refused)) {
        const Result r = Run_batch_text(*s, c.statement);
        ASSERT_NE(Classify(r, c.statement), Outcome::SESSION_ENDED) << r.Describe() << "\n" << p.Err();
        ran = r.errors.empty();
        ran ? ++answered : ++failed;
      }
      ASSERT_TRUE(Alive(p)) << p.Err();
      auto s = Login(DB);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(State_of(*s, c.probe), ran ? after : before) << p.Err();
      if (ran) {
        ASSERT_EQ(State_of(*s, c.made), made) << p.Err();
        if (!c.reset.empty()) Expect_ok(*s, "USE m " + c.reset);
      }
    }
    std::printf("%s: %zu sessions with one allocation failing: %d refused at login, %d failed, %d ran\n", c.what,
                at.size() / 2, refused, failed, answered);
    EXPECT_GE(failed, 5);
    Expect_no_fault(p.Err());
    Stop(p);
    Server_process again;
    Start_armed(again, "");
    auto s = Login(DB);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(State_of(*s, c.probe), before) << "after a restart";
    s.reset();
    Stop(again);
  }
}

}  // namespace
