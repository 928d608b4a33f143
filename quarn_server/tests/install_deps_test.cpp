// scripts/install-deps as the accounts of a host meet it: root, an account
// with sudo, one that sudo refuses, one on a host without sudo.  The
// package tools are stand-ins of the test's own (dpkg-query saying which
// packages are missing, apt-get and sudo logging their calls), alone on
// the PATH, so the machine's packages are never looked at or changed.  An
// account that cannot become root is told which packages are missing and
// the command root must run, and nothing runs apt-get.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_child.h"
#include "platform/test_data_dir.h"

namespace {

std::string Source_dir() {
  const std::string tests = Quarn_test_data_dir();  // <source>/quarn_server/tests
  return tests.substr(0, tests.rfind('/', tests.rfind('/') - 1));
}

// Every stand-in logs one line to the log: the uid it runs as, its name,
// its arguments.
constexpr const char* LOG_LINE = "printf '%s %s %s\\n' \"$EUID\" \"${0##*/}\" \"$*\" >> \"$STUB_LOG\"\n";

// Installed when its name is not in $STUB_MISSING.
const std::string DPKG_QUERY = std::string("#!/bin/bash\n") +
                               "for m in $STUB_MISSING; do\n"
                               "  if [ \"$m\" = \"${!#}\" ]; then echo \"dpkg-query: no packages found matching $m\" >&2; exit 1; fi\n"
                               "done\n"
                               "printf 'install ok installed'\n";
const std::string APT_GET = std::string("#!/bin/bash\n") + LOG_LINE;
// A sudo that lets the account run anything (as itself: the test's
// apt-get needs no root), and one that refuses it.
const std::string SUDO_LETS = std::string("#!/bin/bash\n") + LOG_LINE +
                              "[ \"$1\" != -n ] || shift\n"
                              "[ \"$1\" != true ] || exit 0\n"
                              "exec \"$@\"\n";
const std::string SUDO_REFUSES = std::string("#!/bin/bash\n") + LOG_LINE +
                                 "echo \"sudo: a password is required\" >&2\n"
                                 "exit 1\n";

class Install_deps_test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [d, e] = platform::Make_temp_directory("/tmp/quarn_install_deps_test_");
    ASSERT_FALSE(e);
    root_ = d;
    // The account nobody reaches the stand-ins and the script, and writes
    // the log.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_FALSE(platform::Write_whole_file(root_ + "/install-deps",
                                            platform::Read_whole_file(Source_dir() + "/scripts/install-deps").first));
    ASSERT_EQ(::chmod((root_ + "/install-deps").c_str(), 0755), 0);
    ASSERT_FALSE(platform::Make_directory(root_ + "/log", 0700));
    ASSERT_EQ(::chmod((root_ + "/log").c_str(), 0777), 0);
  }
  void TearDown() override { (void)platform::Remove_all(root_); }

  // A directory of stand-ins, the PATH of a run: dpkg-query, apt-get, id,
  // and sudo when given.
  std::string Tools(const std::string& name, const std::string& sudo) {
    const std::string dir = root_ + "/" + name;
    EXPECT_FALSE(platform::Make_directory(dir, 0755));
    EXPECT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::vector<std::pair<std::string, std::string>> tools = {{"dpkg-query", DPKG_QUERY}, {"apt-get", APT_GET}};
    if (!sudo.empty()) tools.emplace_back("sudo", sudo);
    for (const auto& [tool, text] : tools) {
      EXPECT_FALSE(platform::Write_whole_file(dir + "/" + tool, text));
      EXPECT_EQ(::chmod((dir + "/" + tool).c_str(), 0755), 0);
    }
    EXPECT_FALSE(platform::Make_symlink("/usr/bin/id", dir + "/id"));
    return dir;
  }

  std::string root_;
};

TEST_F(Install_deps_test, AnAccountThatCannotBecomeRootIsToldWhatRootMustRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "the runs as another account need root";
  if (platform::Stat_kind("/usr/bin/setpriv", true).first != platform::File_kind::REGULAR)
    GTEST_SKIP() << "no setpriv";
  const std::string missing = "libdfp-dev libisal-dev";
  const std::string advice = "Ask root to run\n\n  apt-get update && apt-get install -y --no-install-recommends " +
                             missing + "\n\nthen run this again.  Nothing has been changed.\n";
  struct Case {
    const char* name;
    bool as_nobody;
    std::string sudo;     // the stand-in; empty: no sudo on the PATH
    std::string missing;  // what dpkg-query does not find
    int status;
    std::vector<std::string> err;  // each in standard error
    std::string log;               // the stand-ins' calls
  } cases[] = {
      {"no-sudo", true, "", missing, 1,
       {"install-deps: these Debian packages are missing: " + missing + "\n",
        "this account (nobody) cannot become\nroot here: there is no sudo on this host.  " + advice},
       ""},
      {"sudo-refuses", true, SUDO_REFUSES, missing, 1,
       {"install-deps: these Debian packages are missing: " + missing + "\n",
        "root here: sudo refuses this account, or asks for a password with no terminal to type it at.  " + advice},
       "65534 sudo -n true\n"},
      {"sudo-lets", true, SUDO_LETS, missing, 0, {},
       "65534 sudo -n true\n65534 sudo apt-get update -qq\n65534 apt-get update -qq\n"
       "65534 sudo apt-get install -y -qq --no-install-recommends " + missing + "\n"
       "65534 apt-get install -y -qq --no-install-recommends " + missing + "\n"},
      {"root", false, "", missing, 0, {},
       "0 apt-get update -qq\n0 apt-get install -y -qq --no-install-recommends " + missing + "\n"},
      // Nothing missing: nothing runs, whoever asks.
      {"nothing-missing", true, "", "", 0, {}, ""},
      {"nothing-missing-root", false, "", "", 0, {}, ""},
  };
  for (const auto& c : cases) {
    const std::string path = Tools(c.name, c.sudo);
    const std::string log = root_ + "/log/" + c.name;
    const std::vector<std::string> env = {"PATH=" + path, "STUB_LOG=" + log, "STUB_MISSING=" + c.missing,
                                          "HOME=" + root_, "LC_ALL=C"};
    std::vector<std::string> args = {root_ + "/install-deps"};
    std::string program = "/bin/bash";
    if (c.as_nobody) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash"});
      program = "/usr/bin/setpriv";
    }
    quarn_test::Child child;
    ASSERT_TRUE(child.Start(program, args, env, root_)) << c.name;
    EXPECT_EQ(child.Wait_exit(std::chrono::seconds(60)), c.status) << c.name << "\n" << child.Err();
    for (const auto& want : c.err) {
      EXPECT_NE(child.Err().find(want), std::string::npos) << c.name << "\n" << child.Err();
    }
    if (c.status == 0 && !c.missing.empty()) {
      EXPECT_EQ(child.Out(), "install-deps: installing " + missing + "\n") << c.name;
    }
    if (c.missing.empty()) {
      EXPECT_EQ(child.Out(), "") << c.name;
      EXPECT_EQ(child.Err(), "") << c.name;
    }
    EXPECT_EQ(platform::Read_whole_file(log).first, c.log) << c.name;
  }
}

}  // namespace
