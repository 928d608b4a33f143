#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/tests/fixtures.h"
#include "platform/files.h"
#include "quarn/log.h"
#include "quarn/sprintf.h"

namespace cache {
namespace {

using cache_test::Base_table;

// Page i of the test file: a leaf with one 200-byte tuple whose bytes
// depend on i, so any mix-up of pages shows.
std::unique_ptr<Page> Test_page(const quarn::Tabledef& td, Page_no_t i) {
  auto p = std::make_unique<Page>();
  p->Clear();
  p->Init_trailer(PAGE_TYPE_LEAF, td, i);
  for (int k = 0; k < 200; ++k) p->Pg_canvas[k] = static_cast<uint8_t>(i * 31 + k);
  p->Set_pg_tuple_offset(1, 200);
  p->Set_pg_tuple_count(1);
  return p;
}

class GcacheTest : public cache_test::Instance_dir {
 protected:
  void SetUp() override {
    Instance_dir::SetUp();
    td_ = Base_table(7000001);
    Create_file(*td_);
  }
  void Write_pages(Page_no_t n) {
    Filebag fb;
    for (Page_no_t i = 0; i < n; ++i) fb.write_ppage_to_datafile(*Test_page(*td_, i));
    fb.Sync_modified_files();
    fb.Close_all();
  }
  Page_cache_element* Fetch(Gpage_cache& gc, Filebag& fb, Page_no_t i) {
    auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, i);
    EXPECT_EQ(err, nullptr) << (err ? err->Error_short() : "");
    EXPECT_NE(e, nullptr);
    return e;
  }
  static bool Same_as_file(const Gpage_cache& gc, const Page_cache_element* e, const quarn::Tabledef& td,
                           Page_no_t i) {
    return std::memcmp(gc.g_ppage(e), Test_page(td, i).get(), PAGE_SIZE) == 0;
  }

  quarn::Tabledef_ref td_;
};

TEST(GcacheSizing, ChunksBucketsAndFloor) {
  std::vector<std::string> lines;
  quarn::Set_log_output([&](std::string_view l) { lines.emplace_back(l); });
  Gpage_cache a, b, c;
  a.Init(100ull << 20);
  b.Init(16384000);
  c.Init(1000000);
  quarn::Set_log_output(nullptr);

  EXPECT_EQ(a.Pages_per_chunk(), 800u);
  EXPECT_EQ(a.Total_pages(), 6400u);
  // 16 shards of 400 elements, each with Prime_for_hashtable(500) buckets.
  EXPECT_EQ(a.Shard_count(), 16u);
  EXPECT_EQ(a.Hashtable_size(), 16u * 769u);
  EXPECT_EQ(b.Total_pages(), 1000u);
  EXPECT_EQ(b.Shard_count(), 2u);  // shards keep at least 256 elements
  EXPECT_EQ(b.Hashtable_size(), 2u * 1543u);
  EXPECT_EQ(c.Pages_per_chunk(), 125u);
  EXPECT_EQ(c.Total_pages(), 1000u);
  EXPECT_EQ(a.Lists_count(), std::make_tuple(0ull, 0ull, 6400ull));
  c.Check_invariants();

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("Init: global read cache size == 6400 pages of 16384 bytes (100.0 MB)"),
            std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("size == 1000 pages of 16384 bytes (15.6 MB)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("Init: global read cache size requested (1.0 MB) is too small. Resized to 15.6 MB."),
            std::string::npos) << lines[2];
}

TEST(GcacheSizing, ProcessCacheRecordsItsSize) {
  quarn::Set_log_output([](std::string_view) {});
  GPAGE_CACHE.Init(16384000);
  quarn::Set_log_output(nullptr);
  EXPECT_EQ(GPC_NUMBER_OF_PAGES_PER_CHUNK, 125u);
  EXPECT_EQ(GPC_TOTAL_NUMBER_OF_PAGES, 1000u);
  EXPECT_DEATH(GPAGE_CACHE.Init(16384000), "assertion failed");  // built once
}

TEST_F(GcacheTest, HitsPinAndUnpinToLruHead) {
  Write_pages(4);
  Gpage_cache gc;
  gc.Init_for_testing(2);
  Filebag fb;
  Page_cache_element* e = Fetch(gc, fb, 2);
  EXPECT_TRUE(Same_as_file(gc, e, *td_, 2));
  EXPECT_EQ(e->pce_ref_count, 1u);
  Page_cache_element* again = Fetch(gc, fb, 2);
  EXPECT_EQ(again, e);
  EXPECT_EQ(e->pce_ref_count, 2u);
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(1ull, 0ull, 15ull));
  // A fresh cache hands out chunk 0's elements first.
  EXPECT_EQ(e->pce_bpos, Make_bpos(0, 0));

  Page_cache_element* other = Fetch(gc, fb, 3);
  EXPECT_EQ(gc.unpin0(other), nullptr);
  EXPECT_EQ(gc.unpin0(e), nullptr);
  EXPECT_EQ(e->pce_listinfo, PCE_PIN_LIST);
  gc.unpin0(e);
  EXPECT_EQ(e->pce_listinfo, PCE_LRU_LIST);
  {
    // Most recently unpinned at the head.
    auto locks = gc.Lock_all();
    Page_cache_element* head = nullptr;
    gc.For_each_lru_element_locked([&](Page_cache_element* x) {
      if (head == nullptr) head = x;
    });
    EXPECT_EQ(head, e);
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 2ull, 14ull));
  gc.Check_invariants();
  fb.Close_all();
}

TEST_F(GcacheTest, EvictionRefillsFreeListFromLruTail) {
  Write_pages(40);
  Gpage_cache gc;
  gc.Init_for_testing(2);  // 16 elements
  Filebag fb;
  std::vector<Page_cache_element*> held;
  for (Page_no_t i = 0; i < 6; ++i) held.push_back(Fetch(gc, fb, i));
  for (Page_no_t i = 6; i < 16; ++i) gc.unpin0(Fetch(gc, fb, i));
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(6ull, 10ull, 0ull));

  Page_cache_element* n = Fetch(gc, fb, 20);
  EXPECT_TRUE(Same_as_file(gc, n, *td_, 20));
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(7ull, 0ull, 9ull));
  // The pinned pages were never evicted and still hold their bytes.
  for (Page_no_t i = 0; i < 6; ++i) EXPECT_TRUE(Same_as_file(gc, held[i], *td_, i));
  gc.Check_invariants();
  // An evicted page is read again.
  Page_cache_element* e6 = Fetch(gc, fb, 6);
  EXPECT_TRUE(Same_as_file(gc, e6, *td_, 6));
  gc.unpin0(e6);
  gc.unpin0(n);
  for (auto* h : held) gc.unpin0(h);
  gc.Check_invariants();
  fb.Close_all();
}

TEST_F(GcacheTest, EveryElementPinnedGivesResourceError) {
  Write_pages(12);
  Gpage_cache gc;
  gc.Init_for_testing(1);  // 8 elements
  Filebag fb;
  std::vector<Page_cache_element*> held;
  for (Page_no_t i = 0; i < 8; ++i) held.push_back(Fetch(gc, fb, i));
  auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, 9);
  EXPECT_EQ(e, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Category_id, quarn::ERROR_RESOURCE);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(err->Message_id, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED);
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(8ull, 0ull, 0ull));
  // A page already held is still a hit.
  EXPECT_EQ(Fetch(gc, fb, 3), held[3]);
  gc.unpin0(held[3]);
  for (Page_no_t i = 0; i < 8; ++i) EXPECT_TRUE(Same_as_file(gc, held[i], *td_, i));

  gc.unpin0(held[5]);
  Page_cache_element* e9 = Fetch(gc, fb, 9);
  EXPECT_TRUE(Same_as_file(gc, e9, *td_, 9));
  EXPECT_EQ(e9, held[5]);  // the one unpinned element was reused
  gc.unpin0(e9);
  for (Page_no_t i = 0; i < 8; ++i)
    if (i != 5) gc.unpin0(held[i]);
  gc.Check_invariants();
  fb.Close_all();
}

TEST_F(GcacheTest, CorruptedPageIsAnErrorAndNotCached) {
  Write_pages(4);
  {
    // Page 3's image claims to be page 7; page 2's tuple count leaves the page.
    Filebag fb;
    auto p3 = Test_page(*td_, 3);
    auto p2 = Test_page(*td_, 2);
    p2->put<uint16_t>(off::TUPLE_COUNT, 60000);
    fb.write_ppage_to_datafile(*p2);
    fb.get_file(*td_, FILEBAG_MODE_WRITE).Write_at(Test_page(*td_, 7)->Pg_canvas.data(), PAGE_SIZE, 3 * PAGE_SIZE);
    fb.Sync_modified_files();
    fb.Close_all();
  }
  Gpage_cache gc;
  gc.Init_for_testing(2);
  Filebag fb;
  for (Page_no_t bad : {2, 3}) {
    auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, bad);
    EXPECT_EQ(e, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Category_id, quarn::ERROR_STORAGE);
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
    const std::string text = err->Error_short();
    EXPECT_NE(text.find("data/d100/s0/t7000001"), std::string::npos) << text;
    EXPECT_NE(text.find("is corrupted at page " + std::to_string(bad)), std::string::npos) << text;
    if (bad == 3) {
      EXPECT_EQ(text, "Table file \"data/d100/s0/t7000001\" (table 7000001) is corrupted at page 3: "
                      "trailer names page 7.");
    }
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 0ull, 16ull));
  gc.unpin0(Fetch(gc, fb, 1));
  gc.Check_invariants();
  fb.Close_all();
}

TEST_F(GcacheTest, DebugListings) {
  Write_pages(4);
  Gpage_cache gc;
  gc.Init_for_testing(1);
  Filebag fb;
  Page_cache_element* e = Fetch(gc, fb, 2);
  testing::internal::CaptureStdout();
  gc.Debug_print(PCE_PIN_LIST);
  gc.Debug_print(PCE_LRU_LIST);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "---Read cache: Pin list (count: 1) ---\n"
                 "pce: 1     tblid: 7000001   page_no:2\n"
                 "---Read cache: Lru list (count: 0) ---\n");
  gc.Debug_check_hashtable();
  gc.unpin0(e);
  EXPECT_DEATH(gc.g_ppage(e), "assertion failed");  // no longer pinned
  EXPECT_DEATH(gc.unpin0(e), "assertion failed");
  fb.Close_all();
}

TEST_F(GcacheTest, DiscardForCommit) {
  Write_pages(4);
  Gpage_cache gc;
  gc.Init_for_testing(2);
  Filebag fb;
  gc.unpin0(Fetch(gc, fb, 1));
  {
    auto held = gc.Lock_all();
    gc.discard_lru_element_if_exists(td_->Td_tblid, 3);  // not held: nothing happens
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 1ull, 15ull));
  {
    auto held = gc.Lock_all();
    gc.discard_lru_element_if_exists(td_->Td_tblid, 1);
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 0ull, 16ull));
  gc.Check_invariants();
  fb.Close_all();
}

// A committed image taken in: a new element at the LRU head, an unpinned
// copy overwritten, a pinned copy (a reader without locks) left as it is,
// and nothing kept when every element is pinned.
TEST_F(GcacheTest, InstallCommittedImage) {
  Write_pages(20);
  Gpage_cache gc;
  gc.Init_for_testing(2);  // 16 elements, one shard
  Filebag fb;
  auto image = [&](Page_no_t i, uint8_t stamp) {
    auto p = Test_page(*td_, i);
    p->Pg_canvas[0] = stamp;
    return p;
  };
  auto first_byte = [&](Page_no_t i) {
    Page_cache_element* e = Fetch(gc, fb, i);
    const uint8_t b = gc.g_ppage(e)->Pg_canvas[0];
    gc.unpin0(e);
    return b;
  };
  gc.unpin0(Fetch(gc, fb, 1));
  Page_cache_element* pinned = Fetch(gc, fb, 2);
  {
    auto held = gc.Lock_all();
    gc.install_committed_image_locked(*image(1, 201));  // unpinned copy
    gc.install_committed_image_locked(*image(2, 202));  // pinned copy
    gc.install_committed_image_locked(*image(3, 203));  // not cached
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(1ull, 2ull, 13ull));
  EXPECT_TRUE(Same_as_file(gc, pinned, *td_, 2));
  gc.unpin0(pinned);
  // The files are gone from the reader's view: hits only.
  fb.Close_all();
  EXPECT_EQ(first_byte(1), 201);
  EXPECT_EQ(first_byte(2), Test_page(*td_, 2)->Pg_canvas[0]);
  EXPECT_EQ(first_byte(3), 203);
  gc.Check_invariants();

  // Every element pinned: the image is not kept, nothing is evicted.
  std::vector<Page_cache_element*> all;
  for (Page_no_t i = 4; i < 20; ++i) {
    auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, i);
    if (e != nullptr) all.push_back(e);
  }
  ASSERT_EQ(gc.Lists_count(), std::make_tuple(16ull, 0ull, 0ull));
  {
    auto held = gc.Lock_all();
    gc.install_committed_image_locked(*image(1, 250));
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(16ull, 0ull, 0ull));
  for (Page_cache_element* e : all) gc.unpin0(e);
  EXPECT_EQ(first_byte(1), Test_page(*td_, 1)->Pg_canvas[0]);  // from the file
  gc.Check_invariants();
  fb.Close_all();
}

// Commit after commit of one page (its copy discarded, then its image
// installed) and a miss after a discard reuse the buffer freed last, so
// that the cache's memory is not walked one cold buffer per commit.
TEST_F(GcacheTest, FreedBufferIsTheNextTaken) {
  Write_pages(4);
  Gpage_cache gc;
  gc.Init_for_testing(2);  // 16 elements, one shard
  Filebag fb;
  gc.unpin0(Fetch(gc, fb, 1));
  std::set<const Page*> buffers;
  for (int k = 0; k < 40; ++k) {
    auto image = Test_page(*td_, 1);
    image->Pg_canvas[0] = static_cast<uint8_t>(k);
    {
      auto held = gc.Lock_all();
      gc.discard_lru_element_if_exists(td_->Td_tblid, 1);
      gc.install_committed_image_locked(*image);
    }
    Page_cache_element* e = Fetch(gc, fb, 1);
    EXPECT_EQ(gc.g_ppage(e)->Pg_canvas[0], k);
    buffers.insert(gc.g_ppage(e));
    gc.unpin0(e);
  }
  EXPECT_EQ(buffers.size(), 1u);
  // A page read from the file after a discard takes the buffer just freed.
  Page_cache_element* e1 = Fetch(gc, fb, 1);
  const Page* freed = gc.g_ppage(e1);
  gc.unpin0(e1);
  {
    auto held = gc.Lock_all();
    gc.discard_lru_element_if_exists(td_->Td_tblid, 1);
  }
  Page_cache_element* e2 = Fetch(gc, fb, 2);
  EXPECT_EQ(gc.g_ppage(e2), freed);
  EXPECT_TRUE(Same_as_file(gc, e2, *td_, 2));
  gc.unpin0(e2);
  gc.Check_invariants();
  fb.Close_all();
}

// COMMIT's walk over every shard's LRU list, discarding as it goes.
TEST_F(GcacheTest, CommitWalkOverShards) {
  Write_pages(202);
  Gpage_cache gc;
  gc.Init_for_testing(16, 4);  // 128 elements in 4 shards
  Filebag fb;
  // Ten pages of each of four runs of 64 pages: several shards.
  std::vector<Page_no_t> pages;
  for (Page_no_t run : {0, 64, 128, 192})
    for (Page_no_t i = 0; i < 10; ++i) pages.push_back(run + i);
  for (Page_no_t p : pages) gc.unpin0(Fetch(gc, fb, p));
  Page_cache_element* held = Fetch(gc, fb, 5);  // pinned: not on an LRU list
  {
    auto locks = gc.Lock_all();
    EXPECT_EQ(gc.Lru_count_locked(), 39u);
    int seen = 0;
    gc.For_each_lru_element_locked([&](Page_cache_element* e) {
      ++seen;
      if (e->pce_page_no % 2 == 0) gc.discard_lru_element(e);
    });
    EXPECT_EQ(seen, 39);
    EXPECT_EQ(gc.Lru_count_locked(), 19u);
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(1ull, 19ull, 108ull));
  gc.Check_invariants();
  // Discarded pages are read again, kept pages are hits.
  for (Page_no_t i : {4, 7, 130, 195}) {
    Page_cache_element* e = Fetch(gc, fb, i);
    EXPECT_TRUE(Same_as_file(gc, e, *td_, i));
    gc.unpin0(e);
  }
  gc.unpin0(held);
  gc.Check_invariants();
  fb.Close_all();
}

// A table file that cannot be read where a page should be (past its end,
// cut inside a page, gone) is that table's error, not a stop: nothing is
// cached, and the pages that can be read still are.
TEST_F(GcacheTest, UnreadablePageIsAnErrorAndTheCacheGoesOn) {
  Write_pages(3);
  {
    auto [f, err] = platform::Open_file(td_->Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f.Truncate(2 * PAGE_SIZE + 100));  // page 2 is cut short
  }
  auto gone = Base_table(7000002);  // no file at all
  struct Case {
    const quarn::Tabledef* td;
    Page_no_t page;
    const char* why;
  } cases[] = {
      {td_.get(), 5, "the page lies past the end of the file"},
      {td_.get(), 2, "the file ends inside the page"},
      {td_.get(), cache::MAX_ZONES * cache::PAGES_PER_ZONE, "page number beyond the largest file"},
      {gone.get(), 1, "the file cannot be opened: "},
  };
  Gpage_cache gc;
  gc.Init_for_testing(1);
  Filebag fb;
  for (const Case& c : cases) {
    auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *c.td, c.page);
    EXPECT_EQ(e, nullptr);
    ASSERT_NE(err, nullptr) << c.why;
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
    const std::string text = err->Error_short();
    EXPECT_NE(text.find(quarn::Sprintf("Table file \"%s\" (table %d) is corrupted at page %d: %s", c.td->Td_file_path,
                                       c.td->Td_tblid, c.page, c.why)),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 0ull, 8ull));
  Page_cache_element* e = Fetch(gc, fb, 1);
  EXPECT_TRUE(Same_as_file(gc, e, *td_, 1));
  gc.unpin0(e);
  EXPECT_EQ(fb.Open_tblids(), std::vector<cache::Tblid_t>{td_->Td_tblid});
  gc.Check_invariants();
  fb.Close_all();
}

// A table file that cannot be opened for want of a descriptor is a
// resource error of the statement, not a corrupted table; with a
// descriptor again the page is read.
TEST_F(GcacheTest, AFileWithoutADescriptorIsAResourceErrorOfTheStatement) {
  Write_pages(3);
  Gpage_cache gc;
  gc.Init_for_testing(1);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  std::vector<platform::File> held;
  struct Restore {
    rlimit was;
    std::vector<platform::File>& held;
    ~Restore() {
      held.clear();
      (void)::setrlimit(RLIMIT_NOFILE, &was);
    }
  } restore{was, held};
  // A file that cannot be opened, once before (the sanitizers' run-time
  // checks a type it meets for the first time through a pipe).
  {
    auto gone = Base_table(7000002);
    Filebag fb;
    auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *gone, 1);
    ASSERT_NE(err, nullptr);
    (void)cache::Table_file_unopened_error(*gone, "")->Error_short();
  }
  auto [open, oerr] = platform::Open_descriptor_count();
  ASSERT_FALSE(oerr);
  rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, open + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (;;) {
    auto [f, err] = platform::Open_file("/dev/null", platform::Open_mode::READ_ONLY);
    if (err) break;
    held.push_back(std::move(f));
  }
  Filebag fb;
  auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, 1);
  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_EQ(e, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Category_id, quarn::ERROR_RESOURCE);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  const std::string text = err->Error_short();
  EXPECT_NE(text.find(quarn::Sprintf("Table file \"%s\" (table %d) cannot be read now: the file cannot be opened: ",
                                     td_->Td_file_path, td_->Td_tblid)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Too many open files"), std::string::npos) << text;
  Page_cache_element* got = Fetch(gc, fb, 1);
  EXPECT_TRUE(Same_as_file(gc, got, *td_, 1));
  gc.unpin0(got);
  gc.Check_invariants();
  fb.Close_all();
}

// The records check that the B-tree installs sees every leaf and node page
// read from a file, and its fault is the table's error.
TEST_F(GcacheTest, InstalledRecordsCheckRefusesAPage) {
  Write_pages(4);
  static std::vector<Page_no_t> seen;
  seen.clear();
  Set_page_records_check([](const Page& p, const quarn::Tabledef&) -> std::string {
    seen.push_back(p.Pg_no());
    return p.Pg_no() == 3 ? "record 0 is damaged" : "";
  });
  Gpage_cache gc;
  gc.Init_for_testing(2);
  Filebag fb;
  gc.unpin0(Fetch(gc, fb, 2));
  auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, 3);
  Set_page_records_check(nullptr);
  EXPECT_EQ(e, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error_short(),
            "Table file \"data/d100/s0/t7000001\" (table 7000001) is corrupted at page 3: record 0 is damaged.");
  gc.unpin0(Fetch(gc, fb, 2));  // a hit: not checked again
  EXPECT_EQ(seen, (std::vector<Page_no_t>{2, 3}));
  EXPECT_EQ(gc.Lists_count(), std::make_tuple(0ull, 1ull, 15ull));
  fb.Close_all();
}

// Two sessions that miss the same page at once end with one element pinned
// twice.
TEST_F(GcacheTest, ConcurrentMissesOfOnePageShareOneElement) {
  Write_pages(4);
  for (int round = 0; round < 20; ++round) {
    Gpage_cache gc;
    gc.Init_for_testing(2);
    Page_cache_element* got[2] = {};
    std::latch start(2);
    auto run = [&](int k) {
      Filebag fb;
      start.arrive_and_wait();
      auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, 2);
      EXPECT_EQ(err, nullptr);
      got[k] = e;
      fb.Close_all();
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    ASSERT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0]->pce_ref_count, 2u);
    EXPECT_EQ(gc.Lists_count(), std::make_tuple(1ull, 0ull, 15ull));
    EXPECT_TRUE(Same_as_file(gc, got[0], *td_, 2));
    gc.unpin0(got[0]);
    gc.unpin0(got[1]);
    gc.Check_invariants();
  }
}

// Eight sessions fetch a mix of shared and private pages through a cache
// smaller than the file, holding a few pins each: every fetch returns the
// file's bytes and a pinned page is never evicted under another's feet.
TEST_F(GcacheTest, EightThreadsSeeTheFilesBytes) {
  constexpr Page_no_t kPages = 300;
  Write_pages(kPages);
  for (uint32_t shards : {1u, 4u}) {
  SCOPED_TRACE("shards " + std::to_string(shards));
  Gpage_cache gc;
  // 40 elements in one shard, or 4 x 32; at most 8 x 3 pinned at once.
  gc.Init_for_testing(shards == 1 ? 5 : 16, shards);
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::atomic<int> bad{0}, errors{0};
  auto run = [&](int t) {
    Filebag fb;
    std::mt19937 rng(seed + t);
    std::vector<std::pair<Page_cache_element*, Page_no_t>> held;
    for (int i = 0; i < 3000; ++i) {
      // Half the fetches go to 8 hot pages every thread shares.
      const Page_no_t no = rng() % 2 ? rng() % 8 : rng() % kPages;
      auto [e, err] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, no);
      if (err) {
        ++errors;
        continue;
      }
      if (!Same_as_file(gc, e, *td_, no)) ++bad;
      held.emplace_back(e, no);
      if (held.size() >= 3 || rng() % 2) {
        const size_t k = rng() % held.size();
        if (!Same_as_file(gc, held[k].first, *td_, held[k].second)) ++bad;
        gc.unpin0(held[k].first);
        held.erase(held.begin() + static_cast<long>(k));
      }
    }
    for (auto& [e, no] : held) gc.unpin0(e);
    fb.Close_all();
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) ts.emplace_back(run, t);
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(errors.load(), 0);
  auto [pinned, lru, free] = gc.Lists_count();
  EXPECT_EQ(pinned, 0u);
  EXPECT_EQ(lru + free, gc.Total_pages());
  gc.Check_invariants();
  }
}

// With every element pinned by the other threads, a fetch reports the
// resource error at once instead of hanging.
TEST_F(GcacheTest, TinyCacheUnderThreadsReportsInsteadOfHanging) {
  Write_pages(40);
  Gpage_cache gc;
  gc.Init_for_testing(1);  // 8 elements, 8 threads holding 1 or 2 pins each
  std::atomic<int> errors{0}, bad{0};
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto run = [&](int t) {
    Filebag fb;
    std::mt19937 rng(seed + t);
    for (int i = 0; i < 500; ++i) {
      const Page_no_t a = rng() % 40, b = rng() % 40;
      auto [e1, err1] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, a);
      if (err1) {
        if (err1->Message_id != quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED) ++bad;
        ++errors;
        continue;
      }
      auto [e2, err2] = gc.fetch_PUBLIC_page_and_pin_it(fb, *td_, b);
      if (err2) {
        if (err2->Message_id != quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED) ++bad;
        ++errors;
      } else {
        if (!Same_as_file(gc, e2, *td_, b)) ++bad;
        gc.unpin0(e2);
      }
      if (!Same_as_file(gc, e1, *td_, a)) ++bad;
      gc.unpin0(e1);
    }
    fb.Close_all();
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) ts.emplace_back(run, t);
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(std::get<0>(gc.Lists_count()), 0u);
  gc.Check_invariants();
  // Whether some fetch found every element pinned depends on timing; the
  // single-threaded test above shows the error itself.
  (void)errors;
}

// A file's pages take the shards in equal shares (within one run of 64
// pages), whatever its table id: a shard holding more of a file than its
// elements would evict and read its pages again while others stand empty.
TEST(GcacheShards, AFilesPagesSpreadEvenly) {
  for (uint32_t shards : {2u, 4u, 16u}) {
    Gpage_cache gc;
    gc.Init_for_testing(64, shards);
    for (Tblid_t tblid : {7000000, 7000001, 7000002, 7000003, 7000050, 1, 2}) {
      for (Page_no_t pages : {Page_no_t{100}, Page_no_t{3264}, Page_no_t{10000}}) {
        std::vector<uint64_t> per_shard(shards);
        for (Page_no_t p = 0; p < pages; ++p) {
          const uint32_t bit = gc.Shard_bit(tblid, p);
          ASSERT_EQ(bit & (bit - 1), 0u);
          ++per_shard[static_cast<uint32_t>(__builtin_ctz(bit))];
        }
        const auto [lo, hi] = std::minmax_element(per_shard.begin(), per_shard.end());
        EXPECT_LE(*hi - *lo, 64u) << "table " << tblid << ", " << pages << " pages, " << shards << " shards";
      }
    }
  }
}

}  // namespace
}  // namespace cache
