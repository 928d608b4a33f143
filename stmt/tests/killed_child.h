// A test that kills a child at a chosen point: the child is this test
// executable itself, started afresh (fork and exec) with a filter that runs
// only its child test, so that it owns the process-wide catalogue, caches
// and lock manager.  Its role, its instance directory and the write end of
// a pipe reach it through three environment variables with one prefix
// ("<prefix>ROLE", "<prefix>DIR", "<prefix>FD"); it sends lines up the pipe,
// and the parent kills it with SIGKILL once it sends READY.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stmt/tests/batch_fixture.h"

extern char** environ;

namespace stmt_test {

inline constexpr const char* CHILD_READY = "READY";  // the line after which the parent kills

// ---- In the child ----

inline int& Child_out() {
  static int fd = -1;
  return fd;
}

inline void Child_send(const std::string& line) {
  const std::string l = line + "\n";
  if (::write(Child_out(), l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

// The child's role, or null when the test runs in the parent; sets up the
// pipe and the instance directory when it is the child.
inline const char* Child_role(const std::string& prefix) {
  const char* role = std::getenv((prefix + "ROLE").c_str());
  if (role == nullptr) return nullptr;
  Child_out() = std::atoi(std::getenv((prefix + "FD").c_str()));
  Batch_instance::Use_directory(std::getenv((prefix + "DIR").c_str()));
  return role;
}

// Runs a batch; its output lines (but MESSAGE lines when asked) go to the
// parent, an error too.
inline void Child_run_batch(Batch_session& s, const std::string& text, bool skip_messages = false) {
  Batch_result r = s.Run(text);
  for (const std::string& l : r.Output)
    if (!skip_messages || l.rfind("MESSAGE", 0) != 0) Child_send(l);
  if (r.Error) Child_send("ERROR " + r.Error_text());
}

// ---- In the parent ----

struct Child_end {
  std::vector<std::string> lines;  // what it sent, READY excluded
  bool ready = false;              // it sent READY and was killed
  int status = 0;
};

inline bool Killed(const Child_end& e) { return WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGKILL; }

// Starts the child test `test_name` in `role` on `dir`; reads what it
// sends until READY (then kills it) or until it ends.
inline Child_end Run_child(const std::string& prefix, const std::string& test_name, const std::string& role,
                           const std::string& dir) {
  Child_end end;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return end;
  }
  // Everything exec needs is made before the fork.
  std::vector<std::string> env_text = {prefix + "ROLE=" + role, prefix + "DIR=" + dir,
                                       prefix + "FD=" + std::to_string(fds[1])};
  std::vector<char*> envp;
  for (char** e = environ; *e; e++)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=" + test_name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);  // GoogleTest's own lines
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
      if (line == CHILD_READY)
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

}  // namespace stmt_test
