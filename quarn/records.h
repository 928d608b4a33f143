// Records shared by the code generator, the virtual machine, the cursors
// and the statement executors: qualified object names, permission sets, the
// SHOW output forms and one parameter record per kind of statement that
// needs more than plain operands.
//
// Parameter records are made per batch by the code generator from a parse
// node and travel inside one instruction operand; they hold references to
// the batch's slots, blocks, cursors and table definitions, never copies.
// All travel by value except Select_params, which travels by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quarn/dataslot.h"
#include "quarn/tabledef.h"

namespace csr {
class Cursor;
class Cursor_table;
}  // namespace csr

namespace quarn {

struct Basicblock;
// A compiled text template of SHOW ... TEMPLATE; defined by the template
// engine.
class Text_template;

// ---- Qualified object names ----

struct Object_qname_t {
  std::string Database_name;         // as named, else the current database
  std::string Schema_name;           // as named, else the default schema
  std::string Object_name;           // normalised, for lookups
  std::string Object_name_original;  // as written

  // "db.schema.object", "schema.object" when the database is empty, else
  // "object"; the original name never takes part.
  std::string String() const;
  // True for a table variable: database "trashdb", schema "dbo", name
  // beginning with "@".
  bool Is_variable_table() const;
};

// The name of the table variable `name` (with its "@").
Object_qname_t Variable_table_qname(std::string_view name);

// ---- Permissions ----

// A set of permission bits; the numbers are stored in syspermissions.
enum Permission_t : uint16_t {
  PERM_NONE = 0,
  PERM_SELECT = 1,
  PERM_UPDATE = 2,
  PERM_INSERT = 4,
  PERM_DELETE = 8,
  PERM_MODIFY_DATABASE = 16,
  PERM_MODIFY_PRINCIPAL = 32,
  PERM_MODIFY_OBJECT = 64,
  PERM_MODIFY_PERMISSIONS = 128,
};

constexpr Permission_t operator|(Permission_t a, Permission_t b) {
  return static_cast<Permission_t>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}
constexpr Permission_t operator&(Permission_t a, Permission_t b) {
  return static_cast<Permission_t>(static_cast<uint16_t>(a) & static_cast<uint16_t>(b));
}
constexpr Permission_t operator~(Permission_t a) {
  return static_cast<Permission_t>(static_cast<uint16_t>(~static_cast<uint16_t>(a)));
}
constexpr Permission_t& operator|=(Permission_t& a, Permission_t b) { return a = a | b; }
constexpr Permission_t& operator&=(Permission_t& a, Permission_t b) { return a = a & b; }

// The short texts of the set bits run together ("SUIDMdbMprMobjMperm").
std::string String(Permission_t p);
// The long texts joined by ", " ("SELECT, DELETE").
std::string String_long(Permission_t p);

// ---- SHOW output forms ----

enum Sh_output_type_t : uint8_t {
  SH_OUTPUT_NORMAL = 1,
  SH_OUTPUT_ID = 2,
  SH_OUTPUT_SQL = 4,
  SH_OUTPUT_TEMPLATE = 8,
};

// "NORMAL", "ID", "SQL", "TEMPLATE"; "unknown Sh_output_type_t" otherwise.
std::string String(Sh_output_type_t t);

// ---- Statement parameter records ----

// SELECT and UNION (by reference).  With variables the executor reads the
// first row only and runs Set_variables_bb once for it.
struct Select_params {
  std::vector<IDataslot*> Set_variables_list;  // SELECT @v = ...; empty otherwise
  Basicblock* Set_variables_bb = nullptr;      // set exactly when the list is not
  int64_t TOP_value = -1;                      // -1: no TOP
};

struct Update_params {
  Row Ud_insertion_base_row;  // per column: the assigned value's slot, or the current value's
  csr::Cursor* Ud_cursor = nullptr;               // row source of the FROM clause
  csr::Cursor_table* Ud_target_cursor = nullptr;  // table cursor over the target
  Basicblock* Ud_basicblock = nullptr;            // computes the SET clause per row
  Name_map<Tabledef_ref> Ud_indexes_to_update;    // indexes the changed columns touch
};

struct Insert_select_params {
  csr::Cursor* Ins_cursor = nullptr;
  Basicblock* Ins_conversion_basicblock = nullptr;  // casts the selected row into the base row
  Row Ins_base_row;                                 // one slot per target column
  bool Ins_explicit_IDENTITY_provided = false;
  int64_t Ins_TOP_value = -1;  // the SELECT's TOP count; -1: no TOP
};

struct Bulk_insert_params {
  std::string Bi_opt_codepage;
  std::string Bi_opt_rowterminator;
  std::string Bi_opt_fieldterminator;
  uint64_t Bi_opt_firstrow = 0;
  uint64_t Bi_opt_lastrow = 0;
  bool Bi_opt_keepidentity = false;
  bool Bi_opt_rtrim = false;
};

struct Bulk_export_params {
  std::string Be_opt_codepage;
  std::string Be_opt_rowterminator;
  std::string Be_opt_fieldterminator;
  std::string Be_opt_date_format;
  std::string Be_opt_time_format;
  std::string Be_opt_datetime_format;
};

// DUMP of a database, DUMP LOGINS and DUMP PARAMETERS.
struct Dump_params {
  std::string Dp_database_name;  // "" for logins and parameters
  bool Dp_option_DDL_ONLY = false;
  std::string Dp_filename;
  std::string Dp_server_default_collation;  // when the statement was compiled
};

// The database and file names travel as separate text operands.
struct Backup_params {
  std::string Bk_server_default_collation;
};

struct Restore_params {
  bool Rt_replace = false;
  bool Rt_no_user = false;
  bool Rt_verbose = false;
};

// SHOW TABLE, DATABASE, LOGIN, PARAMETER, USER and ROLE; each fills the
// fields its syntax allows.
struct Show_params {
  Sh_output_type_t Sh_output_type{};
  std::shared_ptr<const Text_template> Sh_template;  // TEMPLATE form only
  bool Sh_option_ALL = false;
  bool Sh_option_PERM = false;
  bool Sh_LIKE = false;
  std::string Sh_database_name;
  std::string Sh_schema_name;
  std::string Sh_object_name;
  std::string Sh_LIKE_pattern;
  bool Sh_flag_unique = false;  // tables: the name alone, not every name it begins
  std::string Sh_server_default_collation;
  // Tables in SQL output: a COLLATE clause for every text column, the
  // default collation's included (DUMP's scripts).
  bool Sh_every_collation = false;
};

// SHOW INFO: the slots hold, when the statement runs, the session's values.
struct Show_info_params {
  std::string Shinf_servername;
  std::string Shinf_server_default_collation;
  IDataslot* Shinf_login = nullptr;
  IDataslot* Shinf_current_user = nullptr;
  IDataslot* Shinf_current_database = nullptr;
  IDataslot* Shinf_current_schema = nullptr;
  IDataslot* Shinf_current_language = nullptr;
};

}  // namespace quarn
