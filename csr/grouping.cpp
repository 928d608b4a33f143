// The SELECT cursor with its grouping pass, the grouping table's upsert,
// and the natural order of a FROM clause.
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <variant>

#include "csr/csr.h"
#include "csr/group_memory.h"
#include "csr/scan_steps.h"
#include "quarn/globals.h"
#include "quarn/panic.h"

namespace csr {

using cache::Page_no_t;
using quarn::Context;

namespace {

// The error flags of a row's slots, gathered once so that the per-row
// check reads plain fields instead of asking each slot.
class Row_errors {
 public:
  explicit Row_errors(const Row& row) { Bind(row); }
  Row_errors() = default;
  void Bind(const Row& row) {
    heads_.clear();
    for (IDataslot* s : row)
      if (s) heads_.push_back(&data::Head(*s));
  }
  // The first error in column order, or null.  The flags are gathered
  // without a branch per slot first: errors are rare.
  Err First() const {
    uintptr_t any = 0;
    for (const data::Header* h : heads_) any |= reinterpret_cast<uintptr_t>(h->data_error.get());
    if (any == 0) [[likely]]
      return nullptr;
    for (const data::Header* h : heads_)
      if (h->data_error) [[unlikely]]
        return h->data_error;
    return nullptr;
  }

 private:
  std::vector<const data::Header*> heads_;
};

// The slots of `row` that running the blocks may change.  A block whose
// instructions have only slot operands writes no slot beyond its operands
// (a handler reaches slots through its operands only); for any other
// block, every slot of the row may change.
Row slots_blocks_may_write(std::initializer_list<const Basicblock*> blocks, const Row& row) {
  std::vector<const IDataslot*> operands;
  for (const Basicblock* bb : blocks) {
    if (bb == nullptr) continue;
    for (const quarn::Instr3ac& in : bb->Bb_instr3ac_list)
      for (const quarn::Operand* op : {&in.Arg0, &in.Arg1, &in.Arg2, &in.Arg3, &in.Arg4}) {
        if (std::holds_alternative<std::monostate>(*op)) continue;
        auto* s = std::get_if<IDataslot*>(op);
        if (s == nullptr) return row;
        operands.push_back(*s);
      }
  }
  Row out;
  for (IDataslot* s : row)
    if (s && std::find(operands.begin(), operands.end(), s) != operands.end()) out.push_back(s);
  return out;
}

Err first_slot_error(const Row& row) {
  for (IDataslot* s : row)
    if (s && s->Error()) return s->Error();
  return nullptr;
}

std::atomic<int64_t> g_budget_for_testing{-1};

// How many misses in a row (less the hits) the leaf guess of the upsert
// may have before it is no longer tried in that pass.
constexpr int kHintCredit = 16;
// Past this many groups in the table per group moved in from memory, the
// groups are inserted one by one rather than merged.
constexpr int64_t kMergeOldPerNew = 8;

Err run_block(Context& ctx, Basicblock* bb) {
  if (!bb) return nullptr;
  return quarn::Execute_basicblock(ctx, *bb).second;
}

}  // namespace

// ---- SELECT ----

std::unique_ptr<Cursor_select> New_cursor_select(Cursor_from* from, Row cols) {
  auto c = std::make_unique<Cursor_select>();
  c->From = from;
  c->Cols_dataslots = std::move(cols);
  c->Cols_facade.reserve(c->Cols_dataslots.size());
  for (IDataslot* s : c->Cols_dataslots) {
    assert_(s != nullptr);
    auto f = data::Dataslot_XXX_clone(quarn::KIND_COL_LEAF, *s);
    c->Cols_facade.push_back(f.get());
    c->Owned_slots.push_back(std::move(f));
  }
  c->state = CURS_RECORD_RESET;
  return c;
}

void Cursor_select::discard_grouptable() {
  if (!Grouptable_is_created) return;
  Grouptable_is_created = false;
  std::shared_ptr<quarn::IWcache> sp = grouptable_wcache_.lock();
  grouptable_wcache_.reset();
  if (!sp) return;  // the write cache that held it is gone, and the table with it
  auto* wc = dynamic_cast<btree::Wcache*>(sp.get());
  assert_(wc != nullptr);
  const int64_t tblid = Grouptable_gtabledef->Base->Td_tblid;
  if (wc->Table_element_count(tblid) == 0) return;
  wc->Discard_all_TRANSITORY_elements_for_group_or_sort_table(tblid);
}

Err Cursor_select::grouping_pass(Context& ctx) {
  btree::Wcache& wc = Session_wcache(ctx);
  // A pass abandoned before its end (TOP, an early Reset) leaves its table.
  discard_grouptable();
  assert_(!Grouptable_is_created);
  const quarn::GTabledef& gtd = *Grouptable_gtabledef;
  const int64_t tblid = gtd.Base->Td_tblid;
  assert_(tblid < 0);
  if (Err err = wc.Create_info_page_and_first_zone_allocator(*gtd.Base)) return err;
  Grouptable_is_created = true;
  grouptable_wcache_ = ctx.Ctx_wcache;
  quarn::Object_qname_t qname;
  qname.Object_name = gtd.Gtable_name;
  Err err = Upsert_grouptable(ctx, qname, gtd, Grouptable_feeding_cursor, Grouptable_nk_basicblock,
                              Grouptable_injection_basicblock, Grouptable_insertion_row, Grouptable_upsert_row,
                              Grouping_explicit_GROUP_BY);
  // Readers see TRANSITORY pages only.  A failed pass is dropped at once
  // rather than left half built for a later pass to trip over.
  wc.Transform_all_DRAFT_elements_to_TRANSITORY_for_group_or_sort_table(tblid);
  if (err) discard_grouptable();
  return err;
}

std::pair<State_t, Err> Cursor_select::Next(Context& ctx) {
  if (state == CURS_RECORD_RESET) {
    cols_heads_.clear();
    for (IDataslot* s : Cols_dataslots)
      if (s) cols_heads_.push_back(&data::Head(*s));
    if (Grouping_flag)
      if (Err err = grouping_pass(ctx)) return {CURS_ERROR, err};
  }
  auto [st, err] = From->Next(ctx);
  if (err) return {CURS_ERROR, err};
  if (st == CURS_RECORD_RESET) {
    if (Grouping_flag) {
      assert_(Grouptable_is_created);
      discard_grouptable();
    }
    Set_row_to_NULL(Cols_facade);
    state = CURS_RECORD_RESET;
    return {CURS_RECORD_RESET, nullptr};
  }
  if (Err e = run_block(ctx, Cols_basicblock)) return {CURS_ERROR, e};
  for (const data::Header* h : cols_heads_)
    if (h->data_error) [[unlikely]]
      return {CURS_ERROR, h->data_error};
  assert_(Cols_facade.size() == Cols_dataslots.size());
  for (size_t i = 0; i < Cols_dataslots.size(); i++) data::Dataslot_XXX_copy(*Cols_facade[i], *Cols_dataslots[i]);
  state = CURS_RECORD_AVAILABLE;
  return {CURS_RECORD_AVAILABLE, nullptr};
}

void Cursor_select::Reset() {
  Set_row_to_NULL(Cols_facade);
  From->Reset();
  if (Grouping_flag) discard_grouptable();
  state = CURS_RECORD_RESET;
}

// ---- Grouping table ----

uint64_t Grouping_memory_budget() {
  const int64_t forced = g_budget_for_testing.load(std::memory_order_relaxed);
  if (forced >= 0) return static_cast<uint64_t>(forced);
  // Twice the write cache's page memory: 1,000,000 groups of a key and
  // four aggregates (about 64 bytes each with the index) fit in the
  // default's 80 MiB.
  return 2 * cache::WPC_PPAGE_ARRAY_SIZE_TOTAL_MAX_LIMIT * cache::PAGE_SIZE;
}

void Set_grouping_memory_budget_for_testing(int64_t bytes) { g_budget_for_testing.store(bytes); }

Err Upsert_grouptable(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef& gtd,
                      Cursor_from* feeding, Basicblock* nk_bb, Basicblock* injection_bb, Row& insertion_row,
                      Row& upsert_row, bool explicit_group_by) {
  btree::Wcache& wc = Session_wcache(ctx);
  const quarn::Tabledef& td = *gtd.Base;
  auto [sel, e1] = btree::New_selpad(td);
  if (e1) return e1;
  auto [ins, e2] = btree::New_inspad(td, qname);
  if (e2) return e2;
  auto [del, e3] = btree::New_delpad(td);
  if (e3) return e3;
  feeding->Reset();
  const Row_errors insertion_errors(insertion_row), upsert_errors(upsert_row);

  // Groups in memory while they fit the budget.  When it runs out, every
  // group in memory goes into the grouping table in key order and the pass
  // goes on in memory; a key that may be among those moved is looked up in
  // the table, and a group found there is folded in the table as in the
  // row-by-row upsert.  Should the filter of moved keys leave no room for
  // a group, the rest of the input is upserted in the table.
  Group_memory memory;
  const uint64_t budget = Grouping_memory_budget();
  memory.Plan_for(budget);
  bool in_memory = budget > 0 && memory.Bind(td, insertion_row, upsert_row) &&
                   memory.Bytes_with_one_more() <= budget;
  // Where the group whose values the upsert row holds lives.
  enum class Current : uint8_t { NONE, MEMORY, TABLE } current = Current::NONE;
  int64_t group = -1;  // its number in memory
  Page_no_t page_no = 0;  // its position in the table
  int rec_no = 0;
  // The leaf that held the last group located stays a good guess for the
  // next key while few groups share few leaves: looking there first saves
  // the walk from the root.  The guess is valid while the tree has had no
  // insert or delete since its position was taken; it is given up when it
  // keeps missing (many groups over many leaves).
  bool hint_valid = false;
  int hint_credit = kHintCredit;
  // Looks for the insertion row's key in the leaf of the last group
  // located: true when found there (the upsert row holds the group).
  auto in_hinted_leaf = [&](bool* found) -> Err {
    *found = false;
    if (!hint_valid || hint_credit <= 0) return nullptr;
    btree::Lookup_t r = sel->Look_in_leaf_for_grouptable(wc, td, page_no, insertion_row, upsert_row);
    if (r.err) return r.err;
    if (!r.found) {
      --hint_credit;
      return nullptr;
    }
    rec_no = r.rec_no;
    if (hint_credit < kHintCredit) ++hint_credit;
    *found = true;
    return nullptr;
  };
  // The insertion row's group in the table: true when found (the upsert
  // row holds it and its position is remembered).
  auto find_in_table = [&](bool* found) -> Err {
    if (Err e = in_hinted_leaf(found)) return e;
    if (*found) return nullptr;
    btree::Lookup_t r =
        sel->Walk_base_table_for_native_key_and_load_record_for_grouptable(wc, td, insertion_row, upsert_row);
    if (r.err) return r.err;
    if (!r.found) return nullptr;
    assert_(r.found == 1);
    page_no = r.page_no;
    rec_no = r.rec_no;
    hint_valid = true;
    *found = true;
    return nullptr;
  };
  // The insertion row's group in the table, inserted when new; it becomes
  // the current group.
  auto locate = [&]() -> Err {
    bool found = false;
    if (Err e = in_hinted_leaf(&found)) return e;
    if (!found) {
      auto [pos, err] = Grouptable_lookup_equality_or_insert(wc, gtd, insertion_row, upsert_row, *sel, *ins);
      if (err) return err;
      page_no = pos.first;
      rec_no = pos.second;
      hint_valid = true;
    }
    current = Current::TABLE;
    return nullptr;
  };
  auto write_back = [&]() -> Err {
    bool moved = false;
    Err e = grouptable_tuple_update(wc, td, page_no, rec_no, upsert_row, *del, *ins, &moved);
    if (moved) hint_valid = false;
    return e;
  };
  // Puts the current group where it lives; none is current afterwards.
  auto leave_group = [&]() -> Err {
    const Current was = current;
    current = Current::NONE;
    if (was == Current::MEMORY) return memory.Save(group);
    if (was == Current::TABLE) return write_back();
    return nullptr;
  };
  int64_t in_table = 0;  // groups moved into the table so far
  bool descending_before = true;  // the direction of the last merge
  // Writes every group held in memory into the grouping table in key
  // order, and forgets them (at the end of the input, without keeping
  // their keys' filter).  They are merged with the groups already there
  // (the tree built anew with full leaves) unless those outnumber them so
  // far that copying them costs more than inserting the new groups one by
  // one (a walk and an insert, some twenty copies' worth, each lands next
  // to the last one).
  auto spill = [&](bool last) -> Err {
    assert_(current != Current::MEMORY);
    const std::span<const uint32_t> order = memory.In_key_order();
    // The groups take the rowids that numbering them one by one gives.
    const auto reserved = btree::Reserve_rowids(wc, gtd, static_cast<int64_t>(order.size()));
    if (reserved.second) return reserved.second;
    int64_t rowid = reserved.first;
    const bool numbered = rowid >= 0;
    const btree::Numbered_row_check check(gtd, upsert_row);
    auto next_group = [&](size_t i) -> Err {
      memory.Load(order[i]);
      if (numbered) return check.Check_and_set_ROWID(rowid++);
      return btree::Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(
          wc, gtd, upsert_row, false, btree::Row_owner_t::WORK_TABLE);
    };
    if (in_table <= kMergeOldPerNew * memory.Count()) {
      // The last merge runs backwards, so that the leaves the write cache
      // keeps are the first ones the reading of the table wants; the others
      // take turns, each reading first the leaves the merge before kept.
      const bool descending = last || !descending_before;
      descending_before = descending;
      size_t i = 0;
      const size_t n = order.size();
      constexpr size_t kAhead = 16;  // records asked for ahead of their reading
      if (Err err = ins->Merge_sorted_rows(wc, td, upsert_row, descending, [&](bool& more) -> Err {
            more = i < n;
            if (!more) return nullptr;
            const size_t at = i++;
            if (at + kAhead < n) memory.Prefetch(order[descending ? n - 1 - (at + kAhead) : at + kAhead]);
            return next_group(descending ? n - 1 - at : at);
          }))
        return err;
    } else {
      for (size_t i = 0; i < order.size(); i++) {
        if (Err err = next_group(i)) return err;
        if (Err err = ins->Insert_row_into_table(wc, td, upsert_row)) return err;
      }
    }
    in_table += memory.Count();
    if (memory.Count() > 0) hint_valid = false;
    if (last)
      memory.Clear();
    else
      memory.Spilled();
    return nullptr;
  };
  // Makes the insertion row's group current (in memory or in the table).
  auto to_group = [&]() -> Err {
    if (!explicit_group_by) {  // one group, whose key never changes
      if (current != Current::NONE) return nullptr;
      if (memory.Bytes_with_one_more() > budget) {
        in_memory = false;
        return locate();
      }
      auto [g, err] = memory.Add(0);
      if (err) return err;
      group = g;
      memory.Load(group);
      current = Current::MEMORY;
      return nullptr;
    }
    if (current == Current::MEMORY && memory.Key_equals(group)) return nullptr;
    if (current == Current::TABLE && sel->Equality_leaf_rows_native_key_for_sort(td, insertion_row, upsert_row))
      return nullptr;
    if (Err e = leave_group()) return e;
    // A decimal of the old group that outgrew its word may have carried
    // the store past the budget.
    if (memory.Count() > 0 && memory.Over_budget(budget))
      if (Err e = spill(false)) return e;
    const uint32_t h = memory.Key_hash();
    int64_t g = memory.Find(h);
    if (g < 0 && memory.Spilled_may_hold(h)) {
      bool found = false;
      if (Err e = find_in_table(&found)) return e;
      if (found) {
        current = Current::TABLE;
        return nullptr;
      }
    }
    if (g < 0) {
      if (memory.Bytes_with_one_more() > budget) {
        if (Err e = spill(false)) return e;
        if (memory.Bytes_with_one_more() > budget) memory.Release_blocks();
        if (memory.Bytes_with_one_more() > budget) {
          // The moved keys' filter fills the budget: the table from here on.
          memory.Clear();
          in_memory = false;
          return locate();
        }
      }
      auto [added, err] = memory.Add(h);
      if (err) return err;
      g = added;
    }
    group = g;
    memory.Load(group);
    current = Current::MEMORY;
    return nullptr;
  };

  // Without GROUP BY the one group, once in memory, stays in the upsert
  // row from row to row: the rows after its first take only the feeding,
  // the two blocks and their checks, with the FROM's rows compiled in.
  // An idle key block (empty, run by the machine) is passed over, and with
  // it the check of the insertion row: nothing else writes that row here
  // (without GROUP BY it holds no column of the input), and the general
  // loop checked it on the group's first row.
  auto one_group_in_memory = [&]() -> Err {
    assert_(!explicit_group_by && in_memory && current == Current::MEMORY);
    const bool keys_idle = quarn::Block_is_idle(nk_bb);
    // The WHERE and the injection block in the machine's prepared form
    // (when it runs them): made once for the rest of the input.
    const std::unique_ptr<quarn::Prepared_block> where = quarn::Prepare_block(feeding->Where_basicblock);
    const std::unique_ptr<quarn::Prepared_block> injection = quarn::Prepare_block(injection_bb);
    // The upsert row held no error after the group's last row: only the
    // slots that the blocks run per row may write can hold the first error.
    const Row_errors written_errors(slots_blocks_may_write({nk_bb, injection_bb, feeding->Where_basicblock}, upsert_row));
    for (;;) {
      auto [st, err] = feeding->Next_row(ctx, where.get());
      if (err) return err;
      if (st == CURS_RECORD_RESET) {
        if (Err e = leave_group()) return e;
        return spill(true);
      }
      if (!keys_idle) {
        if (Err e = run_block(ctx, nk_bb)) return e;
        if (Err e = insertion_errors.First()) return e;
      }
      if (Err e = injection ? injection->Run(ctx) : run_block(ctx, injection_bb)) return e;
      if (Err e = written_errors.First()) return e;
      if (Err e = Check_keepalive(ctx)) return e;
    }
  };

  for (;;) {
    if (!explicit_group_by && in_memory && current == Current::MEMORY) return one_group_in_memory();
    auto [st, err] = feeding->Next(ctx);
    if (err) return err;
    if (st == CURS_RECORD_RESET) {
      // An empty input without GROUP BY still has its one group.
      if (current == Current::NONE && !explicit_group_by) {
        if (!in_memory) return locate();
        if (Err e = to_group()) return e;
        if (!in_memory) return nullptr;  // it went into the table
      }
      if (Err e = leave_group()) return e;
      return in_memory ? spill(true) : nullptr;
    }
    if (Err e = run_block(ctx, nk_bb)) return e;
    if (Err e = insertion_errors.First()) return e;
    if (in_memory) {
      if (Err e = to_group()) return e;
    } else if (current == Current::NONE) {
      if (Err e = locate()) return e;
    } else if (explicit_group_by && !sel->Equality_leaf_rows_native_key_for_sort(td, insertion_row, upsert_row)) {
      if (Err e = write_back()) return e;
      if (Err e = locate()) return e;
    }
    if (Err e = run_block(ctx, injection_bb)) return e;
    if (Err e = upsert_errors.First()) return e;
    if (Err e = Check_keepalive(ctx)) return e;
  }
}

std::pair<std::pair<Page_no_t, int>, Err> Grouptable_lookup_equality_or_insert(btree::Wcache& wc,
                                                                             const quarn::GTabledef& gtd,
                                                                             Row& insertion_row, Row& upsert_row,
                                                                             btree::Selpad& sel,
                                                                             btree::Inspad& ins) {
  const quarn::Tabledef& td = *gtd.Base;
  btree::Lookup_t r = sel.Walk_base_table_for_native_key_and_load_record_for_grouptable(wc, td, insertion_row,
                                                                                        upsert_row);
  if (r.err) return {{0, 0}, r.err};
  if (r.found) {
    assert_(r.found == 1);
    return {{r.page_no, r.rec_no}, nullptr};
  }
  if (Err err = btree::Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(
          wc, gtd, insertion_row, false, btree::Row_owner_t::WORK_TABLE))
    return {{0, 0}, err};
  if (Err err = ins.Insert_row_into_table(wc, td, insertion_row)) return {{0, 0}, err};
  r = sel.Walk_base_table_for_native_key_and_load_record_for_grouptable(wc, td, insertion_row, upsert_row);
  if (r.err) return {{0, 0}, r.err};
  assert_(r.found == 1);
  return {{r.page_no, r.rec_no}, nullptr};
}

Err grouptable_tuple_update(btree::Wcache& wc, const quarn::Tabledef& td, Page_no_t page_no, int rec_no,
                            Row& upsert_row, btree::Delpad& del, btree::Inspad& ins, bool* moved) {
  if (moved) *moved = false;
  auto [n, err] = ins.Replace_one_row_in_page_in_place(wc, td, page_no, rec_no, upsert_row);
  if (err) return err;
  if (n == 1) return nullptr;
  assert_(n == 0);
  if (moved) *moved = true;
  auto [d, err2] = del.Delete_row_from_table(wc, td, upsert_row);
  if (err2) return err2;
  assert_(d == 1);
  if (Err e = first_slot_error(upsert_row)) return e;
  return ins.Insert_row_into_table(wc, td, upsert_row);
}

// ---- Natural order ----

Row Cursor_natural_order(const Cursor_from* from) {
  Row out;
  if (from == nullptr) return out;
  const Cursor* c = from->Root_curs;
  while (auto* j = dynamic_cast<const Cursor_join*>(c)) c = j->Left;
  auto* t = dynamic_cast<const Cursor_table*>(c);
  if (t == nullptr) return out;
  const quarn::Tabledef& td =
      t->Lookup_type == SC_LOOKUP_BASE_TABLE_SCAN ? *t->Base_tabledef : *t->Index_to_use;
  for (const auto& cd : td.Td_nk) {
    IDataslot* s = cd->Cd_base_seqno < t->Base_fields.size() ? t->Base_fields[cd->Cd_base_seqno] : nullptr;
    if (s == nullptr) break;
    out.push_back(s);
  }
  return out;
}

}  // namespace csr
