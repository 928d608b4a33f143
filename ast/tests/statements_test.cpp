// Batch text to statement list: the dispatcher, blocks and control flow,
// DECLARE, SET and the session statements, and their syntax errors.
#include <gtest/gtest.h>

#include "ast/tests/statement_print.h"
#include "lk/registration.h"

namespace ast_test {
namespace {

// Parses batches of statements and compares the printed list, or the printed error, with an
// expected string. The table tests go through Run_cases, where each text gets a fresh parser, so
// no option, label or default database carries over from one case to the next. Tests of limits
// build their text in loops and check both sides of the bound where it matters. The last group
// creates its own parser, calls Parse_batch on it and then reads nodes, options or the lock
// registration, which needs that parser to stay in scope.
struct Case {
  const char* text;
  const char* want;
};

void Run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Parse_batch(c.text), c.want) << c.text;
}

// Empty statements and BEGIN..END leave no node: a block's statements are spliced into the
// surrounding chain. One source statement can also give several nodes, such as DECLARE with its
// SET, or COMMIT, ROLLBACK and SLEEP with their clock refresh; BEGIN TRAN adds none.
TEST(Statements, BatchStructure) {
  // ELSE binds to the nearest IF, and one semicolon may stand before it. RETURN takes an
  // expression if one follows, but a statement keyword such as PRINT starts the next statement and
  // the value becomes 0. EXIT yields the same node as RETURN and takes its value in parentheses.
  Run_cases({
      {"", ""},
      {";;;", ""},
      {";PRINT 1;;PRINT 2 PRINT 3;", "PRINT(1); PRINT(2); PRINT(3)"},
      {"DECLARE @a INT SET @a = 1", "DECL @a:INT; SET @a=null; SET @a=1"},
      {"COMMIT; ROLLBACK TRAN; SLEEP 0.5", "COMMIT; ~; ROLLBACK; ~; SLEEP 0.5; ~"},
      {"begin tran Begin Transaction COMMIT TRANSACTION", "BEGIN TRAN; BEGIN TRAN; COMMIT; ~"},
      {"BEGIN BEGIN PRINT 1 END PRINT 2 END", "PRINT(1); PRINT(2)"},
      {"BEGIN ; PRINT 1 ;; END;", "PRINT(1)"},
      {"IF 1=1 BEGIN PRINT 1 COMMIT END", "IF COMP_EQUAL(1, 1) {PRINT(1); COMMIT; ~}"},
      {"IF 1=1 PRINT 1; ELSE PRINT 2", "IF COMP_EQUAL(1, 1) {PRINT(1)} ELSE {PRINT(2)}"},
      {"IF @a=1 IF @b=2 PRINT 1 ELSE PRINT 2",
       "IF COMP_EQUAL(@a, 1) {IF COMP_EQUAL(@b, 2) {PRINT(1)} ELSE {PRINT(2)}}"},
      {"WHILE @i < 3 BEGIN SET @i += 1 IF @i = 2 BREAK CONTINUE END",
       "WHILE COMP_LESS(@i, 3) {SET @i=PLUS(@i, 1); IF COMP_EQUAL(@i, 2) {BREAK}; CONTINUE}"},
      {"WHILE 1=1 DECLARE @x INT = 5", "WHILE COMP_EQUAL(1, 1) {DECL @x:INT; SET @x=5}"},
      {"GOTO lbl PRINT 1 Lbl : PRINT 2", "GOTO lbl; PRINT(1); lbl:; PRINT(2)"},
      {"IF 1=1 l1: ELSE l2:", "IF COMP_EQUAL(1, 1) {l1:} ELSE {l2:}"},
      {"BEGIN RETURN END", "RETURN 0"},
      {"RETURN -1", "RETURN -1"},
      {"RETURN @v", "RETURN @v"},
      {"RETURN (1)", "RETURN 1"},
      {"RETURN ABS(-1)", "RETURN abs(-1)"},
      {"RETURN; PRINT 1", "RETURN 0; PRINT(1)"},
      {"RETURN PRINT 1", "RETURN 0; PRINT(1)"},
      {"EXIT", "RETURN 0"},
      {"EXIT()", "RETURN 0"},
      {"EXIT(0)", "RETURN 0"},
      {"EXIT(5)", "RETURN 5"},
      {"PRINT 1\nEXIT(2)", "PRINT(1); RETURN 2"},
  });
}

// DECLARE without a value still assigns null. Compound operators are rewritten as a plain
// assignment, so "SET @a += 1" becomes @a = PLUS(@a, 1). LANGUAGE, DATEFIRST and DATEFORMAT have
// no node of their own: each becomes an assignment to _@current_language, the last two computed
// from its present value. A literal language name is resolved during the parse, english to
// 'en-us', while a variable is left as it is.
TEST(Statements, DeclareAndSet) {
  Run_cases({
      {"DECLARE @a INT", "DECL @a:INT; SET @a=null"},
      {"DECLARE @a AS INT = 5, @b VARCHAR(10)", "DECL @a:INT; SET @a=5; DECL @b:VARCHAR(10); SET @b=null"},
      {"DECLARE @s VARCHAR", "DECL @s:VARCHAR(1)"
                             "; SET @s=null"},
      {"SET @a = 1", "SET @a=1"},
      {"SET @a += 1 SET @a -= 2 SET @a *= 3 SET @a /= 4",
       "SET @a=PLUS(@a, 1); SET @a=MINUS(@a, 2); SET @a=MULT(@a, 3); SET @a=DIV(@a, 4)"},
      {"SET @a %= 1 SET @a &= 2 SET @a |= 3 SET @a ^= 4",
       "SET @a=MOD(@a, 1); SET @a=BIT_AND(@a, 2); SET @a=BIT_OR(@a, 3); SET @a=BIT_XOR(@a, 4)"},
      {"SET LANGUAGE english", "SET _@current_language='en-us'"},
      {"SET LANGUAGE @l", "SET _@current_language=@l"},
      {"SET DATEFIRST 7", "SET _@current_language=firstdayofweek(_@current_language, 7)"},
      {"SET DATEFIRST @d", "SET _@current_language=firstdayofweek(_@current_language, @d)"},
      {"SET DATEFORMAT dmy", "SET _@current_language=dmy(_@current_language, 'dmy')"},
      {"SET DATEFORMAT 'ymd'", "SET _@current_language=dmy(_@current_language, 'ymd')"},
      {"set NoCount on SET NOCOUNT OFF", "NOCOUNT ON; NOCOUNT OFF"},
      {"SET PARSEONLY ON", "OPTION"},
  });
}

TEST(Statements, SessionStatements) {
  // SLEEP accepts 600, the upper bound, and 0. Arguments of THROW and PRINT are kept as
  // expressions, so the format marks in the message stay unexpanded.
  Run_cases({
      {"USE Db2", "USE db2"},
      {"THROW 50000, 'x %s %d', 1", "THROW(50000, 'x %s %d', 16, 1)"},
      {"PRINT 1, 'a', @b", "PRINT(1, 'a', @b)"},
      {"_ASSERT_(1=1) _ASSERT_NULL_(NULL) _ASSERT_ERROR_(1/0, 'zero')",
       "ASSERT(COMP_EQUAL(1, 1)); ASSERT_NULL(null); ASSERT_ERROR(DIV(1, 0), 'zero')"},
      {"SLEEP 600 SLEEP 0", "SLEEP 600; ~; SLEEP 0; ~"},
      {"SHUTDOWN", "SHUTDOWN"},
      {"SHUTDOWN WITH NOWAIT", "SHUTDOWN NOWAIT"},
  });
}

// Known but unsupported statements give 1195, while an unknown word after CREATE gives 1192:
// PROCEDURE is recognised, PROC is not. A second semicolon ends the IF, so the ELSE after it
// dangles. Without BEGIN a loop's body is one statement, which puts the BREAK in "WHILE 1=1 PRINT
// 1 BREAK" outside the loop.
TEST(Statements, SyntaxErrors) {
  // Labels are compared without regard to case, and a duplicate is reported at the lexeme after
  // its colon: A stands at column 12 and the error at 15. EXIT is refused after even one blank,
  // whereas other statements may be indented. SLEEP 600.5 is well formed but out of range, so its
  // message is not a syntax error.
  Run_cases({
      {"END", "error 1193 @1:1: Syntax error. Dangling END without BEGIN."},
      {"PRINT 1\n  ELSE", "error 1194 @2:3: Syntax error. Dangling ELSE without IF."},
      {"IF 1=1 PRINT 1;; ELSE PRINT 2", "error 1194 @1:18: Syntax error. Dangling ELSE without IF."},
      {"FOO", "error 1192 @1:1: Syntax error. Statement expected."},
      {"lbl PRINT 1", "error 1192 @1:1: Syntax error. Statement expected."},
      {"(1)", "error 1192 @1:1: Syntax error. Statement expected."},
      {"5", "error 1192 @1:1: Syntax error. Statement expected."},
      {"CREATE PROC p", "error 1192 @1:8: Syntax error. Statement expected."},
      {"CREATE UNIQUE TABLE", "error 1192 @1:15: Syntax error. Statement expected."},
      {"ALTER SERVER foo", "error 1192 @1:14: Syntax error. Statement expected."},
      {"BULK foo", "error 1192 @1:6: Syntax error. Statement expected."},
      {"CREATE PROCEDURE p", "error 1195 @1:8: Syntax error. Statement not implemented."},
      {"CREATE VIEW v AS SELECT 1", "error 1195 @1:8: Syntax error. Statement not implemented."},
      {"DROP TRIGGER t", "error 1195 @1:6: Syntax error. Statement not implemented."},
      {"CHECKPOINT", "error 1195 @1:1: Syntax error. Statement not implemented."},
      {"UPDATE STATISTICS t", "error 1195 @1:8: Syntax error. Statement not implemented."},
      {"BEGIN PRINT 1", "error 1186 @1:14: Syntax error. END keyword is missing for BEGIN..END block."},
      {"BEGIN END", "error 1187 @1:7: Syntax error. BEGIN..END block is empty."},
      {"BEGIN ; END", "error 1187 @1:9: Syntax error. BEGIN..END block is empty."},
      {"BREAK", "error 1189 @1:1: Syntax error. BREAK statement not in loop."},
      {"WHILE 1=1 PRINT 1 BREAK", "error 1189 @1:19: Syntax error. BREAK statement not in loop."},
      {"CONTINUE", "error 1190 @1:1: Syntax error. CONTINUE statement not in loop."},
      {"GOTO 5", "error 1191 @1:6: Syntax error. GOTO must be followed by a label."},
      {"a: PRINT 1 A: PRINT 2", "error 1215 @1:15: Syntax error. Label \"a\" already exists."},
      {" EXIT", "error 1223 @1:2: Syntax error. EXIT must be at the start the line, with no blanks before."},
      {"\tEXIT", "error 1223 @1:2: Syntax error. EXIT must be at the start the line, with no blanks before."},
      {"EXIT 5", "error 1192 @1:6: Syntax error. Statement expected."},
      {"DECLARE a INT", "error 1196 @1:9: Syntax error. Variable name expected."},
      {"DECLARE @a INT,", "error 1196 @1:16: Syntax error. Variable name expected."},
      {"DECLARE @c CURSOR", "error 1197 @1:12: Syntax error. Feature not implemented yet."},
      {"DECLARE @a INT COLLATE x", "error 1200 @1:16: Syntax error. COLLATE clause not allowed here."},
      {"DECLARE @a INT += 1", "error 1192 @1:16: Syntax error. Statement expected."},
      {"SET @a 1", "error 1201 @1:8: Syntax error. Bad assignment operator."},
      {"SET FOO ON", "error 1244 @1:5: Syntax error. Valid option expected."},
      {"SET 5", "error 1192 @1:5: Syntax error. Statement expected."},
      {"SET ROWCOUNT 10", "error 1192 @1:5: Syntax error. Statement expected."},
      {"SET LANGUAGE 5", "error 1210 @1:14: Syntax error. SET LANGUAGE argument must be a language identifier, "
                         "a literal string, or a VARCHAR variable."},
      {"SET DATEFIRST -1", "error 1211 @1:15: Syntax error. SET DATEFIRST argument must be a literal integer "
                           "or an INT variable."},
      {"SET DATEFIRST 'x'", "error 1211 @1:15: Syntax error. SET DATEFIRST argument must be a literal integer "
                            "or an INT variable."},
      {"SET DATEFORMAT 1", "error 1212 @1:16: Syntax error. SET DATEFORMAT argument must be DMY, MDY, YMD, a "
                           "literal string or a VARCHAR variable."},
      {"SET NOCOUNT maybe", "error 1261 @1:13: Syntax error. ON or OFF keyword expected."},
      {"USE", "error 1254 @1:4: Syntax error. Identifier expected."},
      {"THROW 50000", "error 1251 @1:12: Syntax error. Comma expected."},
      {"BEGIN TRAN t1", "error 1192 @1:12: Syntax error. Statement expected."},
      {"SLEEP 600.5", "error 1508 @1:7: SLEEP argument must be <= 600 seconds."},
      {"SLEEP -1", "error 1260 @1:7: Syntax error. Literal float >= 0 expected."},
      {"SLEEP $1", "error 1260 @1:7: Syntax error. Literal float >= 0 expected."},
      {"SHUTDOWN WITH WAIT", "error 1266 @1:15: Syntax error. NOWAIT word is expected."},
      {"PRINT 1\nPRINT 2\n  FOO", "error 1192 @3:3: Syntax error. Statement expected."},
  });
}

TEST(Statements, SetLanguageUnknownIsAParseError) {
  // The name is looked up while parsing, so an unknown language fails the batch before anything
  // runs.
  std::string got = Parse_batch("SET LANGUAGE klingon");
  EXPECT_EQ(got.substr(0, 10), "error 1004") << got;
}

TEST(Statements, PrintTakesAtMostOneHundredExpressions) {
  std::string text = "PRINT 0";
  // The text holds the numbers 0 to 99, which is 100 expressions. Appending 100 adds the 101st.
  for (int i = 1; i < 100; i++) text += ", " + std::to_string(i);
  EXPECT_EQ(Parse_batch(text).substr(0, 8), "PRINT(0,");
  EXPECT_EQ(Parse_batch(text + ", 100").substr(0, 10), "error 1179");
}

// Ten loops nest; the eleventh is refused at the first lexeme of its body.
TEST(Statements, TenNestedLoopsAtMost) {
  std::string ten;
  for (int i = 0; i < 10; i++) ten += "WHILE 1=1 ";
  EXPECT_EQ(Parse_batch(ten + "BREAK").substr(0, 6), "WHILE ");
  // Each "WHILE 1=1 " is ten characters long, so eleven of them fill columns 1 to 110 and the
  // BREAK stands at 111.
  EXPECT_EQ(Parse_batch(ten + "WHILE 1=1 BREAK"), "error 1188 @1:111: Syntax error. Too many nested loops.");
}

// Deep nesting is a clean syntax error however long the batch.
TEST(Statements, DeepNestingIsRefused) {
  // Blocks, branches and a mix of both are tried, because each nests by its own route and has to
  // be counted.
  const char* openers[] = {"BEGIN ", "IF 1=1 ", "IF 1=1 BEGIN "};
  for (const char* o : openers) {
    std::string text;
    for (int i = 0; i < 100000; i++) text += o;
    text += "PRINT 1";
    EXPECT_EQ(Parse_batch(text).substr(0, 10), "error 1532") << o;
  }
  std::string ok;
  // MAX_STATEMENT_NESTING - 1 blocks around a PRINT still parse. The extra BEGIN below makes it
  // MAX_STATEMENT_NESTING blocks, which is refused.
  for (int i = 0; i < MAX_STATEMENT_NESTING - 1; i++) ok += "BEGIN ";
  ok += "PRINT 1";
  for (int i = 0; i < MAX_STATEMENT_NESTING - 1; i++) ok += " END";
  EXPECT_EQ(Parse_batch(ok), "PRINT(1)");
  std::string deep = "BEGIN " + ok + " END";
  std::string refused = Parse_batch(deep);
  EXPECT_EQ(refused.substr(0, 10), "error 1532") << refused;
  EXPECT_NE(refused.find("Syntax error. Statement nesting too deep."), std::string::npos) << refused;
}

TEST(Statements, NodeFieldsAndPositions) {
  auto [p, err] = New_parser("en_cs_as", "MyDb", OPTION_ANSI_NULL_DFLT_ON, nullptr);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(Parse_batch(*p, "WHILE 1=1\n BEGIN IF 1=1 BREAK;\n CONTINUE END\nGOTO x\nx: DECLARE @a INT"),
            "WHILE COMP_EQUAL(1, 1) {IF COMP_EQUAL(1, 1) {BREAK}; CONTINUE}; GOTO x; x:; DECL @a:INT; SET @a=null");
  auto* w = static_cast<Token_stmt_WHILE*>(p->Batch_ast_anchor);
  // BEGIN has no node, so the loop's body starts directly with the IF.
  auto* i = static_cast<Token_stmt_IF*>(w->While_body);
  auto* br = static_cast<Token_stmt_BREAK*>(i->If_then);
  // BREAK is attached to the enclosing loop, past the IF it stands in, and its own chain ends with
  // it: CONTINUE hangs on the IF.
  EXPECT_EQ(br->Br_attached_loop, w);
  EXPECT_EQ(br->Tok_next, nullptr);
  auto* co = static_cast<Token_stmt_CONTINUE*>(i->Tok_next);
  EXPECT_EQ(co->Cont_attached_loop, w);
  EXPECT_EQ(co->Tok_batch_line, (lex::Coord_t{3, 2}));
  auto* go = static_cast<Token_stmt_GOTO*>(w->Tok_next);
  // GOTO keeps a pointer to the parser's label table and not to the label, which may be defined
  // further on, as x is here.
  EXPECT_EQ(go->Gt_all_labels, &p->LABELS);
  EXPECT_EQ(go->Tok_batch_line, (lex::Coord_t{4, 1}));
  auto [lab, lerr] = p->LABELS.Get("x");
  EXPECT_EQ(lerr, nullptr);
  EXPECT_EQ(lab, go->Tok_next);
  auto* decl = static_cast<Token_stmt_DECLARE_variable*>(lab->Tok_next);
  // The position is that of the variable, column 12, and not of the DECLARE keyword at column 4.
  EXPECT_EQ(decl->Tok_batch_line, (lex::Coord_t{5, 12}));
  auto* asg = static_cast<Token_stmt_ASSIGNMENT*>(decl->Tok_next);
  // The assignment has its own node for the variable, and its datatype is still unset after
  // parsing.
  EXPECT_NE(asg->Set_lvalue, decl->Decl_variable);
  EXPECT_EQ(asg->Set_lvalue->Prim_sql_datatype, static_cast<quarn::Datatype_t>(0));
  EXPECT_EQ(asg->Set_rvalue->Prim_type, TOK_PRIM_LITERAL_NULL);
  EXPECT_EQ(asg->Tok_next, nullptr);
  // Each loop entered must be popped, or a later BREAK would seem to be inside one.
  EXPECT_EQ(p->while_stack.count(), 0u);
}

TEST(Statements, CompoundAssignmentCopiesTheTarget) {
  auto [p, err] = New_parser("en_cs_as", "MyDb", 0, nullptr);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(Parse_batch(*p, "SET @v *= 3"), "SET @v=MULT(@v, 3)");
  auto* a = static_cast<Token_stmt_ASSIGNMENT*>(p->Batch_ast_anchor);
  // The left operand is a separate node, so a change made to the target does not alter the operand
  // too.
  EXPECT_NE(a->Set_rvalue->Prim_left, a->Set_lvalue);
  EXPECT_EQ(a->Set_rvalue->Prim_cardinality, CARD_BINARY);
  // Column 8 is the operator, not SET or the variable.
  EXPECT_EQ(a->Tok_batch_line, (lex::Coord_t{1, 8}));
}

TEST(Statements, RefreshCanBeDisabled) {
  auto [p, err] = New_parser("en_cs_as", "MyDb", 0, nullptr);
  ASSERT_EQ(err, nullptr);
  // The flag has to be set before the parse, since the refresh nodes are added while parsing.
  p->disable_current_timestamp_update = true;
  EXPECT_EQ(Parse_batch(*p, "COMMIT SLEEP 1"), "COMMIT; SLEEP 1");
}

TEST(Statements, FailedBatchLeavesTheAnchor) {
  auto [p, err] = New_parser("en_cs_as", "MyDb", 0, nullptr);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(Parse_batch(*p, "PRINT 1 END").substr(0, 10), "error 1193");
  // PRINT 1 parsed well before END failed, yet the partial chain is not published.
  EXPECT_EQ(p->Batch_ast_anchor, nullptr);
}

TEST(Statements, OptionsActWhileParsing) {
  auto [p, err] = New_parser("en_cs_as", "MyDb", OPTION_QUOTED_IDENTIFIER, nullptr);
  ASSERT_EQ(err, nullptr);
  // The option takes effect before the next statement is read, so "a" is taken as a string and not
  // as an identifier. Had the change waited for the end of the batch, the result would differ.
  EXPECT_EQ(Parse_batch(*p, "SET QUOTED_IDENTIFIER OFF PRINT \"a\" SET NOEXEC ON SET ANSI_NULL_DFLT_ON ON"),
            "OPTION; PRINT('a'); OPTION; OPTION");
  EXPECT_EQ(p->Options, OPTION_NOEXEC | OPTION_ANSI_NULL_DFLT_ON);
  auto [p2, err2] = New_parser("en_cs_as", "MyDb", OPTION_NOEXEC | OPTION_PARSEONLY, nullptr);
  ASSERT_EQ(err2, nullptr);
  EXPECT_EQ(Parse_batch(*p2, "SET NOEXEC OFF SET PARSEONLY OFF SET NOEXEC maybe").substr(0, 10), "error 1261");
  // Both flags stay cleared although the third SET fails: options changed before an error are not
  // rolled back.
  EXPECT_EQ(p2->Options, 0u);
}

// USE moves the parse's default database at once, also inside a branch
// that may never run; USE, SET and the transactions register no lock.
TEST(Statements, SessionStatementsRegisterNoLocks) {
  // Declared before the parser that is given its address, so it is destroyed after it.
  lk::Registration reg(0);
  auto [p, err] = New_parser("en_cs_as", "MyDb", 0, &reg);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(Parse_batch(*p, "IF 1=0 USE Other BEGIN TRAN SET @a = 1 SET NOCOUNT ON COMMIT ROLLBACK"),
            "IF COMP_EQUAL(1, 0) {USE other}; BEGIN TRAN; SET @a=1; NOCOUNT ON; COMMIT; ~; ROLLBACK; ~");
  EXPECT_EQ(p->parser_current_default_database, "other");
  EXPECT_TRUE(reg.Reg_dbreslist.items.empty());
  EXPECT_TRUE(reg.Reg_objreslist.items.empty());
}

}  // namespace
}  // namespace ast_test
