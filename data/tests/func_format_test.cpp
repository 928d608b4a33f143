// FORMAT of numbers, dates and times, and the session-language functions:
// the cases their built-ins promise, through the real culture table.
#include <gtest/gtest.h>

#include <string>

#include "data/cast_text.h"
#include "data/func_format.h"
#include "data/func_language.h"
#include "quarn/utf8.h"

namespace {

using namespace data;

// The caller owns the language. The names go through the culture table, which takes forms such as
// us_english, deutsch and de-DE.
std::unique_ptr<SYSLANGUAGE> Lang(const char* name) {
  auto [l, err] = New_VARIABLE_SYSLANGUAGE_value(name);
  EXPECT_EQ(err, nullptr) << name;
  return std::move(l);
}
// The text is stored directly, so p is only the declared length and isn't checked against t here.
// Tests with very long patterns have to pass a larger p themselves.
VARCHAR Text(std::string t, uint16_t p = 100) {
  VARCHAR v(quarn::KIND_TMP, p, false);
  v.Set_value_state();
  v.data_val = std::move(t);
  return v;
}
// The number is cast from its text and never passes through a double, so 1.005 stays exactly
// 1.005. The rounding cases depend on that.
NUMERIC Num(const char* t, uint16_t p, uint16_t s) {
  NUMERIC n(quarn::KIND_TMP, p, s);
  VARCHAR src = Text(t);
  Cast_VARCHAR_to_NUMERIC(&n, &src);
  EXPECT_TRUE(n.Has_value()) << t;
  return n;
}
// Gives an error as "error" and its id, then NULL, then the bare text, so expectations can be
// written as plain strings.
std::string Shown(const VARCHAR& r) {
  if (r.data_error) return "error " + std::to_string(r.data_error->Message_id);
  if (r.data_NULL_flag) return "NULL";
  return r.data_val;
}

struct Number_case {
  const char* value;  // NUMERIC text, or a float when `is_float`
  bool is_float;
  const char* pattern;
  const char* culture;
  const char* expected;
};

class Format_numbers : public ::testing::TestWithParam<Number_case> {};

// The row's value chooses the function: is_float sends it to FLOAT, a text without a point goes to
// INT, and the rest goes to NUMERIC. A whole number can thus reach FORMAT as a float only by
// setting is_float.
TEST_P(Format_numbers, give) {
  const Number_case& c = GetParam();
  auto lang = Lang(c.culture);
  VARCHAR pattern = Text(c.pattern);
  VARCHAR r(quarn::KIND_TMP, uint16_t{8000}, false);
  if (c.is_float) {
    FLOAT f(quarn::KIND_TMP);
    f.Set_value_state();
    f.data_val = std::stod(c.value);
    Sysfunc_format_FLOAT(&r, &f, &pattern, lang.get());
  } else if (std::string(c.value).find('.') == std::string::npos) {
    INT i(quarn::KIND_TMP);
    i.Set_value_state();
    i.data_val = std::stoll(c.value);
    Sysfunc_format_INT(&r, &i, &pattern, lang.get());
  } else {
    // Scale 4 holds the decimals of these rows without rounding, so the rounding seen in the
    // result is the pattern's alone.
    NUMERIC n = Num(c.value, 20, 4);
    Sysfunc_format_NUMERIC(&r, &n, &pattern, lang.get());
  }
  EXPECT_EQ(Shown(r), c.expected) << c.value << " '" << c.pattern << "' " << c.culture;
}

// NUMERIC rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. FLOAT rounds an exact half
// to the even digit, so 2.5 gives 2 and 3.5 gives 4, while 1.005 gives 1.00 because its double
// lies just below. Digits beyond the placeholders are kept: 12345 with ## is 12345. A percent sign
// is plain text and doesn't multiply. The minus goes before the first digit, not before leading
// text, as in abc-5. Hindi grouping takes three digits, then twos.
INSTANTIATE_TEST_SUITE_P(
    Cases, Format_numbers,
    ::testing::Values(Number_case{"1234567", false, "#,##0", "us_english", "1,234,567"},
                      Number_case{"1234.5", false, "#,##0.00", "de-DE", "1.234,50"},
                      Number_case{"0.125", false, "0.00", "us_english", "0.13"},
                      Number_case{"0.125", true, "0.00", "us_english", "0.12"},
                      Number_case{"2.5", false, "0", "us_english", "3"},
                      Number_case{"2.5", true, "0", "us_english", "2"},
                      Number_case{"1.005", false, "0.00", "us_english", "1.01"},
                      Number_case{"1.005", true, "0.00", "us_english", "1.00"},
                      Number_case{"42", false, "000", "us_english", "042"},
                      // The number patterns' own cases.
                      Number_case{"1234567", false, "#,#", "us_english", "1,234,567"},
                      Number_case{"1234567", false, "#,", "us_english", "1234567"},
                      Number_case{"5", false, "0,000", "us_english", "0,005"},
                      Number_case{"5", false, "#", "us_english", "5"},
                      Number_case{"12345", false, "##", "us_english", "12345"},
                      Number_case{"0", false, "#", "us_english", ""},
                      Number_case{"0", false, "0", "us_english", "0"},
                      Number_case{"0", false, "#.##", "us_english", "."},
                      Number_case{"5", false, "#.", "us_english", "5."},
                      Number_case{"1.5", true, "0.00", "us_english", "1.50"},
                      Number_case{"1.5", true, "0.##", "us_english", "1.5"},
                      Number_case{"1.5", true, "0.#0", "us_english", "1.5"},
                      Number_case{"3.5", true, "0", "us_english", "4"},
                      Number_case{"-2.5", false, "0", "us_english", "-3"},
                      Number_case{"-0.4", true, "0", "us_english", "-0"},
                      Number_case{"-5", false, "abc#", "us_english", "abc-5"},
                      Number_case{"7", false, "0%", "us_english", "7%"},
                      Number_case{"5", false, "0;(0)", "us_english", "0;(5)"},
                      Number_case{"5", false, "abc", "us_english", "abc"},
                      Number_case{"5", false, "#x.x", "us_english", "5xx"},
                      Number_case{"5", false, "x.y", "us_english", "xy"},
                      Number_case{"5", false, "\"#\"0", "us_english", "#5"},
                      Number_case{"5", false, "\\#0", "us_english", "#5"},
                      Number_case{"1234567", false, "#,##0", "hi-IN", "12,34,567"}));

TEST(Format, nulls_errors_and_length) {
  auto lang = Lang("us_english");
  VARCHAR pattern = Text("0");
  INT v(quarn::KIND_TMP);
  v.Set_NULL_state();
  VARCHAR r(quarn::KIND_TMP, uint16_t{10}, false);
  Sysfunc_format_INT(&r, &v, &pattern, lang.get());
  EXPECT_EQ(Shown(r), "NULL");
  v.Set_value_state();
  v.data_val = 5;
  VARCHAR null_pattern = Text("");
  null_pattern.Set_NULL_state();
  // The value is now valid, so the NULL can only come from the pattern.
  Sysfunc_format_INT(&r, &v, &null_pattern, lang.get());
  EXPECT_EQ(Shown(r), "NULL");
  // A text of 8000 characters fits even with more bytes; 8001 does not.
  std::string long_pattern;
  // Each step adds a quoted é: four bytes in the pattern, but one character of two bytes in the
  // result. With the final digit the result has 7999 + 1 = 8000 characters in 15999 bytes, which
  // shows that the limit counts characters.
  for (int i = 0; i < 7999; i++) long_pattern += "\"\xc3\xa9\"";
  VARCHAR big(quarn::KIND_TMP, uint16_t{8000}, false);
  VARCHAR p8000 = Text(long_pattern + "0", 60000);
  Sysfunc_format_INT(&big, &v, &p8000, lang.get());
  ASSERT_FALSE(big.data_error) << Shown(big).substr(0, 40);
  EXPECT_EQ(quarn::Utf8_count(big.data_val), 8000u);
  // One more digit placeholder turns the 5 into 05, which makes 8001 characters.
  VARCHAR p8001 = Text(long_pattern + "00", 60000);
  Sysfunc_format_INT(&big, &v, &p8001, lang.get());
  EXPECT_EQ(Shown(big), "error 1059");
  BIGINT b(quarn::KIND_TMP);
  b.Set_value_state();
  b.data_val = 5;
  // BIGINT reports the same overflow under its own message id.
  Sysfunc_format_BIGINT(&big, &b, &p8001, lang.get());
  EXPECT_EQ(Shown(big), "error 1068");
}

TEST(Format, dates_follow_the_culture) {
  DATE d(quarn::KIND_TMP);
  d.Set_value_state();
  d.data_val = mdat::MyDatetime{mdat::Days_from_civil(2023, 3, 5) * mdat::SECONDS_PER_DAY, 0};
  TIME t(quarn::KIND_TMP);
  t.Set_value_state();
  // A TIME is a moment on 1900-01-01. 13 * 3600 + 62 seconds is 13:01:02, which has three
  // different parts, so a swapped pair would show.
  t.data_val = mdat::MyDatetime{mdat::Days_from_civil(1900, 1, 1) * mdat::SECONDS_PER_DAY + 13 * 3600 + 62, 0};
  VARCHAR r(quarn::KIND_TMP, uint16_t{100}, false);
  auto us = Lang("us_english");
  auto de = Lang("deutsch");
  // The single letter d stands for the culture's short date, so its result changes with the
  // language; the longer patterns spell out their own layout.
  VARCHAR d_short = Text("d"), hms = Text("HH:mm:ss"), yyyy = Text("yyyy"), month = Text("MMMM");
  Sysfunc_format_DATETIME(&r, &d, &d_short, us.get());
  EXPECT_EQ(Shown(r), "3/5/2023");
  Sysfunc_format_DATETIME(&r, &d, &d_short, de.get());
  EXPECT_EQ(Shown(r), "05.03.2023");
  Sysfunc_format_DATETIME(&r, &d, &month, de.get());
  EXPECT_EQ(Shown(r), "M\xc3\xa4rz");
  Sysfunc_format_DATETIME(&r, &t, &hms, us.get());
  EXPECT_EQ(Shown(r), "13:01:02");
  // The date part that a TIME carries is visible to the pattern, so the year comes out as 1900.
  Sysfunc_format_DATETIME(&r, &t, &yyyy, us.get());
  EXPECT_EQ(Shown(r), "1900");
  // 13:01:02 needs eight characters and the slot has three: the result is an error, not a
  // shortened text.
  VARCHAR tiny(quarn::KIND_TMP, uint16_t{3}, false);
  Sysfunc_format_DATETIME(&tiny, &t, &hms, us.get());
  EXPECT_EQ(Shown(tiny), "error 1114");
}

TEST(Language, datefirst_dateformat_and_their_refusals) {
  auto us = Lang("us_english");
  INT first(quarn::KIND_TMP);
  Sysfunc_atatdatefirst_SYSLANGUAGE(&first, us.get());
  EXPECT_EQ(first.data_val, 7);
  SYSLANGUAGE changed(quarn::KIND_TMP);
  // Each number is set and then read back through the other function, so the two must agree on the
  // numbering; 1 and 7 are the ends of the valid range.
  for (auto [n, expected] : {std::pair{1, 1}, std::pair{7, 7}, std::pair{3, 3}}) {
    INT v(quarn::KIND_TMP);
    v.Set_value_state();
    v.data_val = n;
    Sysfunc_firstdayofweek_SYSLANGUAGE(&changed, us.get(), &v);
    ASSERT_TRUE(changed.Has_value());
    Sysfunc_atatdatefirst_SYSLANGUAGE(&first, &changed);
    EXPECT_EQ(first.data_val, expected);
  }
  // The nearest values outside 1 to 7 on either side.
  for (int bad : {0, 8}) {
    INT v(quarn::KIND_TMP);
    v.Set_value_state();
    v.data_val = bad;
    Sysfunc_firstdayofweek_SYSLANGUAGE(&changed, us.get(), &v);
    ASSERT_TRUE(changed.data_error);
    EXPECT_EQ(changed.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_BAD_VALUE);
  }
  INT null_n(quarn::KIND_TMP);
  null_n.Set_NULL_state();
  // A NULL day isn't passed on as NULL: it is an error, with an id different from that of a bad
  // number.
  Sysfunc_firstdayofweek_SYSLANGUAGE(&changed, us.get(), &null_n);
  EXPECT_EQ(changed.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_FIRSTDAYOFWEEK_FAILURE);

  VARCHAR fmt(quarn::KIND_TMP, uint16_t{3}, false);
  // Case doesn't matter on input, and the format is always read back in capitals.
  for (const char* ok : {"ymd", "YMD", "dMy"}) {
    VARCHAR t = Text(ok);
    Sysfunc_dmy_SYSLANGUAGE(&changed, us.get(), &t);
    ASSERT_TRUE(changed.Has_value()) << ok;
    Sysfunc_atatdateformat_SYSLANGUAGE(&fmt, &changed);
    std::string up = ok;
    // The cast is needed because toupper is undefined for a negative char.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(fmt.data_val, up);
  }
  // The order must be exactly three letters: a trailing blank isn't trimmed, two letters are too
  // few, and the é takes two bytes. Both xyz and XYZ are here because the message must repeat the
  // text without changing its case.
  for (const char* bad : {"xyz", "XYZ", "dmy ", "dm", "\xc3\xa9my"}) {
    VARCHAR t = Text(bad);
    Sysfunc_dmy_SYSLANGUAGE(&changed, us.get(), &t);
    ASSERT_TRUE(changed.data_error) << bad;
    EXPECT_EQ(changed.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_BAD_VALUE);
    EXPECT_NE(changed.data_error->Error_short().find(bad), std::string::npos) << "the text as given";
  }
  VARCHAR null_t = Text("");
  null_t.Set_NULL_state();
  Sysfunc_dmy_SYSLANGUAGE(&changed, us.get(), &null_t);
  EXPECT_EQ(changed.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_DMY_FAILURE);

  VARCHAR name(quarn::KIND_TMP, uint16_t{12}, false);
  Sysfunc_atatlanguage_SYSLANGUAGE(&name, us.get());
  EXPECT_EQ(Shown(name), "en-US");
  // en-US doesn't fit in two characters, and the name isn't cut to fit.
  VARCHAR short_name(quarn::KIND_TMP, uint16_t{2}, false);
  Sysfunc_atatlanguage_SYSLANGUAGE(&short_name, us.get());
  EXPECT_EQ(Shown(short_name), "error 1005");
  SYSLANGUAGE none(quarn::KIND_TMP);
  none.Set_NULL_state();
  // Asking a NULL language for its first day is an error, unlike DATEPART, where a NULL language
  // makes the result NULL.
  Sysfunc_atatdatefirst_SYSLANGUAGE(&first, &none);
  EXPECT_EQ(first.data_error->Message_id, quarn::ERROR_SQLDATA_SYSLANGUAGE_CANNOT_BE_NULL);
}

}  // namespace
