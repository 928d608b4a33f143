/*
 * Checks the CONVERT functions between text and DATE, TIME and DATETIME, and ISDATE, by calling
 * them directly on slots built by hand. A test fills slots for the value, the style and the
 * language, passes a result slot as the first argument, and reads the outcome back from that slot.
 * Show folds error, NULL and value into one string, so that a table row can state the expected
 * outcome as plain text. Result slots are often reused between calls, which also checks that a
 * call replaces the state left by the one before.
 */
#include "data/convert.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "lang/lang.h"
#include "mdat/mdat.h"
#include "data/tests/date_helpers.h"
#include "quarn/utf8.h"

namespace data {
namespace {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

using namespace data::date_fixtures;

std::unique_ptr<INT> Style(int64_t v) {
  auto s = std::make_unique<INT>(KIND_RO_LEAF);
  s->data_val = v;
  return s;
}

// The limit of 8000 is far above the length of the texts used here. The last argument is false for
// a variable-length text; with true a result slot is padded like a CHAR.
std::unique_ptr<VARCHAR> Text(std::string_view v) {
  auto s = std::make_unique<VARCHAR>(KIND_RO_LEAF, 8000, false);
  s->data_val = v;
  return s;
}

// Two calls build separate errors from the same arguments. The propagation tests therefore compare
// data_error itself, since the number printed by Show could not tell whose error came through.
Err Some_error() {
  return quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
}

std::unique_ptr<SYSLANGUAGE> Language(std::string_view name) {
  auto [s, err] = New_literal_SYSLANGUAGE_value(name);
  EXPECT_EQ(err, nullptr);
  // The name s is bound to a part of the returned pair, so the move is spelled out: a unique_ptr
  // cannot be copied.
  return std::move(s);
}

// en-us with another date-part order (SET DATEFORMAT).
std::unique_ptr<SYSLANGUAGE> Order(std::string_view dmy) {
  auto s = Language("en-us");
  s->Set_DMY(dmy);
  return s;
}

// A culture made for the test: time separator '.', its own AM and PM
// symbols and two-byte month abbreviations.
std::unique_ptr<SYSLANGUAGE> Odd_culture() {
  auto s = Language("en-us");
  // data_langinfo is a pointer that other language values may share, so the changes go into a
  // copy, which then replaces the pointer in this one value.
  auto li = std::make_shared<lang::Langinfo>(*s->data_langinfo);
  li->Lng_time_separator = U'.';
  li->Lng_AM_symbol = "vm";
  li->Lng_PM_symbol = "nm";
  // Entry 0 is January, the month of VALUE. The text has three characters but takes four bytes in
  // UTF-8.
  li->Lng_monthnames_genitive_abbr[0] = "jän";
  s->data_langinfo = li;
  return s;
}

// These overloads let Show print data_val whatever the slot type: the date types hold a
// MyDatetime, INT an integer and VARCHAR a string.
std::string Value_text(const mdat::MyDatetime& v) { return v.String(); }
std::string Value_text(int64_t v) { return std::to_string(v); }
std::string Value_text(const std::string& v) { return v; }

// The order of the tests matters: an error hides the NULL flag, and the value is read only when
// neither is set. A slot whose error has message id 1113 gives "E1113", so a refused call and a
// printed text can be compared in the same way.
template <class S>
std::string Show(const S& r) {
  if (r.data_error) return "E" + std::to_string(r.data_error->Message_id);
  if (r.data_NULL_flag) return "NULL";
  return Value_text(r.data_val);
}

// --- Date to text ------------------------------------------------------------

constexpr const char* VALUE = "2020-01-05 15:07:09.123456789";

// Every style a type has, with what it prints for VALUE under en-us.
const std::map<int64_t, std::string> DATE_STYLES = {
    {0, "Jan 5 2020"},    {100, "Jan 5 2020"},  {1, "01/05/20"},      {2, "20.01.05"},
    {3, "05/01/20"},      {4, "05.01.20"},      {5, "05-01-20"},      {6, "05 Jan 20"},
    {7, "Jan 05, 20"},    {9, "Jan 5 2020"},    {109, "Jan 5 2020"},  {10, "01-05-20"},
    {11, "20/01/05"},     {12, "200105"},       {13, "05 Jan 2020"},  {113, "05 Jan 2020"},
    {20, "2020-01-05"},   {120, "2020-01-05"},  {21, "2020-01-05"},   {121, "2020-01-05"},
    {101, "01/05/2020"},  {102, "2020.01.05"},  {103, "05/01/2020"},  {104, "05.01.2020"},
    {105, "05-01-2020"},  {106, "05 Jan 2020"}, {107, "Jan 05, 2020"}, {110, "01-05-2020"},
    {111, "2020/01/05"},  {112, "20200105"},    {126, "2020-01-05"},
};

// The styles differ from those of DATE: 8, 108, 14 and 114 are valid here and refused there, while
// date-only styles such as 1 or 112 are absent and so must be refused for a TIME.
const std::map<int64_t, std::string> TIME_STYLES = {
    {0, "3:07PM"},         {100, "3:07PM"},       {8, "15:07:09"},       {108, "15:07:09"},
    {9, "3:07:09.123PM"},  {109, "3:07:09.123PM"}, {13, "15:07:09.123"},  {113, "15:07:09.123"},
    {14, "15:07:09.123"},  {114, "15:07:09.123"}, {20, "15:07:09"},      {120, "15:07:09"},
    {21, "15:07:09.123"},  {121, "15:07:09.123"}, {126, "15:07:09.123"},
};

// Built in two steps: the styles that print a time are listed with their full text, then the
// date-only ones are copied from DATE_STYLES, so that their texts are kept in one place.
std::map<int64_t, std::string> Datetime_styles() {
  std::map<int64_t, std::string> m = {
      {0, "Jan 5 2020 3:07PM"},
      {100, "Jan 5 2020 3:07PM"},
      {8, "15:07:09"},
      {108, "15:07:09"},
      {9, "Jan 5 2020 3:07:09.123PM"},
      {109, "Jan 5 2020 3:07:09.123PM"},
      {13, "05 Jan 2020 15:07:09.123"},
      {113, "05 Jan 2020 15:07:09.123"},
      {14, "15:07:09.123"},
      {114, "15:07:09.123"},
      {20, "2020-01-05 15:07:09"},
      {120, "2020-01-05 15:07:09"},
      {21, "2020-01-05 15:07:09.123"},
      {121, "2020-01-05 15:07:09.123"},
      {126, "2020-01-05T15:07:09.123"},
  };
  // The date-only styles print as for DATE.
  for (int64_t s : {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 101, 102, 103, 104, 105, 106, 107, 110, 111, 112}) {
    // at() throws for a style that DATE_STYLES lacks, where operator[] on a non-const map would
    // quietly add an empty text.
    m[s] = DATE_STYLES.at(s);
  }
  return m;
}

// Runs every style from -1 to 130 (and a few far ones) through a handler:
// the listed ones must print their text, every other one must be refused
// with the type's message.
template <class D>
void Check_all_styles(void (*fn)(VARCHAR*, const D*, const INT*, const SYSLANGUAGE*),
                      const std::map<int64_t, std::string>& want, const char* unsupported) {
  // VALUE has both a date and a time, and Slot_at stores both whatever the slot type, so the part
  // that a TIME or a DATE must not carry is removed below.
  auto v = Slot_at<D>(VALUE);
  // A TIME holds its time of day on 1900-01-01, a DATE midnight.
  if constexpr (std::is_same_v<D, TIME>) {
    // Moves the time to the fixed day: 15:07:09 is second 54429 of its day, which is added to the
    // seconds of 1900-01-01. The nanoseconds stay, as the styles with a fraction need them.
    v->data_val = {mdat::TIME_1900_01_01.seconds + v->data_val.Second_of_day(), v->data_val.nanoseconds};
  }
  if constexpr (std::is_same_v<D, DATE>) v->data_val = {v->data_val.seconds - v->data_val.Second_of_day(), 0};
  auto lang = Language("en-us");
  // The far values are the two ends of the 32-bit range and 1000, which has no entry in the
  // tables.
  std::set<int64_t> styles = {-1, 1000, 2147483647, -2147483648LL};
  for (int64_t s = 0; s <= 130; s++) styles.insert(s);
  for (int64_t s : styles) {
    // A new slot for each style keeps one result from passing for the next. Its length of 100 is
    // well above the longest listed text, so a length error cannot get in the way of the style
    // check.
    VARCHAR r(KIND_TMP, 100, false);
    auto st = Style(s);
    fn(&r, v.get(), st.get(), lang.get());
    auto it = want.find(s);
    // A style that is not in the table is expected to give the type's refusal. For a DATE, style 8
    // has no entry and must show "E1102", while style 112 must show "20200105".
    EXPECT_EQ(Show(r), it == want.end() ? std::string(unsupported) : it->second) << "style " << s;
  }
}

// Each type reports an unsupported style under its own message number, so a call that ended in
// another type's code would fail here too.
TEST(ConvertToTextTest, EveryStyleOfEveryType) {
  Check_all_styles<DATE>(Sysfunc_convert_DATE_to_VARCHAR, DATE_STYLES, "E1102");
  Check_all_styles<TIME>(Sysfunc_convert_TIME_to_VARCHAR, TIME_STYLES, "E1105");
  Check_all_styles<DATETIME>(Sysfunc_convert_DATETIME_to_VARCHAR, Datetime_styles(), "E1112");
}

TEST(ConvertToTextTest, UnsupportedStyleMessages) {
  auto lang = Language("en-us");
  // This slot serves all the calls of the test, so each message must replace the one before it.
  VARCHAR r(KIND_TMP, 20, false);
  auto d = Slot_at<DATE>("2020-01-05");
  auto s8 = Style(8);
  Sysfunc_convert_DATE_to_VARCHAR(&r, d.get(), s8.get(), lang.get());
  EXPECT_EQ(r.data_error->Error_short(), "Conversion error. DATE CONVERT to VARCHAR with unsupported style argument 8.");
  auto t = Slot_at<TIME>("10:00");
  auto s1 = Style(1);
  Sysfunc_convert_TIME_to_VARCHAR(&r, t.get(), s1.get(), lang.get());
  EXPECT_EQ(r.data_error->Error_short(), "Conversion error. TIME CONVERT to VARCHAR with unsupported style argument 1.");
  auto dt = Slot_at<DATETIME>("2020-01-05");
  auto s15 = Style(15);
  Sysfunc_convert_DATETIME_to_VARCHAR(&r, dt.get(), s15.get(), lang.get());
  EXPECT_EQ(r.data_error->Error_short(),
            "Conversion error. DATETIME CONVERT to VARCHAR with unsupported style argument 15.");

  // NULL wins over an unsupported style.
  d->Set_NULL_state();
  // The slot still holds the DATETIME error from above. Show looks at the error first, so "NULL"
  // also proves that the old error was removed.
  Sysfunc_convert_DATE_to_VARCHAR(&r, d.get(), s8.get(), lang.get());
  EXPECT_EQ(Show(r), "NULL");
}

TEST(ConvertToTextTest, TwelveHourClock) {
  auto lang = Language("en-us");
  auto s100 = Style(100);
  struct Case {
    const char* value;
    const char* want;
  };
  // Hours 0 and 12 are both printed as 12 and differ only in AM and PM: 00:30 gives 12:30AM and
  // 12:00 gives 12:00PM. Above 12 the hour is reduced by 12, so 23:00 gives 11:00PM.
  for (const Case& c : {Case{"2020-01-05 00:30", "Jan 5 2020 12:30AM"}, Case{"2020-01-05 12:00", "Jan 5 2020 12:00PM"},
                        Case{"2020-01-05 11:59:59", "Jan 5 2020 11:59AM"}, Case{"2020-01-05 23:00", "Jan 5 2020 11:00PM"}}) {
    VARCHAR r(KIND_TMP, 30, false);
    auto v = Slot_at<DATETIME>(c.value);
    Sysfunc_convert_DATETIME_to_VARCHAR(&r, v.get(), s100.get(), lang.get());
    EXPECT_EQ(Show(r), c.want);
  }
}

TEST(ConvertToTextTest, LengthIsCheckedNeverCut) {
  auto lang = Language("en-us");
  auto v = Slot_at<DATETIME>(VALUE);
  auto s121 = Style(121);
  // The text of style 121 has 10 characters of date, a blank and 12 of time, 23 in all. It fits
  // exactly here, and one character less in the next slot must give an error, not a shortened
  // text.
  VARCHAR fits(KIND_TMP, 23, false);
  Sysfunc_convert_DATETIME_to_VARCHAR(&fits, v.get(), s121.get(), lang.get());
  EXPECT_EQ(Show(fits), "2020-01-05 15:07:09.123");

  VARCHAR too_short(KIND_TMP, 22, false);
  Sysfunc_convert_DATETIME_to_VARCHAR(&too_short, v.get(), s121.get(), lang.get());
  // An ASSERT, because the next check reads through data_error, which would be null if the
  // conversion had succeeded.
  ASSERT_EQ(Show(too_short), "E1113");
  // The message quotes the value with all nine digits of its fraction, although the format asks
  // for three. The doubled backslashes are C++ escapes for the single ones that stand before the
  // separators in the format string.
  EXPECT_EQ(too_short.data_error->Error_short(),
            "Conversion error. DATETIME CONVERT to VARCHAR function failed for DATETIME "
            "'2020-01-05 15:07:09.123456789' with 'yyyy\\-MM\\-dd HH\\:mm\\:ss\\.fff' format string, "
            "result too long.");

  VARCHAR date10(KIND_TMP, 10, false);
  auto d = Slot_at<DATE>("2020-01-05");
  Sysfunc_convert_DATE_to_VARCHAR(&date10, d.get(), s121.get(), lang.get());
  EXPECT_EQ(Show(date10), "2020-01-05");
  VARCHAR date9(KIND_TMP, 9, false);
  Sysfunc_convert_DATE_to_VARCHAR(&date9, d.get(), s121.get(), lang.get());
  ASSERT_EQ(Show(date9), "E1103");
  // A DATE is quoted with its midnight time, so the text in the message is longer than the ten
  // characters that did not fit.
  EXPECT_EQ(date9.data_error->Error_short(),
            "Conversion error. DATE CONVERT to VARCHAR function failed for DATE '2020-01-05 00:00:00' "
            "with 'yyyy\\-MM\\-dd' format string, result too long.");

  VARCHAR time12(KIND_TMP, 12, false), time11(KIND_TMP, 11, false);
  auto t = Slot_at<TIME>("15:07:09.5");
  Sysfunc_convert_TIME_to_VARCHAR(&time12, t.get(), s121.get(), lang.get());
  // The fraction .5 is filled up to three digits, which makes the text 12 characters long. The
  // slot of 11 is therefore one too short.
  EXPECT_EQ(Show(time12), "15:07:09.500");
  Sysfunc_convert_TIME_to_VARCHAR(&time11, t.get(), s121.get(), lang.get());
  ASSERT_EQ(Show(time11), "E1106");
  // The quoted value shows the fixed date that a TIME carries and the fraction without trailing
  // zeros, unlike the printed ".500".
  EXPECT_EQ(time11.data_error->Error_short(),
            "Conversion error. TIME CONVERT to VARCHAR function failed for TIME '1900-01-01 15:07:09.5' "
            "with 'HH\\:mm\\:ss\\.fff' format string, result too long.");
}

TEST(ConvertToTextTest, CharIsPaddedToItsLengthInCharacters) {
  auto en = Language("en-us");
  auto d = Slot_at<DATE>("2020-01-05");
  auto s112 = Style(112);
  // The eight digits of style 112 are followed by four blanks to reach 12.
  VARCHAR c12(KIND_TMP, 12, true);
  Sysfunc_convert_DATE_to_VARCHAR(&c12, d.get(), s112.get(), en.get());
  EXPECT_EQ(Show(c12), "20200105    ");

  // ru-ru abbreviates January as three two-byte letters: 11 characters in
  // 14 bytes.  A CHAR(13) still holds exactly 13 characters.
  auto ru = Language("ru-ru");
  auto s106 = Style(106);
  VARCHAR c13(KIND_TMP, 13, true);
  Sysfunc_convert_DATE_to_VARCHAR(&c13, d.get(), s106.get(), ru.get());
  EXPECT_EQ(Show(c13), "05 янв 2020  ");
  // Two blanks are added to the 11 characters, giving 13 characters in 16 bytes. Padding counted
  // in bytes would add none, as the text already has 14.
  EXPECT_EQ(quarn::Utf8_count(c13.data_val), 13u);
  // The length check counts characters as well: 11 characters in 14 bytes fit a length of 11, and
  // a length of 10 is refused.
  VARCHAR c11(KIND_TMP, 11, true);
  Sysfunc_convert_DATE_to_VARCHAR(&c11, d.get(), s106.get(), ru.get());
  EXPECT_EQ(Show(c11), "05 янв 2020");
  VARCHAR v10(KIND_TMP, 10, false);
  Sysfunc_convert_DATE_to_VARCHAR(&v10, d.get(), s106.get(), ru.get());
  EXPECT_EQ(Show(v10), "E1103");

  // Reusing a CHAR result: a shorter text after a longer one is padded
  // afresh, never left with the old bytes.
  VARCHAR c30(KIND_TMP, 30, true);
  auto s107 = Style(107);
  // Style 107 first leaves "Jan 05, 2020", 12 characters. The 8 of style 112 then need 22 blanks
  // to fill the length of 30.
  Sysfunc_convert_DATE_to_VARCHAR(&c30, d.get(), s107.get(), en.get());
  Sysfunc_convert_DATE_to_VARCHAR(&c30, d.get(), s112.get(), en.get());
  EXPECT_EQ(Show(c30), "20200105" + std::string(22, ' '));
}

// Year 5 shows the zero filling: two digits give "05", four give "0005". The day in style 0 is not
// filled, so it stays a single "5".
TEST(ConvertToTextTest, YearWidths) {
  auto lang = Language("en-us");
  auto d = Slot_at<DATE>("0005-01-05");
  VARCHAR r(KIND_TMP, 30, false);
  auto s1 = Style(1);
  Sysfunc_convert_DATE_to_VARCHAR(&r, d.get(), s1.get(), lang.get());
  EXPECT_EQ(Show(r), "01/05/05");
  auto s101 = Style(101);
  Sysfunc_convert_DATE_to_VARCHAR(&r, d.get(), s101.get(), lang.get());
  EXPECT_EQ(Show(r), "01/05/0005");
  auto s0 = Style(0);
  Sysfunc_convert_DATE_to_VARCHAR(&r, d.get(), s0.get(), lang.get());
  EXPECT_EQ(Show(r), "Jan 5 0005");
}

TEST(ConvertToTextTest, CultureSeparatorOnlyAfterTheHours) {
  auto odd = Odd_culture();
  auto v = Slot_at<DATETIME>(VALUE);
  struct Case {
    int64_t style;
    const char* want;
  };
  // In styles 13 and 114 the '.' of the culture replaces the colon after the hours, and the one
  // before the seconds stays. Styles 0 and 109 keep their colons but take the culture's PM symbol,
  // and 120 and 126 use nothing of the culture.
  const Case cases[] = {
      {13, "05 jän 2020 15.07:09.123"},
      {114, "15.07:09.123"},
      {0, "jän 5 2020 3:07nm"},
      {109, "jän 5 2020 3:07:09.123nm"},
      {120, "2020-01-05 15:07:09"},
      {126, "2020-01-05T15:07:09.123"},
  };
  for (const Case& c : cases) {
    VARCHAR r(KIND_TMP, 40, false);
    auto s = Style(c.style);
    Sysfunc_convert_DATETIME_to_VARCHAR(&r, v.get(), s.get(), odd.get());
    EXPECT_EQ(Show(r), c.want) << c.style;
  }
  // A culture without AM and PM symbols prints AM and PM.
  auto ru = Language("ru-ru");
  VARCHAR r(KIND_TMP, 40, false);
  auto s0 = Style(0);
  // The month still comes from the culture, so the default for the missing symbol applies to that
  // part of the text alone.
  Sysfunc_convert_DATETIME_to_VARCHAR(&r, v.get(), s0.get(), ru.get());
  EXPECT_EQ(Show(r), "янв 5 2020 3:07PM");
}

TEST(ConvertToTextTest, PropagationValueStyleLanguage) {
  auto lang = Language("en-us");
  auto v = Slot_at<DATE>("2020-01-05");
  auto s = Style(121);
  VARCHAR r(KIND_TMP, 30, false);
  // The value is sound, the style NULL and the language in error. The error must win although the
  // style comes earlier, so a NULL operand must not end the check of the others.
  s->Set_NULL_state();
  lang->data_error = Some_error();
  Sysfunc_convert_DATE_to_VARCHAR(&r, v.get(), s.get(), lang.get());
  EXPECT_EQ(r.data_error, lang->data_error);
  // Now two operands carry errors, and the one of the value, the first in order, must come
  // through.
  v->data_error = Some_error();
  Sysfunc_convert_DATE_to_VARCHAR(&r, v.get(), s.get(), lang.get());
  EXPECT_EQ(r.data_error, v->data_error);
  v->Set_value_state();
  lang->Set_value_state();
  // With both errors taken away the NULL style is what remains, and it makes the result NULL.
  Sysfunc_convert_DATE_to_VARCHAR(&r, v.get(), s.get(), lang.get());
  EXPECT_EQ(Show(r), "NULL");
}

// --- Text to date --------------------------------------------------------------

// Converts under a language order and style to all three types and shows
// the three outcomes joined by " | " (DATE, TIME, DATETIME).
std::string All_three(std::string_view text, std::string_view dmy, int64_t style) {
  // The same three input slots go to all three conversions, so a row shows how the target types
  // differ on one text. With "05/01/2020", order MDY and style 120 it returns "E1032 | E1034 |
  // E1038".
  auto t = Text(text);
  auto s = Style(style);
  auto lang = Order(dmy);
  DATE d(KIND_TMP);
  TIME tm(KIND_TMP);
  DATETIME dt(KIND_TMP);
  Sysfunc_convert_VARCHAR_to_DATE(&d, t.get(), s.get(), lang.get());
  Sysfunc_convert_VARCHAR_to_TIME(&tm, t.get(), s.get(), lang.get());
  Sysfunc_convert_VARCHAR_to_DATETIME(&dt, t.get(), s.get(), lang.get());
  return Show(d) + " | " + Show(tm) + " | " + Show(dt);
}

TEST(ConvertFromTextTest, Table) {
  struct Case {
    const char* text;
    const char* dmy;
    int64_t style;
    const char* want;  // DATE | TIME | DATETIME
  };
  // Style 0 leaves the order to the language, while 101 and 103 set it: "05/01/2020" under MDY is
  // 1 May with style 0 and 5 January with 103. In each group of three codes, E1031, E1034 and
  // E1037 mean a refused style, E1032 and E1038 a wrong order of parts, and E1033, E1036 and E1039
  // unreadable text. TIME refuses the nonzero styles listed here, even for an empty text. A
  // missing date becomes 1900-01-01 and a missing time midnight. Nine digits of fraction are read,
  // ten are not.
  const Case cases[] = {
      {"2020-01-05", "DMY", 0, "2020-01-05 00:00:00 | 1900-01-01 00:00:00 | 2020-01-05 00:00:00"},
      {"2020/1/5", "MDY", 0, "2020-01-05 00:00:00 | 1900-01-01 00:00:00 | 2020-01-05 00:00:00"},
      {" 2020 - 01 - 05 ", "YMD", 0, "2020-01-05 00:00:00 | 1900-01-01 00:00:00 | 2020-01-05 00:00:00"},
      {"05/01/2020", "DMY", 0, "2020-01-05 00:00:00 | 1900-01-01 00:00:00 | 2020-01-05 00:00:00"},
      {"05/01/2020", "MDY", 0, "2020-05-01 00:00:00 | 1900-01-01 00:00:00 | 2020-05-01 00:00:00"},
      {"05/01/2020", "YMD", 0, "E1033 | E1036 | E1039"},
      {"05/01/2020", "MDY", 103, "2020-01-05 00:00:00 | E1034 | 2020-01-05 00:00:00"},
      {"05/01/2020", "DMY", 101, "2020-05-01 00:00:00 | E1034 | 2020-05-01 00:00:00"},
      {"05/01/2020", "MDY", 120, "E1032 | E1034 | E1038"},
      {"05/01/2020", "MDY", 3, "E1031 | E1034 | E1037"},
      {"2020-01-05", "MDY", 103, "E1032 | E1034 | E1038"},
      {"2020-01-05", "DMY", 121, "2020-01-05 00:00:00 | E1034 | 2020-01-05 00:00:00"},
      {"20200105", "MDY", 3, "2020-01-05 00:00:00 | E1034 | 2020-01-05 00:00:00"},
      {"20200105", "YMD", 0, "2020-01-05 00:00:00 | 1900-01-01 00:00:00 | 2020-01-05 00:00:00"},
      {"20200105 10:30", "MDY", 0, "2020-01-05 00:00:00 | 1900-01-01 10:30:00 | 2020-01-05 10:30:00"},
      {"", "MDY", 0, "1900-01-01 00:00:00 | 1900-01-01 00:00:00 | 1900-01-01 00:00:00"},
      {"    ", "MDY", 0, "1900-01-01 00:00:00 | 1900-01-01 00:00:00 | 1900-01-01 00:00:00"},
      {"", "MDY", 8, "1900-01-01 00:00:00 | E1034 | 1900-01-01 00:00:00"},
      {"10:30", "MDY", 0, "1900-01-01 00:00:00 | 1900-01-01 10:30:00 | 1900-01-01 10:30:00"},
      {"10:30", "MDY", 108, "1900-01-01 00:00:00 | E1034 | 1900-01-01 10:30:00"},
      {"2020-01-05T10:30:00.5", "MDY", 0, "E1033 | E1036 | 2020-01-05 10:30:00.5"},
      {"2020/01/05T10:30", "MDY", 0, "E1033 | E1036 | E1039"},
      {"2020-01-05 10:30", "MDY", 0, "2020-01-05 00:00:00 | 1900-01-01 10:30:00 | 2020-01-05 10:30:00"},
      {"2020-01-05 25:00", "MDY", 0, "E1033 | E1036 | E1039"},
      {"05/01/20", "DMY", 0, "E1033 | E1036 | E1039"},
      {"2020-02-30", "MDY", 0, "E1033 | E1036 | E1039"},
      {"2020-1-5x", "MDY", 0, "E1033 | E1036 | E1039"},
      {"10:30:00.1234567891", "MDY", 0, "E1033 | E1036 | E1039"},
      {"10:30:00.123456789", "MDY", 0, "1900-01-01 00:00:00 | 1900-01-01 10:30:00.123456789 | 1900-01-01 10:30:00.123456789"},
      {"10:30 PM", "MDY", 0, "E1033 | E1036 | E1039"},
      {"2020-01-05 23:59:59.999", "MDY", 0, "2020-01-05 00:00:00 | 1900-01-01 23:59:59.999 | 2020-01-05 23:59:59.999"},
  };
  for (const Case& c : cases) {
    // Texts recur with other orders and styles, so a failure names all three inputs to identify
    // its row.
    EXPECT_EQ(All_three(c.text, c.dmy, c.style), c.want) << "'" << c.text << "' " << c.dmy << " " << c.style;
  }
}

TEST(ConvertFromTextTest, MessagesQuoteTheTextAsGiven) {
  auto lang = Order("MDY");
  DATE d(KIND_TMP);
  // The leading blank is there to show that the message quotes the text untrimmed. Leading blanks
  // alone do no harm, as the table above shows; it is month 13 that fails.
  auto bad = Text(" 2020-13-01");
  auto s0 = Style(0);
  Sysfunc_convert_VARCHAR_to_DATE(&d, bad.get(), s0.get(), lang.get());
  EXPECT_EQ(d.data_error->Error_short(), "Conversion error. VARCHAR CONVERT to DATE failed for ' 2020-13-01'.");

  auto order = Text("05/01/2020");
  auto s120 = Style(120);
  DATETIME dt(KIND_TMP);
  Sysfunc_convert_VARCHAR_to_DATETIME(&dt, order.get(), s120.get(), lang.get());
  EXPECT_EQ(dt.data_error->Error_short(),
            "Conversion error. VARCHAR CONVERT to DATETIME: wrong date parts order for '05/01/2020'.");
  // Here d still holds the error of the first call, which the new one must replace.
  Sysfunc_convert_VARCHAR_to_DATE(&d, order.get(), s120.get(), lang.get());
  EXPECT_EQ(d.data_error->Error_short(),
            "Conversion error. VARCHAR CONVERT to DATE: wrong date parts order for '05/01/2020'.");

  auto s3 = Style(3);
  // The same text is refused for another reason: style 3 is not accepted for it at all, so the
  // message names the style and not the text.
  Sysfunc_convert_VARCHAR_to_DATETIME(&dt, order.get(), s3.get(), lang.get());
  EXPECT_EQ(dt.data_error->Error_short(),
            "Conversion error. VARCHAR CONVERT to DATETIME with unsupported style argument 3.");
  TIME t(KIND_TMP);
  auto s108 = Style(108);
  auto time = Text("10:30");
  Sysfunc_convert_VARCHAR_to_TIME(&t, time.get(), s108.get(), lang.get());
  EXPECT_EQ(t.data_error->Error_short(), "Conversion error. VARCHAR CONVERT to TIME with unsupported style argument 108.");
  auto pm = Text("10:30 PM");
  Sysfunc_convert_VARCHAR_to_TIME(&t, pm.get(), s0.get(), lang.get());
  EXPECT_EQ(t.data_error->Error_short(), "Conversion error. VARCHAR CONVERT to TIME failed for '10:30 PM'.");
}

TEST(ConvertFromTextTest, PropagationTextStyleLanguage) {
  auto lang = Order("MDY");
  auto text = Text("2020-01-05");
  auto style = Style(3);  // would be refused
  DATE d(KIND_TMP);
  text->Set_NULL_state();
  // A NULL text ends the matter before the style is judged, so style 3 causes no error.
  Sysfunc_convert_VARCHAR_to_DATE(&d, text.get(), style.get(), lang.get());
  EXPECT_EQ(Show(d), "NULL");
  // An error in the style outranks the NULL text, although the text comes first. Once the text has
  // an error too, that one is taken.
  style->data_error = Some_error();
  Sysfunc_convert_VARCHAR_to_DATE(&d, text.get(), style.get(), lang.get());
  EXPECT_EQ(d.data_error, style->data_error);
  text->data_error = Some_error();
  Sysfunc_convert_VARCHAR_to_DATE(&d, text.get(), style.get(), lang.get());
  EXPECT_EQ(d.data_error, text->data_error);
}

// --- ISDATE ------------------------------------------------------------------

TEST(IsdateTest, Table) {
  struct Case {
    const char* text;  // nullptr: a NULL text
    const char* dmy;
    const char* want;
  };
  // An empty or blank text gives 0 here, although CONVERT with style 0 turns it into 1900-01-01. A
  // NULL text also gives 0 and not NULL. The order of the language counts: "05/01/2020" is a date
  // under DMY but not under YMD, and "13/01/2020" fails under MDY because 13 is no month.
  const Case cases[] = {
      {"2020-01-05", "MDY", "1"},
      {"10:30", "MDY", "1"},
      {"2020-01-05T10:30", "MDY", "1"},
      {"  2020-01-05 10:30:00.5  ", "MDY", "1"},
      {"2020-13-01", "MDY", "0"},
      {"05/01/2020", "DMY", "1"},
      {"05/01/2020", "YMD", "0"},
      {"13/01/2020", "MDY", "0"},
      {"10:30 PM", "MDY", "0"},
      {"", "MDY", "0"},
      {"   ", "MDY", "0"},
      {nullptr, "MDY", "0"},
  };
  for (const Case& c : cases) {
    auto lang = Order(c.dmy);
    // A string_view must not be made from a null pointer, so the NULL row starts as an empty text
    // and gets its state on the next line.
    auto text = Text(c.text ? c.text : "");
    if (!c.text) text->Set_NULL_state();
    INT r(KIND_TMP);
    r.Set_NULL_state();  // a leftover state of the last row must not stay
    Sysfunc_isdate_VARCHAR(&r, text.get(), lang.get());
    EXPECT_EQ(Show(r), c.want) << (c.text ? c.text : "NULL") << " " << c.dmy;
  }
}

TEST(IsdateTest, LanguageBeforeText) {
  auto lang = Order("MDY");
  auto text = Text("2020-01-05");
  INT r(KIND_TMP);
  text->data_error = Some_error();
  // An error in the text is passed on and not answered with 0, unlike text that cannot be read as
  // a date.
  Sysfunc_isdate_VARCHAR(&r, text.get(), lang.get());
  EXPECT_EQ(r.data_error, text->data_error);

  // The text keeps its error, yet a NULL language makes the result NULL. This differs from the
  // CONVERT tests above, where an error outranks a NULL.
  lang->Set_NULL_state();
  Sysfunc_isdate_VARCHAR(&r, text.get(), lang.get());
  EXPECT_EQ(Show(r), "NULL");

  lang->data_error = Some_error();
  Sysfunc_isdate_VARCHAR(&r, text.get(), lang.get());
  EXPECT_EQ(r.data_error, lang->data_error);
}

}  // namespace
}  // namespace data
