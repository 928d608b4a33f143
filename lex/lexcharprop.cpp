// Character classes: the ASCII property table and the Unicode side of the
// class predicates (ICU's character properties).
#include "lex/lexcharprop.h"

#include <unicode/uchar.h>

namespace lex {

namespace {

// Builds the ASCII property table at compile time and answers for higher code points through ICU.
// Props computes the bits of one code, Table applies it to 0..127, and G_ASCII_PROPERTIES exposes
// the result to the inline predicates. Bits add up: 'A' is letter, hexadecimal digit and visible,
// 0x10 + 0x40 + 0x80 = 0xD0.
constexpr uint8_t Props(int c) {
  uint8_t p = 0;
  if (c == '\t' || c == ' ') p |= ASCII_PROP_BLANK;
  if (c == '\n' || c == '\r') p |= ASCII_PROP_NEWLINE;
  switch (c) {
    case '!': case '%': case '&': case '*': case '+': case '-': case '/':
    case '<': case '=': case '>': case '^': case '|': case '~':
      p |= ASCII_PROP_OPERATOR;
      break;
    case '#': case '$': case '@': case '_':
      p |= ASCII_PROP_SIGN;
      break;
    default:
      break;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) p |= ASCII_PROP_LETTER;
  if (c >= '0' && c <= '9') p |= ASCII_PROP_DIGIT;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
    p |= ASCII_PROP_HEXDIGIT;
  }
  if (c >= 33 && c <= 126 && c != '-' && c != '/' && c != '`') p |= ASCII_PROP_VISIBLE;
  return p;
}

struct Table {
  uint8_t v[128];
  constexpr Table() : v{} {
    for (int c = 0; c < 128; c++) v[c] = Props(c);
  }
};

constexpr Table TABLE;

}  // namespace

// Sixteen rows of eight make 128 entries. A dropped row would still compile and leave zeros at the
// end.
const uint8_t G_ASCII_PROPERTIES[128] = {
#define R(i) TABLE.v[i], TABLE.v[i + 1], TABLE.v[i + 2], TABLE.v[i + 3], \
             TABLE.v[i + 4], TABLE.v[i + 5], TABLE.v[i + 6], TABLE.v[i + 7]
    R(0),  R(8),  R(16), R(24), R(32), R(40), R(48), R(56),
    R(64), R(72), R(80), R(88), R(96), R(104), R(112), R(120),
#undef R
};

bool Uc_is_letter(int32_t r) { return u_isalpha(r) != 0; }

bool Uc_is_letter_or_digit(int32_t r) { return u_isalpha(r) != 0 || u_isdigit(r) != 0; }

bool Uc_is_white_space(int32_t r) { return u_isUWhiteSpace(r) != 0; }

bool Uc_is_printable(int32_t r) {
  if (r < 128) return r >= 0x20 && r < 0x7F;
  int32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  // Separators and control characters are outside the mask, so U+00A0, the no-break space, is not
  // printable although the ASCII space is.
  return (U_GET_GC_MASK(r) & mask) != 0;
}

}  // namespace lex
