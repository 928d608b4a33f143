// Statement, control and @@ handlers (internal).  The statement handlers
// hand their operands to the executors of executors.h; assignments, SET
// NOCOUNT, the control instructions and the @@ functions work inline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/slots.h"
#include "quarn/records.h"
#include "vm/handler.h"

namespace vm {

using Ins = const Instr3ac&;
using Txt = const std::string&;
using Qname = const quarn::Object_qname_t&;
using Gtd = const quarn::GTabledef_ref&;

// __VA_OPT__ drops the comma when a statement has no operands. VM_STMT(SHOW_LOCKS) becomes Err
// Stmt_SHOW_LOCKS(Exec& ex, Ins); while VM_STMT(SLEEP, double) becomes Err Stmt_SLEEP(Exec& ex,
// Ins, double);
#define VM_STMT(NAME, ...) Err Stmt_##NAME(Exec& ex, Ins __VA_OPT__(, ) __VA_ARGS__);
// The operand types listed here must match the definitions exactly. A mismatch still compiles,
// because it merely declares another overload, and shows up as an unresolved symbol at link time
// once something uses it.
VM_STMT(USE, Txt, const quarn::Row&)
VM_STMT(SET_NOCOUNT, bool)
VM_STMT(PRINT, const quarn::Row&)
VM_STMT(BEGIN_TRANSACTION)
VM_STMT(COMMIT_TRANSACTION)
VM_STMT(ROLLBACK_TRANSACTION)
VM_STMT(ALTER_SERVER_PARAMETER, dict::Server_parameter_t, int64_t, Txt)
VM_STMT(CREATE_LOGIN, Txt, const dict::Login_params&)
VM_STMT(ALTER_LOGIN, Txt, const dict::Login_params&)
VM_STMT(DROP_LOGIN, Txt)
VM_STMT(CREATE_USER, Txt, Txt, Txt)
VM_STMT(ALTER_USER, Txt, Txt, Txt, Txt)
VM_STMT(DROP_USER, Txt, Txt)
VM_STMT(CREATE_ROLE, Txt, Txt)
VM_STMT(ALTER_ROLE, Txt, Txt, Txt, Txt, Txt)
VM_STMT(DROP_ROLE, Txt, Txt)
VM_STMT(GRANT, Qname, quarn::Permission_t, const quarn::Text_list&)
VM_STMT(DENY, Qname, quarn::Permission_t, const quarn::Text_list&)
VM_STMT(REVOKE, Qname, quarn::Permission_t, const quarn::Text_list&, bool)
VM_STMT(CREATE_DATABASE, Txt)
VM_STMT(ALTER_DATABASE, Txt, const dict::Database_params&)
VM_STMT(DROP_DATABASE, Txt)
VM_STMT(CREATE_TABLE, Txt, Txt, Gtd)
VM_STMT(ALTER_TABLE, const dict::Table_params&)
VM_STMT(DROP_TABLE, Qname)
VM_STMT(CREATE_INDEX, const dict::Index_params&)
VM_STMT(ALTER_INDEX, Qname, Txt, Txt, Txt)
VM_STMT(DROP_INDEX, Qname, Txt)
VM_STMT(ALTER_AUTHORIZATION, Txt, Txt)
VM_STMT(INSERT_VALUES, Qname, Gtd, const std::vector<quarn::Row>&, bool)
VM_STMT(INSERT_SELECT, Qname, Gtd, const quarn::Insert_select_params&)
VM_STMT(BULK_INSERT, Qname, Txt, const quarn::Bulk_insert_params&, Gtd, data::SYSLANGUAGE*)
VM_STMT(BULK_EXPORT, csr::Cursor*, Txt, const quarn::Bulk_export_params&)
VM_STMT(SELECT_OR_UNION, csr::Cursor*, Optional_cursor_table, const quarn::Text_list&, quarn::Select_params*)
VM_STMT(DELETE, csr::Cursor*, csr::Cursor_table*)
VM_STMT(UPDATE, Qname, const quarn::Update_params&)
VM_STMT(TRUNCATE_TABLE, Qname, Gtd, bool)
VM_STMT(SHRINK_TABLE, Qname, Gtd)
VM_STMT(SHOW_COLLATIONS)
VM_STMT(SHOW_LANGUAGES)
VM_STMT(SHOW_LOCKS)
VM_STMT(SHOW_WORKERS)
VM_STMT(SHOW_INFO, const quarn::Show_info_params&)
VM_STMT(SHOW_TABLE, const quarn::Show_params&)
VM_STMT(SHOW_DATABASE, const quarn::Show_params&)
VM_STMT(SHOW_LOGIN, const quarn::Show_params&)
VM_STMT(SHOW_PARAMETER, const quarn::Show_params&)
VM_STMT(SHOW_USER, const quarn::Show_params&)
VM_STMT(SHOW_ROLE, const quarn::Show_params&)
VM_STMT(BACKUP, Txt, Txt, const quarn::Backup_params&)
VM_STMT(RESTORE, Txt, Txt, const quarn::Restore_params&)
VM_STMT(DUMP_PARAMETERS, const quarn::Dump_params&)
VM_STMT(DUMP_LOGINS, const quarn::Dump_params&)
VM_STMT(DUMP_DATABASE, const quarn::Dump_params&)
VM_STMT(SLEEP, double)
VM_STMT(SHUTDOWN, bool)
#undef VM_STMT

// Without a context.
Err Stmt_THROW(const data::INT* number, const data::VARCHAR* message, const data::INT* severity,
               const data::TINYINT* state);
Err Stmt_ASSERT_(const data::BOOLEAN* cond);
// Takes the slot through its interface, so one handler serves slots of different data types.
Err Stmt_ASSERT_NULL_(const quarn::IDataslot* v);
Err Stmt_ASSERT_ERROR_(const quarn::IDataslot* v, const data::VARCHAR* suffix);

// Assignments: the source's state into the destination; the destination's
// error afterwards is the statement error.
template <class T>
inline Err Assign_plain(T* dst, const T* src) {
  // Works for slot types whose whole payload is data_val; a type with other payload fields needs
  // its own function, as SYSLANGUAGE does. The three fields are copied whatever the source's
  // state, so an old error in the destination is cleared when the source has none.
  dst->data_error = src->data_error;
  dst->data_NULL_flag = src->data_NULL_flag;
  // Copied even when the source is NULL or in error, so data_val means something only after the
  // error and the NULL flag have been checked.
  dst->data_val = src->data_val;
  return dst->data_error;
}
// Follows the same contract as Assign_plain, so a caller can treat the returned Err alike for
// both.
Err Assign_SYSLANGUAGE(data::SYSLANGUAGE* dst, const data::SYSLANGUAGE* src);

// Control.
Flow Ctl_branch(Exec& ex, Ins in, const data::BOOLEAN* cond, quarn::Basicblock* then, quarn::Basicblock* otherwise);
// Always gives STOP, so instructions placed after a jump in the same block do not run.
Flow Ctl_jump(Exec& ex, Ins in, quarn::Basicblock* target);
// The only control handler that can give NEXT, which it does when the condition is true. It takes
// just the exit block, because the loop body follows in the same block.
Flow Ctl_while_test(Exec& ex, Ins in, const data::BOOLEAN* cond, quarn::Basicblock* after);
// A failed value stops the run with ex.ret at 0 and the error in ex.err, so a 0 in ex.ret alone
// does not prove that the batch returned 0.
Flow Ctl_return(Exec& ex, Ins in, const data::INT* value);

// @@ functions.
void At_version(data::VARCHAR* r);
void At_servername(data::VARCHAR* r);
// Gives NULL until the session's write cache has recorded an identity value. The context must have
// a write cache, or the call panics.
void At_identity(Exec& ex, Ins in, data::BIGINT* r);
// Needs the session's write cache just as At_identity does.
void At_rowcount(Exec& ex, Ins in, data::BIGINT* r);
void At_error(data::INT* r);
// Reads the session context and changes nothing in it; the result is an INT, where the two cache
// counters are BIGINT.
void At_trancount(Exec& ex, Ins in, data::INT* r);

// OBJECT_ID, which looks its name up for the batch that runs (a table that
// another batch is making is not found).
void Object_id(Exec& ex, Ins in, data::BIGINT* r, const data::VARCHAR* current_db,
               const data::VARCHAR* current_schema, const data::VARCHAR* name, const data::VARCHAR* type);

}  // namespace vm
