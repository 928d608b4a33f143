// Console display of received values; see display.h.
#include "quarnlib/display.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace quarnlib {

namespace {

// Two UTF-8 bytes that fill one column, which is why widths here are measured with Chars() and not
// with size().
constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";
constexpr std::string_view TRUNCATION_MARK = "~";

size_t Chars(std::string_view s) { return quarn::Utf8_count(s); }

// s followed by blanks up to w characters.
std::string Left(std::string s, int w) {
  // Text already at or over w, or a w of zero or less, comes back unchanged; padding never
  // shortens anything, so callers cut first where a limit matters.
  const size_t n = Chars(s);
  if (w > 0 && n < static_cast<size_t>(w)) s.append(static_cast<size_t>(w) - n, ' ');
  return s;
}

// Blanks up to w characters, then s.
std::string Right(std::string_view s, int w) {
  const size_t n = Chars(s);
  std::string out;
  if (w > 0 && n < static_cast<size_t>(w)) out.append(static_cast<size_t>(w) - n, ' ');
  out += s;
  return out;
}

// The first w characters of s.
std::string_view Cut(std::string_view s, int w) {
  if (w <= 0) return s.substr(0, 0);
  size_t i = 0;
  // Stepping by decoded length keeps a multibyte character whole; a text shorter than w is
  // returned entire.
  for (int k = 0; k < w && i < s.size(); k++) i += quarn::Utf8_decode(s.substr(i)).len;
  return s.substr(0, i);
}

// Letters, marks, numbers, punctuation, symbols and space separators.
bool Is_graphic(char32_t c) {
  // ICU yields a mask with one bit set for the character's general category, so a single AND tests
  // all the accepted groups.
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                  U_GC_ZS_MASK)) != 0;
}

// Both Width and Append_fraction go through this clamp, so the reserved columns match the digits
// written: -1 acts as 0 and 12 as 9.
int Fraction_digits(int f) { return std::clamp(f, 0, 9); }

// Two hex digits per byte plus "0x", capped by the limit. With Precision 10 a limit of 12 gives
// 12, while a limit of 50 gives 22. The floor of 4 leaves room for "0x" and the truncation mark.
int Varbinary_width(const Varbinary& v, int limit) {
  return std::min(std::max(limit, 4), 2 * int{v.Precision} + 2);
}

int Varchar_width(const Varchar& v, int limit) {
  return std::min(std::max(limit, 1), int{v.Precision});
}

// Depends on the type and the display settings, not on the stored value, so all cells of a column
// come out equally wide.
int Width(const IField& v, int limit, int f) {
  switch (v.Datatype()) {
    case DTYPE_VOID: return 4;
    case DTYPE_BOOLEAN: return 5;
    case DTYPE_VARBINARY: return Varbinary_width(static_cast<const Varbinary&>(v), limit);
    case DTYPE_VARCHAR: return Varchar_width(static_cast<const Varchar&>(v), limit);
    case DTYPE_BIT: return 1;
    case DTYPE_TINYINT: return 3;
    case DTYPE_SMALLINT: return 6;
    case DTYPE_INT: return 11;
    case DTYPE_BIGINT: return 20;
    case DTYPE_MONEY: return static_cast<const Money&>(v).Precision + 2;
    case DTYPE_NUMERIC: return static_cast<const Numeric&>(v).Precision + 3;
    case DTYPE_FLOAT: return 23;
    case DTYPE_DATE: return 10;
    case DTYPE_TIME: {
      const int d = Fraction_digits(f);
      // Eight columns for the clock, then one for the point and d for the digits: f = 3 gives 12.
      // Without digits the point goes too.
      return d == 0 ? 8 : 9 + d;
    }
    case DTYPE_DATETIME: {
      const int d = Fraction_digits(f);
      return d == 0 ? 19 : 20 + d;
    }
  }
  quarn::Panic("unknown datatype");
}

// Used for NULL cells; it has to agree with the choice of Left or Right in Value_text, or NULLs
// would sit on the other side from the values.
bool Left_aligned(Dtype_t t) {
  return t == DTYPE_VOID || t == DTYPE_BOOLEAN || t == DTYPE_VARBINARY || t == DTYPE_VARCHAR;
}

std::string Varbinary_text(const Varbinary& v, int w) {
  static const char digits[] = "0123456789abcdef";
  const std::string& b = v.Val;
  const bool fits = 2 * b.size() + 2 <= static_cast<size_t>(w);
  // Three columns go to "0x" and the mark, and only whole bytes are shown. At w = 12, eight bytes
  // do not fit, so m = 9 / 2 = 4 and the 11 characters get one blank.
  const size_t m = fits ? b.size() : static_cast<size_t>(std::max(w - 3, 0) / 2);
  std::string out = "0x";
  for (size_t i = 0; i < m; i++) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index into digits.
    const auto c = static_cast<unsigned char>(b[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  if (!fits) out += TRUNCATION_MARK;
  return Left(std::move(out), w);
}

// Whether a character stays as it is at the end of a text (a graphic one
// other than the blank); ASCII without a look-up.
bool Is_visible(char32_t c) {
  // The ASCII blank fails here, but other space separators such as U+00A0 pass through Is_graphic
  // and count as visible.
  if (c < 0x80) return c > 0x20 && c < 0x7F;
  return Is_graphic(c);
}

// The cell of a VARCHAR or CHAR value.  Only the first w characters are
// formatted: one look over the stored text finds its length and where its
// trailing run of blanks and invisible characters begins; a CHAR's blanks
// (counted, not stored) all belong to that run.
std::string Varchar_text(const Varchar& v, int w) {
  const std::string_view s = v.Val;
  size_t count = 0;
  size_t visible = 0;  // characters up to the last visible one
  for (size_t i = 0; i < s.size(); count++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      i++;
      if (Is_visible(b)) visible = count + 1;
      continue;
    }
    const quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    i += c.len;
    if (Is_visible(c.cp)) visible = count + 1;
  }
  // For Val "ab" with 3 Blanks, total is 5 and visible is 2. At w = 5 the cell is "ab" and three
  // dots; at w = 4 it is "ab", one dot and the mark.
  const size_t total = count + v.Blanks;
  const bool cut = total > static_cast<size_t>(w);
  const size_t shown = cut ? static_cast<size_t>(std::max(w - 1, 0)) : total;
  std::string out;
  size_t k = 0;
  for (size_t i = 0; k < shown && i < s.size(); k++) {
    const quarn::Utf8_char c = quarn::Utf8_decode(s.substr(i));
    // The trailing run is tested first, so everything in it becomes a dot. Before it, blanks and
    // invisible characters are copied as stored, and invalid bytes turn into the replacement
    // character.
    if (k >= visible) out += MIDDLE_DOT;
    else if (!c.valid) quarn::Utf8_append(out, quarn::UTF8_REPLACEMENT);
    else out.append(s.substr(i, c.len));
    i += c.len;
  }
  // k carries on from the loop above, so a cut that falls within the stored text adds nothing
  // here.
  for (; k < shown; k++) out += MIDDLE_DOT;  // a CHAR's blanks
  if (cut) {
    out += TRUNCATION_MARK;
    return out;
  }
  return Left(std::move(out), w);
}

std::string Float_15g(double d) {
  char buf[64];
  // At most 15 significant digits, with an exponent when the general format calls for one: 0.1
  // stays "0.1", 1e15 becomes "1e+15". No terminator is written, hence the string is built up to
  // res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

void Append_fraction(std::string& out, int32_t nanos, int f) {
  const int d = Fraction_digits(f);
  if (d == 0) return;
  char digits[10];
  int32_t n = nanos;
  // Filling from the right keeps leading zeros: 5000000 becomes "005000000". Taking the first d
  // digits then truncates without rounding, so 123987654 with f = 3 gives ".123". nanos must not
  // be negative.
  for (int i = 8; i >= 0; i--) {
    digits[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  out += '.';
  out.append(digits, static_cast<size_t>(d));
}

// Expects a non-NULL value and the w that Width computed from the same f.
std::string Value_text(const IField& v, int w, int f) {
  switch (v.Datatype()) {
    case DTYPE_VOID: quarn::Panic("assertion failed");  // a VOID value is always NULL
    case DTYPE_BOOLEAN: return Left(static_cast<const Boolean&>(v).Val ? "true" : "false", w);
    case DTYPE_VARBINARY: return Varbinary_text(static_cast<const Varbinary&>(v), w);
    case DTYPE_VARCHAR: return Varchar_text(static_cast<const Varchar&>(v), w);
    case DTYPE_BIT: case DTYPE_TINYINT: case DTYPE_SMALLINT: case DTYPE_INT: case DTYPE_BIGINT:
    case DTYPE_MONEY: case DTYPE_NUMERIC:
      return Right(v.String(), w);
    case DTYPE_FLOAT: return Right(Float_15g(static_cast<const Float&>(v).Val), w);
    case DTYPE_DATE: {
      std::string out;
      Append_date_text(out, static_cast<const Date&>(v).Val);
      return Right(out, w);
    }
    case DTYPE_TIME: {
      const auto& t = static_cast<const Time&>(v).Val;
      std::string out;
      Append_clock_text(out, t);
      Append_fraction(out, t.nanoseconds, f);
      return Right(out, w);
    }
    case DTYPE_DATETIME: {
      const auto& t = static_cast<const Datetime&>(v).Val;
      std::string out;
      Append_date_text(out, t);
      out += ' ';
      Append_clock_text(out, t);
      Append_fraction(out, t.nanoseconds, f);
      return Right(out, w);
    }
  }
  quarn::Panic("unknown datatype");
}

}  // namespace

// Call with the same limit and fraction setting as stringval_formatted, which derives its cell
// width from the same function.
int stringval_col_width(const IField* value, int width_limit, int fractional_second) {
  if (value == nullptr) quarn::Panic("unknown datatype");
  return Width(*value, width_limit, fractional_second);
}

std::string stringval_formatted(const IField* value, std::string_view null_string,
                                int width_limit, int fractional_second) {
  if (value == nullptr) quarn::Panic("unknown datatype");
  const int w = Width(*value, width_limit, fractional_second);
  // NULL is settled before Value_text, which panics on VOID. The null text is cut without a mark:
  // "NULL" in a BIT column, one wide, shows as "N".
  if (value->IsNull()) {
    std::string_view text = Cut(null_string, w);
    return Left_aligned(value->Datatype()) ? Left(std::string(text), w) : Right(text, w);
  }
  return Value_text(*value, w, fractional_second);
}

}  // namespace quarnlib
