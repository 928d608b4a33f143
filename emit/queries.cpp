// Emission of queries and data changes (see queries.h).
#include "emit/queries.h"

#include <initializer_list>

#include "ast/constants_sysfunc.h"
#include "ast/statements_query.h"
#include "csr/csr.h"
#include "quarn/panic.h"

namespace emit {

using ast::Token_primary;
using ast::Tokener;
using quarn::Basicblock;
using quarn::Operand;

namespace {

template <class T>
T* node_of(Tokener node, ast::Tok_category_t c) {
  ast::assert_(node != nullptr && node->Category() == c);
  return static_cast<T*>(node);
}

// The statement instruction, stamped with the statement's position.
void append_stmt(BBlock& b, const ast::Token& t, quarn::Instrcode_t code, std::initializer_list<Operand> args) {
  b.Block().Bb_instr3ac_list.push_back(
      quarn::New_instr3ac(t.Tok_batch_line.No, static_cast<uint32_t>(t.Tok_batch_line.Pos), code, args));
}

// An expression's code into a cursor-owned block.
void emit_into(Basicblock* bb, const Token_primary* e) {
  ast::assert_(bb != nullptr && e != nullptr);
  BBlock(*bb).Instr_walk_Token_primary(e);
}

// Conversions of text to DATE, TIME, DATETIME (with the session language).
bool is_text_to_date_conversion(quarn::Instrcode_t c) { return c == 124 || c == 125 || c == 126; }
// Fits of a VARBINARY or VARCHAR value to the target precision.
bool is_fit_conversion(quarn::Instrcode_t c) { return c == 69 || c == 129; }
// Conversions of DATE, TIME, DATETIME to text (with the session language).
bool is_date_to_text_conversion(quarn::Instrcode_t c) { return c == 503 || c == 549 || c == 625; }

// One conversion node's instruction: its result is its own slot, its source
// a slot that already holds the value (a column's output, a cursor slot),
// so nothing below the node is emitted.  `insert_select` admits the wider
// set of conversions an INSERT ... SELECT needs.
void emit_conversions(Basicblock* bb, const std::vector<Token_primary*>& nodes, bool insert_select) {
  ast::assert_(bb != nullptr);
  BBlock b(*bb);
  for (const Token_primary* n : nodes) {
    switch (n->Prim_type) {
      case ast::TOK_PRIM_CAST: break;
      case ast::TOK_PRIM_SYSFUNC: {
        const quarn::Instrcode_t c = n->Prim_instruction_code;
        const bool ok = is_text_to_date_conversion(c) ||
                        (insert_select && (is_fit_conversion(c) || is_date_to_text_conversion(c)));
        ast::assert_(ok);
        break;
      }
      default: quarn::Panic("impossible");
    }
    b.Append_node_instr(n);
  }
}

// The result column names of a SELECT block: the label as written, else a
// plain column reference's name, else the empty text.
quarn::Text_list column_names(const ast::Xtable_select& s) {
  quarn::Text_list names;
  names.reserve(s.Sel_columns.size());
  for (const ast::Column* c : s.Sel_columns) {
    if (!c->Col_label_original.empty()) names.push_back(c->Col_label_original);
    else if (c->Col_expression != nullptr && c->Col_expression->Prim_type == ast::TOK_PRIM_IDENTIFIER)
      names.push_back(c->Col_expression->Prim_name);
    else names.emplace_back();
  }
  return names;
}

}  // namespace

// ---- Table expressions ----

void instr_walk_xtable(ast::Xtable* x) {
  ast::assert_(x != nullptr);
  switch (x->Type()) {
    case ast::XT_TABLE:
    case ast::XT_SINGLE: return;
    case ast::XT_JOIN: return instr_walk_xtable_join(static_cast<ast::Xtable_join*>(x));
    case ast::XT_FROM: return instr_walk_xtable_from(static_cast<ast::Xtable_from*>(x));
    case ast::XT_SELECT: return instr_walk_xtable_select(static_cast<ast::Xtable_select*>(x));
    case ast::XT_UNION: return instr_walk_xtable_union(static_cast<ast::Xtable_union*>(x));
  }
  quarn::Panic("impossible");
}

void instr_walk_xtable_join(ast::Xtable_join* x) {
  instr_walk_xtable(x->Jn_left);
  instr_walk_xtable(x->Jn_right);
  if (x->Jn_on != nullptr) {
    ast::assert_(x->Jn_cursor != nullptr);
    emit_into(x->Jn_cursor->On_basicblock, x->Jn_on);
  }
}

void instr_walk_xtable_from(ast::Xtable_from* x) {
  // The decorator leaves one member: a comma list became a chain of joins.
  instr_walk_xtable(x->Fr_list.at(0));
  if (x->Fr_where != nullptr) {
    ast::assert_(x->Fr_cursor != nullptr);
    emit_into(x->Fr_cursor->Where_basicblock, x->Fr_where);
  }
}

void instr_walk_xtable_select(ast::Xtable_select* x) {
  csr::Cursor_select* c = x->Sel_cursor;
  ast::assert_(c != nullptr);
  if (x->Sel_grouping_flag) {
    ast::assert_(x->Sel_grouptable_feeding_from != nullptr);
    instr_walk_xtable_from(x->Sel_grouptable_feeding_from);
    for (const Token_primary* e : x->Sel_groupby_expressions) emit_into(c->Grouptable_nk_basicblock, e);
    for (const Token_primary* e : x->Sel_grouptable_aggrfuncs_to_inject) {
      ast::assert_(e->Prim_dataslot != nullptr && e->Prim_dataslot->Kind() == quarn::KIND_TMP);
      emit_into(c->Grouptable_injection_basicblock, e);
    }
  }
  // For a grouping SELECT, the clause over the grouping table, with HAVING
  // as its WHERE.
  ast::assert_(x->Sel_from != nullptr);
  instr_walk_xtable_from(x->Sel_from);
  for (const ast::Column* col : x->Sel_columns) emit_into(c->Cols_basicblock, col->Col_expression);
}

void instr_walk_xtable_union(ast::Xtable_union* x) {
  csr::Cursor_union* c = x->Un_cursor;
  ast::assert_(c != nullptr && c->Equalize_basicblocks.size() == x->Un_members.size());
  for (size_t i = 0; i < x->Un_members.size(); i++) {
    ast::Union_member* m = x->Un_members[i];
    instr_walk_xtable(m->Xtbl);
    emit_conversions(c->Equalize_basicblocks[i], m->Cast_to_equalized_row, false);
  }
}

// ---- Statements ----

Basicblock* instr_walk_Token_stmt_SELECT_or_UNION(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_SELECT_or_UNION>(node, ast::TOK_STMT_SELECT_OR_UNION);
  ast::Xtable* x = t->Su_xtable;
  ast::assert_(x != nullptr);
  instr_walk_xtable(x);

  // The parameter record travels by reference: it lives in the batch's
  // arena, made once per statement however often the statement runs.
  ast::Node_arena* arena = nullptr;
  csr::Cursor_table* orderby = nullptr;
  const ast::Xtable_select* first = nullptr;
  quarn::Select_params p;
  if (x->Type() == ast::XT_SELECT) {
    auto* s = static_cast<ast::Xtable_select*>(x);
    arena = s->arena;
    first = s;
    orderby = s->Sel_cursor_orderby;
    p.TOP_value = s->Sel_TOP_value;
    if (!s->Sel_list_cast_to_var.empty()) {
      emit_conversions(s->Sel_cast_to_var_basicblock, s->Sel_list_cast_to_var, false);
      p.Set_variables_list.reserve(s->Sel_varlist.size());
      for (const Token_primary* v : s->Sel_varlist) p.Set_variables_list.push_back(v->Prim_dataslot);
      p.Set_variables_bb = s->Sel_cast_to_var_basicblock;
      ast::assert_(!p.Set_variables_bb->Bb_instr3ac_list.empty());
    }
  } else if (x->Type() == ast::XT_UNION) {
    auto* u = static_cast<ast::Xtable_union*>(x);
    arena = u->arena;
    first = ast::Get_first_SELECT(u);
    orderby = u->Un_cursor_orderby;
  } else {
    quarn::Panic("impossible");
  }
  ast::assert_(arena != nullptr);
  quarn::Select_params* params = arena->New<quarn::Select_params>(std::move(p));
  Operand ob;  // none without ORDER BY
  if (orderby != nullptr) ob = orderby;
  append_stmt(b, *t, 767,
              {x->Cursor(), ob, quarn::Op_value<quarn::Text_list>(column_names(*first)), params});
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_INSERT_INTO(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_INSERT_INTO>(node, ast::TOK_STMT_INSERT_INTO);
  switch (t->Ins_instruction_code) {
    case ast::INSTR_INSERT_VALUES: {
      std::vector<quarn::Row> rows;
      rows.reserve(t->Ins_values_array.size());
      for (const auto& values : t->Ins_values_array) {
        // Columns no value names keep the base row's (NULL) slots, the same
        // slot objects in every row.
        quarn::Row row = t->Ins_base_row;
        ast::assert_(values.size() <= t->Ins_listcol_base_seqno.size());
        for (size_t k = 0; k < values.size(); k++) {
          const Token_primary* e = values[k];
          if (e == nullptr) continue;  // DEFAULT
          b.Instr_walk_Token_primary(e);
          row.at(t->Ins_listcol_base_seqno[k]) = e->Prim_dataslot;
        }
        rows.push_back(std::move(row));
      }
      append_stmt(b, *t, ast::INSTR_INSERT_VALUES,
                  {quarn::Op_value(t->Ins_table_qname), t->Ins_gtabledef, quarn::Op_value(std::move(rows)),
                   t->Ins_explicit_IDENTITY_provided});
      break;
    }
    case ast::INSTR_INSERT_SELECT: {
      ast::assert_(t->Ins_xtable != nullptr);
      instr_walk_xtable(t->Ins_xtable);
      emit_conversions(t->Ins_conversion_basicblock, t->Ins_conversion_tokens, true);
      quarn::Insert_select_params p;
      p.Ins_cursor = t->Ins_xtable->Cursor();
      p.Ins_conversion_basicblock = t->Ins_conversion_basicblock;
      p.Ins_base_row = t->Ins_base_row;
      p.Ins_explicit_IDENTITY_provided = t->Ins_explicit_IDENTITY_provided;
      // A TOP is allowed on the source SELECT (never on a UNION member).
      if (t->Ins_xtable->Type() == ast::XT_SELECT)
        p.Ins_TOP_value = static_cast<const ast::Xtable_select*>(t->Ins_xtable)->Sel_TOP_value;
      append_stmt(b, *t, ast::INSTR_INSERT_SELECT,
                  {quarn::Op_value(t->Ins_table_qname), t->Ins_gtabledef, quarn::Op_value(std::move(p))});
      break;
    }
    default: quarn::Panic("impossible");
  }
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_UPDATE(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_UPDATE>(node, ast::TOK_STMT_UPDATE);
  ast::assert_(t->Ud_from != nullptr && t->Ud_target_table != nullptr && t->Ud_basicblock != nullptr);
  instr_walk_xtable_from(t->Ud_from);
  quarn::Update_params p;
  p.Ud_insertion_base_row.reserve(t->Ud_insertion_base_tokens.size());
  BBlock ud(*t->Ud_basicblock);
  for (const Token_primary* e : t->Ud_insertion_base_tokens) {
    // A column SET leaves alone is the target cursor's own slot: no code.
    ud.Instr_walk_Token_primary(e);
    p.Ud_insertion_base_row.push_back(e->Prim_dataslot);
  }
  p.Ud_cursor = t->Ud_from->Fr_cursor;
  p.Ud_target_cursor = t->Ud_target_table->Tbl_cursor;
  p.Ud_basicblock = t->Ud_basicblock;
  p.Ud_indexes_to_update = t->Ud_indexes_to_update;
  append_stmt(b, *t, 769, {quarn::Op_value(t->Ud_target_table->Tbl_qname), quarn::Op_value(std::move(p))});
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_DELETE(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_DELETE>(node, ast::TOK_STMT_DELETE);
  ast::assert_(t->De_from != nullptr && t->De_target_table != nullptr);
  instr_walk_xtable_from(t->De_from);
  append_stmt(b, *t, 768,
              {static_cast<csr::Cursor*>(t->De_from->Fr_cursor), t->De_target_table->Tbl_cursor});
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_TRUNCATE_TABLE(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_TRUNCATE_TABLE>(node, ast::TOK_STMT_TRUNCATE_TABLE);
  append_stmt(b, *t, 770, {quarn::Op_value(t->Tt_table_qname), t->Tt_gtabledef, t->Tt_shrink_file});
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_SHRINK_TABLE(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_SHRINK_TABLE>(node, ast::TOK_STMT_SHRINK_TABLE);
  append_stmt(b, *t, 771, {quarn::Op_value(t->Sk_table_qname), t->Sk_gtabledef});
  return &b.Block();
}

}  // namespace emit
