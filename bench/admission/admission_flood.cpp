// The driver of the admission benchmark: one wrong-password flood against a
// running quarn_server, with honest logins beside it, timed.
//
//   admission_flood --port P --flood many|fresh|one|silent|stalled
//                   [--name N] [--addresses A] [--parallel C] [--seconds S]
//                   [--after S2] [--client PATH]
//
// The floods are those of quarn_server/tests/login_flood.h, C connections
// at once: wrong-password logins for the login name N
//   many:  from A source addresses of 127.0.0.0/8, taken in turn;
//   fresh: from a new source address for every attempt;
//   one:   from 127.0.0.2 alone;
// or connections that never log in, each opened again once closed:
//   silent:  that send nothing;
//   stalled: silent ones, and C/10 that send half a login request and C/40
//            that send one byte of it a second.
// Beside
// the flood, for S seconds, an honest client logs in as sa from 127.0.0.1
// with the right password, one login after the other at a tenth of a
// second's pace (the raw protocol: connect, login request, the first byte
// of the answer), and quarncli (--client) logs in as sa and runs
// "print 1", one run after the other.  127.0.0.1 logs in once before the
// flood, as a client that used the server before.  Then the flood stops at
// once (its attempts under way left in the listen backlog) and the honest
// client goes on for S2 seconds, and quarncli runs once more.
//
// The right password comes from QUARN_PASSWORD only.  Output: lines
// "RESULT <what> <value> <unit>" for bench/admission/run, progress on
// standard error.  A login not answered within 20 s counts as 20 s and as
// failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn_server/tests/login_flood.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quarn_server_test::Login_flood;

constexpr uint8_t LOGIN_SUCCESS = 1;
constexpr auto ANSWER_BOUND = 20s;

// A MessagePack string.
void put_string(std::string& out, const std::string& s) {
  if (s.size() < 32) {
    out += static_cast<char>(0xa0 | s.size());
  } else {
    out += static_cast<char>(0xd9);
    out += static_cast<char>(s.size());
  }
  out += s;
}

// Request code 20 and the login map of two entries.
std::string login_request(const std::string& name, const std::string& password) {
  std::string r = "\x14\x82";
  put_string(r, "login_name");
  put_string(r, name);
  put_string(r, "password");
  put_string(r, password);
  return r;
}

struct Login {
  std::chrono::milliseconds took;
  bool ok;
};

// One honest login from 127.0.0.1.
Login honest_login(uint16_t port, const std::string& request) {
  const auto t0 = Clock::now();
  const auto until = t0 + ANSWER_BOUND;
  auto left = [&] {
    return static_cast<int>(std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count(), 0));
  };
  bool ok = false;
  const int fd = quarn_server_test::Connect_from(port, quarn_server_test::Loopback(0, 0, 1));
  if (fd >= 0) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, left()) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      p = pollfd{fd, POLLIN, 0};
      uint8_t c = 0;
      ok = ::poll(&p, 1, left()) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) == 1 && c == LOGIN_SUCCESS;
    }
    ::close(fd);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  return {ok ? took : std::max(took, std::chrono::duration_cast<std::chrono::milliseconds>(ANSWER_BOUND)), ok};
}

// quarncli logs in as sa and runs "print 1": whether it printed 1.
Login client_login(const std::string& client, const std::string& address) {
  const auto t0 = Clock::now();
  // Its output, and its log (a few lines, read once the output has ended).
  int out[2], log[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {0ms, false};
  if (::pipe2(log, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {0ms, false};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, log[1], 2);
  std::vector<std::string> args{client, "-noconfig", "-S", address, "-U", "sa", "-Q", "print 1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, client.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(log[1]);
  std::string got;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    while (::read(log[0], buf, sizeof buf) > 0) {
    }
  }
  ::close(out[0]);
  ::close(log[0]);
  int status = 0;
  if (rc == 0) (void)::waitpid(pid, &status, 0);
  const bool ok = rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == "1\n";
  return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0), ok};
}

// The q-quantile of the times (nearest rank), in ms.
int64_t quantile(std::vector<Login> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end(), [](const Login& a, const Login& b) { return a.took < b.took; });
  const size_t k = static_cast<size_t>(std::clamp<double>(q * static_cast<double>(v.size()) + 0.5, 1, v.size())) - 1;
  return v[k].took.count();
}

size_t failed(const std::vector<Login>& v) {
  return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](const Login& l) { return !l.ok; }));
}

void result(const char* what, int64_t value, const char* unit) {
  std::printf("RESULT %s %" PRId64 " %s\n", what, value, unit);
}

void report(const char* when, const std::vector<Login>& v) {
  const std::string w(when);
  result((w + "_logins").c_str(), static_cast<int64_t>(v.size()), "n");
  result((w + "_failed").c_str(), static_cast<int64_t>(failed(v)), "n");
  result((w + "_p50").c_str(), quantile(v, 0.5), "ms");
  result((w + "_p99").c_str(), quantile(v, 0.99), "ms");
  result((w + "_max").c_str(), quantile(v, 1.0), "ms");
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "admission_flood: %s\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, addresses = 2000, parallel = 2000, seconds = 15, after = 3;
  std::string kind, name = "sa", client;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage(("no value after " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--port") port = std::atoi(v.c_str());
    else if (a == "--flood") kind = v;
    else if (a == "--name") name = v;
    else if (a == "--addresses") addresses = std::atoi(v.c_str());
    else if (a == "--parallel") parallel = std::atoi(v.c_str());
    else if (a == "--seconds") seconds = std::atoi(v.c_str());
    else if (a == "--after") after = std::atoi(v.c_str());
    else if (a == "--client") client = v;
    else usage(("unknown option " + a).c_str());
  }
  if (port <= 0 || port > 65535) usage("--port is needed");
  const Login_flood::Kind k = kind == "many" || kind == "one" ? Login_flood::ADDRESSES
                              : kind == "fresh"                 ? Login_flood::FRESH
                              : kind == "silent"                ? Login_flood::SILENT
                              : kind == "stalled"               ? Login_flood::STALLED
                                  : (usage("--flood is many, fresh, one, silent or stalled"), Login_flood::SILENT);
  if (kind == "one") addresses = 1;
  const char* password = std::getenv("QUARN_PASSWORD");
  if (password == nullptr || *password == '\0') usage("QUARN_PASSWORD is needed");
  const std::string request = login_request("sa", password);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const auto p = static_cast<uint16_t>(port);

  // The honest client has used the server before (a few tries: the server
  // may have just started).
  bool before = false;
  for (int i = 0; i < 5 && !before; ++i) {
    if (i > 0) std::this_thread::sleep_for(1s);
    before = honest_login(p, request).ok;
  }
  if (!before) usage("the honest login fails before any flood");

  std::vector<Login> during, after_flood, clients;
  uint64_t attempts = 0, refused = 0, let_in = 0, closed = 0, unconnected = 0;
  std::chrono::milliseconds flood_took{};
  {
    Login_flood flood(p, k, login_request(name, "not the password"), parallel, addresses);
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::seconds(seconds);
    std::thread cli;
    std::mutex mu;
    if (!client.empty())
      cli = std::thread([&] {
        while (Clock::now() < until) {
          const Login l = client_login(client, address);
          std::lock_guard lk(mu);
          clients.push_back(l);
        }
      });
    // A second for the flood to fill every place first.
    std::this_thread::sleep_for(1s);
    for (auto next = Clock::now(); next < until; next += 100ms) {
      std::this_thread::sleep_until(next);  // the honest client's pace
      during.push_back(honest_login(p, request));
      next = std::max(next, Clock::now());
    }
    if (cli.joinable()) cli.join();
    flood_took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    flood.Stop();
    attempts = flood.Attempts();
    refused = flood.Refused();
    let_in = flood.Let_in();
    closed = flood.Closed();
    unconnected = flood.Unconnected();
  }
  const auto until = Clock::now() + std::chrono::seconds(after);
  for (auto next = Clock::now(); next < until; next += 100ms) {
    std::this_thread::sleep_until(next);
    after_flood.push_back(honest_login(p, request));
    next = std::max(next, Clock::now());
  }
  Login client_after{0ms, true};
  if (!client.empty()) client_after = client_login(client, address);

  const int64_t ms = std::max<int64_t>(flood_took.count(), 1);
  result("flood_attempts_per_s", static_cast<int64_t>(attempts * 1000 / static_cast<uint64_t>(ms)), "1/s");
  result("flood_refused_per_s", static_cast<int64_t>(refused * 1000 / static_cast<uint64_t>(ms)), "1/s");
  result("flood_let_in", static_cast<int64_t>(let_in), "n");
  result("flood_closed_unanswered", static_cast<int64_t>(closed), "n");
  result("flood_unconnected", static_cast<int64_t>(unconnected), "n");
  report("during", during);
  report("after", after_flood);
  result("after_first", after_flood.empty() ? -1 : after_flood.front().took.count(), "ms");
  if (!client.empty()) {
    report("quarncli_during", clients);
    result("quarncli_after", client_after.took.count(), "ms");
    result("quarncli_after_failed", client_after.ok ? 0 : 1, "n");
  }
  return 0;
}
