// Query results and data changes: the executors of SELECT and UNION ALL
// (result streaming), INSERT VALUES, INSERT SELECT, DELETE, UPDATE,
// TRUNCATE TABLE and SHRINK TABLE, and the statement-end rule that every
// data-changing statement ends with.
//
// Contract shared by the executors (the machine calls them with the
// instruction's operands, see vm/executors.h):
//  1. Rows are changed only as DRAFT pages of the session's write cache.
//     A statement's changes become visible to the next statements only by
//     Statement_end; an executor that returns an error never reaches it,
//     so its DRAFT pages are never committed (the session drops the write
//     cache with the error).
//  2. Outside an explicit transaction a successful statement commits before
//     its row-count record is sent (autocommit).
//  3. Cursors read the tables as the previous statement left them, so a
//     statement never meets the rows it wrote itself; an UPDATE re-inserts
//     each row with its own ROWID, so the entries of the indexes it leaves
//     alone still lead to the row.
//  4. Result rows are encoded straight from the cursor's output slots; only
//     ORDER BY materialises them, in a work table of the write cache that
//     exists only while its statement runs.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace cache {
class Wcache;
}

namespace stmt {

using quarn::Context;
using quarn::Err;

// ---- Result streaming (instruction 767) ----

// Streams the query's rows to the client (layout, rows, end of rows), or,
// with variables, assigns the first row to them and sends nothing.  Sorts
// through the ORDER BY cursor's work table first when there is one.
Err SELECT_OR_UNION(Context& ctx, csr::Cursor* cursor, csr::Cursor_table* orderby, const quarn::Text_list& names,
                    quarn::Select_params* params);

// ---- Data changes (instructions 763, 764, 768 to 771) ----

Err INSERT_VALUES(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                  const std::vector<quarn::Row>& rows, bool explicit_identity);
Err INSERT_SELECT(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                  const quarn::Insert_select_params& p);
Err DELETE(Context& ctx, csr::Cursor* from, csr::Cursor_table* target);
Err UPDATE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::Update_params& p);
Err TRUNCATE_TABLE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd,
                   bool shrink_file);
Err SHRINK_TABLE(Context& ctx, const quarn::Object_qname_t& qname, const quarn::GTabledef_ref& gtd);

// The end of every successful data-changing statement: its DRAFT pages
// become TRANSITORY, the write cache is committed when no transaction is
// open, @@ROWCOUNT becomes `count`, and unless SET NOCOUNT ON the
// row-count record (7, count) is sent and flushed.  A failed flush is
// returned (1481); the commit stands.
Err Statement_end(Context& ctx, cache::Wcache& wc, int64_t count);
// Its two halves, for a statement that reports between them (BULK
// INSERT): the DRAFT pages made visible and committed outside a
// transaction; then @@ROWCOUNT and the row-count record.
void Statement_publish(Context& ctx, cache::Wcache& wc);
Err Statement_report_count(Context& ctx, cache::Wcache& wc, int64_t count);

// The row-count record alone: 7 and the count, then a flush.
Err Send_row_count(Context& ctx, int64_t count);

// Stores the executors above into vm::G_STATEMENT_EXECUTORS.  Idempotent.
void Init_dml_executors();

}  // namespace stmt
