// Loading the catalogue from master.db at start-up.
//
// The loaders run once, before any session exists, and take no lock.  Each
// reads its tables in full; every inconsistency, and every failure of the
// store (a step error included: only the end of the rows ends a load),
// stops the process, so the server never runs on a partial catalogue or
// with id sequences low enough to hand out an id twice.
#include "dict/dict.h"
#include "dict/internal.h"
#include "lang/lang.h"
#include "quarn/panic.h"
#include "quarn/paths.h"
#include "quarn/util.h"

namespace dict {

namespace {

// The stored value of parameter 2 must keep every worker's bit inside a
// 64-bit mask.
void Check_loaded_parameter(Server_parameter_t id, int64_t value_int) {
  // Both ends of the range are allowed, so 1 and WORKERS_MAX_LIMIT pass while 0 stops the process.
  // Other parameters pass through unchecked.
  if (id == PARAM_SERVER_WORKERS_MAX && (value_int < 1 || value_int > WORKERS_MAX_LIMIT))
    Fatal(quarn::Sprintf("MASTER: server_workers_max must be between 1 and %d, but %d has been read.",
                         WORKERS_MAX_LIMIT, value_int));
}

// Memory holds the normalised spelling, whatever spelling master.db has. A text that cannot be
// normalised stops the load. Used for the server's default language and for the one of each login.
std::string Normalized_language_or_fatal(const std::string& text) {
  auto [lang_name, err] = lang::Normalize_language(text);
  if (err) Fatal(err->Error_short());
  return lang_name;
}

// A column list ("0,2,5") against the base table's columns.
quarn::Coldef_list Seqnos_to_coldefs(std::string_view text, const quarn::Coldef_list& base) {
  // The result keeps the order of the text, not that of the table: with base columns a, b, c the
  // text "2,0" gives c, a. An empty text gives an empty list. The entries refer to the same column
  // objects as the base list, so a column's definition exists once per table.
  quarn::Coldef_list out;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto [v, next, perr] = quarn::Read_int64(rest, ',');
    if (perr) Fatal(quarn::Sprintf("MASTER: bad seqnos string found. \"%s\"", next));
    // The position is used as an index on the next line, so it must lie inside the base list: a
    // table of three columns accepts 0 to 2. The sign is tested first because the cast would turn
    // a negative number into a huge one.
    quarn::Assert(v >= 0 && static_cast<size_t>(v) < base.size());
    out.push_back(base[static_cast<size_t>(v)]);
    rest = next;
  }
  return out;
}

}  // namespace

// The order matters for principals: a user's login id is looked up among the logins, so SYSLOGINS
// must be loaded first. The statement array gets one null slot per kind, with STMT_KIND_LAST
// itself a valid index, hence the + 1.
void Dictionary_manager::Load_dict_from_master_db() {
  dm_stmt_array.assign(STMT_KIND_LAST + 1, nullptr);
  Must_load_SYSPARAMETERS();
  Must_load_SYSLOGINS();
  Must_load_SYSDATABASES();
  Must_load_SYSSCHEMAS();
  Must_load_SYSTABLES();
  Must_load_SYSPRINCIPALS();
  Must_load_SYSPERMISSIONS();
}

void Dictionary_manager::Must_load_SYSPARAMETERS() {
  dm_SYSPARAMETERS = Sysparameters_collection{};
  Loader_query q(dm_master,
                 "SELECT param_id, param_name, param_value_int, param_value_string FROM "
                 "sysparameters");
  int64_t count = 0;
  while (q.Next()) {
    const int64_t id = q.Int(0);
    // Must come before the row is stored, because the id is the index into param_array.
    if (id < 0 || id >= SERVER_PARAMETERS_COUNT)
      Fatal(quarn::Sprintf("MASTER: sysparameters: param_id %d out of range.", id));
    Sysparameter p;
    p.Param_id = static_cast<Server_parameter_t>(id);
    p.Param_name = q.Text(1);
    p.Param_value_int = q.Int(2);
    p.Param_value_string = q.Text(3);
    if (id == PARAM_SERVER_DEFAULT_LANGUAGE)
      p.Param_value_string = Normalized_language_or_fatal(p.Param_value_string);
    Check_loaded_parameter(p.Param_id, p.Param_value_int);
    // The current value and its stored twin start out equal. They are copied after the language
    // has been normalised, so both hold the normalised text.
    p.Param_value_int_stored = p.Param_value_int;
    p.Param_value_string_stored = p.Param_value_string;
    dm_SYSPARAMETERS.param_array[static_cast<size_t>(id)] = std::move(p);
    count++;
  }
  // Too few rows are as fatal as too many: every slot of the array is expected to be filled from
  // the table, and no default is put in for a missing parameter.
  if (count != SERVER_PARAMETERS_COUNT)
    Fatal(quarn::Sprintf("MASTER: sysparameters has capacity %d, but %d records have been read.",
                         SERVER_PARAMETERS_COUNT, count));
}

// Reads one parameter straight from master.db and leaves dm_SYSPARAMETERS untouched. The value
// goes through the same normalisation and range check as in the full load, so both ways of reading
// agree.
std::pair<int64_t, std::string> Dictionary_manager::Must_load_params_from_master_db(
    Server_parameter_t id) {
  Loader_query q(dm_master,
                 "SELECT param_id, param_name, param_value_int, param_value_string FROM "
                 "sysparameters WHERE param_id=$param_id");
  // The constructor has already prepared the statement; the value must be bound before the first
  // Next() steps it.
  sqlite3_bind_int64(q.Stmt(), sqlite3_bind_parameter_index(q.Stmt(), "$param_id"),
                     static_cast<int64_t>(id));
  int64_t count = 0;
  int64_t value_int = 0;
  std::string value_string;
  while (q.Next()) {
    value_int = q.Int(2);
    value_string = q.Text(3);
    if (id == PARAM_SERVER_DEFAULT_LANGUAGE) value_string = Normalized_language_or_fatal(value_string);
    count++;
  }
  // No row and more than one row both end here.
  if (count != 1) Fatal(quarn::Sprintf("parameter %s not found in master.db", String(id)));
  Check_loaded_parameter(id, value_int);
  return {value_int, value_string};
}

void Dictionary_manager::Must_load_SYSLOGINS() {
  dm_SYSLOGINS.login_id_map.clear();
  dm_SYSLOGINS.name_map.clear();
  // The query below reads nothing for this map, so no login is waiting for a default database
  // after a load.
  dm_SYSLOGINS.awaiting_default.clear();
  Loader_query q(dm_master,
                 "SELECT login_id, login_name, login_password_hash, login_default_database, "
                 "login_default_language, login_disabled_flag, login_create_date, "
                 "login_system_flag FROM syslogins");
  bool any = false;
  int64_t max_id = 0;
  while (q.Next()) {
    auto lg = std::make_shared<Syslogin>();
    lg->Lg_login_id = q.Int(0);
    lg->Lg_name = q.Text(1);
    lg->Lg_password_hash = q.Text(2);
    lg->Lg_default_database = q.Text(3);
    lg->Lg_default_language = Normalized_language_or_fatal(q.Text(4));
    lg->Lg_disabled_flag = q.Int(5) != 0;
    lg->Lg_create_date = must_parse_time(q.Text(6));
    lg->Lg_system_flag = q.Int(7);
    // Tested before inserting because emplace would silently keep the older entry, and the two
    // maps could then disagree about which login an id or a name means.
    if (dm_SYSLOGINS.login_id_map.count(lg->Lg_login_id) ||
        dm_SYSLOGINS.name_map.count(lg->Lg_name))
      quarn::Panic("impossible");
    // The first row sets the maximum whatever its value, so the initial 0 never takes part. A
    // table whose only id is -5 gives -5, not 0.
    if (!any || lg->Lg_login_id > max_id) max_id = lg->Lg_login_id;
    any = true;
    dm_SYSLOGINS.login_id_map.emplace(lg->Lg_login_id, lg);
    dm_SYSLOGINS.name_map.emplace(lg->Lg_name, lg);
  }
  // An empty table starts the sequence at the floor; otherwise the highest id must have reached
  // the floor. If it is LOGIN_ID_FLOOR + 3, the next login gets LOGIN_ID_FLOOR + 4. add_syslogin
  // takes this number as it is and stops the process if the id is in use.
  if (!any) {
    dm_SYSLOGINS.login_id_nextval = LOGIN_ID_FLOOR;
  } else if (max_id < LOGIN_ID_FLOOR) {
    Fatal(quarn::Sprintf("MASTER: syslogins.login_id_nextval must be > %d, but max value found is %d.",
                         LOGIN_ID_FLOOR, max_id));
  } else {
    dm_SYSLOGINS.login_id_nextval = max_id + 1;
  }
}

void Dictionary_manager::Must_load_SYSDATABASES() {
  dm_SYSDATABASES.dbid_map.clear();
  dm_SYSDATABASES.name_map.clear();
  dm_SYSDATABASES.dbid_map.reserve(10);
  dm_SYSDATABASES.name_map.reserve(10);
  Loader_query q(dm_master,
                 "SELECT db_dbid, db_name, db_create_date, db_status, db_mode, db_access, "
                 "db_system_flag FROM sysdatabases");
  bool any = false;
  int64_t max_id = 0;
  while (q.Next()) {
    auto db = std::make_shared<Sysdatabase>();
    db->Db_dbid = q.Int(0);
    db->Db_name = q.Text(1);
    db->Db_create_date = must_parse_time(q.Text(2));
    // Only the low eight bits of the status, mode and access columns are kept before the cast: a
    // stored 257 would read as 1.
    db->Db_status = static_cast<Db_status_t>(q.Int(3) & 0xff);
    db->Db_mode = static_cast<Db_mode_t>(q.Int(4) & 0xff);
    db->Db_access = static_cast<Db_access_t>(q.Int(5) & 0xff);
    db->Db_system_flag = q.Int(6);
    if (dm_SYSDATABASES.dbid_map.count(db->Db_dbid) || dm_SYSDATABASES.name_map.count(db->Db_name))
      quarn::Panic("impossible");
    if (!any || db->Db_dbid > max_id) max_id = db->Db_dbid;
    any = true;
    dm_SYSDATABASES.dbid_map.emplace(db->Db_dbid, db);
    dm_SYSDATABASES.name_map.emplace(db->Db_name, db);
  }
  // An empty table is accepted, as Install_master_db loads the catalogue before it adds trashdb.
  // Once there are rows, the highest dbid must be at least DBID_FLOOR, and new databases continue
  // after it.
  if (!any) {
    dm_SYSDATABASES.dbid_nextval = DBID_FLOOR;
  } else if (max_id < DBID_FLOOR) {
    Fatal(quarn::Sprintf("MASTER: trashdb is not registered with dbid=%d. Highest dbid found is %d.",
                         TRASHDB_DBID, max_id));
  } else {
    dm_SYSDATABASES.dbid_nextval = max_id + 1;
  }
}

void Dictionary_manager::Must_load_SYSSCHEMAS() {
  dm_SYSSCHEMAS.schid_map.clear();
  dm_SYSSCHEMAS.name_map.clear();
  dm_SYSSCHEMAS.schid_map.reserve(10);
  dm_SYSSCHEMAS.name_map.reserve(10);
  Loader_query q(dm_master, "SELECT sch_dbid, sch_schid, sch_name FROM sysschemas");
  int64_t max_id = 0;
  while (q.Next()) {
    auto sch = std::make_shared<Sysschema>();
    sch->Sch_dbid = q.Int(0);
    sch->Sch_schid = q.Int(1);
    sch->Sch_name = q.Text(2);
    // Both keys include the database, so two databases may each have a schema of the same name or
    // the same id. The next id is still taken from one maximum over all databases.
    Sysschema_schidkey_t idkey{sch->Sch_dbid, sch->Sch_schid};
    Sysschema_namekey_t namekey{sch->Sch_dbid, sch->Sch_name};
    if (dm_SYSSCHEMAS.schid_map.count(idkey) || dm_SYSSCHEMAS.name_map.count(namekey))
      quarn::Panic("impossible");
    max_id = std::max(max_id, sch->Sch_schid);
    dm_SYSSCHEMAS.schid_map.emplace(std::move(idkey), sch);
    dm_SYSSCHEMAS.name_map.emplace(std::move(namekey), sch);
  }
  // Unlike logins and databases, a highest id below the floor is no error here: the sequence
  // simply starts at SCHID_FLOOR, as it does for an empty table.
  dm_SYSSCHEMAS.schid_nextval = max_id >= SCHID_FLOOR ? max_id + 1 : SCHID_FLOOR;
}

// Works in three passes. The first creates one GTabledef per table, the second gathers the column
// lists in a local map, and the third reads base tables and indexes, resolves their columns from
// that map and hangs them on their GTabledef.
void Dictionary_manager::Must_load_SYSTABLES() {
  dm_SYSTABLES.gtblid_map.clear();
  dm_SYSTABLES.name_map.clear();
  dm_SYSTABLES.gtblid_map.reserve(50);
  dm_SYSTABLES.name_map.reserve(50);

  {
    Loader_query q(dm_master,
                   "SELECT gtbl_gtblid, gtbl_dbid, gtbl_schid, gtbl_table_name, "
                   "gtbl_table_name_original, gtbl_identity_seed, gtbl_identity_increment, "
                   "gtbl_create_date FROM sysgtabledefs");
    while (q.Next()) {
      // Only the table's own data is filled in here. Base, Colmap and Indexmap stay unset until
      // the third pass.
      auto g = std::make_shared<quarn::GTabledef>();
      g->Gtblid = q.Int(0);
      g->Gdbid = q.Int(1);
      g->Gschid = q.Int(2);
      g->Gtable_name = q.Text(3);
      g->Gtable_name_original = q.Text(4);
      g->Identity_seed = q.Int(5);
      g->Identity_increment = q.Int(6);
      g->Create_date = must_parse_time(q.Text(7));
      Systable_namekey_t key{g->Gdbid, g->Gschid, g->Gtable_name};
      if (dm_SYSTABLES.gtblid_map.count(g->Gtblid) || dm_SYSTABLES.name_map.count(key))
        quarn::Panic("impossible");
      dm_SYSTABLES.gtblid_map.emplace(g->Gtblid, g);
      dm_SYSTABLES.name_map.emplace(std::move(key), g);
    }
  }

  // Columns, ordered by table and position: position 0 starts a table.
  std::unordered_map<int64_t, quarn::Coldef_list> columns;
  {
    Loader_query q(dm_master,
                   "SELECT c_tblid, c_base_seqno, c_colname, c_colname_original, c_datatype, "
                   "c_precision, c_scale, c_fixlen_flag, c_collation_strength, c_collation, "
                   "c_autonum, c_NOT_NULL_flag FROM syscoldefs ORDER BY c_tblid, c_base_seqno");
    int64_t cur_tblid = 0;
    int64_t prev_seqno = -1;
    int64_t lists_started = 0;
    quarn::Coldef_list cur;
    while (q.Next()) {
      const int64_t tblid = q.Int(0);
      const int64_t seqno = q.Int(1);
      // The rows (7,0), (7,1), (9,0) give a list of two columns for table 7 and one of one column
      // for table 9. A finished list is stored when the next one starts; at the very first start
      // there is none yet.
      if (seqno == 0) {
        if (lists_started > 0) columns[cur_tblid] = std::move(cur);
        // The list has been moved from, so it is reset before it is filled again.
        cur = {};
        cur_tblid = tblid;
        prev_seqno = -1;
        lists_started++;
      }
      // Positions must run 0, 1, 2 without a gap inside one table, because column lists elsewhere
      // use them as indexes. Rows (7,0), (7,2) fail since 2 is not 0 + 1, and a table that begins
      // at position 1 fails too.
      quarn::Assert(lists_started > 0 && tblid == cur_tblid && seqno == prev_seqno + 1);
      prev_seqno = seqno;
      auto c = std::make_shared<quarn::Coldef>();
      c->Cd_base_seqno = static_cast<uint16_t>(seqno);
      c->Cd_colname = q.Text(2);
      c->Cd_colname_original = q.Text(3);
      c->Cd_datatype = static_cast<quarn::Datatype_t>(q.Int(4));
      c->Cd_precision = static_cast<uint16_t>(q.Int(5));
      c->Cd_scale = static_cast<uint16_t>(q.Int(6));
      c->Cd_fixlen_flag = q.Int(7) != 0;
      c->Cd_collation_strength = static_cast<quarn::Collstrength_t>(q.Int(8));
      c->Cd_collation = q.Text(9);
      c->Cd_autonum = static_cast<quarn::Cd_autonum_t>(q.Int(10));
      c->Cd_NOT_NULL_flag = q.Int(11) != 0;
      cur.push_back(std::move(c));
    }
    // No further position 0 follows the last table, so its list is stored here.
    if (lists_started > 0) columns[cur_tblid] = std::move(cur);
    // A table with two rows at position 0 would have its first list overwritten by the second. The
    // map would then hold fewer lists than were started.
    quarn::Assert(static_cast<int64_t>(columns.size()) == lists_started);
  }

  int64_t max_id = 0;
  {
    Loader_query q(dm_master,
                   "SELECT tbl_tblid, tbl_dbid, tbl_schid, tbl_base_gtblid, tbl_index_name, "
                   "tbl_index_name_original, tbl_type, tbl_index_type, tbl_coldefs, tbl_nk, "
                   "tbl_payload, tbl_status FROM systabledefs");
    while (q.Next()) {
      auto td = std::make_shared<quarn::Tabledef>();
      td->Td_tblid = q.Int(0);
      td->Td_dbid = q.Int(1);
      td->Td_schid = q.Int(2);
      td->Td_base_gtblid = q.Int(3);
      td->Td_index_name = q.Text(4);
      td->Td_index_name_original = q.Text(5);
      const std::string type = q.Text(6);
      const std::string index_type = q.Text(7);
      // The lookup uses the base table's id, so an index finds the columns of the table it belongs
      // to. A table without any column rows has no entry and stops the load.
      auto cols = columns.find(td->Td_base_gtblid);
      if (cols == columns.end())
        Fatal(quarn::Sprintf("MASTER: coldefs_list not found for table %d", td->Td_base_gtblid));
      const quarn::Coldef_list& base_cols = cols->second;
      if (type == "BASE") {
        // A base table's row carries the table's own id; an index has an id of its own and points
        // to its table through Td_base_gtblid.
        quarn::Assert(td->Td_tblid == td->Td_base_gtblid);
        td->Td_type = quarn::TD_TYPE_BASE_TABLE;
        // The path is not stored in master.db but worked out from the ids, so these ids must keep
        // matching the files on disk. Indexes do the same under "index".
        td->Td_file_path = quarn::Tabledef_path("data", td->Td_dbid, td->Td_schid, td->Td_tblid);
        td->Td_coldefs = base_cols;
        td->Td_nk = Seqnos_to_coldefs(q.Text(9), base_cols);
        // A base table has no payload at all, which differs from an index whose payload text is
        // empty: that one gets a list with no columns.
        td->Td_payload = std::nullopt;
        td->Td_cluster_type = quarn::TD_CLUSTERED;
      } else if (type == "INDEX") {
        quarn::Assert(td->Td_tblid != td->Td_base_gtblid);
        td->Td_type = quarn::TD_TYPE_INDEX_TABLE;
        td->Td_file_path = quarn::Tabledef_path("index", td->Td_dbid, td->Td_schid, td->Td_tblid);
        // The three texts of an index count positions in the base table, not in the index. For a
        // table a, b, c the coldefs "2,0" make an index row of c, then a.
        td->Td_coldefs = Seqnos_to_coldefs(q.Text(8), base_cols);
        td->Td_nk = Seqnos_to_coldefs(q.Text(9), base_cols);
        td->Td_payload = Seqnos_to_coldefs(q.Text(10), base_cols);
        td->Td_cluster_type = quarn::TD_NONCLUSTERED;
      } else {
        quarn::Panic("impossible");
      }
      if (index_type == "PK") {
        td->Td_index_type = quarn::TD_PRIMARY_KEY;
      } else if (index_type == "UNIQ") {
        td->Td_index_type = quarn::TD_UNIQUE;
      } else if (index_type == "IDX") {
        td->Td_index_type = quarn::TD_INDEX;
      } else {
        Fatal(quarn::Sprintf("MASTER: bad index_type \"%s\".", index_type));
      }
      td->Td_durability = quarn::DURABILITY_PERMANENT;
      td->Td_status = static_cast<quarn::Td_status_t>(q.Int(11));
      // The id must have been read in the first pass. Base and index rows may come in any order,
      // since each finds the GTabledef by id and neither needs the other.
      auto g = dm_SYSTABLES.gtblid_map.find(td->Td_base_gtblid);
      if (g == dm_SYSTABLES.gtblid_map.end())
        Fatal(quarn::Sprintf("MASTER: missing gtabledef %d.", td->Td_base_gtblid));
      if (td->Td_type == quarn::TD_TYPE_INDEX_TABLE) {
        g->second->Indexmap.emplace(td->Td_index_name, td);
      } else {
        g->second->Base = td;
        for (const quarn::Coldef_ref& c : td->Td_coldefs) g->second->Colmap.emplace(c->Cd_colname, c);
      }
      // Base tables and indexes draw their ids from one sequence, so the maximum runs over both.
      max_id = std::max(max_id, td->Td_tblid);
    }
  }
  dm_SYSTABLES.objid_nextval = max_id >= OBJID_FLOOR ? max_id + 1 : OBJID_FLOOR;
}

// All principals are read before any membership, because a membership row links two of them by id
// and either could come later in the table.
void Dictionary_manager::Must_load_SYSPRINCIPALS() {
  dm_SYSPRINCIPALS.palid_map.clear();
  dm_SYSPRINCIPALS.name_map.clear();
  dm_map_login_dbid_user.clear();
  dm_SYSPRINCIPALS.palid_map.reserve(20);
  dm_SYSPRINCIPALS.name_map.reserve(20);
  dm_map_login_dbid_user.reserve(20);
  int64_t max_id = 0;
  {
    Loader_query q(dm_master,
                   "SELECT pal_palid, pal_dbid, pal_name, pal_type, pal_create_date, "
                   "pal_default_schema_name, pal_login_id, pal_system_flag FROM sysprincipals");
    while (q.Next()) {
      auto p = std::make_shared<Sysprincipal>();
      p->Pal_palid = q.Int(0);
      p->Pal_dbid = q.Int(1);
      p->Pal_name = q.Text(2);
      p->Pal_type = static_cast<Pal_type_t>(q.Int(3) & 0xff);
      p->Pal_create_date = must_parse_time(q.Text(4));
      p->Pal_default_schema_name = q.Text(5);
      // A principal without a login gets login id 0. Only users have their login id looked up.
      p->Pal_login_id = q.Is_null(6) ? 0 : q.Int(6);
      p->Pal_system_flag = q.Int(7);
      Sysprincipal_namekey_t key{p->Pal_dbid, p->Pal_name};
      // A palid must be unique over the whole instance, a name only within its database.
      if (dm_SYSPRINCIPALS.palid_map.count(p->Pal_palid) || dm_SYSPRINCIPALS.name_map.count(key))
        quarn::Panic("impossible");
      if (p->Pal_type == PAL_TYPE_USER) {
        if (!dm_SYSLOGINS.login_id_map.count(p->Pal_login_id))
          Fatal(quarn::Sprintf("principal %d has unknown Pal_login_id %d", p->Pal_palid,
                               p->Pal_login_id));
        // A login can have at most one user in each database. This map leads from login and
        // database to that user's palid, and a second user for the same pair fails the assertion
        // below.
        const bool added =
            dm_map_login_dbid_user.emplace(Map_login_dbid_key{p->Pal_login_id, p->Pal_dbid}, p->Pal_palid)
                .second;
        quarn::Assert(added);
      }
      max_id = std::max(max_id, p->Pal_palid);
      dm_SYSPRINCIPALS.palid_map.emplace(p->Pal_palid, p);
      dm_SYSPRINCIPALS.name_map.emplace(std::move(key), p);
    }
  }
  dm_SYSPRINCIPALS.palid_nextval = max_id >= PALID_FLOOR ? max_id + 1 : PALID_FLOOR;

  Loader_query q(dm_master, "SELECT rm_member_palid, rm_role_palid FROM sysrolemembers");
  while (q.Next()) {
    const int64_t member_id = q.Int(0);
    const int64_t role_id = q.Int(1);
    auto m = dm_SYSPRINCIPALS.palid_map.find(member_id);
    if (m == dm_SYSPRINCIPALS.palid_map.end())
      Fatal(quarn::Sprintf("MASTER: member palid %d not found for membership.", member_id));
    // Both ends must be known principals before the link is made; the member is then given the
    // role as an object, not as an id.
    auto r = dm_SYSPRINCIPALS.palid_map.find(role_id);
    if (r == dm_SYSPRINCIPALS.palid_map.end())
      Fatal(quarn::Sprintf("MASTER: role palid %d not found for membership.", role_id));
    m->second->Membership_add(*r->second);
  }
}

// Each row holds both the grant and the deny bits for one object and one principal, so a pair may
// occur only once and a second row panics.
void Dictionary_manager::Must_load_SYSPERMISSIONS() {
  dm_SYSPERMISSIONS.key_map.clear();
  Loader_query q(dm_master, "SELECT p_objid, p_palid, p_grant, p_deny FROM syspermissions");
  while (q.Next()) {
    const Perm_key_t key{q.Int(0), q.Int(1)};
    // Only the low 16 bits of each mask are kept: 0x10003 would read as 0x0003.
    const Syspermission_t perm{static_cast<quarn::Permission_t>(q.Int(2) & 0xffff),
                               static_cast<quarn::Permission_t>(q.Int(3) & 0xffff)};
    if (!dm_SYSPERMISSIONS.key_map.emplace(key, perm).second) quarn::Panic("impossible");
  }
}

}  // namespace dict
