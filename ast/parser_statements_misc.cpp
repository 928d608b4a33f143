// USE, THROW, PRINT, the transaction statements, the assertions, SLEEP,
// SHUTDOWN and the refused statements.
#include "ast/statements.h"
#include "lex/static_tables.h"

namespace ast {

using quarn::Err;

namespace {

// The limit itself is allowed: 600 passes and 600.5 is refused. The error message shows it cast to
// int, so a fraction in the limit would not appear there.
inline constexpr double MAX_SLEEP_SECONDS = 600;

// Stamps the node with Current_line, so it has to be called before the statement's first lexeme is
// passed.
template <class T>
T* new_stmt(Parser& p, Tok_category_t c) {
  T* t = p.Arena.New<T>();
  p.token_init(*t, c, p.Current_line);
  return t;
}

}  // namespace

// The default database changes when the statement is parsed, not when it runs, so a USE inside an
// IF branch also governs the text after the IF.
std::pair<Token_stmt_USE*, Err> Parser::get_statement_USE() {
  auto* t = new_stmt<Token_stmt_USE>(*this, TOK_STMT_USE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Use_database_name = name;
  // Every later statement of the batch is parsed against it.
  parser_current_default_database = name;
  return {t, nullptr};
}

std::pair<Token_stmt_THROW*, Err> Parser::get_statement_THROW() {
  auto* t = new_stmt<Token_stmt_THROW>(*this, TOK_STMT_THROW);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Token_primary* parts[3] = {};
  // All three parts are required, and a comma is eaten only before the second and the third. THROW
  // 50001, 'text', 1 gives the number 50001, the message 'text' and the state 1.
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      if (Err err = Eat_punctuation(lex::LEX_COMMA)) return {nullptr, err};
    }
    auto [e, err] = Eat_expression();
    if (err) return {nullptr, err};
    parts[i] = e;
  }
  t->Th_error_number = parts[0];
  t->Th_message = parts[1];
  t->Th_state = parts[2];
  // The syntax has no place for a severity, so the node gets a literal made here.
  t->Th_severity = Create_TOK_PRIM_LITERAL_NUMBER_INTEGRAL(16);
  return {t, nullptr};
}

std::pair<Token_stmt_PRINT*, Err> Parser::get_statement_PRINT() {
  auto* t = new_stmt<Token_stmt_PRINT>(*this, TOK_STMT_PRINT);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [list, err] = Eat_list_of_function_arguments();
  if (err) return {nullptr, err};
  t->Pr_listexpr = std::move(list);
  return {t, nullptr};
}

// The dispatcher has already passed BEGIN, so this starts on TRAN or TRANSACTION and one advance
// ends the statement. The node's line is therefore that of the second word.
std::pair<Token_stmt_BEGIN_TRANSACTION*, Err> Parser::get_statement_BEGIN_TRANSACTION() {
  auto* t = new_stmt<Token_stmt_BEGIN_TRANSACTION>(*this, TOK_STMT_BEGIN_TRANSACTION);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  return {t, nullptr};
}

namespace {

// Entered on COMMIT or ROLLBACK. The second word may be left out, and no name is taken after it:
// in COMMIT TRAN x, the x is left for the next statement.
Err eat_optional_tran(Parser& p) {
  if (Err err = p.Eat_next_lexeme()) return err;
  if (p.Cur_is_keyword(lex::LEXEME_KEYWORD_TRAN.Lex_subtype) ||
      p.Cur_is_keyword(lex::LEXEME_KEYWORD_TRANSACTION.Lex_subtype)) {
    return p.Eat_next_lexeme();
  }
  return nullptr;
}

// "( expression [, suffix] )" of the assertions.
Err eat_assertion(Parser& p, Token_primary** expr, Token_primary** suffix) {
  // A null suffix selects the form with one argument, in which a comma fails because the closing
  // parenthesis is expected. The results are stored as soon as they are read, so they may be set
  // even when an error is returned; the callers then drop the node.
  if (Err err = p.Eat_next_lexeme()) return err;
  if (Err err = p.Eat_punctuation(lex::LEX_LPAREN)) return err;
  auto [e, err] = p.Eat_expression();
  if (err) return err;
  *expr = e;
  if (suffix != nullptr) {
    if (Err e2 = p.Eat_punctuation(lex::LEX_COMMA)) return e2;
    auto [s, e3] = p.Eat_expression();
    if (e3) return e3;
    *suffix = s;
  }
  return p.Eat_punctuation(lex::LEX_RPAREN);
}

}  // namespace

std::pair<Token_stmt_COMMIT_TRANSACTION*, Err> Parser::get_statement_COMMIT_TRANSACTION() {
  auto* t = new_stmt<Token_stmt_COMMIT_TRANSACTION>(*this, TOK_STMT_COMMIT_TRANSACTION);
  if (Err err = eat_optional_tran(*this)) return {nullptr, err};
  return {t, nullptr};
}

std::pair<Token_stmt_ROLLBACK_TRANSACTION*, Err> Parser::get_statement_ROLLBACK_TRANSACTION() {
  auto* t = new_stmt<Token_stmt_ROLLBACK_TRANSACTION>(*this, TOK_STMT_ROLLBACK_TRANSACTION);
  if (Err err = eat_optional_tran(*this)) return {nullptr, err};
  return {t, nullptr};
}

std::pair<Token_stmt_ASSERT_*, Err> Parser::get_statement_ASSERT_() {
  auto* t = new_stmt<Token_stmt_ASSERT_>(*this, TOK_STMT_ASSERT_);
  if (Err err = eat_assertion(*this, &t->As_expr, nullptr)) return {nullptr, err};
  return {t, nullptr};
}

std::pair<Token_stmt_ASSERT_NULL_*, Err> Parser::get_statement_ASSERT_NULL_() {
  auto* t = new_stmt<Token_stmt_ASSERT_NULL_>(*this, TOK_STMT_ASSERT_NULL_);
  if (Err err = eat_assertion(*this, &t->As_expr, nullptr)) return {nullptr, err};
  return {t, nullptr};
}

std::pair<Token_stmt_ASSERT_ERROR_*, Err> Parser::get_statement_ASSERT_ERROR_() {
  auto* t = new_stmt<Token_stmt_ASSERT_ERROR_>(*this, TOK_STMT_ASSERT_ERROR_);
  if (Err err = eat_assertion(*this, &t->As_expr, &t->As_error_suffix)) return {nullptr, err};
  return {t, nullptr};
}

std::pair<Token_stmt_SLEEP*, Err> Parser::get_statement_SLEEP() {
  auto* t = new_stmt<Token_stmt_SLEEP>(*this, TOK_STMT_SLEEP);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [seconds, err] = Eat_literal_positive_float64();
  if (err) return {nullptr, err};
  // Written as a negation so that a NaN, which fails every comparison, is refused too.
  if (!(seconds <= MAX_SLEEP_SECONDS)) {
    // The literal has been passed by now. The position is put back before the error leaves, since
    // Parse_all_AST copies Info_line into it.
    Info_line_put_old();
    return {nullptr, Syntax_error(quarn::ERROR_SLEEP_TOO_LONG, static_cast<int>(MAX_SLEEP_SECONDS))};
  }
  t->Sl_duration = seconds;
  return {t, nullptr};
}

std::pair<Token_stmt_SHUTDOWN*, Err> Parser::get_statement_SHUTDOWN() {
  auto* t = new_stmt<Token_stmt_SHUTDOWN>(*this, TOK_STMT_SHUTDOWN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (Cur_is_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype)) {
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
    // Once WITH is read, NOWAIT must follow; WITH alone is an error.
    if (Err err = Eat_auxword("nowait")) return {nullptr, err};
    t->Sd_nowait = true;
  }
  return {t, nullptr};
}

// Passes no lexeme and only makes the error. The dispatcher uses it for statements it recognises
// but refuses, such as CHECKPOINT and UPDATE STATISTICS.
Err Parser::get_statement_not_implemented() {
  return Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED);
}

}  // namespace ast
