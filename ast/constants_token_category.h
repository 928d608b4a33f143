// Node categories of the syntax tree: 1 for an expression node, 2 to 67 for
// the statement nodes.  The numbers are shared by the parsers, the
// decorator, the code generator and the syntax-tree printer.
#pragma once

#include <cstdint>
#include <string>

namespace ast {

// X(name, value) for every category that has a name.
#define AST_TOK_CATEGORIES(X) \
  X(TOK_PRIMARY, 1) \
  X(TOK_STMT_DECLARE_VARIABLE, 2) \
  X(TOK_STMT_ASSIGNMENT, 3) \
  X(TOK_STMT_IF, 4) \
  X(TOK_STMT_WHILE, 5) \
  X(TOK_STMT_GOTO, 6) \
  X(TOK_STMT_BREAK, 7) \
  X(TOK_STMT_CONTINUE, 8) \
  X(TOK_STMT_SLEEP, 9) \
  X(TOK_STMT_SHUTDOWN, 10) \
  X(TOK_STMT_INSERT_INTO, 11) \
  X(TOK_STMT_BULK_INSERT, 12) \
  X(TOK_STMT_BULK_EXPORT, 13) \
  X(TOK_STMT_SELECT_OR_UNION, 14) \
  X(TOK_STMT_DELETE, 15) \
  X(TOK_STMT_UPDATE, 16) \
  X(TOK_STMT_TRUNCATE_TABLE, 17) \
  X(TOK_STMT_SHRINK_TABLE, 18) \
  X(TOK_STMT_THROW, 19) \
  X(TOK_STMT_PRINT, 20) \
  X(TOK_STMT_ASSERT_, 21) \
  X(TOK_STMT_ASSERT_NULL_, 22) \
  X(TOK_STMT_ASSERT_ERROR_, 23) \
  X(TOK_STMT_SHOW_COLLATIONS, 24) \
  X(TOK_STMT_SHOW_LANGUAGES, 25) \
  X(TOK_STMT_SHOW_LOCKS, 26) \
  X(TOK_STMT_SHOW_WORKERS, 27) \
  X(TOK_STMT_SHOW_INFO, 28) \
  X(TOK_STMT_SHOW, 29) \
  X(TOK_STMT_BACKUP, 30) \
  X(TOK_STMT_RESTORE, 31) \
  X(TOK_STMT_DUMP, 32) \
  X(TOK_STMT_SET_LANGUAGE, 34) \
  X(TOK_STMT_SET_DATEFIRST, 35) \
  X(TOK_STMT_SET_DATEFORMAT, 36) \
  X(TOK_STMT_USE, 37) \
  X(TOK_STMT_RETURN, 38) \
  X(TOK_STMT_LABEL, 39) \
  X(TOK_STMT_DEBUG_TABLE_LOCK, 40) \
  X(TOK_STMT_CREATE_LOGIN, 41) \
  X(TOK_STMT_ALTER_LOGIN, 42) \
  X(TOK_STMT_DROP_LOGIN, 43) \
  X(TOK_STMT_CREATE_DATABASE, 44) \
  X(TOK_STMT_ALTER_DATABASE, 45) \
  X(TOK_STMT_DROP_DATABASE, 46) \
  X(TOK_STMT_CREATE_USER, 47) \
  X(TOK_STMT_ALTER_USER, 48) \
  X(TOK_STMT_DROP_USER, 49) \
  X(TOK_STMT_CREATE_ROLE, 50) \
  X(TOK_STMT_ALTER_ROLE, 51) \
  X(TOK_STMT_DROP_ROLE, 52) \
  X(TOK_STMT_GRANT, 53) \
  X(TOK_STMT_DENY, 54) \
  X(TOK_STMT_REVOKE, 55) \
  X(TOK_STMT_ALTER_AUTHORIZATION, 56) \
  X(TOK_STMT_CREATE_TABLE, 57) \
  X(TOK_STMT_ALTER_TABLE, 58) \
  X(TOK_STMT_DROP_TABLE, 59) \
  X(TOK_STMT_CREATE_INDEX, 60) \
  X(TOK_STMT_ALTER_INDEX, 61) \
  X(TOK_STMT_DROP_INDEX, 62) \
  X(TOK_STMT_SET_LEXER_OR_PARSER_OPTION, 63) \
  X(TOK_STMT_ALTER_SERVER_PARAMETER, 64) \
  X(TOK_STMT_BEGIN_TRANSACTION, 65) \
  X(TOK_STMT_COMMIT_TRANSACTION, 66) \
  X(TOK_STMT_ROLLBACK_TRANSACTION, 67)

enum Tok_category_t : uint16_t {
#define AST_ENUM(name, value) name = value,
  AST_TOK_CATEGORIES(AST_ENUM)
#undef AST_ENUM
  // The SET NOCOUNT statement node: it has a category but no name, so String
  // treats it as unknown.
  TOK_STMT_SET_NOCOUNT = 33,
};

// The category's name ("TOK_STMT_PRINT"); 0, 33 and 68 and above are a
// fatal internal error ("Tok_category_t unknown").
std::string String(Tok_category_t c);

}  // namespace ast
