// The printers of data statements and of table expressions.  Every
// table-expression printer names its node on a yellow field line below the
// lines of its contents, and leaves "|" at its position.
#include "ast/printer.h"
#include "ast/printer_text.h"
#include "ast/statements_admin.h"
#include "ast/statements_query.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

// A SELECT column's name on its column-name line: its label, else the name
// of the column it reads, else nothing.
std::string display_name(const Column& c) {
  // The label wins over the column's own name. Without a label, a plain identifier a gives "a",
  // while any other kind of expression gives an empty name. The null test must stand before the
  // read of Prim_type.
  if (!c.Col_label.empty()) return c.Col_label;
  if (c.Col_expression != nullptr && c.Col_expression->Prim_type == TOK_PRIM_IDENTIFIER)
    return c.Col_expression->Prim_name;
  return "";
}

// The format has one %s more than the call has arguments: line() fills the first one itself, and
// title goes to the second. The other line() calls here follow the same rule.
void rule(Margin_buffer_t& m, quarn::Context& ctx, std::string_view title) {
  m.line(ctx, "%s------------------ %s ------------------", title);
}

// Names a table-expression node below its contents: the yellow field line
// at "+", then "|" and a margin line.
template <class... A>
void field_and_close(Margin_buffer_t& m, quarn::Context& ctx, int pos, std::string_view name,
                     std::string_view tail_format, A&&... args) {
  // The format is put together at run time: the fixed part takes the name, then tail_format takes
  // args in order, so its places must match them in number and kind. With " %s" and t, the line
  // reads XTABLE_TABLE t, and only the name is yellow because the colour is reset before the tail.
  // The "+" must be replaced by "|" before the margin line, or the node's marker would be repeated
  // below it.
  m.set_string(pos, "+");
  std::string format = "%s\33[33m%s\33[0m";
  format += tail_format;
  m.line(ctx, format, name, std::forward<A>(args)...);
  m.set_string(pos, "|");
  m.margin_line(ctx);
}

// An ON or WHERE clause, when there is one: its rule line, its expression
// three columns deeper, a margin line.
void clause(Margin_buffer_t& m, quarn::Context& ctx, int pos, std::string_view title, const Token_primary* e) {
  // A missing clause leaves no trace at all, not even its rule line.
  if (e == nullptr) return;
  rule(m, ctx, title);
  m.debug_print_Token_primary(ctx, pos + 3, e);
  m.margin_line(ctx);
}

// The target of DELETE and UPDATE: the alias, then the qualified name in
// parentheses; without an alias the qualified name alone.
void target_line(Margin_buffer_t& m, quarn::Context& ctx, int pos, const char* name, const Xtable_table* t) {
  // The node line is written even without a target table, so the lines already printed for the
  // FROM part still end in a named node.
  if (t == nullptr) return m.node_and_close(ctx, pos, "+", name, "");
  const quarn::Object_qname_t& q = t->Tbl_qname;
  if (!t->Tbl_alias.empty()) {
    m.node_and_close(ctx, pos, "+", name, " %s (%s.%s.%s)", t->Tbl_alias, q.Database_name, q.Schema_name,
                     q.Object_name);
  } else {
    m.node_and_close(ctx, pos, "+", name, " %s.%s.%s", q.Database_name, q.Schema_name, q.Object_name);
  }
}

}  // namespace

// Prints one of two sources above the node line: the table expression of an INSERT ... SELECT, or
// one VALUES block for each row.
void Margin_buffer_t::debug_print_Token_stmt_INSERT_INTO(quarn::Context& ctx, int pos, Token_stmt_INSERT_INTO* t) {
  assert_(t->Category() == TOK_STMT_INSERT_INTO);
  if (t->Ins_instruction_code == INSTR_INSERT_SELECT) {
    set_string(pos, ".");
    if (t->Ins_xtable != nullptr) debug_print_Xtable(ctx, pos + 3, t->Ins_xtable, "");
  } else {
    // No marker of its own first: its column shows what the caller left.
    for (const auto& row : t->Ins_values_array) {
      // "+" marks only the header line, and "|" then takes its place to draw the bar beside the
      // row. With pos 0 the block's bar is in column 3, the column names hang at 6 and the value
      // expressions at 10.
      set_string(pos + 3, "+");
      line(ctx, "%s------------\33[1;33;44m%s\33[0m--------", "VALUES");
      set_string(pos + 3, "|");
      debug_print_VALUES(ctx, pos + 6, t->Ins_listcol, row);
      set_string(pos + 3, "|");
      margin_line(ctx);
    }
  }
  const quarn::Object_qname_t& q = t->Ins_table_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_INSERT_INTO", " %s.%s.%s", q.Database_name, q.Schema_name, q.Object_name);
}

void Margin_buffer_t::debug_print_VALUES(quarn::Context& ctx, int pos, const std::vector<std::string>& colnames,
                                         const std::vector<Token_primary*>& row) {
  // Values and names are paired by position, each name printed below its value. The loop follows
  // the row, so with three values and two names the third value gets an empty name, and names
  // beyond the last value are not shown.
  for (size_t i = 0; i < row.size(); i++) {
    debug_print_Token_primary(ctx, pos + 4, row[i]);
    set_string(pos, "+");
    line(ctx, "%s--\33[1;36m%s\33[0m", i < colnames.size() ? colnames[i] : std::string());
    set_string(pos, "|");
  }
}

void Margin_buffer_t::debug_print_Token_stmt_BULK_INSERT(quarn::Context& ctx, int pos, Token_stmt_BULK_INSERT* t) {
  assert_(t->Category() == TOK_STMT_BULK_INSERT);
  set_string(pos, ".");
  debug_print_Token_primary(ctx, pos + 3, t->Bi_syslanguage);
  const quarn::Object_qname_t& q = t->Bi_table_qname;
  // The terminators go through Quote_text, which supplies their quotes, so their %s places have
  // none in the format. The file name and the codepage get theirs from the format itself.
  node_and_close(ctx, pos, "+", "TOK_STMT_BULK_INSERT",
                 " %s.%s.%s FROM '%s' (codepage: \"%s\", rowterminator: %s, fieldterminator: %s, firstrow: %d, "
                 "lastrow: %d, keepidentity: %t, rtrim: %t)",
                 q.Database_name, q.Schema_name, q.Object_name, t->Bi_filename, t->Bi_opt_codepage,
                 quarn::Quote_text(t->Bi_opt_rowterminator), quarn::Quote_text(t->Bi_opt_fieldterminator),
                 t->Bi_opt_firstrow, t->Bi_opt_lastrow, t->Bi_opt_keepidentity, t->Bi_opt_rtrim);
}

void Margin_buffer_t::debug_print_Token_stmt_BULK_EXPORT(quarn::Context& ctx, int pos, Token_stmt_BULK_EXPORT* t) {
  assert_(t->Category() == TOK_STMT_BULK_EXPORT);
  set_string(pos, ".");
  // The exported query is the only nested part; all the options go to the tail of the node line.
  if (t->Be_xtable != nullptr) debug_print_Xtable(ctx, pos + 3, t->Be_xtable, "");
  node_and_close(ctx, pos, "+", "TOK_STMT_BULK_EXPORT",
                 " TO '%s' (codepage: \"%s\", rowterminator: %s, fieldterminator: %s, date_format: %s, time_format: "
                 "%s, datetime_format: %s)",
                 t->Be_filename, t->Be_opt_codepage, quarn::Quote_text(t->Be_opt_rowterminator),
                 quarn::Quote_text(t->Be_opt_fieldterminator), t->Be_opt_date_format, t->Be_opt_time_format,
                 t->Be_opt_datetime_format);
}

// The statement adds only its node line; the query's structure comes from debug_print_Xtable. The
// suffix is empty because only a union passes one to its members.
void Margin_buffer_t::debug_print_Token_stmt_SELECT_or_UNION(quarn::Context& ctx, int pos,
                                                             Token_stmt_SELECT_or_UNION* t) {
  assert_(t->Category() == TOK_STMT_SELECT_OR_UNION);
  set_string(pos, ".");
  if (t->Su_xtable != nullptr) debug_print_Xtable(ctx, pos + 3, t->Su_xtable, "");
  node_and_close(ctx, pos, "+", "TOK_STMT_SELECT_OR_UNION", "");
}

// The FROM tree comes first and the target last, on the node line, since a node is named below its
// contents.
void Margin_buffer_t::debug_print_Token_stmt_DELETE(quarn::Context& ctx, int pos, Token_stmt_DELETE* t) {
  assert_(t->Category() == TOK_STMT_DELETE);
  set_string(pos, ".");
  if (t->De_from != nullptr) debug_print_Xtable_from(ctx, pos + 3, t->De_from);
  target_line(*this, ctx, pos, "TOK_STMT_DELETE", t->De_target_table);
}

void Margin_buffer_t::debug_print_Token_stmt_UPDATE(quarn::Context& ctx, int pos, Token_stmt_UPDATE* t) {
  assert_(t->Category() == TOK_STMT_UPDATE);
  set_string(pos, ".");
  if (t->Ud_from != nullptr) debug_print_Xtable_from(ctx, pos + 3, t->Ud_from);
  // The rule line parts the FROM tree from the assignments and is printed even when the list is
  // empty. In the loop, each expression is followed by the name of the column it is assigned to.
  rule(*this, ctx, "SET clauses");
  for (const Set_clause& s : t->Ud_set_list) {
    debug_print_Token_primary(ctx, pos + 3, s.St_expr);
    line(ctx, "%s \33[34;1mcol_name: %s\33[0m", s.St_colname);
  }
  margin_line(ctx);
  target_line(*this, ctx, pos, "TOK_STMT_UPDATE", t->Ud_target_table);
}

void Margin_buffer_t::debug_print_Token_stmt_TRUNCATE_TABLE(quarn::Context& ctx, int pos,
                                                            Token_stmt_TRUNCATE_TABLE* t) {
  assert_(t->Category() == TOK_STMT_TRUNCATE_TABLE);
  const quarn::Object_qname_t& q = t->Tt_table_qname;
  node_and_close(ctx, pos, "+", "TOK_STMT_TRUNCATE_TABLE", " %s.%s.%s     shrink file: %t", q.Database_name,
                 q.Schema_name, q.Object_name, t->Tt_shrink_file);
}

// Chooses the printer by Type(); the static casts rely on Type() matching the real class of the
// object. Only SELECT and UNION receive the suffix, the other kinds drop it. A new kind needs a
// case here, or it ends at the fallback line below.
void Margin_buffer_t::debug_print_Xtable(quarn::Context& ctx, int pos, Xtable* x, std::string_view suffix) {
  switch (x->Type()) {
    case XT_TABLE: return debug_print_Xtable_table(ctx, pos, static_cast<Xtable_table*>(x));
    case XT_JOIN: return debug_print_Xtable_join(ctx, pos, static_cast<Xtable_join*>(x));
    case XT_SINGLE: return debug_print_Xtable_single(ctx, pos, static_cast<Xtable_single*>(x));
    case XT_FROM: return debug_print_Xtable_from(ctx, pos, static_cast<Xtable_from*>(x));
    case XT_SELECT: return debug_print_Xtable_select(ctx, pos, static_cast<Xtable_select*>(x), suffix);
    case XT_UNION: return debug_print_Xtable_union(ctx, pos, static_cast<Xtable_union*>(x), suffix);
  }
  // Reached only by a kind with no case above. The string made by Sprintf is a temporary passed as
  // a string_view, which is valid because it lives until the whole call has ended.
  field_and_close(*this, ctx, pos, quarn::Sprintf("table expression kind %d", static_cast<int64_t>(x->Type())),
                  " (no printer)");
}

void Margin_buffer_t::debug_print_Xtable_table(quarn::Context& ctx, int pos, Xtable_table* x) {
  set_string(pos, "+");
  line(ctx, "%s------------------------- %s --------------------------", x->Tbl_qname.String());
  set_string(pos, "|");
  // Base_fields() may give null, and the column lines are then still printed, without slots.
  // Without a table definition the column lines are left out, and only the header and the node
  // line remain.
  const quarn::Row* fields = x->Base_fields();
  if (x->Tbl_gtabledef != nullptr && x->Tbl_gtabledef->Base != nullptr) {
    const quarn::Coldef_list& cols = x->Tbl_gtabledef->Base->Td_coldefs;
    for (size_t i = 0; i < cols.size(); i++) {
      const quarn::Coldef& c = *cols[i];
      const char* autonum = c.Cd_autonum == quarn::AUTONUM_ROWID      ? "AUTONUM_ROWID"
                            : c.Cd_autonum == quarn::AUTONUM_IDENTITY ? "AUTONUM_IDENTITY"
                                                                      : nullptr;
      // Definitions and slots are matched by position. With three columns and two fields, the
      // third column gets a null slot instead of a read past the end.
      const quarn::IDataslot* slot = fields != nullptr && i < fields->size() ? (*fields)[i] : nullptr;
      // The autonumber kind and the collation share one place on the line: an autonumber column
      // shows its kind there, and its collation is not printed.
      line(ctx, "%s \33[34;1m%-20s %3d:\33[0m %-17s %-10s %-20s [%s]", c.Cd_colname,
           static_cast<int64_t>(c.Cd_base_seqno), Type_text(c.Cd_datatype, c.Cd_precision, c.Cd_scale, c.Cd_fixlen_flag),
           c.Cd_NOT_NULL_flag ? "NOT NULL" : "NULL", autonum ? std::string(autonum) : c.Cd_collation,
           address_string(slot));
    }
  }
  field_and_close(*this, ctx, pos, "XTABLE_TABLE", " %s",
                  x->Tbl_alias.empty() ? x->Tbl_qname.Object_name : x->Tbl_alias);
}

void Margin_buffer_t::debug_print_Xtable_join(quarn::Context& ctx, int pos, Xtable_join* x) {
  // Inner and left joins print alike.
  if (x->Jn_left != nullptr) debug_print_Xtable(ctx, pos + 3, x->Jn_left, "");
  if (x->Jn_right != nullptr) debug_print_Xtable(ctx, pos + 3, x->Jn_right, "");
  // The condition follows both inputs, so the order from top to bottom is left, right, ON, node
  // name.
  clause(*this, ctx, pos, "ON CLAUSE", x->Jn_on);
  field_and_close(*this, ctx, pos, "XTABLE_JOIN", "");
}

void Margin_buffer_t::debug_print_Xtable_single(quarn::Context& ctx, int pos, Xtable_single*) {
  field_and_close(*this, ctx, pos, "XTABLE_SINGLE", "");
}

void Margin_buffer_t::debug_print_Xtable_from(quarn::Context& ctx, int pos, Xtable_from* x) {
  // The decorator folds a comma list into joins: one member is left.
  for (Xtable* m : x->Fr_list) debug_print_Xtable(ctx, pos + 3, m, "");
  // The WHERE clause belongs to the FROM node here, so it is printed inside that node and not by
  // the SELECT printer.
  clause(*this, ctx, pos, "WHERE CLAUSE", x->Fr_where);
  field_and_close(*this, ctx, pos, "XTABLE_FROM", "");
}

void Margin_buffer_t::debug_print_Xtable_select(quarn::Context& ctx, int pos, Xtable_select* x,
                                                std::string_view suffix) {
  // A grouping SELECT has more parts, printed first: the GROUP BY expressions, the aggregate
  // functions and the FROM that feeds the group table. The SELECT's own FROM and its columns
  // follow for both sorts.
  if (x->Sel_grouping_flag) {
    for (const Token_primary* e : x->Sel_groupby_expressions) debug_print_Token_primary(ctx, pos + 3, e);
    margin_line(ctx);
    rule(*this, ctx, "aggregate functions");
    for (const Token_primary* e : x->Sel_grouptable_aggrfuncs_to_inject) debug_print_Token_primary(ctx, pos + 3, e);
    margin_line(ctx);
    if (x->Sel_grouptable_feeding_from != nullptr) debug_print_Xtable_from(ctx, pos + 3, x->Sel_grouptable_feeding_from);
  }
  margin_line(ctx);
  if (x->Sel_from != nullptr) debug_print_Xtable_from(ctx, pos + 3, x->Sel_from);
  rule(*this, ctx, "SELECT COLUMNS");
  const quarn::Row* facade = x->Cols_facade();
  for (const Column* c : x->Sel_columns) {
    debug_print_Token_primary(ctx, pos + 3, c->Col_expression);
    // The slot is found by Col_no, not by the place in Sel_columns. With a facade of two slots,
    // Col_no 1 gives the second, while 2 or a negative number gives null. The sign is tested
    // before the cast to size_t.
    const quarn::IDataslot* slot =
        facade != nullptr && c->Col_no >= 0 && static_cast<size_t>(c->Col_no) < facade->size() ? (*facade)[c->Col_no]
                                                                                              : nullptr;
    line(ctx, "%s \33[34;1mcol_name: %s\33[0m --> [%s]", display_name(*c), address_string(slot));
  }
  margin_line(ctx);
  // %10s pads the suffix to at least ten characters: an empty one becomes ten blanks, and "(no row
  // duplicate)", with 18, is printed whole.
  field_and_close(*this, ctx, pos, "XTABLE_SELECT", " %s%10s", x->Sel_alias, suffix);
}

void Margin_buffer_t::debug_print_Xtable_union(quarn::Context& ctx, int pos, Xtable_union* x,
                                               std::string_view suffix) {
  // The duplicate rule belongs to the member, not to the union, so it is passed down as the suffix
  // and appears on the member's own node line. A member without a table expression is skipped.
  for (const Union_member* m : x->Un_members)
    if (m->Xtbl != nullptr) debug_print_Xtable(ctx, pos + 3, m->Xtbl, m->No_duplicate ? "(no row duplicate)" : "");
  rule(*this, ctx, "UNION COLUMNS");
  // The names come from the first SELECT block, down through first members.
  const Xtable_select* first = nullptr;
  // For (A UNION B) UNION C the walk goes from x to the inner union and from there to A. It ends
  // with first still null when it meets an empty union, a null member or a kind that is neither
  // SELECT nor UNION.
  for (Xtable* y = x; y != nullptr;) {
    if (y->Type() == XT_SELECT) {
      first = static_cast<Xtable_select*>(y);
      break;
    }
    auto* u = y->Type() == XT_UNION ? static_cast<Xtable_union*>(y) : nullptr;
    y = u != nullptr && !u->Un_members.empty() ? u->Un_members[0]->Xtbl : nullptr;
  }
  // The equalized row sets the number of lines. A column beyond the first SELECT's list, or any
  // column when no such SELECT was found, prints with an empty name.
  for (size_t i = 0; i < x->Un_equalized_row.size(); i++) {
    debug_print_Token_primary(ctx, pos + 3, x->Un_equalized_row[i]);
    const std::string name =
        first != nullptr && i < first->Sel_columns.size() ? display_name(*first->Sel_columns[i]) : std::string();
    line(ctx, "%s \33[34;1mcol_name: %s\33[0m", name);
  }
  margin_line(ctx);
  field_and_close(*this, ctx, pos, "XTABLE_UNION", " %s%10s", x->Un_alias, suffix);
}

}  // namespace ast
