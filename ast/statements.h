// The statement nodes of the batch structure, control flow, DECLARE, SET
// and the session statements, and the batch compatibility bits.
//
// Every node begins with the Token head; a walker tells the node kind by
// Category() and then uses it as the concrete type below.  The statements
// of an IF branch or a WHILE body form chains of their own held by their
// node; they are never linked into the enclosing chain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ast/parser_base.h"

namespace ast {

struct Token_stmt_ASSIGNMENT : Token {
  quarn::Instrcode_t Set_instruction_code = 0;
  Token_primary* Set_lvalue = nullptr;
  Token_primary* Set_rvalue = nullptr;
};

struct Token_stmt_DECLARE_variable : Token {
  Token_primary* Decl_variable = nullptr;
};

struct Token_stmt_IF : Token {
  Token_primary* If_cond = nullptr;
  Tokener If_then = nullptr;
  Tokener If_else = nullptr;
  quarn::Basicblock* If_basicblock_pre = nullptr;
  quarn::Basicblock* If_basicblock_then_start = nullptr;
  quarn::Basicblock* If_basicblock_then_end = nullptr;
  quarn::Basicblock* If_basicblock_else_start = nullptr;
  quarn::Basicblock* If_basicblock_else_end = nullptr;
  quarn::Basicblock* If_basicblock_post = nullptr;
};

struct Token_stmt_WHILE : Token {
  Token_primary* While_cond = nullptr;
  Tokener While_body = nullptr;
  quarn::Basicblock* While_basicblock_pre = nullptr;
  quarn::Basicblock* While_basicblock_cond_start = nullptr;
  quarn::Basicblock* While_basicblock_while_end = nullptr;
  quarn::Basicblock* While_basicblock_post = nullptr;
};

struct Token_stmt_BREAK : Token {
  Token_stmt_WHILE* Br_attached_loop = nullptr;
};

struct Token_stmt_CONTINUE : Token {
  Token_stmt_WHILE* Cont_attached_loop = nullptr;
};

// RETURN and EXIT.
struct Token_stmt_RETURN : Token {
  Token_primary* Ret_expression = nullptr;
};

struct Token_stmt_SET_NOCOUNT : Token {
  bool Sc_nocount = false;
};

struct Token_stmt_USE : Token {
  std::string Use_database_name;
  // Filled by the decorator.
  Token_primary* Use_database_name_OUT = nullptr;
  Token_primary* Use_database_dbid_OUT = nullptr;
  Token_primary* Use_schema_name_OUT = nullptr;
  Token_primary* Use_schema_schid_OUT = nullptr;
  Token_primary* Use_user_name_OUT = nullptr;
  Token_primary* Use_user_palid_OUT = nullptr;
};

struct Token_stmt_THROW : Token {
  Token_primary* Th_error_number = nullptr;
  // A text value, shown as it stands: never used as a format.
  Token_primary* Th_message = nullptr;
  Token_primary* Th_severity = nullptr;
  Token_primary* Th_state = nullptr;
};

struct Token_stmt_BEGIN_TRANSACTION : Token {};
struct Token_stmt_COMMIT_TRANSACTION : Token {};
struct Token_stmt_ROLLBACK_TRANSACTION : Token {};

struct Token_stmt_ASSERT_ : Token {
  Token_primary* As_expr = nullptr;
};
struct Token_stmt_ASSERT_NULL_ : Token {
  Token_primary* As_expr = nullptr;
};
struct Token_stmt_ASSERT_ERROR_ : Token {
  Token_primary* As_expr = nullptr;
  Token_primary* As_error_suffix = nullptr;
};

struct Token_stmt_SLEEP : Token {
  double Sl_duration = 0;
};

struct Token_stmt_SHUTDOWN : Token {
  bool Sd_nowait = false;
};

// ---- Compatibility groups ----

enum : Compatibility {
  COMPAT_ALTER_SERVER_PARAMETER = Compatibility{1} << 0,
  COMPAT_BACKUP = Compatibility{1} << 1,
  COMPAT_RESTORE = Compatibility{1} << 2,
  COMPAT_CREATE_LOGIN = Compatibility{1} << 3,
  COMPAT_ALTER_LOGIN = Compatibility{1} << 4,
  COMPAT_DROP_LOGIN = Compatibility{1} << 5,
  COMPAT_CREATE_DATABASE = Compatibility{1} << 6,
  COMPAT_ALTER_DATABASE = Compatibility{1} << 7,
  COMPAT_DROP_DATABASE = Compatibility{1} << 8,
  COMPAT_ALTER_AUTHORIZATION = Compatibility{1} << 9,
  COMPAT_CREATE_USER = Compatibility{1} << 10,
  COMPAT_ALTER_USER = Compatibility{1} << 11,
  COMPAT_DROP_USER = Compatibility{1} << 12,
  COMPAT_CREATE_ROLE = Compatibility{1} << 13,
  COMPAT_ALTER_ROLE = Compatibility{1} << 14,
  COMPAT_DROP_ROLE = Compatibility{1} << 15,
  COMPAT_CREATE_TABLE = Compatibility{1} << 16,
  COMPAT_ALTER_TABLE = Compatibility{1} << 17,
  COMPAT_DROP_TABLE = Compatibility{1} << 18,
  COMPAT_CREATE_INDEX = Compatibility{1} << 19,
  COMPAT_ALTER_INDEX = Compatibility{1} << 20,
  COMPAT_DROP_INDEX = Compatibility{1} << 21,
  COMPAT_SELECT = Compatibility{1} << 22,
  COMPAT_BULK_EXPORT = Compatibility{1} << 23,
  COMPAT_INSERT = Compatibility{1} << 24,
  COMPAT_BULK_INSERT = Compatibility{1} << 25,
  COMPAT_UPDATE = Compatibility{1} << 26,
  COMPAT_DELETE = Compatibility{1} << 27,
  COMPAT_TRUNCATE = Compatibility{1} << 28,
  COMPAT_TRUNCATE_WITH_SHRINK_FILE = Compatibility{1} << 29,
  COMPAT_SHRINK = Compatibility{1} << 30,
  COMPAT_CREATE_VARIABLE_TABLE = Compatibility{1} << 31,
};

// The names of the set bits in ascending order, joined with ", ".
std::string Compatibility_String(Compatibility c);

// How deep statements may nest in blocks, IF branches and WHILE bodies.
// The parser recurses once per level, so this bounds its stack whatever
// the batch; the later walks recurse no deeper.
inline constexpr int MAX_STATEMENT_NESTING = 128;

}  // namespace ast
