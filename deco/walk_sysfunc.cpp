// System-function typing: the frame common to every built-in, and the
// entries of the functions this layer types (the LIKE pattern compiler,
// the NULL-handling, TYPEOF, ISNUMERIC, ISDATE and FORMAT entries, and the
// aggregates).  Any other id is refused with 1203, so a function whose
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
#include "deco/typing.h"
#include "deco/walk_cast.h"

namespace deco {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

constexpr size_t MAX_ARGS = 100;

enum rule_t {
  RULE_NONE,
  RULE_REGEXPLIKE_OF_ARG1,     // the pattern's collation
  RULE_SAME_AS_ARG1,           // MIN, MAX: the argument's shape and collation, a collator
  RULE_NUMERIC_34_ARG1_SCALE,  // SUM of a NUMERIC
  RULE_SERVER_TEXT,            // VARCHAR(text_precision) under the server collation
  RULE_VALUES_FIRST_COLLATION,  // ISNULL: largest length, argument 1's collation
  RULE_VALUES_ENCOMPASSING,     // IIF, CHOOSE, COALESCE: largest length, encompassing collation
};

struct call_t {
  std::array<Datatype_t, MAX_ARGS> expected{};
  Datatype_t result = quarn::VARCHAR;
  rule_t rule = RULE_NONE;
  bool language = false;
  Instrcode_t code = 0;
  uint16_t text_precision = 0;
  size_t first_value = 0;  // the value arguments of the NULL-handling functions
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

Err min_count_error(const Token_primary* node, int n) {
  return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT_MINIMAL, node->Prim_name, n);
}

Datatype_t type_of(const Token_primary* t) { return t->Prim_dataslot->Datatype(); }

// The block of ISNULL, IIF, CHOOSE, COALESCE, TYPEOF (in that order) of a
// datatype; 0 where the datatype has none.
Instrcode_t null_functions_base(Datatype_t t) {
  using namespace quarn;
  switch (t) {
    case VOID: return 34;
    case VARBINARY: return 70;
    case VARCHAR: return 130;
    case BIT: return 160;
    case TINYINT: return 197;
    case SMALLINT: return 234;
    case INT: return 278;
    case BIGINT: return 322;
    case MONEY: return 360;
    case NUMERIC: return 398;
    case FLOAT: return 454;
    case DATE: return 505;
    case TIME: return 551;
    case DATETIME: return 630;
    default: return 0;
  }
}

Instrcode_t isnumeric_code(Datatype_t t) {
  if (t == quarn::VARCHAR) return 128;
  if (t >= quarn::BIT && t <= quarn::FLOAT && null_functions_base(t) != 0) {
    return static_cast<Instrcode_t>(null_functions_base(t) - 1);
  }
  return 0;
}

// FORMAT's code, and the datatype it expects its value in.
std::pair<Instrcode_t, Datatype_t> format_code(Datatype_t t) {
  using namespace quarn;
  switch (t) {
    case VOID:
    case VARCHAR:
    case TINYINT:
    case SMALLINT:
    case INT: return {276, INT};
    case BIGINT: return {320, t};
    case MONEY: return {358, t};
    case NUMERIC: return {396, t};
    case FLOAT: return {452, t};
    case DATE: return {502, t};
    case TIME: return {548, t};
    case DATETIME: return {624, t};
    default: return {0, t};
  }
}

// ISNULL (k 0), IIF (1), CHOOSE (2), COALESCE (3): one common datatype
// for the value arguments.
Err entry_null_handling(const Token_primary* node, int k, call_t& c) {
  const auto& args = node->Prim_listexpr;
  const size_t n = args.size();
  switch (k) {
    case 0:
      if (n != 2) return count_error(node, 2);
      break;
    case 1:
      if (n != 3) return count_error(node, 3);
      break;
    case 2:
      if (n < 2) return min_count_error(node, 2);
      break;
    default:
      if (n < 1) return min_count_error(node, 1);
  }
  c.first_value = k == 1 || k == 2 ? 1 : 0;
  Datatype_t common = quarn::VOID;
  if (k == 0) {
    common = type_of(args[0]) == quarn::VOID ? type_of(args[1]) : type_of(args[0]);
  } else {
    for (size_t i = c.first_value; i < n; i++) common = std::max(common, type_of(args[i]));
  }
  const Instrcode_t base = null_functions_base(common);
  if (base == 0) return illegal_argument(node);
  for (size_t i = c.first_value; i < n; i++) c.expected[i] = common;
  if (k == 1) c.expected[0] = quarn::BOOLEAN;
  if (k == 2) c.expected[0] = quarn::INT;
  c.code = static_cast<Instrcode_t>(base + k);
  c.result = common;
  c.rule = k == 0 ? RULE_VALUES_FIRST_COLLATION : RULE_VALUES_ENCOMPASSING;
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
    case 96: {  // FORMAT(value, format [, culture])
      if (args.size() < 2 || args.size() > 3) {
        return ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ARGS_COUNT_RANGE, node->Prim_name, 2, 3);
      }
      auto [code, value_type] = format_code(args[0]->Prim_dataslot->Datatype());
      if (code == 0) return illegal_argument(node);
      if (args.size() == 2) {
        auto [lang, err] = new_syslanguage_node(node->Tok_batch_line);
        if (err) return err;
        args.push_back(lang);
        Info_line = node->Tok_batch_line;
      }
      c.expected[0] = value_type;
      c.expected[1] = quarn::VARCHAR;
      c.expected[2] = quarn::SYSLANGUAGE;
      c.code = code;
      c.rule = RULE_SERVER_TEXT;
      c.text_precision = 8000;
      break;
    }
    case 98:  // ISDATE(text)
      if (args.size() != 1) return count_error(node, 1);
      if (args[0]->Prim_dataslot->Datatype() != quarn::VARCHAR) return illegal_argument(node);
      c.expected[0] = quarn::VARCHAR;
      c.result = quarn::INT;
      c.language = true;
      c.code = 127;
      break;
    case 99:  // ISNUMERIC(x): x never converted
      if (args.size() != 1) return count_error(node, 1);
      c.expected[0] = args[0]->Prim_dataslot->Datatype();
      c.code = isnumeric_code(c.expected[0]);
      if (c.code == 0) return illegal_argument(node);
      c.result = quarn::INT;
      break;
    case 100:
    case 101:
    case 102:
    case 103:
      if (Err e = entry_null_handling(node, id - 100, c)) return e;
      break;
    case 104: {  // TYPEOF(x): x never converted
      if (args.size() != 1) return count_error(node, 1);
      const Datatype_t t = args[0]->Prim_dataslot->Datatype();
      c.expected[0] = t;
      c.code = t == quarn::BOOLEAN ? 48 : null_functions_base(t);
      if (c.code == 0) return illegal_argument(node);
      if (t != quarn::BOOLEAN) c.code = static_cast<Instrcode_t>(c.code + 4);
      c.rule = RULE_SERVER_TEXT;
      c.text_precision = 30;
      break;
    }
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
    case RULE_SERVER_TEXT:
      precision = c.text_precision;
      collation = Server_default_collation;
      break;
    case RULE_VALUES_FIRST_COLLATION:
    case RULE_VALUES_ENCOMPASSING: {
      std::vector<Token_primary*> values(args.begin() + static_cast<std::ptrdiff_t>(c.first_value), args.end());
      switch (c.result) {
        case quarn::VARBINARY: precision = compute_varbinary_precision_largest(values); break;
        case quarn::NUMERIC: std::tie(precision, scale) = compute_numeric_precision_scale_encompassing(values); break;
        case quarn::VARCHAR:
          precision = compute_varchar_precision_largest(values);
          if (c.rule == RULE_VALUES_FIRST_COLLATION) {
            strength = values[0]->Prim_collation_strength;
            collation = values[0]->Prim_collation;
          } else {
            auto [s, name, err] = compute_varchar_collation_encompassing(values);
            if (err) return err;
            strength = s, collation = name;
          }
          break;
        default: break;
      }
      break;
    }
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
