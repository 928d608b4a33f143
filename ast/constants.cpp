// Names of the syntax-tree codes.
#include "ast/constants_expressions.h"
#include "ast/constants_token_category.h"
#include "ast/constants_token_primary_type_subtype.h"
#include "quarn/panic.h"

namespace ast {

// Turns syntax-tree enum values into their names. For three of the enums the cases come from
// applying AST_CASE to the enum's X-macro list, so a listed name needs no edit here; the status
// and date-part names are spelled out by hand. A value without a name ends in Panic.
#define AST_CASE(name, value) \
  case name:                  \
    return #name;

std::string String(Tok_category_t c) {
  switch (c) {
    // TOK_STMT_SET_NOCOUNT (33) is outside the list, so it takes the default branch to the Panic.
    AST_TOK_CATEGORIES(AST_CASE)
    default: break;
  }
  quarn::Panic("Tok_category_t unknown");
}

std::string String(Prim_type_t t) {
  switch (t) {
    AST_PRIM_TYPES(AST_CASE)
  }
  quarn::Panic("Prim_type_t unknown");
}

std::string String(Prim_subtype_t s) {
  switch (s) {
    AST_PRIM_SUBTYPES(AST_CASE)
  }
  quarn::Panic("Prim_subtype_t unknown");
}

#undef AST_CASE

std::string String(Prim_status_t s) {
  switch (s) {
    case STATUS_UNCOMPLETE: return "STATUS_UNCOMPLETE";
    case STATUS_COMPLETE: return "STATUS_COMPLETE";
  }
  quarn::Panic("impossible");
}

std::string String(Datepartfield_t d) {
  // The position is the enum value: DATEPARTFIELD_WEEK is 6 and NAMES[6] is "week".
  static const char* const NAMES[] = {"",       "year",   "quarter",     "month",       "dayofyear",
                                      "day",    "week",   "weekday",     "hour",        "minute",
                                      "second", "millisecond", "microsecond", "nanosecond", "iso_week"};
  if (d < 0 || d >= static_cast<int>(std::size(NAMES))) quarn::Panic("unknown DATEPARTFIELD");
  return NAMES[d];
}

}  // namespace ast
