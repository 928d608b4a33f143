// Expectations: keywords, punctuation, identifiers, literals and qualified
// names.  Each looks at the current lexeme, takes its value, advances and
// returns the value; a mismatch consumes nothing and returns its own syntax
// error.  If advancing fails, the lexer's error is returned with the zero
// value.
#include <charconv>

#include "ast/parser_base.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "quarn/collation.h"
#include "quarn/panic.h"

namespace ast {

using lex::LEX_IDENTPART;
using quarn::Err;

namespace {

// Maps a keyword's lexer subtype to its "expected" message. A keyword that is to be passed to
// Eat_keyword needs an entry here, and the case numbers must follow the lexer's numbering.
quarn::Message_id_t keyword_error(lex::Lex_subtype_t kw) {
  switch (kw) {
    case 15: return quarn::ERROR_INVALID_SYNTAX_BY_KEYWORD_EXPECTED;
    case 24: return quarn::ERROR_INVALID_SYNTAX_COLUMN_KEYWORD_EXPECTED;
    case 32: return quarn::ERROR_INVALID_SYNTAX_CREATE_KEYWORD_EXPECTED;
    case 38: return quarn::ERROR_INVALID_SYNTAX_DATABASE_KEYWORD_EXPECTED;
    case 47: return quarn::ERROR_INVALID_SYNTAX_DISK_KEYWORD_EXPECTED;
    case 69: return quarn::ERROR_INVALID_SYNTAX_FROM_KEYWORD_EXPECTED;
    case 81: return quarn::ERROR_INVALID_SYNTAX_INDEX_KEYWORD_EXPECTED;
    case 86: return quarn::ERROR_INVALID_SYNTAX_JOIN_KEYWORD_EXPECTED;
    case 87: return quarn::ERROR_INVALID_SYNTAX_KEY_KEYWORD_EXPECTED;
    case 95: return quarn::ERROR_INVALID_SYNTAX_NULL_KEYWORD_EXPECTED;
    case 99: return quarn::ERROR_INVALID_SYNTAX_ON_KEYWORD_EXPECTED;
    case 139: return quarn::ERROR_INVALID_SYNTAX_SET_KEYWORD_EXPECTED;
    case 147: return quarn::ERROR_INVALID_SYNTAX_TABLE_KEYWORD_EXPECTED;
    case 152: return quarn::ERROR_INVALID_SYNTAX_TO_KEYWORD_EXPECTED;
    case 167: return quarn::ERROR_INVALID_SYNTAX_VALUES_KEYWORD_EXPECTED;
    case 174: return quarn::ERROR_INVALID_SYNTAX_WITH_KEYWORD_EXPECTED;
    default: quarn::Panic("impossible");
  }
}

// The whole of text as a signed 64-bit decimal number.
std::pair<int64_t, bool> parse_int64(std::string_view text) {
  // from_chars takes a leading '-' but no '+' and no blanks. Comparing p with the end refuses
  // trailing characters as in "12a", and a number beyond 64 bits, such as 9223372036854775808,
  // gives false through ec.
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return {0, false};
  return {v, true};
}

// Changes ASCII letters only. It serves the error text of Eat_auxword, whose words are all ASCII.
std::string upper_ascii(std::string_view w) {
  std::string s(w);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

Err Parser::Eat_keyword(lex::Lex_subtype_t keyword) {
  // Looked up before the comparison, so an unmapped keyword panics even when the input matches,
  // and the omission shows on the first use.
  quarn::Message_id_t id = keyword_error(keyword);
  if (!Cur_is_keyword(keyword)) return Syntax_error(id);
  return Eat_next_lexeme();
}

Err Parser::Eat_punctuation(lex::Lex_type_t kind) {
  quarn::Message_id_t id;
  // As in Eat_keyword, the message is chosen first, so an unsupported kind panics whatever the
  // input is.
  switch (kind) {
    case lex::LEX_LPAREN: id = quarn::ERROR_INVALID_SYNTAX_MISSING_LPAREN; break;
    case lex::LEX_RPAREN: id = quarn::ERROR_INVALID_SYNTAX_MISSING_RPAREN; break;
    case lex::LEX_COMMA: id = quarn::ERROR_INVALID_SYNTAX_COMMA_EXPECTED; break;
    case lex::LEX_COLON: id = quarn::ERROR_INVALID_SYNTAX_COLON_EXPECTED; break;
    default: quarn::Panic("impossible");
  }
  if (!Cur_is(kind)) return Syntax_error(id);
  return Eat_next_lexeme();
}

Err Parser::Eat_equal_symbol() {
  if (!Cur_is_operator(lex::LEXEME_OPERATOR_COMP_EQUAL.Lex_subtype)) {
    return Syntax_error(quarn::ERROR_INVALID_SYNTAX_EQUAL_EXPECTED);
  }
  return Eat_next_lexeme();
}

// OFF gives false and ON gives true. An error also comes with false, so the caller must test the
// Err before using the value.
std::pair<bool, Err> Parser::Eat_keyword_ON_OFF() {
  bool v;
  if (Cur_is_keyword(lex::LEXEME_KEYWORD_OFF.Lex_subtype)) {
    v = false;
  } else if (Cur_is_keyword(lex::LEXEME_KEYWORD_ON.Lex_subtype)) {
    v = true;
  } else {
    return {false, Syntax_error(quarn::ERROR_INVALID_SYNTAX_KEYWORD_ON_OFF_EXPECTED)};
  }
  if (Err err = Eat_next_lexeme()) return {false, err};
  return {v, nullptr};
}

std::pair<bool, Err> Parser::Eat_keyword_TRUE_FALSE() {
  bool v;
  if (Cur_is_keyword(lex::LEXEME_KEYWORD_FALSE.Lex_subtype)) {
    v = false;
  } else if (Cur_is_keyword(lex::LEXEME_KEYWORD_TRUE.Lex_subtype)) {
    v = true;
  } else {
    return {false, Syntax_error(quarn::ERROR_INVALID_SYNTAX_KEYWORD_TRUE_FALSE_EXPECTED)};
  }
  if (Err err = Eat_next_lexeme()) return {false, err};
  return {v, nullptr};
}

// Matches words that have a meaning in certain statements but reach the parser as ordinary
// identifiers, not keywords. The word must be one of the lowercase entries in the table; anything
// else is a caller's mistake and panics.
Err Parser::Eat_auxword(lex::Auxword_t word) {
  static constexpr std::string_view AUXWORDS[] = {"name", "login", "member", "modify", "nowait", "shrink_file"};
  bool known = false;
  for (auto w : AUXWORDS) known = known || w == word;
  if (!known) quarn::Panic("impossible");
  // The text is compared before the lexeme type. A different word reports "LOGIN expected" or the
  // like, while a string literal 'login' has the right text and is then refused as not being an
  // identifier.
  if (Current_lexeme.Lex_word != word) {
    return Syntax_error(quarn::ERROR_INVALID_SYNTAX_XXX_AUXWORD_EXPECTED, upper_ascii(word));
  }
  if (!Cur_is(LEX_IDENTPART)) return Syntax_error(quarn::ERROR_INVALID_SYNTAX_IDENTIFIER_EXPECTED);
  return Eat_next_lexeme();
}

std::pair<std::string, Err> Parser::Eat_identpart() {
  if (!Cur_is(LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_IDENTIFIER_EXPECTED)};
  // Copied before advancing, since Eat_next_lexeme replaces the current lexeme. The other
  // functions here that return text follow the same order.
  std::string w = Current_lexeme.Lex_word;
  if (Err err = Eat_next_lexeme()) return {{}, err};
  return {std::move(w), nullptr};
}

std::tuple<std::string, std::string, Err> Parser::Eat_identpart_original() {
  if (!Cur_is(LEX_IDENTPART)) return {{}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_IDENTIFIER_EXPECTED)};
  std::string w = Current_lexeme.Lex_word;
  // Both forms belong to the same lexeme, so both must be taken before the lexer moves on.
  std::string o = Current_lexeme_original.Lex_word;
  if (Err err = Eat_next_lexeme()) return {{}, {}, err};
  return {std::move(w), std::move(o), nullptr};
}

std::pair<std::string, Err> Parser::Eat_identpart_collation_normalized() {
  if (!Cur_is(LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_IDENTIFIER_EXPECTED)};
  // Normalised before advancing: if the name is rejected, that error is returned unchanged and the
  // identifier is still the current lexeme.
  auto [name, err] = quarn::Normalize_collation(Current_lexeme.Lex_word);
  if (err) return {{}, err};
  if (Err e = Eat_next_lexeme()) return {{}, e};
  return {std::move(name), nullptr};
}

std::pair<std::string, Err> Parser::Eat_identpart_language_normalized() {
  if (!Cur_is(LEX_IDENTPART)) return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_IDENTIFIER_EXPECTED)};
  // Same order as for collations, so a rejected language name is not consumed.
  auto [name, err] = lang::Normalize_language(Current_lexeme.Lex_word);
  if (err) return {{}, err};
  if (Err e = Eat_next_lexeme()) return {{}, e};
  return {std::move(name), nullptr};
}

std::pair<std::string, Err> Parser::Eat_literal_stringval() {
  if (!Cur_is(lex::LEX_LITERAL_STRING)) {
    return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_STRING_EXPECTED)};
  }
  std::string w = Current_lexeme.Lex_word;
  if (Err err = Eat_next_lexeme()) return {{}, err};
  return {std::move(w), nullptr};
}

std::pair<std::string, Err> Parser::Eat_literal_stringval_lowercase() {
  if (!Cur_is(lex::LEX_LITERAL_STRING)) {
    return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_STRING_EXPECTED)};
  }
  std::string w;
  lex::Append_lower(w, Current_lexeme.Lex_word);
  if (Err err = Eat_next_lexeme()) return {{}, err};
  return {std::move(w), nullptr};
}

// Quoted and bare spellings give the same result: 'Foo' and Foo both return "foo".
std::pair<std::string, Err> Parser::Eat_literal_stringval_or_identpart_lowercase() {
  if (!Cur_is(lex::LEX_LITERAL_STRING) && !Cur_is(LEX_IDENTPART)) {
    return {{}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_STRING_OR_IDENTIFIER_EXPECTED)};
  }
  std::string w;
  lex::Append_lower(w, Current_lexeme.Lex_word);
  if (Err err = Eat_next_lexeme()) return {{}, err};
  return {std::move(w), nullptr};
}

// The sign is a separate operator lexeme, so "-5" already fails at the type test. Zero is
// accepted, and a number too large for 64 bits gives the same error as a missing one.
std::pair<int64_t, Err> Parser::Eat_literal_integral_positive_int64() {
  if (!Cur_is(lex::LEX_LITERAL_NUMBER) || Current_lexeme.Lex_subtype != lex::LEX_SUB_INTEGRAL) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_INTEGER_EXPECTED)};
  }
  auto [v, ok] = parse_int64(Current_lexeme.Lex_word);
  if (!ok) return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_INTEGER_EXPECTED)};
  if (Err err = Eat_next_lexeme()) return {0, err};
  return {v, nullptr};
}

std::pair<int64_t, Err> Parser::Eat_literal_integral_positive_int64_with_limits(int64_t min, int64_t max) {
  if (!Cur_is(lex::LEX_LITERAL_NUMBER) || Current_lexeme.Lex_subtype != lex::LEX_SUB_INTEGRAL) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_INTEGER_EXPECTED)};
  }
  auto [v, ok] = parse_int64(Current_lexeme.Lex_word);
  if (!ok) return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_INTEGER_EXPECTED)};
  // Both limits are inclusive, and both are passed to the message. With limits 1 and 10, 10 is
  // accepted and 11 is refused without being consumed.
  if (v < min || v > max) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_INTEGER_LIMITS, min, max)};
  }
  if (Err err = Eat_next_lexeme()) return {0, err};
  return {v, nullptr};
}

// Accepts an optional minus in front of the number. Once the minus has been eaten, a mismatch on
// the next lexeme does not give it back.
std::pair<int64_t, Err> Parser::Eat_literal_integral_int64() {
  bool negative = false;
  if (Cur_is_operator(lex::LEXEME_OPERATOR_MINUS.Lex_subtype)) {
    negative = true;
    if (Err err = Eat_next_lexeme()) return {0, err};
  }
  if (!Cur_is(lex::LEX_LITERAL_NUMBER) || Current_lexeme.Lex_subtype != lex::LEX_SUB_INTEGRAL) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_INTEGER_EXPECTED)};
  }
  // The sign is joined to the digits before the conversion, because the smallest value,
  // -9223372036854775808, has no positive counterpart in 64 bits and could not be negated
  // afterwards.
  std::string text = negative ? "-" + Current_lexeme.Lex_word : Current_lexeme.Lex_word;
  auto [v, ok] = parse_int64(text);
  if (!ok) return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_INTEGER_EXPECTED)};
  if (Err err = Eat_next_lexeme()) return {0, err};
  return {v, nullptr};
}

std::pair<double, Err> Parser::Eat_literal_positive_float64() {
  // The subtype has a meaning only together with the lexeme type, which is tested first in the
  // condition below.
  const lex::Lex_subtype_t s = Current_lexeme.Lex_subtype;
  if (!Cur_is(lex::LEX_LITERAL_NUMBER) ||
      (s != lex::LEX_SUB_INTEGRAL && s != lex::LEX_SUB_NUMERIC && s != lex::LEX_SUB_FLOAT)) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_FLOAT_EXPECTED)};
  }
  const std::string& w = Current_lexeme.Lex_word;
  double v = 0;
  // The general format reads "5", "1.5" and "1e3" alike and does not depend on the locale. Values
  // out of range for a double, such as 1e999, are refused through ec.
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != w.data() + w.size()) {
    return {0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_LITERAL_POSITIVE_FLOAT_EXPECTED)};
  }
  if (Err err = Eat_next_lexeme()) return {0, err};
  return {v, nullptr};
}

// ---- Qualified names ----

std::tuple<std::string, std::string, std::string, int, Err> Parser::Eat_prefix() {
  // Reads the parts in front of the last one and stops with the final identifier or '*' as the
  // current lexeme. The parts are returned aligned to the right with their count: for "a.b.c" it
  // returns "", "a", "b" and 2, and c is left for the caller. The caller must start it on an
  // identifier or a dot.
  assert_(Cur_is(LEX_IDENTPART) || Cur_is(lex::LEX_DOT));
  // An identifier with no dot after it has no prefix: nothing is consumed and the count is 0.
  if (Cur_is(LEX_IDENTPART) && Rune0 != '.') return {{}, {}, {}, 0, nullptr};
  std::string parts[3];
  // The first part counts even when it is empty, so a name starting with a dot, such as ".c", has
  // one empty part.
  int n = 1;
  if (Cur_is(LEX_IDENTPART)) {
    parts[0] = Current_lexeme.Lex_word;
    if (Err err = Eat_next_lexeme()) return {{}, {}, {}, 0, err};
  }
  for (;;) {
    if (!Cur_is(lex::LEX_DOT)) return {{}, {}, {}, 0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_QUALIFIED_NAME_MALFORMED)};
    if (Err err = Eat_next_lexeme()) return {{}, {}, {}, 0, err};
    const bool ident = Cur_is(LEX_IDENTPART);
    const bool star = Cur_is_operator(lex::LEXEME_OPERATOR_MULT.Lex_subtype);
    // The final part is an identifier without a following dot, or a star. The test for n == 3 also
    // stops here when all slots are used, so parts[n] below is never written past the end.
    if ((ident && Rune0 != '.') || star || n == 3) {
      if (!ident && !star) {
        return {{}, {}, {}, 0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_QUALIFIED_NAME_IDENTPART_EXPECTED)};
      }
      // Another dot after this part means the name goes on too long: in "a.b.c.d.e" the three
      // slots are full at d, which is still followed by a dot.
      if (Rune0 == '.') {
        return {{}, {}, {}, 0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_QUALIFIED_NAME_TOO_MANY_PARTS)};
      }
      switch (n) {
        case 1: return {{}, {}, std::move(parts[0]), 1, nullptr};
        case 2: return {{}, std::move(parts[0]), std::move(parts[1]), 2, nullptr};
        default: return {std::move(parts[0]), std::move(parts[1]), std::move(parts[2]), 3, nullptr};
      }
    }
    if (Cur_is(lex::LEX_DOT)) {
      // The dot is not eaten here, because the top of the loop needs it as the separator of the
      // next part. "a..c" thus gives "a", "" and count 2.
      n++;  // an empty part
      continue;
    }
    if (ident) {
      parts[n] = Current_lexeme.Lex_word;
      n++;
      if (Err err = Eat_next_lexeme()) return {{}, {}, {}, 0, err};
      continue;
    }
    return {{}, {}, {}, 0, Syntax_error(quarn::ERROR_INVALID_SYNTAX_QUALIFIED_NAME_IDENTPART_EXPECTED)};
  }
}

// Returns database, schema, object and the object's original spelling. Missing or empty parts come
// back empty, and Eat_object_qname fills them in.
std::tuple<std::string, std::string, std::string, std::string, Err> Parser::Eat_object_qname_parts() {
  if (!Cur_is(LEX_IDENTPART) && !Cur_is(lex::LEX_DOT)) {
    return {{}, {}, {}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OBJECT_NAME_EXPECTED)};
  }
  auto [p1, p2, p3, n, err] = Eat_prefix();
  if (err) return {{}, {}, {}, {}, err};
  // At most database and schema may precede the object, so p1 is always empty beyond this point
  // and can be ignored.
  if (n > 2) return {{}, {}, {}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OBJECT_TOO_MANY_PARTS)};
  // Eat_prefix may also stop on a star; "a.*" is a valid prefix for a column list but not an
  // object name.
  if (!Cur_is(LEX_IDENTPART)) return {{}, {}, {}, {}, Syntax_error(quarn::ERROR_INVALID_SYNTAX_OBJECT_NAME_EXPECTED)};
  std::string object = Current_lexeme.Lex_word;
  std::string original = Current_lexeme_original.Lex_word;
  if (Err e = Eat_next_lexeme()) return {{}, {}, {}, {}, e};
  return {std::move(p2), std::move(p3), std::move(object), std::move(original), nullptr};
}

std::pair<quarn::Object_qname_t, Err> Parser::Eat_object_qname() {
  auto [db, schema, object, original, err] = Eat_object_qname_parts();
  if (err) return {{}, err};
  quarn::Object_qname_t q;
  // An empty part takes the parser's current default, whether it was left out or written empty:
  // "db..t" keeps db and gets the default schema.
  q.Database_name = db.empty() ? parser_current_default_database : std::move(db);
  q.Schema_name = schema.empty() ? parser_current_default_schema : std::move(schema);
  q.Object_name = std::move(object);
  q.Object_name_original = std::move(original);
  return {std::move(q), nullptr};
}

// A table variable has no written qualifiers, so it gets a fixed database and schema. The
// variable's name serves as both the object name and its original spelling.
std::tuple<std::string, std::string, std::string, std::string, Err> Parser::Eat_variable_table_qname_parts() {
  assert_(Cur_is(lex::LEX_VARIABLE));
  std::string name = Current_lexeme.Lex_word;
  if (Err err = Eat_next_lexeme()) return {{}, {}, {}, {}, err};
  return {"trashdb", "dbo", name, name, nullptr};
}

std::pair<quarn::Object_qname_t, Err> Parser::Eat_variable_table_qname() {
  auto [db, schema, object, original, err] = Eat_variable_table_qname_parts();
  if (err) return {{}, err};
  // The parts are complete already, so the parser's defaults are not applied here.
  return {quarn::Object_qname_t{std::move(db), std::move(schema), std::move(object), std::move(original)},
          nullptr};
}

// Looks ahead to see whether a name ending in ".*" starts here, and leaves the lexer where it was
// in every case. For "t.*" it steps over t and the dot and answers true; for "t.c" it finds no dot
// after c and answers false. The number of parts is not limited here; Eat_prefix does that.
std::pair<bool, Err> Parser::probe_for_qualified_star() {
  if (!Cur_is(LEX_IDENTPART) && !Cur_is(lex::LEX_DOT)) return {false, nullptr};
  if (Cur_is(LEX_IDENTPART) && Rune0 != '.') return {false, nullptr};
  // Only the lexer moves during the scan: saving its state is saving the
  // parser's.
  const lex::Lexer saved = *this;
  bool answer = false;
  Err err;
  for (;;) {
    if (Cur_is(LEX_IDENTPART)) {
      // Leaves the loop instead of returning, so that the restore below also runs when the lexer
      // fails.
      if ((err = Eat_next_lexeme())) break;
    }
    if (!Cur_is(lex::LEX_DOT)) break;
    if ((err = Eat_next_lexeme())) break;
    if (Cur_is_operator(lex::LEXEME_OPERATOR_MULT.Lex_subtype)) {
      answer = true;
      break;
    }
    // Another identifier or dot continues the name, so empty parts as in "a..*" are followed too.
    // Anything else ends the scan with false.
    if (!Cur_is(LEX_IDENTPART) && !Cur_is(lex::LEX_DOT)) break;
  }
  // Assigning through the base class reference puts back the lexer part alone; the parser's own
  // fields keep their values.
  static_cast<lex::Lexer&>(*this) = saved;
  if (err) return {false, err};
  return {answer, nullptr};
}

}  // namespace ast
