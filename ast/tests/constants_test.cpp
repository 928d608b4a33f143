// The syntax-tree code tables and the system-function and date-part
// tables.  Their sizes are held by the start-up check of Init_ast.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ast/constants_expressions.h"
#include "ast/constants_sysfunc.h"
#include "ast/constants_token_category.h"
#include "ast/constants_token_primary_type_subtype.h"
#include "lex/static_tables.h"
#include "quarn/sprintf.h"

namespace {

using namespace ast;

// Casting plain numbers pins the numeric codes to their names, so inserting or reordering a value
// in an enumeration fails here.
TEST(CodeNames, KnownValues) {
  EXPECT_EQ(String(TOK_PRIMARY), "TOK_PRIMARY");
  EXPECT_EQ(String(static_cast<Tok_category_t>(32)), "TOK_STMT_DUMP");
  EXPECT_EQ(String(static_cast<Tok_category_t>(34)), "TOK_STMT_SET_LANGUAGE");
  EXPECT_EQ(String(static_cast<Tok_category_t>(67)), "TOK_STMT_ROLLBACK_TRANSACTION");
  EXPECT_EQ(String(TOK_PRIM_SUBQUERY), "TOK_PRIM_SUBQUERY");
  EXPECT_EQ(String(static_cast<Prim_type_t>(1)), "TOK_PRIMARY_ANCHOR");
  EXPECT_EQ(String(static_cast<Prim_subtype_t>(37)), "TOK_PRIM_OPERATOR_BIT_UNARY_NOT");
  EXPECT_EQ(String(static_cast<Prim_subtype_t>(67)), "TOK_PRIM_SUBQUERY_ONE");
  EXPECT_EQ(String(STATUS_UNCOMPLETE), "STATUS_UNCOMPLETE");
  EXPECT_EQ(String(STATUS_COMPLETE), "STATUS_COMPLETE");
  // The "none" date part has an empty name and is not an error, unlike the values outside the
  // range in the death test below.
  EXPECT_EQ(String(DATEPARTFIELD_NONE), "");
  EXPECT_EQ(String(DATEPARTFIELD_DAYOFYEAR), "dayofyear");
  EXPECT_EQ(String(DATEPARTFIELD_ISO_WEEK), "iso_week");
  // The formatter prints a code by its name.
  EXPECT_EQ(quarn::Sprintf("%s/%d", TOK_STMT_PRINT, TOK_STMT_PRINT), "TOK_STMT_PRINT/20");
}

// Token categories and primary subtypes both run from 1 to 67, but only the categories have a gap,
// at 33.
TEST(CodeNames, EveryValueInRangeHasAName) {
  for (int v = 1; v <= 67; v++) {
    if (v != 33) {
      EXPECT_FALSE(String(static_cast<Tok_category_t>(v)).empty()) << v;
    }
    EXPECT_FALSE(String(static_cast<Prim_subtype_t>(v)).empty()) << v;
  }
  // Primary types are single bits, so the loop doubles the value from 1 up to 65536 instead of
  // counting.
  for (uint32_t bit = 1; bit <= 65536; bit <<= 1) EXPECT_FALSE(String(static_cast<Prim_type_t>(bit)).empty());
}

TEST(CodeNamesDeathTest, UnknownValuesAreFatal) {
  for (int v : {0, 33, 68}) {
    EXPECT_DEATH(String(static_cast<Tok_category_t>(v)), "Tok_category_t unknown") << v;
  }
  // Besides zero and the first bit past the range, 131072, this tries 3 and 96. Each is a sum of
  // two valid bits (1 + 2 and 32 + 64), so a combined mask has no name and is fatal.
  for (uint32_t v : {0u, 3u, 131072u, 96u}) {
    EXPECT_DEATH(String(static_cast<Prim_type_t>(v)), "Prim_type_t unknown") << v;
  }
  for (uint32_t v : {0u, 68u}) {
    EXPECT_DEATH(String(static_cast<Prim_subtype_t>(v)), "Prim_subtype_t unknown") << v;
  }
  for (int v : {0, 3}) EXPECT_DEATH(String(static_cast<Prim_status_t>(v)), "impossible") << v;
  for (int v : {-1, 15}) {
    EXPECT_DEATH(String(static_cast<Datepartfield_t>(v)), "unknown DATEPARTFIELD") << v;
  }
}

// Several names may share an id and still differ in properties: getdate, sysdatetime and
// current_timestamp are all 42, but only the last has property 1, as it is written without
// parentheses. Properties are bits that add up, so the 5 of @@rowcount is 1 (no parentheses) plus
// 4 (volatile), and the 8 of avg marks an aggregate.
TEST(Sysfuncs, NamesIdsAndProperties) {
  struct {
    const char* name;
    Sysfunc_id_t id;
    Sysfunc_properties_t properties;
  } cases[] = {
      {"@@datefirst", 1, 1},  {"@@error", 9, 1},        {"@@rowcount", 8, 5},
      {"getdate", 42, 0},     {"sysdatetime", 42, 0},   {"current_timestamp", 42, 1},
      {"getutcdate", 41, 4},  {"sysutcdatetime", 41, 4}, {"user_id", 19, 16},
      {"database_principal_id", 19, 16}, {"db_name", 14, 16}, {"datediff", 35, 2},
      {"rand", 62, 4},        {"nullif", 105, 0},       {"avg", 117, 8},
      {"convert", 97, 0},     {"typeof", 104, 0},       {"random_date", 111, 4},
  };
  for (const auto& c : cases) {
    const Sysfunc_description* d = Find_sysfunc(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->Sd_id, c.id) << c.name;
    EXPECT_EQ(d->sd_properties, c.properties) << c.name;
  }
  // Names that share an id still have records of their own.
  EXPECT_NE(Find_sysfunc("getdate"), Find_sysfunc("sysdatetime"));
  // The lookup is exact and does not fold case, so @@DATEFIRST is not found and a caller has to
  // pass the name in lower case. An unknown name gives null, not a fault.
  for (const char* name : {"@@DATEFIRST", "user", "average", "@@nosuch", "", "firstdayofweek",
                           "compile_varchar_to_regexplike", "fit_varchar_no_truncate"}) {
    EXPECT_EQ(Find_sysfunc(name), nullptr) << name;
  }
}

TEST(Sysfuncs, EveryNameIsFoundAndItsNeighboursAreNot) {
  const std::vector<std::string_view> names = Sysfunc_names();
  // Equal sizes tie the list of names to the map, so the loop below does not miss entries. ASSERT
  // stops the test before it relies on an incomplete list.
  ASSERT_EQ(names.size(), Sysfunc_map_size());
  for (std::string_view name : names) {
    ASSERT_NE(Find_sysfunc(name), nullptr) << name;
    // The same name one byte longer or shorter, or with another last byte:
    // found only when the map holds that name too.
    std::string longer = std::string(name) + "x", shorter(name.substr(0, name.size() - 1)), other(name);
    // Replaces the last byte with q, or with z when it already is q, so the new name always
    // differs from the old one.
    other.back() = other.back() == 'q' ? 'z' : 'q';
    for (const std::string& n : {longer, shorter, other}) {
      // A changed name can happen to be another real function, so the expected answer is taken
      // from the list instead of being assumed to be "not found".
      const bool held = std::find(names.begin(), names.end(), n) != names.end();
      EXPECT_EQ(Find_sysfunc(n) != nullptr, held) << n;
    }
  }
  // Ordinary column names must not be taken for functions.
  for (const char* column : {"id", "grp", "name", "amount", "created", "a", "x1"}) {
    EXPECT_EQ(Find_sysfunc(column), nullptr) << column;
  }
  EXPECT_EQ(Find_sysfunc(std::string(40, 'a')), nullptr);
}

// Is_volatile_or_aggregate must be true when either property is set: @@rowcount has it through
// being volatile, count and avg through being aggregates, and @@error has neither.
TEST(Sysfuncs, Predicates) {
  const Sysfunc_description* rowcount = Find_sysfunc("@@rowcount");
  EXPECT_TRUE(rowcount->Is_not_parenthesized());
  EXPECT_TRUE(rowcount->Is_volatile());
  EXPECT_TRUE(rowcount->Is_volatile_or_aggregate());
  EXPECT_FALSE(rowcount->Is_aggregate());
  const Sysfunc_description* error = Find_sysfunc("@@error");
  EXPECT_FALSE(error->Is_volatile_or_aggregate());
  EXPECT_TRUE(Find_sysfunc("dateadd")->First_arg_is_datepartfield());
  EXPECT_TRUE(Find_sysfunc("schema_id")->Is_sysvar_if_no_arg());
  for (const char* name : {"count", "count_big", "sum", "min", "max", "avg"}) {
    EXPECT_TRUE(Find_sysfunc(name)->Is_aggregate()) << name;
    EXPECT_TRUE(Find_sysfunc(name)->Is_volatile_or_aggregate()) << name;
  }
  for (const char* name : {"abs", "len", "coalesce", "random_int", "@@identity"}) {
    EXPECT_FALSE(Find_sysfunc(name)->Is_aggregate()) << name;
  }
}

// The ready-made pointers must lead to the right records without a lookup by name. For
// current_timestamp the pointer itself is compared, since its id 42 is shared with other names and
// would not tell them apart.
TEST(Sysfuncs, WellKnownDescriptors) {
  EXPECT_EQ(SYSFUNC_DESCR_CONVERT->Sd_id, 97);
  EXPECT_EQ(SYSFUNC_DESCR_LEFT->Sd_id, 75);
  EXPECT_EQ(SYSFUNC_DESCR_RIGHT->Sd_id, 85);
  EXPECT_EQ(SYSFUNC_DESCR_CURRENT_TIMESTAMP, Find_sysfunc("current_timestamp"));
  EXPECT_TRUE(SYSFUNC_DESCR_CURRENT_TIMESTAMP->Is_not_parenthesized());
  EXPECT_EQ(SYSFUNC_DESCR_NULLIF->Sd_id, 105);
  EXPECT_EQ(SYSFUNC_DESCR_IIF->Sd_id, 101);
  EXPECT_EQ(SYSFUNC_DESCR_DATEPART->Sd_id, 29);
  EXPECT_EQ(SYSFUNC_DESCR_GETUTCDATE->Sd_id, 41);
  EXPECT_EQ(SYSFUNC_DESCR_AGGR_SUM->Sd_id, 114);
  EXPECT_EQ(SYSFUNC_DESCR_AGGR_COUNT->Sd_id, 112);
  // The order of this array matters: the loop expects the ids 23 to 27 in just this sequence.
  const Sysfunc_description* internal[] = {
      SYSFUNC_DESCR_COMPILE_VARCHAR_TO_REGEXPLIKE, SYSFUNC_DESCR_FIRSTDAYOFWEEK_SYSLANGUAGE,
      SYSFUNC_DESCR_DMY_SYSLANGUAGE, SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARBINARY,
      SYSFUNC_DESCR_FIT_NO_TRUNCATE_VARCHAR};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(internal[i]->Sd_id, 23 + i);
    EXPECT_EQ(internal[i]->sd_properties, 0);
  }
}

// Maps a function id to the session variable that replaces a call without arguments. The mapping
// covers ids 12 to 19, and 11 and 20 on either side give null. It goes by id, so names that share
// an id, such as user_id and database_principal_id (both 19), get the same variable. The first
// checks read through the pointer directly and so need ids within that range.
TEST(Sysfuncs, SessionVariablesOfCallsWithoutArguments) {
  EXPECT_EQ(*Sysfunc_sysvar(Find_sysfunc("suser_name")->Sd_id), lex::LEXEME_SYSVAR_SYSTEM_USER_NAME);
  EXPECT_EQ(*Sysfunc_sysvar(Find_sysfunc("db_name")->Sd_id), lex::LEXEME_SYSVAR_CURRENT_DB_NAME);
  EXPECT_EQ(*Sysfunc_sysvar(Find_sysfunc("database_principal_id")->Sd_id),
            lex::LEXEME_SYSVAR_CURRENT_USER_ID);
  EXPECT_EQ(Sysfunc_sysvar(11), nullptr);
  EXPECT_EQ(Sysfunc_sysvar(20), nullptr);
  for (Sysfunc_id_t id = 12; id <= 19; id++) EXPECT_NE(Sysfunc_sysvar(id), nullptr) << id;
}

// Short forms are easy to mix up: y is the day of the year while yy is the year, and m is the
// month while mi and n are minutes.
TEST(Dateparts, WordsAndAbbreviations) {
  struct {
    const char* word;
    Datepartfield_t value;
  } cases[] = {
      {"year", DATEPARTFIELD_YEAR},      {"yy", DATEPARTFIELD_YEAR},          {"y", DATEPARTFIELD_DAYOFYEAR},
      {"n", DATEPARTFIELD_MINUTE},       {"mi", DATEPARTFIELD_MINUTE},        {"m", DATEPARTFIELD_MONTH},
      {"dw", DATEPARTFIELD_WEEKDAY},     {"iso_wk", DATEPARTFIELD_ISO_WEEK},  {"mcs", DATEPARTFIELD_MICROSECOND},
      {"ns", DATEPARTFIELD_NANOSECOND},  {"s", DATEPARTFIELD_SECOND},         {"q", DATEPARTFIELD_QUARTER},
      {"d", DATEPARTFIELD_DAY},          {"ww", DATEPARTFIELD_WEEK},          {"ms", DATEPARTFIELD_MILLISECOND},
  };
  for (const auto& c : cases) {
    auto [v, found] = Find_datepartfield(c.word);
    EXPECT_TRUE(found) << c.word;
    EXPECT_EQ(v, c.value) << c.word;
  }
  // Words are matched whole and in lower case, so YEAR and the beginning iso are not found. A miss
  // returns false together with DATEPARTFIELD_NONE, so the value is defined even then.
  for (const char* word : {"w", "yyy", "YEAR", "", "iso"}) {
    auto [v, found] = Find_datepartfield(word);
    EXPECT_FALSE(found) << word;
    EXPECT_EQ(v, DATEPARTFIELD_NONE) << word;
  }
}

}  // namespace
