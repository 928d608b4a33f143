// The crash matrix: a child process commits transactions through the write
// cache and is killed with SIGKILL at each step of COMMIT in turn (1 to 13),
// at each step of a checkpoint (14 to 16, inside the commit that needs a
// free journal file; 17 to 19, the same steps run by the checkpoint task
// while the child goes on committing, or waits for a free file) and at
// random moments, half of them with the task; after each kill the journals are
// replayed as the start-up does and every committed transaction must be
// whole, no uncommitted page visible, and every journal left CLEAR and one
// page long.  Up to JOURNAL_FILES_PER_WORKER journals wait for a checkpoint at a kill, most
// sharing pages: the replay must apply them in commit order.  Each cycle
// starts again on what the previous ones left.
//
// QUARN_CRASH_CYCLES sets the number of kill cycles (default 60: each of
// the 19 kill points once, then 41 random moments; the group matrix below
// runs half as many, default 24: its 11 points (9 where the file system has
// no shared device flush), then random moments);
// QUARN_CRASH_SEED the seed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <set>
#include <mutex>
#include <thread>

#include "cache/tests/wc_fixtures.h"
#include "quarn/log.h"

namespace cache_test {
namespace {

constexpr cache::Page_no_t FIRST = 2, PAGES = 48;  // leaf pages 2 .. 49
constexpr int64_t WORKER = 1;
constexpr int STEPS = 19;          // COMMIT's 13, the checkpoint's 3 twice
constexpr int COMMIT_STEPS = 13;
constexpr int CHECKPOINT_STEPS = 16;  // 17 to 19: 14 to 16 in the task

// The pages transaction t changes: a fixed function of t, so that the
// parent knows what every committed transaction wrote.
// Set by the group commit matrix for its whole table: transactions 4k + 1
// and 4k + 2 change at most three pages, so that two of them in a row may
// share a journal.
bool g_small_pairs = false;

std::vector<cache::Page_no_t> Pages_of(uint64_t t) {
  std::mt19937_64 g(t * 7919 + 1);
  const size_t k = g_small_pairs && (t % 4 == 1 || t % 4 == 2) ? 1 + g() % 3 : 1 + g() % 40;
  std::vector<cache::Page_no_t> all;
  for (cache::Page_no_t p = FIRST; p < FIRST + PAGES; ++p) all.push_back(p);
  std::shuffle(all.begin(), all.end(), g);
  all.resize(k);
  return all;
}

// ---- The child ----
// The checkpoint task reads and writes these too.
int g_pipe = -1;
std::atomic<uint64_t> g_cur_txn{0}, g_stop_txn{0};
int g_stop_step = 0;
bool g_stop_waits = true;          // false: report the step and run on into it
int g_max_commits = 0;             // > 0: wait after that many commits
std::atomic<bool> g_reported{false};  // the stop was sent

void Send(char kind, uint64_t txn) {
  char buf[9];
  buf[0] = kind;
  std::memcpy(buf + 1, &txn, 8);
  if (write(g_pipe, buf, 9) != 9) _exit(3);
}

void Stop_hook(int step) {
  if (step != g_stop_step) return;
  // A checkpoint step comes in the first commit from the chosen one on
  // that checkpoints.
  if (step > COMMIT_STEPS && g_stop_txn != 0 && g_cur_txn > g_stop_txn) g_stop_txn = g_cur_txn.load();
  if (g_cur_txn != g_stop_txn) return;
  g_reported = true;
  Send('S', g_cur_txn);
  if (!g_stop_waits) return;  // the kill lands somewhere inside the step
  for (;;) pause();           // the parent kills us here
}

// The child never runs more than one transaction past the moment the parent
// kills it at: after a stop that runs on, it waits at the end of that
// transaction; counting commits, it waits after the one past the count.
// So the kill lands inside that transaction or after it, never later.
// With `task` the checkpoints run in the checkpoint task.
[[noreturn]] void Child(const quarn::Tabledef& td, uint64_t stop_txn, int stop_step, bool waits, int max_commits,
                        bool task) {
  quarn::Set_log_output([](std::string_view) {});
  g_max_commits = max_commits;
  g_stop_txn = stop_txn;
  g_stop_step = stop_step;
  g_stop_waits = waits;
  cache::Set_commit_step_hook(&Stop_hook);
  auto* gpc = new cache::Gpage_cache;
  gpc->Init_for_testing(8);
  cache::WORKERS_JOURNALS.Initialize();  // the start-up replay (a no-op here)
  if (task) cache::WORKERS_JOURNALS.Start_checkpoint_task();
  cache::Journal_ref j = cache::WORKERS_JOURNALS.Get_journal(WORKER);
  uint64_t last = 0;
  {
    cache::Wcache wc(j.get(), *gpc);
    auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    if (err) _exit(4);
    last = static_cast<uint64_t>(wc.Ppage(e)->Pinf_next_rowid());
    wc.Unpin(e);
  }
  int commits = 0;
  for (uint64_t t = last + 1; t < last + 500; ++t) {
    g_cur_txn = t;
    cache::Wcache wc(j.get(), *gpc);
    wc.Set_limits_for_testing(20, 1000);  // evictions to the journal
    const auto pages = Pages_of(t);
    for (cache::Page_no_t p : pages) {
      auto [d, err] = wc.Require_DRAFT_page_and_pin_it(td, p);
      if (err) _exit(5);
      Wc_instance::Put_pattern(*wc.Ppage_DRAFT_for_write(d), t);
      wc.Unpin(d);
    }
    wc.Transform_all_DRAFT_elements_to_TRANSITORY();
    // A second statement changes some pages again (their older versions
    // are blanked in the journal) and the marker on the table-info page.
    for (size_t i = 0; i < pages.size(); i += 3) {
      auto [d, err] = wc.Require_DRAFT_page_and_pin_it(td, pages[i]);
      if (err) _exit(5);
      Wc_instance::Put_pattern(*wc.Ppage_DRAFT_for_write(d), t);
      wc.Unpin(d);
    }
    auto [info, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
    if (err) _exit(5);
    wc.Ppage_DRAFT_for_write(info)->Set_pinf_next_rowid(static_cast<int64_t>(t));
    wc.Unpin(info);
    wc.Transform_all_DRAFT_elements_to_TRANSITORY();
    wc.COMMIT();
    cache::Reset_journal_for_resuse_in_same_session(*j);
    Send('C', t);
    ++commits;
    if ((g_reported && !g_stop_waits) || commits == g_max_commits)
      for (;;) pause();  // the parent kills us here
  }
  _exit(0);
}

// ---- Group commit: several sessions on the one table ----
// GROUP_THREADS sessions (workers 1 ..) commit on the table under one lock,
// as the server runs batches of one statement: each takes the lock, changes
// its pages, writes its journal without flushing it (COMMIT_before_flush),
// gives the lock back, flushes (Finish_commit) and only then acknowledges.
// So commits wait on each other's flushes, later images hold earlier
// commits' changes, and a later commit may be flushed before an earlier
// one.  Every fifth transaction evicts pages to its journal and runs its
// whole COMMIT under the lock, in the same order.  Transaction numbers are
// taken under the lock, so they follow the commit order.
constexpr int GROUP_THREADS = 4;
std::mutex g_table_lock;
std::atomic<uint64_t> g_next_txn{0};
thread_local uint64_t t_txn = 0;
std::atomic<bool> g_group_stop_taken{false};

// Set by the parent before the fork: one journal flush at a time, so that
// the commits waiting for it form runs that share the next.
bool g_one_flush = false;

std::atomic<uint64_t> g_stopped_txn{0};
std::atomic<int> g_flushed_after_stop{0};

// Steps at which the commit's flush has not ended: its locks given back
// (21), its pages written back for the shared device flush (24), that
// flush ended, perhaps run by this session for others, and the commit not
// yet marked durable (25, 22).
bool Not_yet_durable(int step) { return step == 21 || step == 22 || step == 24 || step == 25; }

// The first thread to reach the step from the chosen transaction on stops
// there (a checkpoint task's thread has no transaction of its own).  Stopped
// before its commit is durable (21, 22), it first lets later commits flush
// their journals: none of them may pass the commit order (step 11 comes
// after it; 'X' reports one that did), nor answer.
void Group_hook(int step) {
  const uint64_t stopped = g_stopped_txn.load();
  if (stopped != 0 && t_txn > stopped) {
    if (step == 22) g_flushed_after_stop.fetch_add(1);
    if (step == 11 && Not_yet_durable(g_stop_step)) Send('X', t_txn);
  }
  if (step != g_stop_step) return;
  const uint64_t t = t_txn != 0 ? t_txn : g_next_txn.load();
  if (t < g_stop_txn) return;
  if (g_group_stop_taken.exchange(true)) return;
  if (Not_yet_durable(step)) {
    g_stopped_txn = t;
    // Bounded: a few later flushes, then a while for any of them to pass.
    for (int i = 0; i < 300000 && g_flushed_after_stop.load() < 2; ++i) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
  }
  Send('S', t);
  for (;;) pause();  // the parent kills us here
}

[[noreturn]] void Group_child(const quarn::Tabledef& td, uint64_t stop_txn, int stop_step, bool task) {
  quarn::Set_log_output([](std::string_view) {});
  g_stop_txn = stop_txn;
  g_stop_step = stop_step;
  cache::Set_commit_step_hook(&Group_hook);
  auto* gpc = new cache::Gpage_cache;
  gpc->Init_for_testing(8);
  // Stopped at 25 or at a random moment, the device flush may be one run
  // for others (shared in the process); at 24 each commit runs its own.
  cache::WORKERS_JOURNALS.Set_flush_sharing(stop_step == 25 || stop_step == 0);
  if (g_one_flush) cache::WORKERS_JOURNALS.Order().Set_flushes_at_once_for_testing(1);
  cache::WORKERS_JOURNALS.Initialize();
  if (task) cache::WORKERS_JOURNALS.Start_checkpoint_task();
  {
    cache::Journal_ref j = cache::WORKERS_JOURNALS.Get_journal(WORKER);
    cache::Wcache wc(j.get(), *gpc);
    auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    if (err) _exit(4);
    g_next_txn = static_cast<uint64_t>(wc.Ppage(e)->Pinf_next_rowid());
    wc.Unpin(e);
    cache::WORKERS_JOURNALS.Release_journal(std::move(j));
  }
  const uint64_t last = g_next_txn + 400;
  std::vector<std::thread> threads;
  for (int w = 0; w < GROUP_THREADS; ++w) {
    threads.emplace_back([&, w] {
      cache::Journal_ref j = cache::WORKERS_JOURNALS.Get_journal(WORKER + w);
      for (;;) {
        uint64_t t = 0;
        {
          std::unique_lock lk(g_table_lock);
          t = ++g_next_txn;
          if (t > last) return;
          t_txn = t;
          cache::Wcache wc(j.get(), *gpc);
          if (t % 5 == 0) wc.Set_limits_for_testing(20, 1000);  // evictions: COMMIT runs whole
          const auto pages = Pages_of(t);
          for (cache::Page_no_t p : pages) {
            auto [d, err] = wc.Require_DRAFT_page_and_pin_it(td, p);
            if (err) _exit(5);
            Wc_instance::Put_pattern(*wc.Ppage_DRAFT_for_write(d), t);
            wc.Unpin(d);
          }
          auto [info, err] = wc.Require_DRAFT_page_info_and_pin_it(td);
          if (err) _exit(5);
          wc.Ppage_DRAFT_for_write(info)->Set_pinf_next_rowid(static_cast<int64_t>(t));
          wc.Unpin(info);
          wc.Transform_all_DRAFT_elements_to_TRANSITORY();
          (void)wc.COMMIT_before_flush();
        }
        cache::Finish_commit(*j);  // the lock given back
        cache::Reset_journal_for_resuse_in_same_session(*j);
        Send('C', t);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (;;) pause();  // the parent kills us here
}

// ---- The parent ----
class CrashMatrix : public Wc_instance {
 public:
  struct Outcome {
    uint64_t acked = 0;  // last transaction whose COMMIT returned
    bool stopped = false;
    uint64_t stop_txn = 0;  // the transaction the stop came in
    uint64_t passed = 0;    // a later commit past the order while an earlier one was not durable
  };
  // Runs a child; kills it at (stop_txn, stop_step) (while it waits there,
  // or as it runs on into the step when `waits` is false), or after
  // `commits` acknowledged commits when stop_step is 0.  With `task` the
  // checkpoint task runs the checkpoints; commits acknowledged after the
  // stop (the task's stop does not hold the child's commits) are read from
  // the pipe after the kill.
  Outcome Run_and_kill(uint64_t first_txn, uint64_t stop_txn, int stop_step, int commits, bool waits = true,
                       bool task = false, bool group = false) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      g_pipe = fds[1];
      if (group) Group_child(*td_, stop_step == 0 ? 0 : stop_txn, stop_step, task);
      Child(*td_, stop_step == 0 ? 0 : stop_txn, stop_step, waits, stop_step == 0 ? commits + 1 : 0, task);
    }
    close(fds[1]);
    Outcome o;
    o.acked = first_txn - 1;
    int got = 0;
    for (;;) {
      char buf[9];
      size_t n = 0;
      while (n < 9) {
        const ssize_t r = read(fds[0], buf + n, 9 - n);
        if (r <= 0) break;
        n += static_cast<size_t>(r);
      }
      if (n != 9) {
        ADD_FAILURE() << "child ended early";
        break;
      }
      uint64_t t;
      std::memcpy(&t, buf + 1, 8);
      if (buf[0] == 'X') {
        o.passed = t;
      } else if (buf[0] == 'C') {
        o.acked = std::max(o.acked, t);
        if (stop_step == 0 && ++got == commits) break;  // a random moment
      } else {
        o.stopped = true;
        o.stop_txn = t;
        break;
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // What the child acknowledged before it died.
    for (;;) {
      char buf[9];
      if (read(fds[0], buf, 9) != 9) break;
      uint64_t t;
      std::memcpy(&t, buf + 1, 8);
      if (buf[0] == 'C') o.acked = std::max(o.acked, t);
      if (buf[0] == 'X') o.passed = t;
    }
    close(fds[0]);
    return o;
  }

  // Replays the journals as the start-up does and checks what it leaves.
  void Replay_and_check_journal() {
    auto [names, err] = platform::List_directory("journals");
    ASSERT_FALSE(err);
    std::vector<cache::Journal_id_t> ids;
    int ready = 0;
    for (const auto& name : names) {
      // A file being made when the kill came: the scan removes it.
      if (name.starts_with(cache::JOURNAL_TEMPORARY_PREFIX)) continue;
      ids.push_back(std::stoll(name.substr(8)));
      const auto [status, count, bak] = Header("journals/" + name);
      if (status != 1) continue;
      ++ready;
      // A journal of a run of commits: pages stamped by more than one.
      std::set<uint64_t> stamps;
      for (uint64_t slot = 1; slot < count; ++slot) {
        const cache::Page d = Disk_page("journals/" + name, static_cast<cache::Page_no_t>(slot));
        if (d.Pg_no() >= FIRST && d.Pg_no() < FIRST + PAGES) stamps.insert(d.get<uint64_t>(0));
      }
      if (stamps.size() > 1) ++shared_journals_;
    }
    quarn::Set_log_output([](std::string_view) {});
    cache::WORKERS_JOURNALS.Initialize();
    quarn::Set_log_output(nullptr);
    for (cache::Journal_id_t id : ids) {
      const std::string path = quarn::Journal_path("journals", id);
      EXPECT_EQ(std::get<0>(Header(path)), 0u) << path;
      EXPECT_EQ(std::get<1>(Header(path)), 1u) << path;
      EXPECT_EQ(File_size(path), 16384) << path;
    }
    cache::WORKERS_JOURNALS.Clear_for_testing();
    replays_ += ready;
    most_ready_ = std::max(most_ready_, ready);
  }

  // The committed state: marker m, each page stamped with the last
  // transaction up to m that changed it, every image whole.
  uint64_t Check_table() {
    const uint64_t m = static_cast<uint64_t>(Disk_page(td_->Td_file_path, 1).Pinf_next_rowid());
    std::vector<uint64_t> want(FIRST + PAGES, 0);
    for (uint64_t t = 1; t <= m; ++t)
      for (cache::Page_no_t p : Pages_of(t)) want[p] = t;
    for (cache::Page_no_t p = FIRST; p < FIRST + PAGES; ++p) {
      const cache::Page d = Disk_page(td_->Td_file_path, p);
      EXPECT_EQ(d.get<uint64_t>(0), want[p]) << "page " << p << " after transaction " << m;
      EXPECT_TRUE(Pattern_ok(d)) << "page " << p;
      EXPECT_EQ(d.Pg_no(), p);
    }
    return m;
  }

  // QUARN_CRASH_CYCLES / `share`, or `fallback`; QUARN_CRASH_SEED, or `fallback`.
  static int Cycles(int fallback, int share) {
    const char* env = std::getenv("QUARN_CRASH_CYCLES");
    return env ? std::atoi(env) / share : fallback;
  }
  static uint64_t Seed(uint64_t fallback) {
    const char* env = std::getenv("QUARN_CRASH_SEED");
    return env ? std::strtoull(env, nullptr, 10) : fallback;
  }

  // Whether the journals' file system takes the shared device flush.
  static bool Shared_flush_usable() {
    platform::Device_flush d;
    return !d.Open("journals");
  }

  int replays_ = 0;
  int most_ready_ = 0;
  int shared_journals_ = 0;  // of them, journals of a run of several commits
  int task_kills_ = 0;
};

TEST_F(CrashMatrix, CommittedTransactionsSurviveKillsAtEveryStep) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  const int cycles = std::max(STEPS, Cycles(60, 1));
  const uint64_t seed = Seed(20261215);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  Make_table_file(*td_, static_cast<int>(PAGES));
  uint64_t m = 0;
  int kills = 0;
  for (int c = 0; c < cycles && !HasFailure(); ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    Outcome o;
    int step = 0;
    bool task = false;
    if (c < STEPS) {
      step = c + 1;
      task = step > CHECKPOINT_STEPS;
      if (task) step -= CHECKPOINT_STEPS - COMMIT_STEPS;
      const uint64_t stop_txn = m + 1 + rng() % 3;
      o = Run_and_kill(m + 1, stop_txn, step, 0, true, task);
      ASSERT_TRUE(o.stopped);
      if (step <= COMMIT_STEPS) {
        ASSERT_EQ(o.acked + 1, stop_txn);
      }
    } else {
      task = rng() % 2 == 0;
      if (rng() % 4 == 0) {
        o = Run_and_kill(m + 1, 0, 0, 1 + static_cast<int>(rng() % 4), true, task);  // between or early in commits
      } else {
        // A random moment inside a random step of a random transaction.
        const uint64_t stop_txn = m + 1 + rng() % 3;
        o = Run_and_kill(m + 1, stop_txn, 1 + static_cast<int>(rng() % CHECKPOINT_STEPS), 0, false, task);
        ASSERT_TRUE(o.stopped);
      }
    }
    ++kills;
    Replay_and_check_journal();
    m = Check_table();
    if (task && step > COMMIT_STEPS) {
      // The task stopped in a checkpoint: every acknowledged commit is
      // there, and the one under way perhaps.
      EXPECT_TRUE(m == o.acked || m == o.acked + 1) << m << " vs " << o.acked << ", step " << step;
      ++task_kills_;
    } else if (step != 0) {
      // Stopped before the READY header (steps 1 to 7): the transaction is
      // lost whole; from step 8 on (the checkpoint's steps come after the
      // commit point of the commit that runs it) the replay finishes it.
      EXPECT_EQ(m, step <= 7 ? o.acked : o.acked + 1) << "step " << step;
    } else {
      EXPECT_TRUE(m == o.acked || m == o.acked + 1) << m << " vs " << o.acked;
    }
  }
  std::printf("crash matrix: %d cycles, %d kills (%d in the checkpoint task's steps), %d READY journals found (at "
              "most %d at one kill), %llu transactions committed\n",
              cycles, kills, task_kills_, replays_, most_ready_, static_cast<unsigned long long>(m));
}


// The group matrix: killed with several sessions committing on the table,
// at each new point of failure: a commit's number taken and its header not
// written (20, while later commits wait), its locks given back and its
// journal not flushed (21), flushed and not yet in the commit order (22),
// inside the ordered copy (23), a whole COMMIT waiting in that order (8),
// a commit waiting for a free file (12), the checkpoint task's steps
// (14 to 16); where the file system allows the shared device flush, a
// commit whose pages are written back and whose device flush is not yet
// asked for (24), and the session that ran the shared flush, stopped
// before it lets the others go on (25), both with the checkpoint task
// (which frees files early, and only a file used before takes that path);
// then random moments.  Every acknowledged commit is there,
// the table holds the commits 1 .. m exactly (a page never holds a later
// commit's image without the earlier ones), and no commit answered while an
// earlier one was not durable.
TEST_F(CrashMatrix, GroupCommitsSurviveKillsWhileOthersFlush) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  std::vector<int> steps = {20, 21, 22, 23, 8, 12, 14, 15, 16};
  if (Shared_flush_usable())
    steps.insert(steps.end(), {24, 25});
  else
    std::printf("group crash matrix: no shared device flush on this file system, steps 24 and 25 left out\n");
  const int cycles = std::max(static_cast<int>(steps.size()), Cycles(24, 2));
  const uint64_t seed = Seed(20261216);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  struct Small_pairs {
    Small_pairs() { g_small_pairs = true; }
    ~Small_pairs() { g_small_pairs = false; }
  } small_pairs;
  Make_table_file(*td_, static_cast<int>(PAGES));
  uint64_t m = 0;
  int kills = 0;
  for (int c = 0; c < cycles && !HasFailure(); ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    Outcome o;
    int step = 0;
    g_one_flush = c % 2 == 1;
    if (c < static_cast<int>(steps.size())) {
      step = steps[static_cast<size_t>(c)];
      const bool task = (step >= 14 && step <= 16) || step >= 24;
      o = Run_and_kill(m + 1, m + 1 + rng() % 6, step, 0, true, task, true);
      ASSERT_TRUE(o.stopped) << "step " << step;
    } else {
      o = Run_and_kill(m + 1, 0, 0, 1 + static_cast<int>(rng() % 12), true, rng() % 2 == 0, true);
    }
    ++kills;
    Replay_and_check_journal();
    const uint64_t before = m;
    m = Check_table();
    SCOPED_TRACE("step " + std::to_string(step) + ", stopped in " + std::to_string(o.stop_txn) + ", acked " +
                 std::to_string(o.acked) + ", replayed to " + std::to_string(m));
    EXPECT_GE(m, o.acked);
    EXPECT_GE(m, before);
    // One commit under way per session at most beyond the last answer.
    EXPECT_LE(m, std::max(o.acked, before) + GROUP_THREADS);
    if (step == 20) {
      // Its header never written: it is lost, and it held the lock, so no
      // later one exists.  An earlier one that gave the lock back may still
      // have waited for its turn in a journal: lost too, unanswered.
      EXPECT_LE(m, o.stop_txn - 1);
      EXPECT_LT(o.acked, o.stop_txn);
    } else if (Not_yet_durable(step)) {
      // Not yet durable in the order: no later commit passed the order or
      // answered; its header is written, so the replay finishes it.
      EXPECT_EQ(o.passed, 0u);
      EXPECT_LT(o.acked, o.stop_txn);
      EXPECT_GE(m, o.stop_txn);
    }
  }
  std::printf("group crash matrix: %d kills, %d READY journals found (at most %d at one kill, %d of them of a run of "
              "several commits), %llu transactions committed\n",
              kills, replays_, most_ready_, shared_journals_, static_cast<unsigned long long>(m));
}

// A journal file's creation killed at each of its steps: made without its
// name (or under its temporary one), nothing written (26); whole and
// flushed, not yet under its name (27).  Each worker's first journal is
// made new; the next time the worker's file is there, one page long as the
// replay leaves it, and is made again at its first length over it.  After
// every kill the start-up scan and replay go through, and every journal is
// CLEAR, one page long, with nothing left under a temporary name.
TEST_F(CrashMatrix, AJournalFileIsNeverLeftWithoutItsHeader) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  int kills = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // The workers' files, made whole; the replay cuts them to one page.
      cache::WORKERS_JOURNALS.Initialize();
      for (cache::Journal_id_t worker : {2, 5})
        cache::WORKERS_JOURNALS.Release_journal(cache::WORKERS_JOURNALS.Get_journal(worker));
      cache::WORKERS_JOURNALS.Clear_for_testing();
    }
    for (int step : {26, 27})
      for (cache::Journal_id_t worker : {2, 5}) {
        SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(step) + ", worker " +
                     std::to_string(worker));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
          close(fds[0]);
          g_pipe = fds[1];
          quarn::Set_log_output([](std::string_view) {});
          g_stop_step = step;
          cache::Set_commit_step_hook([](int at) {
            if (at != g_stop_step) return;
            Send('S', 0);
            for (;;) pause();
          });
          cache::WORKERS_JOURNALS.Initialize();
          cache::Journal_ref j = cache::WORKERS_JOURNALS.Get_journal(worker);
          _exit(6);  // the creation did not come to the step
        }
        close(fds[1]);
        char buf[9];
        size_t n = 0;
        while (n < 9) {
          const ssize_t r = read(fds[0], buf + n, 9 - n);
          if (r <= 0) break;
          n += static_cast<size_t>(r);
        }
        EXPECT_EQ(n, 9u) << "the child never reached the step";
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[0]);
        ++kills;
        Replay_and_check_journal();
        auto [names, err] = platform::List_directory("journals");
        ASSERT_FALSE(err);
        for (const auto& name : names) EXPECT_FALSE(name.starts_with(cache::JOURNAL_TEMPORARY_PREFIX)) << name;
        // Made new, it is not there; made again over a free file, the old
        // one is.
        EXPECT_EQ(quarn::File_exists(quarn::Journal_path("journals", worker)), round == 1);
      }
  }
  std::printf("journal creation: %d kills\n", kills);
}

}  // namespace
}  // namespace cache_test
