// Month, second and nanosecond arithmetic at month ends, leap years and the
// limits of the range; distances; fractions of a second.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "mdat/mdat.h"

namespace mdat {
namespace {

// Drives the duration, distance and fraction functions of the package through tables of inputs and
// expected results, comparing readable text where a carry crosses a calendar boundary. The tests
// share no changing state and can run in any order. Each arithmetic function has a success test,
// which wants a null error and an exact value, and a failure test, which passes the error to one
// shared check and wants a zero value beside it.
constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

// From_parts normalises and does not reject, so a mistyped part here would quietly give another
// instant; the calls below keep to ordinary ranges.
MyDatetime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  return MyDatetime::From_parts(y, mo, d, h, mi, s, ns);
}

// The greatest valid value: one more nanosecond carries into TIME_UPPER_SENTINEL, which is already
// outside the range.
const MyDatetime LAST = {TIME_UPPER_SENTINEL.seconds - 1, 999999999};  // 9999-12-31 23:59:59.999999999

// The overflow error, exactly as the callers store and send it.
void Expect_overflow(const quarn::Err& err) {
  // ASSERT_NE returns from this helper only. That keeps the dereferences below from a null error,
  // while the calling loop still goes on to its next check and case.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_DATETIME_OVERFLOW);
  EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_TRUE(err->Message_args.empty());
  EXPECT_EQ(err->Error_short(), "Arithmetic error. DATETIME overflow.");
}

// The day is lowered only after the month is moved: 2024-01-30 plus 13 months reaches February
// 2025, which has 28 days, so the 30 becomes 28. The rows for 1900, 2000 and 2100 pin the century
// rule, by which only 2000 has a leap day.
TEST(AddMonths, MonthEndsAndLeapYears) {
  struct Case {
    Ymd from;
    int64_t months;
    Ymd to;
  } cases[] = {
      {{2024, 1, 31}, 1, {2024, 2, 29}},
      {{2023, 1, 31}, 1, {2023, 2, 28}},
      {{2024, 3, 31}, -1, {2024, 2, 29}},
      {{1900, 1, 31}, 1, {1900, 2, 28}},
      {{2000, 1, 31}, 1, {2000, 2, 29}},
      {{2100, 3, 29}, -1, {2100, 2, 28}},
      {{2024, 2, 29}, 12, {2025, 2, 28}},
      {{2024, 2, 29}, 48, {2028, 2, 29}},
      {{2024, 2, 29}, 1, {2024, 3, 29}},   // the day is never raised
      {{2024, 3, 31}, 1, {2024, 4, 30}},
      {{2024, 4, 30}, 1, {2024, 5, 30}},
      {{2024, 5, 31}, -12, {2023, 5, 31}},
      {{2024, 1, 30}, 13, {2025, 2, 28}},
      {{2024, 1, 15}, -1, {2023, 12, 15}},
      {{2024, 1, 15}, -13, {2022, 12, 15}},
      {{2024, 12, 15}, 1, {2025, 1, 15}},
      {{1, 12, 31}, -11, {1, 1, 31}},
      {{1, 1, 15}, 0, {1, 1, 15}},
      {{9999, 12, 31}, 0, {9999, 12, 31}},
      {{9999, 1, 31}, 11, {9999, 12, 31}},
      {{1, 1, 1}, 9999 * 12 - 1, {9999, 12, 1}},
      {{2024, 8, 28}, 6, {2025, 2, 28}},
  };
  for (const Case& c : cases) {
    auto [r, err] = Add_month_duration(c.from.year, c.from.month, c.from.day, c.months);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(r, c.to) << c.from.year << "-" << c.from.month << "-" << c.from.day << " + "
                       << c.months;
  }
}

// Counting months as year * 12 + month - 1, June of year 1 is 17, so -6 gives 11, December of year
// 0, and -17 gives 0. The rows near the 64-bit limits need a range check that does not itself rely
// on an overflowing sum.
TEST(AddMonths, OutsideYearsOneToTenThousandFails) {
  struct Case {
    Ymd from;
    int64_t months;
  } cases[] = {
      {{9999, 12, 1}, 1},
      {{1, 1, 15}, -1},
      {{1, 6, 15}, -6},
      {{1, 6, 15}, -17},   // a total of 0 months: year 0
      {{1, 6, 15}, -29},   // a negative total
      {{5000, 1, 1}, I64_MAX},
      {{5000, 1, 1}, I64_MIN},
      {{9999, 12, 31}, I64_MAX - 5},
      {{1, 1, 1}, I64_MIN + 3},
      // Parts that no valid value has must not overflow either.
      {{I64_MAX, 1, 1}, 0},
      {{I64_MIN, 1, 1}, 0},
      {{2024, I64_MIN, 1}, 0},
      {{2024, I64_MAX, 1}, I64_MAX},
  };
  for (const Case& c : cases) {
    auto [r, err] = Add_month_duration(c.from.year, c.from.month, c.from.day, c.months);
    Expect_overflow(err);
    // Ymd{} has month 0 and day 0, so it cannot be mistaken for a real date.
    EXPECT_EQ(r, Ymd{});
  }
}

TEST(AddSeconds, KeepsNanosecondsWithinTheRange) {
  auto [a, e1] = Add_second_duration(At(2024, 2, 28, 23, 59, 59, 250000000), 1);
  EXPECT_EQ(e1, nullptr);
  EXPECT_EQ(a.String(), "2024-02-29 00:00:00.25");
  auto [b, e2] = Add_second_duration(At(2024, 3, 1), -86400);
  EXPECT_EQ(e2, nullptr);
  EXPECT_EQ(b.String(), "2024-02-29 00:00:00");
  auto [c, e3] = Add_second_duration(LAST, 0);
  EXPECT_EQ(e3, nullptr);
  EXPECT_EQ(c, LAST);
  auto [d, e4] = Add_second_duration(TIME_LOWEST, 0);
  EXPECT_EQ(e4, nullptr);
  EXPECT_EQ(d, TIME_LOWEST);
  // The largest step possible from the lowest value; one second more is the last failing case of
  // LimitsFail.
  auto [e, e5] = Add_second_duration(TIME_LOWEST, TIME_UPPER_SENTINEL.seconds - 1);
  EXPECT_EQ(e5, nullptr);
  EXPECT_EQ(e.String(), "9999-12-31 23:59:59");
}

TEST(AddSeconds, LimitsFail) {
  const struct {
    MyDatetime v;
    int64_t secs;
  } cases[] = {
      {LAST, 1},
      {TIME_LOWEST, -1},
      {At(5000, 1, 1), I64_MAX},
      {At(5000, 1, 1), I64_MIN},
      {LAST, I64_MAX},
      {TIME_LOWEST, I64_MIN},
      {TIME_LOWEST, TIME_UPPER_SENTINEL.seconds},
  };
  for (const auto& c : cases) {
    auto [r, err] = Add_second_duration(c.v, c.secs);
    Expect_overflow(err);
    // MyDatetime{} equals TIME_LOWEST, a valid instant, so callers can recognise the failure only
    // by the error.
    EXPECT_EQ(r, MyDatetime{});
  }
}

// Division in C++ truncates towards zero, so a negative step may need a second borrow. For .2 s
// less 1.5 s, the parts are -1 s and -500000000 ns; the nanoseconds sum to -300000000, and
// borrowing gives -2 s and 700000000.
TEST(AddNanoseconds, CarriesAndBorrows) {
  const struct {
    MyDatetime v;
    int64_t ns;
    const char* text;
  } cases[] = {
      {At(2000, 1, 1, 0, 0, 0, 700000000), 500000000, "2000-01-01 00:00:01.2"},
      {At(2000, 1, 1), -1, "1999-12-31 23:59:59.999999999"},
      {At(2000, 1, 1, 0, 0, 0, 200000000), -1500000000, "1999-12-31 23:59:58.7"},
      {At(2000, 1, 1, 0, 0, 0, 999999999), 1, "2000-01-01 00:00:01"},
      {At(2000, 1, 1), 86400 * NANOS_PER_SECOND, "2000-01-02 00:00:00"},
      {At(2000, 1, 1), I64_MAX, "2292-04-10 23:47:16.854775807"},
      {At(2300, 1, 1), I64_MIN, "2007-09-22 00:12:43.145224192"},
      {TIME_LOWEST, 0, "0001-01-01 00:00:00"},
      {LAST, 0, "9999-12-31 23:59:59.999999999"},
  };
  for (const auto& c : cases) {
    auto [r, err] = Add_nanosecond_duration(c.v, c.ns);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(r.String(), c.text);
  }
}

// Each case misses the range by the smallest carry or borrow: 5 - 6 leaves -1 ns, which borrows
// from second 0.
TEST(AddNanoseconds, LimitsFail) {
  const struct {
    MyDatetime v;
    int64_t ns;
  } cases[] = {
      {LAST, 1},
      {TIME_LOWEST, -1},
      {At(1, 1, 1, 0, 0, 0, 5), -6},
      {At(9999, 12, 31, 23, 59, 59), NANOS_PER_SECOND},
  };
  for (const auto& c : cases) {
    auto [r, err] = Add_nanosecond_duration(c.v, c.ns);
    Expect_overflow(err);
    EXPECT_EQ(r, MyDatetime{});
  }
}

// From a to b the seconds differ by 1 and the nanoseconds by -800000000, so one second is
// borrowed, leaving 0 s and 200000000 ns. Swapping the arguments changes only the sign, and equal
// instants count as +1.
TEST(Distance, AbsoluteSecondsNanosecondsAndSign) {
  const MyDatetime a = At(2024, 1, 1, 10, 0, 0, 900000000);
  const MyDatetime b = At(2024, 1, 1, 10, 0, 1, 100000000);
  EXPECT_EQ(Diff_sec_nsec_absolute(a, a), (Sec_nsec_sign{0, 0, 1}));
  EXPECT_EQ(Diff_sec_nsec_absolute(a, b), (Sec_nsec_sign{0, 200000000, 1}));
  EXPECT_EQ(Diff_sec_nsec_absolute(b, a), (Sec_nsec_sign{0, 200000000, -1}));
  EXPECT_EQ(Diff_sec_nsec_absolute(At(2024, 1, 1), At(2024, 1, 2, 0, 0, 0, 1)),
            (Sec_nsec_sign{86400, 1, 1}));
  EXPECT_EQ(Diff_sec_nsec_absolute(LAST, TIME_LOWEST),
            (Sec_nsec_sign{TIME_UPPER_SENTINEL.seconds - 1, 999999999, -1}));
}

// A pair is valid when digits is 0..9 and value is below 10 to that power: (99, 2) scales by
// 10000000 to 990000000, while (10, 1) needs two digits and gives -1. The value must be checked
// before scaling, since I64_MAX times any larger power would overflow.
TEST(Fractions, DigitsToNanoseconds) {
  const struct {
    int64_t value, digits, want;
  } cases[] = {
      {5, 1, 500000000},  {5, 3, 5000000},    {0, 0, 0},         {1, 0, -1},
      {10, 1, -1},        {15, 1, -1},        {5, 10, -1},       {-1, 9, -1},
      {123456789, 9, 123456789}, {999999999, 9, 999999999}, {1000000000, 9, -1},
      {99, 2, 990000000}, {0, 9, 0},          {7, -1, -1},       {I64_MAX, 1, -1},
      {I64_MIN, 1, -1},   {1, I64_MAX, -1},   {1, I64_MIN, -1},  {999999999, 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Nanoseconds_from_fractions(c.value, c.digits), c.want)
        << c.value << " with " << c.digits << " digits";
  }
}

}  // namespace
}  // namespace mdat
