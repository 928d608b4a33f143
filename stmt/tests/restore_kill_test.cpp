// RESTORE killed with SIGKILL at a few points of its catalogue steps: a
// child process backs a database up, changes it, starts RESTORE and says
// through a pipe when it reached the point; the parent kills it there.  A
// second child starts again on the instance (the start-up clean-up runs)
// and finds either the old database or the restored one, whole, and no
// half-built database.
//
// Each child is this test executable itself, started afresh (fork and
// exec) with a filter that runs only Restore_kill_child.Run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/dict.h"
#include "platform/files.h"
#include "stmt/tests/killed_child.h"

namespace {

using stmt_test::Batch_session;
using stmt_test::Child_end;
using stmt_test::CHILD_READY;
using stmt_test::Run_child;

constexpr const char* PREFIX = "QUARN_RESTORE_KILL_";

void Send(const std::string& line) { stmt_test::Child_send(line); }
void Run_batch(Batch_session& s, const std::string& text) { stmt_test::Child_run_batch(s, text, true); }

TEST(Restore_kill_child, Run) {
  const char* role = stmt_test::Child_role(PREFIX);
  if (role == nullptr) GTEST_SKIP() << "run by Restore_kill in a child process";
  const std::string r = role;
  if (r == "check") {
    Batch_session s;
    Run_batch(s, "SELECT id, v FROM kdb..t;");
    Run_batch(s, "SELECT id FROM kdb..t WITH (INDEX(ix_v)) WHERE v >= '';");
    Send(dict::MASTER.Get_sysdatabase_id("[restoring kdb]").second ? "BUILT LEFT" : "NO BUILT");
    return;
  }
  // The phase named by the role: the first time RESTORE reaches it.
  {
    Batch_session s;
    Run_batch(s, "CREATE DATABASE kdb;");
  }
  {
    Batch_session s;
    Run_batch(s, "CREATE TABLE kdb..t (id INT NOT NULL PRIMARY KEY, v VARCHAR(10));");
  }
  {
    Batch_session s;
    Run_batch(s, "CREATE INDEX ix_v ON kdb..t (v);");
  }
  {
    Batch_session s;
    Run_batch(s, "INSERT INTO kdb..t VALUES (1, 'one'), (2, 'two');");
  }
  {
    Batch_session s;
    Run_batch(s, "BACKUP DATABASE kdb TO DISK = 'k.bak';");
  }
  {
    Batch_session s;
    Run_batch(s, "INSERT INTO kdb..t VALUES (3, 'three');");
  }
  dict::MASTER.dm_test_phase_hook = [r](std::string_view phase) {
    if (phase != r) return;
    Send(CHILD_READY);
    for (;;) ::pause();  // killed here
  };
  Batch_session s;
  Run_batch(s, "RESTORE DATABASE kdb FROM DISK = 'k.bak';");
  Send("RESTORE ran to its end");
}


TEST(Restore_kill, Old_or_restored_database_after_a_kill) {
  const std::vector<std::string> old_rows = {"COLUMNS id v", "ROW 1 one", "ROW 2 two", "ROW 3 three", "ROWS 3",
                                             "COLUMNS id",   "ROW 1",     "ROW 3",     "ROW 2",       "ROWS 3",
                                             "NO BUILT"};
  const std::vector<std::string> new_rows = {"COLUMNS id v", "ROW 1 one", "ROW 2 two", "ROWS 2", "COLUMNS id",
                                             "ROW 1",        "ROW 2",     "ROWS 2",    "NO BUILT"};
  struct Case {
    const char* phase;
    bool restored;
  } cases[] = {
      {"Add_sysdatabase", false},     // the new database committed BEING_CREATED
      {"Add_systable", false},        // a table of it committed BEING_CREATED
      {"Replace_sysdatabase", true},  // swapped, the old one not removed yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_restore_kill_");
    ASSERT_FALSE(err);
    Child_end first = Run_child(PREFIX, "Restore_kill_child.Run", c.phase, dir);
    ASSERT_TRUE(first.ready) << ::testing::PrintToString(first.lines);
    EXPECT_TRUE(stmt_test::Killed(first)) << "status " << first.status;
    Child_end check = Run_child(PREFIX, "Restore_kill_child.Run", "check", dir);
    EXPECT_TRUE(WIFEXITED(check.status) && WEXITSTATUS(check.status) == 0) << "status " << check.status;
    EXPECT_EQ(check.lines, c.restored ? new_rows : old_rows);
    (void)platform::Remove_all(dir);
  }
}

}  // namespace
