// The server program as a child process, for the tests: spawned from the
// directory of the test executable, its standard error and output
// collected by a reader thread, waited on with bounded time-outs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_child.h"
#include "platform/test_loopback.h"

extern char** environ;

namespace quarn_server_test {

// The client program, built beside the server.
inline std::string Client_binary();

inline std::string Server_binary() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "quarn_server";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/')) + "/quarn_server";
}

// The unsanitized server beside this build, or "" when it is not built
// (make test and make build make it): the one to run under an
// address-space limit, which a sanitized server's own mappings exceed.
inline std::string Release_server_binary() {
  const std::string asan = Server_binary();
  const std::string release = asan.substr(0, asan.rfind("/build/") + 7) + "release/quarn_server/quarn_server";
  return ::access(release.c_str(), X_OK) == 0 ? release : "";
}

inline std::string Client_binary() {
  const std::string server = Server_binary();
  return server.substr(0, server.rfind('/')) + "/../quarncli/quarncli";
}

// A free loopback port: bound, then released for the server to take.
inline uint16_t Free_port() {
  auto l = quarn_test::Listen_on_free_loopback_port(1);
  ::close(l.fd);
  return l.port;
}

class Server_process {
 public:
  // Starts the server with the arguments; `env` entries ("NAME=value") are
  // added to the environment.
  void Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             const std::string& program = Server_binary()) {
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "QUARN_SA_PASSWORD=", 18) != 0) envs.emplace_back(*e);
    // The sanitizers stay quiet about what a killed child leaves behind.
    envs.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    envs.insert(envs.end(), env.begin(), env.end());
    if (!child_.Start(program, args, envs, "")) std::abort();
  }

  // Waits until standard error holds `text`; false after the time-out or
  // when the process has closed its output without it.
  bool Wait_for(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return child_.Wait_err(text, timeout);
  }
  // The same for standard output.
  bool Wait_out(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return child_.Wait_out(text, timeout);
  }

  // The exit status (or 128 + signal); -1 after the time-out.
  int Wait_exit(std::chrono::seconds timeout = std::chrono::seconds(60)) { return child_.Wait_exit(timeout); }

  void Signal(int sig) { child_.Signal(sig); }
  pid_t Pid() const { return child_.Pid(); }
  std::string Err() { return child_.Err(); }
  std::string Out() { return child_.Out(); }

 private:
  quarn_test::Child child_;
};

// A socket connected to the loopback port, or -1.
inline int Connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects to the loopback port, sends a request code that no login
// starts with, and waits (bounded) for the server to close the connection
// without a byte.  False when the connection fails or data arrives.
inline bool Connect_and_see_close(uint16_t port, int timeout_ms = 30000) {
  const int fd = Connect_loopback(port);
  if (fd < 0) return false;
  const char bad = 7;
  if (::send(fd, &bad, 1, MSG_NOSIGNAL) != 1) {
    ::close(fd);
    return false;
  }
  pollfd p{fd, POLLIN, 0};
  bool closed = false;
  if (::poll(&p, 1, timeout_ms) == 1) {
    char c;
    closed = ::recv(fd, &c, 1, 0) <= 0;
  }
  ::close(fd);
  return closed;
}

// Whether a connection to the port is refused.
inline bool Connection_refused(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

}  // namespace quarn_server_test
