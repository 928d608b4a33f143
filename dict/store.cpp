// The dictionary manager's store: the connection to master.db, the lock,
// the exclusive transactions and the cache of the 45 prepared statements.
//
// Every failure of the store is fatal: it is logged with SQLite's text and
// the process stops (quarn::Panic), so no caller ever sees a write that
// failed and memory never runs ahead of the store.  Memory that SQLite is
// refused is waited for inside the catalogue's changes, as the server's own
// allocations are (Install_store_allocator); still refused, the server
// stops with its one line (Store_failed), and the next start rolls back
// the store's open transaction.
#include <sqlite3.h>

#include <atomic>

#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/log.h"
#include "quarn/out_of_memory.h"
#include "quarn/panic.h"

namespace dict {

// The process-wide manager. Open must run before the first transaction, because get_stmt prepares
// its statements on the connection that Open stores; the destructor closes it when static objects
// are destroyed.
Dictionary_manager MASTER;

namespace {

// Indexed by Stmt_kind_t, so the position of a text is its kind: entry 0 stands for "no
// statement", 1 to 3 drive transactions, and the numbers in the comments give the kind of the text
// below them. Adjacent literals join, so a lost comma would merge two statements and shift every
// later kind. Kinds 24, 29 and 45 choose their rows through sysprincipals or systabledefs, so when
// a database is dropped they must run before kinds 20 and 35 empty those tables for it.
constexpr std::array<std::string_view, STMT_KIND_LAST + 1> STMT_TEXTS = {
    "",
    "BEGIN EXCLUSIVE",
    "COMMIT",
    "ROLLBACK",
    "UPDATE sysparameters SET param_value_string=$param_value_string WHERE param_id=$param_id",
    "UPDATE sysparameters SET param_value_int=$param_value_int WHERE param_id=$param_id",
    // 6
    "INSERT INTO syslogins(login_id, login_name, login_password_hash, login_default_database, "
    "login_default_language, login_disabled_flag, login_create_date, login_system_flag) "
    "VALUES($login_id, $login_name, $login_password_hash, $login_default_database, "
    "$login_default_language, $login_disabled_flag, $login_create_date, $login_system_flag)",
    "UPDATE syslogins SET login_name=$login_name, login_password_hash=$login_password_hash, "
    "login_default_database=$login_default_database, "
    "login_default_language=$login_default_language, login_disabled_flag=$login_disabled_flag "
    "WHERE login_id=$login_id",
    "DELETE FROM syslogins WHERE login_id=$login_id",
    // 9
    "INSERT INTO sysdatabases(db_dbid, db_name, db_create_date, db_status, db_status_text, "
    "db_mode, db_mode_text, db_access, db_access_text, db_system_flag) VALUES($db_dbid, $db_name, "
    "$db_create_date, $db_status, $db_status_text, $db_mode, $db_mode_text, $db_access, "
    "$db_access_text, $db_system_flag)",
    "UPDATE sysdatabases SET db_name=$db_name WHERE db_dbid=$db_dbid",
    "UPDATE sysdatabases SET db_status=$db_status, db_status_text=$db_status_text WHERE "
    "db_dbid=$db_dbid",
    "UPDATE sysdatabases SET db_mode=$db_mode, db_mode_text=$db_mode_text WHERE db_dbid=$db_dbid",
    "UPDATE sysdatabases SET db_access=$db_access, db_access_text=$db_access_text WHERE "
    "db_dbid=$db_dbid",
    "DELETE FROM sysdatabases WHERE db_dbid=$db_dbid",
    // 15
    "INSERT INTO sysschemas(sch_dbid, sch_schid, sch_name) VALUES($sch_dbid, $sch_schid, "
    "$sch_name)",
    "DELETE FROM sysschemas WHERE sch_dbid=$sch_dbid",
    // 17
    "INSERT INTO sysprincipals(pal_palid, pal_dbid, pal_name, pal_type, pal_create_date, "
    "pal_default_schema_name, pal_login_id, pal_system_flag) VALUES($pal_palid, $pal_dbid, "
    "$pal_name, $pal_type, $pal_create_date, $pal_default_schema_name, $pal_login_id, "
    "$pal_system_flag)",
    "UPDATE sysprincipals SET pal_dbid=$pal_dbid, pal_name=$pal_name, pal_type=$pal_type, "
    "pal_create_date=$pal_create_date, pal_default_schema_name=$pal_default_schema_name, "
    "pal_login_id=$pal_login_id, pal_system_flag=$pal_system_flag WHERE pal_palid=$pal_palid",
    "DELETE FROM sysprincipals WHERE pal_palid=$pal_palid",
    "DELETE FROM sysprincipals WHERE pal_dbid=$dbid",
    // 21
    "INSERT INTO sysrolemembers(rm_member_palid, rm_role_palid) VALUES($rm_member_palid, "
    "$rm_role_palid)",
    "DELETE FROM sysrolemembers WHERE rm_member_palid=$rm_member_palid AND "
    "rm_role_palid=$rm_role_palid",
    "DELETE FROM sysrolemembers WHERE rm_member_palid=$palid OR rm_role_palid=$palid",
    "DELETE FROM sysrolemembers WHERE rm_member_palid IN (SELECT pal_palid FROM sysprincipals "
    "WHERE pal_dbid=$dbid)",
    // 25
    "INSERT INTO syscoldefs(c_tblid, c_base_seqno, c_colname, c_colname_original, c_datatype, "
    "c_precision, c_scale, c_fixlen_flag, c_collation_strength, c_collation, c_autonum, "
    "c_NOT_NULL_flag) VALUES($c_tblid, $c_base_seqno, $c_colname, $c_colname_original, "
    "$c_datatype, $c_precision, $c_scale, $c_fixlen_flag, $c_collation_strength, $c_collation, "
    "$c_autonum, $c_NOT_NULL_flag)",
    "UPDATE syscoldefs SET c_colname=$c_colname, c_colname_original=$c_colname_original WHERE "
    "c_tblid=$c_tblid AND c_base_seqno=$c_base_seqno",
    "UPDATE syscoldefs SET c_NOT_NULL_flag=$c_NOT_NULL_flag WHERE c_tblid=$c_tblid AND "
    "c_base_seqno=$c_base_seqno",
    "DELETE FROM syscoldefs WHERE c_tblid=$gtblid",
    "DELETE FROM syscoldefs WHERE c_tblid IN (SELECT tbl_tblid FROM systabledefs WHERE "
    "tbl_dbid=$dbid)",
    // 30
    "INSERT INTO systabledefs(tbl_tblid, tbl_dbid, tbl_schid, tbl_base_gtblid, tbl_index_name, "
    "tbl_index_name_original, tbl_type, tbl_index_type, tbl_coldefs, tbl_nk, tbl_payload, "
    "tbl_status, tbl_status_text) VALUES($tbl_tblid, $tbl_dbid, $tbl_schid, $tbl_base_gtblid, "
    "$tbl_index_name, $tbl_index_name_original, $tbl_type, $tbl_index_type, $tbl_coldefs, "
    "$tbl_nk, $tbl_payload, $tbl_status, $tbl_status_text)",
    "UPDATE systabledefs SET tbl_status=$tbl_status, tbl_status_text=$tbl_status_text WHERE "
    "tbl_tblid=$tbl_tblid",
    "UPDATE systabledefs SET tbl_index_name=$tbl_index_name, "
    "tbl_index_name_original=$tbl_index_name_original WHERE tbl_tblid=$tbl_tblid",
    "DELETE FROM systabledefs WHERE tbl_tblid=$tblid",
    "DELETE FROM systabledefs WHERE tbl_base_gtblid=$gtblid",
    "DELETE FROM systabledefs WHERE tbl_dbid=$dbid",
    // 36
    "INSERT INTO sysgtabledefs(gtbl_gtblid, gtbl_dbid, gtbl_schid, gtbl_table_name, "
    "gtbl_table_name_original, gtbl_identity_seed, gtbl_identity_increment, gtbl_create_date) "
    "VALUES($gtbl_gtblid, $gtbl_dbid, $gtbl_schid, $gtbl_table_name, $gtbl_table_name_original, "
    "$gtbl_identity_seed, $gtbl_identity_increment, $gtbl_create_date)",
    "UPDATE sysgtabledefs SET gtbl_table_name=$gtbl_table_name, "
    "gtbl_table_name_original=$gtbl_table_name_original WHERE gtbl_gtblid=$gtbl_gtblid",
    "DELETE FROM sysgtabledefs WHERE gtbl_gtblid=$gtblid",
    "DELETE FROM sysgtabledefs WHERE gtbl_dbid=$dbid",
    // 40
    "INSERT INTO syspermissions(p_objid, p_palid, p_grant, p_deny) VALUES ($p_objid, $p_palid, "
    "$p_grant, $p_deny)",
    "UPDATE syspermissions SET p_grant=$p_grant, p_deny=$p_deny WHERE p_objid=$p_objid and "
    "p_palid=$p_palid",
    "DELETE FROM syspermissions WHERE p_objid=$p_objid and p_palid=$p_palid",
    "DELETE FROM syspermissions WHERE p_palid=$p_palid",
    "DELETE FROM syspermissions WHERE p_objid=$gtblid",
    "DELETE FROM syspermissions WHERE p_objid IN (SELECT tbl_tblid FROM systabledefs WHERE "
    "tbl_dbid=$dbid)",
};

}  // namespace

// Refuses 0 as well as kinds past the end: entry 0 is an empty text, which would otherwise reach
// SQLite as a statement that does nothing.
std::string_view Stmt_text(Stmt_kind_t kind) {
  if (kind == 0 || kind > STMT_KIND_LAST) quarn::Panic("dict_stmt_kind unknown");
  return STMT_TEXTS[kind];
}

[[noreturn]] void Fatal(const std::string& text) {
  quarn::Log_line(text);
  quarn::Panic(text);
}

// Parts a lack of memory from every other failure. The low byte of an SQLite result is its primary
// code, so the mask also works on extended codes: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5,
// SQLITE_BUSY, and goes to Fatal. `what` names the activity for the memory stop, while `text` is
// used only by Fatal.
[[noreturn]] void Store_failed(int rc, const char* what, const std::string& text) {
  if ((rc & 0xff) == SQLITE_NOMEM) quarn::Stop_for_memory(what);
  Fatal(text);
}

namespace {

// SQLite's original allocator functions, saved by Install_store_allocator before its own are put
// in their place; Store_malloc and Store_realloc call through it.
sqlite3_mem_methods g_sqlite_methods{};
std::atomic<int> g_refused_for_testing{0};

// Takes one refusal from the counter if any are left. A failed exchange reloads n, so threads
// racing here never take the same refusal twice, and n ends as the value before the decrement.
// With the counter at 2, two calls return true (2 to 1, 1 to 0) and the third returns false.
bool Refused_for_testing() {
  int n = g_refused_for_testing.load(std::memory_order_relaxed);
  while (n > 0 && !g_refused_for_testing.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
  }
  return n > 0;
}

// SQLite's own allocator, tried again through quarn::Allocate_retrying
// outside a critical change a refusal is SQLite's SQLITE_NOMEM.
void* Store_malloc(int bytes) {
  // The test counter is asked inside the lambda, so each attempt, not each allocation, uses up one
  // refusal.
  return quarn::Allocate_retrying([&] { return Refused_for_testing() ? nullptr : g_sqlite_methods.xMalloc(bytes); });
}

// Trying again with the same `old` is sound because a refused xRealloc leaves the old block valid
// and unchanged.
void* Store_realloc(void* old, int bytes) {
  return quarn::Allocate_retrying(
      [&] { return Refused_for_testing() ? nullptr : g_sqlite_methods.xRealloc(old, bytes); });
}

}  // namespace

// Must run before SQLite is initialised, since sqlite3_config fails after that; the result then is
// false and SQLite keeps the allocator it has.
bool Install_store_allocator() {
  // The static makes this run once, even with several threads. A second run would save our own
  // functions as SQLite's, and Store_malloc would then call itself without end.
  static const bool installed = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqlite_methods) != SQLITE_OK) return false;
    // Starting from a copy keeps SQLite's own free, size and rounding functions, which must match
    // the blocks its xMalloc hands out. SQLite copies the structure, so a local one is enough.
    sqlite3_mem_methods ours = g_sqlite_methods;
    ours.xMalloc = Store_malloc;
    ours.xRealloc = Store_realloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &ours) == SQLITE_OK;
  }();
  return installed;
}

void Refuse_store_allocations_for_testing(int n) { g_refused_for_testing.store(n, std::memory_order_relaxed); }
int Store_refusals_left_for_testing() { return g_refused_for_testing.load(std::memory_order_relaxed); }

Dictionary_manager::~Dictionary_manager() { Close(); }

// Opens an existing master.db in the current directory, or stops the process. dm_master is set
// only once the connection is usable.
void Dictionary_manager::Open() {
  (void)Install_store_allocator();
  sqlite3* db = nullptr;
  // Neither the flags nor mode=rw allow creation, so a missing master.db is an error instead of a
  // new, empty catalogue.
  const int rc = sqlite3_open_v2("file:master.db?mode=rw", &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, and it holds the detailed
    // message; db is null only when there was no memory for one. The text is copied before
    // sqlite3_close frees it.
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    Store_failed(rc, "opening the catalogue", quarn::Sprintf("%s", text));
  }
  // Lets BEGIN EXCLUSIVE wait this many milliseconds for another connection's lock on the file;
  // after that it gets SQLITE_BUSY, which is fatal here.
  sqlite3_busy_timeout(db, dm_busy_timeout_ms);
  dm_master = db;
}

// Statements are finalized first because sqlite3_close refuses a connection that still has some. A
// second call finds an empty array and a null connection and does nothing, so an explicit Close
// before the destructor is fine.
void Dictionary_manager::Close() {
  for (sqlite3_stmt*& st : dm_stmt_array) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  dm_stmt_array.clear();
  if (dm_master != nullptr) sqlite3_close(dm_master);
  dm_master = nullptr;
}

// Takes the lock without a transaction, for work that runs no statement: get_stmt asserts an open
// transaction. Pair it with UNLOCK.
void Dictionary_manager::LOCK() {
  dm_lock.lock();
  dm_locked = true;
}

// dm_locked is cleared while the lock is still held; afterwards the write could overtake the next
// holder's. This neither rolls back nor raises the generation, so a lock taken by
// LOCK_and_BEGIN_EXCLUSIVE must end in finalize_transaction_and_UNLOCK.
void Dictionary_manager::UNLOCK() {
  dm_locked = false;
  dm_lock.unlock();
}

// Runs BEGIN, COMMIT or ROLLBACK through the same cache as the other statements. get_stmt and
// release_stmt both assert DICT_TRAN_EXCLUSIVE, so callers set that status before BEGIN and clear
// it only after COMMIT or ROLLBACK. fail_format takes one %s, SQLite's message.
void Dictionary_manager::run_tran_stmt(Stmt_kind_t kind, const char* fail_format) {
  sqlite3_stmt* st = get_stmt(kind);
  const int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE)
    Store_failed(rc, "changing the catalogue", quarn::Sprintf(fail_format, sqlite3_errmsg(dm_master)));
  release_stmt(st);
}

// Starts a change: the lock first, then the store's transaction. The assert catches a previous
// holder that left its transaction open.
void Dictionary_manager::LOCK_and_BEGIN_EXCLUSIVE() {
  dm_lock.lock();
  quarn::Assert(!dm_locked && dm_tran_status == DICT_TRAN_NONE);
  dm_locked = true;
  dm_tran_status = DICT_TRAN_EXCLUSIVE;
  run_tran_stmt(STMT_BEGIN_EXCLUSIVE, "BEGIN EXCLUSIVE failed. [%s]");
}

// Ends the transaction but keeps the lock, so the caller can still bring memory in line before
// finalize_transaction_and_UNLOCK. No statement can run in between.
void Dictionary_manager::COMMIT() {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  run_tran_stmt(STMT_COMMIT, "COMMIT failed. [%s]");
  dm_tran_status = DICT_TRAN_NONE;
  dm_committed = true;
}

// Makes the work so far permanent and goes on in a new transaction without letting go of the lock.
// The status stays DICT_TRAN_EXCLUSIVE throughout, as both statements need it. dm_committed stays
// set even if the second transaction is rolled back later.
void Dictionary_manager::COMMIT_and_BEGIN_EXCLUSIVE() {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  run_tran_stmt(STMT_COMMIT, "COMMIT failed. [%s]");
  dm_committed = true;
  run_tran_stmt(STMT_BEGIN_EXCLUSIVE, "BEGIN EXCLUSIVE failed. [%s]");
}

// The one way out of LOCK_and_BEGIN_EXCLUSIVE, on success and failure alike: a transaction still
// open here was not committed and is rolled back in the store. The generation rises by one for
// each hold of the lock that committed, however many commits it made, and not at all after a mere
// rollback.
void Dictionary_manager::finalize_transaction_and_UNLOCK() {
  quarn::Assert(dm_locked);
  if (dm_tran_status == DICT_TRAN_EXCLUSIVE) {
    run_tran_stmt(STMT_ROLLBACK, "ROLLBACK failed. [%s]");
    dm_tran_status = DICT_TRAN_NONE;
  }
  // Raised before the lock goes: whoever reads the catalogue after it
  // reads the change, and whoever read it before finds the value raised.
  if (dm_committed) dm_generation.fetch_add(1, std::memory_order_release);
  dm_committed = false;
  dm_locked = false;
  dm_lock.unlock();
}

// Hands out the cached statement of a kind, preparing it on first use. Only one may be out at a
// time, so each call needs its release_stmt before the next. The size check also fails after
// Close, which empties the array.
sqlite3_stmt* Dictionary_manager::get_stmt(Stmt_kind_t kind) {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE && dm_stmt_in_use == 0);
  const std::string_view text = Stmt_text(kind);
  quarn::Assert(dm_stmt_array.size() == STMT_KIND_LAST + 1);
  // A reference, so that sqlite3_prepare_v3 writes the new statement straight into the cache.
  sqlite3_stmt*& slot = dm_stmt_array[kind];
  if (slot != nullptr) {
    quarn::Assert(!sqlite3_stmt_busy(slot));
  } else {
    const int rc = sqlite3_prepare_v3(dm_master, text.data(), static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
      slot = nullptr;
      Store_failed(rc, "changing the catalogue",
                   quarn::Sprintf("sqlite: failed to prepare \"%s\". [%s]", text, sqlite3_errmsg(dm_master)));
    }
  }
  dm_stmt_in_use = kind;
  return slot;
}

// sqlite3_reset keeps the bound values, so they are cleared separately; otherwise the next use
// could inherit a value it did not set. The result of the reset is ignored because the callers
// have already checked that of sqlite3_step.
void Dictionary_manager::release_stmt(sqlite3_stmt* stmt) {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE && dm_stmt_in_use != 0);
  dm_stmt_in_use = 0;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// Binds the arguments by name, runs the statement to its end and releases it. A name the statement
// lacks panics, but a parameter left out of args is not noticed: it stays NULL, which stores NULL
// in a column and matches no row in a WHERE with "=". An UPDATE or DELETE that finds no row counts
// as success.
void Dictionary_manager::Execute(Stmt_kind_t kind, std::initializer_list<Stmt_arg> args) {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  sqlite3_stmt* st = get_stmt(kind);
  for (const Stmt_arg& a : args) {
    const std::string name(a.name);
    // The name must include its "$", as SQLite compares the whole parameter name; 0 means not
    // found, since indexes start at 1.
    const int idx = sqlite3_bind_parameter_index(st, name.c_str());
    if (idx == 0) quarn::Panic(quarn::Sprintf("dict: statement %d has no parameter %s", kind, name));
    int rc = SQLITE_OK;
    if (const int64_t* i = std::get_if<int64_t>(&a.value)) {
      rc = sqlite3_bind_int64(st, idx, *i);
    } else if (const bool* b = std::get_if<bool>(&a.value)) {
      rc = sqlite3_bind_int64(st, idx, *b ? 1 : 0);
    } else if (const std::string* s = std::get_if<std::string>(&a.value)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text. An empty string is bound as
      // empty text, not as NULL, because data() is never null.
      rc = sqlite3_bind_text64(st, idx, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(st, idx);
    }
    if (rc != SQLITE_OK)
      Store_failed(rc, "changing the catalogue", quarn::Sprintf("Exec() failed. [%s]", sqlite3_errmsg(dm_master)));
  }
  // The test hook comes after binding and before the first step, so an injected failure leaves
  // this statement's change undone.
  if (dm_test_fail_execute && dm_test_fail_execute(kind))
    Fatal(quarn::Sprintf("Exec() failed. [%s]", "injected failure"));
  int rc;
  // Rows, if a statement gives any, are skipped; only SQLITE_DONE means the change was carried out
  // in full.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE)
    Store_failed(rc, "changing the catalogue", quarn::Sprintf("Exec() failed. [%s]", sqlite3_errmsg(dm_master)));
  release_stmt(st);
}

}  // namespace dict
