// The write cache's pools and page versions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "cache/tests/wc_fixtures.h"
#include "quarn/log.h"
#include "quarn/messages.h"

namespace cache_test {
namespace {

using cache::Page_cache_element;

// Starts each test with pages 2 to 41 of td_ on disk, stamped 0, and a write cache that holds
// nothing yet. A stamp of 0 therefore means the PUBLIC version, and other stamps show which change
// was read.
class WcacheTest : public Wc_instance {
 protected:
  void SetUp() override {
    Wc_instance::SetUp();
    Make_table_file(*td_, 40);
    New_wcache();
  }
  // Writer: a DRAFT of page p stamped `stamp`, unpinned.
  void Change(cache::Page_no_t p, uint64_t stamp) {
    auto [d, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, p);
    ASSERT_FALSE(err);
    Put_pattern(*wc_->Ppage_DRAFT_for_write(d), stamp);
    // The pin holds the buffer while Put_pattern writes; after Unpin the page can be evicted,
    // which the page limit tests rely on.
    wc_->Unpin(d);
  }
  // A reader's view, which passes over a DRAFT. Pattern_ok compares the body with a byte made from
  // stamp and page number, so a body left over from another page or change can show. EXPECT is
  // used because ASSERT needs a function returning void.
  uint64_t Reader_stamp(cache::Page_no_t p) {
    auto [e, err] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, p);
    EXPECT_FALSE(err);
    const uint64_t s = wc_->Ppage(e)->get<uint64_t>(0);
    EXPECT_TRUE(Pattern_ok(*wc_->Ppage(e)));
    wc_->Unpin(e);
    return s;
  }
  uint64_t Writer_stamp(cache::Page_no_t p) {
    auto [e, err] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, p);
    EXPECT_FALSE(err);
    const uint64_t s = wc_->Ppage(e)->get<uint64_t>(0);
    wc_->Unpin(e);
    return s;
  }
};

// The pools are empty until the first DRAFT needs memory, then each gets a first chunk: 64
// elements, 20 page buffers with 20 hangers, and 81 buckets. The page counts under both lru and
// draft because it is unpinned and not yet TRANSITORY.
TEST_F(WcacheTest, FirstDraftGrowsThePools) {
  auto c0 = wc_->Counts();
  EXPECT_EQ(c0.elements, 0u);
  EXPECT_EQ(c0.buckets, 0u);
  Change(2, 1);
  auto c = wc_->Counts();
  EXPECT_EQ(c.elements, 64u);
  EXPECT_EQ(c.ppages, 20u);
  EXPECT_EQ(c.hangers, 20u);
  EXPECT_EQ(c.buckets, 81u);
  EXPECT_EQ(c.lru, 1u);
  EXPECT_EQ(c.draft, 1u);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, ReaderSeesTransitoryOrPublicWriterItsDraft) {
  Change(2, 11);
  EXPECT_EQ(Reader_stamp(2), 0u);   // PUBLIC: the statement has not ended
  EXPECT_EQ(Writer_stamp(2), 11u);  // DRAFT
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  EXPECT_EQ(Reader_stamp(2), 11u);  // TRANSITORY
  // Page 2 now has two versions in the cache, TRANSITORY 11 and DRAFT 12. The next transform puts
  // the DRAFT in place of the old TRANSITORY version, hence one element afterwards and not two.
  Change(2, 12);
  EXPECT_EQ(Reader_stamp(2), 11u);
  EXPECT_EQ(Writer_stamp(2), 12u);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  EXPECT_EQ(wc_->Table_element_count(td_->Td_tblid), 1u);
  EXPECT_EQ(Reader_stamp(2), 12u);
  // Other sessions still see the committed page.
  cache::Filebag fb;
  // This read goes to the shared read cache and not through wc_, so it finds stamp 0: a TRANSITORY
  // version is visible through its own write cache only.
  auto [g, err] = gpc_->fetch_PUBLIC_page_and_pin_it(fb, *td_, 2);
  ASSERT_FALSE(err);
  EXPECT_EQ(gpc_->g_ppage(g)->get<uint64_t>(0), 0u);
  gpc_->unpin0(g);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, SecondRequireReturnsTheSameDraftAndDraftifyMovesThePin) {
  auto [a, e1] = wc_->Require_DRAFT_page_and_pin_it(*td_, 3);
  auto [b, e2] = wc_->Require_DRAFT_page_and_pin_it(*td_, 3);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_EQ(a, b);
  // Both calls return one element and each adds a pin, so two Unpin calls are due.
  EXPECT_EQ(a->pce_ref_count, 2u);
  wc_->Unpin(a);
  wc_->Unpin(b);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  auto [t, e3] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, 3);
  ASSERT_FALSE(e3);
  ASSERT_EQ(t->pce_version, cache::PCE_TRANSITORY);
  auto [d, e4] = wc_->DRAFTIFY_pinned_page(*td_, t);
  ASSERT_FALSE(e4);
  EXPECT_EQ(d->pce_version, cache::PCE_DRAFT);
  // The pin moves from t to d: t drops from 1 to 0 and goes onto the LRU list. Just d is left to
  // unpin; another Unpin of t would release a pin that is not held.
  EXPECT_EQ(d->pce_ref_count, 1u);
  EXPECT_EQ(t->pce_ref_count, 0u);
  EXPECT_EQ(t->pce_listinfo, cache::PCE_LRU_LIST);
  wc_->Unpin(d);
}

TEST_F(WcacheTest, BlankDraftPageHasItsTrailer) {
  Page_cache_element* e = wc_->Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(*td_, cache::PAGE_TYPE_LEAF, 77);
  const cache::Page* p = wc_->Ppage(e);
  EXPECT_EQ(p->Pg_tuple_count(), 0);
  EXPECT_EQ(p->Pg_page_depth(), 0);
  EXPECT_EQ(p->Pg_prev_no(), cache::BOT);
  EXPECT_EQ(p->Pg_next_no(), cache::EOT);
  EXPECT_EQ(p->Pg_bottom_target_page_no(), 0u);
  EXPECT_EQ(p->Pg_no(), 77u);
  EXPECT_EQ(p->Pg_tblid(), td_->Td_tblid);
  wc_->Unpin(e);
}

TEST_F(WcacheTest, WriteWithoutDirtyDraftPanics) {
  // Nothing has changed page 2, so this pins the PUBLIC version, which is not dirty.
  auto [e, err] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, 2);
  ASSERT_FALSE(err);
  EXPECT_DEATH(wc_->Ppage_DRAFT_for_write(e), "if you write in a page, it must be dirty. Page_no=2");
  // EXPECT_DEATH runs its statement in a child process, so the pin is still held here.
  wc_->Unpin(e);
}

TEST_F(WcacheTest, ElementSoftLimitRecords1458AndGoesOn) {
  // The element chunks double from 64: 1024 elements, then the chunk that
  // passes the limit.
  wc_->Set_limits_for_testing(2560, 1024);
  for (int i = 0; i < 1025; ++i) {
    Page_cache_element* e =
        wc_->Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(*td_, cache::PAGE_TYPE_LEAF, 100 + static_cast<uint64_t>(i));
    wc_->Unpin(e);
  }
  // All 1025 pages were handed out; the error waits in the write cache until Check_error is
  // called. The pool went past the limit, from 1024 to 2048 elements, so a caller must ask to
  // learn of it.
  auto err = wc_->Check_error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED);
  EXPECT_EQ(err->Category_id, quarn::ERROR_RESOURCE);
  EXPECT_EQ(err->Error_short(), "Write-ahead-cache: page cache elements max limit has been reached (1024).");
  EXPECT_EQ(wc_->Counts().elements, 2048u);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, PageLimitEvictsToSlimAndReadsBack) {
  wc_->Set_limits_for_testing(20, 1000);
  for (cache::Page_no_t p = 2; p < 22; ++p) Change(p, 100 + p);
  EXPECT_EQ(wc_->Counts().lru, 20u);
  Change(22, 122);  // the 21st page evicts all 20
  auto c = wc_->Counts();
  // An evicted page keeps its element, now on the slim list with a slot number in the journal,
  // while its buffer is free for another page; so ppages stays at 20.
  EXPECT_EQ(c.slim, 20u);
  EXPECT_EQ(c.lru, 1u);
  EXPECT_EQ(c.ppages, 20u);
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 21u);  // slots 1..20
  // Pages come back from their slots, clean.
  for (cache::Page_no_t p = 2; p < 23; ++p) EXPECT_EQ(Writer_stamp(p), 100 + p);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, ReplacedTransitoryVersionIsErasedAndItsSlotReused) {
  wc_->Set_limits_for_testing(20, 1000);
  for (cache::Page_no_t p = 2; p < 23; ++p) Change(p, 1);  // page 2 .. 21 evicted
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  Page_cache_element* t = wc_->element_version_exists_in_wcache(td_->Td_tblid, 2, cache::PCE_TRANSITORY);
  ASSERT_NE(t, nullptr);
  // Copy the slot number now: the second transform erases the element t points to.
  const cache::Logpage_no_t slot = t->pce_logpage_no;
  ASSERT_GT(slot, 0);
  Change(2, 2);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  // The old slot holds zeros and is on the freed-slot list.
  cache::Page z;
  journal_->read_slot(slot, z);
  EXPECT_EQ(z.Pg_tblid(), 0);
  ASSERT_EQ(journal_->jr_logfile_freed_pages.size(), 1u);
  EXPECT_EQ(journal_->jr_logfile_freed_pages.back(), slot);
  // The next new DRAFT takes it.
  Change(3, 3);
  Page_cache_element* d = wc_->element_version_exists_in_wcache(td_->Td_tblid, 3, cache::PCE_DRAFT);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->pce_logpage_no, slot);
  EXPECT_TRUE(journal_->jr_logfile_freed_pages.empty());
  EXPECT_EQ(Reader_stamp(2), 2u);
}

TEST_F(WcacheTest, EveryPageBufferPinnedIsAResourceErrorNotACrash) {
  // Twenty-one pins against 20 buffers leave nothing to evict. The last Require still returns a
  // DRAFT and no error; the shortage is recorded for Check_error, with a severity that aborts the
  // batch.
  wc_->Set_limits_for_testing(20, 1000);
  std::vector<Page_cache_element*> pinned;
  for (cache::Page_no_t p = 2; p < 23; ++p) {
    auto [d, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, p);
    ASSERT_FALSE(err);
    pinned.push_back(d);
  }
  auto err = wc_->Check_error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Category_id, quarn::ERROR_RESOURCE);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  for (auto* d : pinned) wc_->Unpin(d);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, TruncateDropsPagesFromTwoOn) {
  for (cache::Page_no_t p : {0, 1, 2, 5, 9}) Change(p, 4);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  // The last argument is the first page number to drop: 2, 5 and 9 go, while pages 0 and 1, the
  // allocator and the info page, stay.
  wc_->Discard_all_TRANSITORY_elements_and_pages_from_wcache(td_->Td_tblid, 2);
  EXPECT_EQ(wc_->Table_element_count(td_->Td_tblid), 2u);
  EXPECT_NE(wc_->element_version_exists_in_wcache(td_->Td_tblid, 1, cache::PCE_TRANSITORY), nullptr);
  EXPECT_EQ(wc_->element_version_exists_in_wcache(td_->Td_tblid, 5, cache::PCE_TRANSITORY), nullptr);
}

TEST_F(WcacheTest, FlashTablesLiveInTheFlashJournal) {
  quarn::Temptable_bag bag;
  // The second table also carries an index, which counts as a table of its own: -10, -11 and -20
  // make 3.
  for (int k = 0; k < 2; ++k) {
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = -10 - k;
    g->Base = Base_table(g->Gtblid);
    g->Base->Td_file_path = "";
    if (k == 1) g->Indexmap["ix"] = Index_table(-20, *g->Base);
    ASSERT_FALSE(bag.Put(k == 0 ? "@a" : "@b", g));
  }
  ASSERT_FALSE(wc_->Create_flashtables(&bag));
  EXPECT_EQ(wc_->Temporary_tables_count(), 3);
  for (int64_t id : {-10, -11, -20}) {
    EXPECT_NE(wc_->element_version_exists_in_wcache(id, 0, cache::PCE_TRANSITORY), nullptr);
    EXPECT_NE(wc_->element_version_exists_in_wcache(id, 1, cache::PCE_TRANSITORY), nullptr);
  }
  ASSERT_NE(wc_->Flashjournal(), nullptr);
  // COMMIT with only temporary pages writes nothing and keeps them.
  wc_->COMMIT();
  EXPECT_EQ(wc_->Temporary_tables_count(), 3);
  EXPECT_EQ(std::get<1>(Header(journal_->jr_path)), 1u);
  wc_->Remove_all_temporary_tables_elements(&bag);
  EXPECT_EQ(wc_->Temporary_tables_count(), 0);
  wc_->Close_flashjournal();
  EXPECT_EQ(wc_->Flashjournal(), nullptr);  // detached
  auto [names, err] = platform::List_directory("tempdir");
  ASSERT_FALSE(err);
  EXPECT_TRUE(names.empty());
}

TEST_F(WcacheTest, TemporaryPagesEvictToAFlashJournalThatANewBatchRenews) {
  wc_->Set_limits_for_testing(20, 1000);
  auto tmp = Base_table(-30);
  tmp->Td_file_path = "";
  ASSERT_FALSE(wc_->Create_info_page_and_first_zone_allocator(*tmp));
  // Page numbers come from the table's own allocator: with 0 and 1 taken, 30 pages become 2 to 31,
  // more than the 20 buffers hold, so some must be evicted.
  auto fill = [&](uint64_t stamp) {
    for (int i = 0; i < 30; ++i) {
      auto [e, err] = wc_->Fetch_BLANK_DRAFT_page_and_pin_it(*tmp, cache::PAGE_TYPE_LEAF, 0);
      ASSERT_FALSE(err);
      Put_pattern(*wc_->Ppage_DRAFT_for_write(e), stamp);
      wc_->Unpin(e);
    }
    wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  };
  fill(1);
  ASSERT_NE(wc_->Flashjournal(), nullptr);
  EXPECT_GT(wc_->Flashjournal()->jr_logfile_ppage_count, 1u);
  EXPECT_EQ(journal_->jr_logfile_ppage_count, 1u);  // nothing in the worker's journal
  // Evicted temporary pages come back from the flash journal.
  for (cache::Page_no_t p = 2; p < 32; ++p) {
    auto [e, err] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*tmp, p);
    ASSERT_FALSE(err);
    EXPECT_EQ(wc_->Ppage(e)->get<uint64_t>(0), 1u);
    EXPECT_TRUE(Pattern_ok(*wc_->Ppage(e)));
    wc_->Unpin(e);
  }
  // End of a batch inside a transaction: the table's pages go, the flash
  // journal is closed and detached; the next batch gets a new one.
  wc_->Discard_all_TRANSITORY_elements_for_group_or_sort_table(tmp->Td_tblid);
  // The table's elements have to go before this: an evicted page has its content in the flash
  // journal, and fetching it after the close ends in an assertion, as the next test shows.
  wc_->Close_flashjournal();
  EXPECT_EQ(wc_->Flashjournal(), nullptr);
  ASSERT_FALSE(wc_->Create_info_page_and_first_zone_allocator(*tmp));
  fill(2);
  ASSERT_NE(wc_->Flashjournal(), nullptr);
  EXPECT_TRUE(wc_->Flashjournal()->jr_file.Is_open());
  // Page 3 exists in both rounds because the new allocator starts again at 2; stamp 2 shows that
  // the first round's page is gone.
  auto [e, err] = wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*tmp, 3);
  ASSERT_FALSE(err);
  EXPECT_EQ(wc_->Ppage(e)->get<uint64_t>(0), 2u);
  wc_->Unpin(e);
  wc_->Debug_check_lists_count();
}

TEST_F(WcacheTest, TemporaryPageOfAClosedFlashJournalIsNeverReadBack) {
  wc_->Set_limits_for_testing(20, 1000);
  auto tmp = Base_table(-31);
  tmp->Td_file_path = "";
  ASSERT_FALSE(wc_->Create_info_page_and_first_zone_allocator(*tmp));
  for (int i = 0; i < 30; ++i) {
    auto [e, err] = wc_->Fetch_BLANK_DRAFT_page_and_pin_it(*tmp, cache::PAGE_TYPE_LEAF, 0);
    ASSERT_FALSE(err);
    wc_->Unpin(e);
  }
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  wc_->Close_flashjournal();  // without removing the table first
  // Page 2 was pushed out of the 20 buffers by later pages, so its content was in the journal that
  // is now closed. The fetch must stop here and not take a slot of another journal for it.
  EXPECT_DEATH((void)wc_->Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*tmp, 2), "assertion failed");
}

// A write cache of a few hundred pages takes its larger chunks of page
// buffers from the process-wide pool, and gives them back when it goes: a
// later write cache then gets buffers full of the first one's pages.  Each
// new page is still cleared whole, or, for a writer that writes it whole,
// from TUPLE_ROOM on; below that the old bytes stay for the writer to cover.
TEST_F(WcacheTest, PooledBuffersOfAnEarlierWriteCacheComeCleared) {
  auto tmp = Base_table(-32);
  tmp->Td_file_path = "";
  auto fill = [&](int pages, cache::Blank_t how, uint8_t pattern, bool check) {
    ASSERT_FALSE(wc_->Create_info_page_and_first_zone_allocator(*tmp));
    for (int i = 0; i < pages; ++i) {
      auto [e, err] = wc_->Fetch_BLANK_DRAFT_page_and_pin_it(*tmp, cache::PAGE_TYPE_LEAF, 0, how);
      ASSERT_FALSE(err);
      cache::Page* pg = wc_->Ppage_DRAFT_for_write(e);
      if (check) {
        // BLANK_WRITTEN_WHOLE promises zeros just from TUPLE_ROOM to the trailer. The trailer
        // holds values other than 0, so it is checked field by field below.
        for (size_t b = how == cache::BLANK_CLEARED ? 0 : cache::TUPLE_ROOM; b < cache::TRAILER_OFFSET; ++b)
          ASSERT_EQ(pg->Pg_canvas[b], 0) << "page " << i << ", byte " << b;
        EXPECT_EQ(pg->Pg_tuple_count(), 0);
        EXPECT_EQ(pg->Pg_page_depth(), 0);
        EXPECT_EQ(pg->Pg_type(), cache::PAGE_TYPE_LEAF);
        EXPECT_EQ(pg->Pg_prev_no(), cache::BOT);
        EXPECT_EQ(pg->Pg_next_no(), cache::EOT);
      }
      // Overwriting the whole buffer, trailer included, leaves it without a zero byte, so a page
      // that a later round gets uncleared is noticed.
      std::memset(pg->Pg_canvas.data(), pattern, cache::PAGE_SIZE);
      wc_->Unpin(e);
    }
  };
  fill(600, cache::BLANK_CLEARED, 0xA5, false);
  EXPECT_GE(wc_->Counts().ppages, 600u);  // chunks of 160 and 320 pages among them
  // The assignment in New_wcache builds the new cache first and then destroys the old one, so the
  // buffers are back in the pool before the next fill.
  New_wcache();  // the first one's buffers go back to the pool
  fill(600, cache::BLANK_CLEARED, 0x5A, true);
  New_wcache();
  fill(600, cache::BLANK_WRITTEN_WHOLE, 0xC3, true);
}

TEST_F(WcacheTest, DebugListings) {
  Change(2, 5);
  auto* e = wc_->element_version_exists_in_wcache(td_->Td_tblid, 2, cache::PCE_DRAFT);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(wc_->Debug_elem_string(e).substr(0, 70),
            "PCE_LRU_LIST  7000001/2 ref_count=0 version=PCE_DRAFT dirty=true PAGE_");
  const std::string lru = wc_->Debug_print_string(cache::PCE_LRU_LIST);
  EXPECT_EQ(lru.substr(0, lru.find('\n')), "---Lru list (count: 1) ---");
  EXPECT_NE(lru.find("7000001/2  ref_count=0"), std::string::npos) << lru;
  EXPECT_EQ(wc_->Debug_print_string(cache::PCE_SLIM_LIST), "---Slim list (count: 0) ---\n");
}

TEST_F(WcacheTest, EmptyBagOnlyEndsTheStatement) {
  quarn::Temptable_bag bag;
  EXPECT_FALSE(wc_->Create_flashtables(&bag));
  EXPECT_EQ(wc_->Flashjournal(), nullptr);
}

// Sessions that read one table at once (shared locks) pin, read and unpin
// the same PUBLIC copies through their own write caches: the copies' pin
// counts belong to the read cache and change only under its mutex (the
// thread sanitizer checks that nothing else reads them meanwhile).
TEST_F(WcacheTest, ReadersOfOneTableShareItsPublicCopies) {
  constexpr int kThreads = 6;
  constexpr cache::Page_no_t kPages = 8;
  // Each Wcache is given a raw pointer to its journal, so the journals must outlive the caches.
  // Declared first, they are also destroyed last if the test leaves early, and the clear calls at
  // the end keep the same order.
  std::vector<cache::Journal_ref> journals;
  std::vector<std::unique_ptr<cache::Wcache>> caches;
  for (int t = 0; t < kThreads; ++t) {
    journals.push_back(cache::must_create_new_journal_and_open_it(10 + static_cast<uint32_t>(t)));
    caches.push_back(std::make_unique<cache::Wcache>(journals.back().get(), *gpc_));
  }
  std::atomic<int> bad{0};
  auto run = [&](int t) {
    cache::Wcache& wc = *caches[t];
    for (int round = 0; round < 200; ++round) {
      Page_cache_element* held[2] = {};
      for (int k = 0; k < 2; ++k) {
        // The two held pages are neighbours among pages 2 to 9: in round 7 thread 1 pins 2 + 8 % 8
        // = 2 and then 3, while thread 0 pins 9 and 2, so threads meet on the same copies.
        auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, 2 + (round + k + t) % kPages);
        // On an error the short circuit keeps Pattern_ok away from e; the failure is counted and
        // checked after the join.
        if (err || !Pattern_ok(*wc.Ppage(e))) ++bad;
        held[k] = e;
      }
      for (auto* e : held)
        if (e) wc.Unpin(e);
    }
    wc.Get_filebag().Close_all();
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) ts.emplace_back(run, t);
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  auto [pinned, lru, free] = gpc_->Lists_count();
  EXPECT_EQ(pinned, 0u);
  caches.clear();
  journals.clear();
}

}  // namespace
}  // namespace cache_test

namespace cache_test {
namespace {

TEST(WcacheLimits, FromServerParametersWithFloors) {
  std::vector<std::string> lines;
  quarn::Set_log_output([&](std::string_view l) { lines.emplace_back(l); });
  cache::Init_wcache_limits(40, 1000000);
  // 40 MB is 40 * 1048576 / 16384 = 2560 pages, and the element limit is 64 times the second
  // argument.
  EXPECT_EQ(cache::WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT, 2560u);
  EXPECT_EQ(cache::WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT, 64000000u);
  cache::Init_wcache_limits(0, 1);
  // 0 pages and 1 * 64 = 64 elements are raised to the floors of 20 and 1000.
  EXPECT_EQ(cache::WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT, 20u);
  EXPECT_EQ(cache::WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT, 1000u);
  // The limits are globals of the test process, so the floor values must not be left behind for
  // later tests.
  cache::Init_wcache_limits(40, 1000000);
  quarn::Set_log_output(nullptr);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("Init: max size for each private cache == 2560 pages of 16384 bytes (40.0 MB)"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace cache_test
