// The command line and the configuration: layers, overrides, checks and
// the fatal messages before any connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quarncli/cli.h"
#include "quarncli/config.h"
#include "quarncli/tests/test_util.h"

namespace quarncli {
namespace {

using quarncli_test::Caught_output;
using quarncli_test::Env_var;
using quarncli_test::Scratch_dir;
using quarncli_test::Undated;

// Checks how defaults, a configuration file, the environment and the command line combine into one
// plan, and what is printed when they cannot. Tests of accepted input build a plan through
// Plan_of; tests of file handling call the decoder or the file reader directly; tests of exit
// statuses go through Main. They share process-wide state: the verbose flag, environment
// variables, the working directory and the output streams. Each test therefore sets what it
// depends on and puts it back, mostly through scoped objects. The last test covers a failed write
// to standard output.
Plan Plan_of(const std::vector<std::string>& args) {
  Flag_set f = Define_options();
  auto err = f.Parse(args);
  EXPECT_FALSE(err) << *err;
  return Make_plan(f);
}

// Runs the program's steps in the working directory dir.
class In_directory {
 public:
  // Declare this after the Scratch_dir it enters: locals are destroyed in reverse order, so the
  // old working directory is restored before the scratch directory's own destructor runs.
  explicit In_directory(const std::string& dir) {
    old_ = platform::Working_directory().first;
    EXPECT_FALSE(platform::Change_directory(dir));
  }
  ~In_directory() { (void)platform::Change_directory(old_); }

 private:
  std::string old_;
};

TEST(Cli, BuiltInDefaults) {
  // Unset for the test, because a value inherited from the caller's shell would replace the empty
  // password expected below.
  Env_var pw("QUARN_PASSWORD", std::nullopt);
  Plan p = Plan_of({"-noconfig", "a.sql"});
  EXPECT_EQ(p.cfg.Remote_server.Address, "127.0.0.1:7777");
  EXPECT_EQ(p.cfg.Login.Login_name, "");
  EXPECT_EQ(p.cfg.Login.Password, "");
  EXPECT_EQ(p.cfg.Login.Default_database, "");
  EXPECT_EQ(p.cfg.Presentation.File_encoding, "utf-8");
  EXPECT_EQ(p.cfg.Presentation.Null_string, "NULL");
  EXPECT_EQ(p.cfg.Presentation.Width_limit, 30);
  EXPECT_EQ(p.cfg.Presentation.Fractional_second, 3);
  EXPECT_EQ(p.cfg.Presentation.Print_mode, 0);
  EXPECT_EQ(p.cfg.Presentation.Error_level, 0);
  EXPECT_TRUE(p.cfg.Presentation.Error_wrap);  // although err_wrap lists false
  EXPECT_FALSE(p.cfg.Presentation.Color);
  EXPECT_EQ(p.cfg.Internal.Keepalive_interval, 20);
  EXPECT_EQ(p.files, std::vector<std::string>{"a.sql"});
  EXPECT_FALSE(p.options.Showtree || p.options.No_cf || p.options.No_exec || p.concurrent);
}

TEST(Cli, OverridesAndAddress) {
  struct Case {
    std::vector<std::string> args;
    std::string address;
  };
  // The long name wins over the short one in either order, so both first cases give b. A repeated
  // option keeps its last value. Port 7777 is appended only when the address has none: "h:1234"
  // and "[::1]:99" stay as they are, while an empty address becomes ":7777".
  const std::vector<Case> cases = {
      {{"-S", "a", "-server", "b"}, "b:7777"},
      {{"--server=b", "-S=a"}, "b:7777"},
      {{"-server", "h:1234"}, "h:1234"},
      {{"-server", "[::1]:99"}, "[::1]:99"},
      {{"-server="}, ":7777"},
      {{"-S", "x", "-S", "y"}, "y:7777"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Goes first, since options after the script name would be taken as files. It keeps a
    // configuration file on the test machine from changing the result.
    args.insert(args.begin(), "-noconfig");
    args.push_back("f.sql");
    EXPECT_EQ(Plan_of(args).cfg.Remote_server.Address, c.address) << c.args[0];
  }
  // Both spellings of the login and the database are given, so the expected values also show that
  // -login beats -U and -database beats -d. These two values are lower-cased; the others keep
  // their text.
  Plan p = Plan_of({"-noconfig", "-U", "u", "-login", "SomeOne", "-d", "x", "-database", "MyDB",
                    "-null", "-", "-width", "7", "-fracsec=0", "-print_mode", "1", "-err_level", "2",
                    "-err_wrap=false", "-encoding", "latin1", "-color", "-keepalive_interval", "0",
                    "-t", "-noexec", "f.sql", "-width", "99"});
  EXPECT_EQ(p.cfg.Login.Login_name, "someone");
  EXPECT_EQ(p.cfg.Login.Default_database, "mydb");
  EXPECT_EQ(p.cfg.Presentation.Null_string, "-");
  EXPECT_EQ(p.cfg.Presentation.Width_limit, 7);
  EXPECT_EQ(p.cfg.Presentation.Fractional_second, 0);
  EXPECT_EQ(p.cfg.Presentation.Print_mode, 1);
  EXPECT_EQ(p.cfg.Presentation.Error_level, 2);
  EXPECT_FALSE(p.cfg.Presentation.Error_wrap);
  EXPECT_EQ(p.cfg.Presentation.File_encoding, "latin1");
  EXPECT_TRUE(p.cfg.Presentation.Color);
  EXPECT_EQ(p.cfg.Internal.Keepalive_interval, 0);
  EXPECT_TRUE(p.options.Showtree);
  EXPECT_TRUE(p.options.No_exec);
  // Options end at the first argument that is not one.
  EXPECT_EQ(p.files, (std::vector<std::string>{"f.sql", "-width", "99"}));
}

TEST(Cli, FileLayerAndCommandLine) {
  Env_var pw("QUARN_PASSWORD", std::nullopt);
  Scratch_dir dir;
  // Key and table names are written in mixed case on purpose: they must match without regard to
  // case. The address has no port, so the default one is added to file values too. For the width
  // the layers are 30 built in, 50 in the file and 10 on the command line.
  std::string path = dir.Write("c.conf",
                               "[presentation]\nWidth_Limit = 50\nerror_wrap = true\n"
                               "[REMOTE_SERVER]\naddress = \"db.example\"\n");
  Caught_output out;
  EXPECT_EQ(Plan_of({"-config", path, "f"}).cfg.Presentation.Width_limit, 50);
  EXPECT_EQ(Plan_of({"-config", path, "f"}).cfg.Remote_server.Address, "db.example:7777");
  EXPECT_EQ(Plan_of({"-config", path, "-width", "10", "f"}).cfg.Presentation.Width_limit, 10);
  // The file says true, so an explicit false has to count as a given option and not as one left
  // out.
  EXPECT_FALSE(Plan_of({"-config", path, "-err_wrap=false", "f"}).cfg.Presentation.Error_wrap);
  // noconfig wins over config.
  EXPECT_EQ(Plan_of({"-config", path, "-noconfig", "f"}).cfg.Presentation.Width_limit, 30);
  // Empty although the plan was built five times from this file: keys that differ only in case are
  // not reported as undecoded.
  EXPECT_EQ(out.Err(), "");
}

TEST(Cli, ConfigurationDecoding) {
  struct Case {
    const char* name;
    std::string toml;
    std::string failure;  // prefix; empty: decodes
    std::string log;      // the client log, undated
  };
  // An unknown key is no failure: the text still decodes and the key is only logged. An unknown
  // table is listed itself as well as its keys ("extra" and "extra.a"), while the known table
  // login appears only through its key x.
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"unknown key", "[presentation]\ncolour = true\nnull_string = \"-\"\n", "",
       "Undecoded keys in config file P: [\"presentation.colour\"]\n"},
      {"unknown table and key", "[extra]\na = 1\n[login]\nx = 2\n", "",
       "Undecoded keys in config file P: [\"extra\" \"extra.a\" \"login.x\"]\n"},
      {"bad syntax", "[presentation\n", "toml: P: line 1", ""},
      {"wrong type", "[login]\npassword = 42\n", "toml: P: line 2 (login.password): incompatible types", ""},
      {"float for integer", "[presentation]\nwidth_limit = 2.5\n",
       "toml: P: line 2 (presentation.width_limit): incompatible types", ""},
  };
  for (const auto& c : cases) {
    Caught_output out;
    // A new copy for each case, since the decoder fills the object it is given and values from one
    // case would otherwise reach the next.
    Config cfg = g_cfg_default;
    Failure f = Decode_configuration(c.toml, "P", cfg);
    if (c.failure.empty()) {
      EXPECT_EQ(f, nullptr) << c.name << ": " << platform::Perr_text(f);
    } else {
      ASSERT_NE(f, nullptr) << c.name;
      // Only the start is compared, which leaves the parser free to word the rest of its message.
      EXPECT_EQ(f->text.substr(0, c.failure.size()), c.failure) << c.name << ": " << f->text;
      // The password in the wrong type case is 42: the message may give its line and key but must
      // not repeat the value.
      EXPECT_EQ(f->text.find("42"), std::string::npos) << "value shown: " << f->text;
    }
    EXPECT_EQ(Undated(out.Err()), c.log) << c.name;
  }
}

TEST(Cli, ConfigurationFileIsLookedForInTheHomeDirectory) {
  Scratch_dir cwd, home;
  home.Write("quarncli.conf", "[presentation]\nwidth_limit = 44\n");
  home.Write("other.conf", "[presentation]\nwidth_limit = 45\n");
  Env_var h("HOME", home.Path());
  In_directory in(cwd.Path());
  Caught_output out;
  verbose = true;
  // An empty name stands for quarncli.conf. The working directory is an empty scratch directory,
  // so the file is found under HOME.
  auto [cfg, err] = Read_configuration_file("");
  // Reset before the first ASSERT, which returns from the test when it fails and would leave the
  // flag on for the tests that follow.
  verbose = false;
  ASSERT_EQ(err, nullptr) << err->text;
  EXPECT_EQ(cfg->Presentation.Width_limit, 44);
  EXPECT_EQ(out.Err(), "VERBOSE: config file " + home.Path() + "/quarncli.conf has been loaded\n\n");

  auto [cfg2, err2] = Read_configuration_file("other.conf");
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(cfg2->Presentation.Width_limit, 45);

  // A file in the working directory comes first.
  cwd.Write("other.conf", "[presentation]\nwidth_limit = 46\n");
  auto [cfg3, err3] = Read_configuration_file("other.conf");
  ASSERT_EQ(err3, nullptr);
  EXPECT_EQ(cfg3->Presentation.Width_limit, 46);
}

TEST(Cli, MissingConfigurationFile) {
  Scratch_dir cwd, home;
  Env_var h("HOME", home.Path());
  In_directory in(cwd.Path());
  {
    Caught_output out;
    verbose = true;
    // A bare name found in neither directory is not an error: the defaults come back (width 30),
    // and the log names the path tried under HOME.
    auto [cfg, err] = Read_configuration_file("none.conf");
    verbose = false;
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(cfg->Presentation.Width_limit, 30);
    EXPECT_EQ(Undated(out.Err()), "open " + home.Path() +
                                      "/none.conf: No such file or directory\n"
                                      "VERBOSE: no config file has been loaded\n\n");
  }
  // The same missing name with its directory spelled out is an error, and no configuration comes
  // back with it.
  auto [cfg, err] = Read_configuration_file(cwd.Path() + "/none.conf");
  EXPECT_EQ(cfg, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->text.find("No such file or directory"), std::string::npos);
  // A directory under the name is not "missing": its failure is returned.
  platform::Make_directory(cwd.Path() + "/d.conf", 0700);
  auto [cfg2, err2] = Read_configuration_file("d.conf");
  EXPECT_EQ(cfg2, nullptr);
  EXPECT_NE(err2, nullptr);
}

TEST(Cli, PasswordSources) {
  Scratch_dir dir;
  // Refusal needs both conditions, hence three files: a password with mode 0644 is refused, the
  // same password with 0600 is accepted, and 0644 without a password is accepted.
  std::string open_file = dir.Write("open.conf", "[login]\npassword = \"secret1\"\n", 0644);
  std::string private_file = dir.Write("private.conf", "[login]\npassword = \"secret1\"\n", 0600);
  std::string no_password = dir.Write("nopw.conf", "[login]\nlogin_name = \"sa\"\n", 0644);
  {
    Env_var pw("QUARN_PASSWORD", std::nullopt);
    auto [cfg, err] = Read_configuration_file(open_file);
    EXPECT_EQ(cfg, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->text.find("holds a password and others may read it (mode 0644)"), std::string::npos);
    // The refusal names the mode and the reason but must not quote the password.
    EXPECT_EQ(err->text.find("secret1"), std::string::npos);
    EXPECT_EQ(Read_configuration_file(private_file).first->Login.Password, "secret1");
    EXPECT_NE(Read_configuration_file(no_password).first, nullptr);
  }
  Caught_output out;
  {
    Env_var pw("QUARN_PASSWORD", "fromenv");
    // The private file holds secret1, so this shows the environment winning over the file; the
    // next plan shows the command line winning over both.
    EXPECT_EQ(Plan_of({"-config", private_file, "f"}).cfg.Login.Password, "fromenv");
    EXPECT_EQ(out.Err(), "");
    verbose = true;
    Plan p = Plan_of({"-config", private_file, "-P", "fromline", "f"});
    verbose = false;
    EXPECT_EQ(p.cfg.Login.Password, "fromline");
  }
  // The capture spans both plans, and the second ran with verbose on, so the checks below also
  // cover the verbose log. The password that lost, secret1, must be absent just as the one in use.
  std::string err = out.Err();
  EXPECT_NE(err.find("warning: a password on the command line can be seen by other users"),
            std::string::npos);
  EXPECT_EQ(err.find("fromline"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret1"), std::string::npos) << err;
}

TEST(Cli, ConfigModel) {
  Caught_output out;
  EXPECT_EQ(Main({"-config_model"}), 0);
  std::string m = out.Out();
  ASSERT_GT(m.size(), 2u);
  EXPECT_EQ(m.front(), '\n');
  EXPECT_EQ(m.substr(m.size() - 2), "\n\n");
  // The model decodes into the defaults, with the sa login.
  Config cfg = g_cfg_default;
  // Feeding the printed model back through the decoder keeps the two in step: a key the decoder
  // does not know would be logged and make the next check fail.
  EXPECT_EQ(Decode_configuration(m, "model", cfg), nullptr);
  EXPECT_EQ(out.Err(), "");
  EXPECT_EQ(cfg.Login.Login_name, "sa");
  EXPECT_EQ(cfg.Login.Password, "plumwire");
  EXPECT_EQ(cfg.Login.Default_database, "");
  EXPECT_EQ(cfg.Remote_server.Address, g_cfg_default.Remote_server.Address);
  EXPECT_EQ(cfg.Presentation.Width_limit, 30);
  EXPECT_TRUE(cfg.Presentation.Error_wrap);
  EXPECT_EQ(cfg.Internal.Keepalive_interval, 20);
  // Every key line: four blanks, the equals signs in one column.
  size_t column = 0;
  size_t pos = 0;
  while ((pos = m.find("\n    ", pos)) != std::string::npos) {
    size_t eq = m.find('=', pos) - pos;
    // Zero means not set yet, which no real column can be: pos is at the newline, and four blanks
    // follow it before the key. The first key line sets the column for the rest.
    if (column == 0) column = eq;
    EXPECT_EQ(eq, column) << m.substr(pos, 40);
    // Steps off the newline just matched; without this, find would return the same place forever.
    pos++;
  }
  // Still zero if no key line matched, so a model with another indentation cannot pass by skipping
  // the loop.
  EXPECT_NE(column, 0u);
}

TEST(Cli, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"-width", "abc", "f"}, "invalid value \"abc\" for flag -width: parse error"},
      {{"-width"}, "flag needs an argument: -width"},
      {{"-color=maybe"}, "invalid boolean value \"maybe\" for -color: parse error"},
      {{"-h"}, "help requested"},
      {{"--help"}, "help requested"},
  };
  for (const auto& c : cases) {
    Caught_output out;
    // Usage errors, and requests for help too, come back from Main as status 2, so they can run in
    // this process. The fatal messages tested below end the process with status 1 instead.
    EXPECT_EQ(Main(c.args), 2) << c.args[0];
    std::string err = out.Err();
    // The cause must be the first line, ahead of the usage text, and all of it goes to standard
    // error.
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_line);
    EXPECT_NE(err.find("Usage of quarncli:\n  -config string\n"), std::string::npos);
    EXPECT_NE(err.find("  -width int\n    \tcolumn width for VARBINARY and VARCHAR only (default 30)\n"),
              std::string::npos);
    // After the options, the arguments: script files, or -Q.
    EXPECT_NE(err.find("\nArguments:\n  quarncli [options] <script file> [<script file> ...]\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("  quarncli [options] -Q <query text>\n"), std::string::npos);
    EXPECT_EQ(out.Out(), "");
  }
}

TEST(CliDeathTest, FatalMessagesBeforeAnyConnection) {
  Env_var pw("QUARN_PASSWORD", std::nullopt);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The fourth case gives no login: the name is then empty, which does not count as sa.
  // Backslashes escape characters special to regular expressions, since the messages are used as
  // patterns.
  const std::vector<Case> cases = {
      {{"-noconfig"}, "no filename passed as argument\\."},
      {{"-noconfig", "-Q", "select 1", "f.sql"}, "query string cannot be passed with filename arguments\\."},
      {{"-noconfig", "-U", "bob", "-concurrent", "a", "b"}, "\"no_cf\", \"concurrent\" options can only be set by 'sa'"},
      {{"-noconfig", "-no_cf", "a"}, "options can only be set by 'sa'"},
      {{"-noconfig", "-U", "sa", "-Q", "select $x"}, "The symbol \\$ is not allowed in query string"},
      {{"-config", "/nonexistent/dir/q.conf", "a"}, "open /nonexistent/dir/q.conf: No such file or directory"},
  };
  for (const auto& c : cases) {
    // Main runs in a child process here, because it exits instead of returning. The pattern starts
    // with the client log's date and time, so a message written without them fails.
    EXPECT_EXIT(Main(c.args), testing::ExitedWithCode(1),
                std::string("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*") + c.message)
        << c.args.back();
  }
}

TEST(Cli, SaCheckLowerCasesFirst) {
  // The login is typed in capitals, yet it passes the check that refuses bob above. Comparing
  // before lower-casing would refuse it.
  Plan p = Plan_of({"-noconfig", "-U", "SA", "-no_cf", "-concurrent", "a", "b"});
  EXPECT_TRUE(p.options.No_cf);
  EXPECT_TRUE(p.concurrent);
  EXPECT_EQ(p.cfg.Login.Login_name, "sa");
}

TEST(Cli, VerboseConnectionLineHasNoPassword) {
  Caught_output out;
  verbose = true;
  Plan p = Plan_of({"-noconfig", "-U", "Sa", "-P", "hush", "-d", "DB1", "-S", "h", "f"});
  verbose = false;
  (void)p;
  std::string err = out.Err();
  EXPECT_NE(err.find("VERBOSE: no config file has been loaded\n\n"), std::string::npos);
  // The line shows the values after they are worked out, not as typed: h gains its port, and Sa
  // and DB1 are lower-cased.
  EXPECT_NE(err.find("VERBOSE: connection address: \"h:7777\", login: \"sa\", database: \"db1\"\n"),
            std::string::npos);
  EXPECT_EQ(err.find("hush"), std::string::npos);
}

}  // namespace
}  // namespace quarncli

namespace quarncli {
namespace {

TEST(OutputDeathTest, UndeliverableResultsEndTheRun) {
  // On Linux every write to /dev/full fails with "No space left on device". The redirection is
  // inside the statement, so it changes descriptor 1 of the child process only. The closing $
  // requires the message to be the last thing printed.
  EXPECT_EXIT(
      {
        int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, 1);
        Out_write("row\n");
      },
      testing::ExitedWithCode(1), "--- standard output: write: No space left on device ---\n$");
}

}  // namespace
}  // namespace quarncli
