// The shared read cache: one process-wide cache of committed (PUBLIC) pages
// of the table files, GPAGE_CACHE.
//
// A page is loaded from its table file on the first request, stays while it
// is pinned, then waits on an LRU list (most recently unpinned at the head)
// until its element is needed.  Nothing writes into a pinned PUBLIC page;
// COMMIT drops stale copies (with the shards of its pages locked, or every
// shard for a large transaction) before it writes the table files, and a
// commit of a few pages then puts its committed images in (over unpinned
// copies), so that the next statement on them reads no file.
//
// Shards.  The elements are split into a few shards (a power of two, up to
// 16, each of at least 256 elements); a page belongs to the shard that its
// table id and its run of 64 pages select (a file's runs take the shards
// in turn), and an element to one shard for life.  Each shard has its
// own mutex, hash buckets and pin, LRU and free lists, so sessions reading
// different pages do not queue on one mutex.  A cache of one shard is the
// single-mutex cache; eviction is least-recently-unpinned within a shard.
//
// Invariants (asserted), per shard:
//  1. Every element is on exactly one of the shard's free, LRU and pin
//     lists, and their counts add up to the shard's number of elements.
//  2. An element is chained in the shard's hash table exactly when it is on
//     the pin or LRU list; at most one element per key (tblid, page no) in
//     the whole cache, since a key has one shard.
//  3. Elements on the pin and LRU lists are PUBLIC; free elements have key 0
//     and version PCE_FREED.
//  4. An element and its page buffer are paired for life (same position).
//  5. A shard's mutex is never held during disk I/O; a page read outside it
//     is looked up again under it, so two sessions missing the same page
//     end up with one element.
//  6. A pinned element is never evicted: when every element of the shard is
//     pinned, a fetch answers a resource error instead of waiting.
//
// Element life: free -> pinned (loaded) -> LRU (last unpin) -> pinned (hit)
// or free (evicted by take_blank_element, or dropped by COMMIT through
// discard_lru_element*); free -> LRU (a committed image put in by COMMIT).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cache/filebag.h"
#include "cache/page.h"
#include "cache/pce.h"
#include "platform/mutex.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace cache {

inline constexpr int GPC_CHUNKS = 8;
inline constexpr uint64_t GPC_MIN_PAGES = 1000;
inline constexpr int GPC_EVICTION_BATCH = 50;
inline constexpr uint32_t GPC_MAX_SHARDS = 16;
inline constexpr uint64_t GPC_MIN_SHARD_PAGES = 256;

class Gpage_cache {
 public:
  Gpage_cache() = default;
  Gpage_cache(const Gpage_cache&) = delete;
  Gpage_cache& operator=(const Gpage_cache&) = delete;

  // Builds the cache once: size_bytes / 131072 pages per chunk, eight
  // chunks, at least 1000 pages in all (logged when raised).
  void Init(uint64_t size_bytes);
  // Tests only: exactly 8 x pages_per_chunk pages (below the floor too) in
  // `shards` shards (a power of two).
  void Init_for_testing(uint64_t pages_per_chunk, uint32_t shards = 1);

  // The pinned PUBLIC element of page `page_no` of td's file, read through
  // the session's filebag on a miss.  Errors: 1458 (resource) when every
  // element of the page's shard is pinned; the corrupted-table error when
  // the file cannot be opened or read there (a page past its end), or when
  // the image read fails its check or its records theirs (the check that
  // Set_page_records_check installs).  Nothing of the kind stops the
  // server: the table is unreadable, the others are served.
  std::pair<Page_cache_element*, quarn::Err> fetch_PUBLIC_page_and_pin_it(Filebag& fb,
                                                                          const quarn::Tabledef& td,
                                                                          Page_no_t page_no);
  // Releases one pin; returns null, which callers store over their pointer.
  Page_cache_element* unpin0(Page_cache_element* pce);
  // The page of a pinned PUBLIC element; no lock: it cannot move or change.
  const Page* g_ppage(const Page_cache_element* pce) const;

  // ---- COMMIT's tools: called while Lock_all's guard is held ----

  // Every shard's mutex, taken in shard order; released with the guard.
  std::vector<std::unique_lock<platform::Adaptive_mutex>> Lock_all();
  // The bit of the shard that holds page `page_no` of table `tblid`, and the
  // mutexes of the shards whose bits are set in `mask`, in shard order.  A
  // COMMIT of a few pages locks their shards only: sessions reading or
  // committing pages of other shards do not queue behind it.
  uint32_t Shard_bit(Tblid_t tblid, Page_no_t page_no) const { return uint32_t{1} << shard_of_key(tblid, page_no); }
  std::vector<std::unique_lock<platform::Adaptive_mutex>> Lock_shards(uint32_t mask);
  uint32_t All_shards() const { return static_cast<uint32_t>((uint64_t{1} << shards_.size()) - 1); }
  void discard_lru_element(Page_cache_element* pce);
  void discard_lru_element_if_exists(Tblid_t tblid, Page_no_t page_no);
  // The same for a copy that may be pinned by a reader that takes no lock:
  // a pinned copy is left alone.
  void discard_lru_element_if_unpinned(Tblid_t tblid, Page_no_t page_no);
  // The committed image of a page taken in by the cache (with its shard
  // locked, while its writer still holds the table's lock), so the next
  // statement on it finds it here instead of reading the file.  An unpinned
  // copy is overwritten and made the most recent; a pinned one (a reader
  // that takes no lock) is left alone, as discard_lru_element_if_unpinned
  // leaves it; when every element of the shard is pinned nothing is kept.
  void install_committed_image_locked(const Page& page);
  // Elements on the LRU lists of all shards.
  uint64_t Lru_count_locked() const;
  // Calls f(element) for every LRU element, each shard's list from its
  // head; the successor is taken before f runs, so f may discard it.
  template <class F>
  void For_each_lru_element_locked(F&& f);
  Page_cache_element* element(bpos_t p);

  // (pinned, LRU, free) over all shards, each read under its mutex.
  std::tuple<uint64_t, uint64_t, uint64_t> Lists_count();

  // Reads page `page_no` of td's file into `page`: "" or why it could not
  // (the file cannot be opened, the read failed or came short).
  // Why the page cannot be read, or "" when it was; `no_descriptor` is set
  // when its file could not be opened for want of a descriptor.
  static std::string read_ppage_from_disk(Page& page, const quarn::Tabledef& td, Page_no_t page_no, Filebag& fb,
                                          bool* no_descriptor);

  uint64_t Pages_per_chunk() const { return pages_per_chunk_; }
  uint64_t Total_pages() const { return total_pages_; }
  uint32_t Shard_count() const { return static_cast<uint32_t>(shards_.size()); }
  // Buckets of all shards.
  uint64_t Hashtable_size() const;

  // Debug aids: a list of every shard from its head to standard output, and
  // a check of the hash chains.  Check_invariants walks everything (tests).
  void Debug_print(Dlist_type_t list);
  void Debug_check_hashtable();
  void Check_invariants();

 private:
  struct alignas(64) Shard {  // a shard never shares a cache line with another
    platform::Adaptive_mutex mu;
    std::vector<Hlist> hashtable;
    int64_t hashtable_count = 0;
    Dlist_anchor pin_list;
    Dlist_anchor lru_list;
    Dlist_anchor free_list;
    uint64_t total = 0;
  };

  Page_cache_element& elem(bpos_t p) { return elements_[Bpos_chunk(p)][Bpos_index(p)]; }
  // Runs of 64 neighbouring pages of a file share a shard: a session that
  // walks a range of a B-tree mostly stays on one shard's mutex.  A file's
  // runs go round the shards in turn from a start its table id selects, so
  // each shard holds an equal share of a file (within one run): hashing
  // each run on its own left one shard of a 51 MB table with 512 of its
  // pages for 400 elements, and its pages were evicted and read again
  // while most of the cache stood empty.
  uint32_t shard_of_key(Tblid_t tblid, Page_no_t page_no) const {
    const uint64_t h = page_hashval(tblid, 0);
    return static_cast<uint32_t>(((h ^ (h >> 29)) + (page_no >> 6)) & (shards_.size() - 1));
  }
  Shard& home(const Page_cache_element& e) {
    return *shards_[(Bpos_chunk(e.pce_bpos) * pages_per_chunk_ + Bpos_index(e.pce_bpos)) % shards_.size()];
  }
  void build(uint64_t per_chunk, uint32_t shards);
  static Dlist_anchor& anchor(Shard& s, Dlist_type_t list);
  Page_cache_element* lookup(Shard& s, uint64_t h, Tblid_t tblid, Page_no_t page_no);
  void pin_found(Shard& s, Page_cache_element& e);
  // Under the shard's mutex: an element of its free list (refilled from its
  // LRU tail) pinned once, or null when every element of it is pinned.
  Page_cache_element* take_blank_element(Shard& s);
  void insert_head(Shard& s, Dlist_type_t list, Page_cache_element& e);
  void remove(Shard& s, Dlist_type_t list, Page_cache_element& e);
  void chain(Shard& s, Page_cache_element& e);
  void unchain(Shard& s, Page_cache_element& e);

  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<std::unique_ptr<Page_cache_element[]>> elements_;
  std::vector<std::unique_ptr<Page[]>> pages_;
  uint64_t pages_per_chunk_ = 0;
  uint64_t total_pages_ = 0;
};

template <class F>
void Gpage_cache::For_each_lru_element_locked(F&& f) {
  for (auto& s : shards_) {
    for (bpos_t p = s->lru_list.Next; p != 0;) {
      Page_cache_element& e = elem(p);
      p = e.pce_enlistment.Next;
      f(&e);
    }
  }
}

// The corrupted-table error (message 1463, the free text): page `page_no`
// of td's file cannot be used, for the reason `why`.  Severity 100: the
// statement ends, the session and the server go on.
quarn::Err Corrupted_table_error(const quarn::Tabledef& td, Page_no_t page_no, const std::string& why);
// The same message number for a file that could not be opened for want of
// a descriptor (category 13, resource): nothing is wrong with the file.
quarn::Err Table_file_unopened_error(const quarn::Tabledef& td, const std::string& why);

// The check of the records of a leaf or node page image just read from
// td's file: "" when every record is one the B-tree could have written,
// else the fault.  The record layouts belong to the B-tree, which installs
// its check at start-up; until then the read cache checks the page image
// alone.
using Page_records_check_t = std::string (*)(const Page& page, const quarn::Tabledef& td);
void Set_page_records_check(Page_records_check_t check);

// The process-wide read cache, made at start-up and never freed.
extern Gpage_cache& GPAGE_CACHE;
// The size of GPAGE_CACHE, set by its Init.
extern uint64_t GPC_NUMBER_OF_PAGES_PER_CHUNK;
extern uint64_t GPC_TOTAL_NUMBER_OF_PAGES;

}  // namespace cache
