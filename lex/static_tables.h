// The vocabulary of the dialect as the lexer sees it: the keyword and
// operator map and the ready-made lexeme constants.
//
// Both are built once by Init_lex, before any session exists, and are only
// read afterwards (by every task, without a lock).  The subtype numbers are
// the identity of each keyword and operator throughout the server: the
// parsers compare the current lexeme's subtype with them.
//
// The map G_KEYWORDS_OPERATORS holds the 174 reserved keywords and the 11
// operators spelled with letters, 185 entries; symbol operators,
// punctuation, batch markers, display words (names of nodes that the
// parsers and the decorator make themselves) and the internal "_@" session
// variables exist only as constants, so a batch can never produce a display
// word or an internal variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lex/lexeme.h"

namespace lex {

// Every table row, in the order the table is built: keywords (subtypes 2 to
// 175), operators (176 to 209), punctuation (210 to 219), the batch markers
// (220, 221), display words (222 to 238) and the ten internal session
// variables (all of subtype LEX_SUB_VARIABLE).  X(name, kind, subtype, word)
// declares the constant LEXEME_<name>.
#define LEX_TABLE_ROWS(X) \
  X(KEYWORD_ASSERT_, LEX_KEYWORD, 2, "_assert_") \
  X(KEYWORD_ASSERT_NULL_, LEX_KEYWORD, 3, "_assert_null_") \
  X(KEYWORD_ASSERT_ERROR_, LEX_KEYWORD, 4, "_assert_error_") \
  X(KEYWORD_ADD, LEX_KEYWORD, 5, "add") \
  X(KEYWORD_ALTER, LEX_KEYWORD, 6, "alter") \
  X(KEYWORD_AS, LEX_KEYWORD, 7, "as") \
  X(KEYWORD_ASC, LEX_KEYWORD, 8, "asc") \
  X(KEYWORD_AUTHORIZATION, LEX_KEYWORD, 9, "authorization") \
  X(KEYWORD_BACKUP, LEX_KEYWORD, 10, "backup") \
  X(KEYWORD_BEGIN, LEX_KEYWORD, 11, "begin") \
  X(KEYWORD_BREAK, LEX_KEYWORD, 12, "break") \
  X(KEYWORD_BROWSE, LEX_KEYWORD, 13, "browse") \
  X(KEYWORD_BULK, LEX_KEYWORD, 14, "bulk") \
  X(KEYWORD_BY, LEX_KEYWORD, 15, "by") \
  X(KEYWORD_CASCADE, LEX_KEYWORD, 16, "cascade") \
  X(KEYWORD_CASE, LEX_KEYWORD, 17, "case") \
  X(KEYWORD_CAST, LEX_KEYWORD, 18, "cast") \
  X(KEYWORD_CHECK, LEX_KEYWORD, 19, "check") \
  X(KEYWORD_CHECKPOINT, LEX_KEYWORD, 20, "checkpoint") \
  X(KEYWORD_CLOSE, LEX_KEYWORD, 21, "close") \
  X(KEYWORD_CLUSTERED, LEX_KEYWORD, 22, "clustered") \
  X(KEYWORD_COLLATE, LEX_KEYWORD, 23, "collate") \
  X(KEYWORD_COLUMN, LEX_KEYWORD, 24, "column") \
  X(KEYWORD_COMMIT, LEX_KEYWORD, 25, "commit") \
  X(KEYWORD_COMPUTE, LEX_KEYWORD, 26, "compute") \
  X(KEYWORD_CONSTRAINT, LEX_KEYWORD, 27, "constraint") \
  X(KEYWORD_CONTAINS, LEX_KEYWORD, 28, "contains") \
  X(KEYWORD_CONTAINSTABLE, LEX_KEYWORD, 29, "containstable") \
  X(KEYWORD_CONTINUE, LEX_KEYWORD, 30, "continue") \
  X(KEYWORD_CONVERT, LEX_KEYWORD, 31, "convert") \
  X(KEYWORD_CREATE, LEX_KEYWORD, 32, "create") \
  X(KEYWORD_CROSS, LEX_KEYWORD, 33, "cross") \
  X(KEYWORD_CURRENT, LEX_KEYWORD, 34, "current") \
  X(KEYWORD_CURRENT_TIMESTAMP, LEX_KEYWORD, 35, "current_timestamp") \
  X(KEYWORD_CURRENT_USER, LEX_KEYWORD, 36, "current_user") \
  X(KEYWORD_CURSOR, LEX_KEYWORD, 37, "cursor") \
  X(KEYWORD_DATABASE, LEX_KEYWORD, 38, "database") \
  X(KEYWORD_DBCC, LEX_KEYWORD, 39, "dbcc") \
  X(KEYWORD_DEALLOCATE, LEX_KEYWORD, 40, "deallocate") \
  X(KEYWORD_DEBUG, LEX_KEYWORD, 41, "debug") \
  X(KEYWORD_DECLARE, LEX_KEYWORD, 42, "declare") \
  X(KEYWORD_DEFAULT, LEX_KEYWORD, 43, "default") \
  X(KEYWORD_DELETE, LEX_KEYWORD, 44, "delete") \
  X(KEYWORD_DENY, LEX_KEYWORD, 45, "deny") \
  X(KEYWORD_DESC, LEX_KEYWORD, 46, "desc") \
  X(KEYWORD_DISK, LEX_KEYWORD, 47, "disk") \
  X(KEYWORD_DISTINCT, LEX_KEYWORD, 48, "distinct") \
  X(KEYWORD_DISTRIBUTED, LEX_KEYWORD, 49, "distributed") \
  X(KEYWORD_DROP, LEX_KEYWORD, 50, "drop") \
  X(KEYWORD_DUMP, LEX_KEYWORD, 51, "dump") \
  X(KEYWORD_ELSE, LEX_KEYWORD, 52, "else") \
  X(KEYWORD_END, LEX_KEYWORD, 53, "end") \
  X(KEYWORD_ERRLVL, LEX_KEYWORD, 54, "errlvl") \
  X(KEYWORD_EXCEPT, LEX_KEYWORD, 55, "except") \
  X(KEYWORD_EXEC, LEX_KEYWORD, 56, "exec") \
  X(KEYWORD_EXECUTE, LEX_KEYWORD, 57, "execute") \
  X(KEYWORD_EXISTS, LEX_KEYWORD, 58, "exists") \
  X(KEYWORD_EXIT, LEX_KEYWORD, 59, "exit") \
  X(KEYWORD_EXTERNAL, LEX_KEYWORD, 60, "external") \
  X(KEYWORD_FALSE, LEX_KEYWORD, 61, "false") \
  X(KEYWORD_FETCH, LEX_KEYWORD, 62, "fetch") \
  X(KEYWORD_FILE, LEX_KEYWORD, 63, "file") \
  X(KEYWORD_FILLFACTOR, LEX_KEYWORD, 64, "fillfactor") \
  X(KEYWORD_FOR, LEX_KEYWORD, 65, "for") \
  X(KEYWORD_FOREIGN, LEX_KEYWORD, 66, "foreign") \
  X(KEYWORD_FREETEXT, LEX_KEYWORD, 67, "freetext") \
  X(KEYWORD_FREETEXTTABLE, LEX_KEYWORD, 68, "freetexttable") \
  X(KEYWORD_FROM, LEX_KEYWORD, 69, "from") \
  X(KEYWORD_FULL, LEX_KEYWORD, 70, "full") \
  X(KEYWORD_FUNCTION, LEX_KEYWORD, 71, "function") \
  X(KEYWORD_GOTO, LEX_KEYWORD, 72, "goto") \
  X(KEYWORD_GRANT, LEX_KEYWORD, 73, "grant") \
  X(KEYWORD_GROUP, LEX_KEYWORD, 74, "group") \
  X(KEYWORD_HAVING, LEX_KEYWORD, 75, "having") \
  X(KEYWORD_HOLDLOCK, LEX_KEYWORD, 76, "holdlock") \
  X(KEYWORD_IDENTITY, LEX_KEYWORD, 77, "identity") \
  X(KEYWORD_IDENTITY_INSERT, LEX_KEYWORD, 78, "identity_insert") \
  X(KEYWORD_IDENTITYCOL, LEX_KEYWORD, 79, "identitycol") \
  X(KEYWORD_IF, LEX_KEYWORD, 80, "if") \
  X(KEYWORD_INDEX, LEX_KEYWORD, 81, "index") \
  X(KEYWORD_INNER, LEX_KEYWORD, 82, "inner") \
  X(KEYWORD_INSERT, LEX_KEYWORD, 83, "insert") \
  X(KEYWORD_INTERSECT, LEX_KEYWORD, 84, "intersect") \
  X(KEYWORD_INTO, LEX_KEYWORD, 85, "into") \
  X(KEYWORD_JOIN, LEX_KEYWORD, 86, "join") \
  X(KEYWORD_KEY, LEX_KEYWORD, 87, "key") \
  X(KEYWORD_KILL, LEX_KEYWORD, 88, "kill") \
  X(KEYWORD_LEFT, LEX_KEYWORD, 89, "left") \
  X(KEYWORD_LINENO, LEX_KEYWORD, 90, "lineno") \
  X(KEYWORD_LOAD, LEX_KEYWORD, 91, "load") \
  X(KEYWORD_NATIONAL, LEX_KEYWORD, 92, "national") \
  X(KEYWORD_NOCHECK, LEX_KEYWORD, 93, "nocheck") \
  X(KEYWORD_NONCLUSTERED, LEX_KEYWORD, 94, "nonclustered") \
  X(KEYWORD_NULL, LEX_KEYWORD, 95, "null") \
  X(KEYWORD_OF, LEX_KEYWORD, 96, "of") \
  X(KEYWORD_OFF, LEX_KEYWORD, 97, "off") \
  X(KEYWORD_OFFSETS, LEX_KEYWORD, 98, "offsets") \
  X(KEYWORD_ON, LEX_KEYWORD, 99, "on") \
  X(KEYWORD_OPEN, LEX_KEYWORD, 100, "open") \
  X(KEYWORD_OPENDATASOURCE, LEX_KEYWORD, 101, "opendatasource") \
  X(KEYWORD_OPENQUERY, LEX_KEYWORD, 102, "openquery") \
  X(KEYWORD_OPENROWSET, LEX_KEYWORD, 103, "openrowset") \
  X(KEYWORD_OPENXML, LEX_KEYWORD, 104, "openxml") \
  X(KEYWORD_OPTION, LEX_KEYWORD, 105, "option") \
  X(KEYWORD_ORDER, LEX_KEYWORD, 106, "order") \
  X(KEYWORD_OUTER, LEX_KEYWORD, 107, "outer") \
  X(KEYWORD_OVER, LEX_KEYWORD, 108, "over") \
  X(KEYWORD_PERCENT, LEX_KEYWORD, 109, "percent") \
  X(KEYWORD_PIVOT, LEX_KEYWORD, 110, "pivot") \
  X(KEYWORD_PLAN, LEX_KEYWORD, 111, "plan") \
  X(KEYWORD_PRECISION, LEX_KEYWORD, 112, "precision") \
  X(KEYWORD_PRIMARY, LEX_KEYWORD, 113, "primary") \
  X(KEYWORD_PRINT, LEX_KEYWORD, 114, "print") \
  X(KEYWORD_PROC, LEX_KEYWORD, 115, "proc") \
  X(KEYWORD_PROCEDURE, LEX_KEYWORD, 116, "procedure") \
  X(KEYWORD_RAISERROR, LEX_KEYWORD, 117, "raiserror") \
  X(KEYWORD_READ, LEX_KEYWORD, 118, "read") \
  X(KEYWORD_READTEXT, LEX_KEYWORD, 119, "readtext") \
  X(KEYWORD_RECONFIGURE, LEX_KEYWORD, 120, "reconfigure") \
  X(KEYWORD_REFERENCES, LEX_KEYWORD, 121, "references") \
  X(KEYWORD_REPLICATION, LEX_KEYWORD, 122, "replication") \
  X(KEYWORD_RESTORE, LEX_KEYWORD, 123, "restore") \
  X(KEYWORD_RESTRICT, LEX_KEYWORD, 124, "restrict") \
  X(KEYWORD_RETURN, LEX_KEYWORD, 125, "return") \
  X(KEYWORD_REVERT, LEX_KEYWORD, 126, "revert") \
  X(KEYWORD_REVOKE, LEX_KEYWORD, 127, "revoke") \
  X(KEYWORD_RIGHT, LEX_KEYWORD, 128, "right") \
  X(KEYWORD_ROLE, LEX_KEYWORD, 129, "role") \
  X(KEYWORD_ROLLBACK, LEX_KEYWORD, 130, "rollback") \
  X(KEYWORD_ROWCOUNT, LEX_KEYWORD, 131, "rowcount") \
  X(KEYWORD_ROWGUIDCOL, LEX_KEYWORD, 132, "rowguidcol") \
  X(KEYWORD_RULE, LEX_KEYWORD, 133, "rule") \
  X(KEYWORD_SAVE, LEX_KEYWORD, 134, "save") \
  X(KEYWORD_SCHEMA, LEX_KEYWORD, 135, "schema") \
  X(KEYWORD_SECURITYAUDIT, LEX_KEYWORD, 136, "securityaudit") \
  X(KEYWORD_SELECT, LEX_KEYWORD, 137, "select") \
  X(KEYWORD_SESSION_USER, LEX_KEYWORD, 138, "session_user") \
  X(KEYWORD_SET, LEX_KEYWORD, 139, "set") \
  X(KEYWORD_SETUSER, LEX_KEYWORD, 140, "setuser") \
  X(KEYWORD_SHOW, LEX_KEYWORD, 141, "show") \
  X(KEYWORD_SLEEP, LEX_KEYWORD, 142, "sleep") \
  X(KEYWORD_SHRINK, LEX_KEYWORD, 143, "shrink") \
  X(KEYWORD_SHUTDOWN, LEX_KEYWORD, 144, "shutdown") \
  X(KEYWORD_STATISTICS, LEX_KEYWORD, 145, "statistics") \
  X(KEYWORD_SYSTEM_USER, LEX_KEYWORD, 146, "system_user") \
  X(KEYWORD_TABLE, LEX_KEYWORD, 147, "table") \
  X(KEYWORD_TABLESAMPLE, LEX_KEYWORD, 148, "tablesample") \
  X(KEYWORD_TEXTSIZE, LEX_KEYWORD, 149, "textsize") \
  X(KEYWORD_THEN, LEX_KEYWORD, 150, "then") \
  X(KEYWORD_THROW, LEX_KEYWORD, 151, "throw") \
  X(KEYWORD_TO, LEX_KEYWORD, 152, "to") \
  X(KEYWORD_TOP, LEX_KEYWORD, 153, "top") \
  X(KEYWORD_TRAN, LEX_KEYWORD, 154, "tran") \
  X(KEYWORD_TRANSACTION, LEX_KEYWORD, 155, "transaction") \
  X(KEYWORD_TRIGGER, LEX_KEYWORD, 156, "trigger") \
  X(KEYWORD_TRUE, LEX_KEYWORD, 157, "true") \
  X(KEYWORD_TRUNCATE, LEX_KEYWORD, 158, "truncate") \
  X(KEYWORD_TSEQUAL, LEX_KEYWORD, 159, "tsequal") \
  X(KEYWORD_UNION, LEX_KEYWORD, 160, "union") \
  X(KEYWORD_UNIQUE, LEX_KEYWORD, 161, "unique") \
  X(KEYWORD_UNPIVOT, LEX_KEYWORD, 162, "unpivot") \
  X(KEYWORD_UPDATE, LEX_KEYWORD, 163, "update") \
  X(KEYWORD_UPDATETEXT, LEX_KEYWORD, 164, "updatetext") \
  X(KEYWORD_USE, LEX_KEYWORD, 165, "use") \
  X(KEYWORD_USER, LEX_KEYWORD, 166, "user") \
  X(KEYWORD_VALUES, LEX_KEYWORD, 167, "values") \
  X(KEYWORD_VARYING, LEX_KEYWORD, 168, "varying") \
  X(KEYWORD_VIEW, LEX_KEYWORD, 169, "view") \
  X(KEYWORD_WAITFOR, LEX_KEYWORD, 170, "waitfor") \
  X(KEYWORD_WHEN, LEX_KEYWORD, 171, "when") \
  X(KEYWORD_WHERE, LEX_KEYWORD, 172, "where") \
  X(KEYWORD_WHILE, LEX_KEYWORD, 173, "while") \
  X(KEYWORD_WITH, LEX_KEYWORD, 174, "with") \
  X(KEYWORD_WRITETEXT, LEX_KEYWORD, 175, "writetext") \
  X(OPERATOR_LOGICAL_AND, LEX_OPERATOR, 176, "and") \
  X(OPERATOR_LOGICAL_OR, LEX_OPERATOR, 177, "or") \
  X(OPERATOR_LOGICAL_NOT, LEX_OPERATOR, 178, "not") \
  X(OPERATOR_IS, LEX_OPERATOR, 179, "is") \
  X(OPERATOR_LIKE, LEX_OPERATOR, 180, "like") \
  X(OPERATOR_ESCAPE, LEX_OPERATOR, 181, "escape") \
  X(OPERATOR_BETWEEN, LEX_OPERATOR, 182, "between") \
  X(OPERATOR_IN, LEX_OPERATOR, 183, "in") \
  X(OPERATOR_SOME, LEX_OPERATOR, 184, "some") \
  X(OPERATOR_ANY, LEX_OPERATOR, 185, "any") \
  X(OPERATOR_ALL, LEX_OPERATOR, 186, "all") \
  X(OPERATOR_PLUS, LEX_OPERATOR, 187, "+") \
  X(OPERATOR_MINUS, LEX_OPERATOR, 188, "-") \
  X(OPERATOR_MULT, LEX_OPERATOR, 189, "*") \
  X(OPERATOR_DIV, LEX_OPERATOR, 190, "/") \
  X(OPERATOR_MOD, LEX_OPERATOR, 191, "%") \
  X(OPERATOR_BIT_AND, LEX_OPERATOR, 192, "&") \
  X(OPERATOR_BIT_OR, LEX_OPERATOR, 193, "|") \
  X(OPERATOR_BIT_XOR, LEX_OPERATOR, 194, "^") \
  X(OPERATOR_BIT_NOT, LEX_OPERATOR, 195, "~") \
  X(OPERATOR_COMP_EQUAL, LEX_OPERATOR, 196, "=") \
  X(OPERATOR_COMP_GREATER, LEX_OPERATOR, 197, ">") \
  X(OPERATOR_COMP_LESS, LEX_OPERATOR, 198, "<") \
  X(OPERATOR_COMP_GREATER_EQUAL, LEX_OPERATOR, 199, ">=") \
  X(OPERATOR_COMP_LESS_EQUAL, LEX_OPERATOR, 200, "<=") \
  X(OPERATOR_COMP_NOT_EQUAL, LEX_OPERATOR, 201, "<>") \
  X(OPERATOR_ASSIGN_PLUS, LEX_OPERATOR, 202, "+=") \
  X(OPERATOR_ASSIGN_MINUS, LEX_OPERATOR, 203, "-=") \
  X(OPERATOR_ASSIGN_MULT, LEX_OPERATOR, 204, "*=") \
  X(OPERATOR_ASSIGN_DIV, LEX_OPERATOR, 205, "/=") \
  X(OPERATOR_ASSIGN_MOD, LEX_OPERATOR, 206, "%=") \
  X(OPERATOR_ASSIGN_BIT_AND, LEX_OPERATOR, 207, "&=") \
  X(OPERATOR_ASSIGN_BIT_OR, LEX_OPERATOR, 208, "|=") \
  X(OPERATOR_ASSIGN_BIT_XOR, LEX_OPERATOR, 209, "^=") \
  X(LPAREN, LEX_LPAREN, 210, "(") \
  X(RPAREN, LEX_RPAREN, 211, ")") \
  X(LCURLY, LEX_LCURLY, 212, "{") \
  X(RCURLY, LEX_RCURLY, 213, "}") \
  X(COMMA, LEX_COMMA, 214, ",") \
  X(DOT, LEX_DOT, 215, ".") \
  X(SEMICOLON, LEX_SEMICOLON, 216, ";") \
  X(COLON, LEX_COLON, 217, ":") \
  X(QUESTIONMARK, LEX_QUESTIONMARK, 218, "?") \
  X(EXCLAMATIONMARK, LEX_EXCLAMATIONMARK, 219, "!") \
  X(START_OF_BATCH, LEX_START_OF_BATCH, 220, "<start_of_batch>") \
  X(END_OF_BATCH, LEX_END_OF_BATCH, 221, "<end_of_batch>") \
  X(DISPLAYWORD_EMPTY_STRING, LEX_DISPLAYWORD, 222, "") \
  X(DISPLAYWORD_IS_NULL, LEX_DISPLAYWORD, 223, "is_null") \
  X(DISPLAYWORD_IS_NOT_NULL, LEX_DISPLAYWORD, 224, "is_not_null") \
  X(DISPLAYWORD_IN_LIST, LEX_DISPLAYWORD, 225, "in_list") \
  X(DISPLAYWORD_NOT_IN_LIST, LEX_DISPLAYWORD, 226, "not_in_list") \
  X(DISPLAYWORD_NOT_LIKE, LEX_DISPLAYWORD, 227, "not_like") \
  X(DISPLAYWORD_NOT_BETWEEN, LEX_DISPLAYWORD, 228, "not_between") \
  X(DISPLAYWORD_SUBQUERY_ONE, LEX_DISPLAYWORD, 229, "subquery_one") \
  X(DISPLAYWORD_SUBQUERY_MANY, LEX_DISPLAYWORD, 230, "subquery_many") \
  X(DISPLAYWORD_TRUE, LEX_DISPLAYWORD, 231, "true") \
  X(DISPLAYWORD_FALSE, LEX_DISPLAYWORD, 232, "false") \
  X(DISPLAYWORD_FIRSTDAYOFWEEK, LEX_DISPLAYWORD, 233, "firstdayofweek") \
  X(DISPLAYWORD_DMY, LEX_DISPLAYWORD, 234, "dmy") \
  X(DISPLAYWORD_UTC_TO_LOCAL, LEX_DISPLAYWORD, 235, "utc_to_local") \
  X(DISPLAYWORD_COMPILE_VARCHAR_TO_REGEXPLIKE, LEX_DISPLAYWORD, 236, "compile_varchar_to_regexplike") \
  X(DISPLAYWORD_FIT_NO_TRUNCATE_VARBINARY, LEX_DISPLAYWORD, 237, "fit_varbinary_no_truncate") \
  X(DISPLAYWORD_FIT_NO_TRUNCATE_VARCHAR, LEX_DISPLAYWORD, 238, "fit_varchar_no_truncate") \
  X(SYSVAR_CURRENT_LANGUAGE, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_language") \
  X(SYSVAR_SYSTEM_USER_NAME, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@system_user_name") \
  X(SYSVAR_SYSTEM_USER_ID, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@system_user_id") \
  X(SYSVAR_CURRENT_DB_NAME, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_db_name") \
  X(SYSVAR_CURRENT_DB_ID, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_db_id") \
  X(SYSVAR_CURRENT_SCHEMA_NAME, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_schema_name") \
  X(SYSVAR_CURRENT_SCHEMA_ID, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_schema_id") \
  X(SYSVAR_CURRENT_USER_NAME, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_user_name") \
  X(SYSVAR_CURRENT_USER_ID, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_user_id") \
  X(SYSVAR_CURRENT_TIMESTAMP, LEX_VARIABLE, LEX_SUB_VARIABLE, "_@current_timestamp")

#define LEX_DECLARE_CONSTANT(name, kind, subtype, word) extern Lexeme LEXEME_##name;
LEX_TABLE_ROWS(LEX_DECLARE_CONSTANT)
#undef LEX_DECLARE_CONSTANT

// The empty lexeme (kind LEX_INVALID, subtype 0, empty word): what a scanner
// returns together with its error.  Never set.
extern const Lexeme LEXEME_INVALID;

// Sizes the start-up check holds the table to.
inline constexpr size_t LEX_TABLE_CONSTANTS = 248;  // LEXEME_INVALID included
inline constexpr size_t LEX_KEYWORD_MAP_SIZE = 185;

// The keyword or word operator whose lower-case word is w; null when w is
// none (it is then an identifier).
const Lexeme* Find_keyword_or_operator(std::string_view w);

// The same lookup with the word's hash already computed (the lexer hashes
// a name while it scans it): Keyword_hash_step over every byte of w,
// starting from KEYWORD_HASH_SEED (FNV-1a).
inline constexpr uint32_t KEYWORD_HASH_SEED = 2166136261u;
inline constexpr uint32_t Keyword_hash_step(uint32_t h, unsigned char c) { return (h ^ c) * 16777619u; }
const Lexeme* Find_keyword_or_operator_hashed(std::string_view w, uint32_t hash);

// Number of entries of the map (185 after start-up).
size_t Keyword_map_size();

// Checks that word is lower case (else the fatal error "lex.init(): lexeme
// \"<word>\" is not in lowercase"), files it in the map when it is a keyword
// or a word operator, and returns (kind, subtype, word).  Only the table's
// construction uses it.
Lexeme init_create_Lexeme(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word);

// True when every character of word is one of "a" to "z" (true for "").
bool init_contains_only_lowercase_a_z_letters(std::string_view word);

// Builds the map and the constants (and sets up the packages lex uses);
// stops the process when the table breaks one of its rules.  Idempotent.
void Init_lex();

}  // namespace lex
