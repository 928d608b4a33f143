// The listings' pieces that stand alone: quoting, the permission texts,
// the login, database and parameter scripts; and the listings' frame over
// the small instance (access, filters, orders, template errors).
#include <gtest/gtest.h>

#include "dict/show.h"
#include "dict/tests/small_catalogue.h"
#include "quarn/records.h"
#include "quarn/text_template.h"

namespace {

using dict_test::Sa_ctx;

// Quote_name encloses a name in brackets and doubles the closing bracket only, so the one in "x];
// DROP" becomes "]]" and the rest stays part of the name. An empty name still gives a pair of
// brackets. Quote_escape doubles single quotes but adds none around the text; Quote_literal does
// both.
TEST(Show_texts, Quoting_doubles_what_would_end_the_name_or_the_literal) {
  EXPECT_EQ(dict::Quote_name("a b"), "[a b]");
  EXPECT_EQ(dict::Quote_name("x]; DROP"), "[x]]; DROP]");
  EXPECT_EQ(dict::Quote_name(""), "[]");
  EXPECT_EQ(dict::Quote_escape("it's"), "it''s");
  // Three quotes open the result: the literal's own, then the text's quote doubled. The semicolon
  // and the dashes that follow are therefore still inside the literal.
  EXPECT_EQ(dict::Quote_literal("'; --"), "'''; --'");
}

// The two texts order the permissions differently: the display form has four fixed places, S, U,
// I, D, with a dash for each one missing, while the SQL form lists INSERT before UPDATE and leaves
// out what is missing. With 2 | 4 the results are "-UI-" and "INSERT, UPDATE".
TEST(Show_texts, Permission_texts) {
  using quarn::Permission_t;
  struct Case {
    int bits;
    const char* display;
    const char* sql;
  } cases[] = {
      {0, "----", ""},
      {1 | 8, "S--D", "SELECT, DELETE"},
      {15, "SUID", "SELECT, INSERT, UPDATE, DELETE"},
      {2 | 4, "-UI-", "INSERT, UPDATE"},
      {16 | 32, "----", ""},
  };
  // The bits are streamed into each check so that a failure tells which row it came from. The row
  // 16 | 32 shows that bits outside the four permissions leave no trace in either text.
  for (const Case& c : cases) {
    EXPECT_EQ(dict::Display_perm(static_cast<Permission_t>(c.bits)), c.display) << c.bits;
    EXPECT_EQ(dict::SQL_string(static_cast<Permission_t>(c.bits)), c.sql) << c.bits;
  }
  // One principal with a grant only, one with both a grant and a denial, one with a denial only. A
  // mask left unset must give no statement, so three entries make four lines.
  std::vector<dict::Show_permissions> list(3);
  list[0].Pal_name = "r";
  list[0].Pm_grant = quarn::PERM_INSERT;
  list[1].Pal_name = "u";
  list[1].Pm_grant = quarn::PERM_SELECT;
  list[1].Pm_deny = quarn::PERM_UPDATE;
  list[2].Pal_name = "x]y";
  list[2].Pm_deny = quarn::PERM_DELETE;
  // Statements follow the order of the list, with GRANT before DENY for the same principal. DENY
  // carries a second space to line up with GRANT, line breaks stand between statements and not
  // after the last, and the database name passed in does not appear.
  EXPECT_EQ(dict::sql_creation_script_permissions("db", "dbo", "t", list),
            "GRANT INSERT ON [dbo].[t] TO [r];\n"
            "GRANT SELECT ON [dbo].[t] TO [u];\n"
            "DENY  UPDATE ON [dbo].[t] TO [u];\n"
            "DENY  DELETE ON [dbo].[t] TO [x]]y];");
  EXPECT_EQ(dict::sql_creation_script_permissions("db", "dbo", "t", {}), "");
}

// A system login is scripted as ALTER LOGIN with no password. Another login gets CREATE LOGIN with
// a placeholder that anyone reading the script can see, so a DISABLE has to follow whatever the
// login's state at the source.
TEST(Show_texts, Login_scripts_never_leave_a_known_password_enabled) {
  dict::Syslogin sa;
  sa.Lg_name = "sa";
  sa.Lg_default_database = "trashdb";
  sa.Lg_default_language = "en-us";
  sa.Lg_system_flag = 1;
  sa.Lg_password_hash = "HASH-SA";
  EXPECT_EQ(dict::sql_creation_script_login(sa),
            "ALTER LOGIN [sa] WITH DEFAULT_DATABASE = [trashdb], DEFAULT_LANGUAGE = [en-us];");
  // The copy keeps sa's default database and language; the cleared system flag is what turns the
  // script from ALTER into CREATE.
  dict::Syslogin bob = sa;
  bob.Lg_name = "bob";
  bob.Lg_system_flag = 0;
  bob.Lg_password_hash = "HASH-BOB";
  const std::string enabled = dict::sql_creation_script_login(bob);
  EXPECT_EQ(enabled,
            "-- login [bob]: enabled at the source, created disabled here because its password is a placeholder; "
            "set its own password, then ENABLE it\n"
            "CREATE LOGIN [bob] WITH PASSWORD = 'plumwire', DEFAULT_DATABASE = [trashdb], DEFAULT_LANGUAGE = "
            "[en-us];\n"
            "ALTER LOGIN [bob] DISABLE;");
  // A login already disabled at the source ends up in the same state here, so the leading note
  // about enabling it goes and the two statements stay the same.
  bob.Lg_disabled_flag = true;
  EXPECT_EQ(dict::sql_creation_script_login(bob),
            "CREATE LOGIN [bob] WITH PASSWORD = 'plumwire', DEFAULT_DATABASE = [trashdb], DEFAULT_LANGUAGE = "
            "[en-us];\n"
            "ALTER LOGIN [bob] DISABLE;");
  // The hash given to bob begins with "HASH", so finding no such text shows that the stored hash
  // did not reach the script.
  EXPECT_EQ(enabled.find("HASH"), std::string::npos);
  // A default database that is gone: the statement names trashdb, and a
  // comment line the database it named, in RESTORE's words.
  sa.Lg_default_database = bob.Lg_default_database = "gone";
  EXPECT_EQ(dict::sql_creation_script_login(sa, false),
            "-- Login [sa]: default database [gone] not found, trashdb set instead.\n"
            "ALTER LOGIN [sa] WITH DEFAULT_DATABASE = [trashdb], DEFAULT_LANGUAGE = [en-us];");
  // The disabled flag set on bob above still holds, so the note on the missing database is the
  // only comment line expected.
  EXPECT_EQ(dict::sql_creation_script_login(bob, false),
            "-- Login [bob]: default database [gone] not found, trashdb set instead.\n"
            "CREATE LOGIN [bob] WITH PASSWORD = 'plumwire', DEFAULT_DATABASE = [trashdb], DEFAULT_LANGUAGE = "
            "[en-us];\n"
            "ALTER LOGIN [bob] DISABLE;");
}

// The name of a key on "rowid" as the comment line of a table's script
// holds it, which RESTORE reads back.
TEST(Show_texts, Commented_rowid_key_names) {
  // The start of a table script shared by the cases: the key's line comes after a column line, so
  // the name has to be found further down and not at the start of the text.
  const std::string head = "CREATE TABLE [dbo].[h] (\n\t[a]                   INT                  NULL,\n";
  struct Case {
    std::string lines;
    std::string name;
  } const cases[] = {
      {"\t-- CONSTRAINT [sysidx$0] UNIQUE CLUSTERED ([rowid])\n);", "sysidx$0"},
      {"\t-- CONSTRAINT [heap key] UNIQUE CLUSTERED ([rowid]),\n\tINDEX [i] NONCLUSTERED ([a])\n);", "heap key"},
      {"\t-- CONSTRAINT [a]]b] UNIQUE CLUSTERED ([rowid])\n);", "a]b"},
      {"\tCONSTRAINT [pk] PRIMARY KEY CLUSTERED ([a])\n);", ""},
      {"\t-- CONSTRAINT [k] UNIQUE CLUSTERED ([a])\n);", ""},
      {"\t-- CONSTRAINT [k UNIQUE CLUSTERED ([rowid])\n);", ""},
      {"\t-- CONSTRAINT [k] UNIQUE CLUSTERED ([rowid]) x\n);", ""},
  };
  // A name comes back only when the line is a comment, its bracket is closed, the key is on
  // [rowid] and nothing but an optional comma follows. Doubled brackets are undone, the reverse of
  // Quote_name: "[a]]b]" gives "a]b". Each other case breaks one of these conditions and gives an
  // empty name.
  for (const Case& c : cases) EXPECT_EQ(dict::Commented_rowid_key_name(head + c.lines), c.name) << c.lines;
  EXPECT_EQ(dict::Commented_rowid_key_name(""), "");
}

TEST(Show_texts, Database_scripts) {
  dict::Sysdatabase db;
  db.Db_name = "s";
  // A default-constructed record is in the state a new database has, so CREATE DATABASE needs no
  // ALTER after it.
  EXPECT_EQ(dict::sql_creation_script_database(db), "CREATE DATABASE [s];");
  // Each setting that differs from the default adds its own ALTER DATABASE, the status before the
  // access.
  db.Db_status = dict::DB_STATUS_OFFLINE;
  db.Db_access = dict::DB_ACCESS_RESTRICTED_USER;
  EXPECT_EQ(dict::sql_creation_script_database(db),
            "CREATE DATABASE [s];\nALTER DATABASE [s] SET OFFLINE;\nALTER DATABASE [s] SET RESTRICTED_USER;");
  dict::Sysdatabase trash;
  trash.Db_name = "trashdb";
  trash.Db_system_flag = 1;
  // A system database gets no CREATE, so with default settings its script is empty; a changed mode
  // still gives its ALTER below.
  EXPECT_EQ(dict::sql_creation_script_database(trash), "");
  trash.Db_mode = dict::DB_MODE_READ_ONLY;
  EXPECT_EQ(dict::sql_creation_script_database(trash), "ALTER DATABASE [trashdb] SET READ_ONLY;");
}

TEST(Show_texts, Parameter_values_by_kind) {
  // Sets the current and the stored value alike, so that a case has no pending change unless it
  // makes one itself.
  auto param = [](dict::Server_parameter_t id, int64_t n, std::string s) {
    dict::Sysparameter p;
    p.Param_id = id;
    p.Param_name = dict::String(id);
    p.Param_value_int = p.Param_value_int_stored = n;
    p.Param_value_string = p.Param_value_string_stored = s;
    return p;
  };
  EXPECT_EQ(dict::sql_creation_script_sysparameter(param(dict::PARAM_SERVER_SERVERNAME, 0, "o'neil")),
            "ALTER SERVER PARAMETER SET server_servername = 'o''neil';");
  // The collation comes out as a comment line and not as an ALTER, so running the script does not
  // set it.
  EXPECT_EQ(dict::sql_creation_script_sysparameter(param(dict::PARAM_SERVER_DEFAULT_COLLATION, 0, "en_ci_ai")),
            "-- server_default_collation = [en_ci_ai]");
  EXPECT_EQ(dict::sql_creation_script_sysparameter(param(dict::PARAM_SERVER_WORKERS_MAX, 64, "")),
            "ALTER SERVER PARAMETER SET server_workers_max = 64;");
  // The spelling of a flag depends on the parameter and not on the value alone: this one reads ON,
  // while the next reads FALSE rather than OFF.
  EXPECT_EQ(dict::quote_sysparameter_value(param(dict::PARAM_SERVER_QUOTED_IDENTIFIER, 1, "")).first, "ON");
  EXPECT_EQ(dict::quote_sysparameter_value(param(dict::PARAM_SERVER_LOGGING_LOCALTIME, 0, "")).first, "FALSE");
  // The current and stored values are made to differ to tell the halves of the pair apart: first
  // is the current value, second the stored one. Both are quoted as names, since they name a
  // database.
  auto p = param(dict::PARAM_SERVER_DEFAULT_DATABASE, 0, "a]b");
  p.Param_value_string_stored = "c";
  EXPECT_EQ(dict::quote_sysparameter_value(p), (std::pair<std::string, std::string>{"[a]]b]", "[c]"}));
}

class Show_listings : public dict_test::Small_catalogue {
 protected:
  // The collation has to be one the server knows, as a listing asked for with an unknown one
  // returns an error instead of items.
  static quarn::Show_params Sp(quarn::Sh_output_type_t t) {
    quarn::Show_params sp;
    sp.Sh_output_type = t;
    sp.Sh_server_default_collation = "en_ci_ai";
    return sp;
  }
  // Takes any listing whose Items have an Output_text, so logins and parameters can share it.
  static std::vector<std::string> Texts(const auto& listing) {
    std::vector<std::string> r;
    for (const auto& it : listing.Items) r.push_back(it.Output_text);
    return r;
  }
};

TEST_F(Show_listings, Parameters_in_id_order_with_header_filters_and_pending_values) {
  auto r = dm().Retrieve_sorted_list_of_sysparameters(Sa_ctx(), Sp(quarn::SH_OUTPUT_NORMAL));
  ASSERT_EQ(r.Error, nullptr);
  EXPECT_EQ(r.Header, "PARAMETER                                 VALUE\n" + std::string(40, '-') + "  " +
                          std::string(24, '-'));
  ASSERT_EQ(r.Items.size(), 19u);
  // The ids are also the positions, so they must run from 0 to 18 without a gap.
  for (size_t k = 0; k < r.Items.size(); k++) EXPECT_EQ(r.Items[k].Param_id, k);

  // Storing only leaves the running value as it was, so the two now differ and the listing has to
  // show both.
  ASSERT_EQ(dm().Update_sysparameter_value_int(Sa_ctx(), dict::PARAM_SERVER_READ_TIMEOUT, 77,
                                               dict::PARAM_UPDATE_STORE_ONLY),
            nullptr);
  auto sp = Sp(quarn::SH_OUTPUT_NORMAL);
  sp.Sh_object_name = "server_read_timeout";
  r = dm().Retrieve_sorted_list_of_sysparameters(Sa_ctx(), sp);
  ASSERT_EQ(r.Items.size(), 1u);
  // The value in force is read from the catalogue rather than written here; slot 9 must stay that
  // of server_read_timeout for the expected line to hold.
  const std::string now = dict::quote_sysparameter_value(dm().dm_SYSPARAMETERS.param_array[9]).first;
  // The name has 19 characters, and 21 blanks bring it to the 40 of the header's first column; two
  // more separate it from the value. The line is then filled to 80 before the note on the pending
  // value.
  std::string line = "server_read_timeout" + std::string(21, ' ') + "  " + now;
  line += std::string(80 - line.size(), ' ') + " (AFTER SERVER RESTART: 77)";
  EXPECT_EQ(r.Items[0].Output_text, line);

  // Starting from fresh parameters drops the exact name set above, which would otherwise stay
  // beside the pattern. SQL output has no header, so that the listing holds statements alone.
  sp = Sp(quarn::SH_OUTPUT_SQL);
  sp.Sh_LIKE = true;
  sp.Sh_LIKE_pattern = "server_lock%";
  r = dm().Retrieve_sorted_list_of_sysparameters(Sa_ctx(), sp);
  EXPECT_EQ(r.Header, "");
  ASSERT_EQ(r.Items.size(), 2u);
  EXPECT_EQ(r.Items[0].Param_name, "server_lock_ticker_interval");
  EXPECT_EQ(r.Items[1].Param_name, "server_lock_timeout_ticks_count");
  // With LIKE off the exact name counts again. A parameter name that matches nothing gives an
  // empty listing without an error, whereas an unknown database name, in the next test, is an
  // error.
  sp.Sh_LIKE = false;
  sp.Sh_object_name = "no_such_parameter";
  r = dm().Retrieve_sorted_list_of_sysparameters(Sa_ctx(), sp);
  EXPECT_EQ(r.Error, nullptr);
  EXPECT_TRUE(r.Items.empty());
}

TEST_F(Show_listings, Access_and_argument_errors_return_nothing) {
  dict::Dictionary_manager& dm = this->dm();
  // alice owns no database; after ALTER AUTHORIZATION she owns hr.
  auto sp = Sp(quarn::SH_OUTPUT_NORMAL);
  auto& alice = dict_test::Ctx_of(1001);
  auto r = dm.Retrieve_sorted_list_of_logins(alice, sp);
  dict_test::Expect_err(r.Error, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_ANY_DBO,
                        "Master db: operation only allowed for login \"sa\" or owner \"dbo\" of any database.");
  EXPECT_TRUE(r.Items.empty());
  EXPECT_EQ(r.Header, "");
  // Owning one database is enough to pass the check that refused her above.
  ASSERT_EQ(dm.Change_authorization(Sa_ctx(), "hr", "alice"), nullptr);
  auto t = dm.Retrieve_sorted_list_of_GTabledefs(alice, sp);
  ASSERT_EQ(t.Error, nullptr);
  ASSERT_EQ(t.Items.size(), 2u);  // sales too, though she owns hr only
  EXPECT_EQ(t.Items[0].Output_text, quarn::Sprintf("%-50s", "hr.dbo.staff"));
  EXPECT_EQ(t.Items[1].Output_text, quarn::Sprintf("%-50s", "sales.dbo.orders"));

  sp.Sh_database_name = "nodb";
  dict_test::Expect_err(dm.Retrieve_sorted_list_of_databases(Sa_ctx(), sp).Error,
                        quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS, "Master db: database name \"nodb\" does not exist.");
  dict_test::Expect_err(dm.Retrieve_sorted_list_of_principals(Sa_ctx(), sp, dict::PAL_TYPE_USER).Error,
                        quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS, "Master db: database name \"nodb\" does not exist.");

  auto bad_coll = Sp(quarn::SH_OUTPUT_NORMAL);
  bad_coll.Sh_server_default_collation = "xx_no";
  EXPECT_NE(dm.Retrieve_sorted_list_of_logins(Sa_ctx(), bad_coll).Error, nullptr);

  auto tsp = Sp(quarn::SH_OUTPUT_TEMPLATE);
  // Compiling succeeds although the key does not exist, because keys are looked up only when the
  // template runs over a login. The error must therefore come from the listing.
  auto [tmpl, msg] = quarn::Compile_text_template("template", "{{.login_name}}={{.nosuchkey}}");
  ASSERT_NE(tmpl, nullptr) << msg;
  tsp.Sh_template = tmpl;
  auto lr = dm.Retrieve_sorted_list_of_logins(Sa_ctx(), tsp);
  ASSERT_NE(lr.Error, nullptr);
  EXPECT_EQ(lr.Error->Message_id, quarn::ERROR_EXECUTE_TEMPLATE);
  EXPECT_TRUE(lr.Items.empty());
}

// A template runs once the catalogue lock is released, over the maps
// copied under it, in the listing's order; given a sink, each text goes
// there as it is made and the items keep none.  A failure on an object
// ends the listing after the texts already handed over.
TEST_F(Show_listings, Templates_run_after_the_lock_and_reach_the_sink_one_by_one) {
  auto sp = Sp(quarn::SH_OUTPUT_TEMPLATE);
  auto compile = [](const char* text) {
    auto [t, msg] = quarn::Compile_text_template("template", text);
    EXPECT_NE(t, nullptr) << msg;
    return t;
  };
  sp.Sh_template = compile("{{.login_name}}@{{.default_database_name}}");
  std::vector<std::string> sent;
  bool locked_in_sink = false;
  dict::Show_sink sink = [&](const std::string& text) -> quarn::Err {
    // Once true the flag stays true, so a single call made under the lock is enough to fail the
    // check after the listing.
    locked_in_sink = locked_in_sink || dm().dm_locked;
    sent.push_back(text);
    return nullptr;
  };
  auto r = dm().Retrieve_sorted_list_of_logins(Sa_ctx(), sp, sink);
  ASSERT_EQ(r.Error, nullptr);
  EXPECT_FALSE(locked_in_sink);
  EXPECT_EQ(sent, (std::vector<std::string>{"sa@trashdb", "alice@sales", "bob@sales", "carol@sales"}));
  EXPECT_EQ(Texts(r), (std::vector<std::string>(4, "")));
  // Without a sink the items carry the texts, as before.
  EXPECT_EQ(Texts(dm().Retrieve_sorted_list_of_logins(Sa_ctx(), sp)), sent);

  sent.clear();
  // The template fails for bob alone, who is third in the listing. The texts of sa and alice have
  // left through the sink by then and cannot be taken back, while the returned listing is emptied.
  sp.Sh_template = compile("{{if eq .login_name \"bob\"}}{{.nosuchkey}}{{end}}{{.login_name}}");
  r = dm().Retrieve_sorted_list_of_logins(Sa_ctx(), sp, sink);
  ASSERT_NE(r.Error, nullptr);
  EXPECT_EQ(r.Error->Message_id, quarn::ERROR_EXECUTE_TEMPLATE);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix; the key's name may follow.
  EXPECT_EQ(r.Error->Error_short().rfind("template: template:1: map has no entry for key", 0), 0u)
      << r.Error->Error_short();
  EXPECT_TRUE(r.Items.empty());
  EXPECT_EQ(sent, (std::vector<std::string>{"sa", "alice"}));

  // The sink's own failure (a connection gone) ends the listing with it.
  const quarn::Err gone = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_CONNECTION_FAILED,
                                           quarn::ERROR_SESSION_ABORT);
  sp.Sh_template = compile("{{.parameter_name}}");
  int calls = 0;
  // The sink refuses the second text. The count must stay at 2, as a listing that went on after
  // the failure would call it again.
  auto p = dm().Retrieve_sorted_list_of_sysparameters(Sa_ctx(), sp, [&](const std::string&) -> quarn::Err {
    return ++calls == 2 ? gone : nullptr;
  });
  EXPECT_EQ(p.Error, gone);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(dm().dm_locked);
}

TEST_F(Show_listings, Logins_sa_first_then_by_name_under_the_collation) {
  ASSERT_EQ(dm().Add_syslogin(Sa_ctx(), "Émile", Params("Émile")), nullptr);
  // Only the disable option is filled in. The line expected for bob below still shows sales and
  // fr-fr, so fields left empty in a change keep their old values.
  dict::Login_params off;
  off.Lgp_disable_option = "disable";
  ASSERT_EQ(dm().Change_syslogin(Sa_ctx(), "bob", off), nullptr);
  auto r = dm().Retrieve_sorted_list_of_logins(Sa_ctx(), Sp(quarn::SH_OUTPUT_NORMAL));
  ASSERT_EQ(r.Error, nullptr);
  std::vector<std::string> names;
  for (const auto& it : r.Items) names.push_back(it.Login_name);
  // By name alone sa would come after the others, so its first place is a rule of the listing.
  EXPECT_EQ(names, (std::vector<std::string>{"sa", "alice", "bob", "carol", "Émile"}));
  // Widths count characters: the line of Émile lines up with the others.
  EXPECT_EQ(r.Items[4].Output_text, "Émile                      sales                      fr-fr");
  EXPECT_EQ(r.Items[2].Output_text, "bob                        sales                      fr-fr             (DISABLED)");
  EXPECT_EQ(r.Items[0].Output_text.rfind("sa (*)   ", 0), 0u);
}

}  // namespace

namespace {

TEST_F(Show_listings, Dump_and_named_tables_of_the_catalogue) {
  dict::Login_params off;
  off.Lgp_disable_option = "disable";
  ASSERT_EQ(dm().Change_syslogin(Sa_ctx(), "carol", off), nullptr);
  // The dump goes to standard output, so it has to be captured before the call and collected
  // straight after.
  testing::internal::CaptureStdout();
  dm().Print_dictionary_maps();
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump.rfind("------ LOGINS ------\n", 0), 0u) << dump;
  // Whole lines are compared, padding and line end included, so a changed column width fails here
  // as well as a changed value. The login disabled above must show its mark in the same column as
  // the system one.
  EXPECT_NE(dump.find("  1000 sa         trashdb              en-us                (system)      \n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("  1003 carol      sales                fr-fr                (disabled)    \n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\n------ DATABASES ------\n"), std::string::npos);
  EXPECT_NE(dump.find("   100 trashdb               (system, READ_ONLY)\n"), std::string::npos) << dump;
  // 30000 and 30001 are the user dbo and the role public of trashdb.
  EXPECT_NE(dump.find("     30000 U dbo        sa         (db owner, system)   []\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("     30001 R public                (system)             []\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("         0 dbo\n                 7000010 staff\n"), std::string::npos) << dump;

  // The caller takes and releases the lock around this call itself, while the Retrieve functions
  // in the other tests are called without it.
  dm().LOCK();
  auto named = dm().Get_named_gtabledefs();
  dm().UNLOCK();
  std::vector<std::string> names;
  for (const auto& n : named) names.push_back(n.M_db_name + "." + n.M_schema_name + "." + n.M_gtabledef->Gtable_name);
  // The order is by database name and not by id: hr is 102 and was made after sales, 101, yet
  // comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"hr.dbo.staff", "sales.dbo.orders"}));
}

}  // namespace
