// SHOW: the five fixed listings (COLLATIONS, LANGUAGES, LOCKS, WORKERS,
// INFO) and the general form over tables, databases, logins, server
// parameters, users and roles.
//
// The listings are made when the statement runs.  A SHOW of tables, and
// one of users or roles with their permissions, registers the tables in
// the making that it would list (shared, no right), so it waits for their
// batches and then lists what they left; no other SHOW registers a lock.
// A TEMPLATE text is compiled here, so a template that does not compile
// fails the batch before any of it runs.
#include <initializer_list>

#include "ast/statements_admin.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"
#include "quarn/text_template.h"

namespace ast {

using quarn::Err;

namespace {

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

bool word_in(const Parser& p, std::initializer_list<std::string_view> words) {
  if (!p.Cur_is(lex::LEX_IDENTPART)) return false;
  for (std::string_view w : words) {
    if (p.Current_lexeme.Lex_word == w) return true;
  }
  return false;
}

// A fixed form: its word passed, the node made at the lexeme after it.
template <class T>
std::pair<T*, Err> fixed_form(Parser& p, Tok_category_t c) {
  if (Err err = p.Eat_next_lexeme()) return {nullptr, err};
  T* t = p.Arena.New<T>();
  p.token_init(*t, c);
  return {t, nullptr};
}

}  // namespace

void Register_tables_in_making(Parser& p, const quarn::Show_params& sp) {
  if (p.Registration == nullptr) return;
  for (const quarn::Object_qname_t& q : dict::MASTER.Retrieve_tables_in_making(sp))
    p.Registration->Register_object_qname(q, lk::LOCK_SHARED, quarn::PERM_NONE);
}

std::pair<Token_stmt_SHOW_COLLATIONS*, Err> Parser::get_statement_SHOW_COLLATIONS() {
  return fixed_form<Token_stmt_SHOW_COLLATIONS>(*this, TOK_STMT_SHOW_COLLATIONS);
}

std::pair<Token_stmt_SHOW_LANGUAGES*, Err> Parser::get_statement_SHOW_LANGUAGES() {
  return fixed_form<Token_stmt_SHOW_LANGUAGES>(*this, TOK_STMT_SHOW_LANGUAGES);
}

std::pair<Token_stmt_SHOW_LOCKS*, Err> Parser::get_statement_SHOW_LOCKS() {
  return fixed_form<Token_stmt_SHOW_LOCKS>(*this, TOK_STMT_SHOW_LOCKS);
}

std::pair<Token_stmt_SHOW_WORKERS*, Err> Parser::get_statement_SHOW_WORKERS() {
  return fixed_form<Token_stmt_SHOW_WORKERS>(*this, TOK_STMT_SHOW_WORKERS);
}

std::pair<Token_stmt_SHOW_INFO*, Err> Parser::get_statement_SHOW_INFO() {
  auto [t, err] = fixed_form<Token_stmt_SHOW_INFO>(*this, TOK_STMT_SHOW_INFO);
  if (err) return {nullptr, err};
  t->Shinf_servername = Servername;
  t->Shinf_server_default_collation = Server_default_collation;
  t->Shinf_login = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_SYSTEM_USER_NAME);
  t->Shinf_current_user = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_USER_NAME);
  t->Shinf_current_database = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_DB_NAME);
  t->Shinf_current_schema = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME);
  t->Shinf_current_language = Create_TOK_PRIM_VARIABLE(lex::LEXEME_SYSVAR_CURRENT_LANGUAGE);
  return {t, nullptr};
}

std::pair<std::string, Err> Parser::eat_LIKE_pattern() {
  if (Cur_is_operator(lex::LEXEME_OPERATOR_LIKE.Lex_subtype)) {
    if (Err err = Eat_next_lexeme()) return {{}, err};
  }
  return Eat_literal_stringval_lowercase();
}

std::pair<Token_stmt_SHOW*, Err> Parser::get_statement_SHOW() {
  auto* t = Arena.New<Token_stmt_SHOW>();
  token_init(*t, TOK_STMT_SHOW);
  t->Sh_output_type = quarn::SH_OUTPUT_NORMAL;

  // Modifiers, in any order.
  for (;;) {
    if (word_in(*this, {"normal"})) {
      t->Sh_output_type = quarn::SH_OUTPUT_NORMAL;
    } else if (word_in(*this, {"id"})) {
      t->Sh_output_type = quarn::SH_OUTPUT_ID;
    } else if (word_in(*this, {"sql"})) {
      t->Sh_output_type = quarn::SH_OUTPUT_SQL;
    } else if (word_in(*this, {"template"})) {
      if (Err err = Eat_next_lexeme()) return {nullptr, err};
      if (Err err = Eat_equal_symbol()) return {nullptr, err};
      auto [text, err] = Eat_literal_stringval();
      if (err) return {nullptr, err};
      auto [tmpl, message] = quarn::Compile_text_template("template", text);
      if (tmpl == nullptr) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SHOW_BAD_TEMPLATE, message)};
      t->Sh_output_type = quarn::SH_OUTPUT_TEMPLATE;
      t->Sh_template = std::move(tmpl);
      continue;  // the literal is already passed
    } else if (Cur_is_operator(lex::LEXEME_OPERATOR_ALL.Lex_subtype)) {
      t->Sh_option_ALL = true;
    } else if (word_in(*this, {"perm", "perms", "permission", "permissions"})) {
      t->Sh_option_PERM = true;
    } else {
      break;
    }
    if (Err err = Eat_next_lexeme()) return {nullptr, err};
  }
  if (t->Sh_output_type == quarn::SH_OUTPUT_SQL && t->Sh_option_ALL) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SHOW_ALL_NOT_ALLOWED)};
  }

  // The object kind.
  if (word_in(*this, {"p", "param", "params", "parameter", "parameters"})) {
    t->Sh_instruction_code = SHOW_CODE_PARAMETER;
  } else if (word_in(*this, {"l", "login", "logins"})) {
    t->Sh_instruction_code = SHOW_CODE_LOGIN;
  } else if (kw(*this, lex::LEXEME_KEYWORD_DATABASE) || word_in(*this, {"d", "db", "dbs", "databases"})) {
    t->Sh_instruction_code = SHOW_CODE_DATABASE;
  } else if (kw(*this, lex::LEXEME_KEYWORD_USER) || word_in(*this, {"u", "users"})) {
    t->Sh_instruction_code = SHOW_CODE_USER;
  } else if (kw(*this, lex::LEXEME_KEYWORD_ROLE) || word_in(*this, {"r", "roles"})) {
    t->Sh_instruction_code = SHOW_CODE_ROLE;
  } else if (kw(*this, lex::LEXEME_KEYWORD_TABLE) || word_in(*this, {"t", "tbl", "tbls", "tables"})) {
    t->Sh_instruction_code = SHOW_CODE_TABLE;
  } else {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_SHOW_TYPE_UNKNOWN)};
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, err};

  // A name, or a pattern, or neither.
  std::string db, schema, name;
  bool named = false;
  auto pattern = [&]() -> Err {
    if (!Cur_is_operator(lex::LEXEME_OPERATOR_LIKE.Lex_subtype) && !Cur_is(lex::LEX_LITERAL_STRING)) return nullptr;
    auto [p, err] = eat_LIKE_pattern();
    if (err) return err;
    t->Sh_LIKE = true;
    t->Sh_LIKE_pattern = std::move(p);
    return nullptr;
  };
  if (t->Sh_instruction_code == SHOW_CODE_TABLE) {
    if (Cur_is(lex::LEX_IDENTPART) || Cur_is(lex::LEX_DOT)) {
      auto [d, s, o, original, err] = Eat_object_qname_parts();
      if (err) return {nullptr, err};
      db = std::move(d), schema = std::move(s), name = std::move(o);
      named = true;
      if (Cur_is_operator(lex::LEXEME_OPERATOR_MINUS.Lex_subtype)) {
        if (Err e = Eat_next_lexeme()) return {nullptr, e};
        t->Sh_flag_unique = true;
      }
    } else if (Err err = pattern()) {
      return {nullptr, err};
    }
  } else if (Cur_is(lex::LEX_IDENTPART)) {
    auto [n, err] = Eat_identpart();
    if (err) return {nullptr, err};
    name = std::move(n);
    named = true;
  } else if (Err err = pattern()) {
    return {nullptr, err};
  }

  // The name fields, by kind.
  switch (t->Sh_instruction_code) {
    case SHOW_CODE_TABLE:
      t->Sh_database_name = db.empty() && !t->Sh_option_ALL ? parser_current_default_database : db;
      t->Sh_schema_name = schema.empty() && !t->Sh_option_ALL ? parser_current_default_schema : schema;
      t->Sh_object_name = name;
      break;
    case SHOW_CODE_DATABASE: t->Sh_database_name = name; break;
    case SHOW_CODE_LOGIN:
    case SHOW_CODE_PARAMETER: t->Sh_object_name = name; break;
    default:  // USER, ROLE
      t->Sh_database_name = t->Sh_option_ALL ? "" : parser_current_default_database;
      t->Sh_object_name = name;
      break;
  }
  t->Sh_server_default_collation = Server_default_collation;

  // A plain SHOW TABLE with a name asks for the table's creation script.
  if (t->Sh_instruction_code == SHOW_CODE_TABLE && named && !t->Sh_option_ALL && !t->Sh_option_PERM &&
      !t->Sh_LIKE && t->Sh_output_type == quarn::SH_OUTPUT_NORMAL) {
    t->Sh_output_type = quarn::SH_OUTPUT_SQL;
  }

  // The tables it would list, or whose permissions it would.
  quarn::Show_params tables;
  tables.Sh_database_name = t->Sh_database_name;
  tables.Sh_server_default_collation = t->Sh_server_default_collation;
  if (t->Sh_instruction_code == SHOW_CODE_TABLE) {
    tables.Sh_object_name = t->Sh_object_name;
    tables.Sh_flag_unique = t->Sh_flag_unique;
    tables.Sh_LIKE = t->Sh_LIKE;
    tables.Sh_LIKE_pattern = t->Sh_LIKE_pattern;
    Register_tables_in_making(*this, tables);
  } else if ((t->Sh_instruction_code == SHOW_CODE_USER || t->Sh_instruction_code == SHOW_CODE_ROLE) &&
             t->Sh_option_PERM) {
    Register_tables_in_making(*this, tables);
  }
  return {t, nullptr};
}

}  // namespace ast
