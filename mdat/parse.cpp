// Parsing of date, time and date-time texts, for CONVERT and ISDATE.
//
// The accepted forms, read left to right in one pass over the caller's
// bytes (Y M D h m s f are digits; '-' may also be '.' or '/', the same
// byte both times; a blank may stand before every number and separator):
//
//   (empty or blanks only)            1900-01-01 00:00:00
//   YYYYMMDD [blanks [time]]          compact date: style and order unused
//   YYYY-M-D [time-tail]              year first
//   D-M-YYYY / M-D-YYYY [time-tail]   order from the style, else the language
//   time                              on 1900-01-01
//
//   time-tail:  blanks [time]  |  'T' time  (only '-' separators, DATETIME)
//   time:       h:m  |  h:m:s  |  h:m:s.f   (h, m, s 1-2 digits, f 1-9)
//
// A year is always four digits (0099 is the year 99): the position of the
// four-digit number tells year-first from year-last, and a given style must
// agree with it (else Error_wrong_parts_order).  Every other failure,
// including a part out of range, is Error_parse_failed.
#include "mdat/mdat.h"
#include "mdat/parse_steps.h"
#include "quarn/panic.h"

namespace mdat {

const platform::Perr& Error_style_not_supported() {
  static const platform::Perr e = platform::Make_perr("style not supported");
  return e;
}

const platform::Perr& Error_wrong_parts_order() {
  static const platform::Perr e = platform::Make_perr("wrong date parts order");
  return e;
}

const platform::Perr& Error_parse_failed() {
  static const platform::Perr e =
      platform::Make_perr("mydatetime.parse(): datetime parsing error");
  return e;
}

namespace {

bool Is_digit(char c) { return c >= '0' && c <= '9'; }

bool Is_date_separator(int c) { return c == '-' || c == '.' || c == '/'; }

// The parts of a text before validation.
struct Parts {
  int64_t year = 1900, month = 1, day = 1;
  int64_t hour = 0, minute = 0, second = 0, nanos = 0;
};

// h:m[:s[.f]] followed by nothing but blanks.
bool Read_time_part(std::string_view text, Parts& p) {
  const Unsigned_token h = read_unsigned_int64(text, 2);
  if (h.value < 0) return false;
  const Separator_token colon = read_separator(h.rest);
  if (colon.sep != ':') return false;
  const Unsigned_token m = read_unsigned_int64(colon.rest, 2);
  if (m.value < 0) return false;
  p.hour = h.value;
  p.minute = m.value;
  std::string_view rest = m.rest;

  const Separator_token after_minute = read_separator(rest);
  if (after_minute.sep == ':') {
    const Unsigned_token s = read_unsigned_int64(after_minute.rest, 2);
    if (s.value < 0) return false;
    p.second = s.value;
    rest = s.rest;
    const Separator_token after_second = read_separator(rest);
    if (after_second.sep == '.') {
      const Unsigned_token f = read_unsigned_int64(after_second.rest, 9);
      if (f.value < 0) return false;
      p.nanos = Nanoseconds_from_fractions(f.value, f.digits);
      rest = f.rest;
    } else if (after_second.sep != -1) {
      return false;
    }
  } else if (after_minute.sep != -1) {
    return false;  // a fraction needs seconds; other separators never fit
  }
  return skip_blanks(rest).empty();
}

// The time tail of a date: rest is the text right after its last digit.
bool Read_after_date(std::string_view rest, bool t_allowed, Parts& p) {
  if (rest.empty()) return true;
  if (rest[0] == 'T' && t_allowed) return Read_time_part(rest.substr(1), p);
  if (rest[0] != ' ') return false;
  rest = skip_blanks(rest);
  if (rest.empty()) return true;
  return Read_time_part(rest, p);
}

bool Valid(const Parts& p) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1) return false;
  static constexpr int64_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
  const int64_t last = (p.month == 2 && leap) ? 29 : DAYS[p.month - 1];
  return p.day <= last && p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 &&
         p.second >= 0 && p.second <= 59 && p.nanos >= 0 && p.nanos < NANOS_PER_SECOND;
}

int64_t Digits_value(std::string_view s) {
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::string_view skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

Unsigned_token read_unsigned_int64(std::string_view text, int max_digits) {
  if (max_digits > 18) quarn::Panic("max_digit_count cannot be >= 18, to avoid int64 overflow");
  text = skip_blanks(text);
  Unsigned_token t;
  size_t i = 0;
  int64_t v = 0;
  while (i < text.size() && static_cast<int>(i) < max_digits && Is_digit(text[i])) {
    v = v * 10 + (text[i] - '0');
    ++i;
  }
  t.rest = text.substr(i);
  t.digits = static_cast<int>(i);
  t.value = i == 0 ? -1 : v;
  return t;
}

Separator_token read_separator(std::string_view text) {
  text = skip_blanks(text);
  if (text.empty()) return {text, -1};
  const char c = text[0];
  if (c == '-' || c == '.' || c == '/' || c == ':') return {text.substr(1), c};
  return {text, -1};
}

std::pair<std::string_view, platform::Perr> DMY_from_style(int64_t style) {
  switch (style) {
    case 0:
      quarn::Panic("impossible");
    case 101:
    case 110:
      return {"MDY", nullptr};
    case 102:
    case 111:
    case 120:
    case 121:
      return {"YMD", nullptr};
    case 103:
    case 104:
    case 105:
      return {"DMY", nullptr};
    default:
      return {{}, Error_style_not_supported()};
  }
}

std::pair<MyDatetime, platform::Perr> Parse(std::string_view text, std::string_view order,
                                            int64_t style, int64_t mode) {
  if (mode != PARSE_MODE_DATE && mode != PARSE_MODE_TIME && mode != PARSE_MODE_DATETIME) {
    quarn::Panic("impossible");
  }
  if (mode == PARSE_MODE_TIME && style != 0) return {{}, Error_style_not_supported()};

  const std::string_view t = skip_blanks(text);
  if (t.empty()) return {TIME_1900_01_01, nullptr};

  size_t ndigits = 0;
  while (ndigits < t.size() && Is_digit(t[ndigits])) ++ndigits;

  Parts p;
  if (ndigits == 8) {
    // The compact date; the style and the order are not consulted.
    p.year = Digits_value(t.substr(0, 4));
    p.month = Digits_value(t.substr(4, 2));
    p.day = Digits_value(t.substr(6, 2));
    if (!Read_after_date(t.substr(8), false, p)) return {{}, Error_parse_failed()};
  } else if (ndigits > 4) {
    return {{}, Error_parse_failed()};
  } else {
    const std::string_view next = skip_blanks(t.substr(ndigits));
    if (next.empty()) return {{}, Error_parse_failed()};
    if (next[0] == ':') {
      if (!Read_time_part(t, p)) return {{}, Error_parse_failed()};
    } else if (Is_date_separator(next[0])) {
      const Unsigned_token n1 = read_unsigned_int64(t, 4);
      if (n1.value < 0) return {{}, Error_parse_failed()};
      const Separator_token s1 = read_separator(n1.rest);
      if (!Is_date_separator(s1.sep)) return {{}, Error_parse_failed()};
      const Unsigned_token n2 = read_unsigned_int64(s1.rest, 2);
      if (n2.value < 0) return {{}, Error_parse_failed()};
      const Separator_token s2 = read_separator(n2.rest);
      if (s2.sep != s1.sep) return {{}, Error_parse_failed()};
      const Unsigned_token n3 = read_unsigned_int64(s2.rest, 4);
      if (n3.value < 0) return {{}, Error_parse_failed()};

      const int c1 = n1.digits, c3 = n3.digits;
      const bool year_first = c1 == 4 && (c3 == 1 || c3 == 2);
      const bool year_last = c3 == 4 && (c1 == 1 || c1 == 2);
      if (!year_first && !year_last) return {{}, Error_parse_failed()};

      std::string_view ord;
      if (style == 0) {
        ord = year_first ? std::string_view("YMD") : order;
        if (year_last && ord != "DMY" && ord != "MDY") return {{}, Error_parse_failed()};
      } else {
        auto [o, err] = DMY_from_style(style);
        if (err) return {{}, err};
        ord = o;
        if (ord == "YMD" ? !year_first : !year_last) return {{}, Error_wrong_parts_order()};
      }
      if (ord == "YMD") {
        p.year = n1.value, p.month = n2.value, p.day = n3.value;
      } else if (ord == "DMY") {
        p.day = n1.value, p.month = n2.value, p.year = n3.value;
      } else {
        p.month = n1.value, p.day = n2.value, p.year = n3.value;
      }
      const bool t_allowed = s1.sep == '-' && mode == PARSE_MODE_DATETIME;
      if (!Read_after_date(n3.rest, t_allowed, p)) return {{}, Error_parse_failed()};
    } else {
      return {{}, Error_parse_failed()};
    }
  }

  if (!Valid(p)) return {{}, Error_parse_failed()};
  if (mode == PARSE_MODE_DATE) {
    p.hour = p.minute = p.second = p.nanos = 0;
  } else if (mode == PARSE_MODE_TIME) {
    p.year = 1900, p.month = 1, p.day = 1;
  }
  const int64_t days = Days_from_civil(p.year, p.month, p.day);
  return {{days * SECONDS_PER_DAY + p.hour * 3600 + p.minute * 60 + p.second,
           static_cast<int32_t>(p.nanos)},
          nullptr};
}

}  // namespace mdat
