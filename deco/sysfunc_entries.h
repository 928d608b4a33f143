// The entries of the system-function typing, one file per family, and the
// working state they fill for the frame (walk_sysfunc.cpp).
//
// An entry sees the call after every written argument is decorated.  It
// checks the count (1180, 1181, 1182), inserts the implicit arguments
// (integer and text defaults, session variables), checks the argument
// datatypes (1183, 1166, 1204), and fills a call_t: the datatype expected
// in every position, the result datatype, the result rule, the language
// flag and the instruction code.  The frame then converts the arguments,
// evaluates the rule and makes the result slot.
//
// Most functions are one Row_entry: a fixed count or range, the expected
// datatypes, integer defaults, the result and the code.  Functions whose
// code follows an argument's datatype (LEN, DATALENGTH, the numeric class
// of ABS to ROUND, the date families) choose a row or a code first.
//
// Internal to the package: included by the typing files only.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "deco/decorator_base.h"

namespace deco::sysfunc {

inline constexpr size_t MAX_ARGS = 100;

// Result rules (precision, scale, collation of the result; the collator
// operand's collation).  Terms as the typing defines them: "server" is the
// batch's default collation at strength 0; "literal length" an argument
// that is an integer constant, no conversion in between.
enum rule_t : uint8_t {
  RULE_NONE,
  RULE_REGEXPLIKE_OF_ARG1,      // the pattern's collation
  RULE_SAME_AS_ARG1,            // MIN, MAX: the argument's shape and collation, a collator
  RULE_NUMERIC_34_ARG1_SCALE,   // SUM of a NUMERIC
  RULE_SERVER_TEXT,             // VARCHAR(param) under the server collation
  RULE_VALUES_FIRST_COLLATION,  // ISNULL: largest length, argument 1's collation
  RULE_VALUES_ENCOMPASSING,     // IIF, CHOOSE, COALESCE: largest length, encompassing collation
  RULE_TEXT_OF_ARG1,            // LOWER, UPPER, trims: argument 1's length and collation
  RULE_TEXT_OF_ARG1_LOWERED,    // LEFT, RIGHT, SUBSTRING: lowered to the literal length at param
  RULE_TEXT_STUFF,              // lengths of arguments 1 and 4 plus 2, at most 8000
  RULE_TEXT_8000_OF_ARG1,       // REPLICATE: VARCHAR(8000), argument 1's collation
  RULE_TEXT_REPLACE,            // as REPLICATE, collator of arguments 1 and 2
  RULE_COLLATOR_ARGS12,         // CHARINDEX: no text result, collator of arguments 1 and 2
  RULE_TEXT_CONCAT,             // summed length plus 2, encompassing collation of all
  RULE_SERVER_TEXT_LITERAL,     // SPACE, STR: the literal length at param, else 8000
  RULE_NUMERIC_OF_ARG1,         // ABS
  RULE_NUMERIC_CEILING,         // CEILING, FLOOR: (p - s + 1, 0), at most 34
  RULE_NUMERIC_FIXED,           // SIGN (1, 0), POWER (34, 6): (param, param2)
  RULE_NUMERIC_ROUND,           // ROUND: (p + 1, s), at most 34
  RULE_RANDOM_NUMERIC,          // NUMERIC(p, s) from two constants
  RULE_RANDOM_VARCHAR,          // VARCHAR(max) from two constants
};

struct call_t {
  std::array<quarn::Datatype_t, MAX_ARGS> expected{};
  quarn::Datatype_t result = quarn::VARCHAR;
  rule_t rule = RULE_NONE;
  bool language = false;
  quarn::Instrcode_t code = 0;
  uint16_t param = 0;  // the rule's number: a length, an argument position
  uint16_t param2 = 0;
  size_t first_value = 0;  // the value arguments of the NULL-handling functions
};

// One function of fixed shape.  Counts are those written; positions from
// Min_args up to Max_args - 1 that are missing get the integer Defaults in
// order.  Expected ends at the first 0; a variadic function (Max_args
// UNBOUNDED) repeats its last datatype.
inline constexpr uint8_t UNBOUNDED = 255;
struct Row_entry {
  ast::Sysfunc_id_t Id = 0;
  uint8_t Min_args = 0;
  uint8_t Max_args = 0;
  std::array<quarn::Datatype_t, 8> Expected{};
  std::array<int32_t, 2> Defaults{};
  quarn::Datatype_t Result = quarn::VARCHAR;
  rule_t Rule = RULE_NONE;
  uint16_t Param = 0;
  uint16_t Param2 = 0;
  quarn::Instrcode_t Code = 0;
  bool Language = false;
};

// Count errors of the frame.
quarn::Err count_error(const ast::Token_primary* node, int n);             // 1180
quarn::Err range_count_error(const ast::Token_primary* node, int lo, int hi);  // 1181
quarn::Err min_count_error(const ast::Token_primary* node, int n);         // 1182
quarn::Err illegal_argument(const ast::Token_primary* node);               // 1183

inline quarn::Datatype_t type_of(const ast::Token_primary* t) { return t->Prim_dataslot->Datatype(); }

// The row of an id among rows; null when none.
const Row_entry* Find_row(std::span<const Row_entry> rows, ast::Sysfunc_id_t id);
// Checks the count of the written arguments against the row (1180, 1181
// or 1182 by the row's range), appends its integer defaults and fills c.
quarn::Err Apply_row(Decorator& d, ast::Token_primary* node, const Row_entry& row, call_t& c);

// An integer literal node of the call's position with its own constant INT
// slot; it is not walked.
ast::Token_primary* New_integer_default(Decorator& d, const ast::Token_primary* call, int32_t v);
// A text literal of the call's position, walked (VARCHAR, asserted).
ast::Prim_result New_text_default(Decorator& d, const ast::Token_primary* call, std::string_view text);
// The session variable node of the call's position, walked; its datatype
// is asserted.
ast::Prim_result New_sysvar_node(Decorator& d, const ast::Token_primary* call, const lex::Lexeme& var,
                                 quarn::Datatype_t datatype);

// The families.  Each returns the call's error, or fills c.
quarn::Err Entry_text(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);
quarn::Err Entry_math(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);
quarn::Err Entry_date(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);
quarn::Err Entry_session(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);
quarn::Err Entry_conversion(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);
quarn::Err Entry_aggregate(Decorator& d, ast::Token_primary* node, ast::Sysfunc_id_t id, call_t& c);

}  // namespace deco::sysfunc
