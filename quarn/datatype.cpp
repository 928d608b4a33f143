/*
 * Turns datatype codes and slot roles into text, and SQL type keywords into codes. The two
 * Listed_name switches supply the names: String panics when they give null, while Name_or_number
 * falls back to the decimal number and so can print an unexpected code. Datatype_shortdef writes
 * sized types itself and borrows String for most of the others. G_DATATYPES starts empty, so
 * Init_datatypes must have run before a keyword can be found in it.
 */
#include "quarn/datatype.h"

#include <mutex>
#include <string>
#include <utility>

#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace quarn {

Name_map<Datatype_t> G_DATATYPES;

namespace {

// The name of a run-time type, or null for any other code.
const char* Listed_name(Datatype_t t) {
  switch (t) {
    case VOID: return "VOID";
    case SYSCOLLATOR: return "SYSCOLLATOR";
    case SYSLANGUAGE: return "SYSLANGUAGE";
    case BOOLEAN: return "BOOLEAN";
    case VARBINARY: return "VARBINARY";
    case VARCHAR: return "VARCHAR";
    case REGEXPLIKE: return "REGEXPLIKE";
    case BIT: return "BIT";
    case TINYINT: return "TINYINT";
    case SMALLINT: return "SMALLINT";
    case INT: return "INT";
    case BIGINT: return "BIGINT";
    case MONEY: return "MONEY";
    case NUMERIC: return "NUMERIC";
    case FLOAT: return "FLOAT";
    case DATE: return "DATE";
    case TIME: return "TIME";
    case DATETIME: return "DATETIME";
    default: return nullptr;
  }
}

// Matches single roles only. A combined value such as 3 (KIND_RO_LEAF with KIND_VAR_LEAF) gives
// null, so String panics on it and Name_or_number prints "3".
const char* Listed_name(Kind_t k) {
  switch (k) {
    case KIND_RO_LEAF: return "KIND_RO_LEAF";
    case KIND_VAR_LEAF: return "KIND_VAR_LEAF";
    case KIND_COL_LEAF: return "KIND_COL_LEAF";
    case KIND_TMP: return "KIND_TMP";
    default: return nullptr;
  }
}

}  // namespace

std::string String(Datatype_t t) {
  const char* name = Listed_name(t);
  if (!name) Panic("datatype not listed");
  return name;
}

std::string Name_or_number(Datatype_t t) {
  const char* name = Listed_name(t);
  return name ? std::string(name) : std::to_string(static_cast<unsigned>(t));
}

// Of the run-time types, SYSCOLLATOR, SYSLANGUAGE, BOOLEAN and REGEXPLIKE are refused. Parse-time
// codes reach the default too, so a new type stays refused until it is listed here.
bool Is_allowed_select_column(Datatype_t t) {
  switch (t) {
    case VOID:
    case VARBINARY:
    case VARCHAR:
    case BIT:
    case TINYINT:
    case SMALLINT:
    case INT:
    case BIGINT:
    case MONEY:
    case NUMERIC:
    case FLOAT:
    case DATE:
    case TIME:
    case DATETIME:
      return true;
    default:
      return false;
  }
}

std::string Datatype_shortdef(Datatype_t t, uint16_t precision, uint16_t scale, bool fixlen) {
  const bool sized = t == VARBINARY || t == CHAR || t == VARCHAR || t == NUMERIC;
  // Runs before the switch, because the unsized cases would otherwise drop the numbers silently:
  // INT with precision 10 panics instead of printing "INT".
  if (!sized && (precision != 0 || scale != 0)) Panic("impossible");
  switch (t) {
    case VARBINARY:
      return Sprintf("VARBINARY(%d)", precision);
    case CHAR:
      Assert(scale == 0);
      return Sprintf("CHAR(%d)", precision);
    case VARCHAR:
      Assert(scale == 0);
      // Fixed length is a flag on VARCHAR, not a type of its own: precision 10 gives "CHAR(10)"
      // with fixlen and "VARCHAR(10)" without it.
      return Sprintf(fixlen ? "CHAR(%d)" : "VARCHAR(%d)", precision);
    case NUMERIC:
      Assert(precision >= 1 && scale <= precision);
      return Sprintf("NUMERIC(%d, %d)", precision, scale);
    case IMAGE: return "IMAGE";
    case TEXT: return "TEXT";
    case VOID:
    case SYSCOLLATOR:
    case SYSLANGUAGE:
    case BOOLEAN:
    case REGEXPLIKE:
    case BIT:
    case TINYINT:
    case SMALLINT:
    case INT:
    case BIGINT:
    case MONEY:
    case FLOAT:
    case DATE:
    case TIME:
    case DATETIME:
      // Listed_name knows each code of this group, so String does not panic here. A type added to
      // the group needs a name there as well.
      return String(t);
    default:
      Panic("datatype unknown");
  }
}

void Init_datatypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Several words may share a code: "char" and "character" both give CHAR, "dec" and "decimal"
    // both give DECIMAL. Lookup compares exact bytes, so a word must be lower-cased before it is
    // looked up.
    static constexpr std::pair<std::string_view, Datatype_t> keywords[] = {
        {"binary", BINARY},     {"varbinary", VARBINARY},
        {"image", IMAGE},       {"char", CHAR},
        {"varchar", VARCHAR},   {"text", TEXT},
        {"nchar", NCHAR},       {"nvarchar", NVARCHAR},
        {"ntext", NTEXT},       {"bit", BIT},
        {"tinyint", TINYINT},   {"smallint", SMALLINT},
        {"int", INT},           {"bigint", BIGINT},
        {"smallmoney", SMALLMONEY}, {"money", MONEY},
        {"decimal", DECIMAL},   {"numeric", NUMERIC},
        {"real", REAL},         {"float", FLOAT},
        {"date", DATE},         {"time", TIME},
        {"smalldatetime", SMALLDATETIME}, {"datetime", DATETIME},
        {"datetime2", DATETIME2}, {"character", CHAR},
        {"integer", INT},       {"dec", DECIMAL},
        {"double", DOUBLE},
    };
    G_DATATYPES.reserve(std::size(keywords));
    // emplace keeps the first entry for a key, so a word listed twice with different codes would
    // silently keep the earlier one.
    for (const auto& [word, code] : keywords) G_DATATYPES.emplace(std::string(word), code);
  });
}

std::string String(Kind_t k) {
  const char* name = Listed_name(k);
  if (!name) Panic("unknown Kind_t");
  return name;
}

std::string Name_or_number(Kind_t k) {
  const char* name = Listed_name(k);
  return name ? std::string(name) : std::to_string(static_cast<unsigned>(k));
}

}  // namespace quarn
