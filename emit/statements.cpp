// The statement-list walker and the table of statement emitters.
#include "emit/statements.h"

#include <array>

#include "ast/statements.h"
#include "emit/bulk_export.h"
#include "emit/catalogue.h"
#include "emit/emitters.h"
#include "emit/queries.h"
#include "quarn/panic.h"

namespace emit {

using ast::Tokener;

namespace {

// Valid indexes are 0 to 67. This must stay above the largest category entered in make_table,
// whose subscripts are not bounds-checked; Get_statement_emitter answers null for anything from 68
// up.
constexpr size_t CATEGORY_COUNT = 68;

// Gives the catalogue emitter the signature the table needs. The emission itself happens inside
// the assert's argument, and false from it, a category it does not handle, is an internal fault.
// The current block does not change.
quarn::Basicblock* catalogue_statement(BBlock& b, Tokener t) {
  ast::assert_(Instr_walk_catalogue_statement(b, t));
  return &b.Block();
}
using Table = std::array<Statement_emitter, CATEGORY_COUNT>;

// One line per category that has an emitter.  DECLARE (2) and the parser
// options (63) emit nothing and need none.
Table make_table() {
  // The braces set every entry to null, so a category that is not assigned below counts as having
  // no emitter.
  Table t{};
  t[ast::TOK_STMT_ASSIGNMENT] = instr_walk_Token_stmt_ASSIGNMENT;
  t[ast::TOK_STMT_IF] = instr_walk_Token_stmt_IF;
  t[ast::TOK_STMT_WHILE] = instr_walk_Token_stmt_WHILE;
  t[ast::TOK_STMT_GOTO] = instr_walk_Token_stmt_GOTO;
  t[ast::TOK_STMT_BREAK] = instr_walk_Token_stmt_BREAK;
  t[ast::TOK_STMT_CONTINUE] = instr_walk_Token_stmt_CONTINUE;
  t[ast::TOK_STMT_SLEEP] = instr_walk_Token_stmt_SLEEP;
  t[ast::TOK_STMT_SHUTDOWN] = instr_walk_Token_stmt_SHUTDOWN;
  t[ast::TOK_STMT_THROW] = instr_walk_Token_stmt_THROW;
  t[ast::TOK_STMT_PRINT] = instr_walk_Token_stmt_PRINT;
  t[ast::TOK_STMT_ASSERT_] = instr_walk_Token_stmt_ASSERT_;
  t[ast::TOK_STMT_ASSERT_NULL_] = instr_walk_Token_stmt_ASSERT_NULL_;
  t[ast::TOK_STMT_ASSERT_ERROR_] = instr_walk_Token_stmt_ASSERT_ERROR_;
  t[ast::TOK_STMT_SET_NOCOUNT] = instr_walk_Token_stmt_SET_NOCOUNT;
  t[ast::TOK_STMT_USE] = instr_walk_Token_stmt_USE;
  t[ast::TOK_STMT_RETURN] = instr_walk_Token_stmt_RETURN;
  t[ast::TOK_STMT_LABEL] = instr_walk_Token_stmt_LABEL;
  t[ast::TOK_STMT_BEGIN_TRANSACTION] = instr_walk_Token_stmt_BEGIN_TRANSACTION;
  t[ast::TOK_STMT_COMMIT_TRANSACTION] = instr_walk_Token_stmt_COMMIT_TRANSACTION;
  t[ast::TOK_STMT_ROLLBACK_TRANSACTION] = instr_walk_Token_stmt_ROLLBACK_TRANSACTION;
  t[ast::TOK_STMT_SELECT_OR_UNION] = instr_walk_Token_stmt_SELECT_or_UNION;
  t[ast::TOK_STMT_INSERT_INTO] = instr_walk_Token_stmt_INSERT_INTO;
  t[ast::TOK_STMT_UPDATE] = instr_walk_Token_stmt_UPDATE;
  t[ast::TOK_STMT_DELETE] = instr_walk_Token_stmt_DELETE;
  t[ast::TOK_STMT_TRUNCATE_TABLE] = instr_walk_Token_stmt_TRUNCATE_TABLE;
  t[ast::TOK_STMT_SHRINK_TABLE] = instr_walk_Token_stmt_SHRINK_TABLE;
  t[ast::TOK_STMT_SHOW_COLLATIONS] = instr_walk_Token_stmt_SHOW_COLLATIONS;
  t[ast::TOK_STMT_SHOW_LANGUAGES] = instr_walk_Token_stmt_SHOW_LANGUAGES;
  t[ast::TOK_STMT_SHOW_LOCKS] = instr_walk_Token_stmt_SHOW_LOCKS;
  t[ast::TOK_STMT_SHOW_WORKERS] = instr_walk_Token_stmt_SHOW_WORKERS;
  t[ast::TOK_STMT_SHOW_INFO] = instr_walk_Token_stmt_SHOW_INFO;
  t[ast::TOK_STMT_SHOW] = instr_walk_Token_stmt_SHOW;
  t[ast::TOK_STMT_DUMP] = instr_walk_Token_stmt_DUMP;
  t[ast::TOK_STMT_BACKUP] = instr_walk_Token_stmt_BACKUP;
  t[ast::TOK_STMT_RESTORE] = instr_walk_Token_stmt_RESTORE;
  t[ast::TOK_STMT_BULK_INSERT] = instr_walk_Token_stmt_BULK_INSERT;
  t[ast::TOK_STMT_BULK_EXPORT] = instr_walk_Token_stmt_BULK_EXPORT;
  // The catalogue statements: one instruction each.
  for (ast::Tok_category_t c :
       {ast::TOK_STMT_ALTER_SERVER_PARAMETER, ast::TOK_STMT_CREATE_LOGIN, ast::TOK_STMT_ALTER_LOGIN,
        ast::TOK_STMT_DROP_LOGIN, ast::TOK_STMT_CREATE_USER, ast::TOK_STMT_ALTER_USER, ast::TOK_STMT_DROP_USER,
        ast::TOK_STMT_CREATE_ROLE, ast::TOK_STMT_ALTER_ROLE, ast::TOK_STMT_DROP_ROLE, ast::TOK_STMT_GRANT,
        ast::TOK_STMT_DENY, ast::TOK_STMT_REVOKE, ast::TOK_STMT_CREATE_DATABASE, ast::TOK_STMT_ALTER_DATABASE,
        ast::TOK_STMT_DROP_DATABASE, ast::TOK_STMT_CREATE_TABLE, ast::TOK_STMT_ALTER_TABLE, ast::TOK_STMT_DROP_TABLE,
        ast::TOK_STMT_CREATE_INDEX, ast::TOK_STMT_ALTER_INDEX, ast::TOK_STMT_DROP_INDEX,
        ast::TOK_STMT_ALTER_AUTHORIZATION})
    t[c] = catalogue_statement;
  return t;
}

// Built on the first call and shared from then on; initialisation of a function's static is
// thread-safe in C++11 and later.
const Table& table() {
  static const Table t = make_table();
  return t;
}

// Used both by the check and by the walk, which must skip the same categories: one skipped by the
// check alone would reach the panic in instr_walk_sequence_of_Token.
bool emits_nothing(ast::Tok_category_t c) {
  return c == ast::TOK_STMT_DECLARE_VARIABLE || c == ast::TOK_STMT_SET_LEXER_OR_PARSER_OPTION;
}

// The name shown in the error of Check_statements_emittable. Category 0 and those outside the
// table are given as numbers, so 70 reads "70"; the others, save SET NOCOUNT, take their text from
// ast::String.
std::string category_name(ast::Tok_category_t c) {
  if (c == ast::TOK_STMT_SET_NOCOUNT) return "SET NOCOUNT";
  if (c == 0 || c >= CATEGORY_COUNT) return std::to_string(static_cast<int>(c));
  return ast::String(c);
}

}  // namespace

// Stamps the instruction with the batch line and position of the statement's token, so that what
// happens at run time can be traced back to the source.
quarn::Instr3ac Stmt_instr(const ast::Token& t, quarn::Instrcode_t code, std::initializer_list<quarn::Operand> args) {
  return quarn::New_instr3ac(t.Tok_batch_line.No, static_cast<uint32_t>(t.Tok_batch_line.Pos), code, args);
}

Statement_emitter Get_statement_emitter(ast::Tok_category_t c) {
  // Keeps the unchecked subscript below within the array; a category beyond it simply has no
  // emitter.
  if (c >= CATEGORY_COUNT) return nullptr;
  return table()[c];
}

// Goes through the list in source order and into nested lists, and stops at the first statement
// without an emitter. A null list, such as a missing ELSE, passes at once. It must run before
// emission, because the walk panics where this returns an error.
quarn::Err Check_statements_emittable(Tokener first) {
  for (Tokener t = first; t != nullptr; t = t->Next()) {
    ast::Tok_category_t c = t->Category();
    if (emits_nothing(c)) continue;
    if (Get_statement_emitter(c) == nullptr) {
      quarn::Err e = ast::Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED);
      e->More_info("(%s has no code generator yet)", category_name(c));
      // The position is that of the offending statement itself, even when it was found deep inside
      // an IF or WHILE.
      e->Batch_line_no = t->Tok_batch_line.No;
      e->Batch_line_pos = static_cast<uint32_t>(t->Tok_batch_line.Pos);
      return e;
    }
    quarn::Err e;
    if (c == ast::TOK_STMT_IF) {
      auto* s = static_cast<ast::Token_stmt_IF*>(t);
      // ELSE is looked at only when THEN gave no error, which keeps the error reported the first
      // one in the text.
      if (!(e = Check_statements_emittable(s->If_then))) e = Check_statements_emittable(s->If_else);
    } else if (c == ast::TOK_STMT_WHILE) {
      e = Check_statements_emittable(static_cast<ast::Token_stmt_WHILE*>(t)->While_body);
    }
    if (e) return e;
  }
  return nullptr;
}

void Instr_walk_all_AST(const ast::Dictionary_LABEL& labels, Tokener first, quarn::Basicblock* block) {
  (void)labels;
  // The block reached at the end of the batch is dropped below, as no statement follows that would
  // need it.
  ast::assert_(block != nullptr);
  (void)instr_walk_sequence_of_Token(block, first);
}

// Carries the current block from statement to statement. After an IF, for example, `current` is
// the block the IF returned, and the next PRINT goes there and not into the block where the IF
// began. An empty list returns `block` unchanged.
quarn::Basicblock* instr_walk_sequence_of_Token(quarn::Basicblock* block, Tokener first) {
  quarn::Basicblock* current = block;
  for (Tokener t = first; t != nullptr; t = t->Next()) {
    ast::Tok_category_t c = t->Category();
    if (emits_nothing(c)) continue;
    Statement_emitter fn = Get_statement_emitter(c);
    if (fn == nullptr) quarn::Panic("inst walk unknown tok category");
    // Wrapped anew for each statement, because the previous emitter may have moved on to another
    // block.
    BBlock b(*current);
    current = fn(b, t);
    // Null would leave the next statement without a block, so each emitter must return one even if
    // it is the block it was given.
    ast::assert_(current != nullptr);
  }
  return current;
}

}  // namespace emit
