// Mathematical function typing: the numeric class of ABS to ROUND, the
// FLOAT functions, their errors, and values computed by the machine.
#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

// Pins down how calls from ABS to RAND are typed and what they compute. The first test hands its
// table to Run_typing_table, which decorates a row in a fresh Sysfunc_fixture without folding and
// compares type, instruction code or exact error. The second looks inside decorated trees for
// inserted and converted arguments and for what folding leaves. The last goes through Value_of,
// where a folded copy and a copy run by the machine must print the same text, and treats RAND
// apart because its value cannot be predicted.
TEST(MathFunctionTyping, TypesCodesAndErrors) {
  // A row with error text takes the error branch, so its empty type and code 0 are not compared.
  // CEILING and FLOOR keep the integer digits plus one for a carry: NUMERIC(10, 4) gives 10 - 4 +
  // 1 = 7, NUMERIC(34, 34) gives 1, and NUMERIC(34, 0) would give 35 but stops at the limit of 34.
  // ROUND keeps the scale and adds one digit, so NUMERIC(10, 2) becomes NUMERIC(11, 2), while
  // NUMERIC(34, 2) cannot grow.
  const Typing_case cases[] = {
      // The numeric class: one code per class, text and small integers as INT.
      {"ABS(@i)", "INT", 270},
      {"ABS('12')", "INT", 270},
      {"ABS(@t)", "INT", 270},
      {"ABS(@s)", "INT", 270},
      {"ABS(NULL)", "INT", 270},
      {"ABS(@bi)", "BIGINT", 314},
      {"ABS(@m)", "MONEY", 352},
      {"ABS(c_n2)", "NUMERIC(10, 2)", 390},
      {"ABS(@f)", "FLOAT", 428},
      {"CEILING(@i)", "INT", 271},
      {"CEILING(c_n2)", "NUMERIC(9, 0)", 391},
      {"CEILING(CAST(1 AS NUMERIC(10, 4)))", "NUMERIC(7, 0)", 391},
      {"CEILING(CAST(1 AS NUMERIC(34, 0)))", "NUMERIC(34, 0)", 391},
      {"CEILING(CAST(1 AS NUMERIC(34, 2)))", "NUMERIC(33, 0)", 391},
      {"FLOOR(CAST(1 AS NUMERIC(34, 34)))", "NUMERIC(1, 0)", 392},
      {"ABS(CAST(1 AS NUMERIC(34, 2)))", "NUMERIC(34, 2)", 390},
      {"CEILING(@m)", "MONEY", 353},
      {"FLOOR(@bi)", "BIGINT", 316},
      {"FLOOR(@n)", "NUMERIC(4, 0)", 392},
      {"FLOOR(@f)", "FLOAT", 430},
      {"SIGN(@i)", "INT", 273},
      {"SIGN(c_n2)", "NUMERIC(1, 0)", 393},
      {"SIGN(@f)", "FLOAT", 431},
      {"POWER(2, 3)", "INT", 274},
      {"POWER(@bi, @f)", "BIGINT", 318},
      {"POWER(@m, 2)", "MONEY", 356},
      {"POWER(c_n2, 2)", "NUMERIC(34, 6)", 394},
      {"POWER(@f, '2')", "FLOAT", 432},
      {"ROUND(@i, 2)", "INT", 275},
      {"ROUND(c_n2, 2)", "NUMERIC(11, 2)", 395},
      {"ROUND(CAST(1 AS NUMERIC(34, 2)), 2)", "NUMERIC(34, 2)", 395},
      {"ROUND(c_n2, 2, 1)", "NUMERIC(11, 2)", 395},
      {"ROUND(@m, 2)", "MONEY", 357},
      {"ROUND(@f, 1, 0)", "FLOAT", 433},
      {"ROUND(@bi, @t)", "BIGINT", 319},
      // In FLOAT.
      {"ACOS(@f)", "FLOAT", 434},
      {"ASIN(1)", "FLOAT", 435},
      {"ATAN(c_n2)", "FLOAT", 436},
      {"ATN2(1, @m)", "FLOAT", 437},
      {"COS(@i)", "FLOAT", 438},
      {"SIN('1')", "FLOAT", 439},
      {"TAN(@f)", "FLOAT", 440},
      {"COT(@f)", "FLOAT", 441},
      {"EXP(@f)", "FLOAT", 442},
      {"LOG(@f)", "FLOAT", 443},
      {"LOG10(@f)", "FLOAT", 444},
      {"SQRT(@f)", "FLOAT", 445},
      {"SQUARE(@f)", "FLOAT", 446},
      {"PI()", "FLOAT", 447},
      {"DEGREES(@f)", "FLOAT", 448},
      {"RADIANS(@f)", "FLOAT", 449},
      {"RAND()", "FLOAT", 450},
      // Outside the class, or not convertible.
      {"ABS(@b)", "", 0, "Syntax error. Function \"abs\" has illegal argument."},
      {"CEILING(@vb)", "", 0, "Syntax error. Function \"ceiling\" has illegal argument."},
      {"ROUND(@d, 1)", "", 0, "Syntax error. Function \"round\" has illegal argument."},
      {"SIGN(@i = 1)", "", 0, "Syntax error. Function \"sign\" has illegal argument."},
      {"COS(@d)", "", 0, "Syntax error. Illegal CAST from DATE to FLOAT."},
      {"POWER(2, @vb)", "", 0, "Syntax error. Illegal CAST from VARBINARY to FLOAT."},
      {"ROUND(@i, @d)", "", 0, "Syntax error. Illegal CAST from DATE to INT."},
      {"SQRT(@vb)", "", 0, "Syntax error. Illegal CAST from VARBINARY to FLOAT."},
      // Counts, checked before the class.
      {"ABS()", "", 0, "Syntax error. Function \"abs\" must have 1 arguments."},
      {"ABS(@b, 1)", "", 0, "Syntax error. Function \"abs\" must have 1 arguments."},
      {"POWER(2)", "", 0, "Syntax error. Function \"power\" must have 2 arguments."},
      {"ROUND(@i)", "", 0, "Syntax error. Function \"round\" must have 2 to 3 arguments."},
      {"ROUND(@i, 1, 0, 0)", "", 0, "Syntax error. Function \"round\" must have 2 to 3 arguments."},
      {"RAND(5)", "", 0, "Syntax error. Function \"rand\" must have 0 arguments."},
      {"PI(1)", "", 0, "Syntax error. Function \"pi\" must have 0 arguments."},
      {"LOG(@f, 2)", "", 0, "Syntax error. Function \"log\" must have 1 arguments."},
      {"ATN2(1)", "", 0, "Syntax error. Function \"atn2\" must have 2 arguments."},
  };
  // The array overload deduces the row count, so a new row is run without a number to update.
  Run_typing_table(cases);
}

TEST(MathFunctionTyping, ImplicitAndConvertedArguments) {
  Sysfunc_fixture f;
  auto [r2, e2] = f.decorate("ROUND(c_n2, 2)", false);
  auto [r3, e3] = f.decorate("ROUND(c_n2, 2, 0)", false);
  ASSERT_EQ(e2, nullptr);
  ASSERT_EQ(e3, nullptr);
  // The trees match because the two-argument call receives a third argument equal to the written
  // 0.
  EXPECT_TRUE(deco::Compare_tok_trees(r2, r3));
  // POWER(2, 3): the exponent is converted to FLOAT, the base stays INT.
  auto [p, ep] = f.decorate("POWER(2, 3)", false);
  ASSERT_EQ(ep, nullptr);
  // The instruction is chosen by the class of the base, so the base must stay INT although the
  // exponent is FLOAT.
  EXPECT_EQ(p->Prim_listexpr[0]->Prim_dataslot->Datatype(), quarn::INT);
  EXPECT_TRUE(p->Prim_listexpr[1]->Is(ast::TOK_PRIM_CAST));
  EXPECT_EQ(p->Prim_listexpr[1]->Prim_dataslot->Datatype(), quarn::FLOAT);
  // RAND is volatile: never folded, PI is.
  auto [rand, er] = f.decorate("RAND()");
  ASSERT_EQ(er, nullptr);
  // Folding is on here, yet the result stays a temporary slot that has to be filled by running the
  // tree.
  EXPECT_EQ(rand->Prim_dataslot->Kind(), quarn::KIND_TMP);
  auto [pi, epi] = f.decorate("PI()");
  ASSERT_EQ(epi, nullptr);
  EXPECT_EQ(pi->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
}

TEST(MathFunctionTyping, RunByTheMachine) {
  // The expected text is the slot's printed form, type first, so a row checks the declared shape
  // together with the value. 1.255 is NUMERIC(4, 3) and ROUND makes it NUMERIC(5, 3): rounding to
  // two places gives 1.260, and a third argument of 1 cuts to 1.250. The extra digit matters for a
  // value like 9.995, which rounds to 10.000.
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"ABS(-5)", "INT: 5"},
      {"ABS('-12')", "INT: 12"},
      {"ABS(CAST(-3 AS BIGINT))", "BIGINT: 3"},
      {"ABS(-1.25)", "NUMERIC(3, 2): 1.25"},
      {"CEILING(1.25)", "NUMERIC(2, 0): 2"},
      {"FLOOR(-1.25)", "NUMERIC(2, 0): -2"},
      {"SIGN(-2.5)", "NUMERIC(1, 0): -1"},
      {"POWER(2, 10)", "INT: 1024"},
      {"ROUND(1.255, 2)", "NUMERIC(5, 3): 1.260"},
      {"ROUND(1.255, 2, 1)", "NUMERIC(5, 3): 1.250"},
      {"ROUND(CAST(2.5 AS FLOAT), 0)", "FLOAT: 3"},
      {"SQRT(16)", "FLOAT: 4"},
      {"SQUARE(3)", "FLOAT: 9"},
      {"TYPEOF(ROUND(CAST(1 AS NUMERIC(10,2)), 1))", "VARCHAR(30): 'NUMERIC(11, 2)'"},
      {"TYPEOF(ABS(CAST(1 AS TINYINT)))", "VARCHAR(30): 'INT'"},
  };
  // Value_of expects folding by default, so a row added here must be a constant expression.
  for (auto& c : cases) EXPECT_EQ(Value_of(c.text), c.value) << c.text;
  // RAND is computed at run time, within [0, 1).
  Sysfunc_fixture f;
  auto [t, err] = f.decorate("RAND()");
  ASSERT_EQ(err, nullptr);
  // The slot holds no result until the tree has run, so this must come before the reads below.
  f.run(t);
  const auto* r = static_cast<const data::FLOAT*>(t->Prim_dataslot);
  // A null result has to end the test here, before data_val is read.
  ASSERT_TRUE(r->Has_value());
  EXPECT_GE(r->data_val, 0.0);
  // The upper bound is strict: a result of exactly 1.0 fails.
  EXPECT_LT(r->data_val, 1.0);
}

}  // namespace
