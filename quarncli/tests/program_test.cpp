// The client program as a process (built beside this test) against a
// server stand-in of the test's own: answers a hostile server may send (a
// value longer than its column, streamed past what any column holds), a
// long CHAR column over many rows, and scripts read from a pipe and a
// FIFO, the way process substitution and named pipes hand them over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_child.h"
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

// Runs the client against `server` with `args` after the address and login.
Client_run Run_client(const Test_server& server, const std::vector<std::string>& args, const Scratch_dir& home) {
  std::vector<std::string> all{"-noconfig", "-S", server.Address(), "-U", "sa"};
  all.insert(all.end(), args.begin(), args.end());
  quarn_test::Child c;
  Client_run r;
  if (!c.Start(Client_binary(), all,
               {"QUARN_PASSWORD=pw", "HOME=" + home.Path(), "LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0"},
               home.Path()))
    return r;
  r.status = c.Wait_exit(120s);
  r.out = c.Out();
  r.err = c.Err();
  r.peak_kb = c.Peak_memory_kb();
  return r;
}

std::string Be32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The most the client may hold at any time in these runs, in kB: far below
// the 64 MiB a hostile answer offers.
constexpr long PEAK_KB = 48 * 1024;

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
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("--- Protocol error: " + c.failure + ". ---"), std::string::npos) << r.err;
    EXPECT_GT(r.peak_kb, 0);
    EXPECT_LT(r.peak_kb, PEAK_KB) << "kB at the client's peak";
    if (c.streamed) {
      EXPECT_LT(server.Streamed(), OFFERED / 2) << "the client read on";
    }
  }
}

// A CHAR(65535) column of one-letter values and a VARCHAR(8000) column of
// full values: each cell shows its first 29 characters and the cut mark,
// the CHAR's blanks as dots, and the client stays small.
TEST(Program, LongColumnsShowWhatTheirCellsHold) {
  constexpr int ROWS = 500;
  Scratch_dir home;
  Test_server server(1, [](const std::string&) {
    std::string answer = Layout({"c", "v"}, {"\x93\x06\xcd\xff\xff\xc3", D_varchar(8000)});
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

}  // namespace
