// GRANT, DENY and REVOKE: the bit arithmetic, the rows it leaves in
// syspermissions, the errors and their order, and the bits a user holds
// through its roles and public.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/tests/small_catalogue.h"

namespace dict_test {
namespace {

using quarn::PERM_DELETE;
using quarn::PERM_INSERT;
using quarn::PERM_NONE;
using quarn::PERM_SELECT;
using quarn::PERM_UPDATE;
using quarn::Permission_t;
using ::testing::ElementsAre;

// sales: users bob 30006 and carol 30007, role clerks 30008, its dbo
// mapped to alice (its owner); hr: user alice 30009.
class Perms : public Small_catalogue {
 protected:
  // The ids in the trailing comments are handed out in call order, and the tests use them as
  // literals, so a principal added or moved here shifts every later expectation.
  void SetUp() override {
    Small_catalogue::SetUp();
    auto& d = dm();
    ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "sales", "bob", "bob"), nullptr);    // 30006
    ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "sales", "carol", "carol"), nullptr);  // 30007
    ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", "clerks"), nullptr);  // 30008
    ASSERT_EQ(d.Add_sysprincipal_user(Sa_ctx(), "hr", "alice", "alice"), nullptr);  // 30009
    // alice becomes the owner of sales.
    d.dm_SYSPRINCIPALS.palid_map.at(30002)->Pal_login_id = 1001;
    // The map is keyed by login and database together, so a remap means erasing the old key as
    // well as adding the new one. Without the erase, login 1000 would still lead to a user in
    // sales.
    d.dm_map_login_dbid_user.erase({1000, 101});
    d.dm_map_login_dbid_user[{1001, 101}] = 30002;
    // The lines above touched memory only. The table needs the same change, or the comparisons of
    // memory with the store would fail in every test that makes them.
    Raw_db().Exec("UPDATE sysprincipals SET pal_login_id=1001 WHERE pal_palid=30002");
  }

 public:
  // The grant set and the deny set travel in one call, and here the deny set is PERM_NONE. The
  // context can be replaced so that a test can grant as somebody other than sa.
  quarn::Err Grant(Permission_t p, std::vector<std::string> who,
                   const quarn::Context& ctx = Sa_ctx()) {
    return dm().Grant_or_deny_syspermission_for_principals(ctx, Qname("sales", "dbo", "orders"), p,
                                                           PERM_NONE, who);
  }
  // The same catalogue call as Grant with the two sets swapped, so both statements share one path
  // and one set of checks.
  quarn::Err Deny(Permission_t p, std::vector<std::string> who) {
    return dm().Grant_or_deny_syspermission_for_principals(
        Sa_ctx(), Qname("sales", "dbo", "orders"), PERM_NONE, p, who);
  }
  // With all set, the names in who are not looked up: a later test passes a name that does not
  // exist and still expects success.
  quarn::Err Revoke(Permission_t p, std::vector<std::string> who, bool all = false) {
    return dm().Revoke_syspermission_for_principals(Sa_ctx(), Qname("sales", "dbo", "orders"), p,
                                                    who, all);
  }
  // Reads the table itself, not the catalogue's memory. The ordering by object and then principal
  // makes the result comparable with a fixed list, each row being its columns joined by a bar.
  std::vector<std::string> Rows() {
    return Raw_db().Rows("SELECT p_objid, p_palid, p_grant, p_deny FROM syspermissions ORDER BY 1, 2");
  }
};

// The steps build on each other: each starts from the rows the one before left, so they cannot be
// reordered or run alone.
TEST_F(Perms, Grant_deny_and_revoke_arithmetic) {
  struct Step {
    const char* what;
    std::function<quarn::Err(Perms&)> op;
    std::vector<std::string> rows;  // syspermissions afterwards
  };
  const std::string o = std::to_string(ORDERS) + "|30006|";
  // A grant adds its bits to the grant set and takes them out of the deny set, and a deny does the
  // reverse. From 1|0, denying SELECT and UPDATE (1 + 2) gives 0|3, and granting SELECT again
  // gives 1|2. A revoke takes bits from both sets, so revoking UPDATE gives 1|0, and revoking
  // SELECT would give 0|0, which is stored as no row at all.
  const Step steps[] = {
      {"GRANT inserts a row", [](Perms& t) { return t.Grant(PERM_SELECT, {"bob"}); }, {o + "1|0"}},
      {"DENY of the same bit moves it", [](Perms& t) { return t.Deny(PERM_SELECT, {"bob"}); },
       {o + "0|1"}},
      {"GRANT again allows", [](Perms& t) { return t.Grant(PERM_SELECT, {"bob"}); }, {o + "1|0"}},
      {"DENY two bits", [](Perms& t) { return t.Deny(PERM_SELECT | PERM_UPDATE, {"bob"}); },
       {o + "0|3"}},
      {"GRANT one of them back", [](Perms& t) { return t.Grant(PERM_SELECT, {"bob"}); },
       {o + "1|2"}},
      {"REVOKE of a bit held by neither set changes nothing",
       [](Perms& t) { return t.Revoke(PERM_INSERT, {"bob"}); }, {o + "1|2"}},
      {"REVOKE for a principal without entry writes nothing",
       [](Perms& t) { return t.Revoke(PERM_SELECT, {"carol", "dbo"}); }, {o + "1|2"}},
      {"REVOKE of one bit keeps the entry", [](Perms& t) { return t.Revoke(PERM_UPDATE, {"bob"}); },
       {o + "1|0"}},
      {"REVOKE of the last bit removes it", [](Perms& t) { return t.Revoke(PERM_SELECT, {"bob"}); },
       {}},
      {"a name given twice is one entry",
       [](Perms& t) { return t.Grant(PERM_DELETE, {"carol", "clerks", "carol"}); },
       {std::to_string(ORDERS) + "|30007|8|0", std::to_string(ORDERS) + "|30008|8|0"}},
      {"the owner may grant",
       [](Perms& t) { return t.Grant(PERM_INSERT, {"public"}, Ctx_of(1001)); },
       {std::to_string(ORDERS) + "|30003|4|0", std::to_string(ORDERS) + "|30007|8|0",
        std::to_string(ORDERS) + "|30008|8|0"}},
  };
  // A failed operation stops the test, because the later steps depend on its result, while a
  // mismatch in the rows is only recorded.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.op(*this), nullptr);
    EXPECT_EQ(Rows(), s.rows);
    Expect_memory_matches_store();
  }
}

// Three principals keep a bit and one loses its last, so both outcomes of a revoke, an updated row
// and a removed one, occur in a single statement.
TEST_F(Perms, Revoke_from_all_clears_every_principal_of_the_database) {
  ASSERT_EQ(Grant(PERM_SELECT | PERM_DELETE, {"bob", "clerks", "public"}), nullptr);
  ASSERT_EQ(Deny(PERM_UPDATE, {"carol"}), nullptr);
  // A permission of another table stays.
  ASSERT_EQ(dm().Grant_or_deny_syspermission_for_principals(Sa_ctx(), Qname("hr", "dbo", "staff"),
                                                            PERM_SELECT, PERM_NONE, {"alice"}),
            nullptr);
  // SELECT and UPDATE together are 3. Bob, clerks and public hold a grant of 1 + 8 = 9 and keep 8.
  // Carol holds only a deny of 2, which becomes 0, so her row disappears.
  ASSERT_EQ(Revoke(PERM_SELECT | PERM_UPDATE, {"nosuch"}, true), nullptr);
  const std::string o = std::to_string(ORDERS);
  EXPECT_EQ(Rows(), (std::vector<std::string>{o + "|30003|8|0", o + "|30006|8|0", o + "|30008|8|0",
                                              std::to_string(STAFF) + "|30009|1|0"}));
  Expect_memory_matches_store();
}

// Bob's entry is made first so that there is a row which a half-finished statement could alter.
TEST_F(Perms, Refusals_change_nothing) {
  ASSERT_EQ(Grant(PERM_SELECT, {"bob"}), nullptr);
  auto& d = dm();
  // INSERT is a bit bob does not hold yet, so a grant that reached him before the refusal would
  // turn his 1 into 5.
  auto gd = [&d](const quarn::Context& ctx, quarn::Object_qname_t q, std::vector<std::string> who) {
    return d.Grant_or_deny_syspermission_for_principals(ctx, q, PERM_SELECT | PERM_INSERT,
                                                        PERM_NONE, who);
  };
  auto orders = Qname("sales", "dbo", "orders");
  // The cases pin the order of checks: database, schema and table are resolved before the caller's
  // rights. A login without rights that names a missing table is therefore told about the table.
  // In the list with carol, bob and nosuch, the valid names stand first, which shows that names
  // are all resolved before anything is written.
  Expect_refusals({
      {"unknown database", [&] { return gd(Sa_ctx(), Qname("nosuch", "dbo", "orders"), {"bob"}); },
       quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
       "Master db: database name \"nosuch\" does not exist."},
      {"unknown schema", [&] { return gd(Sa_ctx(), Qname("sales", "acct", "orders"), {"bob"}); },
       quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS,
       "Master db: schema name \"sales.acct\" does not exist."},
      {"an unknown table comes before the rights",
       [&] { return gd(Ctx_of(1002), Qname("sales", "dbo", "nosuch"), {"bob"}); },
       quarn::ERROR_MASTER_OBJECT_NAME_NOT_EXISTS,
       "Master db: object name \"sales.dbo.nosuch\" does not exist."},
      {"a plain user may not grant", [&] { return gd(Ctx_of(1002), orders, {"bob"}); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO,
       "Master db: operation only allowed for login \"sa\" or database owner \"dbo\"."},
      {"the owner of another database may not grant",
       [&] { return gd(Ctx_of(1001), Qname("hr", "dbo", "staff"), {"alice"}); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO,
       "Master db: operation only allowed for login \"sa\" or database owner \"dbo\"."},
      {"GRANT to dbo", [&] { return gd(Sa_ctx(), orders, {"carol", "dbo"}); },
       quarn::ERROR_MASTER_PRINCIPAL_GRANT_DENY_TO_DBO_FORBIDDEN,
       "Master db: GRANT or DENY permissions to \"dbo\" is not allowed."},
      {"DENY to dbo",
       [&] {
         // Called directly because gd always passes PERM_NONE as the deny set.
         return d.Grant_or_deny_syspermission_for_principals(Sa_ctx(), orders, PERM_NONE,
                                                             PERM_SELECT, {"dbo"});
       },
       quarn::ERROR_MASTER_PRINCIPAL_GRANT_DENY_TO_DBO_FORBIDDEN,
       "Master db: GRANT or DENY permissions to \"dbo\" is not allowed."},
      {"one missing principal: the others get nothing",
       [&] { return gd(Sa_ctx(), orders, {"carol", "bob", "nosuch"}); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.nosuch\" does not exist."},
      {"a principal of another database",
       [&] { return gd(Sa_ctx(), Qname("hr", "dbo", "staff"), {"bob"}); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"hr.bob\" does not exist."},
      {"REVOKE from a missing principal",
       [&] { return d.Revoke_syspermission_for_principals(Sa_ctx(), orders, PERM_SELECT,
                                                          {"bob", "nosuch"}, false); },
       quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
       "Master db: principal name \"sales.nosuch\" does not exist."},
      {"REVOKE by a plain user",
       [&] { return d.Revoke_syspermission_for_principals(Ctx_of(1002), orders, PERM_SELECT,
                                                          {"bob"}, true); },
       quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO,
       "Master db: operation only allowed for login \"sa\" or database owner \"dbo\"."},
  });
}

// The entries are chosen to force different statements: carol and clerks meet an insert or a
// delete that succeeds, and bob then meets an update that fails.
TEST_F(Perms, A_store_failure_midway_leaves_no_entry_of_the_statement) {
  ASSERT_EQ(Grant(PERM_SELECT | PERM_UPDATE, {"bob"}), nullptr);
  ASSERT_EQ(Grant(PERM_SELECT, {"clerks"}), nullptr);
  const std::string before = Snapshot(dm());
  // carol's entry is inserted (kind 40), then bob's update (kind 41) fails.
  dm().dm_test_fail_execute = [](dict::Stmt_kind_t k) { return k == 41; };
  // A death test runs the statement in a child process, so the parent's memory never sees the
  // change. Bob already has an entry, so his grant goes from 3 to 7 by an update, after carol's
  // insert has been executed.
  EXPECT_DEATH(Grant(PERM_INSERT, {"carol", "bob"}), "injected failure");
  // REVOKE removes clerks' entry (kind 42) and fails on bob's (kind 41).
  EXPECT_DEATH(Revoke(PERM_SELECT, {"clerks", "bob"}), "injected failure");
  // The hook is cleared before the store is loaded again, so that it cannot interfere with what
  // follows.
  dm().dm_test_fail_execute = nullptr;
  // Only a catalogue built anew from the store can show what the dead children left there. The
  // existing one would match the earlier snapshot in any case.
  EXPECT_EQ(Snapshot(Load()), before);
}

// Bob reaches seniors only through clerks, so his SELECT proves that the walk follows roles of
// roles. Carol is in no role and gets only her own bits and those of public.
TEST_F(Perms, Effective_bits_come_from_the_user_its_roles_and_public) {
  auto& d = dm();
  ASSERT_EQ(d.Add_sysprincipal_role(Sa_ctx(), "sales", "seniors"), nullptr);  // 30010
  // After the role come a new name, a member to add and a member to drop, in that order. This call
  // puts bob into clerks, and the next puts clerks into seniors.
  ASSERT_EQ(d.Change_sysprincipal_role(Sa_ctx(), "sales", "clerks", "", "bob", ""), nullptr);
  ASSERT_EQ(d.Change_sysprincipal_role(Sa_ctx(), "sales", "seniors", "", "clerks", ""), nullptr);
  ASSERT_EQ(Grant(PERM_SELECT, {"seniors"}), nullptr);
  ASSERT_EQ(Deny(PERM_DELETE, {"clerks"}), nullptr);
  ASSERT_EQ(Grant(PERM_INSERT, {"public"}), nullptr);
  ASSERT_EQ(Grant(PERM_UPDATE, {"carol"}), nullptr);
  // The lock covers one lookup and is released when the lambda returns. The result is returned by
  // value, so it can be read afterwards without the lock.
  auto bits = [&d](int64_t user) {
    dict::Read_scope lock(d);
    return d.effective_permissions(user, ORDERS);
  };
  dict::Syspermission_t bob = bits(30006);
  EXPECT_EQ(bob.Pm_grant, PERM_SELECT | PERM_INSERT);
  EXPECT_EQ(bob.Pm_deny, PERM_DELETE);
  dict::Syspermission_t carol = bits(30007);
  EXPECT_EQ(carol.Pm_grant, PERM_UPDATE | PERM_INSERT);
  EXPECT_EQ(carol.Pm_deny, PERM_NONE);

  // A cycle brought in behind the catalogue's back (a damaged store) ends
  // the walk instead of hanging it.
  auto& pals = d.dm_SYSPRINCIPALS.palid_map;
  // Clerks is already in seniors, so this link closes the loop 30008, 30010, 30008. It is made in
  // memory only, past the check that ADD MEMBER would apply.
  pals.at(30010)->Pal_member_of.push_back(pals.at(30008).get());
  bob = bits(30006);
  EXPECT_EQ(bob.Pm_grant, PERM_SELECT | PERM_INSERT);
  // Seniors had no membership of its own before, so clearing the list restores the state and
  // removes the loop before the fixture is torn down.
  pals.at(30010)->Pal_member_of.clear();
}

}  // namespace
}  // namespace dict_test
