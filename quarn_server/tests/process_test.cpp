// The server as a real process on a temporary instance directory and a
// free loopback port: installation, start-up and its log, the stand-in
// session, SIGTERM, the profiler endpoint, and every refusal with its
// exact text and exit status.
#include <gtest/gtest.h>

#include <fstream>

#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "quarn_server/tests/server_process.h"

namespace {

using quarn_server_test::Connect_and_see_close;
using quarn_server_test::Connection_refused;
using quarn_server_test::Free_port;
using quarn_server_test::Server_process;

class Server_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = platform::Make_temp_directory("/tmp/quarn_server_test_");
    ASSERT_FALSE(e);
    root_ = d;
    inst_ = root_ + "/inst";
    ASSERT_FALSE(platform::Make_directory(inst_, 0700));
    port_ = Free_port();
  }
  void TearDown() override { (void)platform::Remove_all(root_); }

  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

  void Install() {
    Server_process p;
    p.Start({"-install", "-dir=" + inst_, "-server_default_collation=EN_ci_ai", "-server_default_language=en-US",
             "-listener_address=" + Addr()},
            {"QUARN_SA_PASSWORD=s3cret-for-tests"});
    ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
    EXPECT_NE(p.Err().find("quarn:inst: "), std::string::npos);
    EXPECT_NE(p.Err().find("=== INITIALIZE INSTANCE DIRECTORY: successfully initialized ===\n"), std::string::npos);
    EXPECT_EQ(p.Err().find("s3cret-for-tests"), std::string::npos) << "the password reached the log";
  }

  // Starts the server and waits until its accept loop answers.
  void Start_serving(Server_process& p, std::vector<std::string> extra = {}, bool log_on_stderr = true) {
    std::vector<std::string> args{"-dir", inst_};
    args.insert(args.end(), extra.begin(), extra.end());
    p.Start(args);
    if (log_on_stderr) {
      ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    }
    // Without the log on standard error, poll the port (bounded) until the
    // listener is open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Connection_refused(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Connect_and_see_close(port_)) << p.Err();
  }

  void Stop(Server_process& p, bool log_on_stderr = true) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    if (!log_on_stderr) return;
    EXPECT_NE(p.Err().find("server is being shutdown...\n"), std::string::npos);
    EXPECT_NE(p.Err().find("server has been shutdown normally.\n"), std::string::npos);
  }

  std::vector<std::string> Entries(const std::string& sub) {
    auto [names, e] = platform::List_directory(inst_ + "/" + sub);
    EXPECT_FALSE(e) << e.Text();
    return names;
  }

  // The position of each text in the log, in order; fails when one is
  // missing or out of order.
  void Expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
      const size_t found = log.find(t, at);
      ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << t << "\n" << log;
      at = found + t.size();
    }
  }

  std::string root_, inst_;
  uint16_t port_ = 0;
};

TEST_F(Server_test, VersionIgnoresEverythingElse) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-version"}, {"-install", "-version", "-dir=rel"}}) {
    Server_process p;
    p.Start(args);
    EXPECT_EQ(p.Wait_exit(), 0);
    EXPECT_EQ(p.Out(), "quarn server: version 0.7.1\n");
  }
}

TEST_F(Server_test, CommandLineRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    int status;
  };
  const std::string dir = "-dir=" + inst_;
  const Case cases[] = {
      {{"-bogus"}, "option provided but not defined: -bogus\nUsage of quarn_server:\n", 2},
      {{"-global_cache_memory", "lots"}, "invalid value \"lots\" for option -global_cache_memory: parse error\n", 2},
      {{dir, "-global_cache_memory=17592186044416"}, "the size in bytes would overflow", 2},
      {{"-help"}, "Usage of quarn_server:\n  -version\n    \tdisplays version.\n", 2},
      {{}, "-dir option is mandatory, and path must be absolute.\n", 1},
      {{"-dir=relative/inst"}, "-dir option is mandatory, and path must be absolute.\n", 1},
      {{"-dir=" + root_ + "/."}, "-dir option: no valid path found.\n", 1},
      {{dir, "-install", "-server_default_collation=en_ci_ai"},
       "for '-install' option, '-server_default_collation' and '-server_default_language' options are "
       "mandatory.\n",
       1},
      {{dir, "-server_default_language=en-us"},
       "if not '-install' option, '-server_default_language' option is not allowed.\n", 1},
      {{dir, "-server_default_language=en-us", "-server_default_collation=en_ci_ai"},
       "if not '-install' option, '-server_default_collation' option is not allowed.\n", 1},
      {{dir}, "file \"listener_address.cfg\" not found.\n", 1},
  };
  for (const auto& c : cases) {
    Server_process p;
    p.Start(c.args);
    EXPECT_EQ(p.Wait_exit(), c.status) << c.text;
    EXPECT_NE(p.Err().find(c.text), std::string::npos) << p.Err();
  }
  // The -dir errors come before the prefix is set.
  Server_process p;
  p.Start({});
  p.Wait_exit();
  EXPECT_EQ(p.Err().find("quarn:"), std::string::npos) << p.Err();
  // The refused starts left the directory that is no instance as it was:
  // not even a lock file.
  EXPECT_EQ(Entries(""), std::vector<std::string>{});
  // Nor does -install refused on a directory that is not empty.
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/stray", "x"));
  {
    Server_process refused;
    refused.Start({dir, "-install", "-server_default_collation=en_ci_ai", "-server_default_language=en-us"});
    EXPECT_EQ(refused.Wait_exit(), 1);
    EXPECT_NE(refused.Err().find("Cannot create master.db, because directory is not empty."), std::string::npos)
        << refused.Err();
  }
  EXPECT_EQ(Entries(""), std::vector<std::string>{"stray"});
  ASSERT_FALSE(platform::Remove_entry(inst_ + "/stray"));
  Install();
}

TEST_F(Server_test, InstallThenServeThenStopBySigterm) {
  Install();
  Server_process p;
  Start_serving(p);
  const std::string log = p.Err();
  Expect_in_order(log, {
                           "quarn:inst: ",
                           "quarn instance directory changed to \"" + inst_ + "\".\n",
                           "quarn listener address is " + Addr() + "\n",
                           "quarn storage version: 0.7.1\n",
                           "quarn server  version: 0.7.1\n",
                           "global read cache successfully initialized.\n",
                           "journals initialized.\n",
                           "dictionary successfully loaded into memory.\n",
                           "Init: max size for each private cache == ",
                           "parameter READ_TIMEOUT = ",
                       });
  // Every line carries the prefix and the date.
  size_t lines = 0;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    EXPECT_EQ(log.compare(at, 12, "quarn:inst: "), 0) << log.substr(at, 60);
    EXPECT_EQ(log[at + 16], '/') << log.substr(at, 60);
    ++lines;
  }
  EXPECT_GT(lines, 8u);
  // A second connection is served too: each takes and gives back a slot.
  EXPECT_TRUE(Connect_and_see_close(port_));

  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/tempdir/leftover", "x"));
  Stop(p);
  EXPECT_TRUE(Entries("journals").empty());
  EXPECT_TRUE(Entries("tempdir").empty());
  EXPECT_TRUE(Connection_refused(port_));
}

TEST_F(Server_test, StartEmptiesTempdirAndTakesTheAddressFileTrimmed) {
  Install();
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/listener_address.cfg", "  " + Addr() + "\r\n\n"));
  ASSERT_FALSE(platform::Make_directory(inst_ + "/tempdir/sub", 0700));
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/tempdir/sub/f", "x"));
  Server_process p;
  Start_serving(p, {"-logging_no_date"});
  EXPECT_TRUE(Entries("tempdir").empty());
  EXPECT_NE(p.Err().find("quarn:inst: quarn listener address is " + Addr() + "\n"), std::string::npos) << p.Err();
  Stop(p);
}

TEST_F(Server_test, WrongVersionAndBusyPortStopTheStart) {
  Install();
  {
    ASSERT_FALSE(platform::Write_whole_file(inst_ + "/version", "0.6\n"));
    Server_process p;
    p.Start({"-dir", inst_});
    EXPECT_EQ(p.Wait_exit(), 1);
    EXPECT_NE(p.Err().find("The instance directory is version \"0.6\", which is incompatible with server version "
                           "\"0.7.1\".\n"),
              std::string::npos)
        << p.Err();
    ASSERT_FALSE(platform::Write_whole_file(inst_ + "/version", "0.7\n"));  // accepted like 0.7.1
  }
  auto busy = quarn_test::Listen_on_free_loopback_port(1);
  ASSERT_GE(busy.fd, 0);
  const std::string addr = "127.0.0.1:" + std::to_string(busy.port);
  Server_process p;
  p.Start({"-dir", inst_, "-listener_address", addr});
  EXPECT_EQ(p.Wait_exit(), 1);
  EXPECT_NE(p.Err().find("listener creation failed: listen tcp " + addr + ": bind: Address already in use\n"),
            std::string::npos)
      << p.Err();
  ::close(busy.fd);
}

TEST_F(Server_test, LogFileBelowLogging) {
  Install();
  {
    Server_process p;
    p.Start({"-dir", inst_, "-logpath", "server.LOG"});
    EXPECT_EQ(p.Wait_exit(), 1);
    EXPECT_NE(p.Err().find("option -filepath: logging filename \"server.LOG\" must have .log extension.\n"),
              std::string::npos)
        << p.Err();
  }
  {
    Server_process p;
    p.Start({"-dir", inst_, "-logpath", "logs\\server.log"});
    EXPECT_EQ(p.Wait_exit(), 1);
    EXPECT_NE(p.Err().find("option -filepath: the path must be a single file name or an absolute path.\n"),
              std::string::npos);
  }
  // A path that names a directory is refused as one, and nothing is made
  // at the name its cleaned text would give.
  ASSERT_FALSE(platform::Make_directory(inst_ + "/logging/d.log", 0700));
  for (const std::string& logpath : {inst_ + "/logging/x.log/", inst_ + "/logging/x.log/.", inst_ + "/logging/",
                                     inst_ + "/logging/d.log/", std::string("."), std::string("logs/y.log/")}) {
    Server_process p;
    p.Start({"-dir", inst_, "-logpath", logpath});
    EXPECT_EQ(p.Wait_exit(), 1) << logpath;
    EXPECT_NE(p.Err().find("option -logpath: \"" + logpath +
                           "\" names a directory, not a file: the path must end in the log file's name, with the "
                           ".log extension.\n"),
              std::string::npos)
        << logpath << "\n"
        << p.Err();
  }
  EXPECT_EQ(Entries("logging"), std::vector<std::string>{"d.log"});
  ASSERT_FALSE(platform::Remove_entry(inst_ + "/logging/d.log"));
  Server_process p;
  Start_serving(p, {"-logpath=logs/server.log"}, false);
  Stop(p, false);
  const auto [log, e] = platform::Read_whole_file(inst_ + "/logging/logs/server.log");
  ASSERT_FALSE(e) << e.Text();
  Expect_in_order(log, {
                           "=== quarn instance \"" + inst_ + "\" is starting ===.\n",
                           "quarn instance directory changed to \"" + inst_ + "\".\n",
                           "quarn listener address is " + Addr() + "\n",
                           "quarn storage version: 0.7.1\n",
                           "quarn server  version: 0.7.1\n",
                           "dictionary successfully loaded into memory.\n",
                           "server has been shutdown normally.\n",
                       });
  EXPECT_EQ(p.Err().find("dictionary successfully loaded"), std::string::npos) << "the log file takes over";
}

TEST_F(Server_test, ProfilerShowsCountersOnLoopbackOnly) {
  Install();
  const uint16_t prof = Free_port();
  Server_process p;
  Start_serving(p, {"-profiler_address", ":" + std::to_string(prof)});
  httplib::Client cli("127.0.0.1", prof);
  // The endpoint starts on its own task: poll the port until it answers
  // (bounded).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The probe's session gives its slot back just after it closes, so the
  // count may still show it for a moment.
  auto res = cli.Get("/debug/vars");
  while ((!res || res->body.find("\"workers_in_use\": 0") == std::string::npos) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res = cli.Get("/debug/vars");
  }
  ASSERT_TRUE(res) << p.Err();
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"workers_in_use\": 0"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("\"logins_waiting_for_a_worker\": 0"), std::string::npos) << res->body;
  auto post = cli.Post("/debug/vars", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
  Stop(p);

  // A busy profiler address: one log line, the server serves on.
  auto busy = quarn_test::Listen_on_free_loopback_port(1);
  Server_process q;
  Start_serving(q, {"-profiler_address", "127.0.0.1:" + std::to_string(busy.port)});
  EXPECT_TRUE(q.Wait_for("profiler: listen tcp 127.0.0.1:" + std::to_string(busy.port) + ": ")) << q.Err();
  EXPECT_TRUE(Connect_and_see_close(port_));
  Stop(q);
  ::close(busy.fd);
}

TEST_F(Server_test, InstallRefusesADirectoryInUse) {
  Install();
  Server_process p;
  p.Start({"-install", "-dir=" + inst_, "-server_default_collation=en_ci_ai", "-server_default_language=en-us"});
  EXPECT_EQ(p.Wait_exit(), 1);
  EXPECT_NE(p.Err().find("ERROR: Cannot create master.db, because directory is not empty."), std::string::npos)
      << p.Err();
  EXPECT_EQ(p.Err().find("successfully initialized ==="), std::string::npos);
}

}  // namespace

namespace {

// -debug keeps the date even with -logging_no_date and adds the source
// position of each line logged by the server.
TEST_F(Server_test, DebugShowsDateAndSourcePosition) {
  Install();
  Server_process p;
  Start_serving(p, {"-debug", "-logging_no_date"});
  const std::string log = p.Err();
  const std::string want = "quarn:inst: ";
  const size_t at = log.find("parameter READ_TIMEOUT = ");
  ASSERT_NE(at, std::string::npos);
  const size_t line = log.rfind('\n', at) + 1;
  const std::string head = log.substr(line, at - line);
  // "quarn:inst: 2026/12/15 10:02:45 server.cpp:123: "
  EXPECT_EQ(head.rfind(want, 0), 0u) << head;
  EXPECT_EQ(head[want.size() + 4], '/') << head;
  EXPECT_NE(head.find(" server.cpp:"), std::string::npos) << head;
  Stop(p);
}

}  // namespace

#include "quarnlib/session.h"

namespace {

// The login exchange and the batch road's stand-in, through the client
// library over TCP: a wrong password is refused, sa logs in with the
// password of the installation, every batch ends with error 1197 and -1,
// and the session stays open for the next one.
TEST_F(Server_test, LoginThenBatchesRunAndFailAsTheySay) {
  Install();
  Server_process p;
  Start_serving(p);
  {
    auto [s, f] = quarnlib::Connect(Addr(), "sa", "wrong", "", {}, 0);
    EXPECT_EQ(s, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(platform::Perr_text(f), "Login failed");
  }
  auto [s, f] = quarnlib::Connect(Addr(), "SA", "s3cret-for-tests", "", {}, 0);
  ASSERT_NE(s, nullptr) << platform::Perr_text(f) << p.Err();
  EXPECT_EQ(s->Server_version_string(), "0.7.1");
  EXPECT_GT(s->Server_read_timeout(), 0);
  // A batch that runs to its end: no record, return code 0.
  ASSERT_EQ(s->Send_batch("SET NOCOUNT ON"), nullptr);
  {
    auto [end, cf] = s->Read_response_type();
    ASSERT_EQ(cf, nullptr);
    ASSERT_EQ(end, quarn::RESTYP_BATCH_END);
    EXPECT_EQ(s->Read_batch_end_RC().first, 0);
  }
  // Errors at run time end the batch only; the session goes on.
  const std::pair<const char*, const char*> failing[] = {
      {"print 1/0", "Arithmetic error. INT division by 0."},
      {"THROW 50001, 'boom %d', 1", "boom %d"},
  };
  for (const auto& [text, message] : failing) {
    ASSERT_EQ(s->Send_batch(text), nullptr);
    auto [code, rf] = s->Read_response_type();
    ASSERT_EQ(rf, nullptr);
    ASSERT_EQ(code, quarn::RESTYP_ERROR) << text;
    auto [info, ef] = s->Read_Error_info();
    ASSERT_EQ(ef, nullptr);
    EXPECT_EQ(info->Text(), message);
    EXPECT_NE(info->State(), 127);
    auto [end, cf] = s->Read_response_type();
    ASSERT_EQ(cf, nullptr);
    ASSERT_EQ(end, quarn::RESTYP_BATCH_END);
    EXPECT_EQ(s->Read_batch_end_RC().first, -1);
  }
  // (A batch over the limit is refused by the reader tests: the server
  // closes with the text unread, so the client may never see the answer.)
  s->Close();

  // A session still open when SIGTERM comes: the shutdown waits for it.
  auto [open, of] = quarnlib::Connect(Addr(), "sa", "s3cret-for-tests", "", {}, 0);
  ASSERT_NE(open, nullptr);
  p.Signal(SIGTERM);
  ASSERT_TRUE(p.Wait_for("server is being shutdown...\n"));
  // A connection after the flag is closed without an answer, and then the
  // listener is closed (polled, bounded: it closes right after).
  EXPECT_TRUE(Connect_and_see_close(port_));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Connection_refused(port_) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Connection_refused(port_));
  open->Close();  // the session ends: the shutdown finishes
  EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
  EXPECT_NE(p.Err().find("server has been shutdown normally.\n"), std::string::npos);
  EXPECT_EQ(p.Err().find("s3cret-for-tests"), std::string::npos);
}

}  // namespace

namespace quarn_server_test {
namespace {

// The two programs as a user runs them: the client runs a script of three
// batches against the server and prints what it got.
TEST_F(Server_test, ClientRunsAScriptAgainstTheServer) {
  Install();
  Server_process server;
  Start_serving(server);
  const std::string script = root_ + "/demo.sql";
  {
    std::ofstream f(script);
    f << "CREATE DATABASE demo\nGO\n"
         "USE demo\nCREATE TABLE items (id INT IDENTITY(1,1) NOT NULL PRIMARY KEY, name VARCHAR(20), "
         "price NUMERIC(10,2))\nGO\n"
         "USE demo\nINSERT INTO items (name, price) VALUES ('apple', 1.20), ('pear', 0.95), ('plum', 2.10)\n"
         "SELECT id, name, price FROM items WHERE price > 1 ORDER BY price\nPRINT 'done'\nGO\n";
  }
  Server_process client;
  client.Start({"-S", Addr(), "-U", "sa", "-noconfig", script}, {"QUARN_PASSWORD=s3cret-for-tests"},
               Client_binary());
  ASSERT_EQ(client.Wait_exit(), 0) << client.Out() << client.Err();
  const std::string out = client.Out() + client.Err();
  for (const char* want : {"(3 row(s) affected)", "          1|apple               |         1.20|",
                           "          3|plum                |         2.10|", "(2 row(s) affected)", "done"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_EQ(out.find("s3cret-for-tests"), std::string::npos);
  Stop(server);
}

}  // namespace
}  // namespace quarn_server_test

