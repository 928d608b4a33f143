// The storage engine's hot paths: a page fetch that hits the shared read
// cache (fetch, read a byte, unpin), from one and from eight threads, on
// one shared page and on pages private to each thread; and a lock
// acquire/release round trip through the lock manager's task; COMMIT of a
// one-page and of a 1000-page transaction through the write cache and the
// journal, beside one fsync of a 16 KB file on the same disk (the physical
// limit: the commit protocol flushes four times).
//
// The table file lives in a scratch instance directory made at start and
// removed at the end; every page is loaded before the timed loops, so the
// loops measure hits only.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cache/filebag.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "cache/page.h"
#include "lk/lock_manager.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/init.h"
#include "quarn/log.h"
#include "quarn/paths.h"

namespace {

constexpr cache::Page_no_t kPages = 512;

quarn::Tabledef_ref g_td;
quarn::Tabledef_ref g_commit_td;
cache::Journal* g_journal = nullptr;
cache::Gpage_cache* g_cache = nullptr;
lk::Lock_manager* g_locks = nullptr;

void Set_up_table_file() {
  for (const char* d : {"data", "data/d100", "data/d100/s0"}) (void)platform::Make_directory(d, 0700);
  g_td = std::make_shared<quarn::Tabledef>();
  g_td->Td_tblid = 7000001;
  g_td->Td_dbid = 100;
  g_td->Td_base_gtblid = 7000001;
  g_td->Td_file_path = quarn::Tabledef_path("data", 100, 0, 7000001);
  { auto [f, err] = platform::Open_file(g_td->Td_file_path, platform::Open_mode::CREATE_EXCLUSIVE); }
  cache::Filebag fb;
  auto p = std::make_unique<cache::Page>();
  for (cache::Page_no_t i = 0; i < kPages; ++i) {
    p->Clear();
    p->Init_trailer(cache::PAGE_TYPE_LEAF, *g_td, i);
    fb.write_ppage_to_datafile(*p);
  }
  fb.Sync_modified_files();
  fb.Close_all();

  g_cache = new cache::Gpage_cache;
  g_cache->Init(64ull << 20);  // 4096 pages: the whole file fits
  for (cache::Page_no_t i = 0; i < kPages; ++i) {
    auto [e, err] = g_cache->fetch_PUBLIC_page_and_pin_it(fb, *g_td, i);
    g_cache->unpin0(e);
  }
  fb.Close_all();

  // The commit benchmarks' table: 1100 leaf pages, and a worker journal.
  (void)platform::Make_directory("journals", 0700);
  (void)platform::Make_directory("tempdir", 0700);
  g_commit_td = std::make_shared<quarn::Tabledef>(*g_td);
  g_commit_td->Td_tblid = g_commit_td->Td_base_gtblid = 7000002;
  g_commit_td->Td_file_path = quarn::Tabledef_path("data", 100, 0, 7000002);
  { auto [f, err] = platform::Open_file(g_commit_td->Td_file_path, platform::Open_mode::CREATE_EXCLUSIVE); }
  for (cache::Page_no_t i = 0; i < 1100; ++i) {
    p->Clear();
    p->Init_trailer(cache::PAGE_TYPE_LEAF, *g_commit_td, i);
    fb.write_ppage_to_datafile(*p);
  }
  fb.Sync_modified_files();
  fb.Close_all();
  g_journal = cache::must_create_new_journal_and_open_it(1).release();

  g_locks = new lk::Lock_manager;
  g_locks->Initialize(std::chrono::milliseconds(1000), 30);
}

// Every thread fetches the same page.
void BM_fetch_hit_same_page(benchmark::State& state) {
  cache::Filebag fb;
  for (auto _ : state) {
    auto [e, err] = g_cache->fetch_PUBLIC_page_and_pin_it(fb, *g_td, 7);
    benchmark::DoNotOptimize(g_cache->g_ppage(e)->Pg_canvas[100]);
    g_cache->unpin0(e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fetch_hit_same_page)->Threads(1)->Threads(8)->UseRealTime();

// Each thread walks its own 64 pages.
void BM_fetch_hit_own_pages(benchmark::State& state) {
  cache::Filebag fb;
  const cache::Page_no_t base = static_cast<cache::Page_no_t>(state.thread_index()) * 64;
  cache::Page_no_t k = 0;
  for (auto _ : state) {
    auto [e, err] = g_cache->fetch_PUBLIC_page_and_pin_it(fb, *g_td, base + (k++ & 63));
    benchmark::DoNotOptimize(g_cache->g_ppage(e)->Pg_canvas[100]);
    g_cache->unpin0(e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fetch_hit_own_pages)->Threads(1)->Threads(8)->UseRealTime();

// A batch's lock round trip: the table shared, then released.
void BM_lock_acquire_release(benchmark::State& state) {
  const uint32_t w = static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    lk::Registration reg(w);
    reg.Register_object("db1", "dbo", "t", lk::LOCK_SHARED, static_cast<quarn::Permission_t>(1));
    benchmark::DoNotOptimize(g_locks->Acquire(reg));
    g_locks->Release(reg);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lock_acquire_release)->Threads(1)->Threads(8)->UseRealTime();

// The physical limit: one 16 KB write and fsync of a file in the same
// directory as the table files and journals.
void BM_fsync_16k_file(benchmark::State& state) {
  auto [f, err] = platform::Open_file("fsync_probe", platform::Open_mode::CREATE_OR_TRUNCATE);
  auto page = std::make_unique<cache::Page>();
  page->Clear();
  uint64_t k = 0;
  for (auto _ : state) {
    page->put<uint64_t>(0, ++k);
    (void)f.Write_at(page->Pg_canvas.data(), cache::PAGE_SIZE, 0);
    (void)f.Sync();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fsync_16k_file)->UseRealTime();

// A transaction of `range(0)` changed pages: a new write cache, a DRAFT of
// each page, the statement end, COMMIT, the journal reset.
void BM_commit(benchmark::State& state) {
  const auto n = static_cast<cache::Page_no_t>(state.range(0));
  uint64_t k = 0;
  for (auto _ : state) {
    cache::Wcache wc(g_journal, *g_cache);
    ++k;
    for (cache::Page_no_t i = 0; i < n; ++i) {
      auto [d, err] = wc.Require_DRAFT_page_and_pin_it(*g_commit_td, 2 + i);
      wc.Ppage_DRAFT_for_write(d)->put<uint64_t>(0, k);
      wc.Unpin(d);
    }
    wc.Transform_all_DRAFT_elements_to_TRANSITORY();
    wc.COMMIT();
    cache::Reset_journal_for_resuse_in_same_session(*g_journal);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_commit)->Arg(1)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  quarn::Init_quarn();
  mstr::Init_mstr();
  quarn::Set_log_output([](std::string_view) {});
  auto [old, e0] = platform::Working_directory();
  auto [dir, err] = platform::Make_temp_directory("/tmp/quarn_storage_bench_");
  if (err || platform::Change_directory(dir)) return 1;
  Set_up_table_file();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  (void)platform::Change_directory(old);
  (void)platform::Remove_all(dir);
  return 0;
}
