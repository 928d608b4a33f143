// SELECT text to printed tree: every clause, joins, aliases, derived tables
// and unions, star expansion, and the grammar's errors.
#include <gtest/gtest.h>

#include "ast/tests/query_print.h"

namespace ast_test {
namespace {

// Feeds SELECT text to the parser and compares the printed tree, or the printed error with its id
// and position, with an expected string. The grammar tests pass text and result pairs to the
// fixture's Run, which calls Parse_query on each. The expected strings depend on the fixture's
// catalogue: unqualified tables resolve to mydb.dbo, t has columns a and b, u has a and c, and v
// has id and a. The later tests build long texts in loops to probe limits, or keep the
// Query_parser in scope to look at node fields that the printed form leaves out.
struct Case {
  const char* text;
  const char* want;
};

class Select : public Query_catalogue {
 protected:
  void Run(const std::vector<Case>& cases) {
    // EXPECT lets the loop go on after a mismatch, so one run reports each failing case, and the
    // streamed text tells which one it was. Parse_query yields a std::string, so the comparison
    // with the char pointer is by content.
    for (const Case& c : cases) EXPECT_EQ(Parse_query(c.text), c.want) << c.text;
  }
};

// The printed form is normalised, so several spellings share one result: table names are
// lower-cased, column labels keep their case, ASC and redundant parentheses vanish, and "Lbl = a +
// 1", "b AS Y" and "c z" all print with AS. An equals sign after a plain name makes a label, after
// an @variable an assignment, printed as a list in brackets. An aggregate without GROUP BY still
// makes a grouping SELECT, shown as GROUPING 1. A SELECT without FROM reads from the stand-alone
// row source <1>.
TEST_F(Select, Clauses) {
  Run({
      {"SELECT 1", "SELECT 1 FROM <1>"},
      {"SELECT 1 WHERE 1 = 0", "SELECT 1 FROM <1> WHERE COMP_EQUAL(1, 0)"},
      {"SELECT TOP (0) a FROM t", "SELECT TOP(0) a FROM mydb.dbo.t"},
      {"select a, b from T where a > 1", "SELECT a, b FROM mydb.dbo.t WHERE COMP_GREATER(a, 1)"},
      {"SELECT Lbl = a + 1, b AS Y, c z FROM u",
       "SELECT PLUS(a, 1) AS Lbl, b AS Y, c AS z FROM mydb.dbo.u"},
      {"SELECT a = b FROM t", "SELECT b AS a FROM mydb.dbo.t"},
      {"SELECT @v = a, @w = b FROM t", "SELECT [@v, @w] a, b FROM mydb.dbo.t"},
      {"SELECT a, COUNT(a) FROM t", "SELECT a, count(a) FROM mydb.dbo.t GROUPING 1"},
      {"SELECT a, SUM(b) FROM t GROUP BY a HAVING SUM(b) > 1 ORDER BY a ASC, SUM(b)",
       "SELECT a, sum(b) FROM mydb.dbo.t GROUP BY a HAVING COMP_GREATER(sum(b), 1) ORDER BY a, sum(b)"},
      {"SELECT a FROM t GROUP BY a, b", "SELECT a FROM mydb.dbo.t GROUP BY a, b"},
      {"SELECT a FROM t ORDER BY b", "SELECT a FROM mydb.dbo.t ORDER BY b"},
      {"(SELECT a FROM t ORDER BY a)", "SELECT a FROM mydb.dbo.t ORDER BY a"},
      {"((SELECT a FROM t))", "SELECT a FROM mydb.dbo.t"},
      {"SELECT a FROM t; SELECT c FROM u", "SELECT a FROM mydb.dbo.t; SELECT c FROM mydb.dbo.u"},
  });
}

// Joins associate to the left: each further JOIN wraps what came before, hence the three opening
// parentheses for three joins. A name after a table is its alias unless a colon follows, in which
// case the query ends and a label statement starts, as in "t lbl: PRINT 1". INDEX(0) is kept as a
// hint, while INDEX(3) parses but leaves none. A missing schema, as in db2..t, becomes dbo.
TEST_F(Select, JoinsAliasesAndHints) {
  Run({
      {"SELECT 1 FROM t JOIN u ON t.a = u.a", "SELECT 1 FROM (mydb.dbo.t JOIN mydb.dbo.u ON COMP_EQUAL(t.a, u.a))"},
      {"SELECT 1 FROM t x INNER JOIN u AS y ON x.a = y.a LEFT OUTER JOIN v ON 1 = 1 LEFT JOIN db2..t z ON 1 = 1",
       "SELECT 1 FROM (((mydb.dbo.t x JOIN mydb.dbo.u y ON COMP_EQUAL(x.a, y.a)) LEFT JOIN mydb.dbo.v ON "
       "COMP_EQUAL(1, 1)) LEFT JOIN db2.dbo.t z ON COMP_EQUAL(1, 1))"},
      {"SELECT 1 FROM t, (u JOIN v ON 1 = 1)", "SELECT 1 FROM mydb.dbo.t, (mydb.dbo.u JOIN mydb.dbo.v ON COMP_EQUAL(1, 1))"},
      {"SELECT 1 FROM t, t x", "SELECT 1 FROM mydb.dbo.t, mydb.dbo.t x"},
      {"SELECT 1 FROM t WITH (INDEX = (Ix))", "SELECT 1 FROM mydb.dbo.t hint(ix)"},
      {"SELECT 1 FROM t x WITH (INDEX(ix))", "SELECT 1 FROM mydb.dbo.t x hint(ix)"},
      {"SELECT 1 FROM t WITH (INDEX(0))", "SELECT 1 FROM mydb.dbo.t hint(0)"},
      {"SELECT 1 FROM t WITH (INDEX(3))", "SELECT 1 FROM mydb.dbo.t"},
      {"SELECT 1 FROM trashdb.dbo.t", "SELECT 1 FROM trashdb.dbo.t"},
      {"SELECT 1 FROM dbo.t", "SELECT 1 FROM mydb.dbo.t"},
      {"SELECT 1 FROM t lbl: PRINT 1", "SELECT 1 FROM mydb.dbo.t; lbl:; PRINT(1)"},
      // RIGHT, FULL and CROSS are not joins: the query ends before them.
      {"SELECT 1 FROM t RIGHT JOIN u ON 1 = 1", "error 1192 @1:17: Syntax error. Statement expected."},
      {"SELECT 1 FROM t, (SELECT a FROM t) x", "SELECT 1 FROM mydb.dbo.t, (SELECT a FROM mydb.dbo.t) x"},
      {"SELECT 1 FROM ((SELECT a FROM t) x)", "SELECT 1 FROM (SELECT a FROM mydb.dbo.t) x"},
      {"SELECT x.b FROM (SELECT a AS b FROM t) AS x", "SELECT x.b FROM (SELECT a AS b FROM mydb.dbo.t) x"},
  });
}

// Members joined without parentheses go into one flat union, while a parenthesised union on the
// left stays a nested member. A trailing ORDER BY sorts the whole union. If another UNION follows
// it, the ORDER BY turns out to belong to a member, so the error is placed at that later UNION:
// column 28 in "SELECT a FROM t ORDER BY a UNION ALL ...". For a parenthesised last member it is
// placed after the closing parenthesis. A single parenthesised SELECT takes no ORDER BY outside
// its parentheses.
TEST_F(Select, Unions) {
  Run({
      {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a",
       "(SELECT a FROM mydb.dbo.t UNION ALL SELECT a FROM mydb.dbo.u) ORDER BY a"},
      {"(SELECT a FROM t) UNION ALL (SELECT a FROM u) ORDER BY a",
       "(SELECT a FROM mydb.dbo.t UNION ALL SELECT a FROM mydb.dbo.u) ORDER BY a"},
      {"(SELECT a FROM t UNION ALL SELECT a FROM u) UNION ALL SELECT a FROM v",
       "((SELECT a FROM mydb.dbo.t UNION ALL SELECT a FROM mydb.dbo.u) UNION ALL SELECT a FROM mydb.dbo.v)"},
      {"SELECT * FROM (SELECT a FROM t UNION ALL SELECT c FROM u) x",
       "SELECT x.a FROM (SELECT a FROM mydb.dbo.t UNION ALL SELECT c FROM mydb.dbo.u) x"},
      {"SELECT a FROM t UNION SELECT a FROM u", "error 1198 @1:23: Syntax error. UNION without ALL is not implemented yet."},
      {"SELECT a FROM t ORDER BY a UNION ALL SELECT a FROM u",
       "error 1339 @1:28: Syntax error. ORDER BY is not allowed in UNION member."},
      {"SELECT a FROM t UNION ALL SELECT a FROM u ORDER BY a UNION ALL SELECT a FROM v",
       "error 1339 @1:54: Syntax error. ORDER BY is not allowed in UNION member."},
      {"SELECT a FROM t UNION ALL (SELECT a FROM u ORDER BY a)",
       "error 1339 @1:55: Syntax error. ORDER BY is not allowed in UNION member."},
      {"(SELECT a FROM t ORDER BY a) UNION ALL SELECT a FROM u",
       "error 1339 @1:30: Syntax error. ORDER BY is not allowed in UNION member."},
      {"SELECT a FROM t UNION ALL (SELECT a FROM u) ORDER BY a ORDER BY a",
       "error 1192 @1:56: Syntax error. Statement expected."},
      // The unified row follows the first SELECT; the decorator checks the
      // other members' widths.
      {"SELECT a, b FROM t UNION ALL SELECT c FROM u UNION ALL SELECT 1, 2, 3",
       "(SELECT a, b FROM mydb.dbo.t UNION ALL SELECT c FROM mydb.dbo.u UNION ALL SELECT 1, 2, 3 FROM <1>)"},
      {"SELECT a FROM t UNION ALL 5", "error 1328 @1:27: Syntax error. SELECT or left parenthese expected."},
      {"(SELECT a FROM t) ORDER BY a", "error 1192 @1:19: Syntax error. Statement expected."},
  });
}

// Stars list every table of the FROM clause in FROM order, each table's
// columns in definition order, without rowid; the generated references
// carry the alias or the table's full name.
TEST_F(Select, StarExpansion) {
  // A qualified star keeps the prefix as written, so dbo.u.* gives dbo.u.a, whereas a bare star
  // over the same table gives mydb.dbo.u.a. An alias hides the table's own name, so t.* finds
  // nothing in "FROM t x". A derived table needs a name for each column a star expands, and a
  // union takes its names from the first member: x passes because its first SELECT names a, y
  // fails because its first SELECT is the literal 1. Unknown placeholders are reported at the star
  // itself, as at column 13 in "SELECT 1, t.* FROM t x".
  Run({
      {"SELECT * FROM t", "SELECT mydb.dbo.t.a, mydb.dbo.t.b FROM mydb.dbo.t"},
      {"SELECT * FROM t, u", "SELECT mydb.dbo.t.a, mydb.dbo.t.b, mydb.dbo.u.a, mydb.dbo.u.c FROM mydb.dbo.t, mydb.dbo.u"},
      {"SELECT u.*, 5, x.* FROM t x JOIN u ON 1 = 1",
       "SELECT u.a, u.c, 5, x.a, x.b FROM (mydb.dbo.t x JOIN mydb.dbo.u ON COMP_EQUAL(1, 1))"},
      {"SELECT dbo.u.* FROM u", "SELECT dbo.u.a, dbo.u.c FROM mydb.dbo.u"},
      {"SELECT * FROM v", "SELECT mydb.dbo.v.id, mydb.dbo.v.a FROM mydb.dbo.v"},
      {"SELECT x.* FROM (SELECT a, b AS k FROM t) x", "SELECT x.a, x.k FROM (SELECT a, b AS k FROM mydb.dbo.t) x"},
      {"SELECT * FROM (SELECT a + 1 FROM t) x",
       "error 1334 @1:8: Syntax error. Column 0 for SELECT \"x\" has no name defined."},
      {"SELECT * FROM (SELECT a FROM t UNION ALL SELECT 1 FROM u) x, (SELECT 1 FROM t UNION ALL SELECT a FROM u) y",
       "error 1335 @1:8: Syntax error. Column 0 for UNION \"y\" has no name defined."},
      {"SELECT 1, t.* FROM t x", "error 1336 @1:13: Syntax error. Placeholder \"t.*\" table not found."},
      {"SELECT other.t.* FROM t", "error 1336 @1:16: Syntax error. Placeholder \"other.t.*\" table not found."},
      {"SELECT db2..t.* FROM t", "error 1336 @1:15: Syntax error. Placeholder \"db2..t.*\" table not found."},
      {"SELECT *", "error 1338 @1:8: Syntax error. Placeholder '*' is invalid in SELECT without FROM clause."},
      {"SELECT @v = a, * FROM t",
       "error 1363 @1:16: Syntax error. In a SELECT clause with assignment to @variable, * is not allowed."},
      {"SELECT * AS x FROM t", "error 1324 @1:13: Syntax error. Invalid column label."},
      {"SELECT * x FROM t", "error 1324 @1:10: Syntax error. Invalid column label."},
      {"SELECT x = * FROM t", "error 1324 @1:14: Syntax error. Invalid column label."},
      {"SELECT x = t.* FROM t", "error 1324 @1:16: Syntax error. Invalid column label."},
  });
}

// The positions are part of the contract. An error usually points at the lexeme that could not be
// accepted, and at the end of the text it points one past the last character: "SELECT 1 FROM" has
// 13 characters and fails at column 14. An aggregate is refused at its opening parenthesis, so
// COUNT at column 23 is reported at 28. The case with COUNT inside a derived table and SUM in the
// outer WHERE checks that the inner SELECT's permission for aggregates does not leak out.
TEST_F(Select, Errors) {
  // Two tables clash when their alias or last name part is equal, so mydb.dbo.t and db2.dbo.t need
  // an alias although they are different objects. For a JOIN the clash is reported after the ON
  // condition. Databases, schemas and tables are looked up during the parse, which is why a
  // missing one already fails here, with a message that is not a syntax error.
  Run({
      {"SELECT TOP 5 a FROM t", "error 1147 @1:12: Syntax error. Opening parenthesis expected."},
      {"SELECT TOP (-1) a FROM t", "error 1258 @1:13: Syntax error. Literal integer >= 0 expected."},
      {"SELECT TOP (1 a FROM t", "error 1148 @1:15: Syntax error. Closing parenthesis expected."},
      {"SELECT a = b c FROM t", "error 1324 @1:14: Syntax error. Invalid column label."},
      {"SELECT a AS FROM t", "error 1325 @1:13: Syntax error. Column label expected."},
      {"SELECT a FROM t HAVING a > 1", "error 1358 @1:17: Syntax error. HAVING clause without a grouping SELECT."},
      // After the stars are expanded, errors point at the lexeme again.
      {"SELECT *, a FROM t HAVING a > 1", "error 1358 @1:20: Syntax error. HAVING clause without a grouping SELECT."},
      {"SELECT a FROM t ORDER BY a DESC", "error 1331 @1:28: Syntax error. ORDER BY DESC not implemented."},
      {"SELECT a FROM t ORDER a", "error 1241 @1:23: Syntax error. BY keyword expected."},
      {"SELECT a FROM t GROUP a", "error 1241 @1:23: Syntax error. BY keyword expected."},
      {"SELECT a FROM t WHERE COUNT(a) > 1", "error 1353 @1:28: Syntax error. Aggregate function \"count\" not allowed here."},
      {"SELECT a FROM t ORDER BY COUNT(a)", "error 1353 @1:31: Syntax error. Aggregate function \"count\" not allowed here."},
      {"SELECT a FROM t GROUP BY COUNT(a)", "error 1353 @1:31: Syntax error. Aggregate function \"count\" not allowed here."},
      {"SELECT 1 FROM t JOIN u ON COUNT(a) > 1", "error 1353 @1:32: Syntax error. Aggregate function \"count\" not allowed here."},
      {"SELECT COUNT(*) FROM (SELECT COUNT(a) c FROM t) x WHERE SUM(1) = 1",
       "error 1353 @1:60: Syntax error. Aggregate function \"sum\" not allowed here."},
      {"SELECT 1 FROM t JOIN u", "error 1235 @1:23: Syntax error. ON keyword expected."},
      {"SELECT 1 FROM t LEFT u ON 1 = 1", "error 1237 @1:22: Syntax error. JOIN keyword expected."},
      {"SELECT 1 FROM t INNER OUTER JOIN u", "error 1237 @1:23: Syntax error. JOIN keyword expected."},
      {"SELECT 1 FROM", "error 1322 @1:14: Syntax error. Table expected."},
      {"SELECT 1 FROM t,", "error 1322 @1:17: Syntax error. Table expected."},
      {"SELECT 1 FROM t JOIN 5 ON 1 = 1", "error 1322 @1:22: Syntax error. Table expected."},
      {"SELECT 1 FROM (t)", "error 1321 @1:17: Syntax error. A table cannot be enclosed between parentheses."},
      {"SELECT 1 FROM (SELECT a FROM t)", "error 1320 @1:32: Syntax error. Table alias expected."},
      {"SELECT 1 FROM (SELECT a FROM t ORDER BY a) x", "error 1343 @1:42: Syntax error. ORDER BY is not allowed."},
      {"SELECT 1 FROM t AS lbl: PRINT 1", "error 1320 @1:20: Syntax error. Table alias expected."},
      {"SELECT 1 FROM t AS 5", "error 1320 @1:20: Syntax error. Table alias expected."},
      {"SELECT 1 FROM t WITH INDEX(ix)", "error 1147 @1:22: Syntax error. Opening parenthesis expected."},
      {"SELECT 1 FROM t WITH (ix)", "error 1243 @1:23: Syntax error. INDEX keyword expected."},
      {"SELECT 1 FROM t WITH (INDEX('ix'))", "error 1225 @1:29: Syntax error. Table hint: index name or 0 is expected."},
      {"SELECT 1 FROM t WITH (INDEX(ix)", "error 1148 @1:32: Syntax error. Closing parenthesis expected."},
      {"SELECT 1 FROM t JOIN t ON 1 = 1",
       "error 1344 @1:32: Syntax error. The table name \"t\" is ambiguous. You should use or change alias name."},
      {"SELECT 1 FROM t, t", "error 1344 @1:19: Syntax error. The table name \"t\" is ambiguous. You should use or change alias name."},
      {"SELECT 1 FROM t a, u a", "error 1344 @1:23: Syntax error. The table name \"a\" is ambiguous. You should use or change alias name."},
      {"SELECT 1 FROM mydb.dbo.t, db2.dbo.t",
       "error 1344 @1:36: Syntax error. The table name \"t\" is ambiguous. You should use or change alias name."},
      {"SELECT 1 FROM nowhere", "error 1425 @1:22: Master db: object name \"mydb.dbo.nowhere\" does not exist."},
      {"SELECT 1 FROM nodb.dbo.t", "error 1420 @1:25: Master db: database name \"nodb\" does not exist."},
      {"SELECT 1 FROM nos.t", "error 1423 @1:20: Master db: schema name \"mydb.nos\" does not exist."},
      {"SELECT 1 FROM @t", "error 1513 @1:17: Temporary table \"@t\" not found."},
      {"SELECT 1 FROM a.b.c.d", "error 1229 @1:21: Syntax error. Object name has too many parts."},
      {"SELECT a FROM t CREATE", "error 1192 @1:23: Syntax error. Statement expected."},
  });
}

TEST_F(Select, ColumnLimits) {
  auto list = [](int n) {
    std::string s = "SELECT a";
    for (int i = 1; i < n; i++) s += ", a";
    return s + " FROM t";
  };
  EXPECT_EQ(Parse_query(list(299)).substr(0, 12), "SELECT a, a,");
  // 299 columns pass and 300 fail, so the bound lies between these two lists.
  EXPECT_EQ(Parse_query(list(300)).substr(0, 10), "error 1323");
  EXPECT_EQ(Parse_query(list(301)).substr(0, 10), "error 1323");
  // 149 items, then a star over two columns: 299 in all, then 300.
  std::string stars = "SELECT a";
  // The loop leaves 297 plain items. The star adds a and b of t for 299, and one more item makes
  // 300, so the limit counts expanded columns and not the items written.
  for (int i = 1; i < 297; i++) stars += ", a";
  EXPECT_EQ(Parse_query(stars + ", * FROM t").substr(0, 12), "SELECT a, a,");
  EXPECT_EQ(Parse_query(stars + ", a, * FROM t").substr(0, 10), "error 1323");

  auto order = [](int n) {
    std::string s = "SELECT a FROM t ORDER BY a";
    for (int i = 1; i < n; i++) s += ", a";
    return s;
  };
  // The sort key is the items plus the row id, and a key holds 12 columns.
  EXPECT_EQ(Parse_query(order(11)).substr(0, 10), "SELECT a F");
  // Item k starts at column 26 + 3(k - 1), so the eleventh is at 56 and the comma after it at 57.
  // The error is raised at that comma, before the twelfth item is read.
  EXPECT_EQ(Parse_query(order(12)), "error 1329 @1:57: Syntax error. Too many ORDER BY expressions.");
  EXPECT_EQ(Parse_query(order(21)).substr(0, 10), "error 1329");
  auto group = [](int n) {
    std::string s = "SELECT a FROM t GROUP BY a";
    for (int i = 1; i < n; i++) s += ", a";
    return s;
  };
  EXPECT_EQ(Parse_query(group(11)).substr(0, 10), "SELECT a F");
  // Here the twelfth item, at column 59, is read first, and the error falls on the end of the text
  // at 60.
  EXPECT_EQ(Parse_query(group(12)),
            "error 1330 @1:60: Syntax error. In GROUP BY, at most 11 expressions are allowed.");
  // A list this long runs into a different error before the check for 11 expressions reports.
  EXPECT_EQ(Parse_query(group(101)).substr(0, 10), "error 1184");
}

// Parenthesised queries and terms nest to a bound: a clean error, never a
// stack overflow.
TEST_F(Select, DeepNestingIsRefused) {
  std::string q(100000, '(');
  EXPECT_EQ(Parse_query(q + "SELECT 1").substr(0, 10), "error 1175");
  // The same depth is tried inside FROM, where parentheses enclose joins and derived tables, so
  // that this path is bounded too.
  std::string f = "SELECT 1 FROM ";
  for (int i = 0; i < 100000; i++) f += "(";
  EXPECT_EQ(Parse_query(f + "t").substr(0, 10), "error 1175");
  // Forty levels must still parse, which keeps the bound from being set too low.
  std::string ok = std::string(40, '(') + "SELECT 1" + std::string(40, ')');
  EXPECT_EQ(Parse_query(ok), "SELECT 1 FROM <1>");
}

// The node's fields beyond what the printed form shows.
TEST_F(Select, NodeFields) {
  Query_parser qp;
  // ASSERT stops the test on a wrong tree, because the static casts below do not check the node
  // types they assume.
  ASSERT_EQ(qp.Parse("SELECT a, a, b AS a2, 1 FROM t x\nUNION ALL SELECT TOP (3) a, c, c, c FROM u"),
            "(SELECT a, a, b AS a2, 1 FROM mydb.dbo.t x UNION ALL SELECT TOP(3) a, c, c, c FROM mydb.dbo.u)");
  auto* stmt = static_cast<Token_stmt_SELECT_or_UNION*>(qp.p->Batch_ast_anchor);
  EXPECT_EQ(stmt->Tok_category, TOK_STMT_SELECT_OR_UNION);
  EXPECT_EQ(stmt->Tok_batch_line, (lex::Coord_t{1, 1}));
  auto* u = static_cast<Xtable_union*>(stmt->Su_xtable);
  ASSERT_EQ(u->Un_members.size(), 2u);
  EXPECT_TRUE(u->Un_members[0]->ALL_flag);
  EXPECT_FALSE(u->Un_members[1]->No_duplicate);
  ASSERT_EQ(u->Un_equalized_row.size(), 4u);
  // Column 3 of the first SELECT is the unnamed literal 1. The unified row gives it a placeholder
  // name and does not borrow c from the second member.
  EXPECT_EQ(u->Un_equalized_row[3]->Prim_name, "__dummy__");
  EXPECT_EQ(u->Un_equalized_row[3]->Prim_status, STATUS_COMPLETE);
  EXPECT_EQ(u->Col_count(), 4);
  // The union answers true because its second member has TOP (3), though the first has none. TOP
  // (0) is legal, so absence is stored as -1 and not as 0.
  EXPECT_TRUE(TOP_value_exists(u));
  Xtable_select* first = Get_first_SELECT(u);
  EXPECT_FALSE(TOP_value_exists(first));
  EXPECT_EQ(first->Sel_TOP_value, -1);
  EXPECT_EQ(first->Col_count(), 4);
  // The first namesake takes the name, a second one marks it ambiguous.
  ASSERT_TRUE(first->Sel_columns_map.contains("a"));
  EXPECT_EQ(first->Sel_columns_map.at("a"), nullptr);
  EXPECT_EQ(first->Sel_columns_map.at("a2"), first->Sel_columns[2]);
  // The keys are a and a2. The literal has no name and gets no entry.
  EXPECT_EQ(first->Sel_columns_map.size(), 2u);
  for (int k = 0; k < 4; k++) EXPECT_EQ(first->Sel_columns[static_cast<size_t>(k)]->Col_no, k);
  EXPECT_EQ(first->Sel_from->Fr_list[0]->Type(), XT_TABLE);
  // Parsing must leave the parser's working state as it was: aggregates forbidden again and each
  // pushed table source popped.
  EXPECT_EQ(qp.p->aggregate_func_allowed_flag, false);
  EXPECT_EQ(qp.p->Xtable_object_stack.Count(), 0u);

  Query_parser q2;
  ASSERT_EQ(q2.Parse("SELECT 1"), "SELECT 1 FROM <1>");
  auto* b = static_cast<Xtable_select*>(static_cast<Token_stmt_SELECT_or_UNION*>(q2.p->Batch_ast_anchor)->Su_xtable);
  ASSERT_EQ(b->Sel_from->Fr_list.size(), 1u);
  // A query without FROM still has one source, with no columns and no cursor, so code that walks
  // Fr_list need not handle an empty list.
  EXPECT_EQ(b->Sel_from->Fr_list[0]->Type(), XT_SINGLE);
  EXPECT_EQ(b->Sel_from->Col_count(), 0);
  EXPECT_EQ(b->Sel_from->Cursor(), nullptr);
  EXPECT_EQ(q2.Locks(), "");
  EXPECT_EQ(q2.p->Compatibilities, 0u);
}

TEST_F(Select, ClockRefreshFollowsTheStatement) {
  // Print_stmt has no case for SELECT, so the node shows as a question mark and its category
  // number, 14. The tilde is the clock refresh added after the SELECT; PRINT gets none.
  EXPECT_EQ(Parse_batch("SELECT 1; PRINT 1"), "?14; ~; PRINT(1)");
}

}  // namespace
}  // namespace ast_test
