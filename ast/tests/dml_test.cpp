// INSERT, UPDATE, DELETE, TRUNCATE TABLE and SHRINK TABLE: text to printed
// node, their limits and errors, and the lock registrations of every
// statement form.
#include <gtest/gtest.h>

#include "ast/tests/query_print.h"
#include "quarn/globals.h"

namespace ast_test {
namespace {

// Feeds SQL text to the parser and compares the outcome with literals: the printed nodes, the
// error with its position, the registered locks or the compatibility bits. Most tests are tables
// of Case entries, which Dml::Run parses one by one, each in a new Query_parser that already knows
// @tv. The limit tests build long statements in loops instead, and compare a prefix where the full
// text would be unwieldy. NodeFields looks past the printed form at positions, shared nodes and
// fields that the text does not show.
struct Case {
  const char* text;
  const char* want;
};

class Dml : public Query_catalogue {
 protected:
  // A parser whose batch has the table variable @tv (a INT, b INT).
  static void Declare_tv(Query_parser& qp) {
    // Must run before Parse, as statements look the variable up in this bag. A failing ASSERT
    // leaves only this function, so the caller would still go on to parse.
    ASSERT_EQ(qp.p->Temptable_bag->Put("@tv", Make_table("@tv", {{"a", quarn::INT}, {"b", quarn::INT}})), nullptr);
  }
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Each case needs its own parser, because the INSERT count, the compatibility bits and the
      // registrations build up in it.
      Query_parser qp;
      Declare_tv(qp);
      EXPECT_EQ(qp.Parse(c.text), c.want) << c.text;
    }
  }
};

// The target is not looked up while parsing, so "nowhere" is accepted here, although a table that
// is read must exist. Without a column list the number of values is not compared with the table
// either: one and two values both pass for t. The number at the end goes with the form, #763 for
// VALUES and #764 for SELECT.
TEST_F(Dml, InsertForms) {
  Run({
      {"INSERT t VALUES (1)", "INSERT mydb.dbo.t VALUES (1) #763"},
      {"INSERT INTO t VALUES (1)", "INSERT mydb.dbo.t VALUES (1) #763"},
      {"INSERT INTO t VALUES (1, DEFAULT), (2, 3 + 4)", "INSERT mydb.dbo.t VALUES (1, DEFAULT), (2, PLUS(3, 4)) #763"},
      {"INSERT INTO db2.dbo.T (A, z) VALUES (1, 2)", "INSERT db2.dbo.t (a, z) VALUES (1, 2) #763"},
      {"INSERT INTO t VALUES (1), (2)", "INSERT mydb.dbo.t VALUES (1), (2) #763"},
      {"INSERT INTO @tv (b) VALUES (1)", "INSERT trashdb.dbo.@tv (b) VALUES (1) #763"},
      {"INSERT INTO nowhere VALUES (1)", "INSERT mydb.dbo.nowhere VALUES (1) #763"},
      {"INSERT INTO t SELECT a, c FROM u", "INSERT mydb.dbo.t SELECT a, c FROM mydb.dbo.u #764"},
      {"INSERT t (a) SELECT a FROM u UNION ALL SELECT a FROM v",
       "INSERT mydb.dbo.t (a) (SELECT a FROM mydb.dbo.u UNION ALL SELECT a FROM mydb.dbo.v) #764"},
      {"INSERT INTO t SELECT * FROM @tv", "INSERT mydb.dbo.t SELECT trashdb.dbo.@tv.a, trashdb.dbo.@tv.b FROM trashdb.dbo.@tv #764"},
      {"INSERT INTO t VALUES (1) INSERT INTO t VALUES (2)",
       "INSERT mydb.dbo.t VALUES (1) #763; INSERT mydb.dbo.t VALUES (2) #763"},
  });
}

// Each row must have as many expressions as the column list or, without one, as the first row; a
// mismatch is reported at the closing parenthesis of the bad row, as in "(1, 2), (3)" at position
// 32. A parenthesis right after the target always opens a column list, so "(SELECT" there fails
// with a missing column name. ORDER BY is refused only after the query has been read, hence the
// position past its end.
TEST_F(Dml, InsertErrors) {
  Run({
      {"INSERT INTO t VALUES (1, 2), (3)",
       "error 1317 @1:32: Syntax error. INSERT INTO has bad expression count in VALUES clause."},
      {"INSERT INTO t (a, b) VALUES (1)",
       "error 1317 @1:31: Syntax error. INSERT INTO has bad expression count in VALUES clause."},
      {"INSERT INTO t (rowid) VALUES (1)", "error 1314 @1:16: Syntax error. \"rowid\" forbidden in list."},
      {"INSERT INTO t (RowID) VALUES (1)", "error 1314 @1:16: Syntax error. \"rowid\" forbidden in list."},
      {"INSERT INTO t (a, A) VALUES (1, 2)", "error 1297 @1:19: Syntax error. Duplicate column name \"a\" found."},
      {"INSERT INTO t () VALUES (1)", "error 1275 @1:16: Syntax error. Column name expected."},
      {"INSERT INTO t (SELECT a FROM u)", "error 1275 @1:16: Syntax error. Column name expected."},
      {"INSERT INTO t (a) (SELECT a FROM u)",
       "error 1319 @1:19: Syntax error: INSERT INTO statement must have VALUES or SELECT clause."},
      {"INSERT INTO t", "error 1319 @1:14: Syntax error: INSERT INTO statement must have VALUES or SELECT clause."},
      {"INSERT INTO t (a b) VALUES (1)", "error 1148 @1:18: Syntax error. Closing parenthesis expected."},
      {"INSERT INTO t VALUES 1", "error 1147 @1:22: Syntax error. Opening parenthesis expected."},
      {"INSERT INTO t VALUES (1", "error 1148 @1:24: Syntax error. Closing parenthesis expected."},
      {"INSERT INTO t SELECT a FROM u ORDER BY a",
       "error 1340 @1:41: Syntax error. ORDER BY is not allowed in INSERT statement."},
      {"INSERT INTO t SELECT a FROM u UNION ALL SELECT a FROM v ORDER BY a",
       "error 1340 @1:67: Syntax error. ORDER BY is not allowed in INSERT statement."},
      {"INSERT INTO 5 VALUES (1)", "error 1228 @1:13: Syntax error. Object name expected."},
      {"INSERT INTO t SELECT a FROM nowhere", "error 1425 @1:36: Master db: object name \"mydb.dbo.nowhere\" does not exist."},
      {"INSERT INTO t SELECT a FROM @none", "error 1513 @1:34: Temporary table \"@none\" not found."},
      {"INSERT INTO t VALUES (COUNT(1))", "error 1353 @1:28: Syntax error. Aggregate function \"count\" not allowed here."},
  });
}

TEST_F(Dml, InsertLimits) {
  // Builds the given number of rows with the given number of items each: values(2, 2) ends in
  // "VALUES (1, 1), (1, 1)".
  auto values = [](int rows, int items) {
    std::string s = "INSERT INTO t VALUES ";
    for (int r = 0; r < rows; r++) {
      s += r ? ", (1" : "(1";
      for (int i = 1; i < items; i++) s += ", 1";
      s += ")";
    }
    return s;
  };
  EXPECT_EQ(Parse_query(values(1000, 1)).substr(0, 17), "INSERT mydb.dbo.t");
  // The position is the opening parenthesis of row 1001: 21 characters of prefix, 3 for the first
  // row and 5 for each of the next 999 make 5019, then a comma and a space come before column
  // 5022.
  EXPECT_EQ(Parse_query(values(1001, 1)),
            "error 1316 @1:5022: Syntax error. INSERT INTO has too many VALUES clauses. VALUES count must be <= 1000.");
  EXPECT_EQ(Parse_query(values(1, 200)).substr(0, 17), "INSERT mydb.dbo.t");
  // Item 200 ends at column 620, so the refused item 201 stands at 623.
  EXPECT_EQ(Parse_query(values(1, 201)).substr(0, 70),
            "error 1315 @1:623: Syntax error. Too many expressions in VALUES clause");
  auto names = [](int n) {
    std::string s = "INSERT INTO t (";
    for (int i = 0; i < n; i++) s += (i ? ", c" : "c") + std::to_string(i);
    return s + ") VALUES (1)";
  };
  // The error for the single value comes from a later check, which shows that 1024 names got
  // through the list.
  EXPECT_EQ(Parse_query(names(1024)).substr(0, 10), "error 1317");  // the list itself passes
  // Column 6074 is where c1024, the 1025th name, begins.
  EXPECT_EQ(Parse_query(names(1025)).substr(0, 49), "error 1313 @1:6074: Syntax error. Too many column");
}

// The batch's INSERT statements are counted as written, also in branches
// that never run; the count is raised before the check.
TEST_F(Dml, InsertCountPerBatch) {
  auto batch = [](int n) {
    std::string s = "IF 1 = 0 BEGIN ";
    for (int i = 0; i < n; i++) s += "INSERT t VALUES (1) ";
    return s + "END";
  };
  EXPECT_EQ(Parse_query(batch(1000)).substr(0, 6), "IF COM");
  // The prefix takes 15 characters and each INSERT 20, so statement 1001 starts at 20016. The
  // error points to the token after the keyword, the t at 20023.
  EXPECT_EQ(Parse_query(batch(1001)),
            "error 1522 @1:20023: Max number of INSERT statements allowed in the batch is 1000. (see "
            "SERVER_BATCH_INSERTS_MAX_COUNT server parameter)");
  // The limit is a global shared with the other tests, so it is put back at the end. The checks in
  // between are EXPECTs, which do not return early and so cannot skip the restore.
  const int64_t saved = quarn::G_BATCH_INSERTS_MAX_COUNT;
  quarn::G_BATCH_INSERTS_MAX_COUNT = 2;
  Query_parser qp;
  // BULK INSERT does not count as an INSERT statement.
  EXPECT_EQ(qp.Parse("INSERT t VALUES (1) BULK INSERT t FROM 'f' WITH (KEEPNULLS)").substr(0, 7), "INSERT ");
  // The INSERT in the loop body is the second one and just fits the limit of 2.
  EXPECT_EQ(Parse_query("INSERT t VALUES (1) WHILE 1 = 1 INSERT t SELECT 1"),
            "INSERT mydb.dbo.t VALUES (1) #763; WHILE COMP_EQUAL(1, 1) {?11}");
  // The third statement goes over the limit; its keyword starts at column 41 and the t after it is
  // at 48.
  EXPECT_EQ(Parse_query("INSERT t VALUES (1) INSERT t VALUES (1) INSERT t VALUES (1)").substr(0, 18),
            "error 1522 @1:48: ");
  quarn::G_BATCH_INSERTS_MAX_COUNT = saved;
}

// The SET list always begins with a rowid=null entry that the text does not contain, and "a += 2"
// is stored as PLUS(a, 2). The target is matched with the FROM list by alias or by table name. If
// it is not there it is appended, so "DELETE t FROM u" reads from u and then t. A t in another
// database is no match, which is why db2..t is added beside mydb's t.
TEST_F(Dml, UpdateAndDelete) {
  Run({
      {"UPDATE t SET a = 1", "UPDATE mydb.dbo.t SET rowid=null, a=1 FROM mydb.dbo.t"},
      {"UPDATE t SET a += 2, b = 'x'", "UPDATE mydb.dbo.t SET rowid=null, a=PLUS(a, 2), b='x' FROM mydb.dbo.t"},
      {"UPDATE t SET a -= 1, b *= 2", "UPDATE mydb.dbo.t SET rowid=null, a=MINUS(a, 1), b=MULT(b, 2) FROM mydb.dbo.t"},
      {"UPDATE t SET a = 1 WHERE b = 'x'", "UPDATE mydb.dbo.t SET rowid=null, a=1 FROM mydb.dbo.t WHERE COMP_EQUAL(b, 'x')"},
      {"UPDATE x SET a = 1 FROM t AS x", "UPDATE mydb.dbo.t x SET rowid=null, a=1 FROM mydb.dbo.t x"},
      {"UPDATE t SET a = 1 FROM t AS x", "UPDATE mydb.dbo.t x SET rowid=null, a=1 FROM mydb.dbo.t x"},
      {"UPDATE t SET a = u.c FROM u WHERE u.a = 1",
       "UPDATE mydb.dbo.t SET rowid=null, a=u.c FROM mydb.dbo.u, mydb.dbo.t WHERE COMP_EQUAL(u.a, 1)"},
      {"UPDATE db2..t SET z = 1 FROM t", "UPDATE db2.dbo.t SET rowid=null, z=1 FROM mydb.dbo.t, db2.dbo.t"},
      {"UPDATE @tv SET a = 1", "UPDATE trashdb.dbo.@tv SET rowid=null, a=1 FROM trashdb.dbo.@tv"},
      {"UPDATE x SET a = 1 FROM @tv x JOIN t ON t.a = x.a",
       "UPDATE trashdb.dbo.@tv x SET rowid=null, a=1 FROM (trashdb.dbo.@tv x JOIN mydb.dbo.t ON COMP_EQUAL(t.a, x.a))"},
      {"DELETE FROM t WHERE a = 1", "DELETE mydb.dbo.t FROM mydb.dbo.t WHERE COMP_EQUAL(a, 1)"},
      {"DELETE t WHERE a = 1", "DELETE mydb.dbo.t FROM mydb.dbo.t WHERE COMP_EQUAL(a, 1)"},
      {"DELETE t FROM u", "DELETE mydb.dbo.t FROM mydb.dbo.u, mydb.dbo.t"},
      {"DELETE x FROM t x JOIN u ON x.a = u.a", "DELETE mydb.dbo.t x FROM (mydb.dbo.t x JOIN mydb.dbo.u ON COMP_EQUAL(x.a, u.a))"},
      {"DELETE FROM @tv", "DELETE trashdb.dbo.@tv FROM trashdb.dbo.@tv"},
      {"DELETE dbo.t", "DELETE mydb.dbo.t FROM mydb.dbo.t"},
      {"TRUNCATE TABLE t", "TRUNCATE mydb.dbo.t"},
      {"TRUNCATE TABLE db2.dbo.t WITH SHRINK_FILE", "TRUNCATE db2.dbo.t SHRINK_FILE"},
      {"SHRINK TABLE nowhere", "SHRINK mydb.dbo.nowhere"},
  });
}

// The target is resolved only after the whole statement is read, since FROM may define it as an
// alias; an unknown target is therefore reported past the end, as at position 25 for "UPDATE
// nowhere SET a = 1". If two FROM entries fit the target name, the statement is refused rather
// than one being picked. TRUNCATE does not accept a table variable at all.
TEST_F(Dml, UpdateDeleteTruncateShrinkErrors) {
  Run({
      {"UPDATE t SET x.a = 1", "error 1351 @1:15: Syntax error. SET column name cannot be a qualified name in UPDATE."},
      {"UPDATE t SET rowid = 1", "error 1350 @1:14: Syntax error. SET rowid column not allowed in UPDATE."},
      {"UPDATE t SET a = 1, A = 2", "error 1297 @1:21: Syntax error. Duplicate column name \"a\" found."},
      {"UPDATE t SET a 1", "error 1201 @1:16: Syntax error. Bad assignment operator."},
      {"UPDATE t SET 5 = 1", "error 1254 @1:14: Syntax error. Identifier expected."},
      {"UPDATE t a = 1", "error 1234 @1:10: Syntax error. SET keyword expected."},
      {"UPDATE t SET a = 1 FROM t AS x JOIN t AS y ON 1 = 1",
       "error 1345 @1:52: Syntax error. The target table name \"t\" is ambiguous."},
      {"UPDATE nowhere SET a = 1", "error 1425 @1:25: Master db: object name \"mydb.dbo.nowhere\" does not exist."},
      {"UPDATE @none SET a = 1", "error 1513 @1:23: Temporary table \"@none\" not found."},
      {"UPDATE t SET a = SUM(1)", "error 1353 @1:21: Syntax error. Aggregate function \"sum\" not allowed here."},
      {"DELETE FROM @none", "error 1513 @1:18: Temporary table \"@none\" not found."},
      {"DELETE FROM", "error 1228 @1:12: Syntax error. Object name expected."},
      {"DELETE FROM t FROM t x, t y", "error 1345 @1:28: Syntax error. The target table name \"t\" is ambiguous."},
      {"TRUNCATE t", "error 1242 @1:10: Syntax error. TABLE keyword expected."},
      {"TRUNCATE TABLE @tv", "error 1228 @1:16: Syntax error. Object name expected."},
      {"TRUNCATE TABLE t WITH NOWAIT", "error 1266 @1:23: Syntax error. SHRINK_FILE word is expected."},
      {"SHRINK t", "error 1242 @1:8: Syntax error. TABLE keyword expected."},
      {"SHRINK TABLE a.b.c.d", "error 1229 @1:20: Syntax error. Object name has too many parts."},
  });
}

TEST_F(Dml, UpdateSetClauseLimit) {
  auto sets = [](int n) {
    std::string s = "UPDATE t SET c0 = 1";
    for (int i = 1; i < n; i++) s += ", c" + std::to_string(i) + " = 1";
    return s;
  };
  // With the added rowid entry, 1023 written clauses make a list of 1024.
  EXPECT_EQ(Parse_query(sets(1023)).substr(0, 17), "UPDATE mydb.dbo.t");
  // Column 10157 is the start of c1023, the name in clause 1024.
  EXPECT_EQ(Parse_query(sets(1024)).substr(0, 61), "error 1349 @1:10157: Syntax error. Too many SET clauses in UP");
}

TEST_F(Dml, NodeFields) {
  Query_parser qp;
  // ASSERT, because the casts below rely on exactly these four statements in this order.
  ASSERT_EQ(qp.Parse("UPDATE t\n SET a += 2 DELETE FROM\n u TRUNCATE TABLE\n  v INSERT INTO\n t VALUES (1)"),
            "UPDATE mydb.dbo.t SET rowid=null, a=PLUS(a, 2) FROM mydb.dbo.t; DELETE mydb.dbo.u FROM mydb.dbo.u; "
            "TRUNCATE mydb.dbo.v; INSERT mydb.dbo.t VALUES (1) #763");
  auto* up = static_cast<Token_stmt_UPDATE*>(qp.p->Batch_ast_anchor);
  // A statement's position is that of a token after its keyword, not of the keyword itself: here
  // the t at column 8. For DELETE below it is FROM, for TRUNCATE TABLE the table name.
  EXPECT_EQ(up->Tok_batch_line, (lex::Coord_t{1, 8}));
  EXPECT_EQ(up->Ud_from->Fr_list.size(), 1u);
  // The target is the same node as the FROM entry, not a copy.
  EXPECT_EQ(up->Ud_from->Fr_list[0], up->Ud_target_table);
  // Entry 0 is the added rowid, so the written clauses start at index 1.
  EXPECT_EQ(up->Ud_set_list[0].St_expr->Prim_type, TOK_PRIM_LITERAL_NULL);
  const Token_primary* plus = up->Ud_set_list[1].St_expr;
  EXPECT_EQ(plus->Prim_cardinality, CARD_BINARY);
  EXPECT_EQ(plus->Prim_status, STATUS_COMPLETE);
  EXPECT_EQ(plus->Tok_batch_line, (lex::Coord_t{2, 8}));
  EXPECT_EQ(plus->Prim_left->Prim_type, TOK_PRIM_IDENTIFIER);
  // The left operand made for += takes the position of the operator, column 8, although the name
  // itself is written at column 6.
  EXPECT_EQ(plus->Prim_left->Tok_batch_line, (lex::Coord_t{2, 8}));
  auto* del = static_cast<Token_stmt_DELETE*>(up->Tok_next);
  EXPECT_EQ(del->Tok_batch_line, (lex::Coord_t{2, 20}));
  EXPECT_EQ(del->De_target_database_name, "mydb");
  EXPECT_EQ(del->De_target_schema_name, "dbo");
  EXPECT_EQ(del->De_target_table_name, "u");
  // DELETE needs its target's definition during parsing, while TRUNCATE and INSERT below leave
  // theirs null.
  EXPECT_NE(del->De_target_table->Tbl_gtabledef, nullptr);
  auto* tr = static_cast<Token_stmt_TRUNCATE_TABLE*>(del->Tok_next);
  EXPECT_EQ(tr->Tok_batch_line, (lex::Coord_t{4, 3}));
  EXPECT_EQ(tr->Tt_gtabledef, nullptr);
  auto* ins = static_cast<Token_stmt_INSERT_INTO*>(tr->Tok_next);
  EXPECT_EQ(ins->Tok_batch_line, (lex::Coord_t{4, 12}));
  EXPECT_EQ(ins->Ins_gtabledef, nullptr);
  EXPECT_EQ(qp.p->Insert_stmts_count, 1);
  // The bits of all the statements are collected in one mask for the batch.
  EXPECT_EQ(qp.p->Compatibilities, COMPAT_UPDATE | COMPAT_DELETE | COMPAT_TRUNCATE | COMPAT_INSERT);
}

// Every table a statement reads is registered shared with SELECT, every
// table it changes exclusive with the statement's permission, the database
// of each shared with the same permissions; table variables, reached in
// any way, never.  Entries print as db:lock/permissions, then
// db.schema.object:lock/permissions.
TEST_F(Dml, Registrations) {
  // In the numbers, lock 1 is shared and 2 exclusive; permission 1 is SELECT, 2 UPDATE, 4 INSERT
  // and 8 DELETE. Repeated uses of one table merge into a single entry with the stronger lock and
  // the combined permissions: "INSERT INTO t SELECT a, b FROM t" gives mydb.dbo.t:2/5, from 1 and
  // 4. The database entry collects permissions in the same way but keeps lock 1.
  const Case cases[] = {
      {"SELECT 1", ""},
      {"SELECT 1 FROM t", "mydb:1/1 mydb.dbo.t:1/1"},
      {"SELECT 1 FROM t JOIN db2..t x ON 1 = 1 LEFT JOIN (SELECT a FROM u) d ON 1 = 1",
       "mydb:1/1 db2:1/1 mydb.dbo.t:1/1 db2.dbo.t:1/1 mydb.dbo.u:1/1"},
      {"SELECT a FROM t UNION ALL SELECT a FROM trashdb.dbo.t", "mydb:1/1 trashdb:1/1 mydb.dbo.t:1/1 trashdb.dbo.t:1/1"},
      {"SELECT 1 FROM @tv", ""},
      {"INSERT INTO t VALUES (1)", "mydb:1/4 mydb.dbo.t:2/4"},
      {"INSERT INTO t SELECT a, c FROM u JOIN db2..t x ON 1 = 1",
       "mydb:1/5 db2:1/1 mydb.dbo.u:1/1 db2.dbo.t:1/1 mydb.dbo.t:2/4"},
      {"INSERT INTO t SELECT a, b FROM t", "mydb:1/5 mydb.dbo.t:2/5"},
      {"INSERT INTO @tv VALUES (1, 2)", ""},
      {"INSERT INTO @tv SELECT a, c FROM u", "mydb:1/1 mydb.dbo.u:1/1"},
      {"UPDATE t SET a = 1", "mydb:1/2 mydb.dbo.t:2/2"},
      {"UPDATE x SET a = 1 FROM t x JOIN u ON 1 = 1", "mydb:1/3 mydb.dbo.t:2/3 mydb.dbo.u:1/1"},
      {"UPDATE @tv SET a = 1 FROM u", "mydb:1/1 mydb.dbo.u:1/1"},
      // The target reached through the alias of a table variable: nothing
      // is registered for it, in trashdb or anywhere.
      {"UPDATE x SET a = 1 FROM @tv x", ""},
      {"UPDATE x SET a = 1 FROM @tv x JOIN t ON 1 = 1", "mydb:1/1 mydb.dbo.t:1/1"},
      {"DELETE FROM t", "mydb:1/8 mydb.dbo.t:2/8"},
      // Without a database part the target answers to db2's t of the FROM list.
      {"DELETE t FROM db2..t x, u", "db2:1/9 mydb:1/1 db2.dbo.t:2/9 mydb.dbo.u:1/1"},
      {"DELETE mydb..t FROM db2..t x, u", "db2:1/1 mydb:1/9 db2.dbo.t:1/1 mydb.dbo.u:1/1 mydb.dbo.t:2/8"},
      {"DELETE x FROM @tv x", ""},
      {"DELETE @tv", ""},
      {"TRUNCATE TABLE t", "mydb:1/8 mydb.dbo.t:2/8"},
      {"TRUNCATE TABLE db2.dbo.t WITH SHRINK_FILE", "db2:1/8 db2.dbo.t:2/8"},
      {"SHRINK TABLE t", "mydb:1/8 mydb.dbo.t:2/8"},
  };
  for (const Case& c : cases) {
    Query_parser qp;
    Declare_tv(qp);
    std::string got = qp.Parse(c.text);
    // Checked apart from the locks, because a statement that failed early could leave no
    // registrations and so match an expected empty string.
    EXPECT_EQ(got.substr(0, 5) == "error", false) << c.text << ": " << got;
    EXPECT_EQ(qp.Locks(), c.want) << c.text;
  }
}

// A statement is refused when the batch already holds a group it cannot share. A SELECT counts as
// a member of its group only if it reads a table.
TEST_F(Dml, CompatibilityGroups) {
  Run({
      {"SELECT 1 FROM t TRUNCATE TABLE t SHRINK TABLE t UPDATE t SET a = 1 DELETE t INSERT t VALUES (1)",
       "SELECT 1 FROM mydb.dbo.t; TRUNCATE mydb.dbo.t; SHRINK mydb.dbo.t; UPDATE mydb.dbo.t SET rowid=null, a=1 FROM "
       "mydb.dbo.t; DELETE mydb.dbo.t FROM mydb.dbo.t; INSERT mydb.dbo.t VALUES (1) #763"},
      {"SELECT 1 FROM t ALTER SERVER PARAMETER",
       "error 1504 @1:30: ALTER SERVER PARAMETER is not compatible with one or many previous statement(s) in the batch."},
  });
  Query_parser qp;
  // Setting the mask by hand stands for an earlier CREATE TABLE, without having to parse one.
  qp.p->Compatibilities = COMPAT_CREATE_TABLE;
  EXPECT_EQ(qp.Parse("SELECT 1 FROM t").substr(0, 10), "error 1504");
  // Set again, so the second check starts from the same mask whatever the first parse did to it.
  qp.p->Compatibilities = COMPAT_CREATE_TABLE;
  EXPECT_EQ(qp.Parse("SELECT 1").substr(0, 6), "SELECT");  // no table, no group
  const std::pair<const char*, Compatibility> bits[] = {
      {"TRUNCATE TABLE t WITH SHRINK_FILE", COMPAT_TRUNCATE_WITH_SHRINK_FILE},
      {"TRUNCATE TABLE t", COMPAT_TRUNCATE},
      {"SHRINK TABLE t", COMPAT_SHRINK},
      {"UPDATE t SET a = 1 FROM u", COMPAT_UPDATE | COMPAT_SELECT},
      {"DELETE t", COMPAT_DELETE},
      {"INSERT t SELECT 1", COMPAT_INSERT},
      {"INSERT t SELECT a FROM u", COMPAT_INSERT | COMPAT_SELECT},
  };
  // The whole mask is compared, so a surplus bit fails as well as a missing one. "INSERT t SELECT
  // 1" must not gain COMPAT_SELECT, while reading from u adds it.
  for (auto [text, bit] : bits) {
    Query_parser q1;
    EXPECT_EQ(q1.Parse(text).substr(0, 5) == "error", false) << text;
    EXPECT_EQ(q1.p->Compatibilities, bit) << text;
  }
  for (const char* text : {"INSERT t VALUES (1)", "UPDATE t SET a = 1", "DELETE t", "TRUNCATE TABLE t",
                           "TRUNCATE TABLE t WITH SHRINK_FILE", "SHRINK TABLE t"}) {
    // A new parser for each text, so that the refusal can come only from the COMPAT_BACKUP bit and
    // not from a statement parsed before.
    Query_parser q2;
    q2.p->Compatibilities = COMPAT_BACKUP;
    EXPECT_EQ(q2.Parse(text).substr(0, 10), "error 1504") << text;
  }
}

}  // namespace
}  // namespace ast_test
