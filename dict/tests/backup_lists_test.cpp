// The principal and table lists BACKUP archives: their orders, the login
// fields copied into users, and the permissions of each table.
#include <gtest/gtest.h>

#include "dict/backup_lists.h"
#include "dict/tests/fixture.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;

// sales 101 with dbo mapped to alice; users Zoe (for carol) and bob; roles
// writers and Readers, zoe member of both, writers member of Readers;
// tables sales.dbo.Orders and sales.dbo.items with grants; hr 102 with
// its own user and a grant that must not leak into sales.
class Backup_lists : public Instance {
 protected:
  // As the lists are built from the loaded maps, the rows are written while no manager exists and
  // Load() then reads them. Ids and insertion order are chosen to differ from the expected sort
  // orders.
  void SetUp() override {
    Instance::SetUp();
    Dictionary_manager& dm = Installed();
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "hr"), nullptr);
    dm_.reset();
    Raw_db raw;
    // The hash is a readable marker made from the login name. Nobody logs in here; the test only
    // checks that the field is copied from the right login.
    auto login = [&](int64_t id, const char* name, int disabled) {
      raw.Exec(quarn::Sprintf("INSERT INTO syslogins VALUES(%d, '%s', 'HASH-%s', 'sales', 'fr-fr', %d, "
                              "'2021-05-06 07:08:09', 0);",
                              id, name, name, static_cast<int64_t>(disabled)));
    };
    login(1001, "alice", 0);
    login(1002, "bob", 1);
    login(1003, "carol", 0);
    // Writes three rows for a table: its definition, its single rowid column and its base entry.
    // One id serves for both the definition and the base entry.
    auto table = [&](int64_t id, int64_t dbid, const char* name) {
      raw.Exec(quarn::Sprintf(
          "INSERT INTO sysgtabledefs VALUES(%d, %d, 0, '%s', '%s', 0, 0, '2020-01-01 00:00:00');"
          "INSERT INTO syscoldefs VALUES(%d, 0, 'rowid', 'rowid', 19, 0, 0, 0, 0, NULL, 1, 1, NULL, NULL);"
          "INSERT INTO systabledefs VALUES(%d, %d, 0, %d, 'sysidx$0', 'sysidx$0', 'BASE', 'IDX', NULL, '0', "
          "NULL, 1, 'TD_STATUS_VALID');",
          id, dbid, name, name, id, id, dbid, id));
    };
    // orders has the lower id and is written first, yet items must come first in the result, so
    // sorting by id would be noticed.
    table(7000004, 101, "orders");
    table(7000005, 101, "items");
    table(7000010, 102, "staff");
    raw.Exec(
        "UPDATE sysprincipals SET pal_login_id=1001 WHERE pal_palid=30002;"
        "INSERT INTO sysprincipals VALUES(30010, 101, 'zoe', 0, '2021-05-06 07:08:09', 'dbo', 1003, 0);"
        "INSERT INTO sysprincipals VALUES(30011, 101, 'readers', 1, '2021-05-06 07:08:09', '', NULL, 0);"
        "INSERT INTO sysprincipals VALUES(30013, 101, 'writers', 1, '2021-05-06 07:08:09', '', NULL, 0);"
        "INSERT INTO sysprincipals VALUES(30014, 101, 'bob', 0, '2021-05-06 07:08:09', 'dbo', 1002, 0);"
        "INSERT INTO sysprincipals VALUES(30012, 102, 'bob', 0, '2021-05-06 07:08:09', 'dbo', 1002, 0);"
        "INSERT INTO sysrolemembers VALUES(30010, 30013);"
        "INSERT INTO sysrolemembers VALUES(30010, 30011);"
        "INSERT INTO sysrolemembers VALUES(30013, 30011);"
        "INSERT INTO syspermissions VALUES(7000004, 30011, 1, 8);"
        "INSERT INTO syspermissions VALUES(7000004, 30010, 6, 0);"
        "INSERT INTO syspermissions VALUES(7000010, 30012, 1, 0);");
    Load();
  }
  Dictionary_manager& dm() { return *dm_; }
};

TEST_F(Backup_lists, Orders_and_contents) {
  auto [pals, tables, err] =
      dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(dm(), Sa_ctx(), "sales", "en_ci_ai");
  ASSERT_EQ(err, nullptr);
  std::string order;
  // Flattens names and memberships into one string, so that a single comparison covers the order
  // of the principals and of each membership list.
  for (auto& p : pals) {
    order += p.Pal_name + "(";
    for (auto& r : p.Pal_member_of) order += r + ",";
    order += ") ";
  }
  // Roles precede users, so each role named in brackets has already appeared: readers before
  // writers, and both before zoe. zoe's own list is sorted too, although her membership of writers
  // was inserted first.
  EXPECT_EQ(order, "public() readers() writers(readers,) dbo() bob() zoe(readers,writers,) ");
  // The position follows from the order above: three roles, then dbo at 3 and bob at 4.
  const auto& bob = pals[4];
  EXPECT_EQ(bob.Lg_name, "bob");
  EXPECT_EQ(bob.Lg_password_hash, "HASH-bob");
  EXPECT_EQ(bob.Lg_default_database, "sales");
  EXPECT_EQ(bob.Lg_default_language, "fr-fr");
  EXPECT_TRUE(bob.Lg_disabled_flag);
  // dbo carries the fields of the login mapped to it, here alice, and not those of sa.
  EXPECT_EQ(pals[3].Lg_name, "alice");
  EXPECT_EQ(pals[0].Lg_name, "");  // a role has no login fields

  // The table staff belongs to hr and must not show up, nor may the grant on it.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Gt_gtabledef->Gtable_name, "items");
  EXPECT_TRUE(tables[0].Gt_permissions.empty());
  EXPECT_EQ(tables[1].Gt_gtabledef->Gtable_name, "orders");
  // Permissions are ordered by principal name: readers has id 30011 and zoe 30010, so ordering by
  // id would turn them round.
  ASSERT_EQ(tables[1].Gt_permissions.size(), 2u);
  EXPECT_EQ(tables[1].Gt_permissions[0].Pm_principal, "readers");
  EXPECT_EQ(tables[1].Gt_permissions[0].Pm_grant, 1);
  EXPECT_EQ(tables[1].Gt_permissions[0].Pm_deny, 8);
  EXPECT_EQ(tables[1].Gt_permissions[1].Pm_principal, "zoe");
  EXPECT_EQ(tables[1].Gt_permissions[1].Pm_grant, 6);
}

TEST_F(Backup_lists, Refusals) {
  auto [p1, t1, missing] =
      dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(dm(), Sa_ctx(), "nosuch", "en_ci_ai");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Message_id, quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS);
  EXPECT_TRUE(p1.empty() && t1.empty());
  // carol owns no database.
  auto [p2, t2, refused] =
      dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(dm(), Ctx_of(1003), "sales", "en_ci_ai");
  // carol is the user zoe in sales and even holds a grant on orders, but neither gives the right
  // to list for a backup.
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Message_id, 1449);
  // alice owns sales.
  auto [p3, t3, ok] =
      dict::Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(dm(), Ctx_of(1001), "hr", "en_ci_ai");
  // Owning any database is enough: alice is dbo of sales and may still list hr, whose one table is
  // counted next.
  EXPECT_EQ(ok, nullptr);
  EXPECT_EQ(t3.size(), 1u);
}

}  // namespace
}  // namespace dict_test
