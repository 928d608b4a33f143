// Users and roles: CREATE, ALTER and DROP USER; CREATE, ALTER and DROP
// ROLE with ADD MEMBER and DROP MEMBER.
//
// Every operation: lock and BEGIN EXCLUSIVE; the database (1420); the
// rights of sa or the database's dbo (1448); the operation's own checks in
// their documented order, each ending it before anything changes; the
// rows; COMMIT; then memory.  Memory changes only after the store has
// committed, so the two never disagree.
//
// Membership is kept in the member's own list (Pal_member_of).  ADD MEMBER
// refuses a membership that would close a cycle (1436); the walk keeps a
// visited set, so even a cycle brought in by a damaged store ends.
// ALTER ROLE public ADD MEMBER succeeds at once and records nothing: every
// user of a database counts as a member of public anyway.
#include "dict/dict.h"
#include "dict/internal.h"
#include "quarn/panic.h"

namespace dict {

using quarn::Err;
using quarn::New_Error;

namespace {

// Creates, changes and drops the users and roles of a database. A principal is one shared
// Sysprincipal found through both palid_map and name_map; a user also has an entry in
// dm_map_login_dbid_user, which ties a login to one user per database, and these must change
// together. To alter a record, the methods write a modified copy to the store, commit, and then
// edit the original in place, because the membership lists point at its address. The helpers up
// front write the rows and hold the refusals both DROP statements share.
constexpr auto DICT = quarn::ERROR_DICT;
constexpr auto ABORT = quarn::ERROR_BATCH_ABORT;

// Kind 17 (insert) or 18 (update) with every field of the record; a role's
// login id stays unbound, so it is NULL.
void Execute_principal(Dictionary_manager& dm, Stmt_kind_t kind, const Sysprincipal& p) {
  // Insert and update bind the same full set of fields, so an update rewrites the unchanged ones
  // too; p must be a complete record, not just the altered parts.
  dm.Execute(kind, {{"$pal_palid", p.Pal_palid},
                    {"$pal_dbid", p.Pal_dbid},
                    {"$pal_name", p.Pal_name},
                    {"$pal_type", static_cast<int64_t>(p.Pal_type)},
                    {"$pal_create_date", format_time(p.Pal_create_date)},
                    {"$pal_default_schema_name", p.Pal_default_schema_name},
                    p.Pal_type == PAL_TYPE_ROLE ? Stmt_arg("$pal_login_id", std::monostate{})
                                                : Stmt_arg("$pal_login_id", p.Pal_login_id),
                    {"$pal_system_flag", p.Pal_system_flag}});
}

// The rows of a dropped principal: itself, its memberships both ways, its
// permissions.
void Execute_principal_removal(Dictionary_manager& dm, int64_t palid) {
  // Runs inside the caller's transaction and touches only the store. The caller clears the maps
  // itself once COMMIT is done.
  dm.Execute(19, {{"$pal_palid", palid}});
  dm.Execute(23, {{"$palid", palid}});
  dm.Execute(43, {{"$p_palid", palid}});
}

// The key starts with the object, so one principal's entries can only be found by walking the
// whole map.
void Erase_permissions_of(Syspermissions_collection& perms, int64_t palid) {
  std::erase_if(perms.key_map, [palid](const auto& e) { return e.first.Palid == palid; });
}

Err Principal_missing(const std::string& dbname, std::string_view name) {
  return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_NOT_EXISTS, ABORT, dbname,
                   std::string(name));
}

// What DROP USER and DROP ROLE refuse, in their order: a name not found (a
// warning), a principal of the other kind, a system principal.
struct Removal_refusals {
  // Callers fill these by position and all three have the same type, so a swapped pair would
  // compile and report the wrong message.
  quarn::Message_id_t not_found;
  quarn::Message_id_t other_kind;
  quarn::Message_id_t not_allowed;
};

// Returns either the record or an error. The role flag names the kind the caller wants: true for
// DROP ROLE, false for DROP USER.
std::pair<Sysprincipal_ref, Err> Principal_to_remove(const Sysprincipals_collection& pals,
                                                     const Sysdatabase& db, std::string_view name,
                                                     bool role, const Removal_refusals& r) {
  auto it = pals.name_map.find(Sysprincipal_namekey_t{db.Db_dbid, std::string(name)});
  if (it == pals.name_map.end())
    return {nullptr, New_Error(DICT, r.not_found, quarn::ERROR_IS_WARNING, db.Db_name, std::string(name))};
  const Sysprincipal_ref& p = it->second;
  if ((p->Pal_type == PAL_TYPE_ROLE) != role)
    return {nullptr, New_Error(DICT, r.other_kind, ABORT, db.Db_name, p->Pal_name)};
  if (p->Pal_system_flag != 0) return {nullptr, New_Error(DICT, r.not_allowed, ABORT, db.Db_name, p->Pal_name)};
  // A record found by name has to be known by id as well. If it is not, the two maps disagree,
  // which is no mistake of the user's and so ends in Fatal.
  if (!pals.palid_map.count(p->Pal_palid))
    Fatal(quarn::Sprintf("MASTER: sysprincipal id %d doesn't exist.", p->Pal_palid));
  // The pair takes its own counted reference, so the record outlives its removal from both maps
  // and the caller can still read its ids.
  return {p, nullptr};
}

}  // namespace

// ---- Users ----

Err Dictionary_manager::Add_sysprincipal_user(const quarn::Context& ctx,
                                              std::string_view database_name,
                                              std::string_view user_name,
                                              std::string_view login_name) {
  // Empty names are a caller's error and are asserted, not reported as a refusal.
  quarn::Assert(!database_name.empty() && !user_name.empty() && !login_name.empty());
  Modify_scope tran(*this);
  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  auto [lg, lgerr] = get_login(login_name);
  if (lgerr) return lgerr;
  // The system login cannot be given a user through CREATE USER; ALTER USER makes the same test.
  if (lg->Lg_system_flag == 1)
    return New_Error(DICT, quarn::ERROR_MASTER_USER_LOGIN_CANNOT_BE_SET_TO_SA, ABORT);

  auto p = std::make_shared<Sysprincipal>();
  // The number is only read here and the counter moves after COMMIT, so a refused CREATE does not
  // use one up. Users and roles draw from the same counter.
  p->Pal_palid = dm_SYSPRINCIPALS.palid_nextval;
  p->Pal_dbid = db->Db_dbid;
  p->Pal_name = std::string(user_name);
  p->Pal_type = PAL_TYPE_USER;
  p->Pal_create_date = now();
  p->Pal_default_schema_name = "dbo";
  p->Pal_login_id = lg->Lg_login_id;
  p->Pal_system_flag = 0;
  // An id already in use means the counter has fallen behind the records, which no choice of name
  // could cure.
  if (dm_SYSPRINCIPALS.palid_map.count(p->Pal_palid))
    Fatal(quarn::Sprintf("MASTER: sysprincipal id %d already exists.", p->Pal_palid));
  const Sysprincipal_namekey_t key{p->Pal_dbid, p->Pal_name};
  // Users and roles share name_map, so a user cannot take the name of a role in the same database
  // either.
  if (dm_SYSPRINCIPALS.name_map.count(key))
    return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE, ABORT, db->Db_name,
                     p->Pal_name);
  // A login stands for at most one user in a database; otherwise the login map could not say which
  // user it means. The message names the user that already has it.
  if (auto [dbname, other, found] = login_id_exists_in_database(db->Db_dbid, lg->Lg_login_id); found)
    return New_Error(DICT, quarn::ERROR_MASTER_CREATE_USER_LOGIN_ID_DUPLICATE, ABORT, dbname,
                     p->Pal_name, lg->Lg_name, other);

  Execute_principal(*this, 17, *p);
  COMMIT();

  dm_SYSPRINCIPALS.palid_nextval++;
  // The argument of the assertion does the insertion, so these statements are needed for their
  // effect as well as for the check. The duplicates were ruled out above, under the same modify
  // scope.
  quarn::Assert(dm_SYSPRINCIPALS.palid_map.emplace(p->Pal_palid, p).second);
  quarn::Assert(dm_SYSPRINCIPALS.name_map.emplace(key, p).second);
  quarn::Assert(
      dm_map_login_dbid_user.emplace(Map_login_dbid_key{p->Pal_login_id, p->Pal_dbid}, p->Pal_palid)
          .second);
  return nullptr;
}

// An empty new_name or login_name leaves that part as it is, and both may be given in one call.
// All checks on both come before the single write, so a refused login also stops the rename.
Err Dictionary_manager::Change_sysprincipal_user(const quarn::Context& ctx,
                                                 std::string_view database_name,
                                                 std::string_view user_name,
                                                 std::string_view new_name,
                                                 std::string_view login_name) {
  quarn::Assert(!database_name.empty() && !user_name.empty());
  Modify_scope tran(*this);
  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  auto it = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{db->Db_dbid, std::string(user_name)});
  if (it == dm_SYSPRINCIPALS.name_map.end()) return Principal_missing(db->Db_name, user_name);
  // Takes a counted reference of its own, not a reference into the map: a rename erases this very
  // map entry while the record is still in use.
  const Sysprincipal_ref user = it->second;
  if (user->Pal_type == PAL_TYPE_ROLE)
    return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE, ABORT, db->Db_name, user->Pal_name);
  if (user->Pal_system_flag != 0)
    return New_Error(DICT, quarn::ERROR_MASTER_USER_OPERATION_NOT_ALLOWED, ABORT, db->Db_name,
                     user->Pal_name);

  // The user's present name does not count as a rename; otherwise the duplicate test would find
  // the user itself and refuse.
  const bool rename = !new_name.empty() && new_name != user->Pal_name;
  if (rename && dm_SYSPRINCIPALS.name_map.count(Sysprincipal_namekey_t{db->Db_dbid, std::string(new_name)}))
    return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE, ABORT, db->Db_name,
                     std::string(new_name));
  int64_t new_login_id = user->Pal_login_id;
  if (!login_name.empty()) {
    auto [lg, lgerr] = get_login(login_name);
    if (lgerr) return lgerr;
    if (lg->Lg_system_flag == 1)
      return New_Error(DICT, quarn::ERROR_MASTER_USER_LOGIN_CANNOT_BE_SET_TO_SA, ABORT);
    // The same holds for the login: naming the one the user already has would otherwise be
    // reported as taken.
    if (lg->Lg_login_id != user->Pal_login_id) {
      if (auto [dbname, other, found] = login_id_exists_in_database(db->Db_dbid, lg->Lg_login_id);
          found)
        return New_Error(DICT, quarn::ERROR_MASTER_ALTER_USER_LOGIN_ID_DUPLICATE, ABORT, dbname,
                         user->Pal_name, lg->Lg_name, other);
      new_login_id = lg->Lg_login_id;
    }
  }

  // The copy carries the new values to the store while the live record keeps the old ones, which
  // are still needed to find the old map keys after COMMIT.
  Sysprincipal next = *user;
  if (rename) next.Pal_name = std::string(new_name);
  next.Pal_login_id = new_login_id;
  Execute_principal(*this, 18, next);
  COMMIT();

  if (rename) {
    // The old key is built from Pal_name, so the field must change last. Renaming u1 to u2 erases
    // u1, adds u2 for the same record, and only then sets the name.
    quarn::Assert(dm_SYSPRINCIPALS.name_map.erase(Sysprincipal_namekey_t{db->Db_dbid, user->Pal_name}) == 1);
    quarn::Assert(
        dm_SYSPRINCIPALS.name_map.emplace(Sysprincipal_namekey_t{db->Db_dbid, next.Pal_name}, user)
            .second);
    user->Pal_name = next.Pal_name;
  }
  if (new_login_id != user->Pal_login_id) {
    // Again the old login id is needed to find the entry, so it is erased before the field is
    // overwritten and the new key added. The assertion also checks that the entry belonged to this
    // user.
    auto old = dm_map_login_dbid_user.find(Map_login_dbid_key{user->Pal_login_id, db->Db_dbid});
    quarn::Assert(old != dm_map_login_dbid_user.end() && old->second == user->Pal_palid);
    dm_map_login_dbid_user.erase(old);
    user->Pal_login_id = new_login_id;
    quarn::Assert(dm_map_login_dbid_user
                      .emplace(Map_login_dbid_key{new_login_id, db->Db_dbid}, user->Pal_palid)
                      .second);
  }
  return nullptr;
}

// No other principal's list needs cleaning: the lists hold only roles, so a user can never stand
// in one. Its own memberships go with the record.
Err Dictionary_manager::Remove_sysprincipal_user(const quarn::Context& ctx,
                                                 std::string_view database_name,
                                                 std::string_view user_name) {
  quarn::Assert(!database_name.empty() && !user_name.empty());
  Modify_scope tran(*this);
  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  auto [user, uerr] = Principal_to_remove(dm_SYSPRINCIPALS, *db, user_name, false,
                                          {quarn::WARNING_DROP_USER_NOT_FOUND, quarn::ERROR_MASTER_PRINCIPAL_IS_ROLE,
                                           quarn::ERROR_MASTER_USER_OPERATION_NOT_ALLOWED});
  if (uerr) return uerr;
  // The lookup by this name succeeded, so the key built from it is the one under which the record
  // is filed.
  const Sysprincipal_namekey_t key{db->Db_dbid, std::string(user_name)};

  Execute_principal_removal(*this, user->Pal_palid);
  COMMIT();

  // Done while user still gives the ids; the maps are emptied of it in the lines below, yet the
  // reference held here keeps the record readable for the login entry.
  Erase_permissions_of(dm_SYSPERMISSIONS, user->Pal_palid);
  quarn::Assert(dm_SYSPRINCIPALS.palid_map.erase(user->Pal_palid) == 1);
  quarn::Assert(dm_SYSPRINCIPALS.name_map.erase(key) == 1);
  auto m = dm_map_login_dbid_user.find(Map_login_dbid_key{user->Pal_login_id, db->Db_dbid});
  quarn::Assert(m != dm_map_login_dbid_user.end() && m->second == user->Pal_palid);
  dm_map_login_dbid_user.erase(m);
  return nullptr;
}

// ---- Roles ----

Err Dictionary_manager::Add_sysprincipal_role(const quarn::Context& ctx,
                                              std::string_view database_name,
                                              std::string_view role_name) {
  // Follows the steps of Add_sysprincipal_user without a login: there is nothing to look up, no
  // login duplicate to rule out and no entry to add to dm_map_login_dbid_user.
  quarn::Assert(!database_name.empty() && !role_name.empty());
  Modify_scope tran(*this);
  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;

  auto p = std::make_shared<Sysprincipal>();
  p->Pal_palid = dm_SYSPRINCIPALS.palid_nextval;
  p->Pal_dbid = db->Db_dbid;
  p->Pal_name = std::string(role_name);
  p->Pal_type = PAL_TYPE_ROLE;
  p->Pal_create_date = now();
  // Zero stands for no login in memory; Execute_principal goes by the type and binds NULL for a
  // role.
  p->Pal_login_id = 0;
  p->Pal_system_flag = 0;
  if (dm_SYSPRINCIPALS.palid_map.count(p->Pal_palid))
    Fatal(quarn::Sprintf("MASTER: sysprincipal id %d already exists.", p->Pal_palid));
  const Sysprincipal_namekey_t key{p->Pal_dbid, p->Pal_name};
  if (dm_SYSPRINCIPALS.name_map.count(key))
    return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE, ABORT, db->Db_name,
                     p->Pal_name);

  Execute_principal(*this, 17, *p);
  COMMIT();

  // Moved only once the row is committed, as for a user.
  dm_SYSPRINCIPALS.palid_nextval++;
  quarn::Assert(dm_SYSPRINCIPALS.palid_map.emplace(p->Pal_palid, p).second);
  quarn::Assert(dm_SYSPRINCIPALS.name_map.emplace(key, p).second);
  return nullptr;
}

Err Dictionary_manager::Change_sysprincipal_role(const quarn::Context& ctx,
                                                 std::string_view database_name,
                                                 std::string_view role_name,
                                                 std::string_view new_name,
                                                 std::string_view member_add,
                                                 std::string_view member_drop) {
  quarn::Assert(!database_name.empty() && !role_name.empty());
  // Exactly one of rename, add and drop per call; the code below relies on it when it takes
  // whichever member name is not empty.
  quarn::Assert(int(!new_name.empty()) + int(!member_add.empty()) + int(!member_drop.empty()) == 1);
  Modify_scope tran(*this);
  // Every user is a member of public whatever the lists say: nothing to
  // check, nothing to record.
  if (role_name == "public" && !member_add.empty()) return nullptr;

  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  const int64_t dbid = db->Db_dbid;
  auto it = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, std::string(role_name)});
  if (it == dm_SYSPRINCIPALS.name_map.end()) return Principal_missing(db->Db_name, role_name);
  const Sysprincipal_ref role = it->second;
  // A user can be found under this name too, since both kinds share the map, and is refused here.
  if (role->Pal_type != PAL_TYPE_ROLE)
    return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_IS_USER, ABORT, db->Db_name, role->Pal_name);

  if (!new_name.empty()) {
    // Renaming a role to its own name succeeds without a write, even for a system role, because
    // this comes before the flag is tested.
    if (new_name == role->Pal_name) return nullptr;
    // The flag bars only the rename; adding and dropping members is not refused for a system role.
    if (role->Pal_system_flag != 0)
      return New_Error(DICT, quarn::ERROR_MASTER_ROLE_OPERATION_NOT_ALLOWED, ABORT, db->Db_name,
                       role->Pal_name);
    const Sysprincipal_namekey_t new_key{dbid, std::string(new_name)};
    if (dm_SYSPRINCIPALS.name_map.count(new_key))
      return New_Error(DICT, quarn::ERROR_MASTER_PRINCIPAL_NAME_DUPLICATE, ABORT, db->Db_name,
                       new_key.Pal_name);
    Sysprincipal next = *role;
    next.Pal_name = new_key.Pal_name;
    Execute_principal(*this, 18, next);
    COMMIT();
    // Old key out, new key in, field last, for the same reason as with a user. Members need no
    // change: their lists point at the record, not at its name.
    quarn::Assert(dm_SYSPRINCIPALS.name_map.erase(Sysprincipal_namekey_t{dbid, role->Pal_name}) == 1);
    quarn::Assert(dm_SYSPRINCIPALS.name_map.emplace(new_key, role).second);
    role->Pal_name = new_key.Pal_name;
    return nullptr;
  }

  const std::string_view member_name = member_add.empty() ? member_drop : member_add;
  // The member is looked up under the role's database id, so a membership made here joins two
  // principals of one database.
  auto m = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{dbid, std::string(member_name)});
  if (m == dm_SYSPRINCIPALS.name_map.end()) return Principal_missing(db->Db_name, member_name);
  const Sysprincipal_ref member = m->second;

  // With A already a member of B, adding B to A is refused: the walk from A reaches B. Adding a
  // role to itself is refused as well, since a principal contains itself. A user has no members
  // and cannot close a cycle, so the walk is skipped.
  if (!member_add.empty()) {
    // The member would reach the role and the role the member again.
    if (member->Pal_type == PAL_TYPE_ROLE && role->Membership_subtree_contains(*member))
      return New_Error(DICT, quarn::ERROR_MASTER_ROLE_EXISTS_IN_ROLE_SUBTREE, ABORT, db->Db_name,
                       member->Pal_name);
    // An existing membership counts as success and returns before the insert, which would
    // otherwise write the same pair a second time.
    if (member->Is_member_of(*role)) return nullptr;
    Execute(21, {{"$rm_member_palid", member->Pal_palid}, {"$rm_role_palid", role->Pal_palid}});
    COMMIT();
    member->Membership_add(*role);
    return nullptr;
  }

  // Dropping someone who is not a member also succeeds, with nothing written.
  if (!member->Is_member_of(*role)) return nullptr;
  Execute(22, {{"$rm_member_palid", member->Pal_palid}, {"$rm_role_palid", role->Pal_palid}});
  COMMIT();
  // Only the member's list changes; the role keeps no list of its members that would have to
  // follow.
  member->Membership_remove(*role);
  return nullptr;
}

Err Dictionary_manager::Remove_sysprincipal_role(const quarn::Context& ctx,
                                                 std::string_view database_name,
                                                 std::string_view role_name) {
  quarn::Assert(!database_name.empty() && !role_name.empty());
  Modify_scope tran(*this);
  auto [db, dberr] = get_database(database_name);
  if (dberr) return dberr;
  if (Err e = check_is_SA_or_DBO(ctx, db->Db_dbid)) return e;
  // Passing true makes a user of this name a refusal, so DROP ROLE cannot remove one.
  auto [role, rerr] = Principal_to_remove(dm_SYSPRINCIPALS, *db, role_name, true,
                                          {quarn::WARNING_DROP_ROLE_NOT_FOUND, quarn::ERROR_MASTER_PRINCIPAL_IS_USER,
                                           quarn::ERROR_MASTER_ROLE_OPERATION_NOT_ALLOWED});
  if (rerr) return rerr;
  const Sysprincipal_namekey_t key{db->Db_dbid, std::string(role_name)};

  // The membership rows go here in both directions; the loop after COMMIT does the same for the
  // lists in memory.
  Execute_principal_removal(*this, role->Pal_palid);
  COMMIT();

  Erase_permissions_of(dm_SYSPERMISSIONS, role->Pal_palid);
  // Its members, in every database, lose the membership; its own list goes
  // with the record.
  for (auto& [palid, p] : dm_SYSPRINCIPALS.palid_map) p->Membership_remove(*role);
  // The lists hold bare pointers, so they had to be cleared before the maps let go of the role.
  // The reference held in role keeps the record alive until this method returns.
  quarn::Assert(dm_SYSPRINCIPALS.palid_map.erase(role->Pal_palid) == 1);
  quarn::Assert(dm_SYSPRINCIPALS.name_map.erase(key) == 1);
  return nullptr;
}

}  // namespace dict
