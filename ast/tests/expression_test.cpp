// The expression parser: text to printed tree, and every error with its
// exact text.
#include <gtest/gtest.h>

#include "ast/tests/parse_util.h"

namespace ast_test {
namespace {

// Each test gives text to the expression parser and compares what comes out with a stated string.
// Tables of cases go through Parse_expression, which returns the printed tree or a line beginning
// with "error", so one string comparison covers either outcome. Tests that look at node identity,
// positions or parser flags build a Text_parser and call Eat_expression themselves. The limit
// tests place inputs on both sides of a bound, and some run whole batches through Parse_all_AST. A
// case must set aggregates to have aggregate functions accepted, because the parser refuses them
// otherwise.
struct Tree_case {
  const char* text;
  const char* tree;
  bool aggregates = false;
};

// The upper bound expected for a LIKE prefix is the prefix followed by this one character, written
// as its four UTF-8 bytes: 'abc%' gives the range from 'abc' to 'abc' plus TOP.
const std::string TOP = "\xF4\x8F\xBF\xBD";  // U+10FFFD

// The nesting of the printed tree shows which operator was reduced first. The operators &, | and ^
// group from the left here, unlike in C, where ^ would bind before |. NOT binds looser than a
// comparison but tighter than AND, so NOT a = b AND c negates only a = b. IS NULL takes the whole
// sum before it, and a sign or ~ binds before *. The last case shows that variable names are
// folded to lower case.
TEST(ExpressionTrees, PrecedenceLevels) {
  const Tree_case cases[] = {
      {"1 + 2 * 3", "PLUS(1, MULT(2, 3))"},
      {"1 - 2 - 3", "MINUS(MINUS(1, 2), 3)"},
      {"(1 + 2) * 3", "MULT(PLUS(1, 2), 3)"},
      {"a % b / c", "DIV(MOD(a, b), c)"},
      {"a & b | c ^ d", "BIT_XOR(BIT_OR(BIT_AND(a, b), c), d)"},
      {"a + b = c * d", "COMP_EQUAL(PLUS(a, b), MULT(c, d))"},
      {"a <> b", "COMP_NOT_EQUAL(a, b)"},
      {"a != b", "COMP_NOT_EQUAL(a, b)"},
      {"a >= b and a <= c", "LOGICAL_AND(COMP_GREATER_EQUAL(a, b), COMP_LESS_EQUAL(a, c))"},
      {"a > b or a < c", "LOGICAL_OR(COMP_GREATER(a, b), COMP_LESS(a, c))"},
      {"NOT a = b AND c", "LOGICAL_AND(LOGICAL_UNARY_NOT(COMP_EQUAL(a, b)), c)"},
      {"a OR b AND c", "LOGICAL_OR(a, LOGICAL_AND(b, c))"},
      {"not not a", "LOGICAL_UNARY_NOT(LOGICAL_UNARY_NOT(a))"},
      {"~ a * b", "MULT(BIT_UNARY_NOT(a), b)"},
      {"- ~ a", "UNARY_MINUS(BIT_UNARY_NOT(a))"},
      {"-a * b", "MULT(UNARY_MINUS(a), b)"},
      {"a is null", "IS_NULL(a)"},
      {"a IS NOT NULL or b", "LOGICAL_OR(IS_NOT_NULL(a), b)"},
      {"a + 1 is null", "IS_NULL(PLUS(a, 1))"},
      {"@v + 1", "PLUS(@v, 1)"},
      {"@V", "@v"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_expression(c.text, c.aggregates), c.tree) << c.text;
}

// A minus merges into a plain number literal only once. In "- - 5" the inner minus makes the
// literal -5, and the outer one finds it already negative and stays as UNARY_MINUS. Parentheses do
// not hinder this, so -(5) is -5. A minus after an operand stays binary, as in 2 - 5. A money
// literal keeps its minus as a separate node, and a plus sign leaves no node. The printer marks
// the literal's form: 1.5 as 1.5n, 1e3 as 1e3f, $5 as 5$.
TEST(ExpressionTrees, SignsFoldIntoNumberLiterals) {
  const Tree_case cases[] = {
      {"-5", "-5"},
      {"- - 5", "UNARY_MINUS(-5)"},
      {"-(-5)", "UNARY_MINUS(-5)"},
      {"-(5)", "-5"},
      {"2 - 5", "MINUS(2, 5)"},
      {"1 - -5", "MINUS(1, -5)"},
      {"2*-3", "MULT(2, -3)"},
      {"+5", "5"},
      {"+-5", "-5"},
      {"-1.5", "-1.5n"},
      {"-1e3", "-1e3f"},
      {"-$5", "UNARY_MINUS(5$)"},
      {"$5", "5$"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_expression(c.text), c.tree) << c.text;
}

// BETWEEN has no node of its own. It becomes >= and <= joined by AND, and NOT BETWEEN becomes < or
// > joined by OR. The first AND after BETWEEN belongs to it, and only the next one is a logical
// AND. LIKE wraps its pattern in a compile call whose second argument is the escape character or
// null. None of the LIKE cases here gets a prefix range: text follows the %, or there is a NOT, an
// ESCAPE, a COLLATE or a variable pattern.
TEST(ExpressionTrees, BetweenInLike) {
  const Tree_case cases[] = {
      {"a between 1 and 2", "LOGICAL_AND(COMP_GREATER_EQUAL(a, 1), COMP_LESS_EQUAL(a, 2))"},
      {"a not between 1 and 2", "LOGICAL_OR(COMP_LESS(a, 1), COMP_GREATER(a, 2))"},
      {"a BETWEEN 1 AND 2 AND b", "LOGICAL_AND(LOGICAL_AND(COMP_GREATER_EQUAL(a, 1), COMP_LESS_EQUAL(a, 2)), b)"},
      {"a between 1 + 1 and 3", "LOGICAL_AND(COMP_GREATER_EQUAL(a, PLUS(1, 1)), COMP_LESS_EQUAL(a, 3))"},
      {"x in (1, 2, 3)", "IN_LIST(x; 1, 2, 3)"},
      {"x not in (1) or y", "LOGICAL_OR(NOT_IN_LIST(x; 1), y)"},
      {"x in (1 + 2, (3))", "IN_LIST(x; PLUS(1, 2), 3)"},
      {"n like 'a%c'", "LIKE(n, compile_varchar_to_regexplike('a%c', null))"},
      {"n not like 'abc%'", "NOT_LIKE(n, compile_varchar_to_regexplike('abc%', null))"},
      {"n like 'abc%' escape '!'", "LIKE(n, compile_varchar_to_regexplike('abc%', '!'))"},
      {"n like 'abc%' collate en_ci_ai",
       "LIKE(n, compile_varchar_to_regexplike('abc%' collate en_ci_ai, null))"},
      {"n like @p", "LIKE(n, compile_varchar_to_regexplike(@p, null))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_expression(c.text), c.tree) << c.text;
}

// The LIKE stays and decides the rows; the prefix range is only AND-ed
// beside it, for the optimizer.
TEST(ExpressionTrees, LikePrefixKeepsTheLikeAndAddsTheRange) {
  EXPECT_EQ(Parse_expression("n like 'abc%'"),
            "LOGICAL_AND(LIKE(n, compile_varchar_to_regexplike('abc%', null)), "
            "LOGICAL_AND(COMP_GREATER_EQUAL(n, 'abc'), COMP_LESS_EQUAL(n, 'abc" + TOP + "')))");
  // The class [_] matches a literal underscore, so the range is built from the unescaped prefix
  // a_, while the compile call still receives the pattern as it was written.
  EXPECT_EQ(Parse_expression("n like 'a[_]%'"),
            "LOGICAL_AND(LIKE(n, compile_varchar_to_regexplike('a[_]%', null)), "
            "LOGICAL_AND(COMP_GREATER_EQUAL(n, 'a_'), COMP_LESS_EQUAL(n, 'a_" + TOP + "')))");
  // The three uses of the operand share no node.
  Text_parser tp("t.n like 'x%'");
  auto [t, err] = tp->Eat_expression();
  ASSERT_EQ(err, nullptr);
  // The tree is AND(LIKE(x, pattern), AND(x >= low, x <= high)), so the operand is found on the
  // left of the LIKE and on the left of each comparison. A change to the shape of this rewrite
  // breaks these paths before it reaches any expectation.
  const Token_primary* like_x = t->Prim_left->Prim_left;
  const Token_primary* ge_x = t->Prim_right->Prim_left->Prim_left;
  const Token_primary* le_x = t->Prim_right->Prim_right->Prim_left;
  // A node with two parents would let a change made through one of them show up under the other,
  // so the three pointers must differ in each pairing even though the nodes print alike.
  EXPECT_NE(like_x, ge_x);
  EXPECT_NE(like_x, le_x);
  EXPECT_NE(ge_x, le_x);
  EXPECT_EQ(Print(ge_x), "t.n");
  // The check accepts the outer AND that holds the LIKE together with its range. The inner AND of
  // the two comparisons is not enough by itself.
  EXPECT_TRUE(Is_LIKE_prefix_range(t));
  EXPECT_FALSE(Is_LIKE_prefix_range(t->Prim_right));
  // These look similar but must not be taken for the rewrite: a range written by hand beside a
  // LIKE, a LIKE with ESCAPE, which gets no range, and an ordinary AND.
  for (const char* other : {"n like 'a%c' and (n >= 'a' and n <= 'b')", "n like 'abc%' escape '!'", "a and b"}) {
    Text_parser tp2(other);
    auto [t2, e2] = tp2->Eat_expression();
    ASSERT_EQ(e2, nullptr);
    EXPECT_FALSE(Is_LIKE_prefix_range(t2)) << other;
  }
  // The rewrite changes the tree after the LIKE has been recognised, so both the new root and the
  // LIKE now below it are checked for the complete status.
  EXPECT_EQ(t->Prim_status, STATUS_COMPLETE);
  EXPECT_EQ(t->Prim_left->Prim_status, STATUS_COMPLETE);
}

// A CASE is a flat list of condition and value pairs closed by a pair whose condition is true: the
// ELSE value, or null when there is no ELSE. The form with an input turns each WHEN value into a
// comparison with that input. CAST and CONVERT give the same kind of node, with the type in its
// name and the style, such as 103, as a second argument. CHAR without a length becomes CHAR(30),
// and a collation after parentheses applies to the whole sum.
TEST(ExpressionTrees, CaseCastConvert) {
  const Tree_case cases[] = {
      {"case when a = 1 then 'x' end", "CASE(COMP_EQUAL(a, 1), 'x', true, null)"},
      {"case x when 1 then 'a' when 2 then 'b' else 'c' end",
       "CASE(COMP_EQUAL(x, 1), 'a', COMP_EQUAL(x, 2), 'b', true, 'c')"},
      {"case when a then case when b then 1 end end", "CASE(a, CASE(b, 1, true, null), true, null)"},
      {"cast(x as int)", "cast:INT(x)"},
      {"cast(x as char)", "cast:CHAR(30)(x)"},
      {"cast(1 as numeric(10,2))", "cast:NUMERIC(10, 2)(1)"},
      {"CONVERT(varchar(10), d, 103)", "cast:VARCHAR(10)(d, 103)"},
      {"convert(datetime, '2020-01-01')", "cast:DATETIME('2020-01-01')"},
      {"x collate EN_CI_AI", "x collate en_ci_ai"},
      {"(a + b) collate en_cs_as", "PLUS(a, b) collate en_cs_as"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_expression(c.text), c.tree) << c.text;
}

// Several functions end up as reads of variables whose names begin with _@. getutcdate() is the
// bare _@current_timestamp, while getdate() wraps it in utc_to_local. The arguments can decide:
// db_name() becomes a variable, but db_name(5) stays a call. Date part aliases are normalised, so
// yy prints as year and iso_wk as iso_week. A qualified name without parentheses is a column even
// if its last part names a function, as in t.len, and brackets turn a keyword into an identifier.
// Only the cases that call aggregates set the flag.
TEST(ExpressionTrees, FunctionsVariablesAndRewrites) {
  const Tree_case cases[] = {
      {"current_user", "_@current_user_name"},
      {"session_user", "_@current_user_name"},
      {"user", "_@current_user_name"},
      {"system_user", "_@system_user_name"},
      {"@@LANGUAGE", "@@language(_@current_language)"},
      {"@@datefirst", "@@datefirst(_@current_language)"},
      {"@@rowcount", "@@rowcount()"},
      {"getdate()", "utc_to_local(_@current_timestamp)"},
      {"sysdatetime()", "utc_to_local(_@current_timestamp)"},
      {"current_timestamp", "utc_to_local(_@current_timestamp)"},
      {"getutcdate()", "_@current_timestamp"},
      {"sysutcdatetime()", "_@current_timestamp"},
      {"db_name()", "_@current_db_name"},
      {"db_name(5)", "db_name(5)"},
      {"suser_id()", "_@system_user_id"},
      {"user_id()", "_@current_user_id"},
      {"database_principal_id()", "_@current_user_id"},
      {"schema_name()", "_@current_schema_name"},
      {"count(*)", "count(1)", true},
      {"count_big(*)", "count_big(1)", true},
      {"count(x) + 1", "PLUS(count(x), 1)", true},
      {"avg(x)", "DIV(sum(x), count(x))", true},
      {"nullif(a, b)", "iif(COMP_EQUAL(a, b), null, a)"},
      {"year(d)", "datepart[year](d)"},
      {"month(d)", "datepart[month](d)"},
      {"day(d)", "datepart[day](d)"},
      {"datepart(yy, d)", "datepart[year](d)"},
      {"dateadd(mm, 1, d)", "dateadd[month](1, d)"},
      {"DATEDIFF(iso_wk, a, b)", "datediff[iso_week](a, b)"},
      {"left('abc', 2)", "left('abc', 2)"},
      {"right('abc', 2)", "right('abc', 2)"},
      {"pi()", "pi()"},
      {"dbo.f(1)", "ufunc:dbo.f(1)"},
      {"db.dbo.f()", "ufunc:db.dbo.f()"},
      {"t.len", "t.len"},
      {"s.t.c", "s.t.c"},
      {"d.s.t.c", "d.s.t.c"},
      {"d..t.c", "d..t.c"},
      {"[Select]", "select"},
      {"0x1F", "0x1f"},
      {"'it''s'", "'it's'"},
      {"null", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse_expression(c.text, c.aggregates), c.tree) << c.text;
}

// NULLIF, AVG and the CASE with an input each use an operand more than once, so the parser has to
// copy it rather than link the same subtree twice.
TEST(ExpressionTrees, RewritesShareNoNodes) {
  {
    // The result is iif(a + 1 = b, null, a + 1), so list items 0, 1 and 2 are the comparison, the
    // NULL and the second use of a + 1.
    Text_parser tp("nullif(a + 1, b)");
    auto [t, err] = tp->Eat_expression();
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(t->Prim_listexpr.size(), 3u);
    EXPECT_EQ(t->Prim_sysfunc_descr, SYSFUNC_DESCR_IIF);
    const Token_primary* cmp = t->Prim_listexpr[0];
    EXPECT_NE(cmp->Prim_left, t->Prim_listexpr[2]);
    // Looking one level further down shows that the copy is deep. A shallow one would have two
    // PLUS nodes that still shared the same a.
    EXPECT_NE(cmp->Prim_left->Prim_left, t->Prim_listexpr[2]->Prim_left);
    // The NULL stands where b stood.
    EXPECT_EQ(t->Prim_listexpr[1]->Tok_batch_line, cmp->Prim_right->Tok_batch_line);
  }
  {
    Text_parser tp("avg(x * 2)", true);
    auto [t, err] = tp->Eat_expression();
    ASSERT_EQ(err, nullptr);
    // The node that was the avg call now is the division. It must keep neither the function
    // descriptor nor the argument list, or it would be an operator and a call at once.
    EXPECT_EQ(t->Prim_subtype, TOK_PRIM_OPERATOR_DIV);
    EXPECT_EQ(t->Prim_sysfunc_descr, nullptr);
    EXPECT_TRUE(t->Prim_listexpr.empty());
    EXPECT_EQ(t->Prim_left->Prim_sysfunc_descr, SYSFUNC_DESCR_AGGR_SUM);
    EXPECT_EQ(t->Prim_right->Prim_sysfunc_descr, SYSFUNC_DESCR_AGGR_COUNT);
    EXPECT_NE(t->Prim_left->Prim_listexpr[0], t->Prim_right->Prim_listexpr[0]);
    EXPECT_NE(t->Prim_left->Prim_listexpr[0]->Prim_left, t->Prim_right->Prim_listexpr[0]->Prim_left);
    // The parser records that an aggregate was seen. The permission to use one is withdrawn inside
    // the argument, which is why sum(sum(x)) fails, and it has to be back once the call has ended.
    EXPECT_TRUE(tp->aggregate_func_detected);
    EXPECT_TRUE(tp->aggregate_func_allowed_flag);
  }
  {
    // A simple CASE compares the input itself first, copies after.
    Text_parser tp("case x when 1 then 2 when 3 then 4 end");
    auto [t, err] = tp->Eat_expression();
    ASSERT_EQ(err, nullptr);
    // Conditions sit at even indexes and values at odd ones, so items 0 and 2 are the two
    // comparisons and their left sides are the two uses of x.
    EXPECT_NE(t->Prim_listexpr[0]->Prim_left, t->Prim_listexpr[2]->Prim_left);
  }
}

// Coordinates are line and position, both counted from 1. An operator node carries the place of
// its operator and not of its first operand, so PLUS is at 1,3. After the line break and two
// spaces abs is at 2,3, and its argument is at 2,7.
TEST(ExpressionTrees, BatchLinesOfNodes) {
  Text_parser tp("1 +\n  abs(2)");
  auto [t, err] = tp->Eat_expression();
  ASSERT_EQ(err, nullptr) << err->Error_short();
  EXPECT_EQ(t->Tok_batch_line, (lex::Coord_t{1, 3}));
  EXPECT_EQ(t->Prim_left->Tok_batch_line, (lex::Coord_t{1, 1}));
  EXPECT_EQ(t->Prim_right->Tok_batch_line, (lex::Coord_t{2, 3}));
  EXPECT_EQ(t->Prim_right->Prim_listexpr[0]->Tok_batch_line, (lex::Coord_t{2, 7}));
}

// The aggregates field serves twice: it is the permission the parser starts with and the value the
// same flag must hold after the error.
struct Error_case {
  const char* text;
  uint32_t id;
  const char* message;
  bool aggregates = false;
};

// The table also fixes which error wins. An unqualified name before a parenthesis must be a
// builtin, so f(1) gives 1150, while a.b.c.f(1) has one part too many. A SELECT after the opening
// parenthesis is recognised and refused with 1205, but x in 5 fails earlier because the
// parenthesis is absent. sum(x) fails without the permission, and sum(sum(x)) fails even with it.
TEST(ExpressionErrors, EveryErrorWithItsText) {
  const Error_case cases[] = {
      {"@@nosuch", 1145, "Syntax error. Function \"@@nosuch\" not found."},
      {"a is 5", 1146, "Syntax error. IS NULL or IS NOT NULL expected."},
      {"a is not", 1146, "Syntax error. IS NULL or IS NOT NULL expected."},
      {"cast 5", 1147, "Syntax error. Opening parenthesis expected."},
      {"len", 1147, "Syntax error. Opening parenthesis expected."},
      {"x in 5", 1147, "Syntax error. Opening parenthesis expected."},
      {"x = any 5", 1147, "Syntax error. Opening parenthesis expected."},
      {"(1 + 2", 1148, "Syntax error. Closing parenthesis expected."},
      {"len('a'", 1148, "Syntax error. Closing parenthesis expected."},
      {"x in (1, 2", 1148, "Syntax error. Closing parenthesis expected."},
      {"count(* 1", 1148, "Syntax error. Closing parenthesis expected.", true},
      {"cast(1 as int", 1148, "Syntax error. Closing parenthesis expected."},
      {"current_timestamp()", 1149, "Syntax error. Opening parenthesis not expected."},
      {"current_user()", 1149, "Syntax error. Opening parenthesis not expected."},
      {"system_user ()", 1149, "Syntax error. Opening parenthesis not expected."},
      {"f(1)", 1150, "Syntax error. \"f\" is not the name of a builtin function."},
      {"* 2", 1151, "Syntax error. Unary operator expected."},
      {"a ~ b", 1152, "Syntax error. Binary operator expected."},
      {"a not b", 1152, "Syntax error. Binary operator expected."},
      {"a any b", 1153, "Syntax error. Operator expected."},
      {"a += 1", 1153, "Syntax error. Operator expected."},
      {"case x end", 1154, "Syntax error. CASE must have a WHEN clause."},
      {"case when a 1 end", 1156, "Syntax error. CASE: WHEN clause without THEN."},
      {"case when a then 1", 1157, "Syntax error. CASE without END."},
      {".f(1)", 1164, "Syntax error. User function \"f\" requires a schema name."},
      {"datepart(xx, d)", 1165, "Syntax error. Function \"datepart\": bad specifier \"xx\"."},
      {"datepart('yy', d)", 1165, "Syntax error. Function \"datepart\": bad specifier \"yy\"."},
      {"datepart(yy)", 1167, "Syntax error. Function \"datepart\": argument expected."},
      {"datepart(yy,)", 1167, "Syntax error. Function \"datepart\": argument expected."},
      {"convert(int)", 1167, "Syntax error. Function \"convert\": argument expected."},
      {"cast(x int)", 1169, "Syntax error. Keyword AS is expected."},
      {"a.b.c.f(1)", 1170, "Syntax error. User function has too many parts."},
      {"t.*", 1172, "Syntax error. Illegal qualified star."},
      {"", 1173, "Syntax error. Malformed expression."},
      {"x in ()", 1173, "Syntax error. Malformed expression."},
      {"case end", 1173, "Syntax error. Malformed expression."},
      {"1 +", 1173, "Syntax error. Malformed expression."},
      {"?", 1174, "Syntax error. Illegal question mark."},
      {"a = not b", 1176, "Syntax error. Operator mismatch in expression."},
      {"a + not b", 1176, "Syntax error. Operator mismatch in expression."},
      {"a between 1 or 2", 1177, "Syntax error. BETWEEN without AND."},
      {"a between 1", 1177, "Syntax error. BETWEEN without AND."},
      {"a escape b", 1178, "Syntax error. Malformed expression."},
      {"nullif(a)", 1180, "Syntax error. Function \"nullif\" must have 2 arguments."},
      {"nullif(a, b, c)", 1180, "Syntax error. Function \"nullif\" must have 2 arguments."},
      {"avg()", 1180, "Syntax error. Function \"avg\" must have 1 arguments.", true},
      {"avg(a, b)", 1180, "Syntax error. Function \"avg\" must have 1 arguments.", true},
      {"x in (select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"x not in (select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"exists (select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"x = any (select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"x >= all (select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"(select 1)", 1205, "Syntax error. Subqueries are not implemented yet."},
      {"a..c", 1327, "Syntax error. Prefix has no table name."},
      {"sum(sum(x))", 1353, "Syntax error. Aggregate function \"sum\" not allowed here.", true},
      {"sum(x)", 1353, "Syntax error. Aggregate function \"sum\" not allowed here."},
      {"cast(x as varchar(max))", 1378, "SQL datatype TEXT not implemented."},
      {"cast(x as varchar(10000))", 1375, "SQL datatype: precision 10000 is invalid (max value 8000)."},
      {"x collate en_xx_ai", 1387,
       "Bad collation locale [en_xx_ai], attributes must be CI_AI, CI_AS, or CS_AS."},
  };
  // Each case gets a parser of its own, so no flag or position is carried over from the error
  // before it.
  for (const auto& c : cases) {
    Text_parser tp(c.text, c.aggregates);
    auto [t, err] = tp->Eat_expression();
    ASSERT_NE(err, nullptr) << c.text;
    // Number and text are both compared because 1173 and 1178 share the same text, and only the
    // number tells them apart.
    EXPECT_EQ(err->Message_id, c.id) << c.text;
    EXPECT_EQ(err->Error_short(), c.message) << c.text;
    EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT) << c.text;
    // However an aggregate call ends, the flag comes back.
    EXPECT_EQ(tp->aggregate_func_allowed_flag, c.aggregates) << c.text;
  }
}

// The place is read from the parser's Info_line, not from the error object. It depends on when the
// fault is noticed: at the operator being reduced, or past the end once the whole expression has
// been read.
TEST(ExpressionErrors, ErrorsCarryThePlaceWhereTheyWereFound) {
  {
    Text_parser tp("a +\n  b = not c");
    auto [t, err] = tp->Eat_expression();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, 1176u);
    EXPECT_EQ(tp->Info_line, (lex::Coord_t{2, 5}));  // the '=' being reduced
  }
  {
    // The text is ten characters long, so position 11 is just behind it. ESCAPE without a LIKE is
    // refused only after b has been read as well.
    Text_parser tp("a escape b");
    auto [t, err] = tp->Eat_expression();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, 1178u);
    EXPECT_EQ(tp->Info_line, (lex::Coord_t{1, 11}));  // after the expression
  }
}

// Lists, function arguments and WHEN clauses each accept 100 entries and refuse the next one with
// an error of their own. For accepted inputs only the start of the output is compared, as the rest
// is long and holds nothing new.
TEST(ExpressionLimits, ListsAndCaseClauses) {
  // items(3) gives "0, 1, 2".
  auto items = [](int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
    return s;
  };
  EXPECT_EQ(Parse_expression("x in (" + items(100) + ")").substr(0, 11), "IN_LIST(x; ");
  EXPECT_EQ(Parse_expression("x in (" + items(101) + ")"), "error 1184: Syntax error. Too many expressions in list.");
  EXPECT_EQ(Parse_expression("concat(" + items(100) + ")").substr(0, 7), "concat(");
  EXPECT_EQ(Parse_expression("concat(" + items(101) + ")"),
            "error 1179: Syntax error. Too many arguments in function.");
  // when(2) gives "case when a = 0 then 1 when a = 1 then 1 end".
  auto when = [](int n) {
    std::string s = "case";
    for (int i = 0; i < n; i++) s += " when a = " + std::to_string(i) + " then 1";
    return s + " end";
  };
  // There is no ELSE here, so the list also gets the closing pair of true and null. That pair does
  // not count towards the 100 clauses.
  EXPECT_EQ(Parse_expression(when(100)).substr(0, 5), "CASE(");
  EXPECT_EQ(Parse_expression(when(101)), "error 1155: Syntax error. CASE: too many <WHEN, THEN> clauses.");
}

// parens(2, "x") gives "((x))". The count must not be negative, since the cast to size_t would
// turn it into a huge length.
std::string parens(int n, const std::string& inner) {
  return std::string(static_cast<size_t>(n), '(') + inner + std::string(static_cast<size_t>(n), ')');
}

// The expression itself takes one level, so 49 parentheses around it still fit and the fiftieth is
// refused. Calls use up the same levels as parentheses.
TEST(ExpressionLimits, NestingDepth) {
  EXPECT_EQ(Parse_expression(parens(49, "1")), "1");
  EXPECT_EQ(Parse_expression(parens(50, "1")), "error 1175: Syntax error. Expression depth exceeded.");
  // The depth counts nesting and not size: the 1 + in front uses up no level.
  EXPECT_EQ(Parse_expression("1 + " + parens(49, "2")), "PLUS(1, 2)");
  // Function arguments nest as well.
  std::string f = "1";
  for (int i = 0; i < 49; i++) f = "abs(" + f + ")";
  EXPECT_EQ(Parse_expression(f).substr(0, 4), "abs(");
  EXPECT_EQ(Parse_expression("abs(" + f + ")"), "error 1175: Syntax error. Expression depth exceeded.");
}

TEST(ExpressionLimits, OperatorsPerExpression) {
  // chain(n) has n terms and therefore n - 1 operators, so chain(MAX + 1) sits exactly on the
  // limit and chain(MAX + 2) is one over.
  auto chain = [](int terms) {
    std::string s = "1";
    for (int i = 1; i < terms; i++) s += "+1";
    return s;
  };
  const std::string too_many = "error 1530: Syntax error. Too many operators in expression.";
  EXPECT_EQ(Parse_expression(chain(MAX_OPERATORS_PER_EXPRESSION + 1)).substr(0, 5), "PLUS(");
  EXPECT_EQ(Parse_expression(chain(MAX_OPERATORS_PER_EXPRESSION + 2)), too_many);
  // The operators of nested parts count towards the outermost expression.
  std::string half = chain(MAX_OPERATORS_PER_EXPRESSION / 2 + 1);
  // Each half holds MAX / 2 operators, and the plus between them brings the total to MAX + 1. This
  // relies on an even MAX, because two halves of an odd one, rounded down, would add up to just
  // MAX and be accepted.
  EXPECT_EQ(Parse_expression("abs(" + half + ") + (" + half + ")"), too_many);
  EXPECT_EQ(Parse_expression("abs(" + half + ") * 2").substr(0, 5), "MULT(");
  // Each expression of a list or a statement starts afresh at the top.
  Text_parser tp("PRINT " + chain(MAX_OPERATORS_PER_EXPRESSION) + ", " + chain(MAX_OPERATORS_PER_EXPRESSION));
  // Each of the two chains has MAX - 1 operators. Counted together they would be refused, so the
  // batch parses only if the count restarts after the comma.
  EXPECT_EQ(tp->Parse_all_AST(), nullptr);
}

// No batch may crash the server through depth: a 1 MB chain gives a clean
// syntax error, and so do 10,000 nested parentheses.
TEST(ExpressionLimits, HugeBatchesGiveCleanErrors) {
  // The loop stops at 1 << 20 = 1048576 bytes. As each round adds two bytes, the chain holds about
  // half a million operators.
  std::string chain = "PRINT 1";
  while (chain.size() < (1u << 20)) chain += "+1";
  {
    Text_parser tp(chain);
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_EXPRESSION_TOO_MANY_OPERATORS);
    EXPECT_EQ(err->Batch_line_no, 1u);
  }
  // The same must hold for operators of other precedence, and for a binary operator followed by a
  // prefix one, as in " and not ".
  for (const char* op : {"-", " or ", "*", " and not "}) {
    std::string s = "PRINT 1";
    while (s.size() < (1u << 20)) s += std::string(op) + "1";
    Text_parser tp(s);
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr) << op;
    EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_EXPRESSION_TOO_MANY_OPERATORS) << op;
  }
  {
    // Parentheses are not operators, so here the depth limit has to stop the parser.
    Text_parser tp("PRINT " + parens(10000, "1"));
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_EXPRESSION_DEPTH_EXCEEDED);
  }
  {
    std::string s = "PRINT ";
    // A row of signs opens no parentheses, so the operator limit is what ends it. The space keeps
    // the signs apart, since two adjoining hyphens begin a comment in SQL.
    for (int i = 0; i < 10000; i++) s += "- ";
    Text_parser tp(s + "1");
    quarn::Err err = tp->Parse_all_AST();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Message_id, quarn::ERROR_INVALID_SYNTAX_EXPRESSION_TOO_MANY_OPERATORS);
  }
}

// Copies of copies grow exponentially with the text: the batch's copy
// budget ends them with a clean error, while ordinary use stays far below.
TEST(ExpressionLimits, CopiesOfCopiesAreBounded) {
  const std::string too_large = "error 1531: Syntax error. Expression too large.";
  // Each BETWEEN uses everything to its left in two comparisons, so x stands twice after one, four
  // times after two and 2^40 times after forty.
  std::string between = "x";
  for (int i = 0; i < 40; i++) between += " between 1 and 2";
  EXPECT_EQ(Parse_expression(between), too_large);
  std::string like = "x";
  // A prefix LIKE uses its operand three times, once in the LIKE and twice in the range, so 25 of
  // them would need 3^25 uses of x, over 800 billion.
  for (int i = 0; i < 25; i++) like += " like 'a%'";
  EXPECT_EQ(Parse_expression(like), too_large);
  std::string nullif = "a";
  // The first argument is used twice at each level. Forty levels stay below the nesting limit, so
  // the copy budget is what must stop them.
  for (int i = 0; i < 40; i++) nullif = "nullif(" + nullif + ", b)";
  EXPECT_EQ(Parse_expression(nullif), too_large);
  std::string cases = "x";
  // Each level compares its input once per WHEN, which is 20 uses, and ten levels multiply to
  // 20^10. Both numbers stay under the limits for nesting and for clauses, so neither of those
  // errors can come first.
  for (int i = 0; i < 10; i++) {
    std::string c = "case " + cases;
    for (int w = 0; w < 20; w++) c += " when " + std::to_string(w) + " then 1";
    cases = c + " end";
  }
  EXPECT_EQ(Parse_expression(cases), too_large);
  // Ten thousand ordinary copies in one batch are fine.
  std::string batch;
  for (int i = 0; i < 10000; i++) batch += "PRINT t.c between 1 and 2;\n";
  Text_parser tp(batch);
  EXPECT_EQ(tp->Parse_all_AST(), nullptr);
}

// The tallest tree a batch can make still copies, and its height stays
// within what the limits promise.
TEST(ExpressionLimits, TallestTreeIsBoundedAndClones) {
  // Subtraction groups from the left, so each further term puts one more node on top and the tree
  // leans entirely to the left.
  std::string s = "1";
  for (int i = 1; i <= MAX_OPERATORS_PER_EXPRESSION; i++) s += " - 1";
  Text_parser tp(s);
  auto [t, err] = tp->Eat_expression();
  ASSERT_EQ(err, nullptr);
  auto [c, err2] = tp->Clone(t);
  ASSERT_EQ(err2, nullptr);
  // Following Prim_left alone measures the full height, because each right operand is a single
  // literal. MAX operators plus the first literal make MAX + 1 nodes.
  int height = 0;
  for (const Token_primary* n = c; n != nullptr; n = n->Prim_left) height++;
  EXPECT_EQ(height, MAX_OPERATORS_PER_EXPRESSION + 1);
  int h0 = 0;
  for (const Token_primary* n = t; n != nullptr; n = n->Prim_left) h0++;
  EXPECT_EQ(h0, height);
  EXPECT_NE(c, t);
}

}  // namespace
}  // namespace ast_test
