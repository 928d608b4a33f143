// Conversion-like typing: FORMAT, ISDATE, ISNUMERIC, the NULL-handling
// functions ISNULL, IIF, CHOOSE, COALESCE, and TYPEOF (ids 96, 98 to 104).
//
// These exist for every value datatype, so a datatype picks the code: the
// argument's own (ISNUMERIC, TYPEOF, FORMAT's value) or the common datatype
// of the value arguments (ISNULL: argument 1's unless it is a NULL literal;
// IIF, CHOOSE, COALESCE: the highest), to which the others are converted.
#include <algorithm>
#include <utility>

#include "deco/sysfunc_entries.h"
#include "lex/static_tables.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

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

Err Entry_conversion(Decorator& d, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  auto& args = node->Prim_listexpr;
  switch (id) {
    case 96: {  // FORMAT(value, format [, culture])
      if (args.size() < 2 || args.size() > 3) return range_count_error(node, 2, 3);
      auto [code, value_type] = format_code(type_of(args[0]));
      if (code == 0) return illegal_argument(node);
      if (args.size() == 2) {
        auto [lang, err] = New_sysvar_node(d, node, lex::LEXEME_SYSVAR_CURRENT_LANGUAGE, quarn::SYSLANGUAGE);
        if (err) return err;
        args.push_back(lang);
      }
      c.expected[0] = value_type;
      c.expected[1] = quarn::VARCHAR;
      c.expected[2] = quarn::SYSLANGUAGE;
      c.code = code;
      c.rule = RULE_SERVER_TEXT;
      c.param = 8000;
      return nullptr;
    }
    case 98:  // ISDATE(text): text only, read with the session's language
      if (args.size() != 1) return count_error(node, 1);
      if (type_of(args[0]) != quarn::VARCHAR) return illegal_argument(node);
      c.expected[0] = quarn::VARCHAR;
      c.result = quarn::INT;
      c.language = true;
      c.code = 127;
      return nullptr;
    case 99:  // ISNUMERIC(x): x never converted
      if (args.size() != 1) return count_error(node, 1);
      c.expected[0] = type_of(args[0]);
      c.code = isnumeric_code(c.expected[0]);
      if (c.code == 0) return illegal_argument(node);
      c.result = quarn::INT;
      return nullptr;
    case 100:
    case 101:
    case 102:
    case 103: return entry_null_handling(node, id - 100, c);
    case 104: {  // TYPEOF(x): x never converted
      if (args.size() != 1) return count_error(node, 1);
      const Datatype_t t = type_of(args[0]);
      c.expected[0] = t;
      c.code = t == quarn::BOOLEAN ? 48 : null_functions_base(t);
      if (c.code == 0) return illegal_argument(node);
      if (t != quarn::BOOLEAN) c.code = static_cast<Instrcode_t>(c.code + 4);
      c.rule = RULE_SERVER_TEXT;
      c.param = 30;
      return nullptr;
    }
    default: return illegal_argument(node);
  }
}

}  // namespace deco::sysfunc
