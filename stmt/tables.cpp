// Executors of CREATE, ALTER and DROP TABLE and INDEX, and the filler of a
// new nonclustered index.
//
// The catalogue cannot call statement execution (it sits below it), so it
// reaches the filler through quarn::Fill_index_with_records, which
// Init_stmt_catalogue sets.
#include <memory>

#include "btree/btree.h"
#include "cache/page.h"
#include "cache/wcache.h"
#include "data/record.h"
#include "data/slots.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "stmt/catalogue.h"

namespace stmt {

using dict::MASTER;

namespace {

cache::Wcache& session_wcache(Context& ctx) {
  auto* wc = dynamic_cast<cache::Wcache*>(ctx.Ctx_wcache.get());
  if (wc == nullptr) quarn::Panic("impossible");
  return *wc;
}

// The root page number of the table as the previous statement left it
// (0: the table is empty), read from its table-information page alone.
std::pair<cache::Page_no_t, Err> committed_root_page_no(cache::Wcache& wc, const quarn::Tabledef& td) {
  auto [info, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_info_and_pin_it(td);
  if (err) return {0, err};
  const cache::Page_no_t root = wc.Ppage(info)->Pinf_root_page_no();
  wc.Unpin(info);
  return {root, nullptr};
}

}  // namespace

Err CREATE_TABLE(Context& ctx, Text database, Text schema, const quarn::GTabledef_ref& def) {
  if (Err e = Refuse_in_transaction(ctx, "CREATE TABLE")) return e;
  return MASTER.Add_systable(ctx, database, schema, def);
}

Err CREATE_TABLE_statement(Context& ctx, Text database, Text schema, const quarn::GTabledef_ref& def) {
  if (Err e = Refuse_in_transaction(ctx, "CREATE TABLE")) return e;
  return MASTER.Add_systable(ctx, database, schema, def, dict::Table_made::AT_BATCH_END);
}

void End_batch_tables(Context& ctx, const Err& err) {
  const std::vector<quarn::Object_qname_t> removed = MASTER.End_batch_tables(ctx, err == nullptr);
  // The error record follows, and its flush sends these with it.
  for (const quarn::Object_qname_t& q : removed)
    (void)ctx.Send_MESSAGE_no_flush(quarn::Message_format_text(quarn::WARNING_TABLE_REMOVED_WITH_FAILED_BATCH),
                                   q.Database_name, q.Schema_name, q.Object_name, err->Error_short());
}

Err ALTER_TABLE(Context& ctx, const dict::Table_params& p) {
  if (Err e = Refuse_in_transaction(ctx, "ALTER TABLE")) return e;
  return MASTER.Change_systable(ctx, p.Table_qname, p.Change_table_name, p.Change_table_name_original,
                                p.Column_name, p.Change_column_name, p.Change_column_name_original,
                                p.Change_column_nullability);
}

Err DROP_TABLE(Context& ctx, const quarn::Object_qname_t& table) {
  if (Err e = Refuse_in_transaction(ctx, "DROP TABLE")) return e;
  return MASTER.Remove_systable(ctx, table);
}

Err CREATE_INDEX(Context& ctx, const dict::Index_params& p) {
  if (Err e = Refuse_in_transaction(ctx, "CREATE INDEX")) return e;
  auto [rekeyed, err] = MASTER.Add_sysindex(ctx, p.Table_qname, p.Index_name, p.Index_name_original,
                                            p.Index_type, p.Cluster_type, p.Colname_list);
  if (err) return err;
  if (rekeyed == nullptr) return nullptr;  // a nonclustered index, made and filled

  // The new index becomes the table's native key: only an empty table can
  // be re-made under it.
  cache::Wcache& wc = session_wcache(ctx);
  auto [g, gerr] = MASTER.Get_gtabledef(p.Table_qname);
  if (gerr) return gerr;
  auto [root, rerr] = committed_root_page_no(wc, *g->Base);
  if (rerr) return rerr;
  if (root != 0)
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_CREATE_CLUSTERED_INDEX_TABLE_NOT_EMPTY,
                            quarn::ERROR_BATCH_ABORT, p.Table_qname.String());
  // One catalogue operation instead of DROP TABLE then CREATE TABLE: the
  // table keeps its ids, so its GRANT and DENY entries stay, and a failure
  // leaves the old table as it was.
  return MASTER.Rekey_systable(ctx, p.Table_qname, rekeyed);
}

Err ALTER_INDEX(Context& ctx, const quarn::Object_qname_t& table, Text index, Text new_name,
                Text new_name_original) {
  if (Err e = Refuse_in_transaction(ctx, "ALTER INDEX")) return e;
  return MASTER.Change_sysindex(ctx, table, index, new_name, new_name_original);
}

Err DROP_INDEX(Context& ctx, const quarn::Object_qname_t& table, Text index) {
  if (Err e = Refuse_in_transaction(ctx, "DROP INDEX")) return e;
  return MASTER.Remove_sysindex(ctx, table, index);
}

// Reads the base table in native-key order, leaf by leaf from the leftmost
// one (each leaf copied, so no pin is held while the index grows), decodes
// only the fields the index holds into one reused base row, and inserts the
// index row that shares its slots.
Err Fill_index_with_records(Context& ctx, const quarn::Object_qname_t& table, const quarn::GTabledef_ref& g,
                            const quarn::Tabledef_ref& index) {
  cache::Wcache& wc = session_wcache(ctx);
  quarn::Assert(g != nullptr && g->Base != nullptr && index != nullptr);
  const quarn::Tabledef& base = *g->Base;

  data::Slot_store store;
  quarn::Row base_row(base.Td_coldefs.size(), nullptr);
  for (const auto& c : index->Td_coldefs) {
    quarn::Assert(c->Cd_base_seqno < base_row.size());
    auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, c->Cd_datatype, c->Cd_precision, c->Cd_scale,
                                            c->Cd_fixlen_flag);
    base_row[c->Cd_base_seqno] = slot.get();
    store.push_back(std::move(slot));
  }
  auto [inspad, ierr] = btree::New_inspad(*index, table);
  if (ierr) return ierr;

  auto [page_no, rerr] = committed_root_page_no(wc, base);
  if (rerr) return rerr;
  if (page_no == 0) return nullptr;  // an empty table

  // A damaged file ends the filling with the table's error: every page is
  // checked as the walk reaches it.
  cache::Page page, next;
  btree::Chain_check chain;
  for (int depth = -1;;) {  // down the bottom targets to the leftmost leaf
    auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(base, page_no);
    if (err) return err;
    page = *wc.Ppage(e);
    wc.Unpin(e);
    if (Err bad = btree::Check_tree_page(base, page, depth)) return bad;
    if (page.Pg_page_depth() == 0) break;
    depth = page.Pg_page_depth() - 1;
    page_no = page.Pg_bottom_target_page_no();
  }
  for (;;) {
    for (int i = 0; i < page.Pg_tuple_count(); i++) {
      if (Err e = ctx.Check_keepalive()) return e;
      data::Read_row_from_record(base_row, base, page.Pg_tuple(i));
      btree::Pooled_index_row index_row(*index, base_row);
      if (Err e = inspad->Insert_row_into_table(wc, *index, *index_row)) return e;
    }
    if (page.Has_no_next()) return nullptr;
    auto [e, err] = wc.Fetch_TRANSITORY_or_PUBLIC_page_and_pin_it(base, page.Pg_next_no());
    if (err) return err;
    next = *wc.Ppage(e);
    wc.Unpin(e);
    if (Err bad = chain.Step(wc, base, page, next)) return bad;
    page = next;
  }
}

}  // namespace stmt
