// Text and binary function typing: result types and codes, counts and
// refused arguments, collations and collators, and values computed by the
// machine from what the typing emits.
#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

// Pins down the typing of text and binary functions: result lengths, codes, refusals, collations
// and the extra operands that comparing functions need. The table is decorated without folding,
// and its trees must also emit instructions the machine can run. Separate tests look at which
// argument decides a collation and which arguments are filled in when omitted. The last test ties
// typing to execution by requiring folded and run-time results to match, then sets a column slot
// by hand to run a call that cannot be folded.
TEST(TextFunctionTyping, TypesCodesAndErrors) {
  // A literal length narrows the result: LEFT of a VARCHAR(10) gives 3 for 3, stays at 10 for 20,
  // and gives 1 for 0, as 1 is the least length. A negative, variable or computed length leaves
  // the full 10. STUFF adds both lengths plus 2, 10 + 5 + 2 = 17, capped at 8000. CONCAT caps the
  // sum first and then adds 2, so twice 6000 gives 8002; NULL counts as 1 and an INT as 11. STR
  // defaults to length 10, and a variable length gives 8000.
  const Typing_case cases[] = {
      {"ASCII(@v)", "INT", 105},
      {"UNICODE(@v)", "INT", 106},
      {"CHAR(65)", "VARCHAR(1)", 107},
      {"NCHAR(@bi)", "VARCHAR(1)", 108},
      {"CHARLEN(@c10)", "INT", 103},
      {"DATALENGTH(@vb)", "INT", 67},
      {"DATALENGTH(@v)", "INT", 103},
      {"LEN(@vb)", "INT", 67},
      {"LEN(@v)", "INT", 104},
      {"LEN(NULL)", "INT", 104},
      {"LEN(123)", "INT", 104},
      {"LOWER(@v20)", "VARCHAR(20)", 112},
      {"UPPER(123)", "VARCHAR(11)", 113},
      {"UPPER(@c10)", "VARCHAR(10)", 113},
      {"LTRIM(@v)", "VARCHAR(10)", 109},
      {"RTRIM(c_vc)", "VARCHAR(20)", 110},
      {"TRIM(@v)", "VARCHAR(10)", 111},
      {"LEFT(@v, 3)", "VARCHAR(3)", 116},
      {"LEFT(@v, 0)", "VARCHAR(1)", 116},
      {"LEFT(@v, 20)", "VARCHAR(10)", 116},
      {"LEFT(@v, 10)", "VARCHAR(10)", 116},
      {"LEFT(@v, -1)", "VARCHAR(10)", 116},
      {"LEFT(@v, @i)", "VARCHAR(10)", 116},
      {"LEFT(@v, 1 + 2)", "VARCHAR(10)", 116},
      {"LEFT(@v, @t)", "VARCHAR(10)", 116},
      {"RIGHT(@v, 3)", "VARCHAR(3)", 117},
      {"SUBSTRING(@v, 2, 5)", "VARCHAR(5)", 119},
      {"SUBSTRING(@v, 2, 50)", "VARCHAR(10)", 119},
      {"STUFF(@v, 1, 2, CAST('x' AS VARCHAR(5)))", "VARCHAR(17)", 118},
      {"STUFF(@v6000, 1, 2, CAST('x' AS VARCHAR(4000)))", "VARCHAR(8000)", 118},
      {"REPLICATE(@v, 3)", "VARCHAR(8000)", 115},
      {"SPACE(5)", "VARCHAR(5)", 114},
      {"SPACE(0)", "VARCHAR(1)", 114},
      {"SPACE(7999)", "VARCHAR(7999)", 114},
      {"SPACE(8000)", "VARCHAR(8000)", 114},
      {"SPACE(9000)", "VARCHAR(8000)", 114},
      {"SPACE(-1)", "VARCHAR(8000)", 114},
      {"SPACE(@i)", "VARCHAR(8000)", 114},
      {"REPLACE(@v, 'a', 'b')", "VARCHAR(8000)", 121},
      {"CHARINDEX('a', @v)", "INT", 120},
      {"CHARINDEX('a', @v, 2)", "INT", 120},
      {"CONCAT(@v, @v)", "VARCHAR(22)", 123},
      {"CONCAT(@v6000, @v6000)", "VARCHAR(8002)", 123},
      {"CONCAT('a', 1)", "VARCHAR(14)", 123},
      {"CONCAT('a', NULL, @v)", "VARCHAR(14)", 123},
      {"STR(@f)", "VARCHAR(10)", 451},
      {"STR(1)", "VARCHAR(10)", 451},
      {"STR(@f, 5)", "VARCHAR(5)", 451},
      {"STR(@f, 5, 2)", "VARCHAR(5)", 451},
      {"STR(@f, 0)", "VARCHAR(1)", 451},
      {"STR(@f, @i)", "VARCHAR(8000)", 451},
      {"STR(@m, 5)", "VARCHAR(5)", 451},
      // Refused arguments: no implicit text from decimals, floats, dates or bytes.
      {"ASCII(1.5)", "", 0, "Syntax error. Illegal CAST from NUMERIC to VARCHAR."},
      {"UPPER(@f)", "", 0, "Syntax error. Illegal CAST from FLOAT to VARCHAR."},
      {"ASCII(@vb)", "", 0, "Syntax error. Illegal CAST from VARBINARY to VARCHAR."},
      {"LEN(@d)", "", 0, "Syntax error. Illegal CAST from DATE to VARCHAR."},
      {"LOWER(@i = 1)", "", 0, "Syntax error. Illegal CAST from BOOLEAN to VARCHAR."},
      {"STR(@d)", "", 0, "Syntax error. Illegal CAST from DATE to FLOAT."},
      {"DATALENGTH(NULL)", "", 0, "Syntax error. Function DATALENGTH is only implemented for VARBINARY and VARCHAR."},
      {"DATALENGTH(@i)", "", 0, "Syntax error. Function DATALENGTH is only implemented for VARBINARY and VARCHAR."},
      // Counts.
      {"ASCII()", "", 0, "Syntax error. Function \"ascii\" must have 1 arguments."},
      {"LEFT(@v)", "", 0, "Syntax error. Function \"left\" must have 2 arguments."},
      {"STUFF(@v, 1, 2)", "", 0, "Syntax error. Function \"stuff\" must have 4 arguments."},
      {"DATALENGTH(@v, 1)", "", 0, "Syntax error. Function \"datalength\" must have 1 arguments."},
      {"CHARINDEX('a')", "", 0, "Syntax error. Function \"charindex\" must have 2 to 3 arguments."},
      {"CHARINDEX('a', @v, 1, 2)", "", 0, "Syntax error. Function \"charindex\" must have 2 to 3 arguments."},
      {"STR()", "", 0, "Syntax error. Function \"str\" must have 1 to 3 arguments."},
      {"CONCAT('a')", "", 0, "Syntax error. Function \"concat\" must have at least 2 arguments."},
      // An argument's own error comes before a wrong count.
      {"UPPER(nosuch, 1, 2)", "", 0, "Syntax error. Column name \"nosuch\" not found."},
      // Collations that cannot meet.
      {"REPLACE(c_vc, c_vc_fr, 'x')", "", 0,
       "Syntax error. Cannot resolve conflict between fr_cs_as and en_ci_as collations."},
      {"CHARINDEX(c_vc COLLATE de_cs_as, c_vc COLLATE fr_cs_as)", "", 0,
       "Syntax error. Cannot resolve conflict between fr_cs_as and de_cs_as collations."},
      {"CONCAT(@v, c_vc, c_vc_fr)", "", 0,
       "Syntax error. Cannot resolve conflict between fr_cs_as and en_ci_as collations."},
      // Declared but not implemented.
      {"REVERSE(@v)", "", 0, "Syntax error. Function \"reverse\" is not implemented."},
      {"SOUNDEX(@v)", "", 0, "Syntax error. Function \"soundex\" is not implemented."},
      {"DIFFERENCE(@v, @v)", "", 0, "Syntax error. Function \"difference\" is not implemented."},
      {"PATINDEX(@v, @v)", "", 0, "Syntax error. Function \"patindex\" is not implemented."},
      {"QUOTENAME(@v)", "", 0, "Syntax error. Function \"quotename\" is not implemented."},
  };
  // LEN and DATALENGTH pick their code by argument type: bytes use 67 for both, while text uses
  // 104 for LEN and 103 for DATALENGTH, which CHARLEN shares. LEN converts NULL and integers to
  // text; DATALENGTH refuses them.
  Run_typing_table(cases);
}

// The result's collation and the collator operand of the comparing
// functions, after the conversions.
TEST(TextFunctionTyping, CollationsAndCollators) {
  // The result's collation and the one used for comparing may differ. REPLACE('abc', c_vc_fr, 'x')
  // returns text in the collation of its first argument, en_cs_as, but compares under fr_cs_as,
  // because a column outweighs a literal. CONCAT has no collator and gives its result the
  // strongest collation among its arguments.
  struct {
    const char* text;
    const char* collation;  // of the result; "" when it is not text
    // The rows show 0 for a literal or generated text, 1 for a column and 2 for an explicit
    // COLLATE; the higher number wins when collations meet.
    int strength;
    const char* collator;  // "" when the call has none
  } cases[] = {
      {"LOWER(c_vc)", "en_ci_as", 1, ""},
      {"LOWER(c_vc COLLATE de_cs_as)", "de_cs_as", 2, ""},
      {"LEFT(c_vc_fr, 2)", "fr_cs_as", 1, ""},
      {"REPLICATE(c_vc, 2)", "en_ci_as", 1, ""},
      {"STUFF(c_vc, 1, 1, c_vc_fr)", "en_ci_as", 1, ""},
      {"CHAR(65)", "en_cs_as", 0, ""},
      {"SPACE(2)", "en_cs_as", 0, ""},
      {"REPLACE(c_vc, 'a', 'b')", "en_ci_as", 1, "en_ci_as"},
      {"REPLACE('abc', c_vc_fr, 'x')", "en_cs_as", 0, "fr_cs_as"},
      {"REPLACE(c_vc COLLATE de_cs_as, c_vc_fr, 'x')", "de_cs_as", 2, "de_cs_as"},
      {"CHARINDEX(1, c_vc)", "", 0, "en_ci_as"},
      {"CHARINDEX('a', 'b')", "", 0, "en_cs_as"},
      {"CONCAT('a', c_vc)", "en_ci_as", 1, ""},
      {"CONCAT(c_vc, c_vc_fr COLLATE de_cs_as)", "de_cs_as", 2, ""},
  };
  for (auto& c : cases) {
    Sysfunc_fixture f;
    auto [t, err] = f.decorate(c.text, false);
    ASSERT_EQ(err, nullptr) << c.text << ": " << Text(err);
    EXPECT_EQ(t->Prim_collation, c.collation) << c.text;
    EXPECT_EQ(t->Prim_collation_strength, c.strength) << c.text;
    // An empty expectation means the call must have no collator at all, not one with an empty
    // name.
    if (*c.collator == '\0') {
      EXPECT_EQ(t->Prim_syscollator, nullptr) << c.text;
    } else {
      ASSERT_NE(t->Prim_syscollator, nullptr) << c.text;
      // The collator is an operand with a slot of its own, so its printed form shows which
      // collation was chosen.
      EXPECT_EQ(t->Prim_syscollator->Prim_dataslot->String(), std::string("SYSCOLLATOR: ") + c.collator) << c.text;
    }
    // Language operands belong to other functions; one appearing on these calls would not match
    // their instructions.
    EXPECT_EQ(t->Prim_syslanguage, nullptr) << c.text;
  }
}

// Implicit arguments are integer constants of the call's own position, and
// a call written with them is typed exactly alike.
TEST(TextFunctionTyping, ImplicitArguments) {
  Sysfunc_fixture f;
  auto [ci, err] = f.decorate("CHARINDEX('a', @v)", false);
  ASSERT_EQ(err, nullptr);
  // Two arguments are written and the start position is added, so the instruction receives three
  // in either form.
  ASSERT_EQ(ci->Prim_listexpr.size(), 3u);
  const Token_primary* zero = ci->Prim_listexpr[2];
  // An omitted start is passed as 0, and the call that writes 0 out must give an equivalent tree
  // below.
  EXPECT_EQ(zero->Prim_dataslot->String(), "INT: 0");
  EXPECT_EQ(zero->Prim_dataslot->Kind(), quarn::KIND_RO_LEAF);
  // The added argument has no place in the source text, so it takes both line and position from
  // the call.
  EXPECT_EQ(zero->Tok_batch_line.No, ci->Tok_batch_line.No);
  EXPECT_EQ(zero->Tok_batch_line.Pos, ci->Tok_batch_line.Pos);
  auto [ci3, err3] = f.decorate("CHARINDEX('a', @v, 0)", false);
  ASSERT_EQ(err3, nullptr);
  EXPECT_TRUE(deco::Compare_tok_trees(ci, ci3));

  auto [str, err2] = f.decorate("STR(@f)", false);
  ASSERT_EQ(err2, nullptr);
  ASSERT_EQ(str->Prim_listexpr.size(), 3u);
  // The implied length of 10 is also what makes the result of STR(@f) a VARCHAR(10) in the table
  // above.
  EXPECT_EQ(str->Prim_listexpr[1]->Prim_dataslot->String(), "INT: 10");
  EXPECT_EQ(str->Prim_listexpr[2]->Prim_dataslot->String(), "INT: 0");

  // The LIKE pattern compiler: the pattern's collation, a NULL escape as
  // VARCHAR(1).
  auto [like, err4] = f.decorate("c_vc LIKE 'a%'", false);
  ASSERT_EQ(err4, nullptr);
  // The right side of LIKE is no longer the literal but a call that compiles it into a pattern
  // value.
  const Token_primary* pattern = like->Prim_right;
  ASSERT_TRUE(pattern->Is(ast::TOK_PRIM_SYSFUNC));
  EXPECT_EQ(pattern->Prim_instruction_code, 102);
  EXPECT_EQ(pattern->Prim_dataslot->Datatype(), quarn::REGEXPLIKE);
  // The collation is that of the literal itself, although the column on the left has en_ci_as.
  EXPECT_EQ(pattern->Prim_collation, "en_cs_as");
  ASSERT_EQ(pattern->Prim_listexpr.size(), 2u);
  // The missing escape is a typed null: left as a plain NULL it would have type VOID and not
  // VARCHAR(1).
  EXPECT_EQ(Type_text(pattern->Prim_listexpr[1]->Prim_dataslot), "VARCHAR(1)");
  // The check starts at the LIKE node, so the pattern call beneath it is covered as well.
  Expect_runnable(like, "LIKE");
}

// The typing and the machine agree: each value computed by the emitted
// code, folded and at run time alike.
TEST(TextFunctionTyping, RunByTheMachine) {
  // The printed type shows the declared length, not the actual one: TRIM('  x ') yields one
  // character in a VARCHAR(4). STUFF declares 6 + 2 + 2 = 10 for a five-character result, and the
  // CONCAT row 2 + 1 + 1 + 11 + 2 = 17. LEN ignores trailing spaces, 2 against 4 from CHARLEN and
  // DATALENGTH. REPLACE leaves the capital A because literals compare case-sensitively, and
  // CHARINDEX counts from the start of the text even when the search begins at 4, hence 6.
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"ASCII('A')", "INT: 65"},
      {"UNICODE(NULL)", "INT: null"},
      {"CHAR(66)", "VARCHAR(1): 'B'"},
      {"CHARLEN('ab  ')", "INT: 4"},
      {"DATALENGTH('ab  ')", "INT: 4"},
      {"LEN('ab  ')", "INT: 2"},
      {"LEN(0x010203)", "INT: 3"},
      {"LEN(12345)", "INT: 5"},
      {"UPPER('abc')", "VARCHAR(3): 'ABC'"},
      {"TRIM('  x ')", "VARCHAR(4): 'x'"},
      {"LEFT('hello', 2)", "VARCHAR(2): 'he'"},
      {"RIGHT('hello', 3)", "VARCHAR(3): 'llo'"},
      {"SUBSTRING('hello', 2, 3)", "VARCHAR(3): 'ell'"},
      {"STUFF('abcdef', 2, 3, 'XY')", "VARCHAR(10): 'aXYef'"},
      {"REPLICATE('ab', 3)", "VARCHAR(8000): 'ababab'"},
      {"SPACE(3)", "VARCHAR(3): '   '"},
      {"REPLACE('aAa', 'a', 'b')", "VARCHAR(8000): 'bAb'"},
      {"CHARINDEX('c', 'abcabc')", "INT: 3"},
      {"CHARINDEX('c', 'abcabc', 4)", "INT: 6"},
      {"CONCAT('ab', NULL, 'c', 12)", "VARCHAR(17): 'abc12'"},
      {"STR(3.14159, 6, 2)", "VARCHAR(6): '  3.14'"},
      {"STR(12)", "VARCHAR(10): '        12'"},
      {"'abc' LIKE 'a%'", "BOOLEAN: true"},
      {"TYPEOF(LEFT(CAST('x' AS VARCHAR(10)), 3))", "VARCHAR(30): 'VARCHAR(3)'"},
      {"TYPEOF(CONCAT('a', 'b'))", "VARCHAR(30): 'VARCHAR(4)'"},
      {"TYPEOF(UPPER(CAST('x' AS CHAR(10))))", "VARCHAR(30): 'VARCHAR(10)'"},
      {"TYPEOF(SPACE(9000))", "VARCHAR(30): 'VARCHAR(8000)'"},
  };
  // Each row must fold to a constant, so calls reading columns or variables have to be tested
  // apart, as below.
  for (auto& c : cases) EXPECT_EQ(Value_of(c.text), c.value) << c.text;
  // A column argument: computed at run time only.
  Sysfunc_fixture f;
  auto [t, err] = f.decorate("UPPER(c_vc)");
  ASSERT_EQ(err, nullptr);
  // This is the table's own slot, the one the decorated call reads, so a value placed here reaches
  // the machine.
  auto* col = static_cast<data::VARCHAR*>(f.table.Slot("c_vc"));
  // The slot is marked as holding a value and filled before the run, standing in for a row being
  // read.
  col->Set_value_state();
  col->data_val.assign("MiXed");
  f.run(t);
  // The length 20 comes from the column's type; the five characters stored in it do not narrow it.
  EXPECT_EQ(t->Prim_dataslot->String(), "VARCHAR(20): 'MIXED'");
}

}  // namespace
