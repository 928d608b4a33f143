// Page versions of the private write cache: the reader's and the writer's
// views, DRAFT copies, the statement end, discards and temporary tables.
#include "cache/wcache.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cache/filebag.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace cache {

// Puts e on the pin list, or adds a pin if it is there already, so that its page buffer cannot be
// evicted.
void Wcache::pin_element(Page_cache_element& e) {
  switch (e.pce_listinfo) {
    case PCE_PIN_LIST:
      assert_(e.pce_ref_count >= 1);
      ++e.pce_ref_count;
      return;
    case PCE_LRU_LIST:
      remove(PCE_LRU_LIST, e);
      insert_first(PCE_PIN_LIST, e);
      return;
    case PCE_SLIM_LIST:
      // A SLIM element has its page only in a journal slot. Temporary tables (negative ids) keep
      // theirs in the flash journal, and once that was closed under them the slot can no longer be
      // read.
      assert_(e.pce_tblid >= 0 || !wpc_flash_slots_lost);
      remove(PCE_SLIM_LIST, e);
      insert_first(PCE_PIN_LIST, e);
      // get_blank_ppage may evict others, never this pinned element.
      e.pce_ppage_bpos = get_blank_ppage();
      read_ppage_from_logfile(e);
      return;
    default: quarn::Panic("unknown page element type");
  }
}

Wcache::Fetch_result Wcache::Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(const quarn::Tabledef& td,
                                                                        Page_no_t page_no) {
  // With no permanent table in this write cache, the read cache holds the version wanted and the
  // hash lookup is skipped. Temporary tables always take the lookup.
  if (td.Td_tblid >= 0 && wpc_permanent_tables_count == 0)
    return fetch_public(td, page_no);
  // A DRAFT is not looked for: readers do not see what the running statement has changed so far.
  Page_cache_element* e = element_version_exists_in_wcache(td.Td_tblid, page_no, PCE_TRANSITORY);
  if (e == nullptr) return fetch_public(td, page_no);
  pin_element(*e);
  assert_(e->pce_version == PCE_TRANSITORY && e->pce_listinfo == PCE_PIN_LIST);
  return {e, nullptr};
}

Wcache::Fetch_result Wcache::Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(const quarn::Tabledef& td,
                                                                                 Page_no_t page_no) {
  if (td.Td_tblid >= 0 && wpc_permanent_tables_count == 0)
    return fetch_public(td, page_no);
  Page_cache_element* draft = nullptr;
  Page_cache_element* transitory = nullptr;
  // Guards the modulo below: without buckets there is nothing to search.
  if (wpc_hashtable_size != 0) {
    const uint64_t h = page_hashval(td.Td_tblid, page_no);
    for (bpos_t p = wpc_hashtable[h % wpc_hashtable_size].Next; p != 0;) {
      Page_cache_element& e = elem(p);
      p = e.pce_chain.Next;
      if (e.pce_hashval != h || e.pce_tblid != td.Td_tblid || e.pce_page_no != page_no) continue;
      if (e.pce_version == PCE_DRAFT) {
        draft = &e;
        break;
      }
      if (e.pce_version == PCE_TRANSITORY) {
        assert_(transitory == nullptr);
        transitory = &e;
        // Keeps looking: the newer DRAFT of the same page may stand further down the chain and
        // wins over this one.
        continue;
      }
      quarn::Panic("assertion failed");
    }
  }
  Page_cache_element* e = draft != nullptr ? draft : transitory;
  if (e == nullptr) return fetch_public(td, page_no);
  pin_element(*e);
  assert_(e->pce_listinfo == PCE_PIN_LIST);
  return {e, nullptr};
}

// Makes a fresh pinned DRAFT findable under its key. It does not check for another DRAFT of that
// key, so the caller must have made sure there is none.
void Wcache::chain_new_element(Page_cache_element& e, Tblid_t tblid, Page_no_t page_no) {
  e.pce_hashval = page_hashval(tblid, page_no);
  e.pce_tblid = tblid;
  e.pce_page_no = page_no;
  assert_(e.pce_ref_count == 1 && e.pce_version == PCE_DRAFT && e.pce_dirty && e.pce_listinfo == PCE_PIN_LIST);
  insert_first_in_hashtable(e);
  insert_first_in_same_tblid_maplist(e);
}

Wcache::Fetch_result Wcache::Require_DRAFT_page_and_pin_it(const quarn::Tabledef& td, Page_no_t page_no) {
  auto [got, err] = Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, page_no);
  if (err) return {nullptr, err};
  if (got->pce_version == PCE_DRAFT) {
    // A DRAFT that was evicted and read back is clean; without this mark the next eviction would
    // drop the new changes instead of flushing them.
    got->pce_dirty = true;
    return {got, nullptr};
  }
  // The fetched version stays pinned while the copy is made: no eviction
  // can take its page away.
  Page_cache_element* d = retrieve_new_blank_DRAFT_element_from_free_list_and_pin_it(td.Td_tblid, BLANK_WRITTEN_WHOLE);
  chain_new_element(*d, got->pce_tblid, got->pce_page_no);
  // Overwrites the whole buffer, stale bytes included, which is what allows BLANK_WRITTEN_WHOLE
  // above. The older version is left as it was, for the readers.
  std::memcpy(w_ppage(*d).Pg_canvas.data(), Ppage(got)->Pg_canvas.data(), PAGE_SIZE);
  Unpin(got);
  return {d, nullptr};
}

Wcache::Fetch_result Wcache::DRAFTIFY_pinned_page(const quarn::Tabledef& td, Page_cache_element* pce) {
  assert_(pce->pce_ref_count >= 1);
  if (pce->pce_version == PCE_DRAFT) {
    assert_(pce->pce_listinfo == PCE_PIN_LIST);
    pce->pce_dirty = true;
    return {pce, nullptr};
  }
  auto [d, err] = Require_DRAFT_page_and_pin_it(td, pce->pce_page_no);
  // On failure the caller still holds its pin on pce; after success that pin is gone and the
  // returned element takes its place.
  if (err) return {nullptr, err};
  assert_(d->pce_dirty);
  Unpin(pce);
  return {d, nullptr};
}

Page_cache_element* Wcache::Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(const quarn::Tabledef& td,
                                                                           Pg_type_t type, Page_no_t page_no,
                                                                           Blank_t how) {
  Page_cache_element* e = retrieve_new_blank_DRAFT_element_from_free_list_and_pin_it(td.Td_tblid, how);
  chain_new_element(*e, td.Td_tblid, page_no);
  w_ppage(*e).Init_trailer(type, td, page_no);
  return e;
}

Wcache::Fetch_result Wcache::fetch_public(const quarn::Tabledef& td, Page_no_t page_no) {
  // Room for the record before the pin: memory refused here pins nothing.
  if (wpc_public_pins.size() == wpc_public_pins.capacity())
    wpc_public_pins.reserve(std::max<size_t>(16, 2 * wpc_public_pins.capacity()));
  Fetch_result r = gpc_.fetch_PUBLIC_page_and_pin_it(*wpc_filebag, td, page_no);
  // One entry per pin, so a page pinned twice is listed twice.
  if (r.first != nullptr) wpc_public_pins.push_back(r.first);
  return r;
}

// A PUBLIC element is shared with every session that reads its table: its
// pin count changes under the read cache's mutex, so only the read cache
// looks at it (unpin0 checks it under that mutex).  Its version and page
// stay fixed while this session holds a pin.
Page_cache_element* Wcache::Unpin(Page_cache_element* pce) {
  assert_(pce != nullptr);
  if (pce->pce_version == PCE_PUBLIC) {
    // The latest pins are the likeliest to go first.
    auto it = std::find(wpc_public_pins.rbegin(), wpc_public_pins.rend(), pce);
    // Erases one entry only, the newest: with pins A, B, A, unpinning A leaves A, B.
    // std::next(it).base() turns the reverse iterator into the forward one for the same entry.
    if (it != wpc_public_pins.rend()) wpc_public_pins.erase(std::next(it).base());
    return gpc_.unpin0(pce);
  }
  assert_(pce->pce_ref_count >= 1);
  return unpin0(pce);
}

// Calls the read cache directly, since each record is taken off here and Unpin would search for it
// again.
void Wcache::Release_public_pins() {
  while (!wpc_public_pins.empty()) {
    Page_cache_element* pce = wpc_public_pins.back();
    wpc_public_pins.pop_back();
    gpc_.unpin0(pce);
  }
}

const Page* Wcache::Ppage(const Page_cache_element* pce) {
  // Buffer positions belong to different arrays in the two caches, so the version decides which
  // one is asked. A private element must be pinned, as an unpinned one can lose its buffer to
  // eviction.
  if (pce->pce_version == PCE_PUBLIC) return gpc_.g_ppage(pce);
  assert_(pce->pce_ref_count >= 1);
  return &w_ppage(const_cast<Page_cache_element&>(*pce));
}

const Page* Wcache::ppage_for_debug(const Page_cache_element* pce) {
  if (pce->pce_version == PCE_PUBLIC) return gpc_.g_ppage(pce);
  return &w_ppage(const_cast<Page_cache_element&>(*pce));
}

Page* Wcache::Ppage_DRAFT_for_write(Page_cache_element* pce) {
  if (!pce->Is_DRAFT_for_write())
    quarn::Panic(quarn::Sprintf("if you write in a page, it must be dirty. Page_no=%d", pce->pce_page_no));
  return &w_ppage(*pce);
}

// ---- Statement end ----

void Wcache::Transform_all_DRAFT_elements_to_TRANSITORY() {
  assert_(wpc_pin_list.Count == 0);
  while (Page_cache_element* e = pop_last_from_draft_list()) {
    assert_((e->pce_listinfo == PCE_LRU_LIST || e->pce_listinfo == PCE_SLIM_LIST) && e->pce_ref_count == 0);
    // The lookup must precede the change of e's version, or it could find e itself. At most one
    // TRANSITORY per page may remain, so the older one goes first.
    if (Page_cache_element* t = element_version_exists_in_wcache(e->pce_tblid, e->pce_page_no, PCE_TRANSITORY)) {
      assert_(t->pce_listinfo == PCE_LRU_LIST || t->pce_listinfo == PCE_SLIM_LIST);
      // The older version must never reach the table file: its slot is
      // blanked before it is given back.
      if (t->pce_logpage_no > 0) erase_logpage_in_logfile(t->pce_tblid, t->pce_logpage_no);
      t->pce_dirty = false;
      discard_TRANSITORY_element(*t);
    }
    e->pce_version = PCE_TRANSITORY;
  }
}

void Wcache::Transform_all_DRAFT_elements_to_TRANSITORY_for_group_or_sort_table(Tblid_t tblid) {
  auto it = wpc_same_tblid_map.find(tblid);
  assert_(it != wpc_same_tblid_map.end());
  // Other tables' DRAFTs are untouched, so the pin list as a whole need not be empty. Every
  // element here must be a DRAFT, which means no older TRANSITORY has to be replaced.
  for (bpos_t p = it->second->Next; p != 0;) {
    Page_cache_element& e = elem(p);
    p = e.pce_same_tblid.Next;
    assert_(e.pce_version == PCE_DRAFT);
    remove_from_draft_list(e);
    assert_((e.pce_listinfo == PCE_LRU_LIST || e.pce_listinfo == PCE_SLIM_LIST) && e.pce_ref_count == 0);
    e.pce_version = PCE_TRANSITORY;
  }
}

void Wcache::Discard_all_TRANSITORY_elements_for_group_or_sort_table(Tblid_t tblid) {
  assert_(tblid < 0);
  auto it = wpc_same_tblid_map.find(tblid);
  assert_(it != wpc_same_tblid_map.end());
  for (;;) {
    // Looked up anew in each round: the map entry disappears with the table's last element, which
    // ends the loop.
    it = wpc_same_tblid_map.find(tblid);
    if (it == wpc_same_tblid_map.end()) break;
    Page_cache_element& e = elem(it->second->Next);
    assert_(e.pce_version == PCE_TRANSITORY);
    assert_((e.pce_listinfo == PCE_LRU_LIST || e.pce_listinfo == PCE_SLIM_LIST) && e.pce_ref_count == 0);
    e.pce_dirty = false;
    discard_TRANSITORY_element(e);
  }
}

void Wcache::Discard_all_TRANSITORY_elements_and_pages_from_wcache(Tblid_t tblid, uint64_t first_page_no) {
  // Pages 0 and 1, the first zone allocator and the table info, can never be cut.
  assert_(first_page_no > 1);
  auto it = wpc_same_tblid_map.find(tblid);
  if (it == wpc_same_tblid_map.end()) return;
  // Collected first, because discarding unlinks the elements from the list being walked.
  std::vector<Page_cache_element*> cut;
  for (bpos_t p = it->second->Next; p != 0; p = elem(p).pce_same_tblid.Next)
    if (elem(p).pce_page_no >= first_page_no) cut.push_back(&elem(p));
  for (Page_cache_element* e : cut) {
    assert_(e->pce_version == PCE_TRANSITORY);
    assert_((e->pce_listinfo == PCE_LRU_LIST || e->pce_listinfo == PCE_SLIM_LIST) && e->pce_ref_count == 0);
    // A slot left filled could still be copied into the table file by COMMIT and bring the cut
    // page back.
    if (e->pce_logpage_no > 0) erase_logpage_in_logfile(e->pce_tblid, e->pce_logpage_no);
    e->pce_dirty = false;
    discard_TRANSITORY_element(*e);
  }
}

// ---- Temporary tables of a batch ----

quarn::Err Wcache::Create_flashtables(quarn::Temptable_bag* bag) {
  // Counts one per table and one per index: a single table with two indexes gives 3.
  int made = 0;
  if (bag != nullptr && bag->Bag() != nullptr) {
    for (const auto& [name, gt] : *bag->Bag()) {
      if (auto err = Create_info_page_and_first_zone_allocator(*gt->Base)) return err;
      ++made;
      for (const auto& [iname, td] : gt->Indexmap) {
        if (auto err = Create_info_page_and_first_zone_allocator(*td)) return err;
        ++made;
      }
    }
  }
  assert_(made == wpc_temporary_tables_count);
  // Readers do not see DRAFT pages, so the new tables become visible to them only through this
  // step.
  Transform_all_DRAFT_elements_to_TRANSITORY();
  return nullptr;
}

void Wcache::Remove_all_temporary_tables_elements(quarn::Temptable_bag* bag) {
  if (bag != nullptr && bag->Bag() != nullptr) {
    // Names are gathered first because removing from the bag inside the loop would change the map
    // being walked.
    std::vector<std::string> names;
    for (const auto& [name, gt] : *bag->Bag()) {
      if (wpc_same_tblid_map.count(gt->Gtblid) != 0) Discard_all_TRANSITORY_elements_for_group_or_sort_table(gt->Gtblid);
      for (const auto& [iname, td] : gt->Indexmap)
        if (wpc_same_tblid_map.count(td->Td_tblid) != 0)
          Discard_all_TRANSITORY_elements_for_group_or_sort_table(td->Td_tblid);
      names.push_back(name);
    }
    for (const auto& n : names) bag->Remove(n);
  }
  assert_(wpc_temporary_tables_count == 0);
}

void Wcache::Close_flashjournal() {
  if (!wpc_flashjournal) return;
  if (wpc_flashjournal->jr_file.Is_open()) {
    if (auto err = wpc_flashjournal->jr_file.Close())
      Panic_fatal(quarn::Sprintf("FATAL ERROR during file.Close() for flashjournal: %v", err.Text()));
  }
  // With no temporary table left, no slot of the closed file can be asked for. Otherwise the flag
  // makes pin_element stop at a SLIM page of a temporary table.
  wpc_flash_slots_lost = wpc_temporary_tables_count > 0;
  // Detached: a later batch of the same transaction that evicts a page of a
  // temporary table gets a new flash journal with an open file.
  wpc_flashjournal.reset();
}

}  // namespace cache
