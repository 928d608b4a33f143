// The built-in functions on text, LIKE-pattern compilation and the fitting
// of a text into a column.  See func_string.h for the rules they keep.
//
// The cuts, searches and joins themselves are mstr's; this file adds the
// SQL frame around them: which operands propagate, which arguments are
// refused, and the 8000-character bound on joined results.  Joined results
// count their characters only when they pass 8000 bytes, since fewer bytes
// can never hold more characters.
#include "data/func_string.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "data/cast_text.h"
#include "data/text.h"
#include "mstr/mstr.h"
#include "platform/thread_exit.h"
#include "quarn/panic.h"
#include "quarn/utf8.h"

namespace data {

namespace {

// REPLICATE's buffer, kept by the thread for the next row.
constinit thread_local std::string* t_replicate_buffer = nullptr;

// The largest Unicode code point.
constexpr int64_t MAX_CODE_POINT = 0x10FFFF;

int64_t Count(std::string_view s) { return static_cast<int64_t>(quarn::Utf8_count(s)); }

// Message 1016 for a joined result over the 8000-character bound, or null.
Err Check_joined_length(std::string_view s) {
  if (s.size() <= VARCHAR_MAX_CHARS) return nullptr;
  const int64_t count = Count(s);
  if (count <= VARCHAR_MAX_CHARS) return nullptr;
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_BATCH_ABORT,
                          count, static_cast<int64_t>(VARCHAR_MAX_CHARS));
}

void Store_if_error(Header* r, Err e) {
  if (e) r->data_error = std::move(e);
}

std::string_view Drop_trailing_blanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') n--;
  return s.substr(0, n);
}

int32_t Lower(int32_t c) { return u_tolower(c); }
int32_t Upper(int32_t c) { return u_toupper(c); }

void Code_point(INT* r, const VARCHAR* t) {
  if (r->process_error_and_NULL(t)) return;
  if (t->data_val.empty()) {
    r->Set_NULL_state();
    return;
  }
  r->data_val = static_cast<int64_t>(quarn::Utf8_decode(t->data_val).cp);
}

void Character_of(VARCHAR* r, const INT* n) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(n)) return;
  const int64_t cp = n->data_val;
  if (cp < 0 || cp > MAX_CODE_POINT) {
    r->data_error = quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_SQLDATA_VARCHAR_UNICOE_CODEPOINT_INVALID,
                                     quarn::ERROR_BATCH_ABORT, cp);
    return;
  }
  r->data_val.clear();
  // Utf8_append writes U+FFFD for a surrogate.
  quarn::Utf8_append(r->data_val, static_cast<char32_t>(cp));
}

// The left/right cut shared by LEFT and RIGHT.
template <void (*Cut)(std::string&, std::string_view, int64_t)>
void Cut_end(VARCHAR* r, const VARCHAR* t, const INT* n) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t, n)) return;
  if (n->data_val < 0) {
    r->data_error = quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_SQLDATA_VARCHAR_LEFT_RIGHT_BAD_ARGUMENT,
                                     quarn::ERROR_BATCH_ABORT, n->data_val);
    return;
  }
  Cut(r->data_val, t->data_val, n->data_val);
}

}  // namespace

void Sysfunc_compile_VARCHAR_to_REGEXPLIKE(REGEXPLIKE* r, const VARCHAR* pattern, const VARCHAR* escape) {
  if (r->process_error_and_NULL(pattern)) return;
  if (escape->data_error) {
    r->data_error = escape->data_error;
    return;
  }
  int32_t escape_cp = -1;
  if (!escape->data_NULL_flag) {
    const std::string_view e = escape->data_val;
    // Exactly one character, and a valid one: an invalid byte is no
    // character of the pattern that could be escaped.
    const quarn::Utf8_char c = e.empty() ? quarn::Utf8_char{0, 0, false} : quarn::Utf8_decode(e);
    if (!c.valid || c.len != e.size()) {
      r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_ESCAPE_CHAR,
                                       quarn::ERROR_BATCH_ABORT, pattern->data_val);
      return;
    }
    escape_cp = static_cast<int32_t>(c.cp);
  }
  if (r->data_val.Parse_likexp(pattern->data_val, escape_cp)) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_STRING,
                                     quarn::ERROR_BATCH_ABORT, pattern->data_val);
  }
}

void Sysfunc_charlen_VARCHAR(INT* r, const VARCHAR* t) {
  if (r->process_error_and_NULL(t)) return;
  r->data_val = Count(t->data_val);
}

void Sysfunc_len_VARCHAR(INT* r, const VARCHAR* t) {
  if (r->process_error_and_NULL(t)) return;
  r->data_val = Count(Drop_trailing_blanks(t->data_val));
}

void Sysfunc_ascii_VARCHAR(INT* r, const VARCHAR* t) { Code_point(r, t); }
void Sysfunc_unicode_VARCHAR(INT* r, const VARCHAR* t) { Code_point(r, t); }

void Sysfunc_char_VARCHAR(VARCHAR* r, const INT* n) { Character_of(r, n); }
void Sysfunc_nchar_VARCHAR(VARCHAR* r, const INT* n) { Character_of(r, n); }

void Sysfunc_ltrim_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t)) return;
  const std::string_view s = t->data_val;
  // The fully trimmed view begins where the leading white space ends.
  const std::string_view both = Trim_white_space(s);
  if (both.empty()) {
    r->data_val.clear();
    return;
  }
  r->data_val.assign(s.substr(static_cast<size_t>(both.data() - s.data())));
}

void Sysfunc_rtrim_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t)) return;
  r->data_val.assign(Trim_trailing_white_space(t->data_val));
}

void Sysfunc_trim_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t)) return;
  r->data_val.assign(Trim_white_space(t->data_val));
}

void Sysfunc_lower_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t)) return;
  mstr::Map(r->data_val, t->data_val, Lower);
}

void Sysfunc_upper_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t)) return;
  mstr::Map(r->data_val, t->data_val, Upper);
}

void Sysfunc_space_VARCHAR(VARCHAR* r, const INT* n) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(n)) return;
  if (n->data_val < 0) {
    r->Set_NULL_state();
    return;
  }
  const int64_t blanks = n->data_val < r->Data_precision ? n->data_val : r->Data_precision;
  r->data_val.assign(static_cast<size_t>(blanks), ' ');
}

void Sysfunc_replicate_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t, n)) return;
  const int64_t times = n->data_val;
  if (times < 0) {
    r->Set_NULL_state();
    return;
  }
  const std::string_view piece = t->data_val;
  if (times == 0 || piece.empty()) {
    r->data_val.clear();
    return;
  }
  // Enough bytes for 8000 characters of the piece's average width, and a
  // little more: the repetition stops there however large n is.  A piece
  // has at least one character, so n >= 8000 always reaches the bound.
  const int64_t k = Count(piece);
  const int64_t b = static_cast<int64_t>(piece.size());
  const int64_t chars = times >= VARCHAR_MAX_CHARS ? VARCHAR_MAX_CHARS : std::min<int64_t>(times * k, VARCHAR_MAX_CHARS);
  const size_t bound = static_cast<size_t>(chars * b / k + 101);
  // The repeated text is normalised as a whole, so it is built apart from
  // the result; the buffer stays with the thread for the next row.
  std::string& raw = platform::Thread_own(t_replicate_buffer);
  raw.clear();
  for (int64_t i = 0; i < times && raw.size() <= bound; i++) raw.append(piece);
  r->data_val.clear();
  mstr::Append_nfc(r->data_val, raw);
  mstr::Truncate_to_precision(r->data_val, r->Data_precision);
}

void Sysfunc_left_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n) { Cut_end<mstr::Left>(r, t, n); }
void Sysfunc_right_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* n) { Cut_end<mstr::Right>(r, t, n); }

void Sysfunc_stuff_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* s, const INT* l, const VARCHAR* repl) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t, s, l)) return;
  if (repl->data_error) {
    r->data_error = repl->data_error;
    return;
  }
  const std::string_view insert = repl->data_NULL_flag ? std::string_view() : std::string_view(repl->data_val);
  if (mstr::Stuff(r->data_val, t->data_val, s->data_val, l->data_val, insert)) {
    r->Set_NULL_state();
    return;
  }
  Store_if_error(r, Check_joined_length(r->data_val));
}

void Sysfunc_substring_VARCHAR(VARCHAR* r, const VARCHAR* t, const INT* s, const INT* l) {
  quarn::Assert(!r->Data_fixlen_flag);
  if (r->process_error_and_NULL(t, s, l)) return;
  if (l->data_val < 0) {
    r->data_error = quarn::New_Error(quarn::ERROR_SQL_SYNTAX, quarn::ERROR_SQLDATA_VARCHAR_SUBSTRING_BAD_LENGTH,
                                     quarn::ERROR_BATCH_ABORT, l->data_val);
    return;
  }
  mstr::Substring(r->data_val, t->data_val, s->data_val, l->data_val);
}

void Sysfunc_charindex_VARCHAR(INT* r, const VARCHAR* f, const VARCHAR* t, const INT* s, SYSCOLLATOR* c) {
  c->Resolve();
  if (r->process_error_and_NULL(f, t, s, c)) return;
  r->data_val = mstr::Charindex(t->data_val, s->data_val, f->data_val, -1, c->Collator()).position;
}

void Sysfunc_replace_VARCHAR(VARCHAR* r, const VARCHAR* t, const VARCHAR* p, const VARCHAR* repl,
                             SYSCOLLATOR* c) {
  quarn::Assert(!r->Data_fixlen_flag);
  c->Resolve();
  if (r->process_error_and_NULL(t, p, repl, c)) return;
  if (t->data_val.empty()) {
    r->data_val.clear();
    return;
  }
  if (p->data_val.empty()) {
    r->data_val.assign(t->data_val);
  } else {
    mstr::Replace(r->data_val, t->data_val, p->data_val, repl->data_val, c->Collator());
  }
  Store_if_error(r, Check_joined_length(r->data_val));
}

void Sysfunc_starts_with_VARCHAR(BOOLEAN* r, const VARCHAR* t, const VARCHAR* p, const INT* n,
                                 SYSCOLLATOR* c) {
  c->Resolve();
  if (r->process_error_and_NULL(t, p, n, c)) return;
  r->data_val = mstr::Starts_with(t->data_val, p->data_val, n->data_val, c->Collator());
}

void Sysfunc_concat_VARCHAR(VARCHAR* r, std::span<const VARCHAR* const> list) {
  quarn::Assert(!r->Data_fixlen_flag);
  for (const VARCHAR* e : list) {
    if (e->data_error) {
      r->data_error = e->data_error;
      return;
    }
  }
  r->Set_value_state();
  r->data_val.clear();
  for (const VARCHAR* e : list) {
    if (e->data_NULL_flag || e->data_val.empty()) continue;
    if (r->data_val.empty()) {
      r->data_val.assign(e->data_val);
    } else {
      mstr::Append_nfc(r->data_val, e->data_val);
    }
    if (r->data_val.size() > mstr::REPLACE_STOP_BYTES) break;
  }
  Store_if_error(r, Check_joined_length(r->data_val));
}

void Sysfunc_isnumeric_VARCHAR(INT* r, const VARCHAR* t) {
  r->data_error = t->data_error;
  r->data_NULL_flag = false;
  r->data_val = 0;
  if (t->data_error || t->data_NULL_flag) return;
  const std::string_view s = Trim_white_space(t->data_val);
  if (s.empty()) return;
  double v = 0;
  if (Parse_float_text(s, v) == Float_text_t::OK) r->data_val = 1;
}

void Sysfunc_fit_no_truncate_VARCHAR(VARCHAR* r, const VARCHAR* t) {
  if (r->process_error_and_NULL(t)) return;
  // The whole text is checked, not only its first 4 P bytes: a character
  // beyond them is as lost as any other when the text is cut.
  Store_if_error(r, Fit_text_no_truncate(r->data_val, t->data_val, r->Data_precision, r->Data_fixlen_flag));
}

}  // namespace data
