// The statement executors as the machine calls them: one function variable
// per executor, set by the statement-execution package at start-up (calling
// one unset is an internal fault), plus the one read of the write cache
// that @@IDENTITY, @@ROWCOUNT and SCOPE_IDENTITY() need.
//
// Each executor takes the session context first (except THROW and the
// three ASSERTs) and then the instruction's operands in operand order;
// records that travel by value arrive as const references to the
// instruction's immutable copy.  It returns the statement error, null on
// success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/instr.h"
#include "quarn/records.h"

namespace data {
class BOOLEAN;
class INT;
class TINYINT;
class VARCHAR;
class SYSLANGUAGE;
}  // namespace data

namespace vm {

using quarn::Context;
using quarn::Err;
using quarn::Root_function;
using Text = const std::string&;

struct Statement_executors {
  Root_function<Err(Context&, Text, const quarn::Row&)> USE{"USE"};
  Root_function<Err(const data::INT*, const data::VARCHAR*, const data::INT*, const data::TINYINT*)> THROW{"THROW"};
  Root_function<Err(Context&, const quarn::Row&)> PRINT{"PRINT"};
  Root_function<Err(Context&)> BEGIN_TRANSACTION{"BEGIN_TRANSACTION"};
  Root_function<Err(Context&)> COMMIT_TRANSACTION{"COMMIT_TRANSACTION"};
  Root_function<Err(Context&)> ROLLBACK_TRANSACTION{"ROLLBACK_TRANSACTION"};
  Root_function<Err(const data::BOOLEAN*)> ASSERT_{"ASSERT_"};
  Root_function<Err(const quarn::IDataslot*)> ASSERT_NULL_{"ASSERT_NULL_"};
  Root_function<Err(const quarn::IDataslot*, const data::VARCHAR*)> ASSERT_ERROR_{"ASSERT_ERROR_"};
  Root_function<Err(Context&, dict::Server_parameter_t, int64_t, Text)> ALTER_SERVER_PARAMETER{
      "ALTER_SERVER_PARAMETER"};
  Root_function<Err(Context&, Text, const dict::Login_params&)> CREATE_LOGIN{"CREATE_LOGIN"};
  Root_function<Err(Context&, Text, const dict::Login_params&)> ALTER_LOGIN{"ALTER_LOGIN"};
  Root_function<Err(Context&, Text)> DROP_LOGIN{"DROP_LOGIN"};
  Root_function<Err(Context&, Text, Text, Text)> CREATE_USER{"CREATE_USER"};
  Root_function<Err(Context&, Text, Text, Text, Text)> ALTER_USER{"ALTER_USER"};
  Root_function<Err(Context&, Text, Text)> DROP_USER{"DROP_USER"};
  Root_function<Err(Context&, Text, Text)> CREATE_ROLE{"CREATE_ROLE"};
  Root_function<Err(Context&, Text, Text, Text, Text, Text)> ALTER_ROLE{"ALTER_ROLE"};
  Root_function<Err(Context&, Text, Text)> DROP_ROLE{"DROP_ROLE"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, quarn::Permission_t, const quarn::Text_list&)> GRANT{
      "GRANT"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, quarn::Permission_t, const quarn::Text_list&)> DENY{
      "DENY"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, quarn::Permission_t, const quarn::Text_list&, bool)>
      REVOKE{"REVOKE"};
  Root_function<Err(Context&, Text)> CREATE_DATABASE{"CREATE_DATABASE"};
  Root_function<Err(Context&, Text, const dict::Database_params&)> ALTER_DATABASE{"ALTER_DATABASE"};
  Root_function<Err(Context&, Text)> DROP_DATABASE{"DROP_DATABASE"};
  Root_function<Err(Context&, Text, Text, const quarn::GTabledef_ref&)> CREATE_TABLE{"CREATE_TABLE"};
  Root_function<Err(Context&, const dict::Table_params&)> ALTER_TABLE{"ALTER_TABLE"};
  Root_function<Err(Context&, const quarn::Object_qname_t&)> DROP_TABLE{"DROP_TABLE"};
  Root_function<Err(Context&, const dict::Index_params&)> CREATE_INDEX{"CREATE_INDEX"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, Text, Text, Text)> ALTER_INDEX{"ALTER_INDEX"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, Text)> DROP_INDEX{"DROP_INDEX"};
  Root_function<Err(Context&, Text, Text)> ALTER_AUTHORIZATION{"ALTER_AUTHORIZATION"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, const quarn::GTabledef_ref&,
                    const std::vector<quarn::Row>&, bool)>
      INSERT_VALUES{"INSERT_VALUES"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, const quarn::GTabledef_ref&,
                    const quarn::Insert_select_params&)>
      INSERT_SELECT{"INSERT_SELECT"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, Text, const quarn::Bulk_insert_params&,
                    const quarn::GTabledef_ref&, data::SYSLANGUAGE*)>
      BULK_INSERT{"BULK_INSERT"};
  Root_function<Err(Context&, csr::Cursor*, Text, const quarn::Bulk_export_params&)> BULK_EXPORT{"BULK_EXPORT"};
  // The sort table's cursor is null without ORDER BY.
  Root_function<Err(Context&, csr::Cursor*, csr::Cursor_table*, const quarn::Text_list&, quarn::Select_params*)>
      SELECT_OR_UNION{"SELECT_OR_UNION"};
  Root_function<Err(Context&, csr::Cursor*, csr::Cursor_table*)> DELETE{"DELETE"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, const quarn::Update_params&)> UPDATE{"UPDATE"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, const quarn::GTabledef_ref&, bool)> TRUNCATE_TABLE{
      "TRUNCATE_TABLE"};
  Root_function<Err(Context&, const quarn::Object_qname_t&, const quarn::GTabledef_ref&)> SHRINK_TABLE{
      "SHRINK_TABLE"};
  Root_function<Err(Context&)> SHOW_COLLATIONS{"SHOW_COLLATIONS"};
  Root_function<Err(Context&)> SHOW_LANGUAGES{"SHOW_LANGUAGES"};
  Root_function<Err(Context&)> SHOW_LOCKS{"SHOW_LOCKS"};
  Root_function<Err(Context&)> SHOW_WORKERS{"SHOW_WORKERS"};
  Root_function<Err(Context&, const quarn::Show_info_params&)> SHOW_INFO{"SHOW_INFO"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_TABLE{"SHOW_TABLE"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_DATABASE{"SHOW_DATABASE"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_LOGIN{"SHOW_LOGIN"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_PARAMETER{"SHOW_PARAMETER"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_USER{"SHOW_USER"};
  Root_function<Err(Context&, const quarn::Show_params&)> SHOW_ROLE{"SHOW_ROLE"};
  Root_function<Err(Context&, Text, Text, const quarn::Backup_params&)> BACKUP{"BACKUP"};
  Root_function<Err(Context&, Text, Text, const quarn::Restore_params&)> RESTORE{"RESTORE"};
  Root_function<Err(Context&, const quarn::Dump_params&)> DUMP_PARAMETERS{"DUMP_PARAMETERS"};
  Root_function<Err(Context&, const quarn::Dump_params&)> DUMP_LOGINS{"DUMP_LOGINS"};
  Root_function<Err(Context&, const quarn::Dump_params&)> DUMP_DATABASE{"DUMP_DATABASE"};
  Root_function<Err(Context&, double)> SLEEP{"SLEEP"};
  Root_function<Err(Context&, bool)> SHUTDOWN{"SHUTDOWN"};
};

// Filled by the statement-execution package at start-up, read afterwards.
extern Statement_executors G_STATEMENT_EXECUTORS;

// What the private write cache reports to @@IDENTITY, @@ROWCOUNT and
// SCOPE_IDENTITY().
struct Wcache_counters {
  bool Wpc_last_identity_exists = false;
  int64_t Wpc_last_identity = 0;
  int64_t Wpc_last_rowcount = 0;
};

// Reads them from the session's write cache; set by the storage engine,
// whose function stops the process when the cache is not its own kind.
extern Root_function<Wcache_counters(quarn::IWcache&)> Read_wcache_counters;

}  // namespace vm
