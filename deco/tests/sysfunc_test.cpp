// System-function typing: the frame, the NULL-handling functions, TYPEOF,
// ISNUMERIC, ISDATE, FORMAT, and the black-box TYPEOF results.
#include "deco_test_util.h"

namespace {

using namespace deco_test;

// TYPEOF folds: the decorated type as the machine names it.
TEST(SysfuncTyping, TypeofBlackBox) {
  // The value column holds the bare type name. For 1 + 2.5 the INT counts as NUMERIC(10, 0), so
  // the sum needs 10 + 1 integer digits and scale 1, giving NUMERIC(12, 1). The quotient needs 10
  // - 2 + 3 = 11 integer digits and has scale 6, giving NUMERIC(17, 6). Negating a TINYINT widens
  // it to SMALLINT, since -255 does not fit.
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"TYPEOF(1 + 2.5)", "NUMERIC(12, 1)"},
      {"TYPEOF(CAST(1 AS NUMERIC(10,2)) / CAST(1 AS NUMERIC(5,3)))", "NUMERIC(17, 6)"},
      {"TYPEOF('ab' + 'cd')", "VARCHAR(4)"},
      {"TYPEOF(-CAST(255 AS TINYINT))", "SMALLINT"},
      {"TYPEOF('5' + 3)", "INT"},
      {"TYPEOF(NULL)", "VOID"},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF) << c.text;
    // TYPEOF has a fixed result type of VARCHAR(30), whatever the length of the name inside it.
    EXPECT_EQ(t->Prim_dataslot->String(), std::string("VARCHAR(30): '") + c.value + "'") << c.text;
  }
}

TEST(SysfuncTyping, TypesAndCodes) {
  // ISNULL takes the type of its first argument unless that is NULL, while COALESCE gives INT for
  // @i and 'abc' in either order. Nothing is run here, so converting 'abc' to INT is typed without
  // failing. CHOOSE takes the longest alternative, 'bcd' giving VARCHAR(3). The code may follow
  // the argument instead of the result: TYPEOF gives VARCHAR(30) under 48 for a comparison and 634
  // for @dt.
  struct {
    const char* text;
    const char* type;
    int code;
  } cases[] = {
      {"ISNULL(NULL, @i)", "INT", 278},
      {"ISNULL(NULL, NULL)", "VOID", 34},
      {"ISNULL(@i, 'abc')", "INT", 278},
      {"COALESCE(@i, 'abc')", "INT", 281},
      {"COALESCE('abc', @i)", "INT", 281},
      {"COALESCE(@m, CAST(1 AS NUMERIC(10,2)))", "NUMERIC(19, 4)", 401},
      {"CHOOSE(2, 'a', 'bcd')", "VARCHAR(3)", 132},
      {"IIF(@i = 1, @vb, 0x01)", "VARBINARY(10)", 71},
      {"ISNULL(c_vc COLLATE de_cs_as, c_vc COLLATE fr_cs_as)", "VARCHAR(20)", 130},
      {"TYPEOF(@i = 1)", "VARCHAR(30)", 48},
      {"TYPEOF(@dt)", "VARCHAR(30)", 634},
      {"ISNUMERIC(@v)", "INT", 128},
      {"ISNUMERIC(@f)", "INT", 453},
      {"ISDATE(@v)", "INT", 127},
      {"FORMAT(@i, 'N2')", "VARCHAR(8000)", 276},
      {"FORMAT(@s, 'N2', 'de-de')", "VARCHAR(8000)", 276},
      {"FORMAT(@dt, 'yyyy')", "VARCHAR(8000)", 624},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.text;
    EXPECT_EQ(t->Prim_instruction_code, c.code) << c.text;
    // A text result without a collation, or another result with one, is a typing error whatever
    // the function.
    if (t->Prim_dataslot->Datatype() == quarn::VARCHAR) {
      EXPECT_FALSE(t->Prim_collation.empty()) << c.text;
    } else {
      EXPECT_TRUE(t->Prim_collation.empty()) << c.text;
    }
  }
  Deco_fixture f;
  auto [isn, err] = f.decorate("ISNULL(c_vc COLLATE de_cs_as, c_vc COLLATE fr_cs_as)", false);
  ASSERT_EQ(err, nullptr);
  // ISNULL keeps the collation of its first argument; IIF over the same two columns is refused in
  // the error table below.
  EXPECT_EQ(isn->Prim_collation, "de_cs_as");
  auto [fmt, err2] = f.decorate("FORMAT(@i, 'N2')", false);
  ASSERT_EQ(err2, nullptr);
  ASSERT_EQ(fmt->Prim_listexpr.size(), 3u);
  // The omitted language is read from the session variable's own slot, placed last.
  EXPECT_EQ(fmt->Prim_listexpr[2]->Prim_dataslot, f.var_slot("_@current_language"));
  auto [isd, err3] = f.decorate("ISDATE(@v)", false);
  ASSERT_EQ(err3, nullptr);
  // ISDATE depends on the language too, but holds it beside the argument list instead of in it.
  ASSERT_NE(isd->Prim_syslanguage, nullptr);
}

TEST(SysfuncTyping, Errors) {
  // ISNULL(@i, nosuch, 3) has two faults, and the unknown column must be reported before the wrong
  // count. For IIF with 1.5 and 'x' the common type is NUMERIC, and text does not convert to it
  // implicitly, unlike the INT cases typed above.
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"IIF(@i = 1, 1.5, 'x')", "Syntax error. Illegal CAST from VARCHAR to NUMERIC."},
      {"IIF(NULL, 1, 2)", "Syntax error. Illegal CAST from VOID to BOOLEAN."},
      {"IIF(@i = 1, c_vc COLLATE de_cs_as, c_vc COLLATE fr_cs_as)",
       "Syntax error. Cannot resolve conflict between fr_cs_as and de_cs_as collations."},
      {"ISNUMERIC(@d)", "Syntax error. Function \"isnumeric\" has illegal argument."},
      {"ISDATE(NULL)", "Syntax error. Function \"isdate\" has illegal argument."},
      {"FORMAT(@b, 'N2')", "Syntax error. Function \"format\" has illegal argument."},
      {"ISNULL(@i, nosuch, 3)", "Syntax error. Column name \"nosuch\" not found."},
      {"ISNULL(@i, 1, 2)", "Syntax error. Function \"isnull\" must have 2 arguments."},
      {"FORMAT(@i)", "Syntax error. Function \"format\" must have 2 to 3 arguments."},
      {"CHOOSE(1)", "Syntax error. Function \"choose\" must have at least 2 arguments."},
      {"COUNT(c_int, 1)", "Syntax error. Function \"count\" must have 1 arguments."},
      {"TYPEOF(@i, 1)", "Syntax error. Function \"typeof\" must have 1 arguments."},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text);
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Error_short(), c.message) << c.text;
  }
}

// Functions over constants fold to the value run time computes.
TEST(SysfuncTyping, FoldedEqualsRunTime) {
  // Agreement is checked here, not the values themselves. CHOOSE(9, 1, 2) covers an index past the
  // last alternative, where folding and the machine must still give the same result.
  const char* cases[] = {
      "ISNULL(NULL, 5)",       "COALESCE(NULL, NULL, 'x')", "CHOOSE(2, 1.5, 2, 3)", "CHOOSE(9, 1, 2)",
      "IIF(1 = 1, 'a', 'bc')", "ISNUMERIC('12')",            "ISNUMERIC(1.5)",       "TYPEOF($1)",
  };
  for (const char* text : cases) {
    // Two fixtures keep the folded tree and the executed tree apart, so neither can supply the
    // other's result.
    Deco_fixture folded, late;
    auto [a, e1] = folded.decorate(text, true);
    ASSERT_EQ(e1, nullptr) << text << ": " << Text(e1);
    auto [b, e2] = late.decorate(text, false);
    ASSERT_EQ(e2, nullptr) << text;
    late.run(b);
    // Without this check a call that was left unfolded would show up only through its printed
    // value.
    EXPECT_EQ(a->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF) << text;
    EXPECT_EQ(a->Prim_dataslot->String(), b->Prim_dataslot->String()) << text;
  }
}

}  // namespace
