/*
 * Computes the session-language functions, FORMAT, @@SERVICENAME and the RANDOM_* values, each
 * into a result slot that the caller supplies. A function with operands first lets the result slot
 * settle their errors and NULLs, and returns at once if that decided the result; only then does it
 * read operand values. Failures are not returned but stored in the result as an error. The
 * language functions turn a NULL operand into an error, while FORMAT and RANDOM_* leave the
 * outcome of the propagation rule as it is.
 */
#include "vm/pending_builtins.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "data/cast_text.h"
#include "format/date_format.h"
#include "format/number_format.h"
#include "lang/lang.h"
#include "quarn/globals.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace vm {

using quarn::ERROR_ARITH;
using quarn::ERROR_BATCH_ABORT;
using quarn::New_Error;

namespace {

// The propagation rule; a NULL operand then gives `null_message` instead.
template <class... S>
bool Settle_or_refuse_NULL(data::Header* r, quarn::Message_id_t null_message, const S*... ops) {
  // True means the result is settled and the caller must stop. A settled result without an error
  // can only come from a NULL operand, so that is the case replaced by the message; an operand's
  // own error is kept.
  if (!r->process_error_and_NULL(ops...)) return false;
  if (!r->data_error) r->Set_error_state(New_Error(ERROR_ARITH, null_message, ERROR_BATCH_ABORT));
  return true;
}

// The FORMAT built-ins: the number formatter into the result's buffer.
// `fill` loads the value; `shown` is the value as the messages print it.
template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T, class Fill, class Shown>
void Format_number(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang,
                   Fill fill, Shown shown) {
  // Must come first: the lines below read the pattern, the value and the culture without further
  // NULL tests.
  if (r->process_error_and_NULL(v, pattern, lang)) return;
  format::Numberfmt nf;
  nf.Get_format_info(pattern->data_val);
  fill(nf);
  nf.Set_langinfo(*lang->data_langinfo);
  std::string text;
  text.swap(r->data_val);  // reuse the result's storage
  text.clear();
  platform::Perr failed = nf.Append_formatted_number(text, pattern->data_val);
  // Swapped back before the failure test, so the slot regains its buffer on both paths.
  r->data_val.swap(text);
  if (failed) {
    // `shown` is a callable so that the message form of the value, a new string for decimals, is
    // built only when an error needs it.
    r->Set_error_state(New_Error(ERROR_ARITH, FAIL, ERROR_BATCH_ABORT, shown(), pattern->data_val));
    return;
  }
  // A UTF-8 text never has more characters than bytes, so the characters are counted only when the
  // bytes exceed the precision. With precision 10, a text of 12 bytes holding four two-byte
  // letters has 8 characters and fits. A text too long is not cut; the error is set beside it.
  if (r->data_val.size() > r->Data_precision &&
      quarn::Utf8_count(r->data_val) > static_cast<size_t>(r->Data_precision)) {
    r->Set_error_state(New_Error(ERROR_ARITH, TOO_LONG, ERROR_BATCH_ABORT, shown(), pattern->data_val));
  }
}

template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T>
void Format_integer(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  // Both lambdas capture by reference, which holds because Format_number calls them before it
  // returns and keeps neither.
  Format_number<FAIL, TOO_LONG>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_int64(v->data_val); },
      [&] { return v->data_val; });
}

// Serves NUMERIC and MONEY alike, so both report the same two messages.
template <class T>
void Format_decimal(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  Format_number<quarn::ERROR_SQLDATA_NUMERIC_FORMAT, quarn::ERROR_SQLDATA_NUMERIC_FORMAT_OVERFLOW>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_MyQuad(v->data_val); },
      [&] { return v->data_val.String(); });
}

// Works for any slot whose value the date formatter accepts and which has a String() for the
// message. Unlike the number formatter, this one gives no failure to test, so the length is the
// only check afterwards.
template <class T>
void Format_date(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  if (r->process_error_and_NULL(v, pattern, lang)) return;
  // The formatter appends, so text left from an earlier result has to go first.
  r->data_val.clear();
  format::Append_formatted_date(r->data_val, v->data_val, pattern->data_val, *lang->data_langinfo);
  if (r->data_val.size() > r->Data_precision &&
      quarn::Utf8_count(r->data_val) > static_cast<size_t>(r->Data_precision)) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_DATETIME_FORMAT_OVERFLOW, ERROR_BATCH_ABORT,
                                 v->data_val.String(), pattern->data_val));
  }
}

}  // namespace

void Sysfunc_atatdatefirst_SYSLANGUAGE(data::INT* r, const data::SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  // Sunday is stored as 0 but shown as 7; the other days are shown as stored.
  // Sysfunc_firstdayofweek_SYSLANGUAGE does the reverse.
  r->data_val = lang->data_firstdayofweek == 0 ? 7 : lang->data_firstdayofweek;
}

void Sysfunc_atatdateformat_SYSLANGUAGE(data::VARCHAR* r, const data::SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  r->data_val.assign(lang->data_DMY);
}

void Sysfunc_atatlanguage_SYSLANGUAGE(data::VARCHAR* r, const data::SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  const std::string& name = lang->data_langinfo->Lng_locale_name;
  r->data_val.assign(name);
  // The length is compared in bytes, and the whole name is already in the slot when the error is
  // set.
  if (name.size() > r->Data_precision)
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_TO_VARCHAR_OVERFLOW,
                                 ERROR_BATCH_ABORT, name, static_cast<int64_t>(r->Data_precision)));
}

void Sysfunc_firstdayofweek_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::INT* n) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_FAILURE, lang, n)) return;
  // Tested before any field is written, so a refused day leaves the result's language fields as
  // they were.
  if (n->data_val < 1 || n->data_val > 7) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_BAD_VALUE,
                                 ERROR_BATCH_ABORT, n->data_val));
    return;
  }
  // The result is a complete language value: culture and date order are carried over, and only the
  // first day changes.
  r->data_langinfo = lang->data_langinfo;
  r->data_DMY = lang->data_DMY;
  // 7 is kept as 0, so SET DATEFIRST 7 stores 0 and @@DATEFIRST reads it back as 7.
  r->data_firstdayofweek = n->data_val == 7 ? 0 : n->data_val;
}

void Sysfunc_dmy_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::VARCHAR* text) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_FAILURE, lang, text)) return;
  // Three bytes are at most three characters; only ASCII letters can
  // upper-case into DMY, MDY or YMD, so an ASCII mapping decides.
  std::string up = text->data_val;
  // Works on a copy, so the error below can show the text as it was given: "mdy" becomes "MDY" and
  // passes, while "ydm" is refused and reported in lower case.
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up.size() != 3 || (up != "DMY" && up != "MDY" && up != "YMD")) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_BAD_VALUE, ERROR_BATCH_ABORT,
                                 text->data_val));
    return;
  }
  // Culture and first day are carried over; only the date order is replaced.
  r->data_langinfo = lang->data_langinfo;
  r->data_firstdayofweek = lang->data_firstdayofweek;
  r->data_DMY = up;
}

void Sysfunc_atatservicename(data::VARCHAR* r) {
  // There are no operands to settle the state, so it is set here.
  r->Set_value_state();
  std::string_view name = quarn::G_SERVERNAME;
  size_t slash = name.rfind('/');
  // The fallback covers a name without a slash and one that ends in a slash. "HOST/ALPHA" gives
  // "ALPHA", while "HOST" and "HOST/" both give the default.
  if (slash == std::string_view::npos || slash + 1 == name.size())
    r->data_val.assign("QUARNServer");
  else
    r->data_val.assign(name.substr(slash + 1));
}

void Sysfunc_format_INT(data::VARCHAR* r, const data::INT* v, const data::VARCHAR* pattern,
                        const data::SYSLANGUAGE* lang) {
  // INT and BIGINT share the formatting and differ only in the messages they report.
  Format_integer<quarn::ERROR_SQLDATA_INT_FORMAT, quarn::ERROR_SQLDATA_INT_FORMAT_OVERFLOW>(r, v, pattern, lang);
}

void Sysfunc_format_BIGINT(data::VARCHAR* r, const data::BIGINT* v, const data::VARCHAR* pattern,
                           const data::SYSLANGUAGE* lang) {
  Format_integer<quarn::ERROR_SQLDATA_BIGINT_FORMAT, quarn::ERROR_SQLDATA_BIGINT_FORMAT_OVERFLOW>(r, v, pattern,
                                                                                                 lang);
}

void Sysfunc_format_NUMERIC(data::VARCHAR* r, const data::NUMERIC* v, const data::VARCHAR* pattern,
                            const data::SYSLANGUAGE* lang) {
  Format_decimal(r, v, pattern, lang);
}

void Sysfunc_format_NUMERIC(data::VARCHAR* r, const data::MONEY* v, const data::VARCHAR* pattern,
                            const data::SYSLANGUAGE* lang) {
  Format_decimal(r, v, pattern, lang);
}

void Sysfunc_format_FLOAT(data::VARCHAR* r, const data::FLOAT* v, const data::VARCHAR* pattern,
                          const data::SYSLANGUAGE* lang) {
  Format_number<quarn::ERROR_SQLDATA_FLOAT_FORMAT, quarn::ERROR_SQLDATA_FLOAT_FORMAT_OVERFLOW>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_float64(v->data_val); },
      [&] { return v->data_val; });
}

void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::DATETIME* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}
void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::DATE* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}
void Sysfunc_format_DATETIME(data::VARCHAR* r, const data::TIME* v, const data::VARCHAR* pattern,
                             const data::SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}

void Sysfunc_random_VARCHAR(data::VARCHAR* r, const data::INT* min, const data::INT* max) {
  if (r->process_error_and_NULL(min, max)) return;
  // The caller must pass bounds that agree with the result slot. As the word is plain ASCII and at
  // most max letters long, it then fits without a later check.
  quarn::Assert(min->data_val >= 1 && min->data_val <= max->data_val && max->data_val == r->Data_precision);
  int64_t len = min->data_val;
  // The + 1 makes max reachable. For 3 to 5 the factor is 3, so a draw of 0.9 gives 2.7, cut to 2,
  // and a length of 5. Equal bounds need no draw.
  if (max->data_val != min->data_val)
    len += static_cast<int64_t>(quarn::Random_float64() * static_cast<double>(max->data_val - min->data_val + 1));
  static constexpr std::string_view VOWELS = "aeiou";
  static constexpr std::string_view CONSONANTS = "bcdfghjklmnpqrstvwxz";
  r->data_val.clear();
  bool vowel = quarn::Random_float64() < 0.5;
  bool kept_last = false;  // the previous letter kept the class instead of flipping
  for (int64_t i = 0; i < len; i++) {
    std::string_view letters = vowel ? VOWELS : CONSONANTS;
    char c = letters[static_cast<size_t>(quarn::Random_int63n(static_cast<int64_t>(letters.size())))];
    if (i == 0) c = static_cast<char>(c - 'a' + 'A');
    r->data_val.push_back(c);
    // About one time in ten the next letter stays in the same class. After such a repeat kept_last
    // forces a flip without a draw, so no more than two vowels or two consonants follow each
    // other.
    if (!kept_last && quarn::Random_float64() < 0.1) {
      kept_last = true;  // the flip is undone once
    } else {
      kept_last = false;
      vowel = !vowel;
    }
  }
}

void Sysfunc_random_INT(data::INT* r, const data::INT* a, const data::INT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  // The + 1 counts both bounds: 3 and 7 span five values, and an offset from 0 to 4 gives 3 to 7.
  r->data_val = lo == hi ? lo : lo + quarn::Random_int63n(hi - lo + 1);  // INT spans fit 64 bits
}

void Sysfunc_random_BIGINT(data::BIGINT* r, const data::BIGINT* a, const data::BIGINT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const int64_t lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  if (lo == hi) {
    r->data_val = lo;
    return;
  }
  int64_t span;
  constexpr int64_t MAX_SPAN = 9223372036854775806;
  // The generator is given span + 1, which must itself fit 64 bits, hence a limit one below the
  // largest int64_t. Bounds of -1 and 9223372036854775807 overflow the subtraction; 0 and
  // 9223372036854775807 do not, but exceed the limit.
  if (__builtin_sub_overflow(hi, lo, &span) || span > MAX_SPAN) {
    r->Set_error_state(
        New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_RANDOM_BIGINT_DELTA_TOO_LARGE, ERROR_BATCH_ABORT, MAX_SPAN));
    return;
  }
  r->data_val = lo + quarn::Random_int63n(span + 1);
}

void Sysfunc_random_NUMERIC(data::NUMERIC* r, const data::INT* p, const data::INT* s) {
  if (r->process_error_and_NULL(p, s)) return;
  // The operands only repeat the result's own precision and scale, and must agree with them.
  quarn::Assert(p->data_val == r->Data_precision && s->data_val == r->Data_scale && s->data_val <= p->data_val);
  // One character more than the digits needed, because the point overwrites one.
  const size_t want = static_cast<size_t>(p->data_val) + 1;
  std::string digits;
  while (digits.size() < want) digits += std::to_string(quarn::Random_int63n(1000000000000000000));
  digits.resize(want);
  // The point leaves at most p - s digits before it and at least s after it, so the whole part
  // fits the type. For NUMERIC(5,2) it lands at position 1, 2 or 3 of six characters, as in
  // "12.345". With p equal to s it comes first, as in ".123".
  const int64_t point = p->data_val == s->data_val ? 0 : 1 + quarn::Random_int63n(p->data_val - s->data_val);
  digits[static_cast<size_t>(point)] = '.';
  data::VARCHAR text(quarn::KIND_TMP, static_cast<uint16_t>(want), false);
  text.Set_value_state();
  text.data_val = std::move(digits);
  // The cast brings the text to the result's type and writes the result's value.
  data::Cast_VARCHAR_to_NUMERIC(r, &text);
}

void Sysfunc_random_FLOAT(data::FLOAT* r, const data::FLOAT* a, const data::FLOAT* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const double lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  if (lo == hi) {
    r->data_val = lo;
    return;
  }
  const double v = lo + quarn::Random_float64() * (hi - lo);
  // For bounds very far apart hi - lo can overflow to infinity, which makes v infinite or NaN; the
  // lower bound is then the result.
  r->data_val = std::isfinite(v) ? v : lo;
}

void Sysfunc_random_DATE(data::DATE* r, const data::DATE* a, const data::DATE* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const mdat::MyDatetime lo = std::min(a->data_val, b->data_val), hi = std::max(a->data_val, b->data_val);
  if (lo == hi) {
    r->data_val = lo;
    return;
  }
  // Works in whole days, so the result keeps the time of day of the earlier bound. For dates three
  // days apart the draw is 0 to 3, and 3 gives the later date.
  const int64_t days = (hi.seconds - lo.seconds) / mdat::SECONDS_PER_DAY;
  r->data_val = mdat::MyDatetime{lo.seconds + quarn::Random_int63n(days + 1) * mdat::SECONDS_PER_DAY, 0};
}

}  // namespace vm
