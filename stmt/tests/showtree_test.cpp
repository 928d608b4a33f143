// The syntax-tree printer on whole batches: each batch of the table below
// is parsed, locked, decorated and compiled as the session does it, then
// printed; the lines must equal the expected file showtree/<case>.txt
// (escape byte written as "\e").  Together the batches reach every
// statement printer and every expression printer the parser's trees need.
//
// QUARN_SHOWTREE_UPDATE=1 rewrites the expected files from what is printed,
// for review of a change before it is committed; never set it in CI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ast/printer.h"
#include "ast/statements.h"
#include "ast/statements_query.h"
#include "ast/tests/printer_capture.h"
#include "stmt/tests/batch_fixture.h"

// Compares printed syntax trees with expected files, and the table of batches with the set of
// printers that exist. The suite first runs SETUP for real, so that the cases find their tables;
// GoldenBatches then hands each case to one Tree_road and gets back the printed lines, the
// statement categories and expression kinds found in the tree, and an error if a stage failed. The
// lines are checked, masked, and compared with the case's file or written to it. Categories and
// kinds add up over the cases, and the closing loops judge the sums, so they are only meaningful
// after the whole table has run.
extern const char* Quarn_test_data_dir();

namespace {

using quarn::Err;

// Created by SETUP and passed to New_decorator as the database of each printed batch, so a case
// can name t or u without a USE of its own.
constexpr const char* DB = "treedb";
// Must stay equal to the password literals in the create_login and alter_login_password batches:
// GoldenBatches searches the printed lines for this text, and the search proves nothing once they
// differ.
constexpr const char* PASSWORD = "Tree-secret-77";

// What a batch sets up before the printed ones run (run for real).
const char* const SETUP[] = {
    "CREATE DATABASE treedb",
    "USE treedb; CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b VARCHAR(10) COLLATE en_cs_as NULL, "
    "c NUMERIC(10, 2) NULL, d INT NOT NULL IDENTITY(100, 5))",
    "USE treedb; CREATE TABLE u (k INT NOT NULL, v CHAR(3) NULL)",
    "USE treedb; CREATE INDEX ix_b ON t (b)",
};

// One row of the table below; a row needs an expected file of the same name before the test can
// pass without update mode.
struct Case {
  // Serves as both the file name and the trace label in failures, so it must be unique and usable
  // in a path: two rows with one name would share, and in update mode overwrite, the same file.
  const char* name;
  // Compiled but not run, so a row such as drop_table leaves u in place for the rows after it.
  const char* batch;
};

// Each batch compiles in the database treedb.  One statement group per
// batch, as the parser demands.
const Case CASES[] = {
    {"literals", "DECLARE @v VARCHAR(10); PRINT 'abc', '', 12, 1.5, $2, 1e3, 0x1F, NULL, @v"},
    {"operators",
     "DECLARE @a INT = 1, @s VARCHAR(5) = 'x'; "
     "PRINT @a + 1 * @a, -@a, ~@a, @a % 2; "
     "PRINT @a IN (1, 2), @a NOT IN (3), NOT (@a = 1 AND @a <> 2 OR @a >= 3), @a IS NULL, @a IS NOT NULL; "
     "PRINT @s LIKE 'x%', @s NOT LIKE '%y', @s + 'z' COLLATE en_cs_as, @a BETWEEN 1 AND 2"},
    {"functions",
     "DECLARE @d DATETIME, @a INT; "
     "PRINT DATEADD(day, 1, @d), LEN('abc'), UPPER(@a), ISNULL(@a, 0), GETUTCDATE(); "
     "PRINT CAST(@a AS VARCHAR(5)), CONVERT(CHAR(3), @a), CAST(@a AS NUMERIC(10, 2)), "
     "CASE WHEN @a = 1 THEN 'one' WHEN @a = 2 THEN 'two' ELSE 'other' END, CASE @a WHEN 1 THEN 2 END"},
    {"flow",
     "DECLARE @i INT = 0; "
     "WHILE @i < 3 BEGIN SET @i += 1; IF @i = 1 CONTINUE; ELSE IF @i = 2 BEGIN PRINT @i; BREAK; END END; "
     "GOTO done; PRINT 'skipped'; done: RETURN 5"},
    {"return_without_value", "IF 1 = 1 RETURN; PRINT 'after'"},
    {"session",
     "SET NOCOUNT ON; SET NOCOUNT OFF; USE treedb; BEGIN TRANSACTION; COMMIT TRANSACTION; BEGIN TRAN; "
     "ROLLBACK; THROW 50001, 'oops', 1; SLEEP 1.5"},
    {"parser_option", "SET PARSEONLY ON; PRINT 1"},
    {"asserts", "DECLARE @a INT = 1; _ASSERT_(@a = 1) _ASSERT_NULL_(NULL) _ASSERT_ERROR_(1 / @a, 'zero')"},
    {"create_login", "CREATE LOGIN ann WITH PASSWORD = 'Tree-secret-77', DEFAULT_DATABASE = treedb"},
    {"alter_login_password", "ALTER LOGIN ann WITH PASSWORD = 'Tree-secret-77'"},
    {"alter_login_name", "ALTER LOGIN ann WITH NAME = annie"},
    {"alter_login_disable", "ALTER LOGIN ann DISABLE"},
    {"drop_login", "DROP LOGIN ann"},
    {"create_database", "CREATE DATABASE d2"},
    {"alter_database", "ALTER DATABASE treedb SET READ_ONLY, RESTRICTED_USER"},
    {"drop_database", "DROP DATABASE d2"},
    {"create_user", "CREATE USER bob FOR LOGIN bob"},
    {"alter_user", "ALTER USER bob WITH NAME = rob"},
    {"drop_user", "DROP USER bob"},
    {"create_role", "CREATE ROLE clerks"},
    {"alter_role", "ALTER ROLE clerks ADD MEMBER bob"},
    {"drop_role", "DROP ROLE clerks"},
    {"grant", "GRANT SELECT, INSERT ON t TO bob, clerks"},
    {"deny", "DENY UPDATE ON t TO bob"},
    {"revoke", "REVOKE SELECT ON t FROM bob"},
    {"revoke_all", "REVOKE DELETE ON t FROM ALL"},
    {"alter_authorization", "ALTER AUTHORIZATION ON DATABASE::treedb TO ann"},
    {"server_parameter_int", "ALTER SERVER PARAMETER SET SERVER_WORKERS_MAX = 8"},
    {"server_parameter_text", "ALTER SERVER PARAMETER SET SERVER_SERVERNAME = 'quarn2'"},
    {"create_table",
     "CREATE TABLE w (id BIGINT NOT NULL IDENTITY(100, 5), name VARCHAR(25) COLLATE fr_ci_ai NULL, "
     "a_rather_long_column_name INT NULL, PRIMARY KEY (id), UNIQUE (name))"},
    {"create_table_rowid", "CREATE TABLE w2 (x INT NULL)"},
    {"table_variable", "DECLARE @tv TABLE (k INT NOT NULL PRIMARY KEY, v VARCHAR(5) NULL); "
                       "INSERT INTO @tv VALUES (1, 'a'); SELECT * FROM @tv"},
    {"alter_table_rename", "ALTER TABLE u WITH NAME = u2"},
    {"alter_table_column_name", "ALTER TABLE u ALTER COLUMN v WITH NAME = w"},
    {"alter_table_column", "ALTER TABLE u ALTER COLUMN v NOT NULL"},
    {"alter_table_add_pk", "ALTER TABLE u ADD PRIMARY KEY (k)"},
    {"drop_table", "DROP TABLE u"},
    {"create_index", "CREATE UNIQUE INDEX ix_v ON u (v)"},
    {"alter_index", "ALTER INDEX ix_b ON t WITH NAME = ix_bb"},
    {"drop_index", "DROP INDEX ix_b ON t"},
    {"insert_values", "INSERT INTO t (a, b, c) VALUES (1, 'x', 2.5), (2, NULL, 3); INSERT INTO u VALUES (7, 'abc')"},
    {"insert_select", "INSERT INTO u (k, v) SELECT a, b FROM t WHERE a > 1"},
    {"select_single", "SELECT 1"},
    {"select_joins",
     "SELECT x.a, y.v AS label, x.a + 1 FROM t x JOIN u y ON x.a = y.k LEFT JOIN u z ON z.k = x.a, u "
     "WHERE x.a > 0"},
    {"select_group", "SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b HAVING COUNT(*) > 1 ORDER BY b"},
    {"select_union",
     "SELECT a, b FROM t UNION ALL SELECT k, v FROM u UNION ALL (SELECT 1, 'z' UNION ALL SELECT 2, 'y')"},
    {"select_derived", "SELECT q.a FROM (SELECT a FROM t) q; SELECT TOP (2) a FROM t ORDER BY a"},
    {"update", "UPDATE t SET b = 'y', c = c + 1 WHERE a = 1; UPDATE x SET v = 'q' FROM u x WHERE x.k = 2"},
    {"delete", "DELETE FROM t WHERE a = 1; DELETE x FROM u x WHERE x.k = 2"},
    {"truncate", "TRUNCATE TABLE u"},
    {"shrink", "SHRINK TABLE u"},
    {"bulk_insert",
     "BULK INSERT u FROM 'in.txt' WITH (KEEPNULLS, ROWTERMINATOR = '\\r\\n', FIELDTERMINATOR = '|', FIRSTROW = 2, "
     "LASTROW = 9, KEEPIDENTITY, RTRIM)"},
    {"bulk_export", "BULK EXPORT SELECT a, b FROM t TO 'out.txt' WITH (FIELDTERMINATOR = '\\t'); BULK EXPORT u TO 'all.txt'"},
    {"show_fixed", "SHOW COLLATIONS; SHOW LANGUAGES; SHOW LOCKS; SHOW WORKERS; SHOW INFO"},
    {"show_kinds",
     "SHOW T treedb.dbo.t; SHOW D treedb; SHOW D LIKE 'tr%'; SHOW L sa; SHOW P LIKE 'server%'; SHOW ALL PERM ID U; "
     "SHOW R"},
    {"backup", "BACKUP DATABASE treedb TO DISK = 'b.tar.gz'"},
    {"restore", "RESTORE DATABASE treedb FROM DISK = 'b.tar.gz'"},
    {"dump_database", "DUMP DATABASE treedb WITH DDL_ONLY TO 'd.sql'"},
    {"dump_logins", "DUMP LOGINS TO 'l.sql'"},
    {"shutdown", "SHUTDOWN"},
    {"shutdown_nowait", "SHUTDOWN WITH NOWAIT"},
};

// Maps a case to its file: "flow" gives showtree/flow.txt under the test data directory.
std::string golden_path(const std::string& name) {
  return std::string(Quarn_test_data_dir()) + "/showtree/" + name + ".txt";
}

// The road of the session up to the print: parse, lock, decorate, emit
// (when every statement has code), print.  Nothing runs.
class Tree_road {
 public:
  // Logs in as sa once, and the result serves each later Print. The instance is fetched first,
  // before the master dictionary is asked about the login.
  Tree_road() {
    stmt_test::Batch_instance::Get();
    const char* env = std::getenv(dict::SA_PASSWORD_ENV);
    // A password in the environment wins over the default one; a variable that is set but empty
    // counts as unset, because *env is then the terminating zero.
    auto [info, err] = dict::MASTER.Authenticate_login("sa", env && *env ? env : dict::DEFAULT_SA_PASSWORD);
    if (err) quarn::Panic("test login failed");
    login_ = info;
  }

  // What one trip down the road yields. With an error set, the other members hold whatever was
  // gathered before the failing stage, possibly nothing.
  struct Printed {
    std::vector<std::string> lines;
    std::set<uint32_t> categories;
    std::set<uint32_t> kinds;
    Err error;  // of the compile, or of the print
  };

  // Takes one batch through the stages in a fixed order and stops at the first that fails, leaving
  // its error in the result. The locks are acquired after the parse and before the decoration, and
  // are held until the tree has been printed.
  Printed Print(const std::string& text) {
    Printed p;
    // Declared before the decorator, which receives its address: locals are destroyed in reverse
    // order, so the registration outlives d.
    lk::Registration reg(WORKER_ID);
    auto [d, derr] = deco::New_decorator(login_.name, login_.login_id, login_.default_language, DB,
                                         ast::Get_default_options(), &reg);
    // The assignment inside the condition both stores the error and tests it; the same form is
    // used for the stages below. Returning here skips Release, as Acquire has not been called yet.
    if ((p.error = derr)) return p;
    // The stages sit in a lambda called on the spot so that each early return lands on the Release
    // below instead of leaving Print with locks held.
    [&] {
      if ((p.error = d->Attach_batch(text))) return;
      d->VARIABLES.Update_current_timestamp();
      if ((p.error = d->Parse_all_AST())) return;
      if ((p.error = lk::G_LOCK_MANAGER.Acquire(reg))) return;
      if ((p.error = d->Wacf_all_AST(d->Batch_ast_anchor))) return;
      // A result other than null only skips the emission. It is not copied to p.error, so a batch
      // holding a statement without code is still collected and printed.
      if (!emit::Check_statements_emittable(d->Batch_ast_anchor))
        emit::Instr_walk_all_AST(d->LABELS, d->Batch_ast_anchor, d->Basicblock_first);
      // The walk comes after decoration, so it records the tree in the same state as the printer
      // sees it.
      collect(d->Batch_ast_anchor, p);
      printer_test::Capture cap;
      p.error = ast::Debug_print_AST(cap.ctx, d->Batch_ast_anchor);
      // Taken even if the printer reported an error, so the lines up to that point are kept beside
      // it.
      p.lines = cap.Lines();
    }();
    // Reached on success and on failure of any stage in the lambda, a failed parse or Acquire
    // included.
    lk::G_LOCK_MANAGER.Release(reg);
    return p;
  }

 private:
  static constexpr uint32_t WORKER_ID = 1;

  // The statement categories and expression kinds of the tree.
  static void collect(ast::Tokener t, Printed& p);
  static void collect_expr(const ast::Token_primary* e, Printed& p);
  static void collect_xtable(ast::Xtable* x, Printed& p);

  // Supplies name, id and default language to the decorator of each batch.
  dict::Login_info login_;
};

// Records the kind of e and then descends into each child link it may have: left, right, list,
// collation, language and subquery. A null node ends the descent, so callers pass optional
// children unchecked. For @a + 1 the plus is recorded first, then its two operands.
void Tree_road::collect_expr(const ast::Token_primary* e, Printed& p) {
  if (e == nullptr) return;
  p.kinds.insert(e->Prim_type);
  collect_expr(e->Prim_left, p);
  collect_expr(e->Prim_right, p);
  for (auto* x : e->Prim_listexpr) collect_expr(x, p);
  collect_expr(e->Prim_syscollator, p);
  collect_expr(e->Prim_syslanguage, p);
  // Guarded here because collect_xtable, unlike this function, dereferences its argument at once.
  if (e->Prim_xtable_subquery) collect_xtable(e->Prim_xtable_subquery, p);
}

// Finds the expressions inside a table expression by following joins, FROM lists, selects and
// unions down to their members. The argument must not be null. Types without a case of their own
// end the walk and add nothing.
void Tree_road::collect_xtable(ast::Xtable* x, Printed& p) {
  switch (x->Type()) {
    case ast::XT_JOIN: {
      auto* j = static_cast<ast::Xtable_join*>(x);
      collect_xtable(j->Jn_left, p);
      collect_xtable(j->Jn_right, p);
      collect_expr(j->Jn_on, p);
      break;
    }
    case ast::XT_FROM: {
      auto* f = static_cast<ast::Xtable_from*>(x);
      for (auto* m : f->Fr_list) collect_xtable(m, p);
      collect_expr(f->Fr_where, p);
      break;
    }
    // Goes through the source and the select list. A kind that should count for coverage has to
    // stand in one of these, in a WHERE or in an ON.
    case ast::XT_SELECT: {
      auto* s = static_cast<ast::Xtable_select*>(x);
      collect_xtable(s->Sel_from, p);
      for (auto* c : s->Sel_columns) collect_expr(c->Col_expression, p);
      break;
    }
    case ast::XT_UNION:
      for (auto* m : static_cast<ast::Xtable_union*>(x)->Un_members) collect_xtable(m->Xtbl, p);
      break;
    default: break;
  }
}

// Follows the chain of statements through Next and records each category; the bodies of IF and
// WHILE are chains too and are walked by recursion. An IF without ELSE needs no test, since a null
// chain ends the loop at once. Expressions are gathered only from the five statements with a case
// here, so a new expression kind must be put into one of them to count.
void Tree_road::collect(ast::Tokener t, Printed& p) {
  for (; t != nullptr; t = t->Next()) {
    p.categories.insert(t->Category());
    switch (t->Category()) {
      case ast::TOK_STMT_IF: {
        auto* s = static_cast<ast::Token_stmt_IF*>(t);
        collect_expr(s->If_cond, p);
        collect(s->If_then, p);
        collect(s->If_else, p);
        break;
      }
      case ast::TOK_STMT_WHILE: {
        auto* s = static_cast<ast::Token_stmt_WHILE*>(t);
        collect_expr(s->While_cond, p);
        collect(s->While_body, p);
        break;
      }
      case ast::TOK_STMT_PRINT:
        for (auto* e : static_cast<ast::Token_stmt_PRINT*>(t)->Pr_listexpr) collect_expr(e, p);
        break;
      case ast::TOK_STMT_ASSIGNMENT:
        collect_expr(static_cast<ast::Token_stmt_ASSIGNMENT*>(t)->Set_rvalue, p);
        break;
      case ast::TOK_STMT_SELECT_OR_UNION:
        collect_xtable(static_cast<ast::Token_stmt_SELECT_or_UNION*>(t)->Su_xtable, p);
        break;
      default: break;
    }
  }
}

// The salted hash differs from run to run: the expected files hold a
// placeholder.
std::string mask_hash(const std::string& line) {
  // Static, so the expression is compiled once and not for each printed line.
  static const std::regex hash(R"(password hash: \"[^\"]+\")");
  return std::regex_replace(line, hash, "password hash: \"<hash>\"");
}

class Showtree : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test of the suite. The batches depend on each other: the
  // database must exist before USE, and t before its index. ASSERT_EQ leaves the function at the
  // first failure, as the remaining batches could not succeed.
  static void SetUpTestSuite() {
    stmt_test::Batch_session s;
    for (const char* b : SETUP) {
      stmt_test::Batch_result r = s.Run(b);
      ASSERT_EQ(r.Error_text(), "") << b;
    }
  }
};

TEST_F(Showtree, GoldenBatches) {
  // Only the presence of the variable matters: any value, even 0, switches to rewriting.
  const bool update = std::getenv("QUARN_SHOWTREE_UPDATE") != nullptr;
  Tree_road road;
  std::set<uint32_t> categories, kinds;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Tree_road::Printed p = road.Print(c.batch);
    // A failed case is reported and skipped so that the others still run. What its tree contained
    // is not counted, so a coverage failure further down may be a mere consequence of this one.
    if (p.error) {
      ADD_FAILURE() << p.error->Error_full();
      continue;
    }
    categories.insert(p.categories.begin(), p.categories.end());
    kinds.insert(p.kinds.begin(), p.kinds.end());
    std::string got;
    // These checks see the line before masking and also run in update mode. The address check
    // looks for "0x7" anywhere, so a binary literal in the table must not start with a 7; 0x1F in
    // the literals case passes.
    for (const std::string& l : p.lines) {
      // No memory address, no password, no malformed colour sequence, and
      // every kind has its printer.
      EXPECT_EQ(l.find("0x7"), std::string::npos) << l;
      EXPECT_EQ(l.find(PASSWORD), std::string::npos) << l;
      EXPECT_EQ(l.find("(no printer)"), std::string::npos) << l;
      EXPECT_EQ(printer_test::Plain(l).find('\33'), std::string::npos) << printer_test::Visible(l);
      // Masks first and then makes the escape bytes visible; each line gets its own newline, the
      // last one included, so the expected file ends with one.
      got += printer_test::Visible(mask_hash(l)) + "\n";
    }
    if (update) {
      // The temporary stream is flushed and closed at the end of the statement. It creates or
      // truncates the file but not a missing directory.
      std::ofstream(golden_path(c.name)) << got;
      continue;
    }
    std::ifstream in(golden_path(c.name));
    // Ends the whole test, not just this case: without the file the remaining cases and the
    // coverage loops do not run.
    ASSERT_TRUE(in.good()) << "no expected file " << golden_path(c.name);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str());
  }
  // The table reaches every printer.
  for (uint32_t cat = 1; cat <= 67; cat++) {
    if (ast::Has_statement_printer(cat)) {
      EXPECT_EQ(categories.count(cat), 1u) << ast::Category_name(cat);
    }
  }
  // The opposite direction: whatever the trees contained must have a printer.
  for (uint32_t k : categories) EXPECT_TRUE(ast::Has_statement_printer(k)) << ast::Category_name(k);
  for (uint32_t k : kinds) EXPECT_TRUE(ast::Has_expression_printer(k)) << k;
  // Every expression kind, but those the decorator refuses so far (user
  // functions and subqueries: ast/tests/printer_test.cpp prints them).
  const std::set<uint32_t> refused = {ast::TOK_PRIM_UFUNC, ast::TOK_PRIM_EXISTS, ast::TOK_PRIM_SUBQUERY};
  // Kinds are single bits, so k doubles: 1, 2, 4 and so on up to TOK_PRIM_SUBQUERY. A kind added
  // beyond that one would need a new limit.
  for (uint32_t k = 1; k <= ast::TOK_PRIM_SUBQUERY; k *= 2) {
    if (ast::Has_expression_printer(k) && refused.count(k) == 0) {
      EXPECT_EQ(kinds.count(k), 1u) << k;
    }
  }
  // Keeps the refused set honest: as soon as one of these batches compiles and prints, this fails,
  // and the batch belongs in CASES and its kind out of the set.
  for (const char* batch : {"PRINT dbo.f(1)", "PRINT (SELECT 1)", "IF EXISTS (SELECT 1) PRINT 1"}) {
    EXPECT_NE(road.Print(batch).error, nullptr) << batch << ": add it to the table above";
  }
}

}  // namespace
