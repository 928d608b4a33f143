// The server as a real process under 64 concurrent sessions, each a real
// client (the client library over loopback TCP) running SQL batch texts:
// inserts and selects on a table of its own and on a few shared tables, in
// autocommit and in explicit transactions that span batches; now and then
// a scratch table of its own made and dropped, or a table variable.
//
// Every session keeps what it has committed (rows of its own table; count
// and sum of its rows in each shared table) and checks each SELECT against
// what it can know: its own table whole, and its own rows of a shared
// table.  Transactions end in COMMIT, in ROLLBACK, or with the client
// closing the connection while they are open.  A lock time-out (1502,
// state 127: the server ends the session) is accepted only for a batch that
// names a shared table this session does not already hold; the session
// then logs in again and its open transaction is gone.  At the end every table's count, sum and (for the own tables) rows
// match, before and after a restart of the server.
//
// The schedule is seeded (the seed is printed with every failure); how the
// sessions interleave is up to the machine, so the load runs for a bounded
// number of rounds or a bounded time, whichever ends first.  A watchdog
// kills the server if the load does not end in time: a hang fails the test
// instead of blocking it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/perr.h"
#include "quarn/codes.h"
#include "quarnlib/session.h"
#include "quarnlib/tcp.h"
#include "quarn_server/tests/server_process.h"
#include "quarn_server/tests/sql_client.h"

namespace {

using namespace std::chrono_literals;
using quarn_server_test::PASSWORD;
using quarn_server_test::Result;
using quarn_server_test::Run_batch_text;
using quarn_server_test::Server_process;

constexpr int SESSIONS = 64;
constexpr int SHARED_TABLES = 4;
constexpr int MIN_ROUNDS = 3;  // however slow the machine
constexpr int MAX_ROUNDS = 25;
constexpr std::chrono::milliseconds LOAD_TIME = 3s;  // no round starts after this
constexpr std::chrono::milliseconds STOPPED_LOAD_TIME = 2s;  // then SIGTERM
constexpr auto WATCHDOG = 150s;  // the whole load, or the server is killed
// A lock wait times out after 5 ticks of 200 ms (the smallest tick the
// server takes): long enough for the short transactions of the load on a
// slow machine, short enough that the time-outs it provokes stay cheap.
constexpr int TICK_MS = 200;
// A read cache of 128 pages, smaller than the tables grow: pages are
// evicted and read again while the sessions run.
constexpr int CACHE_MB = 2;
constexpr int TIMEOUT_TICKS = 5;

std::string Own(int i) { return "own_" + std::to_string(i); }
// The pad column of an own table's row: its id, then 40 to 239 letters
// chosen by its value, so that a row's bytes say which row they belong to
// and the tables grow over several pages.
std::string Pad(int64_t id, int64_t v) {
  return std::to_string(id) + "-" + std::string(static_cast<size_t>(40 + v % 200), static_cast<char>('a' + v % 26));
}
std::string Shared(int k) { return "sh_" + std::to_string(k); }

// "COUNT(*), SUM(v)" as the server answers them: an empty set sums to NULL.
std::vector<std::string> Count_and_sum(int64_t count, int64_t sum) {
  return {std::to_string(count), count == 0 ? std::string(quarnlib::NULL_TEXT) : std::to_string(sum)};
}

struct Tally {
  int64_t count = 0;
  int64_t sum = 0;
  void Add(int64_t v) {
    ++count;
    sum += v;
  }
  void Add(const Tally& t) {
    count += t.count;
    sum += t.sum;
  }
};

// What one session has committed, and what it saw.
struct Session_record {
  std::map<int64_t, int64_t> own;   // id -> v of its own table
  Tally shared[SHARED_TABLES];      // its rows of each shared table
  std::vector<std::string> faults;  // checks that failed
  int batches = 0, rounds = 0, timeouts = 0, commits = 0, rollbacks = 0, walked_away = 0;
  std::map<std::string, int> timeouts_by_kind;
  int64_t next_own_id = 0, next_shared_id = 0, next_scratch = 0;  // ids never used again
};

// How one run of the load goes.
struct Load_plan {
  uint64_t seed = 0;
  std::chrono::steady_clock::time_point stop_at;  // no round starts after this
  int max_rounds = 0;
  // Set just before the server is sent SIGTERM: from then on a connection
  // that breaks, or a login that fails, ends the session's run quietly.
  const std::atomic<bool>* stopping = nullptr;
};

class Load_session {
 public:
  // Goes on from what the session committed in an earlier run.
  Load_session(int index, const Load_plan& plan, std::string addr, Session_record earlier)
      : i_(index), seed_(plan.seed), rng_(plan.seed * 1000003u + static_cast<uint64_t>(index)),
        addr_(std::move(addr)), plan_(plan), rec_(std::move(earlier)) {}

  Session_record Record() && { return std::move(rec_); }
  bool Stopped() const { return stopped_; }

  void Go() {
    if (!connect()) return;
    for (int round = 0;
         round < plan_.max_rounds && (round < MIN_ROUNDS || std::chrono::steady_clock::now() < plan_.stop_at);
         ++round) {
      ++rec_.rounds;
      kind_.clear();  // the shared operations name themselves
      const int pick = static_cast<int>(rng_() % 100);
      bool ok;
      if (pick < 28) ok = own_insert();
      else if (pick < 45) ok = own_transaction();
      else if (pick < 62) ok = own_select();
      else if (pick < 80) ok = shared_insert();
      else if (pick < 94) ok = shared_select();
      else if (pick < 97) ok = shared_transaction();
      else if (pick < 98) ok = walk_away();
      else if (pick < 99) ok = scratch_table();
      else ok = table_variable();
      if (!ok) return;  // a fault was recorded, or the server is stopping
    }
    // What the session sees of its own table at the end, row by row.
    Result r = run("SELECT id, v, pad FROM " + Own(i_) + " ORDER BY id");
    if (!r.broken.empty() && plan_.stopping->load()) {
      stopped_ = true;
      return;
    }
    if (!r.broken.empty() || !r.errors.empty() || r.sets.size() != 1) {
      fault("final rows", r);
      return;
    }
    std::vector<std::vector<std::string>> want;
    for (auto [id, v] : rec_.own) want.push_back({std::to_string(id), std::to_string(v), Pad(id, v)});
    if (r.sets[0] != want) fault("final rows differ", r);
    (void)session_->Close();
  }

 private:
  // A batch's outcome as the load judges it.
  enum class Verdict { OK, TIMED_OUT, STOPPED, FAULT };

  bool connect() {
    // Bounded: a server that never lets the session in fails the test.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (plan_.stopping->load()) return !(stopped_ = true);
      // Every other session sends keepalives all along, inside batches too.
      auto [conn, df] = quarnlib::Dial(addr_);
      if (!conn) {
        last_connect_failure_ = platform::Perr_text(df);
        std::this_thread::sleep_for(20ms);  // a retry pause, not a synchronisation
        continue;
      }
      auto [s, f] = quarnlib::Connect_conn(std::move(conn), addr_, "sa", PASSWORD, "loaddb", {},
                                           i_ % 2 ? 20ms : 0ms);
      if (s) {
        session_ = std::move(s);
        return true;
      }
      last_connect_failure_ = platform::Perr_text(f);
      std::this_thread::sleep_for(20ms);  // a retry pause, not a synchronisation
    }
    if (plan_.stopping->load()) return !(stopped_ = true);
    rec_.faults.push_back("session " + std::to_string(i_) + " cannot log in: " + last_connect_failure_);
    return false;
  }

  Result run(const std::string& text) {
    ++rec_.batches;
    last_text_ = text;
    return Run_batch_text(*session_, text);
  }

  bool fault(const std::string& what, const Result& r) {
    rec_.faults.push_back("seed " + std::to_string(seed_) + " session " + std::to_string(i_) + ": " + what +
                          "\n  batch: " + last_text_ + "\n  answer: " + r.Describe());
    return false;
  }

  // Judges the answers of a batch that should run without error, except
  // for a lock time-out when may_time_out.  After a time-out the server
  // has ended the session: this logs in again.
  Verdict judge(const Result& r, bool may_time_out, size_t counts, size_t sets) {
    if (!r.broken.empty()) {
      // The server that is stopping ends each session after the batch it
      // runs: a batch without an answer did not run.  Otherwise the server
      // closes only after a state-127 error, so this is a fault.
      if (plan_.stopping->load()) {
        stopped_ = true;
        return Verdict::STOPPED;
      }
      fault("communication failed", r);
      return Verdict::FAULT;
    }
    if (!r.errors.empty()) {
      const auto& e = r.errors.front();
      if (r.errors.size() == 1 && e.Message() == "ERROR_LOCKING_TIMEOUT" && may_time_out && e.State() == 127 &&
          r.rc == -1 && r.sets.empty() && r.counts.empty()) {
        ++rec_.timeouts;
        ++rec_.timeouts_by_kind[kind_];
        (void)session_->Close();
        session_.reset();
        return connect() ? Verdict::TIMED_OUT : Verdict::FAULT;
      }
      fault(may_time_out ? "unexpected error" : "error on a batch that no other session can block", r);
      return Verdict::FAULT;
    }
    if (r.rc != 0 || r.counts.size() != counts || r.sets.size() != sets) {
      fault("unexpected answer shape", r);
      return Verdict::FAULT;
    }
    return Verdict::OK;
  }

  int64_t value() { return static_cast<int64_t>(rng_() % 1000000000u) + 1; }

  // "INSERT INTO own_i (id, v) VALUES ..." of n new rows, kept in pending.
  std::string own_values(int n, std::map<int64_t, int64_t>& pending) {
    std::string text = "INSERT INTO " + Own(i_) + " (id, v, pad) VALUES ";
    for (int k = 0; k < n; ++k) {
      const int64_t id = ++rec_.next_own_id;
      const int64_t v = value();
      pending[id] = v;
      text += (k ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(v) + ", '" + Pad(id, v) + "')";
    }
    return text;
  }
  std::string shared_values(int table, int n, Tally& pending) {
    std::string text = "INSERT INTO " + Shared(table) + " (id, sess, v) VALUES ";
    for (int k = 0; k < n; ++k) {
      const int64_t id = static_cast<int64_t>(i_) * 100000 + ++rec_.next_shared_id;
      const int64_t v = value();
      pending.Add(v);
      text += (k ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(i_) + ", " + std::to_string(v) + ")";
    }
    return text;
  }
  std::string own_totals() const { return "SELECT COUNT(*), SUM(v) FROM " + Own(i_); }
  std::string shared_totals(int table) const {
    return "SELECT COUNT(*), SUM(v) FROM " + Shared(table) + " WHERE sess = " + std::to_string(i_);
  }
  Tally own_tally(const std::map<int64_t, int64_t>& rows) const {
    Tally t;
    for (auto [id, v] : rows) t.Add(v);
    return t;
  }
  bool expect_totals(const Result& r, size_t set, const Tally& want, const char* what) {
    const std::vector<std::vector<std::string>> rows{Count_and_sum(want.count, want.sum)};
    if (r.sets.at(set) != rows) return fault(what, r);
    return true;
  }

  bool own_insert() {
    std::map<int64_t, int64_t> pending;
    // Now and then many rows at once: the table splits its pages.
    const int n = rng_() % 4 == 0 ? 60 : 1 + static_cast<int>(rng_() % 3);
    const Result r = run(own_values(n, pending));
    if (judge(r, false, 1, 0) != Verdict::OK) return false;
    if (r.counts[0] != static_cast<int64_t>(pending.size())) return fault("rows affected", r);
    rec_.own.insert(pending.begin(), pending.end());
    return true;
  }

  bool own_select() {
    const auto pick = rng_() % 3;
    if (pick == 2 && rec_.own.size() >= 2) return own_update();
    if (pick == 0 || rec_.own.empty()) {
      const Result r = run(own_totals());
      if (judge(r, false, 0, 1) != Verdict::OK) return false;
      return expect_totals(r, 0, own_tally(rec_.own), "own totals");
    }
    // A point look-up: a committed row, and an id never used.
    auto it = rec_.own.begin();
    std::advance(it, static_cast<long>(rng_() % rec_.own.size()));
    const Result r = run("SELECT v FROM " + Own(i_) + " WHERE id = " + std::to_string(it->first) +
                             "\nSELECT v FROM " + Own(i_) + " WHERE id = " + std::to_string(rec_.next_own_id + 1000));
    if (judge(r, false, 0, 2) != Verdict::OK) return false;
    if (r.sets[0] != std::vector<std::vector<std::string>>{{std::to_string(it->second)}} || !r.sets[1].empty())
      return fault("point look-up", r);
    return true;
  }

  // One committed row changed and another deleted, then the totals.
  bool own_update() {
    auto a = rec_.own.begin();
    std::advance(a, static_cast<long>(rng_() % rec_.own.size()));
    auto b = a;
    if (++b == rec_.own.end()) b = rec_.own.begin();
    const int64_t v = value();
    const Result r = run("UPDATE " + Own(i_) + " SET v = " + std::to_string(v) + ", pad = '" + Pad(a->first, v) +
                         "' WHERE id = " + std::to_string(a->first) + "\nDELETE FROM " + Own(i_) +
                         " WHERE id = " + std::to_string(b->first) + "\n" + own_totals());
    if (judge(r, false, 2, 1) != Verdict::OK) return false;
    if (r.counts != std::vector<int64_t>{1, 1}) return fault("rows changed", r);
    a->second = v;
    rec_.own.erase(b);
    return expect_totals(r, 0, own_tally(rec_.own), "own totals after a change");
  }

  // BEGIN, insert and read back in one batch; then COMMIT or ROLLBACK.
  bool own_transaction() {
    std::map<int64_t, int64_t> pending;
    Result r = run("BEGIN TRANSACTION\n" + own_values(1 + static_cast<int>(rng_() % 4), pending) + "\n" +
                       own_totals());
    if (judge(r, false, 1, 1) != Verdict::OK) return false;
    std::map<int64_t, int64_t> seen = rec_.own;
    seen.insert(pending.begin(), pending.end());
    if (!expect_totals(r, 0, own_tally(seen), "own totals inside the transaction")) return false;
    const bool commit = rng_() % 4 != 0;
    r = run(commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
    if (judge(r, false, 0, 0) != Verdict::OK) return false;
    if (commit) {
      rec_.own = std::move(seen);
      ++rec_.commits;
    } else {
      ++rec_.rollbacks;
    }
    return true;
  }

  bool shared_insert() {
    kind_ = "shared_insert";
    const int k = static_cast<int>(rng_() % SHARED_TABLES);
    Tally pending;
    const Result r = run(shared_values(k, 1 + static_cast<int>(rng_() % 2), pending));
    const Verdict v = judge(r, true, 1, 0);
    if (v != Verdict::OK) return v == Verdict::TIMED_OUT;  // nothing was inserted
    if (r.counts[0] != pending.count) return fault("rows affected", r);
    rec_.shared[k].Add(pending);
    return true;
  }

  bool shared_select() {
    kind_ = "shared_select";
    const int k = static_cast<int>(rng_() % SHARED_TABLES);
    const Result r = run(shared_totals(k));
    const Verdict v = judge(r, true, 0, 1);
    if (v != Verdict::OK) return v == Verdict::TIMED_OUT;
    return expect_totals(r, 0, rec_.shared[k], "own rows of a shared table");
  }

  // A transaction over three batches: a shared table and the own table,
  // read back; then a second shared table (a lock it may wait for while
  // holding the first); then COMMIT.  A time-out anywhere loses it all.
  bool shared_transaction() {
    kind_ = "shared_transaction";
    // Mostly in ascending table order, as an application that knows its
    // lock order does; one in eight the other way round, so that two such
    // transactions can wait for each other until one times out.
    int a = static_cast<int>(rng_() % SHARED_TABLES);
    int b = static_cast<int>((a + 1 + rng_() % (SHARED_TABLES - 1)) % SHARED_TABLES);
    if ((a > b) != (rng_() % 8 == 0)) std::swap(a, b);
    Tally pa, pb;
    std::map<int64_t, int64_t> pending;
    Result r = run("BEGIN TRANSACTION\n" + shared_values(a, 1, pa) + "\n" + own_values(1, pending) + "\n" +
                       shared_totals(a));
    Verdict v = judge(r, true, 2, 1);
    if (v != Verdict::OK) return v == Verdict::TIMED_OUT;
    Tally seen = rec_.shared[a];
    seen.Add(pa);
    if (!expect_totals(r, 0, seen, "own rows of a shared table inside the transaction")) return false;
    // Only the second table can make this batch wait.
    r = run(shared_values(b, 1, pb) + "\n" + shared_totals(a) + "\n" + own_totals());
    v = judge(r, true, 1, 2);
    if (v != Verdict::OK) return v == Verdict::TIMED_OUT;
    std::map<int64_t, int64_t> own_seen = rec_.own;
    own_seen.insert(pending.begin(), pending.end());
    if (!expect_totals(r, 0, seen, "first shared table, second batch") ||
        !expect_totals(r, 1, own_tally(own_seen), "own table inside a shared transaction"))
      return false;
    // Everything named is held now: the end cannot wait.
    const bool commit = rng_() % 5 != 0;
    r = run(commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION");
    if (judge(r, false, 0, 0) != Verdict::OK) return false;
    if (!commit) {
      ++rec_.rollbacks;
      return true;
    }
    rec_.shared[a].Add(pa);
    rec_.shared[b].Add(pb);
    rec_.own = std::move(own_seen);
    ++rec_.commits;
    return true;
  }

  // A table of the session's own made, filled, read and dropped, while the
  // other sessions do the same with theirs: the catalogue changes under
  // load.  No other session names it, so nothing here may wait.
  bool scratch_table() {
    const std::string t = "scratch_" + std::to_string(i_) + "_" + std::to_string(++rec_.next_scratch);
    Result r = run("CREATE TABLE " + t + " (a INT NOT NULL PRIMARY KEY, b BIGINT NOT NULL)");
    if (judge(r, false, 0, 0) != Verdict::OK) return false;
    Tally want;
    std::string insert = "INSERT INTO " + t + " (a, b) VALUES ";
    for (int k = 0; k < 3; ++k) {
      const int64_t v = value();
      want.Add(v);
      insert += (k ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(v) + ")";
    }
    r = run(insert + "\nSELECT COUNT(*), SUM(b) FROM " + t);
    if (judge(r, false, 1, 1) != Verdict::OK || !expect_totals(r, 0, want, "scratch table")) return false;
    r = run("DROP TABLE " + t);
    return judge(r, false, 0, 0) == Verdict::OK;
  }

  // A table variable: the batch's own, in the session's temporary files.
  bool table_variable() {
    Tally want;
    std::string text = "DECLARE @t TABLE (a INT NOT NULL PRIMARY KEY, b BIGINT NOT NULL)\nINSERT INTO @t (a, b) VALUES ";
    for (int k = 0; k < 4; ++k) {
      const int64_t v = value();
      want.Add(v);
      text += (k ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(v) + ")";
    }
    const Result r = run(text + "\nSELECT COUNT(*), SUM(b) FROM @t");
    return judge(r, false, 1, 1) == Verdict::OK && expect_totals(r, 0, want, "table variable");
  }

  // A client that goes away inside a transaction that holds its own table
  // and a shared one: nothing of it stays, and its locks go as soon as the
  // server sees the connection end, so the next batch on the own table may
  // wait a moment for them but never times out.
  bool walk_away() {
    kind_ = "walk_away";
    Tally pk;
    std::map<int64_t, int64_t> pending;
    const int k = static_cast<int>(rng_() % SHARED_TABLES);
    const Result r =
        run("BEGIN TRANSACTION\n" + own_values(2, pending) + "\n" + shared_values(k, 1, pk) + "\n" + own_totals());
    const Verdict v = judge(r, true, 2, 1);
    if (v != Verdict::OK) return v == Verdict::TIMED_OUT;
    ++rec_.walked_away;
    (void)session_->Close();
    session_.reset();
    return connect();
  }

  const int i_;
  const uint64_t seed_;
  std::mt19937_64 rng_;
  const std::string addr_;
  const Load_plan plan_;
  std::unique_ptr<quarnlib::Session> session_;
  Session_record rec_;
  bool stopped_ = false;
  std::string last_text_;
  std::string last_connect_failure_;
  std::string kind_;
};

class Load_test : public quarn_server_test::Sql_server_test {
 protected:
  std::unique_ptr<quarnlib::Session> Login(const std::string& database = "loaddb") {
    return Sql_server_test::Login(database);
  }
  // 64 sessions at once, each going on from its record; with sigterm, the
  // server is sent SIGTERM once the load time is over, while the sessions
  // still run.
  void Run_load(Server_process& p, std::vector<Session_record>& records, uint64_t seed,
                std::chrono::milliseconds load_time, int max_rounds, bool sigterm) {
    std::atomic<bool> stopping{false};
    const auto started = std::chrono::steady_clock::now();
    Load_plan plan{seed, started + load_time, max_rounds, &stopping};
    // The watchdog: a load that does not end in time has its server
    // killed, which ends every session's reads.  With sigterm it sends the
    // signal first, when the load time is over.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, killed = false;
    std::thread watchdog([&] {
      std::unique_lock lk(mu);
      if (sigterm && !cv.wait_until(lk, plan.stop_at, [&] { return done; })) {
        stopping = true;
        p.Signal(SIGTERM);
      }
      if (!cv.wait_for(lk, WATCHDOG, [&] { return done; })) {
        killed = true;
        p.Signal(SIGKILL);
      }
    });
    std::vector<int> stopped(SESSIONS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < SESSIONS; ++i)
      threads.emplace_back([&, i] {
        Load_session ls(i, plan, addr_, std::move(records[i]));
        ls.Go();
        stopped[i] = ls.Stopped();
        records[i] = std::move(ls).Record();
      });
    for (auto& t : threads) t.join();
    {
      std::lock_guard lk(mu);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
    ASSERT_FALSE(killed) << "the load did not end within the watchdog's time; server log:\n" << p.Err();

    int batches = 0, rounds = 0, timeouts = 0, commits = 0, rollbacks = 0, walked_away = 0;
    std::map<std::string, int> by_kind;
    for (auto& r : records) {
      for (const auto& f : r.faults) ADD_FAILURE() << f;
      r.faults.clear();
      batches += r.batches;
      rounds += r.rounds;
      timeouts += r.timeouts;
      commits += r.commits;
      rollbacks += r.rollbacks;
      walked_away += r.walked_away;
      for (auto [k, n] : r.timeouts_by_kind) by_kind[k] += n;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    int n_stopped = 0;
    for (int x : stopped) n_stopped += x;
    std::printf(
        "load: %d sessions, %d rounds, %d batches, %d commits, %d rollbacks, %d left open, %d lock time-outs, "
        "%d cut short by SIGTERM, %lld ms (totals so far)\n",
        SESSIONS, rounds, batches, commits, rollbacks, walked_away, timeouts, n_stopped, static_cast<long long>(ms));
    for (auto [k, n] : by_kind) std::printf("  time-outs in %s: %d\n", k.c_str(), n);
    EXPECT_GE(rounds, SESSIONS * MIN_ROUNDS);
    if (sigterm) {
      EXPECT_GT(n_stopped, 0) << "SIGTERM came after every session had ended";
    }
  }

  // Every table's totals and the own tables' rows, as one session sees
  // them after the load.
  void Check_tables(const std::vector<Session_record>& records) {
    auto s = Login();
    ASSERT_NE(s, nullptr);
    Tally shared[SHARED_TABLES];
    for (int i = 0; i < SESSIONS; ++i) {
      Tally own;
      std::vector<std::vector<std::string>> rows;
      for (auto [id, v] : records[i].own) {
        own.Add(v);
        rows.push_back({std::to_string(id), std::to_string(v), Pad(id, v)});
      }
      for (int k = 0; k < SHARED_TABLES; ++k) shared[k].Add(records[i].shared[k]);
      const Result r = Run_batch_text(
          *s, "SELECT COUNT(*), SUM(v) FROM " + Own(i) + "\nSELECT id, v, pad FROM " + Own(i) + " ORDER BY id");
      ASSERT_TRUE(r.errors.empty() && r.broken.empty() && r.sets.size() == 2) << r.Describe();
      EXPECT_EQ(r.sets[0], std::vector<std::vector<std::string>>{Count_and_sum(own.count, own.sum)}) << Own(i);
      EXPECT_TRUE(r.sets[1] == rows) << Own(i) << ": the rows differ";
    }
    for (int k = 0; k < SHARED_TABLES; ++k) {
      const Result r = Run_batch_text(*s, "SELECT COUNT(*), SUM(v) FROM " + Shared(k));
      ASSERT_TRUE(r.errors.empty() && r.broken.empty() && r.sets.size() == 1) << r.Describe();
      EXPECT_EQ(r.sets[0], std::vector<std::vector<std::string>>{Count_and_sum(shared[k].count, shared[k].sum)})
          << Shared(k);
    }
    (void)s->Close();
  }
};

TEST_F(Load_test, SixtyFourSessionsLoseNoCommittedRowAndTimeOutOnlyOnSharedTables) {
  const char* env_seed = std::getenv("QUARN_LOAD_SEED");
  const uint64_t seed = env_seed ? std::strtoull(env_seed, nullptr, 10) : 20261215;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_LOAD_SEED repeats a run)");
  // The lock time-out takes effect at the next start.
  {
    Server_process p;
    Start(p);
    auto s = Login("");
    ASSERT_NE(s, nullptr);
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_lock_ticker_interval = " + std::to_string(TICK_MS));
    Expect_ok(*s, "ALTER SERVER PARAMETER SET server_lock_timeout_ticks_count = " + std::to_string(TIMEOUT_TICKS));
    Expect_ok(*s, "CREATE DATABASE loaddb");
    Expect_ok(*s, "USE loaddb");
    std::string tables;
    for (int i = 0; i < SESSIONS; ++i)
      tables += "CREATE TABLE " + Own(i) + " (id INT NOT NULL PRIMARY KEY, v BIGINT NOT NULL, pad VARCHAR(300) NOT NULL)\n";
    for (int k = 0; k < SHARED_TABLES; ++k)
      tables += "CREATE TABLE " + Shared(k) + " (id INT NOT NULL PRIMARY KEY, sess INT NOT NULL, v BIGINT NOT NULL)\n";
    Expect_ok(*s, tables);
    (void)s->Close();
    Stop(p);
  }
  ASSERT_FALSE(HasFailure());

  std::vector<Session_record> records(SESSIONS);
  {
    // A run that ends by itself, then every table as one session sees it.
    Server_process p;
    Start(p, {"-global_cache_memory=" + std::to_string(CACHE_MB)});
    Run_load(p, records, seed, LOAD_TIME, MAX_ROUNDS, false);
    Check_tables(records);
    Stop(p);
  }
  {
    // Committed means on disk: the same after a restart.  Then a run that
    // SIGTERM cuts short: every session ends after the batch it is in, and
    // the server ends normally.
    Server_process p;
    Start(p, {"-global_cache_memory=" + std::to_string(CACHE_MB)});
    Check_tables(records);
    Run_load(p, records, seed + 1, STOPPED_LOAD_TIME, 1000000, true);
    EXPECT_EQ(p.Wait_exit(), 0) << p.Err();
    EXPECT_NE(p.Err().find("server has been shutdown normally."), std::string::npos) << p.Err();
    Expect_clean_log(p);
  }
  Server_process p;
  Start(p, {"-global_cache_memory=" + std::to_string(CACHE_MB)});
  Check_tables(records);
  Stop(p);
}

}  // namespace
