// What `make run` runs, as a newcomer meets it: scripts/run-demo on a
// fresh tree makes the demo instance with a random initial sa password,
// keeps that password in a private file, and prints a connect command that
// reaches `print 'hello'` with nothing else to look up.  The password never
// reaches the server's log.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_data_dir.h"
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

// Runs a command line through the shell, as a user pastes it; its output.
std::pair<int, std::string> Run_pasted(const std::string& line) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "QUARN_PASSWORD=", 15) != 0) env.emplace_back(*e);
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  quarn_test::Child c;
  if (!c.Start("/bin/bash", {"-c", line}, env, "/")) return {-1, ""};
  const int status = c.Wait_exit(std::chrono::seconds(60));
  return {status, c.Out() + c.Err()};
}

TEST(Run_demo, AFreshTreeReachesItsFirstQueryWithThePrintedCommand) {
  auto [root, e] = platform::Make_temp_directory("/tmp/quarn_run_demo_test_");
  ASSERT_FALSE(e);
  // The build directory as the script sees it: <tree>/build/release.
  const std::string build = root + "/build/release";
  ASSERT_FALSE(platform::Make_directory(root + "/build", 0700));
  const std::string server = quarn_server_test::Server_binary();
  ASSERT_FALSE(platform::Make_symlink(server.substr(0, server.rfind('/', server.rfind('/') - 1)), build));
  const std::string address = "127.0.0.1:" + std::to_string(quarn_server_test::Free_port());
  const std::string demo = root + "/build/demo";

  std::string password;
  for (int run = 1; run <= 2; ++run) {
    Server_process p;
    p.Start({Source_dir() + "/scripts/run-demo", build}, {"QUARN_DEMO_ADDRESS=" + address}, "/bin/bash");
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Out() << p.Err();
    const std::string banner = p.Out();
    if (run == 1) {
      auto [kept, ke] = platform::Read_whole_file(demo + "/sa_password");
      ASSERT_FALSE(ke) << banner;
      ASSERT_GE(kept.size(), 21u);
      password = kept.substr(0, kept.size() - 1);
      EXPECT_EQ(platform::Stat_mode(demo + "/sa_password").first, 0600u);
    }
    EXPECT_EQ(platform::Read_whole_file(demo + "/sa_password").first, password + "\n") << "kept from the first run";
    EXPECT_NE(banner.find("The initial password of sa, " + password + ", is kept in\n  " + demo + "/sa_password"),
              std::string::npos)
        << banner;
    const std::string command = Connect_command(banner);
    EXPECT_NE(command.find("-S " + address + " -U sa"), std::string::npos) << banner;
    auto [status, out] = Run_pasted(command);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    EXPECT_NE(out.find("hello\n"), std::string::npos) << command << "\n" << out;
    // A wrong password is refused: the command really logs in with it.
    auto [wrong, wout] = Run_pasted("QUARN_PASSWORD=not-it " + command.substr(command.find(' ') + 1));
    EXPECT_EQ(wout.find("hello\n"), std::string::npos) << wout;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    EXPECT_EQ(p.Err().find(password), std::string::npos) << "the password is in the server's log";
  }
  (void)platform::Remove_all(root);
}

}  // namespace
