// SQL datatype codes and value-slot roles.
//
// The numbers of Datatype_t are stored in the catalogue (syscoldefs) and
// travel inside compiled code: they never change.  Two groups exist:
//  - run-time types (the codes String names), which value slots, column
//    definitions and instructions carry;
//  - parse-time codes (binary, char, nvarchar, real, ...), produced only by
//    the keyword table G_DATATYPES; the datatype parser maps them to a
//    run-time type or refuses them before anything else sees them.
// G_DATATYPES is filled once by Init_datatypes (part of Init_quarn) and is
// read-only afterwards, so every thread reads it without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn {

enum Datatype_t : uint16_t {
  VOID = 1,
  SYSCOLLATOR = 2,
  SYSLANGUAGE = 3,
  BOOLEAN = 4,
  BINARY = 5,  // parse-time only
  VARBINARY = 6,
  IMAGE = 7,  // parse-time only
  CHAR = 8,   // parse-time only: VARCHAR with the fixed-length flag
  VARCHAR = 9,
  TEXT = 10,      // parse-time only
  NCHAR = 11,     // parse-time only
  NVARCHAR = 12,  // parse-time only
  NTEXT = 13,     // parse-time only
  REGEXPLIKE = 14,
  BIT = 15,
  TINYINT = 16,
  SMALLINT = 17,
  INT = 18,
  BIGINT = 19,
  SMALLMONEY = 20,  // parse-time only
  MONEY = 21,
  DECIMAL = 22,  // parse-time only
  NUMERIC = 23,
  REAL = 24,  // parse-time only
  FLOAT = 25,
  DATE = 26,
  TIME = 27,
  SMALLDATETIME = 28,  // parse-time only
  DATETIME = 29,
  DATETIME2 = 30,  // parse-time only
  DOUBLE = 34,     // parse-time only ("double precision")
};

// The name of a run-time type ("VARCHAR"); any other code is a fatal
// internal error ("datatype not listed").
std::string String(Datatype_t t);
// The name of a run-time type, or the code's number in decimal ("8"): what
// an error message prints for a datatype argument, so that an error about
// an unexpected code can always be shown.
std::string Name_or_number(Datatype_t t);

// Whether a value of the type may be a SELECT column or a GROUP BY
// expression.
bool Is_allowed_select_column(Datatype_t t);

// The SQL type text of a column or value: "VARCHAR(10)", "CHAR(10)",
// "NUMERIC(18, 2)", "MONEY".  These texts reach users' scripts (DUMP, SHOW)
// and are exact.  A precision or scale on a type that has none is "impossible";
// a code without a text is "datatype unknown" (both fatal).
std::string Datatype_shortdef(Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen);

// Lookup by std::string_view without building a std::string.
struct Text_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using Name_map = std::unordered_map<std::string, T, Text_hash, std::equal_to<>>;

// Lower-case type keyword -> code; 29 entries.  A word that is not a key is
// not a type keyword.
extern Name_map<Datatype_t> G_DATATYPES;

// Fills G_DATATYPES; idempotent.  Part of Init_quarn.
void Init_datatypes();

// The role of a value slot.  Single bits, so that the three leaf roles test
// together with KIND_LEAF_MASK; a slot has exactly one role.
enum Kind_t : uint16_t {
  KIND_RO_LEAF = 1,   // a literal or folded constant, shared by equal constants
  KIND_VAR_LEAF = 2,  // a variable
  KIND_COL_LEAF = 4,  // a column value of a cursor row
  KIND_TMP = 8,       // the result slot of an operation
};
inline constexpr uint16_t KIND_LEAF_MASK = 7;

// The name of a kind ("KIND_TMP"); any other value is a fatal internal error
// ("unknown Kind_t").
std::string String(Kind_t k);
// The name of a kind, or the value's number in decimal ("3").
std::string Name_or_number(Kind_t k);

}  // namespace quarn
