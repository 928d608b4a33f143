// The write cache's record and pools: chunked elements, page buffers and
// hangers, the hash table, the element lists, the draft and per-table
// lists, eviction to the journal and discarding.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cache/wcache.h"
#include "platform/pages.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace cache {

// Init_wcache_limits replaces these two defaults. Each Wcache copies both in its constructor, so a
// later change reaches only the caches built after it.
uint64_t WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT = 2560;
uint64_t WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT = 64000000;

// Turns the two megabyte settings into counts of page buffers and of elements, with floors of 20
// and 1000; a zero or negative setting gives the floor. At 64 elements per megabyte, modif_mb =
// 100 gives 6400, while modif_mb = 10 gives 640 and is raised to 1000.
void Init_wcache_limits(int64_t memory_mb, int64_t modif_mb) {
  const uint64_t pages = memory_mb > 0 ? static_cast<uint64_t>(memory_mb) * 1048576 / PAGE_SIZE : 0;
  WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT = std::max<uint64_t>(pages, 20);
  const uint64_t elems = modif_mb > 0 ? static_cast<uint64_t>(modif_mb) * 64 : 0;
  WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT = std::max<uint64_t>(elems, 1000);
  quarn::Log("Init: max size for each private cache == %d pages of %d bytes (%.1f MB)\n",
             WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT, PAGE_SIZE,
             static_cast<double>(WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT * PAGE_SIZE) / 1048576);
}

namespace {
// Chunks grow with the arrays until they reach these maxima; from then on each growth adds at most
// this many entries.
constexpr uint64_t ELEMENT_CHUNK_MAX = 8000000;
constexpr uint64_t HANGER_CHUNK_MAX = 250;
constexpr uint64_t PPAGE_CHUNK_MAX = 1000;
// The most elements one refill moves from the LRU list to the SLIM list, so that the next calls
// for a blank buffer find some ready and need not evict again.
constexpr int EVICTION_BATCH = 50;
// Chunks of page buffers from this size up are pooled page memory.
constexpr size_t PPAGE_CHUNK_POOLED_BYTES = size_t{2} << 20;

// Doubly linked lists over positions: an anchor's Next is the head and Prev
// the tail; the head's Prev and the tail's Next are 0; a node off the list
// has both links NOT_LINKED.
template <class Anchor, class Node, class Link, class Get>
void dl_insert_head(Anchor& a, Node& n, bpos_t pos, Link Node::*m, Get get) {
  // The link to use is passed as a member pointer because one element sits on several lists at
  // once: its pin, LRU, SLIM or free list, a hash chain, a table list and the draft list, each
  // with its own link field.
  Link& l = n.*m;
  assert_(l.Prev == NOT_LINKED && l.Next == NOT_LINKED);
  l.Prev = 0;
  l.Next = a.Next;
  // On an empty list the new node is also the tail. Inserting position 7 into an anchor of {0, 0}
  // leaves Next = Prev = 7 and both links of the node 0. The old head has to be read before a.Next
  // is overwritten.
  if (a.Next != 0) (get(a.Next).*m).Prev = pos;
  else a.Prev = pos;
  a.Next = pos;
  // Hash buckets are plain Hlist values without a Count, so the counter is compiled in only for
  // anchors that have one.
  if constexpr (requires { a.Count; }) ++a.Count;
}
template <class Anchor, class Node, class Link, class Get>
void dl_insert_tail(Anchor& a, Node& n, bpos_t pos, Link Node::*m, Get get) {
  Link& l = n.*m;
  assert_(l.Prev == NOT_LINKED && l.Next == NOT_LINKED);
  l.Next = 0;
  l.Prev = a.Prev;
  if (a.Prev != 0) (get(a.Prev).*m).Next = pos;
  else a.Next = pos;
  a.Prev = pos;
  if constexpr (requires { a.Count; }) ++a.Count;
}
template <class Anchor, class Node, class Link, class Get>
void dl_remove(Anchor& a, Node& n, Link Node::*m, Get get) {
  // The node has to be on the list of the anchor passed in. At either end the anchor takes over
  // the neighbour, so removing a sole node sets both ends of the anchor to 0.
  Link& l = n.*m;
  assert_(l.Prev != NOT_LINKED && l.Next != NOT_LINKED);
  if (l.Prev != 0) (get(l.Prev).*m).Next = l.Next;
  else a.Next = l.Next;
  if (l.Next != 0) (get(l.Next).*m).Prev = l.Prev;
  else a.Prev = l.Prev;
  // Going back to NOT_LINKED is what lets the node be inserted again, since both inserts assert
  // it.
  l.Prev = l.Next = NOT_LINKED;
  if constexpr (requires { a.Count; }) {
    assert_(a.Count > 0);
    --a.Count;
  }
}
}  // namespace

Wcache::Wcache(Journal* journal, Gpage_cache& gpc)
    : wpc_element_array_size_total_max_soft_limit(WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT),
      wpc_ppage_array_size_total_max_limit(WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT),
      wpc_filebag(std::make_unique<Filebag>()),
      wpc_journal(journal),
      gpc_(gpc) {}

// A byte count of 0 marks a chunk that came from malloc; any other value is the size to hand back
// to the page pool. Mixing the two up would release memory to the wrong allocator.
void Wcache::Ppage_chunk_free::operator()(Page* p) const {
  if (bytes == 0)
    std::free(p);
  else
    platform::Give_pooled_pages(p, bytes);
}

Wcache::~Wcache() {
  // A dropped write cache leaves nothing pinned in the read cache: the
  // statements release their PUBLIC pins, and those of a statement that
  // an allocation failed in go here.
  Release_public_pins();
}

// Maps a list code to its anchor. PCE_ILLEGAL_LIST has no anchor and ends in the panic, so an
// element in transit between lists cannot be looked up here.
Dlist_anchor& Wcache::anchor(Dlist_type_t list) {
  switch (list) {
    case PCE_PIN_LIST: return wpc_pin_list;
    case PCE_LRU_LIST: return wpc_lru_list;
    case PCE_SLIM_LIST: return wpc_slim_list;
    case PCE_FREE_LIST: return wpc_free_list;
    default: quarn::Panic("impossible");
  }
}

Dlist_anchor& Wcache::hanger_anchor(Hanger_dlist_type_t list) {
  switch (list) {
    case HANGER_WITH_BLANK_PPAGE: return wpc_hangers_with_blank_ppage;
    case HANGER_WITH_NO_PPAGE: return wpc_hangers_with_no_ppage;
  }
  quarn::Panic("impossible");
}

// ---- Element lists ----

void Wcache::insert_first(Dlist_type_t list, Page_cache_element& e) {
  assert_(e.pce_listinfo == PCE_ILLEGAL_LIST);
  switch (list) {
    case PCE_PIN_LIST:
      assert_(e.pce_ref_count == 0);
      e.pce_ref_count = 1;
      break;
    case PCE_LRU_LIST: assert_(e.pce_ref_count == 0); break;
    case PCE_SLIM_LIST: assert_(e.pce_ref_count == 0 && !e.pce_dirty && e.pce_ppage_bpos == 0); break;
    case PCE_FREE_LIST: break;
    default: quarn::Panic("impossible");
  }
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_insert_head(anchor(list), e, e.pce_bpos, &Page_cache_element::pce_enlistment, get);
  e.pce_listinfo = list;
}

// Resets the element's identity on its way to the free list. The hash chain, draft and table links
// must be gone already: removal from them needs pce_hashval, pce_tblid and pce_version, which are
// overwritten here.
void Wcache::insert_last(Dlist_type_t list, Page_cache_element& e) {
  assert_(e.pce_listinfo == PCE_ILLEGAL_LIST);
  assert_(list == PCE_FREE_LIST);
  assert_(e.pce_chain.Next == NOT_LINKED && e.pce_draft.Next == NOT_LINKED && e.pce_same_tblid.Next == NOT_LINKED);
  assert_(e.pce_ref_count == 0 && !e.pce_dirty && e.pce_ppage_bpos == 0 && e.pce_logpage_no == -1);
  e.pce_hashval = 0;
  e.pce_tblid = 0;
  e.pce_page_no = 0;
  e.pce_version = PCE_FREED;
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_insert_tail(anchor(list), e, e.pce_bpos, &Page_cache_element::pce_enlistment, get);
  e.pce_listinfo = list;
}

void Wcache::remove(Dlist_type_t list, Page_cache_element& e) {
  assert_(e.pce_listinfo == list);
  // An element leaves the pin list only when its last pin goes; unpin0 lowers higher counts in
  // place.
  if (list == PCE_PIN_LIST) {
    assert_(e.pce_ref_count == 1);
    e.pce_ref_count = 0;
  } else if (list == PCE_LRU_LIST) {
    assert_(e.pce_ref_count == 0);
  }
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_remove(anchor(list), e, &Page_cache_element::pce_enlistment, get);
  e.pce_listinfo = PCE_ILLEGAL_LIST;
}

// Takes the element at the tail, or returns null when the list is empty. Elements enter the LRU
// list at the head, so this gives the one that has waited longest. The result is on none of the
// four lists, and the caller must put it on one again.
Page_cache_element* Wcache::pop_last(Dlist_type_t list) {
  assert_(list == PCE_LRU_LIST || list == PCE_SLIM_LIST || list == PCE_FREE_LIST);
  Dlist_anchor& a = anchor(list);
  if (a.Prev == 0) return nullptr;
  Page_cache_element& e = elem(a.Prev);
  assert_(e.pce_ref_count == 0);
  remove(list, e);
  return &e;
}

// ---- Hash table ----

void Wcache::insert_first_in_hashtable(Page_cache_element& e) {
  assert_(wpc_hashtable_size != 0);
  Hlist& b = wpc_hashtable[e.pce_hashval % wpc_hashtable_size];
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_insert_head(b, e, e.pce_bpos, &Page_cache_element::pce_chain, get);
  ++wpc_hashtable_count;
}

void Wcache::remove_from_hashtable(Page_cache_element& e) {
  Hlist& b = wpc_hashtable[e.pce_hashval % wpc_hashtable_size];
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_remove(b, e, &Page_cache_element::pce_chain, get);
  --wpc_hashtable_count;
}

// Rebuilds the table with n buckets by chaining each element anew from its stored hash. The
// elements themselves do not move, so positions and references to them stay valid. On the first
// call old_size is 0 and nothing is rehashed.
void Wcache::resize_hashtable(uint64_t n) {
  // An odd size keeps the lowest bit of the hash from alone deciding between even and odd buckets.
  // For 1000 elements the caller asks for 1250 and gets 1251.
  if (n % 2 == 0) ++n;
  std::vector<Hlist> old = std::move(wpc_hashtable);
  wpc_hashtable.assign(n, Hlist{0, 0});
  const uint64_t old_size = wpc_hashtable_size;
  wpc_hashtable_size = n;
  const int64_t count = wpc_hashtable_count;
  wpc_hashtable_count = 0;
  for (uint64_t i = 0; i < old_size; ++i) {
    for (bpos_t p = old[i].Next; p != 0;) {
      Page_cache_element& e = elem(p);
      // The successor is read before the link is reset, or the walk down the old chain would be
      // lost. The reset gives NOT_LINKED, which the insertion asserts.
      p = e.pce_chain.Next;
      e.pce_chain = Hlist{};
      insert_first_in_hashtable(e);
    }
  }
  assert_(wpc_hashtable_count == count);
}

// ---- Per-table lists ----

void Wcache::insert_first_in_same_tblid_maplist(Page_cache_element& e) {
  assert_(e.pce_version == PCE_DRAFT);
  auto& slot = wpc_same_tblid_map[e.pce_tblid];
  if (!slot) {
    slot = std::make_unique<Tlist_anchor>();
    if (e.pce_tblid < 0) ++wpc_temporary_tables_count;
    else ++wpc_permanent_tables_count;
  }
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_insert_head(*slot, e, e.pce_bpos, &Page_cache_element::pce_same_tblid, get);
}

void Wcache::remove_from_same_tblid_maplist(Page_cache_element& e) {
  auto it = wpc_same_tblid_map.find(e.pce_tblid);
  assert_(it != wpc_same_tblid_map.end());
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_remove(*it->second, e, &Page_cache_element::pce_same_tblid, get);
  // An anchor is erased with its last element, so the map holds no empty lists and its size equals
  // the sum of the two table counters, as Debug_check_lists_count asserts.
  if (it->second->Count == 0) {
    assert_(it->second->Next == 0 && it->second->Prev == 0);
    if (e.pce_tblid < 0) {
      if (--wpc_temporary_tables_count == 0) wpc_flash_slots_lost = false;
    } else {
      --wpc_permanent_tables_count;
    }
    wpc_same_tblid_map.erase(it);
  }
}

uint64_t Wcache::Table_element_count(Tblid_t tblid) const {
  // Uses find and not operator[], which would add an entry with a null anchor for a table that has
  // no elements.
  auto it = wpc_same_tblid_map.find(tblid);
  return it == wpc_same_tblid_map.end() ? 0 : it->second->Count;
}

// ---- Draft list ----

void Wcache::insert_first_in_draft_list(Page_cache_element& e) {
  assert_(e.pce_version == PCE_DRAFT);
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_insert_head(wpc_draft_list, e, e.pce_bpos, &Page_cache_element::pce_draft, get);
}

void Wcache::remove_from_draft_list(Page_cache_element& e) {
  assert_(e.pce_version == PCE_DRAFT);
  auto get = [this](bpos_t p) -> Page_cache_element& { return elem(p); };
  dl_remove(wpc_draft_list, e, &Page_cache_element::pce_draft, get);
}

// Takes the draft that was inserted first, or returns null when there is none. Only the draft link
// is undone: the element keeps its version PCE_DRAFT, its hash chain, its table list and its place
// on the pin, LRU or SLIM list.
Page_cache_element* Wcache::pop_last_from_draft_list() {
  if (wpc_draft_list.Prev == 0) return nullptr;
  Page_cache_element& e = elem(wpc_draft_list.Prev);
  remove_from_draft_list(e);
  return &e;
}

// ---- Hangers ----

void Wcache::hanger_insert_first(Hanger_dlist_type_t list, Ppage_hanger& h) {
  auto get = [this](bpos_t p) -> Ppage_hanger& { return hanger(p); };
  dl_insert_head(hanger_anchor(list), h, h.pph_bpos, &Ppage_hanger::pph_dlist, get);
}

Ppage_hanger* Wcache::hanger_pop_last(Hanger_dlist_type_t list) {
  Dlist_anchor& a = hanger_anchor(list);
  if (a.Prev == 0) return nullptr;
  Ppage_hanger& h = hanger(a.Prev);
  auto get = [this](bpos_t p) -> Ppage_hanger& { return hanger(p); };
  dl_remove(a, h, &Ppage_hanger::pph_dlist, get);
  return &h;
}

// ---- Growth ----

void Wcache::enlarge_element_array_and_hashtable() {
  // The limit is soft: reaching it only records an error in wpc_error, and the growth goes on, so
  // the caller still gets its element.
  if (wpc_element_array_size_total >= wpc_element_array_size_total_max_soft_limit)
    wpc_error = quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED,
                                 quarn::ERROR_BATCH_ABORT, wpc_element_array_size_total);
  const uint64_t n = std::min(
      wpc_element_array.empty() ? wpc_element_array_size_first_chunk : wpc_element_array_size_total,
      ELEMENT_CHUNK_MAX);
  const auto c = static_cast<uint32_t>(wpc_element_array.size());
  wpc_element_array.push_back(std::make_unique<Page_cache_element[]>(n));
  wpc_element_array_size_total += n;
  for (uint64_t k = 0; k < n; ++k) {
    Page_cache_element& e = wpc_element_array[c][k];
    // The lists read position 0 as no node, so the position must be non-zero even for chunk 0 and
    // index 0.
    e.pce_bpos = Make_bpos(c, static_cast<uint32_t>(k));
    e.pce_listinfo = PCE_ILLEGAL_LIST;
    e.pce_ppage_bpos = 0;
    e.pce_logpage_no = -1;
    insert_first(PCE_FREE_LIST, e);
  }
  // A quarter more buckets than elements keeps the average chain below one element even when every
  // element is hashed.
  resize_hashtable(wpc_element_array_size_total + wpc_element_array_size_total / 4);
  assert_(wpc_free_list.Count + wpc_slim_list.Count + wpc_lru_list.Count + wpc_pin_list.Count ==
          wpc_element_array_size_total);
}

// Each chunk is twice the last one, up to HANGER_CHUNK_MAX: after a chunk of 100 come 200, 250 and
// 250. New hangers start without a buffer.
void Wcache::enlarge_hangers_array() {
  const uint64_t n = wpc_hangers_chunk_sizes.empty()
                         ? wpc_hangers_array_size_first_chunk
                         : std::min(2 * wpc_hangers_chunk_sizes.back(), HANGER_CHUNK_MAX);
  const auto c = static_cast<uint32_t>(wpc_hangers_array.size());
  wpc_hangers_array.push_back(std::make_unique<Ppage_hanger[]>(n));
  wpc_hangers_chunk_sizes.push_back(n);
  wpc_hangers_array_size_total += n;
  for (uint64_t k = 0; k < n; ++k) {
    Ppage_hanger& h = wpc_hangers_array[c][k];
    h.pph_bpos = Make_bpos(c, static_cast<uint32_t>(k));
    hanger_insert_first(HANGER_WITH_NO_PPAGE, h);
  }
  assert_(wpc_hangers_with_no_ppage.Count + wpc_hangers_with_blank_ppage.Count == wpc_hangers_array_size_total);
}

// Returns a hanger that is on neither hanger list. The caller must give it a buffer position and
// list it before another hanger is asked for, since enlarge_hangers_array asserts that both lists
// together hold all hangers.
Ppage_hanger& Wcache::get_hanger_with_no_ppage() {
  if (wpc_hangers_with_no_ppage.Count == 0) {
    assert_(wpc_hangers_with_no_ppage.Next == 0 && wpc_hangers_with_no_ppage.Prev == 0);
    enlarge_hangers_array();
  }
  Ppage_hanger* h = hanger_pop_last(HANGER_WITH_NO_PPAGE);
  assert_(h != nullptr && h->pph_ppage_bpos == 0);
  return *h;
}

// Adds one chunk of page buffers and hangs each on a hanger as blank. The limit is a parameter
// because refill_blank_ppages_list may have to pass one above the configured maximum.
void Wcache::enlarge_ppage_array(uint64_t limit) {
  assert_(wpc_ppage_array_size_total < limit);
  uint64_t n = wpc_ppage_array.empty() ? wpc_ppage_array_size_first_chunk : wpc_ppage_array_size_total;
  // The smallest of three bounds: the current total, which doubles the array, the chunk maximum
  // and the room left. With a limit of 2560 and 2000 buffers present, it is min(2000, 1000, 560) =
  // 560.
  n = std::min({n, PPAGE_CHUNK_MAX, limit - wpc_ppage_array_size_total});
  const auto c = static_cast<uint32_t>(wpc_ppage_array.size());
  // Buffers are cleared when they are handed out, not here: a chunk from
  // the pool holds the bytes of its last user.
  const size_t bytes = n * sizeof(Page);
  // The array's room for the chunk first: once its memory is taken, nothing
  // may throw before the array owns it (a refused growth of the array
  // lost the chunk, some 480 kB a time).
  wpc_ppage_array.reserve(wpc_ppage_array.size() + 1);
  // For a chunk from malloc, bytes keeps its initial value, which has to be 0 for the deleter to
  // call free.
  Ppage_chunk_free chunk;
  void* mem = nullptr;
  if (bytes >= PPAGE_CHUNK_POOLED_BYTES) {
    mem = platform::Take_pooled_pages(bytes, &chunk.bytes);
  } else {
    mem = std::malloc(bytes);
    if (mem == nullptr) throw std::bad_alloc();
  }
  wpc_ppage_array.emplace_back(static_cast<Page*>(mem), chunk);
  wpc_ppage_array_size_total += n;
  for (uint64_t k = 0; k < n; ++k) {
    Ppage_hanger& h = get_hanger_with_no_ppage();
    h.pph_ppage_bpos = Make_bpos(c, static_cast<uint32_t>(k));
    hanger_insert_first(HANGER_WITH_BLANK_PPAGE, h);
  }
}

// ---- Page buffers ----

bpos_t Wcache::get_blank_ppage(Blank_t how) {
  if (wpc_hangers_with_blank_ppage.Count == 0) refill_blank_ppages_list();
  Ppage_hanger* h = hanger_pop_last(HANGER_WITH_BLANK_PPAGE);
  assert_(h != nullptr && h->pph_ppage_bpos != 0);
  const bpos_t p = h->pph_ppage_bpos;
  Page& page = w_ppage_at(p);
  // BLANK_WRITTEN_WHOLE spares the clearing of the tuple room, which may then hold the bytes of an
  // earlier page, so that caller has to write all of it. A test setting of 0 or more fills the
  // room with that byte, to make a reader of unwritten bytes show up.
  if (how == BLANK_WRITTEN_WHOLE && wpc_blank_fill_for_testing != BLANK_FILL_CLEARED) [[likely]] {
    // The writer sets the rest; the trailer's fields it does not set are
    // zero, and so is the offset of tuple 0.
    if (wpc_blank_fill_for_testing >= 0) std::memset(page.Pg_canvas.data(), wpc_blank_fill_for_testing, TUPLE_ROOM);
    std::memset(page.Pg_canvas.data() + TUPLE_ROOM, 0, PAGE_SIZE - TUPLE_ROOM);
  } else {
    page.Clear();
  }
  h->pph_ppage_bpos = 0;
  hanger_insert_first(HANGER_WITH_NO_PPAGE, *h);
  return p;
}

// Gives the buffer back as blank and leaves the element without one. The element must be clean,
// since its bytes in memory are given up here. The buffer is not cleared now; get_blank_ppage does
// that when it hands it out.
void Wcache::release_ppage_from_element(Page_cache_element& e) {
  assert_(e.pce_listinfo == PCE_ILLEGAL_LIST && !e.pce_dirty && e.pce_ppage_bpos != 0);
  Ppage_hanger& h = get_hanger_with_no_ppage();
  h.pph_ppage_bpos = e.pce_ppage_bpos;
  hanger_insert_first(HANGER_WITH_BLANK_PPAGE, h);
  e.pce_ppage_bpos = 0;
}

// Fills the blank list by growth while the total is below the limit, and after that by evicting
// from the tail of the LRU list. An evicted element gives up only its buffer: it stays hashed and
// on its table list, and its page can be read back from its journal slot.
void Wcache::refill_blank_ppages_list() {
  assert_(wpc_hangers_with_blank_ppage.Count == 0);
  if (wpc_ppage_array_size_total < wpc_ppage_array_size_total_max_limit) {
    enlarge_ppage_array(wpc_ppage_array_size_total_max_limit);
    return;
  }
  int evicted = 0;
  bool no_flash_file = false;
  for (; evicted < EVICTION_BATCH; ++evicted) {
    Page_cache_element* e = pop_last(PCE_LRU_LIST);
    if (e == nullptr) break;
    if (e->pce_dirty && e->pce_tblid < 0 && !make_flashjournal()) {
      // No file for the page to go to: it stays.
      insert_last(PCE_LRU_LIST, *e);
      no_flash_file = true;
      break;
    }
    // Writing has to come before the release, because the page is read from the buffer. A clean
    // element already has its bytes in its slot and is not written again.
    if (e->pce_dirty) flush_ppage_to_logfile(*e);
    assert_(e->pce_ref_count == 0 && (e->pce_version == PCE_DRAFT || e->pce_version == PCE_TRANSITORY));
    assert_(!e->pce_dirty && e->pce_listinfo == PCE_ILLEGAL_LIST && e->pce_logpage_no > 0);
    assert_(e->pce_chain.Next != NOT_LINKED && e->pce_same_tblid.Next != NOT_LINKED);
    release_ppage_from_element(*e);
    // SLIM stands for an element whose page is only in the journal. insert_first asserts that the
    // buffer is gone, hence the release just before.
    insert_first(PCE_SLIM_LIST, *e);
  }
  if (evicted > 0) return;
  // Every page buffer is pinned, or the temporary pages have no file to go
  // to.  The statement fails with a resource error at its next check of
  // the write cache; meanwhile a few buffers beyond the limit keep the cache
  // consistent, instead of a spin or a crash.
  if (!no_flash_file)
    wpc_error = quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED,
                                 quarn::ERROR_BATCH_ABORT, wpc_ppage_array_size_total);
  // The limit passed is the present total plus one first chunk, so at most that many buffers are
  // added, however large the array has become.
  enlarge_ppage_array(wpc_ppage_array_size_total + wpc_ppage_array_size_first_chunk);
}

// The in-memory page of an element that holds one. An element on no list is accepted too, because
// eviction flushes it between taking it off the LRU list and putting it on the SLIM list.
Page& Wcache::w_ppage(Page_cache_element& e) {
  assert_(e.pce_version == PCE_DRAFT || e.pce_version == PCE_TRANSITORY);
  assert_(e.pce_listinfo == PCE_PIN_LIST || e.pce_listinfo == PCE_LRU_LIST || e.pce_listinfo == PCE_ILLEGAL_LIST);
  assert_(e.pce_ppage_bpos != 0);
  return w_ppage_at(e.pce_ppage_bpos);
}

// ---- Elements ----

Page_cache_element* Wcache::get_page_cache_element_from_free_list_with_blank_ppage_attached(Blank_t how) {
  // Growing comes before the pop, while no element is in transit, as the count asserted at the end
  // of the growth requires.
  if (wpc_free_list.Count == 0) enlarge_element_array_and_hashtable();
  Page_cache_element* e = pop_last(PCE_FREE_LIST);
  assert_(e != nullptr && e->pce_ppage_bpos == 0);
  // The element is off the free list and not on the LRU list, so an eviction started by this call
  // cannot pick it.
  e->pce_ppage_bpos = get_blank_ppage(how);
  return e;
}

// Returns a pinned, dirty draft with a blank buffer. The table id serves only to choose the
// journal: pce_tblid, pce_page_no and pce_hashval are still 0. The caller has to set them and
// enter the element in the hash table and its table list before unpinning, since eviction asserts
// both links.
Page_cache_element* Wcache::retrieve_new_blank_DRAFT_element_from_free_list_and_pin_it(Tblid_t tblid, Blank_t how) {
  Page_cache_element* e = get_page_cache_element_from_free_list_with_blank_ppage_attached(how);
  assert_(e->pce_ref_count == 0);
  e->pce_version = PCE_DRAFT;
  insert_first(PCE_PIN_LIST, *e);
  insert_first_in_draft_list(*e);
  // Dirty from the start, so eviction writes the page to the journal before it gives the buffer
  // away.
  e->pce_dirty = true;
  assert_(e->pce_hashval == 0 && e->pce_tblid == 0 && e->pce_page_no == 0 && e->pce_ref_count == 1);
  assert_(e->pce_ppage_bpos != 0 && e->pce_logpage_no == -1 && e->pce_chain.Next == NOT_LINKED);
  // A new flash journal has no freed slot; without one the page waits in
  // the cache (and the statement fails at its next check).
  if (tblid < 0 && !make_flashjournal()) return e;
  Journal& j = get_journal_for(tblid);
  // Slots of discarded elements are used again, the latest first, which keeps the journal from
  // growing. Without one the slot stays -1 until flush_ppage_to_logfile assigns it.
  if (!j.jr_logfile_freed_pages.empty()) {
    e->pce_logpage_no = j.jr_logfile_freed_pages.back();
    j.jr_logfile_freed_pages.pop_back();
  }
  return e;
}

// Drops one pin. A count of 3 becomes 2 and the element stays pinned; at 1 it moves to the head of
// the LRU list, where it may be evicted. The return value is null in both cases, so a caller can
// clear its pointer by assigning it.
Page_cache_element* Wcache::unpin0(Page_cache_element* pce) {
  assert_(pce->pce_listinfo == PCE_PIN_LIST);
  assert_(pce->pce_version == PCE_DRAFT || pce->pce_version == PCE_TRANSITORY);
  if (pce->pce_ref_count <= 1) {
    remove(PCE_PIN_LIST, *pce);
    insert_first(PCE_LRU_LIST, *pce);
  } else {
    --pce->pce_ref_count;
  }
  return nullptr;
}

namespace {
// Discarding does not write the page anywhere, and a dirty element is refused: the caller must
// have settled the dirty flag beforehand.
void discard_common_checks(const Page_cache_element& e, Version_t v) {
  assert_(e.pce_version == v && !e.pce_dirty);
}
}  // namespace

// The end of every discard: the element leaves its LRU or SLIM list, gives
// back its page buffer and its journal slot, and joins the free list.
void Wcache::free_discarded_element(Page_cache_element& e) {
  if (e.pce_listinfo == PCE_LRU_LIST) {
    assert_(e.pce_ppage_bpos != 0);
    remove(PCE_LRU_LIST, e);
    release_ppage_from_element(e);
  } else if (e.pce_listinfo == PCE_SLIM_LIST) {
    assert_(e.pce_ppage_bpos == 0);
    remove(PCE_SLIM_LIST, e);
  } else {
    quarn::Panic("impossible");
  }
  // The slot must go back before the element joins the free list: insert_last resets pce_tblid,
  // which picks the journal, and asserts that the slot is -1. A slot left behind would not be used
  // again.
  if (e.pce_logpage_no >= 0) {
    get_journal_for(e.pce_tblid).jr_logfile_freed_pages.push_back(e.pce_logpage_no);
    e.pce_logpage_no = -1;
  }
  insert_last(PCE_FREE_LIST, e);
}

// The element must be unpinned, on the LRU or SLIM list. It is unlinked from the hash table and
// its table list first, while its hash and table id are still set.
void Wcache::discard_TRANSITORY_element(Page_cache_element& e) {
  discard_common_checks(e, PCE_TRANSITORY);
  remove_from_hashtable(e);
  remove_from_same_tblid_maplist(e);
  free_discarded_element(e);
}

// Does the same as the TRANSITORY discard and also leaves the draft list. That step asserts the
// version PCE_DRAFT, so it must come before the free list changes the version.
void Wcache::discard_DRAFT_element(Page_cache_element& e) {
  discard_common_checks(e, PCE_DRAFT);
  remove_from_hashtable(e);
  remove_from_draft_list(e);
  remove_from_same_tblid_maplist(e);
  free_discarded_element(e);
}

// Finds one version of a page, or returns null. The version is part of the match because a page
// may have both a DRAFT and a TRANSITORY element in the same chain. The element is neither pinned
// nor moved.
Page_cache_element* Wcache::element_version_exists_in_wcache(Tblid_t tblid, Page_no_t page_no, Version_t v) {
  if (wpc_hashtable_size == 0) return nullptr;
  const uint64_t h = page_hashval(tblid, page_no);
  for (bpos_t p = wpc_hashtable[h % wpc_hashtable_size].Next; p != 0;) {
    Page_cache_element& e = elem(p);
    // The full hash is compared first as a cheap filter, since a bucket mixes different hashes.
    // The table id and page number are still needed, because two pages can have the same hash.
    if (e.pce_hashval == h && e.pce_version == v && e.pce_tblid == tblid && e.pce_page_no == page_no) return &e;
    p = e.pce_chain.Next;
  }
  return nullptr;
}

// Asks for a page in whatever version, but asserts that the match is TRANSITORY, so it is meant
// for times when the page has no draft.
bool Wcache::element_exists_in_wcache(Tblid_t tblid, Page_no_t page_no) {
  if (wpc_hashtable_size == 0) return false;
  const uint64_t h = page_hashval(tblid, page_no);
  for (bpos_t p = wpc_hashtable[h % wpc_hashtable_size].Next; p != 0;) {
    Page_cache_element& e = elem(p);
    if (e.pce_hashval == h && e.pce_tblid == tblid && e.pce_page_no == page_no) {
      assert_(e.pce_version == PCE_TRANSITORY);
      return true;
    }
    p = e.pce_chain.Next;
  }
  return false;
}

// Makes the temporary tables' journal on first need. On failure it returns false and records an
// error, but keeps an error that is already there, so the first cause is the one reported.
bool Wcache::make_flashjournal() {
  if (wpc_flashjournal) return true;
  auto [j, err] = try_create_new_flashjournal_and_open_it();
  if (err) {
    // Out of descriptors: the statement's resource error.
    if (!wpc_error) {
      wpc_error = quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_FILE_OPEN_FAILED, quarn::ERROR_BATCH_ABORT,
                                   err.Text());
      wpc_error->Message_fmt_string = "The write cache's temporary file cannot be made now: %s.";
      wpc_error->Message_args = {quarn::Arg(err.Text())};
    }
    return false;
  }
  wpc_flashjournal = std::move(j);
  return true;
}

// Negative table ids go to the flash journal, the others to wpc_journal, which must then exist.
// Callers that need to survive a failed creation call make_flashjournal first; here the journal is
// made by the must_ variant.
Journal& Wcache::get_journal_for(Tblid_t tblid) {
  if (tblid >= 0) {
    assert_(wpc_journal != nullptr);
    return *wpc_journal;
  }
  if (!wpc_flashjournal) wpc_flashjournal = must_create_new_flashjournal_and_open_it();
  return *wpc_flashjournal;
}

// ---- Journal page I/O ----

void Wcache::flush_ppage_to_logfile(Page_cache_element& e) {
  assert_(e.pce_version != PCE_PUBLIC);
  assert_(e.pce_listinfo == PCE_ILLEGAL_LIST || e.pce_listinfo == PCE_LRU_LIST);
  Journal& j = get_journal_for(e.pce_tblid);
  // The first write appends a slot: with a page count of 5 the page gets slot 5 and the count
  // becomes 6. Later writes of the element reuse its slot, so the journal grows with the number of
  // elements and not with the number of writes.
  if (e.pce_logpage_no < 0) {
    e.pce_logpage_no = static_cast<Logpage_no_t>(j.jr_logfile_ppage_count);
    ++j.jr_logfile_ppage_count;
  }
  j.write_slot(e.pce_logpage_no, w_ppage(e));
  e.pce_dirty = false;
}

// Brings an evicted page back. The caller must first attach a buffer and pin the element; the pin
// keeps eviction from taking the buffer while it is being filled.
void Wcache::read_ppage_from_logfile(Page_cache_element& e) {
  assert_(e.pce_version != PCE_PUBLIC && e.pce_listinfo == PCE_PIN_LIST && e.pce_logpage_no > 0);
  Journal& j = get_journal_for(e.pce_tblid);
  j.read_slot(e.pce_logpage_no, w_ppage(e));
}

// Reads an evicted page of a permanent table into the caller's buffer. The element stays on the
// SLIM list, so no cache buffer is used and nothing has to be evicted for it.
void Wcache::read_ppage_from_logfile_into_buffer(Page_cache_element& e, Page& page) {
  assert_(e.pce_tblid >= 0 && e.pce_version != PCE_PUBLIC && e.pce_listinfo == PCE_SLIM_LIST);
  assert_(e.pce_logpage_no > 0);
  wpc_journal->read_slot(e.pce_logpage_no, page);
}

// Overwrites a slot of the permanent tables' journal with a cleared page. Slots of temporary
// tables lie in the flash journal and are left as they are.
void Wcache::erase_logpage_in_logfile(Tblid_t tblid, Logpage_no_t slot) {
  if (tblid < 0) return;
  assert_(slot > 0);
  wpc_journal->write_slot(slot, G_PPAGE_CLEAR);
}

// ---- Accounting ----

Wcache::Counts_t Wcache::Counts() const {
  // The values are matched to the fields of Counts_t by position, so a change of order on either
  // side has to be made on both.
  return Counts_t{wpc_pin_list.Count,
                  wpc_lru_list.Count,
                  wpc_slim_list.Count,
                  wpc_free_list.Count,
                  wpc_draft_list.Count,
                  wpc_hangers_with_blank_ppage.Count,
                  wpc_hangers_with_no_ppage.Count,
                  wpc_element_array_size_total,
                  wpc_ppage_array_size_total,
                  wpc_hangers_array_size_total,
                  wpc_hashtable_size,
                  wpc_hashtable_count};
}

// Walks the lists and asserts the cache's accounting. It holds only between operations: an element
// in transit, or a new draft not yet hashed, breaks the sums although nothing is wrong.
void Wcache::Debug_check_lists_count() {
  auto walk = [this](const Dlist_anchor& a, Dlist_type_t code) {
    uint64_t n = 0;
    for (bpos_t p = a.Next; p != 0; p = elem(p).pce_enlistment.Next) {
      Page_cache_element& e = elem(p);
      assert_(e.pce_listinfo == code && e.pce_version != PCE_PUBLIC);
      if (code == PCE_PIN_LIST || code == PCE_LRU_LIST) assert_(e.pce_ppage_bpos != 0);
      else assert_(e.pce_ppage_bpos == 0);
      ++n;
    }
    assert_(n == a.Count);
  };
  walk(wpc_pin_list, PCE_PIN_LIST);
  walk(wpc_lru_list, PCE_LRU_LIST);
  walk(wpc_slim_list, PCE_SLIM_LIST);
  walk(wpc_free_list, PCE_FREE_LIST);
  assert_(wpc_pin_list.Count + wpc_lru_list.Count + wpc_slim_list.Count + wpc_free_list.Count ==
          wpc_element_array_size_total);
  int64_t hashed = 0;
  for (const Hlist& b : wpc_hashtable)
    for (bpos_t p = b.Next; p != 0; p = elem(p).pce_chain.Next) ++hashed;
  assert_(hashed == wpc_hashtable_count);
  // Free elements are not hashed; those on the three other lists are, exactly once, and each is on
  // one table list as well.
  assert_(static_cast<uint64_t>(hashed) == wpc_pin_list.Count + wpc_lru_list.Count + wpc_slim_list.Count);
  uint64_t listed = 0;
  for (const auto& [id, a] : wpc_same_tblid_map) listed += a->Count;
  assert_(listed == static_cast<uint64_t>(hashed));
  assert_(wpc_same_tblid_map.size() ==
          static_cast<size_t>(wpc_permanent_tables_count + wpc_temporary_tables_count));
  assert_(wpc_hangers_with_blank_ppage.Count + wpc_hangers_with_no_ppage.Count == wpc_hangers_array_size_total);
  // Each page buffer is either blank on a hanger or attached to a pinned or LRU element, so a
  // buffer dropped on the way shows up here.
  assert_(wpc_hangers_with_blank_ppage.Count + wpc_lru_list.Count + wpc_pin_list.Count ==
          wpc_ppage_array_size_total);
}

// ---- Debug aids ----

namespace {
// First eight bytes, byte sum and trailer of a page, on one line.
std::string page_summary(const Page& p) {
  uint64_t sum = 0;
  for (uint8_t b : p.Pg_canvas) sum += b;
  return quarn::Sprintf("    [%d] sum=%d db=%d sch=%d base=%d tbl=%d page=%s prev=%s next=%s\n", p.get<int64_t>(0), sum,
                        p.Pg_dbid(), p.Pg_schid(), p.Pg_base_gtblid(), p.Pg_tblid(), Page_no_string(p.Pg_no()),
                        Page_no_string(p.Pg_prev_no()), Page_no_string(p.Pg_next_no()));
}
}  // namespace

std::string Wcache::Debug_print_string(Dlist_type_t list) {
  Dlist_anchor& a = anchor(list);
  // Free can stand for all remaining codes, because anchor() has already panicked for a code that
  // is not one of the four lists.
  const char* name = list == PCE_PIN_LIST ? "Pin" : list == PCE_LRU_LIST ? "Lru" : list == PCE_SLIM_LIST ? "Slim" : "Free";
  std::string out = quarn::Sprintf("---%s list (count: %d) ---\n", name, a.Count);
  for (bpos_t p = a.Next; p != 0; p = elem(p).pce_enlistment.Next) {
    Page_cache_element& e = elem(p);
    out += quarn::Sprintf("pce bpos=%d  %d/%d  ref_count=%d\n", e.pce_bpos, e.pce_tblid, e.pce_page_no, e.pce_ref_count);
    // SLIM and free elements have no buffer, and w_ppage would assert on them.
    if (list == PCE_PIN_LIST || list == PCE_LRU_LIST) out += page_summary(w_ppage(e));
  }
  return out;
}

void Wcache::Debug_print(Dlist_type_t list) { quarn::Write_stdout(Debug_print_string(list)); }

std::string Wcache::Debug_elem_string(Page_cache_element* e) {
  std::string s = quarn::Sprintf("%s  %d/%d ref_count=%d version=%s dirty=%t", String(e->pce_listinfo), e->pce_tblid,
                                 e->pce_page_no, e->pce_ref_count, String(e->pce_version), e->pce_dirty);
  if (e->pce_listinfo == PCE_PIN_LIST || e->pce_listinfo == PCE_LRU_LIST) {
    const Page& p = w_ppage(*e);
    // The page trailer must already agree with the element, so a new draft whose ids are not yet
    // filled in on both sides cannot be printed while pinned.
    assert_(p.Pg_tblid() == e->pce_tblid && p.Pg_no() == e->pce_page_no);
    s += quarn::Sprintf(" %s %s db=%d sch=%d base=%d tbl=%d page=%d", String(p.Pg_type()), quarn::String(p.Pg_td_type()),
                        p.Pg_dbid(), p.Pg_schid(), p.Pg_base_gtblid(), p.Pg_tblid(), p.Pg_no());
  }
  return s;
}

void Wcache::Debug_print_filebag() {
  std::string out = "------ Filebag ------\n";
  for (Tblid_t id : wpc_filebag->Open_tblids()) out += quarn::Sprintf("   %d\n", id);
  quarn::Write_stdout(out);
}

}  // namespace cache
