// CREATE, ALTER and DROP USER and ROLE: which error wins, membership and
// its cycle check, what a drop takes with it, the rows after a reload.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/tests/small_catalogue.h"

namespace dict_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// sales: user bob 30006 (login bob), role clerks 30007, its dbo mapped to
// alice; hr: user carol 30008.
class Principals : public Small_catalogue {
 protected:
  // Ids are given in call order, ending at 30008, so the first principal a test adds gets 30009.
  // Several tests rely on that number.
  void SetUp() override {
    Small_catalogue::SetUp();
    auto& d = dm();
    ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "sales", "bob", "bob"), nullptr);
    ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", "clerks"), nullptr);
    ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "hr", "carol", "carol"), nullptr);
    d.dm_SYSPRINCIPALS.palid_map.at(30002)->Pal_login_id = 1001;
    // The lookup key includes the login, so moving dbo of sales to alice needs the old pair
    // removed and the new one inserted. A leftover pair would give login 1000 a user in sales that
    // its principal no longer names.
    d.dm_map_login_dbid_user.erase({1000, 101});
    d.dm_map_login_dbid_user[{1001, 101}] = 30002;
    // The same remap in the table, since the lines before changed memory only. A reload, or a
    // comparison with the store, would otherwise bring back the old owner.
    Raw_db().Exec("UPDATE sysprincipals SET pal_login_id=1001 WHERE pal_palid=30002");
  }
  // Runs as sa, so a refusal seen through this helper comes from the role or the member and not
  // from the caller's rights.
  quarn::Err Add_member(const char* role, const char* member, const char* db = "sales") {
    return dm().Change_sysprincipal_role(Sa_ctx(), db, role, "", member, "");
  }
  // Same call as Add_member with the name in the last position, which is the member to drop. It
  // works on sales only.
  quarn::Err Drop_member(const char* role, const char* member) {
    return dm().Change_sysprincipal_role(Sa_ctx(), "sales", role, "", "", member);
  }
  // Gives one "member|role" string for each direct membership, read from the table. Memberships
  // that hold only through another role have no row here.
  std::vector<std::string> Memberships() {
    return Raw_db().Rows("SELECT rm_member_palid, rm_role_palid FROM sysrolemembers ORDER BY 1, 2");
  }
};

const char* const ONLY_SA_OR_DBO =
    "Master db: operation only allowed for login \"sa\" or database owner \"dbo\".";

// Many cases are wrong in more than one way, and the expected error tells which check runs first.
// The final check of the next id shows that an id is taken only once a create has passed its
// checks: the three principals of the setup used 30006 to 30008, so 30009 must still be free.
TEST_F(Principals, User_refusals_in_check_order) {
  auto& d = dm();
  // Login 1002 has an ordinary user in sales, and 1001 owns sales but not hr. Alice is used for
  // most later cases, so that the rights check passes and the checks behind it are reached.
  const quarn::Context& bob = Ctx_of(1002);
  const quarn::Context& alice = Ctx_of(1001);
  // For a create the order is database, rights, login, name, then whether the login already has a
  // user. The name bob with login dave reports the login although the name is taken too, and bob
  // with login bob reports the name although the login is also in use. For an alter the new name
  // is checked before the new login: renaming bob to clerks with login sa reports the name.
  Expect_refusals({
      {"create: the database comes first",
       [&] { return d.Add_sysprincipal_user(bob, "nosuch", "x", "nosuch"); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"create by a plain user", [&] { return d.Add_sysprincipal_user(bob, "sales", "x", "carol"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"create by the owner of another database",
       [&] { return d.Add_sysprincipal_user(alice, "hr", "x", "bob"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"create for an unknown login",
       [&] { return d.Add_sysprincipal_user(alice, "sales", "bob", "dave"); },
       quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS, "Master db: login name \"dave\" does not exist."},
      {"create for sa", [&] { return d.Add_sysprincipal_user(alice, "sales", "bob", "sa"); },
       quarn::ERROR_MASTER_USER_LOGIN_CANNOT_BE_SET_TO_SA,
       "Master db: it is forbidden to link \"sa\" login to a user."},
      {"create with the name of a user", [&] { return d.Add_sysprincipal_user(alice, "sales", "bob", "bob"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.bob\" already exists."},
      {"create named dbo", [&] { return d.Add_sysprincipal_user(alice, "sales", "dbo", "carol"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.dbo\" already exists."},
      {"create named public", [&] { return d.Add_sysprincipal_user(alice, "sales", "public", "carol"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.public\" already exists."},
      {"create with the name of a role",
       [&] { return d.Add_sysprincipal_user(alice, "sales", "clerks", "carol"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.clerks\" already exists."},
      {"create for a login that has a user",
       [&] { return d.Add_sysprincipal_user(alice, "sales", "robert", "bob"); },
       quarn::ERROR_MASTER_CREATE_USER_LOGIN_ID_DUPLICATE,
       "Master db: user \"sales.robert\" cannot be created for login \"bob\", because user \"bob\" "
       "already has this login."},
      {"alter by a plain user", [&] { return d.Change_sysprincipal_user(bob, "sales", "bob", "b", ""); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"alter of a missing user",
       [&] { return d.Change_sysprincipal_user(alice, "sales", "nosuch", "x", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.nosuch\" does not exist."},
      {"alter of a role", [&] { return d.Change_sysprincipal_user(alice, "sales", "public", "x", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE, "Master db: principal name \"sales.public\" is a role."},
      {"alter of dbo, even with no change",
       [&] { return d.Change_sysprincipal_user(alice, "sales", "dbo", "dbo", ""); },
       quarn::ERROR_MASTER_USER_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on user \"sales.dbo\"."},
      {"rename to a role's name",
       [&] { return d.Change_sysprincipal_user(alice, "sales", "bob", "clerks", "sa"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.clerks\" already exists."},
      {"to an unknown login", [&] { return d.Change_sysprincipal_user(alice, "sales", "bob", "", "x"); },
       quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS, "Master db: login name \"x\" does not exist."},
      {"to sa with a rename: nothing renamed",
       [&] { return d.Change_sysprincipal_user(alice, "sales", "bob", "robert", "sa"); },
       quarn::ERROR_MASTER_USER_LOGIN_CANNOT_BE_SET_TO_SA,
       "Master db: it is forbidden to link \"sa\" login to a user."},
      {"to the login of the owner",
       [&] { return d.Change_sysprincipal_user(alice, "sales", "bob", "", "alice"); },
       quarn::ERROR_MASTER_ALTER_USER_LOGIN_ID_DUPLICATE,
       "Master db: user \"sales.bob\" cannot be altered for login \"alice\", because user \"dbo\" "
       "already has this login."},
      {"drop by a plain user", [&] { return d.Remove_sysprincipal_user(bob, "sales", "bob"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"drop of a missing user is a warning",
       [&] { return d.Remove_sysprincipal_user(alice, "sales", "nosuch"); },
       quarn::WARNING_DROP_USER_NOT_FOUND, "DROP USER failed, user \"sales.nosuch\" not found.",
       quarn::ERROR_IS_WARNING},
      {"drop of a role", [&] { return d.Remove_sysprincipal_user(alice, "sales", "clerks"); },
       quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE, "Master db: principal name \"sales.clerks\" is a role."},
      {"drop of dbo", [&] { return d.Remove_sysprincipal_user(alice, "sales", "dbo"); },
       quarn::ERROR_MASTER_USER_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on user \"sales.dbo\"."},
  });
  // The refusals consumed no id.
  EXPECT_EQ(d.dm_SYSPRINCIPALS.palid_nextval, 30009);
}

// One user is taken through its whole life, and its id stays 30009 through the rename and the
// remap.
TEST_F(Principals, Users_are_created_renamed_remapped_and_dropped) {
  auto& d = dm();
  // The owner creates a user; the same login has one user in each database.
  ASSERT_EQ(d.Add_sysprincipal_user(Ctx_of(1001), "sales", "caro", "carol"), nullptr);
  EXPECT_EQ(Palid(101, "caro"), 30009);
  // The user's own name and login: the row is rewritten, nothing changes.
  const std::string before = Snapshot(d);
  // The duplicate checks must leave out the user being altered. Otherwise its own name and login
  // would count as taken and this call would be refused.
  ASSERT_EQ(d.Change_sysprincipal_user(Sa_ctx(), "sales", "caro", "caro", "carol"), nullptr);
  EXPECT_EQ(Snapshot(d), before);
  // Rename and remap at once.
  ASSERT_EQ(d.Remove_sysprincipal_user(Sa_ctx(), "sales", "bob"), nullptr);
  // Bob's user has to go first, because a login can have only one user in a database and login
  // 1002 would still be taken.
  ASSERT_EQ(d.Change_sysprincipal_user(Sa_ctx(), "sales", "caro", "roberta", "bob"), nullptr);
  // The remap must also remove the old login's way in. If the pair of login 1003 and database 101
  // stayed in the map, carol could still enter sales as a user that now belongs to bob's login.
  Expect_err(d.Use_sysdatabase(1003, "carol", "sales").second,
             quarn::ERROR_MASTER_LOGIN_HAS_NO_USER_FOR_DATABASE,
             "Master db: login \"carol\" has no user in database \"sales\".",
             quarn::ERROR_SESSION_ABORT);
  // The lookup goes from login and database to the user, so it proves that the new pair was added
  // and that it leads to the renamed principal.
  auto [info, err] = d.Use_sysdatabase(1002, "bob", "sales");
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(info.user_name, "roberta");
  EXPECT_EQ(info.user_palid, 30009);
  // The filter leaves out the principals that exist before the setup adds its own. Bob's 30006 is
  // gone, a role has type 1 and no login, and carol's user in hr keeps login 1003, since the remap
  // concerned sales only.
  EXPECT_THAT(Raw_db().Rows("SELECT pal_palid, pal_dbid, pal_name, pal_type, pal_default_schema_name, "
                            "pal_login_id, pal_system_flag FROM sysprincipals WHERE pal_palid > "
                            "30005 ORDER BY 1"),
              ElementsAre("30007|101|clerks|1||NULL|0", "30008|102|carol|0|dbo|1003|0",
                          "30009|101|roberta|0|dbo|1002|0"));
  Expect_memory_matches_store();
}

// Bob and clerks both get a permission on the same table, so the test can tell removing one
// principal's rows from clearing the table's rows altogether.
TEST_F(Principals, Drop_user_clears_its_permissions_and_memberships) {
  auto& d = dm();
  ASSERT_EQ(Add_member("clerks", "bob"), nullptr);
  ASSERT_EQ(d.Grant_or_deny_syspermission_for_principals(Sa_ctx(), Qname("sales", "dbo", "orders"),
                                                         quarn::PERM_SELECT, quarn::PERM_NONE,
                                                         {"bob", "clerks"}),
            nullptr);
  ASSERT_EQ(d.Remove_sysprincipal_user(Sa_ctx(), "sales", "bob"), nullptr);
  EXPECT_THAT(Memberships(), IsEmpty());
  // Only the entry of clerks is left. Bob's would otherwise point to a principal that no longer
  // exists.
  EXPECT_THAT(Raw_db().Rows("SELECT p_palid FROM syspermissions"), ElementsAre("30007"));
  // Dropping a user leaves its login alone, which is what allows a new user to be made for it
  // below.
  EXPECT_EQ(d.dm_SYSLOGINS.name_map.count("bob"), 1u);
  Expect_memory_matches_store();
  // A new user for the login can be made, with the next id.
  ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "sales", "bob", "bob"), nullptr);
  // The freed id 30006 is not given out again. Numbering goes on from 30009, so a new user cannot
  // take over anything recorded under the old id.
  EXPECT_EQ(Palid(101, "bob"), 30009);
  Expect_memory_matches_store();
}

// Each group starts with the database and the rights and only then looks at the role, its new name
// and its members.
TEST_F(Principals, Role_refusals_in_check_order) {
  auto& d = dm();
  const quarn::Context& bob = Ctx_of(1002);
  const quarn::Context& alice = Ctx_of(1001);
  // Makes bob a real member, so that the plain user's attempt to drop him from clerks would change
  // something if the rights check let it through.
  ASSERT_EQ(Add_member("clerks", "bob"), nullptr);
  // Names are resolved within the database of the statement: carol is a user of hr, so adding her
  // to a role of sales reports sales.carol as missing. Altering and dropping separate a name that
  // does not exist from one that belongs to a user, and a missing role is an error for an alter
  // but only a warning for a drop.
  Expect_refusals({
      {"create in a missing database", [&] { return d.Add_sysprincipal_role(bob, "nosuch", "r"); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"create by a plain user", [&] { return d.Add_sysprincipal_role(bob, "sales", "r"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"create with a user's name", [&] { return d.Add_sysprincipal_role(alice, "sales", "bob"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.bob\" already exists."},
      {"alter in a missing database",
       [&] { return d.Change_sysprincipal_role(bob, "nosuch", "clerks", "", "", "bob"); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"alter by a plain user",
       [&] { return d.Change_sysprincipal_role(bob, "sales", "clerks", "", "", "bob"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"alter of a missing role",
       [&] { return d.Change_sysprincipal_role(alice, "sales", "nosuch", "x", "", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.nosuch\" does not exist."},
      {"alter of a user", [&] { return d.Change_sysprincipal_role(alice, "sales", "bob", "x", "", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_IS_USER, "Master db: principal name \"sales.bob\" is a user."},
      {"rename of public",
       [&] { return d.Change_sysprincipal_role(alice, "sales", "public", "everyone", "", ""); },
       quarn::ERROR_MASTER_ROLE_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on role \"sales.public\"."},
      {"rename to a user's name",
       [&] { return d.Change_sysprincipal_role(alice, "sales", "clerks", "bob", "", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE,
       "Master db: principal name \"sales.bob\" already exists."},
      {"add a missing member", [&] { return d.Change_sysprincipal_role(alice, "sales", "clerks", "", "x", ""); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.x\" does not exist."},
      {"add a member of another database", [&] { return Add_member("clerks", "carol"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.carol\" does not exist."},
      {"drop a missing member", [&] { return Drop_member("clerks", "x"); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.x\" does not exist."},
      {"drop role by a plain user", [&] { return d.Remove_sysprincipal_role(bob, "sales", "clerks"); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO, ONLY_SA_OR_DBO},
      {"drop of a missing role is a warning",
       [&] { return d.Remove_sysprincipal_role(alice, "sales", "nosuch"); },
       quarn::WARNING_DROP_ROLE_NOT_FOUND, "DROP ROLE failed, role \"sales.nosuch\" not found.",
       quarn::ERROR_IS_WARNING},
      {"drop of a user's name", [&] { return d.Remove_sysprincipal_role(alice, "sales", "bob"); },
       quarn::ERROR_MASTER_PRINCIPAL_IS_USER, "Master db: principal name \"sales.bob\" is a user."},
      {"drop of public", [&] { return d.Remove_sysprincipal_role(alice, "sales", "public"); },
       quarn::ERROR_MASTER_ROLE_OPERATION_NOT_ALLOWED,
       "Master db: operation not allowed on role \"sales.public\"."},
  });
}

// A statement with nothing to do returns early, and such a path can easily forget to give back the
// lock or to end a transaction. The loop therefore checks both after each case.
TEST_F(Principals, Changes_that_succeed_without_change_write_nothing) {
  auto& d = dm();
  ASSERT_EQ(Add_member("clerks", "bob"), nullptr);
  const std::string before = Snapshot(d);
  // The snapshot covers the catalogue and these rows cover the table, so a write to just one of
  // them would also be noticed.
  const std::vector<std::string> rows = Memberships();
  struct Case {
    const char* what;
    std::function<quarn::Err()> op;
  };
  // Adding a member to public succeeds before the database, the caller's rights or the member are
  // looked at, which the first case shows by having all three wrong. Renaming public to its own
  // name also succeeds, while a real change of its name is refused elsewhere.
  const Case cases[] = {
      {"public ADD MEMBER of anyone, in a missing database, by anyone",
       [&] { return d.Change_sysprincipal_role(Ctx_of(1003), "nosuch", "public", "", "nobody", ""); }},
      {"public ADD MEMBER of a real user", [&] { return Add_member("public", "bob"); }},
      {"WITH NAME = the role's own name",
       [&] { return d.Change_sysprincipal_role(Sa_ctx(), "sales", "public", "public", "", ""); }},
      {"ADD MEMBER of a direct member", [&] { return Add_member("clerks", "bob"); }},
      {"DROP MEMBER of a principal that is no member", [&] { return Drop_member("public", "bob"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.op(), nullptr);
    // A lock left held here would affect every later statement on the same catalogue, so it is
    // checked after each case and not once at the end.
    EXPECT_FALSE(d.dm_locked);
    EXPECT_EQ(d.dm_tran_status, dict::DICT_TRAN_NONE);
  }
  EXPECT_EQ(Snapshot(d), before);
  EXPECT_EQ(Memberships(), rows);
}

// Builds the chain r1 in r2 in r3 and then tries to close it at different distances. Links that
// only add a second path upwards are no cycle and must be accepted.
TEST_F(Principals, Membership_cycles_are_refused) {
  auto& d = dm();
  for (const char* r : {"r1", "r2", "r3"}) ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", r), nullptr);
  // The roles are created in this order, so their ids ascend. The expected lists below depend on
  // it, because the rows are sorted by id.
  const int64_t r1 = Palid(101, "r1"), r2 = Palid(101, "r2"), r3 = Palid(101, "r3");
  // The shortest cycle, a role in itself, is caught before any membership exists.
  Expect_err(Add_member("r1", "r1"), quarn::ERROR_MASTER_ROLE_EXISTS_IN_ROLE_SUBTREE,
             "Master db: role \"sales.r1\" cannot be member of itself.");
  ASSERT_EQ(Add_member("r2", "r1"), nullptr);  // r1 in r2
  ASSERT_EQ(Add_member("r3", "r2"), nullptr);  // r2 in r3
  // r1 already reaches r3 through r2, so putting r3 into r1 would close a loop of three. The
  // message names the member being added, r3, and not the role that was to receive it.
  Expect_err(Add_member("r1", "r3"), quarn::ERROR_MASTER_ROLE_EXISTS_IN_ROLE_SUBTREE,
             "Master db: role \"sales.r3\" cannot be member of itself.");
  // The same with one step fewer: r2 is directly in r3, so r3 cannot go into r2.
  Expect_err(Add_member("r2", "r3"), quarn::ERROR_MASTER_ROLE_EXISTS_IN_ROLE_SUBTREE,
             "Master db: role \"sales.r3\" cannot be member of itself.");
  // r1 directly in r3 besides through r2; bob through a role, then directly.
  ASSERT_EQ(Add_member("r3", "r1"), nullptr);
  // Bob now belongs to r3 through r1 and r2. The next call adds him directly as well, and it must
  // write a row, because only a direct membership counts as already present.
  ASSERT_EQ(Add_member("r1", "bob"), nullptr);
  ASSERT_EQ(Add_member("r3", "bob"), nullptr);
  auto row = [](int64_t m, int64_t r) { return std::to_string(m) + "|" + std::to_string(r); };
  // Five direct links give five rows. Those reached through another role, such as bob in r2, are
  // not stored.
  EXPECT_THAT(Memberships(), ElementsAre(row(30006, r1), row(30006, r3), row(r1, r2), row(r1, r3),
                                         row(r2, r3)));
  // DROP MEMBER of a member only through another role changes nothing.
  ASSERT_EQ(Drop_member("r2", "bob"), nullptr);
  // Removes only the direct link. r1 is still in r3 through r2, and the rows of that path must
  // stay.
  ASSERT_EQ(Drop_member("r3", "r1"), nullptr);
  EXPECT_THAT(Memberships(), ElementsAre(row(30006, r1), row(30006, r3), row(r1, r2), row(r2, r3)));
  Expect_memory_matches_store();
}

// Clerks is placed in the middle, with members below it and a role above it, so that the drop has
// to clean up links in both directions.
TEST_F(Principals, Rename_and_drop_of_a_role) {
  auto& d = dm();
  ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", "seniors"), nullptr);  // 30009
  ASSERT_EQ(Add_member("clerks", "bob"), nullptr);
  ASSERT_EQ(Add_member("seniors", "clerks"), nullptr);
  // The built-in user dbo may be a member of a role even though altering or dropping it is
  // refused.
  ASSERT_EQ(Add_member("clerks", "dbo"), nullptr);
  ASSERT_EQ(d.Grant_or_deny_syspermission_for_principals(Sa_ctx(), Qname("sales", "dbo", "orders"),
                                                         quarn::PERM_SELECT, quarn::PERM_NONE,
                                                         {"clerks", "bob"}),
            nullptr);
  ASSERT_EQ(d.Change_sysprincipal_role(Ctx_of(1001), "sales", "clerks", "staff", "", ""), nullptr);
  // The rename keeps the id. Memberships and permissions are stored by id, so they need no
  // rewriting.
  EXPECT_EQ(Palid(101, "staff"), 30007);
  // The name index is keyed by database and name, so the old key has to be removed. Otherwise
  // clerks would still be found and the name could not be used again.
  EXPECT_EQ(d.dm_SYSPRINCIPALS.name_map.count({101, "clerks"}), 0u);
  Expect_memory_matches_store();
  // Its members lose it, it leaves the roles it was in, its rows go.
  ASSERT_EQ(d.Remove_sysprincipal_role(Ctx_of(1001), "sales", "staff"), nullptr);
  // All three memberships had the role on one side: bob and dbo in it, and it in seniors. None may
  // remain.
  EXPECT_THAT(Memberships(), IsEmpty());
  // Bob's own permission survives, because only the entry of the dropped role is removed.
  EXPECT_THAT(Raw_db().Rows("SELECT p_palid FROM syspermissions"), ElementsAre("30006"));
  // The list holds pointers to the principals, so an entry left behind would point to a role that
  // has been dropped. The table query above could not show that.
  EXPECT_THAT(d.dm_SYSPRINCIPALS.palid_map.at(30006)->Pal_member_of, IsEmpty());
  EXPECT_EQ(Raw_db().One("SELECT count(*) FROM sysprincipals WHERE pal_palid=30007"), "0");
  Expect_memory_matches_store();
}

TEST_F(Principals, A_cycle_in_a_damaged_store_cannot_hang_the_check) {
  auto& d = dm();
  for (const char* r : {"r1", "r2"}) ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", r), nullptr);
  // Each role is made a member of the other, 30009 in 30010 and 30010 in 30009. The rows are
  // written straight to the table because ADD MEMBER would refuse the second one.
  Raw_db().Exec("INSERT INTO sysrolemembers VALUES(30009, 30010); INSERT INTO sysrolemembers "
                "VALUES(30010, 30009);");
  // The running catalogue knows nothing of the inserted rows, so the loop exists only in the one
  // loaded here, and the rest of the test works on that one.
  dict::Dictionary_manager& back = Load();
  auto& r1 = *back.dm_SYSPRINCIPALS.palid_map.at(30009);
  auto& clerks = *back.dm_SYSPRINCIPALS.palid_map.at(30007);
  // Clerks is not connected to the loop yet, so the search cannot stop early on a match. It has to
  // notice that it has come back to a role already visited.
  EXPECT_FALSE(r1.Membership_subtree_contains(clerks));
  // ADD MEMBER walks the broken lists and ends.
  EXPECT_EQ(back.Change_sysprincipal_role(Sa_ctx(), "sales", "r1", "", "clerks", ""), nullptr);
  // Clerks was just put into r1, and r1 is in r2, so adding r2 to clerks would close a further
  // loop. The check must still find this real cycle while walking through the damaged part.
  Expect_err(back.Change_sysprincipal_role(Sa_ctx(), "sales", "clerks", "", "r2", ""),
             quarn::ERROR_MASTER_ROLE_EXISTS_IN_ROLE_SUBTREE,
             "Master db: role \"sales.r2\" cannot be member of itself.");
}

}  // namespace
}  // namespace dict_test
