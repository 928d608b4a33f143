// CREATE, ALTER and DROP LOGIN: which error wins, what reaches master.db,
// and what a session of a dropped login meets at its next batch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/tests/small_catalogue.h"

namespace dict_test {
namespace {

using dict::Login_params;
using ::testing::ElementsAre;

using Logins = Small_catalogue;

// Builds the parameters of an ALTER LOGIN. An argument left empty leaves that field as it is:
// Change("", "hr", "enable") keeps the login's name and sets the other two. Hash and language are
// not touched here, so a test that alters them fills in Login_params itself.
Login_params Change(const char* name, const char* db = "", const char* option = "") {
  Login_params p;
  p.Lgp_name = name;
  p.Lgp_default_database = db;
  p.Lgp_disable_option = option;
  return p;
}

// Several cases carry more than one fault, so the error returned shows which check comes first.
// CREATE looks at the caller, then the database, then the name; ALTER looks at the new name before
// the database, so alice to "bob" with "nosuch" reports the duplicate name, while CREATE of
// "alice" with "nosuch" reports the database.
TEST_F(Logins, Check_order_of_refusals) {
  // carol becomes the user of hr, so her login cannot be dropped.
  ASSERT_EQ(dm().Add_sysprincipal_user(Sa_ctx(), "hr", "carol", "carol"), nullptr);
  // An ordinary login's context. Login 1001 is used for the cases where the caller's rights must
  // be checked before the arguments: its DROP names a login that does not exist, yet the answer is
  // about rights.
  const quarn::Context& alice = Ctx_of(1001);
  auto& d = dm();
  // Enabling sa is refused although sa is not disabled, so it is the option itself that is
  // refused, not its effect. Dropping an unknown login differs from altering one: it is reported
  // as a warning.
  Expect_refusals({
      {"create by a login that is not sa, with every other fault too",
       [&] { return d.Add_syslogin(alice, "alice", Params("alice", "nosuch")); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
       "Master db: operation only allowed for login \"sa\"."},
      {"create: the database is checked before the name",
       [&] { return d.Add_syslogin(Sa_ctx(), "alice", Params("alice", "nosuch")); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"create with a name in use",
       [&] { return d.Add_syslogin(Sa_ctx(), "bob", Params("bob")); },
       quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, "Master db: login name \"bob\" already exists."},
      {"alter by a login that is not sa",
       [&] { return d.Change_syslogin(alice, "alice", Change("")); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
       "Master db: operation only allowed for login \"sa\"."},
      {"alter of an unknown login", [&] { return d.Change_syslogin(Sa_ctx(), "dave", Change("x")); },
       quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS, "Master db: login name \"dave\" does not exist."},
      {"rename of sa", [&] { return d.Change_syslogin(Sa_ctx(), "sa", Change("root")); },
       quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on login \"sa\"."},
      {"disable sa", [&] { return d.Change_syslogin(Sa_ctx(), "sa", Change("", "", "disable")); },
       quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on login \"sa\"."},
      {"enable sa", [&] { return d.Change_syslogin(Sa_ctx(), "sa", Change("", "", "enable")); },
       quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on login \"sa\"."},
      {"rename to a name in use, with an unknown database too",
       [&] { return d.Change_syslogin(Sa_ctx(), "alice", Change("bob", "nosuch")); },
       quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, "Master db: login name \"bob\" already exists."},
      {"a valid rename with an unknown database changes nothing",
       [&] { return d.Change_syslogin(Sa_ctx(), "alice", Change("alicia", "nosuch")); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"drop by a login that is not sa", [&] { return d.Remove_syslogin(alice, "nosuch"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
       "Master db: operation only allowed for login \"sa\"."},
      {"drop of an unknown login is a warning", [&] { return d.Remove_syslogin(Sa_ctx(), "dave"); },
       quarn::WARNING_DROP_LOGIN_NOT_FOUND, "DROP LOGIN failed, login \"dave\" not found.",
       quarn::ERROR_IS_WARNING},
      {"drop of sa", [&] { return d.Remove_syslogin(Sa_ctx(), "sa"); },
       quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on login \"sa\"."},
      {"drop of a login that a user maps", [&] { return d.Remove_syslogin(Sa_ctx(), "carol"); },
       quarn::ERROR_MASTER_LOGIN_ID_USER_EXISTS,
       "Master db: user \"hr.carol\" exists for login \"carol\"."},
  });
}

// RESTORE's form: a login already there is refused as a duplicate before
// its default database is looked at, so a missing one does not stop the
// restore; a new one whose default database is missing is made with
// trashdb, and says so.  Each is made whole in its one commit: the
// database the restore is making (`coming`) stored as named, and a
// disabled login never enabled, in memory or in the store.
TEST_F(Logins, From_backup_logins_are_checked_by_name_first_and_default_to_trashdb) {
  auto& d = dm();
  // Starts true so that the check after the refusals can fail: it must read false there, even
  // though bob's refused call names a missing database.
  bool missing = true;
  Expect_refusals({
      {"by a login that is not sa", [&] { return d.Add_syslogin_from_backup(Ctx_of(1001), Params("dave"), missing); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA, "Master db: operation only allowed for login \"sa\"."},
      {"a name in use, with a missing database",
       [&] { return d.Add_syslogin_from_backup(Sa_ctx(), Params("bob", "nosuch"), missing); },
       quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, "Master db: login name \"bob\" already exists."},
  });
  EXPECT_FALSE(missing);
  // A login made with trashdb awaits the database its archive named.
  struct Case {
    const char* login;
    const char* db;
    const char* option;
    // Expected in memory and in the row. It differs from `db` only for dave and iris, whose
    // "nosuch" is replaced by trashdb.
    const char* stored;
    // What the call must report through its out parameter. fred asks for trashdb by name, so he is
    // stored with the same database as dave but nothing is missing and nothing is awaited.
    bool missing;
    const char* awaits;  // "" for none
    bool disabled;
  } const cases[] = {
      {"dave", "nosuch", "", "trashdb", true, "nosuch", false},
      {"erin", "hr", "", "hr", false, "", false},
      {"fred", "trashdb", "disable", "trashdb", false, "", true},
      {"gina", "coming", "", "coming", false, "", false},
      {"hank", "coming", "disable", "coming", false, "", true},
      {"iris", "nosuch", "disable", "trashdb", true, "nosuch", true},
      {"jack", "hr", "enable", "hr", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    // Preset to the opposite of the expected answer, so the call must write the flag in both
    // directions; a value left from the case before cannot pass.
    missing = !c.missing;
    Login_params lp = Params(c.login, c.db);
    lp.Lgp_disable_option = c.option;
    // "coming" is passed for every case, including dave and iris: it excuses that one name only,
    // and "nosuch" still counts as missing.
    ASSERT_EQ(d.Add_syslogin_from_backup(Sa_ctx(), lp, missing, "coming"), nullptr);
    EXPECT_EQ(missing, c.missing);
    const dict::Syslogin& lg = *d.dm_SYSLOGINS.name_map.at(c.login);
    EXPECT_EQ(lg.Lg_default_database, c.stored);
    EXPECT_EQ(lg.Lg_disabled_flag, c.disabled);
    // The waits are keyed by login id, not by name. No entry is turned into "" so that it can be
    // compared with `awaits`.
    auto awaited = d.dm_SYSLOGINS.awaiting_default.find(lg.Lg_login_id);
    EXPECT_EQ(awaited == d.dm_SYSLOGINS.awaiting_default.end() ? "" : awaited->second, c.awaits);
    // Reads the row by SQL, apart from the manager's maps, so a value set in memory but not stored
    // would show. For iris the row must be "trashdb|1".
    EXPECT_THAT(Raw_db().Rows("SELECT login_default_database, login_disabled_flag FROM syslogins "
                              "WHERE login_name = '" + std::string(c.login) + "'"),
                ElementsAre(std::string(c.stored) + "|" + (c.disabled ? "1" : "0")));
  }
  Expect_memory_matches_store();
  // A default database given by ALTER LOGIN, or a DROP LOGIN, ends the wait.
  const int64_t dave = d.dm_SYSLOGINS.name_map.at("dave")->Lg_login_id;
  // Both ids are read before the changes below: the waits are looked up by id, and once iris is
  // dropped her name no longer leads to one.
  const int64_t iris = d.dm_SYSLOGINS.name_map.at("iris")->Lg_login_id;
  // dave already has trashdb stored, so it is the giving of a database that ends the wait, not a
  // change of its value.
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "dave", Change("", "trashdb")), nullptr);
  ASSERT_EQ(d.Remove_syslogin(Sa_ctx(), "iris"), nullptr);
  EXPECT_EQ(d.dm_SYSLOGINS.awaiting_default.count(dave), 0u);
  EXPECT_EQ(d.dm_SYSLOGINS.awaiting_default.count(iris), 0u);
  // CREATE LOGIN itself still checks the database first.
  Expect_err(d.Add_syslogin(Sa_ctx(), "bob", Params("bob", "nosuch")), quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
             "Master db: database name \"nosuch\" does not exist.");
}

// Ids follow on from the highest in use: sa and the three logins of the catalogue hold 1000 to
// 1003, so dave gets 1004. The refused attempt before him must not move the sequence, or he would
// get 1005.
TEST_F(Logins, Created_logins_take_consecutive_ids_and_reach_the_store) {
  EXPECT_EQ(dm().dm_SYSLOGINS.login_id_nextval, 1004);
  // A refused CREATE LOGIN consumes no id.
  ASSERT_NE(dm().Add_syslogin(Sa_ctx(), "dave", Params("dave", "nosuch")), nullptr);
  ASSERT_EQ(dm().Add_syslogin(Sa_ctx(), "dave", Params("dave", "hr")), nullptr);
  EXPECT_EQ(dm().dm_SYSLOGINS.name_map.at("dave")->Lg_login_id, 1004);
  // Only the length of the creation date is compared, so the expectation does not depend on when
  // the rows were made; a text such as "2020-01-01 00:00:00" has 19 characters.
  EXPECT_THAT(Raw_db().Rows("SELECT login_id, login_name, login_default_database, "
                            "login_default_language, login_disabled_flag, login_system_flag, "
                            "length(login_create_date) FROM syslogins ORDER BY login_id"),
              ElementsAre("1000|sa|trashdb|en-us|0|1|19", "1001|alice|sales|fr-fr|0|0|19",
                          "1002|bob|sales|fr-fr|0|0|19", "1003|carol|sales|fr-fr|0|0|19",
                          "1004|dave|hr|fr-fr|0|0|19"));
  Expect_memory_matches_store();
  // The stored hash is the one given, so the login can connect after a
  // restart.
  dict::Dictionary_manager& back = Load();
  // Asked for as "Dave" though created as "dave": login names are matched without regard to case.
  auto [info, err] = back.Authenticate_login("Dave", "davepw");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(info.login_id, 1004);
  EXPECT_EQ(info.default_database, "hr");
  // The sequence carries on after the reload: 1004 is taken, so 1005 is next and no id is given
  // twice.
  EXPECT_EQ(back.dm_SYSLOGINS.login_id_nextval, 1005);
}

// Alters several logins, then checks the result in three places: the maps in memory, the rows in
// the store, and a manager loaded afresh from it.
TEST_F(Logins, Alter_renames_disables_and_changes_fields) {
  auto& d = dm();
  // sa may change its hash, database and language.
  Login_params sa;
  // Name and disable option stay empty here, since a rename or either option would be refused for
  // sa.
  sa.Lgp_password_hash = Hash_of("newsapw");
  sa.Lgp_default_database = "sales";
  sa.Lgp_default_language = "de-de";
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "sa", sa), nullptr);
  // A "new" name equal to the current one is no rename, even for sa.
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "sa", Change("sa")), nullptr);

  // Rename and disable in one statement. Both maps have to follow: the old name must be gone, the
  // new one present, and id 1001 must lead to a login that shows the new name.
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "alice", Change("alicia", "", "disable")), nullptr);
  EXPECT_EQ(d.dm_SYSLOGINS.name_map.count("alice"), 0u);
  EXPECT_TRUE(d.dm_SYSLOGINS.name_map.at("alicia")->Lg_disabled_flag);
  EXPECT_EQ(d.dm_SYSLOGINS.login_id_map.at(1001)->Lg_name, "alicia");
  // The password is the right one, so the refusal can only come from the disabled flag.
  Expect_err(d.Authenticate_login("alicia", "alicepw").second, quarn::ERROR_MASTER_LOGIN_DISABLED,
             "Connection refused: login \"alicia\" is disabled.");
  // A disabled login can still be altered, and enabled again.
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "alicia", Change("", "hr", "enable")), nullptr);
  EXPECT_FALSE(d.dm_SYSLOGINS.name_map.at("alicia")->Lg_disabled_flag);
  // bob stays disabled from here on, so that the stored row shows a 1 and the drop at the end
  // meets a disabled login.
  ASSERT_EQ(d.Change_syslogin(Sa_ctx(), "bob", Change("", "", "disable")), nullptr);

  // carol is altered by nobody and serves as the control. bob's row shows that the empty fields of
  // his ALTER kept "sales" and "fr-fr".
  EXPECT_THAT(Raw_db().Rows("SELECT login_id, login_name, login_default_database, "
                            "login_default_language, login_disabled_flag FROM syslogins ORDER BY "
                            "login_id"),
              ElementsAre("1000|sa|sales|de-de|0", "1001|alicia|hr|fr-fr|0", "1002|bob|sales|fr-fr|1",
                          "1003|carol|sales|fr-fr|0"));
  Expect_memory_matches_store();
  // From here on the reloaded manager is used. sa connects with the new password, and alicia with
  // her old one, because a rename leaves the hash alone.
  dict::Dictionary_manager& back = Load();
  EXPECT_EQ(back.Authenticate_login("sa", "newsapw").second, nullptr);
  EXPECT_EQ(back.Authenticate_login("alicia", "alicepw").second, nullptr);
  // A disabled login can be dropped.
  ASSERT_EQ(back.Remove_syslogin(Sa_ctx(), "bob"), nullptr);
  EXPECT_EQ(Raw_db().One("SELECT count(*) FROM syslogins WHERE login_id=1002"), "0");
  Expect_memory_matches_store();
}

// CREATE LOGIN accepts the name trashdb without finding such a database, so that logins can be
// made before it exists. ALTER LOGIN makes no such exception and refuses the same name for the
// same login.
TEST_F(Logins, Trashdb_is_taken_on_trust_only_by_create) {
  // A store before installation made trashdb.
  dm_.reset();
  // Starts again from a fresh store; the manager of the earlier catalogue is let go first, and `d`
  // is loaded from the new one.
  Create_store();
  dict::Dictionary_manager& d = Load();
  ASSERT_EQ(d.Add_syslogin(Sa_ctx(), "eve", Params("eve", "trashdb")), nullptr);
  Expect_err(d.Change_syslogin(Sa_ctx(), "eve", Change("", "trashdb")),
             quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
             "Master db: database name \"trashdb\" does not exist.");
}

// A miss is told by the bool, with 0 or an empty name beside it, so callers must test the second
// value before using the first.
TEST_F(Logins, Suser_lookups) {
  EXPECT_EQ(dm().Get_syslogin_id("CaRoL"), (std::pair<int64_t, bool>{1003, true}));
  EXPECT_EQ(dm().Get_syslogin_id("nobody"), (std::pair<int64_t, bool>{0, false}));
  EXPECT_EQ(dm().Get_syslogin_name(1002), (std::pair<std::string, bool>{"bob", true}));
  EXPECT_EQ(dm().Get_syslogin_name(1999), (std::pair<std::string, bool>{"", false}));
}

// Use_sysdatabase stands in for the start of a batch: the session passes the login id and name it
// connected with, and these are checked against the catalogue again.
TEST_F(Logins, A_session_of_a_dropped_login_ends_at_its_next_batch) {
  auto& d = dm();
  ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "sales", "bob", "bob"), nullptr);
  auto [info, err] = d.Use_sysdatabase(1002, "bob", "sales");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(info.user_name, "bob");
  // Another session drops the user, then the login.
  ASSERT_EQ(d.Remove_sysprincipal_user(Sa_ctx(), "sales", "bob"), nullptr);
  // The user has to go first: a login that a user still maps is refused by DROP LOGIN.
  ASSERT_EQ(d.Remove_syslogin(Sa_ctx(), "bob"), nullptr);
  Expect_err(d.Use_sysdatabase(1002, "bob", "sales").second,
             quarn::ERROR_MASTER_LOGIN_ID_HAS_BEEN_DROPPED,
             "Master db: current login \"bob\" with login_id 1002 has been dropped.",
             quarn::ERROR_SESSION_ABORT);
  // Its rights are gone with it.
  Expect_err(d.Check_is_SA_or_DBO(Ctx_of(1002), "sales"),
             quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO,
             "Master db: operation only allowed for login \"sa\" or database owner \"dbo\".");
  // A new login of the same name is a new id: the old session stays out.
  ASSERT_EQ(d.Add_syslogin(Sa_ctx(), "bob", Params("bob")), nullptr);
  // 1002 is free again but is not handed out: ids only move forward. That is what lets the old
  // session be told from the new bob.
  EXPECT_EQ(d.dm_SYSLOGINS.name_map.at("bob")->Lg_login_id, 1004);
  Expect_err(d.Use_sysdatabase(1002, "bob", "sales").second,
             quarn::ERROR_MASTER_LOGIN_ID_HAS_BEEN_DROPPED,
             "Master db: current login \"bob\" with login_id 1002 has been dropped.",
             quarn::ERROR_SESSION_ABORT);
  // group_concat joins the ids of all matching rows, so "1004" alone also proves that the old row
  // is gone.
  EXPECT_EQ(Raw_db().One("SELECT group_concat(login_id) FROM syslogins WHERE login_name='bob'"),
            "1004");
}

// Makes the store fail within a CREATE, an ALTER and a DROP LOGIN, each of which must stop the
// process and leave no part of the change behind.
TEST_F(Logins, A_store_failure_leaves_memory_and_store_as_they_were) {
  const std::string before = Snapshot(dm());
  dm().dm_test_fail_execute = [](dict::Stmt_kind_t k) { return k == 6 || k == 7 || k == 8; };
  // EXPECT_DEATH runs the call in a child process, so the child's memory is not seen here. The
  // store is shared with it, which is why the state loaded from the store is compared as well.
  EXPECT_DEATH(dm().Add_syslogin(Sa_ctx(), "dave", Params("dave")), "injected failure");
  EXPECT_DEATH(dm().Change_syslogin(Sa_ctx(), "alice", Change("alicia")), "injected failure");
  EXPECT_DEATH(dm().Remove_syslogin(Sa_ctx(), "bob"), "injected failure");
  dm().dm_test_fail_execute = nullptr;
  EXPECT_EQ(Snapshot(dm()), before);
  EXPECT_EQ(Snapshot(Load()), before);
}

}  // namespace
}  // namespace dict_test
