// Date and time built-ins.  Each family is one template over the date slot
// type; the named members only fix the type and the unit, so the DATE,
// TIME and DATETIME members of one part behave alike by construction.
//
// Values read here are valid slot values (years 1..9999, nanoseconds
// 0..999999999).  Counts are INT values, but every product and sum with
// them is still checked, so a count outside the 32-bit range can only give
// an error, never a wrapped date.
#include "data/func_date.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "lang/lang.h"
#include "mdat/mdat.h"
#include "quarn/panic.h"

namespace data {
namespace {

using mdat::MyDatetime;
using mdat::NANOS_PER_SECOND;
using mdat::SECONDS_PER_DAY;

// 86,400 x 1,000,000,000 = 86,400,000,000,000, which fits an int64_t with ample room, so
// Shift_time can add a time of day and a shift of almost a day without overflow.
constexpr int64_t NANOS_PER_DAY = SECONDS_PER_DAY * NANOS_PER_SECOND;

// Fixes the category and severity for errors that carry no operand values. The FROMPARTS members
// call New_Error directly when they have to put the refused operands into the message.
Err Arith_error(quarn::Message_id_t m) {
  return quarn::New_Error(quarn::ERROR_ARITH, m, quarn::ERROR_BATCH_ABORT);
}

// Shared by the DATEADD templates for a count product that does not fit 64 bits and for a year
// outside 1..9999. Callers store it in data_error and return before touching data_val.
Err Overflow() { return Arith_error(quarn::ERROR_SQLDATA_DATETIME_OVERFLOW); }

// Remainder in 0..b-1 for a positive b. C++ gives a remainder the sign of the dividend, so -1 % 7
// is -1, which is raised here to 6. Weekday offsets and times moved back past midnight depend on
// this.
constexpr int64_t Floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The century rule makes 1900 a common year, while 2000 is a leap year because it divides by 400.
bool Is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12, since it indexes the table unchecked; month 0 would read before its
// start.
int64_t Days_in_month(int64_t year, int64_t month) {
  static constexpr int64_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && Is_leap(year)) return 29;
  return DAYS[month - 1];
}

// The instant of a calendar date (already valid) and a time of day.
MyDatetime At(int64_t year, int64_t month, int64_t day, int64_t second_of_day, int32_t nanos) {
  // Nothing is normalised here: second_of_day has to be 0..86399 and nanos 0..999999999 already,
  // or the value would break the slot rules that the part functions rely on.
  return {mdat::Days_from_civil(year, month, day) * SECONDS_PER_DAY + second_of_day, nanos};
}

// The order of the tests matters: the month range is settled before Days_in_month uses it as an
// index. 2023-02-29 fails at the last test, 2024-02-29 passes.
bool Valid_date(int64_t year, int64_t month, int64_t day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= Days_in_month(year, month);
}

// Both 24:00:00 and a leap second (23:59:60) are refused. The operands are tested one by one, so a
// bad minute cannot be made good by carrying it into the hour.
bool Valid_clock(int64_t hour, int64_t minute, int64_t second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// --- DATEADD ----------------------------------------------------------------

template <class D>
void Add_years(D* r, const INT* n, const D* d) {
  // A true return means that an operand error or NULL has settled the result, so data_val is left
  // alone. The other templates open the same way.
  if (r->process_error_and_NULL(n, d)) return;
  const mdat::Ymd ymd = d->data_val.Date();
  int64_t year = 0;
  // The overflow test comes first so that the range tests read a real sum. 9999 plus 1 and 1 plus
  // -1 are both errors.
  if (__builtin_add_overflow(ymd.year, n->data_val, &year) || year < 1 || year > 9999) {
    r->data_error = Overflow();
    return;
  }
  // Only 29 February can meet a shorter month.
  int64_t day = ymd.day;
  // 2024-02-29 plus 1 year becomes 2025-02-28, and plus 4 years stays on 2028-02-29. A start on 28
  // February is not moved to the 29th in a leap year.
  if (ymd.month == 2 && day > 28) day = Is_leap(year) ? 29 : 28;
  r->data_val = At(year, ymd.month, day, d->data_val.Second_of_day(), d->data_val.nanoseconds);
}

// Serves months (unit 1) and quarters (unit 3) by turning the count into months. The calendar
// step, with its day clamping and year range, is left to Add_month_duration: 2024-01-31 plus one
// quarter is 3 months on, 2024-04-30.
template <class D>
void Add_months(D* r, const INT* n, const D* d, int64_t months_per_unit) {
  if (r->process_error_and_NULL(n, d)) return;
  int64_t months = 0;
  // The product is checked on its own because Add_month_duration sees only the finished month
  // count and could not tell that it had wrapped.
  if (__builtin_mul_overflow(n->data_val, months_per_unit, &months)) {
    r->data_error = Overflow();
    return;
  }
  const mdat::Ymd ymd = d->data_val.Date();
  auto [moved, err] = mdat::Add_month_duration(ymd.year, ymd.month, ymd.day, months);
  // The error is moved into the result and data_val keeps its former content; moved holds no
  // usable date in this case.
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  // Only the calendar date moved, so the time of day and the nanoseconds are taken from the
  // operand again.
  r->data_val = At(moved.year, moved.month, moved.day, d->data_val.Second_of_day(),
                   d->data_val.nanoseconds);
}

// Serves each part with a fixed length in seconds, from one second up to a week. The DATE members
// pass only whole days (86400 or 604800), so a DATE at midnight stays at midnight.
template <class D>
void Add_seconds(D* r, const INT* n, const D* d, int64_t seconds_per_unit) {
  if (r->process_error_and_NULL(n, d)) return;
  int64_t k = 0;
  // The unit may be negative: datetime - n passes -86400. Negating the unit rather than the count
  // means that the one checked product covers subtraction as well.
  if (__builtin_mul_overflow(n->data_val, seconds_per_unit, &k)) {
    r->data_error = Overflow();
    return;
  }
  // The second check, on the resulting date: a product that fits 64 bits may still lead outside
  // the supported years.
  auto [v, err] = mdat::Add_second_duration(d->data_val, k);
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  r->data_val = v;
}

// For units below a second, which exist on DATETIME but not on DATE, hence no template. The count
// becomes nanoseconds and the addition carries into the seconds: 1500 milliseconds are
// 1,500,000,000 ns, or one second and a half.
void Add_nanoseconds(DATETIME* r, const INT* n, const DATETIME* d, int64_t nanos_per_unit) {
  if (r->process_error_and_NULL(n, d)) return;
  int64_t k = 0;
  if (__builtin_mul_overflow(n->data_val, nanos_per_unit, &k)) {
    r->data_error = Overflow();
    return;
  }
  auto [v, err] = mdat::Add_nanosecond_duration(d->data_val, k);
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  r->data_val = v;
}

// The time of day moved by n units modulo one day.  Reducing n modulo the
// units of a day first changes nothing in the result and keeps the shift
// below one day, so no count can overflow.
void Shift_time(TIME* r, const INT* n, const TIME* d, int64_t units_per_day, int64_t nanos_per_unit) {
  // units_per_day x nanos_per_unit must be exactly NANOS_PER_DAY. Otherwise the reduction by
  // units_per_day below would drop a shift that is not a whole number of days.
  if (r->process_error_and_NULL(n, d)) return;
  // The date half of the value is discarded here; only the position within the day takes part.
  const int64_t time_of_day = d->data_val.Second_of_day() * NANOS_PER_SECOND + d->data_val.nanoseconds;
  // For n = -25 hours, -25 % 24 is -1, so the shift is -3,600,000,000,000 ns. The remainder keeps
  // the sign of n.
  const int64_t shift = (n->data_val % units_per_day) * nanos_per_unit;  // |shift| < one day
  // The sum lies between minus one day and two days, so one modulo brings it back into the day.
  // 00:30 moved by -1 hour is -1,800,000,000,000 ns, which becomes 84,600,000,000,000 ns, that is
  // 23:30.
  const int64_t t = Floor_mod(time_of_day + shift, NANOS_PER_DAY);
  // The result is placed on the fixed day 1900-01-01, as TIMEFROMPARTS does. With one common day,
  // the difference of two such TIME values is purely a difference of clock times. t is not
  // negative, so division and remainder split it correctly.
  r->data_val = {mdat::TIME_1900_01_01.seconds + t / NANOS_PER_SECOND,
                 static_cast<int32_t>(t % NANOS_PER_SECOND)};
}

// --- DATEDIFF -----------------------------------------------------------------

// Counts whose difference is the number of boundaries crossed.
int64_t Year_count(const MyDatetime& t) { return t.Year(); }
// Months are numbered from 0 within the year so that the division steps at January, April, July
// and October. December 2023 gives 24287 / 3 = 8095 and January 2024 gives 24288 / 3 = 8096, a
// difference of 1.
int64_t Quarter_count(const MyDatetime& t) {
  const mdat::Ymd d = t.Date();
  return (12 * d.year + d.month - 1) / 3;
}
// The day is ignored: 2024-01-31 counts 24289 and 2024-02-01 counts 24290, so these neighbouring
// days are one month apart.
int64_t Month_count(const MyDatetime& t) {
  const mdat::Ymd d = t.Date();
  return 12 * d.year + d.month;
}
// Whole days only, so 23:59 to 00:01 on the next day is 1 although two minutes passed.
int64_t Day_count(const MyDatetime& t) { return t.Day_number(); }
// Day 0 (0001-01-01) is a Monday, so the count steps between each Saturday
// and the Sunday after it.
int64_t Week_count(const MyDatetime& t) { return (t.Day_number() + 8) / 7; }

// Subtracts two running counts, so swapping start and end just changes the sign. No range check is
// needed: within years 1..9999 even the day count stays below four million. For weeks, Saturday
// (day 5) counts 13 / 7 = 1 and Sunday (day 6) counts 14 / 7 = 2, a step of 1.
template <class D>
void Diff_count(INT* r, const D* start, const D* end, int64_t (*count)(const MyDatetime&)) {
  if (r->process_error_and_NULL(start, end)) return;
  r->data_val = count(end->data_val) - count(start->data_val);
}

// The units measured as elapsed time by Diff_elapsed. Longer parts go through Diff_count and count
// boundaries instead, so 10:59 to 11:01 is 0 hours, while 31 December to 1 January is 1 year.
enum class Unit_t { HOUR, MINUTE, SECOND, MILLISECOND, MICROSECOND, NANOSECOND };

// Works on the absolute difference and puts the sign back at the end, which is what truncates
// toward zero in both directions: 90 minutes backwards is 5400 / 3600 = 1 hour, returned as -1.
template <class D>
void Diff_elapsed(INT* r, const D* start, const D* end, Unit_t unit) {
  if (r->process_error_and_NULL(start, end)) return;
  const mdat::Sec_nsec_sign d = mdat::Diff_sec_nsec_absolute(start->data_val, end->data_val);
  int64_t magnitude = 0;
  bool overflow = false;
  switch (unit) {
    case Unit_t::HOUR: magnitude = d.seconds / 3600; break;
    case Unit_t::MINUTE: magnitude = d.seconds / 60; break;
    case Unit_t::SECOND: magnitude = d.seconds; break;
    // The seconds are scaled first and the fraction is cut to whole milliseconds: 2 s and
    // 345,678,901 ns give 2000 + 345 = 2345.
    case Unit_t::MILLISECOND:
      overflow = __builtin_mul_overflow(d.seconds, int64_t{1000}, &magnitude);
      magnitude += d.nanoseconds / 1000000;  // no overflow: far below the limit
      break;
    case Unit_t::MICROSECOND:
      // The || runs the addition only when the product fitted, and either failure sets the flag.
      overflow = __builtin_mul_overflow(d.seconds, int64_t{1000000}, &magnitude) ||
                 __builtin_add_overflow(magnitude, d.nanoseconds / 1000, &magnitude);
      break;
    case Unit_t::NANOSECOND:
      // Tested before multiplying. At the limit, 9,223,372,035 s plus 999,999,999 ns is
      // 9,223,372,035,999,999,999, still below the int64_t maximum of 9,223,372,036,854,775,807;
      // one more second might not fit.
      overflow = d.seconds > 9223372035;
      if (!overflow) magnitude = d.seconds * NANOS_PER_SECOND + d.nanoseconds;
      break;
  }
  // The negation cannot overflow because the magnitude is not negative, and a zero difference
  // stays 0 whatever its sign field holds.
  const int64_t v = d.sign > 0 ? magnitude : -magnitude;  // magnitude >= 0
  // The flag is read first, since v means nothing once the scaling overflowed. Otherwise the INT
  // range decides: 24 days are 2,073,600,000 ms and fit, 25 days are 2,160,000,000 ms and give the
  // error.
  if (overflow || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    r->data_error = Arith_error(quarn::ERROR_SQLDATA_DATETIME_DATEDIFF_OVERFLOW);
    return;
  }
  r->data_val = v;
}

// --- DATEPART and DATENAME ------------------------------------------------------

int64_t Weekday_part(const MyDatetime& t, int64_t first_day) {
  // Both days are counted from Sunday 0. With first_day = 1 (Monday), Monday gives 0 + 1 = 1, and
  // Sunday gives -1, raised to 6, then 7.
  return Floor_mod(t.Weekday() - first_day, 7) + 1;
}

// Counts weeks from the start of the week that holds 1 January, so the first and the last week of
// a year may be short.
int64_t Week_part(const MyDatetime& t, int64_t first_day) {
  const mdat::Ymd d = t.Date();
  const MyDatetime january_1{mdat::Days_from_civil(d.year, 1, 1) * SECONDS_PER_DAY, 0};
  // The days of week 1 that fall in the previous year, 0..6. 2024-01-01 is a Monday, so with
  // first_day = 0 (Sunday) the offset is 1.
  const int64_t offset = Floor_mod(january_1.Weekday() - first_day, 7);
  // Yearday starts at 1, hence the -1. With that offset of 1, Saturday 2024-01-06 gives 6 / 7 + 1
  // = 1 and Sunday 2024-01-07 gives 7 / 7 + 1 = 2.
  return (t.Yearday() + offset - 1) / 7 + 1;
}

// These functions share the signature Part_fn so that Datepart and Datename can take the same one;
// the text of a DATENAME is therefore the number that DATEPART returns.
int64_t Part_year(const MyDatetime& t) { return t.Year(); }
// Integer division over months counted from 0: March gives 2 / 3 + 1 = 1, April gives 3 / 3 + 1 =
// 2.
int64_t Part_quarter(const MyDatetime& t) { return (t.Month() - 1) / 3 + 1; }
int64_t Part_month(const MyDatetime& t) { return t.Month(); }
int64_t Part_dayofyear(const MyDatetime& t) { return t.Yearday(); }
int64_t Part_day(const MyDatetime& t) { return t.Day(); }
int64_t Part_hour(const MyDatetime& t) { return t.Hour(); }
int64_t Part_minute(const MyDatetime& t) { return t.Minute(); }
int64_t Part_second(const MyDatetime& t) { return t.Second(); }
// The sub-second parts each express the whole fraction of the second, not the digits left by the
// coarser unit: for .123456789 they are 123, 123456 and 123456789.
int64_t Part_millisecond(const MyDatetime& t) { return t.nanoseconds / 1000000; }
int64_t Part_microsecond(const MyDatetime& t) { return t.nanoseconds / 1000; }
int64_t Part_nanosecond(const MyDatetime& t) { return t.nanoseconds; }

using Part_fn = int64_t (*)(const MyDatetime&);
using Lang_part_fn = int64_t (*)(const MyDatetime&, int64_t);

// For parts that depend on the value alone. The part function runs after propagation, so it sees
// valid values and needs no error path.
template <class D>
void Datepart(INT* r, const D* d, Part_fn part) {
  if (r->process_error_and_NULL(d)) return;
  r->data_val = part(d->data_val);
}

// For the two parts that depend on the first day of the week. The language slot is an operand like
// the date: an error or NULL in it settles the result too.
template <class D>
void Datepart_lang(INT* r, const D* d, const SYSLANGUAGE* lang, Lang_part_fn part) {
  if (r->process_error_and_NULL(d, lang)) return;
  r->data_val = part(d->data_val, lang->data_firstdayofweek);
}

// The result's text becomes the decimal digits of v (the buffer is kept).
void Set_decimal_text(VARCHAR* r, int64_t v) {
  // The longest int64_t text has 20 characters with its sign, so the conversion cannot run out of
  // room and its error code needs no test. to_chars writes no terminating zero, hence the end
  // pointer in the assign below.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  r->data_val.assign(buf, res.ptr);
}

// Takes the same part functions as Datepart and differs only in writing digits. There is no
// padding: month-independent parts such as minute 5 read "5", not "05".
template <class D>
void Datename(VARCHAR* r, const D* d, Part_fn part) {
  if (r->process_error_and_NULL(d)) return;
  Set_decimal_text(r, part(d->data_val));
}

// Only the week number comes through here. The weekday, although it also takes a language slot,
// has its own template because its result is a name.
template <class D>
void Datename_lang(VARCHAR* r, const D* d, const SYSLANGUAGE* lang, Lang_part_fn part) {
  if (r->process_error_and_NULL(d, lang)) return;
  Set_decimal_text(r, part(d->data_val, lang->data_firstdayofweek));
}

// Call this only after process_error_and_NULL has returned false for the slot; a NULL slot is not
// promised to have a Langinfo, and the assertion would then fail. The result refers to the slot's
// own Langinfo.
const lang::Langinfo& Culture(const SYSLANGUAGE* lang) {
  quarn::Assert(lang->data_langinfo != nullptr);  // a language slot with a value has one
  return *lang->data_langinfo;
}

template <class D>
void Datename_month(VARCHAR* r, const D* d, const SYSLANGUAGE* lang) {
  if (r->process_error_and_NULL(d, lang)) return;
  // Month() starts at 1 and the name table at 0.
  r->data_val.assign(Culture(lang).Lng_monthnames[static_cast<size_t>(d->data_val.Month() - 1)]);
}

template <class D>
void Datename_weekday(VARCHAR* r, const D* d, const SYSLANGUAGE* lang) {
  if (r->process_error_and_NULL(d, lang)) return;
  // Weekday() already starts at 0 for Sunday and indexes the names directly. The first day of the
  // week plays no part: it changes the DATEPART number of a day, not its name.
  r->data_val.assign(Culture(lang).Lng_daynames[static_cast<size_t>(d->data_val.Weekday())]);
}

// --- EOMONTH and BOMONTH ----------------------------------------------------------

template <class D>
void Month_edge(D* r, const D* d, const INT* months, bool last_day) {
  // The date comes before the month count here, the reverse of DATEADD, so with errors in both
  // operands the date is looked at first.
  if (r->process_error_and_NULL(d, months)) return;
  const mdat::Ymd ymd = d->data_val.Date();
  // The day that comes back is not used, but going through the shared function gives the same year
  // range check as DATEADD.
  auto [moved, err] = mdat::Add_month_duration(ymd.year, ymd.month, ymd.day, months->data_val);
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  // Taken from the month reached, not the starting one: 2024-01-15 moved by 1 month ends on 29
  // February 2024, moved by 13 months on 28 February 2025.
  const int64_t day = last_day ? Days_in_month(moved.year, moved.month) : 1;
  r->data_val = At(moved.year, moved.month, day, 0, 0);
}

}  // namespace

// --- DATEADD members ----------------------------------------------------------------

void Sysfunc_dateadd_year_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_years(r, n, d); }
// The DATE overloads keep the _DATETIME name; the slot types in the signature select them.
void Sysfunc_dateadd_year_DATETIME(DATE* r, const INT* n, const DATE* d) { Add_years(r, n, d); }
// A quarter is 3 months, so it shares the day clamping of the month members.
void Sysfunc_dateadd_quarter_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_months(r, n, d, 3); }
void Sysfunc_dateadd_quarter_DATETIME(DATE* r, const INT* n, const DATE* d) { Add_months(r, n, d, 3); }
void Sysfunc_dateadd_month_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_months(r, n, d, 1); }
void Sysfunc_dateadd_month_DATETIME(DATE* r, const INT* n, const DATE* d) { Add_months(r, n, d, 1); }
void Sysfunc_dateadd_day_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_seconds(r, n, d, 86400); }
void Sysfunc_dateadd_day_DATETIME(DATE* r, const INT* n, const DATE* d) { Add_seconds(r, n, d, 86400); }
// 604800 is 7 x 86400 seconds.
void Sysfunc_dateadd_week_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_seconds(r, n, d, 604800); }
void Sysfunc_dateadd_week_DATETIME(DATE* r, const INT* n, const DATE* d) { Add_seconds(r, n, d, 604800); }
void Sysfunc_dateadd_hour_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_seconds(r, n, d, 3600); }
void Sysfunc_dateadd_minute_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_seconds(r, n, d, 60); }
void Sysfunc_dateadd_second_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) { Add_seconds(r, n, d, 1); }
// The unit is given in nanoseconds: 1,000,000 to a millisecond, 1000 to a microsecond.
void Sysfunc_dateadd_millisecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) {
  Add_nanoseconds(r, n, d, 1000000);
}
void Sysfunc_dateadd_microsecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) {
  Add_nanoseconds(r, n, d, 1000);
}
void Sysfunc_dateadd_nanosecond_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) {
  Add_nanoseconds(r, n, d, 1);
}
// Same path as adding days with the unit negated: 2024-03-01 minus 1 is 2024-02-29, and a negative
// n moves forward.
void Sysfunc_datetime_subtract_day_DATETIME(DATETIME* r, const INT* n, const DATETIME* d) {
  Add_seconds(r, n, d, -86400);
}

// In each TIME member the two constants multiply to one day, here 24 x 3600 s. Change them only
// together, or the wrap around midnight breaks.
void Sysfunc_dateadd_hour_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, 24, 3600 * NANOS_PER_SECOND);
}
void Sysfunc_dateadd_minute_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, 1440, 60 * NANOS_PER_SECOND);
}
void Sysfunc_dateadd_second_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, 86400, NANOS_PER_SECOND);
}
void Sysfunc_dateadd_millisecond_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, 86400000, 1000000);
}
void Sysfunc_dateadd_microsecond_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, 86400000000, 1000);
}
// A unit is one nanosecond, so the units in a day are NANOS_PER_DAY itself. An INT count is at
// most about 2.1 seconds and passes the reduction unchanged.
void Sysfunc_dateadd_nanosecond_TIME(TIME* r, const INT* n, const TIME* d) {
  Shift_time(r, n, d, NANOS_PER_DAY, 1);
}

// --- DATEDIFF members ---------------------------------------------------------------

void Sysfunc_datediff_year_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_count(r, a, b, Year_count); }
void Sysfunc_datediff_year_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_count(r, a, b, Year_count); }
void Sysfunc_datediff_quarter_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_count(r, a, b, Quarter_count); }
void Sysfunc_datediff_quarter_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_count(r, a, b, Quarter_count); }
void Sysfunc_datediff_month_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_count(r, a, b, Month_count); }
void Sysfunc_datediff_month_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_count(r, a, b, Month_count); }
void Sysfunc_datediff_day_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_count(r, a, b, Day_count); }
void Sysfunc_datediff_day_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_count(r, a, b, Day_count); }
void Sysfunc_datediff_week_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_count(r, a, b, Week_count); }
void Sysfunc_datediff_week_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_count(r, a, b, Week_count); }

// From here on the members measure elapsed time instead of counting boundaries, and all but the
// hour can fail on the INT range.
void Sysfunc_datediff_hour_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_elapsed(r, a, b, Unit_t::HOUR); }
void Sysfunc_datediff_hour_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_elapsed(r, a, b, Unit_t::HOUR); }
// Two TIME values on the common day differ by less than 24 hours, so the result lies in -23..23.
void Sysfunc_datediff_hour_DATETIME(INT* r, const TIME* a, const TIME* b) { Diff_elapsed(r, a, b, Unit_t::HOUR); }
void Sysfunc_datediff_minute_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_elapsed(r, a, b, Unit_t::MINUTE); }
void Sysfunc_datediff_minute_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_elapsed(r, a, b, Unit_t::MINUTE); }
void Sysfunc_datediff_minute_DATETIME(INT* r, const TIME* a, const TIME* b) { Diff_elapsed(r, a, b, Unit_t::MINUTE); }
void Sysfunc_datediff_second_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) { Diff_elapsed(r, a, b, Unit_t::SECOND); }
void Sysfunc_datediff_second_DATETIME(INT* r, const DATE* a, const DATE* b) { Diff_elapsed(r, a, b, Unit_t::SECOND); }
void Sysfunc_datediff_second_DATETIME(INT* r, const TIME* a, const TIME* b) { Diff_elapsed(r, a, b, Unit_t::SECOND); }
// The INT range holds about 24.8 days of milliseconds, about 35.8 minutes of microseconds and
// about 2.1 seconds of nanoseconds; longer spans give the error.
void Sysfunc_datediff_millisecond_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) {
  Diff_elapsed(r, a, b, Unit_t::MILLISECOND);
}
// A full day is 86,400,000 ms, so TIME values on the common day fit here; microseconds and
// nanoseconds can exceed the INT range even within one day.
void Sysfunc_datediff_millisecond_DATETIME(INT* r, const TIME* a, const TIME* b) {
  Diff_elapsed(r, a, b, Unit_t::MILLISECOND);
}
void Sysfunc_datediff_microsecond_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) {
  Diff_elapsed(r, a, b, Unit_t::MICROSECOND);
}
void Sysfunc_datediff_microsecond_DATETIME(INT* r, const TIME* a, const TIME* b) {
  Diff_elapsed(r, a, b, Unit_t::MICROSECOND);
}
void Sysfunc_datediff_nanosecond_DATETIME(INT* r, const DATETIME* a, const DATETIME* b) {
  Diff_elapsed(r, a, b, Unit_t::NANOSECOND);
}
void Sysfunc_datediff_nanosecond_DATETIME(INT* r, const TIME* a, const TIME* b) {
  Diff_elapsed(r, a, b, Unit_t::NANOSECOND);
}

// --- DATEPART members ---------------------------------------------------------------

void Sysfunc_datepart_year_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_year); }
void Sysfunc_datepart_year_DATETIME(INT* r, const DATE* d) { Datepart(r, d, Part_year); }
void Sysfunc_datepart_quarter_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_quarter); }
void Sysfunc_datepart_quarter_DATETIME(INT* r, const DATE* d) { Datepart(r, d, Part_quarter); }
void Sysfunc_datepart_month_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_month); }
void Sysfunc_datepart_month_DATETIME(INT* r, const DATE* d) { Datepart(r, d, Part_month); }
void Sysfunc_datepart_dayofyear_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_dayofyear); }
void Sysfunc_datepart_dayofyear_DATETIME(INT* r, const DATE* d) { Datepart(r, d, Part_dayofyear); }
void Sysfunc_datepart_day_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_day); }
void Sysfunc_datepart_day_DATETIME(INT* r, const DATE* d) { Datepart(r, d, Part_day); }
// Week and weekday are the only DATEPART members with a language slot, because their numbers shift
// with the first day of the week.
void Sysfunc_datepart_week_DATETIME(INT* r, const DATETIME* d, const SYSLANGUAGE* lang) {
  Datepart_lang(r, d, lang, Week_part);
}
void Sysfunc_datepart_week_DATETIME(INT* r, const DATE* d, const SYSLANGUAGE* lang) {
  Datepart_lang(r, d, lang, Week_part);
}
void Sysfunc_datepart_weekday_DATETIME(INT* r, const DATETIME* d, const SYSLANGUAGE* lang) {
  Datepart_lang(r, d, lang, Weekday_part);
}
void Sysfunc_datepart_weekday_DATETIME(INT* r, const DATE* d, const SYSLANGUAGE* lang) {
  Datepart_lang(r, d, lang, Weekday_part);
}
void Sysfunc_datepart_hour_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_hour); }
void Sysfunc_datepart_hour_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_hour); }
void Sysfunc_datepart_minute_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_minute); }
void Sysfunc_datepart_minute_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_minute); }
void Sysfunc_datepart_second_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_second); }
void Sysfunc_datepart_second_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_second); }
void Sysfunc_datepart_millisecond_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_millisecond); }
void Sysfunc_datepart_millisecond_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_millisecond); }
void Sysfunc_datepart_microsecond_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_microsecond); }
void Sysfunc_datepart_microsecond_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_microsecond); }
void Sysfunc_datepart_nanosecond_DATETIME(INT* r, const DATETIME* d) { Datepart(r, d, Part_nanosecond); }
void Sysfunc_datepart_nanosecond_DATETIME(INT* r, const TIME* d) { Datepart(r, d, Part_nanosecond); }

// --- DATENAME members ---------------------------------------------------------------

void Sysfunc_datename_year_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_year); }
void Sysfunc_datename_year_DATETIME(VARCHAR* r, const DATE* d) { Datename(r, d, Part_year); }
void Sysfunc_datename_quarter_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_quarter); }
void Sysfunc_datename_quarter_DATETIME(VARCHAR* r, const DATE* d) { Datename(r, d, Part_quarter); }
// The name comes from the language's table, so a NULL language gives NULL even though the date is
// known.
void Sysfunc_datename_month_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang) {
  Datename_month(r, d, lang);
}
void Sysfunc_datename_month_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang) {
  Datename_month(r, d, lang);
}
void Sysfunc_datename_dayofyear_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_dayofyear); }
void Sysfunc_datename_dayofyear_DATETIME(VARCHAR* r, const DATE* d) { Datename(r, d, Part_dayofyear); }
void Sysfunc_datename_day_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_day); }
void Sysfunc_datename_day_DATETIME(VARCHAR* r, const DATE* d) { Datename(r, d, Part_day); }
// The week stays a number in DATENAME, so it takes the first day of the week from the slot rather
// than a name table.
void Sysfunc_datename_week_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang) {
  Datename_lang(r, d, lang, Week_part);
}
void Sysfunc_datename_week_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang) {
  Datename_lang(r, d, lang, Week_part);
}
void Sysfunc_datename_weekday_DATETIME(VARCHAR* r, const DATETIME* d, const SYSLANGUAGE* lang) {
  Datename_weekday(r, d, lang);
}
void Sysfunc_datename_weekday_DATETIME(VARCHAR* r, const DATE* d, const SYSLANGUAGE* lang) {
  Datename_weekday(r, d, lang);
}
void Sysfunc_datename_hour_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_hour); }
void Sysfunc_datename_hour_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_hour); }
void Sysfunc_datename_minute_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_minute); }
void Sysfunc_datename_minute_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_minute); }
void Sysfunc_datename_second_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_second); }
void Sysfunc_datename_second_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_second); }
void Sysfunc_datename_millisecond_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_millisecond); }
void Sysfunc_datename_millisecond_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_millisecond); }
void Sysfunc_datename_microsecond_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_microsecond); }
void Sysfunc_datename_microsecond_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_microsecond); }
void Sysfunc_datename_nanosecond_DATETIME(VARCHAR* r, const DATETIME* d) { Datename(r, d, Part_nanosecond); }
void Sysfunc_datename_nanosecond_DATETIME(VARCHAR* r, const TIME* d) { Datename(r, d, Part_nanosecond); }

// --- EOMONTH and BOMONTH members ------------------------------------------------------

void Sysfunc_eomonth_DATE(DATE* r, const DATE* d, const INT* months) { Month_edge(r, d, months, true); }
void Sysfunc_eomonth_DATETIME(DATETIME* r, const DATETIME* d, const INT* months) { Month_edge(r, d, months, true); }
// The flag false picks day 1; moving by months and dropping the time of day are the same as for
// EOMONTH.
void Sysfunc_bomonth_DATE(DATE* r, const DATE* d, const INT* months) { Month_edge(r, d, months, false); }
void Sysfunc_bomonth_DATETIME(DATETIME* r, const DATETIME* d, const INT* months) { Month_edge(r, d, months, false); }

// --- Constructors -------------------------------------------------------------------

void Sysfunc_datefromparts_DATE(DATE* r, const INT* year, const INT* month, const INT* day) {
  if (r->process_error_and_NULL(year, month, day)) return;
  // The operands are widened once, and the same copies serve the check, the message and the
  // result.
  const int64_t y = year->data_val, m = month->data_val, d = day->data_val;
  // Must come before At, which expects a valid calendar date: 2023-02-29 or month 13 stops here
  // instead of rolling over into another date.
  if (!Valid_date(y, m, d)) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_DATE_DATEFROMPARTS_ILLEGAL_ARGS,
                                     quarn::ERROR_BATCH_ABORT, y, m, d);
    return;
  }
  r->data_val = At(y, m, d, 0, 0);
}

void Sysfunc_timefromparts_TIME(TIME* r, const INT* hour, const INT* minute, const INT* seconds,
                                const INT* fractions, const INT* precision) {
  if (r->process_error_and_NULL(hour, minute, seconds, fractions, precision)) {
    // A NULL precision is refused rather than passed on; an error wins.
    if (!r->data_error && !precision->data_error && precision->data_NULL_flag) {
      // Reached when the precision is NULL and no operand error took the result. A NULL in another
      // operand alone still gives NULL.
      r->data_error = Arith_error(quarn::ERROR_SQLDATA_TIME_TIMEFROMPARTS_NULL_PRECISION);
    }
    return;
  }
  const int64_t h = hour->data_val, mi = minute->data_val, s = seconds->data_val;
  // A negative return marks a fraction and precision that do not go together and is tested below
  // with the clock. Valid pairs scale by the precision: (5, 1) is 500,000,000 ns and (5, 3) is
  // 5,000,000 ns.
  const int64_t nanos = mdat::Nanoseconds_from_fractions(fractions->data_val, precision->data_val);
  if (!Valid_clock(h, mi, s) || nanos < 0) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_TIME_TIMEFROMPARTS_ILLEGAL_ARGS,
                                     quarn::ERROR_BATCH_ABORT, h, mi, s, fractions->data_val,
                                     precision->data_val);
    return;
  }
  // Uses the same base day as Shift_time. 14:30:15 adds 50400 + 1800 + 15 = 52215 seconds to it.
  r->data_val = {mdat::TIME_1900_01_01.seconds + h * 3600 + mi * 60 + s, static_cast<int32_t>(nanos)};
}

void Sysfunc_datetimefromparts_DATETIME(DATETIME* r, const INT* year, const INT* month,
                                        const INT* day, const INT* hour, const INT* minute,
                                        const INT* seconds, const INT* milliseconds) {
  if (r->process_error_and_NULL(year, month, day, hour, minute, seconds, milliseconds)) return;
  const int64_t y = year->data_val, m = month->data_val, d = day->data_val;
  const int64_t h = hour->data_val, mi = minute->data_val, s = seconds->data_val;
  const int64_t ms = milliseconds->data_val;
  // The milliseconds are limited to 0..999, so the product with 1,000,000 below is at most
  // 999,000,000 and fits both the int32_t and the nanosecond range.
  if (!Valid_date(y, m, d) || !Valid_clock(h, mi, s) || ms < 0 || ms > 999) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH,
                                     quarn::ERROR_SQLDATA_DATETIME_DATETIMEFROMPARTS_ILLEGAL_ARGS,
                                     quarn::ERROR_BATCH_ABORT, y, m, d, h, mi, s, ms);
    return;
  }
  r->data_val = At(y, m, d, h * 3600 + mi * 60 + s, static_cast<int32_t>(ms * 1000000));
}

void Sysfunc_datetime2fromparts_DATETIME(DATETIME* r, const INT* year, const INT* month,
                                         const INT* day, const INT* hour, const INT* minute,
                                         const INT* seconds, const INT* fractions,
                                         const INT* precision) {
  if (r->process_error_and_NULL(year, month, day, hour, minute, seconds, fractions, precision)) {
    // Same departure as in TIMEFROMPARTS, with this function's own message: an operand error wins,
    // then a NULL precision is an error, and any other NULL passes on as NULL.
    if (!r->data_error && !precision->data_error && precision->data_NULL_flag) {
      r->data_error = Arith_error(quarn::ERROR_SQLDATA_DATETIME_DATETIME2FROMPARTS_NULL_PRECISION);
    }
    return;
  }
  const int64_t y = year->data_val, m = month->data_val, d = day->data_val;
  const int64_t h = hour->data_val, mi = minute->data_val, s = seconds->data_val;
  const int64_t nanos = mdat::Nanoseconds_from_fractions(fractions->data_val, precision->data_val);
  // One message covers the date, the clock and the fraction, so it carries all eight operands to
  // show which was wrong. Only after this test may nanos be narrowed and stored.
  if (!Valid_date(y, m, d) || !Valid_clock(h, mi, s) || nanos < 0) {
    r->data_error = quarn::New_Error(quarn::ERROR_ARITH,
                                     quarn::ERROR_SQLDATA_DATETIME_DATETIME2FROMPARTS_ILLEGAL_ARGS,
                                     quarn::ERROR_BATCH_ABORT, y, m, d, h, mi, s, fractions->data_val,
                                     precision->data_val);
    return;
  }
  r->data_val = At(y, m, d, h * 3600 + mi * 60 + s, static_cast<int32_t>(nanos));
}

// --- Current time -------------------------------------------------------------------

void Sysfunc_getutcdate_DATETIME(DATETIME* r) {
  // With no operands there is no propagation step to prepare the result, so its state is set here,
  // before an error or a value is stored.
  r->Set_value_state();
  auto [now, err] = mdat::Get_time_UTC();
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  r->data_val = now;
}

// Takes the instant as an operand instead of reading the clock, so it follows the usual
// propagation: a failed or NULL instant passes through, and a conversion error is stored without
// touching data_val.
void Sysfunc_utc_to_local_DATETIME(DATETIME* r, const DATETIME* utc) {
  if (r->process_error_and_NULL(utc)) return;
  auto [local, err] = mdat::UTC_to_local(utc->data_val);
  if (err) {
    r->data_error = std::move(err);
    return;
  }
  r->data_val = local;
}

}  // namespace data
