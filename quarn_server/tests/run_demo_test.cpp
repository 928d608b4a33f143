// What `make run` runs, as a newcomer meets it: scripts/run-demo on a
// fresh tree makes the demo instance with a random initial sa password,
// keeps that password in a private file, and prints a connect command that
// reaches `print 'hello'` with nothing else to look up, once the server
// listens.  The password never reaches the server's log; what the script
// makes is private whatever the umask; it never removes a directory that
// may hold data; and `make clean` leaves the demo instance.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_data_dir.h"
#include "platform/test_loopback.h"
#include "quarn_server/tests/server_process.h"

extern char** environ;

namespace {

using quarn_server_test::Server_process;

std::string Source_dir() {
  const std::string tests = Quarn_test_data_dir();  // <source>/quarn_server/tests
  return tests.substr(0, tests.rfind('/', tests.rfind('/') - 1));
}

// The command line that the banner prints after "connect as sa with:".
std::string Connect_command(const std::string& banner) {
  const std::string lead = "connect as sa with:\n  ";
  const size_t at = banner.find(lead);
  if (at == std::string::npos) return "";
  const size_t from = at + lead.size();
  return banner.substr(from, banner.find('\n', from) - from);
}

// The environment of the test without `drop` ("NAME=" prefixes), and with
// `add`.
std::vector<std::string> Environment(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool keep = true;
    for (const auto& d : drop) keep = keep && std::strncmp(*e, d.c_str(), d.size()) != 0;
    if (keep) env.emplace_back(*e);
  }
  env.insert(env.end(), add.begin(), add.end());
  return env;
}

// Runs a command line through the shell, as a user pastes it; its status
// and output.
std::pair<int, std::string> Run_pasted(const std::string& line, const std::string& cwd = "/") {
  quarn_test::Child c;
  if (!c.Start("/bin/bash", {"-c", line}, Environment({"QUARN_PASSWORD="}, {"ASAN_OPTIONS=detect_leaks=0"}), cwd))
    return {-1, ""};
  const int status = c.Wait_exit(std::chrono::seconds(60));
  return {status, c.Out() + c.Err()};
}

// Paths under `dir` (itself included) that a group or other user can
// change, with their modes.
std::string Writable_by_others(const std::string& dir) {
  std::string found;
  auto check = [&found](const std::filesystem::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      found += p.string() + " " + std::to_string(st.st_mode & 07777) + "\n";
  };
  check(dir);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) check(e.path());
  return found;
}

// The process id that the instance's lock file names.
std::string Lock_holder(const std::string& instance) {
  std::string pid = platform::Read_whole_file(instance + "/server.lock").first;
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

// A tree of the test's own, as the script sees one: <root>/build/release
// (a link to the build under test), the demo instance at <root>/build/demo.
class Run_demo_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [root, e] = platform::Make_temp_directory("/tmp/quarn_run_demo_test_");
    ASSERT_FALSE(e);
    root_ = root;
    build_ = root_ + "/build/release";
    demo_ = root_ + "/build/demo";
    ASSERT_FALSE(platform::Make_directory(root_ + "/build", 0700));
    const std::string server = quarn_server_test::Server_binary();
    ASSERT_FALSE(platform::Make_symlink(server.substr(0, server.rfind('/', server.rfind('/') - 1)), build_));
    address_ = "127.0.0.1:" + std::to_string(quarn_server_test::Free_port());
  }
  void TearDown() override { (void)platform::Remove_all(root_); }

  // Starts run-demo under `mask`.
  void Start(Server_process& p, mode_t mask = 022) { Start_at(p, address_, mask); }
  // Starts run-demo with QUARN_DEMO_ADDRESS `address` (empty: as unset).
  void Start_at(Server_process& p, const std::string& address, mode_t mask = 022) {
    const mode_t before = ::umask(mask);
    p.Start({Source_dir() + "/scripts/run-demo", build_}, {"QUARN_DEMO_ADDRESS=" + address}, "/bin/bash");
    ::umask(before);
  }

  // The entries of build/ but the release link and the lock of first
  // installs.
  std::vector<std::string> Build_entries() {
    std::vector<std::string> names;
    for (const auto& n : platform::List_directory(root_ + "/build").first)
      if (n != "release" && n != ".demo.lock") names.push_back(n);
    return names;
  }

  std::string root_, build_, demo_, address_;
};

TEST_F(Run_demo_test, AFreshTreeReachesItsFirstQueryWithThePrintedCommand) {
  std::string password;
  // The first run under umask 002, the second under 022: the instance is
  // private either way.
  for (int run = 1; run <= 2; ++run) {
    Server_process p;
    Start(p, run == 1 ? 002 : 022);
    ASSERT_TRUE(p.Wait_out("for a clean shutdown.\n")) << p.Out() << p.Err();
    const std::string banner = p.Out();
    // Printed once the server listens, after its last start-up line.
    EXPECT_NE(p.Err().find("parameter READ_TIMEOUT = "), std::string::npos) << p.Err();
    if (run == 1) {
      auto [kept, ke] = platform::Read_whole_file(demo_ + "/sa_password");
      ASSERT_FALSE(ke) << banner;
      ASSERT_GE(kept.size(), 21u);
      password = kept.substr(0, kept.size() - 1);
    }
    EXPECT_EQ(platform::Stat_mode(demo_ + "/sa_password").first, 0600u);
    EXPECT_EQ(platform::Stat_mode(demo_).first, 0700u);
    EXPECT_EQ(Writable_by_others(demo_), "") << "run " << run;
    EXPECT_EQ(Build_entries(), std::vector<std::string>{"demo"}) << "a staging directory was left";
    EXPECT_EQ(platform::Read_whole_file(demo_ + "/sa_password").first, password + "\n") << "kept from the first run";
    EXPECT_NE(banner.find("The initial password of sa, " + password + ", is kept in\n  " + demo_ + "/sa_password"),
              std::string::npos)
        << banner;
    // The process id that the banner names is the server's.
    const std::string pid = Lock_holder(demo_);
    EXPECT_NE(banner.find("kill -TERM " + pid + " for a clean shutdown."), std::string::npos) << pid << "\n" << banner;
    const std::string command = Connect_command(banner);
    EXPECT_NE(command.find("-S " + address_ + " -U sa"), std::string::npos) << banner;
    auto [status, out] = Run_pasted(command);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    EXPECT_NE(out.find("hello\n"), std::string::npos) << command << "\n" << out;
    // A wrong password is refused: the command really logs in with it.
    auto [wrong, wout] = Run_pasted("QUARN_PASSWORD=not-it " + command.substr(command.find(' ') + 1));
    EXPECT_EQ(wout.find("hello\n"), std::string::npos) << wout;
    // The first run is stopped through the script, the second at the
    // process id the banner prints; the log goes on to its end either way.
    if (run == 1)
      p.Signal(SIGTERM);
    else
      Run_pasted("kill -TERM " + pid);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    EXPECT_NE(p.Err().find("server has been shutdown normally.\n"), std::string::npos) << p.Err();
    EXPECT_EQ(p.Err().find(password), std::string::npos) << "the password is in the server's log";
  }
}

// A second run while the first serves: the server's refusal alone, and no
// banner; the first goes on serving.
TEST_F(Run_demo_test, ASecondRunOnAnInstanceInUsePrintsOnlyTheRefusal) {
  Server_process first;
  Start(first);
  ASSERT_TRUE(first.Wait_out("for a clean shutdown.\n")) << first.Out() << first.Err();
  const std::string pid = Lock_holder(demo_);
  Server_process second;
  Start(second);
  EXPECT_EQ(second.Wait_exit(), 1) << second.Err();
  EXPECT_EQ(second.Out(), "");
  EXPECT_NE(second.Err().find("\" is in use by the server of process " + pid + ": this server does not start.\n"),
            std::string::npos)
      << second.Err();
  EXPECT_EQ(Lock_holder(demo_), pid);
  EXPECT_FALSE(quarn_server_test::Connection_refused(
      static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)))));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait_exit(), 0) << first.Err();
}

// A port that another program holds: the first run makes the demo, and the
// server's failure to listen is followed by what to do; QUARN_DEMO_ADDRESS
// at a later run moves the demo, which keeps the new address once the
// server has listened there, and an address that does not serve leaves it
// where it was.  The banner with the sa password comes once the server
// listens, wherever that is.
TEST_F(Run_demo_test, ADemoOnATakenPortMovesWhereQuarnDemoAddressSays) {
  quarn_test::Loopback_listener held = quarn_test::Listen_on_free_loopback_port(16);
  ASSERT_GE(held.fd, 0);
  const std::string taken = "127.0.0.1:" + std::to_string(held.port);
  const std::string free = address_;
  const std::string advice = "run-demo: the server cannot listen on " + taken +
                             ": another program may hold\nthat port.  The demo instance is kept as it is.  Run it on "
                             "another address,\nwhich it then keeps for its later runs, for instance:\n"
                             "  QUARN_DEMO_ADDRESS=127.0.0.1:7801 make run\n";
  struct Run {
    const char* what;
    std::string env;           // QUARN_DEMO_ADDRESS; empty: unset
    std::string listens;       // where the banner says it listens; empty: it does not start
    std::string moved_from;    // the banner's "moved from"
    std::vector<std::string> err;  // in the log, when it does not start
    std::string kept;          // listener_address.cfg afterwards
  } runs[] = {
      {"a first run on the taken port", taken, "", "", {"listener creation failed: ", advice}, taken},
      {"moved to a free port", free, free, taken, {}, free},
      {"the moved address kept", "", free, "", {}, free},
      {"the same address again", free, free, "", {}, free},
      {"a move to the taken port", taken, "", "",
       {advice, "run-demo: the demo has not moved: it stays on " + free + ".\n"}, free},
      {"a move to an address the server refuses", "127.0.0.1:99999", "", "",
       {"option -listener_address: \"127.0.0.1:99999\": port 99999 is out of range",
        "run-demo: the demo has not moved: it stays on " + free + ".\n"},
       free},
  };
  std::string password;
  for (const Run& r : runs) {
    Server_process p;
    Start_at(p, r.env);
    if (r.listens.empty()) {
      EXPECT_EQ(p.Wait_exit(), 1) << r.what << "\n" << p.Err();
      EXPECT_EQ(p.Out(), "") << r.what;
      for (const auto& e : r.err) EXPECT_NE(p.Err().find(e), std::string::npos) << r.what << "\n" << p.Err();
    } else {
      ASSERT_TRUE(p.Wait_out("for a clean shutdown.\n")) << r.what << "\n" << p.Out() << p.Err();
      const std::string banner = p.Out();
      EXPECT_NE(banner.find("quarn_server is listening on " + r.listens + " with"), std::string::npos) << banner;
      const std::string moved = "The demo has moved from " + r.moved_from + "; it keeps " + r.listens;
      EXPECT_EQ(banner.find(moved) != std::string::npos, !r.moved_from.empty()) << r.what << "\n" << banner;
      EXPECT_NE(banner.find("The initial password of sa, " + password + ", is kept in"), std::string::npos) << banner;
      const std::string command = Connect_command(banner);
      EXPECT_NE(command.find("-S " + r.listens + " -U sa"), std::string::npos) << banner;
      auto [status, out] = Run_pasted(command);
      EXPECT_EQ(status, 0) << command << "\n" << out;
      EXPECT_NE(out.find("hello\n"), std::string::npos) << r.what << "\n" << out;
      p.Signal(SIGTERM);
      EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    }
    if (password.empty()) {
      // The first run made the demo and its password, though it could not
      // serve.
      auto [kept, ke] = platform::Read_whole_file(demo_ + "/sa_password");
      ASSERT_FALSE(ke) << r.what;
      password = kept.substr(0, kept.size() - 1);
    }
    EXPECT_EQ(platform::Read_whole_file(demo_ + "/listener_address.cfg").first, r.kept + "\n") << r.what;
    EXPECT_EQ(platform::Stat_mode(demo_ + "/listener_address.cfg").first, 0600u) << r.what;
    EXPECT_EQ(Writable_by_others(demo_), "") << r.what;
    EXPECT_EQ(Build_entries(), std::vector<std::string>{"demo"}) << r.what;
    EXPECT_EQ(p.Err().find(password), std::string::npos) << "the password is in the server's log";
  }
  ::close(held.fd);
}

// Nothing that may hold data is removed: a build/demo that is not an
// instance stops the script with its reason; what an unfinished first
// install left (its staging directory, an empty build/demo) goes, and a
// first install that fails leaves nothing.
TEST_F(Run_demo_test, OnlyWhatAnUnfinishedFirstInstallLeftIsRemoved) {
  ASSERT_FALSE(platform::Make_directory(demo_, 0700));
  ASSERT_FALSE(platform::Write_whole_file(demo_ + "/data.txt", "someone's rows\n"));
  {
    Server_process p;
    Start(p);
    EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
    EXPECT_NE(p.Err().find("run-demo: " + demo_ + " holds no master.db, but it is not empty:"), std::string::npos)
        << p.Err();
    EXPECT_NE(p.Err().find("Nothing has\nbeen removed."), std::string::npos) << p.Err();
    EXPECT_EQ(p.Out(), "");
  }
  EXPECT_EQ(platform::Read_whole_file(demo_ + "/data.txt").first, "someone's rows\n");
  EXPECT_EQ(platform::List_directory(demo_).first, std::vector<std::string>{"data.txt"});

  // A first install that fails (an address the server refuses) leaves no
  // instance and no staging directory.
  ASSERT_FALSE(platform::Remove_all(demo_));
  const std::string good = address_;
  address_ = "127.0.0.1:99999";
  {
    Server_process p;
    Start(p);
    EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
    EXPECT_NE(p.Err().find("option -listener_address: \"127.0.0.1:99999\": port 99999 is out of range"),
              std::string::npos)
        << p.Err();
    EXPECT_EQ(p.Out(), "");
  }
  EXPECT_EQ(Build_entries(), std::vector<std::string>{});

  // A staging directory of a killed install, and an empty build/demo.
  address_ = good;
  ASSERT_FALSE(platform::Make_directory(root_ + "/build/.demo-install.Zq3x9A", 0700));
  ASSERT_FALSE(platform::Make_directory(root_ + "/build/.demo-install.Zq3x9A/demo", 0700));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/.demo-install.Zq3x9A/demo/master.db", "half"));
  ASSERT_FALSE(platform::Make_directory(demo_, 0700));
  Server_process p;
  Start(p);
  ASSERT_TRUE(p.Wait_out("for a clean shutdown.\n")) << p.Out() << p.Err();
  EXPECT_EQ(Build_entries(), std::vector<std::string>{"demo"});
  EXPECT_EQ(platform::Stat_kind(demo_ + "/master.db", false).first, platform::File_kind::REGULAR);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
}

// `make clean`'s own recipe, run on a tree of the test's own: everything
// under build/ goes but the demo instance.
TEST_F(Run_demo_test, MakeCleanLeavesTheDemoInstance) {
  for (const char* d : {"/build/asan", "/build/asan/quarn_server", "/build/demo", "/build/demo/data", "/build/.demo-install.ab12Cd"})
    ASSERT_FALSE(platform::Make_directory(root_ + d, 0700)) << d;
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/asan/quarn_server/quarn_server", "x"));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/ccache-stats.log", "x"));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/demo/master.db", "the catalogue"));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/demo/sa_password", "pw\n"));
  ASSERT_FALSE(platform::Write_whole_file(root_ + "/build/demo/data/t1", "rows"));
  const std::vector<std::string> no_make = {"MAKEFLAGS=", "MFLAGS=", "MAKELEVEL=", "MAKEOVERRIDES="};
  auto clean = [&] {
    quarn_test::Child c;
    if (!c.Start("/usr/bin/env", {"make", "-s", "-C", root_, "-f", Source_dir() + "/Makefile", "clean"},
                 Environment(no_make, {}), root_))
      return std::make_pair(-1, std::string("cannot start make"));
    const int status = c.Wait_exit(std::chrono::seconds(60));
    return std::make_pair(status, c.Out() + c.Err());
  };
  auto [status, out] = clean();
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "make clean: kept build/demo, the demo instance and its data\n");
  EXPECT_EQ(platform::List_directory(root_ + "/build").first, std::vector<std::string>{"demo"});
  EXPECT_EQ(platform::Read_whole_file(root_ + "/build/demo/master.db").first, "the catalogue");
  EXPECT_EQ(platform::Read_whole_file(root_ + "/build/demo/sa_password").first, "pw\n");
  EXPECT_EQ(platform::Read_whole_file(root_ + "/build/demo/data/t1").first, "rows");
  // Without a demo instance, build/ goes whole; a tree without build/ is clean.
  ASSERT_FALSE(platform::Remove_all(root_ + "/build/demo"));
  std::tie(status, out) = clean();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(platform::Stat_kind(root_ + "/build", false).first, platform::File_kind::NOT_FOUND);
  std::tie(status, out) = clean();
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
