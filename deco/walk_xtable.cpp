// SELECT and UNION decoration: every table-expression node gets its names
// bound, its expressions typed, and its cursor with the empty blocks the
// code generator fills; at statement level the optimizer chooses the
// access paths.
//
// Each function pushes its node on Xtable_object_stack on entry and pops it
// on every way out (a scope guard); the top of the stack is the scope of
// the names of an expression.
#include <cstdio>
#include <memory>

#include "ast/statements_query.h"
#include "csr/csr.h"
#include "data/slot_services.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/optimizer.h"
#include "deco/rewrite.h"
#include "deco/typing.h"
#include "deco/walk_cast.h"
#include "quarn/globals.h"
#include "quarn/messages.h"
#include "quarn/sprintf.h"
#include "quarn/panic.h"

namespace deco {

using ast::Token_primary;
using quarn::Err;

namespace {

// Walks a query's tree of table expressions from the bottom up, giving each node a cursor built
// from the cursors of its children, so a parent must not read a child's cursor before the child's
// walk has succeeded. A SELECT pushes its FROM as a second scope before its columns are typed.
// ORDER BY becomes a sort table whose row holds the output columns from position 1 on. That sort
// is dropped again when the rows already arrive in order: for a grouped SELECT during its walk,
// for a plain one only after the optimizer has run.
void check(bool cond) { quarn::Assert(cond); }

// Pops what it pushed, on every way out.
class Stack_guard {
 public:
  // The count n_ is already 0 when the constructor body runs, so this first push makes it 1. The
  // stack is held by reference and must outlive the guard.
  Stack_guard(ast::Xtable_stack_t& s, ast::Xtable* x) : s_(s) { push(x); }
  void push(ast::Xtable* x) {
    s_.Push(x);
    n_++;
  }
  // Pops by count and not by identity: after the constructor and one more push, n_ is 2 and two
  // nodes go. Anything pushed past the guard inside its scope would shift what is popped here.
  ~Stack_guard() {
    while (n_-- > 0) s_.Pop();
  }

 private:
  ast::Xtable_stack_t& s_;
  int n_ = 0;
};

// Types allowed for a select-list column or a GROUP BY expression. BOOLEAN falls into the default,
// so a bare comparison cannot be selected.
bool is_selectable(quarn::Datatype_t t) {
  switch (t) {
    case quarn::VOID:
    case quarn::VARBINARY:
    case quarn::VARCHAR:
    case quarn::BIT:
    case quarn::TINYINT:
    case quarn::SMALLINT:
    case quarn::INT:
    case quarn::BIGINT:
    case quarn::MONEY:
    case quarn::NUMERIC:
    case quarn::FLOAT:
    case quarn::DATE:
    case quarn::TIME:
    case quarn::DATETIME: return true;
    default: return false;
  }
}

// The table cursor whose key orders a FROM clause's rows: the leftmost of
// its join chain, or null when that is no base table.
const csr::Cursor_table* leftmost_table_cursor(const csr::Cursor_from* from) {
  // Joins built by wacf_Xtable_from lean to the left: a list a, b, c becomes ((a, b), c), and the
  // loop steps down twice to reach a.
  const csr::Cursor* c = from->Root_curs;
  while (auto* j = dynamic_cast<const csr::Cursor_join*>(c)) c = j->Left;
  return dynamic_cast<const csr::Cursor_table*>(c);
}

// The copied column node an assignment conversion reads: the one column
// leaf of the conversion's tree.
Token_primary* assignment_source(Token_primary* conv) {
  // Depth-first search: the node itself, then its left operand, then its list, and the first
  // column leaf wins. The result is null when the tree reads no column.
  if (conv->Prim_dataslot != nullptr && conv->Prim_dataslot->Kind() == quarn::KIND_COL_LEAF) return conv;
  if (conv->Prim_left != nullptr)
    if (Token_primary* t = assignment_source(conv->Prim_left)) return t;
  for (Token_primary* e : conv->Prim_listexpr)
    if (Token_primary* t = assignment_source(e)) return t;
  return nullptr;
}

}  // namespace

quarn::Basicblock* Decorator::new_empty_basicblock() {
  auto* bb = Arena.New<quarn::Basicblock>();
  // Reserving only sets the capacity; the block's list stays empty until the code generator
  // appends to it.
  bb->Bb_instr3ac_list.reserve(BASICBLOCK_FIRST_ROOM);
  return bb;
}

// The order of steps matters: the walk makes the cursors, the optimizer picks their access paths,
// and only then can the row order be compared with the ORDER BY.
Err Decorator::wacf_Token_stmt_SELECT_or_UNION(ast::Token_stmt_SELECT_or_UNION* t) {
  check(t->Category() == ast::TOK_STMT_SELECT_OR_UNION);
  ast::Xtable* x = t->Su_xtable;
  check(x != nullptr && (x->Type() == ast::XT_SELECT || x->Type() == ast::XT_UNION));
  if (Err e = wacf_Xtable(x)) return e;
  Optimizer opz(Arena);
  if (Err e = opz.Optimize_all(x)) return e;
  // A UNION keeps its sort table, as its rows are not tested for a natural order here.
  if (x->Type() != ast::XT_SELECT) return nullptr;
  auto* sel = static_cast<ast::Xtable_select*>(x);
  // A grouped SELECT has already had its own redundancy test in wacf_Xtable_select, against the
  // key of the group table.
  if (sel->Sel_grouping_flag || sel->Sel_orderby.empty()) return nullptr;
  const csr::Cursor_from* from = sel->Sel_cursor->From;
  const csr::Cursor_table* leftmost = leftmost_table_cursor(from);
  if (!Select_ORDER_BY_is_naturally_ordered(sel->Sel_orderby_dataslots, csr::Cursor_natural_order(from))) return nullptr;
  // A COLLATE that differs from the key's collation orders otherwise.
  if (leftmost != nullptr && sel->Sel_cursor_orderby != nullptr) {
    // The collations to compare are those of the structure really read: the table's own definition
    // for a base table scan or when no index is set, otherwise the chosen index.
    const quarn::Tabledef& key = leftmost->Lookup_type == csr::SC_LOOKUP_BASE_TABLE_SCAN || !leftmost->Index_to_use
                                     ? *leftmost->Base_tabledef
                                     : *leftmost->Index_to_use;
    if (!Sort_collations_match_key(*sel->Sel_cursor_orderby->Gtabledef, key)) return nullptr;
  }
  discard_orderby(sel);
  if (quarn::G_DEBUG_FLAG) std::printf("ORDER BY table is useless and has been discarded. Result is already ordered.\n");
  return nullptr;
}

// Clears the three ORDER BY members together, since other code takes Sel_cursor_orderby as the
// sign that a sort row exists, and then repairs the variable assignments that were built to read
// that row.
void Decorator::discard_orderby(ast::Xtable_select* sel) {
  sel->Sel_orderby.clear();
  sel->Sel_orderby_dataslots.clear();
  sel->Sel_cursor_orderby = nullptr;
  // The assignment conversions read the SELECT cursor's column copies now.
  for (size_t m = 0; m < sel->Sel_list_cast_to_var.size(); m++) {
    Token_primary* src = assignment_source(sel->Sel_list_cast_to_var[m]);
    // For a column with Col_no 2 the source moves from sort_row[3] to Cols_facade[2]. The
    // conversion above it keeps its own target slot; a tree without a column leaf has nothing to
    // move.
    if (src != nullptr)
      src->Prim_dataslot = sel->Sel_cursor->Cols_facade[static_cast<size_t>(sel->Sel_columns[m]->Col_no)];
  }
}

// Dispatches on Type(), and the static casts rely on that value naming the node's real class. A
// new kind needs a case here or it ends in the error below.
Err Decorator::wacf_Xtable(ast::Xtable* x) {
  switch (x->Type()) {
    case ast::XT_TABLE: return wacf_Xtable_table(static_cast<ast::Xtable_table*>(x));
    case ast::XT_JOIN: return wacf_Xtable_join(static_cast<ast::Xtable_join*>(x));
    case ast::XT_SINGLE: {
      // This kind has no children and no expressions to type, so it gets its cursor without
      // entering the scope stack.
      auto* s = static_cast<ast::Xtable_single*>(x);
      csr::Cursor_single* c = keep_cursor(std::make_unique<csr::Cursor_single>());
      s->Set_cursor(c, c);
      return nullptr;
    }
    case ast::XT_FROM: return wacf_Xtable_from(static_cast<ast::Xtable_from*>(x));
    case ast::XT_SELECT: return wacf_Xtable_select(static_cast<ast::Xtable_select*>(x));
    case ast::XT_UNION: return wacf_Xtable_union(static_cast<ast::Xtable_union*>(x));
  }
  // A table-expression kind this decorator does not know ends the batch.
  return quarn::New_Error(quarn::ERROR_UNEXPECTED, quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET,
                          quarn::ERROR_BATCH_ABORT);
}

// Expects Tbl_gtabledef to be resolved beforehand; no lookup by name happens here.
Err Decorator::wacf_Xtable_table(ast::Xtable_table* x) {
  Stack_guard g(Xtable_object_stack, x);
  check(x->Tbl_gtabledef != nullptr);
  // The row starts with one null entry for each column definition of the base table, so an index
  // in it is a column position.
  quarn::Row row(x->Tbl_gtabledef->Base->Td_coldefs.size(), nullptr);
  csr::Cursor_table* c = keep_cursor(csr::New_cursor_table_with_row(x->Tbl_gtabledef, std::move(row)));
  // The address of the cursor's own field row is handed over, not that of the local row, which has
  // been moved from.
  x->Set_cursor(c, c, &c->Base_fields);
  return nullptr;
}

Err Decorator::wacf_Xtable_join(ast::Xtable_join* x) {
  Stack_guard g(Xtable_object_stack, x);
  if (Err e = wacf_Xtable(x->Jn_right)) return e;
  if (Err e = wacf_Xtable(x->Jn_left)) return e;
  check(x->Jn_on != nullptr);
  // The ON condition is typed after both sides, because its column names can only be bound once
  // their cursors exist.
  if (Err e = Wacf_expression(x->Jn_on)) return e;
  // This test is also what makes the static cast to data::BOOLEAN further down valid.
  if (x->Jn_on->Prim_dataslot->Datatype() != quarn::BOOLEAN)
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED);
  csr::Cursor_join* c = keep_cursor(std::make_unique<csr::Cursor_join>());
  // The cast copies the number across, so the join types in ast and csr must keep equal values for
  // equal meanings.
  c->Jtype = static_cast<csr::Join_type_t>(x->Jn_type);
  c->Left = x->Jn_left->Cursor();
  c->Right = x->Jn_right->Cursor();
  c->On_basicblock = new_empty_basicblock();
  c->On_result = static_cast<data::BOOLEAN*>(x->Jn_on->Prim_dataslot);
  x->Set_cursor(c, c);
  return nullptr;
}

// Types the members and the WHERE first, then folds the comma list into a single tree of joins, so
// that later stages meet one root cursor.
Err Decorator::wacf_Xtable_from(ast::Xtable_from* x) {
  Stack_guard g(Xtable_object_stack, x);
  check(!x->Fr_list.empty());
  for (ast::Xtable* m : x->Fr_list)
    if (Err e = wacf_Xtable(m)) return e;
  if (x->Fr_where != nullptr) {
    if (Err e = Wacf_expression(x->Fr_where)) return e;
    if (x->Fr_where->Prim_dataslot->Datatype() != quarn::BOOLEAN)
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED);
  }
  // With members a, b, c the loop makes (a, b) for i = 1 and ((a, b), c) for i = 2. With one
  // member it does not run and that member is the root.
  ast::Xtable* chain = x->Fr_list[0];
  for (size_t i = 1; i < x->Fr_list.size(); i++) {
    // These joins have no ON expression, so they are built by hand: wacf_Xtable_join would stop at
    // its check for one. Conditions between comma-listed tables stay in the WHERE.
    auto* j = Arena.New<ast::Xtable_join>();
    j->Jn_type = ast::JT_INNER_JOIN;
    j->Jn_left = chain;
    j->Jn_right = x->Fr_list[i];
    csr::Cursor_join* c = keep_cursor(std::make_unique<csr::Cursor_join>());
    c->Jtype = csr::JT_INNER_JOIN;
    c->Left = chain->Cursor();
    c->Right = j->Jn_right->Cursor();
    j->Set_cursor(c, c);
    chain = j;
  }
  // From here on Fr_list has exactly one entry; the former members are reached through the joins
  // below it.
  x->Fr_list.assign(1, chain);
  csr::Cursor_from* c = keep_cursor(std::make_unique<csr::Cursor_from>());
  c->Root_curs = chain->Cursor();
  // The block is created even without a WHERE; only Where_result depends on there being a
  // condition.
  c->Where_basicblock = new_empty_basicblock();
  if (x->Fr_where != nullptr) c->Where_result = static_cast<data::BOOLEAN*>(x->Fr_where->Prim_dataslot);
  x->Set_cursor(c, c);
  return nullptr;
}

Err Decorator::wacf_Xtable_select(ast::Xtable_select* x) {
  // Taken before the node is pushed, so 0 means that this SELECT is the statement itself. The test
  // for variable assignment below relies on it.
  const size_t l0 = Xtable_object_stack.Count();
  Stack_guard g(Xtable_object_stack, x);
  // A negative value stands for no TOP, so TOP 0 is still checked. The node itself is on the stack
  // by now, hence a count above 1 means it is nested, for example in a UNION.
  if (x->Sel_TOP_value >= 0 && Xtable_object_stack.Count() > 1)
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_SELECT_TOP_NOT_AT_TOP_LEVEL);
  if (Err e = wacf_Xtable_from(x->Sel_from)) return e;
  // The walk of the FROM has popped itself, so it is pushed again to be the innermost scope for
  // the select list, GROUP BY, HAVING and ORDER BY. The guard pops both nodes on return.
  g.push(x->Sel_from);
  for (ast::Column* col : x->Sel_columns) {
    if (Err e = Wacf_expression(col->Col_expression)) return e;
    const quarn::Datatype_t t = col->Col_expression->Prim_dataslot->Datatype();
    if (!is_selectable(t))
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_DATATYPE_ILLEGAL_IN_SELECT, quarn::String(t));
  }
  // Declared outside the branches because the variable assignments at the end read from it when a
  // sort remains.
  quarn::Row sort_row;
  csr::Cursor_from* feeding = nullptr;
  if (x->Sel_grouping_flag) {
    for (Token_primary* e : x->Sel_groupby_expressions) {
      if (Err err = Wacf_expression(e)) return err;
      const quarn::Datatype_t t = e->Prim_dataslot->Datatype();
      if (!is_selectable(t))
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_DATATYPE_ILLEGAL_IN_GROUP_BY, quarn::String(t));
    }
    if (x->Sel_grouptable_having != nullptr) {
      if (Err err = Wacf_expression(x->Sel_grouptable_having)) return err;
      if (x->Sel_grouptable_having->Prim_dataslot->Datatype() != quarn::BOOLEAN)
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED);
    }
    // ORDER BY is matched to the select list by comparing slots, so it is rewritten while both are
    // still bound to the original FROM, before the grouping split replaces it.
    if (!x->Sel_orderby.empty())
      if (Err err = orderby_rewrite(x, sort_row)) return err;
    Group_splitup gs(*this);
    const int64_t id = Get_flashtable_new_tblid();
    auto [from, err] = gs.Process_GROUPING_SELECT(x, id);
    if (err) return err;
    // The FROM delivered by the split does not pass through wacf_Xtable_from, so its WHERE block
    // and result are attached here.
    from->Fr_cursor->Where_basicblock = new_empty_basicblock();
    if (from->Fr_where != nullptr) from->Fr_cursor->Where_result = static_cast<data::BOOLEAN*>(from->Fr_where->Prim_dataslot);
    // The original FROM and its cursor must be saved before Sel_from is overwritten, because they
    // still supply the rows to be grouped.
    x->Sel_grouptable_feeding_from = x->Sel_from;
    feeding = x->Sel_from->Fr_cursor;
    x->Sel_grouptable_feeding_cursor_from = feeding;
    x->Sel_from = from;
    // The splitter is a local object, so its rows are copied to the node before it goes out of
    // scope.
    x->Sel_grouptable_insertion_row = gs.grouptable_insertion_row;
    x->Sel_grouptable_upsert_row = gs.grouptable_upsert_row;
    x->Sel_grouptable_aggrfuncs_to_inject = gs.grouptable_aggrfuncs_to_inject;
    x->Sel_grouptable_output_row = gs.grouptable_output_row;
  }
  quarn::Row cols;
  cols.reserve(x->Sel_columns.size());
  // The slots are collected only now, after a possible split, so that the cursor's columns match
  // the FROM it is built on.
  for (ast::Column* col : x->Sel_columns) cols.push_back(col->Col_expression->Prim_dataslot);
  csr::Cursor_select* c = keep_cursor(csr::New_cursor_select(x->Sel_from->Fr_cursor, std::move(cols)));
  c->Cols_basicblock = new_empty_basicblock();
  x->Set_cursor(c, c, &c->Cols_facade);
  if (x->Sel_grouping_flag) {
    c->Grouping_flag = true;
    c->Grouping_explicit_GROUP_BY = x->Sel_grouping_explicit_GROUP_BY;
    c->Grouptable_gtabledef = x->Sel_grouptable_gtabledef;
    c->Grouptable_nk_basicblock = new_empty_basicblock();
    c->Grouptable_injection_basicblock = new_empty_basicblock();
    c->Grouptable_feeding_cursor = feeding;
    c->Grouptable_insertion_row = x->Sel_grouptable_insertion_row;
    c->Grouptable_upsert_row = x->Sel_grouptable_upsert_row;
    if (!x->Sel_orderby.empty() && x->Sel_cursor_orderby != nullptr) {
      const quarn::GTabledef& sorttable = *x->Sel_cursor_orderby->Gtabledef;
      // The sort can go only if the ORDER BY follows the group table's key and the collations
      // agree as well; the same columns under another collation may come out in a different order.
      if (orderby_is_same_as_grouping_order(x->Sel_grouptable_output_row, *x->Sel_grouptable_gtabledef,
                                            x->Sel_columns, sorttable) &&
          Sort_collations_match_key(sorttable, *x->Sel_grouptable_gtabledef->Base)) {
        // discard_orderby is not needed at this point: no variable conversion exists yet, and
        // those built below see the null sort cursor and read the facade.
        x->Sel_orderby.clear();
        x->Sel_orderby_dataslots.clear();
        x->Sel_cursor_orderby = nullptr;
        sort_row.clear();
        if (quarn::G_DEBUG_FLAG)
          std::printf("ORDER BY table is useless and has been discarded. Grouping result is already ordered.\n");
      }
    }
  } else if (!x->Sel_orderby.empty()) {
    if (Err err = orderby_rewrite(x, sort_row)) return err;
  }

  if (!x->Sel_varlist.empty()) {
    // Info_line is moved to the variable's line before each check, so that an error is reported
    // there.
    Info_line = x->Sel_varlist[0]->Tok_batch_line;
    if (l0 != 0) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_SELECT_VARIABLE_NOT_STATEMENT_LEVEL);
    if (x->Sel_varlist.size() != x->Sel_columns.size())
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_SELECT_VARIABLE_COUNT_MISMATCH);
    for (size_t m = 0; m < x->Sel_varlist.size(); m++) {
      Token_primary* v = x->Sel_varlist[m];
      Info_line = v->Tok_batch_line;
      check(v->Is(ast::TOK_PRIM_VARIABLE));
      auto [slot, err] = VARIABLES.Get_symbol_entry(v->Prim_name);
      if (err) return err;
      v->Prim_dataslot = slot;
      ast::Column* col = x->Sel_columns[m];
      // The select-list node is copied because the next statement changes its slot; the original
      // must go on pointing at the computed column.
      auto* copy = Arena.New<Token_primary>(*col->Col_expression);
      // Position 0 of a sort row is not an output column, so Col_no 0 is found at sort_row[1].
      // Without a sort the value comes from the facade at Col_no itself.
      copy->Prim_dataslot = x->Sel_cursor_orderby != nullptr ? sort_row[static_cast<size_t>(col->Col_no) + 1]
                                                             : c->Cols_facade[static_cast<size_t>(col->Col_no)];
      auto [conv, cerr] = Token_primary_COPY_or_CAST_EXACT_new_to_target_dataslot(copy, slot);
      if (cerr) return cerr;
      // A text value assigned to a variable drops the collation of its source column and takes the
      // server default.
      if (conv->Prim_dataslot->Datatype() == quarn::VARCHAR) {
        conv->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
        conv->Prim_collation = Server_default_collation;
      }
      // The conversion must write to a slot other than the one it reads; discard_orderby later
      // redirects only the reading side.
      check(conv->Prim_dataslot != copy->Prim_dataslot);
      x->Sel_list_cast_to_var.push_back(conv);
    }
    x->Sel_cast_to_var_basicblock = new_empty_basicblock();
  }
  return nullptr;
}

// Works in passes: walk the members, settle one type and precision per column, convert each member
// to it, then build the cursor and the optional sort.
Err Decorator::wacf_Xtable_union(ast::Xtable_union* x) {
  Stack_guard g(Xtable_object_stack, x);
  check(!x->Un_members.empty());
  for (ast::Union_member* m : x->Un_members) {
    if (Err e = wacf_Xtable(m->Xtbl)) return e;
    if (m->Xtbl->Col_count() != x->Un_members[0]->Xtbl->Col_count())
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_UNION_COL_COUNT_MISMATCH);
  }
  const size_t n = static_cast<size_t>(x->Un_members[0]->Xtbl->Col_count());
  // The placeholder nodes must already exist, one per column; this function only gives them slots
  // and collations.
  check(x->Un_equalized_row.size() == n);
  // A member is taken to be a SELECT or a nested UNION. The nested one offers its own
  // placeholders, whose slots were set when it was walked.
  auto member_col = [](ast::Union_member* m, size_t j) -> Token_primary* {
    if (m->Xtbl->Type() == ast::XT_SELECT) return static_cast<ast::Xtable_select*>(m->Xtbl)->Sel_columns[j]->Col_expression;
    return static_cast<ast::Xtable_union*>(m->Xtbl)->Un_equalized_row[j];
  };
  for (size_t j = 0; j < n; j++) {
    // The highest enum value among the members becomes the column type, so the numeric order of
    // Datatype_t is the precedence order and renumbering it would change result types.
    quarn::Datatype_t t = quarn::VOID;
    for (ast::Union_member* m : x->Un_members) {
      const quarn::Datatype_t mt = member_col(m, j)->Prim_dataslot->Datatype();
      if (static_cast<unsigned>(mt) > static_cast<unsigned>(t)) t = mt;
    }
    std::vector<Token_primary*> wrapped;
    for (ast::Union_member* m : x->Un_members) {
      Token_primary* col = member_col(m, j);
      if (col->Prim_dataslot->Datatype() != t) {
        // A throw-away copy: the wrap is only for the precision rules.
        auto* copy = Arena.New<Token_primary>(*col);
        auto [w, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot_no_simplify(copy, t);
        if (err) return err;
        col = w;
      }
      wrapped.push_back(col);
    }
    // Both stay 0 for types without a precision.
    uint16_t p = 0, s = 0;
    bool fixlen = false;
    if (t == quarn::VARBINARY) {
      p = compute_varbinary_precision_largest(wrapped);
    } else if (t == quarn::VARCHAR) {
      p = compute_varchar_precision_largest(wrapped);
      fixlen = compute_varchar_fixlen_flag(wrapped);
    } else if (t == quarn::NUMERIC) {
      std::tie(p, s) = compute_numeric_precision_scale_encompassing(wrapped);
    }
    Token_primary* ph = x->Un_equalized_row[j];
    ph->Prim_dataslot = Own(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, t, p, s, fixlen));
  }
  // The conversions start from the members' original expressions and not from the temporary wraps
  // above. As columns are the outer loop, entry k of Cast_to_equalized_row belongs to column k.
  for (size_t k = 0; k < n; k++) {
    Token_primary* ph = x->Un_equalized_row[k];
    for (size_t l = 0; l < x->Un_members.size(); l++) {
      ast::Union_member* m = x->Un_members[l];
      auto [conv, err] = Token_primary_COPY_or_CAST_EXACT_new_to_target_dataslot(member_col(m, k), ph->Prim_dataslot);
      if (err) return err;
      check(conv->Prim_dataslot != member_col(m, k)->Prim_dataslot || conv != member_col(m, k));
      m->Cast_to_equalized_row.push_back(conv);
      // Only the first member decides the collation of a text column; without one of its own the
      // server default applies.
      if (l == 0 && ph->Prim_dataslot->Datatype() == quarn::VARCHAR) {
        ph->Prim_collation_strength = quarn::COLLSTRENGTH_IMPLICIT;
        ph->Prim_collation = conv->Prim_dataslot->Datatype() == quarn::VARCHAR && !conv->Prim_collation.empty()
                                 ? conv->Prim_collation
                                 : Server_default_collation;
      }
    }
  }
  csr::Cursor_union* c = keep_cursor(std::make_unique<csr::Cursor_union>());
  for (Token_primary* ph : x->Un_equalized_row) c->Equalized_dataslots.push_back(ph->Prim_dataslot);
  check(c->Equalized_dataslots.size() == n);
  // Both lists grow in step with Un_members, so the same index gives a member, its cursor and its
  // block.
  for (ast::Union_member* m : x->Un_members) {
    c->List_cursors.push_back(m->Xtbl->Cursor());
    c->Equalize_basicblocks.push_back(new_empty_basicblock());
  }
  x->Set_cursor(c, c);
  if (!x->Un_orderby.empty()) {
    // Names in the ORDER BY of a UNION are those of its first SELECT. That SELECT's scopes were
    // popped when its walk ended, so they are pushed again just for typing these expressions.
    ast::Xtable_select* first = ast::Get_first_SELECT(x);
    {
      Stack_guard g2(Xtable_object_stack, first);
      g2.push(first->Sel_from);
      if (Err e = wacf_orderby_expressions(x->Un_orderby)) return e;
    }
    // The sort row is cloned from the equalized slots, so the sort compares converted values and
    // not those of a single member.
    quarn::Row sort_row = data::Clone_row_for_orderby(Slots, quarn::KIND_COL_LEAF, c->Equalized_dataslots);
    auto [gtd, slots, err] = process_ORDER_BY(first, sort_row, x->Un_orderby);
    if (err) return err;
    x->Un_cursor_orderby = keep_cursor(csr::New_cursor_table_with_row(gtd, std::move(sort_row)));
  }
  return nullptr;
}

// Binds the expressions, builds the sort row, and lets process_ORDER_BY match the two; the slots
// and the sort cursor are stored only if that succeeds.
Err Decorator::orderby_rewrite(ast::Xtable_select* x, quarn::Row& sort_row) {
  if (Err e = wacf_orderby_expressions(x->Sel_orderby)) return e;
  sort_row = create_leaf_row_orderby(*this, *x);
  auto [gtd, slots, err] = process_ORDER_BY(x, sort_row, x->Sel_orderby);
  if (err) return err;
  x->Sel_orderby_dataslots = std::move(slots);
  // The row is copied and not moved, because the caller still picks variable sources out of
  // sort_row.
  x->Sel_cursor_orderby = keep_cursor(csr::New_cursor_table_with_row(gtd, sort_row));
  return nullptr;
}

Err Decorator::wacf_orderby_expressions(const std::vector<ast::Orderby_part*>& orderby) {
  for (ast::Orderby_part* o : orderby) {
    Token_primary* e = o->Odr_expression;
    Err err = Wacf_expression(e);
    if (!err) continue;
    // A name the FROM does not know may still be an output label, so this one error is forgiven
    // for names without database or schema part. Every other error is returned.
    const bool bare_name =
        e->Prim_type == ast::TOK_PRIM_IDENTIFIER && e->Prim_database_name.empty() && e->Prim_schema_name.empty();
    if (!bare_name || err->Message_id != quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_NOT_FOUND) return err;
    // The null slot is the signal by which process_ORDER_BY recognises a name that is yet to be
    // looked up in the select list.
    e->Prim_dataslot = nullptr;
  }
  return nullptr;
}

// Maps each ORDER BY part to an output column, rewrites the part into a reference to the sort
// table, and returns that table's definition with the matching select-list slots. It relies on
// Col_no being the column's position in Sel_columns.
std::tuple<quarn::GTabledef_ref, std::vector<quarn::IDataslot*>, Err> Decorator::process_ORDER_BY(
    ast::Xtable_select* s, const quarn::Row& sort_row, const std::vector<ast::Orderby_part*>& orderby) {
  std::vector<Orderby_attr> attrs;
  attrs.reserve(orderby.size());
  std::vector<quarn::IDataslot*> slots;
  // Bare names of the identifier columns, and the output labels; null
  // marks an ambiguous name.
  quarn::Name_map<ast::Column*> names;
  quarn::Name_map<ast::Column*> labels;
  for (ast::Column* c : s->Sel_columns) {
    if (!c->Col_label.empty()) {
      // emplace keeps the first entry, so for SELECT a AS x, b AS x the second one finds x taken
      // and sets it to null. This is an error only if the ORDER BY uses x.
      auto [it, fresh] = labels.emplace(c->Col_label, c);
      if (!fresh) it->second = nullptr;
    }
    if (c->Col_expression->Prim_type != ast::TOK_PRIM_IDENTIFIER) continue;
    auto [it, fresh] = names.emplace(c->Col_expression->Prim_name, c);
    if (!fresh) it->second = nullptr;
  }
  std::vector<Token_primary*> exprs;
  for (ast::Column* c : s->Sel_columns) exprs.push_back(c->Col_expression);
  auto* sorttable_xt = Arena.New<ast::Xtable_table>();
  sorttable_xt->Tbl_qname.Object_name = sorttable_xt->Tbl_qname.Object_name_original = "$sorttable$";
  for (size_t k = 0; k < orderby.size(); k++) {
    Token_primary* e = orderby[k]->Odr_expression;
    Info_line = e->Tok_batch_line;
    quarn::IDataslot* slot = e->Prim_dataslot;
    // A constant or a variable has the same value for all rows and cannot affect the order, so it
    // adds no key. The index k still advances: in ORDER BY @v, a the second part is named $x$1.
    if (slot != nullptr && (slot->Kind() == quarn::KIND_RO_LEAF || slot->Kind() == quarn::KIND_VAR_LEAF)) continue;
    int col = -1;
    // A computed expression has to appear as a whole in the select list, since the sort row
    // carries no other values.
    if (slot != nullptr && slot->Kind() != quarn::KIND_COL_LEAF) {
      check(slot->Kind() == quarn::KIND_TMP);
      col = check_KIND_TMP_tree_is_in_list(e, exprs);
      if (col < 0) return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_EXPRESSION_NOT_FOUND)};
    } else if (slot != nullptr) {
      // A bound column is the select-list column bound to the same table
      // column (the same value slot), whatever its qualifier; failing that,
      // an unqualified name may still be an output label.
      for (const ast::Column* c : s->Sel_columns) {
        if (c->Col_expression->Prim_dataslot == slot) {
          col = c->Col_no;
          break;
        }
      }
      // Example: in SELECT a AS b FROM t ORDER BY b, where t also has a column b, the name binds
      // to t.b. No output column has that slot, so the label b leads to column 0.
      if (col < 0) {
        const bool unqualified = e->Prim_table_name.empty() && e->Prim_schema_name.empty() && e->Prim_database_name.empty();
        auto lt = unqualified ? labels.find(e->Prim_name) : labels.end();
        if (lt == labels.end())
          return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_COLUMN_NAME_NOT_FOUND, e->Prim_name)};
        if (lt->second == nullptr)
          return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_COLUMN_NAME, e->Prim_name)};
        col = lt->second->Col_no;
      }
    } else {
      ast::Column* found = nullptr;
      bool ambiguous = false;
      // Names of selected columns take precedence over the labels in Sel_columns_map.
      if (auto it = names.find(e->Prim_name); it != names.end()) {
        found = it->second;
        ambiguous = found == nullptr;
      } else if (auto lt = s->Sel_columns_map.find(e->Prim_name); lt != s->Sel_columns_map.end()) {
        found = lt->second;
        ambiguous = found == nullptr;
      } else {
        return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_COLUMN_NAME_NOT_FOUND, e->Prim_name)};
      }
      if (ambiguous) return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_AMBIGUOUS_COLUMN_NAME, e->Prim_name)};
      col = found->Col_no;
    }
    quarn::IDataslot* target = sort_row[static_cast<size_t>(col) + 1];
    std::string force;
    // A bound expression forces a collation only when that collation was explicit; an empty string
    // means that none is forced.
    if (slot != nullptr) {
      if (target->Datatype() == quarn::VARCHAR && e->Prim_collation_strength == quarn::COLLSTRENGTH_EXPLICIT)
        force = e->Prim_collation;
    } else if (!e->Prim_sql_collate.empty()) {
      if (target->Datatype() != quarn::VARCHAR) return {nullptr, {}, ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLLATE_FORBIDDEN)};
      force = e->Prim_sql_collate;
    }
    // The node is changed in place, so the caller's ORDER BY list refers to the sort table
    // afterwards. Column 0 becomes sort column 1, in line with the offset used for target.
    Rewrite_into_worktable_column(e, "$sorttable$", quarn::Sprintf("$x$%d", static_cast<int>(k)), sorttable_xt,
                                  static_cast<uint16_t>(col + 1), target);
    attrs.push_back(Orderby_attr{col, force});
    // This is the select-list slot and not the one in the sort row, because the later test for
    // natural order compares it with what the FROM cursor delivers.
    slots.push_back(s->Sel_columns[static_cast<size_t>(col)]->Col_expression->Prim_dataslot);
  }
  const int64_t id = Get_flashtable_new_tblid();
  return {create_tabledef_for_SELECT_sort(*s, sort_row, id, attrs), std::move(slots), nullptr};
}

}  // namespace deco
