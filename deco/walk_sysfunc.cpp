// System-function typing: the frame common to every built-in, and the
// entries of the functions this layer types (the LIKE pattern compiler and
// the aggregates).  Any other id is refused with 1203, so a function whose
// entry is not written yet ends the batch cleanly.
//
// One call: walk every argument; the entry checks the count and the
// argument datatypes and fixes the expected datatypes, the result and the
// code; arguments are converted to what is expected; then the collator or
// language operand and the result slot.
#include <algorithm>
#include <array>

#include "data/slots.h"
#include "deco/decorator_base.h"
#include "deco/walk_cast.h"

namespace deco {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

constexpr size_t MAX_ARGS = 100;

enum rule_t { RULE_NONE, RULE_REGEXPLIKE_OF_ARG1, RULE_SAME_AS_ARG1, RULE_NUMERIC_34_ARG1_SCALE };

struct call_t {
  std::array<Datatype_t, MAX_ARGS> expected{};
  Datatype_t result = quarn::VARCHAR;
  rule_t rule = RULE_NONE;
  bool language = false;
  Instrcode_t code = 0;
};

Err count_error(const Token_primary* node, int n) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT, node->Prim_name, n);
}

Err illegal_argument(const Token_primary* node) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_SYSFUNC_OPERAND, node->Prim_name);
}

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

Err entry_aggregate(const Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  if (node->Prim_listexpr.size() != 1) return count_error(node, 1);
  const Datatype_t t = node->Prim_listexpr[0]->Prim_dataslot->Datatype();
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

}  // namespace

Err Decorator::walk_Token_primary_sysfunc(Token_primary* node) {
  auto& args = node->Prim_listexpr;
  if (args.size() > MAX_ARGS) return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_FUNCTION_ARGUMENTS_COUNT_EXCEEDED);
  for (Token_primary* a : args) {
    ast::assert_(a != nullptr);
    if (Err e = walk_Token_primary_and_simplify(a)) return e;
  }
  Info_line = node->Tok_batch_line;
  ast::assert_(node->Prim_sysfunc_descr != nullptr);
  const ast::Sysfunc_id_t id = node->Prim_sysfunc_descr->Sd_id;
  call_t c;
  switch (id) {
    case 23:  // the LIKE pattern compiler: (pattern, escape)
      if (args.size() != 2) return count_error(node, 2);
      c.expected[0] = c.expected[1] = quarn::VARCHAR;
      c.result = quarn::REGEXPLIKE;
      c.rule = RULE_REGEXPLIKE_OF_ARG1;
      c.code = 102;
      break;
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:
      if (Err e = entry_aggregate(node, id, c)) return e;
      break;
    default:
      return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  }
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i]->Prim_dataslot->Datatype() == c.expected[i]) continue;
    auto [cast, err] = Token_primary_IMPLICIT_CAST_EQUALIZE_new_with_Dataslot(args[i], c.expected[i]);
    if (err) return err;
    args[i] = cast;
  }
  uint16_t precision = 0, scale = 0;
  quarn::Collstrength_t strength = quarn::COLLSTRENGTH_DEFAULT;
  std::string collation, collator;
  switch (c.rule) {
    case RULE_NONE: break;
    case RULE_REGEXPLIKE_OF_ARG1:
      strength = args[0]->Prim_collation_strength;
      collation = args[0]->Prim_collation;
      break;
    case RULE_SAME_AS_ARG1:
      precision = Slot_precision(*args[0]->Prim_dataslot);
      scale = Slot_scale(*args[0]->Prim_dataslot);
      if (c.result == quarn::VARCHAR) {
        strength = args[0]->Prim_collation_strength;
        collation = collator = args[0]->Prim_collation;
      }
      break;
    case RULE_NUMERIC_34_ARG1_SCALE:
      precision = 34;
      scale = Slot_scale(*args[0]->Prim_dataslot);
      break;
  }
  if (!collator.empty()) node->Prim_syscollator = new_syscollator_node(collator, node->Tok_batch_line);
  if (c.language) {
    auto [lang, err] = new_syslanguage_node(node->Tok_batch_line);
    if (err) return err;
    node->Prim_syslanguage = lang;
  }
  ast::assert_((c.result == quarn::VARCHAR || c.result == quarn::REGEXPLIKE) == !collation.empty());
  node->Prim_dataslot = New_result_slot(c.result, precision, scale, false);
  node->Prim_collation_strength = strength;
  node->Prim_collation = collation;
  node->Prim_instruction_code = c.code;
  return nullptr;
}

}  // namespace deco
