// ALTER SERVER PARAMETER, logins, users and roles, GRANT / DENY / REVOKE,
// databases and ownership: each statement's parsed record, its lock
// registrations and its errors with their exact texts.
#include <gtest/gtest.h>

#include "ast/tests/ddl_print.h"
#include "dict/dict.h"
#include "hashing/hashing.h"

namespace ast_test {
namespace {

// One batch of SQL text with the exact print that parsing it must give: the statement records
// joined by "; ", or a single error line when the batch is refused.
struct Case {
  std::string text;
  std::string want;
  // Null leaves the locks of that case unchecked. A value that is not null, an empty one included,
  // is compared with the text of Locks().
  const char* locks = nullptr;
};

// Each case gets a Ddl_batch of its own, so a USE, a compatibility mark or a lock from one case
// cannot reach the next. The checks are EXPECT, so a wrong case is reported with its SQL text and
// the rest still run. Locks() is read after Parse(), since parsing is what registers the locks.
void Run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Ddl_batch b;
    EXPECT_EQ(b.Parse(c.text), c.want) << c.text;
    if (c.locks != nullptr) { EXPECT_EQ(b.Locks(), c.locks) << c.text; }
  }
}

// The in-effect server defaults that CREATE LOGIN fills in.
class Admin : public ::testing::Test {
 protected:
  // The parameter array belongs to the global dict::MASTER and is changed in place through a
  // reference, so the old values must be saved before they are overwritten. The two values set
  // here are what the tests expect as db=trashdb and lang=fr-fr when a CREATE LOGIN names no
  // database or language.
  void SetUp() override {
    auto& params = dict::MASTER.dm_SYSPARAMETERS.param_array;
    saved_db = params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string;
    saved_lang = params[dict::PARAM_SERVER_DEFAULT_LANGUAGE].Param_value_string;
    params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string = "trashdb";
    params[dict::PARAM_SERVER_DEFAULT_LANGUAGE].Param_value_string = "fr-fr";
  }
  // Puts the global parameters back so that tests outside this fixture see the values they had
  // before. GoogleTest calls TearDown even when an ASSERT has ended the test body early, so the
  // restore is not skipped.
  void TearDown() override {
    auto& params = dict::MASTER.dm_SYSPARAMETERS.param_array;
    params[dict::PARAM_SERVER_DEFAULT_DATABASE].Param_value_string = saved_db;
    params[dict::PARAM_SERVER_DEFAULT_LANGUAGE].Param_value_string = saved_lang;
  }
  std::string saved_db, saved_lang;
};

// An ASP record prints the parameter's code, its integer value and its string value, and the value
// that is not used prints as 0 or ''. ON and TRUE become 1, OFF becomes 0. Names written as
// identifiers are folded to lower case (MyDb gives 'mydb') and a language is stored as its locale
// (english gives 'en-us'), while quoted strings keep their case. Several values sit exactly on a
// limit, such as 1 and 64 workers, and pair with the refused neighbours in ServerParameterErrors.
TEST_F(Admin, ServerParameter) {
  Run_cases({
      {"ALTER SERVER PARAMETER SET SERVER_WORKERS_MAX = 64", "ASP 2 64 ''; ~", ""},
      {"alter server parameter set server_workers_max = 1", "ASP 2 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_servername = 'My Server'", "ASP 1 0 'My Server'; ~"},
      {"ALTER SERVER PARAMETER SET server_global_page_cache_memory = 1000000", "ASP 3 1000000 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_default_database = MyDb", "ASP 4 0 'mydb'; ~"},
      {"ALTER SERVER PARAMETER SET server_default_language = english", "ASP 5 0 'en-us'; ~"},
      {"ALTER SERVER PARAMETER SET server_quoted_identifier = OFF", "ASP 6 0 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_quoted_identifier = ON", "ASP 6 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_bulk_dir = 'C:/Bulk'", "ASP 7 0 'C:/Bulk'; ~"},
      {"ALTER SERVER PARAMETER SET server_dump_dir = '/Var/Dump'", "ASP 8 0 '/Var/Dump'; ~"},
      {"ALTER SERVER PARAMETER SET server_read_timeout = 1", "ASP 9 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_lock_ticker_interval = 200", "ASP 10 200 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_lock_timeout_ticks_count = 1", "ASP 11 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_logging_max_size = 0", "ASP 12 0 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_logging_max_count = 0", "ASP 13 0 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_logging_localtime = TRUE", "ASP 14 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_wcache_memory_max = 1000", "ASP 15 1000 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_wcache_modif_max = 1", "ASP 16 1 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_batch_text_max_size = 100000000", "ASP 17 100000000 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_batch_inserts_max_count = 10", "ASP 18 10 ''; ~"},
      {"ALTER SERVER PARAMETER SET server_read_timeout = 5; ALTER SERVER PARAMETER SET server_read_timeout = 6",
       "ASP 9 5 ''; ~; ASP 9 6 ''; ~"},
  });
}

// The column tells which step refused the value. With server_workers_max the literal starts at
// column 49. A token that is no valid literal, such as -1 or a number of twenty nines that does
// not fit in 64 bits, is reported there. The value 65 is read first and reported just past it, at
// 49 + 2 = 51. The 1259 range errors point at the start of the literal instead: 999 for
// server_batch_text_max_size is reported at column 57, where it begins.
TEST_F(Admin, ServerParameterErrors) {
  // The prefix is 27 characters long, so the first character of each case text is column 28, which
  // is where the case "5 = 1" is reported. Changing the prefix shifts the column of each case in
  // the table.
  const std::string p = "ALTER SERVER PARAMETER SET ";
  // The server_default_collation cases show an order of checks: the equal sign is demanded first,
  // and the parameter is refused right after it, at column 55, before a value is read. That is why
  // a missing value and 'x' give the same error.
  const Case cases[] = {
      {"server_workers_max = 65", "error 1486 @1:51: Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64."},
      {"server_workers_max = 0", "error 1486 @1:50: Server parameter SERVER_WORKERS_MAX_INVALID must be between 1 and 64."},
      {"server_workers_max = -1", "error 1258 @1:49: Syntax error. Literal integer >= 0 expected."},
      {"server_workers_max = 99999999999999999999", "error 1258 @1:49: Syntax error. Literal integer >= 0 expected."},
      {"server_read_timeout = 0", "error 1487 @1:51: Server parameter SERVER_READ_TIMEOUT must be >= 1 seconds."},
      {"server_lock_ticker_interval = 199",
       "error 1488 @1:61: Server parameter SERVER_LOCK_TICKER_INTERVAL_INVALID must be >= 200 milliseconds."},
      {"server_lock_timeout_ticks_count = 0",
       "error 1489 @1:63: Server parameter SERVER_LOCK_TIMEOUT_TICKS_COUNT_INVALID must be >= 1."},
      {"server_batch_text_max_size = 999",
       "error 1259 @1:57: Syntax error. Literal integer must be between 1000 and 100000000."},
      {"server_global_page_cache_memory = 0", "error 1259 @1:62: Syntax error. Literal integer must be between 1 and 1000000."},
      {"server_wcache_memory_max = 1001", "error 1259 @1:55: Syntax error. Literal integer must be between 1 and 1000."},
      {"server_wcache_modif_max = 0", "error 1259 @1:54: Syntax error. Literal integer must be between 1 and 1000000000."},
      {"server_batch_inserts_max_count = 9", "error 1259 @1:61: Syntax error. Literal integer must be between 10 and 10000."},
      {"server_default_collation = ", "error 1495 @1:55: SERVER_DEFAULT_COLLATION parameter is set at installation, and "
                                      "cannot be modified."},
      {"server_default_collation = 'x'", "error 1495 @1:55: SERVER_DEFAULT_COLLATION parameter is set at installation, "
                                         "and cannot be modified."},
      {"server_default_collation 'x'", "error 1263 @1:53: Syntax error. Equal '=' symbol expected."},
      {"server_servername = abc", "error 1255 @1:48: Syntax error. Literal string expected."},
      {"server_default_database = 'x'", "error 1254 @1:54: Syntax error. Identifier expected."},
      {"server_default_language = 'english'", "error 1254 @1:54: Syntax error. Identifier expected."},
      {"server_default_language = klingon", "error 1004 @1:54: Bad LANGUAGE locale [klingon]."},
      {"server_quoted_identifier = TRUE", "error 1261 @1:55: Syntax error. ON or OFF keyword expected."},
      {"server_logging_localtime = ON", "error 1262 @1:55: Syntax error. TRUE or FALSE keyword expected."},
      {"Server_Foo = 1", "error 1249 @1:41: Syntax error. Parameter \"server_foo\" is unknown."},
      {"5 = 1", "error 1254 @1:28: Syntax error. Identifier expected."},
  };
  // Uses Parse_ddl directly instead of Run_cases because the shared prefix has to be joined to
  // each text, and only the printed result matters here.
  for (const Case& c : cases) EXPECT_EQ(Parse_ddl(p + c.text), c.want) << c.text;
  EXPECT_EQ(Parse_ddl("ALTER SERVER PARAMETER server_read_timeout = 1"),
            "error 1234 @1:24: Syntax error. SET keyword expected.");
  // The login statement is valid by itself, so the error comes from the mix. Column 54 is the word
  // PARAMETER: the statement starts at column 41 and the check runs once its keywords have been
  // read, before SET and the value.
  EXPECT_EQ(Parse_ddl("CREATE LOGIN l WITH PASSWORD = 'abcdef' ALTER SERVER PARAMETER SET server_read_timeout = 1"),
            "error 1504 @1:54: ALTER SERVER PARAMETER is not compatible with one or many previous statement(s) in "
            "the batch.");
}

// A salted hash differs from run to run, so the record prints only hash=yes and the hash itself is
// checked by comparing it with known passwords.
TEST_F(Admin, CreateLogin) {
  Ddl_batch b;
  // ASSERT, not EXPECT: if the parse fails there may be no CREATE LOGIN record, and the pointer
  // taken from First() below is used without a null check.
  ASSERT_EQ(b.Parse("CREATE LOGIN Joe WITH PASSWORD = 'Secret1'"), "CREATE LOGIN joe db=trashdb lang=fr-fr hash=yes; ~");
  const auto* l = b.First<Token_stmt_CREATE_LOGIN>();
  EXPECT_EQ(l->Cl_password_hash.size(), hashing::HASH_TEXT_LEN);
  EXPECT_TRUE(hashing::Compare_hash_and_password(l->Cl_password_hash, "Secret1"));
  // Login names are folded to lower case (Joe prints as joe) but passwords are not, so a password
  // that differs only in case must be refused.
  EXPECT_FALSE(hashing::Compare_hash_and_password(l->Cl_password_hash, "secret1"));
  EXPECT_EQ(b.Locks(), "");

  Ddl_batch b2;
  // Options may come in any order, be repeated and be written in lower case. The second login
  // names no database or language and gets the server defaults again, which shows that the options
  // of the first login do not carry over.
  ASSERT_EQ(b2.Parse("CREATE LOGIN a WITH PASSWORD = 'Secret1', DEFAULT_DATABASE = Db2, DEFAULT_LANGUAGE = english,"
                     " password = 'Other12' CREATE LOGIN b WITH PASSWORD = 'Other12'"),
            "CREATE LOGIN a db=db2 lang=en-us hash=yes; ~; CREATE LOGIN b db=trashdb lang=fr-fr hash=yes; ~");
  const auto* a = b2.First<Token_stmt_CREATE_LOGIN>();
  // Two steps are needed because another statement record, printed as "~", stands between the two
  // logins. The cast has no run-time check, so this line depends on the ASSERT above having
  // confirmed the order of the records.
  const auto* c = static_cast<const Token_stmt_CREATE_LOGIN*>(a->Next()->Next());
  // The later option wins; the salt makes equal passwords hash apart.
  EXPECT_TRUE(hashing::Compare_hash_and_password(a->Cl_password_hash, "Other12"));
  // Both logins end up with the password Other12, so equal hashes here would mean that the salt is
  // missing or fixed.
  EXPECT_NE(a->Cl_password_hash, c->Cl_password_hash);
  EXPECT_TRUE(hashing::Compare_hash_and_password(c->Cl_password_hash, "Other12"));

  // Lengths are counted in bytes: three two-byte characters are 6.
  EXPECT_EQ(Parse_ddl("CREATE LOGIN x WITH PASSWORD = '\xC3\xA9\xC3\xA9\xC3\xA9'"),
            "CREATE LOGIN x db=trashdb lang=fr-fr hash=yes; ~");
  // 128 bytes is the longest accepted password. LoginErrors holds the other side of the limit with
  // 129.
  EXPECT_EQ(Parse_ddl("CREATE LOGIN x WITH PASSWORD = '" + std::string(128, 'p') + "'"),
            "CREATE LOGIN x db=trashdb lang=fr-fr hash=yes; ~");
}

// The password length is checked after the whole option list has been read, not at the password.
// The five-byte 'abcde' is reported at column 39 when it ends the statement, but at column 61 when
// DEFAULT_DATABASE = d follows. An empty password counts as missing in CREATE LOGIN (1250) but as
// a wrong length in ALTER LOGIN (1380). ENABLE completes an ALTER LOGIN, so a WITH after it is
// taken as the start of a new statement and refused.
TEST_F(Admin, LoginErrors) {
  Run_cases({
      {"CREATE LOGIN x WITH DEFAULT_DATABASE = d", "error 1250 @1:41: Syntax error. Login password is expected."},
      {"CREATE LOGIN x WITH PASSWORD = ''", "error 1250 @1:34: Syntax error. Login password is expected."},
      {"CREATE LOGIN x WITH PASSWORD = 'abcde'",
       "error 1380 @1:39: Login password length is incorrect. It must be 6 to 128 characters long."},
      {"CREATE LOGIN x WITH PASSWORD = 'abcde', DEFAULT_DATABASE = d",
       "error 1380 @1:61: Login password length is incorrect. It must be 6 to 128 characters long."},
      {"CREATE LOGIN x WITH PASSWORD = '" + std::string(129, 'p') + "'",
       "error 1380 @1:163: Login password length is incorrect. It must be 6 to 128 characters long."},
      {"CREATE LOGIN x WITH PASSWORD = abcdef", "error 1255 @1:32: Syntax error. Literal string expected."},
      {"CREATE LOGIN x WITH PASSWORD 'abcdef'", "error 1263 @1:30: Syntax error. Equal '=' symbol expected."},
      {"CREATE LOGIN x WITH COLOR = red", "error 1248 @1:27: Syntax error. Option \"color\" is unknown."},
      {"CREATE LOGIN x WITH PASSWORD = 'abcdef', DEFAULT_LANGUAGE = klingon",
       "error 1004 @1:61: Bad LANGUAGE locale [klingon]."},
      {"CREATE LOGIN x WITH DEFAULT_DATABASE = 'd'", "error 1254 @1:40: Syntax error. Identifier expected."},
      {"CREATE LOGIN x PASSWORD = 'abcdef'", "error 1231 @1:16: Syntax error. WITH keyword expected."},
      {"CREATE LOGIN select WITH PASSWORD = 'abcdef'", "error 1254 @1:14: Syntax error. Identifier expected."},
      {"ALTER LOGIN x WITH PASSWORD = ''",
       "error 1380 @1:33: Login password length is incorrect. It must be 6 to 128 characters long."},
      {"ALTER LOGIN x ENABLE WITH NAME = y", "error 1192 @1:22: Syntax error. Statement expected."},
      {"ALTER LOGIN x WITH SIZE = 1", "error 1248 @1:25: Syntax error. Option \"size\" is unknown."},
      {"ALTER LOGIN x", "error 1231 @1:14: Syntax error. WITH keyword expected."},
      {"CREATE TABLE t (a INT) CREATE LOGIN l WITH PASSWORD = 'abcdef'",
       "error 1504 @1:31: CREATE LOGIN is not compatible with one or many previous statement(s) in the batch."},
  });
}

// No text of a refused or accepted password is in any error message.
TEST_F(Admin, PasswordNeverInMessages) {
  // The texts cover two ways to fail for each statement: 'pw1' is refused for its length, while
  // 'pw1xxxx' has an accepted length and the unknown option after it causes the error. Each
  // password begins with pw1, so one search covers them all.
  for (const char* text : {"CREATE LOGIN x WITH PASSWORD = 'pw1'", "CREATE LOGIN x WITH PASSWORD = 'pw1xxxx', FOO = 1",
                           "ALTER LOGIN x WITH PASSWORD = 'pw1'", "ALTER LOGIN x WITH PASSWORD = 'pw1xxxx', BAR = 1"}) {
    std::string r = Parse_ddl(text);
    // Without this check the search below would pass for the wrong reason if a text were accepted,
    // since a record prints only a marker for the hash and never the password.
    EXPECT_TRUE(r.starts_with("error")) << text;
    EXPECT_EQ(r.find("pw1"), std::string::npos) << r;
  }
}

// The brackets hold the changes in the order name, password hash, default database, default
// language, and enable or disable. An empty place means that the statement leaves that property
// alone. When an option is repeated the last one counts, so NAME = a, NAME = B gives b.
TEST_F(Admin, AlterAndDropLogin) {
  Run_cases({
      {"ALTER LOGIN x ENABLE", "ALTER LOGIN x [||||enable]; ~", ""},
      {"ALTER LOGIN x Disable", "ALTER LOGIN x [||||disable]; ~"},
      {"ALTER LOGIN x WITH NAME = a, NAME = B", "ALTER LOGIN x [b||||]; ~"},
      {"ALTER LOGIN x WITH DEFAULT_DATABASE = D, DEFAULT_LANGUAGE = english", "ALTER LOGIN x [||d|en-us|]; ~"},
      {"ALTER LOGIN x WITH PASSWORD = 'abcdef'", "ALTER LOGIN x [|hash|||]; ~"},
      {"DROP LOGIN X", "DROP LOGIN x; ~", ""},
  });
  // The printed record is the same whichever password was kept, so only comparing the stored hash
  // can show that the second one replaced the first.
  Ddl_batch b;
  ASSERT_EQ(b.Parse("ALTER LOGIN x WITH PASSWORD = 'first1', PASSWORD = 'second2'"), "ALTER LOGIN x [|hash|||]; ~");
  EXPECT_TRUE(hashing::Compare_hash_and_password(b.First<Token_stmt_ALTER_LOGIN>()->Al_change_password_hash, "second2"));
}

// Without a FROM or FOR clause the login gets the user's own name, so CREATE USER U prints
// login=u. A user or role belongs to the current database, which is mydb until a USE changes it,
// and the lock is registered on that same database. The brackets of ALTER USER hold the new name
// and login. Those of ALTER ROLE hold the added member, the dropped member and the new name. The
// last case shows that login, user and role statements may share a batch.
TEST_F(Admin, UsersAndRoles) {
  Run_cases({
      {"CREATE USER U", "CREATE USER mydb.u login=u; ~", "db:mydb/1/32"},
      {"CREATE USER u FROM LOGIN L", "CREATE USER mydb.u login=l; ~"},
      {"CREATE USER u FOR LOGIN l", "CREATE USER mydb.u login=l; ~"},
      {"ALTER USER u WITH NAME = v, LOGIN = l, NAME = w", "ALTER USER mydb.u [w|l]; ~", "db:mydb/1/32"},
      {"DROP USER u", "DROP USER mydb.u; ~", "db:mydb/1/32"},
      {"USE Db2 CREATE ROLE r", "USE db2; CREATE ROLE db2.r; ~", "db:db2/1/32"},
      {"ALTER ROLE r ADD MEMBER M", "ALTER ROLE mydb.r [m||]; ~", "db:mydb/1/32"},
      {"ALTER ROLE r DROP MEMBER m", "ALTER ROLE mydb.r [|m|]; ~"},
      {"ALTER ROLE r WITH NAME = s", "ALTER ROLE mydb.r [||s]; ~"},
      {"DROP ROLE r", "DROP ROLE mydb.r; ~", "db:mydb/1/32"},
      {"CREATE LOGIN l WITH PASSWORD = 'abcdef' CREATE USER u ALTER ROLE r ADD MEMBER u",
       "CREATE LOGIN l db=trashdb lang=fr-fr hash=yes; ~; CREATE USER mydb.u login=u; ~; ALTER ROLE mydb.r [u||]; ~"},
  });
}

// DROP USER refuses dbo during parsing, in whichever database is current, and the name is compared
// after folding, so DBO is refused too. An unknown ALTER USER option is reported one token late:
// PASSWORD starts at column 19 but the error is at 28, the equal sign, because the name has
// already been consumed. An unknown action of ALTER ROLE is reported at the word itself, column
// 14.
TEST_F(Admin, UserAndRoleErrors) {
  Run_cases({
      {"CREATE USER u FOR l", "error 1266 @1:19: Syntax error. LOGIN word is expected.", ""},
      {"CREATE USER u FROM LOGIN 5", "error 1254 @1:26: Syntax error. Identifier expected."},
      {"DROP USER dbo", "error 1437 @1:14: Master db: operation not allowed on user \"mydb.dbo\".", ""},
      {"USE x DROP USER DBO", "error 1437 @1:20: Master db: operation not allowed on user \"x.dbo\"."},
      {"ALTER USER u NAME = v", "error 1231 @1:14: Syntax error. WITH keyword expected."},
      {"ALTER USER u WITH PASSWORD = 'x'", "error 1248 @1:28: Syntax error. Option \"password\" is unknown."},
      {"ALTER USER u WITH NAME v", "error 1263 @1:24: Syntax error. Equal '=' symbol expected."},
      {"ALTER ROLE r SET x", "error 1248 @1:14: Syntax error. Option \"set\" is unknown.", ""},
      {"ALTER ROLE r ADD m", "error 1266 @1:18: Syntax error. MEMBER word is expected."},
      {"ALTER ROLE r WITH x = y", "error 1266 @1:19: Syntax error. NAME word is expected."},
      {"ALTER ROLE r WITH NAME y", "error 1263 @1:24: Syntax error. Equal '=' symbol expected."},
      {"CREATE ROLE 5", "error 1254 @1:13: Syntax error. Identifier expected."},
      {"CREATE TABLE t (a INT) CREATE USER u",
       "error 1504 @1:31: CREATE USER is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE DATABASE d DROP ROLE r",
       "error 1504 @1:24: DROP ROLE is not compatible with one or many previous statement(s) in the batch."},
  });
}

// Permissions are collected as bits: SELECT 1, UPDATE 2, INSERT 4 and DELETE 8, so SELECT, INSERT
// gives 5 and all four give 15. They are combined with OR, not added: SELECT, SELECT must stay 1,
// as a sum of 2 would mean UPDATE. Principals are not reduced that way, and "u, U" is kept as u,u.
// The object prints as its full folded name and then the table name as written, as in db1.s1.t/T.
// REVOKE takes TO or FROM alike.
TEST_F(Admin, Permissions) {
  Run_cases({
      {"GRANT SELECT, INSERT ON t TO u", "GRANT 5 ON mydb.dbo.t/t TO u", "db:mydb/1/128 obj:mydb.dbo.t/1/128"},
      {"GRANT SELECT, SELECT ON t TO u, U", "GRANT 1 ON mydb.dbo.t/t TO u,u"},
      {"GRANT UPDATE, DELETE, INSERT, SELECT ON Db1.S1.T TO a, b", "GRANT 15 ON db1.s1.t/T TO a,b",
       "db:db1/1/128 obj:db1.s1.t/1/128"},
      {"DENY DELETE ON s.t TO r", "DENY 8 ON mydb.s.t/t TO r", "db:mydb/1/128 obj:mydb.s.t/1/128"},
      {"REVOKE SELECT ON t TO u", "REVOKE 1 ON mydb.dbo.t/t FROM u", "db:mydb/1/128 obj:mydb.dbo.t/1/128"},
      {"REVOKE SELECT ON t FROM u", "REVOKE 1 ON mydb.dbo.t/t FROM u"},
      {"REVOKE UPDATE ON t FROM ALL", "REVOKE 2 ON mydb.dbo.t/t FROM ALL", "db:mydb/1/128 obj:mydb.dbo.t/1/128"},
      // No compatibility bit and no clock refresh.
      {"CREATE TABLE t (a INT) GRANT SELECT ON t TO u CREATE LOGIN l WITH PASSWORD = 'abcdef'",
       "error 1504 @1:54: CREATE LOGIN is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE TABLE t (a INT) GRANT SELECT ON t TO u", "CREATE TABLE mydb.dbo.t; ~; GRANT 1 ON mydb.dbo.t/t TO u",
       "db:mydb/1/192 obj:mydb.dbo.t/2/192"},
      {"CREATE LOGIN l WITH PASSWORD = 'abcdef' DENY SELECT ON t TO u",
       "CREATE LOGIN l db=trashdb lang=fr-fr hash=yes; ~; DENY 1 ON mydb.dbo.t/t TO u"},
  });
  // Builds "u0, u1, ..., u49", exactly the largest list that is allowed, so that adding one more
  // name crosses the limit.
  std::string fifty = "u0";
  for (int i = 1; i < 50; i++) fifty += quarn::Sprintf(", u%d", i);
  Ddl_batch b;
  // Only the start of the record is compared, as the full list is long. The size check below
  // confirms that no name was lost. ASSERT protects the use of First() there.
  ASSERT_TRUE(b.Parse("GRANT SELECT ON t TO " + fifty).starts_with("GRANT 1 ON mydb.dbo.t/t TO u0,u1,"));
  EXPECT_EQ(b.First<Token_stmt_GRANT>()->Gr_list_of_principal_names.size(), 50u);
  // The list starts at column 22, after the 21 characters of "GRANT SELECT ON t TO ", and the
  // added 2 skips the comma and space before u50. With a list of 238 characters the error is at 22
  // + 238 + 2 = 262, the start of the fifty-first name.
  EXPECT_EQ(Parse_ddl("GRANT SELECT ON t TO " + fifty + ", u50").substr(0, 85),
            "error 1267 @1:" + std::to_string(22 + fifty.size() + 2) +
                ": Syntax error. Too many principal names in the list (max is 50).");
  // REVOKE shares the limit. Only the error number is compared, since the longer statement start
  // moves the column.
  EXPECT_TRUE(Parse_ddl("REVOKE SELECT ON t FROM " + fifty + ", u50").starts_with("error 1267"));
}

// The permission word is looked at after folding, so Foo is quoted as foo, and each of the three
// statements has an error number of its own. ALL is no permission here, although REVOKE accepts it
// as a principal. REVOKE takes TO as well as FROM, but with neither present its error asks for
// FROM. An object name has at most three parts: in a.b.c.d the error is at d, column 23.
TEST_F(Admin, PermissionErrors) {
  Run_cases({
      {"GRANT ALL ON t TO u", "error 1268 @1:7: Syntax error. Invalid GRANT permission \"all\".", ""},
      {"GRANT EXECUTE ON t TO u", "error 1268 @1:7: Syntax error. Invalid GRANT permission \"execute\"."},
      {"GRANT SELECT, Foo ON t TO u", "error 1268 @1:15: Syntax error. Invalid GRANT permission \"foo\"."},
      {"DENY ALTER ON t TO u", "error 1269 @1:6: Syntax error. Invalid DENY permission \"alter\"."},
      {"REVOKE REFERENCES ON t TO u", "error 1270 @1:8: Syntax error. Invalid REVOKE permission \"references\"."},
      {"GRANT SELECT t TO u", "error 1235 @1:14: Syntax error. ON keyword expected."},
      {"GRANT SELECT ON t u", "error 1236 @1:19: Syntax error. TO keyword expected.", ""},
      {"DENY SELECT ON t FROM u", "error 1236 @1:18: Syntax error. TO keyword expected."},
      {"REVOKE SELECT ON t u", "error 1240 @1:20: Syntax error. FROM keyword expected."},
      {"GRANT SELECT ON t TO 5", "error 1254 @1:22: Syntax error. Identifier expected."},
      {"GRANT SELECT ON t TO u,", "error 1254 @1:24: Syntax error. Identifier expected."},
      {"GRANT SELECT ON 5 TO u", "error 1228 @1:17: Syntax error. Object name expected."},
      {"GRANT SELECT ON a.b.c.d TO u", "error 1229 @1:23: Syntax error. Object name has too many parts."},
  });
}

// The brackets hold the new name, the state, the read mode and the user access. A later option
// replaces an earlier one only in its own place, so read_write, multi_user, read_only leaves
// read_only and multi_user. A rename locks both the old and the new name. Locks on one name are
// merged: for a, CREATE DATABASE gives 2/16 and ALTER AUTHORIZATION gives 1/32, and the result
// 2/48 keeps the larger first number and combines the second ones. Database b keeps an entry of
// its own.
TEST_F(Admin, Databases) {
  Run_cases({
      {"CREATE DATABASE D", "CREATE DATABASE d; ~", "db:d/2/16"},
      {"DROP DATABASE D", "DROP DATABASE d; ~", "db:d/2/16"},
      {"ALTER DATABASE d MODIFY NAME = E", "ALTER DATABASE d [e|||]; ~", "db:d/2/16 db:e/2/16"},
      {"ALTER DATABASE d SET READ_ONLY, RESTRICTED_USER", "ALTER DATABASE d [||read_only|restricted_user]; ~",
       "db:d/2/16"},
      {"ALTER DATABASE d SET ONLINE, OFFLINE", "ALTER DATABASE d [|offline||]; ~"},
      {"ALTER DATABASE d SET corrupted", "ALTER DATABASE d [|corrupted||]; ~"},
      {"ALTER DATABASE d SET read_write, multi_user, read_only", "ALTER DATABASE d [||read_only|multi_user]; ~"},
      {"ALTER AUTHORIZATION ON DATABASE::D TO L", "ALTER AUTHORIZATION d TO l; ~", "db:d/1/32"},
      {"ALTER AUTHORIZATION ON DATABASE :: d TO l", "ALTER AUTHORIZATION d TO l; ~"},
      {"CREATE DATABASE a ALTER AUTHORIZATION ON DATABASE::a TO l DROP DATABASE b",
       "CREATE DATABASE a; ~; ALTER AUTHORIZATION a TO l; ~; DROP DATABASE b; ~", "db:a/2/48 db:b/2/16"},
  });
}

// ONLINE, OFFLINE and CORRUPTED may not be mixed with a read mode or user access option, in either
// order. The rule is applied after the full list is read, so both orders report column 40, the end
// of the text. The two last cases show that the batch check works from both sides: CREATE DATABASE
// is refused after a login, and CREATE TABLE is refused after CREATE DATABASE.
TEST_F(Admin, DatabaseErrors) {
  Run_cases({
      {"ALTER DATABASE d SET OFFLINE, READ_ONLY",
       "error 1221 @1:40: Syntax error. In ALTER DATABASE, option ONLINE, OFFLINE or CORRUPTED must be specified "
       "alone.",
       ""},
      {"ALTER DATABASE d SET MULTI_USER, ONLINE",
       "error 1221 @1:40: Syntax error. In ALTER DATABASE, option ONLINE, OFFLINE or CORRUPTED must be specified "
       "alone."},
      {"ALTER DATABASE d SET SINGLE_USER", "error 1248 @1:33: Syntax error. Option \"single_user\" is unknown."},
      {"ALTER DATABASE d MODIFY x = e", "error 1266 @1:25: Syntax error. NAME word is expected."},
      {"ALTER DATABASE d MODIFY NAME e", "error 1263 @1:30: Syntax error. Equal '=' symbol expected."},
      {"ALTER DATABASE d PRINT 1", "error 1234 @1:18: Syntax error. SET keyword expected."},
      {"ALTER DATABASE d SET 5", "error 1254 @1:22: Syntax error. Identifier expected."},
      {"CREATE DATABASE 'd'", "error 1254 @1:17: Syntax error. Identifier expected."},
      {"ALTER AUTHORIZATION ON TABLE::t TO l", "error 1272 @1:24: Syntax error. DATABASE keyword expected."},
      {"ALTER AUTHORIZATION ON DATABASE:d TO l", "error 1252 @1:33: Syntax error. Colon expected."},
      {"ALTER AUTHORIZATION DATABASE::d TO l", "error 1235 @1:21: Syntax error. ON keyword expected."},
      {"ALTER AUTHORIZATION ON DATABASE::d l", "error 1236 @1:36: Syntax error. TO keyword expected."},
      {"CREATE LOGIN l WITH PASSWORD = 'abcdef' CREATE DATABASE d",
       "error 1504 @1:48: CREATE DATABASE is not compatible with one or many previous statement(s) in the batch."},
      {"CREATE DATABASE d CREATE TABLE t (a INT)",
       "error 1504 @1:26: CREATE TABLE is not compatible with one or many previous statement(s) in the batch."},
  });
}

}  // namespace
}  // namespace ast_test
