// Data-change statement decoration: INSERT (VALUES or SELECT), UPDATE,
// DELETE and TRUNCATE TABLE.  Each binds its target, fits every stored
// value to its column, makes the cursors read what the executor needs and
// runs the optimizer over its table expression.
#include <algorithm>
#include <memory>

#include "ast/statements_query.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/optimizer.h"
#include "deco/walk_cast.h"
#include "dict/dict.h"
#include "quarn/messages.h"
#include "quarn/panic.h"

namespace deco {

using ast::Token_primary;
using quarn::Err;
using quarn::IDataslot;

namespace {

void check(bool cond) { quarn::Assert(cond); }

std::unique_ptr<IDataslot> column_slot(const quarn::Coldef& c) {
  return data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, c.Cd_datatype, c.Cd_precision, c.Cd_scale,
                                     c.Cd_fixlen_flag);
}

// Pops what it pushed, on every way out.
struct Pop_guard {
  ast::Xtable_stack_t& s;
  ~Pop_guard() { s.Pop(); }
};

}  // namespace

// Variable tables are found in Temptable_bag by Object_name alone, other tables in dict::MASTER by
// the whole qualified name. A caller must test the error in the pair before it uses the table
// reference.
std::pair<quarn::GTabledef_ref, Err> Decorator::bind_target_table(const quarn::Object_qname_t& q) {
  if (q.Is_variable_table()) return Temptable_bag->Get(q.Object_name);
  return dict::MASTER.Get_gtabledef(q);
}

// Fits an already decorated SELECT column to its place in the row to insert. A helper may hand
// back node itself; any other result is a new node whose slot is redirected to target, so
// evaluating it writes straight into the row. The caller tells the two cases apart by comparing
// the returned pointer with node.
ast::Prim_result Decorator::Token_primary_FITTING_new_to_target_dataslot_for_INSERT(Token_primary* node,
                                                                                    IDataslot* target) {
  const quarn::Datatype_t have = node->Prim_dataslot->Datatype(), want = target->Datatype();
  if (have == quarn::VARBINARY && want == quarn::VARBINARY) {
    Token_primary* f = Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARBINARY_new_with_Dataslot(node, Slot_precision(*target));
    if (f != node) f->Prim_dataslot = target;
    return {f, nullptr};
  }
  if (have == quarn::VARCHAR && want == quarn::VARCHAR) {
    Token_primary* f = Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARCHAR_new_with_Dataslot(node, Slot_precision(*target),
                                                                                      Slot_fixlen(*target));
    if (f != node) f->Prim_dataslot = target;
    return {f, nullptr};
  }
  return Token_primary_CAST_EXACT_new_to_target_dataslot(node, target);
}

Err Decorator::wacf_Token_stmt_INSERT_INTO(ast::Token_stmt_INSERT_INTO* t) {
  check(t->Category() == ast::TOK_STMT_INSERT_INTO);
  auto [g, err] = bind_target_table(t->Ins_table_qname);
  if (err) return err;
  t->Ins_gtabledef = g;
  const quarn::Tabledef& base = *g->Base;
  check(!base.Td_coldefs.empty() && base.Td_coldefs[0]->Cd_colname == "rowid");
  // Without a column list the statement stands for the columns whose Cd_autonum is AUTONUM_NONE,
  // in table order. An identity column is therefore not counted among the values a row must
  // supply.
  if (t->Ins_listcol.empty())
    for (const auto& c : base.Td_coldefs)
      if (c->Cd_autonum == quarn::AUTONUM_NONE) t->Ins_listcol.push_back(c->Cd_colname);
  t->Ins_base_row.clear();
  for (const auto& c : base.Td_coldefs) t->Ins_base_row.push_back(Own(column_slot(*c)));
  t->Ins_listcol_base_seqno.clear();
  // Maps list position to table position: with table columns rowid, a, b, c at positions 0 to 3
  // and the list (c, a), Ins_listcol_base_seqno becomes 3, 1. The value at k then belongs to
  // Ins_base_row[Ins_listcol_base_seqno[k]].
  for (const std::string& name : t->Ins_listcol) {
    auto it = g->Colmap.find(name);
    if (it == g->Colmap.end()) return ast::Syntax_error(quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS, name);
    if (it->second->Cd_autonum == quarn::AUTONUM_IDENTITY) t->Ins_explicit_IDENTITY_provided = true;
    t->Ins_listcol_base_seqno.push_back(it->second->Cd_base_seqno);
  }
  const size_t n = t->Ins_listcol.size();
  switch (t->Ins_instruction_code) {
    case ast::INSTR_INSERT_VALUES:
      for (auto& row : t->Ins_values_array) {
        if (row.size() != n) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_VALUES_LISTEXPR_COUNT_FOR_INSERT_INTO);
        for (size_t k = 0; k < n; k++) {
          if (row[k] == nullptr) row[k] = Create_TOK_PRIM_LITERAL_NULL();
          // The row slot is passed as the description of the column's type and declared shape. The
          // returned root can be a new node above row[k], so it has to be stored back.
          auto [fit, ferr] =
              Wacf_expression_FITTING_for_INSERT_column(row[k], t->Ins_base_row[t->Ins_listcol_base_seqno[k]]);
          if (ferr) return ferr;
          row[k] = fit;
        }
      }
      return nullptr;
    case ast::INSTR_INSERT_SELECT: {
      ast::Xtable* x = t->Ins_xtable;
      check(x != nullptr && (x->Type() == ast::XT_SELECT || x->Type() == ast::XT_UNION));
      if (Err e = wacf_Xtable(x)) return e;
      if (static_cast<size_t>(x->Col_count()) != n)
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_SELECT_COL_COUNT_FOR_INSERT_INTO);
      Optimizer opz(Arena);
      if (Err e = opz.Optimize_all(x)) return e;
      for (size_t j = 0; j < n; j++) {
        IDataslot*& target = t->Ins_base_row[t->Ins_listcol_base_seqno[j]];
        Token_primary* src = x->Type() == ast::XT_SELECT
                                 ? static_cast<ast::Xtable_select*>(x)->Sel_columns[j]->Col_expression
                                 : static_cast<ast::Xtable_union*>(x)->Un_equalized_row[j];
        auto [fit, ferr] = Token_primary_FITTING_new_to_target_dataslot_for_INSERT(src, target);
        if (ferr) return ferr;
        // An unchanged source needs no conversion: the row takes over the SELECT's own slot, and
        // since target is a reference into Ins_base_row, the assignment rewires the row itself.
        // Otherwise the row keeps its slot, and the new node that writes into it joins the
        // conversions.
        if (fit == src) {
          target = src->Prim_dataslot;
        } else {
          t->Ins_conversion_tokens.push_back(fit);
        }
      }
      t->Ins_conversion_basicblock = new_empty_basicblock();
      return nullptr;
    }
    default: quarn::Panic("impossible");
  }
}

Err Decorator::wacf_Token_stmt_DELETE(ast::Token_stmt_DELETE* t) {
  check(t->Category() == ast::TOK_STMT_DELETE);
  if (Err e = wacf_Xtable_from(t->De_from)) return e;
  csr::Cursor_table* c = t->De_target_table->Tbl_cursor;
  const quarn::GTabledef& g = *c->Gtabledef;
  std::vector<quarn::Tabledef_ref> btrees{g.Base};
  // The columns in Td_nk of the base table and of each index get a slot even when the query names
  // none of them. Index columns are placed by Cd_base_seqno too, since Base_fields follows the
  // base table's layout.
  for (const auto& [name, ix] : g.Indexmap) btrees.push_back(ix);
  for (const auto& td : btrees)
    for (const auto& k : td->Td_nk)
      if (c->Base_fields[k->Cd_base_seqno] == nullptr) c->Base_fields[k->Cd_base_seqno] = Own(column_slot(*k));
  Optimizer opz(Arena);
  return opz.Optimize_all(t->De_from);
}

Err Decorator::wacf_Token_stmt_UPDATE(ast::Token_stmt_UPDATE* t) {
  check(t->Category() == ast::TOK_STMT_UPDATE);
  std::vector<const quarn::Coldef*> updated;
  if (Err e = wacf_Xtable_from(t->Ud_from)) return e;
  csr::Cursor_table* c = t->Ud_target_table->Tbl_cursor;
  const quarn::GTabledef& g = *c->Gtabledef;
  const quarn::Tabledef& base = *g.Base;
  // UPDATE stores a whole row, so every column needs a slot, not just those the FROM mentions.
  // This has to come before the SET loop, which passes the slots on as column shapes. Existing
  // slots are kept because expressions may already point at them.
  for (size_t i = 0; i < base.Td_coldefs.size(); i++)
    if (c->Base_fields[i] == nullptr) c->Base_fields[i] = Own(column_slot(*base.Td_coldefs[i]));
  std::vector<Token_primary*> ins(base.Td_coldefs.size(), nullptr);
  {
    // SET expressions name columns of the FROM, and the expression walk resolves a column name
    // from the top of this stack; with an empty stack it would refuse the name.
    Xtable_object_stack.Push(t->Ud_from);
    Pop_guard pop{Xtable_object_stack};
    for (ast::Set_clause& sc : t->Ud_set_list) {
      // The row keeps its rowid when it is stored again, so that the
      // indexes this statement does not touch still point at it.
      if (sc.St_colname == "rowid") continue;
      auto it = g.Colmap.find(sc.St_colname);
      if (it == g.Colmap.end()) return ast::Syntax_error(quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS, sc.St_colname);
      const quarn::Coldef& col = *it->second;
      auto [fit, err] = Wacf_expression_FITTING_for_INSERT_column(sc.St_expr, c->Base_fields[col.Cd_base_seqno]);
      if (err) return err;
      sc.St_expr = fit;
      ins[col.Cd_base_seqno] = fit;
      if (std::find(updated.begin(), updated.end(), &col) == updated.end()) updated.push_back(&col);
    }
  }
  // Each column without a SET value, rowid included, is carried over by an identifier node bound
  // to the slot of its current value. The node is built complete and must not go through the
  // expression walk, which rejects an identifier that already has a slot.
  for (size_t i = 0; i < ins.size(); i++) {
    if (ins[i] != nullptr) continue;
    auto* n = Arena.New<Token_primary>();
    n->Tok_category = ast::TOK_PRIMARY;
    n->Prim_type = ast::TOK_PRIM_IDENTIFIER;
    n->Prim_subtype = ast::TOK_PRIM_IDENTIFIER_SUB;
    n->Prim_name = base.Td_coldefs[i]->Cd_colname;
    n->prim_precedence = ast::PRECEDENCE_UNSET;
    n->prim_associativity = ast::ASSOC_UNSET;
    n->Prim_cardinality = ast::CARD_UNSET;
    n->Prim_status = ast::STATUS_COMPLETE;
    n->Prim_dataslot = c->Base_fields[i];
    ins[i] = n;
  }
  t->Ud_insertion_base_tokens = std::move(ins);
  t->Ud_basicblock = new_empty_basicblock();
  t->Ud_indexes_to_update.clear();
  t->Ud_indexes_to_update.reserve(g.Indexmap.size());
  Optimizer opz(Arena);
  // An index needs maintenance when it holds at least one updated column. The match is by Coldef
  // address, so Colmap and the index must share the same objects. Such an index is also passed to
  // the optimizer as excluded: with SET price = price + 1, a scan along an index on price could
  // meet a row again after its entry moved.
  for (const auto& [name, ix] : g.Indexmap) {
    for (const auto& col : ix->Td_coldefs) {
      if (std::find(updated.begin(), updated.end(), col.get()) == updated.end()) continue;
      t->Ud_indexes_to_update[ix->Td_index_name] = ix;
      opz.Excluded_btrees.push_back(ix.get());
      break;
    }
  }
  return opz.Optimize_all(t->Ud_from);
}

Err Decorator::wacf_Token_stmt_TRUNCATE_TABLE(ast::Token_stmt_TRUNCATE_TABLE* t) {
  check(t->Category() == ast::TOK_STMT_TRUNCATE_TABLE);
  auto [g, err] = bind_target_table(t->Tt_table_qname);
  if (err) return err;
  t->Tt_gtabledef = g;
  return nullptr;
}

Err Decorator::wacf_Token_stmt_SHRINK_TABLE(ast::Token_stmt_SHRINK_TABLE* t) {
  check(t->Category() == ast::TOK_STMT_SHRINK_TABLE);
  auto [g, err] = bind_target_table(t->Sk_table_qname);
  if (err) return err;
  t->Sk_gtabledef = g;
  return nullptr;
}

}  // namespace deco
