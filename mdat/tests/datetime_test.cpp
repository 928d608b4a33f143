// The value type: constants, text form, calendar readings and building from
// parts.  The calendar is checked day by day over the whole valid range
// against a plain month-length walk, which shares no code with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "mdat/mdat.h"

namespace mdat {
namespace {

// Checks MyDatetime, which holds seconds since 0001-01-01 plus a nanosecond part. At builds the
// inputs through From_parts with midnight as the default clock, and the results are compared with
// their String text, with calendar readings or with other values. A change in From_parts or String
// can therefore fail many tests at once. The day-by-day walk makes its values straight from a day
// number, so it still judges the calendar when At is wrong. The tests share no state, but the test
// main must have called Init_mdat before the fixed errors are compared.
MyDatetime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

TEST(Constants, KnownSecondsAndTexts) {
  EXPECT_EQ(TIME_LOWEST.seconds, 0);
  // 693595 days lie between 0001-01-01 and 1900-01-01, and 693595 * 86400 gives this number.
  EXPECT_EQ(TIME_1900_01_01.seconds, 59926608000);
  EXPECT_EQ(TIME_1900_01_02_SENTINEL.seconds, 59926694400);
  // This is the first second after the valid range, so the bound is exclusive: 3652059 days of
  // 86400 seconds.
  EXPECT_EQ(TIME_UPPER_SENTINEL.seconds, 315537897600);
  EXPECT_EQ(TIME_LOWEST.String(), "0001-01-01 00:00:00");
  EXPECT_EQ(TIME_1900_01_01.String(), "1900-01-01 00:00:00");
  EXPECT_EQ(TIME_1900_01_02_SENTINEL.String(), "1900-01-02 00:00:00");
  EXPECT_EQ(TIME_UPPER_SENTINEL.String(), "10000-01-01 00:00:00");
  EXPECT_EQ(At(1970, 1, 1).Unix_seconds(), 0);
  EXPECT_TRUE(TIME_LOWEST.In_range());
  EXPECT_FALSE(TIME_UPPER_SENTINEL.In_range());
}

TEST(Constants, FixedParseErrorsAreDistinctAndStable) {
  EXPECT_EQ(Error_style_not_supported()->text, "style not supported");
  EXPECT_EQ(Error_wrong_parts_order()->text, "wrong date parts order");
  EXPECT_EQ(Error_parse_failed()->text, "mydatetime.parse(): datetime parsing error");
  // These lines compare pointers, not texts. Repeated calls must hand out the same object, because
  // callers tell the errors apart by identity.
  EXPECT_EQ(Error_parse_failed().get(), Error_parse_failed().get());
  EXPECT_NE(Error_parse_failed().get(), Error_wrong_parts_order().get());
  EXPECT_NE(Error_parse_failed().get(), Error_style_not_supported().get());
  Init_mdat();  // again: idempotent, same identities
  EXPECT_EQ(Error_parse_failed()->text, "mydatetime.parse(): datetime parsing error");
}

TEST(Text, FractionDropsTrailingZeros) {
  struct Case {
    MyDatetime v;
    const char* text;
  } cases[] = {
      {At(2024, 3, 5, 7, 8, 9), "2024-03-05 07:08:09"},
      {At(2024, 3, 5, 7, 8, 9, 500000000), "2024-03-05 07:08:09.5"},
      {At(2024, 3, 5, 7, 8, 9, 120000000), "2024-03-05 07:08:09.12"},
      {At(2024, 3, 5, 7, 8, 9, 123456789), "2024-03-05 07:08:09.123456789"},
      {At(2024, 3, 5, 7, 8, 9, 100), "2024-03-05 07:08:09.0000001"},
      {At(1, 1, 1, 0, 0, 0, 1), "0001-01-01 00:00:00.000000001"},
      {At(9999, 12, 31, 23, 59, 59, 999999999), "9999-12-31 23:59:59.999999999"},
      {At(99, 7, 4, 12, 0, 0), "0099-07-04 12:00:00"},
      {At(999, 11, 30, 1, 2, 3), "0999-11-30 01:02:03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.String(), c.text);
    // The prefix shows that Append_string adds behind what the buffer already holds instead of
    // replacing it.
    std::string appended = "x=";
    c.v.Append_string(appended);
    EXPECT_EQ(appended, std::string("x=") + c.text);
  }
}

TEST(Text, ValuesOutsideTheRangeStillPrint) {
  // Candidates built by From_parts can leave the range; printing them must
  // neither crash nor lie about the year.
  EXPECT_EQ(At(0, 12, 31, 23, 59, 59).String(), "0000-12-31 23:59:59");
  // The sign comes in front of the four year digits and does not take the place of one.
  EXPECT_EQ(At(-1, 1, 1).String(), "-0001-01-01 00:00:00");
  EXPECT_EQ(At(10000, 1, 1, 0, 0, 1).String(), "10000-01-01 00:00:01");
  // At both ends of int64_t the year runs to about 292 billion, so only a non-empty text is asked
  // for.
  const MyDatetime extreme{std::numeric_limits<int64_t>::min(), 0};
  EXPECT_FALSE(extreme.String().empty());
  const MyDatetime top{std::numeric_limits<int64_t>::max(), 999999999};
  EXPECT_FALSE(top.String().empty());
}

TEST(Calendar, HasNoTimePart) {
  EXPECT_TRUE(TIME_LOWEST.Has_no_time_part());
  EXPECT_TRUE(TIME_1900_01_01.Has_no_time_part());
  EXPECT_TRUE(At(2024, 2, 29).Has_no_time_part());
  // One nanosecond counts as a time part, so testing the seconds for a multiple of a day is not
  // enough.
  EXPECT_FALSE(At(2024, 2, 29, 0, 0, 0, 1).Has_no_time_part());
  EXPECT_FALSE(At(2024, 2, 29, 0, 0, 1).Has_no_time_part());
  EXPECT_FALSE(At(2024, 2, 29, 23, 59, 59, 999999999).Has_no_time_part());
}

// Every day of years 1 to 9999, walked with month lengths from the leap
// rule: date, day number, weekday, day of the year and ISO week must follow.
TEST(Calendar, EveryDayOfTheRange) {
  // These are the lengths for common years; the 29th of February is added further down, where the
  // leap rule is applied.
  static constexpr int LEN[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t y = 1, m = 1, d = 1, yday = 1;
  int weekday = 1;  // 0001-01-01 was a Monday
  int64_t day_number = 0;
  Iso_week_t prev_week{0, 52};  // the week of 0000-12-31 (a Sunday)
  for (;;) {
    // The value comes from the counter alone, so Date and the other readings are tested without
    // From_parts. From_parts is then compared with the same value below.
    const MyDatetime v{day_number * SECONDS_PER_DAY, 0};
    const Ymd got = v.Date();
    // ASSERT stops at the first wrong day; EXPECT would go on and could report millions of
    // follow-up failures.
    ASSERT_EQ(got, (Ymd{y, m, d})) << day_number;
    ASSERT_EQ(v.Weekday(), weekday) << v.String();
    ASSERT_EQ(v.Yearday(), yday) << v.String();
    ASSERT_EQ(Days_from_civil(y, m, d), day_number);
    ASSERT_EQ(At(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)), v);

    // ISO weeks start on Monday; week 1 is the week that holds 4 January.
    const Iso_week_t w = v.Iso_week();
    if (weekday == 1) {
      // A Monday from 29 December to 4 January starts a week that holds 4 January. Monday
      // 2024-12-30, for example, opens week 1 of 2025, which is why December adds one to the year.
      const bool new_year = (m == 12 && d >= 29) || (m == 1 && d <= 4);
      if (new_year) {
        ASSERT_EQ(w, (Iso_week_t{y + (m == 12 ? 1 : 0), 1})) << v.String();
      } else {
        // Any other Monday moves one week on within the same ISO year, even when the year ends
        // with week 53.
        ASSERT_EQ(w, (Iso_week_t{prev_week.year, prev_week.week + 1})) << v.String();
      }
    } else if (day_number > 0) {
      // Tuesday to Sunday keep the week of their Monday, also across New Year.
      ASSERT_EQ(w, prev_week) << v.String();
    }
    ASSERT_GE(w.week, 1);
    ASSERT_LE(w.week, 53);
    prev_week = w;

    // The text is compared on one day in 61, which still makes about 59870 samples spread over all
    // months and weekdays.
    if (day_number % 61 == 0) {
      char buf[32];
      snprintf(buf, sizeof buf, "%04d-%02d-%02d 00:00:00", static_cast<int>(y),
               static_cast<int>(m), static_cast<int>(d));
      ASSERT_EQ(v.String(), buf);
    }

    // Leaving before the counters move keeps day_number at the last valid day, 3652058, which the
    // check after the loop relies on.
    if (y == 9999 && m == 12 && d == 31) break;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int len = (m == 2 && leap) ? 29 : LEN[m - 1];
    ++day_number;
    // Weekdays run from 0 for Sunday to 6 for Saturday, so Saturday wraps to 0.
    weekday = (weekday + 1) % 7;
    ++yday;
    // The carry goes from day to month to year, and yday restarts only with a new year.
    if (++d > len) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
        yday = 1;
      }
    }
  }
  // One day past the last one must be exactly the exclusive upper bound, which proves that the
  // walk skipped or repeated no day.
  EXPECT_EQ((day_number + 1) * SECONDS_PER_DAY, TIME_UPPER_SENTINEL.seconds);
}

TEST(Calendar, KnownDays) {
  EXPECT_EQ(At(2024, 1, 1).Weekday(), 1);
  EXPECT_EQ(At(2000, 2, 29).Weekday(), 2);
  EXPECT_EQ(At(9999, 12, 31).Weekday(), 5);
  EXPECT_EQ(At(1970, 1, 1).Weekday(), 4);
  EXPECT_EQ(At(2024, 12, 31).Yearday(), 366);
  EXPECT_EQ(At(2023, 12, 31).Yearday(), 365);
  // This Sunday belongs to the week of Monday 2020-12-28, so the ISO year is the one before the
  // calendar year.
  EXPECT_EQ(At(2021, 1, 3).Iso_week(), (Iso_week_t{2020, 53}));
  EXPECT_EQ(At(2024, 12, 30).Iso_week(), (Iso_week_t{2025, 1}));
  EXPECT_EQ(At(2005, 1, 1).Iso_week(), (Iso_week_t{2004, 53}));
  EXPECT_EQ(At(2008, 12, 29).Iso_week(), (Iso_week_t{2009, 1}));
  EXPECT_EQ(At(2024, 6, 15).Iso_week(), (Iso_week_t{2024, 24}));
}

TEST(Calendar, ClockAndParts) {
  // Each part has a different value, so a getter that returns its neighbour's part is caught.
  const MyDatetime v = At(2024, 3, 5, 7, 8, 9, 123);
  EXPECT_EQ(v.Clock(), (Hms{7, 8, 9}));
  EXPECT_EQ(v.Year(), 2024);
  EXPECT_EQ(v.Month(), 3);
  EXPECT_EQ(v.Day(), 5);
  EXPECT_EQ(v.Hour(), 7);
  EXPECT_EQ(v.Minute(), 8);
  EXPECT_EQ(v.Second(), 9);
  EXPECT_EQ(v.Nanosecond(), 123);
  EXPECT_EQ(At(1, 1, 1, 23, 59, 59).Clock(), (Hms{23, 59, 59}));
  // Before 0001-01-01 the clock still reads forward within its day.
  EXPECT_EQ((MyDatetime{-1, 0}).Clock(), (Hms{23, 59, 59}));
  // Second -1 must be split by rounding down, into day -1 and second 86399. Division that rounds
  // toward zero would give day 0 and a negative clock.
  EXPECT_EQ((MyDatetime{-1, 0}).Date(), (Ymd{0, 12, 31}));
}

TEST(Build, NormalisesOutOfRangeParts) {
  struct Case {
    MyDatetime got;
    const char* text;
  } cases[] = {
      {At(2024, 13, 1), "2025-01-01 00:00:00"},
      {At(2024, 0, 1), "2023-12-01 00:00:00"},
      {At(2024, -11, 1), "2023-01-01 00:00:00"},
      {At(2024, -12, 1), "2022-12-01 00:00:00"},
      {At(2024, 3, 0), "2024-02-29 00:00:00"},
      {At(2023, 2, 29), "2023-03-01 00:00:00"},
      {At(2024, 1, 32), "2024-02-01 00:00:00"},
      {At(2024, 1, 1, 24, 0, 0), "2024-01-02 00:00:00"},
      {At(2024, 1, 1, 0, 0, 60), "2024-01-01 00:01:00"},
      {At(2024, 1, 1, 0, -1, 0), "2023-12-31 23:59:00"},
      {At(2024, 1, 1, 0, 0, 0, 1000000000), "2024-01-01 00:00:01"},
      {At(2024, 1, 1, 0, 0, 0, -1), "2023-12-31 23:59:59.999999999"},
      {At(2024, 1, 1, 0, 0, 0, -1500000000), "2023-12-31 23:59:58.5"},
  };
  // Parts carry upward with floor rounding. For -1500000000 ns that means -2 s plus 500000000 ns,
  // hence 23:59:58.5 on the day before; month 0 is December of the previous year.
  for (const Case& c : cases) EXPECT_EQ(c.got.String(), c.text);

  // Extreme parts stay defined (checked by the sanitizers) and out of range.
  constexpr int MAX = std::numeric_limits<int>::max();
  constexpr int MIN = std::numeric_limits<int>::min();
  // All parts have the same sign, so none can cancel the others and bring the sum back into the
  // range.
  EXPECT_FALSE(MyDatetime::From_parts(MAX, MAX, MAX, MAX, MAX, MAX, INT64_MAX).In_range());
  EXPECT_FALSE(MyDatetime::From_parts(MIN, MIN, MIN, MIN, MIN, MIN, INT64_MIN).In_range());
}

TEST(Build, FromUnixChecksTheRange) {
  EXPECT_EQ(MyDatetime::From_unix(0, 0), At(1970, 1, 1));
  EXPECT_EQ(MyDatetime::From_unix(-62135596800, 0), TIME_LOWEST);
  // The last nanosecond before the range is still refused, because the fraction never rounds the
  // seconds up.
  EXPECT_FALSE(MyDatetime::From_unix(-62135596801, 999999999).has_value());
  EXPECT_EQ(MyDatetime::From_unix(253402300799, 999999999),
            At(9999, 12, 31, 23, 59, 59, 999999999));
  EXPECT_FALSE(MyDatetime::From_unix(253402300800, 0).has_value());
  // Unlike From_parts, From_unix does not carry: nanoseconds must already lie in 0 to 999999999.
  EXPECT_FALSE(MyDatetime::From_unix(0, -1).has_value());
  EXPECT_FALSE(MyDatetime::From_unix(0, 1000000000).has_value());
  // Moving these seconds to the 0001-01-01 origin adds 62135596800, which overflows for INT64_MAX,
  // so the range must be decided without that sum.
  EXPECT_FALSE(MyDatetime::From_unix(INT64_MAX, 0).has_value());
  EXPECT_FALSE(MyDatetime::From_unix(INT64_MIN, 0).has_value());
  // And back: the stored form's Unix seconds.
  EXPECT_EQ(TIME_LOWEST.Unix_seconds(), -62135596800);
  EXPECT_EQ(TIME_UPPER_SENTINEL.Unix_seconds(), 253402300800);
}

TEST(Arithmetic, TruncateToMultiplesFromTheStart) {
  const MyDatetime v = At(2024, 3, 5, 7, 8, 9, 500000000);
  constexpr int64_t SEC = NANOS_PER_SECOND;
  EXPECT_EQ(v.Truncate(24 * 3600 * SEC), At(2024, 3, 5));
  EXPECT_EQ(v.Truncate(3600 * SEC), At(2024, 3, 5, 7));
  EXPECT_EQ(v.Truncate(15 * 60 * SEC), At(2024, 3, 5, 7));
  EXPECT_EQ(v.Truncate(SEC), At(2024, 3, 5, 7, 8, 9));
  EXPECT_EQ(v.Truncate(1), v);
  // A duration of zero or less leaves the value as it is, so there is no division by zero.
  EXPECT_EQ(v.Truncate(0), v);
  EXPECT_EQ(v.Truncate(-5), v);
  // A duration that does not divide a day counts from 0001-01-01, not from
  // midnight: day 1 at 00:00 + 7 h multiples.
  EXPECT_EQ(At(1, 1, 2, 5).Truncate(7 * 3600 * SEC), At(1, 1, 2, 4));
  // INT64_MAX nanoseconds is about 292 years. Truncation only moves back toward 0001-01-01, so a
  // valid value stays valid.
  EXPECT_EQ(At(9999, 12, 31, 23, 59, 59, 999999999).Truncate(INT64_MAX).In_range(), true);
  const MyDatetime low{std::numeric_limits<int64_t>::min(), 0};
  (void)low.Truncate(INT64_MAX);  // defined, whatever it gives
}

TEST(Arithmetic, SignedNanosecondDifference) {
  int64_t d = 0;
  // The fractions alone give -500000000 and the seconds give +1, so the parts must be combined:
  // 1000000000 - 500000000 = 500000000.
  ASSERT_TRUE(Diff_nanoseconds(d, At(2000, 1, 1, 0, 0, 1, 200000000), At(2000, 1, 1, 0, 0, 0, 700000000)));
  EXPECT_EQ(d, 500000000);
  ASSERT_TRUE(Diff_nanoseconds(d, At(2000, 1, 1), At(2000, 1, 2)));
  EXPECT_EQ(d, -86400 * NANOS_PER_SECOND);
  // About 292 years fit; the whole range does not.
  ASSERT_TRUE(Diff_nanoseconds(d, At(2262, 1, 1), At(1970, 1, 1)));
  // 330 years is about 1.04e19 ns, above the int64_t limit of about 9.22e18.
  EXPECT_FALSE(Diff_nanoseconds(d, At(2300, 1, 1), At(1970, 1, 1)));
  // The marker value shows that a refused difference leaves the output untouched.
  d = 42;
  EXPECT_FALSE(Diff_nanoseconds(d, TIME_LOWEST, TIME_UPPER_SENTINEL));
  EXPECT_EQ(d, 42);
}

}  // namespace
}  // namespace mdat
