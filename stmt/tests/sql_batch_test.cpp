// Queries and data changes as batch texts, through the whole road (parse,
// lock, decorate, emit, run), on one session over a real instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

// Drives SQL scripts as lists of steps, each a batch with the output lines and the error it must
// give. Run_steps sends them in order through one session, so the current database, the tables and
// the rows left by one step are the starting point of the next, and steps cannot be moved freely.
// The tests create databases with different names, which lets them reuse short table names such as
// t and u.
struct Step {
  const char* text;
  // The full list in order, not a sample: COUNT for changed rows, COLUMNS, ROW and ROWS for a
  // result set, PRINT for printed text. An empty list demands silence.
  std::vector<std::string> output;
  // Left out for a step that must succeed. Otherwise number, message and position, with columns
  // counted from 1: in the batch that stops with THROW, that word begins at column 24, hence
  // @1:24.
  std::string error = "";
};

// A wrong output or error is noted and the script goes on; an ended session stops it, since later
// steps would have nothing to run on. That ASSERT leaves this function only, not the calling test.
void Run_steps(Batch_session& s, const std::vector<Step>& steps) {
  for (const Step& st : steps) {
    Batch_result r = s.Run(st.text);
    EXPECT_EQ(r.Output, st.output) << st.text;
    EXPECT_EQ(r.Error_text(), st.error) << st.text;
    ASSERT_FALSE(r.Session_ended) << st.text;
  }
}

TEST(Sql, Tables_rows_and_queries) {
  Batch_session s;
  // The rows go in as 2, 1, 3 and come back in key order. The sum is 1.25 + 2.50 + 3.00 = 6.75;
  // the update then doubles c where a >= 2, giving 5.00 and 6.00. After the delete two rows
  // remain, and the rejected inserts and the rollback must each leave that count at 2, although
  // the insert inside the transaction reports COUNT 1.
  Run_steps(s, {
      {"CREATE DATABASE shop;", {}},
      {"USE shop;", {}},
      {"CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b VARCHAR(10), c NUMERIC(10,2));", {}},
      {"INSERT INTO t VALUES (2, 'two', 2.5), (1, 'one', 1.25), (3, NULL, 3);", {"COUNT 3"}},
      {"SELECT a, b, c FROM t;", {"COLUMNS a b c", "ROW 1 one 1.25", "ROW 2 two 2.50", "ROW 3 NULL 3.00", "ROWS 3"}},
      {"SELECT COUNT(*) AS n, SUM(c) AS s FROM t;", {"COLUMNS n s", "ROW 3 6.75", "ROWS 1"}},
      {"SELECT b FROM t WHERE a = 2;", {"COLUMNS b", "ROW two", "ROWS 1"}},
      {"UPDATE t SET c = c * 2 WHERE a >= 2;", {"COUNT 2"}},
      {"SELECT a, c FROM t ORDER BY c;", {"COLUMNS a c", "ROW 1 1.25", "ROW 2 5.00", "ROW 3 6.00", "ROWS 3"}},
      {"DELETE t WHERE a = 1;", {"COUNT 1"}},
      {"SELECT * FROM t;", {"COLUMNS a b c", "ROW 2 two 5.00", "ROW 3 NULL 6.00", "ROWS 2"}},
      {"SELECT a FROM t WHERE b LIKE 't%';", {"COLUMNS a", "ROW 2", "ROWS 1"}},
      // Keys and NULLs: the failing statement changes nothing.
      {"INSERT INTO t VALUES (2, 'dup', 0);", {},
       "1462 Duplicate key found, for constraint \"sysidx$0\" in table \"shop.dbo.t\" @1:8"},
      {"INSERT INTO t VALUES (NULL, 'n', 0);", {}, "1478 Column \"a\" doesn't allow NULL. @1:8"},
      {"SELECT COUNT(*) AS n FROM t;", {"COLUMNS n", "ROW 2", "ROWS 1"}},
      {"BEGIN TRAN; INSERT INTO t VALUES (7, 'seven', 7); ROLLBACK; SELECT COUNT(*) AS n FROM t;",
       {"COUNT 1", "COLUMNS n", "ROW 2", "ROWS 1"}},
      {"DECLARE @x INT; SELECT @x = MAX(a) FROM t; PRINT @x;", {"PRINT 3"}},
  });
}

// A batch that fails takes the tables it made with it, indexes and all,
// and leaves every table it did not make; run again once mended, it makes
// them whole.
TEST(Sql, A_failed_batch_takes_the_tables_it_made_with_it) {
  Batch_session s;
  // The probe repeated after each failure: OBJECT_ID gives NULL for a name that does not exist, so
  // one line shows the state of all three tables.
  const char* which = "PRINT IIF(OBJECT_ID('t') IS NULL, 't gone', 't there'), IIF(OBJECT_ID('u') IS NULL, "
                      "'u gone', 'u there'), IIF(OBJECT_ID('kept') IS NULL, 'kept gone', 'kept there');";
  // In the second failing batch the new table u has already been renamed to t, so the probe also
  // shows that the cleanup follows a table to its new name. The mended batches can succeed only if
  // the names were freed. The last step expects a duplicate index error, which proves that j was
  // really made on t.
  Run_steps(s, {
      {"CREATE DATABASE made;", {}},
      {"USE made;", {}},
      {"CREATE TABLE kept (a INT);", {}},
      // After the table and one of its indexes.
      {"CREATE TABLE t (a INT, b INT) CREATE INDEX i ON t (a) CREATE INDEX j ON t (nope);", {},
       "1303 Syntax error. Column name \"nope\" not found. @1:62"},
      {which, {"PRINT t gone u gone kept there"}},
      // On a table it did not make: that one stays, the one it made goes.
      {"CREATE TABLE u (a INT) ALTER TABLE u WITH NAME = t CREATE TABLE kept (b INT);", {},
       "1424 Master db: object name \"made.dbo.kept\" already exists. @1:59"},
      {which, {"PRINT t gone u gone kept there"}},
      {"CREATE TABLE t (a INT) THROW 50001, 'stopped', 1;", {}, "50001 stopped @1:24"},
      {which, {"PRINT t gone u gone kept there"}},
      // Mended, the same batches.
      {"CREATE TABLE t (a INT, b INT) CREATE INDEX i ON t (a) CREATE INDEX j ON t (b);", {}},
      {"CREATE TABLE u (a INT) ALTER TABLE u WITH NAME = v CREATE TABLE u (b INT) DROP TABLE v;", {}},
      {which, {"PRINT t there u there kept there"}},
      {"CREATE INDEX j ON t (a);", {}, "1298 Syntax error. Duplicate index name \"j\" found. @1:8"},
  });
}

TEST(Sql, Identity_grouping_joins_top_union_truncate) {
  Batch_session s;
  // IDENTITY(10, 5) numbers the four rows 10, 15, 20, 25. The row with a = 9 has no partner in t,
  // so the left join shows NULL beside id 25. UNION ALL keeps duplicates: 2 rows and 4 rows give
  // 6. Grouping an empty selection yields no row at all. TRUNCATE reports the 4 rows removed and
  // restarts the numbering, so the next insert gets id 10 again.
  Run_steps(s, {
      {"CREATE DATABASE shop2;", {}},
      {"USE shop2;", {}},
      {"CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b VARCHAR(10));", {}},
      {"INSERT INTO t VALUES (2, 'two'), (3, 'three');", {"COUNT 2"}},
      {"CREATE TABLE u (id INT IDENTITY(10, 5) NOT NULL PRIMARY KEY, a INT, g VARCHAR(5));", {}},
      {"INSERT INTO u (a, g) VALUES (2, 'x'), (3, 'y'), (3, 'x'), (9, 'z');", {"COUNT 4"}},
      {"SELECT g, COUNT(*) AS n, MAX(a) AS m FROM u GROUP BY g ORDER BY g;",
       {"COLUMNS g n m", "ROW x 2 3", "ROW y 1 3", "ROW z 1 9", "ROWS 3"}},
      {"SELECT t.a, u.id FROM t JOIN u ON u.a = t.a;", {"COLUMNS a id", "ROW 2 10", "ROW 3 15", "ROW 3 20", "ROWS 3"}},
      {"SELECT t.a, u.id FROM u LEFT JOIN t ON u.a = t.a ORDER BY u.id;",
       {"COLUMNS a id", "ROW 2 10", "ROW 3 15", "ROW 3 20", "ROW NULL 25", "ROWS 4"}},
      {"SELECT TOP (2) id FROM u;", {"COLUMNS id", "ROW 10", "ROW 15", "ROWS 2"}},
      {"SELECT a FROM t UNION ALL SELECT a FROM u;",
       {"COLUMNS a", "ROW 2", "ROW 3", "ROW 2", "ROW 3", "ROW 3", "ROW 9", "ROWS 6"}},
      {"SELECT g, COUNT(*) AS n FROM u WHERE a > 100 GROUP BY g;", {"COLUMNS g n", "ROWS 0"}},
      {"TRUNCATE TABLE u; SELECT COUNT(*) AS n FROM u;", {"COUNT 4", "COLUMNS n", "ROW 0", "ROWS 1"}},
      {"INSERT INTO u (a, g) VALUES (1, 'q'); SELECT id FROM u;", {"COUNT 1", "COLUMNS id", "ROW 10", "ROWS 1"}},
  });
}

}  // namespace
