// Page accessors that are not on a hot path, the formatting of a new table
// file and the check of page images read from files.
#include "cache/page.h"

#include <algorithm>

#include "quarn/log.h"
#include "quarn/sprintf.h"

namespace cache {

// The range is half-open: an 8-byte access at 16380 reports [16380:16388] with length 16384.
void Panic_index_out_of_range(size_t pos, size_t width) {
  quarn::Panic(quarn::Sprintf("index out of range [%d:%d] with length %d", pos, pos + width, PAGE_SIZE));
}

// Depth and tuple count are not written here, so they are 0 only because the page was zeroed
// beforehand.
void Page::Init_trailer(Pg_type_t type, const quarn::Tabledef& td, Page_no_t page_no) {
  Set_pg_type(type);
  Set_pg_td_type(td.Td_type);
  Set_pg_dbid(td.Td_dbid);
  Set_pg_schid(td.Td_schid);
  Set_pg_base_gtblid(td.Td_base_gtblid);
  Set_pg_tblid(td.Td_tblid);
  Set_pg_no(page_no);
  // A zero left in these links would name page 0 as a neighbour, so both ends get their sentinels.
  Set_pg_prev_no(BOT);
  Set_pg_next_no(EOT);
  Set_pg_bottom_target_page_no(0);
}

// Overwrites the gap between the end of the last tuple and the lowest offset entry. With 2 tuples
// ending at byte 100 it fills [100, 16306); the entries from 16306 upwards stay.
void Page::Debug_clear_unused_canvas_part() {
  const int n = Pg_tuple_count();
  const size_t end = static_cast<size_t>(Pg_tuple_offset(n));
  // The lowest offset entry in use is entry n, at 16310 - 2n.
  const size_t lowest = TUPLE_ROOM - 2 * static_cast<size_t>(n);
  // Must hold before the fill, because lowest - end is unsigned and would wrap to a huge length.
  assert_(end <= lowest);
  std::memset(Pg_canvas.data() + end, 0x58, lowest - end);
}

namespace {
// The bounds check in get and put is not enough here, since a bad index still lands inside the
// page: base seqno 1024 would sit at 8 + 2048 = 2056, the first datatype entry. The limit is the
// capacity, not the stored column count.
void check_column_index(int i) {
  if (i < 0 || i >= PINF_COLUMN_ARRAY_CAPACITY) [[unlikely]]
    quarn::Panic("impossible");
}
// Key index 12 would fall on 5130 + 24 = 5154, where the collation text begins.
void check_key_index(int j) {
  if (j < 0 || j >= PINF_NK_ARRAY_CAPACITY) [[unlikely]]
    quarn::Panic("impossible");
}
}  // namespace

uint16_t Page::Pinf_column_base_seqno(int i) const {
  check_column_index(i);
  return get<uint16_t>(off::PINF_COLUMN_BASE_SEQNO + 2 * static_cast<size_t>(i));
}
void Page::Set_pinf_column_base_seqno(int i, uint16_t v) {
  check_column_index(i);
  put(off::PINF_COLUMN_BASE_SEQNO + 2 * static_cast<size_t>(i), v);
}
uint16_t Page::Pinf_column_datatypes(int i) const {
  check_column_index(i);
  return get<uint16_t>(off::PINF_COLUMN_DATATYPES + 2 * static_cast<size_t>(i));
}
void Page::Set_pinf_column_datatypes(int i, uint16_t v) {
  check_column_index(i);
  put(off::PINF_COLUMN_DATATYPES + 2 * static_cast<size_t>(i), v);
}
uint8_t Page::Pinf_column_NUMERIC_precision(int i) const {
  check_column_index(i);
  return Pg_canvas[off::PINF_COLUMN_NUMERIC_PRECISION + static_cast<size_t>(i)];
}
void Page::Set_pinf_column_NUMERIC_precision(int i, uint8_t v) {
  check_column_index(i);
  Pg_canvas[off::PINF_COLUMN_NUMERIC_PRECISION + static_cast<size_t>(i)] = v;
}
uint16_t Page::Pinf_nk_base_seqno(int j) const {
  check_key_index(j);
  return get<uint16_t>(off::PINF_NK_BASE_SEQNO + 2 * static_cast<size_t>(j));
}
void Page::Set_pinf_nk_base_seqno(int j, uint16_t v) {
  check_key_index(j);
  put(off::PINF_NK_BASE_SEQNO + 2 * static_cast<size_t>(j), v);
}

// Splits the stored text at each ";" and stops at "]". Empty names are kept so that positions
// match key columns: "[a;;b]" gives "a", "" and "b". Text that does not start with "[", such as
// that of a zeroed page, fails the assertion.
std::pair<std::vector<std::string>, bool> Page::Pinf_nk_collations() const {
  std::string_view all(chars() + off::PINF_NK_COLLATIONS, PINF_NK_ARRAY_COLL_CAPACITY);
  const size_t z = all.find('\0');
  // A text of exactly 360 bytes fills the field and has no terminating zero, so the whole field is
  // then the text.
  const std::string_view text = z == std::string_view::npos ? all : all.substr(0, z);
  if (text == "<na>") return {{}, false};
  assert_(!text.empty() && text[0] == '[');
  std::vector<std::string> names;
  size_t start = 1;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ';' || text[i] == ']') {
      names.emplace_back(text.substr(start, i - start));
      start = i + 1;
      if (text[i] == ']') break;
    }
  }
  return {std::move(names), true};
}

void Page::Set_pinf_nk_collations(std::string_view text) {
  if (text.size() >= PINF_NK_ARRAY_COLL_CAPACITY + 1) text = "<na>";
  uint8_t* p = Pg_canvas.data() + off::PINF_NK_COLLATIONS;
  // Clearing first gives a shorter text its terminating zero and removes the tail of a longer one
  // stored earlier.
  std::memset(p, 0, PINF_NK_ARRAY_COLL_CAPACITY);
  std::memcpy(p, text.data(), text.size());
}

// The sum is formed in signed arithmetic so that a negative delta can be applied and a result
// below zero is caught before it is stored.
void Page::Add_pinf_total_leaf_tuples_count(int64_t delta) {
  const int64_t v = static_cast<int64_t>(Pinf_total_leaf_tuples_count()) + delta;
  assert_(v >= 0);
  Set_pinf_total_leaf_tuples_count(static_cast<uint64_t>(v));
}

void Page::Add_pinf_total_leaf_pages_count(int64_t delta) {
  const int64_t v = static_cast<int64_t>(Pinf_total_leaf_pages_count()) + delta;
  assert_(v >= 0);
  Set_pinf_total_leaf_pages_count(static_cast<uint64_t>(v));
}

bool Page::Pzone_is_empty() const {
  const uint32_t free_count = Pzone_free_page_count();
  // A newly formatted zone 0 has count 65534, because the table-info page is in use too, and so is
  // answered "not empty" here without a look at the bitmap.
  if (free_count != 65535 && free_count != 65536) return false;
  const auto bm = Pzone_bitmap();
  bool empty = true;
  for (size_t i = 0; i < bm.size(); ++i) {
    // Bit 0 of byte 0 is the allocator page itself, which stays marked even in an empty zone.
    const uint8_t want = i == 0 ? 0x01 : 0x00;
    if (bm[i] != want) {
      quarn::Log("table Tblid %d Gtblid %d is corrupted. Allocator bitmap for zone %d is not empty.",
                 Pg_tblid(), Pg_base_gtblid(), Pg_no() / PAGES_PER_ZONE);
      empty = false;
    }
  }
  // A free count that says "empty" over a bitmap that shows pages in use is
  // answered "not empty": a shrink must never cut a live page.
  return empty;
}

// Scans from the last byte down and takes the highest set bit. Bit b of byte i stands for page 8 *
// i + b of the zone, so a last nonzero byte 2 holding 0x05 gives 16 + 2 = 18. A bitmap without any
// set bit panics, as the allocator's own bit should be there.
uint64_t Page::Pzone_highest_allocated_delta_page_no() const {
  const auto bm = Pzone_bitmap();
  for (size_t i = bm.size(); i-- > 0;) {
    if (bm[i] != 0) {
      int b = 7;
      while (!(bm[i] & (1u << b))) --b;
      return 8 * i + static_cast<uint64_t>(b);
    }
  }
  quarn::Panic("impossible");
}

void Put_uint64_at(Page& page, size_t pos, uint64_t v) { page.put<uint64_t>(pos, v); }
void Put_int64_at(Page& page, size_t pos, int64_t v) { page.put<int64_t>(pos, v); }
int64_t Get_int64_at(const Page& page, size_t pos) { return page.get<int64_t>(pos); }

std::string String(Pg_type_t t) {
  switch (t) {
    case PAGE_TYPE_LEAF: return "PAGE_TYPE_LEAF";
    case PAGE_TYPE_NODE: return "PAGE_TYPE_NODE";
    case PAGE_TYPE_ZONE_ALLOCATOR: return "PAGE_TYPE_ZONE_ALLOCATOR";
    case PAGE_TYPE_TABLE_INFO: return "PAGE_TYPE_TABLE_INFO";
  }
  // Reached for a type number taken from a page image that matches no enumerator.
  return quarn::Sprintf("unknown %d", static_cast<unsigned>(t));
}

std::string Page_no_string(Page_no_t n) {
  if (n == BOT) return "BOT";
  if (n == EOT) return "EOT";
  return std::to_string(n);
}

// Columns that are not VARCHAR contribute an empty name, which keeps the positions aligned for
// Pinf_nk_collations. A VARCHAR key column with collation "c" followed by an integer one builds
// "[c;;" and ends as "[c;]".
std::string Nk_collation_text(const quarn::Coldef_list& nk) {
  std::string text = "[";
  for (const auto& cd : nk) {
    if (cd->Cd_datatype == quarn::VARCHAR) text += cd->Cd_collation;
    text += ';';
  }
  if (text.size() > 1)
    text.back() = ']';
  else
    text += ']';
  return text;
}

// The leaf totals and the zone count are not written and rely on the zeroed page. With zone count
// 0 the page does not yet pass Check_page_image; New_table_file_images sets it to 1.
void Format_table_info_page(Page& page, const quarn::Tabledef& td) {
  page.Init_trailer(PAGE_TYPE_TABLE_INFO, td, INFO_PAGE_NO);
  page.Set_pinf_column_array_capacity(PINF_COLUMN_ARRAY_CAPACITY);
  page.Set_pinf_nk_array_capacity(PINF_NK_ARRAY_CAPACITY);
  page.Set_pinf_nk_array_coll_capacity(PINF_NK_ARRAY_COLL_CAPACITY);
  // Checked before the sizes are narrowed to 16 bits for the stored counts.
  if (td.Td_coldefs.size() > PINF_COLUMN_ARRAY_CAPACITY || td.Td_nk.size() > PINF_NK_ARRAY_CAPACITY)
    quarn::Panic("impossible");
  page.Set_pinf_column_count(static_cast<uint16_t>(td.Td_coldefs.size()));
  for (size_t i = 0; i < td.Td_coldefs.size(); ++i) {
    const auto& cd = *td.Td_coldefs[i];
    page.Set_pinf_column_base_seqno(static_cast<int>(i), cd.Cd_base_seqno);
    page.Set_pinf_column_datatypes(static_cast<int>(i), cd.Cd_datatype);
    page.Set_pinf_column_NUMERIC_precision(
        static_cast<int>(i), cd.Cd_datatype == quarn::NUMERIC ? static_cast<uint8_t>(cd.Cd_precision) : 0);
  }
  page.Set_pinf_nk_count(static_cast<uint16_t>(td.Td_nk.size()));
  for (size_t j = 0; j < td.Td_nk.size(); ++j)
    page.Set_pinf_nk_base_seqno(static_cast<int>(j), td.Td_nk[j]->Cd_base_seqno);
  page.Set_pinf_nk_collations(Nk_collation_text(td.Td_nk));
  if (td.Td_type == quarn::TD_TYPE_BASE_TABLE) {
    page.Set_pinf_next_rowid(0);
    page.Set_pinf_next_identity(NEXT_IDENTITY_NONE_YET);
  }
  // 0 means that there is no root yet; it cannot be a real root, since page 0 is zone 0's
  // allocator.
  page.Set_pinf_root_page_no(0);
  page.Set_pinf_zone_bitmap_array_size(ZONE_BITMAP_ARRAY_SIZE);
  page.Set_pinf_zone_rootbitmap_array_size(ZONE_ROOTBITMAP_ARRAY_SIZE);
  auto root = page.Pinf_zone_rootbitmap_array();
  std::fill(root.begin(), root.end(), 0xFF);
}

// The allocator is the first page of its zone, so zone 3 has it at page 3 * 65536 = 196608. The
// free count and the bitmap must agree: 65536 pages less the bits set.
void Format_zone_allocator_page(Page& page, const quarn::Tabledef& td, Zone_no_t zone) {
  assert_(zone < MAX_ZONES);
  page.Init_trailer(PAGE_TYPE_ZONE_ALLOCATOR, td, zone * PAGES_PER_ZONE);
  auto bm = page.Pzone_bitmap();
  if (zone == 0) {
    bm[0] = 0x03;
    page.Set_pzone_free_page_count(65534);
  } else {
    bm[0] = 0x01;
    page.Set_pzone_free_page_count(65535);
  }
}

// The first image belongs at page 0 and the second at page 1.
std::pair<Page, Page> New_table_file_images(const quarn::Tabledef& td) {
  std::pair<Page, Page> images;
  images.first.Clear();
  images.second.Clear();
  Format_table_info_page(images.second, td);
  Format_zone_allocator_page(images.first, td, 0);
  // Must follow Format_table_info_page, which fills the root bitmap with 0xFF; the first byte
  // becomes 0xFE. A cleared bit marks a created zone here, whereas in a zone's own bitmap a set
  // bit marks a page in use.
  images.second.Pinf_zone_rootbitmap_array()[0] &= static_cast<uint8_t>(~0x01u);
  images.second.Set_pinf_zone_bitmaps_count(1);
  return images;
}

// The trailer is compared first, then the fields that belong to the page type. The tests are
// ordered so that a damaged image yields a reason instead of a panic in an accessor.
std::string Check_page_image(const Page& page, Tblid_t tblid, Page_no_t page_no) {
  using quarn::Sprintf;
  if (page.Pg_no() != page_no)
    return Sprintf("trailer names page %s", Page_no_string(page.Pg_no()));
  if (page.Pg_tblid() != tblid) return Sprintf("trailer names table %d", page.Pg_tblid());
  const Pg_type_t type = page.Pg_type();
  switch (type) {
    case PAGE_TYPE_LEAF:
    case PAGE_TYPE_NODE: {
      const int n = page.Pg_tuple_count();
      // n + 1 offset entries must lie inside the tuple area.
      if (2 * static_cast<size_t>(n) > TUPLE_ROOM) return Sprintf("tuple count %d out of range", n);
      if (page.Pg_tuple_offset(0) != 0) return "offset entry 0 is not 0";
      int prev = 0;
      for (int i = 1; i <= n; ++i) {
        const int o = page.Pg_tuple_offset(i);
        // Equal offsets are accepted and mean an empty tuple. As the offsets never decrease, the
        // last one is the greatest, and the test after the loop bounds them all.
        if (o < prev) return Sprintf("offset entry %d goes backwards", i);
        prev = o;
      }
      // Tuples and offset entries share 16310 bytes: 100 tuples ending at 16200 would need 16400
      // and are refused.
      if (prev + 2 * n > static_cast<int>(TUPLE_ROOM))
        return Sprintf("tuples of %d bytes overflow the page", prev);
      break;
    }
    case PAGE_TYPE_ZONE_ALLOCATOR:
      if (page.Pzone_free_page_count() > 65535)
        return Sprintf("zone free page count %d out of range", page.Pzone_free_page_count());
      if (page_no % PAGES_PER_ZONE != 0) return "zone allocator at a page that begins no zone";
      break;
    case PAGE_TYPE_TABLE_INFO: {
      if (page_no != INFO_PAGE_NO) return "table-info page at a page other than 1";
      // What the page allocator and the tree walks rely on.
      const uint32_t zones = page.Pinf_zone_bitmaps_count();
      if (zones == 0 || zones > MAX_ZONES) return Sprintf("zone count %d out of range", zones);
      // The bitmap accessors use the compiled-in sizes, so a file with other sizes would be
      // misread.
      if (page.Pinf_zone_bitmap_array_size() != ZONE_BITMAP_ARRAY_SIZE ||
          page.Pinf_zone_rootbitmap_array_size() != ZONE_ROOTBITMAP_ARRAY_SIZE)
        return "zone bitmap sizes out of place";
      const Page_no_t root = page.Pinf_root_page_no();
      // With one zone, roots 2 to 65535 pass. The zone count was limited to 16384 above, which
      // keeps this bound meaningful.
      if (root != 0 && (root <= INFO_PAGE_NO || root >= zones * PAGES_PER_ZONE))
        return Sprintf("root page %d outside the file's zones", root);
      break;
    }
    default:
      return Sprintf("unknown page type %d", static_cast<unsigned>(type));
  }
  return "";
}

}  // namespace cache
