// Session, catalogue and random function typing: the @@ values, the hidden
// operands of the catalogue lookups, the constant checks of RANDOM_NUMERIC
// and RANDOM_VARCHAR, the language setters, and values computed by the
// machine.
#include "sysfunc_test_util.h"

namespace {

using namespace deco_test;

// Pins down the typing of session values, catalogue lookups and random functions, and of two
// setters that are built as trees instead of parsed from text. A table covers types, codes and
// errors; further tests open the decorated trees to find operands that the call's text does not
// contain, which are slots of session variables declared by Sysfunc_fixture. Values are then
// computed through Value_of, with a flag per row for whether folding must yield a constant, and
// random results are checked by their bounds or declared shape.
TEST(SessionFunctionTyping, TypesCodesAndErrors) {
  // The two shape functions read their result type from their arguments, so these must be
  // literals: with folding off even 1 + 1 is refused, as are NULL, '10' and @i. A negative literal
  // does count as a constant, so RANDOM_NUMERIC(10, -1) fails on the scale instead. RANDOM_VARCHAR
  // takes its maximum as the result length, (3, 10) giving VARCHAR(10); equal bounds pass, a
  // minimum above the maximum or below 1 does not. USER_ID and DATABASE_PRINCIPAL_ID share code
  // 650.
  const Typing_case cases[] = {
      {"@@DATEFIRST", "INT", 40},
      {"@@DATEFORMAT", "VARCHAR(3)", 41},
      {"@@LANGUAGE", "VARCHAR(12)", 42},
      {"@@VERSION", "VARCHAR(5)", 790},
      {"@@SERVERNAME", "VARCHAR(500)", 791},
      {"@@SERVICENAME", "VARCHAR(500)", 792},
      {"@@IDENTITY", "BIGINT", 793},
      {"@@ROWCOUNT", "BIGINT", 794},
      {"@@ERROR", "INT", 795},
      {"@@TRANCOUNT", "INT", 796},
      {"SCOPE_IDENTITY()", "BIGINT", 797},
      {"SUSER_NAME(1)", "VARCHAR(255)", 641},
      {"SUSER_NAME('1')", "VARCHAR(255)", 641},
      {"SUSER_ID('sa')", "BIGINT", 642},
      {"DB_NAME(@i)", "VARCHAR(255)", 643},
      {"DB_ID(@v)", "BIGINT", 644},
      {"SCHEMA_NAME(5)", "VARCHAR(255)", 645},
      {"SCHEMA_ID('dbo')", "BIGINT", 646},
      {"USER_NAME(1)", "VARCHAR(255)", 649},
      {"USER_ID('u')", "BIGINT", 650},
      {"DATABASE_PRINCIPAL_ID('u')", "BIGINT", 650},
      {"OBJECT_ID('t')", "BIGINT", 648},
      {"OBJECT_ID('t', 'U')", "BIGINT", 648},
      {"OBJECT_ID('t', 5)", "BIGINT", 648},
      {"RANDOM_VARCHAR(3, 10)", "VARCHAR(10)", 635},
      {"RANDOM_VARCHAR(8000, 8000)", "VARCHAR(8000)", 635},
      {"RANDOM_INT(1, 10)", "INT", 636},
      {"RANDOM_BIGINT(1, @bi)", "BIGINT", 637},
      {"RANDOM_NUMERIC(10, 2)", "NUMERIC(10, 2)", 638},
      {"RANDOM_NUMERIC(34, 34)", "NUMERIC(34, 34)", 638},
      {"RANDOM_NUMERIC(1, 0)", "NUMERIC(1, 0)", 638},
      {"RANDOM_FLOAT(0, 1.5)", "FLOAT", 639},
      {"RANDOM_DATE(@d, '2020-01-01')", "DATE", 640},
      // Counts.
      {"SCOPE_IDENTITY(1)", "", 0, "Syntax error. Function \"scope_identity\" must have 0 arguments."},
      {"SUSER_NAME(1, 2)", "", 0, "Syntax error. Function \"suser_name\" must have 1 arguments."},
      {"SCHEMA_ID('a', 'b')", "", 0, "Syntax error. Function \"schema_id\" must have 1 arguments."},
      {"OBJECT_ID()", "", 0, "Syntax error. Function \"object_id\" must have 2 arguments."},
      {"OBJECT_ID('a', 'b', 'c')", "", 0, "Syntax error. Function \"object_id\" must have 2 arguments."},
      {"RANDOM_INT(1)", "", 0, "Syntax error. Function \"random_int\" must have 2 arguments."},
      {"OBJECT_NAME(1)", "", 0, "Syntax error. Function \"object_name\" is not implemented."},
      // Refused conversions.
      {"SUSER_ID(@f)", "", 0, "Syntax error. Illegal CAST from FLOAT to VARCHAR."},
      {"DB_NAME(@d)", "", 0, "Syntax error. Illegal CAST from DATE to BIGINT."},
      {"OBJECT_ID(@vb)", "", 0, "Syntax error. Illegal CAST from VARBINARY to VARCHAR."},
      {"RANDOM_DATE(@d, 1)", "", 0, "Syntax error. Illegal CAST from INT to DATE."},
      // The shape of RANDOM_NUMERIC and RANDOM_VARCHAR: constants only.
      {"RANDOM_NUMERIC(35, 2)", "", 0, "SQL datatype: precision 35 is invalid (max value 34)."},
      {"RANDOM_NUMERIC(5, 6)", "", 0, "SQL datatype: bad value for precision or scale."},
      {"RANDOM_NUMERIC(0, 0)", "", 0, "SQL datatype: bad value for precision or scale."},
      {"RANDOM_NUMERIC(10, -1)", "", 0, "SQL datatype: bad value for precision or scale."},
      {"RANDOM_NUMERIC(@i, 2)", "", 0, "Syntax error. Precision and scale for RANDOM_NUMERIC(p, s) must be valid constants."},
      {"RANDOM_NUMERIC(NULL, 2)", "", 0, "Syntax error. Precision and scale for RANDOM_NUMERIC(p, s) must be valid constants."},
      {"RANDOM_NUMERIC('10', 2)", "", 0, "Syntax error. Precision and scale for RANDOM_NUMERIC(p, s) must be valid constants."},
      {"RANDOM_NUMERIC(10, 1 + 1)", "", 0, "Syntax error. Precision and scale for RANDOM_NUMERIC(p, s) must be valid constants."},
      {"RANDOM_VARCHAR(10, 3)", "", 0,
       "Syntax error. Min_length and max_length for RANDOM_VARCHAR(min_length, max_length) must be valid constants, greater than 0."},
      {"RANDOM_VARCHAR(0, 5)", "", 0,
       "Syntax error. Min_length and max_length for RANDOM_VARCHAR(min_length, max_length) must be valid constants, greater than 0."},
      {"RANDOM_VARCHAR(1, NULL)", "", 0,
       "Syntax error. Min_length and max_length for RANDOM_VARCHAR(min_length, max_length) must be valid constants, greater than 0."},
      {"RANDOM_VARCHAR(@i, 5)", "", 0,
       "Syntax error. Min_length and max_length for RANDOM_VARCHAR(min_length, max_length) must be valid constants, greater than 0."},
      {"RANDOM_VARCHAR(1, 9000)", "", 0, "SQL datatype: precision 9000 is invalid (max value 8000)."},
  };
  // Besides type and code, the runner requires a collation on VARCHAR results and none on the
  // others, and checks the emitted operands against the machine's instruction table.
  Run_typing_table(cases);
}

// The hidden operands of the lookups relative to the current database.
TEST(SessionFunctionTyping, HiddenOperands) {
  // One fixture serves the whole test because operands are compared by slot address with the
  // variables declared in it.
  Sysfunc_fixture f;
  auto [sn, err] = f.decorate("SCHEMA_NAME(5)", false);
  ASSERT_EQ(err, nullptr);
  // One argument is written and one is inserted; the size check also guards the indexing below.
  ASSERT_EQ(sn->Prim_listexpr.size(), 2u);
  // The operand must be the variable's own slot, not a copy of its value, so the call sees the
  // database that is current when it runs.
  EXPECT_EQ(sn->Prim_listexpr[0]->Prim_dataslot, f.var_slot("_@current_db_id"));
  // Having no text of its own, the inserted operand carries the position of the call.
  EXPECT_EQ(sn->Prim_listexpr[0]->Tok_batch_line.Pos, sn->Tok_batch_line.Pos);
  // The literal 5 is an INT and the lookup takes a BIGINT; with folding off the conversion remains
  // visible as a cast node.
  EXPECT_TRUE(sn->Prim_listexpr[1]->Is(ast::TOK_PRIM_CAST));
  EXPECT_EQ(Type_text(sn->Prim_listexpr[1]->Prim_dataslot), "BIGINT");

  auto [uid, err2] = f.decorate("USER_ID('u')", false);
  ASSERT_EQ(err2, nullptr);
  ASSERT_EQ(uid->Prim_listexpr.size(), 2u);
  EXPECT_EQ(uid->Prim_listexpr[0]->Prim_dataslot, f.var_slot("_@current_db_id"));
  // The written name moves to second place, behind the database id, and keeps its text type.
  EXPECT_EQ(uid->Prim_listexpr[1]->Prim_dataslot->Datatype(), quarn::VARCHAR);

  // OBJECT_ID: database and schema names in front, "U" as the default type.
  auto [o1, e1] = f.decorate("OBJECT_ID('t')", false);
  auto [o2, e2] = f.decorate("OBJECT_ID('t', 'U')", false);
  ASSERT_EQ(e1, nullptr);
  ASSERT_EQ(e2, nullptr);
  // The order is database name, schema name, object name, object type; the last is filled in when
  // the call leaves it out.
  ASSERT_EQ(o1->Prim_listexpr.size(), 4u);
  EXPECT_EQ(o1->Prim_listexpr[0]->Prim_dataslot, f.var_slot("_@current_db_name"));
  EXPECT_EQ(o1->Prim_listexpr[1]->Prim_dataslot, f.var_slot("_@current_schema_name"));
  EXPECT_EQ(o1->Prim_listexpr[3]->Prim_dataslot->String(), "VARCHAR(1): 'U'");
  // Writing the default out must change nothing: both calls decorate to equivalent trees.
  EXPECT_TRUE(deco::Compare_tok_trees(o1, o2));
  auto [o3, e3] = f.decorate("OBJECT_ID('t', 5)", false);
  ASSERT_EQ(e3, nullptr);
  // An integer given as the object type becomes text of length 11, enough for the longest INT,
  // -2147483648, with its sign and ten digits.
  EXPECT_EQ(Type_text(o3->Prim_listexpr[3]->Prim_dataslot), "VARCHAR(11)");

  // An unknown session variable is the walk's error, not a crash.
  Deco_fixture bare;
  // This fixture lacks the session variables. The failing call sits under a +, so its error must
  // also pass up through the enclosing expression.
  auto [b, eb] = bare.decorate("DB_NAME(1) + SCHEMA_NAME(1)", false);
  ASSERT_NE(eb, nullptr);
  // The message names the inserted variable, although the expression's text never mentions it.
  EXPECT_EQ(eb->Error_short(), "Syntax error. Variable _@current_db_id not declared.");
}

// The setters of SET DATEFIRST and SET DATEFORMAT, as the statement parser
// builds them.
TEST(SessionFunctionTyping, LanguageSetters) {
  Sysfunc_fixture f;
  // A lambda, so that each setter tree gets a variable node of its own instead of sharing one.
  auto lang = [&] { return f.d->Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE); };
  Token_primary* first = f.d->Create_TOK_PRIM_SYSFUNC_FIRSTDAYOFWEEK_SYSLANGUAGE(lang(), f.d->Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(1));
  // The tree was built by hand, so the typing walk is called directly; the code, type and
  // collation checked next are its results.
  ASSERT_EQ(f.d->Wacf_expression(first), nullptr);
  EXPECT_EQ(first->Prim_instruction_code, 43);
  EXPECT_EQ(first->Prim_dataslot->Datatype(), quarn::SYSLANGUAGE);
  // The result is a language value, not text, so it must carry no collation.
  EXPECT_TRUE(first->Prim_collation.empty());
  Expect_runnable(first, "firstdayofweek");
  f.run(first);
  // The printed language is searched for the new first day as a separate field; the surrounding
  // commas keep a 1 inside another number from matching.
  EXPECT_NE(first->Prim_dataslot->String().find(", 1, "), std::string::npos) << first->Prim_dataslot->String();

  Token_primary* dmy = f.d->Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE(lang(), f.d->Create_TOK_PRIM_LITERAL_STRING("ymd"));
  ASSERT_EQ(f.d->Wacf_expression(dmy), nullptr);
  EXPECT_EQ(dmy->Prim_instruction_code, 44);
  Expect_runnable(dmy, "dmy");
  f.run(dmy);
  // The order was given in lower case and must come out as YMD in the printed language.
  EXPECT_NE(dmy->Prim_dataslot->String().find("YMD"), std::string::npos) << dmy->Prim_dataslot->String();

  Token_primary* bad = f.d->Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE(lang(), f.d->Create_TOK_PRIM_LITERAL_STRING("ymd"));
  // Dropping the second operand after construction yields a call with one argument, which the
  // typing must report as a count error like that of a parsed call.
  bad->Prim_listexpr.pop_back();
  Err err = f.d->Wacf_expression(bad);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error_short(), "Syntax error. Function \"dmy\" must have 2 arguments.");
}

TEST(SessionFunctionTyping, RunByTheMachine) {
  // Rows with folded set must become constants and agree with the run-time value. For the rest,
  // Value_of runs both copies and returns the value of the unfolded one, without comparing the
  // two. Equal bounds make a random call predictable: RANDOM_INT(5, 5) can yield nothing but 5.
  struct {
    const char* text;
    const char* value;
    bool folded;
  } cases[] = {
      {"@@VERSION", "VARCHAR(5): '0.7.1'", true},
      {"@@ERROR", "INT: 0", true},
      {"@@TRANCOUNT", "INT: 0", false},
      {"@@LANGUAGE", "VARCHAR(12): 'en-US'", false},
      {"@@DATEFORMAT", "VARCHAR(3): 'MDY'", false},
      {"@@DATEFIRST", "INT: 7", false},
      {"RANDOM_INT(5, 5)", "INT: 5", false},
      {"RANDOM_BIGINT(-3, -3)", "BIGINT: -3", false},
      {"RANDOM_DATE(DATEFROMPARTS(2020, 1, 1), DATEFROMPARTS(2020, 1, 1))", "DATE: 2020-01-01", false},
  };
  for (auto& c : cases) EXPECT_EQ(Value_of(c.text, c.folded), c.value) << c.text;

  // Random shapes: the length and the digits the typing declared.
  Sysfunc_fixture f;
  auto [v, err] = f.decorate("RANDOM_VARCHAR(4, 6)");
  ASSERT_EQ(err, nullptr);
  // Constant arguments do not make the call constant: with folding on it still gets a temporary
  // slot.
  EXPECT_EQ(v->Prim_dataslot->Kind(), quarn::KIND_TMP);
  f.run(v);
  const auto* text = static_cast<const data::VARCHAR*>(v->Prim_dataslot);
  ASSERT_TRUE(text->Has_value());
  // Both limits are inclusive, so lengths 4, 5 and 6 pass.
  EXPECT_GE(text->data_val.size(), 4u);
  EXPECT_LE(text->data_val.size(), 6u);
  auto [n, err2] = f.decorate("RANDOM_NUMERIC(5, 2)");
  ASSERT_EQ(err2, nullptr);
  f.run(n);
  EXPECT_TRUE(static_cast<const data::NUMERIC*>(n->Prim_dataslot)->Has_value()) << n->Prim_dataslot->String();
  // Searching backwards from position 0 can match nowhere but at the start, so this tests the
  // prefix: the type is fixed while the digits after it vary.
  EXPECT_EQ(n->Prim_dataslot->String().rfind("NUMERIC(5, 2): ", 0), 0u) << n->Prim_dataslot->String();
}

}  // namespace
