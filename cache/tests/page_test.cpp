/*
 * Pins down the byte layout of a 16384-byte page and the guards around it. Pages are built in
 * memory, changed through the Page accessors and read back as raw bytes with Bytes, so a moved
 * field shows up even when getter and setter still agree. Append_tuple builds leaf contents, and
 * New_table_file_images supplies the first two pages of a table file. Check_page_image is run on
 * good images and then on copies with one thing spoilt.
 */
#include "cache/page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/tests/fixtures.h"
#include "quarn/log.h"

namespace cache {
namespace {

using cache_test::Base_table;
using cache_test::Col;
using cache_test::Index_table;

std::unique_ptr<Page> Zero_page() {
  auto p = std::make_unique<Page>();
  p->Clear();
  return p;
}

// Appends a tuple of n bytes of value v at the end of the tuple area.
void Append_tuple(Page& p, int n, uint8_t v) {
  // Entry number count of the offset table holds the end of the last tuple, which is also where
  // the new one begins. Tuples of 10 and 5 bytes give the entries 0, 10, 15.
  const int count = p.Pg_tuple_count();
  const int begin = p.Pg_tuple_offset(count);
  for (int i = 0; i < n; ++i) p.Pg_canvas[begin + i] = v;
  // The end offset goes in before the count grows, so the page never counts a tuple whose end is
  // unset.
  p.Set_pg_tuple_offset(count + 1, begin + n);
  p.Add_pg_tuple_count(1);
}

std::string Bytes(const Page& p, size_t pos, size_t n) { return std::string(p.chars() + pos, n); }

// A tuple costs its bytes plus a 2-byte offset entry. Entry 0 lies outside the 16310 bytes of
// room, so an empty page consumes nothing; tuples of 10 and 5 bytes consume 12 and then 15 + 4 =
// 19.
TEST(Page, RoomOfLeafPages) {
  auto p = Zero_page();
  EXPECT_EQ(p->Consumed_room(), 0);
  EXPECT_EQ(p->Available_room(), 16310);
  EXPECT_EQ(p->Consumed_room_at_tuple_index(-1), 0);

  Append_tuple(*p, 10, 0xAB);
  EXPECT_EQ(p->Consumed_room(), 12);
  EXPECT_EQ(p->Pg_tuple(0), std::string(10, '\xAB'));
  EXPECT_EQ(p->Pg_tuple(0).data(), p->chars());  // a view, no copy
  EXPECT_EQ(p->Pg_tuple_length(0), 10);
  // Offset entries 0 and 1 sit at bytes 16310 and 16308.
  EXPECT_EQ(Bytes(*p, 16310, 2), std::string("\x00\x00", 2));
  EXPECT_EQ(Bytes(*p, 16308, 2), std::string("\x0A\x00", 2));
  EXPECT_EQ(Bytes(*p, off::TUPLE_COUNT, 2), std::string("\x01\x00", 2));

  Append_tuple(*p, 5, 0xCD);
  EXPECT_EQ(p->Pg_tuple(1), std::string(5, '\xCD'));
  EXPECT_EQ(p->Consumed_room_at_tuple_index(0), 12);
  EXPECT_EQ(p->Consumed_room_at_tuple_index(1), 19);

  // With tuples ending at byte 15 and three entries reaching down to 16306, the filler 0x58 covers
  // bytes 15 to 16305; both ends are checked.
  p->Debug_clear_unused_canvas_part();
  EXPECT_EQ(p->Pg_canvas[15], 0x58);
  EXPECT_EQ(p->Pg_canvas[16310 - 2 * 2 - 1], 0x58);
  EXPECT_EQ(p->Pg_canvas[16310 - 2 * 2], 15);  // lowest offset entry kept
}

TEST(Page, FullPageIsValidOneByteMoreIsNot) {
  auto p = Zero_page();
  Append_tuple(*p, 16308, 1);  // 16308 + 2 = 16310
  EXPECT_EQ(p->Consumed_room(), 16310);
  EXPECT_EQ(p->Available_room(), 0);
  // The setter accepts this offset; it is Consumed_room that finds 16309 + 2 = 16311 above 16310.
  p->Set_pg_tuple_offset(1, 16309);
  EXPECT_DEATH(p->Consumed_room(), "assertion failed");
}

TEST(Page, TupleAndOffsetGuards) {
  auto p = Zero_page();
  EXPECT_DEATH(p->Pg_tuple(0), "assertion failed");
  // Entry 0 must stay 0, since the first tuple starts at byte 0.
  EXPECT_DEATH(p->Set_pg_tuple_offset(0, 3), "assertion failed");
  EXPECT_DEATH(p->Add_pg_tuple_count(-1), "assertion failed");
  // 65535 is the largest value of the 16-bit count, so one more would wrap to 0.
  p->Set_pg_tuple_count(65535);
  EXPECT_DEATH(p->Add_pg_tuple_count(1), "assertion failed");
  // An 8-byte access at 16377 would end at 16385, one past the page; 16376 ends exactly at 16384
  // and is allowed.
  EXPECT_DEATH(Get_int64_at(*p, 16377), "index out of range");
  EXPECT_DEATH(Put_uint64_at(*p, 16380, 1), "index out of range");
  Put_int64_at(*p, 16376, -5);
  EXPECT_EQ(Get_int64_at(*p, 16376), -5);
}

TEST(Page, TrailerFieldsAtTheirOffsets) {
  auto p = Zero_page();
  auto idx = Index_table(42, *Base_table(7));
  p->Init_trailer(PAGE_TYPE_NODE, *idx, 3);
  p->Set_pg_page_depth(2);
  EXPECT_TRUE(p->Has_no_prev());
  EXPECT_TRUE(p->Has_no_next());
  EXPECT_EQ(Bytes(*p, off::DEPTH, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(Bytes(*p, off::PAGE_TYPE, 4), std::string("\x02\x00\x01\x00", 4));
  EXPECT_EQ(Bytes(*p, off::DBID, 8), std::string("\x64\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(Bytes(*p, off::BASE_GTBLID, 8), std::string("\x07\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(Bytes(*p, off::TBLID, 8), std::string("\x2A\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(Bytes(*p, off::PAGE_NO, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
  // BOT is stored as -2 and EOT as -1 in 64 bits, far away from real page numbers, which count up
  // from 0.
  EXPECT_EQ(Bytes(*p, off::PREV, 8), std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(Bytes(*p, off::NEXT, 8), std::string(8, '\xFF'));
  EXPECT_EQ(p->Pg_td_type(), quarn::TD_TYPE_INDEX_TABLE);
  p->Set_pg_next_no(9);
  EXPECT_FALSE(p->Has_no_next());
  EXPECT_TRUE(p->Has_no_prev());
  EXPECT_EQ(Page_no_string(BOT), "BOT");
  EXPECT_EQ(Page_no_string(EOT), "EOT");
  EXPECT_EQ(Page_no_string(12), "12");
  EXPECT_EQ(String(PAGE_TYPE_TABLE_INFO), "PAGE_TYPE_TABLE_INFO");
  EXPECT_EQ(String(static_cast<Pg_type_t>(3)), "unknown 3");
}

// The text has one name per key column, empty for a column that is not VARCHAR. An empty key and a
// single INT column both give [], and reading either back yields one empty name, so the text does
// not tell them apart.
TEST(Page, KeyCollationText) {
  struct Case {
    std::vector<quarn::Coldef_ref> nk;
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{Col("a", quarn::INT, 0), Col("b", quarn::VARCHAR, 1, "en_ci_ai")}, "[;en_ci_ai]", {"", "en_ci_ai"}},
      {{Col("a", quarn::INT, 0)}, "[]", {""}},
      {{}, "[]", {""}},
      {{Col("b", quarn::VARCHAR, 1, "fr_cs_as"), Col("c", quarn::VARCHAR, 2, "de_ci_as")},
       "[fr_cs_as;de_ci_as]",
       {"fr_cs_as", "de_ci_as"}},
  };
  for (const auto& c : cases) {
    auto p = Zero_page();
    EXPECT_EQ(Nk_collation_text(c.nk), c.text);
    p->Set_pinf_nk_collations(Nk_collation_text(c.nk));
    auto [names, ok] = p->Pinf_nk_collations();
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(Page, KeyCollationTextTooLongIsNa) {
  // Twelve VARCHAR key columns: "[" + 12 names + 11 ";" + "]".  Names of 28
  // bytes give 1 + 336 + 12 = 349; stretch one name to reach 360 and 361.
  auto text_of = [](size_t extra) {
    quarn::Coldef_list nk;
    for (int i = 0; i < 12; ++i)
      nk.push_back(Col("c", quarn::VARCHAR, static_cast<uint16_t>(i), std::string(28 + (i == 0 ? extra : 0), 'x')));
    return Nk_collation_text(nk);
  };
  ASSERT_EQ(text_of(11).size(), 360u);
  ASSERT_EQ(text_of(12).size(), 361u);
  auto p = Zero_page();
  // At 360 bytes the field is full and no closing zero fits, so the reader has to stop at the
  // field's capacity.
  p->Set_pinf_nk_collations(text_of(11));
  EXPECT_EQ(Bytes(*p, off::PINF_NK_COLLATIONS, 360), text_of(11));
  EXPECT_EQ(p->Pinf_nk_collations().first.size(), 12u);
  p->Set_pinf_nk_collations(text_of(12));
  // The short marker goes over a full field, so its own zero byte must end the text before any
  // remains of the old names.
  EXPECT_EQ(Bytes(*p, off::PINF_NK_COLLATIONS, 5), std::string("<na>\0", 5));
  auto [names, ok] = p->Pinf_nk_collations();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(names.empty());
}

TEST(Page, InfoAccessorsCheckCapacities) {
  auto p = Zero_page();
  p->Set_pinf_column_base_seqno(1023, 7);
  EXPECT_EQ(p->Pinf_column_base_seqno(1023), 7);
  p->Set_pinf_nk_base_seqno(11, 3);
  EXPECT_EQ(p->Pinf_nk_base_seqno(11), 3);
  EXPECT_DEATH(p->Set_pinf_column_datatypes(1024, 1), "impossible");
  EXPECT_DEATH(p->Pinf_column_NUMERIC_precision(1024), "impossible");
  EXPECT_DEATH(p->Set_pinf_nk_base_seqno(12, 1), "impossible");
  p->Set_pinf_total_leaf_tuples_count(2);
  // A negative change may bring a count down to 0 but not below.
  p->Add_pinf_total_leaf_tuples_count(-2);
  EXPECT_EQ(p->Pinf_total_leaf_tuples_count(), 0u);
  EXPECT_DEATH(p->Add_pinf_total_leaf_tuples_count(-1), "assertion failed");
  EXPECT_DEATH(p->Add_pinf_total_leaf_pages_count(-1), "assertion failed");
}

// The byte images of a new table file: zone 0's allocator and the
// table-info page.
TEST(Page, FreshTableFileImagesAreByteExact) {
  auto td = Base_table(7000001);
  auto [zone0, info] = New_table_file_images(*td);

  // FE FF 00 00 is 65534 free pages, 65536 less the two in use, and bitmap byte 03 marks those
  // two, pages 0 and 1.
  EXPECT_EQ(Bytes(zone0, 0, 5), std::string("\xFE\xFF\x00\x00\x03", 5));
  EXPECT_EQ(Bytes(zone0, 5, 8191), std::string(8191, '\0'));
  EXPECT_EQ(zone0.Pg_type(), PAGE_TYPE_ZONE_ALLOCATOR);
  EXPECT_EQ(zone0.Pg_no(), 0u);
  EXPECT_EQ(zone0.Pg_tblid(), 7000001);
  EXPECT_FALSE(zone0.Pzone_is_empty());

  EXPECT_EQ(Bytes(info, 0, 8), std::string("\x00\x04\x0C\x00\x68\x01\x03\x00", 8));
  // Column base seqnos, datatypes (BIGINT 19, VARCHAR 9, NUMERIC 23),
  // NUMERIC precision only for the NUMERIC column.
  EXPECT_EQ(Bytes(info, 8, 6), std::string("\x00\x00\x01\x00\x02\x00", 6));
  // Each array is sized by its capacity: 1024 two-byte seqnos from byte 8 put the datatypes at 8 +
  // 2048 = 2056, and another 2048 bytes put the precisions at 4104.
  EXPECT_EQ(Bytes(info, 2056, 6), std::string("\x13\x00\x09\x00\x17\x00", 6));
  EXPECT_EQ(Bytes(info, 4104, 3), std::string("\x00\x00\x12", 3));
  EXPECT_EQ(Bytes(info, 5128, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(Bytes(info, 5154, 3), std::string("[]\0", 3));
  EXPECT_EQ(Bytes(info, 5514, 8), std::string(8, '\0'));
  // Low byte first this is 0x8000000000000001, the NEXT_IDENTITY_NONE_YET checked below.
  EXPECT_EQ(Bytes(info, 5522, 8), std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8));
  EXPECT_EQ(Bytes(info, 5530, 24), std::string(24, '\0'));  // root, tuple and leaf counts
  EXPECT_EQ(Bytes(info, 5554, 12), std::string("\x01\x00\x00\x00\x00\x20\x00\x00\x00\x08\x00\x00", 12));
  // In the root bitmap bit 0 is clear and the other 16383 are set; it ends at 5566 + 2048 = 7614.
  EXPECT_EQ(info.Pg_canvas[5566], 0xFE);
  EXPECT_EQ(Bytes(info, 5567, 2047), std::string(2047, '\xFF'));
  EXPECT_EQ(Bytes(info, 7614, 16312 - 7614), std::string(16312 - 7614, '\0'));
  EXPECT_EQ(info.Pg_type(), PAGE_TYPE_TABLE_INFO);
  EXPECT_EQ(info.Pg_no(), 1u);
  EXPECT_EQ(info.Pinf_next_identity(), NEXT_IDENTITY_NONE_YET);

  // An index file keeps next rowid and next identity at 0.
  auto idx = Index_table(7000002, *td);
  auto [izone0, iinfo] = New_table_file_images(*idx);
  EXPECT_EQ(Bytes(iinfo, 5514, 16), std::string(16, '\0'));
  EXPECT_EQ(Bytes(iinfo, 5154, 13), std::string("[en_ci_ai;]\0\0", 13));
  EXPECT_EQ(iinfo.Pg_td_type(), quarn::TD_TYPE_INDEX_TABLE);
}

TEST(Page, ZoneEmptiness) {
  auto td = Base_table(5);
  auto p = Zero_page();
  Format_zone_allocator_page(*p, *td, 1);
  // Zone 1 starts at page 65536. Its allocator page takes bit 0, so an empty zone has 65535 free
  // pages, not 65536.
  EXPECT_EQ(p->Pg_no(), 65536u);
  EXPECT_EQ(p->Pzone_free_page_count(), 65535u);
  EXPECT_EQ(p->Pzone_bitmap()[0], 0x01);
  EXPECT_TRUE(p->Pzone_is_empty());
  EXPECT_EQ(p->Pzone_highest_allocated_delta_page_no(), 0u);

  // Byte 12, bit 4 is page 12 * 8 + 4 = 100 within the zone.
  p->Pzone_bitmap()[12] = 0x10;  // page 100 in use
  EXPECT_EQ(p->Pzone_highest_allocated_delta_page_no(), 100u);
  p->Set_pzone_free_page_count(65534);
  EXPECT_FALSE(p->Pzone_is_empty());

  // The free count says "empty" but the bitmap shows page 100 in use: the
  // corruption is logged and the zone is not empty.
  p->Set_pzone_free_page_count(65535);
  std::vector<std::string> lines;
  quarn::Set_log_output([&](std::string_view l) { lines.emplace_back(l); });
  const bool empty = p->Pzone_is_empty();
  // The lambda holds lines by reference, so it is removed before an ASSERT can leave the test.
  quarn::Set_log_output(nullptr);
  EXPECT_FALSE(empty);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("table Tblid 5 Gtblid 5 is corrupted. Allocator bitmap for zone 1 is not empty."),
            std::string::npos)
      << lines[0];

  auto none = Zero_page();
  EXPECT_DEATH(none->Pzone_highest_allocated_delta_page_no(), "impossible");
}

TEST(Page, CheckOfImagesReadFromFiles) {
  auto td = Base_table(9);
  auto good_leaf = [&] {
    auto p = Zero_page();
    p->Init_trailer(PAGE_TYPE_LEAF, *td, 5);
    Append_tuple(*p, 20, 1);
    Append_tuple(*p, 30, 2);
    return p;
  };
  // An empty string means accepted. The second and third arguments are the table id and page
  // number that the image must carry.
  EXPECT_EQ(Check_page_image(*good_leaf(), 9, 5), "");
  auto [zone0, info] = New_table_file_images(*td);
  EXPECT_EQ(Check_page_image(zone0, 9, 0), "");
  EXPECT_EQ(Check_page_image(info, 9, 1), "");
  EXPECT_NE(Check_page_image(info, 9, 2), "");
  EXPECT_NE(Check_page_image(zone0, 10, 0), "");

  struct Case {
    const char* what;
    void (*spoil)(Page&);
  };
  // The good leaf has offsets 0, 20, 50 at bytes 16310, 16308, 16306. Count 9000 would put the
  // last entry below byte 0; count 3 reads a 0 after the 50; 16308 plus 4 bytes of entries exceeds
  // 16310; and 10 lies before 20.
  const Case cases[] = {
      {"wrong page no", [](Page& p) { p.Set_pg_no(6); }},
      {"all zero", [](Page& p) { p.Clear(); }},
      {"unknown type", [](Page& p) { p.Set_pg_type(static_cast<Pg_type_t>(3)); }},
      {"count beyond the offset table", [](Page& p) { p.put<uint16_t>(off::TUPLE_COUNT, 9000); }},
      {"count with offsets left at 0", [](Page& p) { p.put<uint16_t>(off::TUPLE_COUNT, 3); }},
      {"offset beyond the room", [](Page& p) { p.put<uint16_t>(16306, 16308); }},
      {"entry 0 not 0", [](Page& p) { p.put<uint16_t>(16310, 4); }},
      {"offsets backwards", [](Page& p) { p.put<uint16_t>(16306, 10); }},
  };
  for (const auto& c : cases) {
    auto p = good_leaf();
    c.spoil(*p);
    EXPECT_NE(Check_page_image(*p, 9, 5), "") << c.what;
  }
  const Case info_cases[] = {
      {"no zone", [](Page& p) { p.Set_pinf_zone_bitmaps_count(0); }},
      {"too many zones", [](Page& p) { p.Set_pinf_zone_bitmaps_count(MAX_ZONES + 1); }},
      {"bitmap size", [](Page& p) { p.Set_pinf_zone_bitmap_array_size(4096); }},
      {"root bitmap size", [](Page& p) { p.Set_pinf_zone_rootbitmap_array_size(0); }},
      {"root on the info page", [](Page& p) { p.Set_pinf_root_page_no(1); }},
      {"root beyond the zones", [](Page& p) { p.Set_pinf_root_page_no(PAGES_PER_ZONE); }},
  };
  for (const auto& c : info_cases) {
    auto [z, p] = New_table_file_images(*td);
    c.spoil(p);
    EXPECT_NE(Check_page_image(p, 9, 1), "") << c.what;
  }
  // With one zone the last possible root page is 65535; 65536 was refused above.
  info.Set_pinf_root_page_no(PAGES_PER_ZONE - 1);
  EXPECT_EQ(Check_page_image(info, 9, 1), "");
}

}  // namespace
}  // namespace cache
