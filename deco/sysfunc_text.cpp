// Text and binary function typing: the character functions, trims and case,
// the substring functions, CONCAT, REPLACE, CHARINDEX, STR, the two length
// functions that also take byte strings, and the LIKE pattern compiler.
//
// Text arguments are expected as VARCHAR, so integers are converted to
// text and FLOAT, MONEY, NUMERIC, dates and VARBINARY are refused (1206).
// Lengths of the results are declared lengths; a literal length is an
// argument written as an integer literal (a converted argument, a variable
// or an expression has none at this stage).  The functions that compare
// text (REPLACE, CHARINDEX) get a collator operand of the encompassing
// collation of their first two arguments, computed after the conversions.
#include "deco/sysfunc_entries.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Err;

namespace {

using namespace quarn;

// clang-format off
constexpr Row_entry TEXT_ROWS[] = {
    {.Id = 69, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Result = INT, .Code = 105},  // ascii
    {.Id = 93, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Result = INT, .Code = 106},  // unicode
    {.Id = 70, .Min_args = 1, .Max_args = 1, .Expected = {INT}, .Rule = RULE_SERVER_TEXT, .Param = 1,
     .Code = 107},  // char
    {.Id = 79, .Min_args = 1, .Max_args = 1, .Expected = {INT}, .Rule = RULE_SERVER_TEXT, .Param = 1,
     .Code = 108},  // nchar
    {.Id = 72, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Result = INT, .Code = 103},  // charlen
    {.Id = 77, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Rule = RULE_TEXT_OF_ARG1, .Code = 112},  // lower
    {.Id = 94, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Rule = RULE_TEXT_OF_ARG1, .Code = 113},  // upper
    {.Id = 78, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Rule = RULE_TEXT_OF_ARG1, .Code = 109},  // ltrim
    {.Id = 86, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Rule = RULE_TEXT_OF_ARG1, .Code = 110},  // rtrim
    {.Id = 92, .Min_args = 1, .Max_args = 1, .Expected = {VARCHAR}, .Rule = RULE_TEXT_OF_ARG1, .Code = 111},  // trim
    {.Id = 75, .Min_args = 2, .Max_args = 2, .Expected = {VARCHAR, INT}, .Rule = RULE_TEXT_OF_ARG1_LOWERED,
     .Param = 1, .Code = 116},  // left
    {.Id = 85, .Min_args = 2, .Max_args = 2, .Expected = {VARCHAR, INT}, .Rule = RULE_TEXT_OF_ARG1_LOWERED,
     .Param = 1, .Code = 117},  // right
    {.Id = 91, .Min_args = 3, .Max_args = 3, .Expected = {VARCHAR, INT, INT}, .Rule = RULE_TEXT_OF_ARG1_LOWERED,
     .Param = 2, .Code = 119},  // substring
    {.Id = 90, .Min_args = 4, .Max_args = 4, .Expected = {VARCHAR, INT, INT, VARCHAR}, .Rule = RULE_TEXT_STUFF,
     .Code = 118},  // stuff
    {.Id = 83, .Min_args = 2, .Max_args = 2, .Expected = {VARCHAR, INT}, .Rule = RULE_TEXT_8000_OF_ARG1,
     .Code = 115},  // replicate
    {.Id = 88, .Min_args = 1, .Max_args = 1, .Expected = {INT}, .Rule = RULE_SERVER_TEXT_LITERAL, .Param = 0,
     .Code = 114},  // space
    {.Id = 82, .Min_args = 3, .Max_args = 3, .Expected = {VARCHAR, VARCHAR, VARCHAR}, .Rule = RULE_TEXT_REPLACE,
     .Code = 121},  // replace
    {.Id = 71, .Min_args = 2, .Max_args = 3, .Expected = {VARCHAR, VARCHAR, INT}, .Defaults = {0}, .Result = INT,
     .Rule = RULE_COLLATOR_ARGS12, .Code = 120},  // charindex
    {.Id = 95, .Min_args = 2, .Max_args = UNBOUNDED, .Expected = {VARCHAR}, .Rule = RULE_TEXT_CONCAT,
     .Code = 123},  // concat
    {.Id = 89, .Min_args = 1, .Max_args = 3, .Expected = {FLOAT, INT, INT}, .Defaults = {10, 0},
     .Rule = RULE_SERVER_TEXT_LITERAL, .Param = 1, .Code = 451},  // str
    {.Id = 23, .Min_args = 2, .Max_args = 2, .Expected = {VARCHAR, VARCHAR}, .Result = REGEXPLIKE,
     .Rule = RULE_REGEXPLIKE_OF_ARG1, .Code = 102},  // compile_varchar_to_regexplike
};
// clang-format on

}  // namespace

Err Entry_text(Decorator& d, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  auto& args = node->Prim_listexpr;
  switch (id) {
    case 73:  // DATALENGTH: bytes of a VARBINARY, characters of a VARCHAR; nothing else
      if (args.size() != 1) return count_error(node, 1);
      switch (type_of(args[0])) {
        case VARBINARY: c.code = 67; break;
        case VARCHAR: c.code = 103; break;
        default: return ast::Syntax_error(ERROR_INVALID_SYNTAX_FUNCTION_DATALENGTH_NOT_IMPLEMENTED);
      }
      c.expected[0] = type_of(args[0]);
      c.result = INT;
      return nullptr;
    case 76:  // LEN: bytes of a VARBINARY, else the text without trailing spaces
      if (args.size() != 1) return count_error(node, 1);
      c.expected[0] = type_of(args[0]) == VARBINARY ? VARBINARY : VARCHAR;
      c.code = c.expected[0] == VARBINARY ? 67 : 104;
      c.result = INT;
      return nullptr;
    default: break;
  }
  const Row_entry* row = Find_row(TEXT_ROWS, id);
  if (row == nullptr) return ast::Syntax_error(ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  return Apply_row(d, node, *row, c);
}

}  // namespace deco::sysfunc
