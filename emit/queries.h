// Emission of queries and data changes: SELECT and UNION ALL, INSERT
// (VALUES and SELECT), UPDATE, DELETE, TRUNCATE TABLE and SHRINK TABLE.
//
// Each statement emitter fills the row blocks the decorator attached to the
// cursors and to the statement (WHERE, ON, grouping key and aggregate
// injection, projection, the UNION members' equalizing blocks, the INSERT
// ... SELECT conversion, the UPDATE new-value block, the SELECT @v = ...
// assignment), then appends exactly one statement instruction to the block
// it is given.  Those row blocks are outside the batch's chain: only the
// cursors and the executors run them, once per row.  INSERT ... VALUES is
// the one statement whose values are computed in its own block, before its
// instruction.
//
// Emission reports no error (the parser and the decorator refused every
// malformed statement): an inconsistency is an internal fault.  What is
// allocated here is allocated once per batch: the SELECT's parameter
// record lives in the batch's node arena, the other records in their
// instruction's operand.
#pragma once

#include "ast/parser_base.h"
#include "emit/bblock.h"
#include "quarn/instr.h"

namespace ast {
struct Xtable_join;
struct Xtable_from;
struct Xtable_select;
struct Xtable_union;
}  // namespace ast

namespace emit {

// The statement emitters (the statement walker's table calls them with the
// block being filled); each returns the block it was given.
quarn::Basicblock* instr_walk_Token_stmt_SELECT_or_UNION(BBlock& b, ast::Tokener node);
quarn::Basicblock* instr_walk_Token_stmt_INSERT_INTO(BBlock& b, ast::Tokener node);
quarn::Basicblock* instr_walk_Token_stmt_UPDATE(BBlock& b, ast::Tokener node);
quarn::Basicblock* instr_walk_Token_stmt_DELETE(BBlock& b, ast::Tokener node);
quarn::Basicblock* instr_walk_Token_stmt_TRUNCATE_TABLE(BBlock& b, ast::Tokener node);
quarn::Basicblock* instr_walk_Token_stmt_SHRINK_TABLE(BBlock& b, ast::Tokener node);

// The table-expression walk: fills the cursor-owned blocks of a table
// expression and of everything below it; appends nothing elsewhere.
void instr_walk_xtable(ast::Xtable* x);
void instr_walk_xtable_join(ast::Xtable_join* x);
void instr_walk_xtable_from(ast::Xtable_from* x);
void instr_walk_xtable_select(ast::Xtable_select* x);
void instr_walk_xtable_union(ast::Xtable_union* x);

}  // namespace emit
