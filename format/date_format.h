// The date formatter: a point in time written as text by a pattern and a
// culture.
//
// FORMAT of DATE, TIME and DATETIME values, CONVERT from a date or a time
// to text (its numbered styles are fixed patterns in this syntax) and the
// BULK EXPORT text of date values all come through Append_formatted_date.
//
// Pattern syntax (bytes, UTF-8; every character with a meaning is ASCII):
//   - the one-byte patterns D F T d f t are the culture's standard patterns
//     (long date, full date-time, long time, short date, long date + ' ' +
//     short time, short time); any other pattern is custom;
//   - a two-byte pattern "%x" is the custom pattern "x" (so "%d" is the day
//     of the month, not the short date);
//   - runs of y M d h H m s f F t are fields (y: year, 1..5; M: month, 1..4;
//     d: day, 1..4; h/H: 12/24-hour clock, 1..2; m, s: 1..2; f: fraction,
//     1..9; F: fraction without trailing zeros, 1..9; t: AM/PM, 1..2); a
//     longer run is absorbed by its field;
//   - '/' and ':' are the culture's date and time separators;
//   - text between single or double quotes is literal (a backslash inside
//     escapes the next byte and is never copied), a backslash outside
//     quotes makes the next byte literal;
//   - every other byte is copied.
//
// The formatter never fails: every pattern is accepted, an unclosed quote
// ends quietly and a final backslash is dropped.  It reads only the
// calendar fields of the value (in UTC) and the names, designators,
// separators and patterns of the culture record, which it never changes.
// It writes straight into the caller's buffer and allocates nothing else;
// the pattern is scanned once, with one pending field and no look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/lang.h"
#include "mdat/mdat.h"

namespace format {

// What a run of the scanner stands for.
enum Date_token_kind_t : uint8_t {
  DTOK_NONE = 0,
  DTOK_QUOTED_TEXT,
  DTOK_YEAR,
  DTOK_MONTH,
  DTOK_DAY,
  DTOK_HOUR_12,
  DTOK_HOUR_24,
  DTOK_MINUTE,
  DTOK_SECOND,
  DTOK_FRACTION,
  DTOK_FRACTION_TRIMMED,
  DTOK_AM_PM,
  DTOK_DATE_SEPARATOR,
  DTOK_TIME_SEPARATOR,
};

// Appends the value formatted by pattern in the given culture and returns
// dst.  Text already in dst is never changed.
std::string& Append_formatted_date(std::string& dst, const mdat::MyDatetime& t,
                                   std::string_view pattern, const lang::Langinfo& culture);

// Appends one field of the value and returns dst.  The kinds none and
// quoted text write nothing.  For the trimmed fraction with a zero value a
// '.' that ends dst is removed, but only when it lies at or after own_from,
// the start of the text that the current formatting wrote (so that a
// caller's text before it is never touched).  A kind or count that the
// scanner cannot produce is an internal fault ("impossible").
std::string& append_date_part(std::string& dst, const mdat::MyDatetime& t, Date_token_kind_t kind,
                              int count, const lang::Langinfo& culture, size_t own_from = 0);

}  // namespace format
