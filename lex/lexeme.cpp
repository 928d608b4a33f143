// The lexeme record: constructors and the small methods the parsers use.
#include "lex/lexeme.h"

#include <unicode/uchar.h>

#include <charconv>

#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace lex {

// Creates lexemes and implements their conversions. Create_lexeme passes words through
// Append_lower unless the kind is a literal, whereas Create_lexeme_original keeps an identifier as
// written. The methods then read the stored kind, subtype and word without changing them.
// Impossible kinds end in a panic, but a word that is no small number is an ordinary error
// returned to the caller.
void Append_lower(std::string& out, std::string_view word) {
  const size_t n = word.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      i++;
      continue;
    }
    quarn::Utf8_char c = quarn::Utf8_decode(word.substr(i));
    if (!c.valid) {
      out += static_cast<char>(b);
    } else {
      quarn::Utf8_append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c.cp))));
    }
    // For an invalid sequence only b was copied, so this relies on Utf8_decode reporting a length
    // of 1 there; a longer one would drop bytes.
    i += c.len;
  }
}

Lexeme Create_lexeme(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word) {
  quarn::Assert(kind != LEX_KEYWORD);
  Lexeme l;
  l.Lex_type = kind;
  l.Lex_subtype = subtype;
  // Literal text is data: lower-casing it would change the value of a string.
  if ((kind & LEX_LITERAL_MASK) != 0) {
    l.Lex_word.assign(word);
  } else {
    // Only a first estimate, since lower-casing can change the byte length: Ⱥ takes two bytes and
    // ⱥ three.
    l.Lex_word.reserve(word.size());
    Append_lower(l.Lex_word, word);
  }
  return l;
}

// Is_auxword and Is_identpart_max compare with lower-case words, so they do not match a lexeme
// made here from "MAX".
Lexeme Create_lexeme_original(Lex_type_t kind, Lex_subtype_t subtype, std::string_view word) {
  quarn::Assert(kind == LEX_IDENTPART);
  return Lexeme{kind, subtype, std::string(word)};
}

std::string Lexeme::Type_string() const {
  switch (Lex_type) {
    case LEX_INVALID: return "LEX_INVALID";
    case LEX_KEYWORD: return "LEX_KEYWORD";
    case LEX_OPERATOR: return "LEX_OPERATOR";
    case LEX_LPAREN: return "LEX_LPAREN";
    case LEX_RPAREN: return "LEX_RPAREN";
    case LEX_LCURLY: return "LEX_LCURLY";
    case LEX_RCURLY: return "LEX_RCURLY";
    case LEX_COMMA: return "LEX_COMMA";
    case LEX_DOT: return "LEX_DOT";
    case LEX_SEMICOLON: return "LEX_SEMICOLON";
    case LEX_COLON: return "LEX_COLON";
    case LEX_QUESTIONMARK: return "LEX_QUESTIONMARK";
    case LEX_EXCLAMATIONMARK: return "LEX_EXCLAMATIONMARK";
    case LEX_START_OF_BATCH: return "LEX_START_OF_BATCH";
    case LEX_END_OF_BATCH: return "LEX_END_OF_BATCH";
    case LEX_DISPLAYWORD: return "LEX_DISPLAYWORD";
    case LEX_LITERAL_NUMBER:
      switch (Lex_subtype) {
        case LEX_SUB_INTEGRAL: return "LEX_LITERAL_NUMBER/_INTEGRAL";
        case LEX_SUB_MONEY: return "LEX_LITERAL_NUMBER/_MONEY";
        case LEX_SUB_NUMERIC: return "LEX_LITERAL_NUMBER/_NUMERIC";
        case LEX_SUB_FLOAT: return "LEX_LITERAL_NUMBER/_FLOAT";
        default: quarn::Panic("unknown lex_subtype for LEX_LITERAL_NUMBER");
      }
    case LEX_LITERAL_HEXASTRING: return "LEX_LITERAL_HEXASTRING";
    case LEX_LITERAL_STRING: return "LEX_LITERAL_STRING";
    case LEX_VARIABLE: return "LEX_VARIABLE";
    case LEX_ATFUNC: return "LEX_ATFUNC";
    case LEX_IDENTPART: return "LEX_IDENTPART";
  }
  // Reached by a value that is no single kind, such as two kinds combined in a mask.
  quarn::Panic("lex type unknown");
}

std::pair<uint16_t, quarn::Err> Lexeme::To_uint16() const {
  std::string_view w = Lex_word;
  bool neg = false;
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    neg = w[0] == '-';
    w.remove_prefix(1);
  }
  int64_t v = 0;
  bool ok = !w.empty();
  // Digits are checked first because from_chars accepts a minus sign itself: "+-5" would otherwise
  // lose its '+' and parse as -5.
  for (char c : w) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    // A run of digits too long for int64_t gives an error code here, so it is refused like 65536
    // and does not wrap around.
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    ok = ec == std::errc() && p == w.data() + w.size();
  }
  // A negative value other than -0 is refused; -0 is 0.
  if (ok && (neg ? v == 0 : v <= 65535)) return {static_cast<uint16_t>(v), nullptr};
  return {0, quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_LEXEME_TO_UINT16_FAILED,
                              quarn::ERROR_BATCH_ABORT, Lex_word)};
}

std::string Lexeme::String() const {
  if (Lex_type == LEX_LITERAL_STRING) return "'" + Lex_word + "'";
  return Lex_word;
}

}  // namespace lex
