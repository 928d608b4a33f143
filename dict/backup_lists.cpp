// The lists BACKUP archives besides the files (see backup_lists.h).
#include "dict/backup_lists.h"

#include <algorithm>
#include <unordered_map>

#include "dict/show.h"
#include "quarn/collation.h"

namespace dict {

using quarn::Err;

std::tuple<std::vector<Backup_principal_item>, std::vector<Backup_gtabledef_item>, Err>
Retrieve_sorted_list_of_principals_gtabledefs_for_BACKUP(Dictionary_manager& dm, const quarn::Context& ctx,
                                                         std::string_view database_name,
                                                         std::string_view collation_name) {
  Read_scope scope(dm);
  if (Err e = dm.check_is_SA_or_any_DBO(ctx)) return {{}, {}, e};
  auto [coll, cerr] = quarn::Get_collator(collation_name);
  if (cerr) return {{}, {}, cerr};
  auto [db, derr] = dm.get_database(database_name);
  if (derr) return {{}, {}, derr};

  std::vector<Backup_principal_item> principals;
  principals.reserve(40);
  std::unordered_map<int64_t, const Sysprincipal*> in_db;
  for (const auto& [palid, p] : dm.dm_SYSPRINCIPALS.palid_map) {
    if (p->Pal_dbid != db->Db_dbid) continue;
    in_db.emplace(palid, p.get());
    Backup_principal_item it;
    it.Pal_database_name = std::string(database_name);
    it.Pal_name = p->Pal_name;
    it.Pal_palid = p->Pal_palid;
    it.Pal_type = p->Pal_type;
    it.Pal_login_id = p->Pal_login_id;
    it.Pal_system_flag = p->Pal_system_flag;
    for (const Sysprincipal* role : p->Pal_member_of) it.Pal_member_of.push_back(role->Pal_name);
    std::sort(it.Pal_member_of.begin(), it.Pal_member_of.end(),
              [&](const std::string& a, const std::string& b) { return Name_less(*coll, a, b); });
    if (p->Pal_type == PAL_TYPE_USER) {
      auto lg = dm.dm_SYSLOGINS.login_id_map.find(p->Pal_login_id);
      if (lg == dm.dm_SYSLOGINS.login_id_map.end()) continue;
      it.Lg_name = lg->second->Lg_name;
      it.Lg_password_hash = lg->second->Lg_password_hash;
      it.Lg_default_database = lg->second->Lg_default_database;
      it.Lg_default_language = lg->second->Lg_default_language;
      it.Lg_disabled_flag = lg->second->Lg_disabled_flag;
      it.Lg_system_flag = lg->second->Lg_system_flag;
    }
    principals.push_back(std::move(it));
  }
  std::sort(principals.begin(), principals.end(), [&](const Backup_principal_item& a, const Backup_principal_item& b) {
    if (int c = Compare_names(*coll, a.Pal_database_name, b.Pal_database_name)) return c < 0;
    if (a.Pal_type != b.Pal_type) return a.Pal_type > b.Pal_type;
    if (a.Pal_system_flag != b.Pal_system_flag) return a.Pal_system_flag > b.Pal_system_flag;
    if (int c = Compare_names(*coll, a.Pal_name, b.Pal_name)) return c < 0;
    return a.Pal_palid < b.Pal_palid;
  });

  std::vector<quarn::GTabledef_ref> tables;
  tables.reserve(40);
  // BACKUP holds its database exclusively, so no other batch makes a table
  // there while it runs; one in the making would not be whole.
  for (const auto& [gtblid, t] : dm.dm_SYSTABLES.gtblid_map)
    if (t->Gdbid == db->Db_dbid && !dm.in_making_elsewhere(ctx, gtblid)) tables.push_back(t);
  // Tables the collator holds equal by id, as the SQL listing orders
  // them: RESTORE makes them in this order, so the restored database lists
  // them as its source did.
  std::sort(tables.begin(), tables.end(), [&](const quarn::GTabledef_ref& a, const quarn::GTabledef_ref& b) {
    if (int c = Compare_names(*coll, a->Gtable_name, b->Gtable_name)) return c < 0;
    return a->Gtblid < b->Gtblid;
  });
  std::vector<Backup_gtabledef_item> items;
  items.reserve(tables.size());
  std::unordered_map<int64_t, size_t> by_id;
  for (auto& t : tables) {
    by_id.emplace(t->Gtblid, items.size());
    items.push_back(Backup_gtabledef_item{t, {}});
  }
  for (const auto& [key, perm] : dm.dm_SYSPERMISSIONS.key_map) {
    auto t = by_id.find(key.Objid);
    if (t == by_id.end()) continue;
    auto p = in_db.find(key.Palid);
    if (p == in_db.end()) continue;
    items[t->second].Gt_permissions.push_back(Backup_permission{p->second->Pal_name, perm.Pm_grant, perm.Pm_deny});
  }
  // The map's walk has no order: sort by principal name under the
  // collation, so an archive of the same catalogue is the same archive.
  for (auto& it : items)
    std::sort(it.Gt_permissions.begin(), it.Gt_permissions.end(),
              [&](const Backup_permission& a, const Backup_permission& b) {
                return Name_less(*coll, a.Pm_principal, b.Pm_principal);
              });
  return {std::move(principals), std::move(items), nullptr};
}

}  // namespace dict
