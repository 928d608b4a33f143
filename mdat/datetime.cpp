// The calendar and the range-checked arithmetic of MyDatetime.
//
// The calendar is computed here, not by the system: day numbers count from
// 0001-01-01 on the proleptic Gregorian calendar, so that every year from 1
// to 9999 reads the same on every platform and in every time zone.  All
// arithmetic checks before it computes: no operation overflows, whatever
// the fields of the value it is given.
#include <charconv>
#include <limits>

#include "mdat/mdat.h"
#include "quarn/panic.h"

namespace mdat {

namespace {

static_assert(TIME_1900_01_01.seconds == 59926608000);
static_assert(TIME_1900_01_02_SENTINEL.seconds == 59926694400);
static_assert(TIME_UPPER_SENTINEL.seconds == 315537897600);
static_assert(UNIX_EPOCH_SECONDS == Days_from_civil(1970, 1, 1) * SECONDS_PER_DAY);

// Division and remainder rounded toward minus infinity (b > 0).
constexpr int64_t Floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
constexpr int64_t Floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The date of a day number (days since 0001-01-01).  Exact for every day
// number of a 64-bit seconds field.
Ymd Civil_from_days(int64_t days) {
  const int64_t z = days + 306;  // days since 0000-03-01
  const int64_t era = Floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                     // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                   // March is 0
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool Is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t Days_in_month(int64_t year, int64_t month) {
  static constexpr int64_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && Is_leap(year)) return 29;
  return DAYS[month - 1];
}

quarn::Err Overflow() {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW,
                          quarn::ERROR_BATCH_ABORT);
}

void Append_digits(std::string& out, int64_t v, int width) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit value
  for (int n = static_cast<int>(end - buf); n < width; ++n) out.push_back('0');
  out.append(buf, end);
}

}  // namespace

// --- calendar readings ----------------------------------------------------

int64_t MyDatetime::Day_number() const { return Floor_div(seconds, SECONDS_PER_DAY); }

int64_t MyDatetime::Second_of_day() const { return Floor_mod(seconds, SECONDS_PER_DAY); }

Ymd MyDatetime::Date() const { return Civil_from_days(Day_number()); }

Hms MyDatetime::Clock() const {
  const int64_t s = Second_of_day();
  return {static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60)};
}

int MyDatetime::Weekday() const {
  // 0001-01-01 was a Monday.
  return static_cast<int>(Floor_mod(Day_number() + 1, 7));
}

int MyDatetime::Yearday() const {
  const int64_t days = Day_number();
  const Ymd d = Civil_from_days(days);
  return static_cast<int>(days - Days_from_civil(d.year, 1, 1) + 1);
}

Iso_week_t MyDatetime::Iso_week() const {
  // The week belongs to the year of its Thursday; weeks start on Monday.
  const int64_t days = Day_number();
  const int64_t iso_weekday = Floor_mod(days, 7);  // Monday 0 .. Sunday 6
  const int64_t thursday = days - iso_weekday + 3;
  const int64_t year = Civil_from_days(thursday).year;
  const int64_t yday0 = thursday - Days_from_civil(year, 1, 1);
  return {year, static_cast<int>(yday0 / 7 + 1)};
}

bool MyDatetime::In_range() const {
  return seconds >= TIME_LOWEST.seconds && seconds < TIME_UPPER_SENTINEL.seconds &&
         nanoseconds >= 0 && nanoseconds < NANOS_PER_SECOND;
}

std::optional<MyDatetime> MyDatetime::From_unix(int64_t unix_seconds, int64_t nanos) {
  if (nanos < 0 || nanos >= NANOS_PER_SECOND) return std::nullopt;
  if (unix_seconds < -UNIX_EPOCH_SECONDS ||
      unix_seconds >= TIME_UPPER_SENTINEL.seconds - UNIX_EPOCH_SECONDS) {
    return std::nullopt;
  }
  return MyDatetime{unix_seconds + UNIX_EPOCH_SECONDS, static_cast<int32_t>(nanos)};
}

MyDatetime MyDatetime::From_parts(int year, int month, int day, int hour, int minute, int second,
                                  int64_t nanosecond) {
  // With 32-bit parts every intermediate below stays far inside 64 bits.
  const int64_t m0 = static_cast<int64_t>(month) - 1;
  const int64_t y = static_cast<int64_t>(year) + Floor_div(m0, 12);
  const int64_t days = Days_from_civil(y, Floor_mod(m0, 12) + 1, 1) + (static_cast<int64_t>(day) - 1);
  int64_t secs = days * SECONDS_PER_DAY + static_cast<int64_t>(hour) * 3600 +
                 static_cast<int64_t>(minute) * 60 + second;
  secs += Floor_div(nanosecond, NANOS_PER_SECOND);
  return {secs, static_cast<int32_t>(Floor_mod(nanosecond, NANOS_PER_SECOND))};
}

MyDatetime MyDatetime::Truncate(int64_t duration) const {
  if (duration <= 0) return *this;
  const __int128 ns = static_cast<__int128>(seconds) * NANOS_PER_SECOND + nanoseconds;
  __int128 r = ns % duration;
  if (r < 0) r += duration;
  const __int128 t = ns - r;
  __int128 s = t / NANOS_PER_SECOND;
  __int128 n = t % NANOS_PER_SECOND;
  if (n < 0) {
    n += NANOS_PER_SECOND;
    s -= 1;
  }
  // Only a seconds field within about 10^10 of the 64-bit minimum can
  // round below it; such a value is no date, so it is left as it was.
  if (s < std::numeric_limits<int64_t>::min()) return *this;
  return {static_cast<int64_t>(s), static_cast<int32_t>(n)};
}

bool Diff_nanoseconds(int64_t& result, const MyDatetime& end, const MyDatetime& start) {
  const __int128 d =
      (static_cast<__int128>(end.seconds) - start.seconds) * NANOS_PER_SECOND +
      (static_cast<__int128>(end.nanoseconds) - start.nanoseconds);
  if (d < std::numeric_limits<int64_t>::min() || d > std::numeric_limits<int64_t>::max()) {
    return false;
  }
  result = static_cast<int64_t>(d);
  return true;
}

// --- text form ------------------------------------------------------------

void MyDatetime::Append_string(std::string& out) const {
  const Ymd d = Date();
  const Hms c = Clock();
  if (d.year < 0) {
    out.push_back('-');
    Append_digits(out, -d.year, 4);  // years of a 64-bit field are far from the minimum
  } else {
    Append_digits(out, d.year, 4);
  }
  out.push_back('-');
  Append_digits(out, d.month, 2);
  out.push_back('-');
  Append_digits(out, d.day, 2);
  out.push_back(' ');
  Append_digits(out, c.hour, 2);
  out.push_back(':');
  Append_digits(out, c.minute, 2);
  out.push_back(':');
  Append_digits(out, c.second, 2);
  if (nanoseconds != 0) {
    char frac[9];
    int64_t n = nanoseconds;
    if (n < 0 || n >= NANOS_PER_SECOND) n = Floor_mod(n, NANOS_PER_SECOND);  // never for a valid value
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    if (len > 0) {
      out.push_back('.');
      out.append(frac, static_cast<size_t>(len));
    }
  }
}

std::string MyDatetime::String() const {
  std::string s;
  s.reserve(29);
  Append_string(s);
  return s;
}

// --- range-checked arithmetic ---------------------------------------------

std::pair<Ymd, quarn::Err> Add_month_duration(int64_t year, int64_t month, int64_t day,
                                              int64_t months) {
  // total = year * 12 + (month - 1) + months, checked at each step.
  int64_t total = 0;
  int64_t month0 = 0;
  if (__builtin_sub_overflow(month, int64_t{1}, &month0) ||
      __builtin_mul_overflow(year, int64_t{12}, &total) ||
      __builtin_add_overflow(total, month0, &total) ||
      __builtin_add_overflow(total, months, &total)) {
    return {{}, Overflow()};
  }
  // Truncated toward zero: a negative total gives a year of 0 or less,
  // which fails below, so the month is never read from it.
  const int64_t new_year = total / 12;
  const int64_t new_month = total % 12 + 1;
  if (new_year < 1 || new_year > 9999) return {{}, Overflow()};
  int64_t new_day = day;
  if (new_day > 28) {
    const int64_t last = Days_in_month(new_year, new_month);
    if (new_day > last) new_day = last;
  }
  return {{new_year, new_month, new_day}, nullptr};
}

std::pair<MyDatetime, quarn::Err> Add_second_duration(const MyDatetime& value, int64_t seconds) {
  int64_t s = 0;
  if (__builtin_add_overflow(value.seconds, seconds, &s) || s < TIME_LOWEST.seconds ||
      s >= TIME_UPPER_SENTINEL.seconds) {
    return {{}, Overflow()};
  }
  return {{s, value.nanoseconds}, nullptr};
}

std::pair<MyDatetime, quarn::Err> Add_nanosecond_duration(const MyDatetime& value,
                                                          int64_t nanoseconds) {
  const int64_t whole = nanoseconds / NANOS_PER_SECOND;  // toward zero
  const int64_t rest = nanoseconds % NANOS_PER_SECOND;   // -999999999..999999999
  int64_t s = 0;
  if (__builtin_add_overflow(value.seconds, whole, &s)) return {{}, Overflow()};
  int64_t n = static_cast<int64_t>(value.nanoseconds) + rest;
  if (n >= NANOS_PER_SECOND) {
    n -= NANOS_PER_SECOND;
    if (__builtin_add_overflow(s, int64_t{1}, &s)) return {{}, Overflow()};
  } else if (n < 0) {
    n += NANOS_PER_SECOND;
    if (__builtin_sub_overflow(s, int64_t{1}, &s)) return {{}, Overflow()};
  }
  const MyDatetime r{s, static_cast<int32_t>(n)};
  if (!(TIME_LOWEST <= r && r < TIME_UPPER_SENTINEL)) return {{}, Overflow()};
  return {r, nullptr};
}

Sec_nsec_sign Diff_sec_nsec_absolute(const MyDatetime& start, const MyDatetime& end) {
  const int sign = end >= start ? 1 : -1;
  const MyDatetime& later = sign > 0 ? end : start;
  const MyDatetime& earlier = sign > 0 ? start : end;
  int64_t s = 0;
  quarn::Assert(!__builtin_sub_overflow(later.seconds, earlier.seconds, &s));
  int64_t n = static_cast<int64_t>(later.nanoseconds) - earlier.nanoseconds;
  if (n < 0) {
    n += NANOS_PER_SECOND;
    s -= 1;  // s >= 1 here, since later > earlier with fewer nanoseconds
  }
  quarn::Assert(s >= 0 && n >= 0);
  return {s, n, sign};
}

int64_t Nanoseconds_from_fractions(int64_t value, int64_t digits) {
  if (value < 0 || value > 999999999) return -1;
  if (digits == 0) return value == 0 ? 0 : -1;
  if (digits < 1 || digits > 9) return -1;
  int64_t r = value;
  for (int64_t i = digits; i < 9; ++i) r *= 10;  // at most 999999999 * 10^8
  if (r >= NANOS_PER_SECOND) return -1;
  return r;
}

}  // namespace mdat
