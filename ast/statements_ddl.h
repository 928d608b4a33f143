// The statement nodes of table and index definition and of administration:
// CREATE TABLE (and table variables), DROP TABLE, the index statements,
// ALTER TABLE, ALTER SERVER PARAMETER, logins, users and roles, GRANT, DENY
// and REVOKE, databases and their owners.
//
// Every node begins with the Token head.  Names are held in lower case; the
// fields whose names end in "original" hold a name as written.  An empty
// string means the item was not given.  The code generator copies these
// fields, in their order, into the catalogue's parameter records (the
// CREATE INDEX fields from Ci_table_qname on into Index_params, the ALTER
// TABLE fields from At_table_qname on into Table_params, the login fields
// into Login_params, the ALTER DATABASE fields into Database_params).
//
// A password never reaches a node: CREATE and ALTER LOGIN keep only its
// salted hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast/parser_base.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace ast {

// ---- Tables and indexes ----

struct Token_stmt_CREATE_TABLE : Token {
  std::string Ct_database_name;  // "trashdb" for a table variable
  std::string Ct_schema_name;    // "dbo" for a table variable
  quarn::GTabledef_ref Ct_gtabledef;
};

struct Token_stmt_DROP_TABLE : Token {
  quarn::Object_qname_t Dt_table_qname;
};

struct Token_stmt_CREATE_INDEX : Token {
  quarn::Object_qname_t Ci_table_qname;
  std::string Ci_index_name;           // empty: ALTER TABLE ADD without CONSTRAINT
  std::string Ci_index_name_original;
  quarn::Td_index_type_t Ci_index_type{};
  quarn::Td_cluster_type_t Ci_cluster_type{};
  // Key columns in the order written; a TD_INDEX ends with "rowid".
  std::vector<std::string> Ci_colname_list;
};

struct Token_stmt_ALTER_INDEX : Token {
  quarn::Object_qname_t Ai_table_qname;
  std::string Ai_index_name;
  std::string Ai_change_index_name;
  std::string Ai_change_index_name_original;
};

struct Token_stmt_DROP_INDEX : Token {
  quarn::Object_qname_t Di_table_qname;
  std::string Di_index_name;
};

// One of three forms: rename of the table, rename of a column, change of
// a column's nullability.  The fields of the other forms stay empty or 0.
struct Token_stmt_ALTER_TABLE : Token {
  quarn::Object_qname_t At_table_qname;
  std::string At_change_table_name;
  std::string At_change_table_name_original;
  std::string At_column_name;
  std::string At_change_column_name;
  std::string At_change_column_name_original;
  uint8_t At_change_column_nullability = 0;  // 0 no change, 1 NULL, 2 NOT NULL
};

// ---- Server parameters ----

struct Token_stmt_ALTER_SERVER_PARAMETER : Token {
  uint32_t Asp_param = 0;  // the server parameter's number, 1 to 18
  int64_t Asp_value_int = 0;
  std::string Asp_value_string;
};

// ---- Logins, users and roles ----

struct Token_stmt_CREATE_LOGIN : Token {
  std::string Cl_login_name;
  std::string Cl_password_hash;  // never the password
  std::string Cl_default_database;
  std::string Cl_default_language;
};

struct Token_stmt_ALTER_LOGIN : Token {
  std::string Al_login_name;
  std::string Al_change_name;
  std::string Al_change_password_hash;  // never the password
  std::string Al_change_default_database;
  std::string Al_change_default_language;
  std::string Al_change_disable_option;  // "enable", "disable" or empty
};

struct Token_stmt_DROP_LOGIN : Token {
  std::string Dl_login_name;
};

struct Token_stmt_CREATE_USER : Token {
  std::string Cu_database_name;
  std::string Cu_user_name;
  std::string Cu_login_name;
};

struct Token_stmt_ALTER_USER : Token {
  std::string Au_database_name;
  std::string Au_user_name;
  std::string Au_change_name;
  std::string Au_change_login;
};

struct Token_stmt_DROP_USER : Token {
  std::string Du_database_name;
  std::string Du_user_name;
};

struct Token_stmt_CREATE_ROLE : Token {
  std::string Cr_database_name;
  std::string Cr_role_name;
};

// Exactly one of the last three fields is set.
struct Token_stmt_ALTER_ROLE : Token {
  std::string Ar_database_name;
  std::string Ar_role_name;
  std::string Ar_add_member_name;
  std::string Ar_drop_member_name;
  std::string Ar_change_name;
};

struct Token_stmt_DROP_ROLE : Token {
  std::string Dr_database_name;
  std::string Dr_role_name;
};

// ---- Permissions ----

inline constexpr size_t MAX_PRINCIPALS_IN_LIST = 50;

struct Token_stmt_GRANT : Token {
  quarn::Object_qname_t Gr_object_qname;
  quarn::Permission_t Gr_permission = quarn::PERM_NONE;
  std::vector<std::string> Gr_list_of_principal_names;
};

struct Token_stmt_DENY : Token {
  quarn::Object_qname_t De_object_qname;
  quarn::Permission_t De_permission = quarn::PERM_NONE;
  std::vector<std::string> De_list_of_principal_names;
};

struct Token_stmt_REVOKE : Token {
  quarn::Object_qname_t Re_object_qname;
  quarn::Permission_t Re_permission = quarn::PERM_NONE;
  std::vector<std::string> Re_list_of_principal_names;  // empty with FROM ALL
  bool Re_from_all = false;
};

// ---- Databases ----

struct Token_stmt_CREATE_DATABASE : Token {
  std::string Cd_database_name;
};

// Either Ad_change_name alone, or one or more of the three option words;
// with Ad_status, Ad_mode and Ad_access are empty.
struct Token_stmt_ALTER_DATABASE : Token {
  std::string Ad_database_name;
  std::string Ad_change_name;
  std::string Ad_status;  // "online", "offline", "corrupted"
  std::string Ad_mode;    // "read_only", "read_write"
  std::string Ad_access;  // "multi_user", "restricted_user"
};

struct Token_stmt_DROP_DATABASE : Token {
  std::string Dd_database_name;
};

struct Token_stmt_ALTER_AUTHORIZATION : Token {
  std::string Aa_database_name;
  std::string Aa_change_owner_login;
};

// A stored CREATE TABLE script read back for RESTORE: the schema and the
// definition, or the error.  What follows the statement is not read,
// unless `alone`: then nothing but semicolons may follow it.  The table
// belongs to `database`.
std::tuple<std::string, quarn::GTabledef_ref, quarn::Err> Get_gtabledef_from_create_table_script(
    std::string_view database, std::string script, bool alone = false);

}  // namespace ast
