// DUMP scripts: their layout from the listings' texts, and their file.
#include <gtest/gtest.h>

#include <string>

#include "dict/dict.h"
#include "platform/files.h"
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

// Statements of different compatibility groups are separated by GO, so the
// client sends them as separate batches; GRANT and DENY go with any group.
TEST(Dump_layout, Go_between_compatibility_groups) {
  Dump_database_texts t;
  t.Database_name = "d";
  t.Roles = {"CREATE ROLE [r1];", "", "CREATE ROLE [r2];"};
  t.Role_memberships = "ALTER ROLE [r1] ADD MEMBER [u1];\n";
  t.Users = {"ALTER AUTHORIZATION ON DATABASE::[d] TO [bob];", "CREATE USER [u1] FOR LOGIN [l1];"};
  t.Tables = {"CREATE TABLE [dbo].[t] (\n  [a] INT\n);\nCREATE INDEX [i] ON [dbo].[t] ([a]);\nGRANT SELECT ON [dbo].[t] TO [r1];",
              "CREATE TABLE [dbo].[u] (\n  [b] INT\n);"};
  EXPECT_EQ(stmt::Dump_database_layout(t),
            "/*============== DATABASE [d] ==============*/\n\n\n-- USE [d];\n\n"
            "/*============== ROLES ==============*/\n\n"
            "CREATE ROLE [r1];\nCREATE ROLE [r2];\n\nALTER ROLE [r1] ADD MEMBER [u1];\n\n"
            "/*============== USERS ==============*/\n\n"
            "GO\nALTER AUTHORIZATION ON DATABASE::[d] TO [bob];\nGO\nCREATE USER [u1] FOR LOGIN [l1];\n\n"
            "/*============== TABLES ==============*/\n\n"
            "GO\nCREATE TABLE [dbo].[t] (\n  [a] INT\n);\nCREATE INDEX [i] ON [dbo].[t] ([a]);\n"
            "GRANT SELECT ON [dbo].[t] TO [r1];\n\n"
            "CREATE TABLE [dbo].[u] (\n  [b] INT\n);\n\n");
  EXPECT_EQ(stmt::Dump_lines_layout({"-- server_default_collation = 'en_ci_as'", "ALTER SERVER PARAMETER SET a = 1;",
                                     "ALTER SERVER PARAMETER SET b = 2;"}),
            "-- server_default_collation = 'en_ci_as'\nALTER SERVER PARAMETER SET a = 1;\n"
            "ALTER SERVER PARAMETER SET b = 2;\n");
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
