// Parse: which texts are accepted, and as what, by order, style and mode;
// which are refused, and with which of the three fixed errors.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "mdat/mdat.h"
#include "mdat/parse_steps.h"

namespace mdat {
namespace {

// Runs Parse over tables of text, parts order, style and mode, and compares each result as a plain
// string. Outcome turns the pair of value and error into the value's text or a marker for one of
// the three fixed errors, and Check_all feeds it the rows and prints the inputs of a row that
// fails. Further tests call the token readers and the style lookup directly, which helps to trace
// a failing row to one step. Calls that break a precondition end the process, so they run as death
// tests.
constexpr int64_t DATE = PARSE_MODE_DATE;
constexpr int64_t TIME = PARSE_MODE_TIME;
constexpr int64_t DT = PARSE_MODE_DATETIME;

// An expected result: the value's text, or one of these markers.
constexpr const char* FAILED = "!failed";
// The leading '!' keeps the markers apart from real results, since a printed value starts with a
// digit or a minus sign.
constexpr const char* ORDER = "!order";
constexpr const char* STYLE = "!style";

// One row of a table. Style 0 means that no style is given and the order field decides; any other
// style is looked up and replaces the order where a date with separators is read.
struct Case {
  const char* text;
  const char* order;
  int64_t style;
  int64_t mode;
  const char* want;
};

// Folds both halves of Parse's result into one string, so that a table can expect a value or an
// error in the same column.
std::string Outcome(std::string_view text, std::string_view order, int64_t style, int64_t mode) {
  auto [v, err] = Parse(text, order, style, mode);
  if (err == nullptr) return v.String();
  // EXPECT is needed here because ASSERT returns without a value and only compiles in a function
  // returning void.
  EXPECT_EQ(v, MyDatetime{}) << "a failed parse returns a zero value";
  // The comparison is by identity, so it holds only while each getter keeps returning the same
  // object.
  if (err == Error_parse_failed()) return FAILED;
  if (err == Error_wrong_parts_order()) return ORDER;
  if (err == Error_style_not_supported()) return STYLE;
  // This text equals no expectation, so an unexpected error fails its row and shows its message.
  return "unknown error: " + err->text;
}

// Takes a pointer and a count so that tables of different lengths share one loop. EXPECT lets the
// rows after a failure run as well.
void Check_all(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Outcome(c.text, c.order, c.style, c.mode), c.want)
        << "text '" << c.text << "' order " << c.order << " style " << c.style << " mode "
        << c.mode;
  }
}

// A text of nothing but blanks is not an error: it gives 1900-01-01 00:00:00 in all three modes.
// The last row shows that the check of TIME against a style comes before the text is looked at.
TEST(Parse, EmptyAndBlankTexts) {
  const Case cases[] = {
      {"", "DMY", 0, DATE, "1900-01-01 00:00:00"},
      {"", "DMY", 0, TIME, "1900-01-01 00:00:00"},
      {"", "DMY", 0, DT, "1900-01-01 00:00:00"},
      {"    ", "MDY", 0, DATE, "1900-01-01 00:00:00"},
      {"    ", "MDY", 0, TIME, "1900-01-01 00:00:00"},
      {"    ", "YMD", 0, DT, "1900-01-01 00:00:00"},
      {"    ", "DMY", 999, DT, "1900-01-01 00:00:00"},  // the style is not reached
      {"", "DMY", 120, TIME, STYLE},                     // but TIME refuses any style first
  };
  Check_all(cases, std::size(cases));
}

// Exactly eight digits are read as year, month and day, so 20240201 is 1 February under each
// order. Seven, nine or ten digits fail. A clock may follow only after a blank; 'T' is refused in
// this form.
TEST(Parse, CompactDateIgnoresStyleAndOrder) {
  const Case cases[] = {
      {"20240201", "DMY", 0, DT, "2024-02-01 00:00:00"},
      {"20240201", "MDY", 0, DT, "2024-02-01 00:00:00"},
      {"20240201", "YMD", 999, DATE, "2024-02-01 00:00:00"},
      {"20240201", "DMY", 101, DT, "2024-02-01 00:00:00"},
      {"20240131 13:45", "DMY", 0, DT, "2024-01-31 13:45:00"},
      {"  20240131   13:45:30.5  ", "DMY", 0, DT, "2024-01-31 13:45:30.5"},
      {"20240131 ", "DMY", 0, DT, "2024-01-31 00:00:00"},
      {"20240131 13:45", "DMY", 0, DATE, "2024-01-31 00:00:00"},
      {"20240131 13:45", "DMY", 0, TIME, "1900-01-01 13:45:00"},
      {"20240131T10:00", "DMY", 0, DT, FAILED},
      {"20240131x", "DMY", 0, DT, FAILED},
      {"20240131 x", "DMY", 0, DT, FAILED},
      {"20240230", "DMY", 0, DT, FAILED},
      {"00000101", "DMY", 0, DT, FAILED},
      {"20241301", "DMY", 0, DT, FAILED},
      {"12345", "DMY", 0, DT, FAILED},
      {"2024013", "DMY", 0, DT, FAILED},
      {"202401311", "DMY", 0, DT, FAILED},
      {"2024013112", "DMY", 0, DT, FAILED},
  };
  Check_all(cases, std::size(cases));
}

// The four-digit number marks the year. If it comes first, the rest is month and day whatever the
// order says. If it comes last, the order decides: 01/02/2024 is 1 February for DMY and 2 January
// for MDY. YMD has no reading for it and gives the general parse error, since no style is
// involved. Both separators must be the same character.
TEST(Parse, DatesWithSeparatorsByOrder) {
  const Case cases[] = {
      // Year first: the order of the language does not matter.
      {"2024-1-31", "DMY", 0, DT, "2024-01-31 00:00:00"},
      {"2024-1-31", "MDY", 0, DT, "2024-01-31 00:00:00"},
      {"2024-1-31", "YMD", 0, DT, "2024-01-31 00:00:00"},
      {"2024/02/01", "DMY", 0, DT, "2024-02-01 00:00:00"},
      {"2024/02/01", "MDY", 0, DT, "2024-02-01 00:00:00"},
      {"2024/02/01", "YMD", 0, DT, "2024-02-01 00:00:00"},
      {"2024.02.01", "YMD", 0, DATE, "2024-02-01 00:00:00"},
      // Year last: the language's order decides, and YMD cannot read it.
      {"01/02/2024", "DMY", 0, DT, "2024-02-01 00:00:00"},
      {"01/02/2024", "MDY", 0, DT, "2024-01-02 00:00:00"},
      {"01/02/2024", "YMD", 0, DT, FAILED},
      {"31.01.2024", "DMY", 0, DT, "2024-01-31 00:00:00"},
      {"31.01.2024", "MDY", 0, DT, FAILED},
      {"01/31/2024", "MDY", 0, DT, "2024-01-31 00:00:00"},
      {"1-1-2024", "DMY", 0, DT, "2024-01-01 00:00:00"},
      {"0099-07-04", "DMY", 0, DT, "0099-07-04 00:00:00"},
      {"9999-12-31", "DMY", 0, DT, "9999-12-31 00:00:00"},
      {"0001-01-01", "DMY", 0, DT, "0001-01-01 00:00:00"},
      // Blanks before every number and separator.
      {"2024 - 01 - 31", "DMY", 0, DT, "2024-01-31 00:00:00"},
      {"   2024-01-31   ", "DMY", 0, DT, "2024-01-31 00:00:00"},
      {"2024 -01-31 10 : 30", "DMY", 0, DT, "2024-01-31 10:30:00"},
      // Calendar validation.
      {"2000-02-29", "DMY", 0, DT, "2000-02-29 00:00:00"},
      {"2024-02-29", "DMY", 0, DT, "2024-02-29 00:00:00"},
      {"2024-02-30", "DMY", 0, DT, FAILED},
      {"2023-02-29", "DMY", 0, DT, FAILED},
      {"1900-02-29", "DMY", 0, DT, FAILED},
      {"2024-13-01", "DMY", 0, DT, FAILED},
      {"2024-00-01", "DMY", 0, DT, FAILED},
      {"2024-01-00", "DMY", 0, DT, FAILED},
      {"2024-04-31", "DMY", 0, DT, FAILED},
      {"0000-01-01", "DMY", 0, DT, FAILED},
      // Shapes that are not dates.
      {"24-01-31", "DMY", 0, DT, FAILED},
      {"024-01-31", "DMY", 0, DT, FAILED},
      {"2024-001-31", "DMY", 0, DT, FAILED},
      {"2024-01-031", "DMY", 0, DT, FAILED},
      {"2024-01-2024", "DMY", 0, DT, FAILED},
      {"12-01-31", "DMY", 0, DT, FAILED},
      {"1-2-3", "DMY", 0, DT, FAILED},
      {"2024", "DMY", 0, DT, FAILED},
      {"2024-01", "DMY", 0, DT, FAILED},
      {"2024-", "DMY", 0, DT, FAILED},
      {"2024-01-", "DMY", 0, DT, FAILED},
      {"2024-01/31", "DMY", 0, DT, FAILED},
      {"2024.01-31", "DMY", 0, DT, FAILED},
      {"2024:01:31", "DMY", 0, DT, FAILED},
      {"-2024-01-31", "DMY", 0, DT, FAILED},
      {"2024 01 31", "DMY", 0, DT, FAILED},
      {"Jan 31 2024", "DMY", 0, DT, FAILED},
      {"31 January 2024", "DMY", 0, DT, FAILED},
      {"\t2024-01-31", "DMY", 0, DT, FAILED},
      {"2024-01-31\t10:00", "DMY", 0, DT, FAILED},
      {"2024-01-31\n", "DMY", 0, DT, FAILED},
      {"2024-01-31x", "DMY", 0, DT, FAILED},
      {"2024-01-3110:00", "DMY", 0, DT, FAILED},
  };
  // The leap rows cover the century rule: 2000 divides by 400 and has a 29 February, while 1900
  // does not.
  Check_all(cases, std::size(cases));
}

// A style overrides the order argument but does not prescribe the separator: 120 accepts dots and
// 'T' as well. The checks run in sequence. A wrong shape such as 1-2-3 fails before the style is
// looked up, an unknown style is reported next, and only a known style can lead to the parts order
// error.
TEST(Parse, StylesChooseTheOrderOnly) {
  const Case cases[] = {
      {"01/02/2024", "DMY", 101, DT, "2024-01-02 00:00:00"},
      {"01-02-2024", "DMY", 110, DT, "2024-01-02 00:00:00"},
      {"01/02/2024", "MDY", 103, DT, "2024-02-01 00:00:00"},
      {"01.02.2024", "MDY", 104, DT, "2024-02-01 00:00:00"},
      {"01-02-2024", "MDY", 105, DT, "2024-02-01 00:00:00"},
      {"2024-02-01", "DMY", 102, DT, "2024-02-01 00:00:00"},
      {"2024/02/01", "DMY", 111, DT, "2024-02-01 00:00:00"},
      {"2024.02.01", "MDY", 120, DT, "2024-02-01 00:00:00"},
      {"2024-02-01 10:20:30.5", "DMY", 121, DT, "2024-02-01 10:20:30.5"},
      {"2024-01-31T10:00", "DMY", 120, DT, "2024-01-31 10:00:00"},
      // The four-digit year must stand where the style's order puts it.
      {"2024-02-01", "DMY", 103, DT, ORDER},
      {"2024-02-01", "YMD", 101, DT, ORDER},
      {"01-02-2024", "DMY", 120, DT, ORDER},
      {"01-02-2024", "MDY", 102, DATE, ORDER},
      // Styles outside the table.
      {"01-02-2024", "DMY", 999, DT, STYLE},
      {"2024-02-01", "DMY", 999, DT, STYLE},
      {"01-02-2024", "DMY", -1, DT, STYLE},
      {"01-02-2024", "DMY", 100, DT, STYLE},
      {"01-02-2024", "DMY", 108, DATE, STYLE},
      // Only a date with separators consults the style.
      {"1-2-3", "DMY", 999, DT, FAILED},
      {"20240201", "DMY", 999, DT, "2024-02-01 00:00:00"},
      {"10:30", "DMY", 999, DATE, "1900-01-01 00:00:00"},
      {"10:30", "DMY", 999, DT, "1900-01-01 10:30:00"},
      // TIME takes no style at all.
      {"10:30", "DMY", 108, TIME, STYLE},
      {"10:30", "DMY", 120, TIME, STYLE},
      {"2024-01-31 10:00", "DMY", 120, TIME, STYLE},
      {"garbage", "DMY", -5, TIME, STYLE},
  };
  Check_all(cases, std::size(cases));
}

// A missing date becomes 1900-01-01 and a missing clock becomes midnight. Hour, minute and second
// take one or two digits. A fraction needs seconds in front of it, has at most nine digits and is
// scaled by its position, so .25 means 250000000 ns.
TEST(Parse, TimeParts) {
  const Case cases[] = {
      {"13:45", "DMY", 0, DT, "1900-01-01 13:45:00"},
      {"13:45", "DMY", 0, TIME, "1900-01-01 13:45:00"},
      {"1:5", "DMY", 0, DT, "1900-01-01 01:05:00"},
      {"10:30:5", "DMY", 0, DT, "1900-01-01 10:30:05"},
      {"10 : 30", "DMY", 0, DT, "1900-01-01 10:30:00"},
      {"10:30:15  ", "DMY", 0, DT, "1900-01-01 10:30:15"},
      {"23:59:59.999999999", "DMY", 0, TIME, "1900-01-01 23:59:59.999999999"},
      {"10:30:15.123456789", "DMY", 0, DT, "1900-01-01 10:30:15.123456789"},
      {"10:30:15.000000001", "DMY", 0, DT, "1900-01-01 10:30:15.000000001"},
      {"10:30:15.1", "DMY", 0, DT, "1900-01-01 10:30:15.1"},
      {"10:30:15.0", "DMY", 0, DT, "1900-01-01 10:30:15"},
      {"00:00", "DMY", 0, DT, "1900-01-01 00:00:00"},
      {"2024-01-31 13:45:30.25", "DMY", 0, DT, "2024-01-31 13:45:30.25"},
      {"31/01/2024 13:45", "DMY", 0, DT, "2024-01-31 13:45:00"},
      {"2024-01-31T13:45:30", "DMY", 0, DT, "2024-01-31 13:45:30"},
      {"2024-01-31T 10:00", "DMY", 0, DT, "2024-01-31 10:00:00"},
      // Modes: DATE drops the clock, TIME the date.
      {"2024-01-31 23:59:59", "DMY", 0, DATE, "2024-01-31 00:00:00"},
      {"2024-01-31 10:00", "DMY", 0, TIME, "1900-01-01 10:00:00"},
      {"2024-01-31", "DMY", 0, TIME, "1900-01-01 00:00:00"},
      // Validation happens before the mode drops a part.
      {"2024-01-31 25:00", "DMY", 0, DATE, FAILED},
      {"2024-02-30 10:00", "DMY", 0, TIME, FAILED},
      {"24:00", "DMY", 0, DT, FAILED},
      {"12:60", "DMY", 0, DT, FAILED},
      {"12:30:60", "DMY", 0, DT, FAILED},
      // 'T' only after '-' separators and only for DATETIME.
      {"2024-01-31T10:00", "DMY", 0, DATE, FAILED},
      {"2024-01-31T10:00", "DMY", 0, TIME, FAILED},
      {"2024.01.31T10:00", "DMY", 0, DT, FAILED},
      {"2024.01.31T10:00", "DMY", 0, DATE, FAILED},
      {"2024/01/31T10:00", "DMY", 0, DT, FAILED},
      {"31-01-2024T10:00", "DMY", 0, DT, "2024-01-31 10:00:00"},
      {"2024-01-31T", "DMY", 0, DT, FAILED},
      {"2024-01-31t10:00", "DMY", 0, DT, FAILED},
      // Shapes that are not times.
      {"10:30:15.1234567891", "DMY", 0, DT, FAILED},
      {"10:30.5", "DMY", 0, DT, FAILED},
      {"10:30:", "DMY", 0, DT, FAILED},
      {"10:", "DMY", 0, DT, FAILED},
      {":30", "DMY", 0, DT, FAILED},
      {"10:30:15.", "DMY", 0, DT, FAILED},
      {"10:30:15.5.5", "DMY", 0, DT, FAILED},
      {"10:30:15:20", "DMY", 0, DT, FAILED},
      {"123:00", "DMY", 0, DT, FAILED},
      {"10:030", "DMY", 0, DT, FAILED},
      {"10-30", "DMY", 0, DT, FAILED},
      {"10:30 PM", "DMY", 0, DT, FAILED},
      {"10:30AM", "DMY", 0, DT, FAILED},
      {"2024-01-31 10:30Z", "DMY", 0, DT, FAILED},
      {"2024-01-31 10:30 +01:00", "DMY", 0, DT, FAILED},
      {"2024-01-31T10:30:00+01:00", "DMY", 0, DT, FAILED},
      {"2024-01-31 10", "DMY", 0, DT, FAILED},
      {"2024-01-31 10:30\t", "DMY", 0, DT, FAILED},
  };
  // After the clock only blanks may follow, so AM, PM, 'Z' and zone offsets are refused rather
  // than ignored. A tenth fraction digit is refused too, not rounded away.
  Check_all(cases, std::size(cases));
}

TEST(Parse, ReadsOnlyTheGivenBytes) {
  // The text is a view into a larger buffer: nothing past its end counts.
  const std::string buffer = "2024-01-31 10:30:15.5xyz";
  // The view ends right after ".5". A reader that ran on would meet "xyz" and refuse the text.
  EXPECT_EQ(Outcome(std::string_view(buffer).substr(0, 21), "DMY", 0, DT),
            "2024-01-31 10:30:15.5");
  EXPECT_EQ(Outcome(std::string_view(buffer).substr(0, 10), "DMY", 0, DT),
            "2024-01-31 00:00:00");
  // These eight bytes are "2024-01-", with the day just past the end. Reading on would find 31 and
  // wrongly accept the date.
  EXPECT_EQ(Outcome(std::string_view(buffer).substr(0, 8), "DMY", 0, DT), FAILED);
  // Bytes that are not ASCII are just other bytes.
  EXPECT_EQ(Outcome("2024-01-31\xc2\xa0" "10:00", "DMY", 0, DT), FAILED);
  // The explicit length keeps the zero byte in the view. It is neither a blank nor an end mark, so
  // the text is refused.
  EXPECT_EQ(Outcome(std::string_view("2024-01-31\0", 11), "DMY", 0, DT), FAILED);
}

// The readers take one token from the front and hand back the rest, so Parse steps can be chained.
// Blanks before a token are consumed even when no token follows.
TEST(ParseSteps, TokenReaders) {
  EXPECT_EQ(skip_blanks("   a b "), "a b ");
  // Only the space counts as a blank; a tab stays and makes the next reader fail.
  EXPECT_EQ(skip_blanks("\ta"), "\ta");
  EXPECT_EQ(skip_blanks("   "), "");

  // The digit count includes leading zeros, so "0123" has four digits although its value is 123.
  // That is how a four-digit year like 0099 can be told from a short number.
  Unsigned_token t = read_unsigned_int64("  0123x", 4);
  EXPECT_EQ(t.value, 123);
  EXPECT_EQ(t.digits, 4);
  EXPECT_EQ(t.rest, "x");
  // The limit stops the reading without an error, and the surplus digit stays in the rest for the
  // next step to refuse.
  t = read_unsigned_int64("12345", 4);
  EXPECT_EQ(t.value, 1234);
  EXPECT_EQ(t.rest, "5");
  // A value of -1 with zero digits means that no number was found; it cannot be mistaken for a
  // real one, because signs are not read.
  t = read_unsigned_int64("  x", 2);
  EXPECT_EQ(t.value, -1);
  EXPECT_EQ(t.digits, 0);
  EXPECT_EQ(t.rest, "x");
  t = read_unsigned_int64("", 2);
  EXPECT_EQ(t.value, -1);
  // Eighteen digits always fit: the largest such number is below the int64_t maximum of
  // 9223372036854775807. Three of the 21 nines are left over.
  t = read_unsigned_int64("999999999999999999999", 18);
  EXPECT_EQ(t.value, 999999999999999999);
  EXPECT_EQ(t.rest, "999");

  Separator_token s = read_separator("  -x");
  EXPECT_EQ(s.sep, '-');
  EXPECT_EQ(s.rest, "x");
  // The temporary string lives until the end of the full expression, so sep is read in time; rest
  // should not be kept from such a call.
  for (char c : std::string("-./:")) EXPECT_EQ(read_separator(std::string(1, c)).sep, c);
  s = read_separator("   ");
  EXPECT_EQ(s.sep, -1);
  EXPECT_EQ(s.rest, "");
  // When no separator is found, the character that stopped the reader stays in the rest, but the
  // blanks before it are gone.
  s = read_separator("  a:");
  EXPECT_EQ(s.sep, -1);
  EXPECT_EQ(s.rest, "a:");
  EXPECT_EQ(read_separator(",").sep, -1);
}

// Pins the nine accepted styles to their orders, then checks that values around them are refused.
TEST(ParseSteps, StyleTable) {
  const struct {
    int64_t style;
    const char* order;
  } cases[] = {{101, "MDY"}, {110, "MDY"}, {102, "YMD"}, {111, "YMD"}, {120, "YMD"},
               {121, "YMD"}, {103, "DMY"}, {104, "DMY"}, {105, "DMY"}};
  for (const auto& c : cases) {
    auto [order, err] = DMY_from_style(c.style);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(order, c.order) << c.style;
  }
  // The list holds close neighbours of valid styles, a negated valid style and both ends of
  // int64_t. Zero is left out because it panics instead of returning an error. The element type is
  // spelled out because the values have mixed integer types, which could not be deduced.
  for (int64_t style : std::initializer_list<int64_t>{1, 100, 106, 108, 112, 122, 999, -101, INT64_MIN, INT64_MAX}) {
    auto [order, err] = DMY_from_style(style);
    EXPECT_EQ(err, Error_style_not_supported()) << style;
    // On failure the order comes back empty, so no usable order accompanies an error.
    EXPECT_TRUE(order.empty());
  }
}

// EXPECT_DEATH runs each statement in a child process and matches its error output, so a panic
// does not end the test run.
TEST(ParseStepsDeathTest, CallerBugsPanic) {
  EXPECT_DEATH(read_unsigned_int64("1", 19), "max_digit_count cannot be >= 18");
  // Style 0 means "no style", so callers must handle it before they ask for the table.
  EXPECT_DEATH(DMY_from_style(0), "impossible");
  // The date itself is valid, so it is the mode that ends the process; 0 and 4 are not one of the
  // three modes.
  EXPECT_DEATH(Parse("2024-01-31", "DMY", 0, 0), "impossible");
  EXPECT_DEATH(Parse("2024-01-31", "DMY", 0, 4), "impossible");
}

}  // namespace
}  // namespace mdat
