// Databases and schemas: lookups by name and id, the status line, and
// CREATE DATABASE in two committed phases.
//
// CREATE DATABASE:
//   phase 1: rows of the database (BEING_CREATED), its schema dbo, its user
//            dbo and its role public; COMMIT_and_BEGIN_EXCLUSIVE
//   between: the directories data/d<id>, index/d<id> and their s0
//   phase 2: status ONLINE; COMMIT
// A stop between the phases leaves BEING_CREATED committed, which the
// loading at the next start removes.
#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"
#include "quarn/paths.h"

namespace dict {

using quarn::Err;

std::pair<std::string, bool> Dictionary_manager::Get_sysdatabase_name(int64_t dbid) {
  Read_scope lock(*this);
  auto it = dm_SYSDATABASES.dbid_map.find(dbid);
  if (it == dm_SYSDATABASES.dbid_map.end()) return {"", false};
  return {it->second->Db_name, true};
}

std::pair<int64_t, bool> Dictionary_manager::Get_sysdatabase_id(std::string_view name) {
  const std::string lower = Lower(name);
  Read_scope lock(*this);
  auto it = dm_SYSDATABASES.name_map.find(lower);
  if (it == dm_SYSDATABASES.name_map.end()) return {0, false};
  return {it->second->Db_dbid, true};
}

std::pair<std::string, bool> Dictionary_manager::Get_sysschema_name(int64_t dbid, int64_t schid) {
  Read_scope lock(*this);
  auto it = dm_SYSSCHEMAS.schid_map.find(Sysschema_schidkey_t{dbid, schid});
  if (it == dm_SYSSCHEMAS.schid_map.end()) return {"", false};
  return {it->second->Sch_name, true};
}

std::pair<int64_t, bool> Dictionary_manager::Get_sysschema_id(int64_t dbid, std::string_view name) {
  Sysschema_namekey_t key{dbid, Lower(name)};
  Read_scope lock(*this);
  auto it = dm_SYSSCHEMAS.name_map.find(key);
  if (it == dm_SYSSCHEMAS.name_map.end()) return {0, false};
  return {it->second->Sch_schid, true};
}

std::pair<std::string, Err> Dictionary_manager::Get_sysdatabase_info(std::string_view name) {
  const std::string lower = Lower(name);
  Read_scope lock(*this);
  auto [db, err] = get_database(lower);
  if (err) return {"", err};
  const std::string line = db->Database_info();
  if (line.empty()) return {"", nullptr};
  return {"(" + line + ")", nullptr};
}

Err Dictionary_manager::Add_sysdatabase(const quarn::Context& ctx, const std::string& name) {
  quarn::Assert(!name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  if (dm_SYSDATABASES.dbid_nextval == TRASHDB_DBID && name != "trashdb")
    Fatal(quarn::Sprintf("MASTER: create database with dbid=%d must be trashdb", TRASHDB_DBID));

  auto db = std::make_shared<Sysdatabase>();
  db->Db_dbid = dm_SYSDATABASES.dbid_nextval;
  db->Db_name = name;
  db->Db_create_date = now();
  db->Db_status = DB_STATUS_BEING_CREATED;
  db->Db_mode = DB_MODE_READ_WRITE;
  db->Db_access = DB_ACCESS_MULTI_USER;
  db->Db_system_flag = db->Db_dbid == TRASHDB_DBID ? 1 : 0;
  if (dm_SYSDATABASES.dbid_map.count(db->Db_dbid))
    Fatal(quarn::Sprintf("MASTER: sysdatabase dbid=[%d] already exists.", db->Db_dbid));
  if (dm_SYSDATABASES.name_map.count(name))
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_DATABASE_NAME_DUPLICATE,
                            quarn::ERROR_BATCH_ABORT, name);

  auto sch = std::make_shared<Sysschema>(Sysschema{db->Db_dbid, SCHID_DBO, "dbo"});
  if (dm_SYSSCHEMAS.schid_map.count({db->Db_dbid, SCHID_DBO}))
    Fatal(quarn::Sprintf("MASTER: sysschema id=[%d, %d] already exists.", db->Db_dbid, SCHID_DBO));
  if (dm_SYSSCHEMAS.name_map.count({db->Db_dbid, "dbo"}))
    Fatal(quarn::Sprintf("MASTER: sysschema name=[%d, %s] already exists.", db->Db_dbid, "dbo"));

  auto make_principal = [&](int64_t palid, const char* pname, Pal_type_t type,
                            const char* schema, int64_t login, Pal_sysflag_t flag) {
    auto p = std::make_shared<Sysprincipal>();
    p->Pal_palid = palid;
    p->Pal_dbid = db->Db_dbid;
    p->Pal_name = pname;
    p->Pal_type = type;
    p->Pal_create_date = db->Db_create_date;
    p->Pal_default_schema_name = schema;
    p->Pal_login_id = login;
    p->Pal_system_flag = flag;
    if (dm_SYSPRINCIPALS.palid_map.count(palid))
      Fatal(quarn::Sprintf("MASTER: sysprincipal id %d already exists.", palid));
    if (dm_SYSPRINCIPALS.name_map.count({db->Db_dbid, pname}))
      Fatal(quarn::Sprintf("MASTER: sysprincipal %s.%s already exists.", db->Db_name, pname));
    return p;
  };
  const int64_t dbo_id = dm_SYSPRINCIPALS.palid_nextval;
  auto dbo = make_principal(dbo_id, "dbo", PAL_TYPE_USER, "dbo", SA_LOGIN_ID, PAL_SYSFLAG_DBO);
  auto pub = make_principal(dbo_id + 1, "public", PAL_TYPE_ROLE, "", 0, PAL_SYSFLAG_PUBLIC);

  dm_SYSDATABASES.dbid_nextval++;
  dm_SYSPRINCIPALS.palid_nextval += 2;
  dm_SYSDATABASES.dbid_map.emplace(db->Db_dbid, db);
  dm_SYSDATABASES.name_map.emplace(db->Db_name, db);
  dm_SYSSCHEMAS.schid_map.emplace(Sysschema_schidkey_t{db->Db_dbid, SCHID_DBO}, sch);
  dm_SYSSCHEMAS.name_map.emplace(Sysschema_namekey_t{db->Db_dbid, "dbo"}, sch);
  dm_SYSPRINCIPALS.palid_map.emplace(dbo->Pal_palid, dbo);
  dm_SYSPRINCIPALS.name_map.emplace(Sysprincipal_namekey_t{db->Db_dbid, "dbo"}, dbo);
  quarn::Assert(
      dm_map_login_dbid_user.emplace(Map_login_dbid_key{SA_LOGIN_ID, db->Db_dbid}, dbo->Pal_palid)
          .second);
  dm_SYSPRINCIPALS.palid_map.emplace(pub->Pal_palid, pub);
  dm_SYSPRINCIPALS.name_map.emplace(Sysprincipal_namekey_t{db->Db_dbid, "public"}, pub);

  const std::string date = format_time(db->Db_create_date);
  Execute(9, {{"$db_dbid", db->Db_dbid},
              {"$db_name", db->Db_name},
              {"$db_create_date", date},
              {"$db_status", static_cast<int64_t>(db->Db_status)},
              {"$db_status_text", String(db->Db_status)},
              {"$db_mode", static_cast<int64_t>(db->Db_mode)},
              {"$db_mode_text", String(db->Db_mode)},
              {"$db_access", static_cast<int64_t>(db->Db_access)},
              {"$db_access_text", String(db->Db_access)},
              {"$db_system_flag", db->Db_system_flag}});
  Execute(15, {{"$sch_dbid", db->Db_dbid}, {"$sch_schid", SCHID_DBO}, {"$sch_name", "dbo"}});
  for (const Sysprincipal_ref& p : {dbo, pub}) {
    Execute(17, {{"$pal_palid", p->Pal_palid},
                 {"$pal_dbid", p->Pal_dbid},
                 {"$pal_name", p->Pal_name},
                 {"$pal_type", static_cast<int64_t>(p->Pal_type)},
                 {"$pal_create_date", date},
                 {"$pal_default_schema_name", p->Pal_default_schema_name},
                 p->Pal_type == PAL_TYPE_ROLE ? Stmt_arg("$pal_login_id", std::monostate{})
                                              : Stmt_arg("$pal_login_id", p->Pal_login_id),
                 {"$pal_system_flag", p->Pal_system_flag}});
  }
  COMMIT_and_BEGIN_EXCLUSIVE();

  quarn::Must_create_directory(quarn::Db_path("data", db->Db_dbid), quarn::DIR_MODE_PRIVATE);
  quarn::Must_create_directory(quarn::Db_path("index", db->Db_dbid), quarn::DIR_MODE_PRIVATE);
  quarn::Must_create_directory(quarn::Schema_path("data", db->Db_dbid, SCHID_DBO),
                               quarn::DIR_MODE_PRIVATE);
  quarn::Must_create_directory(quarn::Schema_path("index", db->Db_dbid, SCHID_DBO),
                               quarn::DIR_MODE_PRIVATE);

  db->Db_status = DB_STATUS_ONLINE;
  Execute(11, {{"$db_status", static_cast<int64_t>(db->Db_status)},
               {"$db_status_text", String(db->Db_status)},
               {"$db_dbid", db->Db_dbid}});
  COMMIT();
  return nullptr;
}

Err Dictionary_manager::Change_trashdb_to_read_only_at_install(const quarn::Context& ctx) {
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto [db, err] = get_database("trashdb");
  if (err) return err;
  db->Db_mode = DB_MODE_READ_ONLY;
  Execute(12, {{"$db_mode", static_cast<int64_t>(db->Db_mode)},
               {"$db_mode_text", String(db->Db_mode)},
               {"$db_dbid", db->Db_dbid}});
  COMMIT();
  return nullptr;
}

}  // namespace dict
