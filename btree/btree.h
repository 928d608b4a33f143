// B+-trees of table and index pages: search, insertion with page split,
// deletion with unlinking of empty pages, replacement in place, and the row
// checks and numbering (ROWID, IDENTITY) that precede an insert into a table.
//
// Shape of a tree (every page through the session's write cache):
//  1. The table-info page (page 1) names the root; root 0 is the empty tree.
//  2. Leaves (depth 0) hold whole records in ascending native-key order;
//     nodes (depth d >= 1) hold entries (key fields of the child's first row
//     as they stood when the entry was made, then the 8-byte child page
//     number) and a bottom target for keys below entry 0.
//  3. Every level is a doubly linked chain in key order (BOT ... EOT).
//  4. No leaf is ever empty; a node may keep only its bottom target, the
//     root never stays so.
//  5. The table-info page counts the leaf tuples and the leaf pages.
//  6. A native key occurs at most once (1462 on a duplicate).
//
// Lookups read the TRANSITORY or PUBLIC view (the tables as the previous
// statement left them); writers take DRAFT copies.  Every fetch pins and is
// unpinned on every way out; callers keep (page no, record no) only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache/page.h"
#include "cache/wcache.h"
#include "data/record.h"
#include "data/slots.h"
#include "quarn/dataslot.h"
#include "quarn/error.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace data {
struct Header;
}  // namespace data

namespace btree {

using cache::Page;
using cache::Page_cache_element;
using cache::Page_no_t;
using cache::Wcache;
using quarn::Err;

inline void assert_(bool cond) { quarn::Assert(cond); }

// Tuple kinds of the key comparison.
inline constexpr int TUPLE_KIND_LEAF = 1;
inline constexpr int TUPLE_KIND_NODE = 2;
// The longest node entry a node page accepts, offsets and child number
// included.
inline constexpr size_t NODE_ENTRY_MAX_LENGTH = 1000;

// Three-way sort comparison of two values by their datatypes (NULL first).
int Comp_for_sort_XXX(const quarn::IDataslot& a, const quarn::IDataslot& b, const data::SYSCOLLATOR* c);

// The part common to every work area of one B-tree.
class Scratchpad {
 public:
  int64_t tblid = 0;
  quarn::Row node_entry_FLASH;
  std::vector<const data::SYSCOLLATOR*> node_syscollators;
  std::optional<std::unordered_map<uint16_t, int>> base_seqno_to_coldefs_pos_map;

  // Position in a row of td's layout of the column with this base seqno.
  int base_seqno_to_coldefs_pos(bool is_index, uint16_t base_seqno) const;

  // <0, 0, >0: the row's key against the tuple's (kind 1 leaf, 2 node).
  int compare_leaf_row_native_key_with_tuple_for_sort(const quarn::Tabledef& td, const quarn::Row& row,
                                                      std::string_view tuple, int tuple_kind);
  // (index of the last tuple <= row, or -1; whether it is equal).
  std::pair<int, bool> lookup_row_in_leaf_page(const Page& leaf, const quarn::Tabledef& td, const quarn::Row& row);
  // (entry index or -1, child page no).
  std::pair<int, Page_no_t> find_target_page_no_in_node_page_for_row_lookup(const Page& node,
                                                                           const quarn::Tabledef& td,
                                                                           const quarn::Row& row);
  // Rows in base-table layout (indexed by base seqno).
  bool Equality_leaf_rows_native_key_for_sort(const quarn::Tabledef& td, const quarn::Row& a, const quarn::Row& b);

 protected:
  Err build(const quarn::Tabledef& td);

 private:
  data::Slot_store store_;
  std::vector<std::unique_ptr<data::SYSCOLLATOR>> collators_;
  // Per key column: an integer type, compared straight from the stored
  // bytes without decoding into a slot.
  std::vector<uint8_t> int_key_;

 protected:
  // While a lookup walks, the integer key values of its key row, read once
  // (null: none hoisted; NULL keys are (true, 0)).
  const quarn::Row* hoisted_row_ = nullptr;
  std::vector<std::pair<bool, int64_t>> hoisted_;
  // Set with hoisted_row_ when every key column was hoisted: the page
  // searches then compare integers only, field by field (hoisted_field_
  // holds each key column's field in a leaf record).
  bool all_keys_hoisted_ = false;
  std::vector<uint16_t> hoisted_field_;
  void hoist_int_keys(const quarn::Tabledef& td, const quarn::Row& row);
  // Hoists the key row's integer keys for one operation that keeps the
  // row's values as they are, and forgets them when it goes.
  struct Hoist_guard {
    Scratchpad& sp;
    Hoist_guard(Scratchpad& s, const quarn::Tabledef& td, const quarn::Row& row) : sp(s) { sp.hoist_int_keys(td, row); }
    ~Hoist_guard() { sp.hoisted_row_ = nullptr; }
    Hoist_guard(const Hoist_guard&) = delete;
    Hoist_guard& operator=(const Hoist_guard&) = delete;
  };

 private:
  // The hoisted key against tuple t of a page (kind 1 leaf, 2 node); t is
  // below the page's tuple count, whose offsets lie inside the page.
  int compare_hoisted_int_keys_with_page_tuple(const Page& page, int t, int tuple_kind) const;
};

// Child page number of entry i, or the bottom target for -1.
Page_no_t Target_page_no_in_node(const Page& node, int i);

// ---- Damaged files ----
// A table file is outside input: what a walk reads of it is checked before
// it is trusted, and a fault is td's corrupted-table error (the statement
// ends, the server goes on).

// The records of a leaf page (td's columns) or a node page (td's key
// columns, then the 8-byte child page number): "" or the first fault.
std::string Check_page_records(const Page& page, const quarn::Tabledef& td);
// Installs Check_page_records in the read cache, which runs it on every
// leaf and node page it reads from a file.  Called once at start-up.
void Init_btree();
// A page reached by a walk: a leaf with records (depth 0) or a node (depth
// 1 or more), of exactly `depth` when depth >= 0 (-1: the root, any depth).
// A child of a node of depth d is asked for depth d - 1, so a node pointer
// that loops or climbs fails at once and a descent never runs past the
// tree's height.  The fault's text ("" when none), or td's error.
std::string Tree_page_fault(const Page& page, int depth);
Err Check_tree_page(const quarn::Tabledef& td, const Page& page, int depth);
// The leaf reached from leaf `from` by its next link: a leaf with records
// whose previous link names `from`.
std::string Next_leaf_fault(Page_no_t from, const Page& next);
Err Check_next_leaf(const quarn::Tabledef& td, Page_no_t from, const Page& next);
// The table-info page against td: it describes td's columns (base seqnos,
// datatypes, NUMERIC precisions) and native key (columns, collations)
// exactly as a new file of td is formatted.  "" or the first difference.
std::string Info_page_fault(const Page& info, const quarn::Tabledef& td);
// The most leaves a chain can hold: the pages of the file's zones, from its
// table-info page.  A walk along a level that takes more steps is in a loop.
uint64_t Chain_step_bound(const Page& info);
Err Chain_too_long_error(const quarn::Tabledef& td, Page_no_t page_no, uint64_t steps);

// ---- A whole tree file ----
// The pages of one B-tree's file by number, for Check_tree_file.
class Tree_file {
 public:
  virtual ~Tree_file() = default;
  // The file's length in pages.
  virtual uint64_t Page_count() const = 0;
  // The image stored at the page (below Page_count), or why it cannot be
  // read.
  virtual std::string Read(Page_no_t page_no, Page& out) = 0;
};

struct Tree_file_check {
  std::string fault;   // "page N: why", or "" when the file passed
  quarn::Err stopped;  // the error of `poll` that stopped the walk
  uint64_t rows = 0;   // the records of the leaves
};

// Every page of td's tree checked from its file as the reads and writes of
// the tree will rely on it, without writing anything (a file that is outside
// input, before it is taken in):
//  - each page read passes what the read cache checks (Check_page_image
//    against td.Td_tblid, Check_page_records against td's columns); page 0
//    is the first zone's allocator, page 1 the table-info page, which
//    describes td (Info_page_fault);
//  - from the root down, each child of a node is one level below it
//    (Tree_page_fault), no page is reached twice, the pages of each level,
//    in the order of the descent, make one chain from BOT to EOT, and each
//    page is in use in its zone's allocator;
//  - keys ascend along the leaves, and every key below a node entry lies
//    from the entry's key up to the next entry's (not included), so that a
//    lookup down the nodes finds every record;
//  - the leaves hold as many records and pages as the table-info page
//    counts (none under root 0), and a base table's next row id lies above
//    every row id stored;
//  - every record of a base table is a row its columns allow
//    (Row_constraint_fault).
// td's Td_tblid must be the one the pages carry.  `poll` (may be empty) is
// called every few hundred pages; an error from it stops the walk.
// `each_record` (may be empty) is given every leaf record, in key order,
// once its page has passed.
Tree_file_check Check_tree_file(const quarn::Tabledef& td, Tree_file& file, const std::function<Err()>& poll,
                                const std::function<void(std::string_view record)>& each_record = {});

// ---- An index against its table ----
// The record that the index holds for a row of its table: the fields of the
// index's columns, taken from the base-table record by their base seqnos,
// under a header of their own.  The base record must have passed
// Check_page_records.
void Index_record_of_base_record(std::string& out, const quarn::Tabledef& index, std::string_view base_record);

// Whether an index holds the records of its table's rows and nothing else,
// each once: the records made from the table's rows and the records the
// index holds, as two multisets, each the sum of keyed 64-bit hashes of its
// records.  The key is drawn anew for each check, so no file can be made to
// pass without the right records; two different multisets give the same sum
// with a chance of about 2^-64.
class Index_rows_check {
 public:
  explicit Index_rows_check(const quarn::Tabledef& index);
  void Add_base_record(std::string_view base_record);
  void Add_index_record(std::string_view index_record);
  bool Holds_the_rows() const { return made_ == held_; }

 private:
  const quarn::Tabledef* index_;
  uint64_t k0_, k1_;
  uint64_t made_ = 0, held_ = 0;
  std::string record_;
};

// The result of a lookup: found 1 or 0 (then page and record are 0), and
// the read cache's error when a page could not be fetched.
struct Lookup_t {
  int found = 0;
  Page_no_t page_no = 0;
  int rec_no = 0;
  Err err;
};

// A record of an index at its place, from which its table's row is
// looked up.
struct Index_entry {
  const quarn::Tabledef* index = nullptr;
  Page_no_t page_no = 0;
  int64_t rec_no = 0;
  std::string_view record;
};

class Selpad : public Scratchpad {
 public:
  friend std::pair<std::unique_ptr<Selpad>, Err> New_selpad(const quarn::Tabledef& td);
  // First record whose key is equal to or greater than the key row's; its
  // bytes also into `record` when given.
  Lookup_t Lookup_nk_starting_row_and_load_record_equal_or_greater(Wcache& wc, const quarn::Tabledef& td,
                                                                  const quarn::Row& key, quarn::Row& out,
                                                                  std::string* record = nullptr);
  // The base record with exactly that key.
  Lookup_t Walk_base_table_for_native_key_and_load_record(Wcache& wc, const quarn::Tabledef& td,
                                                          const quarn::Row& key, quarn::Row& out);
  // The same for the row that an index record names (key: the row's
  // native key, from the record): the row found must give that very
  // record (Index_record_of_base_record), else the record names another
  // row and the walk answers the index's corrupted-table error at the
  // record's place.
  Lookup_t Walk_base_table_for_index_entry_and_load_record(Wcache& wc, const quarn::Tabledef& td,
                                                           const quarn::Row& key, quarn::Row& out,
                                                           const Index_entry& entry);
  // The same in the writer's view (DRAFT pages of the running statement).
  Lookup_t Walk_base_table_for_native_key_and_load_record_for_grouptable(Wcache& wc, const quarn::Tabledef& td,
                                                                         const quarn::Row& key, quarn::Row& out);
  // The same, looked for only in page `page_no` (a page of this tree that
  // was a leaf when its position was taken, with no insert or delete in the
  // tree since): found there or not, without the walk from the root.  Not
  // found says nothing about the rest of the tree.
  Lookup_t Look_in_leaf_for_grouptable(Wcache& wc, const quarn::Tabledef& td, Page_no_t page_no,
                                       const quarn::Row& key, quarn::Row& out);

 private:
  Lookup_t walk(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& key, quarn::Row& out, bool draft_view,
                bool exact, std::string* record = nullptr, const Index_entry* entry = nullptr);
};
std::pair<std::unique_ptr<Selpad>, Err> New_selpad(const quarn::Tabledef& td);

// The checks of a walk along the leaves of one tree, step by step: each
// next leaf must name the leaf before as its previous one, begin with a
// key above the last key of the leaf before (keys grow along the chain, so
// a loop, however well linked, fails where it closes), and the steps stay
// within the file's pages.  One per walk; Restart for each pass.
class Chain_check {
 public:
  void Restart() { steps_ = 0; }
  // Leaf `next` reached from leaf `from` by its next link (the first step
  // of a pass reads the bound from the table-info page through wc).
  Err Step(Wcache& wc, const quarn::Tabledef& td, const Page& from, const Page& next);

 private:
  std::unique_ptr<Selpad> pad_;
  quarn::Row key_;
  data::Slot_store store_;
  int64_t tblid_ = 0;
  uint64_t steps_ = 0;
  uint64_t bound_ = 0;
};

// A scratch copy of a page's tuples plus new ones, for a split.
struct Page_buffer {
  std::string buff;
  std::vector<int> offset_list;

  void reset() {
    buff.clear();
    offset_list.assign(1, 0);
  }
  int count() const { return static_cast<int>(offset_list.size()) - 1; }
  int consumed_room_by_tuples(int start, int end) const;
  int append_all_tuples_from_page(const Page& page);
  void insert_one_tuple(int pos, std::string_view tuple);
  void copy_tuples_to_page(Page& page, int start, int end) const;
  std::string_view tuple(int i) const {
    return std::string_view(buff).substr(static_cast<size_t>(offset_list[i]),
                                         static_cast<size_t>(offset_list[i + 1] - offset_list[i]));
  }
  int try_to_find_half_consumed_room_splitting_index() const;
  std::pair<int, int> split_leaf(int p) const;
  int split_node() const;
};

class Inspad : public Scratchpad {
 public:
  friend std::pair<std::unique_ptr<Inspad>, Err> New_inspad(const quarn::Tabledef& td,
                                                            const quarn::Object_qname_t& qname);
  quarn::Object_qname_t table_qname;
  std::string tuple_to_insert;
  Page_buffer pagebuff;
  std::string child_node_entry_1, child_node_entry_2;
  int page_depth = 0;
  Err sql_error;
  int new_leaf_pages_count = 0;

  // Inserts one checked and numbered row (an index row for an index).
  // Limits are checked before a page changes: an insert that fails leaves
  // the tree as it was (1460, 1461, 1462).
  Err Insert_row_into_table(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row);
  // Rows in ascending key order (descending when `descending`), none of
  // whose keys is in the tree, merged into it by building the tree anew
  // (the groups a grouping pass moves in from memory): next(more) loads
  // each checked and numbered row into `row` (more false at the end).  The
  // old rows and the new go into new leaves filled one after the other in
  // that order, the node levels are built above them and the old pages are
  // freed as they are read, so that no row costs a walk or a split.  The
  // direction decides which leaves the write cache keeps when the tree
  // outgrows it: the last written, the first in key order after a
  // descending merge (those a scan in key order reads before the others).
  // Every page of the tree must be a DRAFT of the running statement (a
  // work table it builds).  The root and the counts of rows and leaves end
  // as row-by-row inserts would leave them, with fuller leaves.  After an
  // error the tree is unusable (the caller drops it).
  Err Merge_sorted_rows(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row, bool descending,
                        const std::function<Err(bool& more)>& next);
  // (1 replaced, 0 does not fit, error).  The new row keeps the old key.
  std::pair<int, Err> Replace_one_row_in_page_in_place(Wcache& wc, const quarn::Tabledef& td, Page_no_t page_no,
                                                       int rec_no, const quarn::Row& row);

  std::string qualified_name() const;

 private:
  data::Record_layout layout_;
  Err check_node_entry_max_length(const quarn::Tabledef& td);
  // Inserts below a pinned page: a leaf is made DRAFT and takes the row
  // (splitting when full), a node is walked down; `page` follows the pin.
  Err insert_below(Wcache& wc, Page_cache_element*& page, const quarn::Tabledef& td, const quarn::Row& row);
  Err walk_and_split(Wcache& wc, Page_cache_element*& node, const quarn::Tabledef& td, const quarn::Row& row);
  Err split_if_necessary_and_insert_row_in_leaf_page(Wcache& wc, Page_cache_element* leaf,
                                                     const quarn::Tabledef& td, const quarn::Row& row);
  Err split_if_necessary_and_insert_tuple_in_leaf_page(Wcache& wc, Page_cache_element* leaf,
                                                       const quarn::Tabledef& td, int p);
  Err split_if_necessary_and_insert_child_tuples_in_node_page(Wcache& wc, Page_cache_element* node,
                                                              const quarn::Tabledef& td, int q);
  void write_leaf_page_node_entry(std::string& buf, const quarn::Tabledef& td, const Page& leaf);
  // Pre-check: the node entries a split would send up from this leaf.
  size_t longest_possible_node_entry(const quarn::Tabledef& td, const Page& leaf) const;
};
std::pair<std::unique_ptr<Inspad>, Err> New_inspad(const quarn::Tabledef& td, const quarn::Object_qname_t& qname);

// 1 inserted, 0 no room.
int insert_one_tuple_to_page(Page& page, int p, std::string_view tuple);
// 1 replaced, 0 does not fit (page unchanged).
int replace_one_tuple_in_page_in_place(Page& page, int i, std::string_view tuple);
// True when the page is left empty (a leaf of one tuple is not touched).
bool delete_one_tuple_from_leaf_page(Page& page, int i);
bool delete_one_tuple_from_node_page(Page& page, int i);

class Inspad_bag {
 public:
  quarn::Object_qname_t table_qname;
  std::vector<std::unique_ptr<Inspad>> list;
  void Initialize(const quarn::Object_qname_t& qname, const quarn::GTabledef& gtd);
  std::pair<Inspad*, Err> Get_inspad(const quarn::Tabledef& td);
};

struct Node_item {
  Page_cache_element* elem_node = nullptr;
  int node_entry_index = -1;
};

class Delpad : public Scratchpad {
 public:
  friend std::pair<std::unique_ptr<Delpad>, Err> New_delpad(const quarn::Tabledef& td);
  std::vector<Node_item> node_list;
  std::vector<Page_no_t> deletion_list;
  // The leaf that the last deletion reached: where the key is, or would
  // be (0 when the tree was empty); the record it removed there, and its
  // number.
  Page_no_t leaf_page_no = 0;
  int leaf_record_no = 0;
  std::string removed_record;
  // (1 removed, 0 no such key; the read cache's error).
  std::pair<int, Err> Delete_row_from_table(Wcache& wc, const quarn::Tabledef& td, const quarn::Row& row);
};
std::pair<std::unique_ptr<Delpad>, Err> New_delpad(const quarn::Tabledef& td);

class Delpad_bag {
 public:
  std::vector<std::unique_ptr<Delpad>> list;
  std::string index_record;  // Delete_row's scratch
  void Initialize(const quarn::GTabledef& gtd);
  std::pair<Delpad*, Err> Get_delpad(const quarn::Tabledef& td);
};

struct Udpad_bag {
  Delpad_bag del;
  Inspad_bag ins;
  void Initialize(const quarn::Object_qname_t& qname, const quarn::GTabledef& gtd) {
    del.Initialize(gtd);
    ins.Initialize(qname, gtd);
  }
  std::pair<Delpad*, Err> Get_delpad(const quarn::Tabledef& td) { return del.Get_delpad(td); }
  std::pair<Inspad*, Err> Get_inspad(const quarn::Tabledef& td) { return ins.Get_inspad(td); }
};

// The index map to maintain: null means the table's whole Indexmap.
using Index_map = quarn::Name_map<quarn::Tabledef_ref>;

// (1 removed with its index rows, 0 absent; error).  Each index record
// removed must be the one the removed base record gives
// (Index_record_of_base_record): a row whose index holds no record for
// it, or a record that names a row holding other values (the row came
// from that record, through a covering index), is that index's
// corrupted-table error.  Every write keeps a table and its indexes
// together, so only a damaged file gets there; for a temporary table,
// whose pages never come from a file, it is a broken invariant.
std::pair<int, Err> Delete_row(Wcache& wc, Delpad_bag& bag, const quarn::GTabledef& gtd, const quarn::Row& row,
                               const Index_map* indexes);

// ---- Row pool ----
// Index rows share the base row's slots; their buffers come from a
// process-wide pool that several sessions use at once.  A Pooled_index_row
// holds one from its making to its end and gives it back on every way out
// (memory that runs out while it is in use loses nothing), and giving back
// never throws: with no room left in the pool the buffer is freed.
class Pooled_index_row {
 public:
  Pooled_index_row(const quarn::Tabledef& index, const quarn::Row& base_row);
  ~Pooled_index_row();
  Pooled_index_row(const Pooled_index_row&) = delete;
  Pooled_index_row& operator=(const Pooled_index_row&) = delete;
  quarn::Row& operator*() const { return *row_; }

 private:
  quarn::Row* row_ = nullptr;
};

// ---- Row checks and insertion into a table ----
// Whose row it is: a row of a user's statement sets what @@IDENTITY
// reports (the identity it got, or none for a table without IDENTITY); a
// row of a work table of the server's own (grouping, sorting) leaves it
// as the user's statements left it.
enum class Row_owner_t : uint8_t { USER, WORK_TABLE };
Err Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(Wcache& wc, const quarn::GTabledef& gtd,
                                                                          quarn::Row& row, bool identity_given,
                                                                          Row_owner_t owner = Row_owner_t::USER);
// For n rows about to enter a work table without IDENTITY (the groups a
// grouping pass moves into its table): advances the rowid counter past
// them at once and gives the first of their rowids, or -1 (nothing done)
// when the table has an IDENTITY column or the counter would run out
// within them; the rows then go through the check above one by one.
std::pair<int64_t, Err> Reserve_rowids(Wcache& wc, const quarn::GTabledef& gtd, int64_t n);
// The check above for those rows, which hold their values in turn in the
// slots of one row (the slots' flags gathered once), with the rowid given.
class Numbered_row_check {
 public:
  Numbered_row_check(const quarn::GTabledef& gtd, quarn::Row& row);
  Err Check_and_set_ROWID(int64_t rowid) const;

 private:
  const quarn::Tabledef& td_;
  quarn::Row& row_;
  std::vector<const data::Header*> heads_;
};
// Why a record of td's base table (one that passed Check_page_records) is
// a row no statement could have stored, or "": a NULL in a NOT NULL
// column, the row id or an identity; a text of more characters, or a
// binary string of more bytes, than its column's length; a decimal
// outside its column's precision and scale.
std::string Row_constraint_fault(const quarn::Tabledef& td, std::string_view record);
Err Insert_row_into_base_table_and_indexes(Wcache& wc, Inspad_bag& bag, const quarn::GTabledef& gtd,
                                           quarn::Row& row, const Index_map* indexes, bool identity_given);
Err Insert_series_of_rows(Wcache& wc, Inspad_bag& bag, const quarn::GTabledef& gtd, std::vector<quarn::Row>& rows,
                          bool identity_given);

// ---- Truncation and shrinking ----
// Both change DRAFT pages only; the executors commit and then cut the files.

// Empties the tree: root 0, counts 0, one zone with pages 0 and 1 in use;
// a base table's next rowid and identity start again.  The former row count.
int64_t truncate_table(Wcache& wc, const quarn::Tabledef& td);
// The base table, then every index; the base table's former row count.
int64_t Truncate_base_table_and_indexes(Wcache& wc, const quarn::GTabledef& gtd);

// One file to cut after a shrink.
struct Shrink_item {
  quarn::Tabledef_ref Sh_tabledef;
  Page_no_t Sh_highest_used_page_no = 0;
};
// (last zone in use, highest used page number), from the committed zone
// pages; a zone whose bitmap and free count disagree counts as in use.
std::pair<uint64_t, Page_no_t> get_highest_used_page_no(Wcache& wc, const quarn::Tabledef& td, const Page& info);
// Forgets the empty zones after the last one in use.
std::pair<quarn::Tabledef_ref, Page_no_t> shrink_table(Wcache& wc, const quarn::Tabledef_ref& td);
// The base table first, then one item per index.  The write cache must
// hold no page of a permanent table.
std::vector<Shrink_item> Shrink_base_table_and_indexes(Wcache& wc, const quarn::GTabledef& gtd);

}  // namespace btree
