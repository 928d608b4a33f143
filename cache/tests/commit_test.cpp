// COMMIT and ROLLBACK through the journal.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "cache/tests/wc_fixtures.h"
#include "platform/files.h"
#include "quarn/log.h"

namespace cache_test {
namespace {

class CommitTest : public Wc_instance {
 public:
  void SetUp() override {
    Wc_instance::SetUp();
    Make_table_file(*td_, 60);
    New_wcache();
  }
  void Change(cache::Page_no_t p, uint64_t stamp, const quarn::Tabledef* td = nullptr) {
    auto [d, err] = wc_->Require_DRAFT_page_and_pin_it(td != nullptr ? *td : *td_, p);
    ASSERT_FALSE(err);
    Put_pattern(*wc_->Ppage_DRAFT_for_write(d), stamp);
    wc_->Unpin(d);
  }
  // The stamp of page p as another session reads it (read cache).
  uint64_t Public_stamp(cache::Page_no_t p, const quarn::Tabledef* td = nullptr) {
    cache::Filebag fb;
    auto [g, err] = gpc_->fetch_PUBLIC_page_and_pin_it(fb, td != nullptr ? *td : *td_, p);
    EXPECT_FALSE(err);
    const uint64_t s = gpc_->g_ppage(g)->get<uint64_t>(0);
    gpc_->unpin0(g);
    return s;
  }
  static inline CommitTest* current = nullptr;
  static inline std::string watched;
  static inline std::vector<std::tuple<int, uint64_t, uint64_t, uint64_t>> seen;
  static void Record_header(int step) {
    if (step == 26 || step == 27) return;  // the making of the next file
    auto h = current->Header(watched);
    seen.emplace_back(step, std::get<0>(h), std::get<1>(h), std::get<2>(h));
  }
};

TEST_F(CommitTest, OnePageGoesThroughSlotOneWithTheHeaderSequence) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  EXPECT_EQ(Public_stamp(4), 0u);  // cached, soon stale
  Change(4, 9);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  current = this;
  watched = journal_->jr_path;
  seen.clear();
  cache::Set_commit_step_hook(&Record_header);
  wc_->COMMIT();
  cache::Set_commit_step_hook(nullptr);
  // CLEAR up to step 7 and at 20 (the number taken), then READY with count
  // 2: the journal waits for a checkpoint while the session goes on with
  // another file.
  for (auto [step, st, count, bak] : seen) {
    SCOPED_TRACE(step);
    if (step >= 8 && step != 20) { EXPECT_EQ(std::make_tuple(st, count, bak), std::make_tuple(1ull, 2ull, 0ull)); }
    else { EXPECT_EQ(std::make_tuple(st, count, bak), std::make_tuple(0ull, 1ull, 0ull)); }
  }
  EXPECT_EQ(seen.size(), 14u);
  const cache::Logfile_sector ready = Sector(watched);
  EXPECT_TRUE(ready.Intact());
  EXPECT_GT(ready.Plog_seq(), ready.Plog_watermark());
  EXPECT_EQ(ready.Plog_checksum(), cache::Slot_crc(1, Disk_page(watched, 1)));
  EXPECT_NE(journal_->jr_path, watched);
  EXPECT_EQ(Header(journal_->jr_path), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 1u);
  EXPECT_EQ(Disk_page(watched, 1).get<uint64_t>(0), 9u);
  // The checkpoint flushes the table file and clears the journal, its
  // watermark now the commit's number.
  seen.clear();
  cache::Set_commit_step_hook(&Record_header);
  cache::WORKERS_JOURNALS.Checkpoint();
  cache::Set_commit_step_hook(nullptr);
  EXPECT_EQ(seen.size(), 3u);  // steps 14 to 16
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 0u);
  EXPECT_EQ(Header(watched), std::make_tuple(0ull, 1ull, 2ull));
  EXPECT_EQ(Sector(watched).Plog_watermark(), ready.Plog_seq());
  EXPECT_EQ(cache::WORKERS_JOURNALS.Watermark(), ready.Plog_seq());
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 9u);
  EXPECT_EQ(Public_stamp(4), 9u);  // the stale copy was dropped
  EXPECT_EQ(wc_->Permanent_tables_count(), 0);
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 1u);
  wc_->Debug_check_lists_count();
}

TEST_F(CommitTest, EvictedPagesReachTheFileFromTheirSlots) {
  wc_->Set_limits_for_testing(20, 1000);
  for (cache::Page_no_t p = 2; p < 50; ++p) EXPECT_EQ(Public_stamp(p), 0u);
  for (cache::Page_no_t p = 2; p < 50; ++p) Change(p, 1000 + p);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_GT(wc_->Counts().slim, 0u);
  wc_->COMMIT();
  for (cache::Page_no_t p = 2; p < 50; ++p) {
    cache::Page d = Disk_page(td_->Td_file_path, p);
    EXPECT_EQ(d.get<uint64_t>(0), 1000 + p);
    EXPECT_TRUE(Pattern_ok(d));
    EXPECT_EQ(Public_stamp(p), 1000 + p);
  }
  EXPECT_EQ(std::get<0>(Header(journal_->jr_path)), 0u);
  wc_->Debug_check_lists_count();
}

TEST_F(CommitTest, LargeTransactionWalksTheReadCacheSide) {
  // 60 changed pages outnumber the read cache's LRU list (a few pages).
  for (cache::Page_no_t p = 2; p < 6; ++p) EXPECT_EQ(Public_stamp(p), 0u);
  for (cache::Page_no_t p = 2; p < 62; ++p) Change(p, 7);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  wc_->COMMIT();
  for (cache::Page_no_t p = 2; p < 62; ++p) EXPECT_EQ(Public_stamp(p), 7u);
}

// A read cache of four shards: a commit of a few pages locks their shards
// only; each stale copy is replaced by the committed image (the next
// reader reads no file), every other cached page stays.
TEST_F(CommitTest, FewPagesDropTheirStaleCopiesShardByShard) {
  wc_.reset();
  gpc_ = std::make_unique<cache::Gpage_cache>();
  gpc_->Init_for_testing(64, 4);  // 512 pages
  New_wcache();
  auto td2 = Base_table(7000002);
  Make_table_file(*td2, 300);
  // Two pages of different shards, the mask leaving at least one shard out.
  const cache::Page_no_t a = 2;
  cache::Page_no_t b = 0;
  for (cache::Page_no_t p = 3; p < 302 && b == 0; ++p)
    if (gpc_->Shard_bit(td2->Td_tblid, p) != gpc_->Shard_bit(td2->Td_tblid, a)) b = p;
  ASSERT_NE(b, 0u);
  ASSERT_NE(gpc_->Shard_bit(td2->Td_tblid, a) | gpc_->Shard_bit(td2->Td_tblid, b), gpc_->All_shards());
  std::vector<cache::Page_no_t> cached;
  for (cache::Page_no_t p = 2; p < 302; p += 7) cached.push_back(p);
  cached.push_back(b);
  for (cache::Page_no_t p : cached) EXPECT_EQ(Public_stamp(p, td2.get()), 0u);
  const auto [pin0, lru0, free0] = gpc_->Lists_count();
  Change(a, 11, td2.get());
  Change(b, 12, td2.get());
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  wc_->COMMIT();
  const auto [pin1, lru1, free1] = gpc_->Lists_count();
  EXPECT_EQ(lru1, lru0);  // the two stale copies replaced, nothing else
  EXPECT_EQ(free1, free0);
  // The file cut short: every cached page, the two committed ones too, is
  // still served from the read cache.
  {
    auto [f, err] = platform::Open_file(td2->Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Truncate(0));
  }
  for (cache::Page_no_t p : cached) EXPECT_EQ(Public_stamp(p, td2.get()), p == a ? 11u : p == b ? 12u : 0u) << p;
  gpc_->Check_invariants();
}

TEST_F(CommitTest, RollbackLeavesFilesAndReadCacheAsTheyWere) {
  wc_->Set_limits_for_testing(20, 1000);
  const std::string before = File_bytes(td_->Td_file_path);
  for (cache::Page_no_t p = 2; p < 10; ++p) EXPECT_EQ(Public_stamp(p), 0u);
  for (cache::Page_no_t p = 2; p < 40; ++p) Change(p, 5);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  const auto [pin0, lru0, free0] = gpc_->Lists_count();
  ASSERT_GT(journal_->jr_logfile_ppage_count, 1u);  // pages went to slots
  wc_->ROLLBACK();
  EXPECT_EQ(File_bytes(td_->Td_file_path), before);
  EXPECT_EQ(Header(journal_->jr_path), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 1u);
  EXPECT_EQ(wc_->Permanent_tables_count(), 0);
  const auto [pin1, lru1, free1] = gpc_->Lists_count();
  EXPECT_EQ(lru1, lru0);
  for (cache::Page_no_t p = 2; p < 40; ++p) EXPECT_EQ(Public_stamp(p), 0u);
  // The next transaction hands out slots from 1 again.
  Change(2, 6);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  const std::string path = journal_->jr_path;
  wc_->COMMIT();
  EXPECT_EQ(Header(path), std::make_tuple(1ull, 2ull, 0ull));
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 6u);
}

// A worker goes round its files: each commit leaves its file waiting, the
// last finds none free and checkpoints them all (no checkpoint task here).  A reader sees each
// commit at once, from the files' pages that were written but not flushed.
TEST_F(CommitTest, CommitsRotateThroughTheFilesAndTheLastFreeOneCheckpoints) {
  std::vector<std::string> paths;
  for (uint64_t t = 1; t <= cache::JOURNAL_FILES_PER_WORKER; ++t) {
    SCOPED_TRACE(t);
    paths.push_back(journal_->jr_path);
    Change(2, t);
    Change(3 + (t - 1) % 50, t);
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    EXPECT_EQ(Public_stamp(2), t);
    const size_t pending = t < cache::JOURNAL_FILES_PER_WORKER ? t : 0;
    EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), pending);
    if (pending != 0) {
      EXPECT_EQ(std::get<0>(Header(paths.back())), 1u);
    }
  }
  // Worker 3's files: 3, 67, 131, ..., each used once.
  std::vector<std::string> want;
  for (uint64_t k = 0; k < cache::JOURNAL_FILES_PER_WORKER; ++k)
    want.push_back(quarn::Journal_path("journals", static_cast<cache::Journal_id_t>(3 + 64 * k)));
  std::sort(paths.begin(), paths.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);
  for (const std::string& p : paths) EXPECT_EQ(std::get<0>(Header(p)), 0u) << p;
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), cache::JOURNAL_FILES_PER_WORKER);
}

// Under a budget of three descriptors for parked files, the files beyond
// it are closed when parked and opened again when the checkpoint or a
// later commit needs them: twice round the worker's files, every commit
// visible, every file checkpointed, the pages on disk.
TEST_F(CommitTest, ParkedFilesBeyondTheirDescriptorBudgetAreReopenedWhenUsed) {
  constexpr size_t BUDGET = 3;
  cache::WORKERS_JOURNALS.Set_parked_descriptors_max(BUDGET);
  struct Restore {
    ~Restore() { cache::WORKERS_JOURNALS.Set_parked_descriptors_max(4096); }
  } restore;
  for (uint64_t t = 1; t <= 2 * cache::JOURNAL_FILES_PER_WORKER; ++t) {
    SCOPED_TRACE(t);
    Change(2, t);
    Change(3 + (t - 1) % 50, t);
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    EXPECT_EQ(Public_stamp(2), t);
    EXPECT_LE(cache::WORKERS_JOURNALS.Parked_descriptors(), BUDGET);
  }
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 0u);
  // (A file without its descriptor keeps its READY header at the
  // checkpoint: at or below the watermark, it holds nothing to replay.)
  EXPECT_EQ(Disk_page(td_->Td_file_path, 2).get<uint64_t>(0), 2 * cache::JOURNAL_FILES_PER_WORKER);
}

// Takes every descriptor the process may still open, into `held`.
void Take_every_descriptor(std::vector<platform::File>& held) {
  for (;;) {
    auto [f, err] = platform::Open_file("/dev/null", platform::Open_mode::READ_ONLY);
    if (err) {
      EXPECT_TRUE(err.Is_out_of_descriptors()) << err.Text();
      return;
    }
    held.push_back(std::move(f));
  }
}

// A worker that can have no descriptor for its next journal file goes on
// with the file it parked last once a checkpoint frees it: that file keeps
// its descriptor beyond the budget (here none).  Every descriptor of the
// process is taken, and the one each commit gives back (a file parked
// earlier loses its descriptor) is taken too before the commit looks for
// its next file: twice round the worker's files, every commit visible.
TEST_F(CommitTest, AWorkerWithoutDescriptorsGoesOnWithTheFileItParkedLast) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  cache::WORKERS_JOURNALS.Set_parked_descriptors_max(0);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  static std::vector<platform::File> held;
  struct Restore {
    rlimit was;
    std::vector<platform::File>& held;
    ~Restore() {
      cache::Set_commit_step_hook(nullptr);
      held.clear();
      quarn::Set_log_output(nullptr);
      (void)::setrlimit(RLIMIT_NOFILE, &was);
      cache::WORKERS_JOURNALS.Set_parked_descriptors_max(4096);
    }
  } restore{was, held};
  uint64_t t = 1;
  const auto commit = [&] {
    Change(2, t);
    Change(3 + (t - 1) % 50, t);
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    wc_->COMMIT();
    ++t;
  };
  // Once round the worker's files first: every step below has run once.
  for (size_t i = 0; i < cache::JOURNAL_FILES_PER_WORKER + 3; ++i) commit();
  // Every descriptor taken (under a lowered soft limit, to be quick).
  auto [open, oerr] = platform::Open_descriptor_count();
  ASSERT_FALSE(oerr);
  rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, open + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The waits for a file are logged (the first line before the
  // descriptors are taken: the sanitizers' run-time checks a type it meets
  // for the first time through a pipe).
  static std::atomic<int> waits{0};
  waits = 0;
  quarn::Set_log_output([](std::string_view l) {
    if (l.find("waiting for a file of worker") != std::string_view::npos) ++waits;
  });
  quarn::Log("every descriptor taken from here on");
  Take_every_descriptor(held);
  // 12: the commit looks for its next file.
  cache::Set_commit_step_hook([](int step) {
    if (step == 12) Take_every_descriptor(held);
  });
  for (size_t i = 0; i < 2 * cache::JOURNAL_FILES_PER_WORKER; ++i) commit();
  cache::Set_commit_step_hook(nullptr);
  held.clear();
  quarn::Set_log_output(nullptr);
  EXPECT_GT(waits, 0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(Public_stamp(2), t - 1);
  for (size_t i = 0; i < cache::JOURNAL_FILES_PER_WORKER; ++i) commit();
  EXPECT_EQ(Public_stamp(2), t - 1);
}

TEST_F(CommitTest, PinnedPageAtCommitIsAnInvariantFailure) {
  auto [d, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, 3);
  ASSERT_FALSE(err);
  EXPECT_DEATH(wc_->COMMIT(), "assertion failed");
  wc_->Unpin(d);
}


// A commit that leaves its flush for after its locks: readers see its
// pages at once, from the committed pages, while its table file does not
// hold them; no reply may leave before it is durable.  A later commit
// through another worker's journal, ready first, waits for it: journals
// follow commit order.  Then the two are written as one journal (the later
// image of the page they share, once) with one flush, and their pages reach
// the file in commit order.
TEST_F(CommitTest, DeferredCommitsShareOneJournalInCommitOrder) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  cache::Commit_order& order = cache::WORKERS_JOURNALS.Order();
  EXPECT_EQ(Public_stamp(4), 0u);  // cached, soon stale
  Change(4, 9);
  Change(5, 9);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  const std::string first_journal = journal_->jr_path;
  ASSERT_TRUE(wc_->COMMIT_before_flush());
  const uint64_t first = order.Published();
  EXPECT_LT(order.Durable_point(), first);  // Wait_replies waits
  // Its slots and header are written only after the locks: still CLEAR.
  EXPECT_EQ(Header(first_journal), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_EQ(Public_stamp(4), 9u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 0u);
  EXPECT_EQ(cache::COMMITTED_PAGES.Count(), 2u);

  // A second session changes page 4 again on top of it.
  cache::Journal_ref other = cache::WORKERS_JOURNALS.Get_journal(5);
  const std::string other_journal = other->jr_path;
  auto wc2 = std::make_unique<cache::Wcache>(other.get(), *gpc_);
  {
    auto [d, err] = wc2->Require_DRAFT_page_and_pin_it(*td_, 4);
    ASSERT_FALSE(err);
    EXPECT_EQ(wc2->Ppage(d)->get<uint64_t>(0), 9u);  // the first commit's image
    Put_pattern(*wc2->Ppage_DRAFT_for_write(d), 10);
    wc2->Unpin(d);
  }
  wc2->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_TRUE(wc2->COMMIT_before_flush());
  EXPECT_EQ(order.Published(), first + 1);
  static std::atomic<int> flushes{0};
  flushes = 0;
  cache::Set_commit_step_hook([](int step) {
    if (step == 21) flushes.fetch_add(1);
  });
  std::atomic<bool> answered{false};
  std::thread second([&] {
    cache::Finish_commit(*other);
    answered = true;
  });
  while (order.Waiting_to_flush() == 0) std::this_thread::yield();
  // Ready, but the earlier commit is not: nothing written, nothing answered.
  EXPECT_EQ(flushes.load(), 0);
  EXPECT_FALSE(answered.load());
  EXPECT_EQ(Header(other_journal), std::make_tuple(0ull, 1ull, 0ull));
  EXPECT_LT(order.Durable_point(), first);
  EXPECT_EQ(Public_stamp(4), 10u);
  cache::Finish_commit(*journal_);
  second.join();
  cache::Set_commit_step_hook(nullptr);
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(order.Durable_point(), first + 1);
  // One of the two files holds both, READY, waiting for its checkpoint:
  // pages 4 and 5, once each; the other stays clear.
  const auto a = Header(first_journal);
  const auto b = Header(other_journal);
  EXPECT_EQ(std::get<0>(a) + std::get<0>(b), 1ull);
  EXPECT_EQ(std::get<0>(a) == 1 ? a : b, std::make_tuple(1ull, 3ull, 0ull));
  EXPECT_EQ(std::get<0>(a) == 1 ? b : a, std::make_tuple(0ull, 1ull, 0ull));
  order.Wait_replies();
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 10u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 5).get<uint64_t>(0), 9u);
  EXPECT_EQ(cache::COMMITTED_PAGES.Count(), 0u);
  EXPECT_EQ(Public_stamp(5), 9u);
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 1u);
  cache::WORKERS_JOURNALS.Checkpoint();
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 0u);
  wc2.reset();
  cache::WORKERS_JOURNALS.Release_journal(std::move(other));
}

// Until `ready()`, for at most `limit`: whether it came.
bool Within(std::chrono::seconds limit, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The session whose flush makes a run of deferred commits durable answers
// after Finish_commit_flush, and that answer's write may wait for as long
// as its client reads nothing; Finish_commit comes only after it.  By then
// the run is copied and its file pending: a checkpoint that must cover
// every commit begun (at a session's end, before a file is cut) waits for
// nothing of that session.
TEST_F(CommitTest, ARunIsCopiedAndItsFilePendingBeforeItsSessionAnswers) {
  Change(4, 9);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_TRUE(wc_->COMMIT_before_flush());
  cache::Finish_commit_flush(*journal_);
  // The answer's write waits from here on.
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 9u);
  EXPECT_EQ(cache::COMMITTED_PAGES.Count(), 0u);
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 1u);
  std::atomic<bool> done{false};
  std::thread checkpoint([&] {
    cache::WORKERS_JOURNALS.Checkpoint();
    done = true;
  });
  const bool in_time = Within(std::chrono::seconds(10), [&] { return done.load(); });
  cache::Finish_commit(*journal_);  // the answer written (a checkpoint held back goes on)
  checkpoint.join();
  EXPECT_TRUE(in_time) << "the checkpoint waited for the session's answer";
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 0u);
}

// A commit made whole under its locks, numbered after a run whose flush
// another session is making, flushes beside it and waits for that run's
// copy (copies go in number order).  The run's session copies both before
// it answers, so the whole commit, and the locks it holds, never wait for
// that answer.
TEST_F(CommitTest, AWholeCommitAfterAnotherSessionsRunWaitsForNoAnswer) {
  if (!cache::Commit_step_hooks_compiled()) GTEST_SKIP() << "COMMIT's step hook is compiled out of Release builds";
  cache::Commit_order& order = cache::WORKERS_JOURNALS.Order();
  Change(4, 9);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_TRUE(wc_->COMMIT_before_flush());
  // The whole commit's change, through another worker's journal (made in
  // this directory: an earlier test's is forgotten).
  cache::WORKERS_JOURNALS.Clear_for_testing();
  cache::Journal_ref other = cache::WORKERS_JOURNALS.Get_journal(5);
  auto wc2 = std::make_unique<cache::Wcache>(other.get(), *gpc_);
  {
    auto [d, err] = wc2->Require_DRAFT_page_and_pin_it(*td_, 6);
    ASSERT_FALSE(err);
    Put_pattern(*wc2->Ppage_DRAFT_for_write(d), 10);
    wc2->Unpin(d);
  }
  wc2->Transform_all_DRAFT_elements_to_TRANSITORY();
  // The run's flush is held at step 21: its pages written, not flushed.
  static std::atomic<bool> held{false}, go{false};
  held = false;
  go = false;
  cache::Set_commit_step_hook([](int step) {
    if (step != 21) return;
    held = true;
    while (!go) std::this_thread::yield();
  });
  std::thread leader([&] { cache::Finish_commit_flush(*journal_); });
  const bool flushing = Within(std::chrono::seconds(10), [] { return held.load(); });
  std::atomic<bool> committed{false};
  std::thread whole([&] {
    wc2->COMMIT();
    committed = true;
  });
  // Flushed, its copy waiting for the earlier run's.
  const bool waiting = Within(std::chrono::seconds(10), [&] { return order.Waiting_for_copies() != 0; });
  go = true;
  leader.join();  // the run's session answers from here on
  const bool in_time = Within(std::chrono::seconds(10), [&] { return committed.load(); });
  cache::Finish_commit(*journal_);  // the answer written (a commit held back goes on)
  whole.join();
  cache::Set_commit_step_hook(nullptr);
  ASSERT_TRUE(flushing && waiting);
  EXPECT_TRUE(in_time) << "the whole commit waited for the other session's answer";
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 9u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 6).get<uint64_t>(0), 10u);
  EXPECT_EQ(cache::WORKERS_JOURNALS.Pending_count(), 2u);
  wc2.reset();
  cache::WORKERS_JOURNALS.Release_journal(std::move(other));
}

// The copies keep their table files open from one commit to the next; a
// table file removed and made again under the same name is written through
// a new handle, never the old file's; a removed one is skipped.
TEST_F(CommitTest, CopyFilesFollowRemovalAndRecreation) {
  auto deferred = [&](cache::Page_no_t p, uint64_t stamp) {
    Change(p, stamp);
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
    ASSERT_TRUE(wc_->COMMIT_before_flush());
    cache::Finish_commit(*journal_);
  };
  deferred(4, 31);
  deferred(5, 32);
  EXPECT_EQ(cache::COPY_FILES.Open_count(), 1u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 31u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 5).get<uint64_t>(0), 32u);

  // Dropped, and a file of the same name made: the next copy writes it.
  cache::WORKERS_JOURNALS.Checkpoint();
  quarn::Must_remove_tabledef_file(td_->Td_file_path);
  Make_table_file(*td_, 60);
  deferred(6, 33);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 6).get<uint64_t>(0), 33u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 4).get<uint64_t>(0), 0u);  // the new file's own page
  EXPECT_EQ(cache::COPY_FILES.Open_count(), 1u);

  // Dropped since its commit: the copy writes nothing and holds nothing.
  Change(7, 34);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_TRUE(wc_->COMMIT_before_flush());
  quarn::Must_remove_tabledef_file(td_->Td_file_path);
  cache::Finish_commit(*journal_);
  EXPECT_EQ(cache::COPY_FILES.Open_count(), 0u);
  EXPECT_FALSE(quarn::File_exists(td_->Td_file_path));

  // A new instance (the start-up) closes them all.
  Make_table_file(*td_, 60);
  deferred(8, 35);
  EXPECT_EQ(cache::COPY_FILES.Open_count(), 1u);
  cache::WORKERS_JOURNALS.Order().Drain();
  cache::WORKERS_JOURNALS.Order().Reset();
  EXPECT_EQ(cache::COPY_FILES.Open_count(), 0u);
}

// A commit whose pages went to its journal slots runs whole: it is not
// deferred.
TEST_F(CommitTest, EvictedPagesAreNeverDeferred) {
  wc_->Set_limits_for_testing(20, 1000);
  for (cache::Page_no_t p = 2; p < 50; ++p) Change(p, 3);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  ASSERT_GT(wc_->Counts().slim, 0u);
  EXPECT_FALSE(wc_->COMMIT_before_flush());
  EXPECT_EQ(Disk_page(td_->Td_file_path, 49).get<uint64_t>(0), 3u);
  EXPECT_EQ(cache::COMMITTED_PAGES.Count(), 0u);
}

// A journal file's first use is flushed by fdatasync; once flushed, a
// commit that overwrites only what the file holds is made durable by the
// shared device flush, one that writes past it by fdatasync again.  With
// the shared path off, every flush is an fdatasync.  Either way each commit
// reaches the table.
TEST_F(CommitTest, OverwritesOfAFlushedJournalTakeTheSharedFlush) {
  constexpr uint64_t FILES = cache::JOURNAL_FILES_PER_WORKER;
  const struct {
    bool shared, sharing;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  uint64_t base = 0;
  for (const auto& [shared, sharing] : cases) {
    SCOPED_TRACE(shared ? (sharing ? "shared path, flushes shared" : "shared path") : "shared path off");
    wc_.reset();
    journal_.reset();
    cache::WORKERS_JOURNALS.Set_overwrite_flush(shared);
    cache::WORKERS_JOURNALS.Set_flush_sharing(sharing);
    cache::WORKERS_JOURNALS.Initialize();
    if (shared && !cache::WORKERS_JOURNALS.Overwrite_flush_on()) {
      cache::WORKERS_JOURNALS.Set_overwrite_flush(true);
      cache::WORKERS_JOURNALS.Set_flush_sharing(false);
      cache::WORKERS_JOURNALS.Clear_for_testing();
      GTEST_SKIP() << "the scratch directory's file system needs metadata for overwrites";
    }
    EXPECT_EQ(cache::WORKERS_JOURNALS.Overwrite_flush_on(), shared);
    journal_ = cache::WORKERS_JOURNALS.Get_journal(3);
    New_wcache();
    const auto before = cache::WORKERS_JOURNALS.Flushes();
    // Two rounds through the worker's files, two slots each; then one
    // commit with a slot past the file's first length.
    base += 1000;
    for (uint64_t t = 1; t <= 2 * FILES + 1; ++t) {
      Change(2, base + t);
      Change(3, base + t);
      if (t > 2 * FILES)
        for (cache::Page_no_t p = 4; p < 2 + static_cast<cache::Page_no_t>(cache::JOURNAL_PREALLOCATED_PAGES); ++p)
          Change(p, base + t);
      wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
      wc_->COMMIT();
      ASSERT_EQ(Public_stamp(2), base + t);
    }
    const auto after = cache::WORKERS_JOURNALS.Flushes();
    EXPECT_EQ(after.full - before.full, shared ? FILES + 1 : 2 * FILES + 1);
    EXPECT_EQ(after.overwrites - before.overwrites, shared ? FILES : 0u);
    EXPECT_LE(after.device_flushes - before.device_flushes, after.overwrites - before.overwrites);
    if (shared) {
      EXPECT_GT(after.device_flushes, before.device_flushes);
    }
    wc_.reset();
    cache::WORKERS_JOURNALS.Checkpoint();
    EXPECT_EQ(Disk_page(td_->Td_file_path, 3).get<uint64_t>(0), base + 2 * FILES + 1);
    cache::WORKERS_JOURNALS.Release_journal(std::move(journal_));
    cache::WORKERS_JOURNALS.Set_overwrite_flush(true);
    cache::WORKERS_JOURNALS.Set_flush_sharing(false);
    cache::WORKERS_JOURNALS.Clear_for_testing();
  }
}

}  // namespace
}  // namespace cache_test
