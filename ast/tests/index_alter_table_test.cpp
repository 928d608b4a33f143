// DROP TABLE, CREATE / ALTER / DROP INDEX and ALTER TABLE: the parsed nodes,
// their lock registrations and their errors.
#include <gtest/gtest.h>

#include "ast/tests/ddl_print.h"

namespace ast_test {
namespace {

// Each test parses a batch of table or index statements and compares one printed string, which
// holds the nodes or the error with its line and position. Run_cases does this for the tables of
// cases, parsing each text in a new Ddl_batch and then reading the locks registered by that same
// batch. A case that leaves locks null skips the lock check. The tests cover nodes, errors and the
// statements that may share a batch.
struct Case {
  std::string text;
  std::string want;
  const char* locks = nullptr;
};

// A new batch per case keeps statements and locks from leaking into the next one. The expectations
// do not stop the loop, so a single run reports each case that fails. Locks are compared for texts
// that end in an error too, if the case states them.
void Run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Ddl_batch b;
    EXPECT_EQ(b.Parse(c.text), c.want) << c.text;
    if (c.locks != nullptr) { EXPECT_EQ(b.Locks(), c.locks) << c.text; }
  }
}

// Names print as the lower-case form, a slash and the spelling in the text; missing parts of a
// table name are filled in from mydb and dbo. An index that is not unique gets rowid appended to
// its columns, so (a, B) becomes (a,b,rowid), while a unique one keeps its list. CLUSTERED gives
// cl2, and NONCLUSTERED or no keyword gives cl3. ASC and ON [PRIMARY] are accepted but leave no
// trace in the output.
TEST(IndexStatements, Nodes) {
  Run_cases({
      {"CREATE INDEX Ix ON t (a, B)", "CREATE INDEX ix/Ix IX cl3 ON mydb.dbo.t/t (a,b,rowid); ~",
       "db:mydb/1/64 obj:mydb.dbo.t/2/64"},
      {"CREATE NONCLUSTERED INDEX ix ON d.s.T (a ASC)", "CREATE INDEX ix/ix IX cl3 ON d.s.t/T (a,rowid); ~",
       "db:d/1/64 obj:d.s.t/2/64"},
      {"CREATE CLUSTERED INDEX ix ON t (a)", "CREATE INDEX ix/ix IX cl2 ON mydb.dbo.t/t (a,rowid); ~"},
      {"CREATE UNIQUE INDEX ix ON t (a)", "CREATE INDEX ix/ix UQ cl3 ON mydb.dbo.t/t (a); ~"},
      {"CREATE UNIQUE NONCLUSTERED INDEX ix ON t (a)", "CREATE INDEX ix/ix UQ cl3 ON mydb.dbo.t/t (a); ~"},
      {"CREATE UNIQUE CLUSTERED INDEX ix ON t (a) ON [PRIMARY]", "CREATE INDEX ix/ix UQ cl2 ON mydb.dbo.t/t (a); ~"},
      {"DROP INDEX Ix ON s.T", "DROP INDEX ix ON mydb.s.t/T; ~", "db:mydb/1/64 obj:mydb.s.t/2/64"},
      {"ALTER INDEX ix ON t WITH NAME = Iy", "ALTER INDEX ix ON mydb.dbo.t/t NAME iy/Iy; ~",
       "db:mydb/1/64 obj:mydb.dbo.t/2/64"},
      {"DROP TABLE db.s.T", "DROP TABLE db.s.t/T; ~", "db:db/1/64 obj:db.s.t/2/64"},
      // A name that the table lacks is the catalogue's business.
      {"CREATE INDEX ix ON t (nosuchcolumn)", "CREATE INDEX ix/ix IX cl3 ON mydb.dbo.t/t (nosuchcolumn,rowid); ~"},
  });
}

// ADD and DROP make no ALTER TABLE node: a constraint becomes a CREATE INDEX or DROP INDEX node,
// with an empty name if none was given. Without a clustering keyword PRIMARY KEY prints cl1 but
// UNIQUE prints cl3, and neither gets rowid. The ALTER TABLE node remains for renaming and for
// ALTER COLUMN. Its brackets hold the new table name, the column, the new column name and a
// number, 1 for NULL and 2 for NOT NULL. Renaming a table also registers a lock on the new name.
TEST(AlterTable, Nodes) {
  Run_cases({
      {"ALTER TABLE t WITH NAME = U", "ALTER TABLE mydb.dbo.t/t [u/U||/|0]; ~",
       "db:mydb/1/64 obj:mydb.dbo.t/2/64 obj:mydb.dbo.u/2/64"},
      {"ALTER TABLE t ADD UNIQUE (a)", "CREATE INDEX / UQ cl3 ON mydb.dbo.t/t (a); ~",
       "db:mydb/1/64 obj:mydb.dbo.t/2/64"},
      {"ALTER TABLE t ADD CONSTRAINT Pk PRIMARY KEY CLUSTERED (a, b)",
       "CREATE INDEX pk/Pk PK cl2 ON mydb.dbo.t/t (a,b); ~"},
      {"ALTER TABLE t ADD PRIMARY KEY (a) ON [PRIMARY]", "CREATE INDEX / PK cl1 ON mydb.dbo.t/t (a); ~"},
      {"ALTER TABLE t WITH NOCHECK ADD UNIQUE CLUSTERED (a)", "CREATE INDEX / UQ cl2 ON mydb.dbo.t/t (a); ~"},
      {"ALTER TABLE t WITH NOCHECK DROP CONSTRAINT C", "DROP INDEX c ON mydb.dbo.t/t; ~",
       "db:mydb/1/64 obj:mydb.dbo.t/2/64"},
      {"ALTER TABLE t DROP c", "DROP INDEX c ON mydb.dbo.t/t; ~"},
      {"ALTER TABLE t ALTER COLUMN A NULL", "ALTER TABLE mydb.dbo.t/t [/|a|/|1]; ~"},
      {"ALTER TABLE t ALTER COLUMN a NOT NULL", "ALTER TABLE mydb.dbo.t/t [/|a|/|2]; ~"},
      {"ALTER TABLE t ALTER COLUMN a WITH NAME = B", "ALTER TABLE mydb.dbo.t/t [/|a|b/B|0]; ~"},
  });
  // The nodes made for ADD and DROP carry the position of ALTER TABLE's node.
  Ddl_batch b;
  ASSERT_EQ(b.Parse("PRINT 1\n  ALTER TABLE t ADD UNIQUE (a)"), "PRINT(1); CREATE INDEX / UQ cl3 ON mydb.dbo.t/t (a); ~");
  // The anchor is the PRINT statement, so the node made for ADD UNIQUE is the one after it.
  const Token* ci = b.p->Batch_ast_anchor->Next();
  EXPECT_EQ(ci->Category(), TOK_STMT_CREATE_INDEX);
  EXPECT_EQ(ci->Batch_line().No, 2);
  // The position is that of the word TABLE: after two spaces ALTER takes positions 3 to 7, and
  // TABLE starts at 9.
  EXPECT_EQ(ci->Batch_line().Pos, 9);
}

// The number after @ is the line and position of the token that did not fit, so a missing ON is
// reported at the word standing in its place. Column names are compared without regard to case,
// which makes A a duplicate of a, reported at the second one. In the long list the error is at l,
// the twelfth column.
TEST(IndexStatements, Errors) {
  Run_cases({
      {"CREATE INDEX ix ON t (a, A)", "error 1304 @1:26: Syntax error. Duplicate column name \"a\" found in index.",
       ""},
      {"CREATE INDEX ix ON t (rowid)", "error 1302 @1:23: Syntax error. ROWID column name is not allowed in index."},
      {"CREATE INDEX ix ON t ()", "error 1275 @1:23: Syntax error. Column name expected."},
      {"CREATE INDEX ix ON t (a,)", "error 1275 @1:25: Syntax error. Column name expected."},
      {"CREATE INDEX ix ON t (a,b,c,d,e,f,g,h,i,j,k,l)",
       "error 1301 @1:45: Syntax error. Too many columns in PRIMARY KEY, UNIQUE, or INDEX clause."},
      {"CREATE INDEX ix ON t (a DESC)", "error 1352 @1:25: Syntax error. DESC clause is not implemented."},
      {"CREATE INDEX ix ON t (a) ON 5", "error 1305 @1:29: Syntax error. Filegroup or [PRIMARY] expected.", ""},
      {"CREATE INDEX ix t (a)", "error 1235 @1:17: Syntax error. ON keyword expected."},
      {"CREATE INDEX ix ON t a", "error 1147 @1:22: Syntax error. Opening parenthesis expected."},
      {"CREATE INDEX ix ON t (a b)", "error 1148 @1:25: Syntax error. Closing parenthesis expected."},
      {"CREATE INDEX 5 ON t (a)", "error 1254 @1:14: Syntax error. Identifier expected."},
      {"CREATE UNIQUE CLUSTERED TABLE t", "error 1192 @1:25: Syntax error. Statement expected."},
      {"DROP INDEX ix t", "error 1235 @1:15: Syntax error. ON keyword expected."},
      {"DROP TABLE @t", "error 1228 @1:12: Syntax error. Object name expected."},
      {"ALTER INDEX ix ON t NAME = x", "error 1231 @1:21: Syntax error. WITH keyword expected."},
      {"ALTER INDEX ix ON t WITH x = y", "error 1266 @1:26: Syntax error. NAME word is expected."},
      {"ALTER INDEX ix ON t WITH NAME y", "error 1263 @1:31: Syntax error. Equal '=' symbol expected."},
      {"ALTER INDEX ix ON t WITH NAME = 5", "error 1254 @1:33: Syntax error. Identifier expected."},
  });
}

// Some errors appear one token later than the word they concern. The refusal of rowid is reported
// at 1:34, where NULL stands, because the column name has already been read by then. WITH NOCHECK
// is accepted before ADD, but WITH CHECK is refused.
TEST(AlterTable, Errors) {
  Run_cases({
      {"ALTER TABLE t ADD CHECK (a > 1)", "error 1292 @1:19: Syntax error. CHECK constraint not supported."},
      {"ALTER TABLE t ADD INDEX ix (a)", "error 1295 @1:19: Syntax error in table definition. Unknown constraint."},
      {"ALTER TABLE t ADD PRIMARY (a)", "error 1233 @1:27: Syntax error. KEY keyword expected."},
      {"ALTER TABLE t WITH CHECK ADD UNIQUE (a)", "error 1311 @1:20: Syntax error. WITH CHECK clause is not implemented."},
      {"ALTER TABLE t WITH OPTION", "error 1271 @1:20: Syntax error. CHECK or NOCHECK keyword expected."},
      {"ALTER TABLE t WITH NAME u", "error 1263 @1:25: Syntax error. Equal '=' symbol expected.", ""},
      {"ALTER TABLE t ALTER COLUMN rowid NULL", "error 1312 @1:34: Syntax error. Alter column ROWID is forbidden."},
      {"ALTER TABLE t ALTER COLUMN a INT", "error 1310 @1:30: Syntax error. ALTER COLUMN clause unknown."},
      {"ALTER TABLE t ALTER a NULL", "error 1238 @1:21: Syntax error. COLUMN keyword expected."},
      {"ALTER TABLE t ALTER COLUMN a NOT 5", "error 1232 @1:34: Syntax error. NULL keyword expected."},
      {"ALTER TABLE t ALTER COLUMN a WITH x = y", "error 1266 @1:35: Syntax error. NAME word is expected."},
      {"ALTER TABLE t RENAME u", "error 1309 @1:15: Syntax error. ALTER TABLE clause unknown."},
      {"ALTER TABLE t DROP 5", "error 1254 @1:20: Syntax error. Identifier expected."},
      {"ALTER TABLE t ADD UNIQUE (a) ON 5", "error 1305 @1:33: Syntax error. Filegroup or [PRIMARY] expected.", ""},
  });
}

// Table and index statements may share a batch, and they need no separator between them. After a
// statement on a database, user, role, login or server parameter they are refused, as is DECLARE
// @t TABLE after DROP TABLE. The error names the later statement and points at the word that
// settles its kind: in "CREATE DATABASE d DROP INDEX i ON t" that is INDEX at position 24, not
// DROP.
TEST(IndexStatements, Compatibility) {
  Run_cases({
      {"CREATE TABLE t (a INT) CREATE INDEX i ON t (a) DROP INDEX i ON t ALTER INDEX j ON t WITH NAME = k",
       "CREATE TABLE mydb.dbo.t; ~; CREATE INDEX i/i IX cl3 ON mydb.dbo.t/t (a,rowid); ~; DROP INDEX i ON "
       "mydb.dbo.t/t; ~; ALTER INDEX j ON mydb.dbo.t/t NAME k/k; ~"},
      {"DROP TABLE t DECLARE @t TABLE (a INT)",
       "error 1504 @1:25: DECLARE @mytable TABLE is not compatible with one or many previous statement(s) in the "
       "batch."},
      {"CREATE DATABASE d DROP INDEX i ON t",
       "error 1504 @1:24: DROP INDEX is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE USER u ALTER TABLE t DROP c",
       "error 1504 @1:21: ALTER TABLE is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE ROLE r ALTER INDEX i ON t WITH NAME = j",
       "error 1504 @1:21: ALTER INDEX is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE LOGIN l WITH PASSWORD = 'abcdef' CREATE INDEX i ON t (a)",
       "error 1504 @1:48: CREATE INDEX is not compatible with one or many previous statement(s) in the batch."},
      {"ALTER SERVER PARAMETER SET server_read_timeout = 5 DROP TABLE t",
       "error 1504 @1:57: DROP TABLE is not compatible with one or many previous statement(s) in the batch."},
  });
}

}  // namespace
}  // namespace ast_test
