// The start-up clean-up: databases, tables and indexes that a stopped
// process left BEING_CREATED or BEING_DROPPED are removed with their rows
// and files, and corrupted tables and indexes are reported.
//
// Order at start-up (the server program's):
//   Open, Load_dict_from_master_db    the catalogue as stored
//   replay of the worker journals      pages of committed batches reach
//                                      their files
//   Remove_leftovers                   half-done objects removed
// The journals come first: a process stopped inside the write-cache COMMIT
// of a CREATE TABLE leaves a ready journal naming the new table's file; the
// replay must find that file, which the clean-up then removes with the
// table.  Each removal is a catalogue operation of its own, so a stop
// during the clean-up leaves every leftover removed or still marked.
#include <vector>

#include "dict/dict.h"
#include "dict/internal.h"
#include "dict/wcache_ops.h"
#include "quarn/log.h"
#include "quarn/panic.h"

namespace dict {

using quarn::GTabledef_ref;
using quarn::Tabledef_ref;

namespace {

bool half_done(quarn::Td_status_t s) {
  return s == quarn::TD_STATUS_BEING_CREATED || s == quarn::TD_STATUS_BEING_DROPPED;
}

[[noreturn]] void stop(const std::string& text) { Fatal(text); }

}  // namespace

void Dictionary_manager::Remove_leftovers() {
  quarn::Context ctx;
  ctx.Ctx_login_id = SA_LOGIN_ID;
  ctx.Ctx_login_name_for_info = "sa";
  if (WCACHE_OPS.New_wcache) ctx.Ctx_wcache = WCACHE_OPS.New_wcache();

  std::vector<Sysdatabase_ref> dbs;
  for (const auto& [id, db] : dm_SYSDATABASES.dbid_map)
    if (db->Db_status == DB_STATUS_BEING_CREATED || db->Db_status == DB_STATUS_BEING_DROPPED)
      dbs.push_back(db);
  for (const auto& db : dbs) {
    quarn::Log("Try to remove database \"%s\" having status %s.", db->Db_name, String(db->Db_status));
    if (quarn::Err e = Remove_sysdatabase(ctx, db->Db_name)) {
      quarn::Log("Failed to remove database \"%s\".", db->Db_name);
      stop(e->Error_short());
    }
    quarn::Log("Successfully removed database \"%s\".", db->Db_name);
  }

  std::vector<GTabledef_ref> tables;
  std::vector<Tabledef_ref> indexes;
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
    if (half_done(g->Base->Td_status)) {
      tables.push_back(g);
      continue;
    }
    for (const auto& [name, td] : g->Indexmap)
      if (half_done(td->Td_status)) indexes.push_back(td);
  }

  for (const auto& td : indexes) {
    auto dit = dm_SYSDATABASES.dbid_map.find(td->Td_dbid);
    if (dit == dm_SYSDATABASES.dbid_map.end())
      stop(quarn::Sprintf("database %d not found for index \"%s\"", td->Td_dbid, td->Td_index_name));
    const std::string& dbname = dit->second->Db_name;
    auto sit = dm_SYSSCHEMAS.schid_map.find({td->Td_dbid, td->Td_schid});
    if (sit == dm_SYSSCHEMAS.schid_map.end())
      stop(quarn::Sprintf("schema %s.%d not found for index \"%s\"", dbname, td->Td_schid, td->Td_index_name));
    const std::string& schname = sit->second->Sch_name;
    auto git = dm_SYSTABLES.gtblid_map.find(td->Td_base_gtblid);
    if (git == dm_SYSTABLES.gtblid_map.end())
      stop(quarn::Sprintf("gtabledef %s.%s.%d not found for index \"%s\"", dbname, schname,
                          td->Td_base_gtblid, td->Td_index_name));
    const GTabledef_ref g = git->second;
    quarn::Log("Try to remove index \"%s.%s.%s.%s\" having status %s.", dbname, schname, g->Gtable_name,
               td->Td_index_name, quarn::String(td->Td_status));
    quarn::Object_qname_t q{dbname, schname, g->Gtable_name, g->Gtable_name_original};
    if (quarn::Err e = Remove_sysindex(ctx, q, td->Td_index_name)) {
      quarn::Log("Failed to remove index \"%s.%s.%s.%s\".", dbname, schname, g->Gtable_name, td->Td_index_name);
      stop(e->Error_short());
    }
    quarn::Log("Successfully removed index \"%s.%s.%s.%s\".", dbname, schname, g->Gtable_name,
               td->Td_index_name);
  }

  auto names_of = [&](const quarn::GTabledef& g) {
    auto dit = dm_SYSDATABASES.dbid_map.find(g.Gdbid);
    if (dit == dm_SYSDATABASES.dbid_map.end())
      stop(quarn::Sprintf("database %d not found for table \"%s\"", g.Gdbid, g.Gtable_name));
    auto sit = dm_SYSSCHEMAS.schid_map.find({g.Gdbid, g.Gschid});
    if (sit == dm_SYSSCHEMAS.schid_map.end())
      stop(quarn::Sprintf("schema %s.%d not found for table \"%s\"", dit->second->Db_name, g.Gschid,
                          g.Gtable_name));
    return std::pair<std::string, std::string>{dit->second->Db_name, sit->second->Sch_name};
  };

  for (const auto& g : tables) {
    auto [dbname, schname] = names_of(*g);
    quarn::Log("Try to remove gtabledef \"%s.%s.%s\" having status %s.", dbname, schname, g->Gtable_name,
               quarn::String(g->Base->Td_status));
    quarn::Object_qname_t q{dbname, schname, g->Gtable_name, g->Gtable_name_original};
    if (quarn::Err e = Remove_systable(ctx, q)) {
      quarn::Log("Failed to remove gtabledef \"%s.%s.%s\".", dbname, schname, g->Gtable_name);
      stop(e->Error_short());
    }
    quarn::Log("Successfully removed gtabledef \"%s.%s.%s\".", dbname, schname, g->Gtable_name);
  }

  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
    auto [dbname, schname] = names_of(*g);
    if (g->Base->Td_status == quarn::TD_STATUS_CORRUPTED) {
      quarn::Log("Corrupted table found: \"%s.%s.%s\"", dbname, schname, g->Gtable_name);
      continue;
    }
    for (const auto& [name, td] : g->Indexmap)
      if (td->Td_status == quarn::TD_STATUS_CORRUPTED)
        quarn::Log("Corrupted index found: \"%s.%s.%s.%s\"", dbname, schname, g->Gtable_name, td->Td_index_name);
  }
}

void Dictionary_manager::Start_catalogue(const std::function<void()>& replay_journals) {
  Load_dict_from_master_db();
  if (replay_journals) replay_journals();
  Remove_leftovers();
}

}  // namespace dict
