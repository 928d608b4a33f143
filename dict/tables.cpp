// Tables and indexes: their rows in the store (sysgtabledefs, systabledefs,
// syscoldefs), CREATE/DROP/ALTER of tables and indexes, and the
// re-creation of a table under a new native key.
//
// Creation and removal run in two committed phases:
//
//   CREATE TABLE:  rows BEING_CREATED --commit--> files made and formatted,
//                  write cache committed --> rows VALID --commit
//   DROP TABLE:    rows BEING_DROPPED --commit--> files removed --> rows
//                  deleted --commit
//   CREATE INDEX:  row BEING_CREATED --commit, unlock--> file made, formatted
//                  and filled --lock--> row VALID (or deleted) --commit
//   DROP INDEX:    row BEING_DROPPED --commit--> file removed --> row
//                  deleted --commit
//
// A process that stops between the phases leaves a BEING_ status that the
// start-up clean-up (Remove_leftovers) finishes, after the journals were
// replayed: a replayed page may name a file of a half-created table, which
// must still exist then.
//
// The statement CREATE TABLE keeps its table in the making (invariant 7 of
// dict.h) for the rest of its batch, so that the indexes and names the
// batch gives it afterwards come with it or not at all:
//
//   Add_systable(AT_BATCH_END):  base row BEING_CREATED, the rest VALID
//                                --commit--> (the batch goes on: indexes,
//                                renames, a new key; the base row stays)
//   End_batch_tables, ran whole: base row VALID --commit
//   End_batch_tables, failed:    the table dropped as DROP TABLE drops it
//   process stopped first:       the clean-up removes it at the next start
#include <algorithm>

#include "cache/filebag.h"
#include "dict/dict.h"
#include "dict/internal.h"
#include "dict/wcache_ops.h"
#include "quarn/globals.h"
#include "quarn/panic.h"
#include "quarn/paths.h"

namespace dict {

using quarn::Err;
using quarn::GTabledef;
using quarn::GTabledef_ref;
using quarn::Tabledef;
using quarn::Tabledef_ref;

// Entries are looked up when an operation is called, so they must be filled in before the first
// table or index is created. Discard_uncommitted alone may stay unset; the other entries used in
// this file go through must_be_set, which panics.
Wcache_ops WCACHE_OPS;

namespace {

// Hands back the same operation it was given, so a call can be chained straight onto the check.
// The name serves the panic message alone.
template <class F>
const F& must_be_set(const F& f, const char* name) {
  if (!f) quarn::Panic(quarn::Sprintf("dict: write-cache operation %s is not set", name));
  return f;
}

// For paths that must format pages and so cannot do without a write cache. The drop paths pass the
// raw pointer instead and accept null.
quarn::IWcache& session_wcache(const quarn::Context& ctx) {
  quarn::Assert(ctx.Ctx_wcache != nullptr);
  return *ctx.Ctx_wcache;
}

// Builds the first pages of a B-tree in the write cache; they count for nothing until
// commit_wcache. A caller that gets an error has to discard the cache, or the pages of trees
// formatted earlier in the same operation would stay behind in it.
Err format_file(quarn::IWcache& wc, const Tabledef& td) {
  return must_be_set(WCACHE_OPS.Create_info_page_and_first_zone_allocator,
                     "Create_info_page_and_first_zone_allocator")(wc, td);
}

// Order matters: DRAFT elements are first turned into TRANSITORY ones, and then the cache is
// committed. Callers run this once the files exist and before the store rows say VALID.
void commit_wcache(quarn::IWcache& wc) {
  must_be_set(WCACHE_OPS.Transform_all_DRAFT_elements_to_TRANSITORY,
              "Transform_all_DRAFT_elements_to_TRANSITORY")(wc);
  must_be_set(WCACHE_OPS.COMMIT, "COMMIT")(wc);
}

void discard_wcache(quarn::IWcache& wc) {
  if (WCACHE_OPS.Discard_uncommitted) WCACHE_OPS.Discard_uncommitted(wc);
}

// Closes the B-tree's file in the session's bag, then removes it (a missing
// file is no failure).
void close_and_remove(quarn::IWcache* wc, const Tabledef& td) {
  // Without a session cache there is no file bag to close the file in, so only the removal
  // remains.
  if (wc != nullptr) Close_file(*wc, td);
  quarn::Must_remove_tabledef_file(td.Td_file_path);
}

// Table and index files: private to the server whatever the mode says.
constexpr uint32_t TABLE_FILE_MODE = 0664;

// Takes a snapshot of references in map order, without the base table. The references keep the
// definitions alive even if the map changes while the caller walks the list.
std::vector<Tabledef_ref> indexes_of(const GTabledef& g) {
  std::vector<Tabledef_ref> out;
  out.reserve(g.Indexmap.size());
  for (const auto& [name, td] : g.Indexmap) out.push_back(td);
  return out;
}

Err invalid_table(const quarn::Object_qname_t& q) {
  return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OPERATION_FORBIDDEN_ON_INVALID_GTABLE,
                          quarn::ERROR_BATCH_ABORT, q.Database_name, q.Schema_name, q.Object_name);
}

void assert_names(const quarn::Object_qname_t& q) {
  quarn::Assert(!q.Database_name.empty() && !q.Schema_name.empty() && !q.Object_name.empty());
}

}  // namespace

void Close_file(quarn::IWcache& wc, const Tabledef& td) {
  cache::Close_file(must_be_set(WCACHE_OPS.wpc_filebag, "wpc_filebag")(wc), td);
}

// ---- Codes and column lists ----

std::string td2tbl_type(quarn::Td_type_t t) {
  // There is no default case: a value outside the enumeration falls through to the panic, so an
  // unknown code never reaches the store.
  switch (t) {
    case quarn::TD_TYPE_BASE_TABLE: return "BASE";
    case quarn::TD_TYPE_INDEX_TABLE: return "INDEX";
  }
  quarn::Panic("impossible");
}

std::string td2tbl_index_type(quarn::Td_index_type_t t) {
  switch (t) {
    case quarn::TD_PRIMARY_KEY: return "PK";
    case quarn::TD_UNIQUE: return "UNIQ";
    case quarn::TD_INDEX: return "IDX";
  }
  quarn::Panic("impossible");
}

// Keeps the order of the list, which matters for keys: columns with base numbers 3 and 1 give
// "3,1". Storing numbers rather than names means that renaming a column leaves the stored key and
// payload lists untouched.
std::string coldefs_to_seqnos(const quarn::Coldef_list& cols) {
  std::string out;
  for (const auto& c : cols) {
    if (!out.empty()) out += ',';
    out += std::to_string(c->Cd_base_seqno);
  }
  return out;
}

// Returns the first free generated name and its number, counting from `from` (negative counts as
// 0). The base is checked too, because a clustered key keeps its name there and not in Indexmap.
// With the base named sysidx$0 and indexes sysidx$1 and sysidx$3, a search from 0 gives
// {"sysidx$2", 2}. When no number below INDEX_SYSNAMES_MAX is free, the name comes back empty.
std::pair<std::string, int> Find_new_index_sysname(const GTabledef& g, int from) {
  for (int n = std::max(from, 0); n < INDEX_SYSNAMES_MAX; n++) {
    std::string candidate = "sysidx$" + std::to_string(n);
    if (g.Base && g.Base->Td_index_name == candidate) continue;
    if (g.Indexmap.count(candidate)) continue;
    return {std::move(candidate), n};
  }
  return {"", INDEX_SYSNAMES_MAX};
}

std::string Get_new_index_sysname_string(const GTabledef& g) {
  std::string name = Find_new_index_sysname(g).first;
  if (name.empty()) quarn::Panic("impossible");
  return name;
}

// ---- Store writers ----

namespace {

// A column list as stored: NULL when empty.
Stmt_arg list_arg(std::string_view name, const quarn::Coldef_list& cols) {
  if (cols.empty()) return Stmt_arg(name, std::monostate{});
  return Stmt_arg(name, coldefs_to_seqnos(cols));
}

}  // namespace

// Writes the row of the table itself; its B-trees have rows of their own, written by
// DB_insert_Tabledef. Like the other writers here it needs the catalogue lock and leaves the
// commit to the caller.
void Dictionary_manager::DB_insert_GTabledef(const GTabledef& g) {
  quarn::Assert(dm_locked);
  Execute(36, {{"$gtbl_gtblid", g.Gtblid},
               {"$gtbl_dbid", g.Gdbid},
               {"$gtbl_schid", g.Gschid},
               {"$gtbl_table_name", g.Gtable_name},
               {"$gtbl_table_name_original", g.Gtable_name_original},
               {"$gtbl_identity_seed", g.Identity_seed},
               {"$gtbl_identity_increment", g.Identity_increment},
               {"$gtbl_create_date", format_time(g.Create_date)}});
}

// Writes one B-tree's row with the status the definition holds at that moment, so Td_status must
// be set before the call. A base table leaves the column list and payload NULL, since its columns
// are written as separate rows below.
void Dictionary_manager::DB_insert_Tabledef(const Tabledef& td) {
  quarn::Assert(dm_locked);
  const bool base = td.Td_type == quarn::TD_TYPE_BASE_TABLE;
  const quarn::Coldef_list none;
  Execute(30, {{"$tbl_tblid", td.Td_tblid},
               {"$tbl_dbid", td.Td_dbid},
               {"$tbl_schid", td.Td_schid},
               {"$tbl_base_gtblid", td.Td_base_gtblid},
               {"$tbl_index_name", td.Td_index_name},
               {"$tbl_index_name_original", td.Td_index_name_original},
               {"$tbl_type", td2tbl_type(td.Td_type)},
               {"$tbl_index_type", td2tbl_index_type(td.Td_index_type)},
               list_arg("$tbl_coldefs", base ? none : td.Td_coldefs),
               list_arg("$tbl_nk", td.Td_nk),
               list_arg("$tbl_payload", base || !td.Td_payload ? none : *td.Td_payload),
               {"$tbl_status", static_cast<int64_t>(td.Td_status)},
               {"$tbl_status_text", quarn::String(td.Td_status)}});
  // An index has no column rows: its lists point at the base table's columns by number.
  if (!base) return;
  for (const auto& c : td.Td_coldefs) {
    Execute(25, {{"$c_tblid", td.Td_tblid},
                 {"$c_base_seqno", static_cast<int64_t>(c->Cd_base_seqno)},
                 {"$c_colname", c->Cd_colname},
                 {"$c_colname_original", c->Cd_colname_original},
                 {"$c_datatype", static_cast<int64_t>(c->Cd_datatype)},
                 {"$c_precision", static_cast<int64_t>(c->Cd_precision)},
                 {"$c_scale", static_cast<int64_t>(c->Cd_scale)},
                 {"$c_fixlen_flag", c->Cd_fixlen_flag},
                 {"$c_collation_strength", static_cast<int64_t>(c->Cd_collation_strength)},
                 c->Cd_collation.empty() ? Stmt_arg("$c_collation", std::monostate{})
                                         : Stmt_arg("$c_collation", c->Cd_collation),
                 {"$c_autonum", static_cast<int64_t>(c->Cd_autonum)},
                 {"$c_NOT_NULL_flag", c->Cd_NOT_NULL_flag}});
  }
}

void Dictionary_manager::DB_insert_GTabledef_all(const GTabledef& g) {
  quarn::Assert(g.Base != nullptr);
  DB_insert_GTabledef(g);
  DB_insert_Tabledef(*g.Base);
  for (const auto& [name, td] : g.Indexmap) DB_insert_Tabledef(*td);
}

// Changes the stored row and not Td_status in memory. The two are set separately on purpose: a
// table in the making is VALID in memory while its base row still says BEING_CREATED.
void Dictionary_manager::DB_change_Tabledef_status(const Tabledef& td, quarn::Td_status_t status) {
  quarn::Assert(dm_locked);
  Execute(31, {{"$tbl_status", static_cast<int64_t>(status)},
               {"$tbl_status_text", quarn::String(status)},
               {"$tbl_tblid", td.Td_tblid}});
}

void Dictionary_manager::DB_change_GTabledef_status_all(const GTabledef& g, quarn::Td_status_t status) {
  DB_change_Tabledef_status(*g.Base, status);
  for (const auto& [name, td] : g.Indexmap) DB_change_Tabledef_status(*td, status);
}

void Dictionary_manager::DB_delete_Tabledef(int64_t tblid) {
  quarn::Assert(dm_locked);
  Execute(33, {{"$tblid", tblid}});
}

// Clears the table's rows under one table id, so that DB_substitute_GTabledef can insert the new
// definition under that same id within the same transaction.
void Dictionary_manager::DB_delete_GTabledef_all(int64_t gtblid) {
  quarn::Assert(dm_locked);
  Execute(38, {{"$gtblid", gtblid}});
  Execute(34, {{"$gtblid", gtblid}});
  Execute(28, {{"$gtblid", gtblid}});
}

namespace {

// The in-memory counterpart of DB_change_GTabledef_status_all; neither calls the other, so callers
// pair them where both must agree.
void set_status_all(GTabledef& g, quarn::Td_status_t status) {
  g.Base->Td_status = status;
  for (auto& [name, td] : g.Indexmap) td->Td_status = status;
}

}  // namespace

std::pair<std::shared_ptr<quarn::IWcache>, Err> Dictionary_manager::DB_substitute_GTabledef(
    const quarn::Context& ctx, const GTabledef_ref& g) {
  // Replaces the files and rows of a known table by those of `g`, which carries the same table id.
  // The in-memory maps are left alone and the second phase is left uncommitted: on success the
  // caller must swap the maps and commit. An error is returned only before the store has been
  // touched.
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  std::shared_ptr<quarn::IWcache> wc = ctx.Ctx_wcache;
  quarn::Assert(wc != nullptr);
  auto it = dm_SYSTABLES.gtblid_map.find(g->Gtblid);
  quarn::Assert(it != dm_SYSTABLES.gtblid_map.end());
  // The maps still hold the old definition, and its file paths and rows are needed below to take
  // it away.
  const GTabledef_ref old = it->second;

  // Every new B-tree is formatted in the write cache before anything on
  // disk or in the store changes, so that a formatting error (the cache's
  // element limit) leaves the old table whole.
  std::vector<Tabledef_ref> fresh{g->Base};
  for (auto& td : indexes_of(*g)) fresh.push_back(td);
  for (const auto& td : fresh) {
    // One failure discards the pages of all the new trees, including those that were formatted
    // without error before it.
    if (Err e = format_file(*wc, *td)) {
      discard_wcache(*wc);
      return {wc, e};
    }
  }

  // This commit is the point of no return. A stop after it finds the old rows BEING_DROPPED, and
  // the new rows become visible only with the caller's commit, so the store never shows a VALID
  // row for a half-replaced table.
  DB_change_GTabledef_status_all(*old, quarn::TD_STATUS_BEING_DROPPED);
  COMMIT_and_BEGIN_EXCLUSIVE();
  if (dm_test_phase_hook) dm_test_phase_hook("DB_substitute_GTabledef");

  // The old files go before the new ones are made, because paths are built from ids and the new
  // trees keep their ids: an old and a new file may have the same name.
  close_and_remove(wc.get(), *old->Base);
  for (const auto& td : indexes_of(*old)) close_and_remove(wc.get(), *td);
  for (const auto& td : fresh) quarn::Must_create_tabledef_file(td->Td_file_path, TABLE_FILE_MODE);
  // The formatted pages are committed only now that their files exist.
  commit_wcache(*wc);

  DB_delete_GTabledef_all(g->Gtblid);
  DB_insert_GTabledef_all(*g);
  return {wc, nullptr};
}

// ---- CREATE TABLE ----

Err Dictionary_manager::Add_systable(const quarn::Context& ctx, std::string_view database_name,
                                     std::string_view schema_name, const GTabledef_ref& g, Table_made made) {
  // The caller's definition object itself becomes the live catalogue entry, with ids, paths,
  // creation date and statuses filled in here. On an error return it is in neither map.
  quarn::Assert(g != nullptr && g->Base != nullptr && !g->Gtable_name.empty());
  quarn::Assert(ctx.Ctx_trancount == 0);
  // Holds the catalogue lock and the exclusive store transaction that the DB_ writers assert. The
  // checks that follow return before anything has changed.
  Modify_scope tran(*this);
  auto [db, sch, err] = get_schema(database_name, schema_name);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  Systable_namekey_t key{db->Db_dbid, sch->Sch_schid, g->Gtable_name};
  // The map also holds tables still in the making, so two batches cannot both claim a name, even
  // before either table is finished.
  if (dm_SYSTABLES.name_map.count(key))
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OBJECT_NAME_DUPLICATE,
                            quarn::ERROR_BATCH_ABORT, db->Db_name, sch->Sch_name, g->Gtable_name);
  quarn::IWcache& wc = session_wcache(ctx);

  // Tables and indexes draw ids from one counter, and the base B-tree shares the id of its table.
  // With the counter at 120 and two indexes, the table and its base get 120, the indexes 121 and
  // 122, and the next object gets 123.
  g->Gtblid = dm_SYSTABLES.objid_nextval++;
  g->Gdbid = db->Db_dbid;
  g->Gschid = sch->Sch_schid;
  g->Create_date = now();
  Tabledef& base = *g->Base;
  base.Td_tblid = base.Td_base_gtblid = g->Gtblid;
  base.Td_dbid = g->Gdbid;
  base.Td_schid = g->Gschid;
  base.Td_file_path = quarn::Tabledef_path("data", g->Gdbid, g->Gschid, g->Gtblid);
  for (auto& [name, td] : g->Indexmap) {
    td->Td_tblid = dm_SYSTABLES.objid_nextval++;
    td->Td_dbid = g->Gdbid;
    td->Td_schid = g->Gschid;
    td->Td_base_gtblid = g->Gtblid;
    td->Td_file_path = quarn::Tabledef_path("index", g->Gdbid, g->Gschid, td->Td_tblid);
  }
  set_status_all(*g, quarn::TD_STATUS_BEING_CREATED);
  if (dm_SYSTABLES.gtblid_map.count(g->Gtblid) || dm_SYSTABLES.name_map.count(key))
    quarn::Panic("assertion failed");
  // The table enters both maps before the first commit. From here every way out must either finish
  // it or take it out of both maps again, as the failure branch does.
  dm_SYSTABLES.gtblid_map.emplace(g->Gtblid, g);
  dm_SYSTABLES.name_map.emplace(key, g);

  DB_insert_GTabledef_all(*g);
  // The rows are committed before any file exists, so a stop at any later point leaves rows that
  // name the files to be cleaned up, never a file that no row knows of.
  COMMIT_and_BEGIN_EXCLUSIVE();
  if (dm_test_phase_hook) dm_test_phase_hook("Add_systable");

  std::vector<Tabledef_ref> trees{g->Base};
  for (auto& td : indexes_of(*g)) trees.push_back(td);
  Err fail;
  // Stops at the first tree that cannot be formatted. Trees after it have no file yet; the
  // clean-up below still walks the whole list, which works because removing a missing file is no
  // failure.
  for (const auto& td : trees) {
    quarn::Must_create_tabledef_file(td->Td_file_path, TABLE_FILE_MODE);
    if ((fail = format_file(wc, *td))) break;
  }

  if (fail) {
    quarn::Assert(dm_SYSTABLES.gtblid_map.count(g->Gtblid) && dm_SYSTABLES.name_map.count(key));
    dm_SYSTABLES.gtblid_map.erase(g->Gtblid);
    dm_SYSTABLES.name_map.erase(key);
    // Never let the DRAFT pages of the files removed here reach a disk.
    discard_wcache(wc);
    for (const auto& td : trees) close_and_remove(&wc, *td);
    // The rows go after the files: until this is committed, they are the only lasting record of
    // what had to be removed.
    DB_delete_GTabledef_all(g->Gtblid);
    COMMIT();
    return fail;
  }

  commit_wcache(wc);
  // In memory the table is VALID in both cases, so the rest of the batch can index, rename or fill
  // it. The difference for AT_BATCH_END is in the store alone.
  set_status_all(*g, quarn::TD_STATUS_VALID);
  if (made == Table_made::WHOLE) {
    DB_change_GTabledef_status_all(*g, quarn::TD_STATUS_VALID);
  } else {
    // The base row is left at BEING_CREATED and by itself marks the whole table as unfinished.
    // End_batch_tables then has one row to change per table.
    for (const auto& [name, td] : g->Indexmap) DB_change_Tabledef_status(*td, quarn::TD_STATUS_VALID);
    mark_in_making(g->Gtblid, ctx);
  }
  COMMIT();
  return nullptr;
}

// Keeps two records in step: the map from table id to owning batch, guarded by the catalogue lock,
// and a count per batch, guarded by its own small mutex. A batch that creates two tables has two
// map entries and a count of 2.
void Dictionary_manager::mark_in_making(int64_t gtblid, const quarn::Context& ctx) {
  quarn::Assert(dm_locked);
  const bool fresh = dm_SYSTABLES.in_making.emplace(gtblid, &ctx).second;
  quarn::Assert(fresh);
  std::lock_guard lk(dm_in_making_mu);
  dm_in_making_owners[&ctx]++;
}

// Does nothing for a table that is not in the making, so drop_gtabledef can call it for any table.
// The batch's entry is erased when its count reaches zero, because End_batch_tables tests for the
// presence of the entry and not for its number.
void Dictionary_manager::forget_in_making(int64_t gtblid) {
  quarn::Assert(dm_locked);
  auto it = dm_SYSTABLES.in_making.find(gtblid);
  if (it == dm_SYSTABLES.in_making.end()) return;
  const quarn::Context* owner = it->second;
  dm_SYSTABLES.in_making.erase(it);
  std::lock_guard lk(dm_in_making_mu);
  auto o = dm_in_making_owners.find(owner);
  quarn::Assert(o != dm_in_making_owners.end() && o->second > 0);
  if (--o->second == 0) dm_in_making_owners.erase(o);
}

// Batches are told apart by the address of their Context. The result is false for the batch's own
// tables and for finished ones, so only a table another batch is still making is reported.
bool Dictionary_manager::in_making_elsewhere(const quarn::Context& ctx, int64_t gtblid) const {
  quarn::Assert(dm_locked);
  auto it = dm_SYSTABLES.in_making.find(gtblid);
  return it != dm_SYSTABLES.in_making.end() && it->second != &ctx;
}

std::vector<quarn::Object_qname_t> Dictionary_manager::End_batch_tables(const quarn::Context& ctx,
                                                                        bool ran_to_its_end) {
  {
    // A batch that made no table leaves here without waiting for the catalogue lock. The count can
    // be trusted for this because entries are added under the address of the batch's own Context.
    std::lock_guard lk(dm_in_making_mu);
    if (!dm_in_making_owners.contains(&ctx)) return {};
  }
  std::vector<int64_t> made;
  {
    // This scope ends before the removals, since each of them opens a scope of its own.
    Modify_scope tran(*this);
    for (const auto& [gtblid, owner] : dm_SYSTABLES.in_making)
      if (owner == &ctx) made.push_back(gtblid);
    if (made.empty()) return {};
    // Ids grow: this is the order of their CREATE TABLE statements.
    std::sort(made.begin(), made.end());
    // All the batch's tables become VALID in one commit, so a stop leaves either all of them or
    // none. Memory needs no change: Add_systable set it to VALID already.
    if (ran_to_its_end) {
      for (int64_t gtblid : made) {
        forget_in_making(gtblid);
        // A table that the batch dropped is no longer there.
        auto it = dm_SYSTABLES.gtblid_map.find(gtblid);
        if (it != dm_SYSTABLES.gtblid_map.end()) DB_change_Tabledef_status(*it->second->Base, quarn::TD_STATUS_VALID);
      }
      COMMIT();
      return {};
    }
  }
  // Each removal is a catalogue operation of its own (two committed
  // phases), as DROP TABLE: a stop in between leaves it to the clean-up.
  // The batch still holds its locks, so nothing else reached the tables.
  // A table stays in the making until its own removal takes it out of the
  // maps: between two catalogue operations, a listing of another batch
  // (which takes no lock of a table not in the making when it was parsed)
  // must not find it, nor OBJECT_ID.  Should this be cut short (memory for
  // a name), what is left in the making is removed by the next call.
  std::vector<quarn::Object_qname_t> removed;
  // The names are returned so that the caller knows which tables went. The list stays empty when
  // the batch ran to its end.
  removed.reserve(made.size());
  for (int64_t gtblid : made) {
    Modify_scope tran(*this);
    auto it = dm_SYSTABLES.gtblid_map.find(gtblid);
    if (it == dm_SYSTABLES.gtblid_map.end()) {
      forget_in_making(gtblid);
      continue;
    }
    // The lookup by id finds the definition as it stands now: renaming and re-keying keep the id,
    // though re-keying puts another object in its place.
    const GTabledef_ref g = it->second;
    auto [dbname, schname] = get_database_and_schema_name(g->Gdbid, g->Gschid);
    // The name is taken before the drop and is the current one, after any ALTER TABLE in the
    // batch.
    removed.push_back(quarn::Object_qname_t{dbname, schname, g->Gtable_name, g->Gtable_name});
    drop_gtabledef(ctx.Ctx_wcache.get(), g);  // out of the making with the maps
  }
  return removed;
}

// ---- DROP TABLE ----

Err Dictionary_manager::Remove_systable(const quarn::Context& ctx, const quarn::Object_qname_t& q) {
  assert_names(q);
  quarn::Assert(ctx.Ctx_trancount == 0);
  Modify_scope tran(*this);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) {
    // Only a missing table is softened to a warning; a failed lookup for another reason is
    // returned as it came.
    if (err->Message_id == quarn::ERROR_MASTER_OBJECT_NAME_NOT_EXISTS)
      return quarn::New_Error(quarn::ERROR_DICT, quarn::WARNING_DROP_TABLE_NOT_FOUND, quarn::ERROR_IS_WARNING,
                              q.Database_name, q.Schema_name, q.Object_name);
    return err;
  }
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  // Unlike CREATE INDEX and re-keying, this path makes no check for B-trees that are not VALID, so
  // it can also take away a table with an unfinished index.
  drop_gtabledef(ctx.Ctx_wcache.get(), g);
  return nullptr;
}

// `g` by value: the maps drop their references to it here.
void Dictionary_manager::drop_gtabledef(quarn::IWcache* wc, GTabledef_ref g) {
  // Serves both DROP TABLE and the end of a failed batch. It must be entered with an exclusive
  // transaction open, and it commits twice, so the caller must have no other store change pending
  // that is not meant to be committed along with it.
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  for (auto it = dm_SYSPERMISSIONS.key_map.begin(); it != dm_SYSPERMISSIONS.key_map.end();) {
    if (it->first.Objid == g->Gtblid)
      it = dm_SYSPERMISSIONS.key_map.erase(it);
    else
      ++it;
  }
  Systable_namekey_t key{g->Gdbid, g->Gschid, g->Gtable_name};
  quarn::Assert(dm_SYSTABLES.gtblid_map.count(g->Gtblid) && dm_SYSTABLES.name_map.count(key));
  // The table leaves the maps before its files do, so no later lookup can find a definition whose
  // files are already gone.
  dm_SYSTABLES.gtblid_map.erase(g->Gtblid);
  dm_SYSTABLES.name_map.erase(key);
  forget_in_making(g->Gtblid);

  DB_change_GTabledef_status_all(*g, quarn::TD_STATUS_BEING_DROPPED);
  COMMIT_and_BEGIN_EXCLUSIVE();
  if (dm_test_phase_hook) dm_test_phase_hook("Remove_systable");

  close_and_remove(wc, *g->Base);
  for (const auto& td : indexes_of(*g)) close_and_remove(wc, *td);

  // Rows are deleted only after the files are removed. The other order could leave files behind
  // that the start-up clean-up has no row to find by.
  DB_delete_GTabledef_all(g->Gtblid);
  Execute(44, {{"$gtblid", g->Gtblid}});
  COMMIT();
}

// ---- CREATE INDEX ----

std::pair<GTabledef_ref, Err> Dictionary_manager::Add_sysindex(
    quarn::Context& ctx, const quarn::Object_qname_t& q, std::string_view index_name,
    std::string_view index_name_original, quarn::Td_index_type_t index_type,
    quarn::Td_cluster_type_t cluster_type, const std::vector<std::string>& colnames) {
  // There are three outcomes. A nonclustered index is built completely here and gives two nulls. A
  // clustered one only gives back a changed copy of the definition, with the catalogue untouched.
  // A failure gives a null definition and the error.
  assert_names(q);
  quarn::Assert(!colnames.empty() && ctx.Ctx_trancount == 0);
  // These outlive the locked block because the fill and the final step need them after the lock
  // has been released.
  GTabledef_ref copy;
  Tabledef_ref idx;
  std::string name(index_name), name_original(index_name_original);
  {
    Modify_scope tran(*this);
    auto [db, sch, g, err] =
        database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
    if (err) return {nullptr, err};
    if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return {nullptr, e};
    if (g->Get_any_invalid_Tabledef()) return {nullptr, invalid_table(q)};

    // The checks and changes work on a clone, so an error return leaves the live definition as it
    // was. The clone takes its place in the maps only after the last check.
    copy = g->Clone();
    if (name.empty()) name = name_original = Get_new_index_sysname_string(*copy);
    if (copy->Indexmap.count(name) || copy->Base->Td_index_name == name)
      return {nullptr, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_INVALID_SYNTAX_DUPLICATE_INDEX_NAME_FOUND,
                                        quarn::ERROR_BATCH_ABORT, name)};

    // Only a primary key may leave this open. It becomes clustered if the rows are still keyed by
    // rowid, and nonclustered if another key has already taken that place.
    if (cluster_type == quarn::TD_CLUSTER_TYPE_UNDEFINEDY) {
      if (index_type != quarn::TD_PRIMARY_KEY) quarn::Panic("assertion failed");
      cluster_type = copy->Base->Nk_is_rowid() ? quarn::TD_CLUSTERED : quarn::TD_NONCLUSTERED;
    }
    if (cluster_type == quarn::TD_CLUSTERED) {
      // The rows can be ordered by one key only. A native key other than rowid means that a
      // clustered index exists.
      if (!copy->Base->Nk_is_rowid())
        return {nullptr, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_CLUSTERED_INDEX_ALREADY_EXISTS,
                                          quarn::ERROR_BATCH_ABORT, copy->Base->Td_index_name_original)};
      if (Err e = copy->Modify_native_key(name, name_original, index_type, colnames)) return {nullptr, e};
      // Building the new files and changing the catalogue are left to Rekey_systable, which takes
      // such a re-keyed copy.
      return {copy, nullptr};
    }
    quarn::Assert(cluster_type == quarn::TD_NONCLUSTERED);

    auto [keys, kerr] = quarn::Keyname2coldef_list(*copy, colnames);
    if (kerr) return {nullptr, kerr};
    if (index_type == quarn::TD_PRIMARY_KEY) {
      for (const auto& c : keys)
        if (!c->Cd_NOT_NULL_flag)
          return {nullptr, quarn::New_Error(quarn::ERROR_DICT,
                                            quarn::ERROR_INVALID_SYNTAX_PRIMARY_KEY_COLUMNS_MUST_BE_NOT_NULL,
                                            quarn::ERROR_BATCH_ABORT, c->Cd_colname)};
      if (auto pk = copy->Primary_key())
        return {nullptr, quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PRIMARY_KEY_ALREADY_EXISTS,
                                          quarn::ERROR_BATCH_ABORT, pk->Td_index_name)};
    }
    // A plain index may hold equal values, so the caller must have added rowid as the last key
    // column: it keeps entries with equal values apart.
    if (index_type == quarn::TD_INDEX && colnames.back() != "rowid") quarn::Panic("assertion failed");

    idx = std::make_shared<Tabledef>();
    // The id is only read here; the counter moves on below. Both happen under the same lock, so no
    // other object can get this id.
    idx->Td_tblid = dm_SYSTABLES.objid_nextval;
    idx->Td_dbid = copy->Gdbid;
    idx->Td_schid = copy->Gschid;
    idx->Td_base_gtblid = copy->Gtblid;
    idx->Td_index_name = name;
    idx->Td_index_name_original = name_original;
    idx->Td_file_path = quarn::Tabledef_path("index", copy->Gdbid, copy->Gschid, idx->Td_tblid);
    idx->Td_durability = copy->Base->Td_durability;
    idx->Td_type = quarn::TD_TYPE_INDEX_TABLE;
    idx->Td_index_type = index_type;
    idx->Td_cluster_type = quarn::TD_NONCLUSTERED;
    idx->Td_nk = keys;
    idx->Td_coldefs = keys;
    idx->Td_coldefs.reserve(20);
    quarn::Coldef_list payload;
    // The payload is the base table's native key, which leads from an index entry to its row. With
    // base key (a) and index key (b, rowid), the columns are b, rowid, a and the payload is a.
    // With index key (a, b), the columns stay a, b because a is there already, but the payload
    // still names a.
    for (const auto& c : copy->Base->Td_nk) {
      if (!c->Exists_in(keys)) idx->Td_coldefs.push_back(c);
      payload.push_back(c);
    }
    idx->Td_payload = std::move(payload);
    idx->Td_status = quarn::TD_STATUS_BEING_CREATED;

    if (copy->Indexmap.count(name)) quarn::Panic("assertion failed");
    copy->Indexmap.emplace(name, idx);
    dm_SYSTABLES.objid_nextval++;
    Systable_namekey_t key{copy->Gdbid, copy->Gschid, copy->Gtable_name};
    quarn::Assert(dm_SYSTABLES.gtblid_map.count(copy->Gtblid) && dm_SYSTABLES.name_map.count(key));
    // From here the live definition contains the unfinished index. Changes made later through
    // `copy` and `idx` are therefore changes to the catalogue itself.
    dm_SYSTABLES.gtblid_map[copy->Gtblid] = copy;
    dm_SYSTABLES.name_map[key] = copy;

    DB_insert_Tabledef(*idx);
    COMMIT();
  }
  if (dm_test_phase_hook) dm_test_phase_hook("Add_sysindex");

  // The long step runs without the catalogue lock: the lock manager keeps
  // other batches away from the table.  It is no critical change, so memory
  // that runs out there throws; the index goes as after a failed fill, and
  // the batch gets its error (left in the catalogue, half made, it made the
  // table's every later read a "corrupted" error).
  quarn::IWcache& wc = session_wcache(ctx);
  // Undoes the index under a fresh lock. One commit is enough: the row has said BEING_CREATED
  // since the first phase, so a stop anywhere in here still leaves it to the start-up clean-up.
  // The pages are discarded before the file goes, so that none is written for a file that no
  // longer exists.
  auto remove_index = [&] {
    Modify_scope tran(*this);
    auto it = copy->Indexmap.find(name);
    quarn::Assert(it != copy->Indexmap.end() && it->second == idx);
    copy->Indexmap.erase(it);
    discard_wcache(wc);
    close_and_remove(&wc, *idx);
    DB_delete_Tabledef(idx->Td_tblid);
    COMMIT();
  };
  Err fail;
  try {
    quarn::Must_create_tabledef_file(idx->Td_file_path, TABLE_FILE_MODE);
    fail = format_file(wc, *idx);
    if (!fail) fail = quarn::Fill_index_with_records(ctx, q, copy, idx);
  } catch (...) {
    remove_index();
    throw;
  }
  if (fail) {
    remove_index();
    return {nullptr, fail};
  }

  // The lock is taken again for the last step. The pages are committed before the row turns VALID;
  // the other way round, a stop in between could leave a VALID index without its contents.
  Modify_scope tran(*this);
  commit_wcache(wc);
  idx->Td_status = quarn::TD_STATUS_VALID;
  DB_change_Tabledef_status(*idx, quarn::TD_STATUS_VALID);
  COMMIT();
  return {nullptr, nullptr};
}

// ---- Re-keying a table (CREATE CLUSTERED INDEX, clustered PRIMARY KEY) ----

Err Dictionary_manager::Rekey_systable(const quarn::Context& ctx, const quarn::Object_qname_t& q,
                                       const GTabledef_ref& def) {
  // Puts `def` in the place of the live definition, with new files. The new B-trees come out
  // freshly formatted: no rows are carried over here.
  assert_names(q);
  quarn::Assert(def != nullptr && def->Base != nullptr && ctx.Ctx_trancount == 0);
  Modify_scope tran(*this);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  if (g->Get_any_invalid_Tabledef()) return invalid_table(q);
  // The definition must be a re-keyed copy of this very table: same ids.
  quarn::Assert(def->Gtblid == g->Gtblid && def->Gtable_name == g->Gtable_name &&
                def->Indexmap.size() == g->Indexmap.size());
  // With equal sizes, finding each index of `def` in the live table under the same id proves that
  // both have the same set. An index missing here would have its old file removed and no new one
  // made.
  for (const auto& [name, td] : def->Indexmap) {
    auto it = g->Indexmap.find(name);
    quarn::Assert(it != g->Indexmap.end() && it->second->Td_tblid == td->Td_tblid);
  }
  // DB_substitute_GTabledef writes the rows with the status found in the definition. VALID can be
  // set this early because those rows are not committed before the files and pages are in place.
  set_status_all(*def, quarn::TD_STATUS_VALID);
  auto [wc, serr] = DB_substitute_GTabledef(ctx, def);
  if (serr) return serr;
  // The rows were written anew: a table in the making stays so.
  if (dm_SYSTABLES.in_making.count(def->Gtblid))
    DB_change_Tabledef_status(*def->Base, quarn::TD_STATUS_BEING_CREATED);
  // The maps change only after the substitution has succeeded, so a formatting error leaves them
  // on the old definition. The key stays the same, as both names were asserted equal.
  Systable_namekey_t key{g->Gdbid, g->Gschid, g->Gtable_name};
  dm_SYSTABLES.gtblid_map[g->Gtblid] = def;
  dm_SYSTABLES.name_map[key] = def;
  COMMIT();
  return nullptr;
}

// ---- DROP INDEX ----

Err Dictionary_manager::Remove_sysindex(const quarn::Context& ctx, const quarn::Object_qname_t& q,
                                        std::string_view index_name) {
  assert_names(q);
  quarn::Assert(!index_name.empty() && ctx.Ctx_trancount == 0);
  Modify_scope tran(*this);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;

  auto it = g->Indexmap.find(index_name);
  if (it != g->Indexmap.end()) {
    // Own reference: the erase below drops the one in the map, and the definition is still needed
    // for its file path and id.
    Tabledef_ref td = it->second;
    quarn::Assert(td->Td_index_name == index_name);
    // Takes the index out of the live definition before the first commit, so that later statements
    // no longer find it while its file is being removed.
    g->Indexmap.erase(it);
    td->Td_status = quarn::TD_STATUS_BEING_DROPPED;
    DB_change_Tabledef_status(*td, quarn::TD_STATUS_BEING_DROPPED);
    COMMIT_and_BEGIN_EXCLUSIVE();
    if (dm_test_phase_hook) dm_test_phase_hook("Remove_sysindex");
    close_and_remove(ctx.Ctx_wcache.get(), *td);
    DB_delete_Tabledef(td->Td_tblid);
    COMMIT();
    return nullptr;
  }
  // The name of the clustered key belongs to the base table, whose B-tree holds the rows, so there
  // is no separate file to drop. This and an unknown name are answered with a warning.
  if (g->Base->Td_index_name == index_name)
    return quarn::New_Error(quarn::ERROR_DICT, quarn::WARNING_DROP_CLUSTERED_INDEX_NOT_ALLOWED,
                            quarn::ERROR_IS_WARNING, q.Database_name, q.Schema_name, q.Object_name,
                            index_name);
  return quarn::New_Error(quarn::ERROR_DICT, quarn::WARNING_DROP_INDEX_NOT_FOUND, quarn::ERROR_IS_WARNING,
                          q.Database_name, q.Schema_name, q.Object_name, index_name);
}

// ---- ALTER TABLE ----

Err Dictionary_manager::Change_systable(quarn::Context& ctx, const quarn::Object_qname_t& q,
                                        std::string_view new_table_name,
                                        std::string_view new_table_name_original,
                                        std::string_view column_name, std::string_view new_column_name,
                                        std::string_view new_column_name_original,
                                        Alter_column_nullability_t nullability) {
  // Makes one change per call: a new table name wins over a new column name, and nullability is
  // looked at only when both are empty.
  quarn::Assert(ctx.Ctx_trancount == 0);
  if (column_name == "rowid") quarn::Panic("assertion failed");
  Modify_scope tran(*this);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  // Renaming the table touches no B-tree, so it is allowed even when one of them is not VALID. The
  // column changes are refused then.
  if (new_table_name.empty() && g->Get_any_invalid_Tabledef()) return invalid_table(q);

  if (!new_table_name.empty()) {
    if (new_table_name == g->Gtable_name) return nullptr;
    // Both keys are built before Gtable_name changes, since the old one is needed to find the
    // present map entry.
    Systable_namekey_t old_key{g->Gdbid, g->Gschid, g->Gtable_name};
    Systable_namekey_t new_key{g->Gdbid, g->Gschid, std::string(new_table_name)};
    if (dm_SYSTABLES.name_map.count(new_key))
      return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_OBJECT_NAME_DUPLICATE,
                              quarn::ERROR_BATCH_ABORT, db->Db_name, sch->Sch_name, new_table_name);
    quarn::Assert(dm_SYSTABLES.name_map.count(old_key));
    // Only the name map is re-keyed. The id map holds the same object, and the files are named by
    // id, so neither has to change.
    dm_SYSTABLES.name_map.erase(old_key);
    g->Gtable_name = new_table_name;
    g->Gtable_name_original = new_table_name_original;
    dm_SYSTABLES.name_map.emplace(new_key, g);
    Execute(37, {{"$gtbl_table_name", g->Gtable_name},
                 {"$gtbl_table_name_original", g->Gtable_name_original},
                 {"$gtbl_gtblid", g->Gtblid}});
    COMMIT();
    return nullptr;
  }

  if (column_name.empty()) quarn::Panic("impossible");
  auto cit = g->Colmap.find(column_name);
  if (cit == g->Colmap.end())
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_COLUMN_NAME_NOT_EXISTS,
                            quarn::ERROR_BATCH_ABORT, column_name);
  // Own reference, because the rename below erases the map entry that `cit` points to.
  quarn::Coldef_ref col = cit->second;

  if (!new_column_name.empty()) {
    if (new_column_name == col->Cd_colname) return nullptr;
    if (g->Colmap.count(new_column_name))
      return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_COLUMN_NAME_DUPLICATE,
                              quarn::ERROR_BATCH_ABORT, new_column_name);
    // The map is keyed by column name, so the entry must be taken out and put back under the new
    // name. The stored row is found by table id and column number, which a rename does not alter.
    g->Colmap.erase(cit);
    col->Cd_colname = new_column_name;
    col->Cd_colname_original = new_column_name_original;
    g->Colmap.emplace(col->Cd_colname, col);
    Execute(26, {{"$c_colname", col->Cd_colname},
                 {"$c_colname_original", col->Cd_colname_original},
                 {"$c_tblid", g->Base->Td_tblid},
                 {"$c_base_seqno", static_cast<int64_t>(col->Cd_base_seqno)}});
    COMMIT();
    return nullptr;
  }

  // A primary key column must stay NOT NULL, whether the key is clustered or not. In the other
  // direction, the change is refused if the check of the table returns an error. The flag is set
  // only after these tests, so a refusal changes nothing.
  if (nullability == ALTER_COLUMN_NULL) {
    auto pk = g->Primary_key();
    if (pk && col->Exists_in(pk->Td_nk))
      return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_PK_COLUMN_MUST_BE_NOT_NULL,
                              quarn::ERROR_BATCH_ABORT, col->Cd_colname);
  } else if (nullability == ALTER_COLUMN_NOT_NULL) {
    if (Err e = quarn::Check_column_not_null(ctx, g, col->Cd_colname)) return e;
  } else {
    quarn::Panic("impossible");
  }
  col->Cd_NOT_NULL_flag = nullability == ALTER_COLUMN_NOT_NULL;
  Execute(27, {{"$c_NOT_NULL_flag", col->Cd_NOT_NULL_flag},
               {"$c_tblid", g->Base->Td_tblid},
               {"$c_base_seqno", static_cast<int64_t>(col->Cd_base_seqno)}});
  COMMIT();
  return nullptr;
}

// ---- ALTER INDEX ----

Err Dictionary_manager::Change_sysindex(const quarn::Context& ctx, const quarn::Object_qname_t& q,
                                        std::string_view index_name, std::string_view new_name,
                                        std::string_view new_name_original) {
  assert_names(q);
  quarn::Assert(!index_name.empty() && !new_name.empty() && !new_name_original.empty() &&
                ctx.Ctx_trancount == 0);
  if (new_name == index_name) return nullptr;
  Modify_scope tran(*this);
  auto [db, sch, g, err] =
      database_schema_gtabledef_from_qname(q.Database_name, q.Schema_name, q.Object_name, q.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  if (g->Get_any_invalid_Tabledef()) return invalid_table(q);

  // The name may belong to an index or to the clustered key, which is the base table itself; both
  // are renamed through the same reference.
  Tabledef_ref td;
  auto it = g->Indexmap.find(index_name);
  if (it != g->Indexmap.end())
    td = it->second;
  else if (g->Base->Td_index_name == index_name)
    td = g->Base;
  else
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_MASTER_INDEX_NAME_NOT_EXISTS, quarn::ERROR_BATCH_ABORT,
                            q.Database_name, q.Schema_name, q.Object_name, index_name);
  // Index names are unique across Indexmap and the base together, the same rule that CREATE INDEX
  // and the generated names follow.
  if (g->Indexmap.count(new_name) || g->Base->Td_index_name == new_name)
    return quarn::New_Error(quarn::ERROR_DICT, quarn::ERROR_INVALID_SYNTAX_DUPLICATE_INDEX_NAME_FOUND,
                            quarn::ERROR_BATCH_ABORT, new_name);
  td->Td_index_name = new_name;
  td->Td_index_name_original = new_name_original;
  // The base is not in Indexmap, and `it` is then the end iterator, which must not be erased. An
  // index has to be put back under its new name, as the map is keyed by it.
  if (td != g->Base) {
    g->Indexmap.erase(it);
    g->Indexmap.emplace(td->Td_index_name, td);
  }
  // The row is found by id, from which the file path is built too, so the rename leaves the file
  // where it is.
  Execute(32, {{"$tbl_index_name", td->Td_index_name},
               {"$tbl_index_name_original", td->Td_index_name_original},
               {"$tbl_tblid", td->Td_tblid}});
  COMMIT();
  return nullptr;
}

}  // namespace dict
