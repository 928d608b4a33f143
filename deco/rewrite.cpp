// The grouping rewrite and the ORDER BY rewrite.
#include "deco/rewrite.h"

#include <cstdio>
#include <memory>

#include "ast/constants_sysfunc.h"
#include "csr/csr.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/tree_equivalence.h"
#include "deco/walk_cast.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace deco {

using ast::Token_primary;
using quarn::Err;
using quarn::IDataslot;

namespace {

// An ordinary function, so its argument is evaluated on each call. process_SELECT_clause depends
// on that: it zeroes the COUNT accumulators inside the argument, and a macro that could drop its
// argument would lose those assignments.
void check(bool cond) { quarn::Assert(cond); }

bool is_leaf_const_or_var(const Token_primary* t) {
  return t->Prim_dataslot != nullptr &&
         (t->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF || t->Prim_dataslot->Kind() == quarn::KIND_VAR_LEAF);
}

bool is_aggregate(const Token_primary* t) {
  return t->Prim_type == ast::TOK_PRIM_SYSFUNC && t->Prim_sysfunc_descr != nullptr &&
         t->Prim_sysfunc_descr->Is_aggregate();
}

// A table's column array (the table-info page) holds 1024 columns, the
// grouping table's row id, keys and aggregate accumulators included.
constexpr size_t MAX_WORKTABLE_COLUMNS = 1024;

bool is_aggregate_id(const Token_primary* t, int id) { return is_aggregate(t) && t->Prim_sysfunc_descr->Sd_id == id; }

// A conversion that operator typing put over an operand.  A CAST or CONVERT
// the query wrote keeps its written target type in Prim_sql_datatype; the
// equalizing casts of typing have none.
bool is_typing_conversion(const Token_primary* t) {
  return t->Is(ast::TOK_PRIM_CAST) && t->Prim_sql_datatype == static_cast<quarn::Datatype_t>(0) &&
         t->Prim_left != nullptr && t->Prim_left->Prim_dataslot != nullptr;
}

// Peels nested conversions one by one and returns the node itself when there is none, so a caller
// can compare pointers to learn whether anything was removed. A CAST written in the query stops
// the loop, because it is part of the term.
Token_primary* under_typing_conversions(Token_primary* t) {
  while (is_typing_conversion(t)) t = t->Prim_left;
  return t;
}

quarn::Tabledef_ref worktable_def(int64_t tblid, quarn::Coldef_list cols, quarn::Coldef_list nk) {
  auto td = std::make_shared<quarn::Tabledef>();
  td->Td_tblid = td->Td_base_gtblid = tblid;
  td->Td_dbid = 100;
  td->Td_schid = 0;
  td->Td_index_name = td->Td_index_name_original = "unique";
  td->Td_durability = quarn::DURABILITY_FLASH;
  td->Td_type = quarn::TD_TYPE_BASE_TABLE;
  td->Td_index_type = quarn::TD_UNIQUE;
  td->Td_cluster_type = quarn::TD_CLUSTERED;
  td->Td_coldefs = std::move(cols);
  td->Td_nk = std::move(nk);
  td->Td_status = quarn::TD_STATUS_VALID;
  return td;
}

// Columns with an empty name, such as a computed GROUP BY expression, stay out of Colmap and can
// be reached only by their column number.
quarn::GTabledef_ref worktable_gdef(int64_t tblid, const std::string& name, quarn::Tabledef_ref td) {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gtblid = tblid;
  g->Gdbid = 100;
  g->Gschid = 0;
  g->Gtable_name = g->Gtable_name_original = name;
  g->Base = std::move(td);
  for (const auto& c : g->Base->Td_coldefs)
    if (!c->Cd_colname.empty()) g->Colmap[c->Cd_colname] = c;
  return g;
}

// The row id takes column number 0 in both work tables, so the columns after it count from 1. Each
// "+ 1" applied to a list index below comes from this.
quarn::Coldef_ref rowid_coldef() {
  auto c = std::make_shared<quarn::Coldef>();
  c->Cd_colname = c->Cd_colname_original = "$rowid$";
  c->Cd_datatype = quarn::BIGINT;
  c->Cd_autonum = quarn::AUTONUM_ROWID;
  c->Cd_NOT_NULL_flag = true;
  c->Cd_base_seqno = 0;
  return c;
}

std::unique_ptr<IDataslot> new_bigint() {
  return data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, quarn::BIGINT, 0, 0, false);
}

}  // namespace

// Returns the first matching position, or -1. Only computed trees take part: a bare column,
// constant or variable yields -1 even if the list holds the same one, since plain columns are
// matched by their dataslot in redirect_column instead.
int check_KIND_TMP_tree_is_in_list(const Token_primary* node, const std::vector<Token_primary*>& list) {
  if (node->Prim_dataslot == nullptr || node->Prim_dataslot->Kind() != quarn::KIND_TMP || list.empty()) return -1;
  for (size_t i = 0; i < list.size(); i++) {
    const Token_primary* e = list[i];
    if (e->Prim_dataslot == nullptr || e->Prim_dataslot->Kind() != quarn::KIND_TMP) continue;
    if (Compare_tok_trees(node, e)) return static_cast<int>(i);
  }
  return -1;
}

// Every node reached must already have a dataslot, as it is dereferenced without a test.
bool check_KIND_TMP_tree_contains_only_variables_and_constants(const Token_primary* node) {
  switch (node->Prim_dataslot->Kind()) {
    case quarn::KIND_RO_LEAF:
    case quarn::KIND_VAR_LEAF: return true;
    case quarn::KIND_COL_LEAF: return false;
    case quarn::KIND_TMP: break;
    default: quarn::Panic("impossible");
  }
  // An aggregate is refused before its arguments are looked at: COUNT(1) has only a constant below
  // it, yet its value depends on the rows of the group.
  if (is_aggregate(node)) return false;
  if (node->Prim_left && !check_KIND_TMP_tree_contains_only_variables_and_constants(node->Prim_left)) return false;
  if (node->Prim_right && !check_KIND_TMP_tree_contains_only_variables_and_constants(node->Prim_right)) return false;
  for (const Token_primary* e : node->Prim_listexpr)
    if (!check_KIND_TMP_tree_contains_only_variables_and_constants(e)) return false;
  return true;
}

// Type, precision and scale are read from the slot, while the collation has to come from the
// expression node and is used for VARCHAR only.
quarn::Coldef_ref New_coldef_from_dataslot(const std::string& name, uint16_t col_no, const std::string& collation,
                                           const IDataslot& slot) {
  auto c = std::make_shared<quarn::Coldef>();
  c->Cd_colname = c->Cd_colname_original = name;
  c->Cd_datatype = slot.Datatype();
  c->Cd_base_seqno = col_no;
  switch (slot.Datatype()) {
    case quarn::VARCHAR:
      c->Cd_precision = Slot_precision(slot);
      c->Cd_fixlen_flag = Slot_fixlen(slot);
      c->Cd_collation_strength = quarn::COLLSTRENGTH_IMPLICIT;
      c->Cd_collation = collation;
      break;
    case quarn::NUMERIC:
      c->Cd_precision = Slot_precision(slot);
      c->Cd_scale = Slot_scale(slot);
      break;
    case quarn::VARBINARY: c->Cd_precision = Slot_precision(slot); break;
    default: break;
  }
  return c;
}

// Overwrites the node in place, so parents that point to it now read the work-table column without
// being changed themselves. The slot is shared rather than cloned. The two names are references
// and are read after the node has been reset, so a caller must not pass a string that lives inside
// this node.
void Rewrite_into_worktable_column(Token_primary* node, const std::string& table_name, const std::string& name,
                                   ast::Xtable* xt, uint16_t col_no, IDataslot* slot) {
  // Collation and token header are copied out first because the reset below clears the whole node,
  // operands included.
  const std::string collation = node->Prim_collation;
  ast::Token head = *node;
  *node = Token_primary{};
  static_cast<ast::Token&>(*node) = head;
  node->Prim_type = ast::TOK_PRIM_IDENTIFIER;
  node->Prim_subtype = ast::TOK_PRIM_IDENTIFIER_SUB;
  node->Prim_table_name = table_name;
  node->Prim_status = ast::STATUS_COMPLETE;
  node->Prim_name = name;
  node->Prim_xtable_ds = xt;
  node->Prim_col_no = col_no;
  node->Prim_dataslot = slot;
  if (slot->Datatype() == quarn::VARCHAR) {
    node->Prim_collation_strength = quarn::COLLSTRENGTH_IMPLICIT;
    node->Prim_collation = collation;
  }
}

// ---- Grouping ----

IDataslot* Group_splitup::copy_of(const IDataslot& s) { return decor.Own(data::Dataslot_XXX_clone(quarn::KIND_COL_LEAF, s)); }

// One counter serves all prefixes, so a generated name is unique whatever its prefix: a "$sum$"
// column that takes number 3 is followed by, say, "$g$4".
std::string Group_splitup::generate_colname(const std::string& prefix) {
  return quarn::Sprintf("%s%d", prefix.c_str(), colname_generator++);
}

// Builds the grouping table from the GROUP BY keys and the SELECT's aggregates, rewrites SELECT
// and HAVING to read its columns, and returns a FROM clause over it. For SELECT a, SUM(b) GROUP BY
// a the columns are 0 row id, 1 a, 2 the sum, with a as the key. The clauses must be processed in
// this order: SELECT looks up the keys, and HAVING matches only keys and aggregates already
// registered.
std::pair<ast::Xtable_from*, Err> Group_splitup::Process_GROUPING_SELECT(ast::Xtable_select* s, int64_t tblid) {
  // Created before the table definition exists because the clause passes below store this pointer
  // in the nodes they rewrite; the definition and cursor are attached to it at the end.
  grouptable_xtable = decor.Arena.New<ast::Xtable_table>();
  grouptable_xtable->Tbl_qname.Object_name = grouptable_xtable->Tbl_qname.Object_name_original = "$grouptable$";
  grouptable_xtable->arena = &decor.Arena;
  grouptable_coldefs.reserve(10);
  map_to_output_fields.reserve(20);
  auto [k, err] = process_GROUP_BY_clause(s->Sel_groupby_expressions);
  if (err) return {nullptr, err};
  if (Err e = process_SELECT_clause(s->Sel_columns, s->Sel_groupby_expressions)) return {nullptr, e};
  if (s->Sel_grouptable_having != nullptr)
    if (Err e = process_HAVING_tree(s->Sel_grouptable_having)) return {nullptr, e};
  // The key is columns 1 to k, so with two GROUP BY expressions it takes positions 1 and 2. The
  // row id at 0 is left out: with it in this unique key, equal groups would no longer collide on
  // one row.
  quarn::Coldef_list nk(grouptable_coldefs.begin() + 1, grouptable_coldefs.begin() + 1 + k);
  grouptable_gtabledef = worktable_gdef(tblid, "$grouptable$", worktable_def(tblid, grouptable_coldefs, std::move(nk)));
  s->Sel_grouptable_gtabledef = grouptable_gtabledef;

  grouptable_xtable->Set_gtabledef(grouptable_gtabledef);
  // The cursor is given the output row, whose slots the rewritten SELECT and HAVING nodes already
  // point to. Replacing a slot in that row after the rewrite would disconnect those expressions
  // from the cursor.
  csr::Cursor_table* tc = decor.keep_cursor(csr::New_cursor_table_with_row(grouptable_gtabledef, grouptable_output_row));
  grouptable_xtable->Set_cursor(tc, tc, &tc->Base_fields);
  csr::Cursor_from* fc = decor.keep_cursor(std::make_unique<csr::Cursor_from>());
  fc->Root_curs = tc;
  auto* from = decor.Arena.New<ast::Xtable_from>();
  from->Fr_list.push_back(grouptable_xtable);
  // HAVING becomes the WHERE of the new FROM clause, so it filters finished groups; it stays null
  // when the query has none.
  from->Fr_where = s->Sel_grouptable_having;
  from->Set_cursor(fc, fc);
  return {from, nullptr};
}

// Starts the column list and the insertion, upsert and output rows, which grow in step so that one
// index means the same column in all four. grouptable_row_expressions has no row id entry, so its
// element i belongs to column i + 1. Returns the number of keys.
std::pair<int, Err> Group_splitup::process_GROUP_BY_clause(const std::vector<Token_primary*>& exprs) {
  grouptable_coldefs.push_back(rowid_coldef());
  grouptable_insertion_row.push_back(decor.Own(new_bigint()));
  grouptable_upsert_row.push_back(decor.Own(new_bigint()));
  grouptable_output_row.push_back(decor.Own(new_bigint()));
  check(!exprs.empty());
  if (exprs.size() > ast::MAX_GROUP_BY_EXPRESSIONS)
    return {0, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_GROUP_BY_IN_SELECT,
                                 static_cast<int>(ast::MAX_GROUP_BY_EXPRESSIONS))};
  for (Token_primary* e : exprs) {
    decor.Info_line = e->Tok_batch_line;
    if (is_leaf_const_or_var(e)) {
      // A single literal is accepted because it gives every input row the same key, which makes
      // the whole input one group. A variable is refused even when it stands alone, and so is a
      // literal beside other expressions.
      const bool lone_literal = exprs.size() == 1 && e->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF;
      if (!lone_literal) return {0, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_GROUPBY_CONST_VAR_NOT_ALLOWED)};
    }
    // Taken before the push, so it is the number the new column is about to get: 1 for the first
    // key, after the row id.
    const uint16_t p = static_cast<uint16_t>(grouptable_coldefs.size());
    // The insertion row uses the expression's own slot, so evaluating the expression fills the key
    // directly; the upsert and output rows get separate copies.
    grouptable_insertion_row.push_back(e->Prim_dataslot);
    IDataslot* up = copy_of(*e->Prim_dataslot);
    IDataslot* out = copy_of(*e->Prim_dataslot);
    std::string name;
    // Only a bare column gets a name and a map entry, keyed by its slot. A computed key such as a
    // + b is found later by comparing trees. If a column is listed twice, the map keeps the later
    // position, which holds the same value.
    if (e->Prim_dataslot->Kind() == quarn::KIND_COL_LEAF) {
      name = e->Prim_name;
      map_to_output_fields[e->Prim_dataslot] = Gf_entry_t{p, out};
    }
    grouptable_coldefs.push_back(New_coldef_from_dataslot(name, p, e->Prim_collation, *out));
    grouptable_upsert_row.push_back(up);
    grouptable_output_row.push_back(out);
    grouptable_row_expressions.push_back(e);
  }
  return {static_cast<int>(exprs.size()), nullptr};
}

// Looks the column up by slot address, not by name, so equal names from different tables are not
// confused. A column that is not a GROUP BY key is an error here; columns inside aggregates never
// arrive, as splitup_expression stops above them.
Err Group_splitup::redirect_column(Token_primary* node) {
  auto it = map_to_output_fields.find(node->Prim_dataslot);
  if (it == map_to_output_fields.end())
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COL_NOT_IN_GROUP_BY, node->Prim_name);
  node->Prim_xtable_ds = grouptable_xtable;
  node->Prim_col_no = it->second.col_no;
  node->Prim_dataslot = it->second.dataslot;
  return nullptr;
}

Err Group_splitup::process_SELECT_clause(const std::vector<ast::Column*>& cols,
                                         const std::vector<Token_primary*>& groupby) {
  for (ast::Column* c : cols) {
    Token_primary* e = c->Col_expression;
    decor.Info_line = e->Tok_batch_line;
    // The whole expression is compared with the keys before it is taken apart. With GROUP BY a +
    // b, descending into a + b first would reach a, which is no key by itself, and raise an error.
    const int i = check_KIND_TMP_tree_is_in_list(e, groupby);
    if (i >= 0) {
      IDataslot* slot = grouptable_output_row[static_cast<size_t>(i) + 1];
      check(slot->Kind() == quarn::KIND_COL_LEAF);
      Rewrite_into_worktable_column(e, "$grouptable$", generate_colname("$g$"), grouptable_xtable,
                                    static_cast<uint16_t>(i + 1), slot);
      continue;
    }
    // Holds the aggregates of this one SELECT column. They are collected first and rewritten after
    // the walk has finished.
    std::vector<Token_primary*> found;
    if (Err err = splitup_expression(found, e)) return err;
    for (Token_primary* a : found) {
      // The size includes the row id and the keys and is tested before each addition. With two
      // keys, 3 places are taken and 1021 aggregates still fit.
      if (grouptable_coldefs.size() >= MAX_WORKTABLE_COLUMNS) {
        decor.Info_line = a->Tok_batch_line;
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_COLUMNS_IN_SELECT);
      }
      // The copy must be made before the original is rewritten below. It keeps the aggregate's
      // arguments and result slot for the input side, while the original node in the SELECT turns
      // into a read of the finished column. HAVING is matched against this copy too.
      auto* copy = decor.Arena.New<Token_primary>(*a);
      grouptable_aggrfuncs_to_inject.push_back(copy);
      grouptable_row_expressions.push_back(copy);
      // Start value for the insertion row. The two counts are set to 0 explicitly; sum, min and
      // max keep the state in which the copy was made.
      IDataslot* init = copy_of(*a->Prim_dataslot);
      const int id = a->Prim_sysfunc_descr->Sd_id;
      std::string prefix;
      switch (id) {
        case 112:
          check(a->Prim_dataslot->Datatype() == quarn::INT);
          check(data::Set_int32_value(*init, 0) == nullptr);
          prefix = "$count$";
          break;
        case 113:
          check(a->Prim_dataslot->Datatype() == quarn::BIGINT);
          check(data::Set_int32_value(*init, 0) == nullptr);
          prefix = "$count$";
          break;
        case 114: prefix = "$sum$"; break;
        case 115: prefix = "$min$"; break;
        case 116: prefix = "$max$"; break;
        default: quarn::Panic("impossible");
      }
      grouptable_insertion_row.push_back(init);
      // The aggregate's own slot, which the injected copy still refers to, goes into the upsert
      // row, so its result is available there without a further copy.
      grouptable_upsert_row.push_back(a->Prim_dataslot);
      IDataslot* out = copy_of(*a->Prim_dataslot);
      const uint16_t p = static_cast<uint16_t>(grouptable_coldefs.size());
      const std::string name = generate_colname(prefix);
      // Saved before the rewrite resets the node, as the column definition made afterwards needs
      // it.
      const std::string collation = a->Prim_collation;
      Rewrite_into_worktable_column(a, "$grouptable$", name, grouptable_xtable, p, out);
      grouptable_coldefs.push_back(New_coldef_from_dataslot(name, p, collation, *out));
      grouptable_output_row.push_back(out);
    }
  }
  return nullptr;
}

// Redirects every column outside an aggregate to its key column and collects the aggregates. In a
// + SUM(b), a is redirected at once and SUM(b) is added to the list.
Err Group_splitup::splitup_expression(std::vector<Token_primary*>& found, Token_primary* node) {
  decor.Info_line = node->Tok_batch_line;
  switch (node->Prim_dataslot->Kind()) {
    case quarn::KIND_RO_LEAF:
    case quarn::KIND_VAR_LEAF: return nullptr;
    case quarn::KIND_COL_LEAF: return redirect_column(node);
    default: break;
  }
  // Stops without visiting the arguments: they must go on reading the input rows, and their
  // columns need not be GROUP BY keys.
  if (is_aggregate(node)) {
    found.push_back(node);
    return nullptr;
  }
  if (node->Prim_left)
    if (Err e = splitup_expression(found, node->Prim_left)) return e;
  if (node->Prim_right)
    if (Err e = splitup_expression(found, node->Prim_right)) return e;
  for (Token_primary* e : node->Prim_listexpr)
    if (Err err = splitup_expression(found, e)) return err;
  // Each branch below returns straight away, so a node carrying both would have only the first one
  // visited.
  check(node->Prim_syscollator == nullptr || node->Prim_syslanguage == nullptr);
  if (node->Prim_syscollator) return splitup_expression(found, node->Prim_syscollator);
  if (node->Prim_syslanguage) return splitup_expression(found, node->Prim_syslanguage);
  return nullptr;
}

// Nodes with the codes and subtypes tested here are split, and each operand is handled separately;
// anything else is a term that has to match as a whole. Unlike the SELECT pass this one adds no
// columns, so an aggregate found only in HAVING ends in the error at the bottom.
Err Group_splitup::process_HAVING_tree(Token_primary* node) {
  decor.Info_line = node->Tok_batch_line;
  const quarn::Kind_t kind = node->Prim_dataslot->Kind();
  if (kind == quarn::KIND_TMP) {
    const quarn::Instrcode_t code = node->Prim_instruction_code;
    if (code == 45) return process_HAVING_tree(node->Prim_left);
    const int sub = static_cast<int>(node->Prim_subtype);
    if (code == 46 || code == 47 || (node->Prim_type == ast::TOK_PRIM_OPERATOR && sub >= 38 && sub <= 43)) {
      if (Err e = process_HAVING_tree(node->Prim_left)) return e;
      return process_HAVING_tree(node->Prim_right);
    }
  }
  switch (kind) {
    case quarn::KIND_RO_LEAF:
    case quarn::KIND_VAR_LEAF: return nullptr;
    case quarn::KIND_COL_LEAF: return redirect_column(node);
    default: break;
  }
  check(kind == quarn::KIND_TMP);
  // A computed term without columns or aggregates, such as 2 * 3, has the same value for every
  // group and stays as it is.
  if (check_KIND_TMP_tree_contains_only_variables_and_constants(node)) return nullptr;
  // The term is matched under the conversions that typing added (a SUM
  // compared with a decimal arrives as a cast of the SUM); the conversion
  // stays and converts the work-table column.
  Token_primary* term = under_typing_conversions(node);
  if (term != node) {
    decor.Info_line = term->Tok_batch_line;
    // A leaf uncovered by the peeling is settled here, because rewrite_HAVING_term matches
    // computed trees only. For a key column under a conversion, only the column below is
    // redirected.
    switch (term->Prim_dataslot->Kind()) {
      case quarn::KIND_RO_LEAF:
      case quarn::KIND_VAR_LEAF: return nullptr;
      case quarn::KIND_COL_LEAF: return redirect_column(term);
      default: break;
    }
  }
  if (rewrite_HAVING_term(term)) return nullptr;
  // AVG arrives as SUM(x) / COUNT(x): the division is matched whole when
  // both aggregates are columns of the work table.
  if (term->Is_operator(ast::TOK_PRIM_OPERATOR_DIV)) {
    Token_primary* sum = under_typing_conversions(term->Prim_left);
    Token_primary* count = under_typing_conversions(term->Prim_right);
    // Both aggregates must be found before either is changed, so a failed match leaves the
    // division untouched. The arguments are compared without their typing conversions, since SUM
    // may read a converted x where COUNT reads x itself. If the sum is column 2 and the count
    // column 3, the division stays and divides column 2 by column 3.
    if (is_aggregate_id(sum, 114) && is_aggregate_id(count, 112) && sum->Prim_listexpr.size() == 1 &&
        count->Prim_listexpr.size() == 1 &&
        Compare_tok_trees(under_typing_conversions(sum->Prim_listexpr[0]),
                          under_typing_conversions(count->Prim_listexpr[0])) &&
        check_KIND_TMP_tree_is_in_list(sum, grouptable_row_expressions) >= 0 &&
        check_KIND_TMP_tree_is_in_list(count, grouptable_row_expressions) >= 0) {
      // The results can be ignored: the condition above has already found both terms, and
      // rewriting the first does not alter the list, which holds separate copies.
      rewrite_HAVING_term(sum);
      rewrite_HAVING_term(count);
      return nullptr;
    }
  }
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_HAVING_TERM);
}

// Leaves the term unchanged when it returns false, so the caller can still try another form. On a
// match at position i the term reads column i + 1; if the same aggregate was selected twice, the
// first column is used.
bool Group_splitup::rewrite_HAVING_term(Token_primary* term) {
  const int i = check_KIND_TMP_tree_is_in_list(term, grouptable_row_expressions);
  if (i < 0) return false;
  Rewrite_into_worktable_column(term, "$grouptable$", generate_colname("$x$"), grouptable_xtable,
                                static_cast<uint16_t>(i + 1), grouptable_output_row[static_cast<size_t>(i) + 1]);
  return true;
}

// ---- ORDER BY ----

quarn::Row create_leaf_row_orderby(Decorator& d, const ast::Xtable_select& s) {
  quarn::Row row;
  row.reserve(s.Sel_columns.size() + 1);
  // Position 0 is the row id and SELECT column j goes to position j + 1, the layout that
  // create_tabledef_for_SELECT_sort checks and numbers its columns by.
  row.push_back(d.Own(new_bigint()));
  for (const ast::Column* c : s.Sel_columns)
    row.push_back(d.Own(data::Dataslot_XXX_clone(quarn::KIND_COL_LEAF, *c->Col_expression->Prim_dataslot)));
  return row;
}

quarn::GTabledef_ref create_tabledef_for_SELECT_sort(const ast::Xtable_select& s, const quarn::Row& sort_row,
                                                     int64_t tblid, const std::vector<Orderby_attr>& attrs) {
  check(sort_row.size() == s.Sel_columns.size() + 1);
  quarn::Coldef_list cols{rowid_coldef()};
  for (size_t j = 0; j < s.Sel_columns.size(); j++) {
    const ast::Column* c = s.Sel_columns[j];
    // The label wins, then the name of a plain column; other expressions stay unnamed.
    std::string name = c->Col_label;
    if (name.empty() && c->Col_expression->Prim_type == ast::TOK_PRIM_IDENTIFIER) name = c->Col_expression->Prim_name;
    cols.push_back(New_coldef_from_dataslot(name, static_cast<uint16_t>(j + 1), c->Col_expression->Prim_collation,
                                            *sort_row[j + 1]));
  }
  quarn::Coldef_list nk;
  for (const Orderby_attr& a : attrs) {
    // Col_no counts SELECT columns from 0. For SELECT a, b ORDER BY b it is 1, which picks
    // cols[2], and the key becomes b followed by the row id.
    const quarn::Coldef_ref& cd = cols[static_cast<size_t>(a.Col_no) + 1];
    if (!a.Force_collation.empty()) {
      check(cd->Cd_datatype == quarn::VARCHAR);
      // The definition is shared between the column list and the key, so the forced collation
      // applies to both.
      cd->Cd_collation = a.Force_collation;
    }
    nk.push_back(cd);
  }
  // The row id closes the key so that rows with equal sort values remain distinct in a unique
  // table. It has to be added before cols is moved away below.
  nk.push_back(cols[0]);
  auto td = worktable_def(tblid, std::move(cols), std::move(nk));
  td->Td_payload = quarn::Coldef_list{};
  return worktable_gdef(tblid, "$sorttable$", std::move(td));
}

// True when the ORDER BY slots are a leading part of the natural order, compared by address. With
// natural order a, b, sorting by a passes and sorting by b alone does not; an empty ORDER BY
// passes.
bool Select_ORDER_BY_is_naturally_ordered(const std::vector<IDataslot*>& orderby, const quarn::Row& natural) {
  if (natural.size() < orderby.size()) return false;
  for (size_t i = 0; i < orderby.size(); i++)
    if (orderby[i] != natural[i]) return false;
  return true;
}

// Tests whether the sort columns are a leading part of the grouping key. The SELECT columns must
// already be rewritten to the grouping table, as the test compares their slots with those of its
// output row. Computed keys match as well, because their rewritten nodes carry the same output
// slot.
bool orderby_is_same_as_grouping_order(const quarn::Row& output_row, const quarn::GTabledef& grouptable,
                                       const std::vector<ast::Column*>& cols, const quarn::GTabledef& sorttable) {
  // Leaves out the row id that ends the sort key. The sort key must not be empty, or this
  // subtraction wraps around.
  const size_t m = sorttable.Base->Td_nk.size() - 1;
  const quarn::Coldef_list& gnk = grouptable.Base->Td_nk;
  if (gnk.size() < m) return false;
  if (quarn::G_DEBUG_FLAG) {
    std::fprintf(stderr, "-- grouptable nk --\n");
    for (size_t i = 0; i < gnk.size(); i++) {
      const IDataslot* s = output_row[gnk[i]->Cd_base_seqno];
      std::fprintf(stderr, "%d %p %p %s %d\n", static_cast<int>(i), static_cast<const void*>(s),
                   static_cast<const void*>(&output_row), quarn::String(s->Datatype()).c_str(),
                   static_cast<int>(gnk[i]->Cd_base_seqno));
    }
    std::fprintf(stderr, "-- sorttable dataslots --\n");
    for (size_t i = 0; i < m; i++) {
      const ast::Column* c = cols[sorttable.Base->Td_nk[i]->Cd_base_seqno - 1u];
      std::fprintf(stderr, "%d %p %s %d %s\n", static_cast<int>(i), static_cast<const void*>(c->Col_expression->Prim_dataslot),
                   quarn::String(c->Col_expression->Prim_dataslot->Datatype()).c_str(),
                   static_cast<int>(sorttable.Base->Td_nk[i]->Cd_base_seqno), c->Col_expression->Prim_name.c_str());
    }
  }
  for (size_t i = 0; i < m; i++) {
    // Sort-table column n stands for SELECT column n - 1. With GROUP BY a, b, ORDER BY a compares
    // equal at the first key, while ORDER BY b meets the slot of a and fails.
    const ast::Column* c = cols[sorttable.Base->Td_nk[i]->Cd_base_seqno - 1u];
    if (c->Col_expression->Prim_dataslot != output_row[gnk[i]->Cd_base_seqno]) return false;
  }
  return true;
}

// Complements the slot comparisons above, which cannot see a collation: a forced collation changes
// only the sort table's column definition, so the slots may agree while the text order differs.
bool Sort_collations_match_key(const quarn::GTabledef& sorttable, const quarn::Tabledef& td) {
  const quarn::Coldef_list& snk = sorttable.Base->Td_nk;
  // Written as i + 1 < size so that the closing row id is skipped and an empty key gives no
  // iterations.
  for (size_t i = 0; i + 1 < snk.size(); i++) {
    if (snk[i]->Cd_datatype != quarn::VARCHAR) continue;
    // A VARCHAR sort column beyond the end of the key has nothing to match and counts as a
    // mismatch.
    if (i >= td.Td_nk.size() || td.Td_nk[i]->Cd_collation != snk[i]->Cd_collation) return false;
  }
  return true;
}

}  // namespace deco
