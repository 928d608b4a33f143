// Statement emission: the code generator's walk over a decorated batch.
//
// Instr_walk_all_AST fills the blocks the decorator opened, statement by
// statement, and adds the jumps between them; afterwards the chain that
// starts at the first block is complete and runs with
// Execute_basicblocks_all (emit/chain.h).  Emission reports no error: the
// parser and the decorator refused every malformed statement, so a
// failure here is an internal fault.
//
// Every statement category has at most one emitter in one table
// (Statement_emitter).  The emitters of IF, WHILE and LABEL return the
// block in which the following statements continue; every other returns
// the block it was given.  Families of statements register their emitters
// in the table's initialiser (statements.cpp); a category without one is
// refused before emission by Check_statements_emittable, with an error
// naming the statement, so a batch never reaches a missing emitter.
#pragma once

#include "ast/parser_base.h"
#include "quarn/error.h"
#include "quarn/instr.h"

namespace emit {

class BBlock;

// Appends the statement's code to `current`; returns the block in which
// the next statement continues.
using Statement_emitter = quarn::Basicblock* (*)(BBlock& current, ast::Tokener node);

// The emitter of a category, or null.
Statement_emitter Get_statement_emitter(ast::Tok_category_t c);

// Null when every statement of the list (THEN, ELSE and loop bodies
// included) can be emitted; else 1195 naming the first that cannot.
quarn::Err Check_statements_emittable(ast::Tokener first);

// Emits the whole batch into the decorator's blocks, starting in `block`.
// `labels` is not read: a GOTO carries its own copy of the batch's labels.
void Instr_walk_all_AST(const ast::Dictionary_LABEL& labels, ast::Tokener first, quarn::Basicblock* block);

// Walks one statement list from `first`, starting in `block`; the block
// current after its last statement.
quarn::Basicblock* instr_walk_sequence_of_Token(quarn::Basicblock* block, ast::Tokener first);

}  // namespace emit
