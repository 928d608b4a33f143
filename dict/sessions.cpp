// Principal lookups of the built-in functions, USE (the session's
// database, schema and user) and the table lookups by name.
#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;

// ---- Principals ----

std::pair<std::string, bool> Dictionary_manager::Get_sysprincipal_name(int64_t dbid, int64_t palid) {
  Read_scope lock(*this);
  // Principal ids are unique across the whole store, so the id alone finds the entry. The database
  // is compared afterwards, and an id from another database counts as not found.
  auto it = dm_SYSPRINCIPALS.palid_map.find(palid);
  if (it == dm_SYSPRINCIPALS.palid_map.end() || it->second->Pal_dbid != dbid ||
      !Database_settled(dm_SYSDATABASES, dbid))
    return {"", false};
  return {it->second->Pal_name, true};
}

std::pair<int64_t, bool> Dictionary_manager::Get_sysprincipal_id(int64_t dbid, std::string_view name) {
  // Lowered before the lookup, so "DBO" and "dbo" find the same principal, and before the lock, to
  // hold it for less time.
  Sysprincipal_namekey_t key{dbid, Lower(name)};
  Read_scope lock(*this);
  auto it = dm_SYSPRINCIPALS.name_map.find(key);
  // The 0 only fills the pair; the flag is what says whether anything was found.
  if (it == dm_SYSPRINCIPALS.name_map.end() || !Database_settled(dm_SYSDATABASES, dbid)) return {0, false};
  return {it->second->Pal_palid, true};
}

// ---- USE ----

std::pair<Use_info, Err> Dictionary_manager::Use_sysdatabase(int64_t login_id,
                                                             std::string_view login_name,
                                                             std::string_view database_name) {
  constexpr auto SEV = quarn::ERROR_SESSION_ABORT;
  // One lock covers all the lookups, so the database, schema and user returned belong to the same
  // state of the catalogue.
  Read_scope lock(*this);
  // The login is looked up again because it may have been dropped since the session began.
  // login_name serves only the error text.
  auto lg = dm_SYSLOGINS.login_id_map.find(login_id);
  if (lg == dm_SYSLOGINS.login_id_map.end())
    return {{}, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_LOGIN_ID_HAS_BEEN_DROPPED, SEV,
                                 std::string(login_name), login_id)};
  // Looked up as given, without the Lower that Get_sysprincipal_id applies, so the caller must
  // pass the name in its stored form.
  auto db = dm_SYSDATABASES.name_map.find(database_name);
  if (db == dm_SYSDATABASES.name_map.end())
    return {{}, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_DATABASE_NAME_NOT_EXISTS, SEV,
                                 std::string(database_name))};
  const int64_t dbid = db->second->Db_dbid;
  // USE puts the session in dbo for each login; the user's own default schema is not consulted.
  auto sch = dm_SYSSCHEMAS.name_map.find(Sysschema_namekey_t{dbid, "dbo"});
  if (sch == dm_SYSSCHEMAS.name_map.end())
    return {{}, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_SCHEMA_NAME_NOT_EXISTS, SEV,
                                 db->second->Db_name, "dbo")};
  Sysprincipal_ref user;
  if (login_id == SA_LOGIN_ID) {
    // sa works as dbo everywhere, even where dbo maps another login.
    auto p = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, "dbo"});
    if (p == dm_SYSPRINCIPALS.name_map.end())
      return {{}, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS,
                                   SEV, db->second->Db_name, "dbo")};
    user = p->second;
  } else {
    // Other logins need an entry of their own for this database. There is no fallback user, so a
    // login without one is refused.
    auto u = dm_map_login_dbid_user.find(Map_login_dbid_key{login_id, dbid});
    if (u == dm_map_login_dbid_user.end())
      return {{}, quarn::New_Error(quarn::ERROR_DICT,
                                   quarn::ERROR_MASTER_LOGIN_HAS_NO_USER_FOR_DATABASE, SEV,
                                   lg->second->Lg_name, db->second->Db_name)};
    auto p = dm_SYSPRINCIPALS.palid_map.find(u->second);
    // An entry that names a missing user means the maps disagree, which is not something the
    // session did; hence Fatal and not an error returned. Check_dictionary_maps tests the same
    // rule.
    if (p == dm_SYSPRINCIPALS.palid_map.end())
      Fatal(quarn::Sprintf("user_palid %d not found.", u->second));
    user = p->second;
  }
  // The names are taken from the catalogue entries and not from the arguments, so the session gets
  // them as stored.
  Use_info info;
  info.dbid = dbid;
  info.schema_name = sch->second->Sch_name;
  info.schid = sch->second->Sch_schid;
  info.user_name = user->Pal_name;
  info.user_palid = user->Pal_palid;
  return {info, nullptr};
}

// ---- Tables ----

std::pair<quarn::GTabledef_ref, Err> Dictionary_manager::Get_gtabledef(
    const quarn::Object_qname_t& q) {
  // All three parts must be filled in beforehand; no default database or schema is supplied here.
  quarn::Assert(!q.Database_name.empty() && !q.Schema_name.empty() && !q.Object_name.empty());
  Read_scope lock(*this);
  auto [db, sch, g, err] = database_schema_gtabledef_from_qname(
      q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  // Only existence is tested. Unlike Get_gtblid, this also returns a table that is still being
  // created or dropped.
  if (err) return {nullptr, err};
  return {g, nullptr};
}

// OBJECT_ID's lookup: a table whose base B-tree another session is
// creating or dropping, one in such a database, and one that another
// batch has made and not yet ended (invariant 7: it may be gone when that
// batch fails) are not found (the error is that of a missing table), as a
// listing leaves them out.  The batch's own tables in the making are
// found.  The statuses are read under the lock.
std::pair<int64_t, Err> Dictionary_manager::Get_gtblid(const quarn::Context& ctx, const quarn::Object_qname_t& q) {
  quarn::Assert(!q.Database_name.empty() && !q.Schema_name.empty() && !q.Object_name.empty());
  Read_scope lock(*this);
  auto [db, sch, g, err] = database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name,
                                                                 q.Object_name_original);
  if (err) return {0, err};
  // g can be used only once err is known to be empty, and Base is tested for null before its
  // status is read, so the order of these conditions matters.
  if (!Database_settled(dm_SYSDATABASES, g->Gdbid) || !g->Base || g->Base->Td_status != quarn::TD_STATUS_VALID ||
      in_making_elsewhere(ctx, g->Gtblid))
    return {0, New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OBJECT_NAME_NOT_EXISTS, quarn::ERROR_BATCH_ABORT,
                         q.Database_name, q.Schema_name, q.Object_name)};
  return {g->Gtblid, nullptr};
}

// The name is looked up through Td_base_gtblid, so an index's Tabledef gives the name of its
// table, as database.schema.table, and not that of the index.
std::string Dictionary_manager::Get_gtable_full_name(const quarn::Tabledef& td) {
  Read_scope lock(*this);
  return quarn::Sprintf("%s.%s.%s", database_name(td.Td_dbid), schema_name(td.Td_dbid, td.Td_schid),
                        gtable_name(td.Td_base_gtblid));
}

std::pair<std::vector<quarn::Object_qname_t>, Err> Dictionary_manager::Retrieve_list_of_table_names(
    std::string_view database_name) {
  Read_scope lock(*this);
  auto [db, err] = get_database(database_name);
  if (err) return {{}, err};
  std::vector<quarn::Object_qname_t> out;
  out.reserve(40);
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
    // Leaves out tables in the making by any batch, the caller's own included, as no Context is
    // passed to tell them apart. The list comes in the map's order, not sorted by name.
    if (g->Gdbid != db->Db_dbid || dm_SYSTABLES.in_making.contains(id)) continue;
    auto [dbname, schname] = get_database_and_schema_name(g->Gdbid, g->Gschid);
    // Gtable_name fills both the name and the original name.
    out.push_back(quarn::Object_qname_t{dbname, schname, g->Gtable_name, g->Gtable_name});
  }
  return {out, nullptr};
}

// Same walk as Retrieve_list_of_table_names, but tables in the making are kept, so the two lists
// for one database can differ in length. An unknown database is an error, while one without tables
// gives an empty list.
std::pair<std::vector<quarn::GTabledef_ref>, Err> Dictionary_manager::Retrieve_list_of_gtabledefs(
    std::string_view database_name) {
  Read_scope lock(*this);
  auto [db, err] = get_database(database_name);
  if (err) return {{}, err};
  std::vector<quarn::GTabledef_ref> out;
  out.reserve(40);
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map)
    if (g->Gdbid == db->Db_dbid) out.push_back(g);
  return {out, nullptr};
}

}  // namespace dict
