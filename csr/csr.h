// Cursors: the row sources of queries over B-trees, and the grouping table
// that a grouping SELECT builds at the start of each pass.
//
// A cursor never computes an expression: key expressions, comparisons,
// ON/WHERE conditions and projections are basic blocks that it runs through
// quarn::Execute_basicblock; the blocks leave their results in value slots
// that the builder (the decorator) bound into the cursor, and the cursor
// reads only BOOLEAN result slots and the error flags of slots.
//
// Invariants:
//  1. Rows come from the session's write cache in the TRANSITORY-or-PUBLIC
//     view: a cursor sees every table as the previous statement left it,
//     never the DRAFT pages the running statement writes.
//  2. Between two calls of Next no page is pinned; within a call a table
//     cursor pins at most one leaf (plus, briefly, the info page and nodes
//     of a descent) and releases every pin on every way out.
//  3. A table cursor's position is (current_page_no, current_record_no) of
//     the row last read from the B-tree it walks (the index for a lookup,
//     the base tree for a scan); BOT before the first row.
//  4. The Next that finds no further row resets the cursor (output slots
//     NULL) and returns RESET; the next call starts a new pass, running the
//     key-expression blocks again (so an inner cursor of a join sees the
//     outer row's current values).
//  5. A grouping SELECT has its grouping table in the write cache exactly
//     while Grouptable_is_created is set; a pass that starts, and Reset,
//     both discard a table left by an abandoned pass first.
//
// Ownership: cursors, their slots and blocks belong to the batch; a cursor
// holds plain pointers to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "cache/page.h"
#include "csr/cursor.h"
#include "data/record.h"
#include "data/slots.h"
#include "quarn/context.h"
#include "quarn/dataslot.h"
#include "quarn/error.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace quarn {
class Prepared_block;  // quarn/globals.h
}  // namespace quarn

namespace csr {

using quarn::Basicblock;
using quarn::Err;
using quarn::IDataslot;
using quarn::Row;

inline void assert_(bool cond) { quarn::Assert(cond); }

// The keepalive check of the per-row paths: one atomic load while nothing
// was cancelled, the context's full check otherwise.
inline Err Check_keepalive(quarn::Context& ctx) {
  if (ctx.Ctx_cancel.load(std::memory_order_acquire) == quarn::CANCEL_NONE) [[likely]]
    return nullptr;
  return ctx.Check_keepalive();
}

// The value Next returns with an error.
inline constexpr State_t CURS_ERROR = static_cast<State_t>(0);

// Every non-empty slot of the row becomes NULL.
void Set_row_to_NULL(const Row& row);

// A search argument as the decorator records it (debug listings).
struct Sarg {
  quarn::Object_qname_t Table_qname;
  Cursor_table* Table_cursor = nullptr;
  uint16_t Col_no = 0;
  Sarg_comp_t Comp = SARG_COMP_EQ;
  bool Comp_args_reversed = false;
  data::BOOLEAN* Comp_dataslot = nullptr;

  // "db.schema.t(3) >=".
  std::string String() const;
};

// One AND term of a WHERE or ON clause assigned to a table.
struct Cond {
  int Cond_seqno = 0;
  data::BOOLEAN* Cond_dataslot = nullptr;
};

class Cursor_table final : public Cursor {
 public:
  Cursor_table() { as_table_ = this; }
  Cursor_table(const Cursor_table&) = delete;
  Cursor_table& operator=(const Cursor_table&) = delete;

  Row Base_fields;  // base-table layout; empty entries are never touched
  quarn::GTabledef_ref Gtabledef;
  quarn::Tabledef_ref Base_tabledef;
  Sc_lookup_type_t Lookup_type = SC_LOOKUP_BASE_TABLE_SCAN;
  quarn::Tabledef_ref Index_to_use;
  Row Index_leaf_record;  // shares the slots of Base_fields it has in common
  bool Index_is_covering = false;
  Row Index_lookup;  // leaf-shaped search key of Index_to_use
  Basicblock* Index_nk_sargs_expression_bb = nullptr;
  Row Index_nk_sargs_expressions;
  std::vector<Basicblock*> Index_nk_sargs_bb;
  std::vector<data::BOOLEAN*> Index_nk_sargs_result;
  bool Index_nk_fully_sarged = false;
  Basicblock* Index_nk_high_limit_bb = nullptr;
  IDataslot* Index_nk_high_limit_col_dataslot = nullptr;
  data::BOOLEAN* Index_nk_high_limit_result = nullptr;
  std::vector<Basicblock*> Index_other_conditions_bb;
  std::vector<data::BOOLEAN*> Index_other_conditions_result;
  btree::Selpad* Index_selpad = nullptr;
  btree::Selpad* Base_table_selpad = nullptr;
  cache::Page_no_t current_page_no = cache::BOT;
  uint64_t current_record_no = 0;
  State_t state = CURS_RECORD_RESET;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  void Reset() override;
  State_t State() const override { return state; }

  // Slots made for columns bound by lookup_name.
  data::Slot_store Owned_slots;

 private:
  // A private copy of the leaf at current_page_no (no pin is held between
  // calls): rows of one page cost one fetch, not one per row.  The tables a
  // cursor reads do not change while its pass runs (readers see the
  // previous statement's pages), and each pass descends afresh.
  std::unique_ptr<cache::Page> leaf_copy_;
  cache::Page_no_t leaf_copy_no_ = cache::BOT;
  // A lookup's first index record of the pass, read before the leaf copy
  // holds its page: the base row it names must give it back.
  std::string first_index_record_;
  quarn::IWcache* seen_wcache_ = nullptr;  // the session's cache met last
  btree::Wcache* wcache_ = nullptr;        // the same, as the storage engine's
  // The checks of each step along the leaf chain (a damaged file's loop
  // or broken link ends the pass with the table's error).
  btree::Chain_check chain_;
  // The decoding of leaf rows into the row the cursor reads (Base_fields
  // for a scan, Index_leaf_record for a lookup), bound at the start of
  // each pass.
  data::Row_reader reader_;
  // A scan's rows in the leaf copy (0 for a lookup): the rows after the
  // current one in the same leaf are read without the general step.
  uint64_t scan_leaf_rows_ = 0;

  friend class Cursor_from;
  // A scan's rows after the current one in the leaf it holds, by the same
  // steps as next_scan: AVAILABLE, or an error; (0, no error) when there
  // is no such row (the general step goes on from there).
  inline std::pair<State_t, Err> next_in_leaf(quarn::Context& ctx);
  // Next, for a caller that knows the cursor's type: the rows of the leaf
  // without a call.
  inline std::pair<State_t, Err> next_direct(quarn::Context& ctx);
  std::pair<State_t, Err> next_scan(quarn::Context& ctx, btree::Wcache& wc);
  std::pair<State_t, Err> next_lookup(quarn::Context& ctx, btree::Wcache& wc, bool range);
  void copy_leaf(const cache::Page& page);
  // The leaf at page_no into the copy; `from` is the leaf whose next link
  // led there, or BOT for the position itself.
  Err load_leaf(btree::Wcache& wc, const quarn::Tabledef& td, cache::Page_no_t page_no, cache::Page_no_t from);
  std::pair<bool, Err> step_to_next_leaf_row(btree::Wcache& wc, const quarn::Tabledef& td);
  // Row current_record_no of the leaf copy into the row the reader is
  // bound to.
  inline void read_leaf_row();
  void bind_reader(const Row& row, const quarn::Tabledef& td) {
    if (!reader_.Bound_to(row)) reader_.Bind(row, td);
  }
};

// A base-table scan cursor over the row (one entry per base column).
std::unique_ptr<Cursor_table> New_cursor_table_with_row(const quarn::GTabledef_ref& gtd, Row row);

class Cursor_join final : public Cursor {
 public:
  Join_type_t Jtype = JT_INNER_JOIN;
  Cursor* Left = nullptr;
  Cursor* Right = nullptr;
  Basicblock* On_basicblock = nullptr;  // null without ON
  data::BOOLEAN* On_result = nullptr;
  State_t state = CURS_RECORD_RESET;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  void Reset() override;
  State_t State() const override { return state; }
};

class Cursor_from final : public Cursor {
 public:
  Cursor* Root_curs = nullptr;
  Basicblock* Where_basicblock = nullptr;
  data::BOOLEAN* Where_result = nullptr;  // null without WHERE
  State_t state = CURS_RECORD_RESET;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  // The same, compiled into the caller (csr/scan_steps.h, in this package);
  // `where`, when given, is the prepared form of Where_basicblock.
  inline std::pair<State_t, Err> Next_row(quarn::Context& ctx, quarn::Prepared_block* where = nullptr);
  void Reset() override;
  State_t State() const override { return state; }
};

class Cursor_single final : public Cursor {
 public:
  State_t state = CURS_RECORD_RESET;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  void Reset() override { state = CURS_RECORD_RESET; }
  State_t State() const override { return state; }
};

class Cursor_select final : public Cursor {
 public:
  Row Cols_facade;     // what consumers read
  Row Cols_dataslots;  // where Cols_basicblock leaves the values
  Basicblock* Cols_basicblock = nullptr;
  Cursor_from* From = nullptr;
  State_t state = CURS_RECORD_RESET;
  // Grouping.
  bool Grouping_flag = false;
  bool Grouping_explicit_GROUP_BY = false;
  quarn::GTabledef_ref Grouptable_gtabledef;
  Cursor_from* Grouptable_feeding_cursor = nullptr;
  Basicblock* Grouptable_nk_basicblock = nullptr;
  Row Grouptable_insertion_row;
  Row Grouptable_upsert_row;
  Basicblock* Grouptable_injection_basicblock = nullptr;
  bool Grouptable_is_created = false;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  // Also drops a grouping table left by an abandoned pass.
  void Reset() override;
  State_t State() const override { return state; }

  data::Slot_store Owned_slots;  // the facade

 private:
  std::weak_ptr<quarn::IWcache> grouptable_wcache_;  // where the grouping table lives
  std::vector<const data::Header*> cols_heads_;       // of Cols_dataslots, for the error check
  Err grouping_pass(quarn::Context& ctx);
  void discard_grouptable();
};

// Cols_facade gets a fresh KIND_COL_LEAF clone of each column slot.
std::unique_ptr<Cursor_select> New_cursor_select(Cursor_from* from, Row cols);

class Cursor_union final : public Cursor {
 public:
  Row Equalized_dataslots;
  std::vector<Basicblock*> Equalize_basicblocks;  // block i: member i's row into the output
  std::vector<Cursor*> List_cursors;              // at least one
  int Current_member = 0;
  State_t state = CURS_RECORD_RESET;

  std::pair<State_t, Err> Next(quarn::Context& ctx) override;
  void Reset() override;
  State_t State() const override { return state; }
};

// ---- Grouping table ----

// The memory a grouping pass may give its groups before it moves them into
// the grouping table: twice the page memory of a session's write cache, unless
// a test set another (Set_grouping_memory_budget_for_testing; negative
// goes back to the default, 0 keeps every group in the table).
uint64_t Grouping_memory_budget();
void Set_grouping_memory_budget_for_testing(int64_t bytes);

Err Upsert_grouptable(quarn::Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef& gtd,
                      Cursor_from* feeding, Basicblock* nk_bb, Basicblock* injection_bb, Row& insertion_row,
                      Row& upsert_row, bool explicit_group_by);
// The group's stored row into upsert_row, inserting it from insertion_row
// first when the key is new; its position.
std::pair<std::pair<cache::Page_no_t, int>, Err> Grouptable_lookup_equality_or_insert(
    btree::Wcache& wc, const quarn::GTabledef& gtd, Row& insertion_row, Row& upsert_row, btree::Selpad& sel,
    btree::Inspad& ins);
// Writes upsert_row over the stored row of the same key.  *moved (when
// given) tells whether the row had to be deleted and inserted again (the
// tree changed, so earlier positions are stale) or was written in place.
Err grouptable_tuple_update(btree::Wcache& wc, const quarn::Tabledef& td, cache::Page_no_t page_no, int rec_no,
                            Row& upsert_row, btree::Delpad& del, btree::Inspad& ins, bool* moved = nullptr);

// The slots by which a FROM clause's rows come out ordered (the native key
// of its leftmost table's access path, up to the first unbound column).
Row Cursor_natural_order(const Cursor_from* from);

// ---- NOT NULL check ----

std::pair<IDataslot*, Err> lookup_name(Cursor_table& c, std::string_view colname);
Err check_column_not_null(quarn::Context& ctx, const quarn::GTabledef_ref& gtd, std::string_view colname);

// Stores the NOT NULL check into quarn::Check_column_not_null.
void Init_csr();

// The full name of a table for message 1510 (the catalogue's by default).
using Gtable_full_name_fn = std::string (*)(const quarn::Tabledef& td);
void Set_gtable_full_name_for_testing(Gtable_full_name_fn fn);

// The session's write cache (a fatal internal error when it is not the
// storage engine's).
btree::Wcache& Session_wcache(quarn::Context& ctx);

}  // namespace csr
