// The printers of table definitions and index statements.  CREATE TABLE
// also prints the definition it carries: the base table, then every index
// (in index-name order), one coloured row per column.
#include <algorithm>

#include "ast/printer.h"
#include "ast/printer_text.h"
#include "ast/statements_ddl.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

// Puts the separator before every name but the first: a and b with "," give "a,b". An empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names, const char* sep) {
  std::string s;
  for (size_t i = 0; i < names.size(); i++) s += (i ? sep : "") + names[i];
  return s;
}

}  // namespace

void Margin_buffer_t::debug_print_Token_stmt_CREATE_TABLE(quarn::Context& ctx, int pos, Token_stmt_CREATE_TABLE* t) {
  // The definition is dereferenced both for the printing and for the table's name, so it must be
  // present.
  assert_(t->Category() == TOK_STMT_CREATE_TABLE && t->Ct_gtabledef != nullptr);
  set_string(pos, ".");
  // Printed before the statement's own line, as operands are. The GTABLEDEF line stands at pos + 3
  // and the single tables three columns further, at pos + 6.
  Debug_print_GTabledef(ctx, pos + 3, t->Ct_database_name, t->Ct_schema_name, *t->Ct_gtabledef);
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_TABLE", " %s.%s.%s", t->Ct_database_name, t->Ct_schema_name,
                 t->Ct_gtabledef->Gtable_name);
}

void Margin_buffer_t::debug_print_Token_stmt_ALTER_TABLE(quarn::Context& ctx, int pos, Token_stmt_ALTER_TABLE* t) {
  assert_(t->Category() == TOK_STMT_ALTER_TABLE);
  const quarn::Object_qname_t& q = t->At_table_qname;
  const char* name = "TOK_STMT_ALTER_TABLE";
  // Shows one change, the first that applies: a new table name, then a new column name, and
  // otherwise the column's nullability. A node with both names set shows only the table's.
  if (!t->At_change_table_name.empty()) {
    node_and_close(ctx, pos, "+", name, " %s.%s.%s    (change_table_name: %s)", q.Database_name, q.Schema_name,
                   q.Object_name, t->At_change_table_name);
  } else if (!t->At_change_column_name.empty()) {
    node_and_close(ctx, pos, "+", name, " %s.%s.%s    (column %s new name: %s)", q.Database_name, q.Schema_name,
                   q.Object_name, t->At_column_name, t->At_change_column_name);
  } else {
    // 1 reads NULL and 2 reads NOT NULL; any other value leaves the text after the column name
    // blank.
    const char* nullability = t->At_change_column_nullability == 1   ? "NULL"
                              : t->At_change_column_nullability == 2 ? "NOT NULL"
                                                                     : "";
    node_and_close(ctx, pos, "+", name, " %s.%s.%s    (column %s: %s)", q.Database_name, q.Schema_name,
                   q.Object_name, t->At_column_name, nullability);
  }
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_TABLE(quarn::Context& ctx, int pos, Token_stmt_DROP_TABLE* t) {
  assert_(t->Category() == TOK_STMT_DROP_TABLE);
  const quarn::Object_qname_t& q = t->Dt_table_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_TABLE", " %s.%s.%s", q.Database_name, q.Schema_name, q.Object_name);
}

void Margin_buffer_t::debug_print_Token_stmt_CREATE_INDEX(quarn::Context& ctx, int pos, Token_stmt_CREATE_INDEX* t) {
  assert_(t->Category() == TOK_STMT_CREATE_INDEX);
  const quarn::Object_qname_t& q = t->Ci_table_qname;
  // Columns a and b of an index i on d.s.t read "d.s.t.i(a,b)", followed by the index type and
  // cluster type as text.
  node_and_close(ctx, pos, "+", "TOK_STMT_CREATE_INDEX", " %s.%s.%s.%s(%s)    (%s, %s)", q.Database_name,
                 q.Schema_name, q.Object_name, t->Ci_index_name, joined(t->Ci_colname_list, ","),
                 Code_text(t->Ci_index_type), Code_text(t->Ci_cluster_type));
}

void Margin_buffer_t::debug_print_Token_stmt_ALTER_INDEX(quarn::Context& ctx, int pos, Token_stmt_ALTER_INDEX* t) {
  assert_(t->Category() == TOK_STMT_ALTER_INDEX);
  const quarn::Object_qname_t& q = t->Ai_table_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_ALTER_INDEX", " %s.%s.%s.%s    (change_index_name: %s)", q.Database_name,
                 q.Schema_name, q.Object_name, t->Ai_index_name, t->Ai_change_index_name);
}

void Margin_buffer_t::debug_print_Token_stmt_DROP_INDEX(quarn::Context& ctx, int pos, Token_stmt_DROP_INDEX* t) {
  assert_(t->Category() == TOK_STMT_DROP_INDEX);
  const quarn::Object_qname_t& q = t->Di_table_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_DROP_INDEX", " %s.%s.%s.%s", q.Database_name, q.Schema_name,
                 q.Object_name, t->Di_index_name);
}

// Prints the base table first, then the indexes, and closes with the GTABLEDEF line. The identity
// seed and increment belong to the whole definition, so they are handed down to each table.
void Margin_buffer_t::Debug_print_GTabledef(quarn::Context& ctx, int pos, const std::string& database,
                                            const std::string& schema, const quarn::GTabledef& g) {
  if (g.Base != nullptr) debug_print_Tabledef(ctx, pos + 3, *g.Base, g.Identity_seed, g.Identity_increment);
  // Index-name order: the map's own order is unspecified.
  std::vector<const quarn::Tabledef*> indexes;
  // Null entries are left out here because the sort and the printing dereference each pointer. The
  // vector only borrows the definitions, which stay owned by Indexmap.
  for (const auto& [name, td] : g.Indexmap)
    if (td != nullptr) indexes.push_back(td.get());
  std::sort(indexes.begin(), indexes.end(),
            [](const quarn::Tabledef* a, const quarn::Tabledef* b) { return a->Td_index_name < b->Td_index_name; });
  for (const quarn::Tabledef* td : indexes)
    debug_print_Tabledef(ctx, pos + 3, *td, g.Identity_seed, g.Identity_increment);
  set_string(pos, "+");
  line(ctx, "%s\33[33m%s\33[0m %s.%s.%s", "GTABLEDEF", database, schema, g.Gtable_name);
  set_string(pos, "|");
  margin_line(ctx);
}

// A base table shows all its columns and then its native key again under a heading of its own. An
// index table shows its key columns and then the remaining ones, each once. Both end with the
// TABLEDEF line and, if there is something to tell, a status line.
void Margin_buffer_t::debug_print_Tabledef(quarn::Context& ctx, int pos, const quarn::Tabledef& td, int64_t seed,
                                           int64_t increment) {
  if (td.Td_type == quarn::TD_TYPE_BASE_TABLE) {
    set_string(pos, "+");
    line(ctx, "%s------------------------- BASE TABLE --------------------------");
    debug_print_Tabledef_columns(ctx, pos, td, seed, increment, Columns::ALL);
    margin_line(ctx);
    line(ctx, "%s--- Native key (%s) ---", Code_text(td.Td_index_type));
    debug_print_Tabledef_columns(ctx, pos, td, seed, increment, Columns::NATIVE_KEY);
  } else {
    set_string(pos, "+");
    line(ctx, "%s-------------------------- INDEX TABLE (%s) -------------------", Code_text(td.Td_index_type));
    // An index row begins with the very key column records.
    for (size_t i = 0; i < td.Td_nk.size(); i++) {
      // Compares the list elements themselves, so an equal copy of a column record would not pass.
      // The size test comes first, so a column list shorter than the key counts as a mismatch and
      // is not read past its end.
      if (i >= td.Td_coldefs.size() || td.Td_nk[i] != td.Td_coldefs[i]) {
        std::string text = quarn::Sprintf("Td_nk[%d] not equal to Td_coldefs[%d] for index %s in table %d",
                                          static_cast<int64_t>(i), static_cast<int64_t>(i), td.Td_index_name,
                                          td.Td_base_gtblid);
        quarn::Log("%s", text);
        quarn::Panic(text);
      }
    }
    debug_print_Tabledef_columns(ctx, pos, td, seed, increment, Columns::NATIVE_KEY);
    // Relies on the check above, since it skips as many columns as the key has. With 2 key columns
    // out of 5, the call before prints the two from Td_nk and this one the last three of
    // Td_coldefs.
    debug_print_Tabledef_columns(ctx, pos, td, seed, increment, Columns::AFTER_KEY);
  }
  set_string(pos, "+");
  line(ctx, "%s\33[33m%s\33[0m %s", "TABLEDEF", td.Td_index_name);
  // Only what differs from a permanent, valid table is collected. Two deviations are joined with
  // ", ", and with none the red line is left out.
  std::string status;
  if (td.Td_durability != quarn::DURABILITY_PERMANENT) status = Code_text(td.Td_durability);
  if (td.Td_status != quarn::TD_STATUS_VALID) status += (status.empty() ? "" : ", ") + Code_text(td.Td_status);
  if (!status.empty()) {
    set_string(pos, "|");
    line(ctx, "%s\33[31m  %s\33[0m", status);
  }
  set_string(pos, "|");
  margin_line(ctx);
}

// Prints one row per column from the list that `which` selects: NATIVE_KEY reads Td_nk, while ALL
// and AFTER_KEY read Td_coldefs. It leaves "|" at pos if it printed a row, and an empty range
// prints nothing.
void Margin_buffer_t::debug_print_Tabledef_columns(quarn::Context& ctx, int pos, const quarn::Tabledef& td,
                                                   int64_t seed, int64_t increment, Columns which) {
  const bool base = td.Td_type == quarn::TD_TYPE_BASE_TABLE;
  const quarn::Coldef_list& list = which == Columns::NATIVE_KEY ? td.Td_nk : td.Td_coldefs;
  // The minimum keeps the start within the list: with fewer columns than key parts, the loop does
  // not run.
  const size_t from = which == Columns::AFTER_KEY ? std::min(td.Td_nk.size(), td.Td_coldefs.size()) : 0;
  for (size_t i = from; i < list.size(); i++) {
    const quarn::Coldef& c = *list[i];
    set_string(pos, "|");
    // The last field has one of three contents: the row-id mark, the identity mark or, for other
    // columns, the collation.
    std::string last;
    if (c.Cd_autonum == quarn::AUTONUM_ROWID) {
      last = "AUTONUM_ROWID";
    } else if (c.Cd_autonum == quarn::AUTONUM_IDENTITY) {
      // Seed and increment are shown on the base table only: 1 and 10 read "AUTONUM_IDENTITY(1,
      // 10)", while an index row carries the bare word.
      last = base ? quarn::Sprintf("AUTONUM_IDENTITY(%d, %d)", seed, increment) : "AUTONUM_IDENTITY";
    } else {
      last = c.Cd_collation;
    }
    // The two formats differ only in the colour of name and number, green for columns after the
    // key and bold blue otherwise. Both take the same arguments, so a change to one layout must be
    // made in the other.
    const char* format = which == Columns::AFTER_KEY ? "%s \33[32m%-20s %3d:\33[0m %-17s %-10s %-s"
                                                     : "%s \33[34;1m%-20s %3d:\33[0m %-17s %-10s %-s";
    // The number comes from the column record and not from the loop, so a column shows the same
    // number in whichever list its record appears.
    line(ctx, format, c.Cd_colname, static_cast<int64_t>(c.Cd_base_seqno),
         Type_text(c.Cd_datatype, c.Cd_precision, c.Cd_scale, c.Cd_fixlen_flag),
         c.Cd_NOT_NULL_flag ? "NOT NULL" : "NULL", last);
  }
}

}  // namespace ast
