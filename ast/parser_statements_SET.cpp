// SET of variables with the assignment operators, the three language
// settings, NOCOUNT and the four parser options.
#include "ast/statements.h"
#include "lang/lang.h"
#include "lex/static_tables.h"

namespace ast {

using quarn::Err;

namespace {

// A copy of a leaf node (a variable), unlinked.
Token_primary* copy_leaf(Parser& p, const Token_primary* src) {
  // The copy is shallow, so it suits nodes without children; operands of a larger node would end
  // up shared by both copies. It is needed where a variable is both the target and an operand,
  // since one node cannot hold two places in the tree.
  Token_primary* t = p.Arena.New<Token_primary>(*src);
  t->Tok_prev = t->Tok_next = nullptr;
  return t;
}

// SET DATEFIRST's argument: an integer literal or a variable.
Prim_result eat_datefirst_argument(Parser& p) {
  if (p.Cur_is(lex::LEX_LITERAL_NUMBER) && p.Current_lexeme.Lex_subtype == lex::LEX_SUB_INTEGRAL)
    return p.Eat_literal_number();
  if (p.Cur_is(lex::LEX_VARIABLE)) return p.Eat_variable();
  // A null node with a null error means that nothing was eaten, and language_setting then reports
  // its own message.
  return {nullptr, nullptr};
}

// SET DATEFORMAT's argument: a string literal, a variable, or a bare word
// taken as a string.
Prim_result eat_dateformat_argument(Parser& p) {
  if (p.Cur_is(lex::LEX_LITERAL_STRING)) return p.Eat_literal_string();
  if (p.Cur_is(lex::LEX_VARIABLE)) return p.Eat_variable();
  if (p.Cur_is(lex::LEX_IDENTPART)) {
    // The word and its position are read before the next lexeme is eaten, as both belong to the
    // current one. "SET DATEFORMAT dmy" thus gives the same kind of node as 'dmy' in quotes.
    Token_primary* s = p.Create_TOK_PRIM_LITERAL_STRING(p.Current_lexeme.Lex_word);
    s->Tok_batch_line = p.Current_line;
    return {s, p.Eat_next_lexeme()};
  }
  return {nullptr, nullptr};
}

// SET DATEFIRST and SET DATEFORMAT: the assignment
// _@current_language = make(_@current_language, argument), the function
// node at the argument's position.  `eat` reads the argument after the
// keyword; a token it does not take (null node, no error) is error `bad`.
std::pair<Token_stmt_ASSIGNMENT*, Err> language_setting(Parser& p, quarn::Message_id_t bad,
                                                        Token_primary* (Parser::*make)(Token_primary*, Token_primary*),
                                                        Prim_result (*eat)(Parser&)) {
  Token_primary* lvalue = p.Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE);
  auto* a = p.Arena.New<Token_stmt_ASSIGNMENT>();
  p.token_init(*a, TOK_STMT_ASSIGNMENT, p.Current_line);
  if (Err err = p.Eat_next_lexeme()) return {nullptr, err};
  // Taken after the keyword and before the argument is eaten, the one moment when the current
  // position is that of the argument.
  const lex::Coord_t at = p.Current_line;
  auto [arg, err] = eat(p);
  if (err) return {nullptr, err};
  if (arg == nullptr) {
    // Moves the error position to the lexeme that was not accepted.
    p.Info_line_update();
    return {nullptr, Syntax_error(bad)};
  }
  // The function receives the present language as its first operand, so the setting builds on that
  // value instead of replacing it, unlike SET LANGUAGE.
  Token_primary* f = (p.*make)(copy_leaf(p, lvalue), arg);
  f->Tok_batch_line = at;
  a->Set_lvalue = lvalue;
  a->Set_rvalue = f;
  return {a, nullptr};
}

}  // namespace

std::pair<Token_stmt_ASSIGNMENT*, Err> Parser::get_statement_SET() {
  assert_(Cur_is(lex::LEX_VARIABLE));
  auto [var, err] = Eat_variable();
  if (err) return {nullptr, err};
  return Eat_ASSIGNMENT_operator_and_expression(var);
}

// Identifies the operator without eating it; the caller does that, after using its position. A
// null lexeme means plain "=", and otherwise the pair describes the binary operator to apply, so
// "+=" yields PLUS. Other lexemes, operators or not, share the error at the end.
std::tuple<Prim_subtype_t, const lex::Lexeme*, Err> Parser::Eat_compound_assignment_operator() {
  if (Cur_is(lex::LEX_OPERATOR)) {
    const lex::Lex_subtype_t s = Current_lexeme.Lex_subtype;
    struct Row {
      const lex::Lexeme* assign;
      Prim_subtype_t subtype;
      const lex::Lexeme* op;
    };
    const Row rows[] = {
        {&lex::LEXEME_OPERATOR_COMP_EQUAL, TOK_PRIM_OPERATOR_COMP_EQUAL, nullptr},
        {&lex::LEXEME_OPERATOR_ASSIGN_PLUS, TOK_PRIM_OPERATOR_PLUS, &lex::LEXEME_OPERATOR_PLUS},
        {&lex::LEXEME_OPERATOR_ASSIGN_MINUS, TOK_PRIM_OPERATOR_MINUS, &lex::LEXEME_OPERATOR_MINUS},
        {&lex::LEXEME_OPERATOR_ASSIGN_MULT, TOK_PRIM_OPERATOR_MULT, &lex::LEXEME_OPERATOR_MULT},
        {&lex::LEXEME_OPERATOR_ASSIGN_DIV, TOK_PRIM_OPERATOR_DIV, &lex::LEXEME_OPERATOR_DIV},
        {&lex::LEXEME_OPERATOR_ASSIGN_MOD, TOK_PRIM_OPERATOR_MOD, &lex::LEXEME_OPERATOR_MOD},
        {&lex::LEXEME_OPERATOR_ASSIGN_BIT_AND, TOK_PRIM_OPERATOR_BIT_AND, &lex::LEXEME_OPERATOR_BIT_AND},
        {&lex::LEXEME_OPERATOR_ASSIGN_BIT_OR, TOK_PRIM_OPERATOR_BIT_OR, &lex::LEXEME_OPERATOR_BIT_OR},
        {&lex::LEXEME_OPERATOR_ASSIGN_BIT_XOR, TOK_PRIM_OPERATOR_BIT_XOR, &lex::LEXEME_OPERATOR_BIT_XOR},
    };
    for (const Row& r : rows) {
      if (r.assign->Lex_subtype == s) return {r.subtype, r.op, nullptr};
    }
  }
  Info_line_update();
  return {static_cast<Prim_subtype_t>(0), nullptr,
          Syntax_error(quarn::ERROR_INVALID_SYNTAX_BAD_ASSIGNMENT_OPERATOR)};
}

// A compound assignment is rewritten as a plain one, with the whole expression as the right
// operand. With @a at 4, "SET @a *= 2 + 3" becomes @a = @a * (2 + 3) and gives 20, not the 11 that
// 4 * 2 + 3 would give.
std::pair<Token_stmt_ASSIGNMENT*, Err> Parser::Eat_ASSIGNMENT_operator_and_expression(Token_primary* lvalue) {
  auto [subtype, op_lexeme, err] = Eat_compound_assignment_operator();
  if (err) return {nullptr, err};
  auto* a = Arena.New<Token_stmt_ASSIGNMENT>();
  // Current_line still points at the operator here, and the binary node below takes over this
  // position.
  token_init(*a, TOK_STMT_ASSIGNMENT, Current_line);
  if (Err e = Eat_next_lexeme()) return {nullptr, e};
  auto [value, e] = Eat_expression();
  if (e) return {nullptr, e};
  if (op_lexeme != nullptr) {
    Token_primary* op = New_token_primary(TOK_PRIM_OPERATOR, subtype, *op_lexeme);
    // The node is put together by hand, outside the expression parser, so its cardinality and
    // status have to be filled in here.
    op->Prim_cardinality = CARD_BINARY;
    op->Prim_status = STATUS_COMPLETE;
    op->Tok_batch_line = a->Tok_batch_line;
    op->Prim_left = copy_leaf(*this, lvalue);
    op->Prim_right = value;
    value = op;
  }
  a->Set_lvalue = lvalue;
  a->Set_rvalue = value;
  return {a, nullptr};
}

std::pair<Token_stmt_ASSIGNMENT*, Err> Parser::get_statement_SET_FULL_SYSLANGUAGE() {
  Token_primary* lvalue = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE);
  auto* a = Arena.New<Token_stmt_ASSIGNMENT>();
  token_init(*a, TOK_STMT_ASSIGNMENT, Current_line);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  Token_primary* value;
  if (Cur_is(lex::LEX_LITERAL_STRING) || Cur_is(lex::LEX_IDENTPART)) {
    // Set before the call so that an unknown language is reported at its name.
    Info_line_update();
    // A name written in the batch, quoted or bare, is normalised during parsing and the node holds
    // the normalised form. A variable's value is not known yet, so the branch below passes it on
    // as it is.
    auto [name, err] = lang::Normalize_language(Current_lexeme.Lex_word);
    if (err) return {nullptr, err};
    value = Create_TOK_PRIM_LITERAL_STRING(name);
    value->Tok_batch_line = Current_line;
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
  } else if (Cur_is(lex::LEX_VARIABLE)) {
    auto [v, err] = Eat_variable();
    if (err) return {nullptr, err};
    value = v;
  } else {
    Info_line_update();
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SET_LANGUAGE)};
  }
  a->Set_lvalue = lvalue;
  a->Set_rvalue = value;
  return {a, nullptr};
}

std::pair<Token_stmt_ASSIGNMENT*, Err> Parser::get_statement_SET_FIRSTDAYOFWEEK_SYSLANGUAGE() {
  return language_setting(*this, quarn::ERROR_INVALID_SYNTAX_SET_DATEFIRST,
                          &Parser::Create_TOK_PRIM_SYSFUNC_FIRSTDAYOFWEEK_SYSLANGUAGE, eat_datefirst_argument);
}

std::pair<Token_stmt_ASSIGNMENT*, Err> Parser::get_statement_SET_DMY_SYSLANGUAGE() {
  return language_setting(*this, quarn::ERROR_INVALID_SYNTAX_SET_DATEFORMAT,
                          &Parser::Create_TOK_PRIM_SYSFUNC_DMY_SYSLANGUAGE, eat_dateformat_argument);
}

std::pair<Token_stmt_SET_NOCOUNT*, Err> Parser::get_statement_SET_NOCOUNT() {
  auto* t = Arena.New<Token_stmt_SET_NOCOUNT>();
  token_init(*t, TOK_STMT_SET_NOCOUNT, Current_line);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [on, err] = Eat_keyword_ON_OFF();
  if (err) return {nullptr, err};
  // The value is stored in the node and the parser's own state stays as it was, in contrast to the
  // options below.
  t->Sc_nocount = on;
  return {t, nullptr};
}

// The option takes effect on the parser during parsing, and the node returned records neither the
// option nor its value. The word must be one of the four lower-case spellings tested below.
std::pair<Token_stmt_SET_LEXER_OR_PARSER_OPTION*, Err> Parser::get_statement_SET_LEXER_OR_PARSER_OPTION(
    std::string_view word) {
  auto* t = Arena.New<Token_stmt_SET_LEXER_OR_PARSER_OPTION>();
  token_init(*t, TOK_STMT_SET_LEXER_OR_PARSER_OPTION, Current_line);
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
  // The word is compared before this step because it is a view, which may refer to the lexeme that
  // is about to be replaced.
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [on, err] = Eat_keyword_ON_OFF();
  if (err) return {nullptr, err};
  if (bit == OPTION_QUOTED_IDENTIFIER) Set_option_quoted_identifier(on);
  // Changes the one bit and keeps the rest: if Options were binary 0101 and the bit 0100, ON would
  // leave 0101 and OFF would give 0001.
  Options = on ? (Options | bit) : (Options & ~bit);
  return {t, nullptr};
}

}  // namespace ast
