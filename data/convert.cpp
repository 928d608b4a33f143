// CONVERT between text and dates: the style tables and the six handlers.
//
// Per row, date to text formats straight into the result's buffer (emptied,
// capacity kept) and counts characters only when the byte length passes
// the precision; text to date parses the text in place.  Neither allocates
// in the steady state except for the error of a failure.
#include "data/convert.h"

#include "format/date_format.h"
#include "lang/lang.h"
#include "mdat/mdat.h"
#include "mstr/mstr.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace data {

// Short and long style numbers that print alike share a case. DATE has no pattern for the
// time-only styles 8, 108, 14 and 114, and an empty view is how a caller learns that.
std::string_view DATE_style_pattern(int64_t style) {
  switch (style) {
    case 0: case 100: return DFORMAT_0_100;
    case 1: return DFORMAT_1;
    case 2: return DFORMAT_2;
    case 3: return DFORMAT_3;
    case 4: return DFORMAT_4;
    case 5: return DFORMAT_5;
    case 6: return DFORMAT_6;
    case 7: return DFORMAT_7;
    case 9: case 109: return DFORMAT_9_109;
    case 10: return DFORMAT_10;
    case 11: return DFORMAT_11;
    case 12: return DFORMAT_12;
    case 13: case 113: return DFORMAT_13_113;
    case 20: case 120: return DFORMAT_20_120;
    case 21: case 121: return DFORMAT_21_121;
    case 101: return DFORMAT_101;
    case 102: return DFORMAT_102;
    case 103: return DFORMAT_103;
    case 104: return DFORMAT_104;
    case 105: return DFORMAT_105;
    case 106: return DFORMAT_106;
    case 107: return DFORMAT_107;
    case 110: return DFORMAT_110;
    case 111: return DFORMAT_111;
    case 112: return DFORMAT_112;
    case 126: return DFORMAT_126;
    default: return {};
  }
}

// The styles that print only a date, such as 1 or 112, have no case here and give an empty view.
std::string_view TIME_style_pattern(int64_t style) {
  switch (style) {
    case 0: case 100: return TFORMAT_0_100;
    case 8: case 108: return TFORMAT_8_108;
    case 9: case 109: return TFORMAT_9_109;
    case 13: case 113: return TFORMAT_13_113;
    case 14: case 114: return TFORMAT_14_114;
    case 20: case 120: return TFORMAT_20_120;
    case 21: case 121: return TFORMAT_21_121;
    case 126: return TFORMAT_126;
    default: return {};
  }
}

// Covers every style that DATE or TIME has. Styles 8, 108, 14 and 114 print only the time part of
// the value.
std::string_view DATETIME_style_pattern(int64_t style) {
  switch (style) {
    case 0: case 100: return DTFORMAT_0_100;
    case 1: return DTFORMAT_1;
    case 2: return DTFORMAT_2;
    case 3: return DTFORMAT_3;
    case 4: return DTFORMAT_4;
    case 5: return DTFORMAT_5;
    case 6: return DTFORMAT_6;
    case 7: return DTFORMAT_7;
    case 8: case 108: return DTFORMAT_8_108;
    case 9: case 109: return DTFORMAT_9_109;
    case 10: return DTFORMAT_10;
    case 11: return DTFORMAT_11;
    case 12: return DTFORMAT_12;
    case 13: case 113: return DTFORMAT_13_113;
    case 14: case 114: return DTFORMAT_14_114;
    case 20: case 120: return DTFORMAT_20_120;
    case 21: case 121: return DTFORMAT_21_121;
    case 101: return DTFORMAT_101;
    case 102: return DTFORMAT_102;
    case 103: return DTFORMAT_103;
    case 104: return DTFORMAT_104;
    case 105: return DTFORMAT_105;
    case 106: return DTFORMAT_106;
    case 107: return DTFORMAT_107;
    case 110: return DTFORMAT_110;
    case 111: return DTFORMAT_111;
    case 112: return DTFORMAT_112;
    case 126: return DTFORMAT_126;
    default: return {};
  }
}

namespace {

// What differs between the three date-to-text handlers.
struct To_text_t {
  std::string_view (*pattern)(int64_t);
  // Reported with the style number as its argument.
  quarn::Message_id_t unsupported_style;
  // Reported with the value and the pattern as its arguments, so its text must fit those two.
  quarn::Message_id_t too_long;
};

constexpr To_text_t DATE_TO_TEXT{DATE_style_pattern, quarn::ERROR_SQLDATA_DATE_CONVERT_VARCHAR_UNSUPPORTED_STYLE,
                                 quarn::ERROR_SQLDATA_DATE_CONVERT_VARCHAR_OVERFLOW};
constexpr To_text_t TIME_TO_TEXT{TIME_style_pattern, quarn::ERROR_SQLDATA_TIME_CONVERT_VARCHAR_UNSUPPORTED_STYLE,
                                 quarn::ERROR_SQLDATA_TIME_CONVERT_VARCHAR_OVERFLOW};
constexpr To_text_t DATETIME_TO_TEXT{DATETIME_style_pattern,
                                     quarn::ERROR_SQLDATA_DATETIME_CONVERT_VARCHAR_UNSUPPORTED_STYLE,
                                     quarn::ERROR_SQLDATA_DATETIME_CONVERT_VARCHAR_OVERFLOW};

// Call it only after the propagation rule has ruled out a NULL or failed language slot. The
// reference stays good only while the slot keeps its culture.
const lang::Langinfo& Culture(const SYSLANGUAGE* lang) {
  quarn::Assert(lang->data_langinfo != nullptr);  // a language slot with a value has one
  return *lang->data_langinfo;
}

// Shared body of the three date-to-text handlers; the table t supplies all that depends on the
// type. The order matters: operands first, so a NULL wins over a bad style, then the style, then
// the length, and padding last. D needs a data_val that the formatter accepts and that has
// String() for the error message.
template <class D>
void Date_to_text(VARCHAR* r, const D* v, const INT* style, const SYSLANGUAGE* lang, const To_text_t& t) {
  if (r->process_error_and_NULL(v, style, lang)) return;
  const std::string_view pattern = t.pattern(style->data_val);
  // No style has an empty pattern of its own, so empty can only mean that the type lacks this
  // style.
  if (pattern.empty()) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, t.unsupported_style, quarn::ERROR_BATCH_ABORT,
                                     style->data_val);
    return;
  }
  std::string& text = r->data_val;
  // The formatter appends, so without this the previous row's text would stay in front of the new
  // one.
  text.clear();
  format::Append_formatted_date(text, v->data_val, pattern, Culture(lang));
  const size_t n = r->Data_precision;
  // A UTF-8 text never has more characters than bytes, so a byte size within n proves that it fits
  // and the count is skipped. With n = 11, a text of 12 bytes and 11 characters passes the first
  // test, is counted, and is accepted since 11 > 11 is false. Past this check a CHAR result can
  // only need padding: style 112 gives 8 characters, so CHAR(10) gets two blanks.
  if (text.size() > n && quarn::Utf8_count(text) > n) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, t.too_long, quarn::ERROR_BATCH_ABORT,
                                     v->data_val.String(), pattern);
    return;
  }
  // CHAR holds exactly n characters, however many bytes its names take.
  if (r->Data_fixlen_flag) mstr::Pad_or_truncate_to_precision(text, r->Data_precision);
}

// What differs between the three text-to-date handlers.
struct From_text_t {
  // Tells mdat::Parse which of the three types to read.
  int64_t mode;
  quarn::Message_id_t unsupported_style;
  // Like failed below, reported with the text as its argument, whereas unsupported_style takes the
  // style number.
  quarn::Message_id_t wrong_order;
  quarn::Message_id_t failed;
};

// TIME has no wrong-order case: Parse refuses every style but 0 for it
// before it looks at the text.
constexpr From_text_t TEXT_TO_DATE{mdat::PARSE_MODE_DATE, quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATE_UNSUPPORTED_STYLE,
                                   quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATE_WRONG_PARTS_ORDER,
                                   quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATE_FAILED};
// The general failure message fills both fields, so the two branches in Text_to_date that quote
// the text would report the same thing for TIME.
constexpr From_text_t TEXT_TO_TIME{mdat::PARSE_MODE_TIME, quarn::ERROR_SQLDATA_VARCHAR_CONVERT_TIME_UNSUPPORTED_STYLE,
                                   quarn::ERROR_SQLDATA_VARCHAR_CONVERT_TIME_FAILED,
                                   quarn::ERROR_SQLDATA_VARCHAR_CONVERT_TIME_FAILED};
constexpr From_text_t TEXT_TO_DATETIME{mdat::PARSE_MODE_DATETIME,
                                       quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATETIME_UNSUPPORTED_STYLE,
                                       quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATETIME_WRONG_PARTS_ORDER,
                                       quarn::ERROR_SQLDATA_VARCHAR_CONVERT_DATETIME_FAILED};

// Shared body of the three text-to-date handlers. The result's value is written only when the
// parse succeeds; each failure sets data_error and leaves data_val as it was.
template <class D>
void Text_to_date(D* r, const VARCHAR* text, const INT* style, const SYSLANGUAGE* lang, const From_text_t& t) {
  if (r->process_error_and_NULL(text, style, lang)) return;
  // The part order comes from the language slot itself, not from its culture, so an order set
  // through Set_DMY takes effect here. That is also why this path has no need of Culture.
  auto [value, perr] = mdat::Parse(text->data_val, lang->data_DMY, style->data_val, t.mode);
  if (!perr) {
    r->data_val = value;
    return;
  }
  // Parse signals two of its failures with fixed errors that can be compared. Whatever matches
  // neither falls to the general message, so a new kind of parse error would be reported there
  // too.
  if (perr == mdat::Error_style_not_supported()) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, t.unsupported_style, quarn::ERROR_BATCH_ABORT,
                                     style->data_val);
  } else if (perr == mdat::Error_wrong_parts_order()) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, t.wrong_order, quarn::ERROR_BATCH_ABORT,
                                     std::string_view(text->data_val));
  } else {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, t.failed, quarn::ERROR_BATCH_ABORT,
                                     std::string_view(text->data_val));
  }
}

}  // namespace

// Like the five handlers after it, this only joins a slot type to its table; the slot types and
// the table must belong together, as the compiler does not check the messages.
void Sysfunc_convert_DATE_to_VARCHAR(VARCHAR* r, const DATE* v, const INT* style, const SYSLANGUAGE* lang) {
  Date_to_text(r, v, style, lang, DATE_TO_TEXT);
}
void Sysfunc_convert_TIME_to_VARCHAR(VARCHAR* r, const TIME* v, const INT* style, const SYSLANGUAGE* lang) {
  Date_to_text(r, v, style, lang, TIME_TO_TEXT);
}
void Sysfunc_convert_DATETIME_to_VARCHAR(VARCHAR* r, const DATETIME* v, const INT* style,
                                         const SYSLANGUAGE* lang) {
  Date_to_text(r, v, style, lang, DATETIME_TO_TEXT);
}

void Sysfunc_convert_VARCHAR_to_DATE(DATE* r, const VARCHAR* text, const INT* style, const SYSLANGUAGE* lang) {
  Text_to_date(r, text, style, lang, TEXT_TO_DATE);
}
void Sysfunc_convert_VARCHAR_to_TIME(TIME* r, const VARCHAR* text, const INT* style, const SYSLANGUAGE* lang) {
  Text_to_date(r, text, style, lang, TEXT_TO_TIME);
}
void Sysfunc_convert_VARCHAR_to_DATETIME(DATETIME* r, const VARCHAR* text, const INT* style,
                                         const SYSLANGUAGE* lang) {
  Text_to_date(r, text, style, lang, TEXT_TO_DATETIME);
}

// Does not use Text_to_date, because a NULL text must give 0 and a text that does not parse must
// give 0 rather than an error. Only the language slot goes through the propagation rule, and it is
// looked at before the text.
void Sysfunc_isdate_VARCHAR(INT* r, const VARCHAR* text, const SYSLANGUAGE* lang) {
  r->Set_value_state();
  if (r->process_error_and_NULL(lang)) return;
  // An error already in the text operand is passed on; it does not count as "not a date".
  if (text->data_error) {
    r->data_error = text->data_error;
    return;
  }
  // Set ahead of the early returns below, so a NULL or blank text leaves 0.
  r->data_val = 0;
  if (text->data_NULL_flag) return;
  // A view, so dropping the leading blanks leaves the operand untouched. Only the space character
  // is dropped; a tab stays and is left to Parse. A text of three spaces ends up empty and returns
  // 0 without being parsed.
  std::string_view t = text->data_val;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (t.empty()) return;
  // Style 0 and the DATETIME mode are fixed, so the answer says nothing about other styles or
  // about a conversion to DATE or TIME.
  auto [value, perr] = mdat::Parse(t, lang->data_DMY, 0, mdat::PARSE_MODE_DATETIME);
  (void)value;
  // The kind of failure does not matter here, and the parse error is dropped.
  r->data_val = perr ? 0 : 1;
}

}  // namespace data
