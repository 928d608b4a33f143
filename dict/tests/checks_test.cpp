// The per-batch checks: database status, mode and access, then table rights.
#include <gtest/gtest.h>

#include <functional>

#include "dict/tests/fake_wcache.h"
#include "dict/tests/fixture.h"
#include "lk/registration.h"

namespace dict_test {
namespace {

using dict::Dictionary_manager;
using quarn::Err;
using quarn::Permission_t;

// Sets up one login for each way of holding or lacking a right, then runs the batch checks against
// lock registrations built by hand. The rights are made through the manager's own calls, so its
// maps are already current when a test starts.
class Checks : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    Install_fake_wcache_ops();
    Dictionary_manager& dm = Installed();
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "sales"), nullptr);
    ASSERT_EQ(dm.Add_sysdatabase(Sa_ctx(), "other"), nullptr);
    // Creating the two tables uses a context that carries a fake wcache; the other calls make do
    // with Sa_ctx().
    quarn::Context ddl;
    ddl.Ctx_login_id = dict::SA_LOGIN_ID;
    ddl.Ctx_wcache = std::make_shared<Fake_wcache>();
    ASSERT_EQ(dm.Add_systable(ddl, "sales", "dbo", New_table("t")), nullptr);
    ASSERT_EQ(dm.Add_systable(ddl, "other", "dbo", New_table("o")), nullptr);
    for (const char* name : {"owner", "granted", "denied", "nouser", "public_only"}) {
      dict::Login_params lp;
      lp.Lgp_name = name;
      lp.Lgp_password_hash = "h";
      lp.Lgp_default_database = "trashdb";
      lp.Lgp_default_language = "en-us";
      ASSERT_EQ(dm.Add_syslogin(Sa_ctx(), name, lp), nullptr);
      // The manager assigns the login ids, so they are read back here for Login() to use.
      login_[name] = dm.dm_SYSLOGINS.name_map.at(name)->Lg_login_id;
    }
    // owner gets no user of its own in sales; from here on it is the login behind dbo.
    ASSERT_EQ(dm.Change_authorization(Sa_ctx(), "sales", "owner"), nullptr);
    // User names differ from login names on purpose. The expected texts then show which one a
    // message uses: the login when there is no user, the user when a right is missing.
    ASSERT_EQ(dm.Add_sysprincipal_user(Sa_ctx(), "sales", "g", "granted"), nullptr);
    ASSERT_EQ(dm.Add_sysprincipal_user(Sa_ctx(), "sales", "d", "denied"), nullptr);
    ASSERT_EQ(dm.Add_sysprincipal_user(Sa_ctx(), "sales", "p", "public_only"), nullptr);
    ASSERT_EQ(dm.Add_sysprincipal_role(Sa_ctx(), "sales", "clerks"), nullptr);
    ASSERT_EQ(dm.Add_sysprincipal_role(Sa_ctx(), "sales", "seniors"), nullptr);
    // d belongs to seniors through clerks.
    ASSERT_EQ(dm.Change_sysprincipal_role(Sa_ctx(), "sales", "clerks", "", "d", ""), nullptr);
    // Here a role joins a role, giving the chain d, clerks, seniors. The deny set on seniors below
    // has to travel down it to reach d.
    ASSERT_EQ(dm.Change_sysprincipal_role(Sa_ctx(), "sales", "seniors", "", "clerks", ""), nullptr);
    const quarn::Object_qname_t t{"sales", "dbo", "t", "t"};
    // The first mask is what is granted and the second what is denied.
    auto grant = [&](Permission_t g, Permission_t d, const char* who) {
      ASSERT_EQ(dm.Grant_or_deny_syspermission_for_principals(Sa_ctx(), t, g, d, {who}), nullptr);
    };
    grant(quarn::PERM_SELECT | quarn::PERM_INSERT, quarn::PERM_NONE, "g");
    grant(quarn::PERM_SELECT | quarn::PERM_UPDATE, quarn::PERM_NONE, "d");
    grant(quarn::PERM_NONE, quarn::PERM_SELECT, "seniors");  // denied two roles up
    // public reaches the users of sales without any membership being set up. The login nouser has
    // no user there, so it gets nothing from this grant.
    grant(quarn::PERM_DELETE, quarn::PERM_NONE, "public");
  }

  // Makes a login's context on first use and keeps it, so the returned reference stays valid for
  // the whole test. The id is kept too, which lets a context outlive its login, as for a session
  // whose login is dropped. sa is not in login_ and is handled apart.
  quarn::Context& Login(const std::string& name) {
    auto& c = contexts_[name];
    if (!c) {
      c = std::make_unique<quarn::Context>();
      c->Ctx_login_id = name == "sa" ? dict::SA_LOGIN_ID : login_.at(name);
      c->Ctx_login_name_for_info = name;
    }
    return *c;
  }
  // Registers the objects in the order given, which decides the error reported when several would
  // fail.
  static std::unique_ptr<lk::Registration> Reg(
      std::initializer_list<std::tuple<const char*, const char*, Permission_t>> objects) {
    auto r = std::make_unique<lk::Registration>(0);
    for (const auto& [db, obj, perm] : objects) r->Register_object(db, "dbo", obj, lk::LOCK_SHARED, perm);
    return r;
  }
  // Success becomes an empty string, so passing and failing rows can be compared in the same way.
  static std::string Text(const Err& e) { return e ? e->Error_short() : ""; }

  std::map<std::string, int64_t> login_;
  std::map<std::string, std::unique_ptr<quarn::Context>> contexts_;
};

// Each row registers one table with a mask of needed rights and expects the exact message. A right
// held from several sources adds up: granted has SELECT and INSERT directly and DELETE through
// public. When some of the needed rights are missing, only those are named, so SELECT with UPDATE
// reports just UPDATE.
TEST_F(Checks, Table_permission_matrix) {
  Dictionary_manager& dm = *dm_;
  const Permission_t S = quarn::PERM_SELECT, U = quarn::PERM_UPDATE, I = quarn::PERM_INSERT, D = quarn::PERM_DELETE;
  const std::string ONLY_SA_OR_DBO = "Master db: operation only allowed for login \"sa\" or database owner \"dbo\".";
  const std::string ONLY_SA_OR_ANY_DBO =
      "Master db: operation only allowed for login \"sa\" or owner \"dbo\" of any database.";
  struct Case {
    const char* login;
    const char* db;
    const char* table;
    // A mask of rights. PERM_NONE is a case of its own and stands for a listing that merely waits;
    // it does not mean that no check is made.
    Permission_t need;
    std::string text;  // "" passes
  } cases[] = {
      // sa and the dbo (through ALTER AUTHORIZATION) hold everything.
      {"sa", "sales", "t", S | U | I | D, ""},
      {"sa", "other", "o", S | U | I | D, ""},
      {"owner", "sales", "t", S | U | I | D, ""},
      {"owner", "other", "o", S, "Login \"owner\" cannot access \"other.dbo.o\", because it has no user in database \"other\"."},
      // Granted directly, or to public.
      {"granted", "sales", "t", S | I, ""},
      {"granted", "sales", "t", D, ""},
      {"granted", "sales", "t", S | U, "Permission(s) UPDATE not granted on \"sales.dbo.t\" to \"g\", nor to any role it is a member of."},
      // Granted to the user, denied to a role it reaches: the deny wins and
      // is reported before what is missing.
      {"denied", "sales", "t", S, "Permission(s) SELECT denied on \"sales.dbo.t\" to \"d\", or to any role it is a member of."},
      {"denied", "sales", "t", U | I | S, "Permission(s) SELECT denied on \"sales.dbo.t\" to \"d\", or to any role it is a member of."},
      {"denied", "sales", "t", U, ""},
      {"denied", "sales", "t", U | I, "Permission(s) INSERT not granted on \"sales.dbo.t\" to \"d\", nor to any role it is a member of."},
      {"public_only", "sales", "t", D, ""},
      {"public_only", "sales", "t", S, "Permission(s) SELECT not granted on \"sales.dbo.t\" to \"p\", nor to any role it is a member of."},
      // No user: refused even for what public holds.
      {"nouser", "sales", "t", D, "Login \"nouser\" cannot access \"sales.dbo.t\", because it has no user in database \"sales\"."},
      // A table's definition and permissions are for sa and the dbo: any
      // other login is refused before its batch runs (it would hold the
      // table's lock until the statement refused it); a table that is not
      // there is left to the statement.
      {"nouser", "sales", "t", quarn::PERM_MODIFY_OBJECT, ONLY_SA_OR_DBO},
      {"granted", "sales", "t", quarn::PERM_MODIFY_PERMISSIONS, ONLY_SA_OR_DBO},
      {"granted", "sales", "t", S | quarn::PERM_MODIFY_PERMISSIONS, ONLY_SA_OR_DBO},
      {"owner", "sales", "t", quarn::PERM_MODIFY_OBJECT | quarn::PERM_MODIFY_PERMISSIONS, ""},
      {"granted", "sales", "nosuch", quarn::PERM_MODIFY_OBJECT, ""},
      // A listing's wait (no right) is for sa and the dbo of any database.
      {"granted", "sales", "t", quarn::PERM_NONE, ONLY_SA_OR_ANY_DBO},
      {"nouser", "sales", "t", quarn::PERM_NONE, ONLY_SA_OR_ANY_DBO},
      {"owner", "other", "o", quarn::PERM_NONE, ""},
      // Names are checked as the catalogue sees them.
      {"granted", "sales", "nosuch", S, "Master db: object name \"sales.dbo.nosuch\" does not exist."},
  };
  for (const auto& c : cases) {
    auto reg = Reg({{c.db, c.table, c.need}});
    EXPECT_EQ(Text(dm.Check_objects_permissions(Login(c.login), *reg)), c.text)
        << c.login << " on " << c.db << "." << c.table << " needs " << quarn::String_long(c.need);
  }

  // The first failing table in registration order wins.
  auto reg = Reg({{"sales", "t", S}, {"other", "o", S}});
  // The first table passes, as g holds SELECT on it. The check goes on to the second one and stops
  // there for lack of a user.
  EXPECT_EQ(Text(dm.Check_objects_permissions(Login("granted"), *reg)),
            "Login \"granted\" cannot access \"other.dbo.o\", because it has no user in database \"other\".");
  Err e = dm.Check_objects_permissions(Login("denied"), *reg);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message_id, quarn::ERROR_MASTER_PERMISSION_DENIED);
  // Refusals over rights carry the permission category, which sets them apart from dictionary
  // errors.
  EXPECT_EQ(e->Category_id, quarn::ERROR_PERMISSION);

  // A login dropped while connected: 1417, even for a batch naming no table.
  ASSERT_EQ(dm.Remove_sysprincipal_user(Sa_ctx(), "sales", "p"), nullptr);
  // The user is removed first and then its login. The context made earlier for public_only still
  // holds the old id.
  ASSERT_EQ(dm.Remove_syslogin(Sa_ctx(), "public_only"), nullptr);
  // With no object to look at, the error can come only from the check of the login itself.
  lk::Registration empty(0);
  EXPECT_EQ(Text(dm.Check_objects_permissions(Login("public_only"), empty)),
            "Master db: login name \"public_only\" does not exist.");
}

// The rows form a sequence and must not be reordered: a row with an empty arrange step runs in the
// state that the rows before it left behind.
TEST_F(Checks, Database_status_mode_and_access) {
  Dictionary_manager& dm = *dm_;
  const Permission_t S = quarn::PERM_SELECT, I = quarn::PERM_INSERT, MD = quarn::PERM_MODIFY_DATABASE,
                     MO = quarn::PERM_MODIFY_OBJECT;
  auto db_reg = [](const char* db, Permission_t p) {
    auto r = std::make_unique<lk::Registration>(0);
    r->Register_db(db, lk::LOCK_SHARED, p);
    return r;
  };
  // An empty string leaves that property as it is. After the database is set online and read_only,
  // the next call changes only mode and access, and the rows after it depend on the status still
  // being online.
  auto set = [&](const char* status, const char* mode, const char* access) {
    dict::Database_params p{"", status, mode, access};
    ASSERT_EQ(dm.Change_sysdatabase(Sa_ctx(), "sales", p), nullptr);
  };
  struct Case {
    // Runs just before the check and changes sales for this row and those that follow.
    std::function<void()> arrange;
    const char* login;
    // What is needed decides which states matter. An offline database refuses even sa a SELECT but
    // lets MODIFY_DATABASE through, without which it could not be brought online again. Read-only
    // mode refuses INSERT and MODIFY_OBJECT, yet passes SELECT with MODIFY_DATABASE. That granted
    // gets through there shows that this check looks at the state of the database and not at who
    // may alter it.
    Permission_t need;
    std::string text;
  } cases[] = {
      {[] {}, "granted", S | I, ""},
      {[&] { set("offline", "", ""); }, "sa", S, "Access impossible: status for database \"sales\" is OFFLINE."},
      {[] {}, "sa", MD, ""},
      {[] {}, "sa", quarn::PERM_NONE, ""},
      {[&] { set("online", "read_only", ""); }, "sa", I, "Access denied: mode for database \"sales\" is READ_ONLY."},
      {[] {}, "sa", MO, "Access denied: mode for database \"sales\" is READ_ONLY."},
      {[] {}, "granted", S | MD, ""},
      {[&] { set("", "read_write", "restricted_user"); }, "granted", S,
       "Access denied: only 'sa' or user 'dbo' can access database \"sales\" in RESTRICTED_USER mode."},
      {[] {}, "granted", quarn::PERM_NONE, ""},  // a listing's wait for a table in the making
      {[] {}, "owner", S | I, ""},
      {[] {}, "sa", S | I, ""},
      {[&] { set("corrupted", "", "multi_user"); }, "owner", S,
       "Access impossible: status for database \"sales\" is CORRUPTED."},
  };
  for (const auto& c : cases) {
    c.arrange();
    // The registration names the database alone, with no table, so table rights play no part in
    // the result.
    auto reg = db_reg("sales", c.need);
    Err e = dm.Check_all_databases_status_mode_access(Login(c.login), *reg);
    EXPECT_EQ(Text(e), c.text) << c.login << " needs " << quarn::String_long(c.need);
    // Status, mode and access refusals share the permission category.
    if (e) { EXPECT_EQ(e->Category_id, quarn::ERROR_PERMISSION); }
  }
  // An unknown database passes (name errors come later); BACKUP refuses
  // only a corrupted one.
  EXPECT_EQ(Text(dm.Check_all_databases_status_mode_access(Login("sa"), *db_reg("nodb", S))), "");
  // Relies on the last row of the table having left sales corrupted.
  EXPECT_EQ(Text(dm.Check_databases_status_not_corrupted("sales")),
            "Access impossible: status for database \"sales\" is CORRUPTED.");
  // Offline would stop a SELECT in the check above, but passes this one, which refuses only the
  // corrupted status.
  ASSERT_EQ(dm.Change_database_status(Sa_ctx(), "sales", dict::DB_STATUS_OFFLINE), nullptr);
  EXPECT_EQ(Text(dm.Check_databases_status_not_corrupted("sales")), "");
  EXPECT_EQ(Text(dm.Check_databases_status_not_corrupted("nodb")), "");
  // trashdb is read-only from installation: reads pass, writes do not.
  EXPECT_EQ(Text(dm.Check_all_databases_status_mode_access(Login("sa"), *db_reg("trashdb", S))), "");
  // sa is not exempt from read-only mode. Only the fact of a refusal is tested here, since the
  // wording was checked in the table.
  EXPECT_NE(Text(dm.Check_all_databases_status_mode_access(Login("sa"), *db_reg("trashdb", I))), "");
}

}  // namespace
}  // namespace dict_test
