// The expression walk: every node of a tree gets its value slot.
//
// Leaves bind (literals get constant slots, variables the variable's
// slot, columns the slot of the table expression that delivers them);
// operators, functions, CASE and casts go to their own decorators, which
// walk their operands first.  The four Wacf_ entry points end with
// constant folding (unless disabled) and interning.
//
// The prefix range the parser AND-s beside x LIKE 'p%' is dropped here:
// the LIKE alone decides rows (the optimizer can find the range again from
// the LIKE's constant pattern, LIKE_is_range).
//
// Node kinds the walk does not decorate (user functions, placeholders,
// EXISTS, subqueries, anything unknown) end the batch with an error of
// category ERROR_UNEXPECTED, never a crash.
#include "ast/parser_base.h"
#include "data/binary.h"
#include "data/literals.h"
#include "data/slots.h"
#include "data/text.h"
#include "deco/decorator_base.h"
#include "deco/walk_cast.h"
#include "emit/constfold.h"

namespace deco {

using ast::Token_primary;
using quarn::Err;
using quarn::IDataslot;

namespace {

Err unhandled_node() {
  return quarn::New_Error(quarn::ERROR_UNEXPECTED, quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET,
                          quarn::ERROR_BATCH_ABORT);
}

// Names a column in an error message as fully as the query qualified it. With a database but no
// schema the dots stay in place: db, an empty schema, t and c give db..t.c.
std::string qualified_name(const Token_primary* t) {
  if (!t->Prim_database_name.empty()) {
    return t->Prim_database_name + "." + t->Prim_schema_name + "." + t->Prim_table_name + "." + t->Prim_name;
  }
  if (!t->Prim_schema_name.empty()) return t->Prim_schema_name + "." + t->Prim_table_name + "." + t->Prim_name;
  if (!t->Prim_table_name.empty()) return t->Prim_table_name + "." + t->Prim_name;
  return t->Prim_name;
}

}  // namespace

// Decorates node in place, so pointers held by its parent stay valid. On success Prim_dataslot is
// set, and text literals, variables and columns also get a collation with its strength, from which
// a parent operator chooses its own.
Err Decorator::walk_Token_primary_and_simplify(Token_primary* node) {
  // A node is meant to be walked once, so one that already has a slot is refused. The exception is
  // the system function with Sd_id 114, which may arrive with its slot set and is left as it is.
  if (node->Prim_dataslot != nullptr) {
    if (node->Is(ast::TOK_PRIM_SYSFUNC) && node->Prim_sysfunc_descr != nullptr &&
        node->Prim_sysfunc_descr->Sd_id == 114) {
      return nullptr;
    }
    return unhandled_node();
  }
  // x LIKE 'p%' arrives AND-ed with its prefix range, a hint that only an
  // index lookup may use; on the row the LIKE alone decides.
  while (ast::Is_LIKE_prefix_range(node)) *node = Token_primary(*node->Prim_left);
  Info_line = node->Tok_batch_line;
  // Unpacks the slot and error pair of a literal builder. On failure node stays without a slot; on
  // success Own takes over the slot and node holds just a plain pointer to it.
  auto keep = [&](auto pair) -> Err {
    auto [slot, err] = std::move(pair);
    if (err) return err;
    node->Prim_dataslot = Own(std::move(slot));
    return nullptr;
  };
  switch (node->Prim_type) {
    case ast::TOK_PRIM_LITERAL_NULL: {
      auto s = std::make_unique<data::VOID>(quarn::KIND_RO_LEAF);
      s->Set_to_NULL();
      node->Prim_dataslot = Own(std::move(s));
      break;
    }
    case ast::TOK_PRIM_LITERAL_BOOLEAN: {
      auto s = std::make_unique<data::BOOLEAN>(quarn::KIND_RO_LEAF);
      s->Set_value_state();
      s->data_val = node->Prim_name == "true";
      node->Prim_dataslot = Own(std::move(s));
      break;
    }
    case ast::TOK_PRIM_LITERAL_HEXASTRING:
      if (Err e = keep(data::New_literal_VARBINARY(node->Prim_name))) return e;
      break;
    case ast::TOK_PRIM_LITERAL_STRING:
      if (Err e = keep(data::New_literal_VARCHAR(node->Prim_name))) return e;
      node->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
      node->Prim_collation = Server_default_collation;
      break;
    case ast::TOK_PRIM_LITERAL_NUMBER: {
      Err e;
      switch (node->Prim_subtype) {
        case ast::TOK_PRIM_LITERAL_NUMBER_INTEGRAL: e = keep(data::New_literal_INT_BIGINT_or_NUMERIC(node->Prim_name)); break;
        case ast::TOK_PRIM_LITERAL_NUMBER_MONEY: e = keep(data::New_literal_MONEY(node->Prim_name)); break;
        case ast::TOK_PRIM_LITERAL_NUMBER_NUMERIC: e = keep(data::New_literal_NUMERIC(node->Prim_name)); break;
        case ast::TOK_PRIM_LITERAL_NUMBER_FLOAT: e = keep(data::New_literal_FLOAT(node->Prim_name)); break;
        default: return unhandled_node();
      }
      if (e) return e;
      break;
    }
    case ast::TOK_PRIM_VARIABLE: {
      // The node shares the variable's own slot instead of getting a new one, so the expression
      // works on the variable's storage itself.
      auto [slot, err] = VARIABLES.Get_symbol_entry(node->Prim_name);
      if (err) return err;
      node->Prim_dataslot = slot;
      if (slot->Datatype() == quarn::VARCHAR) {
        node->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
        node->Prim_collation = Server_default_collation;
      }
      break;
    }
    case ast::TOK_PRIM_IDENTIFIER: {
      ast::Xtable* top = Xtable_object_stack.Count() == 0 ? nullptr : Xtable_object_stack.Top();
      if (top == nullptr) {
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_IDENTIFIER_NOT_ALLOWED, node->Prim_name);
      }
      // A null Slot without an error means that no such column exists. A text column gets implicit
      // strength, which outranks the default strength of literals and variables, so name = 'x'
      // compares under the collation of the column.
      auto [found, err] = top->Lookup_name(node->Prim_database_name, node->Prim_schema_name,
                                           node->Prim_table_name, node->Prim_name);
      if (err) return err;
      if (found.Slot == nullptr) {
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLUMN_NAME_NOT_FOUND, qualified_name(node));
      }
      node->Prim_xtable_ds = found.Owner;
      node->Prim_col_no = found.Col_no;
      node->Prim_dataslot = found.Slot;
      if (found.Slot->Datatype() == quarn::VARCHAR) {
        ast::assert_(!found.Collation.empty());
        node->Prim_collation_strength = quarn::COLLSTRENGTH_IMPLICIT;
        node->Prim_collation = found.Collation;
      }
      break;
    }
    case ast::TOK_PRIM_OPERATOR:
      if (Err e = walk_Token_primary_operator(node)) return e;
      break;
    case ast::TOK_PRIM_SYSFUNC:
      if (Err e = walk_Token_primary_sysfunc(node)) return e;
      break;
    case ast::TOK_PRIM_CAST:
      if (Err e = walk_Token_primary_EXPLICIT_CAST_and_simplify(node)) return e;
      break;
    case ast::TOK_PRIM_CASE:
      if (Err e = walk_Token_primary_CASE(node)) return e;
      break;
    default: return unhandled_node();
  }
  // COLLATE is applied last so that it replaces whatever collation the node received above. The
  // test is on the type of the finished node, so COLLATE on an INT expression is an error.
  if (!node->Prim_sql_collate.empty()) {
    if (node->Prim_dataslot->Datatype() != quarn::VARCHAR) {
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_COLLATE_FORBIDDEN);
    }
    node->Prim_collation_strength = quarn::COLLSTRENGTH_EXPLICIT;
    node->Prim_collation = node->Prim_sql_collate;
  }
  // A node carries a collator or a language operand, not both. The collator must be a decorated
  // constant, such as new_syscollator_node builds; the language must be a variable of type
  // SYSLANGUAGE.
  ast::assert_(node->Prim_syscollator == nullptr || node->Prim_syslanguage == nullptr);
  if (Token_primary* c = node->Prim_syscollator) {
    ast::assert_(c->Is(ast::TOK_PRIM_LITERAL_SYSCOLLATOR) && c->Prim_dataslot != nullptr &&
                 c->Prim_dataslot->Kind() == quarn::KIND_RO_LEAF &&
                 c->Prim_dataslot->Datatype() == quarn::SYSCOLLATOR);
  }
  if (Token_primary* l = node->Prim_syslanguage) {
    ast::assert_(l->Is(ast::TOK_PRIM_VARIABLE) && l->Prim_dataslot != nullptr &&
                 l->Prim_dataslot->Kind() == quarn::KIND_VAR_LEAF &&
                 l->Prim_dataslot->Datatype() == quarn::SYSLANGUAGE);
  }
  return nullptr;
}

// Folding runs first, so interning sees the tree that folding leaves behind. Both receive root as
// a plain pointer, so the caller's root remains the root.
void Decorator::fold_and_intern(Token_primary* root) {
  if (!Debug_disable_constant_folding_flag) emit::Constfold_walk_expression_tree(root);
  CONSTANTS.Const_walk_Token_primary(root);
}

Err Decorator::Wacf_expression(Token_primary* node) {
  if (Err e = walk_Token_primary_and_simplify(node)) return e;
  fold_and_intern(node);
  return nullptr;
}

// The caller must continue with the returned root: when the types differ it is a cast and node is
// merely its operand. The cast is added before folding, so folding sees the constant and its cast
// together.
ast::Prim_result Decorator::Wacf_expression_with_promotion(Token_primary* node, quarn::Datatype_t datatype) {
  if (Err e = walk_Token_primary_and_simplify(node)) return {nullptr, e};
  ast::assert_(datatype != 0);
  Token_primary* root = node;
  if (node->Prim_dataslot->Datatype() != datatype) {
    auto [cast, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(node, datatype);
    if (err) return {nullptr, err};
    root = cast;
  }
  fold_and_intern(root);
  return {root, nullptr};
}

ast::Prim_result Decorator::Wacf_expression_with_promotion_exact_for_variable_assignment(Token_primary* node,
                                                                                         IDataslot* variable) {
  if (Err e = walk_Token_primary_and_simplify(node)) return {nullptr, e};
  auto [root, err] = Token_primary_IMPLICIT_CAST_EXACT_new_with_Dataslot(node, variable);
  if (err) return {nullptr, err};
  // A text assignment ends in the server's default collation whatever collation the expression
  // brought along, which agrees with what the walk gives a VARCHAR variable when it is read.
  if (root->Prim_dataslot->Datatype() == quarn::VARCHAR) {
    root->Prim_collation_strength = quarn::COLLSTRENGTH_DEFAULT;
    root->Prim_collation = Server_default_collation;
  }
  fold_and_intern(root);
  return {root, nullptr};
}

// Makes the same choice as Token_primary_FITTING_new_to_target_dataslot_for_INSERT, but starts
// from an undecorated expression, uses the implicit cast and finishes with folding and interning.
// INSERT VALUES and UPDATE SET come through here; column supplies the type, length and
// fixed-length flag to fit.
ast::Prim_result Decorator::Wacf_expression_FITTING_for_INSERT_column(Token_primary* node, IDataslot* column) {
  if (Err e = walk_Token_primary_and_simplify(node)) return {nullptr, e};
  const quarn::Datatype_t have = node->Prim_dataslot->Datatype(), want = column->Datatype();
  Token_primary* root = nullptr;
  if (have == quarn::VARBINARY && want == quarn::VARBINARY) {
    root = Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARBINARY_new_with_Dataslot(node, Slot_precision(*column));
  } else if (have == quarn::VARCHAR && want == quarn::VARCHAR) {
    root = Token_primary_SYSFUNC_FIT_NO_TRUNCATE_VARCHAR_new_with_Dataslot(node, Slot_precision(*column),
                                                                           Slot_fixlen(*column));
  } else {
    auto [cast, err] = Token_primary_IMPLICIT_CAST_EXACT_new_with_Dataslot(node, column);
    if (err) return {nullptr, err};
    root = cast;
  }
  fold_and_intern(root);
  return {root, nullptr};
}

}  // namespace deco
