// Date-time values: the one value type behind DATE, TIME and DATETIME.
//
// A MyDatetime is an instant in UTC on the proleptic Gregorian calendar:
// whole seconds since 0001-01-01 00:00:00 and the nanoseconds within that
// second.  Every calendar reading of it is taken in UTC.  By convention a
// DATE holds midnight of its day and a TIME its time of day on 1900-01-01.
//
// Invariants of a valid value (every value the operations below return
// without an error):
//   1. TIME_LOWEST <= value < TIME_UPPER_SENTINEL, that is years 1..9999;
//   2. 0 <= nanoseconds <= 999999999.
// An operation whose result would leave that range fails with message 1109
// (ERROR_SQLDATA_DATETIME_OVERFLOW) and returns a zero value.  The calendar
// readings and From_parts also accept values outside the range, so that a
// caller can build a candidate and test it with In_range.
//
// Parse is the one operation with plain errors (platform::Perr): it returns
// one of three fixed error values, which callers tell apart by identity and
// turn into the messages of their target type.
//
// Everything here is a pure function of its arguments (and, for the clock
// and local time, of the system); any thread may call it.  Init_mdat must
// have run first.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"
#include "quarn/error.h"

namespace mdat {

// Seconds from 0001-01-01 to 1970-01-01, both 00:00:00 UTC.
inline constexpr int64_t UNIX_EPOCH_SECONDS = 62135596800;
inline constexpr int64_t SECONDS_PER_DAY = 86400;
inline constexpr int64_t NANOS_PER_SECOND = 1000000000;

// Calendar date: year, month 1..12, day 1..31.
struct Ymd {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  friend bool operator==(const Ymd&, const Ymd&) = default;
};

// Clock reading: hour 0..23, minute 0..59, second 0..59.
struct Hms {
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const Hms&, const Hms&) = default;
};

// ISO 8601 week: the year that owns the week (it may differ from the
// calendar year at the turn of the year) and the week 1..53.
struct Iso_week_t {
  int64_t year = 0;
  int week = 0;
  friend bool operator==(const Iso_week_t&, const Iso_week_t&) = default;
};

// Days from 0001-01-01 to the given date; month and day must be in their
// ordinary ranges (use From_parts to normalise).
constexpr int64_t Days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Years counted from March, so that the leap day ends the year.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                     // 0..399
  const int64_t mp = (month + 9) % 12;                   // March is 0
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;      // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0..146096
  return era * 146097 + doe - 306;  // 0000-03-01 lies 306 days before 0001-01-01
}

struct MyDatetime {
  int64_t seconds = 0;      // since 0001-01-01 00:00:00 UTC
  int32_t nanoseconds = 0;  // within the second, 0..999999999

  friend constexpr bool operator==(const MyDatetime&, const MyDatetime&) = default;
  friend constexpr auto operator<=>(const MyDatetime&, const MyDatetime&) = default;

  // "YYYY-MM-DD hh:mm:ss", then '.' and the nine nanosecond digits without
  // their trailing zeros when the nanoseconds are not zero.
  std::string String() const;
  void Append_string(std::string& out) const;

  // Nanoseconds 0 and exactly midnight UTC.
  bool Has_no_time_part() const { return nanoseconds == 0 && seconds % SECONDS_PER_DAY == 0; }

  // Both invariants of a valid value.
  bool In_range() const;

  // Seconds since 1970-01-01 00:00:00 UTC, as the stored record form keeps
  // them.
  int64_t Unix_seconds() const {
    // Modular, so that no seconds field can overflow here.
    return static_cast<int64_t>(static_cast<uint64_t>(seconds) -
                                static_cast<uint64_t>(UNIX_EPOCH_SECONDS));
  }
  // The value of Unix seconds and nanoseconds; none when the result would
  // not be valid.
  static std::optional<MyDatetime> From_unix(int64_t unix_seconds, int64_t nanoseconds);

  // A value from calendar parts, normalising parts out of their ranges the
  // usual way (month 13 is January of the next year, day 0 the last day of
  // the month before, second 60 the next minute, negative nanoseconds
  // borrow from the seconds).  The result may be outside the valid range:
  // test it with In_range.
  static MyDatetime From_parts(int year, int month, int day, int hour, int minute, int second,
                               int64_t nanosecond);

  // Calendar readings, in UTC.
  Ymd Date() const;
  Hms Clock() const;
  int64_t Year() const { return Date().year; }
  int64_t Month() const { return Date().month; }
  int64_t Day() const { return Date().day; }
  int Hour() const { return Clock().hour; }
  int Minute() const { return Clock().minute; }
  int Second() const { return Clock().second; }
  int32_t Nanosecond() const { return nanoseconds; }
  int Weekday() const;       // 0 = Sunday .. 6 = Saturday
  int Yearday() const;       // 1..366
  Iso_week_t Iso_week() const;

  // Days since 0001-01-01 (negative before it) and the second of that day.
  int64_t Day_number() const;
  int64_t Second_of_day() const;

  // The value rounded down to a multiple of duration nanoseconds counted
  // from 0001-01-01 00:00:00 (24 hours gives midnight of the day).  A
  // duration of 0 or less leaves the value unchanged.
  MyDatetime Truncate(int64_t duration_nanoseconds) const;
};

// end - start in nanoseconds.  False (and result untouched) when the
// difference does not fit in 64 bits, as it does not for instants more than
// about 292 years apart.
bool Diff_nanoseconds(int64_t& result, const MyDatetime& end, const MyDatetime& start);

// The package constants.  They are compile-time values; Init_mdat checks
// them against their known seconds before anything else runs.
inline constexpr MyDatetime TIME_LOWEST{0, 0};
inline constexpr MyDatetime TIME_1900_01_01{Days_from_civil(1900, 1, 1) * SECONDS_PER_DAY, 0};
inline constexpr MyDatetime TIME_1900_01_02_SENTINEL{Days_from_civil(1900, 1, 2) * SECONDS_PER_DAY,
                                                     0};
inline constexpr MyDatetime TIME_UPPER_SENTINEL{Days_from_civil(10000, 1, 1) * SECONDS_PER_DAY, 0};

// The three fixed failures of Parse (compare by identity).
const platform::Perr& Error_style_not_supported();  // "style not supported"
const platform::Perr& Error_wrong_parts_order();    // "wrong date parts order"
const platform::Perr& Error_parse_failed();         // "mydatetime.parse(): datetime parsing error"

// Modes of Parse.
inline constexpr int64_t PARSE_MODE_DATE = 1;
inline constexpr int64_t PARSE_MODE_TIME = 2;
inline constexpr int64_t PARSE_MODE_DATETIME = 3;

// Calendar arithmetic on a date read from a valid value (month 1..12, day
// 1..31): moves it by months (negative goes back) and lowers a day past the
// end of the new month to its last day.  Error 1109 outside years 1..9999.
std::pair<Ymd, quarn::Err> Add_month_duration(int64_t year, int64_t month, int64_t day,
                                              int64_t months);

// The value moved by whole seconds, nanoseconds kept.  Error 1109 outside
// the valid range.
std::pair<MyDatetime, quarn::Err> Add_second_duration(const MyDatetime& value, int64_t seconds);

// The value moved by nanoseconds, carrying whole seconds.  Error 1109
// outside the valid range.
std::pair<MyDatetime, quarn::Err> Add_nanosecond_duration(const MyDatetime& value,
                                                          int64_t nanoseconds);

// The distance between two valid values as whole seconds and the remaining
// nanoseconds (both at least 0), and sign +1 when end is not earlier than
// start, else -1.
struct Sec_nsec_sign {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  int sign = 1;
  friend bool operator==(const Sec_nsec_sign&, const Sec_nsec_sign&) = default;
};
Sec_nsec_sign Diff_sec_nsec_absolute(const MyDatetime& start, const MyDatetime& end);

// Parses a date, time or date-time text (bytes, UTF-8).  order is the
// session language's date-part order, "DMY", "MDY" or "YMD"; style the
// CONVERT style (0 for none); mode one of the PARSE_MODE_ values.  On
// failure the value is zero and the error one of the three fixed values.
// Reads the text in place and allocates nothing.
std::pair<MyDatetime, platform::Perr> Parse(std::string_view text, std::string_view order,
                                            int64_t style, int64_t mode);

// Nanoseconds of a fraction given as its value and the number of digits it
// was written with ((5, 3) is .005); -1 when the pair is not a valid
// fraction of a second.
int64_t Nanoseconds_from_fractions(int64_t value, int64_t digits);

// The current time.  Error 1109 when the system clock is outside the range.
std::pair<MyDatetime, quarn::Err> Get_time_UTC();

// The wall-clock date and time that the instant shows in the server's time
// zone, stored as if it were UTC, nanoseconds kept.  Error 1109 when that
// reading is outside the valid range (or the system cannot give one).
std::pair<MyDatetime, quarn::Err> UTC_to_local(const MyDatetime& value);

// Makes the fixed parse errors and checks the constants.  Idempotent; runs
// quarn::Init_quarn first.
void Init_mdat();

}  // namespace mdat
