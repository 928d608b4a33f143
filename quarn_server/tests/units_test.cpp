// The pieces of the server program that need no process: the option
// parser, the log path rules, the instance name, the accept loop's
// failure classes, the rotating log file and the profiler's address.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "quarn_server/instance_trust.h"
#include "quarn_server/listener.h"
#include "quarn_server/log_file.h"
#include "quarn_server/options.h"
#include "quarn_server/profiler.h"
#include "quarn_server/server.h"
#include "quarn_server/session.h"

namespace {

using quarn_server::Parse_command_line;
using quarn_server::Server_options;

TEST(Options, ValuesByEqualsOrNextArgumentAndSwitches) {
  Server_options o;
  auto r = Parse_command_line({"-dir=/a/b", "--listener_address", "127.0.0.1:1", "-debug", "-logging_no_date=false",
                               "-global_cache_memory", "64", "-install=true", "rest", "-bogus"},
                              o);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(o.dir, "/a/b");
  EXPECT_EQ(o.listener_address, "127.0.0.1:1");
  EXPECT_TRUE(o.debug);
  EXPECT_FALSE(o.logging_no_date);
  EXPECT_EQ(o.global_cache_memory, 64u);
  EXPECT_TRUE(o.install);  // "rest" ended the options: -bogus is not read
}

TEST(Options, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: a help request
  };
  const Case cases[] = {
      {{"-bogus"}, "option provided but not defined: -bogus"},
      {{"-global_cache_memory=abc"}, "invalid value \"abc\" for option -global_cache_memory: parse error"},
      {{"-global_cache_memory=-1"}, "invalid value \"-1\" for option -global_cache_memory: parse error"},
      {{"-global_cache_memory=99999999999999999999"},
       "invalid value \"99999999999999999999\" for option -global_cache_memory: value out of range"},
      {{"-global_cache_memory=17592186044416"},
       "invalid value \"17592186044416\" for option -global_cache_memory: the size in bytes would overflow (at "
       "most 17592186044415 MB)"},
      {{"-dir"}, "option needs an argument: -dir"},
      {{"-debug=maybe"}, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"-h"}, ""},
      {{"--help"}, ""},
  };
  for (const auto& c : cases) {
    Server_options o;
    auto r = Parse_command_line(c.args, o);
    EXPECT_FALSE(r.ok) << c.args[0];
    EXPECT_EQ(r.help, c.message.empty()) << c.args[0];
    EXPECT_EQ(r.message, c.message) << c.args[0];
  }
  Server_options o;
  EXPECT_TRUE(Parse_command_line({"-global_cache_memory=17592186044415"}, o).ok);
}

TEST(Options, UsageListsEveryOption) {
  const std::string u = quarn_server::Usage_text("quarn_server");
  for (const char* name : {"-version", "-debug", "-install", "-server_default_collation", "-server_default_language",
                           "-dir", "-listener_address", "-logpath", "-logging_no_date", "-global_cache_memory",
                           "-profiler_address", "-service"}) {
    const std::string lead = std::string("  ") + name;
    EXPECT_TRUE(u.find(lead + "\n") != std::string::npos || u.find(lead + " ") != std::string::npos) << name;
  }
}

TEST(Startup, InstanceNameAndLogPath) {
  EXPECT_EQ(quarn_server::Instance_name("/data/inst1"), "inst1");
  EXPECT_EQ(quarn_server::Instance_name("/data/inst1//"), "inst1");
  EXPECT_EQ(quarn_server::Instance_name("/data/."), ".");

  struct Case {
    std::string logpath, path, refusal;
    bool relative = false;
  };
  auto dir_named = [](const std::string& logpath) {
    return "option -logpath: \"" + logpath +
           "\" names a directory, not a file: the path must end in the log file's name, with the .log extension.";
  };
  const Case cases[] = {
      {"server.log", "/i/logging/server.log", "", true},
      {"logs/server.log", "/i/logging/logs/server.log", "", true},
      {"/var/log/q.log", "/var/log/q.log", ""},
      {"server.LOG", "", "option -filepath: logging filename \"server.LOG\" must have .log extension."},
      {"/var/log/q", "", "option -filepath: logging filename \"q\" must have .log extension."},
      {"logs\\server.log", "", "option -filepath: the path must be a single file name or an absolute path."},
      // ".." taken away from the text before anything is judged.
      {"logs/../server.log", "/i/logging/server.log", "", true},
      {"../../attk/q.log", "/attk/q.log", "", true},
      {"/i/logging/../../attk/q.log", "/attk/q.log", ""},
      {"/i/logging/./a//q.log", "/i/logging/a/q.log", ""},
      // A path that names a directory is no file name, whatever its
      // cleaned text would be.
      {"/i/logging/x.log/", "", dir_named("/i/logging/x.log/")},
      {"/i/logging/x.log/.", "", dir_named("/i/logging/x.log/.")},
      {"/i/logging/a.log/b/..", "", dir_named("/i/logging/a.log/b/..")},
      {"/i/", "", dir_named("/i/")},
      {"/", "", dir_named("/")},
      {".", "", dir_named(".")},
      {"..", "", dir_named("..")},
      {"logs/x.log/", "", dir_named("logs/x.log/")},
      {"x.log/../y.log", "/i/logging/y.log", "", true},
  };
  for (const auto& c : cases) {
    auto got = quarn_server::Choose_log_path("/i", c.logpath);
    EXPECT_EQ(got.path, c.path) << c.logpath;
    EXPECT_EQ(got.refusal, c.refusal) << c.logpath;
    if (c.refusal.empty()) {
      EXPECT_EQ(got.relative, c.relative) << c.logpath;
    }
  }
}

// What the descriptor limit leaves is shared out: the sessions first (six
// each, as many as the worker slots), never taking what connections
// before their session keep at least; half of the rest, up to the
// ceiling, for the logins waiting for a slot; an eighth of it at most for
// the throttled logins of one address.
TEST(Startup, DescriptorsAreSharedBetweenSessionsAndConnectionsBeforeTheirSession) {
  using namespace quarn_server;
  struct Case {
    uint64_t available, workers;
    Descriptor_shares want;
  } cases[] = {
      {1000000, 64, {64, 1000000 - 384, 256, (1000000 - 384) / 8}},  // a generous limit: every bound is its ceiling
      {676, 60, {60, 316, 158, 39}},                                 // about what 1,024 leaves
      {148, 64, {22, 16, 8, 2}},                                     // about what 256 leaves
      {20, 64, {1, 16, 8, 2}},  // too little for anything: one session
      {0, 4, {1, 16, 8, 2}},
      {1000, 1, {1, 994, 256, 124}},
  };
  for (const auto& c : cases) {
    const Descriptor_shares d = Share_descriptors(c.available, c.workers);
    EXPECT_EQ(d.sessions, c.want.sessions) << c.available << " " << c.workers;
    EXPECT_EQ(d.before_session, c.want.before_session) << c.available << " " << c.workers;
    EXPECT_EQ(d.slot_waiters, c.want.slot_waiters) << c.available << " " << c.workers;
    EXPECT_EQ(d.peer_throttled, c.want.peer_throttled) << c.available << " " << c.workers;
    // Within what there is, once there is room for one session and the
    // least kept.
    if (c.available >= SESSION_DESCRIPTORS + BEFORE_SESSION_MIN) {
      EXPECT_LE(d.sessions * SESSION_DESCRIPTORS + d.before_session, c.available) << c.available;
    }
  }
}

TEST(Listener, AcceptFailureClasses) {
  using quarn_server::Accept_failure;
  using quarn_server::Classify_accept_failure;
  for (int e : {EBADF, EINVAL, ENOTSOCK}) EXPECT_EQ(Classify_accept_failure(e), Accept_failure::BROKEN) << e;
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) EXPECT_EQ(Classify_accept_failure(e), Accept_failure::BACK_OFF) << e;
  for (int e : {ECONNABORTED, EINTR, EPROTO}) EXPECT_EQ(Classify_accept_failure(e), Accept_failure::TRANSIENT) << e;
}

TEST(Listener, BusyPortIsRefusedWithTheSystemReason) {
  quarn_server::Tcp_listener a;
  ASSERT_EQ(a.Listen("127.0.0.1:0"), nullptr);
  quarn_server::Tcp_listener b;
  const std::string addr = "127.0.0.1:" + std::to_string(a.Port());
  auto e = b.Listen(addr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(platform::Perr_text(e), "listen tcp " + addr + ": bind: Address already in use");
  EXPECT_EQ(platform::Perr_text(b.Listen("nocolon")), "listen tcp nocolon: missing port in address");
}

TEST(Profiler, AnAddressWithoutHostMeansLoopback) {
  EXPECT_EQ(quarn_server::Profiler_listen_address(":6060"), "127.0.0.1:6060");
  EXPECT_EQ(quarn_server::Profiler_listen_address("0.0.0.0:6060"), "0.0.0.0:6060");
  EXPECT_EQ(quarn_server::Profiler_listen_address("localhost:6060"), "localhost:6060");
}

class Log_file_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = platform::Make_temp_directory("/tmp/quarn_logfile_");
    ASSERT_FALSE(e);
    dir_ = d;
  }
  void TearDown() override { (void)platform::Remove_all(dir_); }
  // The log file at `path`, placed by the log-path rule as the server
  // places an absolute -logpath outside its instance.
  static quarn_server::Log_file_place Place(const std::string& path) {
    quarn_server::Placed_log_file placed = quarn_server::Place_log_file("/nonexistent/instance", path, false);
    EXPECT_EQ(placed.refusal, "") << path;
    return std::move(placed.place);
  }
  std::vector<std::string> Names(const std::string& sub) {
    auto [names, e] = platform::List_directory(dir_ + "/" + sub);
    EXPECT_FALSE(e) << e.Text();
    return names;
  }
  std::string dir_;
};

TEST_F(Log_file_test, CreatesItsDirectoriesAndAppends) {
  const std::string path = dir_ + "/logging/sub/q.log";
  {
    quarn_server::Rotating_log_file f(Place(path), 1, 0, false);
    ASSERT_FALSE(f.Write("one\n"));
  }
  quarn_server::Rotating_log_file f(Place(path), 1, 0, false);
  ASSERT_FALSE(f.Write("two\n"));
  EXPECT_EQ(platform::Read_whole_file(path).first, "one\ntwo\n");
  auto [mode, me] = platform::Stat_mode(dir_ + "/logging/sub");
  EXPECT_EQ(mode, 0700u);
}

TEST_F(Log_file_test, RotatesBeforeTheLimitAndKeepsTheNewestBackups) {
  const std::string path = dir_ + "/q.log";
  quarn_server::Rotating_log_file f(Place(path), 1, 2, false);
  const std::string line(400 * 1024, 'x');  // 2 lines + a bit fit in 1 MB
  for (int i = 0; i < 9; ++i) ASSERT_FALSE(f.Write(line + "\n"));
  // 9 lines, 2 per file: the current file holds 1, four rotations, two kept.
  std::vector<std::string> names = Names("");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.back(), "q.log");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(names[i].rfind("q-", 0), 0u) << names[i];
    EXPECT_EQ(platform::Read_whole_file(dir_ + "/" + names[i]).first.size(), 2 * (line.size() + 1));
  }
  EXPECT_EQ(platform::Read_whole_file(path).first.size(), line.size() + 1);
}

TEST_F(Log_file_test, BackupNamesCarryTheTime) {
  quarn_server::Rotating_log_file utc(Place(dir_ + "/q.log"), 1, 0, false);
  EXPECT_EQ(utc.Backup_name(1781571723, 45), dir_ + "/q-2026-06-16T01-02-03.045.log");
  EXPECT_EQ(utc.Backup_name(0, 0), dir_ + "/q-1970-01-01T00-00-00.000.log");
}

TEST_F(Log_file_test, AFailureIsKept) {
  // A file where a directory of the log's was still to be made.
  quarn_server::Rotating_log_file f(Place(dir_ + "/file/q.log"), 1, 0, false);
  ASSERT_FALSE(platform::Write_whole_file(dir_ + "/file", "x"));
  EXPECT_TRUE(f.Write("one\n"));
  EXPECT_TRUE(f.Failure());
  EXPECT_TRUE(f.Write("two\n"));
  EXPECT_EQ(platform::Read_whole_file(dir_ + "/file").first, "x");
}

// Once placed, the file and its rotated copies stay in the directory the
// rule reached: the directory renamed and a link put at its name, to a
// directory holding a log file and rotated copies of the same names, the
// rotation renames and removes only in the directory held.
TEST_F(Log_file_test, RotationStaysInTheDirectoryReached) {
  ASSERT_FALSE(platform::Make_directory(dir_ + "/a", 0700));
  ASSERT_FALSE(platform::Make_directory(dir_ + "/decoy", 0700));
  const std::vector<std::string> decoys = {"q-2000-01-01T00-00-00.000.log", "q-2000-01-02T00-00-00.000.log", "q.log"};
  for (const std::string& d : decoys) ASSERT_FALSE(platform::Write_whole_file(dir_ + "/decoy/" + d, d + " kept\n"));
  ASSERT_FALSE(platform::Write_whole_file(dir_ + "/a/q-2000-01-01T00-00-00.000.log", "own, old\n"));
  quarn_server::Rotating_log_file f(Place(dir_ + "/a/q.log"), 1, 1, false);
  const std::string line(700 * 1024, 'x');
  ASSERT_FALSE(f.Write(line + "\n"));
  ASSERT_FALSE(platform::Rename(dir_ + "/a", dir_ + "/moved"));
  ASSERT_FALSE(platform::Make_symlink(dir_ + "/decoy", dir_ + "/a"));
  ASSERT_FALSE(f.Write(line + "\n"));  // rotates: one copy kept, the oldest removed
  ASSERT_FALSE(f.Write("after\n"));
  EXPECT_EQ(Names("decoy"), decoys);
  for (const std::string& d : decoys) EXPECT_EQ(platform::Read_whole_file(dir_ + "/decoy/" + d).first, d + " kept\n");
  const std::vector<std::string> moved = Names("moved");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].rfind("q-20", 0), 0u);
  EXPECT_NE(moved[0], "q-2000-01-01T00-00-00.000.log");
  EXPECT_EQ(platform::Read_whole_file(dir_ + "/moved/" + moved[0]).first, line + "\n");
  EXPECT_EQ(platform::Read_whole_file(dir_ + "/moved/q.log").first, line + "\nafter\n");
}

// An entry on the way that another account keeps changing, in a sticky
// directory it may write: a link put there, swapped with a directory and
// removed, over and over, while the path is judged.  Each judgement sees
// the entry as it stands at one moment: a link (refused, and named as
// one), a directory of the server's account, or nothing yet (accepted);
// never a refusal that names something that was not there (an entry gone
// between two looks, shown with no kind and root as its owner, or a
// directory called no directory).
TEST_F(Log_file_test, AnEntryChangedWhileItIsJudgedIsLookedAtAgain) {
  const std::string shared = dir_ + "/shared";
  ASSERT_FALSE(platform::Make_directory(shared, 0700));
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_FALSE(platform::Make_directory(dir_ + "/decoy", 0700));
  const std::string at = shared + "/van";
  const std::string other = shared + "/van.dir";
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop.load()) {
      (void)platform::Make_symlink(dir_ + "/decoy", at);
      (void)::mkdir(other.c_str(), 0700);
      (void)::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      (void)::renameat2(AT_FDCWD, at.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      (void)::unlink(at.c_str());
      (void)::rmdir(other.c_str());
    }
  });
  int links = 0, placed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    const quarn_server::Placed_log_file p = quarn_server::Place_log_file("/nonexistent/instance", at + "/q.log", false);
    if (p.refusal.empty()) {
      ++placed;
      continue;
    }
    ++links;
    // Changed more than a thousand times within one judgement: refused,
    // saying so (ESTALE), as a walk of Directory_walk is.
    if (p.refusal.find("\"" + at + "\" is a symbolic link of ") == std::string::npos &&
        p.refusal.find(std::strerror(ESTALE)) == std::string::npos) {
      ADD_FAILURE() << "judgement " << i << ": " << p.refusal;
      break;
    }
  }
  stop.store(true);
  changer.join();
  EXPECT_GT(links + placed, 0);
}

}  // namespace
