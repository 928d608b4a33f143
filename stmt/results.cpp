// Result streaming: the executor of SELECT and UNION ALL.
//
// Records sent, in order, for an ordinary query:
//   3 [names...] [descriptors...]   the layout, once
//   4 [values...]                   one per row
//   5 count                         end of rows, then the only flush
//                                   (the end-of-batch record's, when the
//                                   batch is this one query)
// A failure after the layout leaves the rows sent so far with the client
// and sends no end of rows; the error record follows from the session.
//
// States of one call:
//   start --ORDER BY--> sorting (work table filled from the query cursor)
//         --> reading (rows from the work table's cursor) --> done
//   start --no ORDER BY--> reading (rows from the query cursor) --> done
// The work table exists from the start of sorting to the end of the call,
// on every way out; a cursor read only partly (TOP, the assignment form)
// is reset at the end, so a grouping table it built does not outlive the
// statement.
#include <memory>

#include "btree/btree.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "data/wire.h"
#include "msgp/writer.h"
#include "quarn/codes.h"
#include "quarn/globals.h"
#include "quarn/panic.h"
#include "stmt/dml.h"

namespace stmt {

namespace {

using quarn::IDataslot;
using quarn::Row;

// The slots in which the query cursor leaves each row.
const Row& output_row_of(csr::Cursor* cursor) {
  if (auto* s = dynamic_cast<csr::Cursor_select*>(cursor)) return s->Cols_dataslots;
  if (auto* u = dynamic_cast<csr::Cursor_union*>(cursor)) return u->Equalized_dataslots;
  quarn::Panic("impossible");
}

// The sorting work table of one call: created in the write cache, and
// dropped from it on every way out.
class Sort_table {
 public:
  Sort_table(btree::Wcache& wc, csr::Cursor_table& c) : wc_(wc), c_(c) {}
  ~Sort_table() {
    if (!created_ || wc_.Table_element_count(tblid()) == 0) return;
    if (!visible_) wc_.Transform_all_DRAFT_elements_to_TRANSITORY_for_group_or_sort_table(tblid());
    wc_.Discard_all_TRANSITORY_elements_for_group_or_sort_table(tblid());
  }
  Sort_table(const Sort_table&) = delete;
  Sort_table& operator=(const Sort_table&) = delete;

  // Fills the table with every row of `query`, numbered in delivery order.
  Err Fill(Context& ctx, csr::Cursor& query, const Row& out) {
    const quarn::GTabledef& gtd = *c_.Gtabledef;
    const quarn::Tabledef& td = *c_.Base_tabledef;
    quarn::Assert(td.Td_tblid < 0);
    quarn::Assert(td.Td_coldefs.size() == out.size() + 1);
    // A new ROWID slot, then the output slots themselves.
    rowid_ = data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, quarn::BIGINT, 0, 0, false);
    Row ins_row;
    ins_row.reserve(out.size() + 1);
    ins_row.push_back(rowid_.get());
    ins_row.insert(ins_row.end(), out.begin(), out.end());

    Err created = wc_.Create_info_page_and_first_zone_allocator(td);
    created_ = true;  // its pages may exist even when the cache reports its limit
    if (created) return created;
    quarn::Object_qname_t qname;
    qname.Object_name = gtd.Gtable_name;
    auto [ins, e1] = btree::New_inspad(td, qname);
    if (e1) return e1;
    if (Err err = fill_rows(ctx, query, gtd, td, *ins, ins_row)) return err;
    wc_.Transform_all_DRAFT_elements_to_TRANSITORY_for_group_or_sort_table(td.Td_tblid);
    visible_ = true;
    return nullptr;
  }

 private:
  int64_t tblid() const { return c_.Base_tabledef->Td_tblid; }

  Err fill_rows(Context& ctx, csr::Cursor& query, const quarn::GTabledef& gtd, const quarn::Tabledef& td,
                btree::Inspad& ins, Row& ins_row) {
    query.Reset();
    for (;;) {
      auto [st, err] = query.Next(ctx);
      if (err) return err;
      if (st == csr::CURS_RECORD_RESET) return nullptr;
      // Numbering the work table's rows is no identity of the user's.
      if (Err e = btree::Check_dataslot_error_and_NOT_NULL_and_update_ROWID_and_IDENTITY_columns(
              wc_, gtd, ins_row, false, btree::Row_owner_t::WORK_TABLE))
        return e;
      if (Err e = ins.Insert_row_into_table(wc_, td, ins_row)) return e;
      if (Err e = ctx.Check_keepalive()) return e;
    }
  }

  btree::Wcache& wc_;
  csr::Cursor_table& c_;
  std::unique_ptr<IDataslot> rowid_;
  bool created_ = false;
  bool visible_ = false;
};

// Resets a cursor on the way out when its pass was cut short.
struct Cut_short_reset {
  csr::Cursor* c = nullptr;
  ~Cut_short_reset() {
    if (c && c->State() != csr::CURS_RECORD_RESET) c->Reset();
  }
};

void write_layout(msgp::Writer& w, const quarn::Text_list& names, const Row& out) {
  w.WriteUint8(quarn::RESTYP_RECORD_LAYOUT);
  w.WriteArrayHeader(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) w.WriteString(n);
  w.WriteArrayHeader(static_cast<uint32_t>(out.size()));
  for (const IDataslot* s : out) data::Write_datatype_msgp(w, *s);
}

// Sends every row of `source` (at most `top` when it is not negative).
Err stream_rows(Context& ctx, btree::Wcache& wc, csr::Cursor& source, const quarn::Text_list& names, const Row& out,
                int64_t top) {
  quarn::Assert(ctx.Ctx_mw != nullptr);
  msgp::Writer& w = *ctx.Ctx_mw;
  // The names are taken by position: the code generator makes one per
  // output column.
  quarn::Assert(names.size() == out.size());
  write_layout(w, names, out);
  if (Err e = ctx.Writer_error()) return e;
  const data::Wire_layout layout = data::Wire_layout::Of_row(out);
  Cut_short_reset cut{&source};
  source.Reset();
  int64_t k = 0;
  for (;;) {
    if (top >= 0 && k >= top) break;  // the source is not read again
    auto [st, err] = source.Next(ctx);
    if (err) return err;
    if (st == csr::CURS_RECORD_RESET) break;
    w.WriteUint8(quarn::RESTYP_RECORD);
    layout.Write_values(w, out);
    if (Err e = ctx.Writer_error()) return e;
    k++;
  }
  wc.Wpc_last_rowcount = k;
  w.WriteUint8(quarn::RESTYP_RECORD_FINISHED);
  w.WriteInt64(k);
  return ctx.Ctx_result_flushed_by_batch_end ? ctx.Writer_error() : ctx.Writer_flush();
}

// SELECT @v = ...: the first row into the variables, nothing sent.
Err assign_first_row(Context& ctx, btree::Wcache& wc, csr::Cursor& source, const quarn::Select_params& p) {
  quarn::Assert(p.Set_variables_bb != nullptr);
  Cut_short_reset cut{&source};
  source.Reset();
  auto [st, err] = source.Next(ctx);
  if (err) return err;
  if (st == csr::CURS_RECORD_RESET) {
    wc.Wpc_last_rowcount = 0;
    return nullptr;
  }
  // A conversion that fails leaves its error in the variable, as every
  // value operation does; only the block's own error stops the statement.
  auto [v, e] = quarn::Execute_basicblock(ctx, *p.Set_variables_bb);
  (void)v;
  if (e) return e;
  wc.Wpc_last_rowcount = 1;
  return nullptr;
}

}  // namespace

Err SELECT_OR_UNION(Context& ctx, csr::Cursor* cursor, csr::Cursor_table* orderby, const quarn::Text_list& names,
                    quarn::Select_params* params) {
  quarn::Assert(cursor != nullptr && params != nullptr);
  btree::Wcache& wc = csr::Session_wcache(ctx);
  const Row& query_out = output_row_of(cursor);

  csr::Cursor* source = cursor;
  const Row* out = &query_out;
  Row sorted_out;
  std::unique_ptr<Sort_table> sort;
  if (orderby != nullptr) {
    sort = std::make_unique<Sort_table>(wc, *orderby);
    if (Err e = sort->Fill(ctx, *cursor, query_out)) return e;
    // From here on the rows come back in key order, from the work table's
    // columns after its ROWID.
    quarn::Assert(!orderby->Base_fields.empty());
    sorted_out.assign(orderby->Base_fields.begin() + 1, orderby->Base_fields.end());
    source = orderby;
    out = &sorted_out;
  }

  if (params->Set_variables_list.empty()) return stream_rows(ctx, wc, *source, names, *out, params->TOP_value);
  return assign_first_row(ctx, wc, *source, *params);
}

}  // namespace stmt
