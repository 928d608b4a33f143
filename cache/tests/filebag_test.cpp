/*
 * Exercises Filebag against real files in a scratch directory. A page write is given no path or
 * offset: the trailer set by Init_trailer selects both, so the tests write pages, then compare the
 * raw file bytes. A write leaves the table marked as needing a sync, and Sync_modified_files must
 * clear that mark before Close_all, whereas Close_file flushes by itself. The failure cases check
 * that a missing file or an unsynced close stops the process.
 */
#include "cache/filebag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cache/tests/fixtures.h"

namespace cache {
namespace {

using cache_test::Base_table;
using cache_test::Index_table;

class FilebagTest : public cache_test::Instance_dir {};

// The explicit length matters: a page holds zero bytes, and a string built from the pointer alone
// would end at the first one.
std::string Page_bytes(const Page& p) { return std::string(p.chars(), PAGE_SIZE); }

// A fresh file formatted with its first two pages, written and read back.
TEST_F(FilebagTest, FreshFileWrittenWhereTrailersSay) {
  auto td = Base_table(7000001);
  Create_file(*td);
  auto [zone0, info] = New_table_file_images(*td);
  Filebag fb;
  fb.write_ppage_to_datafile(info);  // page 1 first: the file grows past page 0
  fb.write_ppage_to_datafile(zone0);
  EXPECT_TRUE(fb.Need_sync(td->Td_tblid));
  EXPECT_EQ(fb.Open_file_count(), 1u);
  fb.Sync_modified_files();
  EXPECT_FALSE(fb.Need_sync(td->Td_tblid));
  fb.Close_all();
  EXPECT_EQ(fb.Open_file_count(), 0u);

  const std::string bytes = File_bytes("data/d100/s0/t7000001");
  // Page 1 went into an empty file and page 0 then filled the space before it, so the size is
  // exactly two pages whichever is written first.
  ASSERT_EQ(bytes.size(), 2 * PAGE_SIZE);
  EXPECT_EQ(bytes.substr(0, 5), std::string("\xFE\xFF\x00\x00\x03", 5));
  EXPECT_EQ(bytes.substr(0, PAGE_SIZE), Page_bytes(zone0));
  EXPECT_EQ(bytes.substr(PAGE_SIZE), Page_bytes(info));
  EXPECT_EQ(bytes.substr(PAGE_SIZE + 5522, 8), std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8));
  EXPECT_EQ(static_cast<uint8_t>(bytes[PAGE_SIZE + 5566]), 0xFE);

  // Read back through the bag's own file handle.
  Filebag rb;
  platform::File& f = rb.get_file(*td, FILEBAG_MODE_READ);
  Page& buf = rb.private_ppage_buffer();
  // The second argument is the length and the third the byte offset, so this reads page 1, which
  // starts at 1 * PAGE_SIZE.
  auto [n, err] = f.Read_at(buf.Pg_canvas.data(), PAGE_SIZE, PAGE_SIZE);
  ASSERT_FALSE(err);
  ASSERT_EQ(n, PAGE_SIZE);
  EXPECT_EQ(buf.Pinf_zone_bitmaps_count(), 1u);
  EXPECT_EQ(Check_page_image(buf, td->Td_tblid, 1), "");
  EXPECT_FALSE(rb.Need_sync(td->Td_tblid));
  rb.Close_all();
}

TEST_F(FilebagTest, IndexPageGoesToIndexDirectory) {
  auto idx = Index_table(42, *Base_table(7));
  Create_file(*idx);
  auto p = std::make_unique<Page>();
  p->Clear();
  p->Init_trailer(PAGE_TYPE_LEAF, *idx, 3);
  Filebag fb;
  fb.write_ppage_to_datafile(*p);
  fb.Sync_modified_files();
  fb.Close_all();
  const std::string bytes = File_bytes("index/d100/s0/i42");
  ASSERT_EQ(bytes.size(), 4 * PAGE_SIZE);
  EXPECT_EQ(bytes.substr(3 * PAGE_SIZE), Page_bytes(*p));  // at byte 49152
  // Pages 0 to 2 were never written; the gap below page 3 reads as zeros.
  EXPECT_EQ(bytes.substr(0, 3 * PAGE_SIZE), std::string(3 * PAGE_SIZE, '\0'));
}

TEST_F(FilebagTest, ReadsReuseOneHandle) {
  auto td = Base_table(11);
  Create_file(*td);
  Filebag fb;
  platform::File* a = &fb.get_file(*td, FILEBAG_MODE_READ);
  platform::File* b = &fb.get_file(*td, FILEBAG_MODE_READ);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Fd(), b->Fd());
  EXPECT_FALSE(fb.Need_sync(11));
  EXPECT_EQ(fb.Open_file_count(), 1u);
  fb.Close_all();
}

TEST_F(FilebagTest, ShrinkAndClose) {
  auto td = Base_table(12);
  Create_file(*td);
  auto p = std::make_unique<Page>();
  p->Clear();
  // Page 65536 starts at 65536 * 16384 = 1073741824 bytes, so the file must end one page later, at
  // 65537 pages.
  p->Init_trailer(PAGE_TYPE_LEAF, *td, 65536);  // beyond the end: the file grows
  Filebag fb;
  fb.write_ppage_to_datafile(*p);
  auto [size, err] = fb.get_file(*td, FILEBAG_MODE_READ).Size();
  ASSERT_FALSE(err);
  EXPECT_EQ(size, static_cast<int64_t>(65537 * PAGE_SIZE));
  // The new size is given in pages: 2 * 16384 = 32768 bytes. The sync mark stays set after it.
  fb.Shrink_file(*td, 2);
  EXPECT_TRUE(fb.Need_sync(12));
  // Close_file flushes what is pending, then closes.
  fb.Close_file(*td);
  EXPECT_EQ(fb.Open_file_count(), 0u);
  EXPECT_EQ(File_bytes(td->Td_file_path).size(), 32768u);

  // A table the bag never opened, and a missing bag, change nothing.
  auto other = Base_table(13);
  fb.Close_file(*other);
  Close_file(nullptr, *other);
  EXPECT_EQ(fb.Open_file_count(), 0u);
}

TEST_F(FilebagTest, FatalFaults) {
  auto td = Base_table(14);
  Create_file(*td);
  auto p = std::make_unique<Page>();
  p->Clear();
  p->Init_trailer(PAGE_TYPE_LEAF, *td, 2);
  {
    Filebag fb;
    fb.write_ppage_to_datafile(*p);
    // EXPECT_DEATH runs its statement in a child process, so here fb stays open with its write
    // still pending, and the next check and the sync below can use it.
    EXPECT_DEATH(fb.Close_all(), "assertion failed");
    EXPECT_DEATH(fb.check_sync_flag_is_false_for_ordinary_table_files(),
                 "ROLLBACK: fbe_need_sync_flag should be false");
    fb.Sync_modified_files();
    fb.check_sync_flag_is_false_for_ordinary_table_files();
    fb.Close_all();
  }
  // Never created here: a missing file stops the server.
  auto missing = Base_table(15);
  Filebag fb;
  EXPECT_DEATH(fb.get_file(*missing, FILEBAG_MODE_READ),
               "FATAL ERROR, OpenFile\\(\"data/d100/s0/t15\"\\) 15 : .*No such file");
  // Only the trailer's table id changes, and the path in the message follows it to t16.
  p->Set_pg_tblid(16);
  EXPECT_DEATH(fb.write_ppage_to_datafile(*p), "FATAL ERROR, OpenFile\\(\"data/d100/s0/t16\"\\) 16: ");
  p->Set_pg_td_type(static_cast<quarn::Td_type_t>(2));
  EXPECT_DEATH(fb.write_ppage_to_datafile(*p), "impossible");
  // A file created by the child processes above would be visible here, so this shows that the
  // failed open did not create one.
  EXPECT_FALSE(quarn::File_exists("data/d100/s0/t15"));
}

TEST(Filebag, Scratch_page_is_made_clear_on_first_use_and_kept) {
  Filebag fb;
  Page& buf = fb.private_ppage_buffer();
  EXPECT_TRUE(std::all_of(buf.Pg_canvas.begin(), buf.Pg_canvas.end(), [](auto b) { return b == 0; }));
  buf.Fill_0xff();
  // The second call must return the same buffer without clearing it again, so the 0xFF fill
  // survives.
  EXPECT_EQ(&fb.private_ppage_buffer(), &buf);
  EXPECT_EQ(fb.private_ppage_buffer().Pg_canvas[0], 0xFF);
}

}  // namespace
}  // namespace cache
