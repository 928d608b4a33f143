#include "platform/service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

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
    auto [h, e] = m_->Create_service(c, "");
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
  EXPECT_EQ(Perr_text(m_->Create_service(dup, "").second), "The specified service already exists.");
  EXPECT_EQ(Perr_text(m_->Open_service("nosuch").second), "The specified service does not exist.");
  EXPECT_EQ(Perr_text(m_->Open_service("../a").second), "The specified service does not exist.");
  Service_config bad = dup;
  bad.name = "../x";
  EXPECT_EQ(Perr_text(m_->Create_service(bad, "").second), "The name is not a valid service name.");
  bad.name = "other";
  bad.account = "no-such-account-here";
  EXPECT_EQ(Perr_text(m_->Create_service(bad, "").second), "The account no-such-account-here does not exist.");

  EXPECT_EQ(Perr_text(again->Control(SERVICE_CONTROL_STOP).second), "The service has not been started.");
  EXPECT_EQ(again->Delete(), nullptr);
  EXPECT_EQ(Perr_text(m_->Open_service("svc_1").second), "The specified service does not exist.");
}

TEST_F(Registry_test, StartRunsTheCommandLineUnderAMonitor) {
  // The program's output is kept, the registry is in its environment, and
  // its end is recorded with its exit status.
  auto h = Create("echoer", "/bin/sh -c \"echo registry=$" + std::string(SERVICE_REGISTRY_ENV) + "; exit 3\"");
  ASSERT_EQ(h->Start(), nullptr);
  const Service_record r = Wait_ended(*h);
  EXPECT_EQ(r.pid, 0);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.status.state, SERVICE_STOPPED);
  EXPECT_EQ(Read_whole_file(m_->Dir() + "/echoer.out").first, "registry=" + m_->Dir() + "\n");
  EXPECT_EQ(Stat_mode(m_->Dir() + "/echoer.out").first, 0600u);

  auto missing = Create("missing", "\"/no such/program\"");
  EXPECT_EQ(Perr_text(missing->Start()), "No such file or directory");
  EXPECT_EQ(missing->Record().first.pid, 0);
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
  EXPECT_EQ(Perr_text(m_->Open_service("sleeper").second), "The specified service has been marked for deletion.");
  ASSERT_EQ(::kill(static_cast<pid_t>(r.pid), SIGTERM), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Stat_kind(m_->Dir() + "/sleeper.service", false).first != File_kind::NOT_FOUND &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Perr_text(m_->Open_service("sleeper").second), "The specified service does not exist.");
}

TEST_F(Registry_test, OnlyTheStartedProcessIsAService) {
  ::unsetenv(SERVICE_REGISTRY_ENV);
  EXPECT_EQ(Is_interactive_session(), std::make_pair(true, Perr()));
  Create("x", "/bin/true");
  ::setenv(SERVICE_REGISTRY_ENV, m_->Dir().c_str(), 1);
  EXPECT_EQ(Is_interactive_session(), std::make_pair(true, Perr()));
  EXPECT_EQ(Perr_text(Run_service("x", nullptr)), "The service process was not started by the service manager.");
  ::setenv(SERVICE_REGISTRY_ENV, "relative/dir", 1);
  EXPECT_NE(Is_interactive_session().second, nullptr);
  ::unsetenv(SERVICE_REGISTRY_ENV);
}

}  // namespace
}  // namespace platform
