// The catalogue's listings (SHOW PARAMETER, LOGIN, DATABASE, USER, ROLE,
// TABLE) and the SQL scripts that re-create its objects (also used by DUMP
// and BACKUP).
//
// Every listing reads the catalogue under its lock, from its access check
// until its items are made and sorted, and hands back a header (NORMAL and
// ID only), its items sorted by the listing's order, and an error; on
// failure the header and the items are empty.  The items copy what they
// show, so they outlive the lock.  A user's template never runs under the
// lock: TEMPLATE output copies each object's map under it and runs the
// template once it is released, every object under one work budget
// (quarn::Template_budget), handing each text to the caller's sink as it
// is made when the caller gives one.
//
// Every name written into generated SQL goes through Quote_name ("[" ... "]"
// with any "]" inside doubled) and every text literal through
// Quote_literal (quotes doubled): no catalogue text is ever spliced raw
// into a script.  Column widths in NORMAL and ID lines count characters
// (code points), not bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dict/dict.h"

namespace dict {

// ---- Items ----

struct Show_sysparameter_item {
  std::string Param_name;
  Server_parameter_t Param_id = PARAM_SERVER_DEFAULT_COLLATION;
  std::string Output_text;
};
struct Show_login_item {
  std::string Login_name;
  int64_t Login_id = 0;
  Lg_sysflag_t Login_system_flag = 0;
  std::string Output_text;
};
struct Show_database_item {
  std::string Database_name;
  int64_t Dbid = 0;
  Db_sysflag_t System_flag = 0;
  std::string Output_text;
};
struct Show_principal_item {
  std::string Pal_database_name;
  std::string Pal_name;
  int64_t Pal_palid = 0;
  Pal_type_t Pal_type = PAL_TYPE_USER;
  int64_t Pal_login_id = 0;
  Pal_sysflag_t Pal_system_flag = 0;
  std::string Output_text;
};
struct Show_table_item {
  std::string Database_name;
  std::string Schema_name;
  std::string Table_name;
  int64_t Gtblid = 0;
  std::string Output_text;
};

// What a listing returns.
template <class Item>
struct Show_listing {
  std::string Header;
  std::vector<Item> Items;
  quarn::Err Error;
};
// The principals' listing also returns the role-membership script (SQL
// output only).
struct Show_principal_listing : Show_listing<Show_principal_item> {
  std::string Membership_script;
};

// One permission entry of a table (Pal_RU, Pal_name set) or of a
// principal (Database_name, Schema_name, Object_name set).
struct Show_permissions {
  int64_t Objid = 0;
  int64_t Palid = 0;
  std::string Database_name;
  std::string Schema_name;
  std::string Object_name;
  std::string Pal_RU;  // "R" or "U"
  std::string Pal_name;
  quarn::Permission_t Pm_grant = quarn::PERM_NONE;
  quarn::Permission_t Pm_deny = quarn::PERM_NONE;
};
enum Show_perm_sort_by_t : uint8_t {
  SHOW_PERM_SORT_BY_OBJECT = 1,
  SHOW_PERM_SORT_BY_PRINCIPAL = 2,
};
// Sorts by database, schema, table name (by object) or by kind ("R"
// before "U") and principal name (by principal), names under the
// collator, the id last.
void Sort_permissions(std::vector<Show_permissions>& list, const quarn::Collator& coll,
                      Show_perm_sort_by_t by);

// ---- Quoting ----

// "[" name "]", with every "]" of the name doubled.
std::string Quote_name(std::string_view name);
// Names compared for the listings' orders: texts equal byte for byte are
// equal at once, the others as the collator orders them (0 when it holds
// them equal, so the next key decides).
int Compare_names(const quarn::Collator& coll, std::string_view a, std::string_view b);
// Names in an order of their own, where no other key follows: under the
// collator, then byte for byte, so texts it holds equal always come out
// the same way.
bool Name_less(const quarn::Collator& coll, std::string_view a, std::string_view b);
// The text with every "'" doubled (no enclosing quotes).
std::string Quote_escape(std::string_view text);
// "'" text "'" with every "'" inside doubled.
std::string Quote_literal(std::string_view text);

// ---- Scripts ----

// The placeholder password of re-created logins: the catalogue holds only
// hashes, so a script can never carry a login's own password.
inline constexpr const char* INITIAL_LOGIN_PASSWORD = "plumwire";

// (in-effect value, stored value) as SQL text; the two are equal when the
// values do not differ.
std::pair<std::string, std::string> quote_sysparameter_value(const Sysparameter& p);
// "ALTER SERVER PARAMETER SET name = value;" ("-- name = value" for the
// default collation, which cannot be altered).
std::string sql_creation_script_sysparameter(const Sysparameter& p);
// sa: its ALTER LOGIN of the defaults.  Another login: CREATE LOGIN with
// the placeholder password, always followed by ALTER LOGIN ... DISABLE, so
// a script run back never makes an enabled login whose password anyone
// knows; a login enabled at the source gets a comment line saying so.
// When its default database is not there (`default_database_exists`
// false: dropped or renamed since the login named it), the statement names
// trashdb, as RESTORE makes such a login, after the comment line "-- Login
// [l]: default database [d] not found, trashdb set instead.": a statement
// that named it would fail with 1420 on every server.
std::string sql_creation_script_login(const Syslogin& lg, bool default_database_exists = true);
// CREATE DATABASE (not for a system database) and the ALTER DATABASE
// lines of a status, mode or access other than the defaults; no final
// line feed.
std::string sql_creation_script_database(const Sysdatabase& db);
// CREATE ROLE, CREATE USER ... FOR LOGIN, or for the user dbo of a
// database owned by another login than sa its ALTER AUTHORIZATION; empty
// for public and for a dbo mapped to sa.  lg is null for a role.
std::string sql_creation_script_principals(const Sysprincipal& p, const Sysdatabase& db,
                                           const Syslogin* lg);
// How a table's creation script holds its keys and indexes.
enum class Table_script_form : uint8_t {
  // One CREATE TABLE with every one of them: a BACKUP archive's script,
  // which RESTORE reads back whole.
  ARCHIVE,
  // A script that runs back (SHOW, DUMP): the CREATE TABLE takes ten, as
  // a typed one may, the clustered key always among them, and every
  // further index follows as a statement of its own (ALTER TABLE ... ADD
  // CONSTRAINT, CREATE NONCLUSTERED INDEX), after an ALTER INDEX that
  // gives a key on "rowid" back its own name when the parser would name
  // it otherwise (its line in the CREATE TABLE is a comment).  A table
  // whose keys and indexes fit into ten clauses gets the ARCHIVE text,
  // followed by that ALTER INDEX when there is one.
  RUNS_BACK,
};
// The name of the key on "rowid" that a script's comment line gives
// ("\t-- CONSTRAINT [name] UNIQUE CLUSTERED ([rowid])", as the scripts
// above write it): the parser reads the line as a comment and names the
// key itself, so RESTORE takes the name from here.  "" when the script has
// no such line (or a malformed one).
std::string Commented_rowid_key_name(std::string_view script);
// CREATE TABLE with its columns, its native key and its indexes, ending in
// ";" with no line feed.  A VARCHAR column whose collation differs from
// default_collation byte for byte gets a COLLATE clause.  The database name
// is not used.
std::string Sql_creation_script_table(std::string_view database_name, std::string_view schema_name,
                                      const quarn::GTabledef& g, std::string_view default_collation,
                                      const quarn::Collator& coll, Table_script_form form);
// Four characters "SUID", "-" for each right not in the set.
std::string Display_perm(quarn::Permission_t p);
// "SELECT, INSERT, UPDATE, DELETE" for the rights in the set; "" for none.
std::string SQL_string(quarn::Permission_t p);
// The GRANT and DENY statements of the entries, in their order; no final
// line feed; "" for an empty list.  The database name is not used.
std::string sql_creation_script_permissions(std::string_view database_name, std::string_view schema_name,
                                            std::string_view table_name,
                                            const std::vector<Show_permissions>& list);

// One entry of Get_named_gtabledefs.
struct Named_GTabledefs {
  std::string M_db_name;
  std::string M_schema_name;
  quarn::GTabledef_ref M_gtabledef;
};

}  // namespace dict
