/*
 * Serves committed table pages from memory, reading a missing page through the session's Filebag
 * and checking it before it enters the cache. Init or Init_for_testing must run once first: build
 * shares out the elements among the shards and puts them on the free lists. A fetch then finds or
 * loads an element and returns it pinned, g_ppage gives its page while the pin lasts, and unpin0
 * returns it to the LRU list, from which take_blank_element evicts. The private list and hash
 * helpers take no lock themselves and rely on the caller holding the shard's mutex. COMMIT takes
 * those mutexes through Lock_all or Lock_shards, then discards or installs pages.
 */
#include "cache/gcache.h"

#include <atomic>
#include <cstring>

#include "cache/commit_order.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"
#include "quarn/util.h"

namespace cache {

Gpage_cache& GPAGE_CACHE = *new Gpage_cache;  // never freed: sessions may outlive static destruction
uint64_t GPC_NUMBER_OF_PAGES_PER_CHUNK = 0;
uint64_t GPC_TOTAL_NUMBER_OF_PAGES = 0;

std::string String(Version_t v) {
  switch (v) {
    case PCE_FREED: return "PCE_FREED";
    case PCE_PUBLIC: return "PCE_PUBLIC";
    case PCE_TRANSITORY: return "PCE_TRANSITORY";
    case PCE_DRAFT: return "PCE_DRAFT";
  }
  // Reached only when the value is none of the enumerators above.
  quarn::Panic("impossible");
}

std::string String(Dlist_type_t t) {
  switch (t) {
    case PCE_ILLEGAL_LIST: return "PCE_ILLEGAL_LIST";
    case PCE_PIN_LIST: return "PCE_PIN_LIST";
    case PCE_LRU_LIST: return "PCE_LRU_LIST";
    case PCE_SLIM_LIST: return "PCE_SLIM_LIST";
    case PCE_FREE_LIST: return "PCE_FREE_LIST";
  }
  quarn::Panic("impossible");
}

void Gpage_cache::Init(uint64_t size_bytes) {
  assert_(total_pages_ == 0);
  // Rounds down to whole pages per chunk: 100 MB is 104857600 / 131072 = 800 pages per chunk, 6400
  // in all.
  uint64_t per_chunk = size_bytes / (PAGE_SIZE * GPC_CHUNKS);
  uint64_t total = per_chunk * GPC_CHUNKS;
  // The floor divides evenly: 1000 / 8 gives 125 pages per chunk, so total and per_chunk still
  // agree.
  if (total < GPC_MIN_PAGES) {
    per_chunk = GPC_MIN_PAGES / GPC_CHUNKS;
    total = GPC_MIN_PAGES;
    quarn::Log("Init: global read cache size requested (%.1f MB) is too small. Resized to %.1f MB.",
               static_cast<double>(size_bytes) / 1024 / 1024,
               static_cast<double>(total * PAGE_SIZE) / 1024 / 1024);
  }
  // Doubles the shard count while each shard would still get at least 256 elements. With 6400
  // pages it goes 2, 4, 8, 16 and stops at the maximum, 400 elements each; with 1000 pages it
  // stops at 2, since 1000 / 4 = 250 is too few.
  uint32_t shards = 1;
  while (shards < GPC_MAX_SHARDS && total / (2 * shards) >= GPC_MIN_SHARD_PAGES) shards *= 2;
  build(per_chunk, shards);
  // Another instance, such as one a test makes, must not overwrite the published size of the
  // process-wide cache.
  if (this == &GPAGE_CACHE) {
    GPC_NUMBER_OF_PAGES_PER_CHUNK = pages_per_chunk_;
    GPC_TOTAL_NUMBER_OF_PAGES = total_pages_;
  }
  quarn::Log("Init: global read cache size == %d pages of %d bytes (%.1f MB)", total, PAGE_SIZE,
             static_cast<double>(total * PAGE_SIZE) / 1024 / 1024);
}

void Gpage_cache::Init_for_testing(uint64_t pages_per_chunk, uint32_t shards) {
  assert_(total_pages_ == 0 && pages_per_chunk > 0);
  build(pages_per_chunk, shards);
}

void Gpage_cache::build(uint64_t per_chunk, uint32_t shard_count) {
  const uint64_t total = per_chunk * GPC_CHUNKS;
  // Positions hold the index inside a chunk plus one in 32 bits.
  assert_(per_chunk < UINT32_MAX);
  // A shard has a bit in a 32-bit mask (Shard_bit).
  static_assert(GPC_MAX_SHARDS <= 32);
  // shard_of_key selects a shard with the mask shards_.size() - 1, which reaches every shard only
  // when the count is a power of two. No more shards than elements means that no shard is left
  // empty.
  assert_(shard_count >= 1 && (shard_count & (shard_count - 1)) == 0 && shard_count <= total &&
          shard_count <= GPC_MAX_SHARDS);
  // Set before the loops below, because home computes an element's shard from pages_per_chunk_ and
  // the number of shards.
  pages_per_chunk_ = per_chunk;
  total_pages_ = total;
  for (uint32_t i = 0; i < shard_count; ++i) shards_.push_back(std::make_unique<Shard>());
  for (uint32_t j = 0; j < GPC_CHUNKS; ++j) {
    // Page buffers are default-initialised, not zeroed: their content means nothing until a fetch
    // or an install copies an image in.
    pages_.push_back(std::make_unique_for_overwrite<Page[]>(per_chunk));
    elements_.push_back(std::make_unique<Page_cache_element[]>(per_chunk));
  }
  // Free lists hand out their head: a fresh cache hands out chunk 0's
  // elements first, so a small working set maps only the start of the
  // cache's memory.
  for (uint32_t j = GPC_CHUNKS; j-- > 0;) {
    for (uint32_t k = static_cast<uint32_t>(per_chunk); k-- > 0;) {
      Page_cache_element& e = elements_[j][k];
      // The position must be set before home is called, which derives the shard from it. Because
      // it holds the index plus one, 0 is free to mean "no element" in the links.
      e.pce_bpos = Make_bpos(j, k);
      e.pce_ppage_bpos = e.pce_bpos;
      Shard& s = home(e);
      insert_head(s, PCE_FREE_LIST, e);
      ++s.total;
    }
  }
  for (auto& s : shards_) {
    assert_(s->free_list.Count == s->total);
    // Asks for a quarter more buckets than elements to keep the chains short: a shard of 400
    // elements asks for 500. The assertion guards the narrowing to 32 bits below.
    const uint64_t want = s->total + s->total / 4;
    assert_(want <= UINT32_MAX);
    s->hashtable.assign(quarn::Prime_for_hashtable(static_cast<uint32_t>(want)), Hlist{0, 0});
  }
}

// Takes no lock: the bucket vectors keep the size that build gave them.
uint64_t Gpage_cache::Hashtable_size() const {
  uint64_t n = 0;
  for (const auto& s : shards_) n += s->hashtable.size();
  return n;
}

// The checked way in for callers outside the class; elem, used internally, trusts the position.
Page_cache_element* Gpage_cache::element(bpos_t p) {
  assert_(p != 0 && p != NOT_LINKED && Bpos_chunk(p) < elements_.size() && Bpos_index(p) < pages_per_chunk_);
  return &elem(p);
}

// Only three lists have an anchor in a shard; the other list types panic here.
Dlist_anchor& Gpage_cache::anchor(Shard& s, Dlist_type_t list) {
  switch (list) {
    case PCE_PIN_LIST: return s.pin_list;
    case PCE_LRU_LIST: return s.lru_list;
    case PCE_FREE_LIST: return s.free_list;
    default: quarn::Panic("impossible");
  }
}

// Puts an unlisted element at the head of a list and gives it the state that goes with that list:
// one pin for the pin list, a wiped key for the free list. The hash chain is not touched, so the
// caller must chain or unchain the element itself.
void Gpage_cache::insert_head(Shard& s, Dlist_type_t list, Page_cache_element& e) {
  assert_(e.pce_listinfo == PCE_ILLEGAL_LIST && e.pce_enlistment.Prev == NOT_LINKED &&
          e.pce_enlistment.Next == NOT_LINKED && e.pce_ref_count == 0);
  switch (list) {
    case PCE_PIN_LIST:
      e.pce_ref_count = 1;
      e.pce_version = PCE_PUBLIC;
      break;
    case PCE_LRU_LIST: e.pce_version = PCE_PUBLIC; break;
    case PCE_FREE_LIST:
      e.pce_hashval = 0;
      e.pce_tblid = 0;
      e.pce_page_no = 0;
      e.pce_version = PCE_FREED;
      assert_(!e.pce_dirty && e.pce_ppage_bpos == e.pce_bpos && e.pce_logpage_no == -1);
      break;
    default: quarn::Panic("impossible");
  }
  // In an anchor, Next is the head and Prev the tail. An element put into an empty list therefore
  // becomes both.
  Dlist_anchor& a = anchor(s, list);
  e.pce_enlistment.Prev = 0;
  e.pce_enlistment.Next = a.Next;
  if (a.Next != 0)
    elem(a.Next).pce_enlistment.Prev = e.pce_bpos;
  else
    a.Prev = e.pce_bpos;
  a.Next = e.pce_bpos;
  ++a.Count;
  e.pce_listinfo = list;
}

// Unlinks the element but leaves its key, version and hash chain as they are, so that it can go
// straight to another list or be unchained afterwards.
void Gpage_cache::remove(Shard& s, Dlist_type_t list, Page_cache_element& e) {
  assert_(e.pce_listinfo == list);
  if (list == PCE_PIN_LIST) {
    // Only the last pin may take an element off the pin list; with more pins left, other readers
    // still use the page.
    assert_(e.pce_ref_count == 1);
    e.pce_ref_count = 0;
  } else {
    assert_(e.pce_ref_count == 0);
  }
  Dlist_anchor& a = anchor(s, list);
  assert_(a.Count > 0);
  const bpos_t prev = e.pce_enlistment.Prev, next = e.pce_enlistment.Next;
  if (prev != 0)
    elem(prev).pce_enlistment.Next = next;
  else
    a.Next = next;
  if (next != 0)
    elem(next).pce_enlistment.Prev = prev;
  else
    a.Prev = prev;
  --a.Count;
  e.pce_listinfo = PCE_ILLEGAL_LIST;
  e.pce_enlistment = Dlist{};
}

// Needs pce_hashval set already, since it selects the bucket.
void Gpage_cache::chain(Shard& s, Page_cache_element& e) {
  assert_(e.pce_chain.Prev == NOT_LINKED && e.pce_chain.Next == NOT_LINKED);
  Hlist& b = s.hashtable[e.pce_hashval % s.hashtable.size()];
  // A Prev of 0 marks the first element of the bucket, while NOT_LINKED marks an element in no
  // bucket at all. The assertions here and in unchain depend on that difference.
  e.pce_chain.Prev = 0;
  e.pce_chain.Next = b.Next;
  if (b.Next != 0)
    elem(b.Next).pce_chain.Prev = e.pce_bpos;
  else
    b.Prev = e.pce_bpos;
  b.Next = e.pce_bpos;
  ++s.hashtable_count;
}

// Finds the bucket again from pce_hashval, so it must run before insert_head puts the element on
// the free list and zeroes that field.
void Gpage_cache::unchain(Shard& s, Page_cache_element& e) {
  assert_(e.pce_chain.Prev != NOT_LINKED && e.pce_chain.Next != NOT_LINKED);
  Hlist& b = s.hashtable[e.pce_hashval % s.hashtable.size()];
  const bpos_t prev = e.pce_chain.Prev, next = e.pce_chain.Next;
  if (prev != 0)
    elem(prev).pce_chain.Next = next;
  else
    b.Next = next;
  if (next != 0)
    elem(next).pce_chain.Prev = prev;
  else
    b.Prev = prev;
  e.pce_chain = Hlist{};
  --s.hashtable_count;
}

// Finds the element of a key without pinning it or changing its place on a list. Equal hashes are
// not enough: the table id and page number decide.
Page_cache_element* Gpage_cache::lookup(Shard& s, uint64_t h, Tblid_t tblid, Page_no_t page_no) {
  for (bpos_t p = s.hashtable[h % s.hashtable.size()].Next; p != 0;) {
    Page_cache_element& e = elem(p);
    if (e.pce_hashval == h && e.pce_tblid == tblid && e.pce_page_no == page_no) return &e;
    p = e.pce_chain.Next;
  }
  return nullptr;
}

// The first pin moves the element off the LRU list, out of reach of eviction; later pins only
// count up. Its hash chain stays, so other sessions keep finding it.
void Gpage_cache::pin_found(Shard& s, Page_cache_element& e) {
  if (e.pce_listinfo == PCE_PIN_LIST) {
    ++e.pce_ref_count;
  } else {
    remove(s, PCE_LRU_LIST, e);
    insert_head(s, PCE_PIN_LIST, e);
  }
  assert_(e.pce_version == PCE_PUBLIC && e.pce_listinfo == PCE_PIN_LIST);
}

// Returns an element pinned once but with key 0 and in no hash chain. The caller must set the key
// and chain it before letting go of the mutex.
Page_cache_element* Gpage_cache::take_blank_element(Shard& s) {
  if (s.free_list.Is_empty()) {
    if (s.lru_list.Is_empty()) return nullptr;  // every element is pinned
    // Evicts from the tail, the least recently unpinned end, several at a time so that the next
    // misses find free elements. With 60 on the LRU list, 50 move to the free list and 10 stay;
    // one of the 50 is handed out now and 49 wait.
    for (int i = 0; i < GPC_EVICTION_BATCH && !s.lru_list.Is_empty(); ++i) {
      Page_cache_element& t = elem(s.lru_list.Prev);
      remove(s, PCE_LRU_LIST, t);
      unchain(s, t);
      insert_head(s, PCE_FREE_LIST, t);
    }
  }
  // The element freed last, whose buffer is likeliest still in the
  // processor's cache: each commit frees the elements of its pages and
  // takes as many back, and taking the oldest instead walked the whole
  // cache's memory, a cold 16 KB each time.
  Page_cache_element& t = elem(s.free_list.Next);
  remove(s, PCE_FREE_LIST, t);
  insert_head(s, PCE_PIN_LIST, t);
  return &t;
}

// The table-file message has no entry of its own: it is made on the
// free-text message ("%s"), with its format and arguments kept apart so
// that the path and the reason are never cut.
quarn::Err Corrupted_table_error(const quarn::Tabledef& td, Page_no_t page_no, const std::string& why) {
  quarn::Err e = quarn::New_Error(quarn::ERROR_STORAGE, quarn::ERROR_FILE_OPEN_FAILED, quarn::ERROR_BATCH_ABORT,
                                  td.Td_file_path, td.Td_tblid, page_no, why);
  e->Message_fmt_string = "Table file \"%s\" (table %d) is corrupted at page %d: %s.";
  e->Message_args = {quarn::Arg(td.Td_file_path), quarn::Arg(td.Td_tblid), quarn::Arg(page_no), quarn::Arg(why)};
  return e;
}

// Carries no page number, because the failure comes before any page of the file is reached.
quarn::Err Table_file_unopened_error(const quarn::Tabledef& td, const std::string& why) {
  quarn::Err e = quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_FILE_OPEN_FAILED, quarn::ERROR_BATCH_ABORT,
                                  td.Td_file_path, td.Td_tblid, why);
  e->Message_fmt_string = "Table file \"%s\" (table %d) cannot be read now: %s.";
  e->Message_args = {quarn::Arg(td.Td_file_path), quarn::Arg(td.Td_tblid), quarn::Arg(why)};
  return e;
}

namespace {
// Set once at start-up, before any session reads a page.
std::atomic<Page_records_check_t> g_page_records_check{nullptr};
}  // namespace

// Storing null turns the records check off; fetches then check the page image alone.
void Set_page_records_check(Page_records_check_t check) { g_page_records_check.store(check); }

// On success the pin belongs to the caller, who must give it back through unpin0. On an error the
// element is null and nothing stays pinned.
std::pair<Page_cache_element*, quarn::Err> Gpage_cache::fetch_PUBLIC_page_and_pin_it(Filebag& fb,
                                                                                     const quarn::Tabledef& td,
                                                                                     Page_no_t page_no) {
  assert_(total_pages_ != 0);
  const uint64_t h = page_hashval(td.Td_tblid, page_no);
  Shard& s = *shards_[shard_of_key(td.Td_tblid, page_no)];
  {
    std::lock_guard lk(s.mu);
    if (Page_cache_element* e = lookup(s, h, td.Td_tblid, page_no)) {
      pin_found(s, *e);
      return {e, nullptr};
    }
  }

  // Miss: read outside the mutex, check the image, then look again.  A
  // committed image that its table file may not hold yet comes from the
  // commits' store instead.
  Page& buf = fb.private_ppage_buffer();
  if (!COMMITTED_PAGES.Get(td.Td_tblid, page_no, buf)) {
    bool no_descriptor = false;
    if (std::string why = read_ppage_from_disk(buf, td, page_no, fb, &no_descriptor); !why.empty())
      return {nullptr, no_descriptor ? Table_file_unopened_error(td, why) : Corrupted_table_error(td, page_no, why)};
  }
  // Images from COMMITTED_PAGES pass through the same checks as those read from the file.
  if (std::string why = Check_page_image(buf, td.Td_tblid, page_no); !why.empty())
    return {nullptr, Corrupted_table_error(td, page_no, why)};
  if (const Pg_type_t type = buf.Pg_type(); type == PAGE_TYPE_LEAF || type == PAGE_TYPE_NODE) {
    if (Page_records_check_t check = g_page_records_check.load(std::memory_order_relaxed)) {
      if (std::string why = check(buf, td); !why.empty()) return {nullptr, Corrupted_table_error(td, page_no, why)};
    }
  }

  std::lock_guard lk(s.mu);
  if (Page_cache_element* e = lookup(s, h, td.Td_tblid, page_no)) {
    pin_found(s, *e);  // another session loaded it meanwhile
    return {e, nullptr};
  }
  Page_cache_element* e = take_blank_element(s);
  if (e == nullptr)
    return {nullptr, quarn::New_Error(quarn::ERROR_RESOURCE, quarn::ERROR_WCACHE_ELEMENT_ARRAY_MAX_SIZE_REACHED,
                                      quarn::ERROR_BATCH_ABORT, total_pages_)};
  // The key comes before chain, which picks the bucket from it. The element can be found by key
  // from then on, yet the mutex is held until the image is copied, so no session can pin it with
  // old content.
  e->pce_hashval = h;
  e->pce_tblid = td.Td_tblid;
  e->pce_page_no = page_no;
  assert_(e->pce_ref_count == 1 && e->pce_version == PCE_PUBLIC && !e->pce_dirty);
  chain(s, *e);
  std::memcpy(&pages_[Bpos_chunk(e->pce_ppage_bpos)][Bpos_index(e->pce_ppage_bpos)], &buf, PAGE_SIZE);
  assert_(s.free_list.Count + s.lru_list.Count + s.pin_list.Count == s.total);
  return {e, nullptr};
}

// The last unpin moves the element to the head of the LRU list; with two pins, the first call only
// lowers the count to 1. The page stays in the hash table either way, so a later fetch can still
// hit it.
Page_cache_element* Gpage_cache::unpin0(Page_cache_element* pce) {
  assert_(pce != nullptr);
  Shard& s = home(*pce);
  std::lock_guard lk(s.mu);
  assert_(pce->pce_listinfo == PCE_PIN_LIST && pce->pce_version == PCE_PUBLIC && pce->pce_ref_count >= 1);
  if (pce->pce_ref_count <= 1) {
    remove(s, PCE_PIN_LIST, *pce);
    insert_head(s, PCE_LRU_LIST, *pce);
  } else {
    --pce->pce_ref_count;
  }
  return nullptr;
}

// The pointer is good only while the caller's pin lasts; afterwards the buffer may be overwritten
// with another page.
const Page* Gpage_cache::g_ppage(const Page_cache_element* pce) const {
  assert_(pce != nullptr && pce->pce_version == PCE_PUBLIC && pce->pce_listinfo == PCE_PIN_LIST &&
          pce->pce_ppage_bpos != 0);
  return &pages_[Bpos_chunk(pce->pce_ppage_bpos)][Bpos_index(pce->pce_ppage_bpos)];
}

// Taking the mutexes in ascending order, as Lock_shards also does, keeps two callers that need
// several of them from waiting on each other in a circle.
std::vector<std::unique_lock<platform::Adaptive_mutex>> Gpage_cache::Lock_all() {
  std::vector<std::unique_lock<platform::Adaptive_mutex>> held;
  held.reserve(shards_.size());
  for (auto& s : shards_) held.emplace_back(s->mu);
  return held;
}

// A mask of 5 (binary 101) locks shards 0 and 2. Bits beyond the last shard are ignored, and a
// mask of 0 locks nothing.
std::vector<std::unique_lock<platform::Adaptive_mutex>> Gpage_cache::Lock_shards(uint32_t mask) {
  std::vector<std::unique_lock<platform::Adaptive_mutex>> held;
  for (size_t i = 0; i < shards_.size(); ++i)
    if ((mask >> i) & 1) held.emplace_back(shards_[i]->mu);
  return held;
}

// The element must be unpinned, which remove asserts. Unchaining comes before the free list
// because insert_head wipes the hash value.
void Gpage_cache::discard_lru_element(Page_cache_element* pce) {
  Shard& s = home(*pce);
  remove(s, PCE_LRU_LIST, *pce);
  unchain(s, *pce);
  insert_head(s, PCE_FREE_LIST, *pce);
}

void Gpage_cache::discard_lru_element_if_exists(Tblid_t tblid, Page_no_t page_no) {
  const uint64_t h = page_hashval(tblid, page_no);
  Page_cache_element* e = lookup(*shards_[shard_of_key(tblid, page_no)], h, tblid, page_no);
  if (e == nullptr) return;
  // Here a pinned copy breaks the caller's promise and fails the assertion; callers that may meet
  // one use discard_lru_element_if_unpinned.
  assert_(e->pce_listinfo == PCE_LRU_LIST && e->pce_version == PCE_PUBLIC);
  discard_lru_element(e);
}

void Gpage_cache::discard_lru_element_if_unpinned(Tblid_t tblid, Page_no_t page_no) {
  const uint64_t h = page_hashval(tblid, page_no);
  Page_cache_element* e = lookup(*shards_[shard_of_key(tblid, page_no)], h, tblid, page_no);
  if (e == nullptr || e->pce_listinfo != PCE_LRU_LIST) return;
  discard_lru_element(e);
}

// The key is read from the page itself, so its table id and page number must already be filled in.
void Gpage_cache::install_committed_image_locked(const Page& page) {
  const Tblid_t tblid = page.Pg_tblid();
  const Page_no_t page_no = page.Pg_no();
  const uint64_t h = page_hashval(tblid, page_no);
  Shard& s = *shards_[shard_of_key(tblid, page_no)];
  Page_cache_element* e = lookup(s, h, tblid, page_no);
  if (e != nullptr) {
    if (e->pce_listinfo != PCE_LRU_LIST) return;
    // Taken off here and put back at the head below, which makes it the most recent. Its key is
    // unchanged, so it stays in its hash chain.
    remove(s, PCE_LRU_LIST, *e);
  } else {
    e = take_blank_element(s);
    if (e == nullptr) return;
    // take_blank_element pins what it returns, but no reader asked for this page, so the pin is
    // dropped and the element goes to the LRU list.
    remove(s, PCE_PIN_LIST, *e);
    e->pce_hashval = h;
    e->pce_tblid = tblid;
    e->pce_page_no = page_no;
    chain(s, *e);
  }
  std::memcpy(&pages_[Bpos_chunk(e->pce_ppage_bpos)][Bpos_index(e->pce_ppage_bpos)], &page, PAGE_SIZE);
  insert_head(s, PCE_LRU_LIST, *e);
  assert_(s.free_list.Count + s.lru_list.Count + s.pin_list.Count == s.total);
}

uint64_t Gpage_cache::Lru_count_locked() const {
  uint64_t n = 0;
  for (const auto& s : shards_) n += s->lru_list.Count;
  return n;
}

// Locks one shard at a time, so the split among the lists may mix different moments. The three
// numbers still add up to all elements, because each shard's counts do so under its mutex.
std::tuple<uint64_t, uint64_t, uint64_t> Gpage_cache::Lists_count() {
  uint64_t pinned = 0, lru = 0, free = 0;
  for (auto& s : shards_) {
    std::lock_guard lk(s->mu);
    pinned += s->pin_list.Count;
    lru += s->lru_list.Count;
    free += s->free_list.Count;
  }
  return {pinned, lru, free};
}

// Returns an empty string on success. It writes no_descriptor only when the open fails, so the
// caller must set it to false beforehand.
std::string Gpage_cache::read_ppage_from_disk(Page& page, const quarn::Tabledef& td, Page_no_t page_no,
                                              Filebag& fb, bool* no_descriptor) {
  auto [f, oerr] = fb.try_get_file(td);
  if (f == nullptr) {
    *no_descriptor = oerr.Is_out_of_descriptors();
    return "the file cannot be opened: " + oerr.Text();
  }
  // Bounds the page number before it becomes a byte offset; page 3, for example, is read at 49152.
  if (page_no >= MAX_ZONES * PAGES_PER_ZONE) return "page number beyond the largest file";
  auto [n, err] = f->Read_at(page.Pg_canvas.data(), PAGE_SIZE, static_cast<int64_t>(page_no * PAGE_SIZE));
  if (err) return "the page cannot be read: " + err.Text();
  // A short read tells where the file ends. In a file of 40000 bytes, page 2 starts at 32768 and
  // yields 7232 bytes, so the file ends inside it; page 3 starts past the end and yields 0.
  if (n != PAGE_SIZE) return n == 0 ? "the page lies past the end of the file" : "the file ends inside the page";
  return {};
}

void Gpage_cache::Debug_print(Dlist_type_t list) {
  // The guard lasts until the text has been written out, so sessions that need a shard's mutex
  // wait for the whole listing.
  auto held = Lock_all();
  uint64_t count = 0;
  for (auto& s : shards_) count += anchor(*s, list).Count;
  // Any list type without an anchor has already panicked in the count above, so the last case can
  // only be the free list.
  const char* name = list == PCE_PIN_LIST ? "Pin" : list == PCE_LRU_LIST ? "Lru" : "Free";
  std::string out = quarn::Sprintf("---Read cache: %s list (count: %d) ---\n", name, count);
  for (auto& s : shards_) {
    for (bpos_t p = anchor(*s, list).Next; p != 0; p = elem(p).pce_enlistment.Next) {
      const Page_cache_element& e = elem(p);
      if (list == PCE_FREE_LIST)
        out += quarn::Sprintf("pce: %d\n", e.pce_bpos);
      else
        out += quarn::Sprintf("pce: %d     tblid: %d   page_no:%d\n", e.pce_bpos, e.pce_tblid, e.pce_page_no);
    }
  }
  quarn::Write_stdout(out);
}

void Gpage_cache::Debug_check_hashtable() {
  auto held = Lock_all();
  for (auto& s : shards_) {
    int64_t count = 0;
    for (const Hlist& b : s->hashtable) {
      if (b.Next == 0) assert_(b.Prev == 0);
      // Follows the Next links only and compares the number of elements reached with the counter
      // that chain and unchain maintain.
      for (bpos_t p = b.Next; p != 0; p = elem(p).pce_chain.Next) ++count;
    }
    assert_(count == s->hashtable_count);
  }
}

void Gpage_cache::Check_invariants() {
  // Called before the mutexes are taken here, since it takes them all itself and releases them on
  // return.
  Debug_check_hashtable();
  auto held = Lock_all();
  uint64_t all = 0;
  for (auto& s : shards_) {
    assert_(s->free_list.Count + s->lru_list.Count + s->pin_list.Count == s->total);
    all += s->total;
  }
  assert_(all == total_pages_);
  std::vector<uint64_t> pinned(shards_.size()), lru(shards_.size()), free(shards_.size());
  for (uint32_t j = 0; j < elements_.size(); ++j) {
    for (uint64_t k = 0; k < pages_per_chunk_; ++k) {
      Page_cache_element& e = elements_[j][k];
      // Recomputes the shard independently and compares it with home. With 800 pages per chunk and
      // 16 shards, index 5 of chunk 2 is number 1605, which belongs to shard 5.
      const size_t idx = (j * pages_per_chunk_ + k) % shards_.size();
      Shard& s = *shards_[idx];
      assert_(&home(e) == &s);
      switch (e.pce_listinfo) {
        case PCE_PIN_LIST:
        case PCE_LRU_LIST:
          if (e.pce_listinfo == PCE_PIN_LIST)
            ++pinned[idx], assert_(e.pce_ref_count >= 1);
          else
            ++lru[idx], assert_(e.pce_ref_count == 0);
          assert_(e.pce_version == PCE_PUBLIC && e.pce_chain.Next != NOT_LINKED);
          assert_(shard_of_key(e.pce_tblid, e.pce_page_no) == idx);
          // Getting the same element back shows that it is in the right bucket and that its key is
          // unique: of two elements with one key, the later in the chain would get the other.
          assert_(lookup(s, e.pce_hashval, e.pce_tblid, e.pce_page_no) == &e);
          break;
        case PCE_FREE_LIST:
          ++free[idx];
          assert_(e.pce_version == PCE_FREED && e.pce_tblid == 0 && e.pce_page_no == 0 &&
                  e.pce_chain.Next == NOT_LINKED);
          break;
        default: quarn::Panic("assertion failed");
      }
    }
  }
  // The tallies come from the elements' own fields, so this shows that the list counters agree
  // with what the elements say.
  for (size_t i = 0; i < shards_.size(); ++i)
    assert_(pinned[i] == shards_[i]->pin_list.Count && lru[i] == shards_[i]->lru_list.Count &&
            free[i] == shards_[i]->free_list.Count);
}

}  // namespace cache
