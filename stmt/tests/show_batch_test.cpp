// SHOW through whole batches: the framing around the catalogue's texts,
// SHOW INFO, LOCKS and WORKERS, and the SQL output run back into an
// emptied catalogue, which must give the same listings as the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "stmt/tests/batch_fixture.h"

namespace {

using stmt_test::Batch_result;
using stmt_test::Batch_session;

// The texts of the messages of a batch that must succeed.
std::vector<std::string> messages(Batch_session& s, const std::string& text) {
  Batch_result r = s.Run(text);
  EXPECT_EQ(r.Error_text(), "") << text;
  std::vector<std::string> out;
  for (const auto& l : r.Output) {
    EXPECT_EQ(l.rfind("MESSAGE ", 0), 0u) << l;
    out.push_back(l.substr(8));
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string r;
  for (const auto& l : lines) r += l + "\n";
  return r;
}

void run_ok(Batch_session& s, const std::string& text) {
  Batch_result r = s.Run(text);
  ASSERT_EQ(r.Error_text(), "") << text;
}

TEST(Show_batch, Framing_of_the_catalogue_listings) {
  Batch_session s;
  run_ok(s, "CREATE DATABASE fr_a");
  run_ok(s, "CREATE DATABASE fr_b");
  run_ok(s, "USE fr_a CREATE TABLE t1 (x INT) CREATE TABLE t2 (y INT)");
  // SQL scripts of databases stand apart; no count line.
  EXPECT_EQ(messages(s, "SHOW SQL DATABASES LIKE 'fr%'"),
            (std::vector<std::string>{"CREATE DATABASE [fr_a];", "", "CREATE DATABASE [fr_b];", ""}));
  // NORMAL: header, one line each, the count, the closing empty message.
  EXPECT_EQ(messages(s, "SHOW DATABASES LIKE 'fr_a'"),
            (std::vector<std::string>{"DATABASE                   OWNER LOGIN NAME           INFO\n"
                                      "-------------------------  -------------------------  ----------",
                                      "fr_a                       sa                         ",
                                      "\nelement count: 1", ""}));
  // A template whose text is blank for an object skips it (and does not
  // count it); a "%" reaches the client as it is.
  EXPECT_EQ(messages(s, "USE fr_a SHOW TEMPLATE = '{{if eq .table_name \"t2\"}}100% {{.table_name}}{{else}}  {{end}}' "
                        "TABLES"),
            (std::vector<std::string>{"100% t2", ""}));
  // The parameters' listing sends every text and no count.
  auto p = messages(s, "SHOW TEMPLATE = '' PARAMETERS LIKE 'server_lock%'");
  EXPECT_EQ(p, (std::vector<std::string>{"", "", ""}));
  // Template texts go out as they are made: a failure on an object comes
  // after the texts of the objects before it.
  Batch_result failing = s.Run("SHOW TEMPLATE = '{{if eq .parameter_name \"server_workers_max\"}}{{.nosuchkey}}"
                               "{{end}}{{.parameter_name}}' PARAMETERS");
  EXPECT_EQ(failing.Output,
            (std::vector<std::string>{"MESSAGE server_default_collation", "MESSAGE server_servername"}));
  EXPECT_EQ(failing.Error_text().rfind("1496 template: template:1: map has no entry for key", 0), 0u)
      << failing.Error_text();
  // A missing table: the not-found line, then the empty message.
  EXPECT_EQ(messages(s, "USE fr_a SHOW TABLE nosuch"),
            (std::vector<std::string>{"\nSHOW: object [nosuch] not found.", ""}));
  Batch_result bad = s.Run("SHOW DATABASE fr_none");
  EXPECT_EQ(bad.Error_text(), "1420 Master db: database name \"fr_none\" does not exist. @1:6");
  EXPECT_TRUE(bad.Output.empty());
}

TEST(Show_batch, Info_locks_and_workers) {
  Batch_session s;
  auto info = messages(s, "SHOW INFO");
  ASSERT_EQ(info.size(), 12u);
  EXPECT_EQ(info[0], "INFO for worker id 0\n" + std::string(50, '-'));
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, HOST_NAME_MAX), 0);
  EXPECT_EQ(info[3], std::string("host:                      ") + host);
  EXPECT_EQ(info[4], "base directory:            " + std::filesystem::current_path().string());
  EXPECT_EQ(info[5], "version:                   0.7.1");
  EXPECT_EQ(info[7], "login:                     sa");
  EXPECT_EQ(info[8], "current user:              dbo");
  EXPECT_EQ(info[9], "current database:          trashdb   (Read only)");
  EXPECT_EQ(info[10].rfind("current language:          ", 0), 0u) << info[10];
  EXPECT_NE(info[10].find(", first day of week:"), std::string::npos) << info[10];
  EXPECT_EQ(info[11], "");

  auto locks = messages(s, "SHOW LOCKS");
  ASSERT_GE(locks.size(), 2u);
  EXPECT_EQ(locks.front(), "LIST OF LOCKS\n-------------");
  EXPECT_EQ(locks.back(), "");
  auto workers = messages(s, "SHOW WORKERS");
  ASSERT_GE(workers.size(), 2u);
  EXPECT_EQ(workers.front(), "LIST OF WORKERS\n---------------");
  EXPECT_EQ(workers.back(), "");

  run_ok(s, "CREATE DATABASE lw_db");
  run_ok(s, "CREATE LOGIN lw_plain WITH PASSWORD = 'Plain-pw-9', DEFAULT_DATABASE = lw_db");
  run_ok(s, "USE lw_db CREATE USER lw_plain FOR LOGIN lw_plain");
  Batch_session plain("lw_plain", "Plain-pw-9");
  for (const char* text : {"SHOW LOCKS", "SHOW WORKERS"}) {
    Batch_result r = plain.Run(text);
    EXPECT_EQ(r.Error_text().substr(0, 54), "1447 Master db: operation only allowed for login \"sa\".") << text;
    EXPECT_TRUE(r.Output.empty());
  }
  Batch_result r = plain.Run("SHOW PARAMETERS");
  EXPECT_EQ(r.Error_text(),
            "1449 Master db: operation only allowed for login \"sa\" or owner \"dbo\" of any database. @1:6");
  EXPECT_EQ(plain.Run("SHOW COLLATIONS").Error_text(), "");
}

// The listings that must survive a run of the SQL output.
std::string listings(Batch_session& s) {
  std::string r;
  for (const char* text : {"SHOW LOGINS LIKE 'rt%'", "USE rt_db SHOW USERS", "USE rt_db SHOW ROLES",
                           "USE rt_db SHOW PERM USERS", "USE rt_db SHOW PERM TABLES", "USE rt_db SHOW SQL PERM TABLES"})
    r += std::string("== ") + text + "\n" + joined(messages(s, text));
  return r;
}

TEST(Show_batch, Sql_output_run_back_gives_the_same_listings) {
  Batch_session s;
  // Names with blanks, ";", "--", "%d", "*/" and letters beyond ASCII.
  run_ok(s, "CREATE DATABASE rt_db");
  run_ok(s,
         "CREATE LOGIN rt_one WITH PASSWORD = 'One-pw-123', DEFAULT_DATABASE = rt_db "
         "CREATE LOGIN [rt two; --] WITH PASSWORD = 'Two-pw-123' "
         "CREATE LOGIN [rt_ü %d] WITH PASSWORD = 'Three-pw-1'");
  run_ok(s, "ALTER LOGIN [rt two; --] DISABLE");
  run_ok(s,
         "USE rt_db "
         "CREATE USER one FOR LOGIN rt_one "
         "CREATE USER [two; --] FOR LOGIN [rt two; --] "
         "CREATE USER [ü %d] FOR LOGIN [rt_ü %d] "
         "CREATE ROLE [r */ x] CREATE ROLE outer_role CREATE ROLE [ünter] "
         "ALTER ROLE [r */ x] ADD MEMBER one "
         "ALTER ROLE outer_role ADD MEMBER [r */ x] "
         "ALTER ROLE [ünter] ADD MEMBER [ü %d] "
         "ALTER ROLE outer_role ADD MEMBER [two; --]");
  run_ok(s,
         "USE rt_db "
         "CREATE TABLE [t; -- %d */ é] ([c; --] INT IDENTITY(5, 2) NOT NULL PRIMARY KEY, [ü v] VARCHAR(10) COLLATE "
         "en_cs_as, w CHAR(3) NOT NULL) "
         "CREATE INDEX [ix */] ON [t; -- %d */ é] ([ü v], w) "
         "CREATE TABLE plain (a INT, b NUMERIC(10, 2) NOT NULL)");
  run_ok(s, "USE rt_db ALTER TABLE plain ADD CONSTRAINT [uq %d] UNIQUE (b)");
  run_ok(s,
         "USE rt_db "
         "GRANT SELECT, INSERT ON [t; -- %d */ é] TO [r */ x] "
         "DENY DELETE ON [t; -- %d */ é] TO one "
         "GRANT UPDATE ON plain TO [ü %d] "
         "DENY SELECT ON plain TO [ünter]");
  const std::string before = listings(s);

  // The scripts: logins, then roles, users and memberships, then tables
  // with their permissions.
  std::vector<std::string> scripts;
  for (const auto& m : messages(s, "SHOW SQL LOGINS LIKE 'rt%'"))
    if (!m.empty()) scripts.push_back(m);
  std::vector<std::string> db_scripts;
  for (const char* text : {"USE rt_db SHOW SQL ROLES", "USE rt_db SHOW SQL USERS", "USE rt_db SHOW SQL PERM TABLES"})
    for (const auto& m : messages(s, text))
      if (!m.empty()) db_scripts.push_back(m);

  run_ok(s, "USE trashdb");
  run_ok(s, "DROP DATABASE rt_db");
  run_ok(s, "DROP LOGIN rt_one DROP LOGIN [rt two; --] DROP LOGIN [rt_ü %d]");
  // A login's default database must exist before the login.
  run_ok(s, "CREATE DATABASE rt_db");
  for (const auto& text : scripts) run_ok(s, text);
  // Every re-created login is disabled: its password is the placeholder.
  EXPECT_EQ(messages(s, "SHOW LOGINS LIKE 'rt%'").size(), 6u);
  for (const auto& line : messages(s, "SHOW LOGINS LIKE 'rt%'")) {
    if (line.rfind("rt", 0) == 0) {
      EXPECT_NE(line.find("(DISABLED)"), std::string::npos) << line;
    }
  }
  // The administrator gives the logins enabled at the source their own
  // passwords back.
  run_ok(s, "ALTER LOGIN rt_one WITH PASSWORD = 'One-pw-123' ALTER LOGIN rt_one ENABLE "
            "ALTER LOGIN [rt_ü %d] WITH PASSWORD = 'Three-pw-1' ALTER LOGIN [rt_ü %d] ENABLE");
  for (const auto& text : db_scripts) run_ok(s, "USE rt_db\n" + text);
  EXPECT_EQ(listings(s), before);
  EXPECT_NE(before.find("[t; -- %d */ é]"), std::string::npos) << before;
  dict::MASTER.Check_dictionary_maps();
}

}  // namespace
