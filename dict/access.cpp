// Authentication, the sa / database-owner checks and the internal lookups
// by name and id that every other catalogue operation uses.
#include "dict/dict.h"
#include "dict/internal.h"
#include "hashing/hashing.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace dict {

using quarn::Err;
using quarn::New_Error;

namespace {

// Decides who may act and resolves names and ids through the catalogue's in-memory maps.
// Dictionary_manager methods with a capital initial take the read lock themselves and hand out
// copies, while those in lower case expect the caller to hold it. An unknown name comes back as an
// Err that aborts the batch; an id that the catalogue itself should be able to resolve ends in
// Fatal. Most checks start from the login id in the context.
Err Dict_error(quarn::Category_at cat, quarn::Message_id_t id) {
  return New_Error(cat, id, quarn::ERROR_BATCH_ABORT);
}

// A login name inside the quotes of a message text, escaped as %q
// escapes it: a name sent by a client reaches the server's log with these
// texts, and a line break in it must not start a line of its own.
std::string escaped_name(std::string_view name) {
  // Quote_text puts one quote at each end, so a result of 4 characters yields the 2 in the middle.
  // The subtraction needs those two quotes to be there even for an empty name.
  const std::string q = quarn::Quote_text(name);
  return q.substr(1, q.size() - 2);
}

}  // namespace

// Looks up the login, verifies the password, then tests the disabled flag. Each failure returns an
// empty Login_info, so the caller has to look at the Err first.
std::pair<Login_info, Err> Dictionary_manager::Authenticate_login(std::string_view login_name,
                                                                  std::string_view password) {
  // The name map is searched with the lower-case form, which makes login names independent of
  // case.
  const std::string name = Lower(login_name);
  // What the check needs is copied under the lock; the hash is verified
  // after it is released, so a slow hash never holds up the catalogue.
  Login_info info;
  std::string hash;
  bool disabled = false;
  {
    // The lock lives only as long as this block; lg belongs to the catalogue and is not used after
    // it.
    Read_scope lock(*this);
    auto [lg, err] = get_login(name);
    if (err) return {{}, err};
    hash = lg->Lg_password_hash;
    disabled = lg->Lg_disabled_flag;
    info.name = lg->Lg_name;
    info.login_id = lg->Lg_login_id;
    info.default_language = lg->Lg_default_language;
    info.default_database = lg->Lg_default_database;
  }
  if (!hashing::Compare_hash_and_password(hash, password))
    return {{}, Dict_error(quarn::ERROR_DICT, quarn::ERROR_MASTER_LOGIN_AUTHENTICATION_FAILED)};
  // Tested after the password, so a wrong password gives the same answer for a disabled login as
  // for an active one.
  if (disabled)
    return {{}, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_LOGIN_DISABLED,
                          quarn::ERROR_BATCH_ABORT, escaped_name(info.name))};
  return {info, nullptr};
}

Err Dictionary_manager::Check_is_SA(const quarn::Context& ctx) {
  Read_scope lock(*this);
  return check_is_SA(ctx);
}

Err Dictionary_manager::Check_SA(const quarn::Context& ctx) {
  Read_scope lock(*this);
  return check_is_SA(ctx);
}

// Tests for sa before it resolves the database name. An sa therefore passes even if that database
// does not exist, while another known login gets the unknown-database error.
Err Dictionary_manager::Check_is_SA_or_DBO(const quarn::Context& ctx,
                                           std::string_view database_name) {
  Read_scope lock(*this);
  auto lg = dm_SYSLOGINS.login_id_map.find(ctx.Ctx_login_id);
  // A login id that is no longer in the catalogue is refused before the database name is looked
  // at.
  if (lg == dm_SYSLOGINS.login_id_map.end())
    return Dict_error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO);
  if (lg->second->Lg_system_flag == 1) return nullptr;
  auto [db, err] = get_database(database_name);
  if (err) return err;
  // The inner check repeats the login lookup under the same lock, so both see the same state of
  // the catalogue.
  return check_is_SA_or_DBO(ctx, db->Db_dbid);
}

// A login that is missing from the map gets the same refusal as one without the flag; it is not
// treated as a broken catalogue.
Err Dictionary_manager::check_is_SA(const quarn::Context& ctx) {
  quarn::Assert(dm_locked);
  auto lg = dm_SYSLOGINS.login_id_map.find(ctx.Ctx_login_id);
  if (lg != dm_SYSLOGINS.login_id_map.end() && lg->second->Lg_system_flag == 1) return nullptr;
  return Dict_error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA);
}

namespace {

// Whether the login's user in the database is that database's dbo; a user
// entry without its principal means the catalogue contradicts itself.
bool Is_dbo_of(Dictionary_manager& dm, int64_t login_id, int64_t dbid) {
  // The key joins login and database, so a login has at most one user entry per database. Having
  // none simply means it is not the dbo there.
  auto u = dm.dm_map_login_dbid_user.find(Map_login_dbid_key{login_id, dbid});
  if (u == dm.dm_map_login_dbid_user.end()) return false;
  auto p = dm.dm_SYSPRINCIPALS.palid_map.find(u->second);
  if (p == dm.dm_SYSPRINCIPALS.palid_map.end())
    Fatal(quarn::Sprintf("user with palid %d not found", u->second));
  return p->second->Pal_system_flag == PAL_SYSFLAG_DBO;
}

}  // namespace

// The sa flag is tested first and short-circuits the dbo lookup, which needs two further map
// searches.
Err Dictionary_manager::check_is_SA_or_DBO(const quarn::Context& ctx, int64_t dbid) {
  quarn::Assert(dm_locked);
  auto lg = dm_SYSLOGINS.login_id_map.find(ctx.Ctx_login_id);
  if (lg != dm_SYSLOGINS.login_id_map.end() &&
      (lg->second->Lg_system_flag == 1 || Is_dbo_of(*this, ctx.Ctx_login_id, dbid)))
    return nullptr;
  return Dict_error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_DBO);
}

Err Dictionary_manager::check_is_SA_or_any_DBO(const quarn::Context& ctx) {
  quarn::Assert(dm_locked);
  auto lg = dm_SYSLOGINS.login_id_map.find(ctx.Ctx_login_id);
  if (lg != dm_SYSLOGINS.login_id_map.end()) {
    if (lg->second->Lg_system_flag == 1) return nullptr;
    // Tries each database in turn and stops at the first one where the login is dbo, so a refusal
    // costs a pass over all of them.
    for (const auto& [dbid, db] : dm_SYSDATABASES.dbid_map)
      if (Is_dbo_of(*this, ctx.Ctx_login_id, dbid)) return nullptr;
  }
  return Dict_error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_ALLOWED_ONLY_TO_SA_OR_ANY_DBO);
}

// ---- Lookups ----

std::pair<Syslogin_ref, Err> Dictionary_manager::get_login(std::string_view login_name) {
  quarn::Assert(dm_locked);
  auto it = dm_SYSLOGINS.name_map.find(login_name);
  if (it == dm_SYSLOGINS.name_map.end())
    return {nullptr, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_LOGIN_NAME_NOT_EXISTS,
                               quarn::ERROR_BATCH_ABORT, escaped_name(login_name))};
  return {it->second, nullptr};
}

// Like get_login, this does not change the case of the name it is given.
std::pair<Sysdatabase_ref, Err> Dictionary_manager::get_database(std::string_view database_name) {
  quarn::Assert(dm_locked);
  auto it = dm_SYSDATABASES.name_map.find(database_name);
  if (it == dm_SYSDATABASES.name_map.end())
    return {nullptr, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS,
                               quarn::ERROR_BATCH_ABORT, std::string(database_name))};
  return {it->second, nullptr};
}

// Resolves the database first, as the schema key needs its dbid. The lock assertion is the one in
// get_database.
std::tuple<Sysdatabase_ref, Sysschema_ref, Err> Dictionary_manager::get_schema(
    std::string_view database_name, std::string_view schema_name) {
  auto [db, err] = get_database(database_name);
  if (err) return {nullptr, nullptr, err};
  // With the dbid in the key, schemas of the same name in two databases stay apart.
  auto it = dm_SYSSCHEMAS.name_map.find(Sysschema_namekey_t{db->Db_dbid, std::string(schema_name)});
  if (it == dm_SYSSCHEMAS.name_map.end())
    return {nullptr, nullptr,
            New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS,
                      quarn::ERROR_BATCH_ABORT, db->Db_name, std::string(schema_name))};
  return {db, it->second, nullptr};
}

// Resolves database, schema and object in that order, and the first level that fails determines
// the error. On failure all three references are null.
std::tuple<Sysdatabase_ref, Sysschema_ref, quarn::GTabledef_ref, Err>
Dictionary_manager::database_schema_gtabledef_from_qname(std::string_view database_name,
                                                         std::string_view schema_name,
                                                         std::string_view object_name,
                                                         std::string_view /*original*/) {
  auto [db, sch, err] = get_schema(database_name, schema_name);
  if (err) return {nullptr, nullptr, nullptr, err};
  auto it = dm_SYSTABLES.name_map.find(
      Systable_namekey_t{db->Db_dbid, sch->Sch_schid, std::string(object_name)});
  if (it == dm_SYSTABLES.name_map.end())
    return {nullptr, nullptr, nullptr,
            New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OBJECT_NAME_NOT_EXISTS,
                      quarn::ERROR_BATCH_ABORT, std::string(database_name),
                      std::string(schema_name), std::string(object_name))};
  return {db, sch, it->second, nullptr};
}

// Reduces the resolved references to their ids. On failure the ids are 0, and the Err is what
// tells the caller so.
std::tuple<int64_t, int64_t, int64_t, Err> Dictionary_manager::dbid_schid_gtblid_from_gtabledef_qname(
    std::string_view database_name, std::string_view schema_name, std::string_view object_name,
    std::string_view object_name_original) {
  auto [db, sch, g, err] = database_schema_gtabledef_from_qname(database_name, schema_name,
                                                                object_name, object_name_original);
  if (err) return {0, 0, 0, err};
  return {db->Db_dbid, sch->Sch_schid, g->Gtblid, nullptr};
}

// Goes from user name to principal to login. An unknown user is an ordinary error, but an unknown
// dbid is fatal, so the caller must pass one it has already resolved.
std::pair<Syslogin_ref, Err> Dictionary_manager::get_login_from_user_name(
    int64_t dbid, std::string_view user_name) {
  quarn::Assert(dm_locked);
  auto db = dm_SYSDATABASES.dbid_map.find(dbid);
  if (db == dm_SYSDATABASES.dbid_map.end())
    Fatal(quarn::Sprintf("database with dbid %d not found", dbid));
  auto p = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, std::string(user_name)});
  if (p == dm_SYSPRINCIPALS.name_map.end())
    return {nullptr, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
                               quarn::ERROR_BATCH_ABORT, db->second->Db_name, std::string(user_name))};
  // Roles have to be turned away before Pal_login_id is read, because the lookup below ends the
  // process when it finds no login for it.
  if (p->second->Pal_type == PAL_TYPE_ROLE)
    return {nullptr, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE,
                               quarn::ERROR_BATCH_ABORT, db->second->Db_name, std::string(user_name))};
  auto lg = dm_SYSLOGINS.login_id_map.find(p->second->Pal_login_id);
  // A user principal whose login is gone means that the catalogue contradicts itself, which is why
  // this is not returned as an error.
  if (lg == dm_SYSLOGINS.login_id_map.end())
    Fatal(quarn::Sprintf("login with login_id %d not found", p->second->Pal_login_id));
  return {lg->second, nullptr};
}

// Scans all principals, since the map is keyed by palid, and returns the database name and user
// name of the first match. Roles are skipped. The bool tells whether anything was found.
std::tuple<std::string, std::string, bool> Dictionary_manager::login_id_exists_in_sysprincipals(
    int64_t login_id) {
  quarn::Assert(dm_locked);
  for (const auto& [palid, p] : dm_SYSPRINCIPALS.palid_map)
    if (p->Pal_type != PAL_TYPE_ROLE && p->Pal_login_id == login_id)
      return {database_name(p->Pal_dbid), p->Pal_name, true};
  return {"", "", false};
}

// The same scan limited to one database, so a user of this login in another database does not
// count.
std::tuple<std::string, std::string, bool> Dictionary_manager::login_id_exists_in_database(
    int64_t dbid, int64_t login_id) {
  quarn::Assert(dm_locked);
  for (const auto& [palid, p] : dm_SYSPRINCIPALS.palid_map)
    if (p->Pal_type != PAL_TYPE_ROLE && p->Pal_dbid == dbid && p->Pal_login_id == login_id)
      return {database_name(p->Pal_dbid), p->Pal_name, true};
  return {"", "", false};
}

// Turns an id held by the catalogue back into a name. The id must exist; callers with an
// unverified id need a lookup that can fail softly.
std::string Dictionary_manager::database_name(int64_t dbid) {
  quarn::Assert(dm_locked);
  auto it = dm_SYSDATABASES.dbid_map.find(dbid);
  if (it == dm_SYSDATABASES.dbid_map.end()) Fatal(quarn::Sprintf("database dbid %d not found", dbid));
  return it->second->Db_name;
}

std::string Dictionary_manager::schema_name(int64_t dbid, int64_t schid) {
  quarn::Assert(dm_locked);
  // The schema map is keyed by dbid and schid together, so a schid must be passed with the
  // database it belongs to.
  auto it = dm_SYSSCHEMAS.schid_map.find(Sysschema_schidkey_t{dbid, schid});
  if (it == dm_SYSSCHEMAS.schid_map.end())
    Fatal(quarn::Sprintf("schema dbid %d schid %d not found", dbid, schid));
  return it->second->Sch_name;
}

// Both names are read under the one lock the caller holds, so they belong to the same state of the
// catalogue.
std::pair<std::string, std::string> Dictionary_manager::get_database_and_schema_name(int64_t dbid,
                                                                                     int64_t schid) {
  quarn::Assert(dm_locked);
  auto db = dm_SYSDATABASES.dbid_map.find(dbid);
  if (db == dm_SYSDATABASES.dbid_map.end())
    Fatal(quarn::Sprintf("database with dbid %d not found", dbid));
  auto sch = dm_SYSSCHEMAS.schid_map.find(Sysschema_schidkey_t{dbid, schid});
  if (sch == dm_SYSSCHEMAS.schid_map.end())
    Fatal(quarn::Sprintf("schema with dbid %d and schid %d not found", dbid, schid));
  return {db->second->Db_name, sch->second->Sch_name};
}

// Needs only the gtblid, without database or schema, and like the other id lookups it is fatal for
// an unknown one.
std::string Dictionary_manager::gtable_name(int64_t gtblid) {
  quarn::Assert(dm_locked);
  auto it = dm_SYSTABLES.gtblid_map.find(gtblid);
  if (it == dm_SYSTABLES.gtblid_map.end())
    Fatal(quarn::Sprintf("gtabledef gtblid %d not found", gtblid));
  return it->second->Gtable_name;
}

// ---- Login lookups of SUSER_NAME and SUSER_ID ----

std::pair<std::string, bool> Dictionary_manager::Get_syslogin_name(int64_t login_id) {
  Read_scope lock(*this);
  auto it = dm_SYSLOGINS.login_id_map.find(login_id);
  if (it == dm_SYSLOGINS.login_id_map.end()) return {"", false};
  return {it->second->Lg_name, true};
}

// Lowers the name before taking the lock, to hold it no longer than the lookup needs. The id 0
// that comes with false is only a filler; the caller must test the bool.
std::pair<int64_t, bool> Dictionary_manager::Get_syslogin_id(std::string_view login_name) {
  const std::string name = Lower(login_name);
  Read_scope lock(*this);
  auto it = dm_SYSLOGINS.name_map.find(name);
  if (it == dm_SYSLOGINS.name_map.end()) return {0, false};
  return {it->second->Lg_login_id, true};
}

}  // namespace dict
