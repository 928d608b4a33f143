// Durability through batch texts: a child process runs the batch fixture
// on an instance, commits some batches, leaves a transaction open with more
// changes and is killed with SIGKILL once it says, through a pipe, that it
// got there.  A second child starts again on the same instance (journals
// replayed, as the server's start-up does): the committed rows are there
// and the uncommitted ones are not.  It then commits a transaction and is
// killed inside COMMIT, after the journal was made ready and before any
// page reached the table files; a third child finds that transaction's rows.
//
// Each child is this test executable itself, started afresh (fork and
// exec) with a filter that runs only Durability_child.Run, so that it
// owns the process-wide catalogue, caches and lock manager.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "cache/wcache.h"
#include "platform/device_flush.h"
#include "platform/files.h"
#include "quarn/sprintf.h"
#include "stmt/tests/killed_child.h"

namespace {

using stmt_test::Batch_session;
using stmt_test::Child_end;
using stmt_test::CHILD_READY;
using stmt_test::Killed;
using stmt_test::Run_child;

constexpr const char* PREFIX = "QUARN_DURABILITY_";
constexpr int STOP_BEFORE_STEP = 8;  // COMMIT's copy into the table files

void Send(const std::string& line) { stmt_test::Child_send(line); }
// Runs a batch; its output lines go to the parent, an error too.
void Run_batch(Batch_session& s, const std::string& text) { stmt_test::Child_run_batch(s, text); }

void Stop_inside_commit(int step) {
  if (step != STOP_BEFORE_STEP) return;
  Send(CHILD_READY);
  for (;;) ::pause();  // killed here
}

// What every start after a kill reads: the rows, and the rows through the
// index, which must agree.
void Read_back(Batch_session& s) {
  Run_batch(s, "SELECT id, v, n FROM t;");
  Run_batch(s, "SELECT id, n FROM t WITH (INDEX(ix_n)) WHERE n >= 0;");
  Run_batch(s, "SELECT id, v FROM t WITH (INDEX(ix_v)) WHERE v >= '';");
  Run_batch(s, "SELECT id, w FROM u;");
}

// Checkpoint kills: autocommit INSERTs until a checkpoint (which runs inside
// a commit, after its commit point) reaches the step of the role; each
// acknowledged row was sent as "ACK <id>".
// With the checkpoint task the INSERTs stop after the one under way, so
// that at most one commit goes unacknowledged.
// Without the task a checkpoint comes once every file of the worker is
// pending: more INSERTs than the worker has files.
constexpr int INSERTS = static_cast<int>(cache::JOURNAL_FILES_PER_WORKER) + 24;
int g_checkpoint_step = 0;
std::atomic<bool> g_checkpoint_stopped{false};
void Stop_inside_checkpoint(int step) {
  if (step != g_checkpoint_step) return;
  g_checkpoint_stopped = true;
  Send(CHILD_READY);
  for (;;) ::pause();  // killed here
}

// "cp_task_first_<step>": the checkpoint task runs the checkpoints while
// the INSERTs go on.  "cp_group_first_<step>": each INSERT's commit flushes
// after its locks are given back, as in the server; the steps are those of
// that flush (before it, after it, inside the ordered copy).
void Checkpoint_child(Batch_session& s, const std::string& r) {
  const bool task = r.rfind("cp_task_first_", 0) == 0;
  const bool group = r.rfind("cp_group_first_", 0) == 0;
  if (task || group || r.rfind("cp_first_", 0) == 0) {
    Run_batch(s, "CREATE DATABASE cp;");
    Run_batch(s, "USE cp;");
    Run_batch(s, "CREATE TABLE k (id INT NOT NULL PRIMARY KEY, v INT);");
    g_checkpoint_step = std::stoi(r.substr(task ? 14 : group ? 15 : 9));
    if (task || group) cache::WORKERS_JOURNALS.Start_checkpoint_task();
    if (group) cache::WORKERS_JOURNALS.Open_overwrite_flush();  // a fresh instance skips Initialize
    s.Defer_commits = group;
    // Armed once the first row is acknowledged: the task also checkpoints
    // on a timer, and could otherwise stop before any INSERT has answered.
    for (int i = 1; i <= INSERTS; ++i) {
      Run_batch(s, "INSERT INTO k VALUES (" + std::to_string(i) + ", " + std::to_string(i * 10) + ");");
      Send("ACK " + std::to_string(i));
      if (i == 1 && cache::Commit_step_hooks_compiled()) cache::Set_commit_step_hook(&Stop_inside_checkpoint);
      if (g_checkpoint_stopped)
        for (;;) ::pause();  // killed here
    }
    Send(CHILD_READY);
    for (;;) ::pause();
  }
  Run_batch(s, "USE cp;");
  Run_batch(s, "SELECT COUNT(*) AS n, MIN(id) AS lo, MAX(id) AS hi, SUM(v) AS v FROM k;");
  if (r == "cp_again") {
    // More commits on the replayed files, then a second kill.
    for (int i = 101; i <= 112; ++i) Run_batch(s, "INSERT INTO k VALUES (" + std::to_string(i) + ", 1);");
    Run_batch(s, "UPDATE k SET v = v + 1 WHERE id = 1;");
    Send(CHILD_READY);
    for (;;) ::pause();
  }
}

TEST(Durability_child, Run) {
  const char* role = stmt_test::Child_role(PREFIX);
  if (role == nullptr) GTEST_SKIP() << "run by Durability in a child process";
  Batch_session s;
  const std::string r = role;
  if (r.rfind("cp_", 0) == 0) return Checkpoint_child(s, r);
  if (r == "first") {
    Run_batch(s, "CREATE DATABASE dur;");
    Run_batch(s, "USE dur;");
    Run_batch(s, "CREATE TABLE t (id INT NOT NULL PRIMARY KEY, v VARCHAR(20), n INT);\n"
                 "CREATE TABLE u (id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY, w VARCHAR(10));");
    Run_batch(s, "CREATE INDEX ix_n ON t (n);");
    Run_batch(s, "INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30);");
    Run_batch(s, "INSERT INTO t SELECT id + 10, CONCAT(v, '+'), n + 1 FROM t;");
    Run_batch(s, "CREATE INDEX ix_v ON t (v);");  // filled from the rows
    Run_batch(s, "BEGIN TRAN; UPDATE t SET v = 'uno', n = 5 WHERE id = 1; DELETE t WHERE id = 12; COMMIT;");
    Run_batch(s, "INSERT INTO u (w) VALUES ('a'), ('b'), ('c');");
    Run_batch(s, "TRUNCATE TABLE u WITH SHRINK_FILE;");
    Run_batch(s, "INSERT INTO u (w) VALUES ('kept');");
    // Left open across two batches, then killed.
    Run_batch(s, "BEGIN TRAN; INSERT INTO t VALUES (4, 'lost', 40); UPDATE t SET v = 'lost', n = 99 WHERE id = 2;");
    Run_batch(s, "DELETE t WHERE id = 3; INSERT INTO t SELECT id + 100, v, n FROM t; SELECT COUNT(*) AS n FROM t;");
    Run_batch(s, "INSERT INTO u (w) VALUES ('lost'); TRUNCATE TABLE u;");
    Send(CHILD_READY);
    for (;;) ::pause();
  }
  Run_batch(s, "USE dur;");
  Read_back(s);
  if (r == "again") {
    if (!cache::Commit_step_hooks_compiled()) return;
    Run_batch(s, "BEGIN TRAN; INSERT INTO t VALUES (6, 'six', 60); DELETE t WHERE id = 13;");
    cache::Set_commit_step_hook(&Stop_inside_commit);
    Run_batch(s, "COMMIT;");
    Send("COMMIT ran to its end");
  }
}


TEST(Durability, Committed_rows_survive_a_killed_process_and_open_ones_do_not) {
  auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_durability_");
  ASSERT_FALSE(err);

  Child_end first = Run_child(PREFIX, "Durability_child.Run", "first", dir);
  ASSERT_TRUE(first.ready) << ::testing::PrintToString(first.lines);
  ASSERT_TRUE(Killed(first)) << "status " << first.status;
  EXPECT_EQ(first.lines, (std::vector<std::string>{
                             // the committed ones
                             "COUNT 3", "COUNT 3", "COUNT 1", "COUNT 1", "COUNT 3", "COUNT 3", "COUNT 1",
                             // the open transaction
                             "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 5", "COLUMNS n", "ROW 10", "ROWS 1", "COUNT 1",
                             "COUNT 2"}));

  // Only what was committed: the rows before the open transaction, the
  // same through the index.
  const std::vector<std::string> committed_rows = {"COLUMNS id v n", "ROW 1 uno 5",      "ROW 2 two 20", "ROW 3 three 30",
                                                   "ROW 11 one+ 11", "ROW 13 three+ 31", "ROWS 5"};
  // The same rows through both indexes, and the table emptied and filled
  // again, its IDENTITY from the seed.
  const std::vector<std::string> committed_elsewhere = {
      "COLUMNS id n",  "ROW 1 5",     "ROW 11 11",     "ROW 2 20",  "ROW 3 30",  "ROW 13 31",    "ROWS 5",
      "COLUMNS id v",  "ROW 11 one+", "ROW 3 three",   "ROW 13 three+", "ROW 2 two", "ROW 1 uno", "ROWS 5",
      "COLUMNS id w",  "ROW 1 kept",  "ROWS 1"};
  Child_end again = Run_child(PREFIX, "Durability_child.Run", "again", dir);
  std::vector<std::string> want = committed_rows;
  want.insert(want.end(), committed_elsewhere.begin(), committed_elsewhere.end());
  if (cache::Commit_step_hooks_compiled()) {
    want.push_back("COUNT 1");
    want.push_back("COUNT 1");
    ASSERT_TRUE(again.ready) << ::testing::PrintToString(again.lines);
    EXPECT_TRUE(Killed(again)) << "status " << again.status;
  } else {
    EXPECT_TRUE(WIFEXITED(again.status) && WEXITSTATUS(again.status) == 0) << "status " << again.status;
  }
  EXPECT_EQ(again.lines, want);

  if (cache::Commit_step_hooks_compiled()) {
    // The transaction cut short inside COMMIT was committed: its journal
    // is replayed at the next start.
    Child_end last = Run_child(PREFIX, "Durability_child.Run", "last", dir);
    EXPECT_TRUE(WIFEXITED(last.status) && WEXITSTATUS(last.status) == 0) << "status " << last.status;
    EXPECT_EQ(last.lines, (std::vector<std::string>{"COLUMNS id v n", "ROW 1 uno 5", "ROW 2 two 20",
                                                    "ROW 3 three 30", "ROW 6 six 60", "ROW 11 one+ 11", "ROWS 5",
                                                    "COLUMNS id n", "ROW 1 5", "ROW 11 11", "ROW 2 20", "ROW 3 30",
                                                    "ROW 6 60", "ROWS 5", "COLUMNS id v", "ROW 11 one+", "ROW 6 six",
                                                    "ROW 3 three", "ROW 2 two", "ROW 1 uno", "ROWS 5", "COLUMNS id w",
                                                    "ROW 1 kept", "ROWS 1"}));
  }
  (void)platform::Remove_all(dir);
}

// Killed inside a checkpoint (before the table files are flushed, before
// the watermark is written, after it): every acknowledged row is there, and
// the one whose commit ran the checkpoint too; the next start commits more
// on the replayed files, is killed again, and a third start finds it all.
// The same with the checkpoint task, whose stop does not hold the INSERTs:
// the acknowledged rows, and perhaps the one under way at the kill.  And
// with each commit flushing after its locks are given back, killed before
// that flush, after it, inside the ordered copy: the commit cut short has
// its READY header written, so it is there too, whole.
TEST(Durability, Commits_survive_a_kill_inside_a_checkpoint_and_a_second_kill_after_more) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  std::vector<std::pair<const char*, int>> cases = {
      {"cp_first_", 14},       {"cp_first_", 15},       {"cp_first_", 16},       {"cp_task_first_", 14},
      {"cp_task_first_", 15},  {"cp_task_first_", 16},  {"cp_group_first_", 21}, {"cp_group_first_", 22},
      {"cp_group_first_", 23}, {"cp_group_first_", 14}};
  // The shared device flush of a journal file used before (the task frees
  // files early): its pages written back, the flush not yet asked for; the
  // flush ended.  Only where the file system allows that path.
  {
    platform::Device_flush probe;
    if (!probe.Open("/tmp"))
      cases.insert(cases.end(), {{"cp_group_first_", 24}, {"cp_group_first_", 25}});
  }
  for (const auto& [role, step] : cases) {
    const bool task = std::string_view(role) != "cp_first_";
    SCOPED_TRACE(role + std::to_string(step));
    auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_durability_cp_");
    ASSERT_FALSE(err);
    Child_end first = Run_child(PREFIX, "Durability_child.Run", role + std::to_string(step), dir);
    ASSERT_TRUE(first.ready) << ::testing::PrintToString(first.lines);
    ASSERT_TRUE(Killed(first));
    int acked = 0;
    for (const std::string& l : first.lines)
      if (l.rfind("ACK ", 0) == 0) acked = std::stoi(l.substr(4));
    ASSERT_GT(acked, 0);
    ASSERT_LT(acked, INSERTS) << "no checkpoint reached step " << step;
    int n = acked + 1;  // the commit that ran the checkpoint is past its commit point
    auto sum = [](int k) { return 10 * k * (k + 1) / 2; };
    Child_end again = Run_child(PREFIX, "Durability_child.Run", "cp_again", dir);
    ASSERT_TRUE(again.ready) << ::testing::PrintToString(again.lines) << " status " << again.status;
    ASSERT_GE(again.lines.size(), 2u);
    if (task && step < 20 && again.lines[1] == quarn::Sprintf("ROW %d 1 %d %d", acked, acked, sum(acked))) n = acked;
    EXPECT_EQ(again.lines, (std::vector<std::string>{"COLUMNS n lo hi v", quarn::Sprintf("ROW %d 1 %d %d", n, n, sum(n)),
                                                     "ROWS 1", "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 1",
                                                     "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 1", "COUNT 1",
                                                     "COUNT 1", "COUNT 1"}));
    Child_end last = Run_child(PREFIX, "Durability_child.Run", "cp_last", dir);
    EXPECT_TRUE(WIFEXITED(last.status) && WEXITSTATUS(last.status) == 0) << "status " << last.status;
    EXPECT_EQ(last.lines, (std::vector<std::string>{"COLUMNS n lo hi v",
                                                    quarn::Sprintf("ROW %d 1 112 %d", n + 12, sum(n) + 12 + 1),
                                                    "ROWS 1"}));
    (void)platform::Remove_all(dir);
  }
}

}  // namespace
