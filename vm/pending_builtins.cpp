#include "vm/pending_builtins.h"

#include <string_view>

#include "format/date_format.h"
#include "format/number_format.h"
#include "lang/lang.h"
#include "quarn/globals.h"
#include "quarn/utf8.h"

namespace vm {

using quarn::ERROR_ARITH;
using quarn::ERROR_BATCH_ABORT;
using quarn::New_Error;

namespace {

// The propagation rule; a NULL operand then gives `null_message` instead.
template <class... S>
bool Settle_or_refuse_NULL(data::Header* r, quarn::Message_id_t null_message, const S*... ops) {
  if (!r->process_error_and_NULL(ops...)) return false;
  if (!r->data_error) r->Set_error_state(New_Error(ERROR_ARITH, null_message, ERROR_BATCH_ABORT));
  return true;
}

// The FORMAT built-ins: the number formatter into the result's buffer.
// `fill` loads the value; `shown` is the value as the messages print it.
template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T, class Fill, class Shown>
void Format_number(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang,
                   Fill fill, Shown shown) {
  if (r->process_error_and_NULL(v, pattern, lang)) return;
  format::Numberfmt nf;
  nf.Get_format_info(pattern->data_val);
  fill(nf);
  nf.Set_langinfo(*lang->data_langinfo);
  std::string text;
  text.swap(r->data_val);  // reuse the result's storage
  text.clear();
  platform::Perr failed = nf.Append_formatted_number(text, pattern->data_val);
  r->data_val.swap(text);
  if (failed) {
    r->Set_error_state(New_Error(ERROR_ARITH, FAIL, ERROR_BATCH_ABORT, shown(), pattern->data_val));
    return;
  }
  if (r->data_val.size() > r->Data_precision &&
      quarn::Utf8_count(r->data_val) > static_cast<size_t>(r->Data_precision)) {
    r->Set_error_state(New_Error(ERROR_ARITH, TOO_LONG, ERROR_BATCH_ABORT, shown(), pattern->data_val));
  }
}

template <quarn::Message_id_t FAIL, quarn::Message_id_t TOO_LONG, class T>
void Format_integer(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  Format_number<FAIL, TOO_LONG>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_int64(v->data_val); },
      [&] { return v->data_val; });
}

template <class T>
void Format_decimal(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  Format_number<quarn::ERROR_SQLDATA_NUMERIC_FORMAT, quarn::ERROR_SQLDATA_NUMERIC_FORMAT_OVERFLOW>(
      r, v, pattern, lang, [&](format::Numberfmt& nf) { nf.Fill_MyQuad(v->data_val); },
      [&] { return v->data_val.String(); });
}

template <class T>
void Format_date(data::VARCHAR* r, const T* v, const data::VARCHAR* pattern, const data::SYSLANGUAGE* lang) {
  if (r->process_error_and_NULL(v, pattern, lang)) return;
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
  if (name.size() > r->Data_precision)
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_TO_VARCHAR_OVERFLOW,
                                 ERROR_BATCH_ABORT, name, static_cast<int64_t>(r->Data_precision)));
}

void Sysfunc_firstdayofweek_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::INT* n) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_FAILURE, lang, n)) return;
  if (n->data_val < 1 || n->data_val > 7) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_BAD_VALUE,
                                 ERROR_BATCH_ABORT, n->data_val));
    return;
  }
  r->data_langinfo = lang->data_langinfo;
  r->data_DMY = lang->data_DMY;
  r->data_firstdayofweek = n->data_val == 7 ? 0 : n->data_val;
}

void Sysfunc_dmy_SYSLANGUAGE(data::SYSLANGUAGE* r, const data::SYSLANGUAGE* lang, const data::VARCHAR* text) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_FAILURE, lang, text)) return;
  // Three bytes are at most three characters; only ASCII letters can
  // upper-case into DMY, MDY or YMD, so an ASCII mapping decides.
  std::string up = text->data_val;
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up.size() != 3 || (up != "DMY" && up != "MDY" && up != "YMD")) {
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_BAD_VALUE, ERROR_BATCH_ABORT,
                                 text->data_val));
    return;
  }
  r->data_langinfo = lang->data_langinfo;
  r->data_firstdayofweek = lang->data_firstdayofweek;
  r->data_DMY = up;
}

void Sysfunc_atatservicename(data::VARCHAR* r) {
  r->Set_value_state();
  std::string_view name = quarn::G_SERVERNAME;
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == name.size())
    r->data_val.assign("QUARNServer");
  else
    r->data_val.assign(name.substr(slash + 1));
}

void Sysfunc_format_INT(data::VARCHAR* r, const data::INT* v, const data::VARCHAR* pattern,
                        const data::SYSLANGUAGE* lang) {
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

}  // namespace vm
