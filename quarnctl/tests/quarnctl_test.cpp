// quarnctl as a process over a temporary registry, with the real server as
// the service: every command, every refusal with its text and exit status,
// and a whole life of a service (install, start, SQL, stop, restart,
// remove).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/service.h"
#include "platform/test_child.h"
#include "platform/test_registry.h"
#include "quarn/paths.h"
#include "quarn_server/tests/server_process.h"
#include "quarn_server/tests/sql_client.h"
#include "quarnctl/ctl.h"

extern char** environ;

namespace {

using quarn_server_test::Connection_refused;
using quarn_server_test::Run_batch_text;

std::string Build_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, static_cast<size_t>(n > 0 ? n : 0));
  self = self.substr(0, self.rfind('/'));  // .../quarnctl
  return self.substr(0, self.rfind('/'));
}

struct Ctl_run {
  int status;
  std::string out, err;
};

class Quarnctl_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = platform::Make_temp_directory("/tmp/quarnctl_test_");
    ASSERT_FALSE(e);
    root_ = d;
    registry_ = root_ + "/registry";
    inst_ = root_ + "/inst";
  }
  void TearDown() override {
    // A service left running by a failed test is ended with its monitor.
    if (auto [m, e] = platform::Service_manager::Connect(registry_); !e)
      for (const char* name : {"svc1", "svc2"})
        if (auto [h, he] = m->Open_service(name); !he)
          if (const int64_t pid = h->Record().first.pid; pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)platform::Remove_all(root_);
  }

  Ctl_run Ctl(std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(120),
              const std::vector<std::string>& extra_env = {}, const std::string& cwd = "") {
    args.insert(args.begin(), "-registry=" + registry_);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    quarn_test::Child c;
    if (!c.Start(Build_dir() + "/quarnctl/quarnctl", args, env, cwd)) return {-1, "", "cannot start"};
    const int status = c.Wait_exit(limit);
    return {status, c.Out(), c.Err()};
  }

  // A new instance on a free port, and the server reachable under a path
  // with a blank.
  void Make_instance() {
    ASSERT_FALSE(platform::Make_directory(inst_, 0700));
    port_ = quarn_server_test::Free_port();
    addr_ = "127.0.0.1:" + std::to_string(port_);
    quarn_server_test::Server_process p;
    p.Start({"-install", "-dir=" + inst_, "-server_default_collation=en_ci_ai", "-server_default_language=en-us",
             "-listener_address=" + addr_},
            {std::string("QUARN_SA_PASSWORD=") + quarn_server_test::PASSWORD}, Build_dir() + "/quarn_server/quarn_server");
    ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
    ASSERT_FALSE(platform::Make_directory(root_ + "/bin dir", 0700));
    exe_ = root_ + "/bin dir/quarn server";
    ASSERT_FALSE(platform::Make_symlink(Build_dir() + "/quarn_server/quarn_server", exe_));
  }

  platform::Service_record Record(const std::string& name) {
    auto [m, e] = platform::Service_manager::Connect(registry_);
    EXPECT_EQ(e, nullptr);
    auto [h, he] = m->Open_service(name);
    EXPECT_EQ(he, nullptr) << platform::Perr_text(he);
    return h ? h->Record().first : platform::Service_record{};
  }

  // Polls until the service's process has ended (bounded).
  platform::Service_record Wait_process_ended(const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::Service_record r = Record(name);
    while (r.pid != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      r = Record(name);
    }
    return r;
  }

  // Polls until the service reports the state (bounded).
  bool Wait_state(const std::string& name, uint32_t state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Record(name).status.state != state) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Polls until the server's listener answers (bounded), then logs in.
  std::unique_ptr<quarnlib::Session> Login() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Connection_refused(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto [s, f] = quarnlib::Connect(addr_, "sa", quarn_server_test::PASSWORD, "", {}, 0);
    EXPECT_NE(s, nullptr) << platform::Perr_text(f);
    return std::move(s);
  }

  std::string Service_log(const std::string& name) {
    return platform::Read_whole_file(registry_ + "/" + name + ".out").first;
  }

  // Polls until the service's log holds the text (bounded).
  bool Wait_log(const std::string& name, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Service_log(name).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string root_, registry_, inst_, addr_, exe_;
  uint16_t port_ = 0;
};

TEST_F(Quarnctl_test, UsageErrorsAndFailedCommands) {
  const std::string usage =
      "\n\nusage: quarnctl -install -service_name=<service name> -instance_dir=<instance directory> "
      "-exepath=<executable path>\n";
  const std::string not_installed =
      ": Cannot access service nosuch or service not installed. The specified service does not exist.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of quarnctl:\n"},
      {{"-stop", "-start", "svc1"}, 2, "Only one command (-install, remove, start, stop, status) can be specified." + usage},
      {{"stop"}, 2, "command and service name are expected" + usage},
      {{"stop", "svc1", "more"}, 2, "command and service name are expected" + usage},
      {{"-stop", "a", "b"}, 2, "service name is expected" + usage},
      {{"-install"}, 2, "service name is expected" + usage},
      {{"Stop", "svc1"}, 2, "invalid command Stop" + usage},
      {{"-install", "-service_name=svc1", "-account=me", "-password=secret"}, 2, "-password is not accepted"},
      {{"-install", "-service_name=svc1", "-account=me", "-password="}, 2, "-password is not accepted"},
      {{"-install", "-service_name=svc1", "-password", ""}, 2, "-password is not accepted"},
      {{"install", "svc1"}, 1, "Unexpected parameter install\n"},
      {{"-install", "-service_name=svc1"}, 1, "Parameter -exepath=<absolute path to executable> is expected.\n"},
      {{"-install", "-service_name=svc1", "-exepath=bin/quarn_server"}, 1,
       "-exepath argument must be an absolute path.\n"},
      {{"-install", "-service_name=svc1", "-exepath=/bin/quarn_server", "-instance_dir=inst"}, 1,
       "-instance_dir argument must be an absolute path.\n"},
      {{"-install", "-service_name=svc1", "-exepath=/bin/quarn_server"}, 1,
       "-instance_dir argument must be an absolute path.\n"},
      {{"-install", "-service_name=svc-1", "-exepath=/x", "-instance_dir=/i"}, 1,
       "Failed to install svc-1: Service name can only contain the characters a..z, A..Z, 0..9 or _\n"},
      {{"-install", "-service_name=svc1", "-exepath=/x", "-instance_dir=/my inst"}, 1,
       "Failed to install svc1: instance_dir \"/my inst\" cannot contain blank characters.\n"},
      {{"-install", "-service_name=svc1", "-exepath=/x", "-instance_dir=/i", "-start_type=sometimes"}, 1,
       "Failed to install svc1: start type must be \"automatic\" or \"manual\"\n"},
      {{"status", "nosuch"}, 1, "Failed to status nosuch" + not_installed},
      {{"-start", "nosuch"}, 1, "Failed to start nosuch" + not_installed},
      {{"-stop", "-service_name=nosuch", "ignored"}, 1, "Failed to stop nosuch" + not_installed},
      {{"-remove", "-service_name", "nosuch"}, 1, "Failed to remove nosuch" + not_installed},
  };
  // The help lists the options, then every form of the command line.
  for (const char* help : {"-h", "--help"}) {
    const Ctl_run r = Ctl({help});
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char* form : {"  -service_name string\n", "usage: quarnctl -install -service_name=<service name>",
                             "quarnctl remove <service name>\n", "quarnctl start  <service name>\n",
                             "quarnctl stop   <service name>\n", "quarnctl status <service name>\n"})
      EXPECT_NE(r.err.find(form), std::string::npos) << form << "\n" << r.err;
  }
  for (const auto& c : cases) {
    const Ctl_run r = Ctl(c.args);
    EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
  // A failed command is a log line: the date and time come first.
  const Ctl_run r = Ctl({"status", "nosuch"});
  ASSERT_GE(r.err.size(), 20u);
  EXPECT_TRUE(isdigit(r.err[0]) && r.err[4] == '/' && r.err[13] == ':') << r.err;
}

TEST_F(Quarnctl_test, InstallRegistersTheQuotedCommandLine) {
  const std::string exe = root_ + "/my \"odd\" dir/quarn_server";
  EXPECT_EQ(Ctl({"-install", "-service_name=svc2", "-exepath=" + exe, "-instance_dir=" + inst_,
                 "-start_type=Automatic", "-description=The test server"})
                .status,
            0);
  const platform::Service_record r = Record("svc2");
  EXPECT_EQ(r.config.command_line,
            "\"" + root_ + "/my \\\"odd\\\" dir/quarn_server\" -service=svc2 -dir=" + inst_);
  EXPECT_EQ(platform::Split_command_line(r.config.command_line),
            (std::vector<std::string>{exe, "-service=svc2", "-dir=" + inst_}));
  EXPECT_EQ(r.config.command_line, quarnctl::Service_command_line(exe, "svc2", inst_));
  EXPECT_EQ(r.config.start_type, platform::SERVICE_AUTO_START);
  EXPECT_EQ(r.config.display_name, "svc2");
  EXPECT_EQ(r.description, "The test server");
  EXPECT_EQ(platform::Stat_mode(registry_ + "/svc2.service").first, 0600u);

  // Taken, whatever else is wrong with the second install.
  const Ctl_run twice = Ctl({"-install", "-service_name=SVC2", "-exepath=/x", "-instance_dir=/i", "-start_type=bad"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("Failed to install SVC2: Service SVC2 already exists.\n"), std::string::npos) << twice.err;
  const Ctl_run stopped = Ctl({"stop", "svc2"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("Failed to stop svc2: Cannot <Stop> service: The service has not been started.\n"),
            std::string::npos)
      << stopped.err;
  EXPECT_EQ(Ctl({"remove", "svc2"}).status, 0);
  EXPECT_EQ(Ctl({"status", "svc2"}).status, 1);
}

TEST_F(Quarnctl_test, AServiceLivesFromInstallToRemove) {
  Make_instance();
  Ctl_run r = Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Stopped\n");

  // Started by a shell that holds the passwords of the client and of the
  // set-up: neither the service nor its monitor (which lives as long) keeps
  // them, not even in the environment the process began with.
  r = Ctl({"-start", "svc1"}, std::chrono::seconds(120),
          {"QUARN_PASSWORD=client-secret-66", "QUARN_SA_PASSWORD=setup-secret-66"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // Start returned once the server listens: no wait for it here.
  EXPECT_FALSE(Connection_refused(port_)) << Service_log("svc1");
  EXPECT_NE(Service_log("svc1").find("parameter READ_TIMEOUT = "), std::string::npos) << Service_log("svc1");
  {
    auto s = Login();
    ASSERT_NE(s, nullptr) << Service_log("svc1");
    const platform::Service_record running = Record("svc1");
    for (const int64_t pid : {running.pid, running.monitor_pid}) {
      auto [env, ee] = platform::Read_whole_file("/proc/" + std::to_string(pid) + "/environ");
      ASSERT_FALSE(ee) << pid;
      EXPECT_EQ(env.find("-secret-66"), std::string::npos) << pid;
      EXPECT_EQ(env.find("QUARN_SERVICE_CHANNEL=3") != std::string::npos, pid == running.pid) << pid;
    }
    auto res = Run_batch_text(*s, "print 1");
    EXPECT_EQ(res.prints, std::vector<std::string>{"1"}) << res.Describe();
    for (const char* batch : {"create database svcdb", "use svcdb", "create table t (k int not null primary key, v varchar(20))",
                              "insert into t values (1, 'kept')"}) {
      res = Run_batch_text(*s, batch);
      EXPECT_TRUE(res.errors.empty() && res.broken.empty()) << res.Describe();
    }
  }
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Running\n");
  r = Ctl({"start", "svc1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: An instance of the service is already "
                       "running.\n"),
            std::string::npos)
      << r.err;

  // The stop control runs the server's service-stop path.
  r = Ctl({"stop", "svc1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find_first_not_of('.'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(Ctl({"-status", "-service_name=svc1"}).out, "Service svc1 is Stopped\n");
  platform::Service_record rec = Wait_process_ended("svc1");
  EXPECT_EQ(rec.pid, 0);
  EXPECT_EQ(rec.exit_status, 0) << Service_log("svc1");
  std::string log = Service_log("svc1");
  const size_t being = log.find("server is being shutdown...\n");
  EXPECT_NE(being, std::string::npos) << log;
  EXPECT_NE(log.find("server has been shutdown normally.\n", being), std::string::npos) << log;
  EXPECT_TRUE(platform::List_directory(inst_ + "/journals").first.empty());
  r = Ctl({"-stop", "svc1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to stop svc1: Cannot <Stop> service: The service has not been started.\n"),
            std::string::npos)
      << r.err;

  // Started again, it has what was committed.
  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  {
    auto s = Login();
    ASSERT_NE(s, nullptr) << Service_log("svc1");
    auto res = Run_batch_text(*s, "select v from svcdb.dbo.t where k = 1");
    ASSERT_EQ(res.sets.size(), 1u) << res.Describe();
    EXPECT_EQ(res.sets[0], (std::vector<std::vector<std::string>>{{"kept"}}));
  }
  EXPECT_EQ(Ctl({"stop", "svc1"}).status, 0);
  EXPECT_EQ(Wait_process_ended("svc1").exit_status, 0);
  log = Service_log("svc1");
  for (const char* bad : {"Sanitizer", "runtime error", "PANIC", "panic"})
    EXPECT_EQ(log.find(bad), std::string::npos) << log;

  EXPECT_EQ(Ctl({"remove", "svc1"}).status, 0);
  r = Ctl({"status", "svc1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Cannot access service svc1 or service not installed."), std::string::npos);
}

// A start-up that fails ends the process, and with it the service, after
// the server has reported running: start waits for that end and fails with
// the server's last line, and so does a start on an instance that a server
// run by hand holds.
TEST_F(Quarnctl_test, AStartThatCannotServeFailsWithTheServersLastLine) {
  Make_instance();
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_}).status, 0);
  {
    quarn_server_test::Server_process by_hand;
    by_hand.Start({"-dir", inst_}, {}, Build_dir() + "/quarn_server/quarn_server");
    ASSERT_TRUE(by_hand.Wait_for("parameter READ_TIMEOUT = ")) << by_hand.Err();
    const Ctl_run r = Ctl({"start", "svc1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: the server ended with exit status 1 "
                         "before it listened; its last line: quarn:inst: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("is in use by the server of process " + std::to_string(by_hand.Pid()) +
                         ": this server does not start.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Stopped\n");
    EXPECT_EQ(Record("svc1").exit_status, 1);
    by_hand.Signal(SIGTERM);
    ASSERT_EQ(by_hand.Wait_exit(), 0) << by_hand.Err();
  }
  // Free again, it starts; what the last run wrote is not this one's line.
  Ctl_run r = Ctl({"start", "svc1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Record("svc1").ready);
  EXPECT_EQ(Ctl({"stop", "svc1"}).status, 0);
  EXPECT_FALSE(Wait_process_ended("svc1").ready);

  ASSERT_FALSE(platform::Remove_entry(inst_ + "/listener_address.cfg"));
  r = Ctl({"start", "svc1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: the server ended with exit status 1 "
                       "before it listened; its last line: quarn:inst: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("file \"listener_address.cfg\" not found.\n"), std::string::npos) << r.err;
  EXPECT_EQ(Record("svc1").pid, 0);
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Stopped\n");
}

// A process that writes nothing and ends: start fails with its exit status
// and no line of an earlier run.
TEST_F(Quarnctl_test, AStartOfAProgramThatEndsSilentlyFails) {
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=/bin/false", "-instance_dir=/nowhere"}).status, 0);
  ASSERT_FALSE(platform::Write_whole_file(registry_ + "/svc1.out", "a line of an earlier run\n", 0600));
  const Ctl_run r = Ctl({"start", "svc1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: the server ended with exit status 1 "
                       "before it listened\n"),
            std::string::npos)
      << r.err;
}

// The program a start runs is refused when another account could change
// it: in a directory others can write (sticky or not, a link to it is not
// followed there), a file others can write, one missing in a directory
// others can write, and (as root) a directory of another account.  A
// refused program is never run; nothing was recorded as started.
TEST_F(Quarnctl_test, AStartRefusesAProgramAnotherAccountCouldChange) {
  const std::string marker = root_ + "/ran";
  const std::string script = "#!/bin/sh\necho ran > '" + marker + "'\n";
  const std::string open_dir = root_ + "/open", sticky_dir = root_ + "/sticky", own_dir = root_ + "/own";
  for (const std::string& d : {open_dir, sticky_dir, own_dir}) ASSERT_FALSE(platform::Make_directory(d, 0700)) << d;
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky_dir.c_str(), 01777), 0);
  ASSERT_FALSE(platform::Write_whole_file(open_dir + "/prog", script, 0700));
  ASSERT_FALSE(platform::Write_whole_file(own_dir + "/prog", script, 0700));
  ASSERT_FALSE(platform::Write_whole_file(own_dir + "/shared_prog", script, 0700));
  ASSERT_EQ(::chmod((own_dir + "/shared_prog").c_str(), 0777), 0);
  ASSERT_FALSE(platform::Make_symlink(own_dir + "/prog", sticky_dir + "/lnk"));
  struct Case {
    std::string program;
    std::string refused;  // what the line says after "the registered program <program> is refused: "
  } cases[] = {
      {open_dir + "/prog", open_dir + " ("},
      {sticky_dir + "/lnk", sticky_dir + "/lnk ("},
      {own_dir + "/shared_prog", own_dir + "/shared_prog ("},
      {sticky_dir + "/missing", sticky_dir + " ("},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  const std::string foreign_dir = root_ + "/foreign";
  if (::geteuid() == 0) {
    ASSERT_FALSE(platform::Make_directory(foreign_dir, 0755));
    ASSERT_FALSE(platform::Write_whole_file(foreign_dir + "/prog", script, 0755));
    ASSERT_EQ(::chown(foreign_dir.c_str(), 65534, 65534), 0);
    all.push_back({foreign_dir + "/prog", foreign_dir + " ("});
  }
  const std::string reasons[] = {"is a directory that other accounts can change",
                                 "a directory that other accounts can change",
                                 "can be changed by other accounts", "is missing there",
                                 "is a directory of another account"};
  for (size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + c.program, "-instance_dir=/nowhere"}).status, 0)
        << c.program;
    const Ctl_run r = Ctl({"start", "svc1"});
    EXPECT_EQ(r.status, 1) << c.program << "\n" << r.err;
    EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: the registered program " + c.program +
                         " is refused: " + c.refused),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(reasons[k]), std::string::npos) << reasons[k] << "\n" << r.err;
    EXPECT_NE(r.err.find("so another account could change what the service runs"), std::string::npos) << r.err;
    EXPECT_EQ(Record("svc1").pid, 0);
    ASSERT_EQ(Ctl({"remove", "svc1"}).status, 0);
  }
  // A script is run by its interpreter: one that another account could
  // change, or one found from the starter's working directory, is refused
  // as the program would be.
  ASSERT_FALSE(platform::Write_whole_file(own_dir + "/via_open", "#!" + open_dir + "/prog\n", 0700));
  ASSERT_FALSE(platform::Write_whole_file(own_dir + "/via_script", "#! " + own_dir + "/via_open -x\n", 0700));
  ASSERT_FALSE(platform::Write_whole_file(own_dir + "/via_relative", "#!prog\n", 0700));
  const struct {
    std::string program;
    std::string refused;  // what the line says after "Cannot start service svc1: "
  } scripts[] = {
      {own_dir + "/via_open", "the interpreter " + open_dir + "/prog of the registered program " + own_dir +
                                  "/via_open is refused: " + open_dir + " ("},
      {own_dir + "/via_script", "the interpreter " + open_dir + "/prog of the registered program " + own_dir +
                                    "/via_script is refused: " + open_dir + " ("},
      {own_dir + "/via_relative", "the interpreter prog of the registered program " + own_dir +
                                      "/via_relative is refused: it is not an absolute path"},
  };
  for (const auto& c : scripts) {
    ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + c.program, "-instance_dir=/nowhere"}).status, 0)
        << c.program;
    // Started where a relative interpreter would find the open directory's.
    const Ctl_run r = Ctl({"start", "svc1"}, std::chrono::seconds(120), {}, open_dir);
    EXPECT_EQ(r.status, 1) << c.program << "\n" << r.err;
    EXPECT_NE(r.err.find("Failed to start svc1: Cannot start service svc1: " + c.refused), std::string::npos) << r.err;
    EXPECT_EQ(Record("svc1").pid, 0);
    ASSERT_EQ(Ctl({"remove", "svc1"}).status, 0);
  }
  // What is no file is refused for that alone.
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + own_dir, "-instance_dir=/nowhere"}).status, 0);
  const Ctl_run no_file = Ctl({"start", "svc1"});
  EXPECT_EQ(no_file.status, 1) << no_file.err;
  EXPECT_NE(no_file.err.find("the registered program " + own_dir + " is refused: " + own_dir + " ("),
            std::string::npos)
      << no_file.err;
  EXPECT_NE(no_file.err.find(") is not a regular file"), std::string::npos) << no_file.err;
  EXPECT_EQ(no_file.err.find("another account could change"), std::string::npos) << no_file.err;
  ASSERT_EQ(Ctl({"remove", "svc1"}).status, 0);
  EXPECT_EQ(platform::Stat_kind(marker, false).first, platform::File_kind::NOT_FOUND) << "a refused program ran";
  // The same program where only its owner can change it runs.
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + own_dir + "/prog", "-instance_dir=/nowhere"}).status,
            0);
  (void)Ctl({"start", "svc1"});  // it ends without serving
  Wait_process_ended("svc1");
  EXPECT_EQ(platform::Read_whole_file(marker).first, "ran\n");
  // Another account is for root to switch to: said so, not "Operation not
  // permitted".
  if (::geteuid() != 0) {
    ASSERT_EQ(Ctl({"remove", "svc1"}).status, 0);
    ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + own_dir + "/prog", "-instance_dir=/nowhere",
                   "-account=nobody"})
                  .status,
              0);
    const Ctl_run r = Ctl({"start", "svc1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot start service svc1: the service runs as the account nobody, and only root can start "
                         "a process as another account\n"),
              std::string::npos)
        << r.err;
  }
}

// Controls the tool never sends, sent through the service manager: the
// server answers interrogate with its status and refuses pause.
TEST_F(Quarnctl_test, TheServerAnswersInterrogateAndRefusesPause) {
  Make_instance();
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_}).status, 0);
  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  ASSERT_NE(Login(), nullptr);
  auto [m, e] = platform::Service_manager::Connect(registry_);
  ASSERT_EQ(e, nullptr);
  auto [h, he] = m->Open_service("svc1");
  ASSERT_EQ(he, nullptr);
  auto [st, ie] = h->Control(platform::SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(ie, nullptr) << platform::Perr_text(ie);
  EXPECT_EQ(st.state, platform::SERVICE_RUNNING);
  EXPECT_EQ(st.accepts, platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN);
  EXPECT_EQ(platform::Perr_text(h->Control(platform::SERVICE_CONTROL_PAUSE).second),
            "The requested control is not valid for this service.");
  EXPECT_EQ(h->Query().first.state, platform::SERVICE_RUNNING);
  // Shutdown is a stop.
  EXPECT_EQ(h->Control(platform::SERVICE_CONTROL_SHUTDOWN).second, nullptr);
  EXPECT_EQ(Wait_process_ended("svc1").exit_status, 0);
  EXPECT_NE(Service_log("svc1").find("server has been shutdown normally.\n"), std::string::npos);
}

}  // namespace

namespace {

// A server killed after a commit; a stop that comes right after the next
// start, while the start-up has not yet replayed the journals, waits for
// the replay and the catalogue before the stop path empties journals/.
TEST_F(Quarnctl_test, AStopDuringStartUpWaitsForTheReplay) {
  Make_instance();
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_}).status, 0);
  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  {
    auto s = Login();
    ASSERT_NE(s, nullptr) << Service_log("svc1");
    for (const char* batch : {"create database svcdb", "use svcdb",
                              "create table t (k int not null primary key, v varchar(20))",
                              "insert into t values (7, 'journalled')"}) {
      const auto res = Run_batch_text(*s, batch);
      ASSERT_TRUE(res.errors.empty() && res.broken.empty()) << batch << "\n" << res.Describe();
    }
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(Record("svc1").pid), SIGKILL), 0);
  EXPECT_EQ(Wait_process_ended("svc1").exit_status, 128 + SIGKILL);
  const size_t first_run = Service_log("svc1").size();

  // The server reports running before its start-up has gone far: the stop
  // is sent from here the moment it does, so that it comes before the
  // replay has ended.  (quarnctl start would wait for the replay: the
  // service is started through the service manager itself.)
  {
    auto [m, e] = platform::Service_manager::Connect(registry_);
    ASSERT_EQ(e, nullptr);
    auto [h, he] = m->Open_service("svc1");
    ASSERT_EQ(he, nullptr);
    ASSERT_EQ(h->Start(), nullptr);
    ASSERT_TRUE(Wait_state("svc1", platform::SERVICE_RUNNING)) << Service_log("svc1");
    EXPECT_EQ(h->Control(platform::SERVICE_CONTROL_STOP).second, nullptr);
  }
  EXPECT_EQ(Wait_process_ended("svc1").exit_status, 0) << Service_log("svc1");
  // The stop path ran only once the journals had been replayed and the
  // catalogue loaded.
  const std::string second = Service_log("svc1").substr(first_run);
  const size_t loaded = second.find("dictionary successfully loaded into memory.\n");
  const size_t stopping = second.find("server is being shutdown...\n");
  EXPECT_NE(loaded, std::string::npos) << second;
  EXPECT_NE(stopping, std::string::npos) << second;
  EXPECT_LT(loaded, stopping) << second;
  EXPECT_NE(second.find("server has been shutdown normally.\n", stopping), std::string::npos) << second;

  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  {
    auto s = Login();
    ASSERT_NE(s, nullptr) << Service_log("svc1");
    const auto res = Run_batch_text(*s, "select v from svcdb.dbo.t where k = 7");
    ASSERT_EQ(res.sets.size(), 1u) << res.Describe();
    EXPECT_EQ(res.sets[0], (std::vector<std::vector<std::string>>{{"journalled"}})) << Service_log("svc1");
  }
  EXPECT_EQ(Ctl({"stop", "svc1"}).status, 0);
  EXPECT_EQ(Wait_process_ended("svc1").exit_status, 0);
}

}  // namespace

namespace {

// Registries in states that others, a crash or a mistake could leave: each
// is refused or ignored, no command waits on an entry, follows a link or
// acts on another record than the one it names.  Every command is bounded.
TEST_F(Quarnctl_test, HostileRegistriesAreRefusedOrIgnored) {
  using quarn_test::Edit_record;
  const std::string victim = root_ + "/victim";
  const std::string marker = root_ + "/planted";
  const pid_t dead = quarn_test::Dead_pid();
  const pid_t zombie = quarn_test::Make_zombie();
  const std::string not_regular = "is not a regular file (a link, a FIFO or a device): remove it";
  struct Case {
    const char* what;
    std::function<void(const std::string& reg)> make;
    std::vector<std::string> args;
    int status;
    std::string text;  // in standard error, or standard output on success
    std::function<void(const std::string& reg)> check;
  };
  auto nothing = [](const std::string&) {};
  const std::vector<Case> cases = {
      {"a registry others can write, with a planted command",
       [&](const std::string& reg) {
         ASSERT_FALSE(platform::Write_whole_file(reg + "/ws.service",
                                                 "name=ws\ncommand_line=/usr/bin/touch " + marker + "\n", 0600));
         ASSERT_EQ(::chmod(reg.c_str(), 0777), 0);
       },
       {"start", "ws"}, 1, "can be changed by other users (mode 0777): make it private with chmod go-w",
       [&](const std::string& reg) {
         EXPECT_EQ(platform::Stat_kind(marker, false).first, platform::File_kind::NOT_FOUND);
         ::chmod(reg.c_str(), 0700);
       }},
      {"a FIFO beside the record", [](const std::string& reg) { ASSERT_EQ(::mkfifo((reg + "/aaa.service").c_str(), 0600), 0); },
       {"status", "s1"}, 0, "Service s1 is Stopped\n", nothing},
      {"a FIFO as the record", [](const std::string& reg) { ASSERT_EQ(::mkfifo((reg + "/aaa.service").c_str(), 0600), 0); },
       {"status", "aaa"}, 1, not_regular, nothing},
      {"a FIFO as the lock",
       [](const std::string& reg) {
         ASSERT_EQ(::unlink((reg + "/.lock").c_str()), 0);
         ASSERT_EQ(::mkfifo((reg + "/.lock").c_str(), 0600), 0);
       },
       {"status", "s1"}, 1, not_regular, nothing},
      {"a link as the lock",
       [&](const std::string& reg) {
         ASSERT_EQ(::unlink((reg + "/.lock").c_str()), 0);
         ASSERT_FALSE(platform::Make_symlink(victim, reg + "/.lock"));
       },
       {"remove", "s1"}, 1, not_regular,
       [&](const std::string& reg) {
         EXPECT_EQ(platform::Stat_kind(reg + "/s1.service", false).first, platform::File_kind::REGULAR);
       }},
      {"a link as the record",
       [&](const std::string& reg) {
         ASSERT_FALSE(platform::Rename(reg + "/s1.service", root_ + "/s1.elsewhere"));
         ASSERT_FALSE(platform::Make_symlink(root_ + "/s1.elsewhere", reg + "/s1.service"));
       },
       {"start", "s1"}, 1, not_regular, nothing},
      {"a link as the output",
       [&](const std::string& reg) { ASSERT_FALSE(platform::Make_symlink(victim, reg + "/s1.out")); },
       {"start", "s1"}, 1, not_regular,
       [&](const std::string& reg) {
         EXPECT_NE(platform::Read_whole_file(reg + "/s1.service").first.find("\npid=0\n"), std::string::npos);
         EXPECT_EQ(platform::Stat_kind(reg + "/s1.control", false).first, platform::File_kind::NOT_FOUND);
       }},
      {"a record naming another service",
       [](const std::string& reg) {
         ASSERT_FALSE(platform::Write_whole_file(reg + "/alias.service",
                                                 platform::Read_whole_file(reg + "/s1.service").first, 0600));
       },
       {"remove", "alias"}, 1, "names the service \"s1\", not \"alias\": it is refused",
       [](const std::string& reg) {
         EXPECT_EQ(platform::Stat_kind(reg + "/s1.service", false).first, platform::File_kind::REGULAR);
       }},
      {"a dead pid with zero start times",
       [&](const std::string& reg) {
         ASSERT_TRUE(Edit_record(reg + "/s1.service", {{"state", "4"}, {"pid", std::to_string(dead)}}));
       },
       {"remove", "s1"}, 0, "",
       [](const std::string& reg) {
         EXPECT_EQ(platform::Stat_kind(reg + "/s1.service", false).first, platform::File_kind::NOT_FOUND);
       }},
      {"a zombie",
       [&](const std::string& reg) {
         ASSERT_TRUE(Edit_record(reg + "/s1.service",
                                 {{"state", "4"},
                                  {"pid", std::to_string(zombie)},
                                  {"pid_start", std::to_string(quarn_test::Process_state(zombie).second)}}));
       },
       {"status", "s1"}, 0, "Service s1 is Stopped\n", nothing},
  };
  int n = 0;
  for (const Case& c : cases) {
    registry_ = root_ + "/registry" + std::to_string(++n);
    ASSERT_EQ(Ctl({"-install", "-service_name=s1", "-exepath=/bin/echo", "-instance_dir=/nowhere"}).status, 0);
    ASSERT_FALSE(platform::Write_whole_file(victim, "private\n", 0600));
    c.make(registry_);
    const Ctl_run r = Ctl(c.args, std::chrono::seconds(30));
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << c.what << "\n" << r.out << r.err;
    c.check(registry_);
    EXPECT_EQ(platform::Read_whole_file(victim).first, "private\n") << c.what;
  }
  if (::geteuid() == 0) {
    // Another user's registry, even one only it can write.
    registry_ = root_ + "/registry_nobody";
    ASSERT_EQ(Ctl({"-install", "-service_name=s1", "-exepath=/bin/echo", "-instance_dir=/nowhere"}).status, 0);
    ASSERT_EQ(::chown(registry_.c_str(), 65534, 65534), 0);
    const Ctl_run r = Ctl({"status", "s1"}, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("belongs to another user (uid 65534): use a directory of your own"), std::string::npos)
        << r.err;
  }
  // A registry reached through a path that another account could change:
  // a link to it in a directory others can write (sticky or not), or a
  // directory others can write on the way.  Nothing is done in it.
  const std::string real = root_ + "/real_registry";
  registry_ = real;
  ASSERT_EQ(Ctl({"-install", "-service_name=s1", "-exepath=/bin/echo", "-instance_dir=/nowhere"}).status, 0);
  const std::string open_dir = root_ + "/open_dir", sticky_dir = root_ + "/sticky_dir";
  ASSERT_FALSE(platform::Make_directory(open_dir, 0700));
  ASSERT_FALSE(platform::Make_directory(sticky_dir, 0700));
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky_dir.c_str(), 01777), 0);
  ASSERT_FALSE(platform::Make_symlink(real, sticky_dir + "/reg"));
  ASSERT_FALSE(platform::Make_directory(open_dir + "/sub", 0700));
  ASSERT_FALSE(platform::Make_symlink(real, open_dir + "/sub/reg"));
  const std::pair<std::string, std::string> reached[] = {
      {sticky_dir + "/reg", "is refused: " + sticky_dir + "/reg ("},
      {open_dir + "/sub/reg", "is refused: " + open_dir + " ("},
  };
  for (const auto& [path, text] : reached) {
    registry_ = path;
    for (const char* command : {"remove", "status"}) {
      const Ctl_run r = Ctl({command, "s1"}, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 1) << path << " " << command << "\n" << r.err;
      EXPECT_NE(r.err.find("the service registry " + path + " " + text), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("so another account could change where it leads"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(platform::Stat_kind(real + "/s1.service", false).first, platform::File_kind::REGULAR);
  EXPECT_EQ(::waitpid(zombie, nullptr, 0), zombie);
}

// Install refuses a registry whose control socket could not be bound,
// instead of a service that dies at its start.
TEST_F(Quarnctl_test, InstallRefusesARegistryTooDeepForItsControlSocket) {
  registry_ = root_ + "/" + std::string(90, 'r');
  const Ctl_run r = Ctl({"-install", "-service_name=svc1", "-exepath=/bin/echo", "-instance_dir=/i"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to install svc1: the control socket path " + registry_ + "/svc1.control is too long"),
            std::string::npos)
      << r.err;
}

// Removed while it runs, the service can still be queried and stopped; its
// record goes once it has stopped, and a stop that ends at once prints one
// dot and a line end.
TEST_F(Quarnctl_test, ARunningServiceRemovedCanStillBeStopped) {
  Make_instance();
  ASSERT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_}).status, 0);
  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  ASSERT_TRUE(Wait_state("svc1", platform::SERVICE_RUNNING)) << Service_log("svc1");
  ASSERT_TRUE(Wait_log("svc1", "parameter READ_TIMEOUT")) << Service_log("svc1");
  EXPECT_EQ(Ctl({"remove", "svc1"}).status, 0);
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Running\n");
  for (const char* command : {"remove", "start"}) {
    const Ctl_run r = Ctl({command, "svc1"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_NE(r.err.find("The specified service has been marked for deletion."), std::string::npos) << r.err;
  }
  const Ctl_run stop = Ctl({"stop", "svc1"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, ".\n");
  EXPECT_EQ(platform::Stat_kind(registry_ + "/svc1.service", false).first, platform::File_kind::NOT_FOUND);
  const Ctl_run gone = Ctl({"status", "svc1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("Cannot access service svc1 or service not installed."), std::string::npos) << gone.err;
  EXPECT_NE(Service_log("svc1").find("server has been shutdown normally.\n"), std::string::npos);
  EXPECT_EQ(Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_}).status, 0);
}

// -account takes no password: root switches to the account at start.
// Whatever standard input holds (an empty line, a wrong password, nothing
// before more lines), install reads none of it, asks for nothing, and
// stores nothing of it: the line is still there for the shell after it.
TEST_F(Quarnctl_test, InstallWithAnAccountNeitherAsksNorReadsAPassword) {
  struct Case {
    const char* input;  // standard input, before the line "unread"
    const char* first;  // the first line the shell reads after the install
  } cases[] = {
      {"", "unread"},
      {"\n", ""},
      {"wrong-password\n", "wrong-password"},
      {"wrong-password\r\n", "wrong-password\r"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "acct" + std::to_string(++n);
    // The group shares one standard input, and one read offset in it.
    const std::string script = "{ '" + Build_dir() + "/quarnctl/quarnctl' -registry='" + registry_ +
                               "' -install -service_name=" + name +
                               " -exepath=/x -instance_dir=/i -account=nobody; echo \"status=$?\"; "
                               "IFS= read -r line; printf 'first=%s.\\n' \"$line\"; } <<'EOF'\n" +
                               std::string(c.input) + "unread\nEOF\n";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    quarn_test::Child child;
    ASSERT_TRUE(child.Start("/bin/bash", {"-c", script}, env, ""));
    ASSERT_EQ(child.Wait_exit(std::chrono::seconds(60)), 0) << child.Err();
    EXPECT_EQ(child.Out(), "status=0\nfirst=" + std::string(c.first) + ".\n") << name << "\n" << child.Err();
    EXPECT_EQ(child.Err(), "") << name;
    EXPECT_EQ(Record(name).config.account, "nobody");
  }
  // Nothing of standard input reached the registry.
  for (const auto& e : std::filesystem::directory_iterator(registry_)) {
    if (!e.is_regular_file()) continue;
    const std::string kept = platform::Read_whole_file(e.path().string()).first;
    EXPECT_EQ(kept.find("wrong-password"), std::string::npos) << e.path();
  }
  // The help says so.
  const Ctl_run h = Ctl({"-h"});
  EXPECT_NE(h.err.find("no password is asked for"), std::string::npos) << h.err;
}

// -account: the server runs as that user, with no access to the private
// registry, and is started, queried and stopped as any other service.
TEST_F(Quarnctl_test, AServiceRunsUnderItsAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  Make_instance();
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod((root_ + "/bin dir").c_str(), 0711), 0);
  // The whole instance is the account's: the server checks at start that
  // it can write every directory of it.
  ASSERT_EQ(::chown(inst_.c_str(), nobody, nobody), 0) << inst_;
  for (const auto& e : std::filesystem::recursive_directory_iterator(inst_))
    ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
  // The account must reach the program where the tree was built.
  const pid_t probe = ::fork();
  if (probe == 0) ::_exit(::setuid(nobody) == 0 && ::access(exe_.c_str(), X_OK) == 0 ? 0 : 1);
  int st = 0;
  ASSERT_EQ(::waitpid(probe, &st, 0), probe);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "nobody cannot run " << exe_;
  // Run by hand as root on the account's instance: refused before it
  // opens anything there, so no lock file of root's is left to keep the
  // account out.
  const std::string server = Build_dir() + "/quarn_server/quarn_server";
  ASSERT_FALSE(platform::Remove_entry(inst_ + "/" + quarn::INSTANCE_LOCK_FILE));
  {
    quarn_server_test::Server_process p;
    p.Start({"-dir", inst_}, {}, server);
    ASSERT_EQ(p.Wait_exit(), 1) << p.Err();
    EXPECT_NE(
        p.Err().find("run the server as the account that owns the directory, nobody (uid 65534), after running as "
                     "that account: chmod go-rw "),
        std::string::npos)
        << p.Err();
    EXPECT_EQ(platform::Stat_kind(inst_ + "/" + quarn::INSTANCE_LOCK_FILE, false).first,
              platform::File_kind::NOT_FOUND);
  }

  Ctl_run r = Ctl({"-install", "-service_name=svc1", "-exepath=" + exe_, "-instance_dir=" + inst_, "-account=nobody"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Record("svc1").config.account, "nobody");
  ASSERT_EQ(Ctl({"start", "svc1"}).status, 0);
  ASSERT_TRUE(Wait_state("svc1", platform::SERVICE_RUNNING)) << Service_log("svc1");
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Running\n");
  {
    auto s = Login();
    ASSERT_NE(s, nullptr) << Service_log("svc1");
    const auto res = Run_batch_text(*s, "print 'as nobody'");
    EXPECT_EQ(res.prints, std::vector<std::string>{"as nobody"}) << res.Describe();
  }
  const std::string status =
      platform::Read_whole_file("/proc/" + std::to_string(Record("svc1").pid) + "/status").first;
  EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
  // The service holds its instance: a start by hand beside it, as the
  // account (root is refused the account's instance before it looks at
  // the lock), is refused, naming the service's process.
  if (platform::Stat_kind("/usr/bin/setpriv", true).first == platform::File_kind::REGULAR) {
    quarn_server_test::Server_process p;
    p.Start({"--reuid=65534", "--regid=65534", "--clear-groups", server, "-dir", inst_, "-listener_address",
             "127.0.0.1:" + std::to_string(quarn_server_test::Free_port())},
            {}, "/usr/bin/setpriv");
    EXPECT_EQ(p.Wait_exit(), 1) << p.Err();
    EXPECT_NE(p.Err().find("is in use by the server of process " + std::to_string(Record("svc1").pid) +
                           ": this server does not start."),
              std::string::npos)
        << p.Err();
  }
  EXPECT_EQ(platform::Stat_mode(registry_).first, 0700u);
  r = Ctl({"stop", "svc1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.back(), '\n');
  const platform::Service_record rec = Wait_process_ended("svc1");
  EXPECT_EQ(rec.exit_status, 0) << Service_log("svc1");
  EXPECT_EQ(Ctl({"status", "svc1"}).out, "Service svc1 is Stopped\n");
  const std::string log = Service_log("svc1");
  EXPECT_NE(log.find("server has been shutdown normally.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Permission denied"), std::string::npos) << log;
}

}  // namespace
