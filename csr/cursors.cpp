// The cursors: table (scan, equality, range), join, from/WHERE, single,
// select and union; the code texts; the NOT NULL check.
#include <atomic>

#include "csr/csr.h"
#include "csr/scan_steps.h"
#include "data/record.h"
#include "dict/dict.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace csr {

using cache::Page;
using cache::Page_cache_element;
using cache::Page_no_t;
using quarn::Context;

namespace {

std::string catalogue_full_name(const quarn::Tabledef& td) { return dict::MASTER.Get_gtable_full_name(td); }
// It is atomic because the setter below may swap it while a lookup on another thread loads it to
// build its corrupted-index message.
std::atomic<Gtable_full_name_fn> g_full_name{&catalogue_full_name};

// Holds at most one pin and releases it on every way out.
struct Pin {
  // While e is null nothing is held and the destructor does nothing. One Pin may serve several
  // pages in turn, but release() must run before e is given the next page, or the earlier pin
  // would never be returned.
  btree::Wcache& wc;
  Page_cache_element* e = nullptr;
  ~Pin() {
    if (e) wc.Unpin(e);
  }
  void release() {
    if (e) wc.Unpin(e);
    // Clearing e keeps the destructor from unpinning the same page a second time.
    e = nullptr;
  }
};

}  // namespace

void Set_gtable_full_name_for_testing(Gtable_full_name_fn fn) {
  // A null fn restores the catalogue's function, so the stored pointer is never null and callers
  // need no test.
  g_full_name.store(fn ? fn : &catalogue_full_name);
}

btree::Wcache& Session_wcache(Context& ctx) {
  // The cast yields null both for a cache of another type and for a context without a cache, so
  // either one ends in the panic.
  auto* wc = dynamic_cast<btree::Wcache*>(ctx.Ctx_wcache.get());
  if (wc == nullptr) quarn::Panic("impossible: the session's write cache is not the storage engine's");
  return *wc;
}

void Set_row_to_NULL(const Row& row) {
  for (IDataslot* s : row)
    if (s) s->Set_to_NULL();
}

// ---- Code texts ----

std::string String(State_t v) {
  switch (v) {
    case CURS_RECORD_RESET: return "CURS_RECORD_RESET";
    case CURS_RECORD_AVAILABLE: return "CURS_RECORD_AVAILABLE";
  }
  // Reached by values outside the enumerators, such as CURS_ERROR (0). The FOUND and END aliases
  // share the values of AVAILABLE and RESET and print under those names.
  quarn::Panic("impossible");
}
std::string String(Sc_lookup_type_t v) {
  switch (v) {
    case SC_LOOKUP_EQUALITY: return "SC_LOOKUP_EQUALITY";
    case SC_LOOKUP_RANGE: return "SC_LOOKUP_RANGE";
    case SC_LOOKUP_BASE_TABLE_SCAN: return "SC_LOOKUP_BASE_TABLE_SCAN";
  }
  quarn::Panic("impossible");
}
std::string String(Join_type_t v) {
  switch (v) {
    case JT_INNER_JOIN: return "JT_INNER_JOIN";
    case JT_LEFT_JOIN: return "JT_LEFT_JOIN";
  }
  quarn::Panic("impossible");
}
std::string String(Sarg_comp_t v) {
  switch (v) {
    case SARG_COMP_GT: return ">";
    case SARG_COMP_GE: return ">=";
    case SARG_COMP_EQ: return "=";
    case SARG_COMP_LE: return "<=";
    case SARG_COMP_LT: return "<";
  }
  quarn::Panic("impossible");
}

std::string Sarg::String() const {
  // The csr:: qualifier is needed because inside the struct the member String hides the
  // namespace's overloads.
  return quarn::Sprintf("%s(%d) %s", Table_qname.String(), Col_no, csr::String(Comp));
}

// ---- Table cursor ----

std::unique_ptr<Cursor_table> New_cursor_table_with_row(const quarn::GTabledef_ref& gtd, Row row) {
  // The row needs one entry per base column, in base order; an entry may be null for a column
  // nobody reads.
  assert_(gtd && gtd->Base && row.size() == gtd->Base->Td_coldefs.size());
  auto c = std::make_unique<Cursor_table>();
  c->Base_fields = std::move(row);
  c->Gtabledef = gtd;
  c->Base_tabledef = gtd->Base;
  c->Lookup_type = SC_LOOKUP_BASE_TABLE_SCAN;
  c->current_page_no = cache::BOT;
  c->current_record_no = 0;
  c->state = CURS_RECORD_RESET;
  return c;
}

void Cursor_table::Reset() {
  current_page_no = cache::BOT;
  // BOT only marks the copy as stale; the page buffer stays allocated for the next pass, which
  // then has to load its leaf again.
  leaf_copy_no_ = cache::BOT;
  chain_.Restart();
  current_record_no = 0;
  state = CURS_RECORD_RESET;
  Set_row_to_NULL(Base_fields);
}

std::pair<State_t, Err> Cursor_table::Next(Context& ctx) {
  // Only (0, no error) falls through to the general step. A row or a real error returns here,
  // before the session's cache is looked at.
  if (auto r = next_in_leaf(ctx); r.first != CURS_ERROR || r.second) return r;
  // The write cache's type is checked when the session's cache is another
  // than the one met last, not on every row.
  quarn::IWcache* seen = ctx.Ctx_wcache.get();
  // The null test on wcache_ matters for the first call: if the context had no cache, seen would
  // equal the initial seen_wcache_ and the check in Session_wcache would be skipped.
  if (seen != seen_wcache_ || wcache_ == nullptr) [[unlikely]] {
    wcache_ = &Session_wcache(ctx);
    seen_wcache_ = seen;
  }
  btree::Wcache& wc = *wcache_;
  switch (Lookup_type) {
    case SC_LOOKUP_BASE_TABLE_SCAN: return next_scan(ctx, wc);
    case SC_LOOKUP_EQUALITY: return next_lookup(ctx, wc, false);
    case SC_LOOKUP_RANGE: return next_lookup(ctx, wc, true);
  }
  quarn::Panic("impossible");
}

void Cursor_table::copy_leaf(const Page& page) {
  // The scan reads record 0 of a fresh leaf without comparing it to the tuple count, so an empty
  // leaf must not get past this point.
  assert_(page.Pg_type() == cache::PAGE_TYPE_LEAF && page.Pg_tuple_count() > 0);
  if (!leaf_copy_) leaf_copy_ = std::make_unique<Page>();
  *leaf_copy_ = page;
  leaf_copy_no_ = page.Pg_no();
  // A lookup gets 0 so that each of its entries goes through next_lookup, which tests the search
  // arguments and fetches the base row.
  scan_leaf_rows_ = Lookup_type == SC_LOOKUP_BASE_TABLE_SCAN ? static_cast<uint64_t>(page.Pg_tuple_count()) : 0;
}

Err Cursor_table::load_leaf(btree::Wcache& wc, const quarn::Tabledef& td, Page_no_t page_no, Page_no_t from) {
  // The pin lasts until return, so the page stays in place through the checks and the copy, and
  // the error returns release it too.
  Pin pin{wc};
  auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, page_no);
  if (err) return err;
  pin.e = e;
  const Page& page = *wc.Ppage(e);
  if (from == cache::BOT) {
    if (Err bad = btree::Check_tree_page(td, page, 0)) return bad;
  } else {
    // The step check compares the old leaf, still in the copy, with the new page. So copy_leaf
    // must come last; when a check fails the copy still holds the leaf the position names.
    assert_(leaf_copy_no_ == from);
    if (Err bad = chain_.Step(wc, td, *leaf_copy_, page)) return bad;
  }
  copy_leaf(page);
  return nullptr;
}

// Moves the position to the next leaf row of td.  False at the end.
std::pair<bool, Err> Cursor_table::step_to_next_leaf_row(btree::Wcache& wc, const quarn::Tabledef& td) {
  // True on the first advance of a lookup: the descent set the position but copied no leaf. There
  // is no previous leaf to check the link against, hence BOT.
  if (leaf_copy_no_ != current_page_no)
    if (Err err = load_leaf(wc, td, current_page_no, cache::BOT)) return {false, err};
  const Page& pg = *leaf_copy_;
  current_record_no++;
  // In a leaf of 3 rows, record 1 moves to 2 and stays here; record 2 moves to 3, which is past
  // the end, so the next leaf is needed.
  if (current_record_no < static_cast<uint64_t>(pg.Pg_tuple_count())) return {true, nullptr};
  const Page_no_t next = pg.Pg_next_no();
  if (next == cache::EOT) return {false, nullptr};
  if (Err err = load_leaf(wc, td, next, current_page_no)) {
    // With 3 rows the number goes back from 3 to 2, and current_page_no has not changed yet, so
    // the position names the last row read.
    current_record_no--;  // the position stays where the error met it
    return {false, err};
  }
  current_page_no = next;
  current_record_no = 0;
  return {true, nullptr};
}


// The first call of a pass descends from the root to the first leaf; later calls step along the
// leaf chain. Both then enter the same loop, which reads rows until one satisfies the conditions.
std::pair<State_t, Err> Cursor_table::next_scan(Context& ctx, btree::Wcache& wc) {
  const quarn::Tabledef& td = *Base_tabledef;
  if (state == CURS_RECORD_RESET) {
    bind_reader(Base_fields, td);
    Pin pin{wc};
    auto [info, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
    if (err) return {CURS_ERROR, err};
    pin.e = info;
    Page_no_t p = wc.Ppage(info)->Pinf_root_page_no();
    pin.release();
    // Root page 0 means the table has no tree yet, so the pass ends without a row.
    if (p == 0) {
      Reset();
      return {CURS_RECORD_RESET, nullptr};
    }
    // The root's level is not known beforehand, so depth starts at -1. After that each child is
    // checked against its parent's depth less one: below a root of depth 2 come 1 and then 0, the
    // leaf.
    for (int depth = -1;;) {  // down the bottom targets, one level a step
      auto [e, err2] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(td, p);
      if (err2) return {CURS_ERROR, err2};
      pin.e = e;
      const Page* pg = wc.Ppage(e);
      if (Err bad = btree::Check_tree_page(td, *pg, depth)) return {CURS_ERROR, bad};
      if (pg->Pg_type() == cache::PAGE_TYPE_LEAF) {
        copy_leaf(*pg);
        break;
      }
      depth = pg->Pg_page_depth() - 1;
      p = btree::Target_page_no_in_node(*pg, -1);
      pin.release();
    }
    // The position is set only after the whole descent succeeded. An error on the way leaves the
    // state at RESET, and the next call descends again from the root.
    current_page_no = p;
    current_record_no = 0;
    chain_.Restart();
  } else {
    assert_(state == CURS_RECORD_AVAILABLE);
    auto [more, err] = step_to_next_leaf_row(wc, td);
    if (err) return {CURS_ERROR, err};
    if (!more) {
      Reset();
      return {CURS_RECORD_RESET, nullptr};
    }
  }
  for (;;) {
    read_leaf_row();
    state = CURS_RECORD_AVAILABLE;
    // Checked for rejected rows too, so a scan whose conditions match nothing can still be
    // cancelled.
    if (Err err = Check_keepalive(ctx)) return {CURS_ERROR, err};
    if (!Index_other_conditions_bb.empty()) {
      auto [ok, err] = run_conditions(ctx, Index_other_conditions_bb, Index_other_conditions_result);
      if (err) return {CURS_ERROR, err};
      if (!ok) {
        auto [more, err2] = step_to_next_leaf_row(wc, td);
        if (err2) return {CURS_ERROR, err2};
        if (!more) {
          Reset();
          return {CURS_RECORD_RESET, nullptr};
        }
        continue;
      }
    }
    return {CURS_RECORD_AVAILABLE, nullptr};
  }
}

std::pair<State_t, Err> Cursor_table::next_lookup(Context& ctx, btree::Wcache& wc, bool range) {
  const quarn::Tabledef& itd = *Index_to_use;
  assert_(Index_selpad != nullptr && Index_nk_sargs_bb.size() == Index_nk_sargs_result.size());
  // Step 2 of the walk: the next leaf row of the index into its record;
  // false at the end of the pass.
  auto advance = [&]() -> std::pair<bool, Err> {
    // When the whole key is given, an equality pass has at most one entry: the call after it ends
    // the pass without reading a leaf.
    if (!range && Index_nk_fully_sarged) return {false, nullptr};
    auto [more, err] = step_to_next_leaf_row(wc, itd);
    if (err || !more) return {false, err};
    read_leaf_row();
    return {true, nullptr};
  };
  if (state == CURS_RECORD_RESET) {
    leaf_copy_no_ = cache::BOT;  // a new pass reads the pages afresh
    chain_.Restart();
    bind_reader(Index_leaf_record, itd);
    if (Index_nk_sargs_expression_bb) {
      auto [rv, err] = quarn::Execute_basicblock(ctx, *Index_nk_sargs_expression_bb);
      (void)rv;
      if (err) return {CURS_ERROR, err};
    }
    // A block can succeed and still leave an error in a value slot. It must be caught before the
    // descent, which would otherwise search with that value.
    for (IDataslot* s : Index_nk_sargs_expressions)
      if (s && s->Error()) return {CURS_ERROR, s->Error()};
    // The lookup loads the entry into Index_leaf_record itself, so no read_leaf_row follows. A
    // covering index fetches no base row and needs no copy of the raw record.
    btree::Lookup_t r = Index_selpad->Lookup_nk_starting_row_and_load_record_equal_or_greater(
        wc, itd, Index_lookup, Index_leaf_record, Index_is_covering ? nullptr : &first_index_record_);
    if (r.err) return {CURS_ERROR, r.err};
    if (!r.found) {
      Reset();
      return {CURS_RECORD_RESET, nullptr};
    }
    assert_(r.rec_no >= 0);
    current_page_no = r.page_no;
    current_record_no = static_cast<uint64_t>(r.rec_no);
  } else {
    assert_(state == CURS_RECORD_AVAILABLE);
    auto [more, err] = advance();
    if (err) return {CURS_ERROR, err};
    if (!more) {
      Reset();
      return {CURS_RECORD_RESET, nullptr};
    }
  }
  for (;;) {
    if (Err err = Check_keepalive(ctx)) return {CURS_ERROR, err};
    bool take = true;
    // The lookup lands on the first entry equal or greater, so the arguments are tested on each
    // entry. For = 5 over 5, 5, 7 the entry 7 ends the pass; for > 5 the entries 5 are skipped and
    // 7 is taken.
    for (size_t i = 0; i < Index_nk_sargs_bb.size(); i++) {
      auto [ok, err] = run_condition(ctx, Index_nk_sargs_bb[i], Index_nk_sargs_result[i]);
      if (err) return {CURS_ERROR, err};
      if (ok) continue;
      if (!range) {  // the rows of equal key are exhausted
        Reset();
        return {CURS_RECORD_RESET, nullptr};
      }
      take = false;  // below a lower bound: skip the row
      break;
    }
    if (take && range && Index_nk_high_limit_result) {
      auto [ok, err] = run_condition(ctx, Index_nk_high_limit_bb, Index_nk_high_limit_result);
      if (err) return {CURS_ERROR, err};
      // NULL sorts first: a NULL column never ends the range.
      IDataslot* col = Index_nk_high_limit_col_dataslot;
      assert_(col != nullptr);
      // With an upper limit of 10 over NULL, 3, 12, the NULL entry does not end the range and goes
      // on to the other conditions, 3 passes, and 12 resets the cursor.
      const bool col_null = !col->Error() && col->NULL_flag();
      if (!ok && !col_null) {
        Reset();
        return {CURS_RECORD_RESET, nullptr};
      }
    }
    state = CURS_RECORD_AVAILABLE;
    if (take) {
      if (!Index_is_covering) {
        assert_(Base_table_selpad != nullptr);
        // The index record the position names: the first of the pass was
        // kept by the lookup, the others are in the leaf copy.
        btree::Index_entry entry{&itd, current_page_no, static_cast<int64_t>(current_record_no),
                                 leaf_copy_ && leaf_copy_no_ == current_page_no
                                     ? leaf_copy_->Pg_tuple(static_cast<int>(current_record_no))
                                     : std::string_view(first_index_record_)};
        // Base_fields is passed twice: the slots it shares with the index record already hold that
        // entry's values, and the remaining columns are loaded into the same row.
        btree::Lookup_t b = Base_table_selpad->Walk_base_table_for_index_entry_and_load_record(
            wc, *Base_tabledef, Base_fields, Base_fields, entry);
        if (b.err) return {CURS_ERROR, b.err};
        // Each index entry must lead to exactly one base row; anything else is reported as a
        // corrupted index, with the names of the index and the table.
        if (b.found != 1)
          return {CURS_ERROR, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INDEX_CORRUPTED,
                                               quarn::ERROR_BATCH_ABORT, itd.Td_index_name,
                                               g_full_name.load()(*Base_tabledef))};
      }
      auto [ok, err] = run_conditions(ctx, Index_other_conditions_bb, Index_other_conditions_result);
      if (err) return {CURS_ERROR, err};
      if (ok) return {CURS_RECORD_AVAILABLE, nullptr};
    }
    auto [more, err] = advance();
    if (err) return {CURS_ERROR, err};
    if (!more) {
      Reset();
      return {CURS_RECORD_RESET, nullptr};
    }
  }
}

// ---- Join ----

std::pair<State_t, Err> Cursor_join::Next(Context& ctx) {
  // The flag is local, so it is true only while the left row fetched in this call has had no
  // match. Suppose left rows A and B, where only A matches. Call 1 returns A with its match. Call
  // 2 finds the right side exhausted with the flag false, fetches B, exhausts the right side again
  // and returns B with NULLs.
  bool left_fetched_by_left_join = false;
  for (;;) {
    if (Right->State() == CURS_RECORD_RESET) {
      // The right cursor set its slots to NULL when it reset itself, which supplies the NULL half
      // of the row. ON is not run for it.
      if (left_fetched_by_left_join) break;  // no match: the NULL-extended row
      auto [st, err] = Left->Next(ctx);
      if (err) return {CURS_ERROR, err};
      if (st == CURS_RECORD_RESET) {
        // Neither side needs a Reset here: the right one is in RESET already, and the left one has
        // just reset itself.
        state = CURS_RECORD_RESET;
        return {CURS_RECORD_RESET, nullptr};
      }
      left_fetched_by_left_join = Jtype == JT_LEFT_JOIN;
    }
    assert_(Left->State() == CURS_RECORD_AVAILABLE);
    auto [st, err] = Right->Next(ctx);
    if (err) return {CURS_ERROR, err};
    // Back to the top, where the flag decides between the NULL-extended row and the next left row.
    if (st == CURS_RECORD_RESET) continue;
    if (!On_basicblock) break;
    auto [ok, err2] = run_condition(ctx, On_basicblock, On_result);
    if (err2) return {CURS_ERROR, err2};
    if (ok) break;
  }
  state = CURS_RECORD_AVAILABLE;
  return {CURS_RECORD_AVAILABLE, nullptr};
}

void Cursor_join::Reset() {
  Left->Reset();
  // If the right side stayed AVAILABLE, the next call would go on with its old rows while the left
  // side has none, and the assertion in Next would fail.
  Right->Reset();
  state = CURS_RECORD_RESET;
}

// ---- FROM with WHERE ----

std::pair<State_t, Err> Cursor_from::Next(Context& ctx) { return Next_row(ctx); }

void Cursor_from::Reset() {
  Root_curs->Reset();
  state = CURS_RECORD_RESET;
}

// ---- Single row ----

std::pair<State_t, Err> Cursor_single::Next(Context&) {
  // The state alternates: the first call gives a row, the second ends the pass, the third gives a
  // row again. There are no output slots to clear.
  state = state == CURS_RECORD_RESET ? CURS_RECORD_AVAILABLE : CURS_RECORD_RESET;
  return {state, nullptr};
}

// ---- UNION ----

std::pair<State_t, Err> Cursor_union::Next(Context& ctx) {
  assert_(!List_cursors.empty() && Equalize_basicblocks.size() == List_cursors.size());
  for (;;) {
    auto [st, err] = List_cursors[static_cast<size_t>(Current_member)]->Next(ctx);
    if (err) return {CURS_ERROR, err};
    if (st == CURS_RECORD_AVAILABLE) break;
    // Empty members are passed over within one call. With members of 2, 0 and 1 rows, the third
    // call sees member 0 end, then member 1, and returns the row of member 2.
    if (++Current_member == static_cast<int>(List_cursors.size())) {
      Set_row_to_NULL(Equalized_dataslots);
      Current_member = 0;
      state = CURS_RECORD_RESET;
      return {CURS_RECORD_RESET, nullptr};
    }
  }
  // The block must run after the member's Next, since it reads the row just produced. A null block
  // is allowed and is skipped.
  if (Basicblock* bb = Equalize_basicblocks[static_cast<size_t>(Current_member)]) {
    auto [rv, err] = quarn::Execute_basicblock(ctx, *bb);
    (void)rv;
    if (err) return {CURS_ERROR, err};
  }
  for (IDataslot* s : Equalized_dataslots)
    if (s && s->Error()) return {CURS_ERROR, s->Error()};
  state = CURS_RECORD_AVAILABLE;
  return {CURS_RECORD_AVAILABLE, nullptr};
}

void Cursor_union::Reset() {
  Set_row_to_NULL(Equalized_dataslots);
  for (Cursor* c : List_cursors) c->Reset();
  Current_member = 0;
  state = CURS_RECORD_RESET;
}

// ---- NOT NULL check ----

std::pair<IDataslot*, Err> lookup_name(Cursor_table& c, std::string_view colname) {
  auto it = c.Gtabledef->Colmap.find(std::string(colname));
  if (it == c.Gtabledef->Colmap.end())
    return {nullptr, quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_NOT_FOUND,
                                      quarn::ERROR_BATCH_ABORT, colname)};
  const quarn::Coldef& cd = *it->second;
  // The entry must still be empty, so a column can be bound by name only once per cursor.
  assert_(cd.Cd_base_seqno < c.Base_fields.size() && c.Base_fields[cd.Cd_base_seqno] == nullptr);
  auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, cd.Cd_datatype, cd.Cd_precision, cd.Cd_scale,
                                          cd.Cd_fixlen_flag);
  assert_(slot->Kind() == quarn::KIND_COL_LEAF);
  IDataslot* s = slot.get();
  // The cursor takes ownership, and Base_fields keeps a plain pointer, so the returned slot is
  // valid only as long as the cursor lives.
  c.Owned_slots.push_back(std::move(slot));
  c.Base_fields[cd.Cd_base_seqno] = s;
  return {s, nullptr};
}

Err check_column_not_null(Context& ctx, const quarn::GTabledef_ref& gtd, std::string_view colname) {
  // All entries start empty and only the checked column gets a slot, so the scan does not touch
  // the others.
  auto c = New_cursor_table_with_row(gtd, Row(gtd->Base->Td_coldefs.size(), nullptr));
  auto [slot, err] = lookup_name(*c, colname);
  if (err) return err;
  c->Reset();
  for (;;) {
    auto [st, err2] = c->Next(ctx);
    if (err2) return err2;
    // The whole table was read without meeting a NULL; an empty table passes as well.
    if (st == CURS_RECORD_RESET) return nullptr;
    if (st != CURS_RECORD_AVAILABLE) quarn::Panic("impossible");
    assert_(!slot->Error());
    if (slot->NULL_flag()) {
      c->Reset();
      return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_COLUMN_CONTAINS_NULL, quarn::ERROR_BATCH_ABORT,
                              colname);
    }
  }
}

namespace {
Err check_column_not_null_root(Context& ctx, const quarn::GTabledef_ref& gtd, std::string_view colname) {
  return check_column_not_null(ctx, gtd, colname);
}
}  // namespace

void Init_csr() { quarn::Check_column_not_null.Set(&check_column_not_null_root); }

}  // namespace csr
