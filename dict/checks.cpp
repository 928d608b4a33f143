// The checks every batch passes before it runs: the status, mode and access
// of each database it uses, then the table rights of the session's login
// (SELECT, UPDATE, INSERT, DELETE), sa or the dbo for a table that a
// statement of the table's definition or permissions names, and sa or the
// dbo of a database for a listing's wait.  Both read the batch's lock
// registration, under the catalogue lock, and change nothing.  A database
// entry that asks for no right (a SHOW's wait for the tables in the making
// it would list) is not checked: the listing's own rules decide.
//
// A table right is decided bit by bit: sa holds every right; the dbo user of
// the table's database too; any other user needs the bit granted to itself,
// to a role it belongs to (at any depth) or to public, and denied to none
// of them: a DENY from any source wins over every GRANT.
#include <algorithm>

#include "dict/dict.h"
#include "dict/internal.h"
#include "lk/registration.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;
using quarn::Permission_t;

namespace {

constexpr uint16_t ALL_BUT_MODIFY_DATABASE = 0xFFEF;
constexpr uint16_t ALL_BUT_SELECT_AND_MODIFY_DATABASE = 0xFFEE;
constexpr uint16_t TABLE_RIGHTS = 0xF;
// The statements only sa and the dbo may run on a table: its definition
// (CREATE, ALTER, DROP of the table and its indexes) and its permissions.
constexpr uint16_t OWNER_RIGHTS = quarn::PERM_MODIFY_OBJECT | quarn::PERM_MODIFY_PERMISSIONS;

}  // namespace

Err Dictionary_manager::Check_all_databases_status_mode_access(const quarn::Context& ctx,
                                                               const lk::Registration& reg) {
  Read_scope lock(*this);
  for (const auto& e : reg.Reg_dbreslist.items) {
    auto it = dm_SYSDATABASES.name_map.find(e.Db_name);
    if (it == dm_SYSDATABASES.name_map.end()) continue;
    const Sysdatabase& db = *it->second;
    const uint16_t p = static_cast<uint16_t>(e.Permissions_required);
    // An entry that asks for no right only waits: a listing's tables in
    // the making, in databases it may list without entering.
    if (p == 0) continue;
    if (db.Db_status != DB_STATUS_ONLINE && (p & ALL_BUT_MODIFY_DATABASE) != 0)
      return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_DB_STATUS_FAILURE, quarn::ERROR_BATCH_ABORT,
                              db.Db_name, String(db.Db_status));
    if (db.Db_mode == DB_MODE_READ_ONLY && (p & ALL_BUT_SELECT_AND_MODIFY_DATABASE) != 0)
      return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_DB_MODE_FAILURE, quarn::ERROR_BATCH_ABORT,
                              db.Db_name, String(db.Db_mode));
    if (db.Db_access == DB_ACCESS_RESTRICTED_USER && check_is_SA_or_DBO(ctx, db.Db_dbid) != nullptr)
      return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_DB_ACCESS_FAILURE_SA_OR_DBO_ONLY,
                              quarn::ERROR_BATCH_ABORT, db.Db_name, String(db.Db_access));
  }
  return nullptr;
}

Err Dictionary_manager::Check_objects_permissions(const quarn::Context& ctx, const lk::Registration& reg) {
  Read_scope lock(*this);
  auto lit = dm_SYSLOGINS.login_id_map.find(ctx.Ctx_login_id);
  if (lit == dm_SYSLOGINS.login_id_map.end())
    return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS,
                            quarn::ERROR_BATCH_ABORT, ctx.Ctx_login_name_for_info);
  const Syslogin& login = *lit->second;
  if (login.Lg_system_flag == 1) return nullptr;
  for (const auto& e : reg.Reg_objreslist.items) {
    quarn::Object_qname_t q{e.Db_name, e.Schema_name, e.Object_name, e.Object_name};
    // A table entry that asks for no right is a listing's wait for a table
    // in the making; the listings are for sa and the dbo of a database, and
    // a login that is neither holds no such lock while its batch runs.
    if (e.Permissions_required == quarn::PERM_NONE) {
      if (Err refused = check_is_SA_or_any_DBO(ctx)) return refused;
      continue;
    }
    if ((static_cast<uint16_t>(e.Permissions_required) & OWNER_RIGHTS) != 0) {
      // Such a statement of any other login fails when it runs, but its
      // lock on the table is held from the start of the batch: refused
      // here, it cannot keep the table from others through a SLEEP before
      // it.  A table that is not there is the statement's to report.
      auto [db, sch, g, err] =
          database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name);
      if (!err) {
        if (Err refused = check_is_SA_or_DBO(ctx, db->Db_dbid)) return refused;
      }
    }
    const auto r = static_cast<Permission_t>(static_cast<uint16_t>(e.Permissions_required) & TABLE_RIGHTS);
    if (r == quarn::PERM_NONE) continue;
    if (Err err = check_permissions_on_object_for_login(login, q, r)) return err;
  }
  return nullptr;
}

Err Dictionary_manager::Check_databases_status_not_corrupted(std::string_view database_name) {
  Read_scope lock(*this);
  auto it = dm_SYSDATABASES.name_map.find(database_name);
  if (it != dm_SYSDATABASES.name_map.end() && it->second->Db_status == DB_STATUS_CORRUPTED)
    return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_DB_STATUS_FAILURE, quarn::ERROR_BATCH_ABORT,
                            it->second->Db_name, String(it->second->Db_status));
  return nullptr;
}

Err Dictionary_manager::check_permissions_on_object_for_login(const Syslogin& login,
                                                              const quarn::Object_qname_t& q,
                                                              Permission_t required) {
  quarn::Assert(dm_locked);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) return err;
  auto uit = dm_map_login_dbid_user.find({login.Lg_login_id, g->Gdbid});
  if (uit == dm_map_login_dbid_user.end())
    return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_MASTER_PERMISSION_NOT_GRANTED_FOR_MISSING_USER,
                            quarn::ERROR_BATCH_ABORT, login.Lg_name, q.String(), db->Db_name);
  auto pit = dm_SYSPRINCIPALS.palid_map.find(uit->second);
  if (pit == dm_SYSPRINCIPALS.palid_map.end())
    quarn::Panic(quarn::Sprintf("user with palid %d not found", uit->second));
  const Sysprincipal& user = *pit->second;
  if (user.Pal_system_flag == PAL_SYSFLAG_DBO) return nullptr;

  auto [g1, d1] = get_permissions_on_object_for_principal(user, g->Gtblid);
  auto pub = dm_SYSPRINCIPALS.name_map.find({g->Gdbid, "public"});
  if (pub == dm_SYSPRINCIPALS.name_map.end())
    quarn::Panic(quarn::Sprintf("'public' role not found for database %s", db->Db_name));
  auto [g2, d2] = get_permissions_on_object_for_principal(*pub->second, g->Gtblid);

  const Permission_t denied = (d1 | d2) & required;
  if (denied != quarn::PERM_NONE)
    return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_MASTER_PERMISSION_DENIED, quarn::ERROR_BATCH_ABORT,
                            quarn::String_long(denied), q.String(), user.Pal_name);
  const Permission_t missing = required & ~g1 & ~g2;
  if (missing != quarn::PERM_NONE)
    return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_MASTER_PERMISSION_NOT_GRANTED,
                            quarn::ERROR_BATCH_ABORT, quarn::String_long(missing), q.String(), user.Pal_name);
  return nullptr;
}

std::pair<Permission_t, Permission_t> Dictionary_manager::get_permissions_on_object_for_principal(
    const Sysprincipal& p, int64_t objid) {
  // The role operations refuse memberships that would make a cycle; the
  // walk still visits each role once, so a damaged store cannot hang it.
  Permission_t granted = quarn::PERM_NONE, denied = quarn::PERM_NONE;
  std::vector<const Sysprincipal*> stack{&p};
  std::vector<const Sysprincipal*> visited;
  while (!stack.empty()) {
    const Sysprincipal* cur = stack.back();
    stack.pop_back();
    if (std::find(visited.begin(), visited.end(), cur) != visited.end()) continue;
    visited.push_back(cur);
    if (auto it = dm_SYSPERMISSIONS.key_map.find(Perm_key_t{objid, cur->Pal_palid});
        it != dm_SYSPERMISSIONS.key_map.end()) {
      granted |= it->second.Pm_grant;
      denied |= it->second.Pm_deny;
    }
    stack.insert(stack.end(), cur->Pal_member_of.begin(), cur->Pal_member_of.end());
  }
  return {granted, denied};
}

}  // namespace dict
