// The data-change executors and the statement-end rule.
//
// Every executor changes rows through the B-tree operations in the
// session's write cache, one row at a time while its cursor is open (the
// cursor reads the previous statement's pages, so the rows being written
// are never met again), and ends, when no row failed, with Statement_end:
//
//   rows changed as DRAFT --Statement_end--> TRANSITORY --COMMIT (no open
//   transaction)--> table files --> @@ROWCOUNT --> record 7 (unless NOCOUNT)
//
// An error returns at once and leaves the DRAFT pages for the session to
// drop with the write cache: nothing of a failed statement reaches a file.
#include <unordered_set>

#include "btree/btree.h"
#include "cache/filebag.h"
#include "cache/wcache.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "msgp/writer.h"
#include "quarn/codes.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "stmt/dml.h"
#include "vm/executors.h"

namespace stmt {

namespace {

using quarn::IDataslot;
using quarn::Row;

Err first_slot_error(const Row& row) {
  for (const IDataslot* s : row)
    if (s != nullptr && s->Error()) return s->Error();
  return nullptr;
}

Err forbidden_in_transaction(const char* statement) {
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TRANSACTION_FORBIDDEN_FOR_STMT, quarn::ERROR_BATCH_ABORT,
                          statement);
}

Err run_block(Context& ctx, quarn::Basicblock* bb) {
  if (bb == nullptr) return nullptr;
  auto [v, err] = quarn::Execute_basicblock(ctx, *bb);
  (void)v;
  return err;
}

// Re-inserts an updated row under the ROWID it had.  The row check numbers
// every row it sees; for an UPDATE the number it hands out, and the
// counter's step, are taken back, so the base row and every index entry
// that carries its ROWID (those the UPDATE does not touch included) still
// agree.  row[0] is the target cursor's ROWID slot, holding the old number.
Err reinsert_row_keeping_rowid(btree::Wcache& wc, btree::Inspad_bag& bag, const quarn::GTabledef& gtd, Row& row,
                               const btree::Index_map& indexes) {
  const quarn::Tabledef& td = *gtd.Base;
  quarn::Assert(row[0]->Datatype() == quarn::BIGINT && !row[0]->Error() && !row[0]->NULL_flag());
  auto* rowid = static_cast<data::BIGINT*>(row[0]);
  const int64_t kept = rowid->data_val;

  auto [e, ferr] = wc.Require_DRAFT_page_info_and_pin_it(td);
  if (ferr) return ferr;
  const int64_t next = wc.Ppage(e)->Pinf_next_rowid();
  wc.Unpin(e);

  if (Err err = btree::Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(wc, gtd, row, true))
    return err;
  rowid->Set_value_state();
  rowid->data_val = kept;
  {
    auto [e2, ferr2] = wc.Require_DRAFT_page_info_and_pin_it(td);
    if (ferr2) return ferr2;
    wc.Ppage_DRAFT_for_write(e2)->Set_pinf_next_rowid(next);
    wc.Unpin(e2);
  }

  auto [bp, err] = bag.Get_inspad(td);
  if (err) return err;
  if (Err e3 = bp->Insert_row_into_table(wc, td, row)) return e3;
  for (const auto& [name, itd] : indexes) {
    auto [ip, e4] = bag.Get_inspad(*itd);
    if (e4) return e4;
    btree::Pooled_index_row irow(*itd, row);
    if (Err e5 = ip->Insert_row_into_table(wc, *itd, *irow)) return e5;
  }
  return nullptr;
}

}  // namespace

// ---- Statement end ----

Err Send_row_count(Context& ctx, int64_t count) {
  if (ctx.Ctx_mw == nullptr) return nullptr;  // internal work: nobody to tell
  ctx.Ctx_mw->WriteUint8(quarn::RESTYP_EXECUTION_FINISHED);
  ctx.Ctx_mw->WriteInt64(count);
  return ctx.Ctx_result_flushed_by_batch_end ? ctx.Writer_error() : ctx.Writer_flush();
}

void Statement_publish(Context& ctx, cache::Wcache& wc) {
  wc.Transform_all_DRAFT_elements_to_TRANSITORY();
  if (ctx.Ctx_trancount != 0) return;
  // The statement ends its batch: its flush waits for the end of the batch,
  // after the locks (nothing is sent before it).
  if (ctx.Ctx_result_flushed_by_batch_end)
    (void)wc.COMMIT_before_flush();
  else
    wc.COMMIT();
}

Err Statement_report_count(Context& ctx, cache::Wcache& wc, int64_t count) {
  wc.Wpc_last_rowcount = count;
  if (ctx.Ctx_nocount) return nullptr;
  return Send_row_count(ctx, count);
}

Err Statement_end(Context& ctx, cache::Wcache& wc, int64_t count) {
  Statement_publish(ctx, wc);
  return Statement_report_count(ctx, wc, count);
}

// ---- INSERT ----

Err INSERT_VALUES(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                  const std::vector<Row>& rows, bool explicit_identity) {
  btree::Wcache& wc = csr::Session_wcache(ctx);
  btree::Inspad_bag bag;
  bag.Initialize(qname, *gtd);
  // The rows are the instruction's, shared by every run of the statement:
  // each is inserted through one reused copy of its slot list.
  Row row;
  for (const Row& r : rows) {
    row.assign(r.begin(), r.end());
    if (Err err = btree::Insert_row_into_base_table_and_indexes(wc, bag, *gtd, row, nullptr, explicit_identity))
      return err;
  }
  return Statement_end(ctx, wc, static_cast<int64_t>(rows.size()));
}

Err INSERT_SELECT(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                  const quarn::Insert_select_params& p) {
  btree::Wcache& wc = csr::Session_wcache(ctx);
  quarn::Assert(p.Ins_cursor != nullptr);
  btree::Inspad_bag bag;
  bag.Initialize(qname, *gtd);
  Row row(p.Ins_base_row.begin(), p.Ins_base_row.end());
  csr::Cursor& c = *p.Ins_cursor;
  // A pass cut short by TOP resets the cursor, so that a grouping table it
  // built does not outlive the statement.
  struct Cut_short_reset {
    csr::Cursor& c;
    ~Cut_short_reset() {
      if (c.State() != csr::CURS_RECORD_RESET) c.Reset();
    }
  } cut{c};
  c.Reset();
  int64_t count = 0;
  for (;;) {
    if (p.Ins_TOP_value >= 0 && count >= p.Ins_TOP_value) break;  // the source is not read again
    auto [st, err] = c.Next(ctx);
    if (err) return err;
    if (st == csr::CURS_RECORD_RESET) break;
    if (Err e = run_block(ctx, p.Ins_conversion_basicblock)) return e;
    if (Err e = first_slot_error(row)) return e;
    if (Err e = btree::Insert_row_into_base_table_and_indexes(wc, bag, *gtd, row, nullptr,
                                                              p.Ins_explicit_IDENTITY_provided))
      return e;
    if (Err e = ctx.Check_keepalive()) return e;
    count++;
  }
  return Statement_end(ctx, wc, count);
}

// ---- DELETE ----

Err DELETE(Context& ctx, csr::Cursor* from, csr::Cursor_table* target) {
  btree::Wcache& wc = csr::Session_wcache(ctx);
  quarn::Assert(from != nullptr && target != nullptr);
  const quarn::GTabledef& gtd = *target->Gtabledef;
  btree::Delpad_bag bag;
  bag.Initialize(gtd);
  from->Reset();
  int64_t count = 0;
  for (;;) {
    auto [st, err] = from->Next(ctx);
    if (err) return err;
    if (st == csr::CURS_RECORD_RESET) break;
    // 0 when this statement already removed the row (a join meeting the
    // same target row twice): it counts once.
    auto [n, e] = btree::Delete_row(wc, bag, gtd, target->Base_fields, nullptr);
    if (e) return e;
    if (Err e2 = ctx.Check_keepalive()) return e2;
    count += n;
  }
  return Statement_end(ctx, wc, count);
}

// ---- UPDATE ----

Err UPDATE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::Update_params& p) {
  btree::Wcache& wc = csr::Session_wcache(ctx);
  quarn::Assert(p.Ud_cursor != nullptr && p.Ud_target_cursor != nullptr);
  csr::Cursor& from = *p.Ud_cursor;
  csr::Cursor_table& target = *p.Ud_target_cursor;
  const quarn::GTabledef& gtd = *target.Gtabledef;
  btree::Delpad_bag del;
  del.Initialize(gtd);
  btree::Inspad_bag ins;
  ins.Initialize(qname, gtd);
  Row row(p.Ud_insertion_base_row.begin(), p.Ud_insertion_base_row.end());
  quarn::Assert(row.size() == gtd.Base->Td_coldefs.size());
  // The new row's ROWID is the old row's, read by the target cursor.  A
  // table whose cursor leaves the ROWID unread keys nothing by it: its
  // rows are numbered afresh.
  IDataslot* old_rowid = target.Base_fields.empty() ? nullptr : target.Base_fields[0];
  if (old_rowid != nullptr) row[0] = old_rowid;
  // A join can deliver one target row more than once.  A row re-inserted
  // under its own ROWID is found again by its key, so the ROWIDs this
  // statement has updated are remembered (only when a join can repeat a
  // row): a second meeting changes and counts nothing.
  auto* from_clause = dynamic_cast<csr::Cursor_from*>(&from);
  const bool single_table = from_clause != nullptr && from_clause->Root_curs == &target;
  const bool track = old_rowid != nullptr && !single_table;
  std::unordered_set<int64_t> updated;
  from.Reset();
  int64_t deleted = 0, inserted = 0;
  for (;;) {
    auto [st, err] = from.Next(ctx);
    if (err) return err;
    if (st == csr::CURS_RECORD_RESET) break;
    int64_t rid = 0;
    if (track && !old_rowid->Error() && !old_rowid->NULL_flag()) {
      rid = static_cast<const data::BIGINT*>(old_rowid)->data_val;
      if (updated.count(rid)) continue;
    }
    auto [n, e] = btree::Delete_row(wc, del, gtd, target.Base_fields, &p.Ud_indexes_to_update);
    if (e) return e;
    if (n == 0) continue;  // already updated by this statement
    deleted++;
    if (Err e1 = run_block(ctx, p.Ud_basicblock)) return e1;
    if (Err e1 = first_slot_error(p.Ud_insertion_base_row)) return e1;
    Err e2 = old_rowid != nullptr && !old_rowid->Error() && !old_rowid->NULL_flag()
                 ? reinsert_row_keeping_rowid(wc, ins, gtd, row, p.Ud_indexes_to_update)
                 : btree::Insert_row_into_base_table_and_indexes(wc, ins, gtd, row, &p.Ud_indexes_to_update, true);
    if (e2) return e2;
    if (track) updated.insert(rid);
    if (Err e3 = ctx.Check_keepalive()) return e3;
    inserted++;
  }
  quarn::Assert(deleted == inserted);
  return Statement_end(ctx, wc, inserted);
}

// ---- TRUNCATE and SHRINK ----

Err TRUNCATE_TABLE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                   bool shrink_file) {
  (void)qname;
  if (shrink_file && ctx.Ctx_trancount > 0) return forbidden_in_transaction("TRUNCATE TABLE WITH SHRINK_FILE");
  btree::Wcache& wc = csr::Session_wcache(ctx);
  const int64_t count = btree::Truncate_base_table_and_indexes(wc, *gtd);
  // The pages it took count against the write cache's limit.
  if (Err e = wc.Check_error()) return e;
  Statement_publish(ctx, wc);
  if (shrink_file) {
    // Committed: no page of a permanent table is left to reach the files
    // after they are cut.
    quarn::Assert(wc.Permanent_tables_count() == 0);
    cache::Filebag& fb = wc.Get_filebag();
    fb.Shrink_file(*gtd->Base, 2);
    for (const auto& [name, itd] : gtd->Indexmap) fb.Shrink_file(*itd, 2);
    fb.Sync_modified_files();
  }
  return Statement_report_count(ctx, wc, count);
}

Err SHRINK_TABLE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd) {
  (void)qname;
  if (ctx.Ctx_trancount > 0) return forbidden_in_transaction("SHRINK TABLE");
  btree::Wcache& wc = csr::Session_wcache(ctx);
  std::vector<btree::Shrink_item> items = btree::Shrink_base_table_and_indexes(wc, *gtd);
  if (Err e = wc.Check_error()) return e;
  wc.Transform_all_DRAFT_elements_to_TRANSITORY();
  quarn::Assert(ctx.Ctx_trancount == 0);
  wc.COMMIT();
  cache::Filebag& fb = wc.Get_filebag();
  for (const btree::Shrink_item& it : items) fb.Shrink_file(*it.Sh_tabledef, it.Sh_highest_used_page_no + 1);
  fb.Sync_modified_files();
  return nullptr;
}

// ---- Start-up ----

void Init_dml_executors() {
  vm::Statement_executors& x = vm::G_STATEMENT_EXECUTORS;
  x.SELECT_OR_UNION.Set(&SELECT_OR_UNION);
  x.INSERT_VALUES.Set(&INSERT_VALUES);
  x.INSERT_SELECT.Set(&INSERT_SELECT);
  x.DELETE.Set(&DELETE);
  x.UPDATE.Set(&UPDATE);
  x.TRUNCATE_TABLE.Set(&TRUNCATE_TABLE);
  x.SHRINK_TABLE.Set(&SHRINK_TABLE);
}

}  // namespace stmt
