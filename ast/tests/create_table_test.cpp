// Table definitions: CREATE TABLE text to the definition it builds (columns,
// types, nullability, identity, collation, the clustered key and every
// index with its columns and payload), table variables, stored scripts, and
// the errors of the definition with their exact texts.
#include <gtest/gtest.h>

#include "ast/tests/ddl_print.h"

namespace ast_test {
namespace {

// The definition of the first statement of the batch, or its error.
std::string Define(const std::string& text, Options_t options = OPTION_ANSI_NULL_DFLT_ON) {
  // The batch lives only inside this function. Callers get a string, so nothing they hold points
  // into the parsed statements after the batch is gone.
  Ddl_batch b(options);
  std::string r = b.Parse(text);
  // An error text goes back unchanged, so one table of cases can compare definitions and error
  // messages through the same call.
  if (r.starts_with("error")) return r;
  // The category is checked before the first statement is read as a CREATE TABLE. A batch that
  // opens with some other statement gives a "not a table" text that matches no expected value.
  if (b.p->Batch_ast_anchor->Category() != TOK_STMT_CREATE_TABLE) return "not a table: " + r;
  return Describe(*b.First<Token_stmt_CREATE_TABLE>()->Ct_gtabledef);
}

// One input and its expected result, shared by the definition, error and table variable tests.
struct Case {
  const char* text;
  // The full expected text, compared for equality. In CreateTable.Errors an empty string has its
  // own meaning: the statement must be accepted.
  const char* want;
};

// In the expected text "base" is the clustered key and each part after "|" is a further index, in
// name order. Its cols are the key plus the base key columns not yet in it. With base key(b,a),
// UNIQUE (c, a) has payload(b,a) but cols(c,a,b), since a is already there. A plain INDEX also
// gets rowid at the end of its key, so INDEX ix2 (c) becomes key(c,rowid).
TEST(CreateTable, Definitions) {
  // Unnamed clauses take the generated names first and the rowid key of a table without a
  // clustered clause comes last. That is why UNIQUE (a) is sysidx$0 and its base sysidx$1. Other
  // defaults fixed here are length 1 for VARCHAR, en_cs_as1 for a string column without COLLATE,
  // and (1,1) for IDENTITY.
  const Case cases[] = {
      {"CREATE TABLE t (a INT)", "cols[rowid:BIGINT nn rowid, a:INT] base sysidx$0 UQ key(rowid)"},
      {"CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b INT UNIQUE)",
       "cols[rowid:BIGINT nn rowid, a:INT nn, b:INT] base sysidx$0 PK key(a)"
       " | sysidx$1 UQ key(b) cols(b,a) payload(a)"},
      // A nonclustered primary key: the base keeps "rowid" under the next name.
      {"CREATE TABLE t (a INT NOT NULL PRIMARY KEY NONCLUSTERED)",
       "cols[rowid:BIGINT nn rowid, a:INT nn] base sysidx$1 UQ key(rowid)"
       " | sysidx$0 PK key(a) cols(a,rowid) payload(rowid)"},
      // A clustered INDEX is the base key, rowid included; the primary key
      // then becomes nonclustered.
      {"CREATE TABLE t (a INT NOT NULL, b INT, PRIMARY KEY (a), INDEX ix CLUSTERED (b))",
       "cols[rowid:BIGINT nn rowid, a:INT nn, b:INT] base ix IX key(b,rowid)"
       " | sysidx$0 PK key(a) cols(a,b,rowid) payload(b,rowid)"},
      {"CREATE TABLE t (a INT NOT NULL, b INT NOT NULL, c INT, CONSTRAINT Pk PRIMARY KEY CLUSTERED (b ASC, a),"
       " UNIQUE (c, a), INDEX ix2 (c))",
       "cols[rowid:BIGINT nn rowid, a:INT nn, b:INT nn, c:INT] base pk PK key(b,a)"
       " | ix2 IX key(c,rowid) cols(c,rowid,b,a) payload(b,a) | sysidx$0 UQ key(c,a) cols(c,a,b) payload(b,a)"},
      {"CREATE TABLE t (a INT INDEX ix NONCLUSTERED, b INT UNIQUE CLUSTERED)",
       "cols[rowid:BIGINT nn rowid, a:INT, b:INT] base sysidx$0 UQ key(b)"
       " | ix IX key(a,rowid) cols(a,rowid,b) payload(b)"},
      {"CREATE TABLE Db1.S1.MyT (Id BIGINT NOT NULL IDENTITY(-5, -1), s VARCHAR(10) COLLATE fr_ci_ai,"
       " c CHAR(3) NOT NULL, n NUMERIC(10,2) NULL, v VARCHAR, b VARBINARY(8), d DATETIME)",
       "cols[rowid:BIGINT nn rowid, Id:BIGINT nn id, s:VARCHAR(10)/fr_ci_ai1, c:CHAR(3) nn/en_cs_as1, "
       "n:NUMERIC(10, 2), v:VARCHAR(1)/en_cs_as1, b:VARBINARY(8), d:DATETIME] base sysidx$0 UQ key(rowid)"
       " identity(-5,-1)"},
      {"CREATE TABLE t (id INT IDENTITY NOT NULL, a INT CONSTRAINT c NOT NULL)",
       "cols[rowid:BIGINT nn rowid, id:INT nn id, a:INT nn] base sysidx$0 UQ key(rowid) identity(1,1)"},
      {"CREATE TABLE t (id TINYINT NOT NULL IDENTITY (10, 5),)",
       "cols[rowid:BIGINT nn rowid, id:TINYINT nn id] base sysidx$0 UQ key(rowid) identity(10,5)"},
      {"CREATE TABLE t (a INT) ON [PRIMARY]", "cols[rowid:BIGINT nn rowid, a:INT] base sysidx$0 UQ key(rowid)"},
      {"CREATE TABLE t (a INT, UNIQUE (a) ON [PRIMARY])",
       "cols[rowid:BIGINT nn rowid, a:INT] base sysidx$1 UQ key(rowid) | sysidx$0 UQ key(a) cols(a,rowid) payload(rowid)"},
      // A later explicit name skips nothing: generated names fill the gaps.
      {"CREATE TABLE t (a INT, b INT, UNIQUE (a), CONSTRAINT sysidx$1 UNIQUE (b), UNIQUE (b, a))",
       "cols[rowid:BIGINT nn rowid, a:INT, b:INT] base sysidx$3 UQ key(rowid)"
       " | sysidx$0 UQ key(a) cols(a,rowid) payload(rowid) | sysidx$1 UQ key(b) cols(b,rowid) payload(rowid)"
       " | sysidx$2 UQ key(b,a) cols(b,a,rowid) payload(rowid)"},
  };
  // The comparison does not stop the loop, so one run reports every case that differs, each with
  // its SQL text.
  for (const Case& c : cases) EXPECT_EQ(Define(c.text), c.want) << c.text;
}

// With the option off, a column without a NULL clause becomes NOT NULL. Define passes the option
// on by default, so these calls give 0 explicitly.
TEST(CreateTable, NullabilityFollowsTheSessionDefault) {
  // Column a has no clause and follows the session default, while the written NULL on b wins over
  // it.
  EXPECT_EQ(Define("CREATE TABLE t (a INT, b INT NULL)", 0),
            "cols[rowid:BIGINT nn rowid, a:INT nn, b:INT] base sysidx$0 UQ key(rowid)");
  // The key and identity columns need no written NOT NULL here, because the default already
  // supplies it. With the option on, the same omissions give errors 1308 and 1286 in the Errors
  // test.
  EXPECT_EQ(Define("CREATE TABLE t (a INT PRIMARY KEY, id INT IDENTITY)", 0),
            "cols[rowid:BIGINT nn rowid, a:INT nn, id:INT nn id] base sysidx$0 PK key(a) identity(1,1)");
  // SET ANSI_NULL_DFLT_ON acts on the statements after it in the batch.
  Ddl_batch b;
  EXPECT_EQ(b.Parse("SET ANSI_NULL_DFLT_ON OFF CREATE TABLE t (a INT)"), "OPTION; CREATE TABLE mydb.dbo.t; ~");
  // The anchor is the SET statement, so the table is one step further along the chain. The cast
  // checks nothing itself and relies on the statement order compared just above.
  const Token_stmt_CREATE_TABLE* t = static_cast<const Token_stmt_CREATE_TABLE*>(b.p->Batch_ast_anchor->Next());
  // The batch started with the default options, so a NOT NULL column shows that the SET took
  // effect while the batch was still being parsed.
  EXPECT_TRUE(t->Ct_gtabledef->Colmap.at("a")->Cd_NOT_NULL_flag);
}

// Indexes and the base share the table's own column records.
TEST(CreateTable, KeysAreTheTablesOwnColumns) {
  Ddl_batch b;
  // The parse must succeed before the lines below follow pointers into the definition, hence an
  // assertion that ends the test.
  ASSERT_EQ(b.Parse("CREATE TABLE x.y.T (a INT NOT NULL PRIMARY KEY, b INT INDEX i)"), "CREATE TABLE x.y.T; ~");
  const Token_stmt_CREATE_TABLE* t = b.First<Token_stmt_CREATE_TABLE>();
  const quarn::GTabledef& g = *t->Ct_gtabledef;
  // Lookups use the lower-case name, while the spelling from the statement is kept beside it.
  EXPECT_EQ(g.Gtable_name, "t");
  EXPECT_EQ(g.Gtable_name_original, "T");
  // A permanent table still has id 0 after parsing. Table variables differ: they get negative ids
  // at once, as TableVariable.Declare shows.
  EXPECT_EQ(g.Gtblid, 0);
  EXPECT_EQ(g.Base->Td_durability, quarn::DURABILITY_PERMANENT);
  // The base and the indexes of a permanent table are both marked as being created at this stage,
  // unlike those of a table variable, which are valid immediately.
  EXPECT_EQ(g.Base->Td_status, quarn::TD_STATUS_BEING_CREATED);
  const quarn::Tabledef& ix = *g.Indexmap.at("i");
  // These comparisons are between pointers, so an equal copy of a column would fail. The index on
  // b holds b, then the rowid added to a plain INDEX, then the base key column a as payload.
  EXPECT_EQ(ix.Td_coldefs[0], g.Colmap.at("b"));
  EXPECT_EQ(ix.Td_coldefs[1], g.Colmap.at("rowid"));
  EXPECT_EQ(ix.Td_coldefs[2], g.Base->Td_nk[0]);
  // Position 0 of the base columns belongs to rowid, so the first column written in the statement
  // is at position 1.
  EXPECT_EQ(g.Base->Td_nk[0], g.Base->Td_coldefs[1]);
  EXPECT_EQ(ix.Td_status, quarn::TD_STATUS_BEING_CREATED);
  // A successful CREATE TABLE registers its database and the object, and the object is recorded
  // under the lower-case name although the statement says T.
  EXPECT_EQ(b.Locks(), "db:x/1/64 obj:x.y.t/2/64");
}

// Positions are line and column, both counted from 1. For "CREATE TABLE t a INT" the unexpected a
// is the 16th character. When the text ends too early, the position is one past its last
// character, so the 21 characters of "CREATE TABLE t (a INT" give 22.
TEST(CreateTable, Errors) {
  // Some errors point at the offending word, others at the token after the finished clause. ROWID
  // is refused at the name itself, 1:17, but the duplicate in "(A INT, a INT)" is found only once
  // its definition is complete, at the parenthesis in 1:29. Messages also differ in quoting a name
  // as typed or in lower case, so both the position and the letter case matter here.
  const Case cases[] = {
      {"CREATE TABLE t a INT", "error 1147 @1:16: Syntax error. Opening parenthesis expected."},
      {"CREATE TABLE t (a INT", "error 1290 @1:22: Syntax error in column \"a\". Unknown constraint."},
      {"CREATE TABLE t (a INT, UNIQUE (a) b INT)", "error 1148 @1:35: Syntax error. Closing parenthesis expected."},
      {"CREATE TABLE t (a INT b INT)", "error 1290 @1:23: Syntax error in column \"a\". Unknown constraint."},
      {"CREATE TABLE T ()", "error 1300 @1:17: Syntax error. No column definition for table \"T\"."},
      {"CREATE TABLE T (PRIMARY KEY (a))", "error 1303 @1:30: Syntax error. Column name \"a\" not found."},
      {"CREATE TABLE T (a INT, UNIQUE (a))", ""},
      {"CREATE TABLE #t (a INT)",
       "error 1356 @1:17: Syntax error. Cannot create \"#t\" table, as temporary #tables are not implemented. Use "
       "variable @table instead."},
      {"CREATE TABLE t (A INT, a INT)", "error 1297 @1:29: Syntax error. Duplicate column name \"a\" found."},
      {"CREATE TABLE t (a INT NOT NULL IDENTITY, B INT NOT NULL IDENTITY)",
       "error 1282 @1:65: Syntax error in column \"B\". IDENTITY clause already exists."},
      {"CREATE TABLE t (a INT, UNIQUE (a), CONSTRAINT sysidx$0 UNIQUE (a))",
       "error 1298 @1:66: Syntax error. Duplicate index name \"sysidx$0\" found."},
      {"CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b INT NOT NULL, PRIMARY KEY (b))",
       "error 1306 @1:76: Syntax error. Table can only have one primary key."},
      {"CREATE TABLE t (a INT UNIQUE CLUSTERED, b INT, INDEX i CLUSTERED (b))",
       "error 1307 @1:69: Syntax error. Table can only have one clustered index."},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a))",
       "error 1308 @1:39: Syntax error. Primary key column \"a\" must be NOT NULL."},
      {"CREATE TABLE t (a INT) ON 5", "error 1305 @1:27: Syntax error. Filegroup or [PRIMARY] expected."},
      {"CREATE TABLE a.b.c.d (x INT)", "error 1229 @1:20: Syntax error. Object name has too many parts."},
      // Column definitions.
      {"CREATE TABLE t (5 INT)", "error 1295 @1:17: Syntax error in table definition. Unknown constraint."},
      {"CREATE TABLE t (RowId INT)", "error 1276 @1:17: Syntax error. ROWID column name is not allowed."},
      {"CREATE TABLE t ([rowid] INT)", "error 1276 @1:17: Syntax error. ROWID column name is not allowed."},
      {"CREATE TABLE t (Year INT)", "error 1277 @1:17: Syntax error. Column name invalid, \"year\" is a function name."},
      {"CREATE TABLE t (count INT)",
       "error 1277 @1:17: Syntax error. Column name invalid, \"count\" is a function name."},
      {"CREATE TABLE t (A INT COLLATE fr_ci_ai)",
       "error 1280 @1:23: Syntax error in column \"A\". COLLATE clause not allowed."},
      {"CREATE TABLE t (s VARCHAR(10) NOT NULL COLLATE fr_ci_ai)",
       "error 1290 @1:40: Syntax error in column \"s\". Unknown constraint."},
      {"CREATE TABLE t (id INT CONSTRAINT c IDENTITY)",
       "error 1281 @1:37: Syntax error in column \"id\". Constraint name forbidden for IDENTITY clause."},
      {"CREATE TABLE t (id INT IDENTITY IDENTITY)",
       "error 1282 @1:33: Syntax error in column \"id\". IDENTITY clause already exists."},
      {"CREATE TABLE t (n NUMERIC(10,2) IDENTITY NOT NULL)",
       "error 1283 @1:33: Syntax error in column \"n\". IDENTITY clause not allowed."},
      {"CREATE TABLE t (id INT IDENTITY(x, 1))",
       "error 1284 @1:33: Syntax error in column \"id\". IDENTITY bad seed value."},
      {"CREATE TABLE t (id INT IDENTITY(1 1))", "error 1251 @1:35: Syntax error. Comma expected."},
      {"CREATE TABLE t (id INT IDENTITY(1, x))", "error 1257 @1:36: Syntax error. Literal integer expected."},
      {"CREATE TABLE t (id INT IDENTITY(1, 0))",
       "error 1285 @1:37: Syntax error in column \"id\". IDENTITY bad increment value."},
      {"CREATE TABLE t (id INT IDENTITY(1, 1 x)", "error 1148 @1:38: Syntax error. Closing parenthesis expected."},
      {"CREATE TABLE t (Id INT IDENTITY)",
       "error 1286 @1:32: Syntax error in column \"id\". IDENTITY clause requires NOT NULL."},
      {"CREATE TABLE t (a INT UNIQUE PRIMARY KEY)",
       "error 1287 @1:30: Syntax error. Multiple index clauses for column \"a\"."},
      {"CREATE TABLE t (a INT CONSTRAINT c INDEX ix)",
       "error 1288 @1:36: Syntax error in column \"a\". Constraint name forbidden for INDEX clause."},
      {"CREATE TABLE t (a INT INDEX 5)", "error 1254 @1:29: Syntax error. Identifier expected."},
      {"CREATE TABLE t (a INT CONSTRAINT d DEFAULT 1)",
       "error 1289 @1:36: Syntax error in column \"a\". Constraint name forbidden for DEFAULT constraint."},
      {"CREATE TABLE t (a INT DEFAULT 1)", "error 1293 @1:23: Syntax error. DEFAULT constraint not supported."},
      {"CREATE TABLE t (a INT CHECK (a > 0))", "error 1292 @1:23: Syntax error. CHECK constraint not supported."},
      {"CREATE TABLE t (a INT CONSTRAINT c, b INT)",
       "error 1290 @1:35: Syntax error in column \"a\". Unknown constraint."},
      {"CREATE TABLE t (a INT NULL NOT NULL)",
       "error 1291 @1:32: Syntax error. NULL clause for column \"a\" already exists."},
      {"CREATE TABLE t (a INT NOT 5)", "error 1232 @1:27: Syntax error. NULL keyword expected."},
      {"CREATE TABLE t (a INT PRIMARY 5)", "error 1233 @1:31: Syntax error. KEY keyword expected."},
      {"CREATE TABLE t (A INT PRIMARY KEY)",
       "error 1308 @1:34: Syntax error. Primary key column \"a\" must be NOT NULL."},
      {"CREATE TABLE t (a FOO)", "error 1366 @1:19: SQL datatype unknown."},
      // Table-level clauses.
      {"CREATE TABLE t (a INT, UNIQUE (a, A))",
       "error 1304 @1:35: Syntax error. Duplicate column name \"a\" found in index."},
      {"CREATE TABLE t (a INT, UNIQUE (a DESC))", "error 1352 @1:34: Syntax error. DESC clause is not implemented."},
      {"CREATE TABLE t (a INT, PRIMARY KEY ())", "error 1275 @1:37: Syntax error. Column name expected."},
      {"CREATE TABLE t (a INT, UNIQUE (a,))", "error 1275 @1:34: Syntax error. Column name expected."},
      {"CREATE TABLE t (a INT, UNIQUE (rowid))",
       "error 1302 @1:32: Syntax error. ROWID column name is not allowed in index."},
      {"CREATE TABLE t (a INT, CONSTRAINT c INDEX ix (a))",
       "error 1294 @1:37: Syntax error. Constraint name forbidden for INDEX clause."},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a))",
       "error 1295 @1:24: Syntax error in table definition. Unknown constraint."},
      {"CREATE TABLE t (a INT, CHECK (a > 1))", "error 1292 @1:24: Syntax error. CHECK constraint not supported."},
      {"CREATE TABLE t (a INT, UNIQUE a)", "error 1147 @1:31: Syntax error. Opening parenthesis expected."},
      {"CREATE TABLE t (a INT, UNIQUE (a)", "error 1148 @1:34: Syntax error. Closing parenthesis expected."},
      {"CREATE TABLE t (a INT, UNIQUE (a) ON 1)", "error 1305 @1:38: Syntax error. Filegroup or [PRIMARY] expected."},
      {"CREATE TABLE t (a INT, PRIMARY (a))", "error 1233 @1:32: Syntax error. KEY keyword expected."},
  };
  for (const Case& c : cases) {
    // The default option makes columns nullable, and the cases for 1286 and 1308 depend on it:
    // their columns lack NOT NULL only because of that default.
    std::string got = Define(c.text);
    // An empty expectation marks a control case. UNIQUE (a) on an existing column must parse, next
    // to the failing PRIMARY KEY (a) in a table with no columns.
    if (*c.want == 0) {
      EXPECT_FALSE(got.starts_with("error")) << c.text << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// A failed definition registers nothing.
TEST(CreateTable, FailureRegistersNothing) {
  // The three texts fail at different points: on the table name, after a complete column list, and
  // on an empty list.
  for (const char* text : {"CREATE TABLE #t (a INT)", "CREATE TABLE t (a INT) ON 5", "CREATE TABLE t ()"}) {
    // Each text gets a new batch, so a registration could come only from the statement under test.
    Ddl_batch b;
    EXPECT_TRUE(b.Parse(text).starts_with("error")) << text;
    EXPECT_EQ(b.Locks(), "") << text;
  }
}

// Each limit is tried on both sides: the largest accepted count, then one more. The limits are
// 1023 written columns, ten index clauses and eleven columns in a key.
TEST(CreateTable, Limits) {
  std::string cols;
  // The names run from c0 to c1022, and the separator is left out before the first so that the
  // list can follow the parenthesis directly.
  for (int i = 0; i < 1023; i++) cols += quarn::Sprintf("%sc%d INT", i ? ", " : "", i);
  Ddl_batch b;
  ASSERT_EQ(b.Parse("CREATE TABLE t (" + cols + ")"), "CREATE TABLE mydb.dbo.t; ~");
  const quarn::GTabledef& g = *b.First<Token_stmt_CREATE_TABLE>()->Ct_gtabledef;
  // The 1023 written columns and rowid make 1024.
  EXPECT_EQ(g.Base->Td_coldefs.size(), 1024u);
  // Sequence numbers start at 0 with rowid, so the last column, c1022, has number 1023.
  EXPECT_EQ(g.Base->Td_coldefs[1023]->Cd_base_seqno, 1023);
  // The error stands at the name of the extra column, before its type is read. The 16 characters
  // up to the parenthesis, 10141 of column list and 2 of separator put x at 10160.
  EXPECT_EQ(Define("CREATE TABLE T (" + cols + ", x INT)").substr(0, 74),
            "error 1296 @1:10160: Syntax error. Too many columns in table \"T\".");

  // The same column may be indexed repeatedly, because only index names have to differ. The rowid
  // key the table gets as its base does not count against the ten clauses.
  std::string ten = "a INT";
  for (int i = 0; i < 10; i++) ten += ", UNIQUE (a)";
  EXPECT_FALSE(Define("CREATE TABLE t (" + ten + ")").starts_with("error"));
  // The eleventh clause is refused after it has been read, at the closing parenthesis of the
  // table. That is the last character, so the length of the statement is also the expected column.
  EXPECT_EQ(Define("CREATE TABLE T (" + ten + ", INDEX i (a))"),
            quarn::Sprintf("error 1299 @1:%d: Syntax error. Too many indexes in table \"T\".",
                           static_cast<int>(std::string("CREATE TABLE T (" + ten + ", INDEX i (a))").size())));

  // Despite the variable's name the table has twelve columns, a0 to a11, so that an index can name
  // one more than the limit of eleven.
  std::string eleven = "a0 INT";
  for (int i = 1; i < 12; i++) eleven += quarn::Sprintf(", a%d INT", i);
  // Eleven written columns pass even though a plain INDEX gets rowid added to its key as well.
  EXPECT_FALSE(Define("CREATE TABLE t (" + eleven + ", INDEX i (a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,a10))")
                   .starts_with("error"));
  // The error points at the twelfth name in the list, a11, which begins at character 158.
  EXPECT_EQ(Define("CREATE TABLE t (" + eleven + ", INDEX i (a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11))").substr(0, 90),
            "error 1301 @1:158: Syntax error. Too many columns in PRIMARY KEY, UNIQUE, or INDEX clause.");
}

// Ten index clauses in a statement or a table variable, the clustered key
// among them; a stored script holds every index its table has, up to the
// generated names there are.
TEST(CreateTable, Index_clauses_per_statement_and_in_a_stored_script) {
  // `n` clauses after the columns a, b (NOT NULL), c, each on its own name.
  auto clauses = [](const char* first, int n) {
    // The text in first goes ahead of the generated clauses. It carries its own leading comma
    // because the whole string is appended to the column list.
    std::string s = first;
    // All clauses share the key (c, b). The names u0, u1 and so on keep them from failing as
    // duplicate index names.
    for (int i = 0; i < n; i++) s += quarn::Sprintf(", CONSTRAINT u%d UNIQUE (c, b)", i);
    return s;
  };
  // Column a has to be NOT NULL, or the cases with PRIMARY KEY (a) would end in error 1308 instead
  // of reaching the index count.
  const std::string cols = "a INT NOT NULL, b INT NOT NULL, c INT";
  // One list of elements is used in three ways: as a stored script, as a statement and as a table
  // variable.
  struct Limit_case {
    std::string elements;
    // The number of clauses written decides whether a statement is accepted, while the number of
    // indexes depends on the base. PRIMARY KEY (a) with nine others is ten clauses but nine
    // indexes, as the key is the base. Made NONCLUSTERED, it leaves ten indexes, and the base is a
    // rowid key named sysidx$1.
    int clauses;
    size_t indexes;  // besides the clustered key
    // The name, kind and key expected right after "base" in the description.
    std::string base;
  } const cases[] = {
      {clauses("", 10), 10, 10, "sysidx$0 UQ key(rowid)"},
      {clauses(", PRIMARY KEY (a)", 9), 10, 9, "sysidx$0 PK key(a)"},
      {clauses(", INDEX k CLUSTERED (b)", 9), 10, 9, "k IX key(b,rowid)"},
      {clauses(", PRIMARY KEY NONCLUSTERED (a)", 9), 10, 10, "sysidx$1 UQ key(rowid)"},
      // The eleventh clause.
      {clauses("", 11), 11, 11, "sysidx$0 UQ key(rowid)"},
      {clauses(", PRIMARY KEY (a)", 10), 11, 10, "sysidx$0 PK key(a)"},
      {clauses(", INDEX k CLUSTERED (b)", 39), 40, 39, "k IX key(b,rowid)"},
      {clauses(", CONSTRAINT k PRIMARY KEY (a)", 40), 41, 40, "k PK key(a)"},
  };
  const std::string too_many = ": Syntax error. Too many indexes in table \"T\".";
  for (const Limit_case& c : cases) {
    const std::string table = "CREATE TABLE T (" + cols + c.elements + ")";
    const std::string variable = "DECLARE @v TABLE (" + cols + c.elements + ")";
    SCOPED_TRACE(table);
    // With true as the last argument the script reader takes more than ten clauses, 41 in the
    // longest case here. The same text given to Define below is refused.
    auto [schema, g, err] = Get_gtabledef_from_create_table_script("r", table, true);
    // The streamed message is evaluated only when the assertion fails, so err is dereferenced only
    // when it is not null.
    ASSERT_EQ(err, nullptr) << err->Error_short();
    EXPECT_EQ(g->Indexmap.size(), c.indexes);
    const std::string described = Describe(*g);
    // The text is matched together with the separator after it, so a longer key cannot pass for a
    // shorter one. The separator is present because every case has at least nine further indexes.
    EXPECT_NE(described.find(" base " + c.base + " |"), std::string::npos) << described;
    // Up to ten clauses, the statement must build exactly the definition read from the script, and
    // the table variable must be accepted too.
    if (c.clauses <= 10) {
      EXPECT_EQ(Define(table), described);
      EXPECT_FALSE(Parse_ddl(variable).starts_with("error")) << Parse_ddl(variable);
    } else {
      const std::string refused = Define(table);
      // The column in the message varies with the length of the statement, so only the text on
      // either side of it is compared.
      EXPECT_TRUE(refused.starts_with("error 1299 @1:") && refused.ends_with(too_many)) << refused;
      // Only the start is compared, as the expected ending names table T and the variable is
      // called @v.
      EXPECT_TRUE(Parse_ddl(variable).starts_with("error 1299 @1:")) << Parse_ddl(variable);
    }
  }

  // Names made for unnamed clauses run out at sysidx$99999: the heap key
  // of a script with 100,000 of them gets 1299, not a stop of the server,
  // and the names are made in one pass, not one scan each.
  std::string many = "CREATE TABLE t (a INT";
  // The clauses use up sysidx$0 to sysidx$99999. The text stays without its closing parenthesis so
  // that the second script can be built from it.
  for (int i = 0; i < 100000; i++) many += ", UNIQUE (a)";
  auto [s1, g1, e1] = Get_gtabledef_from_create_table_script("r", many + ")", true);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->Error_short(), "Syntax error. Too many indexes in table \"t\".");
  // Dropping one clause leaves 99,999, named sysidx$0 to sysidx$99998. The clustered index k then
  // serves as the base under its own name, so no rowid key needs a generated one.
  many.resize(many.size() - std::string(", UNIQUE (a)").size());
  auto [s2, g2, e2] = Get_gtabledef_from_create_table_script("r", many + ", INDEX k CLUSTERED (a))", true);
  ASSERT_EQ(e2, nullptr) << e2->Error_short();
  // The clustered index k is the base and is not counted in the map.
  EXPECT_EQ(g2->Indexmap.size(), 99999u);
  EXPECT_EQ(g2->Indexmap.count("sysidx$99998"), 1u);
  // Named clauses first: the heap key takes the smallest name left.
  auto [s3, g3, e3] = Get_gtabledef_from_create_table_script(
      "r", "CREATE TABLE t (a INT, CONSTRAINT sysidx$0 UNIQUE (a), CONSTRAINT sysidx$2 UNIQUE (a), UNIQUE (a))", true);
  ASSERT_EQ(e3, nullptr) << e3->Error_short();
  // With sysidx$0 and sysidx$2 taken by name, the unnamed clause gets sysidx$1, which leaves
  // sysidx$3 for the rowid key.
  EXPECT_EQ(g3->Base->Td_index_name, "sysidx$3");
  EXPECT_EQ(g3->Indexmap.count("sysidx$1"), 1u);
}

TEST(CreateTable, Compatibility) {
  // CREATE TABLE can share a batch with other table and index statements. The DROP uses the new
  // name u given by the ALTER before it.
  EXPECT_EQ(Parse_ddl("CREATE TABLE t (a INT) CREATE INDEX i ON t (a) ALTER TABLE t WITH NAME = u DROP TABLE u"),
            "CREATE TABLE mydb.dbo.t; ~; CREATE INDEX i/i IX cl3 ON mydb.dbo.t/t (a,rowid); ~; "
            "ALTER TABLE mydb.dbo.t/t [u/u||/|0]; ~; DROP TABLE mydb.dbo.u/u; ~");
  // A table variable and CREATE TABLE exclude each other in either order, and the message names
  // the later one. The error stands at the word TABLE, since only there does the DECLARE turn out
  // to be a table variable.
  EXPECT_EQ(Parse_ddl("CREATE TABLE t (a INT) DECLARE @t TABLE (a INT)"),
            "error 1504 @1:35: DECLARE @mytable TABLE is not compatible with one or many previous statement(s) in "
            "the batch.");
  EXPECT_EQ(Parse_ddl("DECLARE @t TABLE (a INT) CREATE TABLE t (a INT)"),
            "error 1504 @1:33: CREATE TABLE is not compatible with one or many previous statement(s) in the batch.");
  EXPECT_EQ(Parse_ddl("CREATE LOGIN l WITH PASSWORD = 'secret1' CREATE TABLE t (a INT)"),
            "error 1504 @1:49: CREATE TABLE is not compatible with one or many previous statement(s) in the batch.");
}

TEST(TableVariable, Declare) {
  Ddl_batch b;
  // A table variable becomes the same kind of statement as CREATE TABLE, under trashdb.dbo. AS is
  // optional, and the name is put in lower case.
  ASSERT_EQ(b.Parse("DECLARE @T AS TABLE (a INT NOT NULL PRIMARY KEY, b VARCHAR(5) UNIQUE, c INT INDEX ix)"
                    " DECLARE @u TABLE (x INT)"),
            "CREATE TABLE trashdb.dbo.@t; CREATE TABLE trashdb.dbo.@u");
  const auto* t = b.First<Token_stmt_CREATE_TABLE>();
  const quarn::GTabledef& g = *t->Ct_gtabledef;
  // Keys, payloads and generated names follow the same rules as for a permanent table.
  EXPECT_EQ(Describe(g),
            "cols[rowid:BIGINT nn rowid, a:INT nn, b:VARCHAR(5)/en_cs_as1, c:INT] base sysidx$0 PK key(a)"
            " | ix IX key(c,rowid) cols(c,rowid,a) payload(a) | sysidx$1 UQ key(b) cols(b,a) payload(a)");
  EXPECT_EQ(g.Gtable_name, "@t");
  // Ids count downwards from -100. The table with its base takes -100, its two indexes -101 and
  // -102, and the next variable starts at -103.
  EXPECT_EQ(g.Gtblid, -100);
  EXPECT_EQ(g.Gdbid, 100);
  EXPECT_EQ(g.Gschid, 0);
  EXPECT_EQ(g.Base->Td_tblid, -100);
  EXPECT_EQ(g.Base->Td_base_gtblid, -100);
  EXPECT_EQ(g.Base->Td_dbid, 100);
  // Durability and status both differ from a permanent table, which is DURABILITY_PERMANENT and
  // still being created after parsing.
  EXPECT_EQ(g.Base->Td_durability, quarn::DURABILITY_FLASH);
  EXPECT_EQ(g.Base->Td_status, quarn::TD_STATUS_VALID);
  std::vector<int64_t> ids;
  for (const auto& [n, ix] : g.Indexmap) {
    ids.push_back(ix->Td_tblid);
    EXPECT_EQ(ix->Td_base_gtblid, -100);
    EXPECT_EQ(ix->Td_dbid, 100);
    EXPECT_EQ(ix->Td_status, quarn::TD_STATUS_VALID);
    EXPECT_EQ(ix->Td_durability, quarn::DURABILITY_FLASH);
  }
  // Sorting makes the check independent of which index received which id.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{-102, -101}));
  // The second table variable continues the count; both are in the bag.
  const auto* u = static_cast<const Token_stmt_CREATE_TABLE*>(t->Next());
  EXPECT_EQ(u->Ct_gtabledef->Gtblid, -103);
  auto [found, err] = b.p->Temptable_bag->Get("@t");
  EXPECT_EQ(err, nullptr);
  // The bag holds the very definition of the statement, not an equal copy.
  EXPECT_EQ(found, t->Ct_gtabledef);
  EXPECT_TRUE(b.p->Temptable_bag->Exists("@u"));
  // Table variables register nothing.
  EXPECT_EQ(b.Locks(), "");
}

// A table variable must come last in its DECLARE and takes no ON clause, so the comma or the ON
// after it is reported as a missing statement. Names are compared without regard to case: @T
// collides with @t.
TEST(TableVariable, Errors) {
  const Case cases[] = {
      {"DECLARE @t TABLE (x INT) DECLARE @T TABLE (y INT)",
       "error 1512 @1:50: Temporary table \"@t\" already exists."},
      {"DECLARE @t TABLE (x INT), @u INT", "error 1192 @1:25: Syntax error. Statement expected."},
      {"DECLARE @t TABLE ()", "error 1300 @1:19: Syntax error. No column definition for table \"@t\"."},
      {"DECLARE @t TABLE (x INT) ON [PRIMARY]", "error 1192 @1:26: Syntax error. Statement expected."},
      {"DECLARE @t TABLE (x INT IDENTITY)",
       "error 1286 @1:33: Syntax error in column \"x\". IDENTITY clause requires NOT NULL."},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse_ddl(c.text), c.want) << c.text;
  // A refused definition leaves the bag as it was.
  Ddl_batch b;
  EXPECT_TRUE(b.Parse("DECLARE @t TABLE (x INT, x INT)").starts_with("error 1297"));
  // The name must not be found after the failure, although the error arises only at the second
  // column.
  EXPECT_FALSE(b.p->Temptable_bag->Exists("@t"));
}

// The scalar variables before a table variable stay in the chain.
TEST(TableVariable, AfterScalarVariables) {
  // A table may follow scalar variables in one DECLARE. The initial value of @a becomes a SET of
  // its own ahead of the table, and the PRINT still follows at the end.
  EXPECT_EQ(Parse_ddl("DECLARE @a INT = 1, @t TABLE (x INT) PRINT @a"),
            "DECL @a:INT; SET @a=1; CREATE TABLE trashdb.dbo.@t; PRINT(@a)");
}

TEST(TableScript, ReadBack) {
  // Reading ends with the table definition, so the stray word after ON [PRIMARY] causes no error.
  auto [schema, g, err] = Get_gtabledef_from_create_table_script(
      "Restored", "CREATE TABLE dbo.T (a INT NOT NULL PRIMARY KEY, s VARCHAR(3), n INT NOT NULL) ON [PRIMARY] garbage");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(schema, "dbo");
  EXPECT_EQ(Describe(*g), "cols[rowid:BIGINT nn rowid, a:INT nn, s:VARCHAR(3)/en_cs_as1, n:INT nn] base sysidx$0 PK key(a)");
  // The name comes from the script, in lower case, and not from the first argument "Restored".
  EXPECT_EQ(g->Gtable_name, "t");
  EXPECT_EQ(g->Base->Td_durability, quarn::DURABILITY_PERMANENT);
  EXPECT_EQ(g->Gtblid, 0);

  auto [s2, g2, e2] = Get_gtabledef_from_create_table_script("r", "CREATE TABLE other.x.t (a INT)");
  ASSERT_EQ(e2, nullptr);
  // For a three-part name the schema returned is the middle part.
  EXPECT_EQ(s2, "x");

  // A script that does not begin with CREATE TABLE gets 1274, an empty one included, and no
  // definition is returned.
  for (const char* bad : {"DROP TABLE t", "CREATE INDEX i ON t (a)", ""}) {
    auto [s, t, e] = Get_gtabledef_from_create_table_script("r", bad);
    ASSERT_NE(e, nullptr) << bad;
    EXPECT_EQ(static_cast<uint32_t>(e->Message_id), 1274u) << bad;
    EXPECT_EQ(t, nullptr);
  }
  auto [s3, g3, e3] = Get_gtabledef_from_create_table_script("r", "CREATE TABLE t (a INT, a INT)");
  ASSERT_NE(e3, nullptr);
  // An error inside the definition keeps its own number and is not replaced by 1274.
  EXPECT_EQ(static_cast<uint32_t>(e3->Message_id), 1297u);
}

}  // namespace
}  // namespace ast_test
