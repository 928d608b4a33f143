// Diagnostics of the in-memory catalogue: the self-check that every map
// agrees with the others, a readable dump, and the list of every table
// with its database and schema names.  None of them changes anything.
#include <algorithm>
#include <map>

#include "dict/internal.h"
#include "dict/show.h"
#include "quarn/panic.h"
#include "quarn/sprintf.h"

namespace dict {

namespace {

// The text_of overloads give the failure messages one short form per kind of entry, picked by
// argument type. The fields are bare values in a fixed order, so read them against the format
// here.
std::string text_of(const Syslogin& l) {
  return quarn::Sprintf("{%d %s %s %s %t %d}", l.Lg_login_id, l.Lg_name, l.Lg_default_database,
                        l.Lg_default_language, l.Lg_disabled_flag, l.Lg_system_flag);
}
// The three states are cast to integers so that %d prints their codes; the dump uses their names
// instead.
std::string text_of(const Sysdatabase& d) {
  return quarn::Sprintf("{%d %s %d %d %d %d}", d.Db_dbid, d.Db_name, static_cast<int64_t>(d.Db_status),
                        static_cast<int64_t>(d.Db_mode), static_cast<int64_t>(d.Db_access), d.Db_system_flag);
}
std::string text_of(const Sysschema& s) { return quarn::Sprintf("{%d %d %s}", s.Sch_dbid, s.Sch_schid, s.Sch_name); }
std::string text_of(const Sysprincipal& p) {
  return quarn::Sprintf("{%d %d %s %d %d %d}", p.Pal_palid, p.Pal_dbid, p.Pal_name, static_cast<int64_t>(p.Pal_type),
                        p.Pal_login_id, p.Pal_system_flag);
}
// Serves the base table and its indexes alike, as both are Tabledefs; the index name and file path
// tell them apart.
std::string text_of(const quarn::Tabledef& t) {
  return quarn::Sprintf("{%d %d %d %s %s}", t.Td_tblid, t.Td_dbid, t.Td_schid, t.Td_index_name, t.Td_file_path);
}
std::string text_of(const quarn::GTabledef& g) {
  return quarn::Sprintf("{%d %d %d %s}", g.Gtblid, g.Gdbid, g.Gschid, g.Gtable_name);
}
std::string names_of(const std::vector<std::string>& names) {
  std::string r = "[";
  // The space goes before each name but the first: two names a and b give "[a b]", and no names
  // give "[]".
  for (size_t k = 0; k < names.size(); k++) r += (k ? " " : "") + names[k];
  return r + "]";
}
// Lists direct memberships only; roles of roles are not followed. Sorting makes the text
// independent of the order in which Pal_member_of is walked.
std::vector<std::string> sorted_roles(const Sysprincipal& p) {
  std::vector<std::string> r;
  for (const Sysprincipal* role : p.Pal_member_of) r.push_back(role->Pal_name);
  std::sort(r.begin(), r.end());
  return r;
}

// Being [[noreturn]] is what lets the checks below use an iterator straight after the test that it
// is not end().
[[noreturn]] void check_failed(const std::string& text) { Fatal(text); }

}  // namespace

// Steps 1 to 5 show that each pair of maps agrees, and the later steps then follow references from
// one kind to another through those maps. The lock is held throughout, so an entry cannot vanish
// between two steps. The first mismatch ends the check, so one run reports one problem.
void Dictionary_manager::Check_dictionary_maps() {
  Read_scope lock(*this);
  // 1. Logins.
  quarn::Assert(dm_SYSLOGINS.login_id_map.size() == dm_SYSLOGINS.name_map.size());
  // Equal sizes plus this one-way walk prove both directions. Each id leads to its own object and
  // each object is found under its name, so with equal sizes no name is left over. With 3 ids and
  // 4 names the size test fails, which is how a stale name is caught.
  for (const auto& [id, l] : dm_SYSLOGINS.login_id_map) {
    quarn::Assert(id == l->Lg_login_id);
    auto it = dm_SYSLOGINS.name_map.find(l->Lg_name);
    // Compares the pointers, not the contents: both maps must share one object, or a change made
    // through one would not show through the other.
    if (it == dm_SYSLOGINS.name_map.end() || it->second != l)
      check_failed("login " + text_of(*l) + " with no entry in name map found.");
  }
  // 2. Principals.
  quarn::Assert(dm_SYSPRINCIPALS.palid_map.size() == dm_SYSPRINCIPALS.name_map.size());
  // Counted here and compared in the last step with the size of the login-to-user map.
  size_t users = 0;
  for (const auto& [id, p] : dm_SYSPRINCIPALS.palid_map) {
    quarn::Assert(id == p->Pal_palid);
    // The key includes the database, since names are unique only within one: each database has its
    // own dbo.
    auto it = dm_SYSPRINCIPALS.name_map.find(Sysprincipal_namekey_t{p->Pal_dbid, p->Pal_name});
    if (it == dm_SYSPRINCIPALS.name_map.end() || it->second != p)
      check_failed("principal " + text_of(*p) + " with no entry in name map found.");
    if (p->Pal_type == PAL_TYPE_USER) users++;
  }
  // 3. Databases.
  quarn::Assert(dm_SYSDATABASES.dbid_map.size() == dm_SYSDATABASES.name_map.size());
  for (const auto& [id, d] : dm_SYSDATABASES.dbid_map) {
    quarn::Assert(id == d->Db_dbid);
    auto it = dm_SYSDATABASES.name_map.find(d->Db_name);
    if (it == dm_SYSDATABASES.name_map.end() || it->second != d)
      check_failed("database " + text_of(*d) + " with no entry in name map found.");
  }
  // 4. Schemas.
  quarn::Assert(dm_SYSSCHEMAS.schid_map.size() == dm_SYSSCHEMAS.name_map.size());
  for (const auto& [k, s] : dm_SYSSCHEMAS.schid_map) {
    // Schema ids are unique only within a database, so both halves of the key are compared.
    quarn::Assert(k.Sch_dbid == s->Sch_dbid && k.Sch_schid == s->Sch_schid);
    auto it = dm_SYSSCHEMAS.name_map.find(Sysschema_namekey_t{s->Sch_dbid, s->Sch_name});
    if (it == dm_SYSSCHEMAS.name_map.end() || it->second != s)
      check_failed("schema " + text_of(*s) + " with no entry in name map found.");
  }
  // 5. Tables.
  quarn::Assert(dm_SYSTABLES.gtblid_map.size() == dm_SYSTABLES.name_map.size());
  // Tables still in the making are in gtblid_map and name_map as well, so they go through the same
  // test.
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
    quarn::Assert(id == g->Gtblid);
    auto it = dm_SYSTABLES.name_map.find(Systable_namekey_t{g->Gdbid, g->Gschid, g->Gtable_name});
    if (it == dm_SYSTABLES.name_map.end() || it->second != g)
      check_failed("gtabledef " + text_of(*g) + " with no entry in name map found.");
  }
  {
    // Taken while the read lock is already held. Code that needs both locks should keep this
    // order, or two threads could wait for each other.
    std::lock_guard lk(dm_in_making_mu);
    // Each owner carries a count of its tables in the making. If one owner has 2 and another 1,
    // in_making must hold exactly 3 entries.
    size_t owned = 0;
    for (const auto& [owner, n] : dm_in_making_owners) owned += n;
    quarn::Assert(owned == dm_SYSTABLES.in_making.size());
    for (const auto& [id, owner] : dm_SYSTABLES.in_making) {
      if (!dm_SYSTABLES.gtblid_map.contains(id)) check_failed(quarn::Sprintf("table %d in the making not found.", id));
      quarn::Assert(dm_in_making_owners.contains(owner));
    }
  }
  // 6. Permissions.
  for (const auto& [k, v] : dm_SYSPERMISSIONS.key_map) {
    const std::string key = quarn::Sprintf("{%d %d}", k.Objid, k.Palid);
    // A permission joins a table and a principal, so dropping either one must remove its
    // permissions too, or this step fails.
    if (!dm_SYSPRINCIPALS.palid_map.contains(k.Palid))
      check_failed("permission " + key + " with invalid principal found.");
    if (!dm_SYSTABLES.gtblid_map.contains(k.Objid)) check_failed("permission " + key + " with invalid object found.");
  }
  // 7. Principals against databases, logins and roles.
  for (const auto& [id, p] : dm_SYSPRINCIPALS.palid_map) {
    if (!dm_SYSDATABASES.dbid_map.contains(p->Pal_dbid))
      check_failed("principal " + text_of(*p) + " with invalid database found.");
    // Only users must have an existing login; for other principals Pal_login_id is not looked at.
    if (p->Pal_type == PAL_TYPE_USER && !dm_SYSLOGINS.login_id_map.contains(p->Pal_login_id))
      check_failed("user " + text_of(*p) + " with invalid login found.");
    for (const Sysprincipal* role : p->Pal_member_of) {
      auto it = dm_SYSPRINCIPALS.palid_map.find(role->Pal_palid);
      // Pal_member_of holds plain pointers, so finding the id is not enough: the pointer must be
      // the very object that palid_map owns. Replacing a role's object under the same id means
      // updating each member that points to it.
      if (it == dm_SYSPRINCIPALS.palid_map.end() || it->second.get() != role)
        check_failed("principal " + text_of(*p) + " with invalid role found " + names_of(sorted_roles(*p)) + ".");
      // Membership stays within one database.
      quarn::Assert(role->Pal_dbid == p->Pal_dbid);
    }
  }
  // 8. Tables against databases and schemas, index by index.
  for (const auto& [id, g] : dm_SYSTABLES.gtblid_map) {
    // Looks up the ids stored in the Tabledef itself. The base table and each index carry their
    // own copy of them, which the asserts below also compare with the GTabledef's, so a change of
    // schema must reach all the copies.
    auto check_place = [&](const quarn::Tabledef& td) {
      if (!dm_SYSDATABASES.dbid_map.contains(td.Td_dbid))
        check_failed("tabledef " + text_of(td) + " with invalid database found.");
      if (!dm_SYSSCHEMAS.schid_map.contains(Sysschema_schidkey_t{td.Td_dbid, td.Td_schid}))
        check_failed("tabledef " + text_of(td) + " with invalid schema found.");
    };
    quarn::Assert(g->Base != nullptr);
    quarn::Assert(g->Base->Td_dbid == g->Gdbid && g->Base->Td_schid == g->Gschid);
    check_place(*g->Base);
    for (const auto& [name, td] : g->Indexmap) {
      quarn::Assert(td->Td_dbid == g->Gdbid && td->Td_schid == g->Gschid);
      check_place(*td);
    }
  }
  // 9. and 10. The login-to-user map.
  for (const auto& [k, palid] : dm_map_login_dbid_user) {
    // Use_sysdatabase finds a session's user through this map, and stops the server if the user it
    // names is missing.
    const std::string key = quarn::Sprintf("{%d %d}", k.login_id, k.dbid);
    if (!dm_SYSLOGINS.login_id_map.contains(k.login_id)) check_failed("entry " + key + " with invalid login found.");
    if (!dm_SYSDATABASES.dbid_map.contains(k.dbid)) check_failed("entry " + key + " with invalid database found.");
    auto p = dm_SYSPRINCIPALS.palid_map.find(palid);
    if (p == dm_SYSPRINCIPALS.palid_map.end()) check_failed("entry " + key + " with invalid user found.");
    if (p->second->Pal_type != PAL_TYPE_USER) check_failed("entry " + key + " with principal != PAL_TYPE_USER found.");
  }
  // The loop above goes only from map entries to users. The count covers the other direction: with
  // 5 users and 4 entries, some user was added without its entry and its login could not enter the
  // database.
  if (dm_map_login_dbid_user.size() != users)
    check_failed(quarn::Sprintf(
        "dictmgr.dm_map_login_dbid_user has %d entries, but there are %d users in dictmgr.dm_SYSPRINCIPALS.",
        static_cast<int64_t>(dm_map_login_dbid_user.size()), static_cast<int64_t>(users)));
}

// The text is built in one string and written once at the end, with the read lock still held. The
// name-keyed std::maps exist only to sort the output, and their plain pointers are valid just as
// long as the lock keeps the catalogue unchanged.
void Dictionary_manager::Print_dictionary_maps() {
  Read_scope lock(*this);
  std::string out = "------ LOGINS ------\n";
  std::map<std::string, const Syslogin*> logins;
  for (const auto& [id, l] : dm_SYSLOGINS.login_id_map) logins[l->Lg_name] = l.get();
  for (const auto& [name, l] : logins) {
    // System wins over disabled, so a disabled system login shows only "(system)".
    const char* state = l->Lg_system_flag != 0 ? "(system)" : (l->Lg_disabled_flag ? "(disabled)" : "");
    out += quarn::Sprintf("%6d %-10s %-20s %-20s %-14s\n", l->Lg_login_id, l->Lg_name, l->Lg_default_database,
                          l->Lg_default_language, state);
  }
  out += "\n------ DATABASES ------\n";
  std::map<std::string, const Sysdatabase*> dbs;
  for (const auto& [id, d] : dm_SYSDATABASES.dbid_map) dbs[d->Db_name] = d.get();
  for (const auto& [dbname, d] : dbs) {
    // Collects only what differs from an ordinary online, read-write, multi-user database; for
    // such a one it stays empty and no brackets are printed.
    std::string state;
    if (d->Db_system_flag != 0) state += "system, ";
    if (d->Db_status != DB_STATUS_ONLINE) state += String(d->Db_status) + ", ";
    if (d->Db_mode != DB_MODE_READ_WRITE) state += String(d->Db_mode) + ", ";
    if (d->Db_access != DB_ACCESS_MULTI_USER) state += String(d->Db_access) + ", ";
    // Each part ends in ", ", so the last two characters are cut: "system, " becomes "(system)".
    if (!state.empty()) state = "(" + state.substr(0, state.size() - 2) + ")";
    out += "\n" + quarn::Sprintf("%6d %-20s  %s\n", d->Db_dbid, d->Db_name, state);
    std::map<std::string, const Sysprincipal*> users, roles;
    for (const auto& [id, p] : dm_SYSPRINCIPALS.palid_map) {
      // All principals are scanned again for each database, and likewise schemas and tables below;
      // the cost grows with the product, which suits a diagnostic but not a frequent call.
      if (p->Pal_dbid != d->Db_dbid) continue;
      (p->Pal_type == PAL_TYPE_USER ? users : roles)[p->Pal_name] = p.get();
    }
    for (const auto& [name, p] : users) {
      auto lg = dm_SYSLOGINS.login_id_map.find(p->Pal_login_id);
      // A missing login prints as a blank instead of stopping, so the dump still works on a
      // catalogue that would fail the self-check.
      const std::string login = lg != dm_SYSLOGINS.login_id_map.end() ? lg->second->Lg_name : "";
      // Among users the value 1 marks the database owner and other nonzero values a plain system
      // user; for roles below, any nonzero value is just "(system)".
      const char* flag = p->Pal_system_flag == 1 ? "(db owner, system)" : (p->Pal_system_flag != 0 ? "(system)" : "");
      out += quarn::Sprintf("    %6d U %-10s %-10s %-20s %s\n", p->Pal_palid, p->Pal_name, login, flag,
                            names_of(sorted_roles(*p)));
    }
    for (const auto& [name, p] : roles)
      out += quarn::Sprintf("    %6d R %-10s %-10s %-20s %s\n", p->Pal_palid, p->Pal_name, "",
                            p->Pal_system_flag != 0 ? "(system)" : "", names_of(sorted_roles(*p)));
    out += "\n";
    std::map<std::string, const Sysschema*> schemas;
    for (const auto& [k, s] : dm_SYSSCHEMAS.schid_map)
      if (k.Sch_dbid == d->Db_dbid) schemas[s->Sch_name] = s.get();
    for (const auto& [sname, s] : schemas) {
      out += quarn::Sprintf("    %6d %s\n", s->Sch_schid, s->Sch_name);
      std::map<std::string, const quarn::GTabledef*> tables;
      for (const auto& [id, g] : dm_SYSTABLES.gtblid_map)
        if (g->Gdbid == d->Db_dbid && g->Gschid == s->Sch_schid) tables[g->Gtable_name] = g.get();
      for (const auto& [tname, g] : tables) out += quarn::Sprintf("                 %6d %s\n", g->Gtblid, g->Gtable_name);
    }
  }
  quarn::Write_stdout(out);
}

// Takes no Read_scope itself, unlike the two methods above, so the maps must not change while it
// runs. The result is ordered by database, schema and table name, because each level is collected
// in a std::map first.
std::vector<Named_GTabledefs> Dictionary_manager::Get_named_gtabledefs() {
  std::vector<Named_GTabledefs> r;
  std::map<std::string, const Sysdatabase*> dbs;
  for (const auto& [id, d] : dm_SYSDATABASES.dbid_map) dbs[d->Db_name] = d.get();
  for (const auto& [dbname, d] : dbs) {
    std::map<std::string, const Sysschema*> schemas;
    for (const auto& [k, s] : dm_SYSSCHEMAS.schid_map)
      if (k.Sch_dbid == d->Db_dbid) schemas[s->Sch_name] = s.get();
    for (const auto& [sname, s] : schemas) {
      // Holds references instead of plain pointers, as these entries are handed to the caller.
      std::map<std::string, quarn::GTabledef_ref> tables;
      for (const auto& [id, g] : dm_SYSTABLES.gtblid_map)
        if (g->Gdbid == d->Db_dbid && g->Gschid == s->Sch_schid) tables[g->Gtable_name] = g;
      for (const auto& [tname, g] : tables) {
        auto it = dm_SYSTABLES.name_map.find(Systable_namekey_t{d->Db_dbid, s->Sch_schid, tname});
        // The table was found by id; this confirms that its full name leads to the same object, so
        // the names returned do identify it.
        quarn::Assert(it != dm_SYSTABLES.name_map.end() && it->second == g);
        r.push_back({dbname, sname, g});
      }
    }
  }
  return r;
}

}  // namespace dict
