// The private write cache of a session: its uncommitted page versions, the
// pools that hold them, the zone page allocator that works through them, and
// COMMIT and ROLLBACK.
//
// Page versions of one key (table id, page no):
//   PUBLIC      the committed page, in the shared read cache (GPAGE_CACHE)
//   TRANSITORY  the page as this session's finished statements left it
//   DRAFT       the page as the running statement is changing it
// Readers see TRANSITORY, else PUBLIC; writers see DRAFT, else TRANSITORY,
// else PUBLIC, and write only into a pinned, dirty DRAFT.
//
// Invariants (asserted):
//  1. Every element is on exactly one of the pin, LRU, SLIM and free lists
//     (except while it moves); their counts add up to the element total.
//  2. Pin and LRU elements hold a page buffer; SLIM and free elements hold
//     none; a SLIM element is clean and has a journal slot.
//  3. Every page buffer is held by one pin or LRU element or by one hanger
//     of the blank list.
//  4. The hash table, and the per-table lists, hold exactly the pin, LRU and
//     SLIM elements; the map has one entry per table with elements.
//  5. Every DRAFT element is on the draft list and nothing else is; no
//     element is PUBLIC; for a key at most one DRAFT and one TRANSITORY.
//  6. A page of a permanent table reaches its table file only through
//     COMMIT: first into a journal slot, then (after the READY header is on
//     disk) into the file.
//
// Element states (functions):
//   FREED --retrieve_new_blank_DRAFT_element_from_free_list_and_pin_it-->
//     DRAFT pinned dirty
//   pinned --unpin0 (last pin)--> LRU --pin_element--> pinned
//   LRU --refill_blank_ppages_list (flush when dirty)--> SLIM
//   SLIM --pin_element (read back from the slot)--> pinned, clean
//   DRAFT --Transform_all_DRAFT_elements_to_TRANSITORY--> TRANSITORY
//   DRAFT/TRANSITORY unpinned --discard_*_element--> FREED
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "cache/filebag.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/page.h"
#include "cache/pce.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace cache {

struct Ppage_hanger {
  bpos_t pph_bpos = 0;
  Dlist pph_dlist;
  bpos_t pph_ppage_bpos = 0;
};

enum Hanger_dlist_type_t : uint8_t {
  HANGER_WITH_BLANK_PPAGE = 1,
  HANGER_WITH_NO_PPAGE = 2,
};

enum Zone_fullness_info_t : uint8_t {
  ZONE_FULLNESS_UNCHANGED = 1,
  ZONE_FULLNESS_BECOMES_FULL = 2,
  ZONE_FULLNESS_BECOMES_NOT_FULL = 4,
};

// How a new page buffer is handed out.  BLANK_CLEARED: zeroed whole.
// BLANK_WRITTEN_WHOLE: zeroed only from TUPLE_ROOM on (the trailer and the
// offset entry of tuple 0), the rest left with the bytes of an earlier page,
// possibly of another table; only for a writer that sets every byte below
// TUPLE_ROOM itself (its tuples, the free gap, its offset entries) while
// it holds the pin it got with the page, before anything may read it.
enum Blank_t : uint8_t {
  BLANK_CLEARED = 0,
  BLANK_WRITTEN_WHOLE = 1,
};

// The limits of every write cache, set once at start-up.
extern uint64_t WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT;         // default 2560 pages
extern uint64_t WPC_ELEMENT_ARRAY_SIZE_TOTAL_MAX_SOFT_LIMIT;  // default 64,000,000
// Computes both limits from server parameters 15 (write cache memory, MB)
// and 16 (modification limit, MB), which the caller reads from the
// catalogue, and logs the page limit.
void Init_wcache_limits(int64_t server_wcache_memory_max_mb, int64_t server_wcache_modif_max_mb);

// ---- Bit-level functions of the zone allocator ----
void Zone_bitmap_set_bit(std::span<uint8_t> bitmap, uint64_t n, bool flag);
int zone_scan_forwards_for_clear_bit_in_single_byte(uint8_t byte, int from);
int zone_scan_backwards_for_clear_bit_in_single_byte(uint8_t byte, int from);
int64_t zone_bitmap_scan_forwards_for_clear_bit(std::span<const uint8_t> bitmap, uint64_t from);
int64_t zone_bitmap_scan_backwards_for_clear_bit(std::span<const uint8_t> bitmap, uint64_t from);
// Zone-allocator page: nearest free page of this zone at/after (before) the
// hint, or -1.
int64_t zone_search_for_free_page_scan_forwards(const Page& zp, Page_no_t hint);
int64_t zone_search_for_free_page_scan_backwards(const Page& zp, Page_no_t hint);
Zone_fullness_info_t zone_bitmap_set_bit_for_page_no(Page& zp, Page_no_t page_no, bool flag);
// Table-info page: the root bitmap.
bool zone_rootbitmap_get_bit_for_zone_no(const Page& ip, Zone_no_t z);
void zone_rootbitmap_set_bit_for_zone_no(Page& ip, Zone_no_t z, bool flag);
int64_t zone_rootbitmap_scan_backwards_for_zone_with_free_page_before(const Page& ip, Zone_no_t z);
int64_t zone_rootbitmap_scan_forwards_for_zone_with_free_page_after(const Page& ip, Zone_no_t z);

// Test builds only: COMMIT calls this hook with each step number (1 .. 13;
// 20 once its number is taken; a deferred commit 21 and 22 in
// Finish_commit_flush, and its copy 23 after its first page) before it runs
// the step.  The crash tests stop the process there.
using Commit_step_hook_t = void (*)(int step);
void Set_commit_step_hook(Commit_step_hook_t hook);
// Whether this build calls the hook.
bool Commit_step_hooks_compiled();

// The most pages a commit keeps in memory for a deferred flush.
inline constexpr uint64_t DEFERRED_COMMIT_MAX_PAGES = 256;

// The copy of a deferred commit's images (commit.cpp).
void Copy_images_to_table_files(Commit_ticket& t);

class Wcache : public quarn::IWcache {
 public:
  // A new, empty write cache whose permanent pages go through `journal`
  // (the worker's, held by the session).  `gpc` is the read cache
  // (GPAGE_CACHE outside tests).
  explicit Wcache(Journal* journal, Gpage_cache& gpc = GPAGE_CACHE);
  ~Wcache() override;
  Wcache(const Wcache&) = delete;
  Wcache& operator=(const Wcache&) = delete;

  // ---- Page versions ----
  using Fetch_result = std::pair<Page_cache_element*, quarn::Err>;
  Fetch_result Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(const quarn::Tabledef& td, Page_no_t page_no);
  Fetch_result Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(const quarn::Tabledef& td) {
    return Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, INFO_PAGE_NO);
  }
  Fetch_result Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(const quarn::Tabledef& td, Page_no_t page_no);
  Fetch_result Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_info_and_pin_it(const quarn::Tabledef& td) {
    return Fetch_DRAFT_or_TRANSITORY_or_PUBLIC_page_and_pin_it(td, INFO_PAGE_NO);
  }
  // A pinned dirty DRAFT of the page (a copy of the writer's view when
  // there is no DRAFT yet).  The error is the read cache's.
  Fetch_result Require_DRAFT_page_and_pin_it(const quarn::Tabledef& td, Page_no_t page_no);
  Fetch_result Require_DRAFT_page_info_and_pin_it(const quarn::Tabledef& td) {
    return Require_DRAFT_page_and_pin_it(td, INFO_PAGE_NO);
  }
  // Moves the caller's pin on any version of the page to its dirty DRAFT.
  Fetch_result DRAFTIFY_pinned_page(const quarn::Tabledef& td, Page_cache_element* pce);
  // A new zeroed DRAFT page with its trailer, pinned (for BLANK_WRITTEN_WHOLE,
  // see Blank_t: zeroed only from TUPLE_ROOM on).
  Page_cache_element* Fetch_BLANK_DRAFT_page_with_page_no_and_pin_it(const quarn::Tabledef& td, Pg_type_t type,
                                                                      Page_no_t page_no,
                                                                      Blank_t how = BLANK_CLEARED);
  Page_cache_element* Unpin(Page_cache_element* pce);
  // Gives back the read-cache pins still held: those of a statement that an
  // allocation failed in, which never reached its Unpin calls.
  void Release_public_pins();
  const Page* Ppage(const Page_cache_element* pce);
  Page* Ppage_DRAFT_for_write(Page_cache_element* pce);
  const Page* ppage_for_debug(const Page_cache_element* pce);
  quarn::Err Check_error() const { return wpc_error; }

  void Transform_all_DRAFT_elements_to_TRANSITORY();
  void Transform_all_DRAFT_elements_to_TRANSITORY_for_group_or_sort_table(Tblid_t tblid);
  void Discard_all_TRANSITORY_elements_for_group_or_sort_table(Tblid_t tblid);
  void Discard_all_TRANSITORY_elements_and_pages_from_wcache(Tblid_t tblid, uint64_t first_page_no);
  quarn::Err Create_flashtables(quarn::Temptable_bag* bag);
  void Remove_all_temporary_tables_elements(quarn::Temptable_bag* bag);
  // Closes the flash journal and detaches it: the next page of a temporary
  // table that needs a slot makes a new one.
  void Close_flashjournal();

  // ---- Zone page allocator ----
  quarn::Err Create_info_page_and_first_zone_allocator(const quarn::Tabledef& td);
  Page_cache_element* Get_clean_new_DRAFT_info_page(const quarn::Tabledef& td);
  Fetch_result Fetch_BLANK_DRAFT_page_and_pin_it(const quarn::Tabledef& td, Pg_type_t type, Page_no_t hint,
                                                 Blank_t how = BLANK_CLEARED);
  quarn::Err Delete_DRAFT_element_and_page(const quarn::Tabledef& td, Page_no_t page_no);
  // (page no or -1, the table-info element now carrying the caller's pin,
  // error of the read cache)
  struct Nearest_t {
    int64_t page_no;
    Page_cache_element* info;
    quarn::Err err;
  };
  Nearest_t zone_get_nearest_free_page_no(Page_cache_element* info, const quarn::Tabledef& td, Page_no_t hint);
  Fetch_result allocate_BLANK_DRAFT_ZONE_ALLOCATOR_page(Page_cache_element* info, const quarn::Tabledef& td);

  // ---- COMMIT and ROLLBACK ----
  void COMMIT();
  // COMMIT up to the READY header, not flushed: the images are published
  // and the flush, the copy and the rest wait for Finish_commit (journal.h),
  // which the session calls once it has given its locks back.  A commit of
  // pages evicted to the journal, or of more than DEFERRED_COMMIT_MAX_PAGES,
  // runs whole here.  True when deferred.
  bool COMMIT_before_flush();
  void ROLLBACK();

  // ---- Pools (internal, public for the allocator and the tests) ----
  Page_cache_element* retrieve_new_blank_DRAFT_element_from_free_list_and_pin_it(Tblid_t tblid,
                                                                               Blank_t how = BLANK_CLEARED);
  Page_cache_element* get_page_cache_element_from_free_list_with_blank_ppage_attached(Blank_t how = BLANK_CLEARED);
  bpos_t get_blank_ppage(Blank_t how = BLANK_CLEARED);
  void release_ppage_from_element(Page_cache_element& e);
  void refill_blank_ppages_list();
  Page_cache_element* unpin0(Page_cache_element* pce);
  void discard_TRANSITORY_element(Page_cache_element& e);
  void discard_DRAFT_element(Page_cache_element& e);
  void free_discarded_element(Page_cache_element& e);
  Page_cache_element* element_version_exists_in_wcache(Tblid_t tblid, Page_no_t page_no, Version_t v);
  bool element_exists_in_wcache(Tblid_t tblid, Page_no_t page_no);
  Journal& get_journal_for(Tblid_t tblid);
  // Makes the flash journal unless it is there; false, with the statement's
  // resource error recorded, when no descriptor can be had for it.
  bool make_flashjournal();
  void flush_ppage_to_logfile(Page_cache_element& e);
  void read_ppage_from_logfile(Page_cache_element& e);
  void read_ppage_from_logfile_into_buffer(Page_cache_element& e, Page& page);
  void erase_logpage_in_logfile(Tblid_t tblid, Logpage_no_t slot);

  // ---- Accessors ----
  void Set_last_rowcount(int64_t n) override { Wpc_last_rowcount = n; }
  Filebag& Get_filebag() { return *wpc_filebag; }
  int Permanent_tables_count() const { return wpc_permanent_tables_count; }
  int Temporary_tables_count() const { return wpc_temporary_tables_count; }
  Journal* Flashjournal() { return wpc_flashjournal.get(); }
  Journal* Worker_journal() { return wpc_journal; }
  // Tests: the bytes below TUPLE_ROOM of every BLANK_WRITTEN_WHOLE buffer
  // are set to `fill` (an earlier page's stale bytes), or the buffer is
  // cleared whole as for BLANK_CLEARED (BLANK_FILL_CLEARED); -1: as
  // in service, left as they are.
  static constexpr int BLANK_FILL_CLEARED = -2;
  void Set_blank_fill_for_testing(int fill) { wpc_blank_fill_for_testing = fill; }
  // Tests: smaller limits (before the first page).
  void Set_limits_for_testing(uint64_t ppage_max, uint64_t element_soft_max) {
    wpc_ppage_array_size_total_max_limit = ppage_max;
    wpc_element_array_size_total_max_soft_limit = element_soft_max;
  }
  struct Counts_t {
    uint64_t pin, lru, slim, free, draft, blank, spare, elements, ppages, hangers, buckets;
    int64_t hashed;
  };
  Counts_t Counts() const;
  // Walks every list and bucket and checks the counts (tests).
  void Debug_check_lists_count();
  void Debug_check_hashtable() { Debug_check_lists_count(); }
  // Debug aids: a list from its head, one element, the open table files.
  std::string Debug_print_string(Dlist_type_t list);
  void Debug_print(Dlist_type_t list);
  std::string Debug_elem_string(Page_cache_element* e);
  void Debug_print_filebag();
  // Elements of a table (0 when it has none).
  uint64_t Table_element_count(Tblid_t tblid) const;

  bool Wpc_last_identity_exists = false;
  int64_t Wpc_last_identity = 0;
  int64_t Wpc_last_rowcount = 0;

 private:
  Page_cache_element& elem(bpos_t p) { return wpc_element_array[Bpos_chunk(p)][Bpos_index(p)]; }
  Ppage_hanger& hanger(bpos_t p) { return wpc_hangers_array[Bpos_chunk(p)][Bpos_index(p)]; }
  Page& w_ppage_at(bpos_t p) { return wpc_ppage_array[Bpos_chunk(p)][Bpos_index(p)]; }
  Page& w_ppage(Page_cache_element& e);
  Dlist_anchor& anchor(Dlist_type_t list);
  Dlist_anchor& hanger_anchor(Hanger_dlist_type_t list);
  void insert_first(Dlist_type_t list, Page_cache_element& e);
  void insert_last(Dlist_type_t list, Page_cache_element& e);
  void remove(Dlist_type_t list, Page_cache_element& e);
  Page_cache_element* pop_last(Dlist_type_t list);
  void insert_first_in_hashtable(Page_cache_element& e);
  void remove_from_hashtable(Page_cache_element& e);
  void resize_hashtable(uint64_t n);
  void insert_first_in_same_tblid_maplist(Page_cache_element& e);
  void remove_from_same_tblid_maplist(Page_cache_element& e);
  void insert_first_in_draft_list(Page_cache_element& e);
  void remove_from_draft_list(Page_cache_element& e);
  Page_cache_element* pop_last_from_draft_list();
  void hanger_insert_first(Hanger_dlist_type_t list, Ppage_hanger& h);
  Ppage_hanger* hanger_pop_last(Hanger_dlist_type_t list);
  void enlarge_element_array_and_hashtable();
  void enlarge_hangers_array();
  void enlarge_ppage_array(uint64_t limit);
  Ppage_hanger& get_hanger_with_no_ppage();
  void pin_element(Page_cache_element& e);
  // The read cache's page, pinned and recorded (Release_public_pins).
  Fetch_result fetch_public(const quarn::Tabledef& td, Page_no_t page_no);
  void chain_new_element(Page_cache_element& e, Tblid_t tblid, Page_no_t page_no);
  // Sum of the per-table counts of the temporary tables.
  uint64_t temporary_elements_count() const;
  void check_statement_ended();
  void check_accounting(uint64_t* temp_elements);
  void check_final(uint64_t temp_elements);
  bool commit(bool defer);
  // The read-cache shards (Gpage_cache::Shard_bit) of the pages of `tables`.
  uint32_t read_cache_shards_of(const std::vector<Tlist_anchor*>& tables);

  std::vector<Hlist> wpc_hashtable;
  uint64_t wpc_hashtable_size = 0;
  int64_t wpc_hashtable_count = 0;
  uint64_t wpc_element_array_size_first_chunk = 64;
  uint64_t wpc_element_array_size_total_max_soft_limit;
  std::vector<std::unique_ptr<Page_cache_element[]>> wpc_element_array;
  uint64_t wpc_element_array_size_total = 0;
  Dlist_anchor wpc_pin_list, wpc_lru_list, wpc_slim_list, wpc_free_list;
  Rlist_anchor wpc_draft_list;
  std::map<Tblid_t, std::unique_ptr<Tlist_anchor>> wpc_same_tblid_map;
  uint64_t wpc_hangers_array_size_first_chunk = 20;
  std::vector<std::unique_ptr<Ppage_hanger[]>> wpc_hangers_array;
  std::vector<uint64_t> wpc_hangers_chunk_sizes;
  uint64_t wpc_hangers_array_size_total = 0;
  Dlist_anchor wpc_hangers_with_blank_ppage, wpc_hangers_with_no_ppage;
  uint64_t wpc_ppage_array_size_first_chunk = 20;
  int wpc_blank_fill_for_testing = -1;
  uint64_t wpc_ppage_array_size_total_max_limit;
  // A chunk of page buffers: from the C allocator, or (from 2 MB up) page
  // memory of the process-wide pool, which the next large statement's
  // write cache finds in place (bytes: the pool's size of it; 0: malloc).
  struct Ppage_chunk_free {
    size_t bytes = 0;
    void operator()(Page* p) const;
  };
  std::vector<std::unique_ptr<Page[], Ppage_chunk_free>> wpc_ppage_array;
  uint64_t wpc_ppage_array_size_total = 0;
  std::unique_ptr<Filebag> wpc_filebag;
  Journal* wpc_journal;
  Journal_ref wpc_flashjournal;
  int wpc_permanent_tables_count = 0;
  int wpc_temporary_tables_count = 0;
  // Set when the flash journal was closed while temporary pages were still
  // here: their slots lie in the closed file and must never be read back.
  bool wpc_flash_slots_lost = false;
  quarn::Err wpc_error;
  // Each pin this write cache holds on a read-cache element, once per pin:
  // its room is made before the pin, so a pin is never left unrecorded.
  std::vector<Page_cache_element*> wpc_public_pins;
  Gpage_cache& gpc_;
};

}  // namespace cache
