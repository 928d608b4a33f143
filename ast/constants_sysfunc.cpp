// The system-function and date-part tables.
#include "ast/constants_sysfunc.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "lex/static_tables.h"
#include "quarn/datatype.h"
#include "quarn/init.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace ast {

namespace {

// Holds the system-function and date-part tables and answers lookups in them. Init_ast copies the
// constant rows into two hash maps, derives a small length-and-letter filter from the function
// names, checks the sizes and then resolves the well-known descriptor pointers. Find_sysfunc asks
// the filter first and the map second, so both must be filled before it can find a name. After
// Init_ast nothing here writes to the maps or the filter, and lookups take no lock.
struct Sysfunc_row {
  std::string_view name;
  Sysfunc_id_t id;
  Sysfunc_properties_t properties;
};

// In the order of the ids.  Id 20 has no name; 23 to 27 are internal.
constexpr Sysfunc_row SYSFUNCS[] = {
    {"@@datefirst", 1, 1}, {"@@dateformat", 2, 1}, {"@@language", 3, 1}, {"@@version", 4, 1},
    {"@@servername", 5, 1}, {"@@servicename", 6, 1},
    {"@@identity", 7, 5}, {"@@rowcount", 8, 5}, {"@@error", 9, 1}, {"@@trancount", 10, 5},
    {"scope_identity", 11, 4},
    {"suser_name", 12, 16}, {"suser_id", 13, 16}, {"db_name", 14, 16}, {"db_id", 15, 16},
    {"schema_name", 16, 16}, {"schema_id", 17, 16}, {"user_name", 18, 16}, {"user_id", 19, 16},
    {"database_principal_id", 19, 16},
    {"object_name", 21, 0}, {"object_id", 22, 0},
    {"datename", 28, 2}, {"datepart", 29, 2},
    {"day", 30, 0}, {"month", 31, 0}, {"year", 32, 0},
    {"eomonth", 33, 0}, {"bomonth", 34, 0},
    {"datediff", 35, 2}, {"dateadd", 36, 2},
    {"datefromparts", 37, 0}, {"timefromparts", 38, 0}, {"datetimefromparts", 39, 0},
    {"datetime2fromparts", 40, 0},
    {"getutcdate", 41, 4}, {"sysutcdatetime", 41, 4},
    {"getdate", 42, 0}, {"sysdatetime", 42, 0}, {"current_timestamp", 42, 1},
    {"switchoffset", 43, 0}, {"todatetimeoffset", 44, 0}, {"sysdatetimeoffset", 45, 0},
    {"abs", 46, 0}, {"acos", 47, 0}, {"asin", 48, 0}, {"atan", 49, 0}, {"atn2", 50, 0},
    {"ceiling", 51, 0}, {"cos", 52, 0}, {"cot", 53, 0}, {"degrees", 54, 0}, {"exp", 55, 0},
    {"floor", 56, 0}, {"log", 57, 0}, {"log10", 58, 0}, {"pi", 59, 0}, {"power", 60, 0},
    {"radians", 61, 0},
    {"rand", 62, 4},
    {"round", 63, 0}, {"sign", 64, 0}, {"sin", 65, 0}, {"sqrt", 66, 0}, {"square", 67, 0},
    {"tan", 68, 0},
    {"ascii", 69, 0}, {"char", 70, 0}, {"charindex", 71, 0}, {"charlen", 72, 0},
    {"datalength", 73, 0}, {"difference", 74, 0}, {"left", 75, 0}, {"len", 76, 0},
    {"lower", 77, 0}, {"ltrim", 78, 0}, {"nchar", 79, 0}, {"patindex", 80, 0},
    {"quotename", 81, 0}, {"replace", 82, 0}, {"replicate", 83, 0}, {"reverse", 84, 0},
    {"right", 85, 0}, {"rtrim", 86, 0}, {"soundex", 87, 0}, {"space", 88, 0}, {"str", 89, 0},
    {"stuff", 90, 0}, {"substring", 91, 0}, {"trim", 92, 0}, {"unicode", 93, 0},
    {"upper", 94, 0},
    {"concat", 95, 0}, {"format", 96, 0}, {"convert", 97, 0}, {"isdate", 98, 0},
    {"isnumeric", 99, 0}, {"isnull", 100, 0}, {"iif", 101, 0}, {"choose", 102, 0},
    {"coalesce", 103, 0}, {"typeof", 104, 0},
    {"nullif", 105, 0},
    {"random_varchar", 106, 4}, {"random_int", 107, 4}, {"random_bigint", 108, 4},
    {"random_numeric", 109, 4}, {"random_float", 110, 4}, {"random_date", 111, 4},
    {"count", 112, 8}, {"count_big", 113, 8}, {"sum", 114, 8}, {"min", 115, 8}, {"max", 116, 8},
    {"avg", 117, 8},
};

// Within a value, the full name first.
constexpr std::string_view DATEPART_NAMES[] = {
    "year",   "yyyy", "yy", "quarter",     "qq",  "q",          "month", "mm",      "m",
    "dayofyear", "dy", "y", "day",         "dd",  "d",          "week",  "wk",      "ww",
    "weekday", "dw",  "hour", "hh",        "minute", "mi",      "n",     "second",  "ss",
    "s",      "millisecond", "ms", "microsecond", "mcs", "nanosecond", "ns", "iso_week",
    "iso_wk", "iso_ww",
};
// Runs parallel to DATEPART_NAMES: entry i is the value of word i. Index 4, for instance, pairs
// "qq" with DATEPARTFIELD_QUARTER. A word added to one array needs its value at the same index in
// the other.
constexpr Datepartfield_t DATEPART_VALUES[] = {
    DATEPARTFIELD_YEAR,        DATEPARTFIELD_YEAR,        DATEPARTFIELD_YEAR,
    DATEPARTFIELD_QUARTER,     DATEPARTFIELD_QUARTER,     DATEPARTFIELD_QUARTER,
    DATEPARTFIELD_MONTH,       DATEPARTFIELD_MONTH,       DATEPARTFIELD_MONTH,
    DATEPARTFIELD_DAYOFYEAR,   DATEPARTFIELD_DAYOFYEAR,   DATEPARTFIELD_DAYOFYEAR,
    DATEPARTFIELD_DAY,         DATEPARTFIELD_DAY,         DATEPARTFIELD_DAY,
    DATEPARTFIELD_WEEK,        DATEPARTFIELD_WEEK,        DATEPARTFIELD_WEEK,
    DATEPARTFIELD_WEEKDAY,     DATEPARTFIELD_WEEKDAY,
    DATEPARTFIELD_HOUR,        DATEPARTFIELD_HOUR,
    DATEPARTFIELD_MINUTE,      DATEPARTFIELD_MINUTE,      DATEPARTFIELD_MINUTE,
    DATEPARTFIELD_SECOND,      DATEPARTFIELD_SECOND,      DATEPARTFIELD_SECOND,
    DATEPARTFIELD_MILLISECOND, DATEPARTFIELD_MILLISECOND,
    DATEPARTFIELD_MICROSECOND, DATEPARTFIELD_MICROSECOND,
    DATEPARTFIELD_NANOSECOND,  DATEPARTFIELD_NANOSECOND,
    DATEPARTFIELD_ISO_WEEK,    DATEPARTFIELD_ISO_WEEK,    DATEPARTFIELD_ISO_WEEK,
};
// Compares the lengths only; two values in the wrong order would still compile.
static_assert(std::size(DATEPART_NAMES) == std::size(DATEPART_VALUES));

// Each descriptor is a heap object of its own, so the plain pointers that Find_sysfunc hands out
// do not depend on where the map keeps its entries. The map owns them and callers must not delete
// them.
quarn::Name_map<std::unique_ptr<const Sysfunc_description>> G_SYSFUNC_DESCRIPTION_MAP;
quarn::Name_map<Datepartfield_t> G_DATEPARTFIELD_TO_VALUE;

// These five records stay out of the map, so Find_sysfunc cannot return them and Check_tables does
// not count them.
constexpr Sysfunc_description COMPILE_VARCHAR_TO_REGEXPLIKE{23, 0};
constexpr Sysfunc_description FIRSTDAYOFWEEK_SYSLANGUAGE{24, 0};
constexpr Sysfunc_description DMY_SYSLANGUAGE{25, 0};
constexpr Sysfunc_description FIT_NO_TRUNCATE_VARBINARY{26, 0};
constexpr Sysfunc_description FIT_NO_TRUNCATE_VARCHAR{27, 0};

// Looks the name up through Find_sysfunc, so the filter as well as the map must be ready. A
// missing name stops the process here instead of leaving a null pointer for a parser to meet
// later; constant serves only the message.
const Sysfunc_description* Well_known(std::string_view name, std::string_view constant) {
  const Sysfunc_description* d = Find_sysfunc(name);
  if (d == nullptr) quarn::Panic(quarn::Sprintf("%s not in map", constant));
  return d;
}

// Catches slips in the tables at start-up. A repeated name is dropped by emplace and makes the map
// too small; an id typed twice by mistake makes the id set too small. The expected gap of 4
// between 115 names and 111 ids comes from user_id and database_principal_id (19), getutcdate and
// sysutcdatetime (41), and getdate, sysdatetime and current_timestamp (42). Adding a function
// means raising the constants in the header too.
void Check_tables() {
  std::set<Sysfunc_id_t> ids;
  for (const auto& [name, d] : G_SYSFUNC_DESCRIPTION_MAP) ids.insert(d->Sd_id);
  if (G_SYSFUNC_DESCRIPTION_MAP.size() != SYSFUNC_MAP_SIZE || ids.size() != SYSFUNC_DISTINCT_IDS) {
    quarn::Panic(quarn::Sprintf("ast.init(): system-function map holds %d names for %d ids, want %d for %d",
                                G_SYSFUNC_DESCRIPTION_MAP.size(), ids.size(), SYSFUNC_MAP_SIZE,
                                SYSFUNC_DISTINCT_IDS));
  }
  // A word listed twice keeps its first value and leaves the map below 37 entries, which is how
  // the repeat shows.
  if (G_DATEPARTFIELD_TO_VALUE.size() != DATEPARTFIELD_MAP_SIZE) {
    quarn::Panic(quarn::Sprintf("ast.init(): date-part map holds %d names, want %d",
                                G_DATEPARTFIELD_TO_VALUE.size(), DATEPARTFIELD_MAP_SIZE));
  }
}

}  // namespace

// Null until Init_ast has run; the ten pointers from here to SYSFUNC_DESCR_AGGR_COUNT are assigned
// there, after the maps pass their check.
const Sysfunc_description* SYSFUNC_DESCR_CONVERT = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_LEFT = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_RIGHT = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_CURRENT_TIMESTAMP = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_NULLIF = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_IIF = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_DATEPART = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_GETUTCDATE = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_AGGR_SUM = nullptr;
const Sysfunc_description* SYSFUNC_DESCR_AGGR_COUNT = nullptr;
// The five internal descriptors are addresses of constants, so they are valid even before
// Init_ast.
const Sysfunc_description* const SYSFUNC_DESCR_COMPILE_VARCHAR_TO_REGEXPLIKE = &COMPILE_VARCHAR_TO_REGEXPLIKE;
const Sysfunc_description* const SYSFUNC_DESCR_FIRSTDAYOFWEEK_SYSLANGUAGE = &FIRSTDAYOFWEEK_SYSLANGUAGE;
const Sysfunc_description* const SYSFUNC_DESCR_DMY_SYSLANGUAGE = &DMY_SYSLANGUAGE;
const Sysfunc_description* const SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARBINARY = &FIT_NO_TRUNCATE_VARBINARY;
const Sysfunc_description* const SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARCHAR = &FIT_NO_TRUNCATE_VARCHAR;

namespace {

// A quick refusal before the map for most names that are not functions:
// for each length, the first and the last bytes (modulo 64) of the names of
// that length.  Most identifiers of a query are column names.
constexpr size_t FILTER_LENGTHS = 32;
// Indexed by name length. Bit b is set when some function name of that length starts with a byte
// equal to b modulo 64; the next array does the same for the last byte.
uint64_t g_first_byte_by_length[FILTER_LENGTHS];
uint64_t g_last_byte_by_length[FILTER_LENGTHS];

// Maps a byte to one of 64 bits: 'a' is 97, and 97 & 63 gives bit 33. Bytes 64 apart share a bit
// ('!' is 33 as well), so the filter may let a wrong name through but cannot refuse a real one.
uint64_t byte_bit(char c) { return uint64_t{1} << (static_cast<unsigned char>(c) & 63); }

// Rebuilds both arrays from the map, so it has to run after the map is filled and again if names
// are ever added.
void Fill_sysfunc_filter() {
  for (size_t i = 0; i < FILTER_LENGTHS; ++i) g_first_byte_by_length[i] = g_last_byte_by_length[i] = 0;
  for (const auto& [name, d] : G_SYSFUNC_DESCRIPTION_MAP) {
    // Lengths of 32 and above have no slot. Skipping them is harmless because Find_sysfunc does
    // not consult the filter for such names either.
    if (name.empty() || name.size() >= FILTER_LENGTHS) continue;
    g_first_byte_by_length[name.size()] |= byte_bit(name.front());
    g_last_byte_by_length[name.size()] |= byte_bit(name.back());
  }
}

}  // namespace

// Of the 5-letter names none starts with 't', so "total" is refused without hashing. "price"
// passes, its 'p' coming from "power" and its 'e' from "space", and the map then settles that it
// is no function.
const Sysfunc_description* Find_sysfunc(std::string_view name) {
  if (!name.empty() && name.size() < FILTER_LENGTHS &&
      ((g_first_byte_by_length[name.size()] & byte_bit(name.front())) == 0 ||
       (g_last_byte_by_length[name.size()] & byte_bit(name.back())) == 0)) {
    // Before Init_ast the arrays are all zero, so every name of 1 to 31 bytes ends here.
    return nullptr;
  }
  auto it = G_SYSFUNC_DESCRIPTION_MAP.find(name);
  return it == G_SYSFUNC_DESCRIPTION_MAP.end() ? nullptr : it->second.get();
}

// One-letter words are easy to misread: "y" is the day of the year, "m" the month and "n" the
// minute.
std::pair<Datepartfield_t, bool> Find_datepartfield(std::string_view word) {
  auto it = G_DATEPARTFIELD_TO_VALUE.find(word);
  if (it == G_DATEPARTFIELD_TO_VALUE.end()) return {DATEPARTFIELD_NONE, false};
  return {it->second, true};
}

size_t Sysfunc_map_size() { return G_SYSFUNC_DESCRIPTION_MAP.size(); }

// The views point into the map's own keys, so they hold only while the map is unchanged. The order
// is the map's and need not follow SYSFUNCS.
std::vector<std::string_view> Sysfunc_names() {
  std::vector<std::string_view> names;
  names.reserve(G_SYSFUNC_DESCRIPTION_MAP.size());
  for (const auto& [name, d] : G_SYSFUNC_DESCRIPTION_MAP) names.push_back(name);
  return names;
}

size_t Datepartfield_map_size() { return G_DATEPARTFIELD_TO_VALUE.size(); }

// The cases match the rows that carry SYSFUNC_PROP_SYSVAR_IF_NO_ARG. A new function with that
// property needs a case here, or its call without arguments gets null. Id 19 serves both user_id
// and database_principal_id.
const lex::Lexeme* Sysfunc_sysvar(Sysfunc_id_t id) {
  switch (id) {
    case 12: return &lex::LEXEME_SYSVAR_SYSTEM_USER_NAME;
    case 13: return &lex::LEXEME_SYSVAR_SYSTEM_USER_ID;
    case 14: return &lex::LEXEME_SYSVAR_CURRENT_DB_NAME;
    case 15: return &lex::LEXEME_SYSVAR_CURRENT_DB_ID;
    case 16: return &lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME;
    case 17: return &lex::LEXEME_SYSVAR_CURRENT_SCHEMA_ID;
    case 18: return &lex::LEXEME_SYSVAR_CURRENT_USER_NAME;
    case 19: return &lex::LEXEME_SYSVAR_CURRENT_USER_ID;
    default: return nullptr;
  }
}

// The once_flag makes later calls return at once, and a thread that calls during the first run
// waits until the tables are complete.
void Init_ast() {
  static std::once_flag once;
  std::call_once(once, [] {
    quarn::Init_quarn();
    lex::Init_lex();
    G_SYSFUNC_DESCRIPTION_MAP.clear();
    G_SYSFUNC_DESCRIPTION_MAP.reserve(SYSFUNC_MAP_SIZE);
    for (const Sysfunc_row& r : SYSFUNCS) {
      // Names sharing an id still get separate records, since their properties can differ: getdate
      // is {42, 0} but current_timestamp is {42, 1}.
      G_SYSFUNC_DESCRIPTION_MAP.emplace(std::string(r.name),
                                        std::make_unique<const Sysfunc_description>(
                                            Sysfunc_description{r.id, r.properties}));
    }
    // Must come before the Well_known calls below: with an empty filter Find_sysfunc would refuse
    // "convert" and the process would stop.
    Fill_sysfunc_filter();
    G_DATEPARTFIELD_TO_VALUE.clear();
    G_DATEPARTFIELD_TO_VALUE.reserve(DATEPARTFIELD_MAP_SIZE);
    for (size_t i = 0; i < std::size(DATEPART_NAMES); i++) {
      G_DATEPARTFIELD_TO_VALUE.emplace(std::string(DATEPART_NAMES[i]), DATEPART_VALUES[i]);
    }
    Check_tables();
    SYSFUNC_DESCR_CONVERT = Well_known("convert", "SYSFUNC_DESCR_CONVERT");
    SYSFUNC_DESCR_LEFT = Well_known("left", "SYSFUNC_DESCR_LEFT");
    SYSFUNC_DESCR_RIGHT = Well_known("right", "SYSFUNC_DESCR_RIGHT");
    // Taken by this name and not by "getdate", which has the same id, because only this record
    // says that the call is written without parentheses.
    SYSFUNC_DESCR_CURRENT_TIMESTAMP = Well_known("current_timestamp", "SYSFUNC_DESCR_CURRENT_TIMESTAMP");
    SYSFUNC_DESCR_NULLIF = Well_known("nullif", "SYSFUNC_DESCR_NULLIF");
    SYSFUNC_DESCR_IIF = Well_known("iif", "SYSFUNC_DESCR_IIF");
    SYSFUNC_DESCR_DATEPART = Well_known("datepart", "SYSFUNC_DESCR_DATEPART");
    SYSFUNC_DESCR_GETUTCDATE = Well_known("getutcdate", "SYSFUNC_DESCR_GETUTCDATE");
    SYSFUNC_DESCR_AGGR_SUM = Well_known("sum", "SYSFUNC_DESCR_AGGR_SUM");
    SYSFUNC_DESCR_AGGR_COUNT = Well_known("count", "SYSFUNC_DESCR_AGGR_COUNT");
  });
}

}  // namespace ast
