// The built-in functions of the dialect and the date-part words.
//
// Two maps, built once by Init_ast and read-only afterwards (by every task,
// without a lock): lower-case function name (the @@ names included) to its
// descriptor, and lower-case date-part word to its Datepartfield_t.  The
// function id is what every later stage dispatches on; consumers compare
// ids, never the identity of descriptor records (names that share an id
// have records of their own, whose properties may differ).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/constants_expressions.h"

namespace lex {
struct Lexeme;
}

namespace ast {

using Sysfunc_id_t = uint16_t;
using Sysfunc_properties_t = uint16_t;

enum : Sysfunc_properties_t {
  SYSFUNC_PROP_NOT_PARENTHESIZED = 1,   // no parentheses, no arguments
  SYSFUNC_PROP_FIRST_ARG_DATEPART = 2,  // first argument is a date-part word
  SYSFUNC_PROP_VOLATILE = 4,            // never folded; refused in ON/WHERE/HAVING
  SYSFUNC_PROP_AGGREGATE = 8,
  SYSFUNC_PROP_SYSVAR_IF_NO_ARG = 16,   // without arguments, a session variable
};

struct Sysfunc_description {
  Sysfunc_id_t Sd_id;
  Sysfunc_properties_t sd_properties;

  bool Is_not_parenthesized() const { return sd_properties & SYSFUNC_PROP_NOT_PARENTHESIZED; }
  bool First_arg_is_datepartfield() const { return sd_properties & SYSFUNC_PROP_FIRST_ARG_DATEPART; }
  bool Is_volatile() const { return sd_properties & SYSFUNC_PROP_VOLATILE; }
  bool Is_aggregate() const { return sd_properties & SYSFUNC_PROP_AGGREGATE; }
  bool Is_volatile_or_aggregate() const {
    return sd_properties & (SYSFUNC_PROP_VOLATILE | SYSFUNC_PROP_AGGREGATE);
  }
  bool Is_sysvar_if_no_arg() const { return sd_properties & SYSFUNC_PROP_SYSVAR_IF_NO_ARG; }
};

// Sizes the start-up check holds the tables to.
inline constexpr size_t SYSFUNC_MAP_SIZE = 115;
inline constexpr size_t SYSFUNC_DISTINCT_IDS = 111;
inline constexpr size_t DATEPARTFIELD_MAP_SIZE = 37;

// The descriptor of a lower-case function name; null when it names none.
const Sysfunc_description* Find_sysfunc(std::string_view name);
// The date part of a lower-case word; found is false when it names none.
std::pair<Datepartfield_t, bool> Find_datepartfield(std::string_view word);
size_t Sysfunc_map_size();
// Every system-function name of the map (for checks).
std::vector<std::string_view> Sysfunc_names();
size_t Datepartfield_map_size();

// The session variable (a lexeme constant "_@...") that a call without
// arguments of a function with SYSFUNC_PROP_SYSVAR_IF_NO_ARG stands for
// (ids 12 to 19); null for any other id.
const lex::Lexeme* Sysfunc_sysvar(Sysfunc_id_t id);

// Well-known descriptors for the nodes that the parsers and the decorator
// build themselves.  The first ten are taken from the map by Init_ast; the
// last five are internal functions that no batch can name (ids 23 to 27).
extern const Sysfunc_description* SYSFUNC_DESCR_CONVERT;            // 97
extern const Sysfunc_description* SYSFUNC_DESCR_LEFT;               // 75
extern const Sysfunc_description* SYSFUNC_DESCR_RIGHT;              // 85
extern const Sysfunc_description* SYSFUNC_DESCR_CURRENT_TIMESTAMP;  // 42
extern const Sysfunc_description* SYSFUNC_DESCR_NULLIF;             // 105
extern const Sysfunc_description* SYSFUNC_DESCR_IIF;                // 101
extern const Sysfunc_description* SYSFUNC_DESCR_DATEPART;           // 29
extern const Sysfunc_description* SYSFUNC_DESCR_GETUTCDATE;         // 41
extern const Sysfunc_description* SYSFUNC_DESCR_AGGR_SUM;           // 114
extern const Sysfunc_description* SYSFUNC_DESCR_AGGR_COUNT;         // 112
extern const Sysfunc_description* const SYSFUNC_DESCR_COMPILE_VARCHAR_TO_REGEXPLIKE;  // 23
extern const Sysfunc_description* const SYSFUNC_DESCR_FIRSTDAYOFWEEK_SYSLANGUAGE;     // 24
extern const Sysfunc_description* const SYSFUNC_DESCR_DMY_SYSLANGUAGE;                // 25
extern const Sysfunc_description* const SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARBINARY;      // 26
extern const Sysfunc_description* const SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARCHAR;        // 27

// Builds the maps and the well-known descriptors (after the packages ast
// uses); stops the process when the tables break their sizes.  Idempotent.
void Init_ast();

}  // namespace ast
