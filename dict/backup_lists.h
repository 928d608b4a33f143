// What BACKUP archives of a database besides its files: the principals
// with their logins and memberships, and the tables with the permissions
// held on them, gathered in one pass under the catalogue lock so that the
// archive describes one state of the catalogue.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dict/dict.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/tabledef.h"

namespace dict {

struct Backup_principal_item {
  std::string Pal_database_name;
  std::string Pal_name;
  int64_t Pal_palid = 0;
  Pal_type_t Pal_type = PAL_TYPE_USER;
  int64_t Pal_login_id = 0;
  Pal_sysflag_t Pal_system_flag = 0;
  std::vector<std::string> Pal_member_of;  // sorted under the collator
  // Users only: the login's fields.
  std::string Lg_name;
  std::string Lg_password_hash;
  std::string Lg_default_database;
  std::string Lg_default_language;
  bool Lg_disabled_flag = false;
  Lg_sysflag_t Lg_system_flag = 0;
};

struct Backup_permission {
  std::string Pm_principal;
  quarn::Permission_t Pm_grant = quarn::PERM_NONE;
  quarn::Permission_t Pm_deny = quarn::PERM_NONE;
};

struct Backup_gtabledef_item {
  quarn::GTabledef_ref Gt_gtabledef;  // the catalogue's own record: read only
  std::vector<Backup_permission> Gt_permissions;
};

// The database's principals (roles before users, system ones first, then
// by name under the collation, then by id) and its tables by name.  Only
// sa or the owner of some database may ask (1449); 1420 for a database
// that does not exist; the collator's error for a bad collation.  Users
// whose login is gone and permissions of principals that are gone are
// left out.
std::tuple<std::vector<Backup_principal_item>, std::vector<Backup_gtabledef_item>, quarn::Err>
Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(Dictionary_manager& dm, const quarn::Context& ctx,
                                                         std::string_view database_name,
                                                         std::string_view collation_name);

}  // namespace dict
