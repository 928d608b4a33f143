// Emission of BULK EXPORT (package-internal: the statement table calls it).
#pragma once

#include "emit/bblock.h"

namespace emit {

// Fills the cursor-owned blocks of the exported table expression, then
// appends the one statement instruction (766): the expression's cursor,
// the file name and the six option texts, as the parser left them.
// Returns the block it was given.
quarn::Basicblock* instr_walk_Token_stmt_BULK_EXPORT(BBlock& b, ast::Tokener t);

}  // namespace emit
