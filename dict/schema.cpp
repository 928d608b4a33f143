// The master store's format: the ten tables, their keys and unique
// indexes, and the rows a new store is created with.  Stored master.db
// files rely on every name and code here: never change them.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dict/dict.h"
#include "dict/internal.h"
#include "platform/files.h"
#include "quarn/log.h"
#include "quarn/panic.h"
#include "quarn/paths.h"

namespace dict {

// The index of a row is the parameter's Server_parameter_t value and also the param_id that
// Create_master_db stores, so a row can't be moved or removed without changing what existing
// stores mean. Row 2 is server_workers_max: not text, value 64, empty string. The flag tells which
// of the two values counts; the other is only a filler, 0 or "". If the count grew without a new
// row here, the array would end in rows with empty names, and two of those would break the unique
// index on param_name.
const std::array<Parameter_default, SERVER_PARAMETERS_COUNT> PARAMETER_DEFAULTS = {{
    {"server_default_collation", true, 0, "en_ci_ai"},
    {"server_servername", true, 0, "QUARN_SERVER"},
    {"server_workers_max", false, 64, ""},
    {"server_global_page_cache_memory", false, 100, ""},
    {"server_default_database", true, 0, "trashdb"},
    {"server_default_language", true, 0, "en-us"},
    {"server_quoted_identifier", false, 1, ""},
    {"server_bulk_dir", true, 0, "bulkdir"},
    {"server_dump_dir", true, 0, "dumpdir"},
    {"server_read_timeout", false, 30, ""},
    {"server_lock_ticker_interval", false, 1000, ""},
    {"server_lock_timeout_ticks_count", false, 30, ""},
    {"server_logging_max_size", false, 5, ""},
    {"server_logging_max_count", false, 10, ""},
    {"server_logging_localtime", false, 1, ""},
    {"server_wcache_memory_max", false, 40, ""},
    {"server_wcache_modif_max", false, 1000000, ""},
    {"server_batch_text_max_size", false, 1000000, ""},
    {"server_batch_inserts_max_count", false, 1000, ""},
}};

// The bound is tested before the array is indexed, and the count itself is already out of range,
// hence >=. A bad id is a programming error and panics instead of returning an empty name.
std::string String(Server_parameter_t v) {
  if (v >= SERVER_PARAMETERS_COUNT) quarn::Panic("impossible");
  return std::string(PARAMETER_DEFAULTS[v].name);
}

// Tells which value column of a parameter's row counts. For id 0 it is true, so param_value_string
// ("en_ci_ai") holds the setting and param_value_int is a mere 0.
bool Is_text_parameter(Server_parameter_t id) {
  if (id >= SERVER_PARAMETERS_COUNT) quarn::Panic("impossible");
  return PARAMETER_DEFAULTS[id].is_text;
}

namespace {

// SQLite lets NULL into a primary key column unless it is declared exactly INTEGER PRIMARY KEY, so
// with "int" keys the NOT NULL on each key column does real work. SQLite also treats NULLs in a
// unique index as distinct: under (pal_dbid, pal_login_id), many principals of a database can have
// no login, while one login can have at most one row per database. No foreign keys are declared;
// the references between tables are checked on the in-memory maps by Check_dictionary_maps.
constexpr std::string_view TABLES = R"SQL(
CREATE TABLE sysparameters (
  param_id int NOT NULL,
  param_name varchar NOT NULL,
  param_value_int int NOT NULL,
  param_value_string varchar NOT NULL,
  CONSTRAINT sysparameters_pk PRIMARY KEY (param_id)
);
CREATE UNIQUE INDEX sysparameters_unique_name ON sysparameters (param_name);

CREATE TABLE syslogins (
  login_id int NOT NULL,
  login_name varchar NOT NULL,
  login_password_hash varchar NOT NULL,
  login_default_database varchar NOT NULL,
  login_default_language varchar NOT NULL,
  login_disabled_flag int NOT NULL,
  login_create_date varchar NOT NULL,
  login_system_flag int NOT NULL,
  CONSTRAINT syslogins_pk PRIMARY KEY (login_id)
);
CREATE UNIQUE INDEX syslogins_unique_name ON syslogins (login_name);

CREATE TABLE sysdatabases (
  db_dbid int NOT NULL,
  db_name varchar NOT NULL,
  db_create_date varchar NOT NULL,
  db_status int NOT NULL,
  db_status_text varchar NOT NULL,
  db_mode int NOT NULL,
  db_mode_text varchar NOT NULL,
  db_access int NOT NULL,
  db_access_text varchar NOT NULL,
  db_system_flag int NOT NULL,
  CONSTRAINT sysdatabases_pk PRIMARY KEY (db_dbid)
);
CREATE UNIQUE INDEX sysdatabases_unique_name ON sysdatabases (db_name);

CREATE TABLE sysschemas (
  sch_dbid int NOT NULL,
  sch_schid int NOT NULL,
  sch_name varchar NOT NULL,
  CONSTRAINT sysschemas_pk PRIMARY KEY (sch_dbid, sch_schid)
);
CREATE UNIQUE INDEX sysschemas_unique_dbid_name ON sysschemas (sch_dbid, sch_name);

CREATE TABLE sysprincipals (
  pal_palid int NOT NULL,
  pal_dbid int NOT NULL,
  pal_name varchar NOT NULL,
  pal_type int NOT NULL,
  pal_create_date varchar NOT NULL,
  pal_default_schema_name varchar NULL,
  pal_login_id int NULL,
  pal_system_flag int NOT NULL,
  CONSTRAINT sysprincipals_pk PRIMARY KEY (pal_palid)
);
CREATE UNIQUE INDEX sysprincipals_unique_name_in_db ON sysprincipals (pal_dbid, pal_name);
CREATE UNIQUE INDEX sysprincipals_unique_login_id_in_db ON sysprincipals (pal_dbid, pal_login_id);

CREATE TABLE sysrolemembers (
  rm_member_palid int NOT NULL,
  rm_role_palid int NOT NULL,
  CONSTRAINT sysrolemembers_pk PRIMARY KEY (rm_member_palid, rm_role_palid)
);

CREATE TABLE syspermissions (
  p_objid int NOT NULL,
  p_palid int NOT NULL,
  p_grant int NOT NULL,
  p_deny int NOT NULL,
  CONSTRAINT syspermissions_pk PRIMARY KEY (p_objid, p_palid)
);

CREATE TABLE sysgtabledefs (
  gtbl_gtblid int NOT NULL,
  gtbl_dbid int NOT NULL,
  gtbl_schid int NOT NULL,
  gtbl_table_name varchar NOT NULL,
  gtbl_table_name_original varchar NOT NULL,
  gtbl_identity_seed int NOT NULL,
  gtbl_identity_increment int NOT NULL,
  gtbl_create_date varchar NOT NULL,
  CONSTRAINT sysgtabledefs_pk PRIMARY KEY (gtbl_gtblid)
);
CREATE UNIQUE INDEX sysgtabledefs_unique_table_name ON sysgtabledefs (gtbl_dbid, gtbl_schid, gtbl_table_name);

CREATE TABLE systabledefs (
  tbl_tblid int NOT NULL,
  tbl_dbid int NOT NULL,
  tbl_schid int NOT NULL,
  tbl_base_gtblid int NOT NULL,
  tbl_index_name varchar NOT NULL,
  tbl_index_name_original varchar NOT NULL,
  tbl_type varchar NOT NULL,
  tbl_index_type varchar NOT NULL,
  tbl_coldefs varchar NULL,
  tbl_nk varchar NOT NULL,
  tbl_payload varchar NULL,
  tbl_status int NOT NULL,
  tbl_status_text varchar NOT NULL,
  CONSTRAINT systabledefs_pk PRIMARY KEY (tbl_tblid)
);
CREATE UNIQUE INDEX systabledefs_unique_index_name ON systabledefs (tbl_dbid, tbl_schid, tbl_base_gtblid, tbl_index_name);

CREATE TABLE syscoldefs (
  c_tblid int NOT NULL,
  c_base_seqno int NOT NULL,
  c_colname varchar NOT NULL,
  c_colname_original varchar NOT NULL,
  c_datatype int NOT NULL,
  c_precision int NOT NULL,
  c_scale int NOT NULL,
  c_fixlen_flag int NOT NULL,
  c_collation_strength int NOT NULL,
  c_collation varchar NULL,
  c_autonum int NOT NULL,
  c_NOT_NULL_flag int NOT NULL,
  c_default_val varchar NULL,
  c_default_type int NULL,
  CONSTRAINT syscoldefs_pk PRIMARY KEY (c_tblid, c_base_seqno)
);
CREATE UNIQUE INDEX syscoldefs_unique_colname ON syscoldefs (c_tblid, c_colname);
)SQL";

// The placeholder of sa's hash: not Base64 of 36 bytes, so it matches no
// password until the installation sets the real hash.
constexpr std::string_view SA_PLACEHOLDER_HASH = "-----(qrdtmfu dlwfrupj)------";

}  // namespace

// Returns a std::string because sqlite3_exec needs zero-terminated text, which a string_view does
// not promise.
std::string Master_db_creation_script() { return std::string(TABLES); }

namespace {

// Runs one statement of the initial rows with its values bound.
void Run_bound(sqlite3* db, const char* sql, const std::vector<Stmt_value>& values) {
  // Stays null when the prepare fails, and sqlite3_finalize accepts null, so the error path below
  // needs no special case.
  sqlite3_stmt* st = nullptr;
  // The null tail pointer means that only the first statement in sql is compiled; text after it
  // would be ignored, so pass one statement per call.
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  // rc is part of the loop condition: a failed prepare skips the binding and a failed bind ends
  // it. Values are bound by position. SQLite numbers named parameters in order of first
  // appearance, so the vector must follow the order of the VALUES list.
  for (size_t i = 0; rc == SQLITE_OK && i < values.size(); i++) {
    // SQLite counts parameters from 1, so values[0] goes to parameter 1.
    const int idx = static_cast<int>(i) + 1;
    if (const int64_t* v = std::get_if<int64_t>(&values[i])) {
      rc = sqlite3_bind_int64(st, idx, *v);
    } else if (const std::string* t = std::get_if<std::string>(&values[i])) {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
      // depend on how long the vector lives.
      rc = sqlite3_bind_text64(st, idx, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      // The initial rows hold only integers and text; a value of another kind, such as a null, has
      // no binding here.
      quarn::Panic("impossible");
    }
  }
  // These statements return no rows, so SQLITE_DONE is the only success. A parameter left without
  // a value would be NULL, which the NOT NULL columns refuse at this step.
  if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the statement and the
    // connection go. The statement is finalized first because sqlite3_close refuses to close while
    // one is open. Closing inside the transaction rolls back the rows written so far.
    const std::string text = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    Fatal(quarn::Sprintf("%s", text));
  }
  sqlite3_finalize(st);
}

}  // namespace

void Create_master_db() {
  // The file is made first, private, so SQLite (and its journal, which
  // takes the database file's mode) never widens access.
  {
    // The handle is closed before SQLite opens the file. On POSIX systems, closing any descriptor
    // of a file drops all the process's locks on it, including those SQLite would hold.
    auto [f, e] = platform::Open_file("master.db", platform::Open_mode::CREATE_EXCLUSIVE,
                                      quarn::FILE_MODE_PRIVATE);
    if (e) Fatal(quarn::Sprintf("%s", e.Text()));
    if (platform::Sys_err ce = f.Close()) Fatal(quarn::Sprintf("%s", ce.Text()));
  }
  sqlite3* db = nullptr;
  // SQLite takes a file of zero length as a new, empty database, so the file just made can be
  // opened as it is. SQLITE_OPEN_URI is needed for the "file:" form to be parsed. The path is
  // relative, so the current directory decides where the store goes.
  int rc = sqlite3_open_v2("file:master.db?mode=rwc", &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // Without one, when memory ran out, the text comes from the code alone.
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    Fatal(quarn::Sprintf("%s", text));
  }
  const std::string script = Master_db_creation_script();
  char* msg = nullptr;
  // Runs the statements one after another and stops at the first that fails. The message is
  // allocated by SQLite, hence the copy and the sqlite3_free before the connection is closed.
  rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    const std::string text = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    sqlite3_close(db);
    Fatal(quarn::Sprintf("%s", text));
  }
  // The initial rows, in one transaction, every value bound.
  Run_bound(db, "BEGIN", {});
  // Both value columns are NOT NULL, so each row gets both: parameter 2 is stored as (2,
  // "server_workers_max", 64, "").
  for (uint32_t id = 0; id < SERVER_PARAMETERS_COUNT; id++) {
    const Parameter_default& p = PARAMETER_DEFAULTS[id];
    Run_bound(db,
               "INSERT INTO sysparameters(param_id, param_name, param_value_int, "
               "param_value_string) VALUES($param_id, $param_name, $param_value_int, "
               "$param_value_string)",
               {int64_t{id}, std::string(p.name), p.value_int, std::string(p.value_string)});
  }
  // The default database and language repeat the values of parameters 4 and 5 above; change them
  // together. Nothing here adds a sysdatabases row, so "trashdb" is only a name at this point. The
  // two flags store the login as enabled and as a system login.
  Run_bound(db,
             "INSERT INTO syslogins(login_id, login_name, login_password_hash, "
             "login_default_database, login_default_language, login_disabled_flag, "
             "login_create_date, login_system_flag) VALUES($login_id, $login_name, "
             "$login_password_hash, $login_default_database, $login_default_language, "
             "$login_disabled_flag, $login_create_date, $login_system_flag)",
             {SA_LOGIN_ID, std::string("sa"), std::string(SA_PLACEHOLDER_HASH),
              std::string("trashdb"), std::string("en-us"), int64_t{0}, format_time(now()),
              int64_t{1}});
  // Until this succeeds none of the rows is kept, so a store never holds only some of the
  // parameters or lacks sa beside them.
  Run_bound(db, "COMMIT", {});
  sqlite3_close(db);
}

}  // namespace dict
