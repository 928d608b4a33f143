// The session-language functions: @@DATEFIRST, @@DATEFORMAT, @@LANGUAGE,
// and the SET DATEFIRST and SET DATEFORMAT steps that make a new language
// value from the session's.  None of them gives NULL: a NULL operand is an
// error of its own.
#include "data/func_language.h"

#include <string>

#include "lang/lang.h"

namespace data {

using quarn::ERROR_ARITH;
using quarn::ERROR_BATCH_ABORT;
using quarn::New_Error;

namespace {

// The propagation rule; a NULL operand then gives `null_message` instead.
template <class... S>
bool Settle_or_refuse_NULL(Header* r, quarn::Message_id_t null_message, const S*... ops) {
  if (!r->process_error_and_NULL(ops...)) return false;
  if (!r->data_error) r->Set_error_state(New_Error(ERROR_ARITH, null_message, ERROR_BATCH_ABORT));
  return true;
}

}  // namespace

void Sysfunc_atatdatefirst_SYSLANGUAGE(INT* r, const SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  r->data_val = lang->data_firstdayofweek == 0 ? 7 : lang->data_firstdayofweek;
}

void Sysfunc_atatdateformat_SYSLANGUAGE(VARCHAR* r, const SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  r->data_val.assign(lang->data_DMY);
}

void Sysfunc_atatlanguage_SYSLANGUAGE(VARCHAR* r, const SYSLANGUAGE* lang) {
  if (Settle_or_refuse_NULL(r, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL, lang)) return;
  const std::string& name = lang->data_langinfo->Lng_locale_name;
  r->data_val.assign(name);
  if (name.size() > r->Data_precision)
    r->Set_error_state(New_Error(ERROR_ARITH, quarn::ERROR_SQLDATA_SYSLANGUAGE_TO_VARCHAR_OVERFLOW,
                                 ERROR_BATCH_ABORT, name, static_cast<int64_t>(r->Data_precision)));
}

void Sysfunc_firstdayofweek_SYSLANGUAGE(SYSLANGUAGE* r, const SYSLANGUAGE* lang, const INT* n) {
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

void Sysfunc_dmy_SYSLANGUAGE(SYSLANGUAGE* r, const SYSLANGUAGE* lang, const VARCHAR* text) {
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

}  // namespace data
