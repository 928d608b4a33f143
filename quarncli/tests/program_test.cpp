// The client program as a process (built beside this test) against a
// server stand-in of the test's own: answers a hostile server may send (a
// value longer than its column, streamed past what any column holds;
// layouts longer or wider than any result), a long CHAR column over many
// rows, and scripts read from a pipe and a FIFO, the way process
// substitution and named pipes hand them over: each batch runs once its
// GO line is written, and memory follows a batch, not the script; and
// memory that the host refuses the optimised client, which ends its run
// with one line; and a configuration file that another account could have
// written, refused before the server it names hears anything.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_child.h"
#include "platform/test_wait.h"
#include "quarncli/tests/peer.h"
#include "quarncli/tests/test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace quarncli_test;

std::string Client_binary() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./x");
  return self.substr(0, self.rfind('/')) + "/quarncli";
}

struct Client_run {
  int status = -1;
  std::string out, err;
  long peak_kb = -1;
};

// Starts the client against `server` with `args` after the address and
// login; null when it cannot start.
std::unique_ptr<quarn_test::Child> Start_client(const Test_server& server, const std::vector<std::string>& args,
                                                const Scratch_dir& home, const std::string& asan_options = "") {
  std::vector<std::string> all{"-noconfig", "-S", server.Address(), "-U", "sa"};
  all.insert(all.end(), args.begin(), args.end());
  auto c = std::make_unique<quarn_test::Child>();
  c->Watch_memory();
  if (!c->Start(Client_binary(), all,
                {"QUARN_PASSWORD=pw", "HOME=" + home.Path(), "LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0" + asan_options},
                home.Path()))
    return nullptr;
  return c;
}

// Waits for the client's end and takes what it left.
Client_run Finish(quarn_test::Child* c) {
  Client_run r;
  if (!c) return r;
  r.status = c->Wait_exit(120s);
  r.out = c->Out();
  r.err = c->Err();
  r.peak_kb = c->Peak_memory_kb();
  return r;
}

Client_run Run_client(const Test_server& server, const std::vector<std::string>& args, const Scratch_dir& home,
                      const std::string& asan_options = "") {
  return Finish(Start_client(server, args, home, asan_options).get());
}

// Waits, a bounded time, until `done` holds.
template <class F>
bool Eventually(F&& done, std::chrono::seconds timeout = 60s) {
  return quarn_test::Eventually(std::forward<F>(done), timeout);
}

bool Write_all(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::write(fd, b.data(), b.size());
    if (n <= 0) return false;
    b.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A pipe whose reading end the client inherits, named as /dev/fd/N.
struct Script_pipe {
  int fds[2] = {-1, -1};
  Script_pipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);
  }
  ~Script_pipe() {
    Close_reader();
    Close_writer();
  }
  std::string Name() const { return "/dev/fd/" + std::to_string(fds[0]); }
  void Close_reader() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void Close_writer() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

std::string Be32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The most the client may hold at any time in these runs, in kB: far below
// the 64 MiB a hostile answer offers.
constexpr long PEAK_KB = 48 * 1024;

// The run ended with the client's protocol error, small; of `offered`
// bytes streamed behind the hostile answer, most were never read.
void Expect_protocol_error(const Client_run& r, const std::string& failure, const Test_server& server,
                           size_t offered) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("--- Protocol error: " + failure + ". ---"), std::string::npos) << r.err;
  EXPECT_GT(r.peak_kb, 0);
  EXPECT_LT(r.peak_kb, PEAK_KB) << "kB at the client's peak";
  if (offered > 0) {
    EXPECT_LT(server.Streamed(), offered / 2) << "the client read on";
  }
}

// A value longer than its column's declared length is the client's
// protocol error; one announced far longer is refused by its header, so
// what the server streams behind it is never read into memory.
TEST(Program, AValueLongerThanItsColumnIsAProtocolError) {
  constexpr uint32_t OFFERED = 64u << 20;
  struct Case {
    const char* name;
    std::string descriptor;
    std::string value_head;  // the value's bytes, or the head of one streamed
    bool streamed;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"varchar(10) of 64 MiB", D_varchar(10), "\xdb" + Be32(OFFERED), true,
       "a value of 67108864 bytes received for a VARCHAR(10) column"},
      {"varbinary(10) of 64 MiB", "\x92\x04\x0a", "\xc6" + Be32(OFFERED), true,
       "a value of 67108864 bytes received for a VARBINARY(10) column"},
      {"char(5) of 6 characters", "\x93\x06\x05\xc3", V_str("abcdef"), false,
       "a value of 6 characters received for a CHAR(5) column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch_dir home;
    Test_server server(1, [&](const std::string&) {
      return Layout({"c"}, {c.descriptor}) + Code(quarn::RESTYP_RECORD) + "\x91" + c.value_head +
             (c.streamed ? "" : End_of_result(1) + Batch_end(0));
    });
    if (c.streamed) server.Stream_after_answer(std::string(64 * 1024, 'a'), OFFERED);
    const Client_run r = Run_client(server, {"-Q", "SELECT c"}, home);
    server.Join();
    Expect_protocol_error(r, c.failure, server, c.streamed ? OFFERED : 0);
  }
}

// A CHAR(8000) column of one-letter values and a VARCHAR(8000) column of
// full values: each cell shows its first 29 characters and the cut mark,
// the CHAR's blanks as dots, and the client stays small.
TEST(Program, LongColumnsShowWhatTheirCellsHold) {
  constexpr int ROWS = 500;
  Scratch_dir home;
  Test_server server(1, [](const std::string&) {
    std::string answer = Layout({"c", "v"}, {"\x93\x06\xcd\x1f\x40\xc3", D_varchar(8000)});
    const std::string row = Row({V_str("a"), V_str(std::string(8000, 'q'))});
    for (int i = 0; i < ROWS; i++) answer += row;
    return answer + End_of_result(ROWS) + Batch_end(0);
  });
  const Client_run r = Run_client(server, {"-Q", "SELECT c, v"}, home);
  server.Join();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string dots;
  for (int i = 0; i < 28; i++) dots += "\xC2\xB7";
  const std::string head = "c" + std::string(29, ' ') + "|v" + std::string(29, ' ') + "|\n" + std::string(30, '-') +
                           "+" + std::string(30, '-') + "+\n";
  std::string want = head;
  for (int i = 0; i < ROWS; i++) want += "a" + dots + "~|" + std::string(29, 'q') + "~|\n";
  want += "\n(" + std::to_string(ROWS) + " row(s) affected)\n\n";
  EXPECT_EQ(r.out, want);
  EXPECT_LT(r.peak_kb, PEAK_KB) << "kB at the client's peak";
}

// Scripts from a pipe (what process substitution hands over, /dev/fd/N)
// and from a FIFO whose writer comes after the client opened it; in UTF-8
// and in UTF-16 with its byte-order mark, read through the same stream.
TEST(Program, ScriptsFromAPipeAndAFifo) {
  struct Case {
    const char* name;
    std::vector<std::string> encoding;
    std::string bytes;
  };
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("print 'wide'\nGO\nprint 2\n")) utf16 += std::string{ch, '\0'};
  const std::vector<Case> cases = {
      {"utf-8", {}, "\xEF\xBB\xBFprint 'wide'\nGO\nprint 2\n"},
      {"utf-16le", {"-encoding", "utf-16le"}, utf16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch_dir home;
    {
      // A pipe, written whole and closed before the client starts.
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);  // the client inherits the reading end
      ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      ::close(fds[1]);
      Test_server server(1);
      std::vector<std::string> args = c.encoding;
      const std::string name = "/dev/fd/" + std::to_string(fds[0]);
      args.push_back(name);
      const Client_run r = Run_client(server, args, home);
      ::close(fds[0]);
      server.Join();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(server.Batches(), (std::vector<std::string>{"print 'wide'\n", "print 2\n"}));
      EXPECT_NE(r.err.find("--- executing batch " + name + ":3 ---"), std::string::npos) << r.err;
    }
    {
      // A FIFO: the client waits at its open until the writer comes.
      const std::string fifo = home.Path() + "/script.fifo";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      std::thread writer([&] {
        // Opening without waiting fails until the client has opened its
        // end; bounded.
        int fd = -1;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(5ms);
        if (fd < 0) return;
        (void)::fcntl(fd, F_SETFL, 0);
        (void)::write(fd, c.bytes.data(), c.bytes.size());
        ::close(fd);
      });
      Test_server server(1);
      std::vector<std::string> args = c.encoding;
      args.push_back("script.fifo");
      const Client_run r = Run_client(server, args, home);
      writer.join();
      server.Join();
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(server.Batches(), (std::vector<std::string>{"print 'wide'\n", "print 2\n"}));
      EXPECT_NE(r.err.find("--- executing batch script.fifo:1 ---"), std::string::npos) << r.err;
    }
  }
}

// Layouts no server sends, each a few bytes to a few megabytes that once
// made the client allocate gigabytes: column lists longer than a result
// has, and descriptors beyond what a column can be (the display sizes its
// cells by them).  Each is the client's protocol error at its header, and
// what the server streams behind it is not read.
TEST(Program, LayoutsNoServerSendsAreProtocolErrors) {
  struct Case {
    const char* name;
    std::function<std::string()> answer;
    std::string tail;  // streamed after the answer, 32 MiB of it
    std::string failure;
  };
  auto numerics = [](int n) {
    std::vector<std::string> names(static_cast<size_t>(n), "n"), types(static_cast<size_t>(n), D_decimal(16, 65535, 0));
    std::vector<std::string> nulls(static_cast<size_t>(n), V_null());
    return Layout(names, types) + Row(nulls) + End_of_result(1) + Batch_end(0);
  };
  const std::vector<Case> cases = {
      {"10000 numeric(65535,0) columns", [&] { return numerics(10000); }, "",
       "a list of 10000 columns received, a result has at most 1024"},
      {"1024 numeric(65535,0) columns", [&] { return numerics(1024); }, "",
       "a NUMERIC(65535,0) column received, beyond what a column of the dialect can be"},
      {"money(65535,4)", [] { return Layout({"m"}, {D_decimal(15, 65535, 4)}); }, "",
       "a MONEY(65535,4) column received, beyond what a column of the dialect can be"},
      {"char(65535)", [] { return Layout({"c"}, {"\x93\x06\xcd\xff\xff\xc3"}); }, "",
       "a CHAR(65535) column received, beyond what a column of the dialect can be"},
      {"2^32-1 names announced, then empty names", [] { return Code(quarn::RESTYP_RECORD_LAYOUT) + "\xdd\xff\xff\xff\xff"; },
       std::string(64 * 1024, '\xa0'), "a list of 4294967295 columns received, a result has at most 1024"},
      {"a million int columns",
       [] {
         std::vector<std::string> names, types(1000000, D_int());
         for (int i = 0; i < 1000000; i++) names.push_back("c" + std::to_string(i));
         return Layout(names, types);
       },
       "", "a list of 1000000 columns received, a result has at most 1024"},
      {"print of 1025 values", [] { return Print(std::vector<std::string>(1025, D_int()), {}); }, "",
       "a list of 1025 columns received, a result has at most 1024"},
  };
  constexpr size_t OFFERED = 32u << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch_dir home;
    const std::string answer = c.answer();
    Test_server server(1, [&](const std::string&) { return answer; });
    if (!c.tail.empty()) server.Stream_after_answer(c.tail, OFFERED);
    const Client_run r = Run_client(server, {"-Q", "SELECT 1"}, home);
    server.Join();
    Expect_protocol_error(r, c.failure, server, c.tail.empty() ? 0 : OFFERED);
  }
}

// The widest layout a server sends (1024 columns of the widest types) is
// taken, printed and small.
TEST(Program, TheWidestLayoutIsTaken) {
  const std::vector<std::string> widest = {D_decimal(16, 34, 34), D_decimal(15, 19, 4), D_varchar(8000),
                                           "\x93\x06\xcd\x1f\x40\xc3", "\x92\x04\xcd\x1f\x40"};
  std::vector<std::string> names, types, nulls;
  for (uint32_t i = 0; i < 1024; i++) {
    names.push_back("c" + std::to_string(i));
    types.push_back(widest[i % widest.size()]);
    nulls.push_back(V_null());
  }
  Scratch_dir home;
  Test_server server(1, [&](const std::string&) {
    std::string a = Layout(names, types);
    for (int i = 0; i < 20; i++) a += Row(nulls);
    return a + End_of_result(20) + Batch_end(0);
  });
  const Client_run r = Run_client(server, {"-Q", "SELECT *"}, home);
  server.Join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("(20 row(s) affected)"), std::string::npos);
  const std::string header = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(std::count(header.begin(), header.end(), '|'), 1024);
  EXPECT_LT(r.peak_kb, PEAK_KB) << "kB at the client's peak";
}

// An endless generator piped into the client: each batch runs as soon as
// its GO line is written, and the client's memory stays that of a batch
// while far more than the limit below flows through it.
TEST(Program, AnEndlessPipeIsServedAsItIsWritten) {
  constexpr int BATCHES = 4000;
  const std::string padding = "-- " + std::string(16 * 1024, 'x') + "\n";  // 64 MiB over the run
  Scratch_dir home;
  Test_server server(1, [](const std::string& batch) {
    int64_t n = -1;  // "print N\n..."
    if (batch.size() > 6) std::from_chars(batch.data() + 6, batch.data() + batch.size(), n);
    return Print({D_int()}, {V_int(n)}) + Batch_end(0);
  });
  server.Count_batches_only();
  Script_pipe pipe;
  const std::string name = pipe.Name();
  auto client = Start_client(server, {name}, home);
  ASSERT_TRUE(client);
  pipe.Close_reader();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; i++) {
      if (!Write_all(pipe.fds[1], "print " + std::to_string(i) + "\n" + padding + "GO\n")) break;
    }
    pipe.Close_writer();
  });
  EXPECT_TRUE(client->Wait_out("1\n", 30s)) << "the first batch did not run while the pipe was written";
  EXPECT_TRUE(client->Wait_out("\n" + std::to_string(BATCHES) + "\n", 120s));
  stop = true;
  writer.join();
  const Client_run r = Finish(client.get());
  server.Join();
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  EXPECT_GE(server.Batch_count(), static_cast<size_t>(BATCHES));
  EXPECT_NE(r.err.find("--- executing batch " + name + ":" + std::to_string(1 + 3 * (BATCHES - 1)) + " ---"),
            std::string::npos);
  EXPECT_LT(r.peak_kb, PEAK_KB) << "kB at the client's peak";
}

// One long batch read from a file is held once: nothing copies the text
// to cut it or to send it (a 2 GB script once peaked at three times its
// size).  The sanitizer's quarantine of freed memory is off here, so that
// the peak is what the client itself holds.
TEST(Program, ALongBatchIsHeldOnce) {
  constexpr size_t SIZE = 48u << 20;
  Scratch_dir home;
  home.Write("long.sql", "print 1\n-- " + std::string(SIZE, 'x') + "\nGO\nprint 2\n");
  Test_server server(1);
  server.Count_batches_only();
  const Client_run r = Run_client(server, {"long.sql"}, home, ":quarantine_size_mb=0");
  server.Join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.Batch_count(), 2u);
  EXPECT_NE(r.err.find("--- executing batch long.sql:4 ---"), std::string::npos) << r.err;
  EXPECT_GT(r.peak_kb, static_cast<long>(SIZE / 1024));
  EXPECT_LT(r.peak_kb, static_cast<long>(5 * SIZE / 2 / 1024)) << "kB at the client's peak";
}

// Scripts of a million bytes shaped against the splitter: unmatched "[" on
// one line (each one looked to the end of its line took minutes at this
// size, and seconds at 100,000), and unterminated quoted texts, comments
// and names, nested comment openers, escapes.  Each splits in time linear
// in its length: all run at once, and each is bounded by the generous wait
// of Finish, far above what a linear split takes under the sanitizers and
// far below a quadratic one.  (bench/quarncli_bench.cpp times them.)
TEST(Program, EveryShapeOfScriptSplitsInLinearTime) {
  constexpr size_t N = 1000000;
  auto times = [](const std::string& piece, size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
  };
  const std::string after = "\nGO\nprint 2\n";
  struct Case {
    const char* name;
    std::string script;
    size_t batches;
  } cases[] = {
      {"unmatched brackets", times("[", N) + after, 2},
      {"brackets, then their end", times("[", N) + "]" + after, 2},
      {"brackets with comment openers", times("[--/*", N) + after, 2},
      {"a line of unmatched brackets each", times("[x\n", N) + after, 2},
      {"brackets in a line comment", "--" + times("[", N) + after, 2},
      {"an unterminated text over GO lines", "'" + times("[\nGO\n", N) + after, 1},
      {"an unterminated quoted name", "\"" + times("[", N) + after, 1},
      {"an unterminated escaped text", "e'" + times("\\'", N) + after, 1},
      {"nested comment openers", times("/*", N) + after, 1},
      {"comment closers and slashes", times("*/ / *", N) + after, 2},
      {"empty texts", times("''", N) + after, 2},
      {"escape prefixes", times("e'", N) + after, 2},
      {"blank lines", times(" \t\r\n", N) + "x" + after, 2},
  };
  std::vector<std::unique_ptr<Test_server>> servers;
  std::vector<std::unique_ptr<quarn_test::Child>> clients;
  Scratch_dir home;
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::string file = "shape" + std::to_string(i) + ".sql";
    home.Write(file, cases[i].script);
    servers.push_back(std::make_unique<Test_server>(1));
    servers.back()->Count_batches_only();
    clients.push_back(Start_client(*servers.back(), {file}, home));
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    const Client_run r = Finish(clients[i].get());
    servers[i]->Join();
    EXPECT_EQ(r.status, 0) << cases[i].name << "\n" << r.err.substr(0, 2000);
    EXPECT_EQ(servers[i]->Batch_count(), cases[i].batches) << cases[i].name;
  }
}

// A FIFO whose writer pauses: the batches written so far run while it
// waits; in UTF-8 and in UTF-16, the pause cutting a character in two.
TEST(Program, AFifoWhoseWriterPausesRunsWhatItHasWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> encoding;
    std::string (*encode)(const std::string&);
  };
  const std::vector<Case> cases = {
      {"utf-8", {}, [](const std::string& s) { return s; }},
      {"utf-16le", {"-encoding", "utf-16le"},
       [](const std::string& s) {
         // The texts below hold ASCII and the letter e with acute accent.
         std::string out;
         for (size_t i = 0; i < s.size(); i++) {
           if (s.compare(i, 2, "\xC3\xA9") == 0) {
             out += "\xE9";
             out += '\0';
             i++;
           } else {
             out += s[i];
             out += '\0';
           }
         }
         return out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch_dir home;
    const std::string fifo = home.Path() + "/script.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string first = c.encode("print 'a'\nGO\nprint 'b'\nGO\nprint '\xC3\xA9'\n");
    const size_t cut = first.size() - c.encode("\xC3\xA9'\n").size() + 1;  // inside the letter
    Test_server server(1);
    std::vector<std::string> args = c.encoding;
    args.push_back("script.fifo");
    auto client = Start_client(server, args, home);
    ASSERT_TRUE(client);
    bool ran_while_paused = false;
    std::thread writer([&] {
      int fd = -1;
      if (!Eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) return;
      (void)::fcntl(fd, F_SETFL, 0);
      (void)Write_all(fd, first.substr(0, cut));
      ran_while_paused = Eventually([&] { return server.Batches().size() == 2; });
      (void)Write_all(fd, first.substr(cut) + c.encode("GO\nprint 'c'\n"));
      ::close(fd);
    });
    const Client_run r = Finish(client.get());
    writer.join();
    server.Join();
    EXPECT_TRUE(ran_while_paused) << "the batches written did not run while the writer paused";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.Batches(),
              (std::vector<std::string>{"print 'a'\n", "print 'b'\n", "print '\xC3\xA9'\n", "print 'c'\n"}));
  }
}

// The optimised client beside this build (make test builds it): the
// sanitizers' allocator does not run under an address-space limit.
std::string Release_client() {
  const std::string asan = Client_binary();
  const size_t at = asan.rfind("/build/");
  if (at == std::string::npos) return "";
  const std::string release = asan.substr(0, at + 7) + "release/quarncli/quarncli";
  return ::access(release.c_str(), X_OK) == 0 ? release : "";
}

// A connection to `server` closed at once: ends the wait of a stand-in
// whose client never came.
void Connect_and_close(const Test_server& server) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  ::close(fd);
}

// Memory the host refuses the client (an address-space limit, as prlimit
// sets it) while it reads rows of 2 MB, in one session and in the
// concurrent mode's two: at each limit, in steps of 1 MB from where the
// program loads to where it shows every row, the run ends with its line
// and status 1 (memory, or a thread refused: the keepalive task's, a
// task's), never with an abort, or it shows every row.
TEST(Program, MemoryThatRunsOutEndsTheRunWithItsLine) {
  const std::string client = Release_client();
  if (client.empty()) GTEST_SKIP() << "no build/release/quarncli/quarncli (make test or make build)";
  constexpr int COLUMNS = 256, ROWS = 4;
  std::string answer;
  {
    std::vector<std::string> names, types, values;
    for (int i = 0; i < COLUMNS; i++) {
      names.push_back("c" + std::to_string(i));
      types.push_back(D_varchar(8000));
      values.push_back(V_str(std::string(8000, static_cast<char>('a' + i % 26))));
    }
    answer = Layout(names, types);
    const std::string row = Row(values);
    for (int i = 0; i < ROWS; i++) answer += row;
    answer += End_of_result(ROWS) + Batch_end(0);
  }
  Scratch_dir home;
  const std::string a = home.Write("a.sql", "SELECT c\n"), b = home.Write("b.sql", "SELECT c\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int sessions;
  };
  const std::vector<Case> cases = {{"one query", {"-Q", "SELECT c"}, 1}, {"two files at once", {"-concurrent", a, b}, 2}};
  const std::string shown_text = "(" + std::to_string(ROWS) + " row(s) affected)";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int unloaded = 0, memory = 0, thread = 0;
    bool shown = false;
    for (uint64_t mb = 8; mb <= 1024 && !shown; ++mb) {
      SCOPED_TRACE("--as=" + std::to_string(mb) + " MB");
      Test_server server(k.sessions, [&](const std::string&) { return answer; });
      std::vector<std::string> args{"--as=" + std::to_string(mb << 20), client, "-noconfig", "-S", server.Address(),
                                    "-U", "sa", "-width", "8000"};
      args.insert(args.end(), k.args.begin(), k.args.end());
      quarn_test::Child c;
      ASSERT_TRUE(c.Start("/usr/bin/prlimit", args, {"QUARN_PASSWORD=pw", "HOME=" + home.Path(), "LC_ALL=C"},
                          home.Path()));
      const int status = c.Wait_exit(120s);
      const std::string err = c.Err();
      // Sessions that never came leave the stand-in waiting for them.
      for (int i = 0; i < k.sessions; i++) Connect_and_close(server);
      server.Join();
      EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
      if (status == 0) {
        shown = true;
        const std::string out = c.Out();
        const size_t first = out.find(shown_text);
        EXPECT_NE(first, std::string::npos);
        if (k.sessions == 2 && first != std::string::npos) {
          EXPECT_NE(out.find(shown_text, first + 1), std::string::npos);
        }
      } else if (status == 127) {
        ++unloaded;  // the loader's refusal, before the program runs
      } else {
        ASSERT_EQ(status, 1) << err;
        if (err.find(quarncli::MEMORY_RAN_OUT_TEXT) != std::string::npos)
          ++memory;
        else if (err.find(quarncli::THREAD_REFUSED_TEXT) != std::string::npos)
          ++thread;
        else
          ADD_FAILURE() << "neither line\n" << err;
      }
    }
    std::printf("%s: below the run's need, %d not loaded, %d with a thread refused, %d with memory run out\n", k.name,
                unloaded, thread, memory);
    EXPECT_TRUE(shown);
    EXPECT_GT(memory, 0);
  }
}

// The configuration file decides the server that the login and its
// password go to, and the working directory is looked in first: a file
// there that another account put (anyone may, in /tmp) or could change is
// refused before any connection, and the server it names hears nothing; so
// is a file reached through another account's link at the name (whatever
// the file: one of root's, which a root client reads, or /dev/zero, read
// without end), at any link on the way; a file of one's own, or reached
// through one's own links, is read as before, and so is one named
// /dev/fd/N, whose link in /proc is opened as the kernel follows it (here
// a file without a name left).
TEST(Program, AConfigurationFileAnotherAccountCouldWriteIsRefused) {
  // What stands at the name "quarncli.conf": the file itself, or links to
  // it (named "target.conf"), each of one's own or another account's.
  enum class Links { NONE, OWN, FOREIGN, OWN_TO_FOREIGN, DESCRIPTOR };
  struct Case {
    const char* name;
    uint32_t mode;
    bool other_owner;  // belongs to another account (as root only)
    std::string refusal;  // empty: taken
    bool fifo = false;    // a FIFO with no writer, not a file
    Links links = Links::NONE;  // another account's link: as root only
  };
  const std::string foreign_link = "is a symbolic link that belongs to another account (uid 65534)";
  const std::vector<Case> cases = {
      {"another account's file", 0644, true, "belongs to another account (uid 65534)"},
      {"another account's private file", 0600, true, "belongs to another account (uid 65534)"},
      {"another account's FIFO", 0666, true, "belongs to another account (uid 65534)", true},
      {"writable by others", 0666, false, "may be changed by its group or by other accounts (mode 0666)"},
      {"writable by the group", 0664, false, "may be changed by its group or by other accounts (mode 0664)"},
      {"a file of one's own", 0644, false, ""},
      {"a private file of one's own", 0600, false, ""},
      {"one's own link to a file of one's own", 0600, false, "", false, Links::OWN},
      {"another account's link to a file of one's own", 0600, false, foreign_link, false, Links::FOREIGN},
      {"one's own link to another account's link", 0600, false, foreign_link, false, Links::OWN_TO_FOREIGN},
      {"one's own link to another account's file", 0600, true, "belongs to another account (uid 65534)",
       false, Links::OWN},
      {"a removed file named /dev/fd/N", 0600, false, "", false, Links::DESCRIPTOR},
  };
  struct Run {
    const Case* c;
    std::unique_ptr<Scratch_dir> work;
    std::unique_ptr<Test_server> server;
    std::unique_ptr<quarn_test::Child> client;
    int fd = -1;  // the descriptor the client inherits
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    const bool foreign_links = c.links == Links::FOREIGN || c.links == Links::OWN_TO_FOREIGN;
    if ((c.other_owner || foreign_links) && ::geteuid() != 0) continue;
    Run run{&c, std::make_unique<Scratch_dir>(), std::make_unique<Test_server>(1), nullptr};
    const std::string text =
        "[remote_server]\naddress = \"" + run.server->Address() + "\"\n[login]\nlogin_name = \"sa\"\n";
    const std::string file_name = c.links == Links::NONE ? "quarncli.conf" : "target.conf";
    const std::string conf = run.work->Path() + "/" + file_name;
    std::vector<std::string> args{"-Q", "SELECT 1"};
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
    } else {
      run.work->Write(file_name, text);
    }
    ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(conf.c_str(), 65534, 65534), 0);
    }
    // Relative link texts, taken from where each link stands.
    const std::string at = run.work->Path() + "/quarncli.conf";
    if (c.links == Links::OWN || c.links == Links::FOREIGN) {
      ASSERT_EQ(::symlink("target.conf", at.c_str()), 0);
      if (c.links == Links::FOREIGN) {
        ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
      }
    } else if (c.links == Links::OWN_TO_FOREIGN) {
      ASSERT_EQ(::mkdir((run.work->Path() + "/sub").c_str(), 0700), 0);
      const std::string middle = run.work->Path() + "/sub/middle.conf";
      ASSERT_EQ(::symlink("../target.conf", middle.c_str()), 0);
      ASSERT_EQ(::lchown(middle.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::symlink("sub/middle.conf", at.c_str()), 0);
    } else if (c.links == Links::DESCRIPTOR) {
      run.fd = ::open(conf.c_str(), O_RDONLY);  // inherited: no O_CLOEXEC
      ASSERT_GE(run.fd, 0);
      ASSERT_EQ(::unlink(conf.c_str()), 0);
      args.insert(args.begin(), {"-config", "/dev/fd/" + std::to_string(run.fd)});
    }
    run.client = std::make_unique<quarn_test::Child>();
    ASSERT_TRUE(run.client->Start(Client_binary(), args,
                                  {"QUARN_PASSWORD=pw", "HOME=" + run.work->Path(), "LC_ALL=C",
                                   "ASAN_OPTIONS=detect_leaks=0"},
                                  run.work->Path()));
    runs.push_back(std::move(run));
  }
  for (Run& run : runs) {
    SCOPED_TRACE(run.c->name);
    const Client_run r = Finish(run.client.get());
    if (run.fd >= 0) ::close(run.fd);
    run.server->Join();
    const std::vector<std::string> logins = run.server->Logins();
    if (run.c->refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(logins.size(), 1u);
      EXPECT_NE(logins[0].find("password=pw"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1) << r.err;
      const std::string refusal = "config file quarncli.conf (in the working directory) " + run.c->refusal;
      EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("-noconfig"), std::string::npos) << r.err;
      EXPECT_TRUE(logins.empty()) << "the password went to the file's server";
    }
  }
}

}  // namespace
