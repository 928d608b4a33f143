// Authentication, the sa / owner checks, USE, and the lookups of the
// built-in functions, over a small instance of logins, databases, users
// and roles.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/tests/fixture.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;

// trashdb 100, sales 101 (dbo mapped to alice), hr 102; logins sa,
// alice 1001, bob 1002 (disabled), carol 1003; carol is a user of sales
// and a member of its role readers; bob a user of hr.
class Access : public Instance {
 protected:
  // The instance is built in two steps. The databases go in through the manager, which creates
  // their dbo users; logins, extra principals and permissions are then written as rows. The
  // manager reference taken here must not be used after the reset, and Load() has to come last
  // because dm() dereferences dm_.
  void SetUp() override {
    Instance::SetUp();
    Dictionary_manager& dm = Installed();
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "hr"), nullptr);
    // The manager is dropped before the rows are written behind its back. Its in-memory maps would
    // otherwise know nothing of them; the tests depend on the maps filled by Load().
    dm_.reset();
    Raw_db raw;
    // The password goes through the real hash function, since the authentication test later logs
    // in with the clear text.
    auto login = [&](int64_t id, const char* name, const char* pw, int disabled) {
      auto [h, err] = hashing::Generate_hash_from_password(pw);
      ASSERT_EQ(err, nullptr);
      raw.Exec(quarn::Sprintf("INSERT INTO syslogins VALUES(%d, '%s', '%s', 'sales', 'fr-fr', %d, "
                              "'2021-05-06 07:08:09', 0);",
                              id, name, h, static_cast<int64_t>(disabled)));
    };
    login(1001, "alice", "alicepw", 0);
    login(1002, "bob", "bobpw", 1);
    login(1003, "carol", "carolpw", 0);
    // The principal ids are fixed by hand, so the tests can name them. 30002 is the dbo user that
    // creating sales produced; 30010 and up lie above the ids handed out so far. The 8 that ends
    // the permission row is the deny mask, read back below as PERM_DELETE.
    raw.Exec(
        "UPDATE sysprincipals SET pal_login_id=1001 WHERE pal_palid=30002;"
        "INSERT INTO sysprincipals VALUES(30010, 101, 'carol', 0, '2021-05-06 07:08:09', 'dbo', "
        "1003, 0);"
        "INSERT INTO sysprincipals VALUES(30011, 101, 'readers', 1, '2021-05-06 07:08:09', '', "
        "NULL, 0);"
        "INSERT INTO sysprincipals VALUES(30012, 102, 'bob', 0, '2021-05-06 07:08:09', 'dbo', 1002, "
        "0);"
        "INSERT INTO sysrolemembers VALUES(30010, 30011);"
        "INSERT INTO syspermissions VALUES(7000000, 30011, 1, 8);"
        // The table the permission is on: sales.dbo.orders.
        "INSERT INTO sysgtabledefs VALUES(7000000, 101, 0, 'orders', 'orders', 0, 0, '2020-01-01 00:00:00');"
        "INSERT INTO syscoldefs VALUES(7000000, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, NULL, NULL);"
        "INSERT INTO systabledefs VALUES(7000000, 101, 0, 7000000, 'sysidx$0', 'sysidx$0', 'BASE', 'IDX', NULL, "
        "'0', NULL, 1, 'TD_STATUS_VALID');");
    Load();
  }
  Dictionary_manager& dm() { return *dm_; }
};

// Checks all parts of a dictionary error. The null check comes first and leaves the function, so
// the lines after it can dereference e. Only errors of category ERROR_DICT fit here; callers
// expecting a severity other than a batch abort pass it as the last argument.
void Expect_error(const quarn::Err& e, quarn::Message_id_t id, const std::string& text,
                  quarn::Severity_id_t sev = quarn::ERROR_BATCH_ABORT) {
  ASSERT_NE(e, nullptr) << "expected " << text;
  EXPECT_EQ(e->Message_id, id);
  EXPECT_EQ(e->Category_id, quarn::ERROR_DICT);
  EXPECT_EQ(e->Severity_id, sev);
  EXPECT_EQ(e->Error_short(), text);
}

TEST_F(Access, Loaded_principals_memberships_and_permissions) {
  // The next ids continue from the highest ones loaded: principal 30012 gives 30013, and login
  // 1003 gives 1004 on the next line.
  EXPECT_EQ(dm().dm_SYSPRINCIPALS.palid_nextval, 30013);
  EXPECT_EQ(dm().dm_SYSLOGINS.login_id_nextval, 1004);
  EXPECT_EQ(dm().dm_map_login_dbid_user.at({1001, 101}), 30002);
  // Remapping dbo of sales to alice leaves sa without an entry of its own there. Code that
  // resolves sa must therefore not rely on this map.
  EXPECT_EQ(dm().dm_map_login_dbid_user.count({1000, 101}), 0u);
  const auto& carol = dm().dm_SYSPRINCIPALS.palid_map.at(30010);
  const auto& readers = dm().dm_SYSPRINCIPALS.palid_map.at(30011);
  // The membership row holds just two ids; this shows that loading linked the two principal
  // objects.
  EXPECT_TRUE(carol->Is_member_of(*readers));
  // Permissions are keyed by table id and principal id, in that order.
  EXPECT_EQ(dm().dm_SYSPERMISSIONS.key_map.at({7000000, 30011}).Pm_deny, quarn::PERM_DELETE);
  EXPECT_EQ(dm().dm_SYSLOGINS.name_map.at("bob")->Lg_disabled_flag, true);
}

// Login names match in any case, passwords only exactly: "SA" logs in, while the right password in
// capitals or with a trailing space is refused. Messages show the name in lower case, so "Nobody"
// is reported as "nobody".
TEST_F(Access, Authentication_table) {
  struct Case {
    const char* name;
    const char* password;
    quarn::Message_id_t error;  // 0: logs in
    // Has two uses: the stored login name when error is 0, else the full error text.
    const char* text_or_login;
  };
  const Case cases[] = {
      {"SA", SA_PASSWORD, quarn::Message_id_t{}, "sa"},
      {"Sa", SA_PASSWORD, quarn::Message_id_t{}, "sa"},
      {"alice", "alicepw", quarn::Message_id_t{}, "alice"},
      {"sa", "plumwire ", quarn::ERROR_MASTER_LOGIN_AUTHENTICATION_FAILED,
       "Connection refused: login authentication failed."},
      {"sa", "PLUMWIRE", quarn::ERROR_MASTER_LOGIN_AUTHENTICATION_FAILED,
       "Connection refused: login authentication failed."},
      {"Nobody", "x", quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS,
       "Master db: login name \"nobody\" does not exist."},
      // The password is checked before the disabled flag.
      {"BOB", "bobpw", quarn::ERROR_MASTER_LOGIN_DISABLED,
       "Connection refused: login \"bob\" is disabled."},
      {"bob", "wrong", quarn::ERROR_MASTER_LOGIN_AUTHENTICATION_FAILED,
       "Connection refused: login authentication failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password);
    auto [info, err] = dm().Authenticate_login(c.name, c.password);
    if (c.error == quarn::Message_id_t{}) {
      ASSERT_EQ(err, nullptr) << err->Error_short();
      EXPECT_EQ(info.name, c.text_or_login);
    } else {
      Expect_error(err, c.error, c.text_or_login);
      // A refused login must not hand back the id of the account it named, even when that account
      // exists, as with bob.
      EXPECT_EQ(info.login_id, 0);
    }
    // Tested after each case, because the paths that return an error must release the lock as
    // well.
    EXPECT_FALSE(dm().dm_locked);
  }
  auto [sa, e1] = dm().Authenticate_login("SA", SA_PASSWORD);
  EXPECT_EQ(sa.login_id, 1000);
  EXPECT_EQ(sa.default_database, "trashdb");
  EXPECT_EQ(sa.default_language, "en-us");
  // alice's defaults come from her row in SetUp and differ from those of sa, so a fixed pair of
  // defaults would fail here.
  auto [alice, e2] = dm().Authenticate_login("alice", "alicepw");
  EXPECT_EQ(alice.login_id, 1001);
  EXPECT_EQ(alice.default_database, "sales");
  EXPECT_EQ(alice.default_language, "fr-fr");
}

// Ownership means being the login mapped to a database's dbo user. Being an ordinary user, as bob
// is in hr, or a member of a role, as carol is in sales, gives nothing here.
TEST_F(Access, Sa_and_owner_checks_over_logins_and_databases) {
  // Columns: trashdb, sales, hr; then any database, then sa only.
  struct Row {
    int64_t login;
    // Indexed in step with dbids below, so the two orders must stay the same.
    bool dbo[3];
    bool any_dbo;
    bool sa;
  };
  const Row rows[] = {
      {1000, {true, true, true}, true, true},     // sa
      {1001, {false, true, false}, true, false},  // alice owns sales
      {1002, {false, false, false}, false, false},  // bob: a user of hr only
      {1003, {false, false, false}, false, false},  // carol: user and role member
      {4242, {false, false, false}, false, false},  // a login dropped meanwhile
  };
  const int64_t dbids[3] = {100, 101, 102};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.login);
    quarn::Context& ctx = Ctx_of(r.login);
    // The lower-case checks assert that the lock is held, so the test takes it for them. The scope
    // ends with each iteration, which leaves the lock free for the exported forms called after the
    // loop.
    dict::Read_scope lock(dm());
    for (int i = 0; i < 3; i++) {
      quarn::Err e = dm().check_is_SA_or_DBO(ctx, dbids[i]);
      if (r.dbo[i]) {
        EXPECT_EQ(e, nullptr) << dbids[i];
      } else {
        Expect_error(e, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO,
                     "Master db: operation only allowed for login \"sa\" or database owner "
                     "\"dbo\".");
      }
    }
    // No database is named: alice passes because she owns sales, although she was just refused for
    // 100 and 102.
    quarn::Err any = dm().check_is_SA_or_any_DBO(ctx);
    if (r.any_dbo) {
      EXPECT_EQ(any, nullptr);
    } else {
      Expect_error(any, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_ANY_DBO,
                   "Master db: operation only allowed for login \"sa\" or owner \"dbo\" of any "
                   "database.");
    }
    quarn::Err sa = dm().check_is_SA(ctx);
    if (r.sa) {
      EXPECT_EQ(sa, nullptr);
    } else {
      Expect_error(sa, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA,
                   "Master db: operation only allowed for login \"sa\".");
    }
  }
  // The exported forms take the lock themselves.
  EXPECT_EQ(dm().Check_is_SA_or_DBO(Sa_ctx(), "no_such_db"), nullptr);
  // For sa the check above passes without the database having to exist. Other logins need it
  // looked up to find its owner, so they get the name error instead.
  Expect_error(dm().Check_is_SA_or_DBO(Ctx_of(1001), "no_such_db"),
               quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
               "Master db: database name \"no_such_db\" does not exist.");
  EXPECT_EQ(dm().Check_is_SA_or_DBO(Ctx_of(1001), "sales"), nullptr);
  EXPECT_NE(dm().Check_is_SA_or_DBO(Ctx_of(1003), "sales"), nullptr);
  // A login id without a row is refused like a login that owns nothing; it does not trip an
  // assertion.
  EXPECT_NE(dm().Check_is_SA_or_DBO(Ctx_of(4242), "sales"), nullptr);
  EXPECT_EQ(dm().Check_is_SA(Sa_ctx()), nullptr);
  EXPECT_NE(dm().Check_SA(Ctx_of(1001)), nullptr);
  EXPECT_FALSE(dm().dm_locked);
}

// No Read_scope is taken here on purpose. EXPECT_DEATH runs the call in a child process, so the
// failed assertion does not end the test program.
TEST_F(Access, Internal_checks_assert_the_lock) {
  EXPECT_DEATH(dm().check_is_SA(Sa_ctx()), "assertion failed");
  EXPECT_DEATH(dm().get_database("sales"), "assertion failed");
}

// These lookups run under one read lock held to the end of the test. Unknown names come back as
// errors or a false flag, whereas an unknown id passed to the plain name getters ends the process.
TEST_F(Access, Lookups_by_name_and_id) {
  dict::Read_scope lock(dm());
  Expect_error(std::get<2>(dm().get_schema("sales", "nope")),
               quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS,
               "Master db: schema name \"sales.nope\" does not exist.");
  // The message is built from the third argument, "t", and not from the differently spelled fourth
  // one.
  Expect_error(std::get<3>(dm().database_schema_gtabledef_from_qname("sales", "dbo", "t", "T")),
               quarn::ERROR_MASTER_OBJECT_NAME_NOT_EXISTS,
               "Master db: object name \"sales.dbo.t\" does not exist.");
  auto [lg, e] = dm().get_login_from_user_name(101, "carol");
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(lg->Lg_login_id, 1003);
  // A role has no login to return. It gets an error of its own, so that it can be told from a name
  // that is not there.
  Expect_error(dm().get_login_from_user_name(101, "readers").second,
               quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE,
               "Master db: principal name \"sales.readers\" is a role.");
  Expect_error(dm().get_login_from_user_name(101, "zed").second,
               quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
               "Master db: principal name \"sales.zed\" does not exist.");
  // Answers with the database and the user name found for the login. bob has a user in hr only, so
  // there is just one possible result.
  EXPECT_EQ(dm().login_id_exists_in_sysprincipals(1002),
            std::make_tuple(std::string("hr"), std::string("bob"), true));
  EXPECT_EQ(dm().login_id_exists_in_sysprincipals(4242),
            std::make_tuple(std::string(), std::string(), false));
  // The same login asked for in one database: bob's user in hr must not count for sales.
  EXPECT_EQ(std::get<2>(dm().login_id_exists_in_database(101, 1002)), false);
  EXPECT_EQ(dm().get_database_and_schema_name(102, 0), std::make_pair(std::string("hr"), std::string("dbo")));
  // These getters return the bare name and have no way to report a failure, so callers must pass
  // ids that are known to exist.
  EXPECT_DEATH(dm().database_name(999), "database dbid 999 not found");
  EXPECT_DEATH(dm().schema_name(101, 7), "schema dbid 101 schid 7 not found");
  EXPECT_DEATH(dm().gtable_name(7), "gtabledef gtblid 7 not found");
}

// These lookups are called without holding the lock and fold the case of names. A miss gives 0 or
// an empty string with a false flag.
TEST_F(Access, Lookups_of_the_built_in_functions) {
  EXPECT_EQ(dm().Get_sysdatabase_id("TrashDB"), std::make_pair(int64_t{100}, true));
  EXPECT_EQ(dm().Get_sysdatabase_id("nope"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(dm().Get_sysdatabase_name(100), std::make_pair(std::string("trashdb"), true));
  EXPECT_EQ(dm().Get_sysdatabase_name(7), std::make_pair(std::string(), false));
  // The flag has to be read, not the id: schema dbo really has id 0, which is also the value
  // returned for a miss on the next line.
  EXPECT_EQ(dm().Get_sysschema_id(102, "DBO"), std::make_pair(int64_t{0}, true));
  EXPECT_EQ(dm().Get_sysschema_id(999, "dbo"), std::make_pair(int64_t{0}, false));
  EXPECT_EQ(dm().Get_sysschema_name(101, 0), std::make_pair(std::string("dbo"), true));
  EXPECT_EQ(dm().Get_sysprincipal_id(101, "DBO"), std::make_pair(int64_t{30002}, true));
  EXPECT_EQ(dm().Get_sysprincipal_name(101, 30010), std::make_pair(std::string("carol"), true));
  // Principal 30010 exists, but in database 101; the database id must match too.
  EXPECT_EQ(dm().Get_sysprincipal_name(102, 30010), std::make_pair(std::string(), false));
  EXPECT_EQ(dm().Get_syslogin_id("CaRoL"), std::make_pair(int64_t{1003}, true));
  EXPECT_EQ(dm().Get_syslogin_name(4242), std::make_pair(std::string(), false));
  // The second part is a null error. For sales the text is empty as well, so an empty text alone
  // means nothing special to report and not a failure.
  EXPECT_EQ(dm().Get_sysdatabase_info("TRASHDB"), std::make_pair(std::string("(Read only)"), quarn::Err()));
  EXPECT_EQ(dm().Get_sysdatabase_info("sales").first, "");
  Expect_error(dm().Get_sysdatabase_info("Nope").second, quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
               "Master db: database name \"nope\" does not exist.");
  EXPECT_FALSE(dm().dm_locked);
}

// USE takes the login id, the login name and the database name. Unlike the lookups above it does
// not fold the database name: "Sales" is not found, and the message repeats it unchanged.
TEST_F(Access, Use_resolves_database_schema_and_user) {
  struct Case {
    int64_t login;
    const char* login_name;
    const char* db;
    quarn::Message_id_t error;
    const char* text;  // the error, or "dbid/schema/schid/user/palid"
  };
  const Case cases[] = {
      // sa is dbo everywhere, even where dbo maps another login.
      {1000, "sa", "sales", {}, "101/dbo/0/dbo/30002"},
      {1000, "sa", "trashdb", {}, "100/dbo/0/dbo/30000"},
      {1001, "alice", "sales", {}, "101/dbo/0/dbo/30002"},
      {1003, "carol", "sales", {}, "101/dbo/0/carol/30010"},
      {1002, "bob", "hr", {}, "102/dbo/0/bob/30012"},  // disabled does not matter here
      {1003, "carol", "hr", quarn::ERROR_MASTER_LOGIN_HAS_NO_USER_FOR_DATABASE,
       "Master db: login \"carol\" has no user in database \"hr\"."},
      {4242, "gone", "sales", quarn::ERROR_MASTER_LOGIN_ID_HAS_BEEN_DROPPED,
       "Master db: current login \"gone\" with login_id 4242 has been dropped."},
      {1003, "carol", "Sales", quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"Sales\" does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login_name) + "@" + c.db);
    // The login name is passed in beside the id because a dropped login has no row left to read it
    // from; "gone" in the expected text can come only from this argument.
    auto [u, err] = dm().Use_sysdatabase(c.login, c.login_name, c.db);
    if (c.error == quarn::Message_id_t{}) {
      ASSERT_EQ(err, nullptr) << err->Error_short();
      EXPECT_EQ(quarn::Sprintf("%d/%s/%d/%s/%d", u.dbid, u.schema_name, u.schid, u.user_name,
                               u.user_palid),
                c.text);
    } else {
      // A failed USE is reported with session severity, where the other dictionary errors in this
      // file abort the batch.
      Expect_error(err, c.error, c.text, quarn::ERROR_SESSION_ABORT);
      EXPECT_EQ(u.dbid, 0);
      EXPECT_EQ(u.user_name, "");
    }
  }
  // A database without its dbo schema or its dbo user.
  Maps_damaged_on_purpose = true;
  // bob's user in hr is still in place, so the error can come only from the missing schema.
  dm().dm_SYSSCHEMAS.name_map.erase({102, "dbo"});
  Expect_error(dm().Use_sysdatabase(1002, "bob", "hr").second,
               quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS,
               "Master db: schema name \"hr.dbo\" does not exist.", quarn::ERROR_SESSION_ABORT);
  // Only the entry by name is erased, and that is enough to make USE fail for sa: it reaches the
  // user by the name "dbo", not through the login map.
  dm().dm_SYSPRINCIPALS.name_map.erase({101, "dbo"});
  Expect_error(dm().Use_sysdatabase(1000, "sa", "sales").second,
               quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
               "Master db: principal name \"sales.dbo\" does not exist.", quarn::ERROR_SESSION_ABORT);
  EXPECT_FALSE(dm().dm_locked);
}

TEST_F(Access, Membership_lists) {
  // Pal_member_of holds plain pointers to roles, so the roles made here must stay alive as long as
  // the lists that name them.
  auto role = [](int64_t id) {
    auto r = std::make_shared<dict::Sysprincipal>();
    r->Pal_palid = id;
    r->Pal_type = dict::PAL_TYPE_ROLE;
    return r;
  };
  auto a = role(1), b = role(2), c = role(3), top = role(4);
  dict::Sysprincipal user;
  // The subtree of a principal includes the principal itself, even with no memberships.
  EXPECT_TRUE(user.Membership_subtree_contains(user));
  user.Membership_add(*a);
  user.Membership_add(*b);
  user.Membership_add(*c);
  user.Membership_add(*a);  // already there
  ASSERT_EQ(user.Pal_member_of.size(), 3u);
  user.Membership_remove(*a);
  // Removal moves the last entry into the gap: a, b, c without a becomes c, b. Callers must not
  // count on the order of insertion.
  EXPECT_THAT(user.Pal_member_of, ::testing::ElementsAre(c.get(), b.get()));
  user.Membership_remove(*top);  // not there
  EXPECT_EQ(user.Pal_member_of.size(), 2u);
  b->Membership_add(*top);
  // The search climbs from user through b to top. Is_member_of, on the next line, looks at direct
  // memberships only.
  EXPECT_TRUE(user.Membership_subtree_contains(*top));  // two levels down
  EXPECT_FALSE(user.Is_member_of(*top));
  // Membership runs one way: a role does not contain its members in this sense.
  EXPECT_FALSE(top->Membership_subtree_contains(user));
  // A principal left with its default type is not a role, and adding one as a role trips the
  // assertion.
  dict::Sysprincipal not_a_role;
  EXPECT_DEATH(user.Membership_add(not_a_role), "assertion failed");
}

}  // namespace
}  // namespace dict_test
