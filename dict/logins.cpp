// Logins: CREATE LOGIN, ALTER LOGIN and DROP LOGIN.
//
// Each operation runs its checks in the documented order (the first that
// fails gives its error and nothing changes), writes its row, commits, and
// only then changes memory: a store failure stops the process before
// memory moves ahead of master.db.  The hash arrives from the parser; it
// is bound to the statement and never logged or shown.
#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;
using quarn::New_Error;

namespace {

constexpr auto DICT = quarn::ERROR_DICT;
constexpr auto ABORT = quarn::ERROR_BATCH_ABORT;

}  // namespace

Err Dictionary_manager::Add_syslogin(const quarn::Context& ctx, std::string_view login_name,
                                     const Login_params& params) {
  quarn::Assert(!login_name.empty() && !params.Lgp_name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  if (params.Lgp_default_database != "trashdb") {
    if (auto [db, err] = get_database(params.Lgp_default_database); err) return err;
  }
  return add_syslogin(params);
}

Err Dictionary_manager::Add_syslogin_from_backup(const quarn::Context& ctx, const Login_params& params,
                                                 bool& default_missing, std::string_view coming) {
  quarn::Assert(!params.Lgp_name.empty());
  default_missing = false;
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  // A login of that name keeps what it has: its archived default database
  // is not looked at.
  if (dm_SYSLOGINS.name_map.count(params.Lgp_name))
    return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, ABORT, params.Lgp_name);
  Login_params p = params;
  // The database the RESTORE is making is named as it is: the login is
  // whole as the archive holds it from its one commit on, whatever stops
  // the RESTORE afterwards.
  const bool awaits = p.Lgp_default_database != "trashdb" && p.Lgp_default_database != coming &&
                      !dm_SYSDATABASES.name_map.count(p.Lgp_default_database);
  if (awaits) {
    p.Lgp_default_database = "trashdb";
    default_missing = true;
  }
  if (Err e = add_syslogin(p, params.Lgp_disable_option == "disable")) return e;
  if (awaits)
    dm_SYSLOGINS.awaiting_default[dm_SYSLOGINS.name_map.at(p.Lgp_name)->Lg_login_id] = params.Lgp_default_database;
  return nullptr;
}

Err Dictionary_manager::add_syslogin(const Login_params& params, bool disabled) {
  auto lg = std::make_shared<Syslogin>();
  lg->Lg_login_id = dm_SYSLOGINS.login_id_nextval;
  lg->Lg_name = params.Lgp_name;
  lg->Lg_password_hash = params.Lgp_password_hash;
  lg->Lg_default_database = params.Lgp_default_database;
  lg->Lg_default_language = params.Lgp_default_language;
  lg->Lg_disabled_flag = disabled;
  lg->Lg_create_date = now();
  lg->Lg_system_flag = 0;

  if (dm_SYSLOGINS.login_id_map.count(lg->Lg_login_id))
    Fatal(quarn::Sprintf("MASTER: syslogin id %d already exists.", lg->Lg_login_id));
  if (dm_SYSLOGINS.name_map.count(lg->Lg_name))
    return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, ABORT, lg->Lg_name);

  Execute(6, {{"$login_id", lg->Lg_login_id},
              {"$login_name", lg->Lg_name},
              {"$login_password_hash", lg->Lg_password_hash},
              {"$login_default_database", lg->Lg_default_database},
              {"$login_default_language", lg->Lg_default_language},
              {"$login_disabled_flag", lg->Lg_disabled_flag},
              {"$login_create_date", format_time(lg->Lg_create_date)},
              {"$login_system_flag", int64_t{0}}});
  COMMIT();

  dm_SYSLOGINS.login_id_nextval++;
  dm_SYSLOGINS.login_id_map.emplace(lg->Lg_login_id, lg);
  dm_SYSLOGINS.name_map.emplace(lg->Lg_name, lg);
  return nullptr;
}

Err Dictionary_manager::Change_syslogin(const quarn::Context& ctx, std::string_view login_name,
                                        const Login_params& params) {
  quarn::Assert(!login_name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto [lg, err] = get_login(login_name);
  if (err) return err;

  // The record as it will be; memory takes it after the commit.
  Syslogin next = *lg;
  const bool rename = !params.Lgp_name.empty() && params.Lgp_name != lg->Lg_name;
  if (rename) {
    if (lg->Lg_system_flag != 0)
      return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED, ABORT, lg->Lg_name);
    if (dm_SYSLOGINS.name_map.count(params.Lgp_name))
      return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_NAME_DUPLICATE, ABORT, params.Lgp_name);
    next.Lg_name = params.Lgp_name;
  }
  if (!params.Lgp_default_database.empty()) {
    // No exception for trashdb here: it is looked up like any database.
    if (auto [db, dberr] = get_database(params.Lgp_default_database); dberr) return dberr;
    next.Lg_default_database = params.Lgp_default_database;
  }
  if (!params.Lgp_disable_option.empty()) {
    if (lg->Lg_system_flag != 0)
      return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED, ABORT, lg->Lg_name);
    next.Lg_disabled_flag = params.Lgp_disable_option == "disable";
  }
  if (!params.Lgp_password_hash.empty()) next.Lg_password_hash = params.Lgp_password_hash;
  if (!params.Lgp_default_language.empty()) next.Lg_default_language = params.Lgp_default_language;

  Execute(7, {{"$login_name", next.Lg_name},
              {"$login_password_hash", next.Lg_password_hash},
              {"$login_default_database", next.Lg_default_database},
              {"$login_default_language", next.Lg_default_language},
              {"$login_disabled_flag", next.Lg_disabled_flag},
              {"$login_id", next.Lg_login_id}});
  COMMIT();

  if (rename) {
    quarn::Assert(dm_SYSLOGINS.name_map.erase(lg->Lg_name) == 1);
    quarn::Assert(dm_SYSLOGINS.name_map.emplace(next.Lg_name, lg).second);
  }
  // A default database given here is the login's own choice.
  if (!params.Lgp_default_database.empty()) dm_SYSLOGINS.awaiting_default.erase(lg->Lg_login_id);
  *lg = std::move(next);
  return nullptr;
}

Err Dictionary_manager::Remove_syslogin(const quarn::Context& ctx, std::string_view login_name) {
  quarn::Assert(!login_name.empty());
  Modify_scope tran(*this);
  if (Err e = check_is_SA(ctx)) return e;
  auto it = dm_SYSLOGINS.name_map.find(login_name);
  if (it == dm_SYSLOGINS.name_map.end())
    return New_Error(DICT, quarn::WARNING_DROP_LOGIN_NOT_FOUND, quarn::ERROR_IS_WARNING,
                     std::string(login_name));
  const Syslogin_ref lg = it->second;
  if (lg->Lg_system_flag != 0)
    return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_OPERATION_NOT_ALLOWED, ABORT, lg->Lg_name);
  if (auto [dbname, user, found] = login_id_exists_in_sysprincipals(lg->Lg_login_id); found)
    return New_Error(DICT, quarn::ERROR_MASTER_LOGIN_ID_USER_EXISTS, ABORT, dbname, user,
                     lg->Lg_name);

  Execute(8, {{"$login_id", lg->Lg_login_id}});
  COMMIT();

  quarn::Assert(dm_SYSLOGINS.login_id_map.erase(lg->Lg_login_id) == 1);
  quarn::Assert(dm_SYSLOGINS.name_map.erase(lg->Lg_name) == 1);
  dm_SYSLOGINS.awaiting_default.erase(lg->Lg_login_id);
  return nullptr;
}

}  // namespace dict
