// An instance directory with journals and tempdir, one table file of
// numbered leaf pages, a private read cache and a worker journal.
#pragma once

#include <memory>
#include <string>

#include "cache/journal.h"
#include "cache/wcache.h"
#include "cache/tests/fixtures.h"

namespace cache_test {


class Wc_instance : public Instance_dir {
 protected:
  void SetUp() override {
    Instance_dir::SetUp();
    ASSERT_FALSE(platform::Make_directory("journals", 0700));
    ASSERT_FALSE(platform::Make_directory("tempdir", 0700));
    td_ = Base_table(7000001);
    gpc_ = std::make_unique<cache::Gpage_cache>();
    gpc_->Init_for_testing(8);  // 64 pages
  }
  void TearDown() override {
    wc_.reset();
    journal_.reset();
    Instance_dir::TearDown();
  }

 public:

  // Writes a new file for td: allocator, info page and leaf pages 2 .. 1+n
  // (marked in use), each stamped 0.
  void Make_table_file(const quarn::Tabledef& td, int n) {
    Create_file(td);
    auto [zone, info] = cache::New_table_file_images(td);
    auto [f, err] = platform::Open_file(td.Td_file_path, platform::Open_mode::READ_WRITE);
    ASSERT_FALSE(err);
    for (int i = 0; i < n; ++i) {
      const cache::Page_no_t p = 2 + static_cast<cache::Page_no_t>(i);
      cache::zone_bitmap_set_bit_for_page_no(zone, p, true);
      cache::Page leaf;
      leaf.Clear();
      leaf.Init_trailer(cache::PAGE_TYPE_LEAF, td, p);
      Put_pattern(leaf, 0);
      ASSERT_FALSE(f.Write_at(leaf.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(p * cache::PAGE_SIZE)));
    }
    ASSERT_FALSE(f.Write_at(zone.Pg_canvas.data(), cache::PAGE_SIZE, 0));
    ASSERT_FALSE(f.Write_at(info.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(cache::PAGE_SIZE)));
  }
  // A stamp in the first 8 bytes and a pattern of it over the body.
  static void Put_pattern(cache::Page& page, uint64_t stamp) {
    page.put<uint64_t>(0, stamp);
    const uint8_t b = static_cast<uint8_t>(stamp * 31 + page.Pg_no());
    for (size_t i = 8; i < 16000; ++i) page.Pg_canvas[i] = b;
  }
  static bool Pattern_ok(const cache::Page& page) {
    const uint8_t b = static_cast<uint8_t>(page.get<uint64_t>(0) * 31 + page.Pg_no());
    for (size_t i = 8; i < 16000; ++i)
      if (page.Pg_canvas[i] != b) return false;
    return true;
  }
  // Page p of a file as it is on disk.
  cache::Page Disk_page(const std::string& path, cache::Page_no_t p) {
    cache::Page page;
    page.Clear();
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err);
    auto [n, e2] = f.Read_at(page.Pg_canvas.data(), cache::PAGE_SIZE, static_cast<int64_t>(p * cache::PAGE_SIZE));
    EXPECT_FALSE(e2);
    EXPECT_EQ(n, cache::PAGE_SIZE);
    return page;
  }
  void New_wcache() {
    if (!journal_) journal_ = cache::must_create_new_journal_and_open_it(3);
    wc_ = std::make_unique<cache::Wcache>(journal_.get(), *gpc_);
  }
  // Header of the worker journal file on disk (status, count, count_bak).
  std::tuple<uint64_t, uint64_t, uint64_t> Header(const std::string& path) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err);
    cache::Logfile_sector s;
    EXPECT_FALSE(s.Load(f));
    return {s.Plog_status(), s.Plog_count(), s.Plog_count_bak()};
  }
  // The whole header sector of a journal file.
  cache::Logfile_sector Sector(const std::string& path) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err);
    cache::Logfile_sector s;
    EXPECT_FALSE(s.Load(f));
    return s;
  }
  int64_t File_size(const std::string& path) {
    auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
    EXPECT_FALSE(err);
    return f.Size().first;
  }

  quarn::Tabledef_ref td_;
  std::unique_ptr<cache::Gpage_cache> gpc_;
  cache::Journal_ref journal_;
  std::unique_ptr<cache::Wcache> wc_;
};

}  // namespace cache_test
