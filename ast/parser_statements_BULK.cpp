// BULK INSERT and BULK EXPORT: the statement, its options with their
// defaults, and the decoding of the field and row terminators.
//
// BULK INSERT locks its target exclusively (INSERT) and looks nothing up:
// the decorator binds the table once the locks are held.  BULK EXPORT of a
// table looks the table up at once and locks it for reading; a SELECT
// source is read by the query grammar, which registers its own tables.
#include "ast/statements.h"
#include "ast/statements_admin.h"
#include "ast/statements_query.h"
#include "dict/dict.h"
#include "lex/static_tables.h"
#include "lk/registration.h"

namespace ast {

using quarn::Err;

namespace {

// Compares the current lexeme's keyword subtype and consumes nothing, so a caller that finds a
// match still has to eat the lexeme itself.
bool kw(const Parser& p, const lex::Lexeme& l) { return p.Cur_is_keyword(l.Lex_subtype); }

// Gives 0 to 15 for a hex digit in either case and -1 for any other character, which
// Decode_terminator takes as a malformed escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes r as one to four UTF-8 bytes, six payload bits in each trailing byte. U+20AC, for
// example, becomes e2 82 ac. There is no range test here: the caller has to refuse surrogates and
// values above 0x10ffff first.
void append_utf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  }
}

// The options as read, before the terminators are checked.
struct Bulk_options {
  std::string codepage = "utf8";
  // Holds a backslash followed by t, not a tab. Defaults go through Decode_terminator just like
  // user text, so they must be written as escapes.
  std::string fieldterminator = "\\t";  // escape texts, as written
  std::string rowterminator = "\\n";
  std::string date_format = "yyyyMMdd";
  std::string time_format = "HH:mm:ss.FFFFFFFFF";
  std::string datetime_format = "yyyyMMdd HH:mm:ss.FFFFFFFFF";
  // The default has to be non-zero, because BULK INSERT refuses a firstrow of 0 and a statement
  // without the option must pass that test.
  int64_t firstrow = 1;
  int64_t lastrow = 0;
  bool keepidentity = false, newidentity = false, keepnulls = false, rtrim = false;
  // Decoded terminators.
  std::string field, row;
};

// Reads "=" and a string literal. The target is written only on success, so it keeps its default
// after an error. With lower set, the value comes from the lowercase variant; terminators and
// formats are read without it.
Err eat_string_option(Parser& p, std::string* out, bool lower) {
  if (Err err = p.Eat_equal_symbol()) return err;
  auto [v, err] = lower ? p.Eat_literal_stringval_lowercase() : p.Eat_literal_stringval();
  if (err) return err;
  *out = std::move(v);
  return nullptr;
}

Err eat_integer_option(Parser& p, int64_t* out) {
  if (Err err = p.Eat_equal_symbol()) return err;
  auto [v, err] = p.Eat_literal_integral_positive_int64();
  if (err) return err;
  *out = v;
  return nullptr;
}

// WITH ( option [, option]... ), when present.
Err eat_options(Parser& p, Bulk_options& o, bool insert) {
  // Without WITH the defaults stand and nothing is consumed. With it, the parentheses are
  // required.
  if (!kw(p, lex::LEXEME_KEYWORD_WITH)) return nullptr;
  if (Err err = p.Eat_next_lexeme()) return err;
  if (Err err = p.Eat_punctuation(lex::LEX_LPAREN)) return err;
  // Each turn reads one option. A repeated option is not refused: the later value overwrites the
  // earlier one.
  for (;;) {
    auto [name, err] = p.Eat_identpart();
    if (err) return err;
    Err e;
    if (name == "codepage") {
      e = eat_string_option(p, &o.codepage, true);
    } else if (name == "fieldterminator") {
      e = eat_string_option(p, &o.fieldterminator, false);
    } else if (name == "rowterminator") {
      e = eat_string_option(p, &o.rowterminator, false);
    } else if (insert && name == "firstrow") {
      e = eat_integer_option(p, &o.firstrow);
    } else if (insert && name == "lastrow") {
      e = eat_integer_option(p, &o.lastrow);
    } else if (insert && name == "keepidentity") {
      o.keepidentity = true;
    } else if (insert && name == "newidentity") {
      o.newidentity = true;
    } else if (insert && name == "keepnulls") {
      o.keepnulls = true;
    } else if (insert && name == "rtrim") {
      o.rtrim = true;
    } else if (!insert && name == "date_format") {
      e = eat_string_option(p, &o.date_format, false);
    } else if (!insert && name == "time_format") {
      e = eat_string_option(p, &o.time_format, false);
    } else if (!insert && name == "datetime_format") {
      e = eat_string_option(p, &o.datetime_format, false);
    } else {
      // An option that belongs only to the other statement also ends here, since the insert flag
      // is part of the tests above: firstrow in BULK EXPORT is as unknown as a misspelt word.
      return Syntax_error(quarn::ERROR_INVALID_SYNTAX_OPTION_UNKNOWN, name);
    }
    // One exit for the errors of all value readers; options that are plain flags leave e null.
    if (e) return e;
    if (!p.Cur_is(lex::LEX_COMMA)) break;
    if (Err ce = p.Eat_next_lexeme()) return ce;
  }
  return p.Eat_punctuation(lex::LEX_RPAREN);
}

// Decodes both escape texts into field and row and leaves the texts as written, so that the error
// messages can quote what the user typed.
Err check_terminators(Bulk_options& o) {
  // An empty text would decode successfully to an empty terminator, so it has to be caught before
  // decoding.
  if (o.fieldterminator.empty()) return Syntax_error(quarn::ERROR_BAD_FIELDTERMINATOR, o.fieldterminator);
  auto [field, fok] = Decode_terminator(o.fieldterminator);
  if (!fok) return Syntax_error(quarn::ERROR_BAD_FIELDTERMINATOR, o.fieldterminator);
  auto [row, rok] = Decode_terminator(o.rowterminator);
  if (!rok) return Syntax_error(quarn::ERROR_BAD_ROWTERMINATOR, o.rowterminator);
  // A trailing CR LF is reduced to LF by erasing the byte before the last: "|\r\n" becomes "|\n".
  // A CR anywhere else stays.
  if (row.size() >= 2 && row.compare(row.size() - 2, 2, "\r\n") == 0) row.erase(row.size() - 2, 1);
  // The row terminator must end in a newline. An empty text decodes without error and is refused
  // here, with the same message as one that lacks the newline.
  if (row.empty() || row.back() != '\n') return Syntax_error(quarn::ERROR_BAD_ROWTERMINATOR_NO_NL, o.rowterminator);
  o.field = std::move(field);
  o.row = std::move(row);
  return nullptr;
}

// The emptiness test comes after trimming, so a literal made only of white space is refused as
// well.
std::pair<std::string, Err> eat_file_name(Parser& p) {
  auto [text, err] = p.Eat_literal_stringval();
  if (err) return {{}, err};
  std::string name = Trim_file_name(text);
  if (name.empty()) return {{}, Syntax_error(quarn::ERROR_EMPTY_FILENAME)};
  return {std::move(name), nullptr};
}

}  // namespace

// Turns backslash escapes into bytes in one pass. The flag is false for malformed text, and the
// string is then empty; an empty input gives an empty string and true, so callers test for
// emptiness themselves.
std::pair<std::string, bool> Decode_terminator(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i++];
    // A raw newline or a bare double quote is refused; both must be written as escapes.
    if (c == '\n' || c == '"') return {{}, false};
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A lone backslash at the end has no escape letter to read.
    if (i >= s.size()) return {{}, false};
    char e = s[i++];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        // An octal escape is exactly three digits, the first already in e. "\101" gives 1, then 8,
        // then 65, the letter A.
        if (i + 2 > s.size()) return {{}, false};
        int v = e - '0';
        for (int k = 0; k < 2; k++) {
          char d = s[i++];
          if (d < '0' || d > '7') return {{}, false};
          v = v * 8 + (d - '0');
        }
        // Three octal digits reach 0777, but the result must fit one byte: \377 is accepted, \400
        // is refused.
        if (v > 0377) return {{}, false};
        out.push_back(static_cast<char>(v));
        break;
      }
      case 'x': case 'u': case 'U': {
        // The digit count is fixed by the letter, and fewer digits are an error. Eight digits fill
        // a uint32_t exactly, so v cannot overflow.
        const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s.size()) return {{}, false};
        uint32_t v = 0;
        for (size_t k = 0; k < n; k++) {
          int d = hex_digit(s[i++]);
          if (d < 0) return {{}, false};
          v = v * 16 + static_cast<uint32_t>(d);
        }
        if (e == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return {{}, false};
          append_utf8(out, v);
        }
        break;
      }
      default: return {{}, false};
    }
  }
  return {std::move(out), true};
}

// Reads the target, FROM, the file name and the options into the node. Registration is the last
// step, so a statement that fails to parse registers no lock.
std::pair<Token_stmt_BULK_INSERT*, Err> Parser::get_statement_BULK_INSERT() {
  if (Err err = Check_compatibility(COMPAT_BULK_INSERT)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_BULK_INSERT>();
  token_init(*t, TOK_STMT_BULK_INSERT);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};
  auto [q, qerr] = Eat_object_qname();
  if (qerr) return {nullptr, qerr};
  t->Bi_table_qname = std::move(q);
  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_FROM.Lex_subtype)) return {nullptr, err};
  auto [file, ferr] = eat_file_name(*this);
  if (ferr) return {nullptr, ferr};
  t->Bi_filename = std::move(file);

  Bulk_options o;
  if (Err err = eat_options(*this, o, true)) return {nullptr, err};
  if (Err err = check_terminators(o)) return {nullptr, err};
  if (o.firstrow == 0) return {nullptr, Syntax_error(quarn::ERROR_FIRSTROW_CANNOT_BE_ZERO)};
  // The option must be written out although it has no field in the node; it is only checked here.
  if (!o.keepnulls) return {nullptr, Syntax_error(quarn::ERROR_KEEPNULLS_IS_MANDATORY)};
  t->Bi_opt_codepage = std::move(o.codepage);
  t->Bi_opt_rowterminator = std::move(o.row);
  t->Bi_opt_fieldterminator = std::move(o.field);
  t->Bi_opt_firstrow = static_cast<uint64_t>(o.firstrow);
  t->Bi_opt_lastrow = static_cast<uint64_t>(o.lastrow);
  t->Bi_opt_keepidentity = o.keepidentity;
  t->Bi_opt_newidentity = o.newidentity;
  t->Bi_opt_rtrim = o.rtrim;
  if (Registration != nullptr) {
    Registration->Register_object_qname(t->Bi_table_qname, lk::LOCK_EXCLUSIVE, quarn::PERM_INSERT);
  }
  return {t, nullptr};
}

std::pair<Token_stmt_BULK_EXPORT*, Err> Parser::get_statement_BULK_EXPORT() {
  if (Err err = Check_compatibility(COMPAT_BULK_EXPORT)) return {nullptr, err};
  auto* t = Arena.New<Token_stmt_BULK_EXPORT>();
  token_init(*t, TOK_STMT_BULK_EXPORT);
  if (Err err = Eat_next_lexeme()) return {nullptr, err};

  // Stays null for a SELECT source; the registration at the end relies on that to tell the two
  // forms apart.
  Xtable_table* table = nullptr;
  if (kw(*this, lex::LEXEME_KEYWORD_SELECT)) {
    auto [x, orderby, err] = Eat_xtable_select_or_union();
    if (err) return {nullptr, err};
    if (TOP_value_exists(x)) return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_TOP_NOT_ALLOWED_IN_BULK_EXPORT)};
    if (!orderby.empty()) {
      return {nullptr, Syntax_error(quarn::ERROR_INVALID_SYNTAX_ORDER_BY_NOT_ALLOWED_IN_BULK_EXPORT)};
    }
    t->Be_xtable = x;
  } else {
    auto [q, qerr] = Eat_object_qname();
    if (qerr) return {nullptr, qerr};
    // The lookup uses q, so it must come before q is moved into the node. An error from it is
    // returned before TO and the file name are read.
    auto [def, derr] = dict::MASTER.Get_gtabledef(q);
    if (derr) return {nullptr, derr};
    table = Arena.New<Xtable_table>();
    table->arena = &Arena;
    table->Tbl_qname = std::move(q);
    table->Set_gtabledef(std::move(def));
    t->Be_xtable = table;
  }

  if (Err err = Eat_keyword(lex::LEXEME_KEYWORD_TO.Lex_subtype)) return {nullptr, err};
  auto [file, ferr] = eat_file_name(*this);
  if (ferr) return {nullptr, ferr};
  t->Be_filename = std::move(file);

  Bulk_options o;
  if (Err err = eat_options(*this, o, false)) return {nullptr, err};
  if (Err err = check_terminators(o)) return {nullptr, err};
  t->Be_opt_codepage = std::move(o.codepage);
  t->Be_opt_rowterminator = std::move(o.row);
  t->Be_opt_fieldterminator = std::move(o.field);
  t->Be_opt_date_format = std::move(o.date_format);
  t->Be_opt_time_format = std::move(o.time_format);
  t->Be_opt_datetime_format = std::move(o.datetime_format);
  // Only the table form registers here, and only after the options have been accepted.
  if (table != nullptr && Registration != nullptr) {
    Registration->Register_object_qname(table->Tbl_qname, lk::LOCK_SHARED, quarn::PERM_SELECT);
  }
  return {t, nullptr};
}

}  // namespace ast
