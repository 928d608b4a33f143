// Character classes of the lexer.
//
// ASCII characters are classified by one lookup in G_ASCII_PROPERTIES and a
// bit test; only code points of 128 and above go to the Unicode tables
// (letters, decimal digits, white space, printable).  Every predicate takes
// a code point that is never negative; 0 (the end of the text) satisfies
// none of them.
#pragma once

#include <cstdint>

namespace lex {

enum : uint8_t {
  ASCII_PROP_BLANK = 0x01,      // TAB, SPACE
  ASCII_PROP_NEWLINE = 0x02,    // LF, CR
  ASCII_PROP_OPERATOR = 0x04,   // ! % & * + - / < = > ^ | ~
  ASCII_PROP_SIGN = 0x08,       // # $ @ _
  ASCII_PROP_LETTER = 0x10,     // A-Z a-z
  ASCII_PROP_DIGIT = 0x20,      // 0-9
  ASCII_PROP_HEXDIGIT = 0x40,   // 0-9 A-F a-f
  ASCII_PROP_VISIBLE = 0x80,    // 33..126 except - / and the backquote
};

// One set of property bits per ASCII code (constant data).
extern const uint8_t G_ASCII_PROPERTIES[128];

inline bool Ascii_has(int32_t r, uint8_t bits) {
  return r >= 0 && r < 128 && (G_ASCII_PROPERTIES[r] & bits) != 0;
}

// Unicode side of the predicates (code points of 128 and above).
bool Uc_is_letter(int32_t r);
bool Uc_is_letter_or_digit(int32_t r);
// The White_Space property.
bool Uc_is_white_space(int32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: the
// characters error 1143 shows as they are (the others show as a number).
bool Uc_is_printable(int32_t r);

namespace detail {
inline bool Ascii_bits(int32_t r, uint8_t bits) { return (G_ASCII_PROPERTIES[r] & bits) != 0; }
}  // namespace detail

// First character after "@" / following characters of an @variable.
inline bool uc_is_variable_start(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  if (r == '@' || r == '$' || r == '#') return false;
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER | ASCII_PROP_DIGIT);
}
inline bool uc_is_variable_continue(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER | ASCII_PROP_DIGIT);
}

// First character after "@@" / following characters of an @@name.
inline bool uc_is_atfunc_start(int32_t r) {
  if (r >= 128) return Uc_is_letter(r);
  if (r == '@' || r == '$' || r == '#') return false;
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER);
}
inline bool uc_is_atfunc_continue(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER | ASCII_PROP_DIGIT);
}

// First / following characters of a plain identifier; the continue class
// also decides what may not follow a number or hexadecimal literal.
inline bool uc_is_identpart_start(int32_t r) {
  if (r >= 128) return Uc_is_letter(r);
  if (r == '@' || r == '$') return false;
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER);
}
inline bool uc_is_identpart_continue(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  return detail::Ascii_bits(r, ASCII_PROP_SIGN | ASCII_PROP_LETTER | ASCII_PROP_DIGIT);
}

// First / following characters between the delimiters of a delimited
// identifier: printable ASCII but the backquote and the refused ones
// (SPACE and TAB only after the first), letters and digits above 127.
inline bool uc_is_identpart_start_extended(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  switch (r) {
    case '"': case '\'': case '[': case ']': case '.': case '@': case '$':
      return false;
    default:
      return detail::Ascii_bits(r, ASCII_PROP_OPERATOR | ASCII_PROP_VISIBLE);
  }
}
inline bool uc_is_identpart_continue_extended(int32_t r) {
  if (r >= 128) return Uc_is_letter_or_digit(r);
  switch (r) {
    case '"': case '\'': case '[': case ']': case '.':
      return false;
    default:
      return detail::Ascii_bits(r, ASCII_PROP_BLANK | ASCII_PROP_OPERATOR | ASCII_PROP_VISIBLE);
  }
}

}  // namespace lex
