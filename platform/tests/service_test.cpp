#include "platform/service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/test_registry.h"

namespace platform {
namespace {

TEST(Command_line, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/opt/quarn/bin/quarn_server", "/opt/quarn/bin/quarn_server"},
      {"-service=svc1", "-service=svc1"},
      {"-dir=/data/it's", "-dir=/data/it's"},
      {"/opt/my quarn/quarn_server", "\"/opt/my quarn/quarn_server\""},
      {"C:\\Program Files\\quarn.exe", "\"C:\\Program Files\\quarn.exe\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"a\"b", "a\\\"b"},
      {"a b\"c", "\"a b\\\"c\""},
      {"a\\b", "a\\b"},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},  // a, two backslashes, a quote, b
      {"a b\\", "\"a b\\\\\""},         // the closing quote is not escaped
      {"a\\", "a\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote_argument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(Split_command_line(Quote_argument(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
}

TEST(Command_line, Splits) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a  b\tc", {"a", "b", "c"}},
      {"\"/my dir/prog\" -service=s \"-dir=/x y\"", {"/my dir/prog", "-service=s", "-dir=/x y"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"unclosed arg", {"unclosed arg"}},
      {"x\"\"y", {"xy"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split_command_line(c.line), c.args) << c.line;
}

// Any list of arguments survives quoting, joining with blanks and
// splitting.
TEST(Command_line, RoundTripsRandomArguments) {
  const uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  const std::string alphabet = "ab/ \t\"\\'=-";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(1 + rng() % 4);
    std::string line;
    for (auto& a : args) {
      const size_t len = rng() % 8;
      for (size_t i = 0; i < len; ++i) a += alphabet[rng() % alphabet.size()];
      line += (line.empty() ? "" : " ") + Quote_argument(a);
    }
    ASSERT_EQ(Split_command_line(line), args) << "seed " << seed << " line [" << line << "]";
  }
}

TEST(Change_requests, HandOverOneAtATime) {
  Change_request_queue q;
  // Nobody takes it: the sender gets it back after its limit.
  EXPECT_FALSE(q.Send(Change_request{SERVICE_CONTROL_STOP, 0, 0, {}}, 20));
  std::vector<uint32_t> got;
  std::thread taker([&] {
    for (int i = 0; i < 3; ++i) got.push_back(q.Receive().cmd);
  });
  for (uint32_t code : {4u, 2u, 1u}) EXPECT_TRUE(q.Send(Change_request{code, 0, 0, {}}, 30000));
  taker.join();
  EXPECT_EQ(got, (std::vector<uint32_t>{4, 2, 1}));  // the withdrawn request never arrives
  // Once the handler has gone, a sender does not wait out its limit.
  q.Close();
  EXPECT_FALSE(q.Send(Change_request{SERVICE_CONTROL_STOP, 0, 0, {}}, 3600000));
}

class Registry_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = Make_temp_directory("/tmp/quarn_service_test_");
    ASSERT_FALSE(e);
    root_ = d;
    auto [m, me] = Service_manager::Connect(root_ + "/a/registry");
    ASSERT_EQ(me, nullptr) << Perr_text(me);
    m_ = std::move(m);
  }
  void TearDown() override { (void)Remove_all(root_); }

  std::unique_ptr<Service_handle> Create(const std::string& name, const std::string& command_line) {
    Service_config c;
    c.name = name;
    c.display_name = name;
    c.command_line = command_line;
    auto [h, e] = m_->Create_service(c);
    EXPECT_EQ(e, nullptr) << Perr_text(e);
    return std::move(h);
  }

  // Polls the record (bounded) until no process of the service runs.
  Service_record Wait_ended(Service_handle& h) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto [r, e] = h.Record();
      EXPECT_EQ(e, nullptr);
      if (r.pid == 0 || std::chrono::steady_clock::now() > until) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string root_;
  std::unique_ptr<Service_manager> m_;
};

TEST_F(Registry_test, RecordsArePrivateAndNamesCaseBlind) {
  EXPECT_EQ(Perr_text(m_->Open_service("Svc_1").second), "The specified service does not exist.");
  EXPECT_EQ(Stat_kind(root_ + "/a", false).first, File_kind::NOT_FOUND);  // looking made nothing
  auto h = Create("Svc_1", "/bin/true -x \"a b\"");
  EXPECT_EQ(Stat_mode(root_ + "/a").first, 0700u);
  EXPECT_EQ(Stat_mode(m_->Dir()).first, 0700u);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Set_description("line one\nline two \\ end"), nullptr);
  EXPECT_EQ(Stat_mode(m_->Dir() + "/svc_1.service").first, 0600u);
  auto [names, le] = List_directory(m_->Dir());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "svc_1.service"}));  // no temporary file left

  auto [again, ae] = m_->Open_service("SVC_1");
  ASSERT_EQ(ae, nullptr);
  auto [r, re] = again->Record();
  ASSERT_EQ(re, nullptr);
  EXPECT_EQ(r.config.name, "Svc_1");
  EXPECT_EQ(r.config.command_line, "/bin/true -x \"a b\"");
  EXPECT_EQ(r.config.start_type, SERVICE_DEMAND_START);
  EXPECT_EQ(r.description, "line one\nline two \\ end");
  EXPECT_EQ(r.status.state, SERVICE_STOPPED);

  Service_config dup;
  dup.name = "svc_1";
  dup.command_line = "/bin/true";
  EXPECT_EQ(Perr_text(m_->Create_service(dup).second), "The specified service already exists.");
  EXPECT_EQ(Perr_text(m_->Open_service("nosuch").second), "The specified service does not exist.");
  EXPECT_EQ(Perr_text(m_->Open_service("../a").second), "The specified service does not exist.");
  Service_config bad = dup;
  bad.name = "../x";
  EXPECT_EQ(Perr_text(m_->Create_service(bad).second), "The name is not a valid service name.");
  bad.name = "other";
  bad.account = "no-such-account-here";
  EXPECT_EQ(Perr_text(m_->Create_service(bad).second), "The account no-such-account-here does not exist.");

  EXPECT_EQ(Perr_text(again->Control(SERVICE_CONTROL_STOP).second), "The service has not been started.");
  EXPECT_EQ(again->Delete(), nullptr);
  EXPECT_EQ(Perr_text(m_->Open_service("svc_1").second), "The specified service does not exist.");
}

TEST_F(Registry_test, StartRunsTheCommandLineUnderAMonitor) {
  // The program's output is kept, its end is recorded with its exit
  // status, and its environment holds its channel but neither the
  // registry's place nor the passwords of the starter.
  ::setenv("QUARN_PASSWORD", "client-secret", 1);
  ::setenv("QUARN_SA_PASSWORD", "install-secret", 1);
  ::setenv(SERVICE_REGISTRY_ENV, m_->Dir().c_str(), 1);
  auto h = Create("echoer",
                  "/bin/sh -c \"echo channel=$QUARN_SERVICE_CHANNEL registry=$QUARN_SERVICE_REGISTRY "
                  "pw=$QUARN_PASSWORD$QUARN_SA_PASSWORD; exit 3\"");
  ASSERT_EQ(h->Start(), nullptr);
  ::unsetenv("QUARN_PASSWORD");
  ::unsetenv("QUARN_SA_PASSWORD");
  ::unsetenv(SERVICE_REGISTRY_ENV);
  const Service_record r = Wait_ended(*h);
  EXPECT_EQ(r.pid, 0);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.status.state, SERVICE_STOPPED);
  EXPECT_EQ(Read_whole_file(m_->Dir() + "/echoer.out").first, "channel=3 registry= pw=\n");
  EXPECT_EQ(Stat_mode(m_->Dir() + "/echoer.out").first, 0600u);
  EXPECT_FALSE(r.ready);  // it never said it serves
  EXPECT_EQ(h->Last_output_line(), std::make_pair(std::string("channel=3 registry= pw="), Perr()));
  // The last line is this start's own: a run that writes nothing has none.
  auto quiet = Create("quiet", "/bin/sh -c \"exit 0\"");
  ASSERT_FALSE(Write_whole_file(m_->Dir() + "/quiet.out", "a line of an earlier run\r\n", 0600));
  EXPECT_EQ(quiet->Last_output_line(), std::make_pair(std::string("a line of an earlier run"), Perr()));
  ASSERT_EQ(quiet->Start(), nullptr);
  EXPECT_EQ(Wait_ended(*quiet).exit_status, 0);
  EXPECT_EQ(quiet->Last_output_line(), std::make_pair(std::string(), Perr()));
  // The control socket went with the process.
  EXPECT_EQ(Stat_kind(m_->Dir() + "/echoer.control", false).first, File_kind::NOT_FOUND);

  auto missing = Create("missing", "\"/no such/program\"");
  EXPECT_EQ(Perr_text(missing->Start()), "No such file or directory");
  EXPECT_EQ(missing->Record().first.pid, 0);
  EXPECT_EQ(Stat_kind(m_->Dir() + "/missing.control", false).first, File_kind::NOT_FOUND);
}

TEST_F(Registry_test, ARunningServiceIsStartedOnceAndDeletedWhenItEnds) {
  // A program that never reports: it stays start pending and takes no
  // control until it ends.
  auto h = Create("sleeper", "/bin/sleep 60");
  ASSERT_EQ(h->Start(), nullptr);
  auto [r, e] = h->Record();
  ASSERT_NE(r.pid, 0);
  EXPECT_EQ(r.status.state, SERVICE_START_PENDING);
  EXPECT_EQ(Perr_text(h->Start()), "An instance of the service is already running.");
  EXPECT_EQ(Perr_text(h->Control(SERVICE_CONTROL_STOP).second),
            "The service cannot accept control messages at this time.");
  EXPECT_EQ(h->Delete(), nullptr);
  // Marked, it can still be reached, and is neither started nor made again.
  auto [marked, me] = m_->Open_service("sleeper");
  ASSERT_EQ(me, nullptr) << Perr_text(me);
  EXPECT_TRUE(marked->Record().first.delete_pending);
  EXPECT_EQ(marked->Query().first.state, SERVICE_START_PENDING);
  EXPECT_EQ(Perr_text(marked->Delete()), "The specified service has been marked for deletion.");
  EXPECT_EQ(Perr_text(marked->Start()), "The specified service has been marked for deletion.");
  Service_config again;
  again.name = "sleeper";
  again.command_line = "/bin/true";
  EXPECT_EQ(Perr_text(m_->Create_service(again).second), "The specified service has been marked for deletion.");
  ASSERT_EQ(::kill(static_cast<pid_t>(r.pid), SIGTERM), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Stat_kind(m_->Dir() + "/sleeper.service", false).first != File_kind::NOT_FOUND &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Perr_text(m_->Open_service("sleeper").second), "The specified service does not exist.");
}

TEST_F(Registry_test, OnlyAProcessStartedByItsMonitorIsAService) {
  ::unsetenv(SERVICE_CHANNEL_ENV);
  EXPECT_EQ(Is_interactive_session(), std::make_pair(true, Perr()));
  EXPECT_EQ(Perr_text(Run_service("x", nullptr)), "The service process was not started by the service manager.");
  // An inherited variable naming a descriptor that is no channel from the
  // parent: standard input, or a socket pair this process made itself.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  for (int fd : {0, pair[0], 999}) {
    ::setenv(SERVICE_CHANNEL_ENV, std::to_string(fd).c_str(), 1);
    EXPECT_EQ(Is_interactive_session(), std::make_pair(true, Perr())) << fd;
    EXPECT_EQ(Perr_text(Run_service("x", nullptr)), "The service process was not started by the service manager.");
  }
  ::close(pair[0]);
  ::close(pair[1]);
  ::setenv(SERVICE_CHANNEL_ENV, "three", 1);
  EXPECT_NE(Is_interactive_session().second, nullptr);
  ::unsetenv(SERVICE_CHANNEL_ENV);
}

using quarn_test::Edit_record;
using quarn_test::Make_zombie;

uint64_t Start_time(pid_t p) { return quarn_test::Process_state(p).second; }

// Records left by processes that are gone: each is stopped when read,
// whatever its start times say, and the name is free again for every
// command.
TEST_F(Registry_test, RecordsOfGoneProcessesSettleAsStopped) {
  const pid_t dead = quarn_test::Dead_pid();
  const pid_t zombie = Make_zombie();
  const pid_t zombie_monitor = Make_zombie();
  const std::string dead_pid = std::to_string(dead), zombie_pid = std::to_string(zombie);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      {"a dead pid with zero start times", {{"state", "4"}, {"pid", dead_pid}}},
      {"a dead pid and a dead monitor", {{"state", "4"}, {"pid", dead_pid}, {"monitor_pid", dead_pid}}},
      {"a zombie with its start time",
       {{"state", "4"}, {"pid", zombie_pid}, {"pid_start", std::to_string(Start_time(zombie))}}},
      {"a zombie and a zombie monitor",
       {{"state", "3"},
        {"pid", zombie_pid},
        {"monitor_pid", std::to_string(zombie_monitor)},
        {"monitor_start", std::to_string(Start_time(zombie_monitor))}}},
      {"a live pid that is another process",
       {{"state", "4"}, {"pid", "1"}, {"pid_start", std::to_string(Start_time(1) + 12345)}}},
  };
  for (const auto& c : cases) {
    auto h = Create("gone", "/bin/true");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(Edit_record(m_->Dir() + "/gone.service", c.lines));
    auto [r, e] = h->Record();
    EXPECT_EQ(e, nullptr) << c.what;
    EXPECT_EQ(r.pid, 0) << c.what;
    EXPECT_EQ(r.status.state, SERVICE_STOPPED) << c.what;
    EXPECT_EQ(Perr_text(h->Control(SERVICE_CONTROL_STOP).second), "The service has not been started.") << c.what;
    EXPECT_EQ(h->Delete(), nullptr) << c.what;  // removed at once, not marked
    EXPECT_EQ(Perr_text(m_->Open_service("gone").second), "The specified service does not exist.") << c.what;
  }
  // Marked for deletion, it goes as soon as it is seen to be gone.
  auto h = Create("gone", "/bin/true");
  ASSERT_TRUE(Edit_record(m_->Dir() + "/gone.service", {{"state", "4"}, {"pid", dead_pid}, {"delete_pending", "1"}}));
  EXPECT_EQ(Perr_text(m_->Open_service("gone").second), "The specified service does not exist.");
  EXPECT_EQ(Stat_kind(m_->Dir() + "/gone.service", false).first, File_kind::NOT_FOUND);
  // A live process without start times is checked by its pid alone.
  h = Create("alive", "/bin/true");
  ASSERT_TRUE(Edit_record(m_->Dir() + "/alive.service", {{"state", "4"}, {"pid", std::to_string(::getpid())}}));
  EXPECT_EQ(h->Record().first.status.state, SERVICE_RUNNING);
  EXPECT_EQ(::waitpid(zombie, nullptr, 0), zombie);
  EXPECT_EQ(::waitpid(zombie_monitor, nullptr, 0), zombie_monitor);
}

// A record is the service its file is named after; no command reaches
// another service through it.
TEST_F(Registry_test, ARecordNamingAnotherServiceIsRefused) {
  Create("s1", "/bin/true");
  ASSERT_FALSE(Write_whole_file(m_->Dir() + "/alias.service",
                                Read_whole_file(m_->Dir() + "/s1.service").first, 0600));
  const std::string refused = "names the service \"s1\", not \"alias\"";
  EXPECT_NE(Perr_text(m_->Open_service("alias").second).find(refused), std::string::npos);
  Service_handle alias(m_->Dir(), "alias");
  for (Perr e : {alias.Delete(), alias.Start(), alias.Set_description("x"), alias.Query().second})
    EXPECT_NE(Perr_text(e).find(refused), std::string::npos) << Perr_text(e);
  EXPECT_EQ(m_->Open_service("s1").second, nullptr);
  EXPECT_EQ(Stat_kind(m_->Dir() + "/s1.service", false).first, File_kind::REGULAR);
}

// Only the owner may change the registry: one that others can write, or
// that is another user's, is refused by every operation, before any record
// is read.
TEST_F(Registry_test, ARegistryOthersCanChangeIsRefused) {
  Create("ws", "/bin/true");
  const std::string dir = m_->Dir();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string writable =
      "the service registry " + dir + " can be changed by other users (mode 0777): make it private with chmod go-w " + dir;
  EXPECT_EQ(Perr_text(Service_manager::Connect(dir).second), writable);
  EXPECT_EQ(Perr_text(m_->Open_service("ws").second), writable);
  Service_handle ws(dir, "ws");
  EXPECT_EQ(Perr_text(ws.Start()), writable);
  Service_config c;
  c.name = "other";
  c.command_line = "/bin/true";
  EXPECT_EQ(Perr_text(m_->Create_service(c).second), writable);
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);  // readable by the group is no harm
  EXPECT_EQ(m_->Open_service("ws").second, nullptr);
  if (::geteuid() != 0) GTEST_SKIP() << "another user's registry needs root to make";
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_NE(Perr_text(m_->Open_service("ws").second).find("belongs to another user (uid 65534)"), std::string::npos);
  ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
}

// Install refuses a registry whose control socket could not be bound.
TEST_F(Registry_test, AControlSocketPathTooLongIsRefusedAtCreation) {
  const std::string deep = root_ + "/" + std::string(100, 'd');
  auto [m, e] = Service_manager::Connect(deep);
  ASSERT_EQ(e, nullptr);
  Service_config c;
  c.name = "svc";
  c.command_line = "/bin/true";
  const std::string text = Perr_text(m->Create_service(c).second);
  EXPECT_NE(text.find("the control socket path " + deep + "/svc.control is too long"), std::string::npos) << text;
  EXPECT_EQ(Stat_kind(deep, false).first, File_kind::NOT_FOUND);  // nothing was made
}

// This test binary, started by the service manager, as a service that
// stops at once; run alone by the tests below.
TEST(Service_child, ServesUntilStopped) {
  if (Is_interactive_session().first) GTEST_SKIP() << "run by the service manager only";
  // Said before the run-time has its channel: it is passed on once it has.
  Report_service_ready();
  const Perr e = Run_service("child", [](const std::vector<std::string>&, Change_request_queue& requests,
                                         Status_queue& status) {
    status.Report({SERVICE_START_PENDING, 0, 0, 0});
    const Service_status running{SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0};
    status.Report(running);
    for (;;) {
      const Change_request c = requests.Receive();
      if (c.cmd == SERVICE_CONTROL_STOP) break;
      status.Report(c.current_status);
    }
    status.Report({SERVICE_STOP_PENDING, 0, 0, 0});
    return std::make_pair(false, 0u);
  });
  EXPECT_EQ(e, nullptr) << Perr_text(e);
}

std::string Self() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// The whole exchange through the monitor: the service's reports reach the
// record, interrogate is answered with its status, and a stop that ends at
// once is answered with the state stopped.
TEST_F(Registry_test, TheMonitorRelaysControlsAndAnswersOnceTheServiceHasSettled) {
  auto h = Create("child", Quote_argument(Self()) + " --gtest_filter=Service_child.ServesUntilStopped");
  ASSERT_EQ(h->Start(), nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (h->Query().first.state != SERVICE_RUNNING && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(h->Query().first.state, SERVICE_RUNNING) << Read_whole_file(m_->Dir() + "/child.out").first;
  while (!h->Record().first.ready && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(h->Record().first.ready);
  auto [st, ie] = h->Control(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(ie, nullptr) << Perr_text(ie);
  EXPECT_EQ(st, (Service_status{SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0}));
  EXPECT_EQ(Perr_text(h->Control(SERVICE_CONTROL_SHUTDOWN).second),
            "The requested control is not valid for this service.");
  auto [stopped, se] = h->Control(SERVICE_CONTROL_STOP);
  EXPECT_EQ(se, nullptr) << Perr_text(se);
  EXPECT_EQ(stopped.state, SERVICE_STOPPED);
  // Answered once the end was recorded.
  const Service_record r = h->Record().first;
  EXPECT_EQ(r.pid, 0);
  EXPECT_FALSE(r.ready);
  EXPECT_EQ(r.exit_status, 0) << Read_whole_file(m_->Dir() + "/child.out").first;
  EXPECT_EQ(Perr_text(h->Control(SERVICE_CONTROL_STOP).second), "The service has not been started.");
}

}  // namespace
}  // namespace platform
