// The statement emitters, one per category, as the statement table calls
// them (package-internal).
#pragma once

#include "emit/bblock.h"
#include "emit/statements.h"

namespace emit {

// The instruction of statement `t` (its batch line and position).
quarn::Instr3ac Stmt_instr(const ast::Token& t, quarn::Instrcode_t code, std::initializer_list<quarn::Operand> args);

// Control flow (control_flow.cpp).
quarn::Basicblock* instr_walk_Token_stmt_IF(BBlock& b, ast::Tokener t);
// The returned block is where the code of the next statement belongs. For IF and WHILE it is the
// post block, not the one passed in, so a caller that kept appending to b would put code behind
// the branch or the loop's entry jump.
quarn::Basicblock* instr_walk_Token_stmt_WHILE(BBlock& b, ast::Tokener t);
// As with IF and WHILE, b must stand on the pre block recorded in the node, which is asserted. The
// label's own block is returned, so the statements after it are reached both by GOTO and from
// above.
quarn::Basicblock* instr_walk_Token_stmt_LABEL(BBlock& b, ast::Tokener t);
// Needs the node's label table to be set; a label missing from it panics.
quarn::Basicblock* instr_walk_Token_stmt_GOTO(BBlock& b, ast::Tokener t);
// Like CONTINUE, it needs the enclosing loop attached to the node beforehand, and it returns b's
// own block.
quarn::Basicblock* instr_walk_Token_stmt_BREAK(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_CONTINUE(BBlock& b, ast::Tokener t);
// Ret_expression must be set, also where the batch gives no value, and must have type INT.
quarn::Basicblock* instr_walk_Token_stmt_RETURN(BBlock& b, ast::Tokener t);

// Session statements (session_statements.cpp).
quarn::Basicblock* instr_walk_Token_stmt_ASSIGNMENT(BBlock& b, ast::Tokener t);
// The emitters share one signature because the statement table calls them alike; a new one has to
// keep to it.
quarn::Basicblock* instr_walk_Token_stmt_SLEEP(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHUTDOWN(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_THROW(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_PRINT(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_ASSERT_(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_ASSERT_NULL_(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_ASSERT_ERROR_(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SET_NOCOUNT(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_USE(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_BEGIN_TRANSACTION(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_COMMIT_TRANSACTION(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_ROLLBACK_TRANSACTION(BBlock& b, ast::Tokener t);

// Listings, scripts, archives and bulk loads (admin_statements.cpp).
quarn::Basicblock* instr_walk_Token_stmt_SHOW_COLLATIONS(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHOW_LANGUAGES(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHOW_LOCKS(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHOW_WORKERS(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHOW_INFO(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_SHOW(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_DUMP(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_BACKUP(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_RESTORE(BBlock& b, ast::Tokener t);
quarn::Basicblock* instr_walk_Token_stmt_BULK_INSERT(BBlock& b, ast::Tokener t);

}  // namespace emit
