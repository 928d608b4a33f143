// The statements that act on the session: each appends its operands'
// expression code, in the order written, then its one statement
// instruction.  None changes the current block.
#include "ast/statements.h"
#include "ast/statements_ddl.h"
#include "emit/emitters.h"
#include "quarn/panic.h"

namespace emit {

using ast::Tokener;
using quarn::Basicblock;

namespace {

// The static_cast checks nothing, so the category is asserted first. An emitter entered in the
// table under the wrong category fails here instead of reading a node as the wrong type.
template <class T>
T* node_of(Tokener node, ast::Tok_category_t c) {
  ast::assert_(node->Category() == c);
  return static_cast<T*>(node);
}

// The list's order is the order of execution, so an emitter must walk its operands' expressions
// before it calls this for its own instruction.
void append(BBlock& b, quarn::Instr3ac i) { b.Block().Bb_instr3ac_list.push_back(std::move(i)); }

}  // namespace

Basicblock* instr_walk_Token_stmt_ASSIGNMENT(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_ASSIGNMENT>(node, ast::TOK_STMT_ASSIGNMENT);
  // The instruction code was chosen before emission and is carried by the node; here it is only
  // checked to lie in 719 to 732, both ends included.
  ast::assert_(t->Set_instruction_code >= 719 && t->Set_instruction_code <= 732);
  // Only the right side is walked: its code must fill the slot that the instruction then reads.
  // The left side serves as a destination, so its slot alone is needed.
  b.Instr_walk_Token_primary(t->Set_rvalue);
  append(b, Stmt_instr(*t, t->Set_instruction_code, {t->Set_lvalue->Prim_dataslot, t->Set_rvalue->Prim_dataslot}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_SLEEP(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_SLEEP>(node, ast::TOK_STMT_SLEEP);
  // The duration goes into the operand as the node holds it; no expression code comes before the
  // instruction.
  append(b, Stmt_instr(*t, 788, {t->Sl_duration}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_SHUTDOWN(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_SHUTDOWN>(node, ast::TOK_STMT_SHUTDOWN);
  append(b, Stmt_instr(*t, 789, {t->Sd_nowait}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_THROW(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_THROW>(node, ast::TOK_STMT_THROW);
  // All four expressions are computed before the instruction, in the order in which their slots
  // become its operands: number, message, severity, state.
  for (ast::Token_primary* e : {t->Th_error_number, t->Th_message, t->Th_severity, t->Th_state})
    b.Instr_walk_Token_primary(e);
  append(b, Stmt_instr(*t, 713,
                       {t->Th_error_number->Prim_dataslot, t->Th_message->Prim_dataslot,
                        t->Th_severity->Prim_dataslot, t->Th_state->Prim_dataslot}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_PRINT(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_PRINT>(node, ast::TOK_STMT_PRINT);
  // Gathers one slot for each expression. The whole row becomes a single operand, so the
  // instruction has the same shape for any length of list: three expressions give one operand with
  // three slots.
  quarn::Row slots;
  slots.reserve(t->Pr_listexpr.size());
  for (ast::Token_primary* e : t->Pr_listexpr) {
    b.Instr_walk_Token_primary(e);
    slots.push_back(e->Prim_dataslot);
  }
  append(b, Stmt_instr(*t, 715, {quarn::Op_value(std::move(slots))}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_ASSERT_(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_ASSERT_>(node, ast::TOK_STMT_ASSERT_);
  b.Instr_walk_Token_primary(t->As_expr);
  append(b, Stmt_instr(*t, 737, {t->As_expr->Prim_dataslot}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_ASSERT_NULL_(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_ASSERT_NULL_>(node, ast::TOK_STMT_ASSERT_NULL_);
  b.Instr_walk_Token_primary(t->As_expr);
  append(b, Stmt_instr(*t, 738, {t->As_expr->Prim_dataslot}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_ASSERT_ERROR_(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_ASSERT_ERROR_>(node, ast::TOK_STMT_ASSERT_ERROR_);
  // Both the tested expression and the error suffix are computed first, since the instruction
  // reads both slots.
  b.Instr_walk_Token_primary(t->As_expr);
  b.Instr_walk_Token_primary(t->As_error_suffix);
  append(b, Stmt_instr(*t, 739, {t->As_expr->Prim_dataslot, t->As_error_suffix->Prim_dataslot}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_SET_NOCOUNT(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_SET_NOCOUNT>(node, ast::TOK_STMT_SET_NOCOUNT);
  append(b, Stmt_instr(*t, 714, {t->Sc_nocount}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_USE(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_USE>(node, ast::TOK_STMT_USE);
  quarn::Row outs;
  // These slots are destinations, so no code is emitted for them; they must already exist, which
  // the assert checks. Only its position in the row tells one from another, so this order must
  // match what reads the instruction: database name and id, schema name and id, user name and id.
  for (ast::Token_primary* o : {t->Use_database_name_OUT, t->Use_database_dbid_OUT, t->Use_schema_name_OUT,
                                t->Use_schema_schid_OUT, t->Use_user_name_OUT, t->Use_user_palid_OUT}) {
    ast::assert_(o != nullptr && o->Prim_dataslot != nullptr);
    outs.push_back(o->Prim_dataslot);
  }
  // The database name is a plain text operand, not a slot, and comes before the row of output
  // slots.
  append(b, Stmt_instr(*t, 712, {quarn::Op_text(t->Use_database_name), quarn::Op_value(std::move(outs))}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_BEGIN_TRANSACTION(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_BEGIN_TRANSACTION>(node, ast::TOK_STMT_BEGIN_TRANSACTION);
  // The transaction statements have no operands; the instruction code alone says what to do.
  append(b, Stmt_instr(*t, 716, {}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_COMMIT_TRANSACTION(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_COMMIT_TRANSACTION>(node, ast::TOK_STMT_COMMIT_TRANSACTION);
  append(b, Stmt_instr(*t, 717, {}));
  return &b.Block();
}

Basicblock* instr_walk_Token_stmt_ROLLBACK_TRANSACTION(BBlock& b, Tokener node) {
  auto* t = node_of<ast::Token_stmt_ROLLBACK_TRANSACTION>(node, ast::TOK_STMT_ROLLBACK_TRANSACTION);
  append(b, Stmt_instr(*t, 718, {}));
  return &b.Block();
}

}  // namespace emit
