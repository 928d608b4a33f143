// The datatype parser: every spelling, its defaults and its limits.
#include <gtest/gtest.h>

#include "ast/tests/parse_util.h"

namespace ast_test {
namespace {

using quarn::Datatype_t;

// One spelling and the four values the parser must return for it. Types without a length,
// precision or scale expect 0 in those fields.
struct Type_case {
  const char* text;
  Datatype_t type;
  // For character and binary types this is the length.
  uint16_t precision;
  uint16_t scale;
  // CHAR and VARCHAR share the type VARCHAR, and only this flag tells them apart.
  bool fixlen;
};

// Parses the text as a datatype on its own, with no statement around it, and returns the result
// together with its error.
std::pair<Datatype_result, quarn::Err> parse_type(const std::string& text, eat_datatype_option_t option) {
  Text_parser tp(text);
  auto r = tp->Eat_builtin_datatype(option);
  // A successful parse must use up the whole text, or a spelling such as "char varying" could pass
  // after its first word. The check is skipped on an error, which may stop anywhere. It is an
  // EXPECT because gtest's fatal assertions cannot be used in a function that returns a value.
  if (!r.second) { EXPECT_TRUE(tp.At_end()) << text << ": stopped at " << tp->Current_lexeme.Lex_word; }
  return r;
}

TEST(Datatypes, EverySpellingInDeclare) {
  using namespace quarn;
  // Many spellings fold into one type: the national forms become VARCHAR, and both money types
  // become MONEY. The number in float(53), time(100) or datetime2(7) is accepted but not kept, so
  // their precision stays 0. NUMERIC defaults to 18 digits and scale 0, and its scale may equal
  // its precision, as in numeric(10, 10).
  const Type_case cases[] = {
      {"varbinary", VARBINARY, 1, 0, false},
      {"varbinary(8000)", VARBINARY, 8000, 0, false},
      {"binary varying(20)", VARBINARY, 20, 0, false},
      {"char", VARCHAR, 1, 0, true},
      {"CHAR(10)", VARCHAR, 10, 0, true},
      {"character(5)", VARCHAR, 5, 0, true},
      {"varchar", VARCHAR, 1, 0, false},
      {"varchar(8000)", VARCHAR, 8000, 0, false},
      {"char varying(7)", VARCHAR, 7, 0, false},
      {"character varying(7)", VARCHAR, 7, 0, false},
      {"nchar", VARCHAR, 1, 0, true},
      {"nchar(4000)", VARCHAR, 4000, 0, true},
      {"national char(3)", VARCHAR, 3, 0, true},
      {"national character(3)", VARCHAR, 3, 0, true},
      {"nvarchar", VARCHAR, 1, 0, false},
      {"nvarchar(4000)", VARCHAR, 4000, 0, false},
      {"national varchar(9)", VARCHAR, 9, 0, false},
      {"nchar varying(9)", VARCHAR, 9, 0, false},
      {"national char varying(9)", VARCHAR, 9, 0, false},
      {"NATIONAL CHARACTER VARYING(4000)", VARCHAR, 4000, 0, false},
      {"bit", BIT, 0, 0, false},
      {"tinyint", TINYINT, 0, 0, false},
      {"smallint", SMALLINT, 0, 0, false},
      {"int", INT, 0, 0, false},
      {"integer", INT, 0, 0, false},
      {"bigint", BIGINT, 0, 0, false},
      {"smallmoney", MONEY, 0, 0, false},
      {"money", MONEY, 0, 0, false},
      {"decimal", NUMERIC, 18, 0, false},
      {"dec(5)", NUMERIC, 5, 0, false},
      {"numeric", NUMERIC, 18, 0, false},
      {"numeric(10)", NUMERIC, 10, 0, false},
      {"numeric(10, 10)", NUMERIC, 10, 10, false},
      {"numeric(34, 2)", NUMERIC, 34, 2, false},
      {"real", FLOAT, 0, 0, false},
      {"float", FLOAT, 0, 0, false},
      {"float(53)", FLOAT, 0, 0, false},
      {"double precision", FLOAT, 0, 0, false},
      {"date", DATE, 0, 0, false},
      {"time", TIME, 0, 0, false},
      {"time(100)", TIME, 0, 0, false},
      {"smalldatetime", DATETIME, 0, 0, false},
      {"datetime", DATETIME, 0, 0, false},
      {"datetime2", DATETIME, 0, 0, false},
      {"datetime2(7)", DATETIME, 0, 0, false},
      {"[varchar](3)", VARCHAR, 3, 0, false},
  };
  for (const auto& c : cases) {
    auto [r, err] = parse_type(c.text, EAT_DATATYPE_OPTION_DECLARE);
    // A failure ends the test here, because the fields compared below mean nothing without a
    // successful parse.
    ASSERT_EQ(err, nullptr) << c.text << ": " << err->Error_short();
    EXPECT_EQ(r.Datatype, c.type) << c.text;
    EXPECT_EQ(r.Precision, c.precision) << c.text;
    EXPECT_EQ(r.Scale, c.scale) << c.text;
    EXPECT_EQ(r.Fixlen_flag, c.fixlen) << c.text;
  }
}

// Without a length, a string or binary type gets 1 in a declaration but 30 in a CAST.
TEST(Datatypes, StringDefaultsDependOnThePlace) {
  for (const char* t : {"varchar", "char", "nchar", "nvarchar", "varbinary"}) {
    // The error is not looked at separately, as a refused type has precision 0 and would fail the
    // comparison anyway.
    EXPECT_EQ(parse_type(t, EAT_DATATYPE_OPTION_DECLARE).first.Precision, 1) << t;
    EXPECT_EQ(parse_type(t, EAT_DATATYPE_OPTION_CAST).first.Precision, 30) << t;
  }
  // NUMERIC does not depend on the place: 18 is also its default in a declaration.
  EXPECT_EQ(parse_type("numeric", EAT_DATATYPE_OPTION_CAST).first.Precision, 18);
}

// Several texts break more than one rule, and the expected number fixes which check comes first. A
// precision on TEXT is refused with 1369 before the type is reported as not implemented, and
// varchar(max, 2) fails on its scale with 1372, while plain varchar(max) gives 1378.
TEST(Datatypes, Refusals) {
  const struct {
    const char* text;
    uint32_t id;
    // The short error text, without the number or position. The limits quoted in it depend on the
    // spelling: 4000 for nvarchar but 8000 for varchar, although both become VARCHAR.
    const char* message;
  } cases[] = {
      {"boolean", 1366, "SQL datatype unknown."},
      {"select", 1366, "SQL datatype unknown."},
      {"'int'", 1366, "SQL datatype unknown."},
      {"double", 1366, "SQL datatype unknown."},
      {"double float", 1366, "SQL datatype unknown."},
      {"national int", 1367, "SQL datatype: bad specifier NATIONAL"},
      {"national varbinary", 1367, "SQL datatype: bad specifier NATIONAL"},
      {"int varying", 1368, "SQL datatype: bad specifier VARYING"},
      {"varchar varying", 1368, "SQL datatype: bad specifier VARYING"},
      {"int(5)", 1369, "SQL datatype: precision forbidden."},
      {"real(10)", 1369, "SQL datatype: precision forbidden."},
      {"text(10)", 1369, "SQL datatype: precision forbidden."},
      {"char(max)", 1370, "SQL datatype: MAX precision forbidden."},
      {"numeric(max)", 1370, "SQL datatype: MAX precision forbidden."},
      {"varchar(abc)", 1371, "SQL datatype: bad precision clause."},
      {"varchar(10, 2)", 1372, "SQL datatype: scale forbidden."},
      {"varchar(max, 2)", 1372, "SQL datatype: scale forbidden."},
      {"numeric(10, x)", 1373, "SQL datatype: bad scale clause."},
      {"numeric(10, 11)", 1374, "SQL datatype: bad value for precision or scale."},
      {"numeric(0)", 1374, "SQL datatype: bad value for precision or scale."},
      {"float(0)", 1374, "SQL datatype: bad value for precision or scale."},
      {"time(0)", 1374, "SQL datatype: bad value for precision or scale."},
      {"datetime2(0)", 1374, "SQL datatype: bad value for precision or scale."},
      {"numeric(35)", 1375, "SQL datatype: precision 35 is invalid (max value 34)."},
      {"varchar(8001)", 1375, "SQL datatype: precision 8001 is invalid (max value 8000)."},
      {"nvarchar(4001)", 1375, "SQL datatype: precision 4001 is invalid (max value 4000)."},
      {"nchar(4001)", 1375, "SQL datatype: precision 4001 is invalid (max value 4000)."},
      {"varbinary(8001)", 1375, "SQL datatype: precision 8001 is invalid (max value 8000)."},
      {"float(54)", 1375, "SQL datatype: precision 54 is invalid (max value 53)."},
      {"binary", 1376, "SQL datatype BINARY not implemented."},
      {"binary(10)", 1376, "SQL datatype BINARY not implemented."},
      {"image", 1377, "SQL datatype IMAGE not implemented."},
      {"varbinary(max)", 1377, "SQL datatype IMAGE not implemented."},
      {"text", 1378, "SQL datatype TEXT not implemented."},
      {"ntext", 1378, "SQL datatype TEXT not implemented."},
      {"national text", 1378, "SQL datatype TEXT not implemented."},
      {"varchar(max)", 1378, "SQL datatype TEXT not implemented."},
      {"nvarchar(max)", 1378, "SQL datatype TEXT not implemented."},
      {"varchar(10", 1148, "Syntax error. Closing parenthesis expected."},
      {"varchar(10 x", 1148, "Syntax error. Closing parenthesis expected."},
      // The limit is checked before the missing parenthesis.
      {"varchar(9000", 1375, "SQL datatype: precision 9000 is invalid (max value 8000)."},
  };
  for (const auto& c : cases) {
    auto [r, err] = parse_type(c.text, EAT_DATATYPE_OPTION_DECLARE);
    // The error must exist before its number and text are read.
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Message_id, c.id) << c.text;
    EXPECT_EQ(err->Error_short(), c.message) << c.text;
    // A refused type leaves no partial result: type and precision are both 0, even when the type
    // name was recognised, as in varchar(9000.
    EXPECT_EQ(r.Datatype, 0) << c.text;
    EXPECT_EQ(r.Precision, 0) << c.text;
  }
  // The sixteen-bit conversion fails with its own error.
  auto [r, err] = parse_type("varchar(70000)", EAT_DATATYPE_OPTION_DECLARE);
  ASSERT_NE(err, nullptr);
  // 70000 does not fit in sixteen bits, whose largest value is 65535, so the error is not the 1375
  // that 8001 gets from the length limit.
  EXPECT_EQ(err->Message_id, 1379u);
}

}  // namespace
}  // namespace ast_test
