// Executors of the server-parameter, login, user, role, permission and
// database statements: each one catalogue call, plus the refusal inside a
// transaction where the statement may not run there, and the messages
// that tell the user about consequences.
#include "stmt/catalogue.h"

#include "quarn/messages.h"
#include "quarn/panic.h"

namespace stmt {

using dict::MASTER;

// The test is for exactly zero, so a nested transaction refuses as well. Callers run it before
// their catalogue call, which means a refusal leaves the catalogue untouched; the statement text
// only fills the %s of the message.
Err Refuse_in_transaction(const Context& ctx, const char* statement) {
  if (ctx.Ctx_trancount == 0) return nullptr;
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TRANSACTION_FORBIDDEN_FOR_STMT,
                          quarn::ERROR_BATCH_ABORT, statement);
}

namespace {

// One row of the table below. It settles which of the two catalogue update calls is made, with
// which option, and whether the client gets the restart note. In the present rows the note is set
// exactly where the option is store only; keep the two in step when changing a row.
struct Parameter_rule {
  bool text;                             // the text operand is the value
  dict::Param_update_option_t option;    // store only, or put in effect too
  bool note;                             // tell that a restart is needed
};

// The result refers into a static table, so it stays valid after the call and is shared by all
// sessions; nothing may write to it.
const Parameter_rule& parameter_rule(dict::Server_parameter_t id) {
  using dict::PARAM_UPDATE_IN_EFFECT;
  using dict::PARAM_UPDATE_STORE_ONLY;
  // Rows are found by position alone, and the numbers in the comments are not checked. A new
  // parameter needs its row at the index of its enum value: a row left out at the end still
  // compiles, zero-filled, and would take the integer path without a note.
  static const Parameter_rule rules[dict::SERVER_PARAMETERS_COUNT] = {
      {true, PARAM_UPDATE_STORE_ONLY, true},    // 0 server_default_collation
      {true, PARAM_UPDATE_STORE_ONLY, true},    // 1 server_servername
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 2 server_workers_max
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 3 server_global_page_cache_memory
      {true, PARAM_UPDATE_IN_EFFECT, false},    // 4 server_default_database
      {true, PARAM_UPDATE_IN_EFFECT, false},    // 5 server_default_language
      {false, PARAM_UPDATE_IN_EFFECT, false},   // 6 server_quoted_identifier
      {true, PARAM_UPDATE_IN_EFFECT, false},    // 7 server_bulk_dir
      {true, PARAM_UPDATE_IN_EFFECT, false},    // 8 server_dump_dir
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 9 server_read_timeout
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 10 server_lock_ticker_interval
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 11 server_lock_timeout_ticks_count
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 12 server_logging_max_size
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 13 server_logging_max_count
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 14 server_logging_localtime
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 15 server_wcache_memory_max
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 16 server_wcache_modif_max
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 17 server_batch_text_max_size
      {false, PARAM_UPDATE_STORE_ONLY, true},   // 18 server_batch_inserts_max_count
  };
  // Must come before the indexing: an id equal to the count is already one past the last row.
  if (id >= dict::SERVER_PARAMETERS_COUNT) quarn::Panic("unexpected ALTER SERVER PARAMETER");
  return rules[id];
}

}  // namespace

// Only one of the two value operands is used, the other is ignored. For example, id 2 takes
// value_int, is stored only and sends the note; id 4 takes value_string, is put in effect and
// sends nothing.
Err ALTER_SERVER_PARAMETER(Context& ctx, dict::Server_parameter_t id, int64_t value_int, Text value_string) {
  const Parameter_rule& rule = parameter_rule(id);
  Err err = rule.text ? MASTER.Update_sysparameter_value_string(ctx, id, value_string, rule.option)
                      : MASTER.Update_sysparameter_value_int(ctx, id, value_int, rule.option);
  // Leaving here keeps the note from announcing a value that was not stored.
  if (err) return err;
  if (!rule.note) return nullptr;
  // The update has already succeeded at this point, so an error from sending the note fails the
  // statement but does not take the new value back.
  return ctx.Send_MESSAGE(
      "NOTE: the new value of parameter \"%s\" will take effect only after the database server is restarted.",
      dict::String(id));
}

// The login, user and role executors check nothing themselves and hand back the catalogue's error
// unchanged. None of them calls Refuse_in_transaction, so this layer lets them through while a
// transaction is open.
Err CREATE_LOGIN(Context& ctx, Text login_name, const dict::Login_params& params) {
  return MASTER.Add_syslogin(ctx, login_name, params);
}

Err ALTER_LOGIN(Context& ctx, Text login_name, const dict::Login_params& params) {
  return MASTER.Change_syslogin(ctx, login_name, params);
}

Err DROP_LOGIN(Context& ctx, Text login_name) { return MASTER.Remove_syslogin(ctx, login_name); }

Err CREATE_USER(Context& ctx, Text database, Text user, Text login) {
  return MASTER.Add_sysprincipal_user(ctx, database, user, login);
}

Err ALTER_USER(Context& ctx, Text database, Text user, Text new_name, Text new_login) {
  return MASTER.Change_sysprincipal_user(ctx, database, user, new_name, new_login);
}

Err DROP_USER(Context& ctx, Text database, Text user) { return MASTER.Remove_sysprincipal_user(ctx, database, user); }

Err CREATE_ROLE(Context& ctx, Text database, Text role) { return MASTER.Add_sysprincipal_role(ctx, database, role); }

Err ALTER_ROLE(Context& ctx, Text database, Text role, Text new_name, Text member_add, Text member_drop) {
  return MASTER.Change_sysprincipal_role(ctx, database, role, new_name, member_add, member_drop);
}

Err DROP_ROLE(Context& ctx, Text database, Text role) { return MASTER.Remove_sysprincipal_role(ctx, database, role); }

// GRANT and DENY share one catalogue call and differ only in the slot that holds the permission:
// granted first, denied second, with PERM_NONE in the other. Swapping the two arguments would turn
// one statement into the other.
Err GRANT(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
          const quarn::Text_list& principals) {
  return MASTER.Grant_or_deny_syspermission_for_principals(ctx, object, perm, quarn::PERM_NONE, principals);
}

Err DENY(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
         const quarn::Text_list& principals) {
  return MASTER.Grant_or_deny_syspermission_for_principals(ctx, object, quarn::PERM_NONE, perm, principals);
}

Err REVOKE(Context& ctx, const quarn::Object_qname_t& object, quarn::Permission_t perm,
           const quarn::Text_list& principals, bool from_all) {
  return MASTER.Revoke_syspermission_for_principals(ctx, object, perm, principals, from_all);
}

Err CREATE_DATABASE(Context& ctx, Text database) {
  if (Err e = Refuse_in_transaction(ctx, "CREATE DATABASE")) return e;
  return MASTER.Add_sysdatabase(ctx, database);
}

Err ALTER_DATABASE(Context& ctx, Text database, const dict::Database_params& params) {
  if (Err e = Refuse_in_transaction(ctx, "ALTER DATABASE")) return e;
  // The rename message must wait for this call to succeed, since it states the change as done.
  if (Err e = MASTER.Change_sysdatabase(ctx, database, params)) return e;
  const std::string& renamed = params.Dbp_name;
  // An empty name means that the statement renames nothing. The comparison is exact, so a change
  // of letter case alone, Sales to sales, still sends the message. The old and new names are
  // passed twice: for Sales to Shop, the first pair fills the opening sentence, the second makes
  // the template pick logins whose default is Sales and write Shop for them.
  if (renamed.empty() || renamed == database) return nullptr;
  // The logins' default databases keep the old name: the message gives the
  // SHOW statement that writes the ALTER LOGIN statements to fix them.
  return ctx.Send_MESSAGE(
      "INFO: database name changed from [%s] to [%s].\n"
      "       If you want to change the default database of the affected logins, just copy-paste and execute "
      "the following line to generate the proper ALTER LOGIN statements:\n"
      "       SHOW TEMPLATE = '{{if eq .default_database_name \"%s\"}}ALTER LOGIN [{{.login_name}}] WITH "
      "DEFAULT_DATABASE=[%s];{{end}}' LOGINS\n",
      database, renamed, database, renamed);
}

Err DROP_DATABASE(Context& ctx, Text database) {
  if (Err e = Refuse_in_transaction(ctx, "DROP DATABASE")) return e;
  return MASTER.Remove_sysdatabase(ctx, database);
}

Err ALTER_AUTHORIZATION(Context& ctx, Text database, Text login) {
  if (Err e = Refuse_in_transaction(ctx, "ALTER AUTHORIZATION")) return e;
  return MASTER.Change_authorization(ctx, database, login);
}

}  // namespace stmt
