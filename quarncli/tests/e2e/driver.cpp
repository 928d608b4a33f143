// The end-to-end driver: installs a temporary instance, starts the real
// quarn_server on a free loopback port and runs the case directory's SQL
// scripts through the real quarncli, comparing standard output, standard
// error and the exit status with the expected files (layout: README.md
// beside this file).  A second test kills the server in the middle of an
// open transaction and checks what a restart recovers.
//
// Usage: quarncli_e2e <case directory> [gtest flags]
// QUARN_E2E_UPDATE=1 rewrites the expected files from what the programs
// print, for review before a commit; never set it in CI.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_child.h"

extern char** environ;

namespace quarn_e2e {

using quarn_test::Child;
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The initial password of sa in the test instances.  No output of any
// program may ever show it.
constexpr const char* SA_PASSWORD = "e2e-Sa-pw-4417";
// Passwords that the cases use; like the one of sa, no output may show them.
const char* const CASE_PASSWORDS[] = {"ann-pw-123", "bob-pw-123", "emile-pw-1", "zed-pw-123", "plain-pw-1"};
// Bounds of every wait: generous, since the suite shares the machine.
constexpr seconds START_WAIT{90};
constexpr seconds CLIENT_WAIT{90};

std::string g_cases_dir;

std::string Self_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./x");
  return self.substr(0, self.rfind('/'));
}
std::string Client_binary() { return Self_dir() + "/quarncli"; }
std::string Server_binary() { return Self_dir() + "/../quarn_server/quarn_server"; }

// A free loopback port: bound, then released for the server to take.
uint16_t Free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

std::string Read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0600)) {
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  fs::permissions(p, mode, fs::perm_options::replace);
}

void Replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Removes the client log's "yyyy/mm/dd hh:mm:ss " from the start of every
// line that has it.
std::string Undated(const std::string& text) {
  auto is_d = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + at, end - at);
    static const char shape[] = "dddd/dd/dd dd:dd:dd ";
    bool dated = line.size() >= 20;
    for (size_t i = 0; dated && i < 20; i++)
      dated = shape[i] == 'd' ? is_d(line[i]) : line[i] == shape[i];
    out.append(dated ? line.substr(20) : line);
    at = end;
  }
  return out;
}

// The environment of every child: the test's own, without the settings
// that would change what the programs do, in the C locale (the system's
// failure texts in English), plus `extra`.
std::vector<std::string> Child_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    if (v.rfind("QUARN_", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0 ||
        v.rfind("LC_", 0) == 0 || v.rfind("LANG", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("LC_ALL=C");
  for (const auto& x : extra) {
    const std::string name = x.substr(0, x.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    env.push_back(x);
  }
  return env;
}

struct Run_result {
  std::string out, err;
  int status = -1;
};

// An instance directory under a temporary root, and its server process.
class Instance {
 public:
  Instance() {
    char tmpl[] = "/tmp/quarn_e2e_XXXXXX";
    root_ = mkdtemp(tmpl) ? std::string(tmpl) : std::string();
    dir_ = root_ + "/inst";
    home_ = root_ + "/home";
    fs::create_directory(dir_);
    fs::permissions(dir_, fs::perms(0700), fs::perm_options::replace);
    fs::create_directory(home_);
    port_ = Free_port();
    addr_ = "127.0.0.1:" + std::to_string(port_);
  }
  ~Instance() {
    server_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  const std::string& Root() const { return root_; }
  const std::string& Dir() const { return dir_; }
  const std::string& Home() const { return home_; }
  const std::string& Addr() const { return addr_; }
  std::string Server_log() { return log_ + (server_ ? server_->Err() : std::string()); }

  // Installs the instance; a failure is a fatal test failure.
  void Install() {
    Child p;
    ASSERT_TRUE(p.Start(Server_binary(),
                        {"-install", "-dir=" + dir_, "-server_default_collation=en_ci_ai",
                         "-server_default_language=en-us", "-listener_address=" + addr_},
                        Child_env({std::string("QUARN_SA_PASSWORD=") + SA_PASSWORD}), root_));
    ASSERT_EQ(p.Wait_exit(START_WAIT), 0) << p.Err();
    log_ += p.Err();
  }

  // Starts the server and waits (bounded) until it serves.
  void Start() {
    server_ = std::make_unique<Child>();
    ASSERT_TRUE(server_->Start(Server_binary(), {"-dir", dir_}, Child_env({"ASAN_OPTIONS=detect_leaks=0"}), root_));
    ASSERT_TRUE(server_->Wait_err("parameter READ_TIMEOUT = ", START_WAIT)) << server_->Err();
  }

  // Stops the server with SIGTERM and checks its clean exit.
  void Stop() {
    if (!server_) return;
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait_exit(START_WAIT), 0) << server_->Err();
    EXPECT_NE(server_->Err().find("server has been shutdown normally.\n"), std::string::npos) << server_->Err();
    log_ += server_->Err();
    server_.reset();
  }

  // Waits for the server to end by itself, with the status `want`.
  void Wait_server_exit(int want) {
    EXPECT_EQ(server_->Wait_exit(START_WAIT), want) << server_->Err();
    log_ += server_->Err();
    server_.reset();
  }

  // Kills the server with SIGKILL: nothing of it runs after this.
  void Kill() {
    server_->Signal(SIGKILL);
    EXPECT_EQ(server_->Wait_exit(START_WAIT), 128 + SIGKILL);
    log_ += server_->Err();
    server_.reset();
  }

  // Starts the client with `args` in `cwd`; `env` entries are added to the
  // children's environment, after the sa password and the empty home.
  std::unique_ptr<Child> Start_client(const std::vector<std::string>& args, const std::string& cwd,
                                      const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{std::string("QUARN_PASSWORD=") + SA_PASSWORD, "HOME=" + home_};
    all.insert(all.end(), env.begin(), env.end());
    auto c = std::make_unique<Child>();
    EXPECT_TRUE(c->Start(Client_binary(), args, Child_env(all), cwd));
    return c;
  }

  Run_result Run_client(const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env = {}) {
    auto c = Start_client(args, cwd, env);
    Run_result r;
    r.status = c->Wait_exit(CLIENT_WAIT);
    r.out = c->Out();
    r.err = c->Err();
    return r;
  }

  // Runs a query text as sa and returns its standard output; any failure
  // of the client fails the test.
  std::string Query(const std::string& text) {
    Run_result r = Run_client({"-noconfig", "-S", addr_, "-U", "sa", "-Q", text}, root_);
    EXPECT_EQ(r.status, 0) << text << "\n" << r.err;
    EXPECT_EQ(Undated(r.err).find("\n<"), std::string::npos) << "an error came back:\n" << r.err;
    return r.out;
  }

 private:
  std::string root_, dir_, home_, addr_;
  uint16_t port_ = 0;
  std::unique_ptr<Child> server_;
  std::string log_;
};

// ---------------------------------------------------------------------
// The case directory.

struct Case {
  std::string area;  // directory below the case directory
  std::string name;  // file name without ".sql"
  fs::path Base() const { return fs::path(g_cases_dir) / area / name; }
  fs::path File(const std::string& ext) const { return fs::path(Base().string() + ext); }
  std::string Label() const { return area + "/" + name; }
};

std::vector<Case> g_cases;

void Discover_cases() {
  std::vector<Case> found;
  std::error_code ec;
  for (const auto& area : fs::directory_iterator(g_cases_dir, ec)) {
    if (!area.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(area.path())) {
      const std::string file = f.path().filename().string();
      if (f.path().extension() != ".sql" || file.find(".hold.") != std::string::npos) continue;
      found.push_back({area.path().filename().string(), f.path().stem().string()});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Case& a, const Case& b) { return std::tie(a.area, a.name) < std::tie(b.area, b.name); });
  g_cases = std::move(found);
}

bool Updating() {
  const char* u = std::getenv("QUARN_E2E_UPDATE");
  return u && std::string(u) == "1";
}

class E2e_case : public ::testing::TestWithParam<Case> {
 protected:
  // One instance and one server for every case; the lock manager ticks
  // every 200 ms and a lock waits 25 ticks (5 s), so that a lock time-out
  // shows within a case, and a batch text may hold 4000 bytes.
  static void SetUpTestSuite() {
    inst_ = new Instance();
    inst_->Install();
    inst_->Start();
    inst_->Query(
        "ALTER SERVER PARAMETER SET server_lock_ticker_interval = 200\n"
        "ALTER SERVER PARAMETER SET server_lock_timeout_ticks_count = 25\n"
        "ALTER SERVER PARAMETER SET server_batch_text_max_size = 4000");
    inst_->Stop();
    inst_->Start();
    scratch_ = inst_->Root() + "/scratch";
    fs::create_directory(scratch_);
  }
  static void TearDownTestSuite() {
    inst_->Stop();
    const std::string log = inst_->Server_log();
    EXPECT_EQ(log.find(SA_PASSWORD), std::string::npos) << "the password reached the server log";
    for (const char* pw : CASE_PASSWORDS) EXPECT_EQ(log.find(pw), std::string::npos) << pw << " reached the server log";
    delete inst_;
    inst_ = nullptr;
  }

  // The values that differ from run to run, and the names under which the
  // expected files hold them.
  std::vector<std::pair<std::string, std::string>> Placeholders() const {
    return {{"${DUMPDIR}", inst_->Dir() + "/dumpdir"}, {"${SCRATCH}", scratch_}, {"${HOME}", inst_->Home()}, {"${BADADDR}", bad_addr_}, {"${ADDR}", inst_->Addr()},
            {"${SA_PASSWORD}", SA_PASSWORD}};
  }
  std::string Expand(std::string s) const {
    for (const auto& [name, value] : Placeholders()) Replace_all(s, name, value);
    return s;
  }
  // The reverse: actual values back to their names (the password never:
  // it must not appear at all).
  std::string Normalise(std::string s) const {
    for (const auto& [name, value] : Placeholders())
      if (name != "${SA_PASSWORD}") Replace_all(s, value, name);
    return s;
  }

  // The lines of an optional list file, expanded; '#' lines and blank
  // lines are skipped.
  std::vector<std::string> List_file(const fs::path& p) const {
    std::vector<std::string> out;
    if (!fs::exists(p)) return out;
    for (auto& line : Lines(Read_file(p))) {
      if (line.empty() || line[0] == '#') continue;
      out.push_back(Expand(line));
    }
    return out;
  }

  // Compares `actual` with the expected file.  In update mode the file is
  // rewritten when it exists or is required, and made for a new case
  // (`fresh`: one without its .out yet) when there is something to hold.
  void Compare(const fs::path& expected_file, const std::string& actual, const std::string& what,
               bool required, bool fresh = false) {
    if (Updating()) {
      if (required || fs::exists(expected_file) || (fresh && !actual.empty()))
        Write_file(expected_file, actual, fs::perms(0644));
      return;
    }
    if (!fs::exists(expected_file)) {
      EXPECT_FALSE(required) << expected_file << " is missing";
      return;
    }
    const std::string want = Read_file(expected_file);
    if (actual == want) return;
    const auto a = Lines(actual), w = Lines(want);
    size_t i = 0;
    while (i < a.size() && i < w.size() && a[i] == w[i]) i++;
    ADD_FAILURE() << what << " differs from " << expected_file.string() << " at line " << i + 1
                  << "\n  expected: " << (i < w.size() ? w[i] : "(end)")
                  << "\n  actual:   " << (i < a.size() ? a[i] : "(end)") << "\n--- actual " << what
                  << " ---\n" << actual << "--- end ---";
  }

  static Instance* inst_;
  static std::string scratch_;
  std::string bad_addr_ = "127.0.0.1:" + std::to_string(Free_port());
};

Instance* E2e_case::inst_ = nullptr;
std::string E2e_case::scratch_;

TEST_P(E2e_case, Runs) {
  const Case& c = GetParam();
  const std::string cwd = (fs::path(g_cases_dir) / c.area).string();
  const std::string script = c.name + ".sql";
  const bool fresh = !fs::exists(c.File(".out"));

  // A configuration file of the case, copied with the mode its first
  // line names ("# mode 0644"), else 0600.
  if (fs::exists(c.File(".conf"))) {
    const std::string text = Expand(Read_file(c.File(".conf")));
    unsigned mode = 0600;
    if (text.rfind("# mode ", 0) == 0) mode = static_cast<unsigned>(std::stoul(text.substr(7, 4), nullptr, 8));
    Write_file(fs::path(scratch_) / (c.name + ".conf"), text, fs::perms(mode));
  }

  std::vector<std::string> args = List_file(c.File(".args"));
  if (!fs::exists(c.File(".args"))) args = {"-noconfig", "-S", inst_->Addr(), "-U", "sa", script};
  const std::vector<std::string> env = List_file(c.File(".env"));

  // The holding session: it runs first and prints HOLDING once it holds
  // what the case needs held; the case starts only then.
  std::unique_ptr<Child> hold;
  if (fs::exists(c.File(".hold.sql"))) {
    hold = inst_->Start_client({"-noconfig", "-S", inst_->Addr(), "-U", "sa", c.name + ".hold.sql"}, cwd);
    ASSERT_TRUE(hold->Wait_out("HOLDING\n", CLIENT_WAIT)) << hold->Out() << hold->Err();
  }

  Run_result r = inst_->Run_client(args, cwd, env);
  ASSERT_NE(r.status, -1) << "the client did not end in time\n" << r.out << r.err;
  EXPECT_EQ(r.out.find(SA_PASSWORD), std::string::npos) << "the password was printed";
  EXPECT_EQ(r.err.find(SA_PASSWORD), std::string::npos) << "the password was logged";
  for (const char* pw : CASE_PASSWORDS) {
    EXPECT_EQ(r.out.find(pw), std::string::npos) << pw << " was printed";
    EXPECT_EQ(r.err.find(pw), std::string::npos) << pw << " was logged";
  }

  Compare(c.File(".out"), Normalise(r.out), "standard output", true);
  Compare(c.File(".err"), Normalise(Undated(r.err)), "standard error", false, fresh);
  // Without an expected standard error, no error from the server may
  // show in it (an error entry's text starts a line with "<").
  if (!fs::exists(c.File(".err")) && !Updating()) {
    const std::string undated = "\n" + Undated(r.err);
    EXPECT_EQ(undated.find("\n<"), std::string::npos) << "an error came back:\n" << r.err;
  }
  const fs::path status_file = c.File(".status");
  if (Updating()) {
    if (r.status != 0) Write_file(status_file, std::to_string(r.status) + "\n", fs::perms(0644));
    else if (fs::exists(status_file)) fs::remove(status_file);
  } else {
    const int want = fs::exists(status_file) ? std::stoi(Read_file(status_file)) : 0;
    EXPECT_EQ(r.status, want) << "exit status";
  }

  if (hold) {
    const int st = hold->Wait_exit(CLIENT_WAIT);
    EXPECT_EQ(st, 0) << hold->Out() << hold->Err();
    Compare(c.File(".hold.out"), Normalise(hold->Out()), "standard output of the holding session", false, fresh);
  }
}

std::string Case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string n = info.param.area + "_" + info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, E2e_case, ::testing::ValuesIn(g_cases), Case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(E2e_case);

// ---------------------------------------------------------------------
// Crash recovery through the real programs.

TEST(E2e_crash, CommittedRowsSurviveSigkillAndUncommittedOnesDoNot) {
  Instance inst;
  inst.Install();
  inst.Start();
  const std::string cwd = inst.Root();

  // Committed work: autocommit inserts, an explicit transaction, an update
  // and a delete, each committed before the crash.
  Write_file(cwd + "/commit.sql",
             "CREATE DATABASE crash\nGO\n"
             "USE crash\nCREATE TABLE t (id INT NOT NULL PRIMARY KEY, v VARCHAR(20))\nGO\n"
             "USE crash\nINSERT INTO t VALUES (1, 'one'), (2, 'two')\nINSERT INTO t VALUES (3, 'three')\nGO\n"
             "USE crash\nBEGIN TRANSACTION\nINSERT INTO t VALUES (4, 'four')\nUPDATE t SET v = 'TWO' WHERE id = 2\n"
             "DELETE FROM t WHERE id = 3\nCOMMIT TRANSACTION\nGO\n"
             // Many pages and an index: 5000 rows in one transaction, then
             // every tenth row deleted, committed by its statement.
             "USE crash\nCREATE TABLE big (id INT NOT NULL PRIMARY KEY, k INT NOT NULL, pad VARCHAR(200))\n"
             "CREATE INDEX ix_big_k ON big (k)\nGO\n"
             "USE crash\nSET NOCOUNT ON\nDECLARE @i INT = 0\nBEGIN TRANSACTION\nWHILE @i < 5000\nBEGIN\n"
             "  INSERT INTO big VALUES (@i, (@i * 7919) % 5000, REPLICATE('p', 150) + CAST(@i AS VARCHAR(10)))\n"
             "  SET @i = @i + 1\nEND\nCOMMIT TRANSACTION\nDELETE FROM big WHERE id % 10 = 0\nGO\n");
  Run_result committed = inst.Run_client({"-noconfig", "-S", inst.Addr(), "-U", "sa", "commit.sql"}, cwd);
  ASSERT_EQ(committed.status, 0) << committed.err;
  ASSERT_EQ(Undated(committed.err).find("\n<"), std::string::npos) << committed.err;

  // The open transaction: its marker arrives with the end of its batch;
  // then the session waits in SLEEP, its changes in its write cache only.
  Write_file(cwd + "/open.sql",
             "USE crash\nBEGIN TRANSACTION\nINSERT INTO t VALUES (5, 'five'), (6, 'six')\n"
             "UPDATE t SET v = 'ONE' WHERE id = 1\nDELETE FROM t WHERE id = 4\n"
             "UPDATE big SET pad = 'changed' WHERE id < 2500\nDELETE FROM big WHERE id >= 4000 OR k = 1234\n"
             "INSERT INTO big SELECT id + 10000, k, 'new' FROM big WHERE id < 100\nPRINT 'MARKER'\nGO\n"
             "SLEEP 120\nGO\n");
  auto open = inst.Start_client({"-noconfig", "-S", inst.Addr(), "-U", "sa", "open.sql"}, cwd);
  ASSERT_TRUE(open->Wait_out("MARKER\n", CLIENT_WAIT)) << open->Out() << open->Err();

  inst.Kill();
  // The client sees its connection end: a fatal message, status 1.
  EXPECT_EQ(open->Wait_exit(CLIENT_WAIT), 1) << open->Err();

  inst.Start();
  EXPECT_EQ(inst.Query("USE crash\nSELECT id, v FROM t ORDER BY id"),
            "id         |v                   |\n"
            "-----------+--------------------+\n"
            "          1|one                 |\n"
            "          2|TWO                 |\n"
            "          4|four                |\n"
            "\n(3 row(s) affected)\n\n");
  EXPECT_EQ(inst.Query("USE crash\nSELECT COUNT(*) AS n, SUM(k) AS sk, MAX(id) AS hi FROM big"),
            "n          |sk                  |hi         |\n"
            "-----------+--------------------+-----------+\n"
            "       4500|            11250000|       4999|\n"
            "\n(1 row(s) affected)\n\n");
  EXPECT_EQ(inst.Query("USE crash\nSELECT COUNT(*) AS n FROM big WHERE pad = 'changed'"),
            "n          |\n-----------+\n          0|\n\n(1 row(s) affected)\n\n");
  // Through the index: a row the open transaction deleted is back, a row
  // deleted by a committed statement is not.
  EXPECT_EQ(inst.Query("USE crash\nSELECT id, k FROM big WHERE k = 1234\nSELECT id, k FROM big WHERE k = 2000"),
            "id         |k          |\n-----------+-----------+\n        886|       1234|\n\n(1 row(s) affected)\n\n"
            "id         |k          |\n-----------+-----------+\n\n(0 row(s) affected)\n\n");
  // The recovered table takes new rows and keeps them across a clean stop.
  inst.Query("USE crash\nINSERT INTO t VALUES (5, 'again')");
  inst.Stop();
  inst.Start();
  EXPECT_EQ(inst.Query("USE crash\nSELECT COUNT(*) AS n FROM t"),
            "n          |\n-----------+\n          4|\n\n(1 row(s) affected)\n\n");
  inst.Stop();
}

// ---------------------------------------------------------------------
// The read time-out and the client's keepalive requests.

TEST(E2e_keepalive, KeepaliveRequestsKeepALongBatchAliveAndSilenceEndsIt) {
  Instance inst;
  inst.Install();
  inst.Start();
  inst.Query("ALTER SERVER PARAMETER SET server_read_timeout = 3");
  inst.Stop();
  inst.Start();

  // Both sessions sleep past the 3-second read time-out; the first sends a
  // keepalive every second, the second sends nothing before its sleep's
  // next check (every 5 seconds) finds it cancelled.
  const std::vector<std::string> common{"-noconfig", "-S", inst.Addr(), "-U", "sa"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = common;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  auto kept = inst.Start_client(with({"-keepalive_interval", "1", "-Q", "SLEEP 4 PRINT 'awake'"}), inst.Root());
  auto silent = inst.Start_client(with({"-Q", "SLEEP 8 PRINT 'not reached'"}), inst.Root());

  EXPECT_EQ(kept->Wait_exit(CLIENT_WAIT), 0) << kept->Err();
  EXPECT_EQ(kept->Out(), "awake\n");
  EXPECT_EQ(Undated(kept->Err()), "--- executing batch <query string>:1 ---\nreturn code: 0\n\n");

  EXPECT_EQ(silent->Wait_exit(CLIENT_WAIT), 0) << silent->Err();
  EXPECT_EQ(silent->Out(), "");
  EXPECT_EQ(Undated(silent->Err()),
            "--- executing batch <query string>:1 ---\n"
            "1:1 [ERROR_GENERAL/ERROR_CANCEL_BY_TIMEOUT/ERROR_SESSION_ABORT/127]\n"
            "<No message received during 3 seconds, read timeout has expired. Session is terminated.>\n"
            "error state 127: stop processing subsequent batches in this file.\n"
            "return code: -1\n\n");
  inst.Stop();
}

// ---------------------------------------------------------------------
// SHUTDOWN from a client.

TEST(E2e_shutdown, ShutdownByAClientStopsTheServerAndTheDataStays) {
  Instance inst;
  inst.Install();
  inst.Start();
  inst.Query("CREATE DATABASE sd");
  inst.Query("USE sd\nCREATE TABLE t (id INT NOT NULL PRIMARY KEY)");
  inst.Query("USE sd\nINSERT INTO t VALUES (1), (2)");

  Run_result r = inst.Run_client({"-noconfig", "-S", inst.Addr(), "-U", "sa", "-Q", "PRINT 'going'\nSHUTDOWN"},
                                 inst.Root());
  EXPECT_EQ(r.out, "going\nserver is being shutdown...\nserver has been shutdown normally.\n");
  // The server ends its process inside the batch: the client meets the
  // end of the stream before the end of the batch, a fatal failure.
  EXPECT_EQ(Undated(r.err), "--- executing batch <query string>:1 ---\n--- EOF ---\n");
  EXPECT_EQ(r.status, 1);
  inst.Wait_server_exit(0);

  inst.Start();
  EXPECT_EQ(inst.Query("USE sd\nSELECT COUNT(*) AS n FROM t"),
            "n          |\n-----------+\n          2|\n\n(1 row(s) affected)\n\n");
  inst.Stop();
}

}  // namespace
}  // namespace quarn_e2e

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <case directory> [gtest flags]\n", argv[0]);
    return 2;
  }
  quarn_e2e::g_cases_dir = argv[1];
  quarn_e2e::Discover_cases();
  if (quarn_e2e::g_cases.empty()) {
    std::fprintf(stderr, "no case found under %s\n", argv[1]);
    return 1;
  }
  // The case directory is not a gtest flag.
  for (int i = 1; i + 1 < argc; i++) argv[i] = argv[i + 1];
  argc--;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
