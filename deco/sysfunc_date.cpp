// Date and time function typing: DATEPART, DATENAME, DATEDIFF, DATEADD
// (which take a date part), EOMONTH, BOMONTH, the FROMPARTS constructors
// and the two clock functions.
//
// The datatype of the date argument picks a family, DATE, TIME or DATETIME
// (any other datatype is expected as DATETIME, so text and integers are
// converted to it); the date part picks the code inside the family; a date
// part that the family lacks is refused with 1166 before any argument is
// converted.  The codes that read the session's first day of the week or
// its month and day names get the language operand.
#include "deco/sysfunc_entries.h"

namespace deco::sysfunc {

using ast::Token_primary;
using quarn::Datatype_t;
using quarn::Err;
using quarn::Instrcode_t;

namespace {

using namespace quarn;

enum family_t { FAMILY_DATE = 0, FAMILY_TIME = 1, FAMILY_DATETIME = 2 };
constexpr Datatype_t FAMILY_TYPES[] = {DATE, TIME, DATETIME};
constexpr const char* FAMILY_NAMES[] = {"DATE", "TIME", "DATETIME"};

// One function's codes by date part (1 year ... 14 iso_week) and family;
// 0 where the family lacks the part.
using part_codes_t = Instrcode_t[15][3];

// clang-format off
constexpr part_codes_t DATEPART_CODES = {
    {0, 0, 0},
    {486, 0, 596}, {487, 0, 597}, {488, 0, 598}, {489, 0, 599}, {490, 0, 600}, {491, 0, 601}, {492, 0, 602},
    {0, 536, 603}, {0, 537, 604}, {0, 538, 605}, {0, 539, 606}, {0, 540, 607}, {0, 541, 608},
    {0, 0, 0},
};
constexpr part_codes_t DATENAME_CODES = {
    {0, 0, 0},
    {493, 0, 609}, {494, 0, 610}, {495, 0, 611}, {496, 0, 612}, {497, 0, 613}, {498, 0, 614}, {499, 0, 615},
    {0, 542, 616}, {0, 543, 617}, {0, 544, 618}, {0, 545, 619}, {0, 546, 620}, {0, 547, 621},
    {0, 0, 0},
};
constexpr part_codes_t DATEDIFF_CODES = {
    {0, 0, 0},
    {478, 0, 585}, {479, 0, 586}, {480, 0, 587}, {481, 0, 588}, {481, 0, 588}, {482, 0, 589}, {0, 0, 0},
    {483, 530, 590}, {484, 531, 591}, {485, 532, 592}, {0, 533, 593}, {0, 534, 594}, {0, 535, 595},
    {0, 0, 0},
};
constexpr part_codes_t DATEADD_CODES = {
    {0, 0, 0},
    {473, 0, 574}, {474, 0, 575}, {475, 0, 576}, {476, 0, 577}, {476, 0, 577}, {477, 0, 578}, {476, 0, 577},
    {0, 524, 579}, {0, 525, 580}, {0, 526, 581}, {0, 527, 582}, {0, 528, 583}, {0, 529, 584},
    {0, 0, 0},
};

constexpr Row_entry DATE_ROWS[] = {
    {.Id = 37, .Min_args = 3, .Max_args = 3, .Expected = {INT}, .Result = DATE, .Code = 504},      // datefromparts
    {.Id = 38, .Min_args = 5, .Max_args = 5, .Expected = {INT}, .Result = TIME, .Code = 550},      // timefromparts
    {.Id = 39, .Min_args = 7, .Max_args = 7, .Expected = {INT}, .Result = DATETIME, .Code = 626},  // datetimefromparts
    {.Id = 40, .Min_args = 8, .Max_args = 8, .Expected = {INT}, .Result = DATETIME,
     .Code = 627},  // datetime2fromparts
    {.Id = 41, .Min_args = 0, .Max_args = 0, .Result = DATETIME, .Code = 628},  // getutcdate
};
// clang-format on

// The codes that read the session's language: DATEPART of week and
// weekday, DATENAME of month, week and weekday.
bool reads_language(Instrcode_t code) {
  switch (code) {
    case 491: case 492: case 601: case 602:
    case 495: case 498: case 499: case 611: case 614: case 615: return true;
    default: return false;
  }
}

family_t family_of(Datatype_t t) {
  if (t == DATE) return FAMILY_DATE;
  if (t == TIME) return FAMILY_TIME;
  return FAMILY_DATETIME;
}

// The code of the node's date part in the family; 1166 when it has none.
std::pair<Instrcode_t, Err> part_code(const Token_primary* node, const part_codes_t& codes, family_t f) {
  const ast::Datepartfield_t part = node->Prim_sql_datepartfield;
  ast::assert_(part >= ast::DATEPARTFIELD_YEAR && part <= ast::DATEPARTFIELD_ISO_WEEK);
  const Instrcode_t code = codes[part][f];
  if (code == 0) {
    return {0, ast::Syntax_error(ERROR_INVALID_SYNTAX_DATEPARTFIELD_NOT_SUPPORTED_FOR_TYPE, node->Prim_name,
                                 ast::String(part), FAMILY_NAMES[f])};
  }
  return {code, nullptr};
}

}  // namespace

Err Entry_date(Decorator& d, Token_primary* node, ast::Sysfunc_id_t id, call_t& c) {
  auto& args = node->Prim_listexpr;
  switch (id) {
    case 28:  // DATENAME(part, d)
    case 29: {  // DATEPART(part, d)
      if (args.size() != 1) return count_error(node, 1);
      const family_t f = family_of(type_of(args[0]));
      auto [code, err] = part_code(node, id == 29 ? DATEPART_CODES : DATENAME_CODES, f);
      if (err) return err;
      c.expected[0] = FAMILY_TYPES[f];
      c.code = code;
      c.language = reads_language(code);
      if (id == 29) {
        c.result = INT;
      } else {
        c.result = VARCHAR;
        c.rule = RULE_SERVER_TEXT;
        c.param = 60;
      }
      return nullptr;
    }
    case 35: {  // DATEDIFF(part, start, end): one family for both
      if (args.size() != 2) return count_error(node, 2);
      const Datatype_t a = type_of(args[0]), b = type_of(args[1]);
      const family_t f = a == b && (a == DATE || a == TIME) ? family_of(a) : FAMILY_DATETIME;
      auto [code, err] = part_code(node, DATEDIFF_CODES, f);
      if (err) return err;
      c.expected[0] = c.expected[1] = FAMILY_TYPES[f];
      c.code = code;
      c.result = INT;
      return nullptr;
    }
    case 36: {  // DATEADD(part, n, d)
      if (args.size() != 2) return count_error(node, 2);
      const family_t f = family_of(type_of(args[1]));
      auto [code, err] = part_code(node, DATEADD_CODES, f);
      if (err) return err;
      c.expected[0] = INT;
      c.expected[1] = FAMILY_TYPES[f];
      c.code = code;
      c.result = FAMILY_TYPES[f];
      return nullptr;
    }
    case 33:    // EOMONTH(d [, months])
    case 34: {  // BOMONTH(d [, months])
      if (args.empty() || args.size() > 2) return range_count_error(node, 1, 2);
      if (args.size() == 1) args.push_back(New_integer_default(d, node, 0));
      const bool date = type_of(args[0]) == DATE;
      c.expected[0] = c.result = date ? DATE : DATETIME;
      c.expected[1] = INT;
      c.code = id == 33 ? (date ? 500 : 622) : (date ? 501 : 623);
      return nullptr;
    }
    case 42:  // the parser's "utc_to_local"(_@current_timestamp)
      if (args.size() != 1) return count_error(node, 1);
      ast::assert_(type_of(args[0]) == DATETIME);
      c.expected[0] = c.result = DATETIME;
      c.code = 629;
      return nullptr;
    default: break;
  }
  const Row_entry* row = Find_row(DATE_ROWS, id);
  if (row == nullptr) return ast::Syntax_error(ERROR_INVALID_SYNTAX_ILLEGAL_FUNCTION_NOT_IMPLEMENTED, node->Prim_name);
  return Apply_row(d, node, *row, c);
}

}  // namespace deco::sysfunc
