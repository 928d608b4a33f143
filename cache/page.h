// The page: the 16384-byte unit of every table file and journal.
//
// Layout (all multi-byte fields little-endian, unaligned):
//   [0, 16312)      body: tuples from byte 0 upwards and their 16-bit
//                   offsets from byte 16310 downwards (leaf and node pages),
//                   or the table-info / zone-allocator fields
//   [16312, 16384)  trailer: depth, tuple count, page type, td type, dbid,
//                   schid, base gtblid, tblid, page no, prev, next, bottom
//                   target
// A page is self-describing: its trailer names the file (td type, dbid,
// schid, tblid) and the position (page no) where its image belongs.
//
// Invariants (checked by Assert, "assertion failed"):
//  1. Offset entry 0 is 0; entry `tuple count` is the end of the last tuple.
//  2. Consumed room = offset(count) + 2 x count never exceeds 16310.
//  3. The tuple count stays within 0..65535; leaf counts of the table-info
//     page never go negative.
//  4. A byte position outside the page is a fault ("index out of range"),
//     never a read or write beyond the canvas.
// A page read from a file is checked with Check_page_image before anything
// else reads it: a file is outside input.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/panic.h"
#include "quarn/tabledef.h"

namespace cache {

using Tblid_t = int64_t;
using Dbid_t = int64_t;
using Schid_t = int64_t;
using Page_no_t = uint64_t;
using Zone_no_t = uint64_t;

enum Pg_type_t : uint16_t {
  PAGE_TYPE_LEAF = 1,
  PAGE_TYPE_NODE = 2,
  PAGE_TYPE_ZONE_ALLOCATOR = 4,
  PAGE_TYPE_TABLE_INFO = 8,
};

inline constexpr Page_no_t BOT = UINT64_MAX - 1;  // no previous page
inline constexpr Page_no_t EOT = UINT64_MAX;      // no next page

inline constexpr size_t PAGE_SIZE = 16384;
inline constexpr size_t TRAILER_OFFSET = 16312;
inline constexpr size_t TUPLE_ROOM = 16310;  // bytes shared by tuples and offsets
inline constexpr uint64_t PAGES_PER_ZONE = 65536;
inline constexpr Page_no_t INFO_PAGE_NO = 1;

// Table-info page layout.
inline constexpr uint16_t PINF_COLUMN_ARRAY_CAPACITY = 1024;
inline constexpr uint16_t PINF_NK_ARRAY_CAPACITY = 12;
inline constexpr uint16_t PINF_NK_ARRAY_COLL_CAPACITY = 360;
inline constexpr uint32_t ZONE_BITMAP_ARRAY_SIZE = 8192;
inline constexpr uint32_t ZONE_ROOTBITMAP_ARRAY_SIZE = 2048;
inline constexpr uint64_t MAX_ZONES = ZONE_ROOTBITMAP_ARRAY_SIZE * 8;  // 16384
// Next identity sentinels.
inline constexpr int64_t NEXT_IDENTITY_NONE_YET = INT64_MIN + 1;
inline constexpr int64_t NEXT_IDENTITY_EXHAUSTED = INT64_MIN;

namespace off {
// Trailer.
inline constexpr size_t DEPTH = 16312;
inline constexpr size_t TUPLE_COUNT = 16314;
inline constexpr size_t PAGE_TYPE = 16316;
inline constexpr size_t TD_TYPE = 16318;
inline constexpr size_t DBID = 16320;
inline constexpr size_t SCHID = 16328;
inline constexpr size_t BASE_GTBLID = 16336;
inline constexpr size_t TBLID = 16344;
inline constexpr size_t PAGE_NO = 16352;
inline constexpr size_t PREV = 16360;
inline constexpr size_t NEXT = 16368;
inline constexpr size_t BOTTOM_TARGET = 16376;
// Table-info page.
inline constexpr size_t PINF_COLUMN_ARRAY_CAPACITY = 0;
inline constexpr size_t PINF_NK_ARRAY_CAPACITY = 2;
inline constexpr size_t PINF_NK_ARRAY_COLL_CAPACITY = 4;
inline constexpr size_t PINF_COLUMN_COUNT = 6;
inline constexpr size_t PINF_COLUMN_BASE_SEQNO = 8;
inline constexpr size_t PINF_COLUMN_DATATYPES = 2056;
inline constexpr size_t PINF_COLUMN_NUMERIC_PRECISION = 4104;
inline constexpr size_t PINF_NK_COUNT = 5128;
inline constexpr size_t PINF_NK_BASE_SEQNO = 5130;
inline constexpr size_t PINF_NK_COLLATIONS = 5154;
inline constexpr size_t PINF_NEXT_ROWID = 5514;
inline constexpr size_t PINF_NEXT_IDENTITY = 5522;
inline constexpr size_t PINF_ROOT_PAGE_NO = 5530;
inline constexpr size_t PINF_TOTAL_LEAF_TUPLES = 5538;
inline constexpr size_t PINF_TOTAL_LEAF_PAGES = 5546;
inline constexpr size_t PINF_ZONE_BITMAPS_COUNT = 5554;
inline constexpr size_t PINF_ZONE_BITMAP_ARRAY_SIZE = 5558;
inline constexpr size_t PINF_ZONE_ROOTBITMAP_ARRAY_SIZE = 5562;
inline constexpr size_t PINF_ZONE_ROOTBITMAP_ARRAY = 5566;
// Zone-allocator page.
inline constexpr size_t PZONE_FREE_PAGE_COUNT = 0;
inline constexpr size_t PZONE_BITMAP = 4;
}  // namespace off

[[noreturn]] void Panic_index_out_of_range(size_t pos, size_t width);

// The package's assertion: the root package's text.
inline void assert_(bool cond) { quarn::Assert(cond); }

struct Page {
  std::array<uint8_t, PAGE_SIZE> Pg_canvas;

  // ---- Raw little-endian fields (bounds-checked) ----
  template <class T>
  T get(size_t pos) const {
    static_assert(std::is_integral_v<T>);
    if (pos > PAGE_SIZE - sizeof(T)) [[unlikely]]
      Panic_index_out_of_range(pos, sizeof(T));
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(Pg_canvas[pos + i]) << (8 * i));
    return static_cast<T>(v);
  }
  template <class T>
  void put(size_t pos, T value) {
    static_assert(std::is_integral_v<T>);
    if (pos > PAGE_SIZE - sizeof(T)) [[unlikely]]
      Panic_index_out_of_range(pos, sizeof(T));
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) Pg_canvas[pos + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  const char* chars() const { return reinterpret_cast<const char*>(Pg_canvas.data()); }

  // ---- Trailer ----
  int Pg_page_depth() const { return get<uint16_t>(off::DEPTH); }
  void Set_pg_page_depth(int v) { put<uint16_t>(off::DEPTH, static_cast<uint16_t>(v)); }
  int Pg_tuple_count() const { return get<uint16_t>(off::TUPLE_COUNT); }
  void Set_pg_tuple_count(int v) {
    assert_(v >= 0 && v <= 65535);
    put<uint16_t>(off::TUPLE_COUNT, static_cast<uint16_t>(v));
  }
  void Add_pg_tuple_count(int delta) {
    const int v = Pg_tuple_count() + delta;
    assert_(v >= 0 && v <= 65535);
    put<uint16_t>(off::TUPLE_COUNT, static_cast<uint16_t>(v));
  }
  Pg_type_t Pg_type() const { return static_cast<Pg_type_t>(get<uint16_t>(off::PAGE_TYPE)); }
  void Set_pg_type(Pg_type_t t) { put<uint16_t>(off::PAGE_TYPE, t); }
  // The low byte only; the high byte is always written 0.
  quarn::Td_type_t Pg_td_type() const { return static_cast<quarn::Td_type_t>(Pg_canvas[off::TD_TYPE]); }
  void Set_pg_td_type(quarn::Td_type_t t) { put<uint16_t>(off::TD_TYPE, static_cast<uint8_t>(t)); }
  Dbid_t Pg_dbid() const { return get<int64_t>(off::DBID); }
  void Set_pg_dbid(Dbid_t v) { put<int64_t>(off::DBID, v); }
  Schid_t Pg_schid() const { return get<int64_t>(off::SCHID); }
  void Set_pg_schid(Schid_t v) { put<int64_t>(off::SCHID, v); }
  Tblid_t Pg_base_gtblid() const { return get<int64_t>(off::BASE_GTBLID); }
  void Set_pg_base_gtblid(Tblid_t v) { put<int64_t>(off::BASE_GTBLID, v); }
  Tblid_t Pg_tblid() const { return get<int64_t>(off::TBLID); }
  void Set_pg_tblid(Tblid_t v) { put<int64_t>(off::TBLID, v); }
  Page_no_t Pg_no() const { return get<uint64_t>(off::PAGE_NO); }
  void Set_pg_no(Page_no_t v) { put<uint64_t>(off::PAGE_NO, v); }
  Page_no_t Pg_prev_no() const { return get<uint64_t>(off::PREV); }
  void Set_pg_prev_no(Page_no_t v) { put<uint64_t>(off::PREV, v); }
  Page_no_t Pg_next_no() const { return get<uint64_t>(off::NEXT); }
  void Set_pg_next_no(Page_no_t v) { put<uint64_t>(off::NEXT, v); }
  Page_no_t Pg_bottom_target_page_no() const { return get<uint64_t>(off::BOTTOM_TARGET); }
  void Set_pg_bottom_target_page_no(Page_no_t v) { put<uint64_t>(off::BOTTOM_TARGET, v); }
  bool Has_no_prev() const { return Pg_prev_no() == BOT; }
  bool Has_no_next() const { return Pg_next_no() == EOT; }

  // Fills the trailer of a new (zeroed) page for the B-tree `td`: type, td
  // type, the ids, page no, prev BOT, next EOT, bottom target 0.
  void Init_trailer(Pg_type_t type, const quarn::Tabledef& td, Page_no_t page_no);

  // ---- Tuples and room ----
  int Pg_tuple_offset(int i) const {
    assert_(i >= 0);
    return get<uint16_t>(TUPLE_ROOM - 2 * static_cast<size_t>(i));
  }
  void Set_pg_tuple_offset(int i, int value) {
    assert_(i > 0 || (i == 0 && value == 0));
    assert_(value >= 0 && value <= static_cast<int>(TUPLE_ROOM));
    if (2 * static_cast<size_t>(i) > TUPLE_ROOM) [[unlikely]]
      Panic_index_out_of_range(TUPLE_ROOM - 2 * static_cast<size_t>(i), 2);
    put<uint16_t>(TUPLE_ROOM - 2 * static_cast<size_t>(i), static_cast<uint16_t>(value));
  }
  std::string_view Pg_tuple(int i) const {
    assert_(i >= 0 && i < Pg_tuple_count());
    const int b = Pg_tuple_offset(i), e = Pg_tuple_offset(i + 1);
    assert_(b <= e && static_cast<size_t>(e) <= TUPLE_ROOM);
    return std::string_view(chars() + b, static_cast<size_t>(e - b));
  }
  int Pg_tuple_length(int i) const {
    assert_(i >= 0 && i < Pg_tuple_count());
    return Pg_tuple_offset(i + 1) - Pg_tuple_offset(i);
  }
  int Consumed_room() const {
    const int n = Pg_tuple_count();
    const int r = Pg_tuple_offset(n) + 2 * n;
    assert_(r <= static_cast<int>(TUPLE_ROOM));
    return r;
  }
  int Available_room() const { return static_cast<int>(TUPLE_ROOM) - Consumed_room(); }
  int Consumed_room_at_tuple_index(int i) const {
    assert_(i >= -1 && i < Pg_tuple_count());
    if (i == -1) return 0;
    const int r = Pg_tuple_offset(i + 1) + 2 * (i + 1);
    assert_(r <= static_cast<int>(TUPLE_ROOM));
    return r;
  }
  void Clear() { Pg_canvas.fill(0); }
  void Fill_0xff() { Pg_canvas.fill(0xFF); }
  void Debug_clear_unused_canvas_part();

  // ---- Table-info page ----
  uint16_t Pinf_column_array_capacity() const { return get<uint16_t>(off::PINF_COLUMN_ARRAY_CAPACITY); }
  void Set_pinf_column_array_capacity(uint16_t v) { put(off::PINF_COLUMN_ARRAY_CAPACITY, v); }
  uint16_t Pinf_nk_array_capacity() const { return get<uint16_t>(off::PINF_NK_ARRAY_CAPACITY); }
  void Set_pinf_nk_array_capacity(uint16_t v) { put(off::PINF_NK_ARRAY_CAPACITY, v); }
  uint16_t Pinf_nk_array_coll_capacity() const { return get<uint16_t>(off::PINF_NK_ARRAY_COLL_CAPACITY); }
  void Set_pinf_nk_array_coll_capacity(uint16_t v) { put(off::PINF_NK_ARRAY_COLL_CAPACITY, v); }
  uint16_t Pinf_column_count() const { return get<uint16_t>(off::PINF_COLUMN_COUNT); }
  void Set_pinf_column_count(uint16_t v) { put(off::PINF_COLUMN_COUNT, v); }
  uint16_t Pinf_column_base_seqno(int i) const;
  void Set_pinf_column_base_seqno(int i, uint16_t v);
  uint16_t Pinf_column_datatypes(int i) const;
  void Set_pinf_column_datatypes(int i, uint16_t v);
  uint8_t Pinf_column_NUMERIC_precision(int i) const;
  void Set_pinf_column_NUMERIC_precision(int i, uint8_t v);
  uint16_t Pinf_nk_count() const { return get<uint16_t>(off::PINF_NK_COUNT); }
  void Set_pinf_nk_count(uint16_t v) { put(off::PINF_NK_COUNT, v); }
  uint16_t Pinf_nk_base_seqno(int j) const;
  void Set_pinf_nk_base_seqno(int j, uint16_t v);
  // The key collation names in key order and true, or nothing and false
  // when the text was too long to be stored ("<na>").
  std::pair<std::vector<std::string>, bool> Pinf_nk_collations() const;
  // Stores the text (replaced by "<na>" when it is 361 bytes or longer).
  void Set_pinf_nk_collations(std::string_view text);
  int64_t Pinf_next_rowid() const { return get<int64_t>(off::PINF_NEXT_ROWID); }
  void Set_pinf_next_rowid(int64_t v) { put(off::PINF_NEXT_ROWID, v); }
  int64_t Pinf_next_identity() const { return get<int64_t>(off::PINF_NEXT_IDENTITY); }
  void Set_pinf_next_identity(int64_t v) { put(off::PINF_NEXT_IDENTITY, v); }
  Page_no_t Pinf_root_page_no() const { return get<uint64_t>(off::PINF_ROOT_PAGE_NO); }
  void Set_pinf_root_page_no(Page_no_t v) { put(off::PINF_ROOT_PAGE_NO, v); }
  uint64_t Pinf_total_leaf_tuples_count() const { return get<uint64_t>(off::PINF_TOTAL_LEAF_TUPLES); }
  void Set_pinf_total_leaf_tuples_count(uint64_t v) { put(off::PINF_TOTAL_LEAF_TUPLES, v); }
  void Add_pinf_total_leaf_tuples_count(int64_t delta);
  uint64_t Pinf_total_leaf_pages_count() const { return get<uint64_t>(off::PINF_TOTAL_LEAF_PAGES); }
  void Set_pinf_total_leaf_pages_count(uint64_t v) { put(off::PINF_TOTAL_LEAF_PAGES, v); }
  void Add_pinf_total_leaf_pages_count(int64_t delta);
  uint32_t Pinf_zone_bitmaps_count() const { return get<uint32_t>(off::PINF_ZONE_BITMAPS_COUNT); }
  void Set_pinf_zone_bitmaps_count(uint32_t v) { put(off::PINF_ZONE_BITMAPS_COUNT, v); }
  uint32_t Pinf_zone_bitmap_array_size() const { return get<uint32_t>(off::PINF_ZONE_BITMAP_ARRAY_SIZE); }
  void Set_pinf_zone_bitmap_array_size(uint32_t v) { put(off::PINF_ZONE_BITMAP_ARRAY_SIZE, v); }
  uint32_t Pinf_zone_rootbitmap_array_size() const { return get<uint32_t>(off::PINF_ZONE_ROOTBITMAP_ARRAY_SIZE); }
  void Set_pinf_zone_rootbitmap_array_size(uint32_t v) { put(off::PINF_ZONE_ROOTBITMAP_ARRAY_SIZE, v); }
  std::span<uint8_t> Pinf_zone_rootbitmap_array() {
    return std::span<uint8_t>(Pg_canvas.data() + off::PINF_ZONE_ROOTBITMAP_ARRAY, ZONE_ROOTBITMAP_ARRAY_SIZE);
  }
  std::span<const uint8_t> Pinf_zone_rootbitmap_array() const {
    return std::span<const uint8_t>(Pg_canvas.data() + off::PINF_ZONE_ROOTBITMAP_ARRAY, ZONE_ROOTBITMAP_ARRAY_SIZE);
  }

  // ---- Zone-allocator page ----
  uint32_t Pzone_free_page_count() const { return get<uint32_t>(off::PZONE_FREE_PAGE_COUNT); }
  void Set_pzone_free_page_count(uint32_t v) { put(off::PZONE_FREE_PAGE_COUNT, v); }
  std::span<uint8_t> Pzone_bitmap() {
    return std::span<uint8_t>(Pg_canvas.data() + off::PZONE_BITMAP, ZONE_BITMAP_ARRAY_SIZE);
  }
  std::span<const uint8_t> Pzone_bitmap() const {
    return std::span<const uint8_t>(Pg_canvas.data() + off::PZONE_BITMAP, ZONE_BITMAP_ARRAY_SIZE);
  }
  // Whether the zone holds no page but its allocator.  False whenever the
  // free count and the bitmap disagree (each differing byte is logged), so
  // that a shrink never cuts a page still in use.
  bool Pzone_is_empty() const;
  // Distance of the zone's highest allocated page from its first page.
  uint64_t Pzone_highest_allocated_delta_page_no() const;
};

static_assert(sizeof(Page) == PAGE_SIZE);

// ---- Byte-level functions (positions outside the page are a fault) ----
void Put_uint64_at(Page& page, size_t pos, uint64_t v);
void Put_int64_at(Page& page, size_t pos, int64_t v);
int64_t Get_int64_at(const Page& page, size_t pos);

// ---- Names for debug output ----
std::string String(Pg_type_t t);
std::string Page_no_string(Page_no_t n);

// ---- Formatting a new table file ----

// The key collation text of a native key: "[" then, per key column, its
// collation when it is VARCHAR and ";", the last ";" replaced by "]"; "[]"
// for an empty key.  (The 361-byte rule is applied when it is stored.)
std::string Nk_collation_text(const quarn::Coldef_list& nk);

// Fills a zeroed page as the table-info page of a new file of `td`: trailer,
// capacities, column and key descriptions, counters (next identity "none
// yet" for a base table), sizes and a root bitmap of 0xFF with zone 0's bit
// still set (the zone is not created yet).  A column index above 1023 or a
// key index above 11 is "impossible".
void Format_table_info_page(Page& page, const quarn::Tabledef& td);
// Fills a zeroed page as the allocator of new zone `zone` of `td`'s file:
// free count 65534 and first bitmap byte 0x03 for zone 0 (pages 0 and 1),
// 65535 and 0x01 for the others.
void Format_zone_allocator_page(Page& page, const quarn::Tabledef& td, Zone_no_t zone);
// Zone 0's allocator and the table-info page of a new, empty file, zone 0
// created (its root bit cleared, zone count 1).  The write cache lays out a
// new file this way; the images can also be written directly.
std::pair<Page, Page> New_table_file_images(const quarn::Tabledef& td);

// ---- Checking a page image read from a file ----

// "" when the image may be used as page `page_no` of file `tblid`;
// otherwise the reason it may not: the trailer's page number or table id is
// not its position, an unknown page type, a tuple count or offsets that
// leave the page, a zone free count above 65535.  Nothing outside the page
// is read.
std::string Check_page_image(const Page& page, Tblid_t tblid, Page_no_t page_no);

}  // namespace cache
