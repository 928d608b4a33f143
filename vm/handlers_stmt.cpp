/*
 * Carries out the statement, control and @@ instructions of the VM. Most statement handlers
 * forward the session context and their operands through one shared table of executors and hand
 * the resulting Err back unchanged. The control handlers call no executor: they leave a jump
 * target, a return value or an error in Exec, and the Flow they return says whether the
 * instructions that follow still run. The @@ handlers fill a result slot from globals, from the
 * context or from the counters of the session's write cache.
 */
#include "vm/handlers_stmt.h"

#include "data/func_catalogue.h"

#include "quarn/globals.h"
#include "quarn/panic.h"
#include "vm/executors.h"

namespace vm {

// Only default-constructed here. The handlers below call straight through it without checking an
// entry, so the entries have to be in place before the first statement runs.
Statement_executors G_STATEMENT_EXECUTORS;
// Takes the cache through its interface, so the @@ handlers can read the counters without knowing
// the concrete cache class.
Root_function<Wcache_counters(quarn::IWcache&)> Read_wcache_counters{"Read_wcache_counters"};

namespace {
// A reference and not a copy, so entries filled in after start-up are seen by the forwards. It is
// defined after the table in the same source file, which also fixes the order of initialization.
Statement_executors& X = G_STATEMENT_EXECUTORS;
}  // namespace

// Every executor statement: the context, then the operands in order.

Err Stmt_USE(Exec& ex, Ins, Txt a0, const quarn::Row& a1) { return X.USE(ex.ctx, a0, a1); }
// The instruction parameter stays unnamed in these forwards because they stamp no position on an
// error; whatever Err the executor gives goes back as it is.
Err Stmt_PRINT(Exec& ex, Ins, const quarn::Row& a0) { return X.PRINT(ex.ctx, a0); }
// The three transaction handlers do not touch Ctx_trancount themselves; At_trancount reports
// whatever the context holds when it is asked.
Err Stmt_BEGIN_TRANSACTION(Exec& ex, Ins) { return X.BEGIN_TRANSACTION(ex.ctx); }
Err Stmt_COMMIT_TRANSACTION(Exec& ex, Ins) { return X.COMMIT_TRANSACTION(ex.ctx); }
Err Stmt_ROLLBACK_TRANSACTION(Exec& ex, Ins) { return X.ROLLBACK_TRANSACTION(ex.ctx); }
Err Stmt_ALTER_SERVER_PARAMETER(Exec& ex, Ins, dict::Server_parameter_t a0, int64_t a1, Txt a2) { return X.ALTER_SERVER_PARAMETER(ex.ctx, a0, a1, a2); }
Err Stmt_CREATE_LOGIN(Exec& ex, Ins, Txt a0, const dict::Login_params& a1) { return X.CREATE_LOGIN(ex.ctx, a0, a1); }
Err Stmt_ALTER_LOGIN(Exec& ex, Ins, Txt a0, const dict::Login_params& a1) { return X.ALTER_LOGIN(ex.ctx, a0, a1); }
Err Stmt_DROP_LOGIN(Exec& ex, Ins, Txt a0) { return X.DROP_LOGIN(ex.ctx, a0); }
Err Stmt_CREATE_USER(Exec& ex, Ins, Txt a0, Txt a1, Txt a2) { return X.CREATE_USER(ex.ctx, a0, a1, a2); }
Err Stmt_ALTER_USER(Exec& ex, Ins, Txt a0, Txt a1, Txt a2, Txt a3) { return X.ALTER_USER(ex.ctx, a0, a1, a2, a3); }
Err Stmt_DROP_USER(Exec& ex, Ins, Txt a0, Txt a1) { return X.DROP_USER(ex.ctx, a0, a1); }
Err Stmt_CREATE_ROLE(Exec& ex, Ins, Txt a0, Txt a1) { return X.CREATE_ROLE(ex.ctx, a0, a1); }
Err Stmt_ALTER_ROLE(Exec& ex, Ins, Txt a0, Txt a1, Txt a2, Txt a3, Txt a4) { return X.ALTER_ROLE(ex.ctx, a0, a1, a2, a3, a4); }
Err Stmt_DROP_ROLE(Exec& ex, Ins, Txt a0, Txt a1) { return X.DROP_ROLE(ex.ctx, a0, a1); }
Err Stmt_GRANT(Exec& ex, Ins, Qname a0, quarn::Permission_t a1, const quarn::Text_list& a2) { return X.GRANT(ex.ctx, a0, a1, a2); }
Err Stmt_DENY(Exec& ex, Ins, Qname a0, quarn::Permission_t a1, const quarn::Text_list& a2) { return X.DENY(ex.ctx, a0, a1, a2); }
Err Stmt_REVOKE(Exec& ex, Ins, Qname a0, quarn::Permission_t a1, const quarn::Text_list& a2, bool a3) { return X.REVOKE(ex.ctx, a0, a1, a2, a3); }
Err Stmt_CREATE_DATABASE(Exec& ex, Ins, Txt a0) { return X.CREATE_DATABASE(ex.ctx, a0); }
Err Stmt_ALTER_DATABASE(Exec& ex, Ins, Txt a0, const dict::Database_params& a1) { return X.ALTER_DATABASE(ex.ctx, a0, a1); }
Err Stmt_DROP_DATABASE(Exec& ex, Ins, Txt a0) { return X.DROP_DATABASE(ex.ctx, a0); }
Err Stmt_CREATE_TABLE(Exec& ex, Ins, Txt a0, Txt a1, Gtd a2) { return X.CREATE_TABLE(ex.ctx, a0, a1, a2); }
Err Stmt_ALTER_TABLE(Exec& ex, Ins, const dict::Table_params& a0) { return X.ALTER_TABLE(ex.ctx, a0); }
Err Stmt_DROP_TABLE(Exec& ex, Ins, Qname a0) { return X.DROP_TABLE(ex.ctx, a0); }
Err Stmt_CREATE_INDEX(Exec& ex, Ins, const dict::Index_params& a0) { return X.CREATE_INDEX(ex.ctx, a0); }
Err Stmt_ALTER_INDEX(Exec& ex, Ins, Qname a0, Txt a1, Txt a2, Txt a3) { return X.ALTER_INDEX(ex.ctx, a0, a1, a2, a3); }
Err Stmt_DROP_INDEX(Exec& ex, Ins, Qname a0, Txt a1) { return X.DROP_INDEX(ex.ctx, a0, a1); }
Err Stmt_ALTER_AUTHORIZATION(Exec& ex, Ins, Txt a0, Txt a1) { return X.ALTER_AUTHORIZATION(ex.ctx, a0, a1); }
Err Stmt_INSERT_VALUES(Exec& ex, Ins, Qname a0, Gtd a1, const std::vector<quarn::Row>& a2, bool a3) { return X.INSERT_VALUES(ex.ctx, a0, a1, a2, a3); }
Err Stmt_INSERT_SELECT(Exec& ex, Ins, Qname a0, Gtd a1, const quarn::Insert_select_params& a2) { return X.INSERT_SELECT(ex.ctx, a0, a1, a2); }
Err Stmt_BULK_INSERT(Exec& ex, Ins, Qname a0, Txt a1, const quarn::Bulk_insert_params& a2, Gtd a3, data::SYSLANGUAGE* a4) { return X.BULK_INSERT(ex.ctx, a0, a1, a2, a3, a4); }
Err Stmt_BULK_EXPORT(Exec& ex, Ins, csr::Cursor* a0, Txt a1, const quarn::Bulk_export_params& a2) { return X.BULK_EXPORT(ex.ctx, a0, a1, a2); }
// The one forward that changes an operand: a1 arrives in a wrapper and the executor gets the bare
// pointer inside it. The select parameters come as a non-const pointer, so the executor is able to
// write to them.
Err Stmt_SELECT_OR_UNION(Exec& ex, Ins, csr::Cursor* a0, Optional_cursor_table a1, const quarn::Text_list& a2, quarn::Select_params* a3) { return X.SELECT_OR_UNION(ex.ctx, a0, a1.p, a2, a3); }
Err Stmt_DELETE(Exec& ex, Ins, csr::Cursor* a0, csr::Cursor_table* a1) { return X.DELETE(ex.ctx, a0, a1); }
Err Stmt_UPDATE(Exec& ex, Ins, Qname a0, const quarn::Update_params& a1) { return X.UPDATE(ex.ctx, a0, a1); }
Err Stmt_TRUNCATE_TABLE(Exec& ex, Ins, Qname a0, Gtd a1, bool a2) { return X.TRUNCATE_TABLE(ex.ctx, a0, a1, a2); }
Err Stmt_SHRINK_TABLE(Exec& ex, Ins, Qname a0, Gtd a1) { return X.SHRINK_TABLE(ex.ctx, a0, a1); }
Err Stmt_SHOW_COLLATIONS(Exec& ex, Ins) { return X.SHOW_COLLATIONS(ex.ctx); }
Err Stmt_SHOW_LANGUAGES(Exec& ex, Ins) { return X.SHOW_LANGUAGES(ex.ctx); }
Err Stmt_SHOW_LOCKS(Exec& ex, Ins) { return X.SHOW_LOCKS(ex.ctx); }
Err Stmt_SHOW_WORKERS(Exec& ex, Ins) { return X.SHOW_WORKERS(ex.ctx); }
Err Stmt_SHOW_INFO(Exec& ex, Ins, const quarn::Show_info_params& a0) { return X.SHOW_INFO(ex.ctx, a0); }
Err Stmt_SHOW_TABLE(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_TABLE(ex.ctx, a0); }
Err Stmt_SHOW_DATABASE(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_DATABASE(ex.ctx, a0); }
Err Stmt_SHOW_LOGIN(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_LOGIN(ex.ctx, a0); }
Err Stmt_SHOW_PARAMETER(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_PARAMETER(ex.ctx, a0); }
Err Stmt_SHOW_USER(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_USER(ex.ctx, a0); }
Err Stmt_SHOW_ROLE(Exec& ex, Ins, const quarn::Show_params& a0) { return X.SHOW_ROLE(ex.ctx, a0); }
Err Stmt_BACKUP(Exec& ex, Ins, Txt a0, Txt a1, const quarn::Backup_params& a2) { return X.BACKUP(ex.ctx, a0, a1, a2); }
Err Stmt_RESTORE(Exec& ex, Ins, Txt a0, Txt a1, const quarn::Restore_params& a2) { return X.RESTORE(ex.ctx, a0, a1, a2); }
Err Stmt_DUMP_PARAMETERS(Exec& ex, Ins, const quarn::Dump_params& a0) { return X.DUMP_PARAMETERS(ex.ctx, a0); }
Err Stmt_DUMP_LOGINS(Exec& ex, Ins, const quarn::Dump_params& a0) { return X.DUMP_LOGINS(ex.ctx, a0); }
Err Stmt_DUMP_DATABASE(Exec& ex, Ins, const quarn::Dump_params& a0) { return X.DUMP_DATABASE(ex.ctx, a0); }
Err Stmt_SLEEP(Exec& ex, Ins, double a0) { return X.SLEEP(ex.ctx, a0); }
Err Stmt_SHUTDOWN(Exec& ex, Ins, bool a0) { return X.SHUTDOWN(ex.ctx, a0); }

// Needs no executor, since the setting is a flag in the session context. It outlives this
// statement and holds for later ones on the same context; the null Err means success.
Err Stmt_SET_NOCOUNT(Exec& ex, Ins, bool on) {
  ex.ctx.Ctx_nocount = on;
  return nullptr;
}

// This handler and the asserts pass whole slots and not unpacked values, so a NULL or error state
// in an argument reaches the executor unread. With no context and no instruction at hand, they can
// neither use session state nor stamp a position.
Err Stmt_THROW(const data::INT* number, const data::VARCHAR* message, const data::INT* severity,
               const data::TINYINT* state) {
  return X.THROW(number, message, severity, state);
}
Err Stmt_ASSERT_(const data::BOOLEAN* cond) { return X.ASSERT_(cond); }
Err Stmt_ASSERT_NULL_(const quarn::IDataslot* v) { return X.ASSERT_NULL_(v); }
Err Stmt_ASSERT_ERROR_(const quarn::IDataslot* v, const data::VARCHAR* suffix) { return X.ASSERT_ERROR_(v, suffix); }

// Written out by hand because the payload of this type is three fields, where Assign_plain copies
// a single data_val. A field added to the type must be added here too, or assignments would
// silently drop it.
Err Assign_SYSLANGUAGE(data::SYSLANGUAGE* dst, const data::SYSLANGUAGE* src) {
  // An error in the source does not cut the copy short: the flag and the payload are still taken
  // over, and the error is reported by the return value.
  dst->data_error = src->data_error;
  dst->data_NULL_flag = src->data_NULL_flag;
  dst->data_langinfo = src->data_langinfo;
  dst->data_firstdayofweek = src->data_firstdayofweek;
  dst->data_DMY = src->data_DMY;
  return dst->data_error;
}

// The three conditional forms read the error, then the NULL flag, then the
// value, and give an error their own position whatever it had.
Flow Ctl_branch(Exec& ex, Ins in, const data::BOOLEAN* cond, quarn::Basicblock* then, quarn::Basicblock* otherwise) {
  // The error is tested first because a failed condition has no usable truth value. On this path
  // the jump target is left as it was, so the caller has to look at ex.err before following it.
  if (cond->data_error) {
    Stamp(cond->data_error, in);
    ex.ret = 0;
    ex.err = cond->data_error;
    return Flow::STOP;
  }
  // NULL counts as not true. With the NULL flag set and a leftover data_val of true, the test
  // gives false and the jump goes to otherwise; only a non-NULL true picks then.
  ex.bb.Bb_jump_target = (!cond->data_NULL_flag && cond->data_val) ? then : otherwise;
  ex.ret = 0;
  return Flow::STOP;
}

// Has no condition that could carry an error, so it sets the target without any check and leaves
// ex.err alone.
Flow Ctl_jump(Exec& ex, Ins, quarn::Basicblock* target) {
  ex.bb.Bb_jump_target = target;
  ex.ret = 0;
  return Flow::STOP;
}

// Tests the loop condition inside the block. A true condition falls through to the next
// instruction, while false, NULL or an error stops the block.
Flow Ctl_while_test(Exec& ex, Ins in, const data::BOOLEAN* cond, quarn::Basicblock* after) {
  if (cond->data_error) {
    Stamp(cond->data_error, in);
    ex.ret = 0;
    ex.err = cond->data_error;
    return Flow::STOP;
  }
  // A NULL condition ends the loop just as false does, so control goes to the block after it.
  if (cond->data_NULL_flag || !cond->data_val) {
    ex.bb.Bb_jump_target = after;
    ex.ret = 0;
    return Flow::STOP;
  }
  // Neither ex.ret nor the jump target is written here, because the block has not ended yet; a
  // later instruction has to settle both.
  return Flow::NEXT;
}

Flow Ctl_return(Exec& ex, Ins in, const data::INT* value) {
  if (value->data_error) {
    Stamp(value->data_error, in);
    ex.ret = 0;
    ex.err = value->data_error;
    return Flow::STOP;
  }
  // Clears the target, so no successor block remains from an earlier jump and the batch ends here.
  ex.bb.Bb_jump_target = nullptr;
  // A NULL return value becomes 0. A slot holding 5 returns 5, but the same slot with its NULL
  // flag set returns 0.
  ex.ret = value->data_NULL_flag ? 0 : value->data_val;
  return Flow::STOP;
}

void At_version(data::VARCHAR* r) {
  r->Set_value_state();
  r->data_val.assign("0.7.1");
}

// Reads the global on each call, so the result follows its current value.
void At_servername(data::VARCHAR* r) {
  r->Set_value_state();
  r->data_val.assign(quarn::G_SERVERNAME);
}

namespace {
// Shared by At_identity and At_rowcount. The counters come back by value, so the caller works on a
// snapshot.
Wcache_counters Counters(Exec& ex) {
  // The check must stay ahead of the dereference below, since the reader takes a reference and
  // cannot be given a null cache.
  if (ex.ctx.Ctx_wcache == nullptr) quarn::Panic("@@ function without a session write cache");
  return Read_wcache_counters(*ex.ctx.Ctx_wcache);
}
}  // namespace

void At_identity(Exec& ex, Ins, data::BIGINT* r) {
  Wcache_counters c = Counters(ex);
  // A separate flag tells "no identity yet" from a real identity value of 0, so the first gives
  // NULL and the second gives 0.
  if (!c.Wpc_last_identity_exists) {
    r->Set_NULL_state();
    return;
  }
  r->Set_value_state();
  r->data_val = c.Wpc_last_identity;
}

// The row count has no existence flag beside it, so unlike At_identity this result is not NULL.
void At_rowcount(Exec& ex, Ins, data::BIGINT* r) {
  Wcache_counters c = Counters(ex);
  r->Set_value_state();
  r->data_val = c.Wpc_last_rowcount;
}

void Object_id(Exec& ex, Ins, data::BIGINT* r, const data::VARCHAR* current_db, const data::VARCHAR* current_schema,
               const data::VARCHAR* name, const data::VARCHAR* type) {
  data::Sysfunc_object_id_BIGINT(ex.ctx, r, current_db, current_schema, name, type);
}

void At_error(data::INT* r) {
  r->Set_value_state();
  r->data_val = 0;
}

// Comes straight from the context, so it also works in a session that has no write cache, where
// At_identity and At_rowcount would panic.
void At_trancount(Exec& ex, Ins, data::INT* r) {
  r->Set_value_state();
  r->data_val = ex.ctx.Ctx_trancount;
}

}  // namespace vm
