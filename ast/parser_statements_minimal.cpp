// The batch loop with the few statements the expression layer needs to be
// driven end to end (PRINT and the SET options).  The statement parser
// proper replaces this file with the whole dialect.
#include "ast/parser_base.h"
#include "lex/static_tables.h"

namespace ast {

using quarn::Err;

// Entered with the current lexeme on the option word, and word holding the same text. The caller
// has already checked that it is one of the four names, so the last branch asserts and does not
// report an error.
std::pair<Token_stmt_SET_LEXER_OR_PARSER_OPTION*, Err> Parser::get_statement_SET_LEXER_OR_PARSER_OPTION(
    std::string_view word) {
  auto* t = Arena.New<Token_stmt_SET_LEXER_OR_PARSER_OPTION>();
  token_init(*t, TOK_STMT_SET_LEXER_OR_PARSER_OPTION);
  Options_t bit;
  if (word == "noexec") {
    bit = OPTION_NOEXEC;
  } else if (word == "parseonly") {
    bit = OPTION_PARSEONLY;
  } else if (word == "ansi_null_dflt_on") {
    bit = OPTION_ANSI_NULL_DFLT_ON;
  } else {
    assert_(word == "quoted_identifier");
    bit = OPTION_QUOTED_IDENTIFIER;
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [on, err] = Eat_keyword_ON_OFF();
  if (err) return {nullptr, err};
  if (bit == OPTION_QUOTED_IDENTIFIER) Set_option_quoted_identifier(on);
  // The change is made to the parser while it reads the batch, and the node is given neither the
  // option nor its value. ON sets the one bit and OFF clears it, leaving the other options as they
  // were.
  Options = on ? (Options | bit) : (Options & ~bit);
  return {t, nullptr};
}

Err Parser::Parse_all_AST() {
  // A local head lets the first statement be chained like the others; last is the tail of the
  // chain.
  Token head;
  Token* last = &head;
  Err err;
  while (!err && !Cur_is(lex::LEX_END_OF_BATCH)) {
    if (Cur_is(lex::LEX_SEMICOLON)) {
      err = Eat_next_lexeme();
      continue;
    }
    Token* stmt = nullptr;
    if (Cur_is_keyword(lex::LEXEME_KEYWORD_PRINT.Lex_subtype)) {
      auto* p = Arena.New<Token_stmt_PRINT>();
      token_init(*p, TOK_STMT_PRINT);
      if ((err = Eat_next_lexeme())) break;
      auto [list, e] = Eat_list_of_function_arguments();
      if ((err = e)) break;
      p->Pr_listexpr = std::move(list);
      stmt = p;
    } else if (Cur_is_keyword(lex::LEXEME_KEYWORD_SET.Lex_subtype)) {
      if ((err = Eat_next_lexeme())) break;
      // A reference into the current lexeme, which the next advance may change; hence the copy
      // made for the call below.
      const std::string& w = Current_lexeme.Lex_word;
      if (!Cur_is(lex::LEX_IDENTPART) ||
          (w != "noexec" && w != "parseonly" && w != "ansi_null_dflt_on" && w != "quoted_identifier")) {
        err = Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED);
        break;
      }
      auto [s, e] = get_statement_SET_LEXER_OR_PARSER_OPTION(std::string(w));
      if ((err = e)) break;
      stmt = s;
    } else {
      err = Syntax_error(quarn::ERROR_INVALID_SYNTAX_STATEMENT_NOT_IMPLEMENTED);
      break;
    }
    token_chain(last, stmt);
    last = stmt;
  }
  if (err) {
    // Errors get their batch position here, from wherever Info_line then stands.
    err->Batch_line_no = Info_line.No;
    err->Batch_line_pos = static_cast<uint32_t>(Info_line.Pos);
    return err;
  }
  Batch_ast_anchor = head.Next();
  // The head dies with this call, so the first statement must not stay linked to it.
  if (Batch_ast_anchor != nullptr) token_unchain(&head);
  assert_(Xtable_object_stack.Count() == 0 && while_stack.count() == 0 &&
          xtable_outer_object_stack.Count() == 1);
  return nullptr;
}

}  // namespace ast
