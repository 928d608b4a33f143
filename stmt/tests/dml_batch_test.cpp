// Data changes, keys and the query rewrites as batch texts, through the
// whole road on a real instance: each step's rows, counts and messages,
// and its error with line and position, are checked exactly.  Indexes are
// read back through a hint with a bound on their key, so a stale or
// missing index entry shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/dict.h"
#include "platform/files.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

struct Step {
  std::string text;
  std::vector<std::string> output;
  std::string error = "";
};

// Runs the steps on one session in database `db`; a step whose error ends
// the session (a compile error) is followed by a new session in `db`.
void Run_steps(const std::string& db, const std::vector<Step>& steps, const std::string& login = "sa",
               const std::string& password = "") {
  auto s = std::make_unique<Batch_session>(login, password);
  if (!db.empty()) {
    ASSERT_EQ(s->Run("USE " + db + ";").Error_text(), "") << db;
  }
  for (const Step& st : steps) {
    if (s->Ended()) {
      s = std::make_unique<Batch_session>(login, password);
      if (!db.empty()) {
        ASSERT_EQ(s->Run("USE " + db + ";").Error_text(), "") << db;
      }
    }
    Batch_result r = s->Run(st.text);
    EXPECT_EQ(r.Output, st.output) << st.text;
    EXPECT_EQ(r.Error_text(), st.error) << st.text;
  }
}

void Make_database(const std::string& db) {
  Batch_session s;
  ASSERT_EQ(s.Run("CREATE DATABASE " + db + ";").Error_text(), "");
}

quarn::GTabledef_ref Table(const std::string& db, const std::string& name) {
  auto [g, err] = dict::MASTER.Get_gtabledef({db, "dbo", name, name});
  EXPECT_FALSE(err) << err->Error_short();
  return g;
}

int64_t File_size(const std::string& path) {
  auto [f, err] = platform::Open_file(path, platform::Open_mode::READ_ONLY);
  EXPECT_FALSE(err) << path;
  if (err) return -1;
  return f.Size().first;
}

TEST(Dml_batch, Insert_select_update_and_delete_through_indexes) {
  Make_database("dmlix");
  Run_steps("dmlix", {
      {"CREATE TABLE src (id INT NOT NULL PRIMARY KEY, v VARCHAR(10), n INT);\n"
       "CREATE TABLE dst (id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY, v VARCHAR(10) NOT NULL, n INT);",
       {}},
      {"CREATE INDEX ix_n ON dst (n);", {}},
      {"CREATE UNIQUE INDEX ux_v ON dst (v);", {}},
      {"INSERT INTO src VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 10), (4, NULL, 40);", {"COUNT 4"}},
      {"INSERT INTO dst (v, n) SELECT v, n FROM src WHERE v IS NOT NULL;", {"COUNT 3"}},
      // Each index holds every row, in its own key order.
      {"SELECT id, v, n FROM dst WITH (INDEX(ix_n)) WHERE n >= 0;",
       {"COLUMNS id v n", "ROW 1 one 10", "ROW 3 three 10", "ROW 2 two 20", "ROWS 3"}},
      {"SELECT id, v FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id v", "ROW 1 one", "ROW 3 three", "ROW 2 two", "ROWS 3"}},
      // An UPDATE found through the unique index changes a column of the
      // other index.
      {"UPDATE dst SET n = n + 5 WHERE v = 'one';", {"COUNT 1"}},
      {"SELECT id, v, n FROM dst WITH (INDEX(ix_n)) WHERE n >= 0;",
       {"COLUMNS id v n", "ROW 3 three 10", "ROW 1 one 15", "ROW 2 two 20", "ROWS 3"}},
      // And one found through that index changes the unique key.
      {"UPDATE dst SET v = 'uno' WHERE n = 15;", {"COUNT 1"}},
      {"SELECT id, v FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id v", "ROW 3 three", "ROW 2 two", "ROW 1 uno", "ROWS 3"}},
      {"SELECT id, n FROM dst WHERE v = 'one'; SELECT id, n FROM dst WHERE v = 'uno';",
       {"COLUMNS id n", "ROWS 0", "COLUMNS id n", "ROW 1 15", "ROWS 1"}},
      // A duplicate unique key changes nothing.
      {"UPDATE dst SET v = 'two' WHERE id = 1;", {},
       "1462 Duplicate key found, for constraint \"ux_v\" in table \"dmlix.dbo.dst\" @1:8"},
      {"SELECT id, v, n FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id v n", "ROW 3 three 10", "ROW 2 two 20", "ROW 1 uno 15", "ROWS 3"}},
      // Every row re-inserted while the scan is open, each once; IDENTITY
      // values kept.
      {"UPDATE dst SET n = 7;", {"COUNT 3"}},
      {"SELECT id, v, n FROM dst WITH (INDEX(ix_n)) WHERE n = 7;",
       {"COLUMNS id v n", "ROW 1 uno 7", "ROW 2 two 7", "ROW 3 three 7", "ROWS 3"}},
      {"DELETE dst WHERE v = 'two';", {"COUNT 1"}},
      {"SELECT id FROM dst WITH (INDEX(ix_n)) WHERE n >= 0; SELECT id FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id", "ROW 1", "ROW 3", "ROWS 2", "COLUMNS id", "ROW 3", "ROW 1", "ROWS 2"}},
      {"DELETE dst WHERE n = 7;", {"COUNT 2"}},
      {"DELETE dst WHERE n = 7;", {"COUNT 0"}},
      {"SELECT id FROM dst WITH (INDEX(ix_n)) WHERE n >= 0; SELECT id FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id", "ROWS 0", "COLUMNS id", "ROWS 0"}},
      // From an empty source: a count of 0.
      {"INSERT INTO dst (v, n) SELECT v, n FROM src WHERE id > 100;", {"COUNT 0"}},
      // TOP limits what INSERT ... SELECT takes from its source.
      {"INSERT INTO dst (v, n) SELECT TOP (2) v, n FROM src WHERE v IS NOT NULL;", {"COUNT 2"}},
      {"INSERT INTO dst (v, n) SELECT TOP (0) v, n FROM src;", {"COUNT 0"}},
      {"SELECT id, v, n FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id v n", "ROW 4 one 10", "ROW 5 two 20", "ROWS 2"}},
      // A grouping source cut short by TOP, run again in a loop, starts
      // from fresh groups each time.
      {"DECLARE @i INT = 0;\n"
       "WHILE @i < 3 BEGIN\n"
       "  INSERT INTO dst (v, n) SELECT TOP (1) CONCAT('g', @i), COUNT(*) FROM src GROUP BY n;\n"
       "  SET @i = @i + 1;\n"
       "END;",
       {"COUNT 1", "COUNT 1", "COUNT 1"}},
      {"SELECT id, v, n FROM dst WITH (INDEX(ux_v)) WHERE v >= '';",
       {"COLUMNS id v n", "ROW 6 g0 2", "ROW 7 g1 2", "ROW 8 g2 2", "ROW 4 one 10", "ROW 5 two 20", "ROWS 5"}},
  });
}

TEST(Dml_batch, Identity_values) {
  Make_database("dmlid");
  Run_steps("dmlid", {
      {"CREATE TABLE t (id INT IDENTITY(10, 5) NOT NULL PRIMARY KEY, v VARCHAR(10));", {}},
      {"INSERT INTO t (v) VALUES ('a'), ('b'); SELECT @@IDENTITY AS i;",
       {"COUNT 2", "COLUMNS i", "ROW 15", "ROWS 1"}},
      // An explicit value beyond the next one moves the numbering on.
      {"INSERT INTO t (id, v) VALUES (100, 'c'); INSERT INTO t (v) VALUES ('d'); SELECT SCOPE_IDENTITY() AS i;",
       {"COUNT 1", "COUNT 1", "COLUMNS i", "ROW 105", "ROWS 1"}},
      // An explicit value below it does not.
      {"INSERT INTO t (id, v) VALUES (12, 'e'); INSERT INTO t (v) VALUES ('f');", {"COUNT 1", "COUNT 1"}},
      {"UPDATE t SET v = UPPER(v) WHERE id > 11;", {"COUNT 5"}},
      {"SELECT id, v FROM t;",
       {"COLUMNS id v", "ROW 10 a", "ROW 12 E", "ROW 15 B", "ROW 100 C", "ROW 105 D", "ROW 110 F", "ROWS 6"}},
      // A NULL given for the IDENTITY column is refused.
      {"INSERT INTO t (id, v) VALUES (NULL, 'g');", {}, "1478 Column \"id\" doesn't allow NULL. @1:8"},
      {"TRUNCATE TABLE t; INSERT INTO t (v) VALUES ('again'); SELECT id, v FROM t;",
       {"COUNT 6", "COUNT 1", "COLUMNS id v", "ROW 10 again", "ROWS 1"}},
      // A TRUNCATE rolled back gives back the rows and the numbering.
      {"BEGIN TRAN; TRUNCATE TABLE t; INSERT INTO t (v) VALUES ('in'); ROLLBACK;\n"
       "SELECT id, v FROM t; INSERT INTO t (v) VALUES ('next'); SELECT @@IDENTITY AS i;",
       {"COUNT 1", "COUNT 1", "COLUMNS id v", "ROW 10 again", "ROWS 1", "COUNT 1", "COLUMNS i", "ROW 15", "ROWS 1"}},
  });
}

TEST(Dml_batch, Failing_statements_commit_nothing) {
  Make_database("dmlkey");
  Run_steps("dmlkey", {
      {"CREATE TABLE k (id INT NOT NULL PRIMARY KEY, v VARCHAR(5) NOT NULL);", {}},
      {"INSERT INTO k VALUES (1, 'a');", {"COUNT 1"}},
      {"INSERT INTO k VALUES (1, 'b');", {},
       "1462 Duplicate key found, for constraint \"sysidx$0\" in table \"dmlkey.dbo.k\" @1:8"},
      {"SELECT id, v FROM k;", {"COLUMNS id v", "ROW 1 a", "ROWS 1"}},
      // The first row of the failing statement is not kept either.
      {"INSERT INTO k VALUES (2, 'b'), (1, 'c');", {},
       "1462 Duplicate key found, for constraint \"sysidx$0\" in table \"dmlkey.dbo.k\" @1:8"},
      {"INSERT INTO k VALUES (3, 'c'), (4, NULL);", {}, "1478 Column \"v\" doesn't allow NULL. @1:8"},
      {"SELECT id, v FROM k;", {"COLUMNS id v", "ROW 1 a", "ROWS 1"}},
      {"INSERT INTO k VALUES (2, 'b'), (3, 'c');", {"COUNT 2"}},
      // An UPDATE failing on its second row leaves the first alone.
      {"UPDATE k SET v = NULLIF(v, 'b');", {}, "1478 Column \"v\" doesn't allow NULL. @1:8"},
      {"UPDATE k SET id = 1 WHERE id = 3;", {},
       "1462 Duplicate key found, for constraint \"sysidx$0\" in table \"dmlkey.dbo.k\" @1:8"},
      {"SELECT id, v FROM k;", {"COLUMNS id v", "ROW 1 a", "ROW 2 b", "ROW 3 c", "ROWS 3"}},
      // INSERT ... SELECT failing in the middle: nothing of it stays.
      {"INSERT INTO k SELECT id + 10, NULLIF(v, 'b') FROM k;", {}, "1478 Column \"v\" doesn't allow NULL. @1:8"},
      // A later statement that fails abandons the open transaction.
      {"BEGIN TRAN; INSERT INTO k VALUES (5, 'e'); INSERT INTO k VALUES (5, 'f');", {"COUNT 1"},
       "1462 Duplicate key found, for constraint \"sysidx$0\" in table \"dmlkey.dbo.k\" @1:51"},
      {"SELECT @@TRANCOUNT AS n; SELECT id, v FROM k;",
       {"COLUMNS n", "ROW 0", "ROWS 1", "COLUMNS id v", "ROW 1 a", "ROW 2 b", "ROW 3 c", "ROWS 3"}},
  });
}

TEST(Dml_batch, Truncate_with_shrink_file_cuts_the_files) {
  Make_database("dmltr");
  Run_steps("dmltr", {
      {"CREATE TABLE seed (x INT NOT NULL PRIMARY KEY);\n"
       "CREATE TABLE big (id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY, n INT, pad VARCHAR(200));",
       {}},
      {"CREATE INDEX ix_n ON big (n);", {}},
      {"INSERT INTO seed VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);", {"COUNT 10"}},
      {"INSERT INTO big (n, pad) SELECT a.x * 100 + b.x * 10 + c.x, REPLICATE('p', 200) "
       "FROM seed a, seed b, seed c;",
       {"COUNT 1000"}},
  });
  const auto g = Table("dmltr", "big");
  ASSERT_TRUE(g);
  const std::string base = g->Base->Td_file_path, index = g->Indexmap.at("ix_n")->Td_file_path;
  EXPECT_GT(File_size(base), 10 * 16384);
  EXPECT_GT(File_size(index), 2 * 16384);
  Run_steps("dmltr", {
      {"BEGIN TRAN; TRUNCATE TABLE big WITH SHRINK_FILE;", {},
       "1501 Statement TRUNCATE TABLE WITH SHRINK_FILE is not allowed to run inside a transaction. @1:28"},
      {"SELECT COUNT(*) AS n FROM big;", {"COLUMNS n", "ROW 1000", "ROWS 1"}},
      {"TRUNCATE TABLE big WITH SHRINK_FILE;", {"COUNT 1000"}},
  });
  EXPECT_EQ(File_size(base), 32768);
  EXPECT_EQ(File_size(index), 32768);
  Run_steps("dmltr", {
      {"SELECT COUNT(*) AS n FROM big; SELECT id FROM big WITH (INDEX(ix_n)) WHERE n >= 0;",
       {"COLUMNS n", "ROW 0", "ROWS 1", "COLUMNS id", "ROWS 0"}},
      {"INSERT INTO big (n, pad) VALUES (5, 'x'), (4, 'y'); SELECT id, pad FROM big WITH (INDEX(ix_n)) WHERE n >= 0;",
       {"COUNT 2", "COLUMNS id pad", "ROW 2 y", "ROW 1 x", "ROWS 2"}},
  });
}

// CREATE CLUSTERED INDEX on an empty table makes the table anew under its
// new key; the grants on it stay, checked as the user who holds them.
TEST(Dml_batch, Clustered_index_rekeys_the_table_and_keeps_its_grants) {
  Make_database("dmlck");
  {
    Batch_session s;
    ASSERT_EQ(s.Run("CREATE LOGIN rekey_reader WITH PASSWORD = 'Reader-1', DEFAULT_DATABASE = dmlck;").Error_text(),
              "");
  }
  Run_steps("dmlck", {
      {"CREATE USER rekey_reader FOR LOGIN rekey_reader;", {}},
      {"CREATE TABLE t (a INT NOT NULL, b VARCHAR(5));", {}},
      {"CREATE INDEX ix_b ON t (b);", {}},
      {"GRANT SELECT ON t TO rekey_reader;", {}},
      {"CREATE CLUSTERED INDEX ck_a ON t (a);", {}},
      {"INSERT INTO t VALUES (3, 'c'), (1, 'z'), (2, 'a');", {"COUNT 3"}},
      // Rows come in the new key's order; the old index was made anew.
      {"SELECT a, b FROM t;", {"COLUMNS a b", "ROW 1 z", "ROW 2 a", "ROW 3 c", "ROWS 3"}},
      {"SELECT a, b FROM t WITH (INDEX(ix_b)) WHERE b >= '';",
       {"COLUMNS a b", "ROW 2 a", "ROW 3 c", "ROW 1 z", "ROWS 3"}},
      {"CREATE CLUSTERED INDEX ck_b ON t (b);", {}, "1441 Master db: CLUSTERED INDEX \"ck_a\" already exists. @1:18"},
      {"CREATE TABLE full_t (a INT NOT NULL);", {}},
      {"INSERT INTO full_t VALUES (1);", {"COUNT 1"}},
      {"CREATE CLUSTERED INDEX ck ON full_t (a);", {},
       "1503 Cannot create CLUSTERED index on table \"dmlck.dbo.full_t\", because it is not empty. @1:18"},
  });
  Run_steps("dmlck",
            {
                {"SELECT CURRENT_USER AS u; SELECT a, b FROM t WHERE a >= 2;",
                 {"COLUMNS u", "ROW rekey_reader", "ROWS 1", "COLUMNS a b", "ROW 2 a", "ROW 3 c", "ROWS 2"}},
                {"INSERT INTO t VALUES (9, 'q');", {},
                 "1456 Permission(s) INSERT not granted on \"dmlck.dbo.t\" to \"rekey_reader\", nor to any role it "
                 "is a member of. @0:0"},
            },
            "rekey_reader", "Reader-1");
}

// What a SELECT sends: rows stream until a failing row, unless they pass
// through the sort table first; the assignment form sends nothing.
TEST(Dml_batch, Result_streaming) {
  Make_database("dmlrs");
  Run_steps("dmlrs", {
      {"CREATE TABLE t (id INT NOT NULL PRIMARY KEY, x INT, s VARCHAR(5));", {}},
      {"INSERT INTO t VALUES (1, 5, '1'), (2, 3, '2'), (3, 0, 'x'), (4, 1, '4');", {"COUNT 4"}},
      {"SELECT id, 10 / x AS q FROM t;", {"COLUMNS id q", "ROW 1 2", "ROW 2 3"},
       "1053 Arithmetic error. INT division by 0. @1:15"},
      // Already in key order: the sort is left out, and the rows stream.
      {"SELECT id, 10 / x AS q FROM t ORDER BY id;", {"COLUMNS id q", "ROW 1 2", "ROW 2 3"},
       "1053 Arithmetic error. INT division by 0. @1:15"},
      {"SELECT id, 10 / x AS q FROM t ORDER BY q;", {}, "1053 Arithmetic error. INT division by 0. @1:15"},
      {"SELECT TOP (2) id, x FROM t ORDER BY x; SELECT @@ROWCOUNT AS n;",
       {"COLUMNS id x", "ROW 3 0", "ROW 4 1", "ROWS 2", "COLUMNS n", "ROW 2", "ROWS 1"}},
      {"SELECT id FROM t WHERE id > 10; SELECT @@ROWCOUNT AS n;",
       {"COLUMNS id", "ROWS 0", "COLUMNS n", "ROW 0", "ROWS 1"}},
      {"DECLARE @v INT = 42; SELECT @v = x FROM t WHERE id > 10; PRINT @v; SELECT @@ROWCOUNT AS n;",
       {"PRINT 42", "COLUMNS n", "ROW 0", "ROWS 1"}},
      {"DECLARE @v INT = 42; SELECT TOP (0) @v = x FROM t; PRINT @v; SELECT @@ROWCOUNT AS n;",
       {"PRINT 5", "COLUMNS n", "ROW 1", "ROWS 1"}},
      {"DECLARE @v INT = 42; SELECT @v = x FROM t ORDER BY x; PRINT @v;", {"PRINT 0"}},
      // A failed conversion is the variable's value; reading it fails.
      {"DECLARE @v INT = 42; SELECT @v = s FROM t WHERE id = 3; PRINT 'after'; PRINT @v;", {"PRINT after"},
       "1027 Conversion error. VARCHAR 'x' cannot be cast into INT, invalid string. @1:34"},
      {"SELECT id AS first_name FROM t WHERE id = 1 UNION ALL SELECT x AS other FROM t WHERE id = 2;",
       {"COLUMNS first_name", "ROW 1", "ROW 3", "ROWS 2"}},
      // In a loop the sort table is made and dropped on every pass.
      {"DECLARE @i INT = 0; WHILE @i < 2 BEGIN SELECT TOP (2) x, id FROM t ORDER BY x, id; SET @i = @i + 1; END;",
       {"COLUMNS x id", "ROW 0 3", "ROW 1 4", "ROWS 2", "COLUMNS x id", "ROW 0 3", "ROW 1 4", "ROWS 2"}},
  });
}

// The results that the grouping, ORDER BY and UNION rewrites promise.
TEST(Dml_batch, Grouping_order_and_union_results) {
  Make_database("dmlgo");
  Run_steps("dmlgo", {
      {"CREATE TABLE t (id INT NOT NULL PRIMARY KEY, a INT, b INT, x INT, s VARCHAR(10), n1 NUMERIC(10,2),\n"
       "  n2 NUMERIC(8,4), n3 NUMERIC(5,2), vb VARBINARY(4));\n"
       "CREATE TABLE e (a INT, x INT);\n"
       "CREATE TABLE cs (id INT NOT NULL PRIMARY KEY, s VARCHAR(10) COLLATE en_cs_as);",
       {}},
      // Aggregates over no rows.
      {"SELECT COUNT(*) AS n FROM e; SELECT SUM(x) AS s FROM e; SELECT a, COUNT(*) AS n FROM e GROUP BY a;",
       {"COLUMNS n", "ROW 0", "ROWS 1", "COLUMNS s", "ROW NULL", "ROWS 1", "COLUMNS a n", "ROWS 0"}},
      {"INSERT INTO t VALUES (1, 1, 2, 10, 'B', 1.5, 2.25, 3.5, 0x01), (2, 1, 3, 11, 'a', 2, 1.1234, 1, 0x02),\n"
       "  (3, 2, 1, 7, 'c', 0, 0, 0, NULL), (4, NULL, 5, 3, NULL, NULL, NULL, NULL, NULL),\n"
       "  (5, 2, 2, 4, 'b', 1, 1, 1, NULL);",
       {"COUNT 5"}},
      {"INSERT INTO cs VALUES (1, 'b'), (2, 'B');", {"COUNT 2"}},
      {"SELECT COUNT(*) AS n FROM t GROUP BY 1;", {"COLUMNS n", "ROW 5", "ROWS 1"}},
      {"SELECT COUNT(*) AS n FROM t GROUP BY a, 1;", {},
       "1355 Syntax error. GROUP BY does not allow grouping by plain constant or @variable. @1:41"},
      {"DECLARE @v INT = 1; SELECT COUNT(*) AS n FROM t GROUP BY @v;", {},
       "1355 Syntax error. GROUP BY does not allow grouping by plain constant or @variable. @1:58"},
      {"SELECT COUNT(*) AS n FROM t GROUP BY a, b, x, s, n1, n2, n3, vb, id, a, b, x;", {},
       "1330 Syntax error. In GROUP BY, at most 11 expressions are allowed. @1:77"},
      {"SELECT a + b AS ab, COUNT(*) AS n FROM t GROUP BY a + b ORDER BY ab;",
       {"COLUMNS ab n", "ROW NULL 1", "ROW 3 2", "ROW 4 2", "ROWS 3"}},
      {"SELECT (a + b) * 2 AS ab FROM t GROUP BY a + b;", {},
       "1354 Syntax error. Column \"a\" is not specified in GROUP BY; it cannot be used in expressions. @1:9"},
      // AVG is SUM / COUNT per group, in integers.
      {"SELECT a, AVG(x) AS av FROM t GROUP BY a ORDER BY a;",
       {"COLUMNS a av", "ROW NULL 3", "ROW 1 10", "ROW 2 5", "ROWS 3"}},
      {"SELECT b FROM t GROUP BY a;", {},
       "1354 Syntax error. Column \"b\" is not specified in GROUP BY; it cannot be used in expressions. @1:8"},
      {"SELECT COUNT(b) AS n FROM t GROUP BY a;", {"COLUMNS n", "ROW 1", "ROW 2", "ROW 2", "ROWS 3"}},
      {"SELECT a, COUNT(*) AS n FROM t GROUP BY a HAVING COUNT(*) > 1 ORDER BY a;",
       {"COLUMNS a n", "ROW 1 2", "ROW 2 2", "ROWS 2"}},
      {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > 1;", {},
       "1359 Syntax error. All terms in HAVING clause must exist in GROUP BY, or be an aggregate function existing "
       "in SELECT clause. @1:35"},
      {"DECLARE @v INT = 2; SELECT a FROM t GROUP BY a HAVING a > 0 AND NOT (@v = 1) ORDER BY a;",
       {"COLUMNS a", "ROW 1", "ROW 2", "ROWS 2"}},
      {"SELECT a FROM t GROUP BY a HAVING a IS NULL;", {},
       "1359 Syntax error. All terms in HAVING clause must exist in GROUP BY, or be an aggregate function existing "
       "in SELECT clause. @1:37"},
      {"SELECT a, SUM(x) AS s FROM t GROUP BY a HAVING SUM(x) + 1 > 2;", {},
       "1359 Syntax error. All terms in HAVING clause must exist in GROUP BY, or be an aggregate function existing "
       "in SELECT clause. @1:55"},
      // MIN and MAX of text under the column's collation (case-insensitive).
      {"SELECT MIN(s) AS lo, MAX(s) AS hi FROM t;", {"COLUMNS lo hi", "ROW a c", "ROWS 1"}},
      // ORDER BY names only what the select list holds.
      {"SELECT a FROM t ORDER BY b;", {},
       "1360 Syntax error. The column \"b\" in ORDER BY clause is not found in the SELECT list. @1:26"},
      {"SELECT a FROM t ORDER BY a + 1;", {},
       "1361 Syntax error. The expression in ORDER BY clause is not found in the SELECT list. @1:28"},
      {"SELECT a + 1 FROM t ORDER BY a + 1;", {"COLUMNS ", "ROW NULL", "ROW 2", "ROW 2", "ROW 3", "ROW 3", "ROWS 5"}},
      {"SELECT b + 1 AS y FROM t ORDER BY y;", {"COLUMNS y", "ROW 2", "ROW 3", "ROW 3", "ROW 4", "ROW 6", "ROWS 5"}},
      {"SELECT x AS y FROM t ORDER BY t.y;", {"COLUMNS y", "ROW 3", "ROW 4", "ROW 7", "ROW 10", "ROW 11", "ROWS 5"}},
      {"SELECT x AS y FROM t ORDER BY dmlgo.dbo.t.zz;", {}, "1333 Syntax error. Column name \"dmlgo.dbo.t.zz\" not found. @1:43"},
      {"SELECT a + 1 AS x FROM t ORDER BY x COLLATE en_cs_as;", {}, "1200 Syntax error. COLLATE clause not allowed here. @1:35"},
      // A forced collation sorts a text column by it: lower case first.
      {"SELECT s AS y FROM t WHERE s IS NOT NULL ORDER BY y COLLATE en_cs_as;",
       {"COLUMNS y", "ROW a", "ROW b", "ROW B", "ROW c", "ROWS 4"}},
      // A qualified column is matched by what it is bound to.
      {"SELECT t.a, e.a FROM t JOIN e ON t.a = e.a ORDER BY t.a;", {"COLUMNS a a", "ROWS 0"}},
      {"SELECT a AS z, b AS z FROM t ORDER BY z;", {}, "1332 Syntax error. Column name \"z\" is ambiguous. @1:39"},
      {"SELECT id FROM t ORDER BY 1;", {"COLUMNS id", "ROW 1", "ROW 2", "ROW 3", "ROW 4", "ROW 5", "ROWS 5"}},
      {"DECLARE @v INT = 1; SELECT id FROM t ORDER BY @v;",
       {"COLUMNS id", "ROW 1", "ROW 2", "ROW 3", "ROW 4", "ROW 5", "ROWS 5"}},
      // Equal ORDER BY values keep the order in which the rows came.
      {"SELECT a, id FROM t ORDER BY a;",
       {"COLUMNS a id", "ROW NULL 4", "ROW 1 1", "ROW 1 2", "ROW 2 3", "ROW 2 5", "ROWS 5"}},
      {"SELECT a, b, COUNT(*) AS n FROM t GROUP BY a, b ORDER BY a;",
       {"COLUMNS a b n", "ROW NULL 5 1", "ROW 1 2 1", "ROW 1 3 1", "ROW 2 1 1", "ROW 2 2 1", "ROWS 5"}},
      {"SELECT a, b, COUNT(*) AS n FROM t GROUP BY a, b ORDER BY b;",
       {"COLUMNS a b n", "ROW 2 1 1", "ROW 1 2 1", "ROW 2 2 1", "ROW 1 3 1", "ROW NULL 5 1", "ROWS 5"}},
      // The assignment form takes the first row in sorted order.
      {"DECLARE @v INT; SELECT @v = b FROM t ORDER BY b; PRINT @v;", {"PRINT 1"}},
      {"DECLARE @v INT; SELECT @v = id FROM t ORDER BY id; PRINT @v;", {"PRINT 1"}},
      // UNION ALL: column types, the first member's names and collation.
      {"SELECT a AS c FROM t WHERE id < 3 UNION ALL SELECT s FROM t WHERE id = 3;", {"COLUMNS c", "ROW 1", "ROW 1"},
       "1027 Conversion error. VARCHAR 'c' cannot be cast into INT, invalid string. @1:52"},
      {"SELECT n1 AS c FROM t WHERE id < 3 UNION ALL SELECT n2 FROM t WHERE id < 3;",
       {"COLUMNS c", "ROW 1.5000", "ROW 2.0000", "ROW 2.2500", "ROW 1.1234", "ROWS 4"}},
      {"SELECT a AS c FROM t WHERE id < 3 UNION ALL SELECT n3 FROM t WHERE id < 3;",
       {"COLUMNS c", "ROW 1.00", "ROW 1.00", "ROW 3.50", "ROW 1.00", "ROWS 4"}},
      {"SELECT vb AS c FROM t UNION ALL SELECT s FROM t;", {},
       "1206 Syntax error. Illegal CAST from VARBINARY to VARCHAR. @1:40"},
      {"SELECT b AS q FROM t UNION ALL SELECT id FROM t WHERE id < 3 ORDER BY q;",
       {"COLUMNS q", "ROW 1", "ROW 1", "ROW 2", "ROW 2", "ROW 2", "ROW 3", "ROW 5", "ROWS 7"}},
      // 'B' and 'b' are equal under the case-insensitive collation (they
      // keep their order) and ordered under the case-sensitive one.
      {"SELECT s AS c FROM t WHERE id = 1 UNION ALL SELECT s FROM cs WHERE id = 1 ORDER BY c;",
       {"COLUMNS c", "ROW B", "ROW b", "ROWS 2"}},
      {"SELECT s AS c FROM cs WHERE id = 2 UNION ALL SELECT s FROM t WHERE id = 5 ORDER BY c;",
       {"COLUMNS c", "ROW b", "ROW B", "ROWS 2"}},
      {"SELECT TOP (1) id FROM t UNION ALL SELECT id FROM e;", {},
       "1365 Syntax error. TOP directive is only allowed for SELECT at statement level, not in UNION, FROM or JOIN. "
       "@1:1"},
      {"SELECT d.id FROM (SELECT TOP (1) id FROM t) d;", {},
       "1365 Syntax error. TOP directive is only allowed for SELECT at statement level, not in UNION, FROM or JOIN. "
       "@1:1"},
      {"SELECT 1 = 1;", {}, "1346 Syntax error. Datatype BOOLEAN is not allowed in SELECT column. @1:10"},
      {"SELECT NULL AS n;", {"COLUMNS n", "ROW NULL", "ROWS 1"}},
      {"SELECT t.id AS i, e.a AS j, c.id AS k FROM t, e, cs c WHERE t.id = c.id ORDER BY i;",
       {"COLUMNS i j k", "ROWS 0"}},
      {"SELECT t.id AS i, c.id AS k FROM t, cs c WHERE t.id = c.id + 3 ORDER BY i;",
       {"COLUMNS i k", "ROW 4 1", "ROW 5 2", "ROWS 2"}},
      {"DECLARE @v INT; SELECT a FROM t UNION ALL SELECT @v = a FROM e;", {},
       "1364 Syntax error. Assignment to @variable in SELECT clause is only allowed at statement level. @1:50"},
      {"DECLARE @a INT; SELECT @a = 1, 2;", {},
       "1362 Syntax error. In a SELECT clause, each column must be assigned to a @variable. @1:24"},
  });
}

}  // namespace
