// BACKUP DATABASE, RESTORE DATABASE and DUMP, and the file-name rule the
// file statements share.
//
// The parser checks only that a file name is not empty; paths and access
// are the executors' business.  BACKUP and RESTORE lock their database
// exclusively.  DUMP DATABASE lists the database's tables while the batch
// is parsed and locks each for reading, so the whole script is taken under
// those locks; a table in the making is locked without a right, so the
// dump waits for its batch and, once the batch has ended (the session
// parses it again then), takes the table whole or not at all.  DUMP
// PARAMETERS and LOGINS lock nothing.
#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"

namespace ast {

using quarn::Err;

namespace {

bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// One code point of UTF-8 text at i (advanced), or -1 when malformed.
int32_t next_rune(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    i++;
    return -1;
  }
  int32_t r = n == 1 ? b : b & (0x7f >> n);
  for (int k = 1; k < n; k++) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += n;
  return r;
}

// The Unicode White_Space property.
bool is_white_space(int32_t r) {
  return (r >= 0x09 && r <= 0x0d) || r == 0x20 || r == 0x85 || r == 0xa0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200a) || r == 0x2028 || r == 0x2029 || r == 0x202f || r == 0x205f || r == 0x3000;
}

std::pair<std::string, Err> eat_file_name(Parser& p) {
  auto [text, err] = p.Eat_literal_stringval();
  if (err) return {{}, err};
  std::string name = Trim_file_name(text);
  if (name.empty()) return {{}, Syntax_error(quarn::ERROR_EMPTY_FILENAME)};
  return {std::move(name), nullptr};
}

void register_db(Parser& p, const std::string& db, lk::Lock_t lock, quarn::Permission_t perm) {
  if (p.Registration != nullptr) p.Registration->Register_db(db, lock, perm);
}

// DATABASE name: the name.
std::pair<std::string, Err> eat_database_name(Parser& p) {
  if (Err err = p.Eat_keyword(lex::LEXEME_KEYWORD_DATABASE.Lex_subtype)) return {{}, err};
  return p.Eat_identpart();
}

}  // namespace

std::string Trim_file_name(std::string_view text) {
  size_t b = 0;
  while (b < text.size()) {
    size_t i = b;
    if (!is_white_space(next_rune(text, i))) break;
    b = i;
  }
  size_t e = b;  // one past the last character that is not white space
  for (size_t i = b; i < text.size();) {
    if (!is_white_space(next_rune(text, i))) e = i;
  }
  return std::string(text.substr(b, e - b));
}

std::pair<Token_stmt_BACKUP*, Err> Parser::get_statement_BACKUP() {
  if (Err err = Check_compatibility(COMPAT_BACKUP)) return {nullptr, err};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_BACKUP>();
  token_init(*t, TOK_STMT_BACKUP);
  t->Bk_server_default_collation = Server_default_collation;
  auto [db, err] = eat_database_name(*this);
  if (err) return {nullptr, err};
  t->Bk_database_name = std::move(db);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_TO.Lex_subtype)) return {nullptr, e};
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_DISK.Lex_subtype)) return {nullptr, e};
  if (Err e = Eat_equal_symbol()) return {nullptr, e};
  auto [file, ferr] = eat_file_name(*this);
  if (ferr) return {nullptr, ferr};
  t->Bk_filename = std::move(file);
  register_db(*this, t->Bk_database_name, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_DATABASE);
  return {t, nullptr};
}

std::pair<Token_stmt_RESTORE*, Err> Parser::get_statement_RESTORE() {
  if (Err err = Check_compatibility(COMPAT_RESTORE)) return {nullptr, err};
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_RESTORE>();
  token_init(*t, TOK_STMT_RESTORE);
  auto [db, err] = eat_database_name(*this);
  if (err) return {nullptr, err};
  t->Rt_database_name = std::move(db);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_FROM.Lex_subtype)) return {nullptr, e};
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_DISK.Lex_subtype)) return {nullptr, e};
  if (Err e = Eat_equal_symbol()) return {nullptr, e};
  auto [file, ferr] = eat_file_name(*this);
  if (ferr) return {nullptr, ferr};
  t->Rt_filename = std::move(file);
  if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
    do {
      if (Err e = Eat_next_lexeme()) return {nullptr, e};  // WITH or ","
      auto [option, oerr] = Eat_identpart();
      if (oerr) return {nullptr, oerr};
      if (option == "no_user") {
        t->Rt_option_no_user = true;
      } else if (option == "replace") {
        t->Rt_option_replace = true;
      } else if (option == "verbose") {
        t->Rt_option_verbose = true;
      } else {
        return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, option)};
      }
    } while (Cur_is(lex::LEX_COMMA));
  }
  register_db(*this, t->Rt_database_name, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_DATABASE);
  return {t, nullptr};
}

std::pair<Token_stmt_DUMP*, Err> Parser::get_statement_DUMP() {
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_DUMP>();
  token_init(*t, TOK_STMT_DUMP);
  t->Dp_server_default_collation = Server_default_collation;
  if (Cur_is(lex::LEX_IDENTPART) && Current_lexeme.Lex_word == "parameters") {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    t->Dp_instruction_code = DUMP_CODE_PARAMETERS;
  } else if (Cur_is(lex::LEX_IDENTPART) && Current_lexeme.Lex_word == "logins") {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    t->Dp_instruction_code = DUMP_CODE_LOGINS;
  } else if (kw(*this, lex::LEXEME_KEYWORD_DATABASE)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    auto [db, err] = Eat_identpart();
    if (err) return {nullptr, err};
    if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
      do {
        if (Err e = Eat_next_lexeme()) return {nullptr, e};  // WITH or ","
        if (!Cur_is(lex::LEX_IDENTPART) || Current_lexeme.Lex_word != "ddl_only") {
          return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, Current_lexeme.Lex_word)};
        }
        if (Err e = Eat_next_lexeme()) return {nullptr, e};
        t->Dp_option_DDL_ONLY = true;
      } while (Cur_is(lex::LEX_COMMA));
    }
    t->Dp_instruction_code = DUMP_CODE_DATABASE;
    t->Dp_database_name = std::move(db);
    if (!t->Dp_option_DDL_ONLY) return {nullptr, Syntax_error(quarn::ERROR_DUMP_DATABASE_DDL_ONLY_MANDATORY)};
  } else {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_DUMP_TYPE_UNKNOWN)};
  }
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_TO.Lex_subtype)) return {nullptr, e};
  auto [file, ferr] = eat_file_name(*this);
  if (ferr) return {nullptr, ferr};
  t->Dp_filename = std::move(file);

  if (t->Dp_instruction_code == DUMP_CODE_DATABASE) {
    auto [tables, err] = dict::MASTER.Retrieve_list_of_table_names(t->Dp_database_name);
    if (err) return {nullptr, err};
    if (Registration != nullptr) {
      for (const quarn::Object_qname_t& q : tables) {
        Registration->Register_object_qname(q, lk::LOCK_SHARED, quarn::PERM_SELECT);
      }
    }
    quarn::Show_params sp;
    sp.Sh_database_name = t->Dp_database_name;
    Register_tables_in_making(*this, sp);
  }
  return {t, nullptr};
}

}  // namespace ast
