// Aggregate typing: COUNT, COUNT_BIG, SUM, MIN, MAX (ids 112 to 116).  The
// argument is never converted; its datatype picks the step's code in the
// aggregate block (651 up), and the result slot is the accumulator.
#include "deco/sysfunc_entries.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

// Position of a datatype in the aggregates' code rows.
int aggregate_column(Datatype_t t) {
  using namespace quarn;
  switch (t) {
    case VARBINARY: return 0;
    case VARCHAR: return 1;
    case BIT: return 2;
    case TINYINT: return 3;
    case SMALLINT: return 4;
    case INT: return 5;
    case BIGINT: return 6;
    case MONEY: return 7;
    case NUMERIC: return 8;
    case FLOAT: return 9;
    case DATE: return 10;
    case TIME: return 11;
    case DATETIME: return 12;
    default: return -1;
  }
}

}  // namespace

Err Entry_aggregate(Decorator&, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  if (node->Prim_listexpr.size() != 1) return count_error(node, 1);
  const Datatype_t t = type_of(node->Prim_listexpr[0]);
  const int col = aggregate_column(t);
  if (col < 0) return illegal_argument(node);
  c.expected[0] = t;
  switch (id) {
    case 112: c.code = static_cast<Instrcode_t>(651 + col), c.result = quarn::INT; break;
    case 113: c.code = static_cast<Instrcode_t>(664 + col), c.result = quarn::BIGINT; break;
    case 114:
      if (col < 2 || col > 9) return illegal_argument(node);
      c.code = static_cast<Instrcode_t>(677 + (col - 2));
      c.result = col <= 6 ? quarn::BIGINT : t;
      if (t == quarn::NUMERIC) c.rule = RULE_NUMERIC_34_ARG1_SCALE;
      break;
    case 115:
    case 116:
      c.code = static_cast<Instrcode_t>((id == 115 ? 685 : 698) + col);
      c.result = t;
      c.rule = RULE_SAME_AS_ARG1;
      break;
    default: return illegal_argument(node);
  }
  return nullptr;
}

}  // namespace deco::sysfunc
