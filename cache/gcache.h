// The shared read cache: one process-wide cache of committed (PUBLIC) pages
// of the table files, GPAGE_CACHE.
//
// A page is loaded from its table file on the first request, stays while it
// is pinned, then waits on the LRU list (most recently unpinned at the
// head) until its element is needed.  Nothing writes into a PUBLIC page once
// it is loaded; COMMIT drops stale copies (under gpc_mutex) before it writes
// the table files.
//
// Invariants (asserted):
//  1. Every element is on exactly one of the free, LRU and pin lists, and
//     their counts add up to the total number of pages.
//  2. An element is chained in the hash table exactly when it is on the pin
//     or LRU list; at most one element per key (tblid, page no).
//  3. Elements on the pin and LRU lists are PUBLIC; free elements have key 0
//     and version PCE_FREED.
//  4. An element and its page buffer are paired for life (same position).
//  5. gpc_mutex (a Spin_mutex: its critical sections are a lookup and a
//     list move) is never held during disk I/O; a page read outside it is
//     checked again under it, so two sessions missing the same page end up
//     with one element.
//  6. A pinned element is never evicted: when every element is pinned, a
//     fetch answers a resource error instead of waiting or evicting.
//
// Element life: free -> pinned (loaded) -> LRU (last unpin) -> pinned (hit)
// or free (evicted by take_blank_element, or dropped by COMMIT through
// discard_lru_element*).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "cache/filebag.h"
#include "cache/page.h"
#include "cache/pce.h"
#include "cache/spin_mutex.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace cache {

inline constexpr int GPC_CHUNKS = 8;
inline constexpr uint64_t GPC_MIN_PAGES = 1000;
inline constexpr int GPC_EVICTION_BATCH = 50;

class Gpage_cache {
 public:
  Gpage_cache() = default;
  Gpage_cache(const Gpage_cache&) = delete;
  Gpage_cache& operator=(const Gpage_cache&) = delete;

  // Builds the cache once: size_bytes / 131072 pages per chunk, eight
  // chunks, at least 1000 pages in all (logged when raised).
  void Init(uint64_t size_bytes);
  // Tests only: exactly 8 x pages_per_chunk pages, below the floor too.
  void Init_for_testing(uint64_t pages_per_chunk);

  // The pinned PUBLIC element of page `page_no` of td's file, read through
  // the session's filebag on a miss.  Errors: 1458 (resource) when every
  // element is pinned; a corrupted-table error when the image read from the
  // file fails its check.  A failed read of the file is fatal.
  std::pair<Page_cache_element*, quarn::Err> fetch_PUBLIC_page_and_pin_it(Filebag& fb,
                                                                          const quarn::Tabledef& td,
                                                                          Page_no_t page_no);
  // Releases one pin; returns null, which callers store over their pointer.
  Page_cache_element* unpin0(Page_cache_element* pce);
  // The page of a pinned PUBLIC element; no lock: it cannot move or change.
  const Page* g_ppage(const Page_cache_element* pce) const;

  // COMMIT's tools, called with gpc_mutex held.
  void discard_lru_element(Page_cache_element* pce);
  void discard_lru_element_if_exists(Tblid_t tblid, Page_no_t page_no);
  Spin_mutex& gpc_mutex() { return mutex_; }
  const Dlist_anchor& gpc_lru_list() const { return lru_list_; }
  Page_cache_element* element(bpos_t p);

  // (pinned, LRU, free), read under the mutex.
  std::tuple<uint64_t, uint64_t, uint64_t> Lists_count();

  // Reads page `page_no` of td's file into `page` (fatal on failure).
  static void read_ppage_from_disk(Page& page, const quarn::Tabledef& td, Page_no_t page_no, Filebag& fb);

  uint64_t Pages_per_chunk() const { return pages_per_chunk_; }
  uint64_t Total_pages() const { return total_pages_; }
  uint64_t Hashtable_size() const { return hashtable_.size(); }

  // Debug aids: a list from its head to standard output, and a check of the
  // hash chains.  Check_invariants walks everything (tests).
  void Debug_print(Dlist_type_t list);
  void Debug_check_hashtable();
  void Check_invariants();

 private:
  Page_cache_element& elem(bpos_t p) {
    return elements_[Bpos_chunk(p)][Bpos_index(p)];
  }
  Dlist_anchor& anchor(Dlist_type_t list);
  Page_cache_element* lookup(uint64_t h, Tblid_t tblid, Page_no_t page_no);
  void pin_found(Page_cache_element& e);
  // Under the mutex: an element from the free list (refilled from the LRU
  // tail) pinned once, or null when every element is pinned.
  Page_cache_element* take_blank_element();
  void build(uint64_t per_chunk);

  void insert_head(Dlist_type_t list, Page_cache_element& e);
  void remove(Dlist_type_t list, Page_cache_element& e);
  void chain(Page_cache_element& e);
  void unchain(Page_cache_element& e);

  Spin_mutex mutex_;  // gpc_mutex
  std::vector<Hlist> hashtable_;
  int64_t hashtable_count_ = 0;
  Dlist_anchor pin_list_;
  Dlist_anchor lru_list_;
  Dlist_anchor free_list_;
  std::vector<std::unique_ptr<Page_cache_element[]>> elements_;
  std::vector<std::unique_ptr<Page[]>> pages_;
  uint64_t pages_per_chunk_ = 0;
  uint64_t total_pages_ = 0;
};

// The process-wide read cache, made at start-up and never freed.
extern Gpage_cache& GPAGE_CACHE;
// The size of GPAGE_CACHE, set by its Init.
extern uint64_t GPC_NUMBER_OF_PAGES_PER_CHUNK;
extern uint64_t GPC_TOTAL_NUMBER_OF_PAGES;

}  // namespace cache
