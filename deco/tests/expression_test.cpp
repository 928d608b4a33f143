// The expression walk with operator and CASE typing: decorated types,
// instruction codes, inserted casts, collations and the decoration errors.
#include "deco_test_util.h"

namespace {

using namespace deco_test;

// One expression with the type and instruction code expected at its root; the aggregate test uses
// it too.
struct Typed_case {
  const char* text;
  const char* type;
  int code;
};

// Folding disabled, so each root keeps its own instruction code.
TEST(ExpressionTyping, TypesAndCodes) {
  // Adding INT, taken as NUMERIC(10, 0), to 2.5, a NUMERIC(2, 1), needs 10 integer digits, 1
  // decimal and 1 for the carry: NUMERIC(12, 1). The CASE over the same two types has no carry and
  // gets NUMERIC(11, 1). String lengths add up, 2 + 2 = 4, but two of 6000 stop at 8000. Negating
  // a TINYINT gives SMALLINT, since TINYINT has no negative values.
  const Typed_case cases[] = {
      {"1 + 2", "INT", 240},
      {"1 + 2.5", "NUMERIC(12, 1)", 366},
      {"@i + @n", "NUMERIC(13, 2)", 366},
      {"CAST(1 AS NUMERIC(10,2)) / CAST(1 AS NUMERIC(5,3))", "NUMERIC(17, 6)", 369},
      {"CAST(1 AS NUMERIC(20,10)) * CAST(1 AS NUMERIC(20,10))", "NUMERIC(27, 6)", 368},
      {"CAST(1 AS NUMERIC(34,0)) + CAST(1 AS NUMERIC(34,0))", "NUMERIC(28, 0)", 366},
      // Negation keeps the operand's type: every value has its opposite there.
      {"-CAST(1 AS NUMERIC(34,10))", "NUMERIC(34, 10)", 365},
      {"-CAST(1 AS NUMERIC(34,2))", "NUMERIC(34, 2)", 365},
      {"-CAST(1 AS NUMERIC(5,2))", "NUMERIC(5, 2)", 365},
      {"-@t", "SMALLINT", 165},
      {"-c_tiny", "SMALLINT", 165},
      {"-CAST(255 AS TINYINT)", "SMALLINT", 165},
      {"'5' + 3", "INT", 240},
      {"'ab' + 'cd'", "VARCHAR(4)", 75},
      {"@v6000 + @v6000", "VARCHAR(8000)", 75},
      {"@vb + 0x0102", "VARBINARY(12)", 49},
      {"NULL + NULL", "VOID", 2},
      {"NULL = 1", "BOOLEAN", 249},
      {"@i IN (1, 2.5, 3)", "BOOLEAN", 378},
      {"@v NOT IN ('a', 'b')", "BOOLEAN", 87},
      {"@d + @tm", "DATETIME", 556},
      {"@dt + @t", "DATETIME", 557},
      {"@dt - 1", "DATETIME", 558},
      {"@b & @b", "BIT", 135},
      {"~@i", "INT", 248},
      {"@bi % 7", "BIGINT", 288},
      {"@m * 2", "MONEY", 330},
      {"@f / 2", "FLOAT", 407},
      {"@i IS NULL", "BOOLEAN", 255},
      {"@v IS NOT NULL", "BOOLEAN", 85},
      {"@dt >= @d", "BOOLEAN", 562},
      {"NOT (@i = 1)", "BOOLEAN", 45},
      {"@i = 1 AND @v = 'x' OR @b = 1", "BOOLEAN", 47},
      {"@v LIKE 'x%'", "BOOLEAN", 82},
      {"@v NOT LIKE '%x'", "BOOLEAN", 83},
      {"CASE WHEN @i = 1 THEN 1 ELSE 2.5 END", "NUMERIC(11, 1)", 380},
      {"CASE WHEN @i = 1 THEN NULL END", "VOID", 17},
      {"CASE WHEN @i = 1 THEN 'a' ELSE 'abc' END", "VARCHAR(3)", 88},
      {"CASE @i WHEN 1 THEN @d ELSE @dt END", "DATETIME", 569},
      {"CASE WHEN @i = 1 THEN @vb END", "VARBINARY(10)", 60},
  };
  for (const Typed_case& c : cases) {
    // A new fixture for each case keeps slots and variable values of one expression from reaching
    // the next.
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.text;
    EXPECT_EQ(t->Prim_instruction_code, c.code) << c.text;
    // With folding off even 1 + 2 has to be computed, so the root owns a temporary slot instead of
    // a constant.
    EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_TMP) << c.text;
    // The machine accepts the operands the typing chose (a mismatch stops
    // the process).
    f.run(t);
  }
}

// Where two operand types differ, a cast node is inserted above the lower one and the other stays
// as parsed. The codes checked are those of the cast nodes, not of the root.
TEST(ExpressionTyping, ImplicitCastsGoOnTheLowerOperand) {
  Deco_fixture f;
  auto [t, err] = f.decorate("1 + 2.5", false);
  ASSERT_EQ(err, nullptr);
  ASSERT_TRUE(t->Prim_left->Is(ast::TOK_PRIM_CAST));
  EXPECT_EQ(t->Prim_left->Prim_instruction_code, 267);  // INT to NUMERIC
  // Ten digits hold every INT, the largest being 2147483647.
  EXPECT_EQ(Type_text(t->Prim_left->Prim_dataslot), "NUMERIC(10, 0)");
  // 2.5 is NUMERIC already, so the literal itself is still the right operand, with no cast around
  // it.
  EXPECT_TRUE(t->Prim_right->Is(ast::TOK_PRIM_LITERAL_NUMBER));

  auto [s, err2] = f.decorate("'5' + 3", false);
  ASSERT_EQ(err2, nullptr);
  // The string becomes a number, not the number a string, which is why '5' + 3 is an addition and
  // not a concatenation.
  EXPECT_EQ(s->Prim_left->Prim_instruction_code, 94);  // VARCHAR to INT

  auto [n, err3] = f.decorate("NULL = 1", false);
  ASSERT_EQ(err3, nullptr);
  // An untyped NULL takes the type of the other side, so the comparison sees two INT operands.
  EXPECT_EQ(n->Prim_left->Prim_instruction_code, 25);  // VOID to INT

  // IN: the tested value and every integer element become NUMERIC.
  auto [in, err4] = f.decorate("@i IN (1, 2.5, 3)", false);
  ASSERT_EQ(err4, nullptr);
  EXPECT_EQ(in->Prim_left->Prim_dataslot->Datatype(), quarn::NUMERIC);
  // Elements 1 and 3 are converted and 2.5 fits as it is; a single NUMERIC element decides the
  // type for the whole list.
  for (Token_primary* e : in->Prim_listexpr) EXPECT_EQ(e->Prim_dataslot->Datatype(), quarn::NUMERIC);

  // DATETIME plus a TINYINT number of days: the TINYINT becomes INT.
  auto [dt, err5] = f.decorate("@dt + @t", false);
  ASSERT_EQ(err5, nullptr);
  EXPECT_EQ(dt->Prim_right->Prim_dataslot->Datatype(), quarn::INT);
}

// Slots are compared by address. Every use of a variable or column reads the one slot that holds
// its value, so storing a new value there reaches all uses without changing the tree.
TEST(ExpressionTyping, LeavesShareSlots) {
  Deco_fixture f;
  auto [t, err] = f.decorate("@i + @i", false);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(t->Prim_left->Prim_dataslot, f.var_slot("@i"));
  EXPECT_EQ(t->Prim_right->Prim_dataslot, f.var_slot("@i"));
  // The bare and the qualified name must resolve to the same column.
  auto [c, err2] = f.decorate("c_int + t.c_int", false);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(c->Prim_left->Prim_dataslot, f.table.Slot("c_int"));
  EXPECT_EQ(c->Prim_right->Prim_dataslot, f.table.Slot("c_int"));
  // The node also records which table expression supplied the column.
  EXPECT_EQ(c->Prim_left->Prim_xtable_ds, &f.table);
  EXPECT_EQ(c->Prim_left->Prim_dataslot->Kind(), quarn::KIND_COL_LEAF);
  // Equal constants share one interned slot.
  auto [k, err3] = f.decorate("@i + 7 + 7", false);
  ASSERT_EQ(err3, nullptr);
  // Addition groups to the left, (@i + 7) + 7, so the first 7 is the right operand of the left
  // child.
  EXPECT_EQ(k->Prim_right->Prim_dataslot, k->Prim_left->Prim_right->Prim_dataslot);
}

// The type follows from the spelling and the size. 2147483647 is the largest INT, one more needs
// BIGINT, and twenty nines exceed BIGINT and become NUMERIC(20, 0). 12.50 keeps its trailing zero:
// four digits, two of them decimals.
TEST(ExpressionTyping, Literals) {
  struct {
    const char* text;
    const char* type;
  } cases[] = {
      {"2147483647", "INT"},       {"2147483648", "BIGINT"},   {"99999999999999999999", "NUMERIC(20, 0)"},
      {"12.50", "NUMERIC(4, 2)"},  {"$1.5", "MONEY"},          {"1e3", "FLOAT"},
      {"'abc'", "VARCHAR(3)"},     {"0x0102", "VARBINARY(2)"}, {"NULL", "VOID"},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.text;
    // A literal is a constant from the start and gets a read-only slot, not a temporary one.
    EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF) << c.text;
  }
  // The parser makes BOOLEAN literals only for its own rewrites.
  Deco_fixture f;
  for (bool b : {true, false}) {
    Token_primary* t = f.d->Create_TOK_PRIM_LITERAL_BOOLEAN(b);
    ASSERT_EQ(f.d->Wacf_expression(t), nullptr);
    EXPECT_EQ(t->Prim_dataslot->String(), b ? "BOOLEAN: true" : "BOOLEAN: false");
    EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  }
}

// Collation strength: literal and variable 0 (server default), column 1,
// COLLATE 2; the stronger wins, equal strengths must agree.
TEST(ExpressionTyping, CollationPrecedence) {
  // In the de_cs_as case the COLLATE on the right operand overrides two columns that disagree;
  // without it the same pair is error 1209 in the error table below.
  struct {
    const char* text;
    const char* collator;  // of the root comparison; "" for none
  } cases[] = {
      {"@v = 'x'", "en_cs_as"},
      {"c_vc = 'x'", "en_ci_as"},
      {"'x' = c_vc", "en_ci_as"},
      {"c_vc = c_vc_fr COLLATE de_cs_as", "de_cs_as"},
      {"c_vc LIKE 'x%'", "en_ci_as"},
      {"c_vc IN ('a', 'b')", "en_ci_as"},
      {"@v IN ('a', 'b')", "en_cs_as"},
      {"c_int = 1", ""},
  };
  for (auto& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    // A comparison of numbers carries no collator node, so the checks below, which read through
    // it, must be skipped.
    if (*c.collator == 0) {
      EXPECT_EQ(t->Prim_syscollator, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(t->Prim_syscollator, nullptr) << c.text;
    EXPECT_EQ(t->Prim_syscollator->Prim_dataslot->String(), std::string("SYSCOLLATOR: ") + c.collator) << c.text;
  }
  Deco_fixture f;
  // Concatenation hands on the winning collation with its strength, so the result still counts as
  // a column value in a larger expression and beats a literal or variable there.
  auto [cat, err] = f.decorate("c_vc + 'x'", false);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(cat->Prim_collation_strength, quarn::COLLSTRENGTH_IMPLICIT);
  EXPECT_EQ(cat->Prim_collation, "en_ci_as");
  // COLLATE raises even a plain literal to the highest strength.
  auto [lit, err2] = f.decorate("'x' COLLATE fr_ci_ai", false);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(lit->Prim_collation_strength, quarn::COLLSTRENGTH_EXPLICIT);
  EXPECT_EQ(lit->Prim_collation, "fr_ci_ai");
  auto [v, err3] = f.decorate("@v", false);
  ASSERT_EQ(err3, nullptr);
  EXPECT_EQ(v->Prim_collation_strength, quarn::COLLSTRENGTH_DEFAULT);
  EXPECT_EQ(v->Prim_collation, "en_cs_as");
}

// The LIKE prefix range the parser adds is dropped: the LIKE alone decides.
TEST(ExpressionTyping, LikePrefixRangeIsDropped) {
  Deco_fixture f;
  auto [t, err] = f.decorate("c_vc LIKE 'ab%'", false);
  ASSERT_EQ(err, nullptr);
  // The root is the LIKE itself, not an AND that joins it to a range on c_vc.
  EXPECT_TRUE(t->Is_operator(ast::TOK_PRIM_OPERATOR_LIKE));
  // The right operand is a conversion that turns the pattern string into a REGEXPLIKE value, the
  // form the LIKE works on; with folding off it keeps its own instruction code.
  EXPECT_EQ(t->Prim_right->Prim_instruction_code, 102);
  EXPECT_EQ(t->Prim_right->Prim_dataslot->Datatype(), quarn::REGEXPLIKE);
}

// A failing expression with its message id and the complete text, which is compared character by
// character.
struct Error_case {
  const char* text;
  int id;
  const char* message;
};

// Operand order matters for dates: @d + @tm is typed in the table above, while @tm + @d is refused
// here. In a collation conflict the message names the right operand's collation first: c_vc =
// c_vc_fr reports fr_cs_as, then en_ci_as.
TEST(ExpressionTyping, ErrorsWithTheirTexts) {
  const Error_case cases[] = {
      {"@dt + 1.5", 1222,
       "Syntax error. In the expression  datetime +/- number_of_days, the second argument must be an integer."},
      {"@dt + NULL", 1222,
       "Syntax error. In the expression  datetime +/- number_of_days, the second argument must be an integer."},
      {"@dt - @dt", 1222,
       "Syntax error. In the expression  datetime +/- number_of_days, the second argument must be an integer."},
      {"1 + @dt", 1202, "Syntax error. Operator with illegal operand."},
      {"@tm + @d", 1202, "Syntax error. Operator with illegal operand."},
      {"@d + @d", 1202, "Syntax error. Operator with illegal operand."},
      {"@b + @b", 1202, "Syntax error. Operator with illegal operand."},
      {"7 % 2.0", 1202, "Syntax error. Operator with illegal operand."},
      {"'a' - 'b'", 1202, "Syntax error. Operator with illegal operand."},
      {"(@i = 1) = (@i = 2)", 1202, "Syntax error. Operator with illegal operand."},
      {"(@i = 1) IS NULL", 1202, "Syntax error. Operator with illegal operand."},
      {"NOT @i", 1202, "Syntax error. Operator with illegal operand."},
      {"@i AND @i", 1202, "Syntax error. Operator with illegal operand."},
      {"c_int LIKE 'x%'", 1202, "Syntax error. Operator with illegal operand."},
      {"@f & 1", 1202, "Syntax error. Operator with illegal operand."},
      {"c_vb LIKE 'x%'", 1206, "Syntax error. Illegal CAST from VARBINARY to VARCHAR."},
      {"(@i = 1) AND NULL", 1206, "Syntax error. Illegal CAST from VOID to BOOLEAN."},
      {"@d + @f", 1202, "Syntax error. Operator with illegal operand."},
      {"@m = @d", 1206, "Syntax error. Illegal CAST from MONEY to DATE."},
      {"@vb = 'x'", 1206, "Syntax error. Illegal CAST from VARBINARY to VARCHAR."},
      {"CAST(@f AS DATE)", 1206, "Syntax error. Illegal CAST from FLOAT to DATE."},
      {"CAST(@d AS TIME)", 1206, "Syntax error. Illegal CAST from DATE to TIME."},
      {"CAST(@vb AS VARCHAR(5))", 1206, "Syntax error. Illegal CAST from VARBINARY to VARCHAR."},
      {"CASE WHEN 1 THEN 1 END", 1206, "Syntax error. Illegal CAST from INT to BOOLEAN."},
      {"CASE WHEN @i = 1 THEN @i = 2 END", 1183, "Syntax error. Function \"case\" has illegal argument."},
      {"c_vc = c_vc_fr", 1209, "Syntax error. Cannot resolve conflict between fr_cs_as and en_ci_as collations."},
      {"c_vc + c_vc_fr", 1209, "Syntax error. Cannot resolve conflict between fr_cs_as and en_ci_as collations."},
      {"CASE WHEN @i = 1 THEN c_vc ELSE c_vc_fr END", 1209,
       "Syntax error. Cannot resolve conflict between fr_cs_as and en_ci_as collations."},
      {"1 COLLATE en_ci_as", 1200, "Syntax error. COLLATE clause not allowed here."},
      {"@nosuch + 1", 1207, "Syntax error. Variable @nosuch not declared."},
      {"nosuch + 1", 1333, "Syntax error. Column name \"nosuch\" not found."},
      {"t.nosuch", 1333, "Syntax error. Column name \"t.nosuch\" not found."},
      {"db.dbo.t.nosuch", 1333, "Syntax error. Column name \"db.dbo.t.nosuch\" not found."},
      {"dbo.x.c_int", 1333, "Syntax error. Column name \"dbo.x.c_int\" not found."},
      {"reverse('ab')", 1203, "Syntax error. Function \"reverse\" is not implemented."},
      {"count(NULL)", 1183, "Syntax error. Function \"count\" has illegal argument."},
      {"sum(c_vc)", 1183, "Syntax error. Function \"sum\" has illegal argument."},
      {"sum(c_d)", 1183, "Syntax error. Function \"sum\" has illegal argument."},
  };
  for (const Error_case& c : cases) {
    Deco_fixture f;
    auto [t, err] = f.decorate(c.text);
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->Message_id, static_cast<quarn::Message_id_t>(c.id)) << c.text;
    EXPECT_EQ(err->Error_short(), c.message) << c.text;
    // All these errors, whatever their id, share one category and abort the batch.
    EXPECT_EQ(err->Category_id, quarn::ERROR_SQL_SYNTAX) << c.text;
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT) << c.text;
  }
}

TEST(ExpressionTyping, ColumnOutsideATableExpression) {
  // Passing false takes away the table, so t.c_int, which resolves in the other tests, is refused
  // here.
  Deco_fixture f(false);
  auto [t, err] = f.decorate("t.c_int + 1");
  ASSERT_NE(err, nullptr);
  // The text differs from that of an unknown column and gives the bare column name, without the
  // qualifier t.
  EXPECT_EQ(err->Error_short(), "Syntax error. Column name \"c_int\" not allowed here.");
}

// The walk's position follows the node it decorates, so errors without a
// position get the offending operator's.
TEST(ExpressionTyping, InfoLineFollowsTheOperator) {
  Deco_fixture f;
  auto [t, err] = f.decorate("1 +\n  (@b + @b)");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(f.d->Info_line.No, 2u);
  // The tree is returned along with the error, so the expected position can be read from the
  // failing node itself.
  EXPECT_EQ(f.d->Info_line.Pos, t->Prim_right->Tok_batch_line.Pos);
}

// Nodes the walk cannot decorate end the batch with an error, not a crash.
TEST(ExpressionTyping, UnknownNodeKindIsAnError) {
  Deco_fixture f;
  Token_primary* t = f.parse("1 + 2");
  // The kind is overwritten after parsing, which puts a node into a valid tree that the walk has
  // no rule for.
  t->Prim_right->Prim_type = ast::TOK_PRIM_PLACEHOLDER;
  Err err = f.d->Wacf_expression(t);
  ASSERT_NE(err, nullptr);
  // The category is not the syntax one used for faulty SQL, since the text 1 + 2 is correct.
  EXPECT_EQ(err->Category_id, quarn::ERROR_UNEXPECTED);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
}

// The result type is that of the accumulator: sum widens TINYINT to BIGINT and NUMERIC(10, 2) to
// NUMERIC(34, 2), while min and max keep the argument's type. The code also depends on the
// argument, so count(1) and count(c_d) differ although both yield INT.
TEST(AggregateTyping, AccumulatorsAndCodes) {
  const Typed_case cases[] = {
      {"count(1)", "INT", 656},          {"count(c_d)", "INT", 661},       {"count_big(c_d)", "BIGINT", 674},
      {"sum(c_tiny)", "BIGINT", 678},    {"sum(@m)", "MONEY", 682},        {"sum(c_n2)", "NUMERIC(34, 2)", 683},
      {"sum(@f)", "FLOAT", 684},         {"min(c_d)", "DATE", 695},        {"max(c_vc)", "VARCHAR(20)", 699},
      {"max(@vb)", "VARBINARY(10)", 698}, {"min(c_n2)", "NUMERIC(10, 2)", 693},
  };
  for (const Typed_case& c : cases) {
    Deco_fixture f;
    // Folding stays on here, which gives the slot check below its meaning for count(1).
    auto [t, err] = f.decorate(c.text);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(Type_text(t->Prim_dataslot), c.type) << c.text;
    EXPECT_EQ(t->Prim_instruction_code, c.code) << c.text;
    // Aggregates are never folded, even over constants.
    EXPECT_EQ(t->Prim_dataslot->Kind(), quarn::KIND_TMP) << c.text;
  }
  Deco_fixture f;
  auto [mx, err] = f.decorate("max(c_vc)");
  ASSERT_EQ(err, nullptr);
  // Finding the largest string means comparing strings, so max needs a collator just as a
  // comparison operator does.
  ASSERT_NE(mx->Prim_syscollator, nullptr);
  EXPECT_EQ(mx->Prim_syscollator->Prim_dataslot->String(), "SYSCOLLATOR: en_ci_as");
  EXPECT_EQ(mx->Prim_collation, "en_ci_as");
  // The result keeps the column's strength, so outside the aggregate it takes part in collation
  // choice as c_vc would.
  EXPECT_EQ(mx->Prim_collation_strength, quarn::COLLSTRENGTH_IMPLICIT);
}

}  // namespace
