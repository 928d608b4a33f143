// BACKUP DATABASE while other sessions commit: eight clients insert single
// rows in autocommit (each batch a commit that gives its locks back before
// its pages reach the table files) into a table with two indexes, while a
// ninth backs the database up again and again.  Every archive must hold
// one committed state: restored, its base table and both indexes count the
// same rows.
//
// How the sessions interleave is up to the machine; what is asserted is
// not: a bounded number of archives, each restored and counted.  A
// watchdog kills the server if the run does not end in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr int WRITERS = 8;
constexpr int ARCHIVES = 60;
constexpr auto WATCHDOG = 240s;

class Backup_consistency : public quarn_server_test::Sql_server_test {};

// "COUNT(*)" of one query, or the answer described when it is not one
// count.
std::string Count(quarnlib::Session& s, const std::string& query) {
  const Result r = Run_batch_text(s, query);
  if (!r.broken.empty() || !r.errors.empty() || r.sets.size() != 1 || r.sets[0].size() != 1)
    return "bad answer: " + r.Describe();
  return r.sets[0][0][0];
}

TEST_F(Backup_consistency, Archives_hold_one_committed_state_while_writers_commit) {
  Server_process p;
  Start(p);
  std::atomic<bool> done{false};
  // Kills the server if the run hangs, so that the test fails instead.
  std::mutex mu;
  std::condition_variable cv;
  std::thread watchdog([&] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, WATCHDOG, [&] { return done.load(); })) p.Signal(SIGKILL);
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
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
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
  for (auto& t : writers) t.join();
  for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(faults[w], "") << "writer " << w;
  EXPECT_TRUE(backup_errors.empty()) << backup_errors.front();

  // Each archive restored under another name and counted three ways.
  auto s = Login();
  ASSERT_NE(s, nullptr);
  int64_t last = -1;
  for (int i = 0; i < ARCHIVES; ++i) {
    SCOPED_TRACE("archive " + std::to_string(i));
    const Result r = Run_batch_text(*s, "RESTORE DATABASE chk FROM DISK = 'c" + std::to_string(i) + ".bak' WITH REPLACE");
    ASSERT_TRUE(r.broken.empty() && r.errors.empty()) << r.Describe();
    const std::string base = Count(*s, "SELECT COUNT(*) FROM chk..t");
    EXPECT_EQ(Count(*s, "SELECT COUNT(*) FROM chk..t WITH (INDEX(ix_v)) WHERE v >= ''"), base);
    EXPECT_EQ(Count(*s, "SELECT COUNT(*) FROM chk..t WITH (INDEX(ix_x)) WHERE x >= 0"), base);
    // Later archives hold no fewer rows.
    ASSERT_TRUE(!base.empty() && base.find_first_not_of("0123456789") == std::string::npos) << base;
    const int64_t n = std::stoll(base);
    EXPECT_GE(n, last);
    last = n;
  }
  s.reset();
  {
    std::lock_guard lk(mu);
    done.store(true);
  }
  cv.notify_all();
  watchdog.join();
  Stop(p);
}

}  // namespace
