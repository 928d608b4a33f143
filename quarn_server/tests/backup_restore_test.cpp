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
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_child.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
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

}  // namespace
