// The catalogue statement executors over a real instance, each statement
// parsed, emitted into a block and run by the machine.
#include <gtest/gtest.h>

#include "stmt/tests/catalogue_fixture.h"

namespace stmt_test {
namespace {

using Catalogue = Catalogue_test;

// The bits can be read off the values checked here: SELECT is 1, UPDATE 2 and INSERT 4, so a grant
// of SELECT and INSERT reads 5.
TEST_F(Catalogue, LoginsUsersRolesAndPermissions) {
  EXPECT_EQ(Run("CREATE DATABASE shop"), "ok");
  EXPECT_EQ(Run("CREATE LOGIN ann WITH PASSWORD = 'Secret-1'; CREATE LOGIN bob WITH PASSWORD = 'Secret-2'"), "ok");
  // Later statements use names that earlier ones create. This works because the whole text is
  // parsed first and the names are looked up as each statement runs.
  EXPECT_EQ(Run("CREATE USER ann FOR LOGIN ann; CREATE USER bob FOR LOGIN bob; CREATE ROLE clerks;"
                "ALTER ROLE clerks ADD MEMBER bob",
                "shop"),
            "ok");
  EXPECT_EQ(Run("CREATE TABLE items (id INT NOT NULL, name VARCHAR(20))", "shop"), "ok");
  EXPECT_EQ(Run("GRANT SELECT, INSERT ON items TO ann, clerks; DENY UPDATE ON items TO bob", "shop"), "ok");
  EXPECT_EQ(Permissions("shop", "ann", "items"), "grant 5 deny 0");
  EXPECT_EQ(Permissions("shop", "clerks", "items"), "grant 5 deny 0");
  EXPECT_EQ(Permissions("shop", "bob", "items"), "grant 0 deny 2");
  // DENY takes the bit out of the grant set; REVOKE clears both sets.
  EXPECT_EQ(Run("DENY INSERT ON items TO ann", "shop"), "ok");
  // ann held 5; denying INSERT (4) moves that bit across, which leaves 1 granted and 4 denied.
  EXPECT_EQ(Permissions("shop", "ann", "items"),
            "grant 1 deny 4");
  EXPECT_EQ(Run("REVOKE SELECT, INSERT ON items FROM ann", "shop"), "ok");
  // With grant 1 and deny 4 both cleared, the entry itself disappears, so the helper answers
  // "none" and not "grant 0 deny 0".
  EXPECT_EQ(Permissions("shop", "ann", "items"), "none");
  // FROM ALL takes just the named bit from the principals: bob's deny of 2 goes, while the 5 of
  // clerks has no UPDATE bit and is still whole after the rename below.
  EXPECT_EQ(Run("REVOKE UPDATE ON items FROM ALL", "shop"), "ok");
  EXPECT_EQ(Permissions("shop", "bob", "items"), "none");

  // Renames and drops; a dropped role takes its permissions with it.
  EXPECT_EQ(Run("ALTER USER ann WITH NAME = anne; ALTER ROLE clerks WITH NAME = staff", "shop"), "ok");
  // Permissions are keyed by table id and principal id, not by name, so they survive the rename of
  // the role.
  EXPECT_EQ(Permissions("shop", "staff", "items"), "grant 5 deny 0");
  // Dropping the user anne clears the way for DROP LOGIN annie further down; bob keeps his user in
  // shop, which is why his login is refused at the end.
  EXPECT_EQ(Run("ALTER ROLE staff DROP MEMBER bob; DROP ROLE staff; DROP USER anne", "shop"), "ok");
  EXPECT_FALSE(dict::MASTER.Get_sysprincipal_id(dict::MASTER.Get_sysdatabase_id("shop").first, "staff").second);
  EXPECT_EQ(Run("ALTER LOGIN ann WITH NAME = annie; ALTER LOGIN annie DISABLE"), "ok");
  EXPECT_TRUE(dict::MASTER.Get_syslogin_id("annie").second);
  EXPECT_EQ(Run("DROP LOGIN annie"), "ok");
  EXPECT_FALSE(dict::MASTER.Get_syslogin_id("annie").second);
  // The catalogue's own errors pass through unchanged.
  EXPECT_EQ(Run("GRANT SELECT ON items TO nobody", "shop"),
            "error 1429: Master db: principal name \"shop.nobody\" does not exist.");
  EXPECT_EQ(Run("DROP LOGIN bob"),
            "error 1433: Master db: user \"shop.bob\" exists for login \"bob\".");
}

TEST_F(Catalogue, DropOfMissingNamesWarnsAndTheBatchGoesOn) {
  // 1:6 is the line and column of the word LOGIN, not of the start of the statement. A missing
  // login only warns, so the outcome stays "ok" and the second statement still creates carl.
  EXPECT_EQ(Run("DROP LOGIN ghost;\nCREATE LOGIN carl WITH PASSWORD = 'Secret-3'"),
            "ok\nWARNING 1:6: DROP LOGIN failed, login \"ghost\" not found.");
  EXPECT_TRUE(dict::MASTER.Get_syslogin_id("carl").second);
  EXPECT_EQ(Run("CREATE DATABASE depot"), "ok");
  const std::string out = Run("DROP USER ghost; DROP ROLE ghost", "depot");
  EXPECT_EQ(out.substr(0, 3), "ok\n") << out;
  // Run clears the sink only when it starts, so the records of the last batch can still be decoded
  // here: one for the user, one for the role.
  EXPECT_EQ(Messages().size(), 2u) << out;
}

// Statements refused inside an explicit transaction, and those that run
// there and stay when the transaction is rolled back.
TEST_F(Catalogue, TransactionRefusal) {
  EXPECT_EQ(Run("CREATE DATABASE shop"), "ok");
  EXPECT_EQ(Run("CREATE TABLE t (a INT NOT NULL, b INT)", "shop"), "ok");
  EXPECT_EQ(Run("CREATE LOGIN dora WITH PASSWORD = 'Secret-4'"), "ok");
  struct Case {
    const char* text;
    const char* statement;
  };
  // No index ix ever exists, because its CREATE INDEX is refused too. The ALTER INDEX and DROP
  // INDEX cases therefore also show that the transaction check comes before a missing index is
  // reported.
  const Case cases[] = {
      {"CREATE DATABASE d2", "CREATE DATABASE"},
      {"ALTER DATABASE shop MODIFY NAME = d3", "ALTER DATABASE"},
      {"DROP DATABASE shop", "DROP DATABASE"},
      {"ALTER AUTHORIZATION ON DATABASE::shop TO dora", "ALTER AUTHORIZATION"},
      {"CREATE TABLE t2 (a INT)", "CREATE TABLE"},
      {"ALTER TABLE t ALTER COLUMN b NOT NULL", "ALTER TABLE"},
      {"DROP TABLE t", "DROP TABLE"},
      {"CREATE INDEX ix ON t (b)", "CREATE INDEX"},
      {"ALTER INDEX ix ON t WITH NAME = iy", "ALTER INDEX"},
      {"DROP INDEX ix ON t", "DROP INDEX"},
  };
  const std::string before = dict_snapshot();
  ctx.Ctx_trancount = 1;
  for (const Case& c : cases) {
    sink.Clear();
    lk::Registration reg(1);
    auto [p, perr] = ast::New_parser("en_ci_ai", "shop", ast::OPTION_ANSI_NULL_DFLT_ON, &reg);
    ASSERT_FALSE(perr);
    ASSERT_FALSE(p->Attach_batch(c.text));
    ASSERT_FALSE(p->Parse_all_AST()) << c.text;
    quarn::Basicblock bb;
    emit::BBlock b(bb);
    ASSERT_TRUE(emit::Instr_walk_catalogue_statement(b, p->Batch_ast_anchor));
    auto [rc, err] = vm::Execute_basicblock(ctx, bb);
    EXPECT_EQ(Outcome(err), quarn::Sprintf("error 1501: Statement %s is not allowed to run inside a transaction.",
                                           c.statement))
        << c.text;
  }
  EXPECT_EQ(dict_snapshot(), before);
  // A login is made inside the transaction and stays.
  EXPECT_EQ(Run("CREATE LOGIN eve WITH PASSWORD = 'Secret-5'"), "ok");
  ctx.Ctx_trancount = 0;
  EXPECT_TRUE(dict::MASTER.Get_syslogin_id("eve").second);
}

TEST_F(Catalogue, ServerParameters) {
  auto& params = dict::MASTER.dm_SYSPARAMETERS.param_array;
  // A parameter has a value in effect and a stored one. For server_read_timeout only the stored
  // value moves to 60 until a restart, so the value in effect is read first for the comparison.
  const int64_t in_effect = params[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int;
  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_read_timeout = 60"),
            "ok\nNOTE: the new value of parameter \"server_read_timeout\" will take effect only after the "
            "database server is restarted.");
  EXPECT_EQ(params[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int_stored, 60);
  EXPECT_EQ(params[dict::PARAM_SERVER_READ_TIMEOUT].Param_value_int, in_effect);

  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_default_database = nosuch"),
            "error 1420: Master db: database name \"nosuch\" does not exist.");
  EXPECT_EQ(params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string, "trashdb");
  EXPECT_EQ(Run("CREATE DATABASE shop"), "ok");
  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_default_database = shop"), "ok");
  // This parameter applies at once: both values change and no note is sent.
  EXPECT_EQ(params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string, "shop");
  EXPECT_EQ(params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string_stored, "shop");
  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_quoted_identifier = OFF"), "ok");
  EXPECT_EQ(params[dict::PARAM_SERVER_QUOTED_IDENTIFIER].Param_value_int, 0);
  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_servername = 'Alpha'"),
            "ok\nNOTE: the new value of parameter \"server_servername\" will take effect only after the database "
            "server is restarted.");
  EXPECT_EQ(params[dict::PARAM_SERVER_SERVERNAME].Param_value_string_stored, "Alpha");
  // Only sa.
  ctx.Ctx_login_id = 2000;
  // The refusal goes by login id: the context still carries the name "sa", but its id is now 2000.
  EXPECT_EQ(Run("ALTER SERVER PARAMETER SET server_workers_max = 4"),
            "error 1447: Master db: operation only allowed for login \"sa\".");
  ctx.Ctx_login_id = dict::SA_LOGIN_ID;
}

TEST_F(Catalogue, AlterDatabaseRenameMessage) {
  EXPECT_EQ(Run("CREATE DATABASE d"), "ok");
  // Renaming d to d succeeds silently; the INFO record comes only when the name really changes.
  EXPECT_EQ(Run("ALTER DATABASE d MODIFY NAME = d"), "ok");
  EXPECT_EQ(Run("ALTER DATABASE d SET READ_ONLY"), "ok");
  EXPECT_EQ(Run("ALTER DATABASE d SET READ_WRITE"), "ok");
  // The whole text is one record, and its line breaks, the last one included, belong to it. The
  // old name goes into the eq test, the new one into DEFAULT_DATABASE.
  EXPECT_EQ(Run("ALTER DATABASE d MODIFY NAME = e"),
            "ok\nINFO: database name changed from [d] to [e].\n"
            "       If you want to change the default database of the affected logins, just copy-paste and "
            "execute the following line to generate the proper ALTER LOGIN statements:\n"
            "       SHOW TEMPLATE = '{{if eq .default_database_name \"d\"}}ALTER LOGIN [{{.login_name}}] WITH "
            "DEFAULT_DATABASE=[e];{{end}}' LOGINS\n");
  EXPECT_TRUE(dict::MASTER.Get_sysdatabase_id("e").second);
  EXPECT_EQ(Run("CREATE LOGIN fay WITH PASSWORD = 'Secret-6'"), "ok");
  EXPECT_EQ(Run("ALTER AUTHORIZATION ON DATABASE::e TO fay"), "ok");
  EXPECT_EQ(Run("DROP DATABASE e"), "ok");
  EXPECT_FALSE(dict::MASTER.Get_sysdatabase_id("e").second);
  // Unlike a missing login, user or role, a missing database is an error and not a warning.
  EXPECT_EQ(Run("DROP DATABASE e"), "error 1420: Master db: database name \"e\" does not exist.");
}

}  // namespace
}  // namespace stmt_test
