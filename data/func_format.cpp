// FORMAT of numbers, dates and times: the number formatter and the date
// formatter of package format, into the result's own buffer.
#include "data/func_format.h"

#include <string>

#include "format/date_format.h"
#include "format/number_format.h"
#include "lang/lang.h"
#include "quarn/utf8.h"

namespace data {

using quarn::ERROR_ARITH;
using quarn::ERROR_BATCH_ABORT;
using quarn::New_Error;

namespace {

// The FORMAT built-ins: the number formatter into the result's buffer.
// `fill` loads the value; `shown` is the value as the messages print it.
template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T, class Fill, class Shown>
void Format_number(VARCHAR* r, const T* v, const VARCHAR* pattern, const SYSLANGUAGE* lang,
                   Fill fill, Shown shown) {
  // True means this call has already settled the result, so nothing more may be written. Past it
  // all three operands hold values, and no later step sets the value state, so the result relies
  // on this call for that too.
  if (r->process_error_and_NULL(v, pattern, lang)) return;
  format::Numberfmt nf;
  // The formatter takes the pattern, the value and the language, in that order, before it appends
  // anything; only the value step differs between types.
  nf.Get_format_info(pattern->data_val);
  fill(nf);
  nf.Set_langinfo(*lang->data_langinfo);
  std::string text;
  text.swap(r->data_val);  // reuse the result's storage
  text.clear();
  // The text is built outside the slot and swapped back before the failure test, so the result
  // gets its buffer back on the error path too.
  platform::Perr failed = nf.Append_formatted_number(text, pattern->data_val);
  r->data_val.swap(text);
  if (failed) {
    r->Set_error_state(New_Error(ERROR_ARITH, FAIL, ERROR_BATCH_ABORT, shown(), pattern->data_val));
    return;
  }
  // A character takes at least one byte, so a text whose bytes fit needs no counting. With
  // precision 10, "1234,56 €" has 11 bytes but 9 characters: it is counted and accepted.
  if (r->data_val.size() > r->Data_precision &&
      quarn::Utf8_count(r->data_val) > static_cast<size_t>(r->Data_precision)) {
    // A text that is too long becomes an error and is not cut. `shown` runs only on the two error
    // paths, so a successful call never pays for printing the value.
    r->Set_error_state(New_Error(ERROR_ARITH, TOO_LONG, ERROR_BATCH_ABORT, shown(), pattern->data_val));
  }
}

// INT and BIGINT both load as 64-bit integers and differ only in the two message ids their callers
// pass.
template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T>
void Format_integer(VARCHAR* r, const T* v, const VARCHAR* pattern, const SYSLANGUAGE* lang) {
  Format_number<FAIL, TOO_LONG>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_int64(v->data_val); },
      [&] { return v->data_val; });
}

template <class T>
void Format_decimal(VARCHAR* r, const T* v, const VARCHAR* pattern, const SYSLANGUAGE* lang) {
  // The message ids are fixed here, not passed in, which is why MONEY and NUMERIC report the same
  // errors.
  Format_number<quarn::ERROR_SQLDATA_NUMERIC_FORMAT, quarn::ERROR_SQLDATA_NUMERIC_FORMAT_OVERFLOW>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_MyQuad(v->data_val); },
      [&] { return v->data_val.String(); });
}

template <class T>
void Format_date(VARCHAR* r, const T* v, const VARCHAR* pattern, const SYSLANGUAGE* lang) {
  if (r->process_error_and_NULL(v, pattern, lang)) return;
  // The formatter appends, so text left from an earlier use of the slot would otherwise stay in
  // front.
  r->data_val.clear();
  format::Append_formatted_date(r->data_val, v->data_val, pattern->data_val, *lang->data_langinfo);
  // The same test as in Format_number: bytes first, characters only when the bytes exceed the
  // precision.
  if (r->data_val.size() > r->Data_precision &&
      quarn::Utf8_count(r->data_val) > static_cast<size_t>(r->Data_precision)) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_DATETIME_FORMAT_OVERFLOW, ERROR_BATCH_ABORT,
                                 v->data_val.String(), pattern->data_val));
  }
}

}  // namespace

void Sysfunc_format_INT(VARCHAR* r, const INT* v, const VARCHAR* pattern,
                        const SYSLANGUAGE* lang) {
  Format_integer<quarn::ERROR_SQLDATA_INT_FORMAT, quarn::ERROR_SQLDATA_INT_FORMAT_OVERFLOW>(r, v, pattern, lang);
}

void Sysfunc_format_BIGINT(VARCHAR* r, const BIGINT* v, const VARCHAR* pattern,
                           const SYSLANGUAGE* lang) {
  Format_integer<quarn::ERROR_SQLDATA_BIGINT_FORMAT, quarn::ERROR_SQLDATA_BIGINT_FORMAT_OVERFLOW>(r, v, pattern,
                                                                                                 lang);
}

void Sysfunc_format_NUMERIC(VARCHAR* r, const NUMERIC* v, const VARCHAR* pattern,
                            const SYSLANGUAGE* lang) {
  Format_decimal(r, v, pattern, lang);
}

void Sysfunc_format_NUMERIC(VARCHAR* r, const MONEY* v, const VARCHAR* pattern,
                            const SYSLANGUAGE* lang) {
  Format_decimal(r, v, pattern, lang);
}

void Sysfunc_format_FLOAT(VARCHAR* r, const FLOAT* v, const VARCHAR* pattern,
                          const SYSLANGUAGE* lang) {
  // FLOAT is the only type loaded as a double, so it calls Format_number directly, without a
  // helper of its own.
  Format_number<quarn::ERROR_SQLDATA_FLOAT_FORMAT, quarn::ERROR_SQLDATA_FLOAT_FORMAT_OVERFLOW>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_float64(v->data_val); },
      [&] { return v->data_val; });
}

void Sysfunc_format_DATETIME(VARCHAR* r, const DATETIME* v, const VARCHAR* pattern,
                             const SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}
void Sysfunc_format_DATETIME(VARCHAR* r, const DATE* v, const VARCHAR* pattern,
                             const SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}
void Sysfunc_format_DATETIME(VARCHAR* r, const TIME* v, const VARCHAR* pattern,
                             const SYSLANGUAGE* lang) {
  Format_date(r, v, pattern, lang);
}

}  // namespace data
