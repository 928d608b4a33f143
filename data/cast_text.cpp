// Casts to and from text and binary values.  See cast_text.h for the text
// forms and the grammars.
#include "data/cast_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "data/text.h"
#include "lang/lang.h"
#include "mbin/mbin.h"
#include "mstr/mstr.h"
#include "quad/quad.h"
#include "quarn/utf8.h"

namespace data {

namespace {

using quarn::Message_id_t;

// An invalid UTF-8 sequence never counts as white space, so the trimming loops stop at it.
bool Is_white_space(quarn::Utf8_char c) { return c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.cp)); }

// Plain comparisons keep the number grammars to ASCII digits and independent of the C locale.
bool Is_digit(char c) { return c >= '0' && c <= '9'; }

char Ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded, so lower_word must already be lower case. Bytes outside A to Z compare as they
// are.
bool Equal_ignoring_ascii_case(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (Ascii_lower(s[i]) != lower_word[i]) return false;
  }
  return true;
}

// ---- numbers to text ----

// Stores the text form of a number into r, or r's overflow error when it
// does not fit: the text is never cut.  A CHAR result is padded.
template <class V>
void Store_number_text(VARCHAR* r, std::string_view text, Message_id_t overflow, const V& shown) {
  // Data_precision counts characters; the number texts passed in are ASCII, so their byte length
  // can be compared with it directly.
  const size_t n = r->Data_precision;
  const size_t len = text.size();
  if (len > n) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, overflow, quarn::ERROR_BATCH_ABORT, shown,
                                     r->Data_precision);
    return;
  }
  r->data_val.assign(text);
  if (r->Data_fixlen_flag && len < n) r->data_val.append(n - len, ' ');
}

template <class S>
void Integer_to_text(VARCHAR* r, const S* a, Message_id_t overflow) {
  if (r->process_error_and_NULL(a)) return;
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, a->data_val);
  Store_number_text(r, std::string_view(buf, static_cast<size_t>(res.ptr - buf)), overflow, a->data_val);
}

// Formats straight into r's own buffer, which the length test, the message and the padding then
// all read. The caller must have run the propagation step already, because r's value is cleared at
// once.
void Decimal_text_to(VARCHAR* r, const quad::MyQuad& q) {
  r->data_val.clear();
  quad::AppendQuad(r->data_val, q);
  const size_t n = r->Data_precision;
  const size_t len = r->data_val.size();
  if (len > n) {
    // The message shows the text that did not fit.
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_NUMERIC_CAST_VARCHAR_OVERFLOW,
                                     quarn::ERROR_BATCH_ABORT, r->data_val, r->Data_precision);
    return;
  }
  if (r->Data_fixlen_flag && len < n) r->data_val.append(n - len, ' ');
}

// ---- text to numbers ----

// Reads an optional sign and one or more ASCII digits, nothing else, as a
// signed 64-bit number.  False for any other text and out of range.
bool Parse_int64_text(std::string_view s, int64_t& v) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  // Catches both the empty text and a lone sign, and so makes the reads of s[0] below valid.
  if (i == s.size()) return false;
  // The digits are checked before from_chars, which would otherwise accept a second sign after a
  // skipped '+', as in "+-5".
  for (size_t k = i; k < s.size(); k++) {
    if (!Is_digit(s[k])) return false;
  }
  // from_chars takes a '-' but not a '+'.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  const auto res = std::from_chars(first, last, v);
  // A number beyond 64 bits fails here through ec, so callers report it as a bad string: for
  // TINYINT, 300 is an overflow but 99999999999999999999 is a bad string.
  return res.ec == std::errc() && res.ptr == last;
}

template <class R>
void Text_to_integer(R* r, const VARCHAR* a, int64_t lo, int64_t hi, Message_id_t bad_string,
                     Message_id_t overflow, bool has_range) {
  if (r->process_error_and_NULL(a)) return;
  const std::string_view text = Trim_white_space(a->data_val);
  // White space alone reads as 0; Parse_int64_text would refuse the empty text, so it is settled
  // first.
  if (text.empty()) {
    r->data_val = 0;
    return;
  }
  int64_t v = 0;
  if (!Parse_int64_text(text, v)) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, bad_string, quarn::ERROR_BATCH_ABORT, text);
    return;
  }
  // When has_range is false, lo, hi and overflow are not used: Parse_int64_text has already
  // refused whatever does not fit 64 bits.
  if (has_range && (v < lo || v > hi)) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, overflow, quarn::ERROR_BATCH_ABORT, v);
    return;
  }
  r->data_val = v;
}

template <class R>
void Text_to_decimal(R* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  const std::string_view text = Trim_white_space(a->data_val);
  if (text.empty()) {
    quad::Zero(r->data_val, r->Data_precision, r->Data_scale);
    return;
  }
  if (Err e = quad::From_bytes(r->data_val, r->Data_precision, r->Data_scale, text)) r->data_error = std::move(e);
}

// The exponent of an out-of-range decimal text, as far as needed to tell
// an overflow from an underflow: negative for a number below 1.
int64_t Decimal_magnitude(std::string_view s) {
  // The text must be non-empty and already match the number grammar, as Parse_float_text ensures
  // before it calls; the first character is read without a length test.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') i++;
  int64_t significant_int = 0;
  bool seen_nonzero = false;
  for (; i < s.size() && Is_digit(s[i]); i++) {
    if (s[i] != '0') seen_nonzero = true;
    if (seen_nonzero) significant_int++;
  }
  int64_t zeros = 0;
  if (i < s.size() && s[i] == '.') {
    for (i++; i < s.size() && Is_digit(s[i]); i++) {
      if (!seen_nonzero && s[i] == '0') zeros++;
      if (s[i] != '0') seen_nonzero = true;
    }
  }
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    constexpr int64_t CAP = 1000000000;  // far beyond any double's exponent
    for (; i < s.size() && Is_digit(s[i]); i++) {
      // Growth stops once the cap is reached, so an exponent with thousands of digits cannot
      // overflow 64 bits.
      if (exp < CAP) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // lead is the power of ten of the first nonzero digit: 123.4 gives 2, and 0.001 has two zeros
  // after the point and gives -3. With the exponent added, 0.001e400 gives 397, an overflow, and
  // 1e-400 gives -400, an underflow.
  const int64_t lead = significant_int > 0 ? significant_int - 1 : -(zeros + 1);
  return lead + exp;
}

// Reads a binary value as an unsigned big-endian number; up to max (the
// target's unsigned width) the low bits are stored as a two's-complement
// value of that width, above it the bytes go into the overflow message.
template <class R>
void Binary_to_integer(R* r, const VARBINARY* a, uint64_t max, Message_id_t overflow) {
  if (r->process_error_and_NULL(a)) return;
  auto [num, err] = mbin::Bin2uint64(a->data_val);
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  // For BIGINT, max is the largest uint64_t, so this branch is not taken and the overflow message
  // is not used.
  if (num > max) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, overflow, quarn::ERROR_BATCH_ABORT, a->data_val);
    return;
  }
  // TINYINT has no sign, so its byte is kept as 0 to 255.
  if (max == 0xFF) {
    r->data_val = static_cast<int64_t>(num);
  } else if (max == 0xFFFF) {
    // Going through the signed type of the target's width extends the sign: 0xFFFE gives -2, where
    // a direct widening would give 65534 and leave SMALLINT's range.
    r->data_val = static_cast<int16_t>(static_cast<uint16_t>(num));
  } else if (max == 0xFFFFFFFF) {
    r->data_val = static_cast<int32_t>(static_cast<uint32_t>(num));
  } else {
    r->data_val = static_cast<int64_t>(num);
  }
}

// Adapts u_tolower to the int32_t signature passed to mstr::Map. It is ICU's simple mapping, one
// code point to one code point.
int32_t Lower(int32_t c) { return u_tolower(c); }

}  // namespace

// ---- shared helpers ----

std::string_view Trim_trailing_white_space(std::string_view s) {
  // Walks back a whole character at a time, because white space such as U+3000 takes three bytes
  // in UTF-8.
  while (!s.empty()) {
    const size_t len = mstr::Last_char_len(s);
    if (!Is_white_space(quarn::Utf8_decode(s.substr(s.size() - len)))) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view Trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const quarn::Utf8_char c = quarn::Utf8_decode(s);
    if (!Is_white_space(c)) break;
    s.remove_prefix(c.len);
  }
  return Trim_trailing_white_space(s);
}

Float_text_t Parse_float_text(std::string_view s, double& v) {
  size_t i = 0;
  bool has_sign = false;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    has_sign = true;
    negative = s[0] == '-';
    i = 1;
  }
  // The words are tested with the sign skipped: -inf and +Infinity are INFINITE, but a signed nan
  // falls through and, having no digits, is a BAD_STRING.
  const std::string_view word = s.substr(i);
  if (Equal_ignoring_ascii_case(word, "inf") || Equal_ignoring_ascii_case(word, "infinity")) {
    return Float_text_t::INFINITE;
  }
  if (!has_sign && Equal_ignoring_ascii_case(word, "nan")) return Float_text_t::NOT_A_NUMBER;

  size_t digits = 0;
  for (; i < s.size() && Is_digit(s[i]); i++) digits++;
  if (i < s.size() && s[i] == '.') {
    for (i++; i < s.size() && Is_digit(s[i]); i++) digits++;
  }
  // digits counts both sides of the point, so "5." and ".5" pass and a lone point does not. The
  // empty text ends here too, which makes the later reads of s[0] valid.
  if (digits == 0) return Float_text_t::BAD_STRING;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    size_t exp_digits = 0;
    for (; i < s.size() && Is_digit(s[i]); i++) exp_digits++;
    if (exp_digits == 0) return Float_text_t::BAD_STRING;
  }
  // Anything left over, such as an inner space or the x of 0x1F, makes the text bad.
  if (i != s.size()) return Float_text_t::BAD_STRING;

  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  double d = 0;
  const auto res = std::from_chars(first, last, d, std::chars_format::general);
  // from_chars gives the same code for too large and too small and leaves d unchanged, so the
  // text's magnitude has to tell them apart: 1e-400 becomes zero, 1e400 is refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small for the format: a zero of the text's sign.  Too large: the
    // text names no double.
    if (Decimal_magnitude(s) < 0) {
      v = negative ? -0.0 : 0.0;
      return Float_text_t::OK;
    }
    return Float_text_t::BAD_STRING;
  }
  if (res.ec != std::errc() || res.ptr != last) return Float_text_t::BAD_STRING;
  v = d;
  return Float_text_t::OK;
}

// ---- numbers to text ----

void Cast_BIT_to_VARCHAR(VARCHAR* r, const BIT* a) {
  if (r->process_error_and_NULL(a)) return;
  Store_number_text(r, a->data_val != 0 ? "1" : "0", quarn::ERROR_SQLDATA_BIT_CAST_VARCHAR_OVERFLOW, a->data_val);
}

void Cast_TINYINT_to_VARCHAR(VARCHAR* r, const TINYINT* a) {
  Integer_to_text(r, a, quarn::ERROR_SQLDATA_TINYINT_CAST_VARCHAR_OVERFLOW);
}

void Cast_SMALLINT_to_VARCHAR(VARCHAR* r, const SMALLINT* a) {
  Integer_to_text(r, a, quarn::ERROR_SQLDATA_SMALLINT_CAST_VARCHAR_OVERFLOW);
}

void Cast_INT_to_VARCHAR(VARCHAR* r, const INT* a) {
  Integer_to_text(r, a, quarn::ERROR_SQLDATA_INT_CAST_VARCHAR_OVERFLOW);
}

void Cast_BIGINT_to_VARCHAR(VARCHAR* r, const BIGINT* a) {
  Integer_to_text(r, a, quarn::ERROR_SQLDATA_BIGINT_CAST_VARCHAR_OVERFLOW);
}

void Cast_MONEY_to_VARCHAR(VARCHAR* r, const MONEY* a) {
  if (r->process_error_and_NULL(a)) return;
  quad::MyQuad cents;
  // The text shows two decimals, so the value is first rescaled into a local: 12.3456 is written
  // as 12.35. The source slot keeps its own scale.
  if (Err e = quad::Copy(cents, 19, 2, a->data_val)) {
    r->data_error = std::move(e);
    return;
  }
  Decimal_text_to(r, cents);
}

void Cast_NUMERIC_to_VARCHAR(VARCHAR* r, const NUMERIC* a) {
  if (r->process_error_and_NULL(a)) return;
  Decimal_text_to(r, a->data_val);
}

void Cast_FLOAT_to_VARCHAR(VARCHAR* r, const FLOAT* a) {
  if (r->process_error_and_NULL(a)) return;
  // to_chars in general form with precision 6 is C's "%g" in the C locale,
  // correctly rounded from the exact binary value (ties to even).
  char tmp[32];
  const auto res = std::to_chars(tmp, tmp + sizeof tmp, a->data_val, std::chars_format::general, 6);
  const std::string_view text(tmp, static_cast<size_t>(res.ptr - tmp));
  // The message shows the rounded text that did not fit, not the double: 1234567 appears as
  // 1.23457e+06, which needs 11 characters.
  Store_number_text(r, text, quarn::ERROR_SQLDATA_FLOAT_CAST_VARCHAR_OVERFLOW, text);
}

// ---- text to other types ----

void Cast_VARCHAR_to_SYSLANGUAGE(SYSLANGUAGE* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  // Lower-cased and looked up as it stands: no trimming, and no '_' to '-'
  // (unlike the parser's language names).
  std::string key;
  mstr::Map(key, a->data_val, Lower);
  auto alias = lang::LANGUAGE_TO_TAG_MAP.find(key);
  // An alias replaces the key by its tag; a key that is no alias is looked up as it is, so either
  // a mapped name or a tag can lead to a language.
  if (alias != lang::LANGUAGE_TO_TAG_MAP.end()) key = alias->second;
  auto info = lang::Find_langinfo(key);
  if (!info) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_INVALID_LOCALE,
                                     quarn::ERROR_BATCH_ABORT, a->data_val);
    return;
  }
  // These copies must precede the move in the last line, since they read through info.
  r->data_firstdayofweek = info->Lng_firstdayofweek;
  r->data_DMY = info->Lng_DMY;
  r->data_langinfo = std::move(info);
}

void Cast_VARCHAR_to_VARCHAR(VARCHAR* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  // An explicit cast is the user's own request to cut: the text keeps its
  // first Data_precision characters (a CHAR target is then padded), and
  // only those bytes are copied, however long the source.  Fitting a value
  // into a column or a variable is not a cast: it refuses with 1016.
  const std::string_view src = a->data_val;
  // cut is a byte offset that advances by one decoded character per step: at precision 2, a
  // two-byte é followed by "ab" gives 2, then 3, so é and a are kept. A shorter source ends the
  // loop early.
  size_t cut = 0;
  for (uint16_t k = 0; k < r->Data_precision && cut < src.size(); k++) cut += quarn::Utf8_decode(src.substr(cut)).len;
  // With r and a the same slot, src views the very buffer being changed, so the text is shortened
  // in place instead of being assigned.
  if (r == a) {
    r->data_val.resize(cut);
  } else {
    r->data_val.assign(src.substr(0, cut));
  }
  if (r->Data_fixlen_flag) mstr::Pad_or_truncate_to_precision(r->data_val, r->Data_precision);
}

void Cast_VARCHAR_to_BIT(BIT* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  // Only the end is trimmed, unlike in the other casts from text to numbers: " 1" is an error
  // here, while Cast_VARCHAR_to_INT reads it as 1.
  const std::string_view text = Trim_trailing_white_space(a->data_val);
  if (text.empty()) {
    r->data_val = 0;
    return;
  }
  auto bad = [&] {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_CAST_BIT_BAD_STRING,
                                     quarn::ERROR_BATCH_ABORT, text);
  };
  if (Is_white_space(quarn::Utf8_decode(text))) return bad();
  if (Equal_ignoring_ascii_case(text, "true")) {
    r->data_val = 1;
    return;
  }
  if (Equal_ignoring_ascii_case(text, "false")) {
    r->data_val = 0;
    return;
  }
  // The digits are never turned into a number, so their count does not matter: 000 gives 0 and 007
  // gives 1. The loop runs on after a nonzero digit because a later bad character must still
  // refuse the whole text.
  int64_t v = 0;
  for (char c : text) {
    if (!Is_digit(c)) return bad();
    if (c != '0') v = 1;
  }
  r->data_val = v;
}

void Cast_VARCHAR_to_TINYINT(TINYINT* r, const VARCHAR* a) {
  Text_to_integer(r, a, 0, 255, quarn::ERROR_SQLDATA_VARCHAR_CAST_TINYINT_BAD_STRING,
                  quarn::ERROR_SQLDATA_VARCHAR_CAST_TINYINT_OVERFLOW, true);
}

void Cast_VARCHAR_to_SMALLINT(SMALLINT* r, const VARCHAR* a) {
  Text_to_integer(r, a, -32768, 32767, quarn::ERROR_SQLDATA_VARCHAR_CAST_SMALLINT_BAD_STRING,
                  quarn::ERROR_SQLDATA_VARCHAR_CAST_SMALLINT_OVERFLOW, true);
}

void Cast_VARCHAR_to_INT(INT* r, const VARCHAR* a) {
  Text_to_integer(r, a, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                  quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_BAD_STRING, quarn::ERROR_SQLDATA_VARCHAR_CAST_INT_OVERFLOW,
                  true);
}

void Cast_VARCHAR_to_BIGINT(BIGINT* r, const VARCHAR* a) {
  Text_to_integer(r, a, 0, 0, quarn::ERROR_SQLDATA_VARCHAR_CAST_BIGINT_BAD_STRING, quarn::ERROR_FOR_TESTING,
                  false);
}

void Cast_VARCHAR_to_NUMERIC(NUMERIC* r, const VARCHAR* a) { Text_to_decimal(r, a); }

void Cast_VARCHAR_to_NUMERIC(MONEY* r, const VARCHAR* a) { Text_to_decimal(r, a); }

void Cast_VARCHAR_to_FLOAT(FLOAT* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  const std::string_view text = Trim_white_space(a->data_val);
  // Settled here because Parse_float_text calls an empty text a BAD_STRING.
  if (text.empty()) {
    r->data_val = 0;
    return;
  }
  double v = 0;
  switch (Parse_float_text(text, v)) {
    case Float_text_t::OK:
      r->data_val = v;
      return;
    case Float_text_t::BAD_STRING:
      r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_CAST_FLOAT_BAD_STRING,
                                       quarn::ERROR_BATCH_ABORT, text);
      return;
    case Float_text_t::INFINITE:
      r->data_error =
          quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_FLOAT_INFINITE, quarn::ERROR_BATCH_ABORT);
      return;
    case Float_text_t::NOT_A_NUMBER:
      r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_FLOAT_NAN, quarn::ERROR_BATCH_ABORT);
      return;
  }
}

void Cast_VARCHAR_to_VARBINARY_intern(VARBINARY* r, const VARCHAR* a) {
  if (r->process_error_and_NULL(a)) return;
  // The bytes a "0x" text of this length would encode.
  const int64_t n = (static_cast<int64_t>(a->data_val.size()) + 1) / 2 - 1;
  // "0xABCD" has 6 characters, so n is 7 / 2 - 1 = 2; "0xABC" rounds up to 2 as well. An empty
  // text gives -1, which is why n is signed, and goes on to Hexa2bin. Testing first keeps an
  // oversized text from being decoded.
  if (n > r->Data_precision) {
    r->data_error = quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_SQLDATA_VARBINARY_OVERFLOW,
                                     quarn::ERROR_BATCH_ABORT, n, r->Data_precision);
    return;
  }
  if (Err e = mbin::Hexa2bin(r->data_val, a->data_val)) r->data_error = std::move(e);
}

// ---- binary to other types ----

void Cast_VARBINARY_to_VARBINARY(VARBINARY* r, const VARBINARY* a) {
  if (r->process_error_and_NULL(a)) return;
  // The cast keeps the first Data_precision bytes and does not pad a shorter value;
  // Sysfunc_fit_no_truncate_VARBINARY refuses an oversized value instead.
  const size_t keep = std::min<size_t>(a->data_val.size(), r->Data_precision);
  if (r == a) {
    r->data_val.resize(keep);
  } else {
    r->data_val.assign(a->data_val, 0, keep);
  }
}

void Cast_VARBINARY_to_BIT(BIT* r, const VARBINARY* a) {
  if (r->process_error_and_NULL(a)) return;
  int64_t v = 0;
  // A nonzero byte at any position gives 1, and an empty value gives 0. No integer is built, so
  // the value may be longer than 8 bytes.
  for (char c : a->data_val) {
    if (c != 0) {
      v = 1;
      break;
    }
  }
  r->data_val = v;
}

void Cast_VARBINARY_to_TINYINT(TINYINT* r, const VARBINARY* a) {
  Binary_to_integer(r, a, 0xFF, quarn::ERROR_SQLDATA_VARBINARY_CAST_TINYINT_OVERFLOW);
}

void Cast_VARBINARY_to_SMALLINT(SMALLINT* r, const VARBINARY* a) {
  Binary_to_integer(r, a, 0xFFFF, quarn::ERROR_SQLDATA_VARBINARY_CAST_SMALLINT_OVERFLOW);
}

// The limit is the unsigned width, not INT's largest value: the bytes FF FF FF FF are accepted and
// stored as -1.
void Cast_VARBINARY_to_INT(INT* r, const VARBINARY* a) {
  Binary_to_integer(r, a, 0xFFFFFFFF, quarn::ERROR_SQLDATA_VARBINARY_CAST_INT_OVERFLOW);
}

void Cast_VARBINARY_to_BIGINT(BIGINT* r, const VARBINARY* a) {
  Binary_to_integer(r, a, std::numeric_limits<uint64_t>::max(), quarn::ERROR_FOR_TESTING);
}

}  // namespace data
