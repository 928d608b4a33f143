// Decoration of the small session statements: the three ASSERTs, USE,
// THROW and PRINT.  Each types its expressions, checks what can be checked
// before the batch runs and leaves the node for its one statement
// instruction.  None opens a block; errors get their position from the
// statement walk.
#include "ast/statements.h"
#include "data/slot_services.h"
#include "deco/decorator_base.h"
#include "lex/static_tables.h"

namespace deco {

using ast::Token_primary;
using quarn::Err;

// Strict about the datatype: the expression must already be BOOLEAN, as no conversion is tried.
Err Decorator::wacf_Token_stmt_ASSERT_(ast::Token_stmt_ASSERT_* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_ASSERT_);
  if (Err err = Wacf_expression(t->As_expr)) return err;
  if (t->As_expr->Prim_dataslot->Datatype() != quarn::BOOLEAN)
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BOOLEAN_EXPECTED);
  return nullptr;
}

// An expression of any datatype will do here, so the walk's own result is the whole answer.
Err Decorator::wacf_Token_stmt_ASSERT_NULL_(ast::Token_stmt_ASSERT_NULL_* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_ASSERT_NULL_);
  return Wacf_expression(t->As_expr);
}

// The tested expression may have any datatype; only the suffix is restricted, and it must be
// VARCHAR as written, since nothing is converted.
Err Decorator::wacf_Token_stmt_ASSERT_ERROR_(ast::Token_stmt_ASSERT_ERROR_* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_ASSERT_ERROR_);
  if (Err err = Wacf_expression(t->As_expr)) return err;
  if (Err err = Wacf_expression(t->As_error_suffix)) return err;
  if (t->As_error_suffix->Prim_dataslot->Datatype() != quarn::VARCHAR)
    return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_VARCHAR_EXPECTED);
  return nullptr;
}

// Gives the node six fresh variable nodes, one for each session value the statement sets, each
// bound by the ordinary primary walk. The table pairs a variable's lexeme with the node field that
// receives it, so another output takes one more row.
Err Decorator::wacf_Token_stmt_USE(ast::Token_stmt_USE* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_USE);
  struct Out {
    const lex::Lexeme& lexeme;
    Token_primary* ast::Token_stmt_USE::*field;
  };
  const Out outs[] = {
      {lex::LEXEME_SYSVAR_CURRENT_DB_NAME, &ast::Token_stmt_USE::Use_database_name_OUT},
      {lex::LEXEME_SYSVAR_CURRENT_DB_ID, &ast::Token_stmt_USE::Use_database_dbid_OUT},
      {lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME, &ast::Token_stmt_USE::Use_schema_name_OUT},
      {lex::LEXEME_SYSVAR_CURRENT_SCHEMA_ID, &ast::Token_stmt_USE::Use_schema_schid_OUT},
      {lex::LEXEME_SYSVAR_CURRENT_USER_NAME, &ast::Token_stmt_USE::Use_user_name_OUT},
      {lex::LEXEME_SYSVAR_CURRENT_USER_ID, &ast::Token_stmt_USE::Use_user_palid_OUT},
  };
  for (const Out& o : outs) {
    Token_primary* v = Create_TOK_PRIM_VARIABLE(o.lexeme);
    // These nodes do not come from the batch text, so they borrow the position of the USE before
    // the walk can report anything about them.
    v->Tok_batch_line = t->Batch_line();
    if (Err err = walk_Token_primary_and_simplify(v)) return err;
    t->*o.field = v;
  }
  return nullptr;
}

// Converts the four operands to fixed datatypes in table order, so the first bad operand decides
// the error. Each converted node is written back to its field.
Err Decorator::wacf_Token_stmt_THROW(ast::Token_stmt_THROW* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_THROW);
  struct Operand {
    Token_primary* ast::Token_stmt_THROW::*field;
    quarn::Datatype_t type;
  };
  const Operand ops[] = {
      {&ast::Token_stmt_THROW::Th_error_number, quarn::INT},
      {&ast::Token_stmt_THROW::Th_message, quarn::VARCHAR},
      {&ast::Token_stmt_THROW::Th_severity, quarn::INT},
      {&ast::Token_stmt_THROW::Th_state, quarn::TINYINT},
  };
  for (const Operand& o : ops) {
    auto [node, err] = Wacf_expression_with_promotion(t->*o.field, o.type);
    if (err) return err;
    t->*o.field = node;
  }
  // Read after the loop, so the slot examined is that of the INT node and not of the operand as
  // written.
  auto [n, is_constant] = data::Get_value_from_literal_xxxINT(*t->Th_error_number->Prim_dataslot);
  // Only a number known now can be refused here: a literal 49999 is an error and 50000 passes,
  // while a variable goes through unchecked by this test.
  if (is_constant && (n < 50000 || n > 2147483647)) {
    return ast::Syntax_error(quarn::ERROR_THROW_BAD_ERROR_NUMBER);
  }
  return nullptr;
}

// Expressions of any datatype are accepted and none is converted; an empty list succeeds.
Err Decorator::wacf_Token_stmt_PRINT(ast::Token_stmt_PRINT* t) {
  ast::assert_(t->Category() == ast::TOK_STMT_PRINT);
  for (Token_primary* e : t->Pr_listexpr) {
    if (Err err = Wacf_expression(e)) return err;
  }
  return nullptr;
}

}  // namespace deco
