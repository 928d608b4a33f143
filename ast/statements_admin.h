// The statement nodes of SHOW, BULK INSERT, BULK EXPORT, BACKUP, RESTORE
// and DUMP.
//
// Every node begins with the Token head.  Names are held in lower case, as
// the lexer delivers them; an empty string means the item was not given.
// File names are trimmed and never empty.  SHOW and DUMP carry the
// instruction code the code generator emits; the other fields are copied,
// in their order, into the statements' parameter records
// (quarn/records.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ast/parser_base.h"
#include "quarn/instr.h"
#include "quarn/records.h"
#include "quarn/tabledef.h"

namespace ast {

// ---- SHOW ----

struct Token_stmt_SHOW_COLLATIONS : Token {};
struct Token_stmt_SHOW_LANGUAGES : Token {};
struct Token_stmt_SHOW_LOCKS : Token {};
struct Token_stmt_SHOW_WORKERS : Token {};

// The five variable nodes name the session's hidden variables; the
// decorator binds them, and the statement reads their slots when it runs.
struct Token_stmt_SHOW_INFO : Token {
  std::string Shinf_version;           // left empty: the executor knows it
  std::string Shinf_server_directory;  // left empty: the executor knows it
  std::string Shinf_servername;
  std::string Shinf_server_default_collation;
  Token_primary* Shinf_login = nullptr;             // _@system_user_name
  Token_primary* Shinf_current_user = nullptr;      // _@current_user_name
  Token_primary* Shinf_current_database = nullptr;  // _@current_db_name
  Token_primary* Shinf_current_schema = nullptr;    // _@current_schema_name
  Token_primary* Shinf_current_language = nullptr;  // _@current_language
};

// SHOW TABLE, DATABASE, LOGIN, PARAMETER, USER and ROLE.
struct Token_stmt_SHOW : Token {
  quarn::Instrcode_t Sh_instruction_code = 0;  // 777 TABLE .. 782 ROLE
  quarn::Sh_output_type_t Sh_output_type = quarn::SH_OUTPUT_NORMAL;
  std::shared_ptr<const quarn::Text_template> Sh_template;  // the last TEMPLATE given
  bool Sh_option_ALL = false;
  bool Sh_option_PERM = false;
  bool Sh_LIKE = false;
  std::string Sh_database_name;
  std::string Sh_schema_name;
  std::string Sh_object_name;
  std::string Sh_LIKE_pattern;  // lower case
  bool Sh_flag_unique = false;  // TABLE: the name was followed by "-"
  std::string Sh_server_default_collation;
};

inline constexpr quarn::Instrcode_t SHOW_CODE_TABLE = 777;
inline constexpr quarn::Instrcode_t SHOW_CODE_DATABASE = 778;
inline constexpr quarn::Instrcode_t SHOW_CODE_LOGIN = 779;
inline constexpr quarn::Instrcode_t SHOW_CODE_PARAMETER = 780;
inline constexpr quarn::Instrcode_t SHOW_CODE_USER = 781;
inline constexpr quarn::Instrcode_t SHOW_CODE_ROLE = 782;

// ---- BULK ----

struct Token_stmt_BULK_INSERT : Token {
  quarn::Object_qname_t Bi_table_qname;  // defaults filled in
  std::string Bi_filename;
  std::string Bi_opt_codepage;        // lower case; "utf8" by default
  std::string Bi_opt_rowterminator;   // decoded; always ends with a line feed
  std::string Bi_opt_fieldterminator;  // decoded; never empty
  uint64_t Bi_opt_firstrow = 1;       // never 0
  uint64_t Bi_opt_lastrow = 0;        // 0: to the end
  bool Bi_opt_keepidentity = false;
  bool Bi_opt_newidentity = false;
  bool Bi_opt_rtrim = false;
  quarn::GTabledef_ref Bi_gtabledef;      // decorator
  Token_primary* Bi_syslanguage = nullptr;  // decorator: _@current_language
};

struct Token_stmt_BULK_EXPORT : Token {
  std::string Be_filename;
  std::string Be_opt_codepage;
  std::string Be_opt_rowterminator;
  std::string Be_opt_fieldterminator;
  std::string Be_opt_date_format;
  std::string Be_opt_time_format;
  std::string Be_opt_datetime_format;
  Xtable* Be_xtable = nullptr;  // a table, or a SELECT or UNION without TOP and ORDER BY
};

// The bytes a terminator's escape text stands for, read as the body of a
// double-quoted string with backslash escapes; false when it does not
// decode (a line feed, a bare double quote, an unknown or short escape).
std::pair<std::string, bool> Decode_terminator(std::string_view text);

// ---- BACKUP, RESTORE, DUMP ----

struct Token_stmt_BACKUP : Token {
  std::string Bk_database_name;
  std::string Bk_filename;
  std::string Bk_server_default_collation;
};

struct Token_stmt_RESTORE : Token {
  std::string Rt_database_name;
  std::string Rt_filename;
  bool Rt_option_replace = false;
  bool Rt_option_no_user = false;
  bool Rt_option_verbose = false;
};

inline constexpr quarn::Instrcode_t DUMP_CODE_PARAMETERS = 785;
inline constexpr quarn::Instrcode_t DUMP_CODE_LOGINS = 786;
inline constexpr quarn::Instrcode_t DUMP_CODE_DATABASE = 787;

struct Token_stmt_DUMP : Token {
  quarn::Instrcode_t Dp_instruction_code = 0;  // 785 PARAMETERS, 786 LOGINS, 787 DATABASE
  std::string Dp_database_name;                // DATABASE only
  bool Dp_option_DDL_ONLY = false;             // always set for DATABASE
  std::string Dp_filename;
  std::string Dp_server_default_collation;
};

// A file name of these statements: the text without the Unicode white
// space around it.
std::string Trim_file_name(std::string_view text);

// Registers shared, without a right, the tables in the making that a table
// listing of `sp` selects (dict's Retrieve_tables_in_making): a SHOW or DUMP
// that lists tables waits for the batches that make them, then lists what
// they left.  Nothing without a registration.
void Register_tables_in_making(Parser& p, const quarn::Show_params& sp);

}  // namespace ast
