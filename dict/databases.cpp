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
#include "platform/files.h"
#include "quarn/paths.h"

namespace dict {

using quarn::Err;

// The name and id lookups of the SQL catalogue functions (DB_NAME, DB_ID,
// SCHEMA_NAME, SCHEMA_ID, USER_NAME, USER_ID, OBJECT_ID) do not see a
// database that a CREATE or DROP has marked and not finished, nor anything
// in it: another session may be half-way through.
bool Database_settled(const Sysdatabases_collection& dbs, int64_t dbid) {
  // An id with no entry counts as not settled, so callers treat a missing database and a half-made
  // one alike. Other statuses, such as OFFLINE or CORRUPTED, still count as settled.
  auto it = dbs.dbid_map.find(dbid);
  return it != dbs.dbid_map.end() && it->second->Db_status != DB_STATUS_BEING_CREATED &&
         it->second->Db_status != DB_STATUS_BEING_DROPPED;
}

// The name is returned by value under the read scope, so a later rename cannot change what the
// caller holds. The bool tells a missing or unsettled database from a found one.
std::pair<std::string, bool> Dictionary_manager::Get_sysdatabase_name(int64_t dbid) {
  Read_scope lock(*this);
  auto it = dm_SYSDATABASES.dbid_map.find(dbid);
  if (it == dm_SYSDATABASES.dbid_map.end() || !Database_settled(dm_SYSDATABASES, dbid)) return {"", false};
  return {it->second->Db_name, true};
}

// The name is folded with Lower before the search, so this finds only databases stored under their
// folded name. Add_sysdatabase stores the name as it is given, so its callers must fold it first.
std::pair<int64_t, bool> Dictionary_manager::Get_sysdatabase_id(std::string_view name) {
  const std::string lower = Lower(name);
  Read_scope lock(*this);
  auto it = dm_SYSDATABASES.name_map.find(lower);
  if (it == dm_SYSDATABASES.name_map.end() || !Database_settled(dm_SYSDATABASES, it->second->Db_dbid))
    return {0, false};
  return {it->second->Db_dbid, true};
}

// Schema ids repeat from one database to the next (each gets a dbo schema with SCHID_DBO), so the
// key must carry the database id as well.
std::pair<std::string, bool> Dictionary_manager::Get_sysschema_name(int64_t dbid, int64_t schid) {
  Read_scope lock(*this);
  auto it = dm_SYSSCHEMAS.schid_map.find(Sysschema_schidkey_t{dbid, schid});
  if (it == dm_SYSSCHEMAS.schid_map.end() || !Database_settled(dm_SYSDATABASES, dbid)) return {"", false};
  return {it->second->Sch_name, true};
}

// The key is built before the lock is taken, which keeps the folding of the name out of the locked
// section.
std::pair<int64_t, bool> Dictionary_manager::Get_sysschema_id(int64_t dbid, std::string_view name) {
  Sysschema_namekey_t key{dbid, Lower(name)};
  Read_scope lock(*this);
  auto it = dm_SYSSCHEMAS.name_map.find(key);
  if (it == dm_SYSSCHEMAS.name_map.end() || !Database_settled(dm_SYSDATABASES, dbid)) return {0, false};
  return {it->second->Sch_schid, true};
}

// Unlike the lookups above, this does not ask Database_settled, so a database still being created
// or dropped is not hidden by that test.
std::pair<std::string, Err> Dictionary_manager::Get_sysdatabase_info(std::string_view name) {
  const std::string lower = Lower(name);
  Read_scope lock(*this);
  auto [db, err] = get_database(lower);
  if (err) return {"", err};
  const std::string line = db->Database_info();
  // An empty line is passed on as an empty string, so the caller never gets a bare pair of
  // brackets.
  if (line.empty()) return {"", nullptr};
  return {"(" + line + ")", nullptr};
}

// With finished false the database stays BEING_CREATED after a successful return, which is the
// state Replace_sysdatabase demands of the database it swaps in. The checks for duplicates all run
// before the first map or counter is touched, so a refusal leaves the catalogue in memory as it
// was.
Err Dictionary_manager::Add_sysdatabase(const quarn::Context& ctx, const std::string& name, bool finished) {
  quarn::Assert(!name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  // The id TRASHDB_DBID is reserved. If the counter stands at it, the only name accepted is
  // trashdb, because the system flag below is derived from the id and not from the name.
  if (dm_SYSDATABASES.dbid_nextval == TRASHDB_DBID && name != "trashdb")
    Fatal(quarn::Sprintf("MASTER: create database with dbid=%d must be trashdb", TRASHDB_DBID));

  auto db = std::make_shared<Sysdatabase>();
  db->Db_dbid = dm_SYSDATABASES.dbid_nextval;
  db->Db_name = name;
  db->Db_create_date = now();
  db->Db_status = DB_STATUS_BEING_CREATED;
  db->Db_mode = DB_MODE_READ_WRITE;
  db->Db_access = DB_ACCESS_MULTI_USER;
  // This flag is what makes DROP, ALTER and the RESTORE swap refuse the database later through
  // sysdb_refused.
  db->Db_system_flag = db->Db_dbid == TRASHDB_DBID ? 1 : 0;
  // An id already in use means that the counter and the maps disagree, so the process stops. A
  // name already in use is an ordinary mistake of the statement and comes back as an error.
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

  // Builds and checks a principal but does not insert it. The counter is not moved here either, so
  // the caller picks the ids and enters both principals once neither can fail.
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
  // Principal ids are unique across all databases, since palid_map is keyed by the id alone. With
  // the counter at 12, dbo gets 12, public gets 13, and the counter moves on to 14.
  const int64_t dbo_id = dm_SYSPRINCIPALS.palid_nextval;
  auto dbo = make_principal(dbo_id, "dbo", PAL_TYPE_USER, "dbo", SA_LOGIN_ID, PAL_SYSFLAG_DBO);
  auto pub = make_principal(dbo_id + 1, "public", PAL_TYPE_ROLE, "", 0, PAL_SYSFLAG_PUBLIC);

  // From here on memory changes, with no more refusals before the first commit.
  dm_SYSDATABASES.dbid_nextval++;
  dm_SYSPRINCIPALS.palid_nextval += 2;
  dm_SYSDATABASES.dbid_map.emplace(db->Db_dbid, db);
  dm_SYSDATABASES.name_map.emplace(db->Db_name, db);
  dm_SYSSCHEMAS.schid_map.emplace(Sysschema_schidkey_t{db->Db_dbid, SCHID_DBO}, sch);
  dm_SYSSCHEMAS.name_map.emplace(Sysschema_namekey_t{db->Db_dbid, "dbo"}, sch);
  dm_SYSPRINCIPALS.palid_map.emplace(dbo->Pal_palid, dbo);
  dm_SYSPRINCIPALS.name_map.emplace(Sysprincipal_namekey_t{db->Db_dbid, "dbo"}, dbo);
  // The map holds one user per login and database, so a failed insertion would mean a second one.
  // The insertion itself is the argument of Assert, which must therefore be evaluated in every
  // build. The same holds for the erasures inside Assert further down.
  quarn::Assert(
      dm_map_login_dbid_user.emplace(Map_login_dbid_key{SA_LOGIN_ID, db->Db_dbid}, dbo->Pal_palid)
          .second);
  dm_SYSPRINCIPALS.palid_map.emplace(pub->Pal_palid, pub);
  dm_SYSPRINCIPALS.name_map.emplace(Sysprincipal_namekey_t{db->Db_dbid, "public"}, pub);

  // One formatted time serves the database row and both principal rows, so the three agree
  // exactly.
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
  // A role has no login: its row gets the empty variant value, although the record in memory holds
  // 0.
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
  // The rows are committed before any directory is made, so a directory made below always belongs
  // to an id the store knows, and the next start can find and remove it.
  COMMIT_and_BEGIN_EXCLUSIVE();

  if (dm_test_phase_hook) dm_test_phase_hook("Add_sysdatabase");

  // A directory of the new id that is already there (a leftover of another
  // instance, a hand-made one) ends the statement with an error; the
  // database, committed as BEING_CREATED, is taken back at once.
  std::vector<std::string> made;
  // Parents come before children, as each is created singly. For id 7 the order is data/d7,
  // index/d7, and then the schema directory inside each.
  for (const std::string& path :
       {quarn::Db_path("data", db->Db_dbid), quarn::Db_path("index", db->Db_dbid),
        quarn::Schema_path("data", db->Db_dbid, SCHID_DBO),
        quarn::Schema_path("index", db->Db_dbid, SCHID_DBO)}) {
    auto [kind, serr] = platform::Stat_kind(path, false);
    if (serr) Fatal(serr.Text());
    // Anything found at the path counts, a plain file as well as a directory.
    if (kind != platform::File_kind::NOT_FOUND) {
      // Only what this call made is removed, children before parents. If index/d7 was already
      // there, made holds just data/d7, which goes, while index/d7 is left alone.
      for (auto it = made.rbegin(); it != made.rend(); ++it) quarn::Must_remove_directory_all(*it);
      // Memory and rows are separate stores of the same facts, so both must be cleared before the
      // commit.
      forget_database(db->Db_dbid);
      delete_database_rows(db->Db_dbid);
      COMMIT();
      return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_FILEPATH, quarn::ERROR_BATCH_ABORT,
                              quarn::Sprintf("Directory \"%s\" already exists.", path));
    }
    quarn::Must_create_directory(path, quarn::DIR_MODE_PRIVATE);
    made.push_back(path);
  }
  // The directories exist but the status is still BEING_CREATED, so the name and id lookups keep
  // hiding the database, and a stop before the swap lets the start-up clean-up remove it.
  if (!finished) {
    COMMIT();
    return nullptr;
  }

  // ONLINE is set only when all four directories exist, since from here Database_settled lets the
  // lookups show the database.
  db->Db_status = DB_STATUS_ONLINE;
  Execute(11, {{"$db_status", static_cast<int64_t>(db->Db_status)},
               {"$db_status_text", String(db->Db_status)},
               {"$db_dbid", db->Db_dbid}});
  COMMIT();
  return nullptr;
}

// This exists apart from Change_sysdatabase because that one refuses a database with the system
// flag, which trashdb has. It sets the mode without looking at that flag.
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


// ---- Removal from memory and from the store ----

void Dictionary_manager::forget_database(int64_t dbid) {
  // Clears memory only; the rows stay until delete_database_rows. Each kind of record is first
  // collected and then erased, because erasing from a map while a range loop walks it would
  // invalidate the loop's iterator.
  quarn::Assert(dm_locked);
  std::vector<Sysprincipal_ref> principals;
  for (const auto& [id, p] : dm_SYSPRINCIPALS.palid_map)
    if (p->Pal_dbid == dbid) principals.push_back(p);
  // A permission's key holds a principal id and an object id but no database id, so the database's
  // permissions are found through the ids of its principals.
  std::unordered_map<int64_t, bool> gone;
  for (const auto& p : principals) gone[p->Pal_palid] = true;
  for (auto it = dm_SYSPERMISSIONS.key_map.begin(); it != dm_SYSPERMISSIONS.key_map.end();) {
    // erase returns the next valid iterator, which is why the loop header does not advance.
    if (gone.count(it->first.Palid))
      it = dm_SYSPERMISSIONS.key_map.erase(it);
    else
      ++it;
  }
  for (const auto& p : principals) {
    quarn::Assert(dm_SYSPRINCIPALS.palid_map.erase(p->Pal_palid) == 1);
    quarn::Assert(dm_SYSPRINCIPALS.name_map.erase({p->Pal_dbid, p->Pal_name}) == 1);
    // Only users have an entry in the login map; a role was never entered there, so looking for
    // one would trip the Assert.
    if (p->Pal_type == PAL_TYPE_USER) {
      auto it = dm_map_login_dbid_user.find({p->Pal_login_id, dbid});
      quarn::Assert(it != dm_map_login_dbid_user.end() && it->second == p->Pal_palid);
      dm_map_login_dbid_user.erase(it);
    }
  }
  std::vector<quarn::GTabledef_ref> tables;
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map)
    if (g->Gdbid == dbid) tables.push_back(g);
  for (const auto& g : tables) {
    quarn::Assert(dm_SYSTABLES.gtblid_map.erase(g->Gtblid) == 1);
    quarn::Assert(dm_SYSTABLES.name_map.erase({g->Gdbid, g->Gschid, g->Gtable_name}) == 1);
    // A table still being made has a record of that too, which must not outlive the table.
    forget_in_making(g->Gtblid);
  }
  std::vector<Sysschema_ref> schemas;
  for (const auto& [k, s] : dm_SYSSCHEMAS.schid_map)
    if (k.Sch_dbid == dbid) schemas.push_back(s);
  for (const auto& s : schemas) {
    quarn::Assert(dm_SYSSCHEMAS.schid_map.erase({s->Sch_dbid, s->Sch_schid}) == 1);
    quarn::Assert(dm_SYSSCHEMAS.name_map.erase({s->Sch_dbid, s->Sch_name}) == 1);
  }
  auto it = dm_SYSDATABASES.dbid_map.find(dbid);
  quarn::Assert(it != dm_SYSDATABASES.dbid_map.end());
  // The name entry is erased by the name the record holds now, so a caller that renames the
  // database must do so after this function. It also has to come before the erasure of the id
  // entry, through which the name is read.
  quarn::Assert(dm_SYSDATABASES.name_map.erase(it->second->Db_name) == 1);
  dm_SYSDATABASES.dbid_map.erase(it);
}

void Dictionary_manager::delete_database_rows(int64_t dbid) {
  // These statements run in the caller's transaction and take effect with its COMMIT. Memory is
  // not touched, so forget_database must be called as well.
  Execute(45, {{"$dbid", dbid}});
  Execute(24, {{"$dbid", dbid}});
  Execute(20, {{"$dbid", dbid}});
  Execute(29, {{"$dbid", dbid}});
  Execute(35, {{"$dbid", dbid}});
  Execute(39, {{"$dbid", dbid}});
  Execute(16, {{"$sch_dbid", dbid}});
  Execute(14, {{"$db_dbid", dbid}});
}

namespace {

Err sysdb_refused(const Sysdatabase& db) {
  return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_DATABASE_OPERATION_NOT_ALLOWED,
                          quarn::ERROR_BATCH_ABORT, db.Db_name);
}

// Writes the status already held in the record, so the caller sets Db_status first. The code and
// its text are stored side by side and must change together.
void write_status(Dictionary_manager& dm, const Sysdatabase& db) {
  dm.Execute(11, {{"$db_status", static_cast<int64_t>(db.Db_status)},
                  {"$db_status_text", String(db.Db_status)},
                  {"$db_dbid", db.Db_dbid}});
}

}  // namespace

// ---- DROP DATABASE ----

Err Dictionary_manager::Remove_sysdatabase(const quarn::Context& ctx, std::string_view name) {
  // Removal takes two commits: the first marks the database BEING_DROPPED, the second deletes its
  // rows. After a stop in between, the mark is loaded at the next start and Remove_leftovers calls
  // this function again.
  quarn::Assert(!name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto [db, err] = get_database(name);
  if (err) return err;
  if (db->Db_system_flag != 0) return sysdb_refused(*db);
  const int64_t dbid = db->Db_dbid;
  // The maps let go of the record here, but db still holds it, so its status and name can be used
  // below.
  forget_database(dbid);
  db->Db_status = DB_STATUS_BEING_DROPPED;
  write_status(*this, *db);
  COMMIT_and_BEGIN_EXCLUSIVE();
  if (dm_test_phase_hook) dm_test_phase_hook("Remove_sysdatabase");
  // The files go before the rows are deleted. The other way round, a stop in between could leave
  // directories that no row names and no clean-up would find.
  quarn::Must_remove_directory_all(quarn::Db_path("data", dbid));
  quarn::Must_remove_directory_all(quarn::Db_path("index", dbid));
  delete_database_rows(dbid);
  COMMIT();
  return nullptr;
}

// ---- RESTORE's swap ----

Err Dictionary_manager::Check_database_replaceable(const quarn::Context& ctx, std::string_view name) {
  // A name that does not exist passes, since a RESTORE may create it. The answer holds only while
  // the lock is held, so Replace_sysdatabase makes the same checks again.
  Read_scope lock(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto it = dm_SYSDATABASES.name_map.find(name);
  if (it != dm_SYSDATABASES.name_map.end() && it->second->Db_system_flag != 0) return sysdb_refused(*it->second);
  return nullptr;
}

// Gives the database called built the name of another and drops the former holder, if there is
// one. Suppose sales has id 5 and the built one id 9: after the first commit id 9 is sales and
// ONLINE, and id 5 is "[dropped 5]" and BEING_DROPPED. Directories are named by id, so no file
// moves. The result lists the ids of the dropped tables and indexes, and is empty when nothing was
// replaced.
std::pair<std::vector<int64_t>, Err> Dictionary_manager::Replace_sysdatabase(const quarn::Context& ctx,
                                                                             std::string_view name,
                                                                             std::string_view built,
                                                                             const std::vector<std::string>& default_to) {
  quarn::Assert(!name.empty() && !built.empty() && name != built);
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return {{}, e};
  auto [fresh, ferr] = get_database(built);
  if (ferr) return {{}, ferr};
  // The built database must come from Add_sysdatabase with finished false; one already ONLINE
  // stops here.
  quarn::Assert(fresh->Db_status == DB_STATUS_BEING_CREATED);
  Sysdatabase_ref old;
  if (auto it = dm_SYSDATABASES.name_map.find(name); it != dm_SYSDATABASES.name_map.end()) old = it->second;
  if (old && old->Db_system_flag != 0) return {{}, sysdb_refused(*old)};

  // The ids are gathered before forget_database, which takes these tables out of the map. Each
  // table gives the id of its base and one for each index.
  std::vector<int64_t> old_ids;
  if (old) {
    for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
      if (g->Gdbid != old->Db_dbid) continue;
      old_ids.push_back(g->Base->Td_tblid);
      for (const auto& [iname, td] : g->Indexmap) old_ids.push_back(td->Td_tblid);
    }
    forget_database(old->Db_dbid);
    // A name no statement can give (brackets never reach a name), unique by id.
    old->Db_name = quarn::Sprintf("[dropped %d]", old->Db_dbid);
    old->Db_status = DB_STATUS_BEING_DROPPED;
    // The old row gives up its name before the new row takes it, so two rows never hold the same
    // name, not even within the transaction.
    Execute(10, {{"$db_name", old->Db_name}, {"$db_dbid", old->Db_dbid}});
    write_status(*this, *old);
  }
  // The entry must be erased under the old name before Db_name changes, or the map would keep a
  // key that no longer matches its record.
  quarn::Assert(dm_SYSDATABASES.name_map.erase(fresh->Db_name) == 1);
  fresh->Db_name = std::string(name);
  quarn::Assert(dm_SYSDATABASES.name_map.emplace(fresh->Db_name, fresh).second);
  fresh->Db_status = DB_STATUS_ONLINE;
  Execute(10, {{"$db_name", fresh->Db_name}, {"$db_dbid", fresh->Db_dbid}});
  write_status(*this, *fresh);
  // The logins' rows change with the swap; their memory once it is stored.
  std::vector<Syslogin_ref> pointed;
  for (const std::string& login : default_to) {
    // A login that is gone, is a system login or has meanwhile been given another default database
    // is passed over without an error.
    auto it = dm_SYSLOGINS.name_map.find(login);
    if (it == dm_SYSLOGINS.name_map.end() || it->second->Lg_system_flag != 0 ||
        it->second->Lg_default_database != "trashdb")
      continue;
    // Only a login a RESTORE left with trashdb for want of this database:
    // one that has trashdb of its own keeps it.
    auto awaited = dm_SYSLOGINS.awaiting_default.find(it->second->Lg_login_id);
    // The login must be waiting for this very name: one that awaits hr is left as it is when sales
    // is restored.
    if (awaited == dm_SYSLOGINS.awaiting_default.end() || awaited->second != name) continue;
    const Syslogin& lg = *it->second;
    Execute(7, {{"$login_name", lg.Lg_name},
                {"$login_password_hash", lg.Lg_password_hash},
                {"$login_default_database", fresh->Db_name},
                {"$login_default_language", lg.Lg_default_language},
                {"$login_disabled_flag", lg.Lg_disabled_flag},
                {"$login_id", lg.Lg_login_id}});
    pointed.push_back(it->second);
  }
  // Also ends the wait, so a later swap under the same name does not redirect the login again.
  auto point = [&] {
    for (const Syslogin_ref& lg : pointed) {
      lg->Lg_default_database = fresh->Db_name;
      dm_SYSLOGINS.awaiting_default.erase(lg->Lg_login_id);
    }
  };
  // With no former holder there are no files or rows to remove, so a single commit completes the
  // swap.
  if (!old) {
    COMMIT();
    point();
    return {{}, nullptr};
  }
  // Both renames, both statuses and the logins' rows are stored by this one commit. A stop before
  // it leaves the former database in place under its name; a stop after it leaves the new one
  // ONLINE and the old one marked for the clean-up.
  COMMIT_and_BEGIN_EXCLUSIVE();
  point();
  if (dm_test_phase_hook) dm_test_phase_hook("Replace_sysdatabase");
  quarn::Must_remove_directory_all(quarn::Db_path("data", old->Db_dbid));
  quarn::Must_remove_directory_all(quarn::Db_path("index", old->Db_dbid));
  delete_database_rows(old->Db_dbid);
  COMMIT();
  return {old_ids, nullptr};
}

// ---- ALTER DATABASE ----

Err Dictionary_manager::Change_sysdatabase(const quarn::Context& ctx, std::string_view name,
                                           const Database_params& params) {
  // An empty field in params means no change to that property. All checks come first, so a refused
  // statement changes nothing.
  quarn::Assert(!name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto [db, err] = get_database(name);
  if (err) return err;
  if (db->Db_system_flag != 0) return sysdb_refused(*db);
  // Renaming a database to the name it already has is not a rename, so it does not fail as a
  // duplicate of itself.
  const bool rename = !params.Dbp_name.empty() && params.Dbp_name != db->Db_name;
  if (rename && dm_SYSDATABASES.name_map.count(params.Dbp_name))
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_DATABASE_NAME_DUPLICATE,
                            quarn::ERROR_BATCH_ABORT, params.Dbp_name);
  // The status matters only if a status, mode or access word is given, so a rename alone passes in
  // any status. A CORRUPTED database cannot be set online here.
  for (const std::string* word : {&params.Dbp_status, &params.Dbp_mode, &params.Dbp_access}) {
    if (word->empty()) continue;
    if (db->Db_status != DB_STATUS_ONLINE && db->Db_status != DB_STATUS_OFFLINE)
      return quarn::New_Error(quarn::ERROR_DICT,
                              quarn::ERROR_MASTER_DATABASE_OPERATION_FORBIDDEN_BECAUSE_STATUS,
                              quarn::ERROR_BATCH_ABORT, db->Db_name, String(db->Db_status));
  }
  // Every word is decoded before anything changes.
  auto pick = [](const std::string& w, std::initializer_list<std::pair<const char*, int>> table) {
    for (const auto& [text, code] : table)
      if (w == text) return code;
    // A word missing from the table stops the process, so the caller must pass only the listed
    // words, in lower case.
    quarn::Panic("impossible");
  };
  // Zero stands for "not asked for", which works only as long as none of the codes in the tables
  // below is 0.
  int status = 0, mode = 0, access = 0;
  if (!params.Dbp_status.empty())
    status = pick(params.Dbp_status, {{"online", DB_STATUS_ONLINE},
                                      {"offline", DB_STATUS_OFFLINE},
                                      {"corrupted", DB_STATUS_CORRUPTED}});
  if (!params.Dbp_mode.empty())
    mode = pick(params.Dbp_mode, {{"read_write", DB_MODE_READ_WRITE}, {"read_only", DB_MODE_READ_ONLY}});
  if (!params.Dbp_access.empty())
    access = pick(params.Dbp_access,
                  {{"restricted_user", DB_ACCESS_RESTRICTED_USER}, {"multi_user", DB_ACCESS_MULTI_USER}});

  if (rename) {
    auto it = dm_SYSDATABASES.name_map.find(db->Db_name);
    quarn::Assert(it != dm_SYSDATABASES.name_map.end());
    // The map key is a copy of the name, so the entry is taken out and put back under the new name
    // instead of being edited.
    dm_SYSDATABASES.name_map.erase(it);
    db->Db_name = params.Dbp_name;
    quarn::Assert(dm_SYSDATABASES.name_map.emplace(db->Db_name, db).second);
    Execute(10, {{"$db_name", db->Db_name}, {"$db_dbid", db->Db_dbid}});
  }
  if (status) {
    db->Db_status = static_cast<Db_status_t>(status);
    write_status(*this, *db);
  }
  if (mode) {
    db->Db_mode = static_cast<Db_mode_t>(mode);
    Execute(12, {{"$db_mode", static_cast<int64_t>(db->Db_mode)},
                 {"$db_mode_text", String(db->Db_mode)},
                 {"$db_dbid", db->Db_dbid}});
  }
  if (access) {
    db->Db_access = static_cast<Db_access_t>(access);
    Execute(13, {{"$db_access", static_cast<int64_t>(db->Db_access)},
                 {"$db_access_text", String(db->Db_access)},
                 {"$db_dbid", db->Db_dbid}});
  }
  COMMIT();
  return nullptr;
}

// Sets a status without the ONLINE or OFFLINE condition of Change_sysdatabase, so it can also move
// a database into or out of CORRUPTED.
Err Dictionary_manager::Change_database_status(const quarn::Context& ctx, std::string_view name,
                                               Db_status_t status) {
  quarn::Assert(!name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto [db, err] = get_database(name);
  if (err) return err;
  if (db->Db_system_flag != 0) return sysdb_refused(*db);
  (void)String(status);  // an unknown code is "impossible" before anything changes
  db->Db_status = status;
  write_status(*this, *db);
  COMMIT();
  return nullptr;
}

// ---- ALTER AUTHORIZATION ON DATABASE ----

Err Dictionary_manager::Change_authorization(const quarn::Context& ctx, std::string_view name,
                                             std::string_view login_name) {
  // Ownership changes by pointing the user dbo at another login; the principal, its id and its
  // permissions stay. The present dbo may do this as well as sa.
  quarn::Assert(!name.empty() && !login_name.empty());
  Modify_scope tran(*this);
  auto [db, err] = get_database(name);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  auto pit = dm_SYSPRINCIPALS.name_map.find({db->Db_dbid, "dbo"});
  if (pit == dm_SYSPRINCIPALS.name_map.end())
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
                            quarn::ERROR_BATCH_ABORT, db->Db_name, "dbo");
  Sysprincipal_ref dbo = pit->second;
  if (dbo->Pal_type != PAL_TYPE_USER)
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE,
                            quarn::ERROR_BATCH_ABORT, db->Db_name, "dbo");
  auto [login, lerr] = get_login(login_name);
  if (lerr) return lerr;
  // The login already owns the database, so success is returned with nothing written.
  if (dbo->Pal_login_id == login->Lg_login_id) return nullptr;
  // A login can have only one user in a database, as the login map has one entry per pair. If the
  // new owner already has a user there, the statement is refused.
  auto [dbname, user, found] = login_id_exists_in_database(db->Db_dbid, login->Lg_login_id);
  if (found)
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_ALTER_USER_LOGIN_ID_DUPLICATE,
                            quarn::ERROR_BATCH_ABORT, db->Db_name, "dbo", login->Lg_name, user);
  // The login id is part of the key, so the entry must move. For dbo with id 12 in database 7
  // passing from login 1 to login 4, the entry {1, 7} goes and {4, 7} takes its place, still
  // giving 12.
  auto mit = dm_map_login_dbid_user.find({dbo->Pal_login_id, db->Db_dbid});
  quarn::Assert(mit != dm_map_login_dbid_user.end() && mit->second == dbo->Pal_palid);
  dm_map_login_dbid_user.erase(mit);
  dbo->Pal_login_id = login->Lg_login_id;
  quarn::Assert(dm_map_login_dbid_user.emplace(Map_login_dbid_key{dbo->Pal_login_id, db->Db_dbid},
                                               dbo->Pal_palid).second);
  // The statement takes all the columns of the row, so the unchanged ones are passed again from
  // memory.
  Execute(18, {{"$pal_dbid", dbo->Pal_dbid},
               {"$pal_name", dbo->Pal_name},
               {"$pal_type", static_cast<int64_t>(dbo->Pal_type)},
               {"$pal_create_date", format_time(dbo->Pal_create_date)},
               {"$pal_default_schema_name", dbo->Pal_default_schema_name},
               {"$pal_login_id", dbo->Pal_login_id},
               {"$pal_system_flag", dbo->Pal_system_flag},
               {"$pal_palid", dbo->Pal_palid}});
  COMMIT();
  return nullptr;
}

}  // namespace dict
