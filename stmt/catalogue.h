// The executors of the catalogue statements (logins, databases, users,
// roles, permissions, ownership, server parameters), of the table and
// index statements with the index filler, and the three shutdown paths.
//
// Each executor is a thin layer over one operation of the catalogue
// (dict::MASTER), which owns every rule about names, owners and rights and
// commits its change in the master store before it returns, so ROLLBACK
// TRANSACTION never undoes one.  What the executors add: the refusal of
// the statements that may not run inside an explicit transaction (1501),
// how a server parameter is stored and put in effect, the messages about
// consequences, and for CREATE INDEX the re-keying of a table under a new
// clustered key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace stmt {

using quarn::Context;
using quarn::Err;
using Text = const std::string&;

// ---- Server parameters, logins, users, roles, permissions, databases ----

Err ALTER_SERVER_PARAMETER(Context& ctx, dict::Server_parameter_t id, int64_t value_int, Text value_string);
Err CREATE_LOGIN(Context& ctx, Text login_name, const dict::Login_params& params);
Err ALTER_LOGIN(Context& ctx, Text login_name, const dict::Login_params& params);
Err DROP_LOGIN(Context& ctx, Text login_name);
Err CREATE_USER(Context& ctx, Text database, Text user, Text login);
Err ALTER_USER(Context& ctx, Text database, Text user, Text new_name, Text new_login);
Err DROP_USER(Context& ctx, Text database, Text user);
Err CREATE_ROLE(Context& ctx, Text database, Text role);
Err ALTER_ROLE(Context& ctx, Text database, Text role, Text new_name, Text member_add, Text member_drop);
Err DROP_ROLE(Context& ctx, Text database, Text role);
Err GRANT(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
          const quarn::Text_list& principals);
Err DENY(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
         const quarn::Text_list& principals);
Err REVOKE(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
           const quarn::Text_list& principals, bool from_all);
Err CREATE_DATABASE(Context& ctx, Text database);
Err ALTER_DATABASE(Context& ctx, Text database, const dict::Database_params& params);
Err DROP_DATABASE(Context& ctx, Text database);
Err ALTER_AUTHORIZATION(Context& ctx, Text database, Text login);

// ---- Tables and indexes ----

// The table made whole, every index of `def` with it (RESTORE's tables).
Err CREATE_TABLE(Context& ctx, Text database, Text schema, const quarn::GTabledef_ref& def);
// The statement CREATE TABLE (instruction 756): as CREATE_TABLE, but the
// table stays in the making until its batch ends (dict::Table_made): the
// indexes and names the rest of the batch gives it come with it, or, when
// the batch fails or the process stops first, the table is not there.
Err CREATE_TABLE_statement(Context& ctx, Text database, Text schema, const quarn::GTabledef_ref& def);
// The end of the batch that ran in `ctx`, for the tables its CREATE TABLE
// statements made: kept whole when `err` is null; else removed, and the
// client told, one message a table before the batch's error record, of
// each table removed and of `err`, the error that failed the batch.  Run
// while the batch still holds its locks.
void End_batch_tables(Context& ctx, const Err& err);
Err ALTER_TABLE(Context& ctx, const dict::Table_params& params);
Err DROP_TABLE(Context& ctx, const quarn::Object_qname_t& table);
// A nonclustered index is made and filled by the catalogue (through
// Fill_index_with_records).  A clustered one re-makes the table under the
// new key: only an empty table (1503 otherwise), in one catalogue
// operation that keeps the table's ids and so its GRANT and DENY entries;
// a failure leaves the old table whole.
Err CREATE_INDEX(Context& ctx, const dict::Index_params& params);
Err ALTER_INDEX(Context& ctx, const quarn::Object_qname_t& table, Text index, Text new_name,
                Text new_name_original);
Err DROP_INDEX(Context& ctx, const quarn::Object_qname_t& table, Text index);

// Fills the new index `index` of table `g` from the table's rows as the
// previous statement left them, writing DRAFT pages into the session's
// write cache (committing nothing).  Checks the session's cancel state
// after every row.  The value of quarn::Fill_index_with_records.
Err Fill_index_with_records(Context& ctx, const quarn::Object_qname_t& table, const quarn::GTabledef_ref& g,
                            const quarn::Tabledef_ref& index);

// ---- Shutdown ----

// SHUTDOWN [NOWAIT] (login sa only: 1447).  Ends the process unless it
// refuses.
Err SHUTDOWN(Context& ctx, bool nowait);
// The termination signal's path; never returns.
[[noreturn]] void SIGTERM_handler();
// The service stop's path: true when every session ended within 60 s and
// tempdir and journals were emptied, false otherwise.
bool Windows_service_stop();

// What the shutdown paths use of the process, replaceable by tests.
struct Shutdown_environment {
  std::function<size_t()> workers_in_use;
  std::function<void()> sleep_one_second;
  std::function<void(int)> exit_process;  // must not return in a server
  std::function<void(const std::string&)> log;
  std::function<void(const char*)> remove_directory_content;
};
// The process's own: the worker pool, a one-second sleep, the process log,
// the process exit, Must_remove_directory_content.
Shutdown_environment Process_shutdown_environment();
// The three paths over a given environment.  The statement and the signal
// path return only when exit_process returns (tests).
Err Shutdown_statement(Context& ctx, bool nowait, const Shutdown_environment& env);
void Shutdown_by_signal(const Shutdown_environment& env);
bool Shutdown_by_service_stop(const Shutdown_environment& env);

// 1501 "Statement %s is not allowed to run inside a transaction." when an
// explicit transaction is open, else null.
Err Refuse_in_transaction(const Context& ctx, const char* statement);

// ---- Start-up ----

// Stores the executors above in vm::G_STATEMENT_EXECUTORS and the index
// filler in quarn::Fill_index_with_records.  Part of the package's start-up
// (Init_stmt); idempotent.
void Init_stmt_catalogue();
// Points the catalogue's write-cache operations (dict::WCACHE_OPS) at the
// storage engine's write cache.  Called by the server program at start-up
// and by tests that run table DDL over a real write cache.
void Install_catalogue_wcache_ops();

}  // namespace stmt
