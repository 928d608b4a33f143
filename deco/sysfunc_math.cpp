// Mathematical function typing.  ABS, CEILING, FLOOR, SIGN, POWER and ROUND
// keep the numeric class of their first argument (INT for VOID, VARCHAR and
// the small integers, BIGINT, MONEY, NUMERIC, FLOAT; any other datatype is
// refused with 1183) and take one code per class; every other function
// computes in FLOAT.
#include "deco/sysfunc_entries.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

using namespace quarn;

// The class datatypes, and the first code of each class's row ABS,
// CEILING, FLOOR, SIGN, POWER, ROUND.
constexpr Datatype_t CLASS_TYPES[] = {INT, BIGINT, MONEY, NUMERIC, FLOAT};
constexpr Instrcode_t CLASS_ABS_CODES[] = {270, 314, 352, 390, 428};

int numeric_class(Datatype_t t) {
  switch (t) {
    case VOID:
    case VARCHAR:
    case TINYINT:
    case SMALLINT:
    case INT: return 0;
    case BIGINT: return 1;
    case MONEY: return 2;
    case NUMERIC: return 3;
    case FLOAT: return 4;
    default: return -1;
  }
}

// The numeric-class functions: Expected holds the positions after the
// first (VOID stands for the class datatype); Code is the offset in the
// class row; Rule applies to a NUMERIC result only.
// clang-format off
constexpr Row_entry CLASS_ROWS[] = {
    {.Id = 46, .Min_args = 1, .Max_args = 1, .Expected = {VOID}, .Rule = RULE_NUMERIC_OF_ARG1, .Code = 0},   // abs
    {.Id = 51, .Min_args = 1, .Max_args = 1, .Expected = {VOID}, .Rule = RULE_NUMERIC_CEILING, .Code = 1},   // ceiling
    {.Id = 56, .Min_args = 1, .Max_args = 1, .Expected = {VOID}, .Rule = RULE_NUMERIC_CEILING, .Code = 2},   // floor
    {.Id = 64, .Min_args = 1, .Max_args = 1, .Expected = {VOID}, .Rule = RULE_NUMERIC_FIXED, .Param = 1, .Param2 = 0,
     .Code = 3},  // sign
    {.Id = 60, .Min_args = 2, .Max_args = 2, .Expected = {VOID, FLOAT}, .Rule = RULE_NUMERIC_FIXED, .Param = 34,
     .Param2 = 6, .Code = 4},  // power
    {.Id = 63, .Min_args = 2, .Max_args = 3, .Expected = {VOID, INT, INT}, .Defaults = {0},
     .Rule = RULE_NUMERIC_ROUND, .Code = 5},  // round
};

constexpr Row_entry FLOAT_ROWS[] = {
    {.Id = 47, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 434},  // acos
    {.Id = 48, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 435},  // asin
    {.Id = 49, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 436},  // atan
    {.Id = 50, .Min_args = 2, .Max_args = 2, .Expected = {FLOAT}, .Result = FLOAT, .Code = 437},  // atn2
    {.Id = 52, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 438},  // cos
    {.Id = 65, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 439},  // sin
    {.Id = 68, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 440},  // tan
    {.Id = 53, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 441},  // cot
    {.Id = 55, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 442},  // exp
    {.Id = 57, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 443},  // log
    {.Id = 58, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 444},  // log10
    {.Id = 66, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 445},  // sqrt
    {.Id = 67, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 446},  // square
    {.Id = 59, .Min_args = 0, .Max_args = 0, .Result = FLOAT, .Code = 447},                        // pi
    {.Id = 54, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 448},  // degrees
    {.Id = 61, .Min_args = 1, .Max_args = 1, .Expected = {FLOAT}, .Result = FLOAT, .Code = 449},  // radians
    {.Id = 62, .Min_args = 0, .Max_args = 0, .Result = FLOAT, .Code = 450},                        // rand
};
// clang-format on

}  // namespace

Err Entry_math(Decorator& d, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  if (const Row_entry* row = Find_row(FLOAT_ROWS, id)) return Apply_row(d, node, *row, c);
  const Row_entry* row = Find_row(CLASS_ROWS, id);
  if (row == nullptr) return ast::Syntax_error(ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  // The class comes from the first argument as written: check the count first.
  auto& args = node->Prim_listexpr;
  const size_t n = args.size();
  if (n < row->Min_args || n > row->Max_args) {
    if (row->Min_args == row->Max_args) return count_error(node, row->Min_args);
    return range_count_error(node, row->Min_args, row->Max_args);
  }
  const int k = numeric_class(type_of(args[0]));
  if (k < 0) return illegal_argument(node);
  if (Err e = Apply_row(d, node, *row, c)) return e;
  c.expected[0] = CLASS_TYPES[k];
  c.result = CLASS_TYPES[k];
  c.code = static_cast<Instrcode_t>(CLASS_ABS_CODES[k] + row->Code);
  if (c.result != NUMERIC) c.rule = RULE_NONE;
  return nullptr;
}

}  // namespace deco::sysfunc
