// Constant folding: every operator, cast, CASE and non-volatile,
// non-aggregate function whose operands are all constants is computed
// once, while the batch compiles, by the machine's own instruction.
//
// Each foldable node's one instruction runs in a scratch block; the node's
// slot then holds the value, NULL or the data error (stamped by the
// machine with the node's batch line and position) and turns into a
// KIND_RO_LEAF constant.  A folded error therefore reaches the client only
// when a statement uses the value, at run time, exactly as if computed
// then.  Nothing here reports an error.
#pragma once

#include "ast/parser_base.h"

namespace emit {

void Constfold_walk_expression_tree(ast::Token_primary* root);

}  // namespace emit
