// DUMP scripts: their layout from the listings' texts, and their file.
#include <gtest/gtest.h>

#include <string>

#include "ast/statements_ddl.h"
#include "dict/dict.h"
#include "dict/show.h"
#include "platform/files.h"
#include "quarn/collation.h"
#include "stmt/dump.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt::Dump_database_texts;

TEST(Dump_layout, A_database_with_nothing_of_its_own) {
  Dump_database_texts t;
  t.Database_name = "d1";
  t.Database_script = "CREATE DATABASE [d1];\nALTER DATABASE [d1] SET READ_ONLY;";
  EXPECT_EQ(stmt::Dump_database_layout(t),
            "/*============== DATABASE [d1] ==============*/\n"
            "\n"
            "-- CREATE DATABASE [d1];\n"
            "-- ALTER DATABASE [d1] SET READ_ONLY;\n"
            "\n"
            "-- USE [d1];\n"
            "\n"
            "/*============== ROLES ==============*/\n"
            "\n"
            "\n"
            "/*============== USERS ==============*/\n"
            "\n"
            "\n"
            "/*============== TABLES ==============*/\n"
            "\n");
}

// Every statement is a batch of its own, so that one that fails run back
// leaves every other made; a table's index statements stay in the batch of
// its CREATE TABLE.  The parameters' statements are separated where their
// compatibility group changes.
TEST(Dump_layout, Each_statement_is_a_batch_but_a_table_with_its_indexes) {
  Dump_database_texts t;
  t.Database_name = "d";
  t.Roles = {"CREATE ROLE [r1];", "", "CREATE ROLE [r2];"};
  t.Role_memberships = "ALTER ROLE [r1] ADD MEMBER [u1];\n";
  t.Users = {"ALTER AUTHORIZATION ON DATABASE::[d] TO [bob];", "CREATE USER [u1] FOR LOGIN [l1];"};
  t.Tables = {"CREATE TABLE [dbo].[t] (\n  [a] INT\n);\nCREATE INDEX [i] ON [dbo].[t] ([a]);\nGRANT SELECT ON [dbo].[t] TO [r1];"
              "\nDENY  DELETE ON [dbo].[t] TO [u1];",
              "CREATE TABLE [dbo].[u] (\n  [b] INT\n);"};
  EXPECT_EQ(stmt::Dump_database_layout(t),
            "/*============== DATABASE [d] ==============*/\n\n\n-- USE [d];\n\n"
            "/*============== ROLES ==============*/\n\n"
            "CREATE ROLE [r1];\nGO\nCREATE ROLE [r2];\nGO\n\nALTER ROLE [r1] ADD MEMBER [u1];\nGO\n\n"
            "/*============== USERS ==============*/\n\n"
            "ALTER AUTHORIZATION ON DATABASE::[d] TO [bob];\nGO\nCREATE USER [u1] FOR LOGIN [l1];\nGO\n\n"
            "/*============== TABLES ==============*/\n\n"
            "CREATE TABLE [dbo].[t] (\n  [a] INT\n);\nCREATE INDEX [i] ON [dbo].[t] ([a]);\nGO\n"
            "GRANT SELECT ON [dbo].[t] TO [r1];\nGO\nDENY  DELETE ON [dbo].[t] TO [u1];\nGO\n\n"
            "CREATE TABLE [dbo].[u] (\n  [b] INT\n);\nGO\n\n");
  EXPECT_EQ(stmt::Dump_lines_layout({"-- server_default_collation = 'en_ci_as'", "ALTER SERVER PARAMETER SET a = 1;",
                                     "ALTER SERVER PARAMETER SET b = 2;"}),
            "-- server_default_collation = 'en_ci_as'\nALTER SERVER PARAMETER SET a = 1;\n"
            "ALTER SERVER PARAMETER SET b = 2;\n");
}

// Every login is a batch of its own, after the lines that say in which
// order the scripts run back.
TEST(Dump_layout, Each_login_is_its_own_batch) {
  EXPECT_EQ(stmt::Dump_logins_layout({"ALTER LOGIN [sa] WITH DEFAULT_DATABASE = [gone], DEFAULT_LANGUAGE = [us];",
                                      "CREATE LOGIN [a] WITH PASSWORD = 'x';\nALTER LOGIN [a] DISABLE;\n",
                                      "CREATE LOGIN [b] WITH PASSWORD = 'x';"}),
            std::string(stmt::DUMP_LOGINS_HEADER) +
                "ALTER LOGIN [sa] WITH DEFAULT_DATABASE = [gone], DEFAULT_LANGUAGE = [us];\nGO\n"
                "CREATE LOGIN [a] WITH PASSWORD = 'x';\nALTER LOGIN [a] DISABLE;\nGO\n"
                "CREATE LOGIN [b] WITH PASSWORD = 'x';\nGO\n");
  const std::string header = stmt::DUMP_LOGINS_HEADER;
  for (size_t at = 0; at < header.size();) {
    const size_t lf = header.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    EXPECT_EQ(header.substr(at, 3), "-- ");
    EXPECT_LE(lf - at, 100u);
    at = lf + 1;
  }
  EXPECT_LT(header.find("databases"), header.find("this script"));
  EXPECT_LT(header.find("this script"), header.rfind("DUMP DATABASE script"));
}

// A name cannot close the comments it stands in, nor end their line.
TEST(Dump_layout, Names_in_comments_are_neutralised) {
  Dump_database_texts t;
  t.Database_name = "x*/ DROP TABLE t; /*\nDROP]";
  t.Database_script = "CREATE DATABASE [x*/ DROP TABLE t; /*\nDROP]]];\r";
  const std::string out = stmt::Dump_database_layout(t);
  EXPECT_EQ(out.substr(0, out.find("/*============== ROLES")),
            "/*============== DATABASE [x* / DROP TABLE t; / * DROP]]] ==============*/\n"
            "\n"
            "-- CREATE DATABASE [x*/ DROP TABLE t; /*\n"
            "-- DROP]]]; \n"
            "\n"
            "-- USE [x* / DROP TABLE t; / * DROP]]];\n"
            "\n");
}

TEST(Dump_file, Placed_checked_and_replaced_whole) {
  stmt_test::Batch_session s;  // the instance, with sa's context
  const std::string dir = stmt_test::Batch_instance::Get().Dir;
  ASSERT_FALSE(platform::Write_whole_file(dir + "/dumpdir/p.sql", "old content\n"));
  EXPECT_EQ(stmt::Write_dump_file(s.Ctx(), "p.sql", "a\n", "DUMP PARAMETERS '%s' file created."), nullptr);
  EXPECT_EQ(platform::Read_whole_file(dir + "/dumpdir/p.sql").first, "a\n");
  EXPECT_EQ(platform::Stat_mode(dir + "/dumpdir/p.sql").first, 0600u);
  struct Case {
    std::string name;
    std::string error;  // prefix of the message
  } cases[] = {
      {"../data/p.sql", "Invalid path: "},
      {dir + "/logging/p.sql", "Invalid path: "},
      {"nodir/p.sql", "DUMP error: "},
  };
  for (const Case& c : cases) {
    quarn::Err e = stmt::Write_dump_file(s.Ctx(), c.name, "b\n", "%s");
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Error_short().substr(0, c.error.size()), c.error) << e->Error_short();
  }
  std::string& param = dict::MASTER.dm_SYSPARAMETERS.param_array[dict::PARAM_SERVER_DUMP_DIR].Param_value_string;
  const std::string saved = param;
  param.clear();
  quarn::Err e = stmt::Write_dump_file(s.Ctx(), "p.sql", "b\n", "%s");
  param = saved;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_DUMP_DIR_NOT_INITIALIZED);
  EXPECT_EQ(platform::Read_whole_file(dir + "/dumpdir/p.sql").first, "a\n");
}

}  // namespace

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

std::string dumped(const std::string& name) {
  auto [text, err] = platform::Read_whole_file(stmt_test::Batch_instance::Get().Dir + "/dumpdir/" + name);
  return err ? "<" + err.Text() + ">" : text;
}

void ok(Batch_session& s, const std::string& text) { ASSERT_EQ(s.Run(text).Error_text(), "") << text; }

// A script run as the client runs it: one batch between GO lines.
void run_back(Batch_session& s, const std::string& script) {
  size_t at = 0;
  for (;;) {
    const size_t go = script.find("\nGO\n", at);
    const std::string batch = script.substr(at, go == std::string::npos ? std::string::npos : go + 1 - at);
    Batch_result br = s.Run(batch);
    ASSERT_EQ(br.Error_text(), "") << batch;
    if (go == std::string::npos) break;
    at = go + 4;
  }
}

TEST(Dump, Parameters_and_logins) {
  Batch_session s;
  Batch_result r = s.Run("DUMP PARAMETERS TO 'params.sql'");
  ASSERT_EQ(r.Error_text(), "");
  ASSERT_EQ(r.Output.size(), 1u);
  EXPECT_EQ(r.Output[0], "MESSAGE DUMP PARAMETERS 'dumpdir/params.sql' file created.");
  const std::string p = dumped("params.sql");
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), 19) << p;
  EXPECT_EQ(p.substr(0, 29), "-- server_default_collation =") << p;
  // The script runs back: every line but the comment is a parameter
  // statement of one compatibility group.
  Batch_session s2;
  ok(s2, p);
  r = s.Run("DUMP LOGINS TO 'logins.sql'");
  ASSERT_EQ(r.Error_text(), "");
  // The order of the scripts first, then one batch per login.
  const std::string l = dumped("logins.sql");
  const std::string header = stmt::DUMP_LOGINS_HEADER;
  EXPECT_EQ(l.substr(0, header.size()), header) << l;
  EXPECT_EQ(l.substr(header.size(), 18), "ALTER LOGIN [sa] W") << l;
  EXPECT_EQ(l.substr(l.size() - 4), "\nGO\n") << l;
}

// A database's roles, users, tables, indexes and grants dumped, run back
// into an empty database batch by batch (the script's GO lines), and
// dumped again: the same script but for the database's name.
TEST(Dump, A_database_runs_back_into_an_empty_one) {
  Batch_session s;
  ok(s, "CREATE LOGIN dl1 WITH PASSWORD = 'Secret-9'");
  ok(s, "CREATE DATABASE dsrc");
  ok(s, "USE dsrc; CREATE ROLE readers; CREATE ROLE [odd*/name]; CREATE USER du1 FOR LOGIN dl1;"
        "ALTER ROLE readers ADD MEMBER du1");
  ok(s, "USE dsrc; CREATE TABLE t1 (id INT NOT NULL IDENTITY, k VARCHAR(10) NOT NULL, n NUMERIC(10, 2), "
        "CONSTRAINT pk PRIMARY KEY CLUSTERED (k)); CREATE TABLE t2 (a INT, b DATE)");
  ok(s, "USE dsrc; CREATE INDEX i_n ON t1 (n)");
  ok(s, "USE dsrc; GRANT SELECT, INSERT ON t1 TO readers; DENY DELETE ON t1 TO du1; GRANT SELECT ON t2 TO du1");
  Batch_result r = s.Run("DUMP DATABASE dsrc WITH DDL_ONLY TO 'dsrc.sql'");
  ASSERT_EQ(r.Error_text(), "");
  EXPECT_EQ(r.Output.at(0), "MESSAGE DUMP DATABASE [dsrc], 'dumpdir/dsrc.sql' file created.");
  const std::string script = dumped("dsrc.sql");
  EXPECT_NE(script.find("\nGO\n"), std::string::npos) << script;
  // Run back as the client would: one batch between GO lines.
  Batch_session b;
  ok(b, "CREATE DATABASE ddst");
  ok(b, "USE ddst");
  run_back(b, script);
  ok(b, "DUMP DATABASE ddst WITH DDL_ONLY TO 'ddst.sql'");
  std::string expected = script;
  for (size_t p; (p = expected.find("[dsrc]")) != std::string::npos;) expected.replace(p, 6, "[ddst]");
  EXPECT_EQ(dumped("ddst.sql"), expected);
  // The listings come before the file: a refused dump leaves none.
  Batch_session n;
  EXPECT_EQ(n.Run("DUMP DATABASE nosuchdb WITH DDL_ONLY TO 'none.sql'").Error_text().substr(0, 5), "1420 ");
  EXPECT_EQ(platform::Stat_kind(stmt_test::Batch_instance::Get().Dir + "/dumpdir/none.sql", false).first,
            platform::File_kind::NOT_FOUND);
  Batch_session n2;
  EXPECT_EQ(n2.Run("DUMP DATABASE dsrc WITH DDL_ONLY TO '../data/x.sql'").Error_text().substr(0, 5), "1517 ");
}

// Tables with more keys and indexes than one CREATE TABLE may declare: the
// listing and the DUMP script put ten into the CREATE TABLE and the others
// after it, and give a key on "rowid" its own name back where the parser
// would name it otherwise; both run back to the same listing.  BACKUP's
// script keeps them all in its one CREATE TABLE, which the stored-script
// reader takes whole.
TEST(Dump, Tables_beyond_ten_indexes_run_back_as_they_are) {
  // CREATE INDEX [<prefix><i>] ON table (a) for i in [from, to).
  auto indexes = [](const std::string& table, int from, int to, const std::string& prefix = "ix") {
    std::string s;
    for (int i = from; i < to; ++i) s += " CREATE INDEX [" + prefix + std::to_string(i) + "] ON " + table + " (a)";
    return s;
  };
  struct Case {
    std::string table;               // as written
    std::string name;                // as stored
    std::string make;                // in the database, one batch
    std::vector<std::string> after;  // the listing's lines after its CREATE TABLE
  } const cases[] = {
      // The heap key was renamed and generated names fill sysidx$0 to 10.
      {"t", "t",
       "CREATE TABLE t (a INT NOT NULL, b INT) ALTER INDEX sysidx$0 ON t WITH NAME = heap" +
           indexes("t", 0, 11, "sysidx$"),
       {"ALTER INDEX [sysidx$10] ON [dbo].[t] WITH NAME = [heap];",
        "CREATE NONCLUSTERED INDEX [sysidx$10] ON [dbo].[t] ([a]);"}},
      // A gap below the heap key's name, which the parser would fill.
      {"t", "t",
       "CREATE TABLE t (a INT NOT NULL, b INT, UNIQUE (a), UNIQUE (b)) DROP INDEX sysidx$0 ON t" +
           indexes("t", 0, 10),
       {"ALTER INDEX [sysidx$0] ON [dbo].[t] WITH NAME = [sysidx$2];",
        "CREATE NONCLUSTERED INDEX [ix9] ON [dbo].[t] ([a]);"}},
      // Names that need their brackets; a clustered index, and a
      // nonclustered primary key and a unique key before the plain indexes.
      {"[t; x]", "t; x",
       "CREATE TABLE [t; x] (a INT NOT NULL, b INT, INDEX k CLUSTERED (b))" + indexes("[t; x]", 0, 9, "i %") +
           " ALTER TABLE [t; x] ADD CONSTRAINT [p -- k] PRIMARY KEY NONCLUSTERED (a)"
           " ALTER TABLE [t; x] ADD CONSTRAINT [u*/q] UNIQUE (a, b)",
       {"CREATE NONCLUSTERED INDEX [i %7] ON [dbo].[t; x] ([a]);",
        "CREATE NONCLUSTERED INDEX [i %8] ON [dbo].[t; x] ([a]);"}},
      {"t", "t",
       "CREATE TABLE t (a INT NOT NULL PRIMARY KEY, b INT)" + indexes("t", 0, 10) +
           " ALTER TABLE t ADD CONSTRAINT z UNIQUE NONCLUSTERED (b, a)",
       {"CREATE NONCLUSTERED INDEX [ix8] ON [dbo].[t] ([a]);", "CREATE NONCLUSTERED INDEX [ix9] ON [dbo].[t] ([a]);"}},
  };
  auto [coll, cerr] = quarn::Get_collator("en_ci_ai");
  ASSERT_EQ(cerr, nullptr);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string db = "many" + std::to_string(n), dump_db = "mdump" + std::to_string(n),
                      shown_db = "mshow" + std::to_string(n);
    ++n;
    Batch_session s;
    ok(s, "CREATE DATABASE " + db + " CREATE DATABASE " + dump_db + " CREATE DATABASE " + shown_db);
    ok(s, "USE " + db + " " + c.make);
    auto listing = [&](const std::string& database) {
      Batch_result r = s.Run("SHOW SQL TABLE " + database + ".." + c.table + "-");
      EXPECT_EQ(r.Error_text(), "");
      std::string out;
      for (const std::string& l : r.Output)
        if (l.starts_with("MESSAGE CREATE TABLE")) out += l.substr(8);
      return out;
    };
    const std::string before = listing(db);
    const size_t end = before.find("\n);\n");
    ASSERT_NE(end, std::string::npos) << before;
    std::vector<std::string> after;
    for (size_t at = end + 4; at < before.size();) {
      const size_t lf = std::min(before.find('\n', at), before.size());
      after.push_back(before.substr(at, lf - at));
      at = lf + 1;
    }
    EXPECT_EQ(after, c.after) << before;

    Batch_session b;
    ok(b, "USE " + shown_db + "\n" + before);
    EXPECT_EQ(listing(shown_db), before);
    ok(s, "DUMP DATABASE " + db + " WITH DDL_ONLY TO 'many.sql'");
    Batch_session d;
    ok(d, "USE " + dump_db);
    run_back(d, dumped("many.sql"));
    EXPECT_EQ(listing(dump_db), before);

    // BACKUP's form: one CREATE TABLE with every clause, read back whole.
    auto [g, gerr] = dict::MASTER.Get_gtabledef({db, "dbo", c.name, c.name});
    ASSERT_EQ(gerr, nullptr);
    const std::string archived =
        dict::Sql_creation_script_table(db, "dbo", *g, "", *coll, dict::Table_script_form::ARCHIVE);
    EXPECT_EQ(archived.find("\n);"), archived.size() - 3) << archived;
    auto [schema, read, rerr] = ast::Get_gtabledef_from_create_table_script(db, archived, true);
    ASSERT_EQ(rerr, nullptr) << rerr->Error_short();
    EXPECT_EQ(read->Indexmap.size(), g->Indexmap.size());
    EXPECT_EQ(read->Base->Td_nk.size(), g->Base->Td_nk.size());
  }
}

}  // namespace
