// Truncation (a tree reset to empty without visiting its rows) and
// shrinking (forgetting the empty zones at the end of a file and finding
// where the file can be cut).
#include "btree/btree.h"
#include "cache/pce.h"

namespace btree {

namespace {
// Holds one pin for a scope, so an early return or a continue still gives it back; a null e means
// there is nothing to unpin.
struct Pinned {
  Wcache& wc;
  Page_cache_element* e = nullptr;
  ~Pinned() {
    if (e) wc.Unpin(e);
  }
};
// A DRAFT copy of page p, pinned.  The pages it asks for always exist, so
// a failure is an internal fault.
Page_cache_element* require_draft(Wcache& wc, const quarn::Tabledef& td, Page_no_t p) {
  auto [e, err] = wc.Require_DRAFT_page_and_pin_it(td, p);
  if (err) quarn::Panic("FATAL ERROR, cannot read page for truncation or shrink: " + err->Error_short());
  return e;
}
}  // namespace

// Rewrites just two pages, the info page and zone 0's allocator page; the rows and the other zones
// are never read. The table's transitory pages are discarded first, before either draft is pinned.
int64_t truncate_table(Wcache& wc, const quarn::Tabledef& td) {
  wc.Discard_all_TRANSITORY_elements_and_pages_from_wcache(td.Td_tblid, 2);
  Pinned info{wc, require_draft(wc, td, cache::INFO_PAGE_NO)};
  Page* ip = wc.Ppage_DRAFT_for_write(info.e);
  assert_(ip->Pg_type() == cache::PAGE_TYPE_TABLE_INFO);
  // Read before the reset below, since it is the function's result.
  const int64_t count = static_cast<int64_t>(ip->Pinf_total_leaf_tuples_count());
  ip->Set_pinf_root_page_no(0);
  ip->Set_pinf_total_leaf_tuples_count(0);
  ip->Set_pinf_total_leaf_pages_count(0);
  ip->Set_pinf_zone_bitmaps_count(1);
  auto root_bitmap = ip->Pinf_zone_rootbitmap_array();
  // A set bit marks a zone that has no page to give, which includes zones past the zone count.
  // 0xFE is binary 11111110, so bit 0 alone is clear.
  std::fill(root_bitmap.begin(), root_bitmap.end(), uint8_t{0xFF});
  root_bitmap[0] = 0xFE;  // zone 0 is the only zone with free pages
  if (td.Td_type == quarn::TD_TYPE_BASE_TABLE) {
    ip->Set_pinf_next_rowid(0);
    ip->Set_pinf_next_identity(cache::NEXT_IDENTITY_NONE_YET);
  }
  Pinned zone{wc, require_draft(wc, td, 0)};
  Page* zp = wc.Ppage_DRAFT_for_write(zone.e);
  assert_(zp->Pg_type() == cache::PAGE_TYPE_ZONE_ALLOCATOR);
  auto bitmap = zp->Pzone_bitmap();
  std::fill(bitmap.begin(), bitmap.end(), uint8_t{0});
  // Binary 11; the free count below must agree with these two bits.
  bitmap[0] = 3;  // pages 0 and 1
  zp->Set_pzone_free_page_count(static_cast<uint32_t>(cache::PAGES_PER_ZONE - 2));
  return count;
}

int64_t Truncate_base_table_and_indexes(Wcache& wc, const quarn::GTabledef& gtd) {
  // Only the base table's rows are counted; the counts of the index tables are ignored.
  const int64_t count = truncate_table(wc, *gtd.Base);
  for (const auto& [name, td] : gtd.Indexmap) truncate_table(wc, *td);
  return count;
}

// Walks the zones from the last one down and stops at the first that is not empty. With 3 zones,
// zone 2 empty and page 5 the highest used in zone 1, it returns {1, PAGES_PER_ZONE + 5}.
std::pair<uint64_t, Page_no_t> get_highest_used_page_no(Wcache& wc, const quarn::Tabledef& td, const Page& info) {
  const uint32_t z = info.Pinf_zone_bitmaps_count();
  assert_(z > 0);
  for (uint64_t n = z; n-- > 0;) {
    const Page_no_t p = n * cache::PAGES_PER_ZONE;
    auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, p);
    if (err) quarn::Panic("FATAL ERROR, cannot read zone page for shrink: " + err->Error_short());
    Pinned zone{wc, e};
    const Page* zp = wc.Ppage(e);
    assert_(zp->Pg_type() == cache::PAGE_TYPE_ZONE_ALLOCATOR);
    if (zp->Pzone_is_empty()) continue;
    assert_(e->pce_page_no == zp->Pg_no());
    const uint64_t a = zp->Pzone_highest_allocated_delta_page_no();
    if (n == 0) assert_(a != 0);  // zone 0 holds pages 0 and 1
    return {n, p + a};
  }
  quarn::Panic("assertion failed");  // zone 0 is never empty
}

// Changes only the info page; the file keeps its length here, and the caller gets the highest page
// still in use.
std::pair<quarn::Tabledef_ref, Page_no_t> shrink_table(Wcache& wc, const quarn::Tabledef_ref& td) {
  Pinned info{wc, require_draft(wc, *td, cache::INFO_PAGE_NO)};
  Page* ip = wc.Ppage_DRAFT_for_write(info.e);
  assert_(ip->Pg_type() == cache::PAGE_TYPE_TABLE_INFO);
  const uint32_t z = ip->Pinf_zone_bitmaps_count();
  auto [n, h] = get_highest_used_page_no(wc, *td, *ip);
  // Zones forgotten are marked like zones that never existed, as in truncate_table. With z = 5 and
  // n = 2, bits 3 and 4 are set and the count becomes 3.
  for (uint64_t j = n + 1; j < z; j++) cache::Zone_bitmap_set_bit(ip->Pinf_zone_rootbitmap_array(), j, true);
  ip->Set_pinf_zone_bitmaps_count(static_cast<uint32_t>(n + 1));
  return {td, h};
}

std::vector<Shrink_item> Shrink_base_table_and_indexes(Wcache& wc, const quarn::GTabledef& gtd) {
  // No permanent table may have changed pages in the write cache on entry.
  assert_(wc.Permanent_tables_count() == 0);
  std::vector<Shrink_item> out;
  out.reserve(1 + gtd.Indexmap.size());
  // The base table is always the first item of the result.
  auto [td, h] = shrink_table(wc, gtd.Base);
  out.push_back({td, h});
  for (const auto& [name, itd] : gtd.Indexmap) {
    auto [t2, h2] = shrink_table(wc, itd);
    out.push_back({t2, h2});
  }
  return out;
}

}  // namespace btree
