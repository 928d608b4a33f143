// The catalogue: every server parameter, login, database, schema, table,
// principal and permission of the instance, in memory and in the master
// store master.db (SQLite), behind one lock.
//
// Invariants (every operation keeps them; the tests check them):
//  1. dm_locked is true exactly while an operation holds dm_lock; it is set
//     right after the mutex is taken and cleared right before it is
//     released.  Internal operations (lower-case names) assert it and take
//     no lock; exported ones take it and never call each other.
//  2. Every write of master.db happens inside one exclusive store
//     transaction (dm_tran_status 1) opened together with the lock; every
//     value is bound as a $parameter, never formatted into the SQL text.
//  3. A modifying operation checks rights and arguments before it changes
//     anything; it changes memory, writes the same change, commits.  Its
//     finalizer (finalize_transaction_and_UNLOCK) runs on every way out, so
//     what did not reach COMMIT is rolled back in the store.
//  4. A store failure never returns to a caller: it is logged and the
//     process stops, so memory and master.db cannot drift apart; the next
//     start rebuilds memory from the last committed state.
//  5. Each record is in both maps of its collection under its current keys
//     and nowhere else; both maps share the one record.
//  6. Every id sequence is above every id in use (floors: logins 1000,
//     databases 100, schemas 5000, principals 30000, tables and indexes
//     7000000).
//  7. A table in dm_SYSTABLES.in_making was made by CREATE TABLE in a
//     batch that has not ended: memory holds it VALID, while its base row
//     in the store stays TD_STATUS_BEING_CREATED (whatever the batch does
//     to it meanwhile: indexes, renames, a new clustered key).
//     End_batch_tables of that batch writes VALID when the batch ran to its
//     end and removes the table when it failed (in the making until its
//     removal takes it out of the maps); a process that stops first
//     leaves the row to the start-up clean-up, which removes the table with
//     its indexes.  So a table is there with everything its batch gave it,
//     or not at all.
//
// Lock and transaction states, with the functions that move between them:
//
//   unlocked --LOCK--> read-locked --UNLOCK--> unlocked
//   unlocked --LOCK_and_BEGIN_EXCLUSIVE--> in-transaction
//   in-transaction --COMMIT--> read-locked
//   in-transaction --COMMIT_and_BEGIN_EXCLUSIVE--> in-transaction
//   in-transaction | read-locked --finalize_transaction_and_UNLOCK--> unlocked
//                                  (rolls back in-transaction)
//
// Only one statement of the cache is out at a time (dm_stmt_in_use).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/mutex.h"
#include "quarn/context.h"
#include "quarn/datatype.h"
#include "quarn/error.h"
#include "quarn/out_of_memory.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace lk {
class Registration;
}

struct sqlite3;
struct sqlite3_stmt;

namespace dict {

// Catalogue dates: the local wall-clock reading labelled as UTC.
using Datetime = std::chrono::system_clock::time_point;

// ---- Codes ----

enum Db_status_t : uint8_t {
  DB_STATUS_BEING_CREATED = 1,
  DB_STATUS_ONLINE = 2,
  DB_STATUS_OFFLINE = 3,
  DB_STATUS_CORRUPTED = 4,
  DB_STATUS_BEING_DROPPED = 5,
};
enum Db_mode_t : uint8_t {
  DB_MODE_READ_WRITE = 1,
  DB_MODE_READ_ONLY = 2,
};
enum Db_access_t : uint8_t {
  DB_ACCESS_RESTRICTED_USER = 1,
  DB_ACCESS_MULTI_USER = 2,
};
enum Pal_type_t : uint8_t {
  PAL_TYPE_USER = 0,
  PAL_TYPE_ROLE = 1,
};
using Lg_sysflag_t = int64_t;   // 1 the login sa
using Pal_sysflag_t = int64_t;  // 1 the user dbo, 2 the role public
using Db_sysflag_t = int64_t;   // 1 trashdb
inline constexpr Pal_sysflag_t PAL_SYSFLAG_DBO = 1;
inline constexpr Pal_sysflag_t PAL_SYSFLAG_PUBLIC = 2;

enum Dict_tran_status_t : uint8_t {
  DICT_TRAN_NONE = 0,
  DICT_TRAN_EXCLUSIVE = 1,
};

using Stmt_kind_t = uint32_t;  // 1 to 45; see Stmt_text
inline constexpr Stmt_kind_t STMT_BEGIN_EXCLUSIVE = 1;
inline constexpr Stmt_kind_t STMT_COMMIT = 2;
inline constexpr Stmt_kind_t STMT_ROLLBACK = 3;
inline constexpr Stmt_kind_t STMT_KIND_LAST = 45;

enum Server_parameter_t : uint32_t {
  PARAM_SERVER_DEFAULT_COLLATION = 0,
  PARAM_SERVER_SERVERNAME = 1,
  PARAM_SERVER_WORKERS_MAX = 2,
  PARAM_SERVER_GLOBAL_PAGE_CACHE_MEMORY = 3,
  PARAM_SERVER_DEFAULT_DATABASE = 4,
  PARAM_SERVER_DEFAULT_LANGUAGE = 5,
  PARAM_SERVER_QUOTED_IDENTIFIER = 6,
  PARAM_SERVER_BULK_DIR = 7,
  PARAM_SERVER_DUMP_DIR = 8,
  PARAM_SERVER_READ_TIMEOUT = 9,
  PARAM_SERVER_LOCK_TICKER_INTERVAL = 10,
  PARAM_SERVER_LOCK_TIMEOUT_TICKS_COUNT = 11,
  PARAM_SERVER_LOGGING_MAX_SIZE = 12,
  PARAM_SERVER_LOGGING_MAX_COUNT = 13,
  PARAM_SERVER_LOGGING_LOCALTIME = 14,
  PARAM_SERVER_WCACHE_MEMORY_MAX = 15,
  PARAM_SERVER_WCACHE_MODIF_MAX = 16,
  PARAM_SERVER_BATCH_TEXT_MAX_SIZE = 17,
  PARAM_SERVER_BATCH_INSERTS_MAX_COUNT = 18,
};
inline constexpr uint32_t SERVER_PARAMETERS_COUNT = 19;
// Server parameter 2: the lock table gives each worker one bit of a 64-bit
// mask, so there are at most 64 workers.
inline constexpr int64_t WORKERS_MAX_LIMIT = 64;

enum Param_update_option_t : uint8_t {
  PARAM_UPDATE_STORE_ONLY = 0,  // takes effect at the next start
  PARAM_UPDATE_IN_EFFECT = 1,   // in effect at once, and stored
};

// ALTER TABLE ... ALTER COLUMN: the nullability change.
enum Alter_column_nullability_t : uint8_t {
  ALTER_COLUMN_NULLABILITY_NONE = 0,
  ALTER_COLUMN_NULL = 1,
  ALTER_COLUMN_NOT_NULL = 2,
};

// Built-in ids and id floors.
inline constexpr int64_t SA_LOGIN_ID = 1000;
inline constexpr int64_t TRASHDB_DBID = 100;
inline constexpr int64_t SCHID_DBO = 0;
inline constexpr int64_t LOGIN_ID_FLOOR = 1000;
inline constexpr int64_t DBID_FLOOR = 100;
inline constexpr int64_t SCHID_FLOOR = 5000;
inline constexpr int64_t PALID_FLOOR = 30000;
inline constexpr int64_t OBJID_FLOOR = 7000000;

// The codes' names ("ONLINE", "READ_ONLY", "MULTI_USER", the parameter's
// name); any other value is a fatal internal error ("impossible").
std::string String(Db_status_t v);
std::string String(Db_mode_t v);
std::string String(Db_access_t v);
std::string String(Server_parameter_t v);

// Whether a parameter keeps its value in the text column.
bool Is_text_parameter(Server_parameter_t id);

// ---- Records ----

struct Sysparameter {
  Server_parameter_t Param_id = PARAM_SERVER_DEFAULT_COLLATION;
  std::string Param_name;
  int64_t Param_value_int = 0;      // in effect
  std::string Param_value_string;   // in effect
  int64_t Param_value_int_stored = 0;
  std::string Param_value_string_stored;

  // A text parameter's in-effect text, an integer parameter's value in
  // decimal.
  std::string String() const;
};

struct Syslogin {
  int64_t Lg_login_id = 0;
  std::string Lg_name;
  std::string Lg_password_hash;
  std::string Lg_default_database;  // by name: renames are not followed
  std::string Lg_default_language;  // culture name
  bool Lg_disabled_flag = false;
  Datetime Lg_create_date{};
  Lg_sysflag_t Lg_system_flag = 0;
};

struct Sysdatabase {
  int64_t Db_dbid = 0;
  std::string Db_name;
  Datetime Db_create_date{};
  Db_status_t Db_status = DB_STATUS_ONLINE;
  Db_mode_t Db_mode = DB_MODE_READ_WRITE;
  Db_access_t Db_access = DB_ACCESS_MULTI_USER;
  Db_sysflag_t Db_system_flag = 0;

  // "Being created", "Offline", ... then "Read only" and "Restricted user",
  // joined by ", "; empty for an ONLINE, READ_WRITE, MULTI_USER database.
  std::string Database_info() const;
};

struct Sysschema {
  int64_t Sch_dbid = 0;
  int64_t Sch_schid = 0;
  std::string Sch_name;
};

struct Sysprincipal;
// The roles a principal is a direct member of; the catalogue owns the
// records, so the list holds plain references.
using Role_list = std::vector<Sysprincipal*>;

struct Sysprincipal {
  int64_t Pal_palid = 0;
  int64_t Pal_dbid = 0;
  std::string Pal_name;
  Pal_type_t Pal_type = PAL_TYPE_USER;
  Datetime Pal_create_date{};
  std::string Pal_default_schema_name;  // "dbo" for users, "" for roles
  int64_t Pal_login_id = 0;             // 0 for roles
  Pal_sysflag_t Pal_system_flag = 0;
  Role_list Pal_member_of;

  // The role is in this principal's own list (direct membership only).
  bool Is_member_of(const Sysprincipal& role) const;
  // Appends the role unless it is there already.
  void Membership_add(Sysprincipal& role);
  // Removes the role: the last element takes its place.
  void Membership_remove(const Sysprincipal& role);
  // The principal is this one, or is reached through member lists at any
  // depth.  Each role is visited once, so a cycle that a damaged store
  // brought in ends the walk instead of looping.
  bool Membership_subtree_contains(const Sysprincipal& p) const;
};

struct Syspermission_t {
  quarn::Permission_t Pm_grant = quarn::PERM_NONE;
  quarn::Permission_t Pm_deny = quarn::PERM_NONE;
};

// ---- Keys ----

struct Sysschema_schidkey_t {
  int64_t Sch_dbid = 0;
  int64_t Sch_schid = 0;
  bool operator==(const Sysschema_schidkey_t&) const = default;
};
struct Sysschema_namekey_t {
  int64_t Sch_dbid = 0;
  std::string Sch_name;
  bool operator==(const Sysschema_namekey_t&) const = default;
};
struct Systable_namekey_t {
  int64_t Gdbid = 0;
  int64_t Gschid = 0;
  std::string Gtable_name;
  bool operator==(const Systable_namekey_t&) const = default;
};
struct Sysprincipal_namekey_t {
  int64_t Pal_dbid = 0;
  std::string Pal_name;
  bool operator==(const Sysprincipal_namekey_t&) const = default;
};
struct Perm_key_t {
  int64_t Objid = 0;
  int64_t Palid = 0;
  bool operator==(const Perm_key_t&) const = default;
};
// A planned change of one permission entry, written to the store first
// and applied to memory after COMMIT: stored (inserted or updated) or
// removed; none when REVOKE found no entry.
struct Syspermission_change {
  Perm_key_t key;
  Syspermission_t value;
  bool existed = false;
  bool remove = false;
  bool none = false;
};
struct Map_login_dbid_key {
  int64_t login_id = 0;
  int64_t dbid = 0;
  bool operator==(const Map_login_dbid_key&) const = default;
};

struct Key_hash {
  static size_t Mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
  size_t operator()(const Sysschema_schidkey_t& k) const;
  size_t operator()(const Sysschema_namekey_t& k) const;
  size_t operator()(const Systable_namekey_t& k) const;
  size_t operator()(const Sysprincipal_namekey_t& k) const;
  size_t operator()(const Perm_key_t& k) const;
  size_t operator()(const Map_login_dbid_key& k) const;
};

// ---- Collections ----

using Syslogin_ref = std::shared_ptr<Syslogin>;
using Sysdatabase_ref = std::shared_ptr<Sysdatabase>;
using Sysschema_ref = std::shared_ptr<Sysschema>;
using Sysprincipal_ref = std::shared_ptr<Sysprincipal>;

struct Sysparameters_collection {
  std::array<Sysparameter, SERVER_PARAMETERS_COUNT> param_array;
};
struct Syslogins_collection {
  std::unordered_map<int64_t, Syslogin_ref> login_id_map;
  quarn::Name_map<Syslogin_ref> name_map;
  int64_t login_id_nextval = 0;
  // Logins that a RESTORE made with trashdb in place of the default
  // database its archive named, which no database bore then: that name,
  // by login id.  A later RESTORE of a database of that name gives it to
  // them (Replace_sysdatabase); an ALTER LOGIN of the default database or
  // a DROP LOGIN forgets it.  Memory only: after a restart such a login
  // is one like any other, which keeps its defaults.
  std::unordered_map<int64_t, std::string> awaiting_default;
};
struct Sysdatabases_collection {
  std::unordered_map<int64_t, Sysdatabase_ref> dbid_map;
  quarn::Name_map<Sysdatabase_ref> name_map;
  int64_t dbid_nextval = 0;
};
struct Sysschemas_collection {
  std::unordered_map<Sysschema_schidkey_t, Sysschema_ref, Key_hash> schid_map;
  std::unordered_map<Sysschema_namekey_t, Sysschema_ref, Key_hash> name_map;
  int64_t schid_nextval = 0;
};
struct Systables_collection {
  std::unordered_map<int64_t, quarn::GTabledef_ref> gtblid_map;
  std::unordered_map<Systable_namekey_t, quarn::GTabledef_ref, Key_hash> name_map;
  int64_t objid_nextval = 0;  // tables and indexes alike
  // Tables in the making (invariant 7): table id to the context of the
  // batch that made them.  Memory only.
  std::unordered_map<int64_t, const quarn::Context*> in_making;
};

// How long a table that Add_systable makes stays in the making.
enum class Table_made : uint8_t {
  WHOLE,         // made whole by the call itself (RESTORE's tables)
  AT_BATCH_END,  // the statement CREATE TABLE: settled when its batch ends
};
struct Sysprincipals_collection {
  std::unordered_map<int64_t, Sysprincipal_ref> palid_map;
  std::unordered_map<Sysprincipal_namekey_t, Sysprincipal_ref, Key_hash> name_map;
  int64_t palid_nextval = 0;
};
struct Syspermissions_collection {
  std::unordered_map<Perm_key_t, Syspermission_t, Key_hash> key_map;
};
using Map_login_dbid_user = std::unordered_map<Map_login_dbid_key, int64_t, Key_hash>;

// ---- Store statements ----

// A value bound to a $parameter: none (NULL), an integer, a flag (1 or 0)
// or a text.
using Stmt_value = std::variant<std::monostate, int64_t, bool, std::string>;
struct Stmt_arg {
  std::string_view name;  // with its "$", as in the statement text
  Stmt_value value;
  Stmt_arg(std::string_view n, std::monostate) : name(n), value(std::monostate{}) {}
  Stmt_arg(std::string_view n, int64_t v) : name(n), value(v) {}
  Stmt_arg(std::string_view n, bool v) : name(n), value(v) {}
  Stmt_arg(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Stmt_arg(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
};

// The SQL text of a statement kind 1..45; 0 or a kind above 45 is a fatal
// internal error ("dict_stmt_kind unknown").
std::string_view Stmt_text(Stmt_kind_t kind);

// The text that creates the ten tables of an empty master store with their
// keys and unique indexes.
std::string Master_db_creation_script();
// Creates master.db in the working directory, private to the server
// (0600): runs the creation script, then inserts the nineteen parameters
// at their defaults and the login sa with a placeholder hash that matches
// no password (values bound, in one transaction).  A failure is fatal.
void Create_master_db();

// ---- Dates ----

// The current local wall-clock date and time, with its fraction, labelled
// as UTC.
Datetime now();
// "YYYY-MM-DD hh:mm:ss", the stored form (no fraction).
std::string format_time(Datetime t);
// Reads exactly the stored form; any other text, or a date the clock type
// cannot hold (before 1678 or after 2261), is fatal.
Datetime must_parse_time(std::string_view text);

// The arguments of CREATE LOGIN and ALTER LOGIN.  For CREATE every field
// but the option holds the new login's value (Lgp_name its name); for ALTER
// each non-empty field is a change, an empty one none.  The hash is the
// parser's (never a password); it is stored and compared, never logged.
struct Login_params {
  std::string Lgp_name;
  std::string Lgp_password_hash;
  std::string Lgp_default_database;
  std::string Lgp_default_language;
  std::string Lgp_disable_option;  // "enable", "disable" or ""
};

// The clauses of ALTER DATABASE: a new name ("" for none) and the
// parser's words ("online", "read_only", "multi_user", ...; "" for none).
struct Database_params {
  std::string Dbp_name;
  std::string Dbp_status;
  std::string Dbp_mode;
  std::string Dbp_access;
};

// The ALTER TABLE statement as the code generator passes it: the table
// and one of three changes (a new table name, a new column name, a
// nullability change of Column_name); the others stay empty or 0.
struct Table_params {
  quarn::Object_qname_t Table_qname;
  std::string Change_table_name;
  std::string Change_table_name_original;
  std::string Column_name;
  std::string Change_column_name;
  std::string Change_column_name_original;
  Alter_column_nullability_t Change_column_nullability = ALTER_COLUMN_NULLABILITY_NONE;
};

// The CREATE INDEX statement as the code generator passes it (an empty
// name: the catalogue makes one).
struct Index_params {
  quarn::Object_qname_t Table_qname;
  std::string Index_name;
  std::string Index_name_original;
  quarn::Td_index_type_t Index_type{};
  quarn::Td_cluster_type_t Cluster_type{};
  std::vector<std::string> Colname_list;
};

// The answer of Use_sysdatabase.
struct Use_info {
  int64_t dbid = 0;
  std::string schema_name;
  int64_t schid = 0;
  std::string user_name;
  int64_t user_palid = 0;
};

// The answer of Authenticate_login.
struct Login_info {
  std::string name;  // lower case
  int64_t login_id = 0;
  std::string default_language;
  std::string default_database;
};

// The listings' records (dict/show.h).
struct Show_sysparameter_item;
struct Show_login_item;
struct Show_database_item;
struct Show_table_item;
struct Show_permissions;
struct Show_principal_listing;
struct Named_GTabledefs;
template <class Item>
struct Show_listing;
// Receives each text of a TEMPLATE listing as soon as it is made, in the
// listing's order; an error it returns ends the listing with that error.
using Show_sink = std::function<quarn::Err(const std::string& text)>;

// ---- The dictionary manager ----

class Dictionary_manager {
 public:
  Dictionary_manager() = default;
  ~Dictionary_manager();
  Dictionary_manager(const Dictionary_manager&) = delete;
  Dictionary_manager& operator=(const Dictionary_manager&) = delete;

  platform::Adaptive_mutex dm_lock;
  bool dm_locked = false;
  Sysparameters_collection dm_SYSPARAMETERS;
  Syslogins_collection dm_SYSLOGINS;
  Sysdatabases_collection dm_SYSDATABASES;
  Sysschemas_collection dm_SYSSCHEMAS;
  Systables_collection dm_SYSTABLES;
  // The contexts that own the tables of dm_SYSTABLES.in_making, with how
  // many each, under a lock of their own (taken after the catalogue's, or
  // alone): the end of every batch asks here first, and one that owns none
  // never waits for the catalogue lock.  It must not: a batch of one INSERT
  // reaches its end before its commit is flushed, and a CREATE TABLE of
  // another session may wait for that flush under the catalogue lock.
  std::mutex dm_in_making_mu;
  std::unordered_map<const quarn::Context*, size_t> dm_in_making_owners;
  Sysprincipals_collection dm_SYSPRINCIPALS;
  Syspermissions_collection dm_SYSPERMISSIONS;
  Map_login_dbid_user dm_map_login_dbid_user;
  sqlite3* dm_master = nullptr;
  std::vector<sqlite3_stmt*> dm_stmt_array;  // 46 slots once loading began
  Stmt_kind_t dm_stmt_in_use = 0;
  Dict_tran_status_t dm_tran_status = DICT_TRAN_NONE;
  // Whether the operation under way has committed (set by COMMIT and
  // COMMIT_and_BEGIN_EXCLUSIVE, cleared when its lock is given back).
  bool dm_committed = false;
  // Counts the modifying operations that committed: raised when such an
  // operation gives its lock back, its memory changed by then.  Read
  // without the lock (Generation).
  std::atomic<uint64_t> dm_generation{0};

  // A value that every committed change of the catalogue raises: a batch
  // that read the catalogue when it was g, and finds it still g, read what
  // it holds now.  The session compares it around the wait for its locks,
  // during which a RESTORE or DROP DATABASE may replace what the batch's
  // parse looked up.
  uint64_t Generation() const { return dm_generation.load(std::memory_order_acquire); }

  // How long a write waits for an outside reader of master.db (a backup
  // tool, an administrator's look) before the store counts as failed; read
  // by Open.
  int dm_busy_timeout_ms = 5000;

  // Test builds: when set and it returns true for a kind, Execute of that
  // kind behaves as a failing store statement (logged, then fatal).
  std::function<bool(Stmt_kind_t)> dm_test_fail_execute;

  // ---- Store connection and transactions ----

  // Opens master.db of the working directory read-write (it must exist),
  // with a busy time-out so an outside reader delays a write instead of
  // failing it.  Fatal on failure.
  void Open();
  // Closes the connection and drops the statement cache.
  void Close();
  void LOCK();
  void UNLOCK();
  void LOCK_and_BEGIN_EXCLUSIVE();
  void COMMIT();
  void COMMIT_and_BEGIN_EXCLUSIVE();
  void finalize_transaction_and_UNLOCK();
  // Runs one writing statement with the arguments bound by name; a
  // parameter without an argument is NULL.  Fatal on a store error.
  void Execute(Stmt_kind_t kind, std::initializer_list<Stmt_arg> args = {});
  sqlite3_stmt* get_stmt(Stmt_kind_t kind);
  void release_stmt(sqlite3_stmt* stmt);

  // ---- Loading ----

  // Makes the statement cache and runs the loaders in their order.
  void Load_dict_from_master_db();
  // The clean-up that ends loading, run after the journals were replayed:
  // removes databases, tables and indexes left BEING_CREATED or
  // BEING_DROPPED (logging each), reports corrupted tables and indexes.
  // Runs as the login sa with a new, empty write cache.  Fatal on failure.
  void Remove_leftovers();
  // Start-up in its order: Load_dict_from_master_db, then the journal
  // replay that the server program passes in, then Remove_leftovers.
  void Start_catalogue(const std::function<void()>& replay_journals);
  void Must_load_SYSPARAMETERS();
  void Must_load_SYSLOGINS();
  void Must_load_SYSDATABASES();
  void Must_load_SYSSCHEMAS();
  void Must_load_SYSTABLES();
  void Must_load_SYSPRINCIPALS();
  void Must_load_SYSPERMISSIONS();
  // One parameter read straight from the store, before loading.
  std::pair<int64_t, std::string> Must_load_params_from_master_db(Server_parameter_t id);

  // ---- Authentication and access checks ----

  std::pair<Login_info, quarn::Err> Authenticate_login(std::string_view login_name,
                                                       std::string_view password);
  quarn::Err Check_is_SA(const quarn::Context& ctx);
  quarn::Err Check_SA(const quarn::Context& ctx);
  quarn::Err Check_is_SA_or_DBO(const quarn::Context& ctx, std::string_view database_name);

  quarn::Err check_is_SA(const quarn::Context& ctx);
  quarn::Err check_is_SA_or_DBO(const quarn::Context& ctx, int64_t dbid);
  quarn::Err check_is_SA_or_any_DBO(const quarn::Context& ctx);

  // ---- Internal lookups (lock held) ----

  std::pair<Syslogin_ref, quarn::Err> get_login(std::string_view login_name);
  std::pair<Sysdatabase_ref, quarn::Err> get_database(std::string_view database_name);
  std::tuple<Sysdatabase_ref, Sysschema_ref, quarn::Err> get_schema(std::string_view database_name,
                                                                    std::string_view schema_name);
  std::tuple<Sysdatabase_ref, Sysschema_ref, quarn::GTabledef_ref, quarn::Err>
  database_schema_gtabledef_from_qname(std::string_view database_name, std::string_view schema_name,
                                       std::string_view object_name,
                                       std::string_view object_name_original);
  std::tuple<int64_t, int64_t, int64_t, quarn::Err> dbid_schid_gtblid_from_gtabledef_qname(
      std::string_view database_name, std::string_view schema_name, std::string_view object_name,
      std::string_view object_name_original);
  std::pair<Syslogin_ref, quarn::Err> get_login_from_user_name(int64_t dbid,
                                                               std::string_view user_name);
  // (database name, user name, found) of some user mapping the login.
  std::tuple<std::string, std::string, bool> login_id_exists_in_sysprincipals(int64_t login_id);
  std::tuple<std::string, std::string, bool> login_id_exists_in_database(int64_t dbid,
                                                                         int64_t login_id);
  std::string database_name(int64_t dbid);
  std::string schema_name(int64_t dbid, int64_t schid);
  std::pair<std::string, std::string> get_database_and_schema_name(int64_t dbid, int64_t schid);
  std::string gtable_name(int64_t gtblid);

  // ---- Server parameters ----

  int64_t Get_sysparameters_int_value(Server_parameter_t id);
  std::string Get_sysparameters_string_value(Server_parameter_t id);
  quarn::Err Update_sysparameter_value_int(const quarn::Context& ctx, Server_parameter_t id,
                                           int64_t value, Param_update_option_t option);
  quarn::Err Update_sysparameter_value_string(const quarn::Context& ctx, Server_parameter_t id,
                                              const std::string& value,
                                              Param_update_option_t option);

  // ---- Logins ----

  // CREATE LOGIN, ALTER LOGIN, DROP LOGIN (sa only).  DROP LOGIN of an
  // unknown name gives the warning 1523 and changes nothing.
  quarn::Err Add_syslogin(const quarn::Context& ctx, std::string_view login_name,
                          const Login_params& params);
  // RESTORE's form: a login of that name already there gives 1416 before
  // anything else is looked at (it keeps its own defaults).  Otherwise the
  // login is made whole in one commit, with its hash, language, default
  // database and, when `Lgp_disable_option` is "disable", disabled: no
  // stop of the RESTORE can leave it in a state its archive did not hold.
  // Its default database is stored as given when it exists or is `coming`
  // (the database the RESTORE is making, under a name no database bears
  // yet); any other one that does not exist makes the login with trashdb
  // instead, which `default_missing` then says, and the login awaits that
  // database (Syslogins_collection::awaiting_default).
  quarn::Err Add_syslogin_from_backup(const quarn::Context& ctx, const Login_params& params,
                                      bool& default_missing, std::string_view coming = "");
  // Internal (lock and transaction held, default database checked): the
  // name's check (1416), the row, the commit, memory.
  quarn::Err add_syslogin(const Login_params& params, bool disabled = false);
  quarn::Err Change_syslogin(const quarn::Context& ctx, std::string_view login_name,
                             const Login_params& params);
  quarn::Err Remove_syslogin(const quarn::Context& ctx, std::string_view login_name);
  // SUSER_NAME and SUSER_ID.
  std::pair<std::string, bool> Get_syslogin_name(int64_t login_id);
  std::pair<int64_t, bool> Get_syslogin_id(std::string_view login_name);

  // ---- Object permissions ----

  // GRANT (grant set, empty deny set), DENY (the reverse) and RESTORE (both
  // saved sets) on one table for a list of principals of its database.
  // Every name is resolved before the first change: one refused name
  // changes nothing for the others.
  quarn::Err Grant_or_deny_syspermission_for_principals(const quarn::Context& ctx,
                                                        const quarn::Object_qname_t& table,
                                                        quarn::Permission_t grant,
                                                        quarn::Permission_t deny,
                                                        const std::vector<std::string>& principals);
  // REVOKE; with from_all every principal of the table's database, and the
  // list is ignored.
  quarn::Err Revoke_syspermission_for_principals(const quarn::Context& ctx,
                                                 const quarn::Object_qname_t& table,
                                                 quarn::Permission_t revoke,
                                                 const std::vector<std::string>& principals,
                                                 bool from_all);
  // The granted and denied bits a user of a database holds on a table:
  // its own, those of every role it reaches through member lists, and
  // those of the database's role public with the roles it reaches.  Lock
  // held.  The walk keeps a visited set, so a cycle in a damaged store
  // cannot hang it.
  Syspermission_t effective_permissions(int64_t user_palid, int64_t objid);
  // Internal (lock and transaction held; both ids not 0): write the
  // entry's row (kinds 40 and 41, or 41 and 42) and return the change that
  // apply_syspermission_change makes in memory after COMMIT.
  Syspermission_change grant_or_deny_syspermission(int64_t objid, int64_t palid,
                                                   quarn::Permission_t grant,
                                                   quarn::Permission_t deny);
  Syspermission_change revoke_syspermission(int64_t objid, int64_t palid,
                                            quarn::Permission_t revoke);
  void apply_syspermission_change(const Syspermission_change& c);

  // ---- Users and roles ----

  // CREATE USER, ALTER USER (empty new name: no rename; empty login name:
  // no change of login), DROP USER (sa or the database's dbo).
  quarn::Err Add_sysprincipal_user(const quarn::Context& ctx, std::string_view database_name,
                                   std::string_view user_name, std::string_view login_name);
  quarn::Err Change_sysprincipal_user(const quarn::Context& ctx, std::string_view database_name,
                                      std::string_view user_name, std::string_view new_name,
                                      std::string_view login_name);
  quarn::Err Remove_sysprincipal_user(const quarn::Context& ctx, std::string_view database_name,
                                      std::string_view user_name);
  // CREATE ROLE, ALTER ROLE (exactly one of new name, member to add,
  // member to drop is not empty), DROP ROLE.
  quarn::Err Add_sysprincipal_role(const quarn::Context& ctx, std::string_view database_name,
                                   std::string_view role_name);
  quarn::Err Change_sysprincipal_role(const quarn::Context& ctx, std::string_view database_name,
                                      std::string_view role_name, std::string_view new_name,
                                      std::string_view member_add, std::string_view member_drop);
  quarn::Err Remove_sysprincipal_role(const quarn::Context& ctx, std::string_view database_name,
                                      std::string_view role_name);

  // ---- Databases and schemas ----

  std::pair<std::string, bool> Get_sysdatabase_name(int64_t dbid);
  std::pair<int64_t, bool> Get_sysdatabase_id(std::string_view name);
  std::pair<std::string, bool> Get_sysschema_name(int64_t dbid, int64_t schid);
  std::pair<int64_t, bool> Get_sysschema_id(int64_t dbid, std::string_view name);
  std::pair<std::string, quarn::Err> Get_sysdatabase_info(std::string_view name);
  // CREATE DATABASE, in two phases (BEING_CREATED committed, directories
  // made, then ONLINE).  RESTORE builds its new database with `finished`
  // off: it stays BEING_CREATED, so a stop at any moment leaves something
  // the next start-up removes, until Replace_sysdatabase activates it.
  quarn::Err Add_sysdatabase(const quarn::Context& ctx, const std::string& name, bool finished = true);
  quarn::Err Change_trashdb_to_read_only_at_install(const quarn::Context& ctx);
  // ALTER DATABASE (sa; not trashdb): rename, status, mode, access; every
  // check before the first change.
  quarn::Err Change_sysdatabase(const quarn::Context& ctx, std::string_view name,
                                const Database_params& params);
  // RESTORE: any status (sa; not trashdb).
  quarn::Err Change_database_status(const quarn::Context& ctx, std::string_view name,
                                    Db_status_t status);
  // DROP DATABASE (sa; not trashdb; any status), in two phases: the row
  // BEING_DROPPED committed with memory already cleared, the directories
  // removed, then every row of the database deleted.
  quarn::Err Remove_sysdatabase(const quarn::Context& ctx, std::string_view name);
  // RESTORE's swap, in one master transaction: the database `name` (when
  // there is one) leaves memory and is marked BEING_DROPPED under a name
  // of its own, and the database `built` (BEING_CREATED) takes the name and
  // becomes ONLINE; then the old directories and rows go.  A stop after the
  // transaction leaves the new database and an old one the start-up
  // removes.  In the same transaction, each login named in `default_to`
  // that awaits `name` (a RESTORE made it with trashdb while no database
  // bore the name) and still has trashdb takes `name` as its default; any
  // other login keeps what it has.  Returns the table and index ids the
  // old database had.
  std::pair<std::vector<int64_t>, quarn::Err> Replace_sysdatabase(const quarn::Context& ctx,
                                                                  std::string_view name,
                                                                  std::string_view built,
                                                                  const std::vector<std::string>& default_to = {});
  // RESTORE's early check: sa, and `name` no system database (1421).
  quarn::Err Check_database_replaceable(const quarn::Context& ctx, std::string_view name);
  // ALTER AUTHORIZATION ON DATABASE: maps the user dbo to another login.
  quarn::Err Change_authorization(const quarn::Context& ctx, std::string_view name,
                                  std::string_view login_name);
  // Internal (lock held): drops the database and everything of it from
  // memory; deletes all its rows (kinds 45, 24, 20, 29, 35, 39, 16, 14).
  void forget_database(int64_t dbid);
  void delete_database_rows(int64_t dbid);

  // ---- Principals ----

  std::pair<std::string, bool> Get_sysprincipal_name(int64_t dbid, int64_t palid);
  std::pair<int64_t, bool> Get_sysprincipal_id(int64_t dbid, std::string_view name);

  // ---- USE ----

  std::pair<Use_info, quarn::Err> Use_sysdatabase(int64_t login_id, std::string_view login_name,
                                                  std::string_view database_name);

  // ---- Tables ----

  std::pair<quarn::GTabledef_ref, quarn::Err> Get_gtabledef(const quarn::Object_qname_t& qname);
  // OBJECT_ID's lookup from the batch that runs in `ctx`.
  std::pair<int64_t, quarn::Err> Get_gtblid(const quarn::Context& ctx, const quarn::Object_qname_t& qname);
  std::string Get_gtable_full_name(const quarn::Tabledef& td);
  // The database's tables but those in the making (DUMP DATABASE's parse
  // registers these with SELECT, and those of Retrieve_tables_in_making
  // without a right: they may be gone once it has waited for them).
  std::pair<std::vector<quarn::Object_qname_t>, quarn::Err> Retrieve_list_of_table_names(
      std::string_view database_name);
  std::pair<std::vector<quarn::GTabledef_ref>, quarn::Err> Retrieve_list_of_gtabledefs(
      std::string_view database_name);

  // ---- Per-batch checks ----

  // Each database the batch registered: 1498 when it is not ONLINE and the
  // batch needs more than MODIFY_DATABASE, 1499 when READ_ONLY and it needs
  // more than SELECT and MODIFY_DATABASE, 1500 when RESTRICTED_USER and the
  // login is neither sa nor its dbo.  The first failing entry wins.
  quarn::Err Check_all_databases_status_mode_access(const quarn::Context& ctx,
                                                    const lk::Registration& reg);
  // The login exists (1417); unless it is sa, every registered table's
  // SELECT/UPDATE/INSERT/DELETE bits are held (1457, 1455, 1456), it is
  // the dbo of each table there that the batch registered with
  // MODIFY_OBJECT or MODIFY_PERMISSIONS (1448), and the dbo of some
  // database when it registered a table with no right, a listing's wait
  // (1449).
  quarn::Err Check_objects_permissions(const quarn::Context& ctx, const lk::Registration& reg);
  // BACKUP: 1498 for a CORRUPTED database.
  quarn::Err Check_databases_status_not_corrupted(std::string_view database_name);
  quarn::Err check_permissions_on_object_for_login(const Syslogin& login, const quarn::Object_qname_t& q,
                                                   quarn::Permission_t required);
  // (granted, denied) of the principal and every role it reaches.
  std::pair<quarn::Permission_t, quarn::Permission_t> get_permissions_on_object_for_principal(
      const Sysprincipal& p, int64_t objid);

  // ---- Table definitions in the store (lock and transaction held) ----

  void DB_insert_GTabledef(const quarn::GTabledef& g);
  // The systabledefs row; for a base table also one syscoldefs row per
  // column.
  void DB_insert_Tabledef(const quarn::Tabledef& td);
  void DB_insert_GTabledef_all(const quarn::GTabledef& g);
  void DB_change_Tabledef_status(const quarn::Tabledef& td, quarn::Td_status_t status);
  void DB_change_GTabledef_status_all(const quarn::GTabledef& g, quarn::Td_status_t status);
  void DB_delete_Tabledef(int64_t tblid);
  void DB_delete_GTabledef_all(int64_t gtblid);
  // Replaces the files of the table with id g->Gtblid by new, empty ones
  // formatted for `g`, and its rows by those of `g`.  Every new B-tree is
  // formatted in the session's write cache first: a formatting error is
  // returned before anything changed.  Otherwise the old rows go
  // BEING_DROPPED (committed), the old files are removed, the new ones
  // made and committed through the write cache, and the rows rewritten
  // (left uncommitted for the caller).  Memory is the caller's.
  std::pair<std::shared_ptr<quarn::IWcache>, quarn::Err> DB_substitute_GTabledef(
      const quarn::Context& ctx, const quarn::GTabledef_ref& g);

  // ---- Tables and indexes DDL (outside a transaction; sa or dbo) ----

  // CREATE TABLE: fills in every id, path, date and status of `g`.  With
  // AT_BATCH_END the table stays in the making (invariant 7) until
  // End_batch_tables of the same context.
  quarn::Err Add_systable(const quarn::Context& ctx, std::string_view database_name,
                          std::string_view schema_name, const quarn::GTabledef_ref& g,
                          Table_made made = Table_made::WHOLE);
  // The end of the batch that ran in `ctx`: the tables it left in the
  // making become VALID in the store (one commit) when `ran_to_its_end`,
  // else they are removed as DROP TABLE removes a table.  Called while the
  // batch still holds its locks.  For a batch that made no table, nothing
  // is done and the catalogue lock is not taken (dm_in_making_owners).
  // The names of the tables removed, in the order the batch made them
  // (none when the batch ran to its end), for its client to be told.
  std::vector<quarn::Object_qname_t> End_batch_tables(const quarn::Context& ctx, bool ran_to_its_end);
  // DROP TABLE, its indexes and its permissions; 1526 (a warning) when the
  // table is missing.
  quarn::Err Remove_systable(const quarn::Context& ctx, const quarn::Object_qname_t& table);
  // Internal (lock and exclusive transaction held): the two phases of the
  // removal of `g` (memory, BEING_DROPPED committed, files closed in the
  // bag of `wc` when given and removed, rows deleted, committed).
  void drop_gtabledef(quarn::IWcache* wc, quarn::GTabledef_ref g);
  // Internal (lock held): the table goes into in_making, owned by `ctx`;
  // out of it, if it is there.
  void mark_in_making(int64_t gtblid, const quarn::Context& ctx);
  void forget_in_making(int64_t gtblid);
  // Internal (lock held): the table is in the making by a batch other than
  // the one that runs in `ctx`.  Listings leave such a table out.
  bool in_making_elsewhere(const quarn::Context& ctx, int64_t gtblid) const;
  // CREATE INDEX.  For a clustered index nothing changes: the table's
  // re-keyed copy is returned, for Rekey_systable.
  std::pair<quarn::GTabledef_ref, quarn::Err> Add_sysindex(
      quarn::Context& ctx, const quarn::Object_qname_t& table, std::string_view index_name,
      std::string_view index_name_original, quarn::Td_index_type_t index_type,
      quarn::Td_cluster_type_t cluster_type, const std::vector<std::string>& colnames);
  // Re-creates an (empty) table under the definition Add_sysindex returned,
  // as one catalogue operation: same ids, so its GRANT and DENY entries
  // stay; an error leaves the old table as it was.
  quarn::Err Rekey_systable(const quarn::Context& ctx, const quarn::Object_qname_t& table,
                            const quarn::GTabledef_ref& def);
  // DROP INDEX; 1528 for the native key, 1527 for an unknown name (warnings).
  quarn::Err Remove_sysindex(const quarn::Context& ctx, const quarn::Object_qname_t& table,
                             std::string_view index_name);
  // ALTER TABLE: exactly one of rename table, rename column, nullability.
  quarn::Err Change_systable(quarn::Context& ctx, const quarn::Object_qname_t& table,
                             std::string_view new_table_name, std::string_view new_table_name_original,
                             std::string_view column_name, std::string_view new_column_name,
                             std::string_view new_column_name_original,
                             Alter_column_nullability_t nullability);
  // ALTER INDEX ... RENAME (an index or the native key).
  quarn::Err Change_sysindex(const quarn::Context& ctx, const quarn::Object_qname_t& table,
                             std::string_view index_name, std::string_view new_name,
                             std::string_view new_name_original);

  // ---- Listings (dict/show.h) ----

  // With TEMPLATE output the template runs after the catalogue lock is
  // released; given a sink, each text goes there as it is made (the items
  // keep empty texts), so an error may follow texts already handed over.
  // A table in the making by another batch than the caller's is left out
  // of every listing, with its permissions: the statements that list
  // tables wait for such batches through their locks
  // (Retrieve_tables_in_making), and one whose making began after they
  // were granted is not there yet.
  Show_listing<Show_sysparameter_item> Retrieve_sorted_list_of_sysparameters(const quarn::Context& ctx,
                                                                              const quarn::Show_params& sp,
                                                                              const Show_sink& sink = {});
  Show_listing<Show_login_item> Retrieve_sorted_list_of_logins(const quarn::Context& ctx,
                                                                const quarn::Show_params& sp,
                                                                const Show_sink& sink = {});
  Show_listing<Show_database_item> Retrieve_sorted_list_of_databases(const quarn::Context& ctx,
                                                                      const quarn::Show_params& sp,
                                                                      const Show_sink& sink = {});
  // SHOW USER passes PAL_TYPE_USER, SHOW ROLE PAL_TYPE_ROLE.
  Show_principal_listing Retrieve_sorted_list_of_principals(const quarn::Context& ctx,
                                                            const quarn::Show_params& sp, Pal_type_t kind,
                                                            const Show_sink& sink = {});
  Show_listing<Show_table_item> Retrieve_sorted_list_of_GTabledefs(const quarn::Context& ctx,
                                                                    const quarn::Show_params& sp,
                                                                    const Show_sink& sink = {});
  // Internal (lock held): the permission entries of one table or of one
  // principal, in no order.
  std::vector<Show_permissions> get_permission_list_for_object(int64_t gtblid);
  std::vector<Show_permissions> get_permission_list_for_principal(const quarn::Context& ctx, int64_t palid);
  // For the parser: the tables in the making that a table listing of `sp`
  // selects (Sh_database_name, empty for every database; Sh_object_name
  // as a prefix, or the whole name with Sh_flag_unique; Sh_LIKE_pattern
  // under Sh_server_default_collation; a pattern that does not compile
  // selects all, its error is the listing's).  A parse sees no table of its
  // own batch in the making: it registers these shared, and so waits for
  // the batches that make them.
  std::vector<quarn::Object_qname_t> Retrieve_tables_in_making(const quarn::Show_params& sp);

  // ---- Self-check and dump ----

  // Checks that the collections agree with each other; stops the process
  // at the first disagreement.  Writes nothing when all is well.
  void Check_dictionary_maps();
  // A readable dump of logins, databases, principals, schemas and tables
  // on standard output.
  void Print_dictionary_maps();
  // Every table with its database and schema names, sorted by database,
  // schema and table name (bytes).  Lock held by the caller, or no session
  // running.
  std::vector<Named_GTabledefs> Get_named_gtabledefs();

  // Test builds: called at the points between the two committed phases of
  // the two-phase operations, with the operation's name; a test ends the
  // process there to stand for a crash.  Nothing else sets it.
  std::function<void(std::string_view)> dm_test_phase_hook;

 private:
  void run_tran_stmt(Stmt_kind_t kind, const char* fail_format);
};

// Releases the lock of a reading operation on every way out.
class Read_scope {
 public:
  explicit Read_scope(Dictionary_manager& dm) : dm_(dm) { dm_.LOCK(); }
  ~Read_scope() { dm_.UNLOCK(); }
  Read_scope(const Read_scope&) = delete;
  Read_scope& operator=(const Read_scope&) = delete;

 private:
  Dictionary_manager& dm_;
};

// Opens the exclusive transaction with the lock, and rolls back what did
// not reach COMMIT and unlocks on every way out.  A change may have altered
// memory before its store write, or the store before memory: an allocation
// refused anywhere from the lock to its release waits for memory, and
// without it the server stops (quarn/out_of_memory.h); the next start
// rebuilds memory from the store (whose open transaction the stop rolls
// back).  Its allocations count as a catalogue change's, for the failures
// tests arm.
class Modify_scope {
 public:
  explicit Modify_scope(Dictionary_manager& dm) : dm_(dm) { dm_.LOCK_and_BEGIN_EXCLUSIVE(); }
  ~Modify_scope() { dm_.finalize_transaction_and_UNLOCK(); }
  Modify_scope(const Modify_scope&) = delete;
  Modify_scope& operator=(const Modify_scope&) = delete;

 private:
  quarn::Counted_allocations counted_{quarn::Alloc_scope::CATALOGUE};
  quarn::Critical_change critical_{"changing the catalogue"};
  Dictionary_manager& dm_;
};

// The catalogue of the process.
extern Dictionary_manager MASTER;

// Initialises the empty working directory as an instance: master.db, the
// seven directories, version and listener_address.cfg, the server
// parameters of the installation, sa's password, trashdb read-only.  The
// initial sa password comes from the environment variable
// QUARN_SA_PASSWORD when it is set, else the default (with a warning in the
// log); it is never logged.  Every failure stops the process.
void Install_master_db(const std::string& instance_name, const std::string& collation,
                       const std::string& language, const std::string& listener_address);
class Dictionary_manager;
// The same on a given catalogue instead of MASTER (tests).
void Install_master_db(Dictionary_manager& dm, const std::string& instance_name, const std::string& collation,
                       const std::string& language, const std::string& listener_address);
inline constexpr const char* DEFAULT_SA_PASSWORD = "plumwire";
inline constexpr const char* SA_PASSWORD_ENV = "QUARN_SA_PASSWORD";
inline constexpr const char* DEFAULT_LISTENER_ADDRESS = "127.0.0.1:7777";

// Index names made for keys written without one: "sysidx$" and the
// smallest number from 0 to 99999 that the table does not use.
std::string Get_new_index_sysname_string(const quarn::GTabledef& g);
inline constexpr int INDEX_SYSNAMES_MAX = 100000;
// The same from "sysidx$<from>" on, with its number; ("", INDEX_SYSNAMES_MAX)
// when every one is taken.
std::pair<std::string, int> Find_new_index_sysname(const quarn::GTabledef& g, int from = 0);
// "BASE" / "INDEX", "PK" / "UNIQ" / "IDX"; other values are "impossible".
std::string td2tbl_type(quarn::Td_type_t t);
std::string td2tbl_index_type(quarn::Td_index_type_t t);
// Base positions joined by commas ("0,2,5"); "" for an empty list.
std::string coldefs_to_seqnos(const quarn::Coldef_list& cols);

// Unicode lower case, code point by code point.
std::string Lower(std::string_view text);

}  // namespace dict
