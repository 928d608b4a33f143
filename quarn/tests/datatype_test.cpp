/*
 * Pins down the datatype codes: their names, their short definitions, the SQL keywords that map to
 * them and which may be a select column. Codes fall into two groups, those with a runtime name and
 * those that exist only as a keyword or declaration, and the tests walk both. Refused input is
 * expected to end the process, so those cases run as death tests matched on the message printed.
 */
#include "quarn/datatype.h"

#include <gtest/gtest.h>

#include <set>

#include "quarn/sprintf.h"

namespace quarn {
namespace {

// Makes a value from a bare number, so that tests can also reach codes without a runtime name.
constexpr Datatype_t D(int code) { return static_cast<Datatype_t>(code); }

TEST(Datatype, Names_of_runtime_types) {
  struct Case {
    Datatype_t t;
    const char* name;
  } cases[] = {
      {VOID, "VOID"},         {SYSCOLLATOR, "SYSCOLLATOR"}, {SYSLANGUAGE, "SYSLANGUAGE"},
      {BOOLEAN, "BOOLEAN"},   {VARBINARY, "VARBINARY"},     {VARCHAR, "VARCHAR"},
      {REGEXPLIKE, "REGEXPLIKE"}, {BIT, "BIT"},             {TINYINT, "TINYINT"},
      {SMALLINT, "SMALLINT"}, {INT, "INT"},                 {BIGINT, "BIGINT"},
      {MONEY, "MONEY"},       {NUMERIC, "NUMERIC"},         {FLOAT, "FLOAT"},
      {DATE, "DATE"},         {TIME, "TIME"},               {DATETIME, "DATETIME"},
  };
  // For INT, code 18, the second check expects "INT=18": the same argument is passed twice and
  // each format verb picks its own form.
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.t), c.name);
    // A datatype as a message argument prints its name (%s) or number (%d).
    EXPECT_EQ(Sprintf("%s=%d", c.t, c.t), std::string(c.name) + "=" + std::to_string(c.t));
  }
}

TEST(DatatypeDeathTest, Names_of_other_codes_are_fatal) {
  // Most of these are valid keyword codes, such as 8 for "char" or 22 for "decimal", yet they have
  // no runtime name. 0 and 31 do not occur in the keyword table at all.
  for (int code : {0, 5, 7, 8, 10, 11, 12, 13, 20, 22, 24, 28, 30, 31, 34})
    EXPECT_DEATH(String(D(code)), "datatype not listed") << code;
}

TEST(Datatype, Allowed_as_select_column) {
  // Code 1 is the only allowed one that no keyword maps to.
  const std::set<int> allowed = {1, 6, 9, 15, 16, 17, 18, 19, 21, 23, 25, 26, 27, 29};
  // The loop runs past 34, the highest keyword code, to show that unknown codes simply answer
  // false here and do not end the process as String does.
  for (int code = 0; code <= 40; code++)
    EXPECT_EQ(Is_allowed_select_column(D(code)), allowed.count(code) == 1) << code;
}

TEST(Datatype, Shortdef_texts) {
  // The fixlen flag turns VARCHAR into the text CHAR: precision 10 gives "CHAR(10)" with it and
  // "VARCHAR(10)" without. NUMERIC prints its scale even when that is 0.
  struct Case {
    Datatype_t t;
    uint16_t p, s;
    bool fixlen;
    const char* text;
  } cases[] = {
      {VARCHAR, 10, 0, true, "CHAR(10)"},
      {VARCHAR, 10, 0, false, "VARCHAR(10)"},
      {VARCHAR, 0, 0, false, "VARCHAR(0)"},
      {CHAR, 5, 0, false, "CHAR(5)"},
      {VARBINARY, 8000, 0, false, "VARBINARY(8000)"},
      {NUMERIC, 18, 0, false, "NUMERIC(18, 0)"},
      {NUMERIC, 34, 34, false, "NUMERIC(34, 34)"},
      {NUMERIC, 1, 0, false, "NUMERIC(1, 0)"},
      {MONEY, 0, 0, false, "MONEY"},
      {FLOAT, 0, 0, false, "FLOAT"},
      {IMAGE, 0, 0, false, "IMAGE"},
      {TEXT, 0, 0, false, "TEXT"},
      {VOID, 0, 0, false, "VOID"},
      {SYSCOLLATOR, 0, 0, false, "SYSCOLLATOR"},
      {BOOLEAN, 0, 0, false, "BOOLEAN"},
      {REGEXPLIKE, 0, 0, false, "REGEXPLIKE"},
      {BIT, 0, 0, true, "BIT"},  // the flag means nothing outside VARCHAR
      {DATETIME, 0, 0, false, "DATETIME"},
  };
  for (const auto& c : cases) EXPECT_EQ(Datatype_shortdef(c.t, c.p, c.s, c.fixlen), c.text) << c.text;
}

TEST(DatatypeDeathTest, Shortdef_refusals) {
  // Types without parameters accept only 0 for both precision and scale, even if the values given
  // look natural for the type.
  EXPECT_DEATH(Datatype_shortdef(MONEY, 19, 4, false), "impossible");
  EXPECT_DEATH(Datatype_shortdef(FLOAT, 53, 0, false), "impossible");
  EXPECT_DEATH(Datatype_shortdef(INT, 0, 1, false), "impossible");
  // NUMERIC needs a precision of at least 1 and a scale no larger than the precision; the
  // character types take no scale.
  EXPECT_DEATH(Datatype_shortdef(NUMERIC, 0, 0, false), "assertion failed");
  EXPECT_DEATH(Datatype_shortdef(NUMERIC, 5, 6, false), "assertion failed");
  EXPECT_DEATH(Datatype_shortdef(VARCHAR, 10, 1, false), "assertion failed");
  EXPECT_DEATH(Datatype_shortdef(CHAR, 10, 1, false), "assertion failed");
  // 7, 8 and 10 are not in this list, although String refuses them, because IMAGE, CHAR and TEXT
  // do have a short definition.
  for (int code : {0, 5, 11, 12, 13, 20, 22, 24, 28, 30, 34})
    EXPECT_DEATH(Datatype_shortdef(D(code), 0, 0, false), "datatype unknown") << code;
}

TEST(Datatype, Keyword_table) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {
      {"binary", 5},       {"varbinary", 6},   {"image", 7},        {"char", 8},
      {"varchar", 9},      {"text", 10},       {"nchar", 11},       {"nvarchar", 12},
      {"ntext", 13},       {"bit", 15},        {"tinyint", 16},     {"smallint", 17},
      {"int", 18},         {"bigint", 19},     {"smallmoney", 20},  {"money", 21},
      {"decimal", 22},     {"numeric", 23},    {"real", 24},        {"float", 25},
      {"date", 26},        {"time", 27},       {"smalldatetime", 28}, {"datetime", 29},
      {"datetime2", 30},   {"character", 8},   {"integer", 18},     {"dec", 22},
      {"double", 34},
  };
  // Comparing the sizes catches an entry added to the table but not here. Several words may share
  // a code: "int" and "integer" are both 18.
  EXPECT_EQ(G_DATATYPES.size(), std::size(cases));
  for (const auto& c : cases) {
    auto it = G_DATATYPES.find(std::string_view(c.word));
    ASSERT_NE(it, G_DATATYPES.end()) << c.word;
    EXPECT_EQ(it->second, c.code) << c.word;
  }
  // Keys are lower case and matched exactly, so "INT" is not found; a caller has to lower the word
  // first.
  for (const char* not_a_type : {"boolean", "void", "regexplike", "INT", "precision", ""})
    EXPECT_EQ(G_DATATYPES.count(std::string_view(not_a_type)), 0u) << not_a_type;
}

TEST(Kind, Names_and_leaf_mask) {
  EXPECT_EQ(String(KIND_RO_LEAF), "KIND_RO_LEAF");
  EXPECT_EQ(String(KIND_VAR_LEAF), "KIND_VAR_LEAF");
  EXPECT_EQ(String(KIND_COL_LEAF), "KIND_COL_LEAF");
  EXPECT_EQ(String(KIND_TMP), "KIND_TMP");
  // Each leaf kind shares a bit with the mask, so one AND tells leaves from KIND_TMP.
  for (Kind_t k : {KIND_RO_LEAF, KIND_VAR_LEAF, KIND_COL_LEAF}) EXPECT_NE(k & KIND_LEAF_MASK, 0);
  EXPECT_EQ(KIND_TMP & KIND_LEAF_MASK, 0);
}

TEST(KindDeathTest, Combined_or_unknown_kinds_are_fatal) {
  // String names one single kind, so a value with two bits set, like 3, is as fatal as 0.
  EXPECT_DEATH(String(static_cast<Kind_t>(3)), "unknown Kind_t");
  EXPECT_DEATH(String(static_cast<Kind_t>(0)), "unknown Kind_t");
}

}  // namespace
}  // namespace quarn
