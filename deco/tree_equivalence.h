// Whether two decorated expression trees are the same computation: the
// same instructions, in the same shape, over the same operands.  Leaves
// compare by slot identity (variables, columns and interned constants
// share slots), computed nodes by instruction code, operand shape and
// result properties.  Names, collations and node types of inner nodes are
// not compared: the code stands for the operation, and a collation that
// matters travels as the collator constant.
#pragma once

#include "ast/parser_base.h"

namespace deco {

bool compare_Token_primaries_shallow(const ast::Token_primary* lhs, const ast::Token_primary* rhs);
bool Compare_tok_trees(const ast::Token_primary* lhs, const ast::Token_primary* rhs);

}  // namespace deco
