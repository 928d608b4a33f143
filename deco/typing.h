// Precision and collation rules shared by operator, CASE, system-function
// and UNION typing.  Each takes decorated nodes; a node whose slot has
// another type than the rule expects is an internal fault.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ast/parser_base.h"
#include "quarn/instr.h"

namespace deco {

// The code of =, >, <, >=, <=, <>, IS NULL, IS NOT NULL, IN, NOT IN or CASE
// (op 0 to 10) for datatype t; 0 when t has none.
quarn::Instrcode_t Comparison_code(quarn::Datatype_t t, int op);

// Result (precision, scale) of NUMERIC code 365 to 369 over left and right
// (right null for 365): integer digits capped at 28, scale at 6.
std::pair<uint16_t, uint16_t> compute_numeric_precision_scale(quarn::Instrcode_t code, const ast::Token_primary* left,
                                                              const ast::Token_primary* right);
std::pair<uint16_t, uint16_t> compute_numeric_precision_scale_encompassing(
    const std::vector<ast::Token_primary*>& nodes);
uint16_t compute_varchar_precision_largest(const std::vector<ast::Token_primary*>& nodes);
uint16_t compute_varchar_precision_sum(const std::vector<ast::Token_primary*>& nodes);
uint16_t compute_varbinary_precision_largest(const std::vector<ast::Token_primary*>& nodes);
uint16_t compute_varbinary_precision_sum(const std::vector<ast::Token_primary*>& nodes);
bool compute_varchar_fixlen_flag(const std::vector<ast::Token_primary*>& nodes);

}  // namespace deco
