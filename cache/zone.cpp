// The zone page allocator: zone bitmaps, the root bitmap of the table-info
// page, the nearest-free-page search, new zones, formatting of a new table
// file and freeing.  Every page it changes is a DRAFT of the session's write
// cache, so an allocation is seen by others only after COMMIT.
#include <cstring>

#include "cache/wcache.h"
#include "quarn/messages.h"
#include "quarn/panic.h"

namespace cache {

namespace {
constexpr uint64_t MAX_FILE_PAGES = MAX_ZONES * PAGES_PER_ZONE;  // 2^30
constexpr uint64_t ZONE_BITS = ZONE_BITMAP_ARRAY_SIZE * 8;      // 65536
}  // namespace

// ---- Bits ----

void Zone_bitmap_set_bit(std::span<uint8_t> bitmap, uint64_t n, bool flag) {
  assert_(n / 8 < bitmap.size());
  // Bit n is counted from the low end of its byte: n = 19 is byte 2, mask 0x08.
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  const bool was = (bitmap[n / 8] & mask) != 0;
  // The bit must really change. This catches a page taken twice or freed twice before the free
  // count drifts from the bitmap.
  assert_(was != flag);
  if (flag) bitmap[n / 8] |= mask;
  else bitmap[n / 8] &= static_cast<uint8_t>(~mask);
}

// Returns the lowest clear bit at or above from, or -1: byte 0x17 gives 3 from bit 0 and 5 from
// bit 4.
int zone_scan_forwards_for_clear_bit_in_single_byte(uint8_t byte, int from) {
  assert_(from >= 0 && from < 8);
  if (byte == 0xFF) return -1;
  for (int b = from; b < 8; ++b)
    if ((byte & (1u << b)) == 0) return b;
  return -1;
}

// Returns the highest clear bit at or below from, or -1: byte 0x17 gives 3 from bit 3, but -1 from
// bit 2, since bits 0 to 2 are set.
int zone_scan_backwards_for_clear_bit_in_single_byte(uint8_t byte, int from) {
  assert_(from >= 0 && from < 8);
  if (byte == 0xFF) return -1;
  for (int b = from; b >= 0; --b)
    if ((byte & (1u << b)) == 0) return b;
  return -1;
}

// Only the first byte is searched from the middle; later ones are searched from bit 0. With bytes
// FF 0F and from = 3, byte 0 has nothing and byte 1 yields bit 4, so the result is 12.
int64_t zone_bitmap_scan_forwards_for_clear_bit(std::span<const uint8_t> bitmap, uint64_t from) {
  assert_(from < bitmap.size() * 8);
  uint64_t i = from / 8;
  int b = zone_scan_forwards_for_clear_bit_in_single_byte(bitmap[i], static_cast<int>(from % 8));
  if (b >= 0) return static_cast<int64_t>(i * 8 + static_cast<uint64_t>(b));
  for (++i; i < bitmap.size(); ++i) {
    // Skipping full bytes guarantees that the scan below finds a bit, so its -1 can never enter
    // the sum.
    if (bitmap[i] == 0xFF) continue;
    return static_cast<int64_t>(i * 8 + static_cast<uint64_t>(zone_scan_forwards_for_clear_bit_in_single_byte(bitmap[i], 0)));
  }
  return -1;
}

// Mirror of the forward scan: the bits of the starting byte above from are ignored, and each
// earlier byte is searched from bit 7 down.
int64_t zone_bitmap_scan_backwards_for_clear_bit(std::span<const uint8_t> bitmap, uint64_t from) {
  assert_(from < bitmap.size() * 8);
  uint64_t i = from / 8;
  int b = zone_scan_backwards_for_clear_bit_in_single_byte(bitmap[i], static_cast<int>(from % 8));
  if (b >= 0) return static_cast<int64_t>(i * 8 + static_cast<uint64_t>(b));
  while (i > 0) {
    --i;
    if (bitmap[i] == 0xFF) continue;
    return static_cast<int64_t>(i * 8 + static_cast<uint64_t>(zone_scan_backwards_for_clear_bit_in_single_byte(bitmap[i], 7)));
  }
  return -1;
}

// Returns the first free page at or after hint as a page number of the file, or -1. An allocator's
// own page number is also the number of the page that its bit 0 describes.
int64_t zone_search_for_free_page_scan_forwards(const Page& zp, Page_no_t hint) {
  assert_(zp.Pg_type() == PAGE_TYPE_ZONE_ALLOCATOR);
  const Page_no_t first = zp.Pg_no();
  // A hint past this zone has no candidates here, while a hint before it starts the scan at bit 0.
  if (hint > first + ZONE_BITS - 1) return -1;
  const uint64_t from = hint < first ? 0 : hint - first;
  const int64_t d = zone_bitmap_scan_forwards_for_clear_bit(zp.Pzone_bitmap(), from);
  return d < 0 ? -1 : static_cast<int64_t>(first) + d;
}

int64_t zone_search_for_free_page_scan_backwards(const Page& zp, Page_no_t hint) {
  assert_(zp.Pg_type() == PAGE_TYPE_ZONE_ALLOCATOR);
  const Page_no_t first = zp.Pg_no();
  if (hint < first) return -1;
  // A hint beyond the zone is cut to its last bit, which lets the caller search an earlier zone
  // with its original hint: for an allocator at page 65536 and hint 200000 the scan starts at bit
  // 65535.
  const uint64_t from = hint - first > ZONE_BITS - 1 ? ZONE_BITS - 1 : hint - first;
  const int64_t d = zone_bitmap_scan_backwards_for_clear_bit(zp.Pzone_bitmap(), from);
  return d < 0 ? -1 : static_cast<int64_t>(first) + d;
}

// Changes the bit and the free count together, and reports when the count reaches or leaves 0.
// Only then does the zone's bit in the root bitmap have to change, which is left to the caller.
Zone_fullness_info_t zone_bitmap_set_bit_for_page_no(Page& zp, Page_no_t page_no, bool flag) {
  assert_(zp.Pg_type() == PAGE_TYPE_ZONE_ALLOCATOR);
  const Page_no_t first = zp.Pg_no();
  assert_(page_no >= first && page_no - first < ZONE_BITS);
  const uint32_t count = zp.Pzone_free_page_count();
  if (flag) {
    assert_(count >= 1 && count <= 65535);
    Zone_bitmap_set_bit(zp.Pzone_bitmap(), page_no - first, true);
    zp.Set_pzone_free_page_count(count - 1);
    return count - 1 == 0 ? ZONE_FULLNESS_BECOMES_FULL : ZONE_FULLNESS_UNCHANGED;
  }
  // A zone never has more than 65535 free pages, because the allocator's own page keeps its bit
  // set; the count before a free must therefore be lower.
  assert_(count < 65535);
  Zone_bitmap_set_bit(zp.Pzone_bitmap(), page_no - first, false);
  zp.Set_pzone_free_page_count(count + 1);
  return count == 0 ? ZONE_FULLNESS_BECOMES_NOT_FULL : ZONE_FULLNESS_UNCHANGED;
}

// A set bit means that the zone offers no page, either because it is full or because it has not
// been made yet.
bool zone_rootbitmap_get_bit_for_zone_no(const Page& ip, Zone_no_t z) {
  assert_(z < static_cast<uint64_t>(ip.Pinf_zone_rootbitmap_array_size()) * 8 && z < MAX_ZONES);
  return (ip.Pinf_zone_rootbitmap_array()[z / 8] & (1u << (z % 8))) != 0;
}

void zone_rootbitmap_set_bit_for_zone_no(Page& ip, Zone_no_t z, bool flag) {
  assert_(z < static_cast<uint64_t>(ip.Pinf_zone_rootbitmap_array_size()) * 8 && z < MAX_ZONES);
  Zone_bitmap_set_bit(ip.Pinf_zone_rootbitmap_array(), z, flag);
}

int64_t zone_rootbitmap_scan_backwards_for_zone_with_free_page_before(const Page& ip, Zone_no_t z) {
  if (z == 0) return -1;
  // The scan includes its starting bit, so it begins at z - 1 to leave out zone z itself.
  return zone_bitmap_scan_backwards_for_clear_bit(ip.Pinf_zone_rootbitmap_array(), std::min<uint64_t>(z - 1, MAX_ZONES - 1));
}

int64_t zone_rootbitmap_scan_forwards_for_zone_with_free_page_after(const Page& ip, Zone_no_t z) {
  if (z >= MAX_ZONES - 1) return -1;
  return zone_bitmap_scan_forwards_for_clear_bit(ip.Pinf_zone_rootbitmap_array(), z + 1);
}

// ---- The write cache's allocator ----

Wcache::Nearest_t Wcache::zone_get_nearest_free_page_no(Page_cache_element* info, const quarn::Tabledef& td,
                                                        Page_no_t h) {
  assert_(info != nullptr && info->pce_ref_count >= 1);
  const Page* ip = Ppage(info);
  assert_(ip->Pg_type() == PAGE_TYPE_TABLE_INFO && ip->Pinf_zone_bitmaps_count() > 0 &&
          ip->Pinf_zone_bitmap_array_size() == ZONE_BITMAP_ARRAY_SIZE);
  // A hint beyond what the root bitmap covers is replaced by the last possible page, so that the
  // zone lookup below stays in range.
  if (h >= static_cast<uint64_t>(ip->Pinf_zone_rootbitmap_array_size()) * 8 * PAGES_PER_ZONE) h = MAX_FILE_PAGES - 1;
  const Zone_no_t f = h / PAGES_PER_ZONE;

  Page_cache_element* zone_f = nullptr;  // pinned allocator of zone f
  Page_cache_element* chosen_zone = nullptr;
  int64_t chosen = -1, F = -1;
  // Releases each zone pin once, even when both pointers name the same element. The info page
  // stays pinned and goes back to the caller, who must unpin it.
  auto fail = [&](quarn::Err err) {
    if (zone_f != nullptr) Unpin(zone_f);
    if (chosen_zone != nullptr && chosen_zone != zone_f) Unpin(chosen_zone);
    return Nearest_t{-1, info, err};
  };
  // The order of preference is: this zone at or before h, earlier zones, this zone after h, later
  // zones. A page before the hint thus wins even when one after it is closer.
  if (!zone_rootbitmap_get_bit_for_zone_no(*ip, f)) {
    auto [z, err] = Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, f * PAGES_PER_ZONE);
    if (err) return fail(err);
    zone_f = z;
    const int64_t B = zone_search_for_free_page_scan_backwards(*Ppage(z), h);
    // The forward result is only remembered here; it is used if no earlier zone has a free page.
    F = zone_search_for_free_page_scan_forwards(*Ppage(z), h);
    if (B >= 0) {
      chosen = B;
      chosen_zone = z;
    }
  }
  if (chosen < 0) {
    const int64_t l = zone_rootbitmap_scan_backwards_for_zone_with_free_page_before(*ip, f);
    if (l >= 0) {
      auto [z, err] = Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, static_cast<uint64_t>(l) * PAGES_PER_ZONE);
      if (err) return fail(err);
      chosen_zone = z;
      chosen = zone_search_for_free_page_scan_backwards(*Ppage(z), h);
      // The root bitmap promised a free page in this zone, so a miss would mean that it disagrees
      // with the zone's bitmap.
      assert_(chosen >= 0);
    } else if (F >= 0) {
      chosen = F;
      chosen_zone = zone_f;
    } else {
      const int64_t m = zone_rootbitmap_scan_forwards_for_zone_with_free_page_after(*ip, f);
      // A page number of -1 without an error tells the caller that every existing zone is full and
      // a new one is needed.
      if (m < 0) return fail(nullptr);
      auto [z, err] = Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, static_cast<uint64_t>(m) * PAGES_PER_ZONE);
      if (err) return fail(err);
      chosen_zone = z;
      chosen = zone_search_for_free_page_scan_forwards(*Ppage(z), h);
      assert_(chosen >= 0);
    }
  }
  // Mark the page in use in the DRAFT of its zone's allocator.
  const bool shared = chosen_zone == zone_f;
  auto [dz, err] = DRAFTIFY_pinned_page(td, chosen_zone);
  if (err) return fail(err);
  if (shared) zone_f = dz;
  chosen_zone = dz;
  const Zone_fullness_info_t ans = zone_bitmap_set_bit_for_page_no(*Ppage_DRAFT_for_write(dz), static_cast<Page_no_t>(chosen), true);
  assert_(ans == ZONE_FULLNESS_UNCHANGED || ans == ZONE_FULLNESS_BECOMES_FULL);
  // The info page is made a DRAFT only when the zone has just lost its last free page; other
  // allocations leave it unchanged.
  if (ans == ZONE_FULLNESS_BECOMES_FULL) {
    auto [di, e2] = DRAFTIFY_pinned_page(td, info);
    if (e2) return fail(e2);
    info = di;
    zone_rootbitmap_set_bit_for_zone_no(*Ppage_DRAFT_for_write(info), static_cast<uint64_t>(chosen) / PAGES_PER_ZONE, true);
  }
  if (zone_f != nullptr) Unpin(zone_f);
  if (chosen_zone != zone_f) Unpin(chosen_zone);
  // The info element may have been replaced by its DRAFT, so the caller must go on with the one
  // returned here.
  return Nearest_t{chosen, info, nullptr};
}

// Adds zone n, where n is the number of zones so far, by writing its allocator at page n *
// PAGES_PER_ZONE and opening its bit in the root bitmap. The info page comes back pinned, as a
// DRAFT on success.
Wcache::Fetch_result Wcache::allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(Page_cache_element* info,
                                                                      const quarn::Tabledef& td) {
  assert_(info != nullptr && info->pce_ref_count >= 1);
  auto [di, err] = DRAFTIFY_pinned_page(td, info);
  if (err) return {info, err};
  info = di;
  Page* ip = Ppage_DRAFT_for_write(info);
  assert_(ip->Pinf_zone_bitmap_array_size() == ZONE_BITMAP_ARRAY_SIZE);
  const uint64_t n = ip->Pinf_zone_bitmaps_count();
  const uint64_t root_bits = static_cast<uint64_t>(ip->Pinf_zone_rootbitmap_array_size()) * 8;
  // The last zone the root bitmap can describe is still made, and the call succeeds; the limit is
  // reported through wpc_error. With 16384 root bits that happens at n = 16383, and a further call
  // panics.
  if (n >= root_bits - 1) {
    if (n >= root_bits)
      quarn::Panic("table file max size has been reached. The code should have checked wcache.wpc_error earlier.");
    wpc_error = quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_WCACHE_TABLEFILE_MAX_SIZE_REACHED,
                                 quarn::ERROR_BATCH_ABORT, n, PAGES_PER_ZONE);
  }
  Page_cache_element* z = Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(td, PAGE_TYPE_ZONE_ALLOCATOR, n * PAGES_PER_ZONE);
  Page* zp = Ppage_DRAFT_for_write(z);
  if (n == 0) {
    // Bit 0 is the allocator's own page. Zone 0 also has page 1 taken from the start, which leaves
    // 65536 - 2 = 65534 free pages; other zones start with 65535.
    zp->Pzone_bitmap()[0] = 0x03;
    zp->Set_pzone_free_page_count(65534);
  } else {
    zp->Pzone_bitmap()[0] = 0x01;
    zp->Set_pzone_free_page_count(65535);
  }
  Unpin(z);
  ip = Ppage_DRAFT_for_write(info);  // the pin keeps the buffer in place
  // Clearing the bit makes the zone visible to the search. It was still set from the formatting,
  // as the bit setter requires.
  zone_rootbitmap_set_bit_for_zone_no(*ip, n, false);
  ip->Set_pinf_zone_bitmaps_count(static_cast<uint32_t>(n + 1));
  assert_(info->pce_version == PCE_DRAFT);
  return {info, nullptr};
}

// Searches for a free page near hint, adds one zone if there is none, and searches again. The info
// page is pinned throughout and released on every way out; the new page is returned pinned.
Wcache::Fetch_result Wcache::Fetch_BLANK_DRAFT_page_and_pin_it(const quarn::Tabledef& td, Pg_type_t type,
                                                               Page_no_t hint, Blank_t how) {
  auto [info, err] = Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
  if (err) return {nullptr, err};
  Nearest_t r = zone_get_nearest_free_page_no(info, td, hint);
  // Each step may replace the info element, so the pointer is taken over before the error is
  // looked at; otherwise the wrong element would be unpinned.
  info = r.info;
  if (r.err) {
    Unpin(info);
    return {nullptr, r.err};
  }
  if (r.page_no < 0) {
    auto [ni, e2] = allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(info, td);
    info = ni;
    if (e2) {
      Unpin(info);
      return {nullptr, e2};
    }
    // The new zone has free pages, so this second search cannot come back empty.
    r = zone_get_nearest_free_page_no(info, td, hint);
    info = r.info;
    if (r.err) {
      Unpin(info);
      return {nullptr, r.err};
    }
    assert_(r.page_no >= 0);
  }
  Unpin(info);
  return {Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(td, type, static_cast<Page_no_t>(r.page_no), how), nullptr};
}

// Builds the info page under its fixed number, because there is no bitmap yet to allocate it from.
// Formatting must come before the first zone, which relies on a zone count of 0 and on set root
// bits. The caller receives the pin.
Page_cache_element* Wcache::Get_clean_new_DRAFT_info_page(const quarn::Tabledef& td) {
  Page_cache_element* info = Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(td, PAGE_TYPE_TABLE_INFO, INFO_PAGE_NO);
  assert_(info->pce_dirty);
  Page* ip = Ppage_DRAFT_for_write(info);
  ip->Clear();
  // Capacities, columns, key, counters, sizes and an all-0xFF root bitmap.
  Format_table_info_page(*ip, td);
  auto [ni, err] = allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(info, td);
  assert_(!err);  // the info page is already a DRAFT: nothing is fetched
  info = ni;
  assert_(Ppage(info)->Pinf_zone_bitmaps_count() == 1);
  return info;
}

quarn::Err Wcache::Create_info_page_and_first_zone_allocator(const quarn::Tabledef& td) {
  Unpin(Get_clean_new_DRAFT_info_page(td));
  // The pin is dropped at once. The result is whatever error the write cache has recorded, null if
  // none.
  return wpc_error;
}

// Undoes an allocation: drops the page's DRAFT with its copy in the log file, then marks the page
// free in its zone. The DRAFT must exist and be on one of the two lists asserted below.
quarn::Err Wcache::Delete_DRAFT_element_and_page(const quarn::Tabledef& td, Page_no_t p) {
  Page_cache_element* d = element_version_exists_in_wcache(td.Td_tblid, p, PCE_DRAFT);
  assert_(d != nullptr && (d->pce_listinfo == PCE_LRU_LIST || d->pce_listinfo == PCE_SLIM_LIST));
  // A log page number of 0 means that the DRAFT has no copy in the log file to erase.
  if (d->pce_logpage_no > 0) erase_logpage_in_logfile(d->pce_tblid, d->pce_logpage_no);
  d->pce_dirty = false;
  discard_DRAFT_element(*d);

  // Dividing and multiplying rounds p down to the first page of its zone, where the allocator
  // lies.
  auto [z, err] = Require_DRAFT_page_and_pin_it(td, (p / PAGES_PER_ZONE) * PAGES_PER_ZONE);
  if (err) return err;
  Page* zp = Ppage_DRAFT_for_write(z);
  assert_(zp->Pg_type() == PAGE_TYPE_ZONE_ALLOCATOR);
  const Zone_fullness_info_t ans = zone_bitmap_set_bit_for_page_no(*zp, p, false);
  assert_(ans == ZONE_FULLNESS_UNCHANGED || ans == ZONE_FULLNESS_BECOMES_NOT_FULL);
  Unpin(z);
  // The zone was full until now, so its root bit is set and searches pass it by; clearing the bit
  // makes the freed page available again.
  if (ans == ZONE_FULLNESS_BECOMES_NOT_FULL) {
    auto [i, e2] = Require_DRAFT_page_info_and_pin_it(td);
    if (e2) return e2;
    Page* ip = Ppage_DRAFT_for_write(i);
    assert_(ip->Pg_type() == PAGE_TYPE_TABLE_INFO && ip->Pinf_zone_bitmaps_count() > 0);
    zone_rootbitmap_set_bit_for_zone_no(*ip, p / PAGES_PER_ZONE, false);
    Unpin(i);
  }
  return nullptr;
}

}  // namespace cache
