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

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "platform/files.h"
#include "stmt/tests/batch_fixture.h"

extern char** environ;

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

constexpr const char* ROLE_ENV = "QUARN_RESTORE_KILL_ROLE";
constexpr const char* DIR_ENV = "QUARN_RESTORE_KILL_DIR";
constexpr const char* FD_ENV = "QUARN_RESTORE_KILL_FD";
constexpr const char* READY = "READY";

int g_out = -1;

void Send(const std::string& line) {
  const std::string l = line + "\n";
  if (::write(g_out, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

void Run_batch(Batch_session& s, const std::string& text) {
  Batch_result r = s.Run(text);
  for (const std::string& l : r.Output)
    if (l.rfind("MESSAGE", 0) != 0) Send(l);
  if (r.Error) Send("ERROR " + r.Error_text());
}

TEST(Restore_kill_child, Run) {
  const char* role = std::getenv(ROLE_ENV);
  if (role == nullptr) GTEST_SKIP() << "run by Restore_kill in a child process";
  g_out = std::atoi(std::getenv(FD_ENV));
  stmt_test::Batch_instance::Use_directory(std::getenv(DIR_ENV));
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
    Send(READY);
    for (;;) ::pause();  // killed here
  };
  Batch_session s;
  Run_batch(s, "RESTORE DATABASE kdb FROM DISK = 'k.bak';");
  Send("RESTORE ran to its end");
}

struct Child_end {
  std::vector<std::string> lines;
  bool ready = false;
  int status = 0;
};

Child_end Run_child(const std::string& role, const std::string& dir) {
  Child_end end;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return end;
  }
  std::vector<std::string> env_text = {std::string(ROLE_ENV) + "=" + role, std::string(DIR_ENV) + "=" + dir,
                                       std::string(FD_ENV) + "=" + std::to_string(fds[1])};
  std::vector<char*> envp;
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, "QUARN_RESTORE_KILL_", 19) != 0) envp.push_back(*e);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=Restore_kill_child.Run";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  ::close(fds[1]);
  std::string buf;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line == READY)
        end.ready = true;
      else
        end.lines.push_back(line);
    }
    if (end.ready) break;
  }
  if (end.ready) ::kill(pid, SIGKILL);
  ::waitpid(pid, &end.status, 0);
  ::close(fds[0]);
  return end;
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
    Child_end first = Run_child(c.phase, dir);
    ASSERT_TRUE(first.ready) << ::testing::PrintToString(first.lines);
    EXPECT_TRUE(WIFSIGNALED(first.status) && WTERMSIG(first.status) == SIGKILL) << "status " << first.status;
    Child_end check = Run_child("check", dir);
    EXPECT_TRUE(WIFEXITED(check.status) && WEXITSTATUS(check.status) == 0) << "status " << check.status;
    EXPECT_EQ(check.lines, c.restored ? new_rows : old_rows);
    (void)platform::Remove_all(dir);
  }
}

}  // namespace
