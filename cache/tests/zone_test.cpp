// The zone page allocator: bits, the nearest-free-page order, new zones,
// formatting and freeing.
#include <gtest/gtest.h>

#include "cache/tests/wc_fixtures.h"
#include "quarn/messages.h"

namespace cache_test {
namespace {

using cache::Page_no_t;

// Bits count from the lowest of each byte: 0x0B is 00001011, so from bit 1 upwards the first clear
// one is 2. In the bitmap, 0xEF in byte 2 leaves its bit 4 clear, which is bit 2 * 8 + 4 = 20 of
// the whole; a scan that starts past it gives -1. Setting a bit that is already set fails an
// assertion.
TEST(ZoneBits, SingleByteAndBitmapScans) {
  EXPECT_EQ(cache::zone_scan_forwards_for_clear_bit_in_single_byte(0xFF, 0), -1);
  EXPECT_EQ(cache::zone_scan_forwards_for_clear_bit_in_single_byte(0x0B, 1), 2);
  EXPECT_EQ(cache::zone_scan_backwards_for_clear_bit_in_single_byte(0xF0, 7), 3);
  EXPECT_EQ(cache::zone_scan_backwards_for_clear_bit_in_single_byte(0xFE, 7), 0);
  EXPECT_EQ(cache::zone_scan_backwards_for_clear_bit_in_single_byte(0xFF, 7), -1);
  std::vector<uint8_t> bm(4, 0xFF);
  bm[2] = 0xEF;  // bit 20 clear
  EXPECT_EQ(cache::zone_bitmap_scan_forwards_for_clear_bit(bm, 0), 20);
  EXPECT_EQ(cache::zone_bitmap_scan_forwards_for_clear_bit(bm, 21), -1);
  EXPECT_EQ(cache::zone_bitmap_scan_backwards_for_clear_bit(bm, 31), 20);
  EXPECT_EQ(cache::zone_bitmap_scan_backwards_for_clear_bit(bm, 19), -1);
  std::vector<uint8_t> b1{0x00};
  cache::Zone_bitmap_set_bit(b1, 3, true);
  EXPECT_EQ(b1[0], 0x08);
  EXPECT_DEATH(cache::Zone_bitmap_set_bit(b1, 3, true), "assertion failed");
}

class ZoneTest : public Wc_instance {
 protected:
  void SetUp() override {
    Wc_instance::SetUp();
    Make_table_file(*td_, 0);
    New_wcache();
  }
  // Returns only the page number and drops the pin at once; the page itself stays in the write
  // cache as a DRAFT. The statement end asserts that no pin is held, so none may be left behind.
  Page_no_t Alloc(Page_no_t hint) {
    auto [e, err] = wc_->Fetch_BLANK_DRAFT_page_and_pin_it(*td_, cache::PAGE_TYPE_LEAF, hint);
    EXPECT_FALSE(err);
    const Page_no_t p = e->pce_page_no;
    wc_->Unpin(e);
    return p;
  }
  void Free(Page_no_t p) { ASSERT_FALSE(wc_->Delete_DRAFT_element_and_page(*td_, p)); }
  // Makes zone z full in its DRAFT allocator, and the root bit say so.
  void Fill_zone(cache::Zone_no_t z) {
    auto [e, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, z * cache::PAGES_PER_ZONE);
    ASSERT_FALSE(err);
    cache::Page* zp = wc_->Ppage_DRAFT_for_write(e);
    // Written directly instead of by allocating every page, so the bitmap, the free count and the
    // root bit below have to be kept in step by hand.
    for (auto& b : zp->Pzone_bitmap()) b = 0xFF;
    zp->Set_pzone_free_page_count(0);
    wc_->Unpin(e);
    auto [i, e2] = wc_->Require_DRAFT_page_info_and_pin_it(*td_);
    ASSERT_FALSE(e2);
    cache::zone_rootbitmap_set_bit_for_zone_no(*wc_->Ppage_DRAFT_for_write(i), z, true);
    wc_->Unpin(i);
  }
  // Frees page p of a filled zone directly in the DRAFT bitmap.
  void Clear_bit(Page_no_t p) {
    // Rounds p down to the first page of its zone, where the allocator page lies: 40001 gives 0,
    // 65540 gives 65536.
    auto [e, err] = wc_->Require_DRAFT_page_and_pin_it(*td_, p / cache::PAGES_PER_ZONE * cache::PAGES_PER_ZONE);
    ASSERT_FALSE(err);
    const auto ans = cache::zone_bitmap_set_bit_for_page_no(*wc_->Ppage_DRAFT_for_write(e), p, false);
    wc_->Unpin(e);
    // Only the change from full to not full touches the root bit; freeing a second page of the
    // zone leaves it as it is.
    if (ans == cache::ZONE_FULLNESS_BECOMES_NOT_FULL) {
      auto [i, e2] = wc_->Require_DRAFT_page_info_and_pin_it(*td_);
      cache::zone_rootbitmap_set_bit_for_zone_no(*wc_->Ppage_DRAFT_for_write(i), p / cache::PAGES_PER_ZONE, false);
      wc_->Unpin(i);
    }
  }
  // Returns a copy, so the pin can be given back and the result stays valid. It shows the writer's
  // view, uncommitted changes included, and makes no DRAFT.
  cache::Page Writer_page(Page_no_t p) {
    auto [e, err] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(*td_, p);
    EXPECT_FALSE(err);
    cache::Page copy = *wc_->Ppage(e);
    wc_->Unpin(e);
    return copy;
  }
  uint32_t Zone_count() { return Writer_page(1).Pinf_zone_bitmaps_count(); }
};

TEST_F(ZoneTest, NewFileInTheWriteCache) {
  auto other = Base_table(7000002);
  ASSERT_FALSE(wc_->Create_info_page_and_first_zone_allocator(*other));
  auto [z, e1] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(*other, 0);
  ASSERT_FALSE(e1);
  EXPECT_EQ(z->pce_version, cache::PCE_DRAFT);
  // Of 65536 pages, the allocator page 0 and the info page 1 are taken, hence bits 0 and 1 (0x03)
  // and 65534 free.
  EXPECT_EQ(wc_->Ppage(z)->Pzone_free_page_count(), 65534u);
  EXPECT_EQ(wc_->Ppage(z)->Pzone_bitmap()[0], 0x03);
  wc_->Unpin(z);
  auto [i, e2] = wc_->Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_info_and_pin_it(*other);
  ASSERT_FALSE(e2);
  const cache::Page* ip = wc_->Ppage(i);
  EXPECT_EQ(ip->Pinf_zone_bitmaps_count(), 1u);
  // A clear root bit means a zone with room. Only zone 0 exists, so the other bits are set, and a
  // search does not pick a zone that has not been made.
  EXPECT_EQ(ip->Pinf_zone_rootbitmap_array()[0], 0xFE);
  EXPECT_EQ(ip->Pinf_zone_rootbitmap_array()[1], 0xFF);
  EXPECT_EQ(ip->Pinf_zone_rootbitmap_array()[2047], 0xFF);
  EXPECT_EQ(ip->Pinf_next_identity(), cache::NEXT_IDENTITY_NONE_YET);
  // The same bytes as the images a new file is written with.
  auto [zone_img, info_img] = cache::New_table_file_images(*other);
  EXPECT_EQ(ip->Pg_canvas, info_img.Pg_canvas);
  wc_->Unpin(i);
}

TEST_F(ZoneTest, NearestFreePageOrderOnHints) {
  EXPECT_EQ(Alloc(0), 2u);  // nearest above: no earlier zone
  for (Page_no_t want = 3; want <= 9; ++want) EXPECT_EQ(Alloc(want), want);
  Free(5);
  EXPECT_EQ(Alloc(8), 5u);   // at or below the hint first
  // Pages 0 to 9 are all in use again at this point, so a search down from 3 finds nothing.
  EXPECT_EQ(Alloc(3), 10u);  // nothing below: nearest above
  EXPECT_EQ(Alloc(4), 11u);
  EXPECT_EQ(Alloc(1000), 1000u);
  EXPECT_EQ(Alloc(1000), 999u);
}

TEST_F(ZoneTest, FileGrowsThroughSeveralZones) {
  Fill_zone(0);
  EXPECT_EQ(Alloc(0), 65537u);  // new zone 1, its allocator at 65536
  EXPECT_EQ(Zone_count(), 2u);
  EXPECT_EQ(Writer_page(65536).Pg_type(), cache::PAGE_TYPE_ZONE_ALLOCATOR);
  // 65536 pages less the allocator page and the page just handed out.
  EXPECT_EQ(Writer_page(65536).Pzone_free_page_count(), 65534u);
  Fill_zone(1);
  EXPECT_EQ(Alloc(5), 131073u);
  EXPECT_EQ(Zone_count(), 3u);
  // Zone 0 has room again: a hint in zone 2 with no free page at or below
  // it prefers the highest free page of the nearest earlier zone.
  Clear_bit(40000);
  Clear_bit(40001);
  // The hint is the allocator page of zone 2 itself; zone 1 is full, so the search goes on to zone
  // 0 and takes 40001 before 40000.
  EXPECT_EQ(Alloc(131072), 40001u);
  EXPECT_EQ(Alloc(65540), 40000u);
  EXPECT_EQ(Alloc(131072), 131074u);  // earlier zones full again: above the hint
  EXPECT_EQ(Alloc(131100), 131100u);
}

TEST_F(ZoneTest, OnlyAnEarlierZoneHasRoom) {
  Fill_zone(0);
  EXPECT_EQ(Alloc(0), 65537u);
  Fill_zone(1);
  Clear_bit(300);
  Clear_bit(65535);
  EXPECT_EQ(Alloc(65540), 65535u);
  // With 65535 taken, 300 is the only free page in either zone. The hint lies beyond the largest
  // file, 16384 zones of 65536 pages, or 2^30 pages.
  EXPECT_EQ(Alloc(1ull << 40), 300u);  // 2^30 - 1: nearest earlier zone with room
}

TEST_F(ZoneTest, FullEarlierZoneAndRoomAroundTheHint) {
  Fill_zone(0);
  EXPECT_EQ(Alloc(0), 65537u);
  for (Page_no_t p = 65538; p < 65545; ++p) EXPECT_EQ(Alloc(0), p);  // 65537 .. 65544 used
  Free(65539);
  Free(65544);
  EXPECT_EQ(Alloc(65540), 65539u);  // below the hint wins over above
  EXPECT_EQ(Alloc(0), 65544u);      // hint in full zone 0: lowest free page of zone 1
}

TEST_F(ZoneTest, FreeingInAFullZoneClearsItsRootBitOnce) {
  Fill_zone(0);
  EXPECT_TRUE(cache::zone_rootbitmap_get_bit_for_zone_no(Writer_page(1), 0));
  Clear_bit(9);
  EXPECT_FALSE(cache::zone_rootbitmap_get_bit_for_zone_no(Writer_page(1), 0));
  EXPECT_EQ(Writer_page(0).Pzone_free_page_count(), 1u);
  // A page allocated and freed again through the write cache.
  EXPECT_EQ(Alloc(100), 9u);
  EXPECT_TRUE(cache::zone_rootbitmap_get_bit_for_zone_no(Writer_page(1), 0));
  Free(9);
  EXPECT_FALSE(cache::zone_rootbitmap_get_bit_for_zone_no(Writer_page(1), 0));
  Clear_bit(10);
  EXPECT_FALSE(cache::zone_rootbitmap_get_bit_for_zone_no(Writer_page(1), 0));
  EXPECT_EQ(Writer_page(0).Pzone_free_page_count(), 2u);
}

TEST_F(ZoneTest, LastZoneRecords1459AndStillGetsMade) {
  {
    auto [i, err] = wc_->Require_DRAFT_page_info_and_pin_it(*td_);
    ASSERT_FALSE(err);
    // Pretends that 16383 zones exist, so the next one made is the last that the file can hold.
    wc_->Ppage_DRAFT_for_write(i)->Set_pinf_zone_bitmaps_count(16383);
    auto [ni, e2] = wc_->allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(i, *td_);
    ASSERT_FALSE(e2);
    EXPECT_EQ(wc_->Ppage(ni)->Pinf_zone_bitmaps_count(), 16384u);
    wc_->Unpin(ni);
  }
  // The last zone was made without a returned error; the limit is recorded in the write cache and
  // read here.
  auto err = wc_->Check_error();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message_id, quarn::ERROR_WCACHE_TABLEFILE_MAX_SIZE_REACHED);
  EXPECT_EQ(err->Error_short(),
            "Page allocator: max number of pages in file has been reached (16383 zone allocators, with 65536 pages "
            "per zone).");
  auto [i, e3] = wc_->Require_DRAFT_page_info_and_pin_it(*td_);
  ASSERT_FALSE(e3);
  // The call dies in a child process; this process still holds its own pin on i and gives it back
  // below.
  EXPECT_DEATH(wc_->allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(i, *td_), "table file max size has been reached");
  wc_->Unpin(i);
}

TEST_F(ZoneTest, AllocationsReachTheFileOnlyAtCommit) {
  EXPECT_EQ(Alloc(0), 2u);
  EXPECT_EQ(Alloc(0), 3u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 0).Pzone_bitmap()[0], 0x03);
  wc_->Transform_all_DRAFT_elements_to_TRANSITORY();
  wc_->COMMIT();
  // Bits 0 to 3: the two pages of a new file and pages 2 and 3. The free count falls from 65534 to
  // 65532.
  EXPECT_EQ(Disk_page(td_->Td_file_path, 0).Pzone_bitmap()[0], 0x0F);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 0).Pzone_free_page_count(), 65532u);
  EXPECT_EQ(Disk_page(td_->Td_file_path, 3).Pg_type(), cache::PAGE_TYPE_LEAF);
}

}  // namespace
}  // namespace cache_test
