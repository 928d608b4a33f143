// The date formatter: the pattern scanner and the writing of each field.
//
// The scanner is a small state machine fed one byte at a time (so that the
// standard pattern "f", two culture patterns joined by a blank, is scanned
// as one pattern without building it).  Its state: the pending field (kind
// and count), the quote character of an open quoted text (0 when none) and
// the escape flag.  The rules, tried in this order for each byte:
//   1. inside quoted text: the opening quote, unescaped, closes it; a
//      backslash sets the escape flag and is not copied; any other byte is
//      copied and clears the flag;
//   2. outside quotes with the flag set: the byte is copied, the flag clears;
//   3. ' or ": the pending field is written, quoted text opens;
//   4. '/' or ':': the pending field is written, a separator becomes pending;
//   5. a field letter: the same kind grows (up to its largest count, beyond
//      that the run is absorbed), another kind is written first;
//   6. a backslash: the pending field is written, the flag is set;
//   7. any other byte: the pending field is written, the byte is copied.
// At the end the pending field is written.
#include "format/date_format.h"

#include "format/format_utils.h"
#include "quarn/panic.h"

namespace format {

namespace {

// The calendar fields of one value, read once per formatting.
struct Date_fields {
  int64_t year;
  int64_t month;  // 1..12
  int64_t day;
  int weekday;  // 0 = Sunday
  int hour;
  int minute;
  int second;
  int64_t nanoseconds;
};

Date_fields Read_fields(const mdat::MyDatetime& t) {
  const mdat::Ymd d = t.Date();
  const mdat::Hms c = t.Clock();
  return {d.year, d.month, d.day, t.Weekday(), c.hour, c.minute, c.second, t.Nanosecond()};
}

// The kind a field letter stands for and the largest count it keeps, or
// DTOK_NONE for any other byte.
struct Letter_t {
  Date_token_kind_t kind;
  int max_count;
};

constexpr Letter_t Field_letter(char c) {
  switch (c) {
    case 'y': return {DTOK_YEAR, 5};
    case 'M': return {DTOK_MONTH, 4};
    case 'd': return {DTOK_DAY, 4};
    case 'h': return {DTOK_HOUR_12, 2};
    case 'H': return {DTOK_HOUR_24, 2};
    case 'm': return {DTOK_MINUTE, 2};
    case 's': return {DTOK_SECOND, 2};
    case 'f': return {DTOK_FRACTION, 9};
    case 'F': return {DTOK_FRACTION_TRIMMED, 9};
    case 't': return {DTOK_AM_PM, 2};
    default: return {DTOK_NONE, 0};
  }
}

// The largest count of each kind, 0 for the kinds that are no field.
constexpr int Max_count(Date_token_kind_t kind) {
  switch (kind) {
    case DTOK_YEAR: return 5;
    case DTOK_MONTH:
    case DTOK_DAY: return 4;
    case DTOK_HOUR_12:
    case DTOK_HOUR_24:
    case DTOK_MINUTE:
    case DTOK_SECOND:
    case DTOK_AM_PM: return 2;
    case DTOK_FRACTION:
    case DTOK_FRACTION_TRIMMED: return 9;
    case DTOK_DATE_SEPARATOR:
    case DTOK_TIME_SEPARATOR: return 1;
    default: return 0;
  }
}

constexpr int64_t POW10[10] = {1,      10,      100,      1000,      10000,
                               100000, 1000000, 10000000, 100000000, 1000000000};

void Write_part(std::string& dst, const Date_fields& f, Date_token_kind_t kind, int count,
                const lang::Langinfo& li, size_t own_from) {
  if (kind == DTOK_NONE || kind == DTOK_QUOTED_TEXT) return;
  if (count < 1 || count > Max_count(kind)) quarn::Panic("impossible");

  switch (kind) {
    case DTOK_YEAR: {
      // The year composed with five digits in place, then all but its last
      // `count` digits taken out again.
      const size_t start = dst.size();
      append_int64(dst, f.year, 5);
      dst.erase(start, dst.size() - start - static_cast<size_t>(count));
      return;
    }
    case DTOK_MONTH:
      if (count <= 2) {
        append_int64(dst, f.month, count);
      } else {
        quarn::Assert(f.month >= 1 && f.month <= 12);
        const auto& names =
            count == 3 ? li.Lng_monthnames_genitive_abbr : li.Lng_monthnames_genitive;
        dst += names[static_cast<size_t>(f.month - 1)];
      }
      return;
    case DTOK_DAY:
      if (count <= 2) {
        append_int64(dst, f.day, count);
      } else {
        quarn::Assert(f.weekday >= 0 && f.weekday <= 6);
        const auto& names = count == 3 ? li.Lng_daynames_abbr : li.Lng_daynames;
        dst += names[static_cast<size_t>(f.weekday)];
      }
      return;
    case DTOK_HOUR_12: {
      int h = f.hour % 12;
      if (h == 0) h = 12;
      append_int64(dst, h, count);
      return;
    }
    case DTOK_HOUR_24: append_int64(dst, f.hour, count); return;
    case DTOK_MINUTE: append_int64(dst, f.minute, count); return;
    case DTOK_SECOND: append_int64(dst, f.second, count); return;
    case DTOK_FRACTION: append_int64(dst, f.nanoseconds / POW10[9 - count], count); return;
    case DTOK_FRACTION_TRIMMED: {
      const int64_t v = f.nanoseconds / POW10[9 - count];
      if (v != 0) {
        // v has a nonzero digit among its `count`, so the trimming stops
        // inside the digits just written.
        append_int64(dst, v, count);
        while (dst.back() == '0') dst.pop_back();
      } else if (dst.size() > own_from && dst.back() == '.') {
        // No dangling point before a whole second: "ss.FFF" at 09.000 is 09.
        dst.pop_back();
      }
      return;
    }
    case DTOK_AM_PM: {
      const bool pm = f.hour >= 12;
      const std::string& symbol = pm ? li.Lng_PM_symbol : li.Lng_AM_symbol;
      if (symbol.empty()) {
        dst += pm ? "PM" : "AM";
      } else {
        dst += symbol;
      }
      return;
    }
    case DTOK_DATE_SEPARATOR: append_rune(dst, li.Lng_date_separator); return;
    case DTOK_TIME_SEPARATOR: append_rune(dst, li.Lng_time_separator); return;
    default: quarn::Panic("impossible");
  }
}

class Date_scanner {
 public:
  Date_scanner(std::string& dst, const Date_fields& f, const lang::Langinfo& li)
      : dst_(dst), f_(f), li_(li), own_from_(dst.size()) {}

  void Feed(std::string_view pattern) {
    for (char c : pattern) Feed_byte(c);
  }

  // The end of the pattern: the pending field is written; an open quoted
  // text and a pending escape end with it.
  void Finish() { Flush(); }

 private:
  void Flush() {
    Write_part(dst_, f_, kind_, count_, li_, own_from_);
    kind_ = DTOK_NONE;
    count_ = 0;
  }

  void Feed_byte(char c) {
    if (quote_ != 0) {
      if (c == quote_ && !escape_) {
        quote_ = 0;
        kind_ = DTOK_NONE;
        count_ = 0;
      } else if (c == '\\') {
        escape_ = true;
      } else {
        dst_ += c;
        escape_ = false;
      }
      return;
    }
    if (escape_) {
      dst_ += c;
      escape_ = false;
      return;
    }
    if (c == '\'' || c == '"') {
      Flush();
      quote_ = c;
      kind_ = DTOK_QUOTED_TEXT;
      count_ = 1;
      return;
    }
    if (c == '/' || c == ':') {
      Flush();
      kind_ = c == '/' ? DTOK_DATE_SEPARATOR : DTOK_TIME_SEPARATOR;
      count_ = 1;
      return;
    }
    const Letter_t letter = Field_letter(c);
    if (letter.kind != DTOK_NONE) {
      if (kind_ == letter.kind) {
        if (count_ < letter.max_count) count_++;
      } else {
        Flush();
        kind_ = letter.kind;
        count_ = 1;
      }
      return;
    }
    Flush();
    if (c == '\\') {
      escape_ = true;
    } else {
      dst_ += c;
    }
  }

  std::string& dst_;
  const Date_fields& f_;
  const lang::Langinfo& li_;
  const size_t own_from_;
  Date_token_kind_t kind_ = DTOK_NONE;
  int count_ = 0;
  char quote_ = 0;
  bool escape_ = false;
};

}  // namespace

std::string& Append_formatted_date(std::string& dst, const mdat::MyDatetime& t,
                                   std::string_view pattern, const lang::Langinfo& culture) {
  const Date_fields f = Read_fields(t);
  Date_scanner scanner(dst, f, culture);

  if (pattern.size() == 1) {
    switch (pattern[0]) {
      case 'D': pattern = culture.Lng_date_pattern_long; break;
      case 'F': pattern = culture.Lng_datetime_pattern_full; break;
      case 'T': pattern = culture.Lng_time_pattern_long; break;
      case 'd': pattern = culture.Lng_date_pattern_short; break;
      case 't': pattern = culture.Lng_time_pattern_short; break;
      case 'f':
        scanner.Feed(culture.Lng_date_pattern_long);
        scanner.Feed(" ");
        scanner.Feed(culture.Lng_time_pattern_short);
        scanner.Finish();
        return dst;
      default: break;
    }
  }
  if (pattern.size() == 2 && pattern[0] == '%') pattern.remove_prefix(1);

  scanner.Feed(pattern);
  scanner.Finish();
  return dst;
}

std::string& append_date_part(std::string& dst, const mdat::MyDatetime& t, Date_token_kind_t kind,
                              int count, const lang::Langinfo& culture, size_t own_from) {
  Write_part(dst, Read_fields(t), kind, count, culture, own_from);
  return dst;
}

}  // namespace format
