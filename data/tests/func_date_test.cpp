/*
 * Checks the date built-ins: adding to dates, differences, parts and names, month edges, building
 * dates from numbers, and the clock. Most tests walk a table: a row's text or numbers become
 * operand slots, the function under test writes into a result slot, and Show turns that slot's
 * error, NULL or value into one string to compare with the row's expectation. The test owns the
 * operand slots and lends them to the call as raw pointers. Propagation tests compare error
 * handles instead, to prove which operand's error came through. The time zone outlasts a test, so
 * its fixture puts it back to UTC.
 */
#include "data/func_date.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang.h"
#include "mdat/mdat.h"
#include "platform/localtime.h"
#include "data/tests/date_helpers.h"
#include "quarn/utf8.h"

namespace data {
namespace {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

using namespace data::date_fixtures;

// The caller owns the slot, while the functions under test take raw pointers, so the result must
// be kept in a variable until the call and its checks are over.
std::unique_ptr<INT> Int(int64_t v) {
  auto s = std::make_unique<INT>(KIND_RO_LEAF);
  s->data_val = v;
  return s;
}

std::unique_ptr<INT> Null_int() {
  auto s = Int(0);
  s->Set_NULL_state();
  return s;
}

// Builds a new error at each call, so two operands given Some_error() hold different errors with
// the same id. Tests that compare data_error itself can therefore tell whose error was passed on,
// which comparing message ids could not.
Err Some_error() {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
}

// The overloads let Show serve slots of different value types: data_val's type picks the text
// form.
std::string Value_text(const mdat::MyDatetime& v) { return v.String(); }
std::string Value_text(int64_t v) { return std::to_string(v); }
// The quotes keep a text result apart from Show's other forms: the text NULL comes out as 'NULL',
// a null slot as NULL, and an empty text stays visible as a pair of quotes.
std::string Value_text(const std::string& v) { return "'" + v + "'"; }

// "E<message id>", "NULL" or the value's text.
template <class S>
std::string Show(const S& r) {
  // The error is tested first, then the NULL flag, and data_val is read only when neither is set.
  // A table can thus expect "E1109" without caring what value a failed call left behind.
  if (r.data_error) return "E" + std::to_string(r.data_error->Message_id);
  if (r.data_NULL_flag) return "NULL";
  return Value_text(r.data_val);
}

// A negative first_day keeps the language's own setting. Zero can't serve as that default, because
// 0 is a real first day, Sunday.
std::unique_ptr<SYSLANGUAGE> Language(std::string_view name, int64_t first_day = -1) {
  auto [s, err] = New_literal_SYSLANGUAGE_value(name);
  EXPECT_EQ(err, nullptr);
  if (first_day >= 0) s->Set_firstdayofweek(first_day);
  // The name s is a structured binding, which a return statement doesn't move from by itself;
  // without std::move the unique_ptr would have to be copied, and that doesn't compile.
  return std::move(s);
}

// --- DATEADD ---------------------------------------------------------------

using Add_fn = void (*)(DATETIME*, const INT*, const DATETIME*);

// The field what is printed when a row fails, since several rows share a date and function. The
// field want is in Show's notation.
struct Add_case {
  const char* what;
  Add_fn fn;
  int64_t n;
  const char* date;
  const char* want;
};

TEST(DateaddTest, DatetimeTable) {
  // Month, quarter and year steps keep the day of the month if the target month has it and
  // otherwise take that month's last day: 31 January 2020 plus one month gives 29 February, and 29
  // February 2020 less 120 years gives 28 February, as 1900 is no leap year. Smaller units carry
  // upwards: 23:59:59.5 plus 1500 ms is 61.0 seconds into the last minute, so 00:00:01 next day. A
  // result outside years 1 to 9999 is E1109. Subtracting INT32_MIN days needs 2147483648, which 32
  // bits can't hold, so the count must be widened before it is negated.
  const Add_case cases[] = {
      {"month end to leap Feb", Sysfunc_dateadd_month_DATETIME, 1, "2020-01-31", "2020-02-29 00:00:00"},
      {"month end to Feb", Sysfunc_dateadd_month_DATETIME, 1, "2021-01-31", "2021-02-28 00:00:00"},
      {"month back keeps time", Sysfunc_dateadd_month_DATETIME, -1, "2020-03-31 10:15", "2020-02-29 10:15:00"},
      {"month across years", Sysfunc_dateadd_month_DATETIME, -13, "2020-01-15", "2018-12-15 00:00:00"},
      {"month INT min", Sysfunc_dateadd_month_DATETIME, INT32_MIN, "2020-01-15", "E1109"},
      {"month past 9999", Sysfunc_dateadd_month_DATETIME, 1, "9999-12-01", "E1109"},
      {"leap day plus a year", Sysfunc_dateadd_year_DATETIME, 1, "2020-02-29", "2021-02-28 00:00:00"},
      {"leap day plus four years", Sysfunc_dateadd_year_DATETIME, 4, "2020-02-29 08:00", "2024-02-29 08:00:00"},
      {"28 Feb stays", Sysfunc_dateadd_year_DATETIME, 1, "1900-02-28", "1901-02-28 00:00:00"},
      {"leap day to 1900", Sysfunc_dateadd_year_DATETIME, -120, "2020-02-29", "1900-02-28 00:00:00"},
      {"31st keeps in a year", Sysfunc_dateadd_year_DATETIME, 1, "2020-01-31", "2021-01-31 00:00:00"},
      {"year past 9999", Sysfunc_dateadd_year_DATETIME, 1, "9999-01-01", "E1109"},
      {"year before 1", Sysfunc_dateadd_year_DATETIME, -1, "0001-12-31", "E1109"},
      {"year INT min", Sysfunc_dateadd_year_DATETIME, INT32_MIN, "2020-01-01", "E1109"},
      {"quarter to Feb end", Sysfunc_dateadd_quarter_DATETIME, 1, "2020-11-30", "2021-02-28 00:00:00"},
      {"quarter INT max", Sysfunc_dateadd_quarter_DATETIME, INT32_MAX, "2020-11-30", "E1109"},
      {"day into next month", Sysfunc_dateadd_day_DATETIME, 1, "2020-02-29 23:00", "2020-03-01 23:00:00"},
      {"day keeps nanoseconds", Sysfunc_dateadd_day_DATETIME, 1, "2020-01-01 10:00:00.123456789",
       "2020-01-02 10:00:00.123456789"},
      {"day before 0001", Sysfunc_dateadd_day_DATETIME, -1, "0001-01-01", "E1109"},
      {"day past 9999", Sysfunc_dateadd_day_DATETIME, 1, "9999-12-31", "E1109"},
      {"day INT max", Sysfunc_dateadd_day_DATETIME, INT32_MAX, "0001-01-01", "E1109"},
      {"week", Sysfunc_dateadd_week_DATETIME, 1, "2020-02-26", "2020-03-04 00:00:00"},
      {"week back", Sysfunc_dateadd_week_DATETIME, -2, "2020-01-05", "2019-12-22 00:00:00"},
      {"hour over midnight", Sysfunc_dateadd_hour_DATETIME, 25, "2020-01-01 23:00", "2020-01-03 00:00:00"},
      {"minute back", Sysfunc_dateadd_minute_DATETIME, -1, "2020-01-01 00:00", "2019-12-31 23:59:00"},
      {"second", Sysfunc_dateadd_second_DATETIME, 61, "2020-01-01 00:00", "2020-01-01 00:01:01"},
      {"second to the last", Sysfunc_dateadd_second_DATETIME, -1, "0001-01-01 00:00:01", "0001-01-01 00:00:00"},
      {"millisecond carries", Sysfunc_dateadd_millisecond_DATETIME, 1500, "2020-01-01 23:59:59.5",
       "2020-01-02 00:00:01"},
      {"microsecond back", Sysfunc_dateadd_microsecond_DATETIME, -1, "2020-01-01 00:00",
       "2019-12-31 23:59:59.999999"},
      {"nanosecond", Sysfunc_dateadd_nanosecond_DATETIME, 1, "9999-12-31 23:59:59.999999998",
       "9999-12-31 23:59:59.999999999"},
      {"nanosecond past 9999", Sysfunc_dateadd_nanosecond_DATETIME, 1, "9999-12-31 23:59:59.999999999", "E1109"},
      {"nanosecond before 0001", Sysfunc_dateadd_nanosecond_DATETIME, -1, "0001-01-01", "E1109"},
      {"subtract day", Sysfunc_datetime_subtract_day_DATETIME, 1, "2020-03-01 06:00", "2020-02-29 06:00:00"},
      {"subtract negative day", Sysfunc_datetime_subtract_day_DATETIME, -1, "2020-02-28", "2020-02-29 00:00:00"},
      {"subtract INT min", Sysfunc_datetime_subtract_day_DATETIME, INT32_MIN, "2020-01-01", "E1109"},
  };
  for (const Add_case& c : cases) {
    // A fresh result slot for each row keeps an error or NULL of one row from showing up in the
    // next.
    DATETIME r(KIND_TMP);
    auto n = Int(c.n);
    auto d = Slot_at<DATETIME>(c.date);
    c.fn(&r, n.get(), d.get());
    EXPECT_EQ(Show(r), c.want) << c.what;
  }
}

TEST(DateaddTest, DayOperatorsMatchDateadd) {
  // datetime + n is DATEADD(day, n); datetime - n is DATEADD(day, -n).
  auto d = Slot_at<DATETIME>("2020-12-31 13:14:15.5");
  // From 31 December 2020 these counts reach across year ends and the end of February: +59 gives
  // 28 February 2021, +366 gives 1 January 2022 and -400 gives 27 November 2019. Zero must leave
  // the date alone.
  for (int64_t n : {-400, -1, 0, 1, 59, 366}) {
    DATETIME plus(KIND_TMP), minus(KIND_TMP), add_neg(KIND_TMP);
    auto k = Int(n);
    auto neg = Int(-n);
    Sysfunc_dateadd_day_DATETIME(&plus, k.get(), d.get());
    Sysfunc_datetime_subtract_day_DATETIME(&minus, k.get(), d.get());
    Sysfunc_dateadd_day_DATETIME(&add_neg, neg.get(), d.get());
    EXPECT_EQ(Show(minus), Show(add_neg)) << n;
    // The seconds field is one running count, so a day is a difference of exactly 86400 whatever
    // month or year is crossed. The half second sits in its own field and must come through
    // unchanged.
    EXPECT_EQ(plus.data_val.seconds - d->data_val.seconds, n * 86400) << n;
    EXPECT_EQ(plus.data_val.nanoseconds, d->data_val.nanoseconds);
  }
}

TEST(DateaddTest, DateSlotsStayAtMidnight) {
  struct Case {
    // The pointer takes DATE slots, although the functions assigned to it have names ending in
    // DATETIME.
    void (*fn)(DATE*, const INT*, const DATE*);
    int64_t n;
    const char* date;
    const char* want;
  };
  // The steps here are whole days or longer, so a date that starts at midnight must end at
  // midnight. Clamping works as for DATETIME: one quarter back from 31 May 2020 would be 31
  // February and becomes the 29th. The 366 days from 1 January 2020 span exactly that leap year.
  const Case cases[] = {
      {Sysfunc_dateadd_month_DATETIME, 1, "2020-01-31", "2020-02-29 00:00:00"},
      {Sysfunc_dateadd_year_DATETIME, 1, "2020-02-29", "2021-02-28 00:00:00"},
      {Sysfunc_dateadd_quarter_DATETIME, -1, "2020-05-31", "2020-02-29 00:00:00"},
      {Sysfunc_dateadd_day_DATETIME, 366, "2020-01-01", "2021-01-01 00:00:00"},
      {Sysfunc_dateadd_week_DATETIME, 1, "2020-12-28", "2021-01-04 00:00:00"},
      {Sysfunc_dateadd_day_DATETIME, 1, "9999-12-31", "E1109"},
  };
  for (const Case& c : cases) {
    DATE r(KIND_TMP);
    auto n = Int(c.n);
    auto d = Slot_at<DATE>(c.date);
    c.fn(&r, n.get(), d.get());
    EXPECT_EQ(Show(r), c.want) << c.date;
  }
}

// A TIME is held as a moment on 1900-01-01, and the expected texts show that date. Adding drops
// whole days, so the date part must never move and even the extreme counts give a value, not a
// range error.
TEST(DateaddTest, TimeWrapsAroundMidnight) {
  using Fn = void (*)(TIME*, const INT*, const TIME*);
  struct Case {
    Fn fn;
    int64_t n;
    const char* time;
    const char* want;
  };
  // The result is the sum modulo 24 hours, brought back to zero or above. INT32_MIN seconds are
  // 24855 whole days and 11648 seconds back; 86400 - 11648 = 74752 seconds is 20:45:52. INT32_MAX
  // milliseconds are 24 days and 73883.647 seconds, which is 20:31:23.647. Adding 1441 minutes is
  // one day and one minute, so 23:59:30.25 becomes 00:00:30.25.
  const Case cases[] = {
      {Sysfunc_dateadd_hour_TIME, 25, "23:00", "1900-01-01 00:00:00"},
      {Sysfunc_dateadd_hour_TIME, -48, "05:30", "1900-01-01 05:30:00"},
      {Sysfunc_dateadd_hour_TIME, -6, "05:30", "1900-01-01 23:30:00"},
      {Sysfunc_dateadd_minute_TIME, -1, "00:00", "1900-01-01 23:59:00"},
      {Sysfunc_dateadd_minute_TIME, 1441, "23:59:30.25", "1900-01-01 00:00:30.25"},
      {Sysfunc_dateadd_second_TIME, INT32_MIN, "00:00", "1900-01-01 20:45:52"},
      {Sysfunc_dateadd_second_TIME, 86399, "00:00:01", "1900-01-01 00:00:00"},
      {Sysfunc_dateadd_millisecond_TIME, 86400000, "10:00", "1900-01-01 10:00:00"},
      {Sysfunc_dateadd_millisecond_TIME, INT32_MAX, "00:00", "1900-01-01 20:31:23.647"},
      {Sysfunc_dateadd_microsecond_TIME, -1, "00:00", "1900-01-01 23:59:59.999999"},
      {Sysfunc_dateadd_nanosecond_TIME, INT32_MAX, "00:00", "1900-01-01 00:00:02.147483647"},
      {Sysfunc_dateadd_nanosecond_TIME, -1, "00:00", "1900-01-01 23:59:59.999999999"},
  };
  for (const Case& c : cases) {
    TIME r(KIND_TMP);
    auto n = Int(c.n);
    auto d = Slot_at<TIME>(c.time);
    c.fn(&r, n.get(), d.get());
    EXPECT_EQ(Show(r), c.want) << c.time << " + " << c.n;
  }
}

TEST(DateaddTest, PropagationCountBeforeDate) {
  DATETIME r(KIND_TMP);
  auto d = Slot_at<DATETIME>("2020-01-01");
  auto null_n = Null_int();
  // A NULL count alone makes the result NULL, though the date has a value.
  Sysfunc_dateadd_day_DATETIME(&r, null_n.get(), d.get());
  EXPECT_EQ(Show(r), "NULL");

  // An error wins over a NULL, wherever it stands.
  auto bad_d = Slot_at<DATETIME>("2020-01-01");
  bad_d->data_error = Some_error();
  // The count is NULL and comes first, the date carries the error. A function that returned at the
  // first NULL it met would fail here.
  Sysfunc_dateadd_month_DATETIME(&r, null_n.get(), bad_d.get());
  EXPECT_EQ(r.data_error, bad_d->data_error);

  // A result that failed for one row holds a value for the next.
  auto n = Int(1);
  // r still holds the error of the call above, so the function has to clear that state as well as
  // store a value.
  Sysfunc_dateadd_month_DATETIME(&r, n.get(), d.get());
  EXPECT_EQ(Show(r), "2020-02-01 00:00:00");

  TIME t(KIND_TMP);
  auto null_t = Slot_at<TIME>("10:00");
  null_t->Set_NULL_state();
  // Here the NULL is in the second operand, the time, with a valid count before it.
  Sysfunc_dateadd_hour_TIME(&t, n.get(), null_t.get());
  EXPECT_EQ(Show(t), "NULL");
}

// --- DATEDIFF --------------------------------------------------------------

using Diff_fn = void (*)(INT*, const DATETIME*, const DATETIME*);

// The operands go in as start, then end, and the result is end minus start, so want is negative
// when end is the earlier one.
struct Diff_case {
  Diff_fn fn;
  const char* start;
  const char* end;
  const char* want;
};

TEST(DatediffTest, DatetimeTable) {
  // Year, quarter, month, week and day count the boundaries crossed: 31 December to 1 January is 1
  // year. Hour and smaller units count whole elapsed units and drop the rest towards zero: 10:59
  // to 11:00 is 0 hours, and 11:30 back to 10:00 is -1.5, so -1. Quarters compare year * 4 +
  // quarter: 8079 to 8084 gives 5. A count that doesn't fit a 32-bit INT is E1111. The last row
  // spans about 3.2e20 nanoseconds, beyond even 64 bits, so the limit must be tested without first
  // multiplying in int64_t.
  const Diff_case cases[] = {
      {Sysfunc_datediff_year_DATETIME, "2020-12-31", "2021-01-01", "1"},
      {Sysfunc_datediff_year_DATETIME, "2021-01-01", "2020-12-31 23:59", "-1"},
      {Sysfunc_datediff_year_DATETIME, "0001-01-01", "9999-12-31", "9998"},
      {Sysfunc_datediff_quarter_DATETIME, "2020-03-31", "2020-04-01", "1"},
      {Sysfunc_datediff_quarter_DATETIME, "2019-12-31", "2021-01-01", "5"},
      {Sysfunc_datediff_month_DATETIME, "2020-01-31", "2020-02-01", "1"},
      {Sysfunc_datediff_month_DATETIME, "2020-12-01", "2020-01-31", "-11"},
      {Sysfunc_datediff_day_DATETIME, "2020-01-01 23:59", "2020-01-02 00:00", "1"},
      {Sysfunc_datediff_day_DATETIME, "2020-01-01 00:00", "2020-01-01 23:59", "0"},
      {Sysfunc_datediff_day_DATETIME, "0001-01-01", "9999-12-31", "3652058"},
      // Saturday to Sunday crosses a week boundary, Sunday to Saturday none.
      {Sysfunc_datediff_week_DATETIME, "2020-01-04", "2020-01-05", "1"},
      {Sysfunc_datediff_week_DATETIME, "2020-01-05", "2020-01-11", "0"},
      {Sysfunc_datediff_week_DATETIME, "2020-01-05", "2020-01-04", "-1"},
      {Sysfunc_datediff_week_DATETIME, "2019-12-28", "2020-01-05", "2"},
      {Sysfunc_datediff_week_DATETIME, "0001-01-01", "0001-01-07", "1"},
      {Sysfunc_datediff_hour_DATETIME, "2020-01-01 10:59", "2020-01-01 11:00", "0"},
      {Sysfunc_datediff_hour_DATETIME, "2020-01-01 11:30", "2020-01-01 10:00", "-1"},
      {Sysfunc_datediff_hour_DATETIME, "0001-01-01", "9999-12-31 23:59:59", "87649415"},
      {Sysfunc_datediff_minute_DATETIME, "2020-01-01 10:00:59", "2020-01-01 10:01:00", "0"},
      {Sysfunc_datediff_minute_DATETIME, "2020-01-01", "9999-01-01", "E1111"},
      {Sysfunc_datediff_second_DATETIME, "1900-01-01", "2000-01-01", "E1111"},
      {Sysfunc_datediff_second_DATETIME, "2000-01-01", "1900-01-01", "E1111"},
      {Sysfunc_datediff_second_DATETIME, "2020-01-01 00:00:00.9", "2020-01-01 00:00:01.1", "0"},
      {Sysfunc_datediff_millisecond_DATETIME, "2020-01-01", "2020-01-01 00:00:01.0015", "1001"},
      {Sysfunc_datediff_millisecond_DATETIME, "2020-01-01", "2020-02-01", "E1111"},
      {Sysfunc_datediff_microsecond_DATETIME, "2020-01-01 00:00:00.5", "2020-01-01", "-500000"},
      {Sysfunc_datediff_nanosecond_DATETIME, "2020-01-01", "2020-01-01 00:00:02.147483647", "2147483647"},
      {Sysfunc_datediff_nanosecond_DATETIME, "2020-01-01", "2020-01-01 00:00:02.147483648", "E1111"},
      {Sysfunc_datediff_nanosecond_DATETIME, "2020-01-01 00:00:02.147483648", "2020-01-01", "-2147483648"},
      {Sysfunc_datediff_nanosecond_DATETIME, "2020-01-01 00:00:02.147483649", "2020-01-01", "E1111"},
      {Sysfunc_datediff_nanosecond_DATETIME, "0001-01-01", "9999-12-31", "E1111"},
  };
  for (const Diff_case& c : cases) {
    INT r(KIND_TMP);
    auto a = Slot_at<DATETIME>(c.start);
    auto b = Slot_at<DATETIME>(c.end);
    c.fn(&r, a.get(), b.get());
    EXPECT_EQ(Show(r), c.want) << c.start << " .. " << c.end;
  }
}

TEST(DatediffTest, SecondsAtTheIntLimits) {
  // +2147483647 and -2147483648 seconds fit; one more does not.
  auto start = Slot_at<DATETIME>("2000-01-01");
  // The list is made of int64_t because INT32_MAX + 1 and INT32_MIN - 1 would overflow in int.
  for (int64_t k : {int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{INT32_MIN}, int64_t{INT32_MIN} - 1}) {
    auto end = std::make_unique<DATETIME>(KIND_RO_LEAF);
    // Setting the seconds field directly puts the end exactly k seconds from the start with no
    // date text to work out. The nanoseconds are zero, so no fraction can round the count at the
    // limit.
    end->data_val = {start->data_val.seconds + k, 0};
    INT r(KIND_TMP);
    Sysfunc_datediff_second_DATETIME(&r, start.get(), end.get());
    // The expectation is derived from k: the two limits must come back as they are, and the values
    // just beyond them must be E1111.
    const bool fits = k >= INT32_MIN && k <= INT32_MAX;
    EXPECT_EQ(Show(r), fits ? std::to_string(k) : "E1111") << k;
  }
}

TEST(DatediffTest, DateAndTimeSlots) {
  INT r(KIND_TMP);
  auto d1 = Slot_at<DATE>("2020-02-28");
  auto d2 = Slot_at<DATE>("2020-03-01");
  // The leap day lies between, so 28 February to 1 March 2020 is 2 days and 48 hours.
  Sysfunc_datediff_day_DATETIME(&r, d1.get(), d2.get());
  EXPECT_EQ(Show(r), "2");
  Sysfunc_datediff_hour_DATETIME(&r, d1.get(), d2.get());
  EXPECT_EQ(Show(r), "48");
  Sysfunc_datediff_week_DATETIME(&r, d1.get(), d2.get());  // Friday to Sunday
  EXPECT_EQ(Show(r), "1");

  auto t1 = Slot_at<TIME>("10:00:59");
  auto t2 = Slot_at<TIME>("10:01:00");
  // One second passes from 10:00:59 to 10:01:00. That is 0 whole minutes, although the minute hand
  // moved, but 1000 milliseconds.
  Sysfunc_datediff_minute_DATETIME(&r, t1.get(), t2.get());
  EXPECT_EQ(Show(r), "0");
  Sysfunc_datediff_millisecond_DATETIME(&r, t1.get(), t2.get());
  EXPECT_EQ(Show(r), "1000");
  // 35 minutes and 47.483647 seconds are 2147.483647 seconds, which is INT32_MAX when counted in
  // microseconds. The same span in nanoseconds is a thousand times larger and must fail.
  auto t3 = Slot_at<TIME>("00:35:47.483647");
  auto t0 = Slot_at<TIME>("00:00");
  Sysfunc_datediff_microsecond_DATETIME(&r, t0.get(), t3.get());
  EXPECT_EQ(Show(r), "2147483647");
  Sysfunc_datediff_nanosecond_DATETIME(&r, t0.get(), t3.get());
  EXPECT_EQ(Show(r), "E1111");
}

// Three calls go through the order of precedence: with two errors the start's wins, an error in
// the end wins over a NULL start, and a NULL start wins over a valid end.
TEST(DatediffTest, PropagationStartBeforeEnd) {
  INT r(KIND_TMP);
  auto a = Slot_at<DATETIME>("2020-01-01");
  auto b = Slot_at<DATETIME>("2020-01-02");
  a->data_error = Some_error();
  b->data_error = Some_error();
  Sysfunc_datediff_day_DATETIME(&r, a.get(), b.get());
  EXPECT_EQ(r.data_error, a->data_error);
  // The start has to lose its error before it can stand for a plain NULL operand; otherwise the
  // next call would return that error again.
  a->data_error.reset();
  a->Set_NULL_state();
  Sysfunc_datediff_day_DATETIME(&r, a.get(), b.get());
  EXPECT_EQ(r.data_error, b->data_error);
  // This takes b out of its error state, which leaves the NULL in a as the one thing to pass on.
  b->Set_value_state();
  Sysfunc_datediff_day_DATETIME(&r, a.get(), b.get());
  EXPECT_EQ(Show(r), "NULL");
}

// --- DATEPART --------------------------------------------------------------

TEST(DatepartTest, WeekAndWeekdayFollowFirstDayOfWeek) {
  using Fn = void (*)(INT*, const DATETIME*, const SYSLANGUAGE*);
  struct Case {
    Fn fn;
    const char* date;
    int64_t first_day;  // SET DATEFIRST 7 is 0
    int64_t want;
  };
  // Days count from Sunday = 0. The weekday is (day - first_day + 7) % 7 + 1: Sunday with Monday
  // first is (0 - 1 + 7) % 7 + 1 = 7. Week 1 starts on 1 January whatever weekday that is, and the
  // number rises at each following first_day. 1 January 2020 is a Wednesday, so with Sunday first
  // 5 January opens week 2, and 31 December gives (365 + 3) / 7 + 1 = 53. When 1 January is itself
  // the first day, week 1 has a full seven days.
  const Case cases[] = {
      {Sysfunc_datepart_week_DATETIME, "2020-01-04", 0, 1},
      {Sysfunc_datepart_week_DATETIME, "2020-01-05", 0, 2},
      {Sysfunc_datepart_week_DATETIME, "2020-01-05", 1, 1},
      {Sysfunc_datepart_week_DATETIME, "2020-01-06", 1, 2},
      {Sysfunc_datepart_week_DATETIME, "2020-01-01", 3, 1},
      {Sysfunc_datepart_week_DATETIME, "2020-12-31", 0, 53},
      {Sysfunc_datepart_week_DATETIME, "2021-01-01", 5, 1},  // a Friday, first day Friday
      {Sysfunc_datepart_week_DATETIME, "2021-01-08", 5, 2},
      {Sysfunc_datepart_week_DATETIME, "2021-01-07", 5, 1},
      {Sysfunc_datepart_weekday_DATETIME, "2020-01-01", 0, 4},  // Wednesday
      {Sysfunc_datepart_weekday_DATETIME, "2020-01-01", 1, 3},
      {Sysfunc_datepart_weekday_DATETIME, "2020-01-05", 0, 1},  // Sunday
      {Sysfunc_datepart_weekday_DATETIME, "2020-01-05", 1, 7},
      {Sysfunc_datepart_weekday_DATETIME, "2020-01-04", 6, 1},  // Saturday first
      {Sysfunc_datepart_weekday_DATETIME, "0001-01-01", 0, 2},  // a Monday
  };
  for (const Case& c : cases) {
    INT r(KIND_TMP);
    auto d = Slot_at<DATETIME>(c.date);
    // The first day is part of the language slot, so each row needs a language of its own.
    auto lang = Language("en-us", c.first_day);
    c.fn(&r, d.get(), lang.get());
    EXPECT_EQ(Show(r), std::to_string(c.want)) << c.date << " first day " << c.first_day;
  }
}

TEST(DatepartTest, CalendarAndClockParts) {
  using Date_fn = void (*)(INT*, const DATETIME*);
  struct Case {
    Date_fn fn;
    const char* date;
    int64_t want;
  };
  // These parts don't depend on the language, so the functions take only the date. Fractions are
  // cut, not rounded: .1239 seconds gives 123 milliseconds. The day of the year tells a leap year
  // apart: 31 December is 366 in 2020 and 365 in 2021.
  const Case cases[] = {
      {Sysfunc_datepart_year_DATETIME, "0005-01-01", 5},
      {Sysfunc_datepart_quarter_DATETIME, "2020-10-01", 4},
      {Sysfunc_datepart_quarter_DATETIME, "2020-03-31", 1},
      {Sysfunc_datepart_month_DATETIME, "2020-12-31", 12},
      {Sysfunc_datepart_dayofyear_DATETIME, "2020-12-31", 366},
      {Sysfunc_datepart_dayofyear_DATETIME, "2021-12-31", 365},
      {Sysfunc_datepart_day_DATETIME, "2020-02-29", 29},
      {Sysfunc_datepart_hour_DATETIME, "2020-02-29 23:59:58.5", 23},
      {Sysfunc_datepart_minute_DATETIME, "2020-02-29 23:59:58.5", 59},
      {Sysfunc_datepart_second_DATETIME, "2020-02-29 23:59:58.5", 58},
      {Sysfunc_datepart_millisecond_DATETIME, "2020-01-01 10:00:00.1239", 123},
      {Sysfunc_datepart_microsecond_DATETIME, "2020-01-01 10:00:00.000007", 7},
      {Sysfunc_datepart_nanosecond_DATETIME, "2020-01-01 10:00:00.000000042", 42},
  };
  for (const Case& c : cases) {
    INT r(KIND_TMP);
    auto d = Slot_at<DATETIME>(c.date);
    c.fn(&r, d.get());
    EXPECT_EQ(Show(r), std::to_string(c.want)) << c.date;
  }

  INT r(KIND_TMP);
  auto t = Slot_at<TIME>("10:00:00.1239");
  // The same functions also take TIME and DATE slots, and a TIME has its fraction cut in the same
  // way.
  Sysfunc_datepart_millisecond_DATETIME(&r, t.get());
  EXPECT_EQ(Show(r), "123");
  auto d = Slot_at<DATE>("2020-10-01");
  Sysfunc_datepart_quarter_DATETIME(&r, d.get());
  EXPECT_EQ(Show(r), "4");
}

TEST(DatepartTest, LanguageSlotPropagates) {
  INT r(KIND_TMP);
  auto d = Slot_at<DATETIME>("2020-01-01");
  auto lang = Language("en-us");
  // The date is valid throughout, so whatever reaches the result must come from the language
  // operand.
  lang->data_error = Some_error();
  Sysfunc_datepart_weekday_DATETIME(&r, d.get(), lang.get());
  EXPECT_EQ(r.data_error, lang->data_error);
  // The NULL state has to replace the error set above; if the error stayed, the next call would
  // return it and not NULL.
  lang->Set_NULL_state();
  Sysfunc_datepart_week_DATETIME(&r, d.get(), lang.get());
  EXPECT_EQ(Show(r), "NULL");
}

// --- DATENAME --------------------------------------------------------------

TEST(DatenameTest, NamesAndNumbers) {
  // One result slot with room for 60 serves all the calls, so they also show that each name
  // replaces the one before.
  VARCHAR r(KIND_TMP, 60, false);
  auto en = Language("en-us");
  auto ru = Language("ru-ru");
  auto jan = Slot_at<DATETIME>("2020-01-01 09:08:07.006");

  Sysfunc_datename_month_DATETIME(&r, jan.get(), en.get());
  EXPECT_EQ(Show(r), "'January'");
  // The nominative name, though the genitive names differ.
  Sysfunc_datename_month_DATETIME(&r, jan.get(), ru.get());
  EXPECT_EQ(Show(r), "'Январь'");
  Sysfunc_datename_weekday_DATETIME(&r, jan.get(), en.get());
  EXPECT_EQ(Show(r), "'Wednesday'");
  Sysfunc_datename_weekday_DATETIME(&r, jan.get(), ru.get());
  EXPECT_EQ(Show(r), "'среда'");

  auto year5 = Slot_at<DATE>("0005-01-01");
  Sysfunc_datename_year_DATETIME(&r, year5.get());
  EXPECT_EQ(Show(r), "'5'");  // no leading zeros

  auto last = Slot_at<DATE>("2020-12-31");
  // The week number depends on the first day, so it is fixed to Sunday here and not left to the
  // language. 31 December 2020 then gives 53, as it does for DATEPART.
  auto sunday_first = Language("en-us", 0);
  Sysfunc_datename_week_DATETIME(&r, last.get(), sunday_first.get());
  EXPECT_EQ(Show(r), "'53'");
  Sysfunc_datename_dayofyear_DATETIME(&r, last.get());
  EXPECT_EQ(Show(r), "'366'");

  // Numbers are written without padding: .006 seconds is '6', and minute 08 below is '8'.
  Sysfunc_datename_millisecond_DATETIME(&r, jan.get());
  EXPECT_EQ(Show(r), "'6'");
  auto t = Slot_at<TIME>("09:08:07");
  Sysfunc_datename_minute_DATETIME(&r, t.get());
  EXPECT_EQ(Show(r), "'8'");

  // The buffer is reused: a short text after a long one has no leftover.
  Sysfunc_datename_month_DATETIME(&r, jan.get(), en.get());
  // '1' follows 'January' in the same slot; anything kept from the longer text would show.
  Sysfunc_datename_day_DATETIME(&r, jan.get());
  EXPECT_EQ(Show(r), "'1'");
}

// --- EOMONTH and BOMONTH ---------------------------------------------------

TEST(MonthEdgeTest, EndAndBeginningOfMonth) {
  using Fn = void (*)(DATETIME*, const DATETIME*, const INT*);
  struct Case {
    Fn fn;
    const char* date;
    int64_t months;
    const char* want;
  };
  // The months are added first and the edge is taken afterwards: 30 April less one month ends on
  // 31 March, not the 30th. The time of day is dropped. The end of December 9999 must be found
  // without stepping to the first of the next month, which is outside the range, and in the same
  // way 0001-01-31 with 0 months must reach 0001-01-01.
  const Case cases[] = {
      {Sysfunc_eomonth_DATETIME, "2020-02-10", 0, "2020-02-29 00:00:00"},
      {Sysfunc_eomonth_DATETIME, "2020-01-31 10:00", 1, "2020-02-29 00:00:00"},
      {Sysfunc_eomonth_DATETIME, "2021-01-31 10:00", 1, "2021-02-28 00:00:00"},
      {Sysfunc_eomonth_DATETIME, "2020-12-15", 0, "2020-12-31 00:00:00"},
      {Sysfunc_eomonth_DATETIME, "2020-04-30", -1, "2020-03-31 00:00:00"},
      {Sysfunc_eomonth_DATETIME, "9999-12-01", 1, "E1109"},
      {Sysfunc_eomonth_DATETIME, "9999-12-01", 0, "9999-12-31 00:00:00"},
      {Sysfunc_bomonth_DATETIME, "2020-03-15 10:00", -1, "2020-02-01 00:00:00"},
      {Sysfunc_bomonth_DATETIME, "0001-01-31", 0, "0001-01-01 00:00:00"},
      {Sysfunc_bomonth_DATETIME, "0001-01-31", -1, "E1109"},
      {Sysfunc_bomonth_DATETIME, "2020-01-15", INT32_MIN, "E1109"},
  };
  for (const Case& c : cases) {
    DATETIME r(KIND_TMP);
    auto d = Slot_at<DATETIME>(c.date);
    auto m = Int(c.months);
    c.fn(&r, d.get(), m.get());
    EXPECT_EQ(Show(r), c.want) << c.date << " " << c.months;
  }

  DATE r(KIND_TMP);
  auto d = Slot_at<DATE>("2021-02-01");
  auto zero = Int(0);
  Sysfunc_eomonth_DATE(&r, d.get(), zero.get());
  EXPECT_EQ(Show(r), "2021-02-28 00:00:00");
  Sysfunc_bomonth_DATE(&r, d.get(), zero.get());
  EXPECT_EQ(Show(r), "2021-02-01 00:00:00");
  auto null_m = Null_int();
  // The date is valid, so a NULL month count is enough to make the result NULL.
  Sysfunc_eomonth_DATE(&r, d.get(), null_m.get());
  EXPECT_EQ(Show(r), "NULL");
}

// --- Constructors -----------------------------------------------------------

// Operand slots from numbers; INT64_MIN stands for NULL.
constexpr int64_t NUL = INT64_MIN;

// Owns the operands of one call in the order they are passed. It holds unique_ptrs and so can't be
// copied; the tables build it in place and the loops take their rows by reference.
struct Int_args {
  std::vector<std::unique_ptr<INT>> slots;
  Int_args(std::initializer_list<int64_t> vals) : Int_args(std::vector<int64_t>(vals)) {}
  explicit Int_args(const std::vector<int64_t>& vals) {
    // INT64_MIN lies far outside the range of a 32-bit INT, so the marker for NULL can't clash
    // with a number that a row wants to pass.
    for (int64_t v : vals) slots.push_back(v == NUL ? Null_int() : Int(v));
  }
  // The pointer is borrowed and stays valid only as long as this object lives. The index isn't
  // checked.
  const INT* operator[](size_t i) const { return slots[i].get(); }
};

// Without an error this returns a fixed text, so a call that wrongly succeeds fails the comparison
// and doesn't dereference a null handle.
std::string Message(const Header& r) { return r.data_error ? r.data_error->Error_short() : "(no error)"; }

TEST(FrompartsTest, Datefromparts) {
  struct Case {
    Int_args args;
    const char* want;
  };
  // The parts must name a real day in years 1 to 9999; nothing is rolled over, so 31 April is
  // E1104 and not 1 May. A NULL operand is looked for before the range check: with a NULL month,
  // day 99 gives NULL, not an error.
  const Case cases[] = {
      {Int_args{2024, 2, 29}, "2024-02-29 00:00:00"},
      {Int_args{2021, 2, 29}, "E1104"},
      {Int_args{1, 1, 1}, "0001-01-01 00:00:00"},
      {Int_args{9999, 12, 31}, "9999-12-31 00:00:00"},
      {Int_args{0, 1, 1}, "E1104"},
      {Int_args{10000, 1, 1}, "E1104"},
      {Int_args{2020, 13, 1}, "E1104"},
      {Int_args{2020, 4, 31}, "E1104"},
      {Int_args{2020, 4, 0}, "E1104"},
      {Int_args{2020, NUL, 99}, "NULL"},
  };
  for (const Case& c : cases) {
    DATE r(KIND_TMP);
    Sysfunc_datefromparts_DATE(&r, c.args[0], c.args[1], c.args[2]);
    EXPECT_EQ(Show(r), c.want);
  }
  DATE r(KIND_TMP);
  Int_args a{2021, 2, 29};
  Sysfunc_datefromparts_DATE(&r, a[0], a[1], a[2]);
  // The message names the function and repeats the operands in the order they were given.
  EXPECT_EQ(Message(r), "Arithmetic error. DATEFROMPARTS(2021, 2, 29) has illegal argument.");
}

TEST(FrompartsTest, Timefromparts) {
  struct Case {
    Int_args args;  // hour, minute, seconds, fractions, precision
    const char* want;
  };
  // The fraction counts units of 10^-precision and must be below 10^precision: 5 with precision 1
  // is .5, 50 with precision 1 is E1107, and 50 with precision 2 is .5 again. Precision 0
  // therefore allows only fraction 0, and 9 is the highest precision. A NULL precision is an error
  // of its own, E1108, even if the hour is NULL too; a NULL hour with a valid precision gives
  // NULL.
  const Case cases[] = {
      {Int_args{10, 30, 0, 5, 1}, "1900-01-01 10:30:00.5"},
      {Int_args{10, 30, 0, 50, 1}, "E1107"},
      {Int_args{10, 30, 0, 50, 2}, "1900-01-01 10:30:00.5"},
      {Int_args{10, 30, 0, 1, 0}, "E1107"},
      {Int_args{10, 30, 0, 0, 0}, "1900-01-01 10:30:00"},
      {Int_args{23, 59, 59, 999999999, 9}, "1900-01-01 23:59:59.999999999"},
      {Int_args{24, 0, 0, 0, 0}, "E1107"},
      {Int_args{0, 60, 0, 0, 0}, "E1107"},
      {Int_args{0, 0, -1, 0, 0}, "E1107"},
      {Int_args{0, 0, 0, -1, 3}, "E1107"},
      {Int_args{0, 0, 0, 0, 10}, "E1107"},
      {Int_args{10, 30, 0, 0, NUL}, "E1108"},
      {Int_args{NUL, 30, 0, 0, NUL}, "E1108"},
      {Int_args{NUL, 30, 0, 0, 2}, "NULL"},
  };
  for (const Case& c : cases) {
    TIME r(KIND_TMP);
    Sysfunc_timefromparts_TIME(&r, c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]);
    EXPECT_EQ(Show(r), c.want);
  }

  TIME r(KIND_TMP);
  Int_args a{10, 30, 0, 50, 1};
  Sysfunc_timefromparts_TIME(&r, a[0], a[1], a[2], a[3], a[4]);
  EXPECT_EQ(Message(r), "Arithmetic error. TIMEFROMPARTS(10, 30, 0, 50, 1) has illegal argument.");

  // An operand's error wins over the NULL precision.
  Int_args b{10, 30, 0, 0, NUL};
  // The error is set through slots because operator[] hands out const pointers.
  b.slots[0]->data_error = Some_error();
  Sysfunc_timefromparts_TIME(&r, b[0], b[1], b[2], b[3], b[4]);
  EXPECT_EQ(r.data_error, b[0]->data_error);
}

TEST(FrompartsTest, DatetimeAndDatetime2fromparts) {
  DATETIME r(KIND_TMP);
  {
    // The seventh operand is in milliseconds and there is no precision; 999 is the largest it may
    // be.
    Int_args a{2020, 1, 1, 23, 59, 59, 999};
    Sysfunc_datetimefromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    EXPECT_EQ(Show(r), "2020-01-01 23:59:59.999");
  }
  // Each row breaks one limit: hour 24, 1000 milliseconds, 29 February in a common year, and a
  // negative millisecond.
  for (const std::vector<int64_t>& v : {std::vector<int64_t>{2020, 1, 1, 24, 0, 0, 0},
                                        std::vector<int64_t>{2020, 1, 1, 0, 0, 0, 1000},
                                        std::vector<int64_t>{2021, 2, 29, 0, 0, 0, 0},
                                        std::vector<int64_t>{2020, 1, 1, 0, 0, 0, -1}}) {
    Int_args a(v);
    Sysfunc_datetimefromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    EXPECT_EQ(Show(r), "E1115");
  }
  {
    Int_args a{2020, 1, 1, 24, 0, 0, 0};
    Sysfunc_datetimefromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    EXPECT_EQ(Message(r), "Arithmetic error. DATETIMEFROMPARTS(2020, 1, 1, 24, 0, 0, 0) has illegal argument.");
  }
  {
    // With eight operands the seventh is a fraction scaled by the eighth, as in TIMEFROMPARTS: 5
    // with precision 1 is half a second, not 5 milliseconds.
    Int_args a{2020, 1, 1, 0, 0, 0, 5, 1};
    Sysfunc_datetime2fromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    EXPECT_EQ(Show(r), "2020-01-01 00:00:00.5");
  }
  {
    // Precision 10 is out of range and gives E1116, while the NULL precision in the next block
    // gives E1117.
    Int_args a{2020, 1, 1, 0, 0, 0, 5, 10};
    Sysfunc_datetime2fromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    EXPECT_EQ(Show(r), "E1116");
    EXPECT_EQ(Message(r),
              "Arithmetic error. DATETIME2FROMPARTS(2020, 1, 1, 0, 0, 0, 5, 10) has illegal argument.");
  }
  {
    Int_args a{2020, 1, 1, 0, 0, 0, 5, NUL};
    Sysfunc_datetime2fromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    EXPECT_EQ(Show(r), "E1117");
  }
  {
    // The precision is valid here, so the NULL month gives NULL and no error.
    Int_args a{2020, NUL, 1, 0, 0, 0, 5, 1};
    Sysfunc_datetime2fromparts_DATETIME(&r, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    EXPECT_EQ(Show(r), "NULL");
  }
}

// --- Current time ------------------------------------------------------------

class CurrentTimeTest : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so a zone set in one test can't shift the local times of
  // later ones.
  void TearDown() override { platform::Set_time_zone("UTC0"); }
};

TEST_F(CurrentTimeTest, GetutcdateReadsTheClock) {
  DATETIME r(KIND_TMP);
  r.Set_NULL_state();  // never NULL afterwards
  // The result must lie between two readings of the same clock. The comparisons allow equality,
  // since the clock may not advance between the readings.
  auto [before, e1] = mdat::Get_time_UTC();
  Sysfunc_getutcdate_DATETIME(&r);
  auto [after, e2] = mdat::Get_time_UTC();
  // Stops the test on an error, because the value compared below would then mean nothing.
  ASSERT_EQ(r.data_error, nullptr);
  EXPECT_FALSE(r.data_NULL_flag);
  EXPECT_LE(before, r.data_val);
  EXPECT_LE(r.data_val, after);
}

TEST_F(CurrentTimeTest, UtcToLocalFollowsTheZone) {
  // In a POSIX zone string the offset counts westwards, so CET-1 is one hour ahead of UTC, and
  // summer time adds another. 10:00 in January becomes 11:00; 23:30 on 1 July becomes 01:30 the
  // next day.
  platform::Set_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  DATETIME r(KIND_TMP);
  auto winter = Slot_at<DATETIME>("2020-01-05 10:00:00.25");
  Sysfunc_utc_to_local_DATETIME(&r, winter.get());
  EXPECT_EQ(Show(r), "2020-01-05 11:00:00.25");
  auto summer = Slot_at<DATETIME>("2020-07-01 23:30");
  Sysfunc_utc_to_local_DATETIME(&r, summer.get());
  EXPECT_EQ(Show(r), "2020-07-02 01:30:00");

  // This zone is five hours behind UTC in winter, so 01:00 on the first day of year 1 would fall
  // on the day before it.
  platform::Set_time_zone("EST5EDT,M3.2.0,M11.1.0");
  auto first = Slot_at<DATETIME>("0001-01-01 01:00");
  Sysfunc_utc_to_local_DATETIME(&r, first.get());
  EXPECT_EQ(Show(r), "E1109");  // the local reading is before year 1

  auto null_dt = Slot_at<DATETIME>("2020-01-01");
  null_dt->Set_NULL_state();
  Sysfunc_utc_to_local_DATETIME(&r, null_dt.get());
  EXPECT_EQ(Show(r), "NULL");
}

}  // namespace
}  // namespace data
