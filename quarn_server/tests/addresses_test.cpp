// Every place an address is read, through the real programs: the server's
// -listener_address (with and without -install), its listener_address.cfg,
// -profiler_address, the client's -S and its configuration file.  A port
// outside 1-65535 and a text that does not parse are refused with the
// place, the address and the reason before anything listens, and the
// client dials nothing at the port modulo 65536 (where 65536 + p used to
// end up).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_child.h"
#include "platform/test_loopback.h"
#include "quarn_server/tests/server_process.h"

namespace {

using quarn_server_test::Connection_refused;
using quarn_server_test::Free_port;
using quarn_server_test::Server_process;

struct Bad_address {
  std::string address;
  std::string reason;  // without the range, which differs where port 0 is allowed
};

// `wrapped` is a port p that a test holds or checks: 65536 + p is p modulo
// 65536.
std::vector<Bad_address> Bad_addresses(uint16_t wrapped) {
  const std::string over = std::to_string(65536 + wrapped);
  return {
      {"127.0.0.1:" + over, "port " + over + " is out of range"},
      {"127.0.0.1:65536", "port 65536 is out of range"},
      {"127.0.0.1:-1", "port \"-1\" is not a number"},
      {"127.0.0.1:http", "port \"http\" is not a number"},
      {"127.0.0.1:", "missing port in address"},
      {"::1:7777", "too many colons in address"},
      {"[::1:7777", "malformed brackets in address"},
  };
}

class Addresses_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = platform::Make_temp_directory("/tmp/quarn_addresses_test_");
    ASSERT_FALSE(e);
    root_ = d;
    inst_ = root_ + "/inst";
    ASSERT_FALSE(platform::Make_directory(inst_, 0700));
  }
  void TearDown() override { (void)platform::Remove_all(root_); }

  std::vector<std::string> Install_args(const std::string& address) const {
    return {"-install", "-dir=" + inst_, "-server_default_collation=en_ci_ai", "-server_default_language=en-us",
            "-listener_address=" + address};
  }

  // Runs the server once per argument list, all at once (each refusal
  // comes before the instance is held); their exit statuses and logs.
  std::vector<std::pair<int, std::string>> Run_servers(const std::vector<std::vector<std::string>>& runs) {
    std::vector<std::unique_ptr<Server_process>> ps;
    for (const auto& args : runs) {
      ps.push_back(std::make_unique<Server_process>());
      ps.back()->Start(args, {"QUARN_SA_PASSWORD=addresses-test"});
    }
    std::vector<std::pair<int, std::string>> out;
    for (auto& p : ps) {
      const int status = p->Wait_exit(std::chrono::seconds(60));
      out.emplace_back(status, p->Err());
    }
    return out;
  }

  std::string root_, inst_;
};

// The options are checked before the instance is held or made: all the
// runs go at once, on a directory that -install leaves empty.
TEST_F(Addresses_test, TheServerRefusesBadAddressOptions) {
  const uint16_t wrapped = Free_port();
  const std::vector<Bad_address> bad = Bad_addresses(wrapped);
  std::vector<std::vector<std::string>> runs;
  for (const auto& b : bad) runs.push_back(Install_args(b.address));
  for (const auto& b : bad) runs.push_back({"-dir", inst_, "-listener_address", b.address});
  for (const auto& b : bad) runs.push_back({"-dir", inst_, "-profiler_address", b.address});
  // Port 0 is the profiler's alone: it names the port it got.
  runs.push_back(Install_args("127.0.0.1:0"));
  runs.push_back({"-dir", inst_, "-listener_address", "127.0.0.1:0"});
  const auto results = Run_servers(runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string& log = results[i].second;
    const bool profiler = runs[i][2] == "-profiler_address";
    const std::string address = runs[i][0] == "-install" ? runs[i][4].substr(18) : runs[i][3];
    const std::string reason = i < 3 * bad.size() ? bad[i % bad.size()].reason : "port 0 is out of range";
    EXPECT_EQ(results[i].first, 1) << address << "\n" << log;
    EXPECT_NE(log.find(std::string(profiler ? "option -profiler_address" : "option -listener_address") + ": \"" +
                       address + "\": " + reason),
              std::string::npos)
        << log;
    if (reason.find("port ") == 0) {
      EXPECT_NE(log.find(reason + (profiler ? " (0 to 65535)." : " (1 to 65535).")), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("quarn listener address is"), std::string::npos) << log;
    EXPECT_EQ(log.find("INITIALIZE INSTANCE DIRECTORY"), std::string::npos) << log;
  }
  EXPECT_TRUE(platform::List_directory(inst_).first.empty()) << "-install made something";
}

TEST_F(Addresses_test, TheServerRefusesBadAddressesInItsFile) {
  const uint16_t wrapped = Free_port();
  const uint16_t port = Free_port();
  const std::string good = "127.0.0.1:" + std::to_string(port);
  {
    Server_process p;
    p.Start(Install_args(good), {"QUARN_SA_PASSWORD=addresses-test"});
    ASSERT_EQ(p.Wait_exit(), 0) << p.Err();
  }
  // One start at a time: each holds the instance.
  for (const auto& b : Bad_addresses(wrapped)) {
    ASSERT_FALSE(platform::Write_whole_file(inst_ + "/listener_address.cfg", b.address + "\n"));
    Server_process p;
    p.Start({"-dir", inst_});
    EXPECT_EQ(p.Wait_exit(), 1) << b.address << "\n" << p.Err();
    EXPECT_NE(p.Err().find("file listener_address.cfg: \"" + b.address + "\": " + b.reason), std::string::npos)
        << p.Err();
  }

  // With its good address it serves, and its profiler on port 0 listens on
  // a port of its own, named in the log.
  ASSERT_FALSE(platform::Write_whole_file(inst_ + "/listener_address.cfg", good + "\n"));
  Server_process p;
  p.Start({"-dir", inst_, "-profiler_address", "127.0.0.1:0"});
  ASSERT_TRUE(p.Wait_for("profiler: listening on 127.0.0.1:")) << p.Err();
  ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
  EXPECT_EQ(p.Err().find("profiler: listening on 127.0.0.1:0\n"), std::string::npos) << p.Err();
  EXPECT_FALSE(Connection_refused(port));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
}

TEST_F(Addresses_test, TheClientRefusesBadAddressesFromItsCommandLineAndItsFile) {
  // A listener at the port the old reading reached: nothing may dial it.
  quarn_test::Loopback_listener held = quarn_test::Listen_on_free_loopback_port(16);
  ASSERT_GE(held.fd, 0);
  const std::vector<Bad_address> bad = Bad_addresses(held.port);
  struct Run {
    std::string address;
    std::vector<std::string> args;
    std::unique_ptr<quarn_test::Child> child;
  };
  std::vector<Run> runs;
  for (const auto& b : bad) {
    runs.push_back({b.address, {"-noconfig", "-S", b.address, "-U", "sa", "-Q", "print 1"}, nullptr});
    const std::string conf = root_ + "/c" + std::to_string(runs.size()) + ".conf";
    std::string quoted;
    for (char c : b.address) quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    ASSERT_FALSE(platform::Write_whole_file(conf, "[remote_server]\naddress = \"" + quoted + "\"\n"));
    runs.push_back({b.address, {"-config", conf, "-U", "sa", "-Q", "print 1"}, nullptr});
  }
  for (auto& r : runs) {
    r.child = std::make_unique<quarn_test::Child>();
    ASSERT_TRUE(r.child->Start(quarn_server_test::Client_binary(), r.args,
                               {"QUARN_PASSWORD=pw", "HOME=" + root_, "ASAN_OPTIONS=detect_leaks=0"}, root_));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    EXPECT_EQ(r.child->Wait_exit(std::chrono::seconds(60)), 1) << r.args[1] << " " << r.address;
    EXPECT_NE(r.child->Err().find("server address \"" + r.address + "\": " + bad[i / 2].reason), std::string::npos)
        << r.child->Err();
    EXPECT_EQ(r.child->Out(), "");
  }
  const int flags = ::fcntl(held.fd, F_GETFL);
  ASSERT_EQ(::fcntl(held.fd, F_SETFL, flags | O_NONBLOCK), 0);
  const int dialled = ::accept(held.fd, nullptr, nullptr);
  EXPECT_LT(dialled, 0) << "the client dialled the port modulo 65536";
  if (dialled >= 0) ::close(dialled);
  ::close(held.fd);
}

// The forms of an address: the client adds its default port to a host
// alone, bracketed or not, and dials what it reads; the server names its
// port always, and reads "127.0.0.1" and "[::1]" alike.  An IPv6 address
// without brackets is refused by both: "fe80::1:7801" could be a host and
// a port, or a host alone.
TEST_F(Addresses_test, TheFormsOfAnAddressReadAlikeEverywhere) {
  // What the client makes of -S, shown by -v before a query it refuses
  // itself (a "$"), so nothing is dialled: the default port may be a
  // real server's.
  struct Client_case {
    std::string written;
    std::string dialled;  // empty: refused
    std::string reason;
  } client_cases[] = {
      {"127.0.0.1", "127.0.0.1:7777", ""},
      {"[::1]", "[::1]:7777", ""},
      {"localhost", "localhost:7777", ""},
      {"", ":7777", ""},
      {"[::1]:7801", "[::1]:7801", ""},
      {":7801", ":7801", ""},
      {"::1", "", "too many colons in address: an IPv6 address goes in brackets, [::1]:7777"},
      {"fe80::1:7801", "", "too many colons in address"},
      {"[::1]:", "", "missing port in address"},
      {"127.0.0.1:", "", "missing port in address"},
      {"[::1]x", "", "malformed brackets in address"},
      {"[]", "", "malformed brackets in address"},
  };
  std::vector<std::unique_ptr<quarn_test::Child>> children;
  for (const auto& c : client_cases) {
    children.push_back(std::make_unique<quarn_test::Child>());
    ASSERT_TRUE(children.back()->Start(quarn_server_test::Client_binary(),
                                       {"-noconfig", "-v", "-S", c.written, "-U", "sa", "-Q", "print '$'"},
                                       {"QUARN_PASSWORD=pw", "HOME=" + root_, "ASAN_OPTIONS=detect_leaks=0"}, root_));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const Client_case& c = client_cases[i];
    auto& child = *children[i];
    EXPECT_EQ(child.Wait_exit(std::chrono::seconds(60)), 1) << c.written << "\n" << child.Err();
    if (c.dialled.empty()) {
      EXPECT_NE(child.Err().find("server address \"" + c.written + "\": " + c.reason), std::string::npos)
          << c.written << "\n" << child.Err();
    } else {
      EXPECT_NE(child.Err().find("connection address: \"" + c.dialled + "\""), std::string::npos)
          << c.written << "\n" << child.Err();
      EXPECT_NE(child.Err().find("The symbol $ is not allowed"), std::string::npos) << child.Err();
    }
  }

  // The server: a host alone is refused, in brackets or not.
  struct Server_case {
    std::string address;
    std::string reason;
  } server_cases[] = {
      {"127.0.0.1", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"localhost", "missing port in address"},
      {"::1", "too many colons in address"},
  };
  std::vector<std::vector<std::string>> runs;
  for (const auto& c : server_cases) runs.push_back({"-dir", inst_, "-listener_address", c.address});
  for (const auto& c : server_cases) runs.push_back({"-dir", inst_, "-profiler_address", c.address});
  const auto results = Run_servers(runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    const Server_case& c = server_cases[i % std::size(server_cases)];
    EXPECT_EQ(results[i].first, 1) << c.address << "\n" << results[i].second;
    EXPECT_NE(results[i].second.find("option " + runs[i][2] + ": \"" + c.address + "\": " + c.reason),
              std::string::npos)
        << results[i].second;
  }

  // Dialled for real: a server on the IPv6 loopback, reached by its
  // bracketed address; one on the IPv4 loopback, by its address and by
  // the port alone (this host).
  auto serve = [&](const std::string& listen, const std::vector<std::string>& client_addresses) {
    (void)platform::Remove_all(inst_);
    ASSERT_FALSE(platform::Make_directory(inst_, 0700));
    {
      Server_process install;
      install.Start(Install_args(listen), {"QUARN_SA_PASSWORD=addresses-test"});
      ASSERT_EQ(install.Wait_exit(), 0) << install.Err();
    }
    Server_process p;
    p.Start({"-dir", inst_});
    ASSERT_TRUE(p.Wait_for("parameter READ_TIMEOUT = ")) << p.Err();
    for (const auto& a : client_addresses) {
      quarn_test::Child c;
      ASSERT_TRUE(c.Start(quarn_server_test::Client_binary(), {"-noconfig", "-S", a, "-U", "sa", "-Q", "print 'at " + a + "'"},
                          {"QUARN_PASSWORD=addresses-test", "HOME=" + root_, "ASAN_OPTIONS=detect_leaks=0"}, root_));
      EXPECT_EQ(c.Wait_exit(std::chrono::seconds(60)), 0) << a << "\n" << c.Err();
      EXPECT_EQ(c.Out(), "at " + a + "\n") << a << "\n" << c.Err();
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
  };
  const uint16_t port4 = Free_port();
  serve("127.0.0.1:" + std::to_string(port4), {"127.0.0.1:" + std::to_string(port4), ":" + std::to_string(port4)});
  // An IPv6 loopback port that is free: bound, then let go.
  const int fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a6;
  if (fd6 < 0 || ::bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 ||
      ::getsockname(fd6, reinterpret_cast<sockaddr*>(&a6), &len) != 0) {
    if (fd6 >= 0) ::close(fd6);
    GTEST_SKIP() << "no IPv6 loopback on this host";
  }
  ::close(fd6);
  const std::string port6 = std::to_string(ntohs(a6.sin6_port));
  serve("[::1]:" + port6, {"[::1]:" + port6});
}

}  // namespace
