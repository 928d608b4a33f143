// Batches of session statements run through the whole road: parse, lock,
// decorate, emit, check, run.  Each case gives the batch, what it sends
// (PRINT lines, messages), its error with line and position, and its
// return code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

// Rows are filled in field order and may stop early: the defaults stand for a batch that succeeds,
// returns 0 and leaves its session open. In these tables a batch that fails returns -1.
struct Batch_case {
  const char* name;
  const char* text;
  std::vector<std::string> output;
  std::string error = "";  // Error_text(): "<id> <text> @line:pos"
  int64_t return_code = 0;
  // True for errors found before the batch runs, such as an undeclared variable, and for USE of an
  // unknown database; a run-time error such as 1/0 leaves the session open.
  bool session_ends = false;
};

// Compares all four results with EXPECT, so that one mismatch does not hide the others. The
// session is the caller's, and what the batch changes in it stays.
void Expect_case(Batch_session& s, const Batch_case& c) {
  SCOPED_TRACE(c.name);
  Batch_result r = s.Run(c.text);
  // Checked for failing batches too: a run-time error keeps the lines sent before it, while an
  // error found before the run must come with none.
  EXPECT_EQ(r.Output, c.output) << c.text;
  EXPECT_EQ(r.Error_text(), c.error) << c.text;
  EXPECT_EQ(r.Return_code, c.return_code) << c.text;
  EXPECT_EQ(r.Session_ended, c.session_ends) << c.text;
}

// Each case on a fresh session, so that a case that ends its session does
// not disturb the next.
void Run_cases(const std::vector<Batch_case>& cases) {
  for (const Batch_case& c : cases) {
    Batch_session s;
    Expect_case(s, c);
  }
}

// What is printed shows which statements ran. In break_and_continue @i goes from 1 to 6: CONTINUE
// skips 2 and 4, and 6 meets BREAK before its PRINT, which leaves 1, 3 and 5. A NULL condition
// counts as not true. RETURN ends the batch even inside a loop: at @i = 2 it gives 2 * 10 = 20,
// and the PRINT behind the loop is not reached.
TEST(Batch, Control_flow) {
  // Positions count from 1. RETURN of 3000000000 fails at 1:33, where the word RETURN starts, and
  // RETURN 1/0 likewise reports 1:1, not the division sign. A DECLARE without a value sets its
  // variable to NULL on each pass of a loop, so the 5 assigned in the first pass is gone in the
  // second.
  Run_cases({
      {"while_if_else",
       "DECLARE @i INT = 0;\nWHILE @i < 3\nBEGIN\n  SET @i = @i + 1;\n  IF @i = 2 PRINT 'two' ELSE PRINT @i;\nEND\n"
       "PRINT 'done', @i;\n",
       {"PRINT 1", "PRINT two", "PRINT 3", "PRINT done 3"}},
      {"break_and_continue",
       "DECLARE @i INT = 0; WHILE 1=1 BEGIN SET @i += 1; IF @i > 5 BREAK; IF @i % 2 = 0 CONTINUE; PRINT @i; END",
       {"PRINT 1", "PRINT 3", "PRINT 5"}},
      {"nested_loops_break_inner_only",
       "DECLARE @i INT = 0, @j INT;\nWHILE @i < 2 BEGIN\n SET @i += 1; SET @j = 0;\n"
       " WHILE 1 = 1 BEGIN SET @j += 1; IF @j = 3 BREAK; END\n PRINT @i, @j;\nEND",
       {"PRINT 1 3", "PRINT 2 3"}},
      {"if_null_takes_else", "IF NULL = 1 PRINT 'then' ELSE PRINT 'else';", {"PRINT else"}},
      {"if_null_without_else", "IF NULL = 1 PRINT 'then'; PRINT 'after';", {"PRINT after"}},
      {"while_null_never_runs", "WHILE NULL = 1 PRINT 'x'; PRINT 'after';", {"PRINT after"}},
      {"if_constant_condition", "IF 1 = 1 PRINT 'yes' ELSE PRINT 'no';", {"PRINT yes"}},
      {"goto_backwards_loops",
       "DECLARE @i INT = 0;\nlab:\nSET @i = @i + 1;\nIF @i < 3 GOTO lab;\nPRINT @i;",
       {"PRINT 3"}},
      {"goto_forwards_skips", "PRINT 'a'; GOTO skip; PRINT 'never'; skip: PRINT 'b';", {"PRINT a", "PRINT b"}},
      {"statements_after_break_never_run",
       "DECLARE @i INT = 0; WHILE @i < 5 BEGIN SET @i += 1; BREAK; PRINT 'never'; END PRINT @i;", {"PRINT 1"}},
      {"return_value_ends_batch", "PRINT 'a'; RETURN 5; PRINT 'never';", {"PRINT a"}, "", 5},
      {"return_inside_loop_ends_whole_batch",
       "DECLARE @i INT = 0; WHILE @i < 3 BEGIN SET @i += 1; IF @i = 2 RETURN @i * 10; END PRINT 'no';", {}, "",
       20},
      {"return_null_is_zero", "DECLARE @r BIGINT = NULL; RETURN @r;", {}, "", 0},
      {"return_bigint_cast_to_int", "DECLARE @r BIGINT = 7; RETURN @r;", {}, "", 7},
      {"exit_without_value", "PRINT 'a';\nEXIT\nPRINT 'b';", {"PRINT a"}, "", 0},
      {"return_overflowing_int_fails_at_run_time", "DECLARE @r BIGINT = 3000000000; RETURN @r;", {},
       "1066 Conversion error. BIGINT 3000000000 cannot be cast into INT. @1:33", -1},
      {"return_of_a_division_by_zero", "RETURN 1/0;", {}, "1053 Arithmetic error. INT division by 0. @1:1", -1},
      {"empty_batch", "", {}},
      {"declare_only", "DECLARE @a INT, @b VARCHAR(3);", {}},
      {"declare_in_loop_resets_each_pass",
       "DECLARE @i INT = 0; WHILE @i < 2 BEGIN SET @i += 1; DECLARE @j INT; PRINT @j; SET @j = 5; END",
       {"PRINT NULL", "PRINT NULL"}},
  });
}

// An error found during decoration keeps the whole batch from running: in
// nothing_runs_after_a_decoration_error even the valid PRINT 'a' sends nothing, and the session
// ends. A run-time error, such as 1/0 in a second PRINT, keeps the 'a' already sent and the
// session open.
TEST(Batch, Variables_and_decoration_errors) {
  // A run-time error points at the part that failed: in PRINT 1/0 the division sign is at position
  // 8, and in DECLARE @v VARCHAR(5) = 12345678 the value starts at 25. PARSEONLY and NOEXEC
  // already hold for the rest of their own batch.
  Run_cases({
      {"compound_assignment", "DECLARE @s VARCHAR(10) = 'ab'; SET @s += 'cd'; DECLARE @i INT = 5; SET @i *= 3; PRINT @s, @i;",
       {"PRINT abcd 15"}},
      {"int_assigned_to_varchar", "DECLARE @v VARCHAR(5); SET @v = 123; PRINT @v;", {"PRINT 123"}},
      {"too_long_for_varchar_at_run_time", "DECLARE @v VARCHAR(5) = 12345678; PRINT 'never';", {},
       "1055 Conversion error. INT 12345678 cannot be cast into CHAR or VARCHAR(5). @1:25", -1},
      {"typeof_black_box",
       "PRINT TYPEOF(1 + 2.5), TYPEOF('ab' + 'cd'), '5' + 3, -CAST(255 AS TINYINT), "
       "TYPEOF(-CAST(255 AS TINYINT));",
       {"PRINT NUMERIC(12, 1) VARCHAR(4) 8 -255 SMALLINT"}},
      {"typeof_numeric_division", "PRINT TYPEOF(CAST(1 AS NUMERIC(10,2)) / CAST(1 AS NUMERIC(5,3)));",
       {"PRINT NUMERIC(17, 6)"}},
      {"print_of_several_types",
       "PRINT CAST(1.5 AS FLOAT), CAST(2.25 AS NUMERIC(5,2)), 0x0aff, CAST(1 AS BIT), NULL;",
       {"PRINT 1.5 2.25 0x0AFF 1 NULL"}},
      {"undeclared_variable", "PRINT @undeclared;", {},
       "1207 Syntax error. Variable @undeclared not declared. @1:7", -1, true},
      {"use_before_declare", "SET @a = 1; DECLARE @a INT;", {},
       "1207 Syntax error. Variable @a not declared. @1:8", -1, true},
      {"declared_twice", "DECLARE @a INT;\nDECLARE @a INT;", {},
       "1208 Syntax error. Variable @a already exists. @2:9", -1, true},
      {"variable_named_as_a_table_variable", "DECLARE @tv TABLE (a INT); DECLARE @tv INT;", {},
       "1357 Syntax error. Cannot declare variable \"@tv\", as a variable table with same name is also declared in "
       "the batch. @1:36",
       -1, true},
      {"parseonly_runs_nothing", "SET PARSEONLY ON; PRINT 1/0;", {}},
      {"noexec_runs_nothing", "SET NOEXEC ON; PRINT 'x';", {}},
      {"if_of_an_integer", "IF 1 PRINT 'x';", {}, "1213 Syntax error. BOOLEAN value expected. @1:4", -1, true},
      {"while_of_a_text", "WHILE 'a' PRINT 'x';", {}, "1213 Syntax error. BOOLEAN value expected. @1:7", -1,
       true},
      {"goto_unknown_label", "PRINT 'a';\nGOTO nowhere;", {},
       "1214 Syntax error. Label \"nowhere\" not found. @2:1", -1, true},
      {"nothing_runs_after_a_decoration_error", "PRINT 'a'; PRINT 1 + 'x' + @nope;", {},
       "1207 Syntax error. Variable @nope not declared. @1:28", -1, true},
      {"division_by_zero_at_run_time_keeps_its_position", "PRINT 'a'\nPRINT 1/0, 'b';", {"PRINT a"},
       "1053 Arithmetic error. INT division by 0. @2:8", -1},
      {"folded_error_raised_where_the_statement_uses_it",
       "DECLARE @x INT;\nSET @x = 1/0;\nPRINT 'never';", {}, "1053 Arithmetic error. INT division by 0. @2:11",
       -1},
      {"print_of_dates_and_times",
       "DECLARE @d DATE = '2020-01-02', @t TIME = '13:14:15.5', @dt DATETIME = '1999-12-31 23:59:59';\n"
       "PRINT @d, @t, @dt;",
       {"PRINT 2020-01-02 13:14:15.5 1999-12-31 23:59:59"}},
      {"print_of_a_comparison", "PRINT 1 = 1, NULL = 1;", {"PRINT true NULL"}},
  });
}

// A THROW number under 50000 is refused at two stages: the constant 49999 before the batch runs,
// which ends the session, the same value in a variable only at run time, which does not. A NULL
// number is refused in the same way as one that is too small.
TEST(Batch, Throw_and_asserts) {
  // _ASSERT_ERROR_ compares its second operand with the end of the error's name: DIVIDE_BY_ZERO
  // ends ERROR_SQLDATA_INT_DIVIDE_BY_ZERO, so the error is consumed and the next PRINT runs, while
  // NOPE gives 1407. _ASSERT_NULL_ reports its own 1404 for 1/0 in place of 1053.
  Run_cases({
      {"throw_user_error_keeps_text_literal", "THROW 50001, 'oops %d %s', 3;", {}, "50001 oops %d %s @1:1", -1},
      {"throw_message_cast_to_varchar", "THROW 50000, 123, 1;", {}, "50000 123 @1:1", -1},
      {"throw_bigint_number", "DECLARE @b BIGINT = 60000; THROW @b, 'big', 4;", {}, "60000 big @1:28", -1},
      {"throw_null_message", "THROW 50000, NULL, NULL;", {}, "50000 THROW() error: message is NULL. @1:1", -1},
      {"throw_constant_number_too_small", "THROW 49999, 'x', 1;", {},
       "1409 THROW() error: error number must be >= 50000 @1:19", -1, true},
      {"throw_variable_number_too_small_at_run_time", "DECLARE @n INT = 49999; THROW @n, 'x', 2;", {},
       "1409 THROW() error: error number must be >= 50000 @1:25", -1},
      {"throw_null_number", "DECLARE @n INT = NULL; THROW @n, 'x', 2;", {},
       "1409 THROW() error: error number must be >= 50000 @1:24", -1},
      {"throw_operand_error_first", "THROW 1/0, 'x', 1;", {}, "1053 Arithmetic error. INT division by 0. @1:8",
       -1},
      {"assert_passes_then_fails", "_ASSERT_(1 = 1); PRINT 'ok'; _ASSERT_(1 = 2); PRINT 'never';", {"PRINT ok"},
       "1403 _ASSERT_() failed. @1:30", -1},
      {"assert_of_null_fails", "DECLARE @b BIT; _ASSERT_(@b = 1);", {}, "1403 _ASSERT_() failed. @1:17", -1},
      {"assert_of_integer_refused", "_ASSERT_(1);", {}, "1213 Syntax error. BOOLEAN value expected. @1:10", -1,
       true},
      {"assert_null", "_ASSERT_NULL_(NULL); PRINT 'ok'; _ASSERT_NULL_(1);", {"PRINT ok"},
       "1404 _ASSERT_NULL_() failed. @1:34", -1},
      {"assert_null_of_an_error_hides_the_error", "_ASSERT_NULL_(1/0);", {},
       "1404 _ASSERT_NULL_() failed. @1:1", -1},
      {"assert_error_matching_suffix_consumes_it", "_ASSERT_ERROR_(1/0, 'DIVIDE_BY_ZERO'); PRINT 'ok';",
       {"PRINT ok"}},
      {"assert_error_empty_suffix_matches_any", "_ASSERT_ERROR_(1/0, ''); PRINT 'ok';", {"PRINT ok"}},
      {"assert_error_without_error", "_ASSERT_ERROR_(1, 'X');", {},
       "1406 _ASSERT_ERROR_() failed: expression did not return an error @1:1", -1},
      {"assert_error_other_name", "_ASSERT_ERROR_(1/0, 'NOPE');", {},
       "1407 _ASSERT_ERROR_() failed: got 'ERROR_SQLDATA_INT_DIVIDE_BY_ZERO', expected '...NOPE'. @1:1", -1},
      {"assert_error_null_suffix", "DECLARE @s VARCHAR(5); _ASSERT_ERROR_(1/0, @s);", {},
       "1405 _ASSERT_ERROR_() failed: suffix string is error or NULL @1:24", -1},
      {"assert_error_numeric_suffix_refused", "_ASSERT_ERROR_(1/0, 5);", {},
       "1253 Syntax error. VARCHAR expected. @1:21", -1, true},
  });
}

// USE and SET act within their own batch: DB_NAME() in the statement after USE already gives the
// new database.
TEST(Batch, Use_and_options) {
  Run_cases({
      {"use_trashdb", "USE trashdb; PRINT DB_NAME();", {"PRINT trashdb"}},
      {"use_unknown_database_ends_session", "USE nodb; PRINT 'never';", {},
       "1420 Master db: database name \"nodb\" does not exist. @1:1", -1, true},
      {"nocount_then_print", "SET NOCOUNT ON; PRINT 'n'; SET NOCOUNT OFF;", {"PRINT n"}},
      {"quoted_identifier_off_makes_double_quotes_text", "SET QUOTED_IDENTIFIER OFF; PRINT \"dq\";",
       {"PRINT dq"}},
  });
}

// One session serves all the batches, since the test is about what outlives a batch. Each batch
// builds on the state the ones before it left, so their order matters.
TEST(Batch, Session_carries_database_and_transaction_across_batches) {
  Batch_session s;
  EXPECT_EQ(s.Run("USE trashdb;").Error_text(), "");
  EXPECT_EQ(s.Current_database(), "trashdb");
  Batch_result r = s.Run("PRINT DB_NAME();");
  EXPECT_EQ(r.Prints(), std::vector<std::string>{"trashdb"});

  r = s.Run("BEGIN TRAN; PRINT 'in';");
  EXPECT_EQ(r.Error_text(), "");
  // The batch ended without a COMMIT, yet its transaction stays open, and the next BEGIN takes the
  // depth to 2.
  EXPECT_EQ(s.Ctx().Ctx_trancount, 1);
  r = s.Run("BEGIN TRANSACTION;");
  EXPECT_EQ(s.Ctx().Ctx_trancount, 2);
  // An error abandons the open transaction.
  r = s.Run("PRINT 1/0;");
  EXPECT_EQ(r.Error_text(), "1053 Arithmetic error. INT division by 0. @1:8");
  EXPECT_FALSE(r.Session_ended);
  // From 2 to 0 in one step: the error drops every level, not just the innermost.
  EXPECT_EQ(s.Ctx().Ctx_trancount, 0);
}

// A session makes its batches one after another on one thread, each in the
// memory the one before left (the decorator, the node arena's chunks): what
// one batch declared, named or failed on is not seen by the next.
TEST(Batch, Batch_after_batch_in_one_session_starts_afresh) {
  // An optional, so that a session ended by an error can be replaced in the loop below while the
  // steps keep their order.
  std::optional<Batch_session> s;
  s.emplace();
  // Bigger than the chunks the arena keeps for the next batch.
  std::string big = "DECLARE @n INT = 0;\n";
  // Each pass adds 17 characters, about 51,000 in all. Run in full, the statements bring @n to
  // 3000, so a lost or repeated one shows in the printed number.
  for (int i = 0; i < 3000; ++i) big += "SET @n = @n + 1;\n";
  big += "PRINT @n;";
  const std::string who = "PRINT SUSER_NAME(), SUSER_ID(), DB_NAME(), SCHEMA_NAME(), USER_NAME();";
  struct Step {
    std::string text;
    std::vector<std::string> prints;
    std::string error = "";
  };
  // The order carries the test. @a returns with another type, which would fail as declared twice
  // if the first batch's variables were still known. PRINT @n comes straight after the big batch,
  // whose @n it must not see. afreshdb is created before USE names it, and stays the current
  // database up to the last step.
  const std::vector<Step> steps = {
      {"DECLARE @a INT = 1; PRINT @a;", {"1"}},
      {"DECLARE @a VARCHAR(3) = 'x'; PRINT @a;", {"x"}},
      {big, {"3000"}},
      {"PRINT @n;", {}, "1207 Syntax error. Variable @n not declared. @1:7"},
      {"DECLARE @a INT; DECLARE @b INT; PRINT 'ok';", {"ok"}},
      {who, {"sa 1000 trashdb dbo dbo"}},
      {"CREATE DATABASE afreshdb;", {}},
      {"USE afreshdb;", {}},
      {who, {"sa 1000 afreshdb dbo dbo"}},
      {big, {"3000"}},
      {"DECLARE @a INT = 2; PRINT @a, DB_NAME();", {"2 afreshdb"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    Batch_result r = s->Run(steps[i].text);
    EXPECT_EQ(r.Error_text(), steps[i].error);
    EXPECT_EQ(r.Prints(), steps[i].prints);
    // The undeclared @n ends its session, so the later steps need a new one; that one starts in
    // trashdb, as the next step shows.
    if (r.Session_ended) s.emplace();
  }
}

// Each COMMIT takes off one level, so two of them bring @@TRANCOUNT from 2 to 0, while a single
// ROLLBACK takes it from 3 to 0. With no transaction open both fail, but the session goes on.
TEST(Batch, Transactions_and_session_options) {
  const std::vector<Batch_case> cases = {
      {"trancount_two_then_zero",
       "BEGIN TRAN; BEGIN TRAN; PRINT @@TRANCOUNT; COMMIT; COMMIT; PRINT @@TRANCOUNT;",
       {"PRINT 2", "PRINT 0"}},
      {"lone_commit", "COMMIT;", {}, "1505 COMMIT TRANSACTION failed: no corresponding BEGIN TRAN. @1:1", -1},
      {"lone_rollback", "ROLLBACK;", {}, "1506 ROLLBACK TRANSACTION failed: no corresponding BEGIN TRAN. @1:1", -1},
      {"rollback_from_depth_three",
       "BEGIN TRAN; BEGIN TRAN; BEGIN TRAN; ROLLBACK; PRINT @@TRANCOUNT;", {"PRINT 0"}},
      {"rowcount_zero_after_begin", "BEGIN TRAN; PRINT @@ROWCOUNT; ROLLBACK;", {"PRINT 0"}},
      {"sleep_a_microsecond", "SLEEP 0.000001; PRINT 'woke';", {"PRINT woke"}},
      {"set_datefirst", "SET DATEFIRST 1; PRINT @@DATEFIRST;", {"PRINT 1"}},
      {"alter_server_parameter_note", "ALTER SERVER PARAMETER SET server_lock_timeout_ticks_count = 100;",
       {"MESSAGE NOTE: the new value of parameter \"server_lock_timeout_ticks_count\" will take effect only after "
        "the database server is restarted."}},
  };
  for (const Batch_case& c : cases) {
    // A new session for each row, so that an option such as DATEFIRST does not reach the next one.
    Batch_session s;
    Expect_case(s, c);
  }
}

}  // namespace

namespace {

// Folding computes a constant while the batch compiles with the machine's
// own instruction: the batch sends the same values, and the same errors at
// the same line and position, as when everything is computed at run time.
TEST(Batch, Folded_values_equal_run_time_values) {
  // Each expression stands behind "PRINT " on the second line of the batch, so it starts at
  // position 7: the sign of 1/0 is at 2:8, and the plus of 2147483647 + 1, after ten digits and a
  // blank, at 2:18.
  struct Case {
    const char* expr;
    const char* expected;  // the PRINT line, or the error text
  } cases[] = {
      {"7 / 2, 7 % 3, -7 / 2, 7.0 / 2", "PRINT 3 1 -3 3.500000"},
      {"1 + 2.5, '5' + 3, 'ab' + 'cd', 1 + 0x01", "PRINT 3.5 8 abcd 2"},
      {"-CAST(255 AS TINYINT), CAST(1 AS NUMERIC(3,0)) * 1000", "PRINT -255 1000"},
      {"'abc' + NULL, ISNULL(NULL, 3), COALESCE(NULL, NULL, 5)", "PRINT NULL 3 5"},
      {"CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END, 'A' = 'a', 'A' = 'a' COLLATE en_cs_as", "PRINT b true false"},
      {"TYPEOF(1 + 2.5), TYPEOF(CAST(1 AS NUMERIC(10,2)) / CAST(1 AS NUMERIC(5,3)))",
       "PRINT NUMERIC(12, 1) NUMERIC(17, 6)"},
      {"1/0", "1053 Arithmetic error. INT division by 0. @2:8"},
      {"'x', 10 / 0.0", "1076 Arithmetic error. NUMERIC division by zero. @2:15"},
      {"2147483647 + 1", "1052 Arithmetic error. INT overflow. @2:18"},
      {"CAST(255 AS TINYINT) + CAST(1 AS TINYINT)", "1043 Arithmetic error. TINYINT overflow. @2:28"},
      {"1e308 * 10", "1093 Arithmetic error. FLOAT is Infinite. @2:13"},
      {"'a' - 1", "1027 Conversion error. VARCHAR 'a' cannot be cast into INT, invalid string. @2:7"},
      {"CAST('2020-02-30' AS DATE)", "1033 Conversion error. VARCHAR CONVERT to DATE failed for '2020-02-30'. @2:7"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("PRINT 'first';\nPRINT ") + c.expr + ";";
    std::string seen[2];
    // The first pass folds constants and the second does not, so seen[0] holds the folded result
    // and seen[1] the one computed at run time.
    for (int no_cf = 0; no_cf < 2; no_cf++) {
      Batch_session s;
      s.No_constant_folding = no_cf != 0;
      Batch_result r = s.Run(text);
      ASSERT_FALSE(r.Output.empty()) << text;
      // A constant that fails while it is folded must not stop the batch early: the statement
      // before it still has to print.
      EXPECT_EQ(r.Output[0], "PRINT first") << text;
      // An error counts before any output. With neither an error nor a second line the text is
      // empty, which fails the comparison below without reading past the end.
      seen[no_cf] = r.Error ? r.Error_text() : (r.Output.size() > 1 ? r.Output[1] : "");
      EXPECT_FALSE(r.Session_ended) << text;
    }
    EXPECT_EQ(seen[0], c.expected) << c.expr;
    // Equality alone would pass if both ways gave the same wrong value, hence the check against
    // expected as well.
    EXPECT_EQ(seen[0], seen[1]) << c.expr;
  }
}

// These errors follow from types and constants alone, so they come before the run and end the
// session. The position is that of a part, not of the statement: the operand 0x01 at 12, the plus
// of 1 + 1 at 9, and for THROW the last argument, at 15.
TEST(Batch, Decoration_errors) {
  Run_cases({
      {"illegal_operand", "PRINT -'a';", {}, "1202 Syntax error. Operator with illegal operand. @1:7", -1, true},
      {"illegal_cast", "PRINT CAST(0x01 AS DATE);", {}, "1206 Syntax error. Illegal CAST from VARBINARY to DATE. @1:12",
       -1, true},
      {"boolean_expected", "WHILE 1 + 1 PRINT 1;", {}, "1213 Syntax error. BOOLEAN value expected. @1:9", -1, true},
      {"throw_number", "THROW 1, 'x', 1;", {}, "1409 THROW() error: error number must be >= 50000 @1:15", -1, true},
  });
}

}  // namespace
