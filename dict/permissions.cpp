// Object permissions: GRANT, DENY and REVOKE on one table for a list of
// principals, and the bits a user holds through its roles and public.
//
// Invariants of the entries (key_map and syspermissions alike):
//  1. No bit is set in both the grant and the deny set of one entry:
//     grant' = (g | G) & ~D, deny' = (d & ~G) | D.
//  2. An entry whose two sets are empty does not exist (REVOKE removes it).
//  3. Every name of a list is resolved before the first change, so a
//     refused name changes nothing for the others; the rows are written
//     and committed before memory changes.
#include <unordered_set>

#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;
using quarn::New_Error;
using quarn::Permission_t;

namespace {

// Changes and evaluates the permission entries, each keyed by object id and principal id. Both
// statement methods work in passes: names become ids, a helper writes each row and returns a
// Syspermission_change, COMMIT ends the transaction, and apply_syspermission_change brings the map
// into line. effective_permissions stands apart: it only reads, for a caller that already holds
// the lock, and gathers what one user holds on one object.
constexpr auto DICT = quarn::ERROR_DICT;
constexpr auto ABORT = quarn::ERROR_BATCH_ABORT;

}  // namespace

// Any return before COMMIT leaves the map as it was, because the helper only describes a change
// and does not make it there.
Err Dictionary_manager::Grant_or_deny_syspermission_for_principals(
    const quarn::Context& ctx, const quarn::Object_qname_t& table, Permission_t grant,
    Permission_t deny, const std::vector<std::string>& principals) {
  Modify_scope tran(*this);
  auto [dbid, schid, gtblid, err] = dbid_schid_gtblid_from_gtabledef_qname(
      table.Database_name, table.Schema_name, table.Object_name, table.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, dbid)) return e;

  std::vector<int64_t> palids;
  // A name listed twice must give one change. The helper reads the map, which still shows the old
  // state, so a second call for a principal with no entry would insert the same row again.
  std::unordered_set<int64_t> noted;
  for (const std::string& name : principals) {
    // Refused by name before the lookup, so the answer is the same whether or not such a record is
    // found.
    if (name == "dbo")
      return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_GRANT_DENY_TO_DBO_FORBIDDEN, ABORT);
    auto p = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, name});
    if (p == dm_SYSPRINCIPALS.name_map.end())
      return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS, ABORT,
                       database_name(dbid), name);
    if (noted.insert(p->second->Pal_palid).second) palids.push_back(p->second->Pal_palid);
  }

  std::vector<Syspermission_change> changes;
  changes.reserve(palids.size());
  for (int64_t palid : palids) changes.push_back(grant_or_deny_syspermission(gtblid, palid, grant, deny));
  COMMIT();
  for (const Syspermission_change& c : changes) apply_syspermission_change(c);
  return nullptr;
}

Err Dictionary_manager::Revoke_syspermission_for_principals(
    const quarn::Context& ctx, const quarn::Object_qname_t& table, Permission_t revoke,
    const std::vector<std::string>& principals, bool from_all) {
  Modify_scope tran(*this);
  auto [dbid, schid, gtblid, err] = dbid_schid_gtblid_from_gtabledef_qname(
      table.Database_name, table.Schema_name, table.Object_name, table.Object_name_original);
  if (err) return err;
  if (Err e = check_is_SA_or_DBO(ctx, dbid)) return e;

  std::vector<int64_t> palids;
  // With from_all the list of names is ignored and every user and role of the database is taken.
  // Ids are unique in palid_map, so no check for repeats is needed; principals without an entry
  // yield a change marked none.
  if (from_all) {
    for (const auto& [palid, p] : dm_SYSPRINCIPALS.palid_map)
      if (p->Pal_dbid == dbid) palids.push_back(palid);
  } else {
    std::unordered_set<int64_t> noted;
    for (const std::string& name : principals) {
      auto p = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, name});
      if (p == dm_SYSPRINCIPALS.name_map.end())
        return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS, ABORT,
                         database_name(dbid), name);
      if (noted.insert(p->second->Pal_palid).second) palids.push_back(p->second->Pal_palid);
    }
  }

  std::vector<Syspermission_change> changes;
  changes.reserve(palids.size());
  for (int64_t palid : palids) changes.push_back(revoke_syspermission(gtblid, palid, revoke));
  COMMIT();
  for (const Syspermission_change& c : changes) apply_syspermission_change(c);
  return nullptr;
}

// Computes the new entry and writes its row, but leaves the map alone; the caller applies the
// result after COMMIT.
Syspermission_change Dictionary_manager::grant_or_deny_syspermission(int64_t objid, int64_t palid,
                                                                     Permission_t grant,
                                                                     Permission_t deny) {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  quarn::Assert(objid != 0 && palid != 0);
  Syspermission_change c;
  c.key = Perm_key_t{objid, palid};
  Syspermission_t old;  // an absent entry counts as two empty sets
  if (auto it = dm_SYSPERMISSIONS.key_map.find(c.key); it != dm_SYSPERMISSIONS.key_map.end()) {
    old = it->second;
    c.existed = true;
  }
  // With old grant 011 and deny 100, granting 100 and denying 001 gives grant (011 | 100) & ~001 =
  // 110 and deny (100 & ~100) | 001 = 001. A bit passed in both arguments ends up denied.
  c.value.Pm_grant = (old.Pm_grant | grant) & ~deny;
  c.value.Pm_deny = (old.Pm_deny & ~grant) | deny;
  // The statement kind follows from whether the entry was found: 41 rewrites an existing row, 40
  // adds a new one.
  Execute(c.existed ? 41 : 40, {{"$p_objid", objid},
                                {"$p_palid", palid},
                                {"$p_grant", static_cast<int64_t>(c.value.Pm_grant)},
                                {"$p_deny", static_cast<int64_t>(c.value.Pm_deny)}});
  return c;
}

// Takes the bits out of both sets, so a REVOKE lifts a DENY as well as a GRANT. With grant 011 and
// deny 100, revoking 101 leaves grant 010 and deny 000, and the entry stays.
Syspermission_change Dictionary_manager::revoke_syspermission(int64_t objid, int64_t palid,
                                                              Permission_t revoke) {
  quarn::Assert(dm_locked && dm_tran_status == DICT_TRAN_EXCLUSIVE);
  quarn::Assert(objid != 0 && palid != 0);
  Syspermission_change c;
  c.key = Perm_key_t{objid, palid};
  auto it = dm_SYSPERMISSIONS.key_map.find(c.key);
  if (it == dm_SYSPERMISSIONS.key_map.end()) {
    // Nothing to revoke means no row to write; the mark makes apply_syspermission_change skip this
    // principal.
    c.none = true;
    return c;
  }
  c.existed = true;
  c.value.Pm_grant = it->second.Pm_grant & ~revoke;
  c.value.Pm_deny = it->second.Pm_deny & ~revoke;
  // Both sets must be empty before the row is deleted; a remaining deny alone keeps the entry.
  c.remove = c.value.Pm_grant == quarn::PERM_NONE && c.value.Pm_deny == quarn::PERM_NONE;
  if (c.remove)
    Execute(42, {{"$p_objid", objid}, {"$p_palid", palid}});
  else
    Execute(41, {{"$p_objid", objid},
                 {"$p_palid", palid},
                 {"$p_grant", static_cast<int64_t>(c.value.Pm_grant)},
                 {"$p_deny", static_cast<int64_t>(c.value.Pm_deny)}});
  return c;
}

// The subscript adds a missing entry or overwrites the old one, so new and changed entries need no
// separate handling.
void Dictionary_manager::apply_syspermission_change(const Syspermission_change& c) {
  quarn::Assert(dm_locked);
  if (c.none) return;
  if (c.remove)
    dm_SYSPERMISSIONS.key_map.erase(c.key);
  else
    dm_SYSPERMISSIONS.key_map[c.key] = c.value;
}

// Returns the union over the user, its roles, their roles in turn and public; an unknown user
// holds nothing. A bit can be set in both results, as when one role grants it and another denies
// it: the entries exclude this singly, the union does not. The caller has to weigh the two.
Syspermission_t Dictionary_manager::effective_permissions(int64_t user_palid, int64_t objid) {
  quarn::Assert(dm_locked);
  Syspermission_t out;
  auto user = dm_SYSPRINCIPALS.palid_map.find(user_palid);
  if (user == dm_SYSPRINCIPALS.palid_map.end()) return out;
  // Every principal reached from the user and from public, each once.
  std::unordered_set<const Sysprincipal*> visited;
  std::vector<const Sysprincipal*> stack{user->second.get()};
  // Membership of public is not kept in the lists, so the role has to be pushed by hand, looked up
  // in the user's own database.
  auto pub = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{user->second->Pal_dbid, "public"});
  if (pub != dm_SYSPRINCIPALS.name_map.end()) stack.push_back(pub->second.get());
  while (!stack.empty()) {
    const Sysprincipal* p = stack.back();
    stack.pop_back();
    if (!visited.insert(p).second) continue;
    if (auto it = dm_SYSPERMISSIONS.key_map.find(Perm_key_t{objid, p->Pal_palid});
        it != dm_SYSPERMISSIONS.key_map.end()) {
      out.Pm_grant |= it->second.Pm_grant;
      out.Pm_deny |= it->second.Pm_deny;
    }
    stack.insert(stack.end(), p->Pal_member_of.begin(), p->Pal_member_of.end());
  }
  return out;
}

}  // namespace dict
