// Administration statements: ALTER SERVER PARAMETER; CREATE, ALTER and
// DROP of logins, users and roles; GRANT, DENY and REVOKE; CREATE, ALTER
// and DROP DATABASE and ALTER AUTHORIZATION.
//
// The parser only checks syntax and the forms and ranges it can check
// alone; every check against catalogue rows and rights is made when the
// statement runs.  It registers: user and role statements the current
// database (shared, MODIFY_PRINCIPAL), permissions the table and its
// database (shared, MODIFY_PERMISSIONS), the DATABASE statements their
// databases (exclusive, MODIFY_DATABASE), ALTER AUTHORIZATION its database
// (shared, MODIFY_PRINCIPAL).  Logins and server parameters register
// nothing.
//
// Passwords: a password literal of CREATE or ALTER LOGIN is checked for
// length and turned into its salted hash as soon as it is read; only the
// hash goes into the node, and the text is wiped from the parser's own
// buffer.  No message, trace or log line carries it.
#include <algorithm>

#include "ast/statements.h"
#include "ast/statements_ddl.h"
#include "dict/dict.h"
#include "hashing/hashing.h"
#include "lex/static_tables.h"
#include "lk/registration.h"

namespace ast {

using quarn::Err;

namespace {

// Looks at the current lexeme without consuming it; the caller must eat a matched keyword itself.
bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// Allocates the node in the parser's arena and sets its category. Callers return the bare pointer
// and free nothing, also when a later step fails and the node is dropped.
template <class T>
T* new_stmt(Parser& p, Tok_category_t c) {
  T* t = p.Arena.New<T>();
  p.token_init(*t, c);
  return t;
}

// A parser without a Registration parses as usual and asks for no locks, so the callers need no
// test of their own.
void register_db(Parser& p, const std::string& db, lk::Lock_t lock, quarn::Permission_t perm) {
  if (p.Registration != nullptr) p.Registration->Register_db(db, lock, perm);
}

// Overwrites a password's bytes before the buffer is released.
void wipe(std::string& s) {
  // The bytes must be overwritten before clear(), which only sets the length to zero and would
  // leave them in the buffer.
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

// Both limits are inclusive and count bytes, not characters: 6 and 128 bytes pass, 5 and 129 do
// not, and a character encoded in two bytes counts twice.
inline constexpr size_t PASSWORD_MIN_BYTES = 6;
inline constexpr size_t PASSWORD_MAX_BYTES = 128;

// The stored form of a password: its length checked, then hashed.  The
// text is wiped in every case.
std::pair<std::string, Err> hash_password(std::string password) {
  // The length is checked before hashing, and the error carries both limits but nothing of the
  // password.
  if (password.size() < PASSWORD_MIN_BYTES || password.size() > PASSWORD_MAX_BYTES) {
    wipe(password);
    return {{}, Syntax_error(quarn::ERROR_LOGIN_PASSWORD_INCORRECT_LENGTH, static_cast<int64_t>(PASSWORD_MIN_BYTES),
                             static_cast<int64_t>(PASSWORD_MAX_BYTES))};
  }
  // The hash is made before the wipe, and the wipe comes before the result is examined, so the
  // failure path is covered too.
  auto [hash, perr] = hashing::Generate_hash_from_password(password);
  wipe(password);
  // An empty hash counts as a failure even without an error, so a caller that gets a null error
  // always has a non-empty hash to store.
  if (perr || hash.empty()) return {{}, Syntax_error(quarn::ERROR_LOGIN_PASSWORD_HASHING_FAILED)};
  return {std::move(hash), nullptr};
}

// A password literal, read without keeping a copy in the lexer's current
// lexeme longer than needed.
std::pair<std::string, Err> eat_password_literal(Parser& p) {
  // The lexeme type is tested here by hand, because the text is then moved straight out of
  // Current_lexeme instead of being returned by one of the general literal readers.
  if (!p.Cur_is(lex::LEX_LITERAL_STRING)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_STRING_EXPECTED)};
  std::string pw = std::move(p.Current_lexeme.Lex_word);
  // The parser keeps a second form of the current lexeme, which has to be wiped as well. Both
  // steps must come before Eat_next_lexeme, while these fields still describe the password.
  wipe(p.Current_lexeme_original.Lex_word);
  // Reading on can fail on whatever follows the password. The text already taken is then wiped,
  // and the caller gets an empty string with the error.
  if (Err err = p.Eat_next_lexeme()) {
    wipe(pw);
    return {{}, err};
  }
  return {std::move(pw), nullptr};
}

// "=" and an identifier.
std::pair<std::string, Err> eat_equal_identpart(Parser& p) {
  if (Err err = p.Eat_equal_symbol()) return {{}, err};
  return p.Eat_identpart();
}

}  // namespace

// ---- ALTER SERVER PARAMETER ----

namespace {

// The form selects which reader takes the value, which checks apply, and whether the result goes
// into the integer or the string field of the node.
enum class Param_form : uint8_t {
  REFUSED,       // set at installation only
  STRING,        // a string literal, as written
  IDENTIFIER,    // an identifier, lower case
  LANGUAGE,      // an identifier naming a language, normalised
  ON_OFF,        // ON 1, OFF 0
  TRUE_FALSE,    // TRUE 1, FALSE 0
  UINT,          // an unsigned integer, any value
  UINT_MIN,      // an unsigned integer of at least `min` (error `id` with min)
  UINT_RANGE,    // min to max, else 1486 with max
  UINT_LIMITS,   // min to max, else 1259 with both
};

struct Param_row {
  std::string_view name;
  Param_form form;
  // Read only for UINT_MIN, UINT_RANGE and UINT_LIMITS; the zeros in the other rows have no
  // effect.
  int64_t min;
  // Read only for UINT_RANGE and UINT_LIMITS. A UINT_MIN row with 0 here has no upper limit:
  // server_read_timeout accepts 500.
  int64_t max;
  // The error raised for REFUSED, UINT_MIN and UINT_RANGE. Rows of the other forms leave it empty,
  // as their errors come from the readers.
  quarn::Message_id_t id;
};

// The position of a row is the number stored in Asp_param, so the order matters: a row inserted in
// the middle renumbers all those after it. The numbering has to stay in step with that of dict.
const Param_row PARAMS[dict::SERVER_PARAMETERS_COUNT] = {
    {"server_default_collation", Param_form::REFUSED, 0, 0, quarn::ERROR_SERVER_DEFAULT_COLLATION_CHANGE_NOT_ALLOWED},
    {"server_servername", Param_form::STRING, 0, 0, {}},
    {"server_workers_max", Param_form::UINT_RANGE, 1, dict::WORKERS_MAX_LIMIT, quarn::ERROR_SERVER_WORKERS_MAX_INVALID},
    {"server_global_page_cache_memory", Param_form::UINT_LIMITS, 1, 1000000, {}},
    {"server_default_database", Param_form::IDENTIFIER, 0, 0, {}},
    {"server_default_language", Param_form::LANGUAGE, 0, 0, {}},
    {"server_quoted_identifier", Param_form::ON_OFF, 0, 0, {}},
    {"server_bulk_dir", Param_form::STRING, 0, 0, {}},
    {"server_dump_dir", Param_form::STRING, 0, 0, {}},
    {"server_read_timeout", Param_form::UINT_MIN, 1, 0, quarn::ERROR_SERVER_READ_TIMEOUT_INVALID},
    {"server_lock_ticker_interval", Param_form::UINT_MIN, 200, 0, quarn::ERROR_SERVER_LOCK_TICKER_INTERVAL_INVALID},
    {"server_lock_timeout_ticks_count", Param_form::UINT_MIN, 1, 0, quarn::ERROR_SERVER_LOCK_TIMEOUT_TICKS_COUNT_INVALID},
    {"server_logging_max_size", Param_form::UINT, 0, 0, {}},
    {"server_logging_max_count", Param_form::UINT, 0, 0, {}},
    {"server_logging_localtime", Param_form::TRUE_FALSE, 0, 0, {}},
    {"server_wcache_memory_max", Param_form::UINT_LIMITS, 1, 1000, {}},
    {"server_wcache_modif_max", Param_form::UINT_LIMITS, 1, 1000000000, {}},
    {"server_batch_text_max_size", Param_form::UINT_LIMITS, 1000, 100000000, {}},
    {"server_batch_inserts_max_count", Param_form::UINT_LIMITS, 10, 10000, {}},
};

}  // namespace

// Reads SET name = value. The name is looked up in PARAMS before the value is read, because the
// row's form decides which kind of value may follow.
std::pair<Token_stmt_ALTER_SERVER_PARAMETER*, Err> Parser::get_statement_ALTER_SERVER_PARAMETER() {
  if (Err err = Check_compatibility(COMPAT_ALTER_SERVER_PARAMETER)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_ALTER_SERVER_PARAMETER>(*this, TOK_STMT_ALTER_SERVER_PARAMETER);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_SET.Lex_subtype)) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  if (Err e = Eat_equal_symbol()) return {nullptr, e};
  const Param_row* row = nullptr;
  uint32_t number = 0;
  for (uint32_t i = 0; i < dict::SERVER_PARAMETERS_COUNT; i++) {
    // The comma operator puts both assignments under the if, so row and number always describe the
    // same entry.
    if (PARAMS[i].name == name) row = &PARAMS[i], number = i;
  }
  if (row == nullptr) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_PARAMETER_UNKNOWN, name)};

  // At most one of the two is filled by the switch; the other goes into the node as 0 or as an
  // empty string.
  int64_t value_int = 0;
  std::string value_string;
  switch (row->form) {
    // Refused as soon as the name and "=" are read; the value is not looked at.
    case Param_form::REFUSED: return {nullptr, Syntax_error(row->id)};
    case Param_form::STRING: {
      auto [s, e] = Eat_literal_stringval();
      if (e) return {nullptr, e};
      value_string = std::move(s);
      break;
    }
    case Param_form::IDENTIFIER: {
      auto [s, e] = Eat_identpart();
      if (e) return {nullptr, e};
      value_string = std::move(s);
      break;
    }
    case Param_form::LANGUAGE: {
      auto [s, e] = Eat_identpart_language_normalized();
      if (e) return {nullptr, e};
      value_string = std::move(s);
      break;
    }
    case Param_form::ON_OFF: {
      auto [b, e] = Eat_keyword_ON_OFF();
      if (e) return {nullptr, e};
      value_int = b ? 1 : 0;
      break;
    }
    case Param_form::TRUE_FALSE: {
      auto [b, e] = Eat_keyword_TRUE_FALSE();
      if (e) return {nullptr, e};
      value_int = b ? 1 : 0;
      break;
    }
    case Param_form::UINT_LIMITS: {
      // The reader checks the limits itself and makes the error, so this form needs no test
      // afterwards.
      auto [v, e] = Eat_literal_integral_positive_int64_with_limits(row->min, row->max);
      if (e) return {nullptr, e};
      value_int = v;
      break;
    }
    case Param_form::UINT:
    case Param_form::UINT_MIN:
    case Param_form::UINT_RANGE: {
      auto [v, e] = Eat_literal_integral_positive_int64();
      if (e) return {nullptr, e};
      // The minimum itself is accepted: with 200 for server_lock_ticker_interval, 199 is refused
      // with 200 in the message, and 200 passes.
      if (row->form == Param_form::UINT_MIN && v < row->min) return {nullptr, Syntax_error(row->id, row->min)};
      // Too small and too large give the same error, which names only the upper limit.
      if (row->form == Param_form::UINT_RANGE && (v < row->min || v > row->max)) {
        return {nullptr, Syntax_error(row->id, row->max)};
      }
      value_int = v;
      break;
    }
  }
  t->Asp_param = number;
  t->Asp_value_int = value_int;
  t->Asp_value_string = std::move(value_string);
  return {t, nullptr};
}

// ---- Logins ----

std::pair<Token_stmt_CREATE_LOGIN*, Err> Parser::get_statement_CREATE_LOGIN() {
  // Options may come in any order, and a repeated one replaces the earlier value. The password
  // text is held until the whole list has been read and is hashed only then, so every error exit
  // of the loop has to wipe it.
  if (Err err = Check_compatibility(COMPAT_CREATE_LOGIN)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_CREATE_LOGIN>(*this, TOK_STMT_CREATE_LOGIN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Cl_login_name = std::move(name);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype)) return {nullptr, e};
  std::string password;
  std::string database, language;
  for (;;) {
    auto [word, e] = Eat_identpart();
    if (e) {
      wipe(password);
      return {nullptr, e};
    }
    Err oerr;
    if (word == "password") {
      // The error is kept in oerr instead of being returned at once, so that all branches leave
      // through the one exit below that wipes the password.
      if (!(oerr = Eat_equal_symbol())) {
        auto [pw, pe] = eat_password_literal(*this);
        oerr = pe;
        // A repeated password option would otherwise overwrite the earlier text without wiping it.
        wipe(password);
        password = std::move(pw);
      }
    } else if (word == "default_database") {
      auto [db, de] = eat_equal_identpart(*this);
      oerr = de, database = std::move(db);
    } else if (word == "default_language") {
      if (!(oerr = Eat_equal_symbol())) {
        auto [lg, le] = Eat_identpart_language_normalized();
        oerr = le, language = std::move(lg);
      }
    } else {
      oerr = Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, word);
    }
    // A comma leads to the next option and its absence ends the loop. For "password = 'abcdef',
    // default_database = sales" the first turn eats the comma, and the second finds none and
    // breaks. A failure to read past the comma falls through to the error exit.
    if (!oerr && Cur_is(lex::LEX_COMMA)) oerr = Eat_next_lexeme();
    else if (!oerr) break;
    if (oerr) {
      wipe(password);
      return {nullptr, oerr};
    }
  }
  // A missing password option and an empty literal both end here, before the length check, and so
  // give the same message.
  if (password.empty()) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LOGIN_PASSWORD_EXPECTED)};
  auto [hash, herr] = hash_password(std::move(password));
  if (herr) return {nullptr, herr};
  t->Cl_password_hash = std::move(hash);
  // Options left out are filled from the server parameters while parsing. The node carries the
  // resulting values and does not show whether they were written in the statement.
  if (database.empty()) database = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_DATABASE);
  if (language.empty()) language = dict::MASTER.Get_sysparameters_string_value(dict::PARAM_SERVER_DEFAULT_LANGUAGE);
  t->Cl_default_database = std::move(database);
  t->Cl_default_language = std::move(language);
  return {t, nullptr};
}

// Has two forms: ENABLE or DISABLE alone, or WITH and a list of changes. Only the fields of the
// options that were written are filled, and a repeated option overwrites the earlier value.
std::pair<Token_stmt_ALTER_LOGIN*, Err> Parser::get_statement_ALTER_LOGIN() {
  if (Err err = Check_compatibility(COMPAT_ALTER_LOGIN)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_ALTER_LOGIN>(*this, TOK_STMT_ALTER_LOGIN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Al_login_name = std::move(name);
  // The word must be copied into the node before Eat_next_lexeme replaces the current lexeme. This
  // form returns at once, so it cannot be combined with a WITH list in the same statement.
  if (Current_lexeme.Is_auxword("enable") || Current_lexeme.Is_auxword("disable")) {
    t->Al_change_disable_option = Current_lexeme.Lex_word;
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    return {t, nullptr};
  }
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype)) return {nullptr, e};
  for (;;) {
    auto [word, e] = Eat_identpart();
    if (e) return {nullptr, e};
    if (word == "name") {
      auto [v, ve] = eat_equal_identpart(*this);
      if (ve) return {nullptr, ve};
      t->Al_change_name = std::move(v);
    } else if (word == "password") {
      if (Err ee = Eat_equal_symbol()) return {nullptr, ee};
      auto [pw, pe] = eat_password_literal(*this);
      if (pe) return {nullptr, pe};
      // The password is hashed in the same turn that reads it. Unlike in CREATE LOGIN, the loop
      // carries no password text from one option to the next, so its other error returns have
      // nothing to wipe.
      auto [hash, he] = hash_password(std::move(pw));
      if (he) return {nullptr, he};
      t->Al_change_password_hash = std::move(hash);
    } else if (word == "default_database") {
      auto [v, ve] = eat_equal_identpart(*this);
      if (ve) return {nullptr, ve};
      t->Al_change_default_database = std::move(v);
    } else if (word == "default_language") {
      if (Err ee = Eat_equal_symbol()) return {nullptr, ee};
      auto [v, ve] = Eat_identpart_language_normalized();
      if (ve) return {nullptr, ve};
      t->Al_change_default_language = std::move(v);
    } else {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, word)};
    }
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err ee = Eat_next_lexeme()) return {nullptr, ee};
  }
  return {t, nullptr};
}

// Only the name is read, and no lock is registered; whether the login exists is not asked here.
std::pair<Token_stmt_DROP_LOGIN*, Err> Parser::get_statement_DROP_LOGIN() {
  if (Err err = Check_compatibility(COMPAT_DROP_LOGIN)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_DROP_LOGIN>(*this, TOK_STMT_DROP_LOGIN);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Dl_login_name = std::move(name);
  return {t, nullptr};
}

// ---- Users and roles ----

namespace {

// The common beginning of the user and role statements: compatibility,
// node, the word, the current database, the name.
template <class T>
std::pair<T*, Err> begin_principal(Parser& p, Compatibility bit, Tok_category_t c, std::string T::*database,
                                   std::string T::*name) {
  // The pointers to members let one template fill fields whose names differ from node to node.
  // With sales as the current database, CREATE USER bob stores "sales" through database and "bob"
  // through name.
  if (Err err = p.Check_compatibility(bit)) return {nullptr, err};
  T* t = new_stmt<T>(p, c);
  if (Err err = p.Eat_next_lexeme()) return {nullptr, err};
  // The database is taken from the parser's state, not from the statement: this is the session's
  // current database at the time of parsing.
  t->*database = p.parser_current_default_database;
  auto [n, err] = p.Eat_identpart();
  if (err) return {nullptr, err};
  t->*name = std::move(n);
  return {t, nullptr};
}

// Uses the same parser field that begin_principal copied into the node, so the locked database is
// the one the node names. The callers do this last, when the syntax has been accepted in full.
void register_current_db(Parser& p) {
  register_db(p, p.parser_current_default_database, lk::LOCK_SHARED, quarn::PERM_MODIFY_PRINCIPAL);
}

}  // namespace

std::pair<Token_stmt_CREATE_USER*, Err> Parser::get_statement_CREATE_USER() {
  auto [t, err] = begin_principal(*this, COMPAT_CREATE_USER, TOK_STMT_CREATE_USER, &Token_stmt_CREATE_USER::Cu_database_name,
                                  &Token_stmt_CREATE_USER::Cu_user_name);
  if (err) return {nullptr, err};
  // FOR and FROM are accepted as equals, and LOGIN must follow either.
  if (kw(*this, lex::LEXEME_KEYWORD_FOR) || kw(*this, lex::LEXEME_KEYWORD_FROM)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    if (Err e = Eat_auxword("login")) return {nullptr, e};
    auto [login, e] = Eat_identpart();
    if (e) return {nullptr, e};
    t->Cu_login_name = std::move(login);
  } else {
    // Without a login clause the user is tied to the login of the same name: CREATE USER ann
    // stores "ann" in both fields. It is a copy, as the user name is still needed.
    t->Cu_login_name = t->Cu_user_name;
  }
  register_current_db(*this);
  return {t, nullptr};
}

std::pair<Token_stmt_ALTER_USER*, Err> Parser::get_statement_ALTER_USER() {
  auto [t, err] = begin_principal(*this, COMPAT_ALTER_USER, TOK_STMT_ALTER_USER, &Token_stmt_ALTER_USER::Au_database_name,
                                  &Token_stmt_ALTER_USER::Au_user_name);
  if (err) return {nullptr, err};
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_WITH.Lex_subtype)) return {nullptr, e};
  // NAME and LOGIN may both be given, in either order; at least one is needed, since the loop
  // starts by reading a word.
  for (;;) {
    auto [word, e] = Eat_identpart();
    if (e) return {nullptr, e};
    // The word is checked before "=" is expected, so an unknown option is reported as such and not
    // as a missing equal sign.
    if (word != "name" && word != "login") return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, word)};
    auto [v, ve] = eat_equal_identpart(*this);
    if (ve) return {nullptr, ve};
    (word == "name" ? t->Au_change_name : t->Au_change_login) = std::move(v);
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err ee = Eat_next_lexeme()) return {nullptr, ee};
  }
  register_current_db(*this);
  return {t, nullptr};
}

std::pair<Token_stmt_DROP_USER*, Err> Parser::get_statement_DROP_USER() {
  auto [t, err] = begin_principal(*this, COMPAT_DROP_USER, TOK_STMT_DROP_USER, &Token_stmt_DROP_USER::Du_database_name,
                                  &Token_stmt_DROP_USER::Du_user_name);
  if (err) return {nullptr, err};
  // This test needs only the name, so it is made while parsing, before the database is registered.
  if (t->Du_user_name == "dbo") {
    return {nullptr, Syntax_error(quarn::ERROR_MASTER_USER_OPERATION_NOT_ALLOWED, t->Du_database_name, t->Du_user_name)};
  }
  register_current_db(*this);
  return {t, nullptr};
}

std::pair<Token_stmt_CREATE_ROLE*, Err> Parser::get_statement_CREATE_ROLE() {
  auto [t, err] = begin_principal(*this, COMPAT_CREATE_ROLE, TOK_STMT_CREATE_ROLE, &Token_stmt_CREATE_ROLE::Cr_database_name,
                                  &Token_stmt_CREATE_ROLE::Cr_role_name);
  if (err) return {nullptr, err};
  register_current_db(*this);
  return {t, nullptr};
}

// Makes exactly one change per statement: ADD MEMBER, DROP MEMBER or WITH NAME =. There is no
// list, so only one of the three change fields is filled.
std::pair<Token_stmt_ALTER_ROLE*, Err> Parser::get_statement_ALTER_ROLE() {
  auto [t, err] = begin_principal(*this, COMPAT_ALTER_ROLE, TOK_STMT_ALTER_ROLE, &Token_stmt_ALTER_ROLE::Ar_database_name,
                                  &Token_stmt_ALTER_ROLE::Ar_role_name);
  if (err) return {nullptr, err};
  // Remembered before the keyword is eaten, because it decides later which field receives the
  // member name.
  const bool add = kw(*this, lex::LEXEME_KEYWORD_ADD);
  if (add || kw(*this, lex::LEXEME_KEYWORD_DROP)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    if (Err e = Eat_auxword("member")) return {nullptr, e};
    auto [m, e] = Eat_identpart();
    if (e) return {nullptr, e};
    (add ? t->Ar_add_member_name : t->Ar_drop_member_name) = std::move(m);
  } else if (kw(*this, lex::LEXEME_KEYWORD_WITH)) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    if (Err e = Eat_auxword("name")) return {nullptr, e};
    auto [n, e] = eat_equal_identpart(*this);
    if (e) return {nullptr, e};
    t->Ar_change_name = std::move(n);
  } else {
    // Also reached when nothing follows the role name that could start a change; the message
    // carries the current lexeme's text.
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, Current_lexeme.Lex_word)};
  }
  register_current_db(*this);
  return {t, nullptr};
}

std::pair<Token_stmt_DROP_ROLE*, Err> Parser::get_statement_DROP_ROLE() {
  auto [t, err] = begin_principal(*this, COMPAT_DROP_ROLE, TOK_STMT_DROP_ROLE, &Token_stmt_DROP_ROLE::Dr_database_name,
                                  &Token_stmt_DROP_ROLE::Dr_role_name);
  if (err) return {nullptr, err};
  register_current_db(*this);
  return {t, nullptr};
}

// ---- GRANT, DENY, REVOKE ----

namespace {

// What GRANT, DENY and REVOKE have in common, gathered here before each moves it into its own node
// type.
struct Permission_clause {
  quarn::Object_qname_t qname;
  // A set of bits, one for each permission in the list; it starts empty and the clause reader adds
  // to it.
  quarn::Permission_t perm = quarn::PERM_NONE;
  std::vector<std::string> principals;
  // Set only by REVOKE with ALL, and principals is then empty. In every other accepted clause it
  // is false and principals has at least one name.
  bool from_all = false;
};

// permission [, permission]... ON object, then the principal clause: TO a
// list, or for REVOKE FROM or TO and ALL or a list.
std::pair<Permission_clause, Err> eat_permission_clause(Parser& p, quarn::Message_id_t invalid, bool revoke) {
  // Starts on the statement's own word, which the first step eats. The caller passes the error for
  // a bad permission word, so that each statement reports its own, and revoke selects the wider
  // principal clause.
  Permission_clause c;
  if (Err err = p.Eat_next_lexeme()) return {{}, err};
  for (;;) {
    // Needs no initial value: every branch either sets it or returns.
    quarn::Permission_t bit;
    if (kw(p, lex::LEXEME_KEYWORD_SELECT)) {
      bit = quarn::PERM_SELECT;
    } else if (kw(p, lex::LEXEME_KEYWORD_UPDATE)) {
      bit = quarn::PERM_UPDATE;
    } else if (kw(p, lex::LEXEME_KEYWORD_INSERT)) {
      bit = quarn::PERM_INSERT;
    } else if (kw(p, lex::LEXEME_KEYWORD_DELETE)) {
      bit = quarn::PERM_DELETE;
    } else {
      return {{}, Syntax_error(invalid, p.Current_lexeme.Lex_word)};
    }
    // The bits are joined, so SELECT, UPDATE gives both rights, and naming a permission twice
    // changes nothing.
    c.perm = c.perm | bit;
    if (Err err = p.Eat_next_lexeme()) return {{}, err};
    if (!p.Cur_is(lex::LEX_COMMA)) break;
    if (Err err = p.Eat_next_lexeme()) return {{}, err};
  }
  if (Err err = p.Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {{}, err};
  auto [q, qerr] = p.Eat_object_qname();
  if (qerr) return {{}, qerr};
  c.qname = std::move(q);
  if (revoke) {
    if (!kw(p, lex::LEXEME_KEYWORD_FROM) && !kw(p, lex::LEXEME_KEYWORD_TO)) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_FROM_KEYWORD_EXPECTED)};
    }
    if (Err err = p.Eat_next_lexeme()) return {{}, err};
    // ALL is tested as an operator because the lexer's tables class it so; the keyword test used
    // for the other words would not match it.
    if (p.Cur_is_operator(lex::LEXEME_OPERATOR_ALL.Lex_subtype)) {
      c.from_all = true;
      if (Err err = p.Eat_next_lexeme()) return {{}, err};
      return {std::move(c), nullptr};
    }
  } else {
    if (Err err = p.Eat_keyword(lex::LEXEME_KEYWORD_TO.Lex_subtype)) return {{}, err};
  }
  for (;;) {
    // Tested before the next name is read, so a list of exactly MAX_PRINCIPALS_IN_LIST names
    // passes and one more is refused. Repeated names are kept and count towards the limit.
    if (c.principals.size() == MAX_PRINCIPALS_IN_LIST) {
      return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOO_MANY_PRINCIPALS_IN_LIST,
                               static_cast<int64_t>(MAX_PRINCIPALS_IN_LIST))};
    }
    auto [name, err] = p.Eat_identpart();
    if (err) return {{}, err};
    c.principals.push_back(std::move(name));
    if (!p.Cur_is(lex::LEX_COMMA)) break;
    if (Err e = p.Eat_next_lexeme()) return {{}, e};
  }
  return {std::move(c), nullptr};
}

// The table too, shared: a table in the making holds it exclusively until
// its batch ends, so the permission waits for that batch, then finds the
// table or its absence.  MODIFY_PERMISSIONS is no table right, so the
// per-batch checks ask for none on it.
void register_permission_table(Parser& p, const Permission_clause& c) {
  // Registers the table named in the clause. It reads c.qname, so the callers must run it before
  // they move that name into their node.
  if (p.Registration != nullptr)
    p.Registration->Register_object_qname(c.qname, lk::LOCK_SHARED, quarn::PERM_MODIFY_PERMISSIONS);
}

}  // namespace

// The clause is parsed in full before anything is registered, so a syntax error leaves no lock
// request behind.
std::pair<Token_stmt_GRANT*, Err> Parser::get_statement_GRANT() {
  auto* t = new_stmt<Token_stmt_GRANT>(*this, TOK_STMT_GRANT);
  auto [c, err] = eat_permission_clause(*this, quarn::ERROR_INVALID_SYNTAX_INVALID_GRANT_PERMISSION, false);
  if (err) return {nullptr, err};
  // Must stay ahead of the move of c.qname below; afterwards the name could no longer be relied
  // on.
  register_permission_table(*this, c);
  t->Gr_object_qname = std::move(c.qname);
  t->Gr_permission = c.perm;
  t->Gr_list_of_principal_names = std::move(c.principals);
  return {t, nullptr};
}

// Follows the same path as GRANT, with the same TO clause and the same list limit; the node type
// and the error for a bad permission word differ.
std::pair<Token_stmt_DENY*, Err> Parser::get_statement_DENY() {
  auto* t = new_stmt<Token_stmt_DENY>(*this, TOK_STMT_DENY);
  auto [c, err] = eat_permission_clause(*this, quarn::ERROR_INVALID_SYNTAX_INVALID_DENY_PERMISSION, false);
  if (err) return {nullptr, err};
  register_permission_table(*this, c);
  t->De_object_qname = std::move(c.qname);
  t->De_permission = c.perm;
  t->De_list_of_principal_names = std::move(c.principals);
  return {t, nullptr};
}

// The last argument lets the clause accept FROM as well as TO, and ALL in place of a list of
// names.
std::pair<Token_stmt_REVOKE*, Err> Parser::get_statement_REVOKE() {
  auto* t = new_stmt<Token_stmt_REVOKE>(*this, TOK_STMT_REVOKE);
  auto [c, err] = eat_permission_clause(*this, quarn::ERROR_INVALID_SYNTAX_INVALID_REVOKE_PERMISSION, true);
  if (err) return {nullptr, err};
  register_permission_table(*this, c);
  t->Re_object_qname = std::move(c.qname);
  t->Re_permission = c.perm;
  t->Re_list_of_principal_names = std::move(c.principals);
  // When this is true the list of names is empty, so code that uses the node has to look at the
  // flag and not only at the list.
  t->Re_from_all = c.from_all;
  return {t, nullptr};
}

// ---- Databases ----

namespace {

// Shared by CREATE, DROP and ALTER DATABASE, so all three ask for the same lock and right and
// exclude one another on the same name.
void register_db_exclusive(Parser& p, const std::string& db) {
  register_db(p, db, lk::LOCK_EXCLUSIVE, quarn::PERM_MODIFY_DATABASE);
}

}  // namespace

// Registers the new name although it is not looked up here; two batches that create the same
// database then wait for each other on that name.
std::pair<Token_stmt_CREATE_DATABASE*, Err> Parser::get_statement_CREATE_DATABASE() {
  if (Err err = Check_compatibility(COMPAT_CREATE_DATABASE)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_CREATE_DATABASE>(*this, TOK_STMT_CREATE_DATABASE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Cd_database_name = std::move(name);
  register_db_exclusive(*this, t->Cd_database_name);
  return {t, nullptr};
}

// Does not ask whether the database exists. The exclusive lock is registered on the name as it was
// read.
std::pair<Token_stmt_DROP_DATABASE*, Err> Parser::get_statement_DROP_DATABASE() {
  if (Err err = Check_compatibility(COMPAT_DROP_DATABASE)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_DROP_DATABASE>(*this, TOK_STMT_DROP_DATABASE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Dd_database_name = std::move(name);
  register_db_exclusive(*this, t->Dd_database_name);
  return {t, nullptr};
}

// Has two forms: MODIFY NAME = new name, which returns early, and SET with a list of state words
// sorted into status, mode and access.
std::pair<Token_stmt_ALTER_DATABASE*, Err> Parser::get_statement_ALTER_DATABASE() {
  if (Err err = Check_compatibility(COMPAT_ALTER_DATABASE)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_ALTER_DATABASE>(*this, TOK_STMT_ALTER_DATABASE);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [name, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Ad_database_name = std::move(name);
  if (Current_lexeme.Is_auxword("modify")) {
    if (Err e = Eat_next_lexeme()) return {nullptr, e};
    if (Err e = Eat_auxword("name")) return {nullptr, e};
    auto [n, e] = eat_equal_identpart(*this);
    if (e) return {nullptr, e};
    t->Ad_change_name = std::move(n);
    register_db_exclusive(*this, t->Ad_database_name);
    // The new name is locked as well as the old one, so no other statement that registers either
    // name can run beside the renaming.
    register_db_exclusive(*this, t->Ad_change_name);
    return {t, nullptr};
  }
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_SET.Lex_subtype)) return {nullptr, e};
  // Each word overwrites an earlier one of its group: SET online, offline leaves "offline" in
  // Ad_status. Words of different groups are kept side by side.
  for (;;) {
    auto [word, e] = Eat_identpart();
    if (e) return {nullptr, e};
    if (word == "online" || word == "offline" || word == "corrupted") {
      t->Ad_status = std::move(word);
    } else if (word == "read_only" || word == "read_write") {
      t->Ad_mode = std::move(word);
    } else if (word == "multi_user" || word == "restricted_user") {
      t->Ad_access = std::move(word);
    } else {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, word)};
    }
    if (!Cur_is(lex::LEX_COMMA)) break;
    if (Err ee = Eat_next_lexeme()) return {nullptr, ee};
  }
  // A status word must stand alone: "offline, read_only" is refused, while "read_only, multi_user"
  // passes. The test comes after the loop because the words may come in any order.
  if (!t->Ad_status.empty() && (!t->Ad_mode.empty() || !t->Ad_access.empty())) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ALTER_DATABASE_ONLINE_OFFLINE)};
  }
  register_db_exclusive(*this, t->Ad_database_name);
  return {t, nullptr};
}

// Reads ON DATABASE::name TO login. Only the database is registered, with a shared lock; the login
// is stored without any lookup.
std::pair<Token_stmt_ALTER_AUTHORIZATION*, Err> Parser::get_statement_ALTER_AUTHORIZATION() {
  if (Err err = Check_compatibility(COMPAT_ALTER_AUTHORIZATION)) return {nullptr, err};
  auto* t = new_stmt<Token_stmt_ALTER_AUTHORIZATION>(*this, TOK_STMT_ALTER_AUTHORIZATION);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) return {nullptr, err};
  if (!kw(*this, lex::LEXEME_KEYWORD_DATABASE)) {
    return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_DATABASE_KEYWORD_EXPECTED)};
  }
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  // The two colons are read as two separate lexemes, hence two calls.
  if (Err err = Eat_punctuation(lex::LEX_COLON)) return {nullptr, err};
  if (Err err = Eat_punctuation(lex::LEX_COLON)) return {nullptr, err};
  auto [db, err] = Eat_identpart();
  if (err) return {nullptr, err};
  t->Aa_database_name = std::move(db);
  if (Err e = Eat_keyword(lex::LEXEME_KEYWORD_TO.Lex_subtype)) return {nullptr, e};
  auto [login, lerr] = Eat_identpart();
  if (lerr) return {nullptr, lerr};
  t->Aa_change_owner_login = std::move(login);
  register_db(*this, t->Aa_database_name, lk::LOCK_SHARED, quarn::PERM_MODIFY_PRINCIPAL);
  return {t, nullptr};
}

}  // namespace ast
