// BACKUP and RESTORE through the server process and real clients.
//
// BACKUP DATABASE while other sessions commit: eight clients insert single
// rows in autocommit (each batch a commit that gives its locks back before
// its pages reach the table files) into a table with two indexes, while a
// ninth backs the database up again and again.  Every archive must hold
// one committed state: its base table and both indexes count the same
// rows (read by Python from each archive; a few archives restored and
// counted through the indexes as well).  How the sessions interleave is up
// to the machine; what is asserted is not: a bounded number of archives,
// each checked.  A watchdog kills the server if the run does not end in
// time.
//
// RESTORE of logins whose values no statement could store: refused, or
// stored as CREATE LOGIN stores them; the login works and the server
// starts again on the instance.
//
// RESTORE of a database whose users' logins name a default database that
// is gone (dropped or renamed after the login named it, or left on another
// machine): onto itself, onto another name, onto a fresh instance, over
// logins that are still there, and WITH NO_USER.
//
// RESTORE stopped in the middle, onto a fresh instance: the archive's 40
// logins are all disabled, and the restore is stopped after the server
// said it made the n-th of them, for n of a seeded spread (the client's
// connection dropped, a cancel request, or kill -9 of the server).  Every
// login it made is disabled, and the source password does not log in.
//
// Readers while RESTORE, RESTORE WITH REPLACE and DROP DATABASE replace or
// remove their table's database: a reader parsed while the statement waits
// for a session that holds the database, queued behind it, gets the new
// count (or, after the drop, a plain error); readers looping all the while
// get the old count, the new one, or a plain error, never the
// corrupted-table error.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "platform/test_child.h"
#include "platform/test_wait.h"
#include "quarn_server/tests/sql_client.h"
#include "quarnlib/tcp.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr int WRITERS = 8;
constexpr int ARCHIVES = 60;
constexpr auto WATCHDOG = 240s;

class Backup_restore : public quarn_server_test::Sql_server_test {};

// "COUNT(*)" of one query, or the answer described when it is not one
// count.
std::string Count(quarnlib::Session& s, const std::string& query) {
  const Result r = Run_batch_text(s, query);
  if (!r.broken.empty() || !r.errors.empty() || r.sets.size() != 1 || r.sets[0].size() != 1)
    return "bad answer: " + r.Describe();
  return r.sets[0][0][0];
}

// Threads that end with the test, however it ends (a failed assertion
// returns early): told to stop, then joined.
struct Joined_threads {
  std::function<void()> stop;
  std::vector<std::thread> threads;
  ~Joined_threads() {
    stop();
    for (auto& t : threads) t.join();
  }
};

TEST_F(Backup_restore, Archives_hold_one_committed_state_while_writers_commit) {
  Server_process p;
  Start(p);
  // Kills the server if the run hangs, so that the test fails instead.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Joined_threads watchdog{[&] {
    {
      std::lock_guard lk(mu);
      done = true;
    }
    cv.notify_all();
  }, {}};
  watchdog.threads.emplace_back([&] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, WATCHDOG, [&] { return done; })) p.Signal(SIGKILL);
  });
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE bk");
    Expect_ok(*s, "CREATE TABLE bk..t (id INT NOT NULL PRIMARY KEY, v VARCHAR(40), x INT)");
    Expect_ok(*s, "CREATE INDEX ix_v ON bk..t (v)");
    Expect_ok(*s, "CREATE INDEX ix_x ON bk..t (x)");
  }

  std::atomic<bool> stop{false};
  std::vector<std::string> faults(WRITERS);
  Joined_threads writers{[&] { stop.store(true); }, {}};
  for (int w = 0; w < WRITERS; ++w) {
    writers.threads.emplace_back([&, w] {
      auto s = Login("bk");
      if (!s) {
        faults[w] = "no login";
        return;
      }
      for (int n = 0; !stop.load(); ++n) {
        const int id = w * 1000000 + n;
        // One INSERT alone in its batch: the commit that flushes after its
        // locks are given back.
        const Result r = Run_batch_text(*s, "INSERT INTO t VALUES (" + std::to_string(id) + ", 'w" +
                                                std::to_string(w) + "-" + std::to_string(n) + "', " +
                                                std::to_string(n % 97) + ")");
        if (!r.broken.empty() || !r.errors.empty()) {
          faults[w] = r.Describe();
          return;
        }
      }
    });
  }
  std::vector<std::string> backup_errors;
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < ARCHIVES; ++i) {
      const Result r = Run_batch_text(*s, "BACKUP DATABASE bk TO DISK = 'c" + std::to_string(i) + ".bak'");
      if (!r.broken.empty() || !r.errors.empty()) backup_errors.push_back(r.Describe());
    }
  }
  stop.store(true);
  for (auto& t : writers.threads) t.join();
  writers.threads.clear();
  for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(faults[w], "") << "writer " << w;
  EXPECT_TRUE(backup_errors.empty()) << backup_errors.front();

  // Every archive read by Python's tarfile: the rows that the table-info
  // pages of the base table and its two indexes count.
  {
    quarn_test::Child c;
    const char* script = R"(
import sys, tarfile
for f in sys.argv[1:]:
    counts = []
    with tarfile.open(f, 'r:gz') as t:
        for m in t.getmembers():
            last = m.name.rsplit('\\', 1)[-1]
            if last == 'base' or (last.startswith('index') and last != 'index2file'):
                d = t.extractfile(m).read()
                counts.append(int.from_bytes(d[16384 + 5538:16384 + 5546], 'little'))
    print(' '.join(str(n) for n in counts))
)";
    std::vector<std::string> args{"-c", script};
    for (int i = 0; i < ARCHIVES; ++i) args.push_back(inst_ + "/dumpdir/c" + std::to_string(i) + ".bak");
    ASSERT_TRUE(c.Start("/usr/bin/python3", args, {"PATH=/usr/bin:/bin"}, ""));
    ASSERT_EQ(0, c.Wait_exit(std::chrono::seconds(120))) << c.Err();
    const std::string out = c.Out();
    size_t at = 0;
    int64_t last = -1;
    for (int i = 0; i < ARCHIVES; ++i) {
      SCOPED_TRACE("archive " + std::to_string(i));
      const size_t nl = out.find('\n', at);
      ASSERT_NE(nl, std::string::npos) << out;
      const std::string line = out.substr(at, nl - at);
      at = nl + 1;
      int64_t base = -1, ix1 = -1, ix2 = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld %ld", &base, &ix1, &ix2), 3) << line;
      EXPECT_EQ(ix1, base) << line;
      EXPECT_EQ(ix2, base) << line;
      EXPECT_GE(base, last);  // later archives hold no fewer rows
      last = base;
    }
  }

  // A few of them restored under another name and counted three ways.
  auto s = Login();
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < ARCHIVES; i += ARCHIVES / 4) {
    SCOPED_TRACE("archive " + std::to_string(i));
    const Result r =
        Run_batch_text(*s, "RESTORE DATABASE chk FROM DISK = 'c" + std::to_string(i) + ".bak' WITH REPLACE");
    ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
    const std::string base = Count(*s, "SELECT COUNT(*) FROM chk..t");
    EXPECT_EQ(Count(*s, "SELECT COUNT(*) FROM chk..t WITH (INDEX(ix_v)) WHERE v >= ''"), base);
    EXPECT_EQ(Count(*s, "SELECT COUNT(*) FROM chk..t WITH (INDEX(ix_x)) WHERE x >= 0"), base);
  }
  s.reset();
  watchdog.stop();
  watchdog.threads.front().join();
  watchdog.threads.clear();
  Stop(p);
}

// dumpdir/<to> from dumpdir/<from>: the first login line's
// default_language replaced by `language` (Python's tarfile and gzip).
void With_language(const std::string& dumpdir, const std::string& from, const std::string& to,
                   const std::string& language) {
  quarn_test::Child c;
  const char* script = R"(
import gzip, io, sys, tarfile
src, dst, language = sys.argv[1], sys.argv[2], sys.argv[3].encode()
out = io.BytesIO()
with tarfile.open(src, 'r:gz') as t, tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT) as w:
    for m in t.getmembers():
        d = t.extractfile(m).read()
        if m.name.endswith('\\logins'):
            head, rest = d.split(b'default_language:[', 1)
            d = head + b'default_language:[' + language + rest[rest.index(b']'):]
        info = tarfile.TarInfo(m.name); info.size = len(d); info.mode = 0o660
        w.addfile(info, io.BytesIO(d))
open(dst, 'wb').write(gzip.compress(out.getvalue(), mtime=0))
)";
  ASSERT_TRUE(c.Start("/usr/bin/python3", {"-c", script, dumpdir + from, dumpdir + to, language},
                      {"PATH=/usr/bin:/bin"}, ""));
  ASSERT_EQ(0, c.Wait_exit(std::chrono::seconds(60))) << c.Err();
}

TEST_F(Backup_restore, Login_languages_are_refused_or_normalised_and_the_server_starts_again) {
  Server_process p;
  Start(p);
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE lv");
    Expect_ok(*s, "CREATE LOGIN lvl WITH PASSWORD = 'Lv-secret#1', DEFAULT_DATABASE = lv");
    Expect_ok(*s, "USE lv CREATE USER lvl FOR LOGIN lvl USE trashdb");
    Expect_ok(*s, "BACKUP DATABASE lv TO DISK = 'lv.bak'");
    // The login comes back from the archive only.
    Expect_ok(*s, "DROP DATABASE lv");
    Expect_ok(*s, "DROP LOGIN lvl");
  }
  const std::string dumpdir = inst_ + "/dumpdir/";
  struct Case {
    const char* language;
    const char* error;  // "" when it is restored
  } const cases[] = {
      {"xx-yy", "RESTORE: backup file section \"quarnbackup\\logins\": line 1: no language xx-yy"},
      {"", "RESTORE: backup file section \"quarnbackup\\logins\": line 1: no language "},
      {"deutsch", ""},
  };
  auto s = Login();
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string file = std::string("lv_") + c.language + ".bak";
    With_language(dumpdir, "lv.bak", file, c.language);
    const Result r = Run_batch_text(*s, "RESTORE DATABASE lv FROM DISK = '" + file + "'");
    ASSERT_TRUE(r.broken.empty()) << r.broken;
    if (*c.error) {
      ASSERT_EQ(r.errors.size(), 1u) << r.Describe();
      EXPECT_EQ(r.errors[0].Text().substr(0, std::string(c.error).size()), c.error) << r.Describe();
    } else {
      EXPECT_TRUE(r.errors.empty()) << r.Describe();
    }
  }
  s.reset();
  // The login's batches run, under the language as CREATE LOGIN names it.
  auto language_of_lvl = [&] {
    auto [l, f] = quarnlib::Connect(addr_, "lvl", "Lv-secret#1", "", {}, 0);
    if (!l) return "no login: " + platform::Perr_text(f);
    const Result r = Run_batch_text(*l, "SELECT @@LANGUAGE");
    if (!r.errors.empty() || r.sets.size() != 1 || r.sets[0].size() != 1) return r.Describe();
    return r.sets[0][0][0];
  };
  EXPECT_EQ(language_of_lvl(), "de-DE");
  Stop(p);
  Server_process again;
  Start(again);
  EXPECT_EQ(language_of_lvl(), "de-DE");
  Stop(again);
}

// The one value of a query, or the answer described when it is not one
// value (an error included).
std::string Value(quarnlib::Session& s, const std::string& query) {
  const Result r = Run_batch_text(s, query);
  if (!r.broken.empty() || !r.errors.empty() || r.sets.size() != 1 || r.sets[0].size() != 1 ||
      r.sets[0][0].size() != 1)
    return "bad answer: " + r.Describe();
  return r.sets[0][0][0];
}

// The name of the message of the first error of a batch, or the answer
// described when there is none.
std::string Refusal(quarnlib::Session& s, const std::string& batch) {
  const Result r = Run_batch_text(s, batch);
  return r.errors.empty() ? "no error: " + r.Describe() : r.errors[0].Message();
}

// The texts a SHOW TEMPLATE listing sends, sorted (the framing's empty and
// count lines left out).
std::vector<std::string> Listing(quarnlib::Session& s, const std::string& batch) {
  const Result r = Run_batch_text(s, batch);
  if (!r.broken.empty() || !r.errors.empty()) return {"bad answer: " + r.Describe()};
  std::vector<std::string> out;
  for (const std::string& m : r.messages)
    if (!m.empty() && m[0] != '\n') out.push_back(m);
  std::sort(out.begin(), out.end());
  return out;
}

// A second instance, fresh from -install (the second machine), removed
// with its directory when the test ends.
struct Fresh_instance {
  std::string root, inst, addr;
  uint16_t port = 0;
  Fresh_instance() { quarn_server_test::Install_instance(root, inst, addr, port); }
  ~Fresh_instance() {
    if (!root.empty()) (void)platform::Remove_all(root);
  }
};

// An archive of one instance's dumpdir copied into another's.
void Copy_archive(const std::string& from_inst, const std::string& to_inst, const std::string& name) {
  auto [bytes, rerr] = platform::Read_whole_file(from_inst + "/dumpdir/" + name);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(platform::Write_whole_file(to_inst + "/dumpdir/" + name, bytes));
}

// Each case backs up database d<N> (table t of 300 rows with an index,
// table pub of 3; users u<N> of login l<N>, a member of role readers, and
// v<N> of login k<N>; SELECT on t to readers, INSERT on t to u<N>, SELECT
// on t denied to v<N>, SELECT on pub to public).  l<N>'s default database
// o<N> is dropped or renamed before the backup; k<N>'s is d<N>.
TEST_F(Backup_restore, Logins_whose_default_database_is_gone_are_restored) {
  Server_process p;
  Start(p);
  Fresh_instance fresh_instance;
  const std::string &fresh_inst = fresh_instance.inst, &fresh_addr = fresh_instance.addr;
  if (HasFatalFailure()) return;
  Server_process fresh;
  fresh.Start({"-dir", fresh_inst});
  ASSERT_TRUE(fresh.Wait_for("parameter READ_TIMEOUT = ")) << fresh.Err();

  auto connect = [](const std::string& addr, const std::string& login, const std::string& password,
                    const std::string& database) {
    return quarnlib::Connect(addr, login, password, database, {}, 0).first;
  };

  enum Default_gone { DROPPED, RENAMED };
  enum Onto { HERE_LOGINS_GONE, HERE_LOGINS_KEPT, FRESH };
  struct Case {
    const char* name;
    Default_gone gone;
    Onto onto;
    const char* target;  // "d", "e" or "o", followed by N
    const char* options;
    // After the restore, with N for the case's number: l<N>'s and k<N>'s
    // default databases ("" for no login), the messages on logins in
    // their order, and those on permissions in any order.
    const char* l_default;
    const char* k_default;
    std::vector<std::string> login_messages;
    std::vector<std::string> permission_messages;
  };
  const std::string l_made = "Created login [lN] for user [uN].", k_made = "Created login [kN] for user [vN].";
  const std::string l_trashdb = "Login [lN]: default database [oN] not found, trashdb set instead.";
  const std::string k_trashdb = "Login [kN]: default database [dN] not found, trashdb set instead.";
  auto passed_over = [](const char* principal) {
    return std::string("Permissions of [") + principal +
           "] on table [dN].[dbo].[t] passed over: no user or role of that name restored.";
  };
  const Case cases[] = {
      {"dropped, onto itself", DROPPED, HERE_LOGINS_GONE, "d", "", "trashdb", "dN", {l_made, l_trashdb, k_made}, {}},
      {"renamed, onto itself", RENAMED, HERE_LOGINS_GONE, "d", "", "trashdb", "dN", {l_made, l_trashdb, k_made}, {}},
      // k<N>'s default database is the archive's name, gone from here.
      {"dropped, onto another name", DROPPED, HERE_LOGINS_GONE, "e", "WITH REPLACE", "trashdb", "trashdb",
       {l_made, l_trashdb, k_made, k_trashdb}, {}},
      {"dropped, onto a fresh instance", DROPPED, FRESH, "d", "", "trashdb", "dN", {l_made, l_trashdb, k_made}, {}},
      // Restored under the name l<N>'s default database had: it is l<N>'s
      // again.
      {"renamed, onto a fresh instance under the old name", RENAMED, FRESH, "o", "WITH REPLACE", "oN", "trashdb",
       {l_made, k_made, k_trashdb}, {}},
      // The logins there keep their own passwords and defaults (l<N>'s
      // default database is still the missing one), and no message
      // names them.
      {"dropped, logins still there", DROPPED, HERE_LOGINS_KEPT, "d", "", "oN", "dN", {}, {}},
      {"no user, onto a fresh instance", DROPPED, FRESH, "d", "WITH NO_USER", "", "", {},
       {passed_over("readers"), passed_over("uN"), passed_over("vN")}},
  };
  auto sa = Login();
  ASSERT_NE(sa, nullptr);
  auto fresh_sa = connect(fresh_addr, "sa", PASSWORD, "");
  ASSERT_NE(fresh_sa, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i);
    auto numbered = [&](std::string text) {
      for (size_t at = 0; (at = text.find('N', at)) != std::string::npos; at += n.size()) text.replace(at, 1, n);
      return text;
    };
    const std::string d = "d" + n, o = "o" + n, l = "l" + n, k = "k" + n, u = "u" + n, v = "v" + n;
    const std::string l_pw = "L-secret#" + n, k_pw = "K-secret#" + n;
    Expect_ok(*sa, "CREATE DATABASE " + o + " CREATE DATABASE " + d);
    Expect_ok(*sa, "CREATE LOGIN " + l + " WITH PASSWORD = '" + l_pw + "', DEFAULT_DATABASE = " + o);
    Expect_ok(*sa, "CREATE LOGIN " + k + " WITH PASSWORD = '" + k_pw + "', DEFAULT_DATABASE = " + d);
    Expect_ok(*sa, "USE " + d + " CREATE USER " + u + " FOR LOGIN " + l + " CREATE USER " + v + " FOR LOGIN " + k +
                       " CREATE ROLE readers USE trashdb");
    Expect_ok(*sa, "USE " + d + " ALTER ROLE readers ADD MEMBER " + u + " USE trashdb");
    Expect_ok(*sa, "CREATE TABLE " + d + "..t (id INT NOT NULL PRIMARY KEY, v VARCHAR(20))");
    Expect_ok(*sa, "CREATE INDEX ix_v ON " + d + "..t (v)");
    Expect_ok(*sa, "CREATE TABLE " + d + "..pub (a INT)");
    Expect_ok(*sa, "BEGIN TRAN DECLARE @i INT = 0 WHILE @i < 300 BEGIN INSERT INTO " + d +
                       "..t VALUES (@i, CONCAT('v', @i)) SET @i = @i + 1 END INSERT INTO " + d +
                       "..pub VALUES (1), (2), (3) COMMIT TRAN");
    Expect_ok(*sa, "USE " + d + " GRANT SELECT ON t TO readers GRANT INSERT ON t TO " + u + " DENY SELECT ON t TO " +
                       v + " GRANT SELECT ON pub TO public USE trashdb");
    Expect_ok(*sa, c.gone == DROPPED ? "DROP DATABASE " + o : "ALTER DATABASE " + o + " MODIFY NAME = " + o + "x");
    Expect_ok(*sa, "BACKUP DATABASE " + d + " TO DISK = '" + d + ".bak'");
    std::string l_expected_pw = l_pw, k_expected_pw = k_pw;
    if (c.onto == HERE_LOGINS_GONE) {
      Expect_ok(*sa, "DROP DATABASE " + d);
      Expect_ok(*sa, "DROP LOGIN " + l + " DROP LOGIN " + k);
    } else if (c.onto == HERE_LOGINS_KEPT) {
      l_expected_pw = "L-changed#" + n;
      k_expected_pw = "K-changed#" + n;
      Expect_ok(*sa, "ALTER LOGIN " + l + " WITH PASSWORD = '" + l_expected_pw + "'");
      Expect_ok(*sa, "ALTER LOGIN " + k + " WITH PASSWORD = '" + k_expected_pw + "'");
    } else {
      Copy_archive(inst_, fresh_inst, d + ".bak");
      if (HasFatalFailure()) return;
    }
    quarnlib::Session& target_sa = c.onto == FRESH ? *fresh_sa : *sa;
    const std::string& addr = c.onto == FRESH ? fresh_addr : addr_;
    const std::string target = c.target + n;

    const Result r = Run_batch_text(target_sa, "RESTORE DATABASE " + target + " FROM DISK = '" + d + ".bak' " +
                                                   c.options);
    ASSERT_TRUE(r.broken.empty() && r.errors.empty() && r.rc == 0) << r.Describe();
    // Every message: the drop, the archive's, the logins, then the tables
    // with their permissions.
    std::vector<std::string> expected{"Drop and create database [" + target + "].",
                                      "Restore database [" + target + "] from backup file (database: [" + d +
                                          "], date: "};
    for (const std::string& m : c.login_messages) expected.push_back(numbered(m));
    expected.push_back("Create table [" + target + "].[dbo].[pub].");
    expected.push_back("Create table [" + target + "].[dbo].[t].");
    for (const std::string& m : c.permission_messages) expected.push_back(numbered(m));
    std::vector<std::string> got = r.messages;
    if (got.size() > 1 && got[1].size() > expected[1].size()) got[1].resize(expected[1].size());
    // The permission lines of a table come in no fixed order.
    if (got.size() == expected.size())
      std::sort(got.end() - static_cast<ptrdiff_t>(c.permission_messages.size()), got.end());
    EXPECT_EQ(got, expected);

    // Every row, through the table and through its index.
    EXPECT_EQ(Value(target_sa, "SELECT COUNT(*) FROM " + target + "..t"), "300");
    EXPECT_EQ(Value(target_sa, "SELECT COUNT(*) FROM " + target + "..t WITH (INDEX(ix_v)) WHERE v >= ''"), "300");
    EXPECT_EQ(Value(target_sa, "SELECT SUM(id) FROM " + target + "..t"), "44850");
    EXPECT_EQ(Value(target_sa, "SELECT SUM(a) FROM " + target + "..pub"), "6");

    // The logins as the catalogue holds them.
    auto default_of = [&](const std::string& login) {
      const std::vector<std::string> listed =
          Listing(target_sa, "SHOW TEMPLATE = '{{if eq .login_name \"" + login +
                                 "\"}}{{.default_database_name}}{{end}}' LOGINS");
      return listed.empty() ? "" : listed[0];
    };
    EXPECT_EQ(default_of(l), numbered(c.l_default));
    EXPECT_EQ(default_of(k), numbered(c.k_default));
    // The users, their roles and their permissions.
    const std::vector<std::string> users =
        Listing(target_sa, "USE " + target +
                               " SHOW TEMPLATE = '{{.user_name}} for {{.login_name}} in{{range $r := .member_of}} "
                               "{{$r}}{{end}}' USERS USE trashdb");
    if (!*c.l_default) {
      EXPECT_EQ(users, std::vector<std::string>{"dbo for sa in"});
      EXPECT_EQ(connect(addr, l, l_pw, ""), nullptr);
      EXPECT_EQ(connect(addr, k, k_pw, ""), nullptr);
      // Only public's permission came back: a user made now reads pub,
      // and t not at all.
      Expect_ok(target_sa, "CREATE LOGIN " + l + " WITH PASSWORD = '" + l_pw + "', DEFAULT_DATABASE = " + target);
      Expect_ok(target_sa, "USE " + target + " CREATE USER " + u + " FOR LOGIN " + l + " USE trashdb");
      auto ls = connect(addr, l, l_pw, "");
      ASSERT_NE(ls, nullptr);
      EXPECT_EQ(Value(*ls, "SELECT COUNT(*) FROM pub"), "3");
      EXPECT_EQ(Refusal(*ls, "SELECT COUNT(*) FROM t"), "ERROR_MASTER_PERMISSION_NOT_GRANTED");
      continue;
    }
    EXPECT_EQ(users,
              (std::vector<std::string>{"dbo for sa in", u + " for " + l + " in readers", v + " for " + k + " in"}));
    // Each login logs in with its password (the archive's, or its own
    // where it was kept) into the restored database, and reaches what its
    // user's permissions give.
    auto ls = connect(addr, l, l_expected_pw, target);
    auto ks = connect(addr, k, k_expected_pw, target);
    ASSERT_NE(ls, nullptr);
    ASSERT_NE(ks, nullptr);
    if (c.onto == HERE_LOGINS_KEPT) {
      EXPECT_EQ(connect(addr, l, l_pw, target), nullptr);
      EXPECT_EQ(connect(addr, k, k_pw, target), nullptr);
    }
    EXPECT_EQ(Value(*ls, "SELECT DB_NAME()"), target);
    Expect_ok(*ls, "INSERT INTO t VALUES (1000, 'new')");
    EXPECT_EQ(Value(*ls, "SELECT COUNT(*) FROM t"), "301");
    EXPECT_EQ(Refusal(*ks, "SELECT COUNT(*) FROM t"), "ERROR_MASTER_PERMISSION_DENIED");
    EXPECT_EQ(Value(*ks, "SELECT COUNT(*) FROM pub"), "3");
    // A session that names no database starts in its login's default
    // one, where that is the restored database.
    for (const auto& [login, pw, def] : {std::tuple{l, l_expected_pw, default_of(l)},
                                         std::tuple{k, k_expected_pw, default_of(k)}}) {
      if (def != target) continue;
      auto s = connect(addr, login, pw, "");
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(Value(*s, "SELECT DB_NAME()"), target);
    }
  }
  sa.reset();
  fresh_sa.reset();
  fresh.Signal(SIGTERM);
  EXPECT_EQ(fresh.Wait_exit(), 0) << fresh.Err();
  Expect_clean_log(fresh);
  Stop(p);
}

// ---- RESTORE stopped in the middle ----

// A session of sa on a socket of the test's own, reset when it is closed
// (SO_LINGER 0): the server's next write to it fails.  `fd` stays the
// session's; it is only written to, for a cancel request.
struct Own_socket_session {
  std::unique_ptr<quarnlib::Session> s;
  int fd = -1;
};

Own_socket_session Sa_on_own_socket(const std::string& addr, uint16_t port) {
  Own_socket_session o;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return o;
  const linger reset{1, 0};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return o;
  }
  auto [s, f] = quarnlib::Connect_conn(std::make_unique<quarnlib::Tcp_conn>(fd, addr), addr, "sa", PASSWORD, "", {},
                                       std::chrono::milliseconds(0));
  if (s) {
    o.s = std::move(s);
    o.fd = fd;
  }
  return o;
}

// Reads the answers of the batch sent until its `n`-th message that
// begins with `prefix`: true then; false when the batch ends or breaks
// first.  `seen` collects what was read.
bool Read_until_message(quarnlib::Session& s, const std::string& prefix, int n, std::string& seen) {
  for (;;) {
    auto [code, f] = s.Read_response_type();
    if (f) {
      seen += "\nbroken: " + platform::Perr_text(f);
      return false;
    }
    if (code == quarn::RESTYP_MESSAGE) {
      auto [text, e] = s.Read_string();
      if (e) {
        seen += "\nbroken: " + platform::Perr_text(e);
        return false;
      }
      seen += "\n" + text;
      if (text.compare(0, prefix.size(), prefix) == 0 && --n == 0) return true;
      continue;
    }
    if (code == quarn::RESTYP_ERROR) {
      auto [info, e] = s.Read_Error_info();
      seen += "\nerror: " + (info ? info->String() : platform::Perr_text(e));
      if (e) return false;
      continue;
    }
    seen += "\nresponse " + std::to_string(code);
    return false;
  }
}

// The seed of a spread of cases: QUARN_TEST_SEED, else a fixed one.
uint32_t Test_seed() {
  const char* env = std::getenv("QUARN_TEST_SEED");
  return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 81u;
}

TEST_F(Backup_restore, A_restore_stopped_at_any_moment_leaves_every_login_it_made_disabled) {
  constexpr int LOGINS = 40;
  auto numbered = [](const char* stem, int i) { return std::string(stem) + (i < 10 ? "0" : "") + std::to_string(i); };
  auto password = [](int i) { return "Src-pw#" + std::to_string(i); };
  Server_process p;
  Start(p);
  {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "CREATE DATABASE d");
    std::string logins, users, disable;
    for (int i = 0; i < LOGINS; ++i) {
      logins += "CREATE LOGIN " + numbered("l", i) + " WITH PASSWORD = '" + password(i) + "', DEFAULT_DATABASE = d ";
      users += "CREATE USER " + numbered("u", i) + " FOR LOGIN " + numbered("l", i) + " ";
      disable += "ALTER LOGIN " + numbered("l", i) + " DISABLE ";
    }
    Expect_ok(*s, logins);
    Expect_ok(*s, "USE d " + users + "USE trashdb");
    Expect_ok(*s, disable);
    Expect_ok(*s, "CREATE TABLE d..t (id INT NOT NULL PRIMARY KEY)");
    Expect_ok(*s, "INSERT INTO d..t VALUES (1), (2), (3)");
    Expect_ok(*s, "BACKUP DATABASE d TO DISK = 'd.bak'");
  }
  Stop(p);

  Fresh_instance fresh_instance;
  const std::string &fresh_inst = fresh_instance.inst, &fresh_addr = fresh_instance.addr;
  const uint16_t& fresh_port = fresh_instance.port;
  if (HasFatalFailure()) return;
  Copy_archive(inst_, fresh_inst, "d.bak");
  if (HasFatalFailure()) return;
  auto fresh = std::make_unique<Server_process>();
  auto start_fresh = [&] {
    fresh = std::make_unique<Server_process>();
    fresh->Start({"-dir", fresh_inst});
    return fresh->Wait_for("parameter READ_TIMEOUT = ");
  };
  ASSERT_TRUE(start_fresh()) << fresh->Err();
  auto connect = [&](const std::string& login, const std::string& pw) {
    return quarnlib::Connect(fresh_addr, login, pw, "", {}, 0).first;
  };

  // The logins of the instance but sa, each with whether it is disabled.
  auto logins_made = [&](quarnlib::Session& sa) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : Listing(sa, "SHOW TEMPLATE = '{{.login_name}} {{.disabled}}' LOGINS")) {
      const size_t blank = line.find(' ');
      if (line.substr(0, blank) != "sa") out.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    return out;
  };

  enum Stop_t { DROPPED, CANCELLED, KILLED };
  struct Case {
    Stop_t how;
    std::string after;  // the message after which the restore is stopped
    int n;              // its count
    int made;           // logins made by then, at least
  };
  const uint32_t seed = Test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_TEST_SEED)");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> nth(1, LOGINS);
  // After the n-th login made, or the n-th said to be disabled: the
  // moment at which a login used to be enabled, before its second step.
  auto at_login = [&](Stop_t how) {
    const int n = nth(rng);
    return Case{how, rng() % 2 ? "Created login [" : "Disable login [", n, n};
  };
  std::vector<Case> cases{{DROPPED, "Restore database [", 1, 0}};
  for (int i = 0; i < 6; ++i) cases.push_back(at_login(DROPPED));
  for (int i = 0; i < 2; ++i) cases.push_back(at_login(CANCELLED));
  for (int i = 0; i < 2; ++i) cases.push_back(at_login(KILLED));
  cases.push_back({DROPPED, "Create table [", 1, LOGINS});
  // A cancel request, as the client library would write one.
  platform::Memory_sink cancel;
  {
    msgp::Writer w(cancel);
    w.WriteUint8(quarn::REQTYP_CANCEL);
    ASSERT_FALSE(w.Flush());
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how == DROPPED ? "connection dropped" : c.how == CANCELLED ? "cancelled" : "killed") +
                 " after " + c.after + "... number " + std::to_string(c.n));
    Own_socket_session o = Sa_on_own_socket(fresh_addr, fresh_port);
    ASSERT_NE(o.s, nullptr);
    ASSERT_FALSE(o.s->Send_batch("RESTORE DATABASE d FROM DISK = 'd.bak'"));
    std::string seen;
    ASSERT_TRUE(Read_until_message(*o.s, c.after, c.n, seen)) << seen;
    switch (c.how) {
      case DROPPED:
        break;
      case CANCELLED: {
        ASSERT_EQ(::send(o.fd, cancel.Data().data(), cancel.Data().size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(cancel.Data().size()));
        (void)quarn_server_test::Read_batch_answers(*o.s);
        break;
      }
      case KILLED:
        fresh->Signal(SIGKILL);
        ASSERT_EQ(fresh->Wait_exit(), 128 + SIGKILL);
        o.s.reset();
        ASSERT_TRUE(start_fresh()) << fresh->Err();
        break;
    }
    o.s.reset();
    auto sa = connect("sa", PASSWORD);
    ASSERT_NE(sa, nullptr);
    // Once the restore has ended (its lock on the database given back), d
    // is the restored database or there is none.
    const Result dropped = Run_batch_text(*sa, "DROP DATABASE d");
    ASSERT_TRUE(dropped.broken.empty()) << dropped.broken;
    if (!dropped.errors.empty()) {
      EXPECT_EQ(dropped.errors[0].Message(), "ERROR_MASTER_DATABASE_NAME_NOT_EXISTS") << dropped.Describe();
    }
    const auto made = logins_made(*sa);
    EXPECT_GE(made.size(), static_cast<size_t>(c.made)) << seen;
    std::string drop;
    for (const auto& [login, disabled] : made) {
      EXPECT_EQ(disabled, "true") << login << seen;
      drop += "DROP LOGIN " + login + " ";
    }
    // The last login made, and the first, do not log in with their
    // source passwords.
    for (size_t k : {size_t{0}, made.size() - 1}) {
      if (k >= made.size()) continue;
      const int i = std::stoi(made[k].first.substr(1));
      EXPECT_TRUE(connect(made[k].first, password(i)) == nullptr) << made[k].first << " logged in" << seen;
    }
    if (!drop.empty()) Expect_ok(*sa, drop);
  }

  // A whole restore makes every login disabled, with its source password.
  auto sa = connect("sa", PASSWORD);
  ASSERT_NE(sa, nullptr);
  Expect_ok(*sa, "RESTORE DATABASE d FROM DISK = 'd.bak'");
  const auto made = logins_made(*sa);
  EXPECT_EQ(made.size(), static_cast<size_t>(LOGINS));
  for (const auto& [login, disabled] : made) EXPECT_EQ(disabled, "true") << login;
  EXPECT_TRUE(connect(numbered("l", 7), password(7)) == nullptr);
  Expect_ok(*sa, "ALTER LOGIN " + numbered("l", 7) + " ENABLE");
  auto l7 = connect(numbered("l", 7), password(7));
  ASSERT_NE(l7, nullptr);
  EXPECT_EQ(Value(*l7, "SELECT DB_NAME()"), "d");
  l7.reset();
  sa.reset();
  fresh->Signal(SIGTERM);
  EXPECT_EQ(fresh->Wait_exit(), 0) << fresh->Err();
}

// ---- Readers while their database is replaced or dropped ----

// The sessions that refer to database `db` in the lock table.
int Db_lock_refcount(quarnlib::Session& sa, const std::string& db) {
  return quarn_server_test::Lock_refcount(sa, "db: ", db);
}

// Waits (bounded) until `done` holds.
template <class F>
bool Eventually(F&& done, std::chrono::seconds limit = 30s) {
  return quarn_test::Eventually(std::forward<F>(done), limit);
}

TEST_F(Backup_restore, Readers_while_their_database_is_replaced_or_dropped_get_a_count_or_a_plain_error) {
  Server_process p;
  Start(p);
  auto sa = Login();
  ASSERT_NE(sa, nullptr);
  // Archives of t with 300 and 400 rows in d, and with 700 in a.
  auto make = [&](const std::string& db, int rows) {
    Expect_ok(*sa, "CREATE DATABASE " + db);
    Expect_ok(*sa, "CREATE TABLE " + db + "..t (id INT NOT NULL PRIMARY KEY, v VARCHAR(40))");
    Expect_ok(*sa, "CREATE INDEX ix_v ON " + db + "..t (v)");
    Expect_ok(*sa, "BEGIN TRAN DECLARE @i INT = 0 WHILE @i < " + std::to_string(rows) + " BEGIN INSERT INTO " + db +
                       "..t VALUES (@i, CONCAT('value ', @i)) SET @i = @i + 1 END COMMIT TRAN");
  };
  make("d", 300);
  Expect_ok(*sa, "BACKUP DATABASE d TO DISK = 'd300.bak'");
  Expect_ok(*sa, "INSERT INTO d..t SELECT id + 1000, v FROM d..t WHERE id < 100");
  Expect_ok(*sa, "BACKUP DATABASE d TO DISK = 'd400.bak'");
  make("a", 700);
  Expect_ok(*sa, "BACKUP DATABASE a TO DISK = 'a700.bak'");
  Expect_ok(*sa, "DROP DATABASE a");

  const std::string read = "SELECT COUNT(*) FROM d..t";
  struct Step {
    const char* name;
    const char* setup;  // makes d hold `before` rows
    const char* change;
    const char* before;
    const char* after;  // "" when d is gone
  } const steps[] = {
      {"RESTORE", "RESTORE DATABASE d FROM DISK = 'd400.bak'", "RESTORE DATABASE d FROM DISK = 'd300.bak'", "400",
       "300"},
      {"RESTORE WITH REPLACE", "RESTORE DATABASE d FROM DISK = 'd300.bak'",
       "RESTORE DATABASE d FROM DISK = 'a700.bak' WITH REPLACE", "300", "700"},
      {"DROP DATABASE", "RESTORE DATABASE d FROM DISK = 'a700.bak' WITH REPLACE", "DROP DATABASE d", "700", ""},
  };
  // A read's answer, or what is wrong with it: the step's count before or
  // after (when `before` is allowed), or an error that tells of a missing
  // database (after the drop) or a lock wait that timed out.
  auto judge = [&](const Step& st, const Result& r, bool before_allowed) -> std::string {
    if (!r.broken.empty()) return "broken: " + r.broken;
    if (r.errors.empty()) {
      if (r.sets.size() == 1 && r.sets[0].size() == 1 && r.sets[0][0].size() == 1) {
        const std::string& n = r.sets[0][0][0];
        if ((*st.after && n == st.after) || (before_allowed && n == st.before)) return "";
      }
      return "unexpected answer: " + r.Describe();
    }
    const std::string m = r.errors[0].Message();
    if (m == "ERROR_LOCKING_TIMEOUT") return "";
    if (!*st.after && m == "ERROR_MASTER_DATABASE_NAME_NOT_EXISTS") return "";
    return "error: " + r.Describe();
  };

  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    // A statement parsed while the change waits for a session that holds
    // the database, queued behind it: it runs after the change, on what the
    // catalogue holds then.
    struct Queued {
      const char* name;
      const char* database;  // of its session
      std::string batch;
      bool writes;
    } const queued[] = {
        {"a reader", "", read, false},
        {"a reader in the database", "d", "SELECT COUNT(*) FROM t", false},
        {"a writer", "", "INSERT INTO d..t VALUES (5000, 'late')", true},
    };
    for (const Queued& q : queued) {
      SCOPED_TRACE(std::string("queued: ") + q.name);
      Expect_ok(*sa, st.setup);
      auto holder = Login();
      auto changer = Login();
      auto waiter = Login(q.database);
      ASSERT_TRUE(holder && changer && waiter);
      const Result held = Run_batch_text(*holder, "BEGIN TRAN " + read);
      ASSERT_TRUE(held.errors.empty() && held.sets.size() == 1) << held.Describe();
      EXPECT_EQ(held.sets[0][0][0], st.before);
      ASSERT_FALSE(changer->Send_batch(st.change));
      ASSERT_TRUE(Eventually([&] { return Db_lock_refcount(*sa, "d") == 2; })) << Db_lock_refcount(*sa, "d");
      ASSERT_FALSE(waiter->Send_batch(q.batch));
      ASSERT_TRUE(Eventually([&] { return Db_lock_refcount(*sa, "d") == 3; })) << Db_lock_refcount(*sa, "d");
      Expect_ok(*holder, "COMMIT TRAN");
      const Result changed = quarn_server_test::Read_batch_answers(*changer);
      EXPECT_TRUE(changed.broken.empty() && changed.errors.empty()) << changed.Describe();
      const Result r = quarn_server_test::Read_batch_answers(*waiter);
      if (!q.writes) {
        EXPECT_EQ(judge(st, r, false), "");
      } else if (*st.after) {
        // The row went into the new database's table.
        EXPECT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
        EXPECT_EQ(Value(*sa, read), std::to_string(std::stoi(st.after) + 1));
      } else {
        ASSERT_FALSE(r.errors.empty()) << r.Describe();
        EXPECT_EQ(r.errors[0].Message(), "ERROR_MASTER_DATABASE_NAME_NOT_EXISTS") << r.Describe();
      }
    }
    // Readers looping all the while, each on its own session (a new one
    // when the server ended it).
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("looping readers, round " + std::to_string(round));
      Expect_ok(*sa, st.setup);
      constexpr int READERS = 3;
      std::atomic<bool> stop{false};
      std::vector<std::atomic<int>> reads(READERS);
      std::vector<std::vector<std::string>> faults(READERS);
      Joined_threads readers{[&] { stop = true; }, {}};
      for (int i = 0; i < READERS; ++i) {
        readers.threads.emplace_back([&, i] {
          std::unique_ptr<quarnlib::Session> s;
          while (!stop) {
            if (!s) s = quarnlib::Connect(addr_, "sa", PASSWORD, "", {}, 0).first;
            if (!s) {
              faults[i].push_back("no login");
              return;
            }
            const Result r = Run_batch_text(*s, read);
            if (std::string why = judge(st, r, true); !why.empty()) faults[i].push_back(why);
            if (!r.errors.empty() && r.errors[0].State() == 127) s.reset();
            ++reads[i];
          }
        });
      }
      auto all_read_more_than = [&](const std::vector<int>& n) {
        for (int i = 0; i < READERS; ++i)
          if (reads[i] <= n[i]) return false;
        return true;
      };
      ASSERT_TRUE(Eventually([&] { return all_read_more_than({0, 0, 0}); }));
      Expect_ok(*sa, st.change);
      const std::vector<int> at_end{reads[0], reads[1], reads[2]};
      ASSERT_TRUE(Eventually([&] { return all_read_more_than(at_end); }));
      stop = true;
      for (auto& t : readers.threads) t.join();
      readers.threads.clear();
      for (int i = 0; i < READERS; ++i) EXPECT_TRUE(faults[i].empty()) << "reader " << i << ": " << faults[i][0];
    }
  }
  sa.reset();
  Stop(p);
}

}  // namespace
