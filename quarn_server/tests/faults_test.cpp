// Storage and start-up under faults, through the real server:
// - a journal file whose creation a kill cuts short (a preload shim, built
//   here, refuses files without a name and stops the server right after it
//   creates a file in "journals") leaves nothing that stops the next start;
// - a client that pipelines commits and reads nothing (the server's send
//   buffer held small by a preload shim, so that its answer's write blocks
//   within seconds) holds back neither another session's commits nor the
//   checkpoint at another session's end;
// - 64 sessions committing on 64 tables under a limit of 1,024 descriptors,
//   and of 256 (where the logins beyond what it allows wait, and those
//   beyond the waiting places are refused), run without an abort and lose
//   nothing;
// - a write-back error of a commit's pages in a table file reaches the
//   checkpoint's flush (a preload shim stands in for the failing disk) and
//   stops the server, and the restart replays the commit;
// - a write cache's temporary file that cannot have a descriptor is its
//   batch's error, and the server goes on;
// - an instance directory the server cannot write is refused at start,
//   before anything listens;
// - 60 sessions hold every worker slot under a limit of 1,024 descriptors
//   while 1,000 more logins come: those beyond the bound the limit leaves
//   are refused, every batch of the sessions is served, and the waiters
//   get their slots in turn;
// - a second server on an instance directory in use, or -install on it, is
//   refused before it changes anything, with one line alone naming the
//   first server's process id, and once the first is killed a new start
//   succeeds at once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "quarn/codes.h"
#include "quarn/paths.h"
#include "quarn_server/tests/sql_client.h"
#include "quarnlib/tcp.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

class Faults : public quarn_server_test::Sql_server_test {
 protected:
  std::vector<std::string> Args() const { return {"-dir", inst_}; }
  // The row count of `table` as the server answers it, or -1.
  // Database d1 with table t (a INT), the session in d1.
  void Make_d1_t(quarnlib::Session& s) {
    Expect_ok(s, "CREATE DATABASE d1");
    Expect_ok(s, "USE d1");
    Expect_ok(s, "CREATE TABLE t (a INT NOT NULL)");
  }
  int64_t Count(quarnlib::Session& s, const std::string& table) {
    const Result r = Run_batch_text(s, "SELECT COUNT(*) FROM " + table);
    if (r.sets.size() != 1 || r.sets[0].size() != 1) {
      ADD_FAILURE() << r.Describe();
      return -1;
    }
    return std::stoll(r.sets[0][0][0]);
  }
};

// How many lines of `text` hold `what`.
size_t Count_lines(const std::string& text, const std::string& what) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos ? 1 : 0;
  return n;
}

// The number that follows `before` in `text`, or -1.
int64_t Number_after(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + before.size(), nullptr, 10);
}

// Whether this process runs with the address sanitizer's run-time (the
// server is built alike): a preloaded library must then come after it.
std::string Asan_runtime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find('/');
    if (at != std::string::npos && line.find("libasan") != std::string::npos) return line.substr(at);
  }
  return "";
}

// Builds `source` into a preload library under `dir`; empty when no
// compiler can.
std::string Build_shim(const std::string& dir, const std::string& name, const char* source) {
  const std::string src = dir + "/" + name + ".c", lib = dir + "/" + name + ".so";
  if (platform::Write_whole_file(src, source)) return "";
  if (std::system(("cc -shared -fPIC -o " + lib + " " + src + " -ldl 2>/dev/null").c_str()) != 0) return "";
  return lib;
}

// The environment entry that preloads `lib` into the server.
std::string Preload(const std::string& lib) {
  const std::string asan = Asan_runtime();
  return "LD_PRELOAD=" + (asan.empty() ? lib : asan + ":" + lib);
}

constexpr const char* SHIM_SOURCE = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>
static int shim(const char* name, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) { errno = EOPNOTSUPP; return -1; }
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  int fd = real(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) && strstr(path, "journals/") != NULL) {
    static const char said[] = "shim: created ";
    (void)!write(2, said, sizeof said - 1);
    (void)!write(2, path, strlen(path));
    (void)!write(2, "\n", 1);
    for (;;) pause();
  }
  return fd;
}
#define WRAP(fn) int fn(const char* path, int flags, ...) { \
  mode_t mode = 0; \
  if (flags & O_CREAT) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); } \
  return shim(#fn, path, flags, mode); }
WRAP(open)
WRAP(open64)
)";

TEST_F(Faults, AJournalCreationCutByAKillLeavesNothingThatStopsTheStart) {
  const std::string lib = Build_shim(root_, "shim", SHIM_SOURCE);
  if (lib.empty()) GTEST_SKIP() << "the preload shim cannot be built here";
  {
    Server_process p;
    p.Start(Args(), {Preload(lib)});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    // The first login makes worker 0's journal; the server stops in it.
    std::thread login([&] { (void)quarnlib::Connect(addr_, "sa", PASSWORD, "", {}, 0); });
    const bool stopped = p.Wait_for("shim: created journals/");
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait_exit(), 128 + SIGKILL);
    login.join();
    ASSERT_TRUE(stopped) << p.Err();
    // Under its temporary name, never its own.
    EXPECT_NE(p.Err().find("shim: created journals/.tmp_journal_0.jrnl"), std::string::npos) << p.Err();
  }
  EXPECT_FALSE(quarn::File_exists(inst_ + "/journals/journal_0.jrnl"));
  Server_process p;
  Start(p);
  EXPECT_NE(p.Err().find("Init: removed \".tmp_journal_0.jrnl\""), std::string::npos) << p.Err();
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Make_d1_t(*s);
  Expect_ok(*s, "INSERT INTO t VALUES (1), (2)");
  EXPECT_EQ(Count(*s, "t"), 2);
  s.reset();
  Stop(p);
}

// Holds the send buffer of every connection the server accepts at the
// kernel's least.  The answer to a one-row INSERT batch is 4 bytes: a
// buffer left to grow (megabytes on loopback) takes hundreds of thousands
// of them before a write to a client that reads nothing blocks, minutes of
// commits; held small, a few thousand.
constexpr const char* SMALL_SEND_BUFFER_SHIM_SOURCE = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>
int accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  int (*real)(int, struct sockaddr*, socklen_t*, int) =
      (int (*)(int, struct sockaddr*, socklen_t*, int))dlsym(RTLD_NEXT, "accept4");
  int c = real(fd, addr, len, flags);
  if (c >= 0) {
    int least = 1;
    (void)setsockopt(c, SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
  }
  return c;
}
)";

TEST_F(Faults, AClientThatReadsNothingDoesNotHoldBackAnotherSessionsCommits) {
  const std::string lib = Build_shim(root_, "small_send_buffer", SMALL_SEND_BUFFER_SHIM_SOURCE);
  if (lib.empty()) GTEST_SKIP() << "the preload shim cannot be built here";
  Server_process p;
  p.Start(Args(), {Preload(lib)});
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE d1");
    Expect_ok(*s, "USE d1");
    Expect_ok(*s, "CREATE TABLE stalled (a INT NOT NULL)");
    Expect_ok(*s, "CREATE TABLE other (a INT NOT NULL)");
  }
  // The stalled client: a receive buffer of 2 KB, one-row INSERT batches
  // sent one after another (at most MAX_SENT; its sends block once the
  // server stops reading), no answer read.
  constexpr int MAX_SENT = 50000;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 2048;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto connected = quarnlib::Connect_conn(std::make_unique<quarnlib::Tcp_conn>(fd, addr_), addr_, "sa", PASSWORD,
                                          "d1", {}, std::chrono::milliseconds(0));
  ASSERT_NE(connected.first, nullptr) << platform::Perr_text(connected.second);
  std::unique_ptr<quarnlib::Session> stalled = std::move(connected.first);
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::thread pipeline([&] {
    while (!stop && sent < MAX_SENT) {
      if (stalled->Send_batch("INSERT INTO stalled VALUES (1)")) return;
      ++sent;
    }
  });
  // Ends the stalled client, on every way out of the test: a send blocked
  // in the pipeline fails, and the socket closed with answers unread is
  // reset, which ends the server's blocked write at once.
  struct Stalled_client_end {
    std::atomic<bool>& stop;
    int fd;
    std::thread& t;
    std::unique_ptr<quarnlib::Session>& session;
    bool ended = false;
    void operator()() {
      if (ended) return;  // the descriptor is closed
      ended = true;
      stop = true;
      ::shutdown(fd, SHUT_RDWR);
      if (t.joinable()) t.join();
      session.reset();
    }
    ~Stalled_client_end() { (*this)(); }
  } end_stalled_client{stop, fd, pipeline, stalled};

  // Until the stalled session's answer write blocks, its commit durable and
  // its copy not run.  Nothing shows the block but what stops: the session
  // reads one more batch and holds it, so its table's rows stand still from
  // then on.  Taken for the block: a second of checks without a new row.
  auto s = Login("d1");
  ASSERT_NE(s, nullptr);
  int64_t stalled_rows = -1;
  {
    int still = 0;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (still < 10 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(100ms);
      const int64_t n = Count(*s, "stalled");
      still = n > 0 && n == stalled_rows ? still + 1 : 0;
      stalled_rows = n;
    }
    ASSERT_EQ(still, 10) << "the stalled session's rows never stood still";
    // It stopped before the batches ran out: its write blocks.
    ASSERT_LT(stalled_rows, MAX_SENT);
  }
  const auto since = [](std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // A session that ends beside the blocked answer: its end checkpoints
  // every commit begun, the stalled session's last among them, before its
  // worker is given back.  (Held back, it keeps its worker until the
  // stalled answer's write deadline.)  SHOW WORKERS lists the workers in
  // use between its title and an empty line.
  const auto workers_in_use = [&] {
    const Result r = Run_batch_text(*s, "SHOW WORKERS");
    EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
    return static_cast<int>(r.messages.size()) - 2;
  };
  const int in_use = workers_in_use();
  EXPECT_EQ(in_use, 2);  // the stalled session and this one
  auto t0 = std::chrono::steady_clock::now();
  {
    auto ending = Login("d1");
    ASSERT_NE(ending, nullptr);
    EXPECT_EQ(workers_in_use(), in_use + 1);
    t0 = std::chrono::steady_clock::now();
  }
  // (At most 10 s, so that the commits below still run beside the blocked
  // answer when this waits for its deadline.)
  while (workers_in_use() != in_use && since(t0) < 10) std::this_thread::sleep_for(10ms);
  const double ended = since(t0);
  const auto timed = [&](const std::string& text) {
    t0 = std::chrono::steady_clock::now();
    const Result r = Run_batch_text(*s, text);
    EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << text << "\n" << r.Describe();
    return since(t0);
  };
  // Another session's 300 commits on its own table, each timed: more than
  // its worker's 64 journal files, so they go on only as checkpoints free
  // them.  (Held back, one waits for the stalled answer's write deadline.)
  double worst = 0;
  for (int i = 0; i < 300; ++i) worst = std::max(worst, timed("INSERT INTO other VALUES (" + std::to_string(i) + ")"));
  // The stalled session's rows at the end: as many as when they stood
  // still, unless a pause of a loaded machine passed for its block.
  const int64_t stalled_rows_at_end = Count(*s, "stalled");
  std::printf("stalled client: %d batches sent, %lld run before its answer's write blocked (%lld at the end); a "
              "session's end gave its worker back after %.3f s, the other session's slowest of 300 commits took "
              "%.3f s\n",
              sent.load(), static_cast<long long>(stalled_rows), static_cast<long long>(stalled_rows_at_end), ended,
              worst);
  // Bounds for a loaded machine under the sanitizers, far below the write
  // deadline that the stalled answer waits for.
  EXPECT_LT(ended, 8.0);
  EXPECT_LT(worst, 8.0);
  EXPECT_EQ(Count(*s, "other"), 300);
  s.reset();
  end_stalled_client();
  Stop(p);
}

// 64 sessions committing on 64 tables under a descriptor limit (soft and
// hard alike: nothing to raise).  Under 1,024 every login is served; under
// 256 the server serves the sessions that the limit allows and refuses the
// other logins.  Either way no abort, and nothing acknowledged is lost.
TEST_F(Faults, SixtyFourSessionsOnSixtyFourTablesRunUnderALowDescriptorLimit) {
  constexpr int SESSIONS = 64, ROWS = 40;
  struct Case {
    int limit;
    bool all_served;
  };
  for (const Case c : {Case{1024, true}, Case{256, false}}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(c.limit));
    // A database of its own for each limit, on the one instance.
    const std::string db = "d" + std::to_string(c.limit);
    Server_process p;
    std::vector<std::string> args{"-c", "ulimit -n " + std::to_string(c.limit) + " && exec \"$0\" \"$@\"",
                                  quarn_server_test::Server_binary()};
    for (const auto& a : Args()) args.push_back(a);
    p.Start(args, {}, "/bin/sh");
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    {
      auto s = Login();
      ASSERT_NE(s, nullptr);
      Expect_ok(*s, "CREATE DATABASE " + db);
      Expect_ok(*s, "USE " + db);
      for (int i = 0; i < SESSIONS; ++i)
        Expect_ok(*s, "CREATE TABLE own_" + std::to_string(i) + " (a INT NOT NULL, b VARCHAR(200) NOT NULL)");
    }
    std::vector<std::thread> threads;
    std::vector<int> acked(SESSIONS, 0);
    std::vector<std::string> faults(SESSIONS);
    std::atomic<int> refused{0};
    for (int i = 0; i < SESSIONS; ++i)
      threads.emplace_back([&, i] {
        auto [s, f] = quarnlib::Connect(addr_, "sa", PASSWORD, db, {}, 0);
        if (s == nullptr) {
          if (platform::Perr_text(f) == "Login failed")
            ++refused;
          else
            faults[i] = "login: " + platform::Perr_text(f);
          return;
        }
        const std::string t = "own_" + std::to_string(i);
        for (int k = 0; k < ROWS; ++k) {
          // Autocommit rows, and now and then two in one batch (a commit
          // made whole under its locks).
          const std::string row = "(" + std::to_string(k) + ", REPLICATE('x', 150))";
          const std::string text = k % 5 == 4 ? "INSERT INTO " + t + " VALUES " + row + "; PRINT 1"
                                              : "INSERT INTO " + t + " VALUES " + row;
          const Result r = Run_batch_text(*s, text);
          if (!r.broken.empty() || !r.errors.empty()) {
            faults[i] = r.Describe();
            return;
          }
          ++acked[i];
        }
      });
    for (auto& th : threads) th.join();
    for (int i = 0; i < SESSIONS; ++i) EXPECT_TRUE(faults[i].empty()) << "session " << i << ": " << faults[i];
    if (c.all_served) {
      EXPECT_EQ(refused, 0);
    } else {
      // The bound is logged at start; the logins beyond it wait for a
      // slot, those beyond the waiting places are refused (the first of a
      // run of refusals in full), the others served.  The session that
      // made the tables may still hold its slot while it ends, when the
      // first logins come: one place fewer then.
      const int64_t sessions = Number_after(p.Err(), "open descriptors: the limit of 256 allows ");
      const int64_t waiters = Number_after(p.Err(), "connections not yet in a session, ");
      ASSERT_GT(sessions, 0) << p.Err();
      EXPECT_LT(sessions, SESSIONS);
      EXPECT_LE(refused, SESSIONS - (sessions - 1) - waiters) << p.Err();
      EXPECT_EQ(refused > 0, Count_lines(p.Err(), ", as many as may wait") > 0) << p.Err();
      EXPECT_EQ(Count_lines(p.Err(), "the descriptor limit allows"), 0u) << p.Err();
    }
    Stop(p);
    EXPECT_EQ(p.Err().find("Too many open files"), std::string::npos) << p.Err();
    // Nothing acknowledged is lost, after a restart.
    Server_process again;
    Start(again);
    auto s = Login(db);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < SESSIONS; ++i) EXPECT_EQ(Count(*s, "own_" + std::to_string(i)), acked[i]) << i;
    s.reset();
    Stop(again);
  }
}

// Stands in for a disk whose write-back fails, with the kernel's rules for
// reporting it: once the file "fail_table_writes" is in the instance
// directory, every write to a table file fails its write-back later; the
// error is reported to the next flush through any descriptor of that file,
// and forgotten ("shim: write-back error forgotten") when the last
// descriptor of the file is closed first, as Linux may forget it with the
// inode.
constexpr const char* WRITE_BACK_ERROR_SHIM_SOURCE = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#define MAX_FD 65536
#define MAX_PATHS 4096
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static int path_of_fd[MAX_FD];  /* index + 1 into paths, 0 when not a table file */
static struct { char name[128]; int open; int failed; } paths[MAX_PATHS];
static int npaths;
static void say(const char* what, const char* path) {
  char line[256];
  int n = snprintf(line, sizeof line, "shim: write-back error %s for %s\n", what, path);
  (void)!write(2, line, (size_t)n);
}
static int is_table_file(const char* p) { return strstr(p, "data/d") != NULL || strstr(p, "index/d") != NULL; }
static void opened(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FD || !is_table_file(path)) return;
  pthread_mutex_lock(&mu);
  int at = -1;
  for (int i = 0; i < npaths; ++i)
    if (strcmp(paths[i].name, path) == 0) at = i;
  if (at < 0 && npaths < MAX_PATHS) {
    at = npaths++;
    snprintf(paths[at].name, sizeof paths[at].name, "%s", path);
  }
  if (at >= 0) {
    ++paths[at].open;
    path_of_fd[fd] = at + 1;
  }
  pthread_mutex_unlock(&mu);
}
static void wrote(int fd) {
  if (fd < 0 || fd >= MAX_FD || path_of_fd[fd] == 0) return;
  if (access("fail_table_writes", F_OK) != 0) return;
  pthread_mutex_lock(&mu);
  if (path_of_fd[fd] != 0) paths[path_of_fd[fd] - 1].failed = 1;
  pthread_mutex_unlock(&mu);
}
static int flushed(int fd) {
  int failed = 0;
  if (fd < 0 || fd >= MAX_FD) return 0;
  pthread_mutex_lock(&mu);
  if (path_of_fd[fd] != 0 && paths[path_of_fd[fd] - 1].failed) {
    paths[path_of_fd[fd] - 1].failed = 0;
    failed = 1;
    say("reported", paths[path_of_fd[fd] - 1].name);
  }
  pthread_mutex_unlock(&mu);
  return failed;
}
#define REAL(fn) static __typeof__(&fn) real; if (!real) real = (__typeof__(&fn))dlsym(RTLD_NEXT, #fn)
#define OPEN(fn) int fn(const char* path, int flags, ...) { \
  mode_t mode = 0; \
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); } \
  REAL(fn); \
  int fd = real(path, flags, mode); opened(fd, path); return fd; }
#define OPENAT(fn) int fn(int dir, const char* path, int flags, ...) { \
  mode_t mode = 0; \
  if (flags & (O_CREAT | O_TMPFILE)) { va_list ap; va_start(ap, flags); mode = va_arg(ap, mode_t); va_end(ap); } \
  REAL(fn); \
  int fd = real(dir, path, flags, mode); opened(fd, path); return fd; }
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)
int close(int fd) {
  REAL(close);
  if (fd >= 0 && fd < MAX_FD && path_of_fd[fd] != 0) {
    pthread_mutex_lock(&mu);
    int at = path_of_fd[fd] - 1;
    path_of_fd[fd] = 0;
    if (--paths[at].open == 0 && paths[at].failed) {
      paths[at].failed = 0;
      say("forgotten", paths[at].name);
    }
    pthread_mutex_unlock(&mu);
  }
  return real(fd);
}
ssize_t pwrite(int fd, const void* b, size_t n, off_t at) {
  REAL(pwrite); wrote(fd); return real(fd, b, n, at); }
ssize_t pwrite64(int fd, const void* b, size_t n, off_t at) {
  REAL(pwrite64); wrote(fd); return real(fd, b, n, at); }
ssize_t pwritev(int fd, const struct iovec* v, int n, off_t at) {
  REAL(pwritev); wrote(fd); return real(fd, v, n, at); }
ssize_t pwritev64(int fd, const struct iovec* v, int n, off_t at) {
  REAL(pwritev64); wrote(fd); return real(fd, v, n, at); }
ssize_t write(int fd, const void* b, size_t n) {
  REAL(write); wrote(fd); return real(fd, b, n); }
int fsync(int fd) {
  REAL(fsync);
  if (flushed(fd)) { errno = EIO; return -1; }
  return real(fd); }
int fdatasync(int fd) {
  REAL(fdatasync);
  if (flushed(fd)) { errno = EIO; return -1; }
  return real(fd); }
)";

// A commit's pages whose write-back fails reach the checkpoint's flush,
// which stops the server before it raises its watermark: the table files
// are flushed through the handles that wrote them (or that were open
// across the writes), never through descriptors opened afterwards, which
// the kernel may not tell.  The copy's handles are let go at once here: a
// table made after the commit closes the copy files.  The restart replays
// the commit from its journal.
TEST_F(Faults, AWriteBackErrorOfACommitsPagesStopsTheServerAtTheCheckpoint) {
  const std::string lib = Build_shim(root_, "write_back_error", WRITE_BACK_ERROR_SHIM_SOURCE);
  if (lib.empty()) GTEST_SKIP() << "the preload shim cannot be built here";
  const std::string trigger = inst_ + "/fail_table_writes";
  int acked = 2;
  {
    Server_process p;
    p.Start(Args(), {Preload(lib)});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE d1");
    Expect_ok(*s, "USE d1");
    Expect_ok(*s, "CREATE TABLE t (a INT NOT NULL)");
    Expect_ok(*s, "INSERT INTO t VALUES (1)");
    ASSERT_FALSE(platform::Write_whole_file(trigger, ""));
    // A commit deferred past its locks (copied through the copy files),
    // and one made whole under them (copied through the session's own).
    // The checkpoint may stop the server at any moment from the first on.
    Expect_ok(*s, "INSERT INTO t VALUES (2)");
    const Result third = Run_batch_text(*s, "INSERT INTO t VALUES (3); PRINT 1");
    if (third.broken.empty() && third.errors.empty()) acked = 3;
    // The copy files are closed: a table file is made.
    (void)Run_batch_text(*s, "CREATE TABLE u (a INT NOT NULL)");
    EXPECT_TRUE(p.Wait_for("FATAL ERROR during file.Sync()", std::chrono::seconds(30))) << p.Err();
    EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
    const std::string err = p.Err();
    EXPECT_NE(err.find("shim: write-back error reported for data/"), std::string::npos) << err;
    EXPECT_EQ(err.find("shim: write-back error forgotten"), std::string::npos) << err;
  }
  ASSERT_FALSE(platform::Remove_entry(trigger));
  Server_process p;
  Start(p);
  auto s = Login("d1");
  ASSERT_NE(s, nullptr);
  const int64_t rows = Count(*s, "t");
  EXPECT_GE(rows, acked);
  EXPECT_LE(rows, 3);
  s.reset();
  Stop(p);
}

// Once the file "fail_temporary_files" is in the instance directory, the
// server can have no descriptor for a write cache's temporary file: its
// making fails as it does when the process is out of descriptors.
constexpr const char* NO_TEMPORARY_FILE_SHIM_SOURCE = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int refused(const char* t) { return strstr(t, "flashlog_") != NULL && access("fail_temporary_files", F_OK) == 0; }
int mkostemp(char* t, int flags) {
  static __typeof__(&mkostemp) real;
  if (!real) real = (__typeof__(&mkostemp))dlsym(RTLD_NEXT, "mkostemp");
  if (refused(t)) { errno = EMFILE; return -1; }
  return real(t, flags);
}
int mkostemp64(char* t, int flags) {
  static __typeof__(&mkostemp64) real;
  if (!real) real = (__typeof__(&mkostemp64))dlsym(RTLD_NEXT, "mkostemp64");
  if (refused(t)) { errno = EMFILE; return -1; }
  return real(t, flags);
}
)";

// A table variable that outgrows the write cache needs a temporary file
// for its pages; without a descriptor for it, the batch ends with a
// resource error and the server serves the next one, which spills as usual.
TEST_F(Faults, ATemporaryFileWithoutADescriptorIsTheBatchsError) {
  const std::string lib = Build_shim(root_, "no_temporary_file", NO_TEMPORARY_FILE_SHIM_SOURCE);
  if (lib.empty()) GTEST_SKIP() << "the preload shim cannot be built here";
  {
    // The write cache at its least: 64 pages.
    Server_process p;
    Start(p);
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_wcache_memory_max = 1");
    s.reset();
    Stop(p);
  }
  Server_process p;
  p.Start(Args(), {Preload(lib)});
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  auto s = Login();
  ASSERT_NE(s, nullptr);
  // Two rows a page: 200 rows are 100 pages of the table variable.
  const std::string spill =
      "DECLARE @t TABLE (a INT NOT NULL, b VARCHAR(8000) NOT NULL); DECLARE @i INT = 0; "
      "WHILE @i < 200 BEGIN INSERT INTO @t VALUES (@i, REPLICATE('t', 7000)); SET @i = @i + 1; END; "
      "SELECT COUNT(*) FROM @t";
  const std::string trigger = inst_ + "/fail_temporary_files";
  ASSERT_FALSE(platform::Write_whole_file(trigger, ""));
  const Result refused = Run_batch_text(*s, spill);
  ASSERT_EQ(refused.errors.size(), 1u) << refused.Describe();
  EXPECT_NE(refused.errors[0].Text().find("The write cache's temporary file cannot be made now: "), std::string::npos)
      << refused.Describe();
  ASSERT_FALSE(platform::Remove_entry(trigger));
  const Result served = Run_batch_text(*s, spill);
  ASSERT_EQ(served.sets.size(), 1u) << served.Describe();
  EXPECT_EQ(served.sets[0], (std::vector<std::vector<std::string>>{{"200"}}));
  s.reset();
  Stop(p);
}

TEST_F(Faults, AnInstanceItCannotWriteIsRefusedBeforeItListens) {
  Server_process p;
  if (::geteuid() == 0) {
    // Root writes anywhere: the server runs as nobody, whose instance it
    // is, but whose instance directory is read-only (0555).
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(inst_.c_str(), 65534, 65534), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chmod(inst_.c_str(), 0555), 0);
    std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  quarn_server_test::Server_binary()};
    for (const auto& a : Args()) args.push_back(a);
    if (!quarn::File_exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the server as another user";
    p.Start(args, {}, "/usr/bin/setpriv");
  } else {
    ASSERT_EQ(::chmod(inst_.c_str(), 0555), 0);
    p.Start(Args());
  }
  EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
  const std::string err = p.Err();
  ASSERT_EQ(::chmod(inst_.c_str(), 0700), 0);
  EXPECT_NE(err.find("instance directory \".\" cannot be written: "), std::string::npos) << err;
  EXPECT_EQ(err.find("quarn listener address is"), std::string::npos) << err;
  EXPECT_TRUE(quarn_server_test::Connection_refused(port_));
}

// The number in `text` right after `before`, or -1.
// 60 sessions hold every worker slot under a descriptor limit of 1,024
// while 1,000 more logins come.  As many as the limit leaves room for
// (the bound logged at start) wait; the others are refused at once with
// response 0, the run summarised in the log.  Every batch of the sessions
// is served meanwhile, none short of a descriptor.  Once the sessions
// end, each waiter gets its slot in turn, and a new login is answered at
// once.  (The logins are sent as the answers come, a window of them ahead
// of the waiters: none is ever closed as a silent connection.)
TEST_F(Faults, LoginsWaitingForASlotAreBoundedAndLeaveTheSessionsTheirDescriptors) {
  constexpr int SESSIONS = 60, LOGINS = 1000;
  auto [own_limit, le] = platform::Raise_descriptor_limit();
  if (le || own_limit < LOGINS + 200) GTEST_SKIP() << "this test holds " << LOGINS << " connections at once";
  {
    Server_process p;
    Start(p);
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s,
              "ALTER SERVER PARAMETER SET server_workers_max = 60\n"
              "ALTER SERVER PARAMETER SET server_read_timeout = 300");
    Expect_ok(*s, "CREATE DATABASE dw");
    for (int i = 0; i < SESSIONS; ++i)
      Expect_ok(*s, "USE dw; CREATE TABLE own_" + std::to_string(i) + " (a INT NOT NULL, b VARCHAR(200) NOT NULL)");
    s.reset();
    Stop(p);
  }
  Server_process p;
  std::vector<std::string> args{"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", quarn_server_test::Server_binary()};
  for (const auto& a : Args()) args.push_back(a);
  p.Start(args, {}, "/bin/sh");
  ASSERT_TRUE(p.Wait_for("logins waiting for a worker slot (at most 256)")) << p.Err();
  const int64_t waiters = Number_after(p.Err(), "connections not yet in a session, ");
  ASSERT_GT(waiters, 0) << p.Err();
  ASSERT_LT(waiters, LOGINS / 2) << p.Err();
  EXPECT_EQ(Number_after(p.Err(), "open descriptors: the limit of 1024 allows "), SESSIONS) << "the 60 sessions fit\n"
                                                                                              << p.Err();

  std::vector<std::unique_ptr<quarnlib::Session>> sessions;
  for (int i = 0; i < SESSIONS; ++i) {
    sessions.push_back(Login("dw"));
    ASSERT_NE(sessions.back(), nullptr) << i;
  }
  // Each session runs batches one after another until the logins have
  // come, then five more: autocommit rows, and a table variable, whose
  // pages need a temporary file.
  std::atomic<bool> flood_done{false};
  std::vector<int> acked(SESSIONS, 0), during(SESSIONS, 0);
  std::vector<std::string> faults(SESSIONS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SESSIONS; ++i)
    threads.emplace_back([&, i] {
      const std::string t = "own_" + std::to_string(i);
      int after = 0;
      for (int k = 0; k < 100000 && after < 5; ++k) {
        if (flood_done) ++after;
        const bool insert = k % 3 != 2;
        const std::string text =
            insert ? "INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", REPLICATE('x', 150))"
                   : "DECLARE @v TABLE (a INT NOT NULL); INSERT INTO @v SELECT a FROM " + t + "; SELECT COUNT(*) FROM @v";
        const Result r = Run_batch_text(*sessions[i], text);
        if (!r.broken.empty() || !r.errors.empty()) {
          faults[i] = "batch " + std::to_string(k) + ": " + r.Describe();
          return;
        }
        if (insert) ++acked[i];
        if (!flood_done) ++during[i];
      }
    });

  // The logins: 0 refused, 1 logged in (none while the slots are taken),
  // 2 closed without an answer; -1 still waiting.
  const std::string request = quarn_server_test::Login_request_bytes("sa", PASSWORD);
  std::vector<int> fds(LOGINS, -1), outcome(LOGINS, -1);
  int sent = 0, answered = 0;
  const auto look = [&](int timeout_ms, bool close_answered) {
    std::vector<pollfd> p;
    std::vector<int> who;
    for (int i = 0; i < sent; ++i)
      if (outcome[i] == -1) {
        p.push_back(pollfd{fds[i], POLLIN, 0});
        who.push_back(i);
      }
    if (p.empty() || ::poll(p.data(), p.size(), timeout_ms) <= 0) return;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      const int i = who[k];
      uint8_t c = 0;
      const ssize_t n = ::recv(fds[i], &c, 1, MSG_DONTWAIT);
      if (n < 0) continue;
      outcome[i] = n == 0 ? 2 : (c == quarn::RESTYP_LOGIN_FAILED ? 0 : 1);
      ++answered;
      if (close_answered) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  };
  const int refusals = LOGINS - static_cast<int>(waiters);
  const auto flood_start = std::chrono::steady_clock::now();
  const auto give_up = flood_start + 60s;
  while (answered < refusals && std::chrono::steady_clock::now() < give_up) {
    while (sent < LOGINS && sent - answered < waiters + 64) {
      const int fd = quarn_server_test::Connect_loopback(port_);
      ASSERT_GE(fd, 0) << sent;
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
      fds[sent++] = fd;
    }
    look(50, true);
  }
  EXPECT_EQ(sent, LOGINS);
  EXPECT_EQ(answered, refusals);
  // The others wait, without an answer.
  look(100, true);
  EXPECT_EQ(answered, refusals);
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 0), refusals) << "refused with response 0";
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), -1), waiters);
  const double flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
  flood_done = true;
  for (auto& th : threads) th.join();
  std::printf("%d logins while %d sessions ran: %d refused and %lld waiting within %.2f s; %d batches of the sessions "
              "ran meanwhile\n",
              LOGINS, SESSIONS, refusals, static_cast<long long>(waiters), flood_seconds,
              static_cast<int>(std::accumulate(during.begin(), during.end(), 0)));
  for (int i = 0; i < SESSIONS; ++i) {
    EXPECT_TRUE(faults[i].empty()) << "session " << i << ": " << faults[i];
    EXPECT_GT(during[i], 0) << "session " << i << " ran no batch while the logins came";
  }

  // The sessions end: each waiter gets a slot in turn (its session ends
  // when its connection closes, which gives the slot to the next).
  sessions.clear();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (answered < LOGINS && std::chrono::steady_clock::now() < until) look(100, true);
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 1), waiters) << "logged in once a slot was free";
  for (int fd : fds)
    if (fd >= 0) ::close(fd);

  // A new login is answered at once; the run of refusals is in the log,
  // its total once it is over: this login ends it, unless a second without
  // a refusal did first.
  auto s = Login("dw");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(p.Wait_for(" refused in a row", 30s)) << p.Err();
  const std::string total = std::to_string(refusals);
  EXPECT_TRUE(
      p.Err().find("server: a login may wait for a worker slot again, after " + total + " refused in a row\n") !=
          std::string::npos ||
      p.Err().find("server: " + total +
                   " logins refused in a row for want of a place to wait for a worker slot, in a run now over\n") !=
          std::string::npos)
      << p.Err();
  size_t powers = 0;
  for (int n = 2; n <= refusals; n *= 2) ++powers;
  const std::string err = p.Err();
  EXPECT_EQ(Count_lines(err, " logins are waiting for a worker slot, as many as may wait"), 1 + powers) << err;
  EXPECT_EQ(Count_lines(err, "refused: " + std::to_string(waiters) + " logins are waiting for a worker slot"), 1u);
  for (const char* never : {"cannot be made now", "Too many open files", "the descriptor limit allows",
                            "no descriptor for its session", "without a login request", "no worker slot became free"})
    EXPECT_EQ(err.find(never), std::string::npos) << never << "\n" << err;
  for (int i = 0; i < SESSIONS; ++i) EXPECT_EQ(Count(*s, "own_" + std::to_string(i)), acked[i]) << i;
  s.reset();
  Stop(p);
}

// Under a descriptor limit of 1,024, 100 connections that send one byte of
// a login and 500 that send nothing take no descriptor the sessions need:
// the accept loop stops at the bound and makes room, oldest first, so the
// client program logs in and runs at once, and every batch of the running
// sessions is served.
TEST_F(Faults, ConnectionsThatNeverLogInTakeNoDescriptorOfTheSessions) {
  constexpr int SESSIONS = 10, SLOW = 100, SILENT = 500;
  auto [own_limit, le] = platform::Raise_descriptor_limit();
  if (le || own_limit < SLOW + SILENT + 200) GTEST_SKIP() << "this test holds " << SLOW + SILENT << " connections";
  Server_process p;
  std::vector<std::string> args{"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", quarn_server_test::Server_binary()};
  for (const auto& a : Args()) args.push_back(a);
  p.Start(args, {}, "/bin/sh");
  ASSERT_TRUE(p.Wait_for("logins waiting for a worker slot (at most 256)")) << p.Err();
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE dq");
    for (int i = 0; i < SESSIONS; ++i)
      Expect_ok(*s, "USE dq; CREATE TABLE own_" + std::to_string(i) + " (a INT NOT NULL)");
  }
  std::vector<std::unique_ptr<quarnlib::Session>> sessions;
  for (int i = 0; i < SESSIONS; ++i) {
    sessions.push_back(Login("dq"));
    ASSERT_NE(sessions.back(), nullptr) << i;
  }
  std::atomic<bool> done{false};
  std::vector<int> acked(SESSIONS, 0);
  std::vector<std::string> faults(SESSIONS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SESSIONS; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100000 && !done; ++k) {
        const Result r = Run_batch_text(
            *sessions[i], "INSERT INTO own_" + std::to_string(i) + " VALUES (" + std::to_string(k) + ")");
        if (!r.broken.empty() || !r.errors.empty()) {
          faults[i] = "batch " + std::to_string(k) + ": " + r.Describe();
          return;
        }
        ++acked[i];
      }
    });
  std::vector<int> flood;
  const std::string first_byte = quarn_server_test::Login_request_bytes("sa", PASSWORD).substr(0, 1);
  for (int i = 0; i < SLOW + SILENT; ++i) {
    const int fd = quarn_server_test::Connect_loopback(port_);
    ASSERT_GE(fd, 0) << i;
    if (i < SLOW) {
      ASSERT_EQ(::send(fd, first_byte.data(), 1, MSG_NOSIGNAL), 1);
    }
    flood.push_back(fd);
  }
  ASSERT_TRUE(p.Wait_for("hold every descriptor left to them: new connections wait", 30s)) << p.Err();
  const auto start = std::chrono::steady_clock::now();
  Server_process client;
  client.Start({"-noconfig", "-S", addr_, "-U", "sa", "-Q", "print 1"}, {std::string("QUARN_PASSWORD=") + PASSWORD},
               quarn_server_test::Client_binary());
  ASSERT_EQ(client.Wait_exit(30s), 0) << client.Out() << client.Err();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(client.Out(), "1\n");
  done = true;
  for (auto& th : threads) th.join();
  std::printf("login and batch with %d connections that never log in, under 1,024 descriptors: %lld ms\n",
              SLOW + SILENT, static_cast<long long>(took.count()));
  // Room was made for it, oldest first: it did not wait for the 5 s login
  // deadline of the connections that hold the places (the bound is loose
  // for a loaded machine).
  EXPECT_NE(p.Err().find("to make room"), std::string::npos) << p.Err();
  EXPECT_LT(took, 20s);
  for (int i = 0; i < SESSIONS; ++i) EXPECT_TRUE(faults[i].empty()) << "session " << i << ": " << faults[i];
  for (int fd : flood) ::close(fd);
  sessions.clear();
  auto s = Login("dq");
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < SESSIONS; ++i) EXPECT_EQ(Count(*s, "own_" + std::to_string(i)), acked[i]) << i;
  s.reset();
  const std::string err = p.Err();
  for (const char* never : {"cannot be made now", "Too many open files", "the descriptor limit allows"})
    EXPECT_EQ(err.find(never), std::string::npos) << never << "\n" << err;
  Stop(p);
}

// The names a directory holds, with those below them, to see that a
// refused start removed or made none (the first server, idle meanwhile,
// makes none).
std::string Names_below(const std::string& dir) {
  std::string out;
  auto [names, e] = platform::List_directory(dir);
  if (e) return "(" + e.Text() + ")";
  for (const auto& n : names) {
    out += n + ";";
    auto [kind, ke] = platform::Stat_kind(dir + "/" + n, false);
    if (kind == platform::File_kind::DIRECTORY) out += "{" + Names_below(dir + "/" + n) + "}";
  }
  return out;
}

// One server per instance directory: a second start (on a port of its
// own) and -install on the directory in use are refused with one line
// alone naming the first server's process id, before they change anything; the
// first serves on.  Killed with SIGKILL, the first leaves nothing that
// stops the next start.
TEST_F(Faults, ASecondServerOnAnInstanceInUseIsRefusedAndAKilledOneBlocksNothing) {
  Server_process first;
  Start(first);
  auto s = Login();
  ASSERT_NE(s, nullptr);
  Make_d1_t(*s);
  Expect_ok(*s, "INSERT INTO t VALUES (1)");
  // An open transaction keeps its journal busy; a file in tempdir would go
  // with a start's emptying of it.
  Expect_ok(*s, "BEGIN TRANSACTION; INSERT INTO t VALUES (2)");
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/tempdir/in_use", "x"));
  const std::string before = Names_below(inst_);
  ASSERT_NE(before.find("journal_0.jrnl;"), std::string::npos) << before;
  auto [lock_text, le] = platform::Read_whole_file(inst_ + "/" + quarn::INSTANCE_LOCK_FILE);
  ASSERT_FALSE(le) << le.Text();
  EXPECT_EQ(lock_text, std::to_string(first.Pid()) + "\n");

  const uint16_t other_port = quarn_server_test::Free_port();
  const std::string named = "\"" + inst_ + "\" is in use by the server of process " + std::to_string(first.Pid()) + ": ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* ending;
  } cases[] = {
      {"a second start", {"-dir", inst_, "-listener_address", "127.0.0.1:" + std::to_string(other_port)},
       "this server does not start.\n"},
      {"-install",
       {"-install", "-dir=" + inst_, "-server_default_collation=en_ci_ai", "-server_default_language=en-us",
        "-listener_address=127.0.0.1:" + std::to_string(other_port)},
       "it is not initialized.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server_process second;
    second.Start(c.args, {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD});
    EXPECT_EQ(second.Wait_exit(), 1) << second.Err();
    const std::string err = second.Err();
    EXPECT_EQ(Count_lines(err, named), 1u) << err;
    EXPECT_NE(err.find(named + c.ending), std::string::npos) << err;
    // The refusal alone: nothing before it ("instance directory changed
    // to ...") nor after it, and nothing listens on its port.
    EXPECT_EQ(Count_lines(err, ""), 1u) << err;
    EXPECT_EQ(err.substr(err.find(named) + named.size() + std::strlen(c.ending)), "") << err;
    EXPECT_TRUE(quarn_server_test::Connection_refused(other_port));
    EXPECT_EQ(Names_below(inst_), before);
    EXPECT_EQ(platform::Read_whole_file(inst_ + "/tempdir/in_use").first, "x");
    EXPECT_EQ(platform::Read_whole_file(inst_ + "/" + quarn::INSTANCE_LOCK_FILE).first, lock_text);
  }

  // The first serves on: the open transaction commits, a new login runs.
  Expect_ok(*s, "INSERT INTO t VALUES (3); COMMIT");
  {
    auto again = Login("d1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Count(*again, "t"), 3);
  }
  s.reset();

  // Killed, it leaves its lock file; the next start takes it at once.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait_exit(), 128 + SIGKILL);
  ASSERT_TRUE(quarn::File_exists(inst_ + "/" + quarn::INSTANCE_LOCK_FILE));
  Server_process next;
  Start(next);
  auto after = Login("d1");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Count(*after, "t"), 3);
  after.reset();
  auto [next_text, ne] = platform::Read_whole_file(inst_ + "/" + quarn::INSTANCE_LOCK_FILE);
  EXPECT_EQ(next_text, std::to_string(next.Pid()) + "\n");
  Stop(next);
}

}  // namespace
