// The number formatter: placeholders and grouping, rounding of floats
// (ties to even, checked against Python) and of decimals (half away from
// zero), signs, literals, culture symbols and the three failures.
#include "format/number_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lang/lang.h"
#include "quad/quad.h"
#include "quarn/sprintf.h"

namespace {

using format::Numberfmt;

const lang::Langinfo& Culture(const char* key) {
  auto li = lang::Find_langinfo(key);
  if (!li) {
    ADD_FAILURE() << "no culture " << key;
    li = lang::Find_langinfo("en-us");
  }
  return *li;
}

// The text of one formatting, or "ERR:" and the error text.
template <class Fill>
std::string Format_with(std::string_view pattern, const lang::Langinfo& li, Fill&& fill) {
  Numberfmt nf;
  nf.Get_format_info(pattern);
  fill(nf);
  nf.Set_langinfo(li);
  std::string out = "<";
  platform::Perr err = nf.Append_formatted_number(out, pattern);
  if (err) {
    EXPECT_EQ(out, "<") << "text written before the error";
    return "ERR:" + err->text;
  }
  return out.substr(1);
}

std::string Int(int64_t v, std::string_view pattern, const char* culture = "en-us") {
  return Format_with(pattern, Culture(culture), [&](Numberfmt& nf) { nf.Fill_int64(v); });
}
std::string Flt(double v, std::string_view pattern, const char* culture = "en-us") {
  return Format_with(pattern, Culture(culture), [&](Numberfmt& nf) { nf.Fill_float64(v); });
}
quad::MyQuad Quad(const char* text) {
  quad::MyQuad q;
  auto [p, s, err] = quad::From_string_with_implied_p_s(q, text);
  EXPECT_FALSE(err) << text;
  return q;
}
std::string Num(const char* v, std::string_view pattern, const char* culture = "en-us") {
  const quad::MyQuad q = Quad(v);
  return Format_with(pattern, Culture(culture), [&](Numberfmt& nf) { nf.Fill_MyQuad(q); });
}

struct Int_case {
  int64_t value;
  const char* pattern;
  const char* want;
};

TEST(NumberFormat, IntegerPlaceholdersAndGrouping) {
  const Int_case cases[] = {
      {1234567, "#,##0", "1,234,567"},
      {1234567, "#,#", "1,234,567"},  // the ',' only switches grouping on
      {1234567, "#,", "1234567"},     // a trailing ',' asks for nothing
      {1234567, ",#", "1234567"},     // nor a leading one
      {1234567, "#,x#", "123456x7"},  // nor one not between placeholders
      {1234567, "0", "1234567"},
      {123, "#,##0", "123"},
      {1234, "#,##0", "1,234"},
      {5, "0,000", "0,005"},
      {5, "000", "005"},
      {5, "#", "5"},
      {12345, "##", "12345"},
      {0, "#", ""},
      {0, "0", "0"},
      {0, "#.##", "."},
      {5, "#.", "5."},
      {5, "#.00", "5.00"},
      {-5, "abc#", "abc-5"},  // the sign stands right before the first placeholder
      {-5, "000", "-005"},
      {-1234567, "#,##0", "-1,234,567"},
      {7, "0%", "7%"},        // no scaling
      {5, "0;(0)", "0;(5)"},  // no sections
      {5, "abc", "abc"},      // no placeholder: the number does not appear
      {5, "", ""},
      {5, "#x.x", "5xx"},  // a '.' that is no decimal point is dropped
      {5, "x.y", "xy"},
      {5, "x.#", "x5."},  // a '.' before a placeholder is the point
      {5, "\"#\"0", "#5"},
      {5, "\\#0", "#5"},
      {5, "'#,##0.00'", "#,##0.00"},
      {5, "0E+0", "0E+5"},  // no exponent form: two integral placeholders around a literal
      {5, "0 \\", "5 "},   // a final backslash is dropped
      {5, "'0", "0"},      // an unclosed quote runs to the end
      {5, "'a\\'b'0", "a'b5"},
      {std::numeric_limits<int64_t>::min(), "#,##0", "-9,223,372,036,854,775,808"},
      {std::numeric_limits<int64_t>::max(), "0", "9223372036854775807"},
      {1234567, "0,000,000,000", "0,001,234,567"},
      {1234567, "#,##0.##", "1,234,567."},
  };
  for (const Int_case& c : cases) EXPECT_EQ(Int(c.value, c.pattern), c.want) << c.pattern;
}

TEST(NumberFormat, FloatRoundsTiesToEven) {
  EXPECT_EQ(Flt(1.5, "0.00"), "1.50");
  EXPECT_EQ(Flt(1.5, "0.##"), "1.5");
  EXPECT_EQ(Flt(1.5, "0.#0"), "1.5");  // a '0' after a '#' prints no zero
  EXPECT_EQ(Flt(1.5, "0.0#"), "1.5");
  EXPECT_EQ(Flt(1.0, "0.0#"), "1.0");
  EXPECT_EQ(Flt(2.5, "0"), "2");
  EXPECT_EQ(Flt(3.5, "0"), "4");
  EXPECT_EQ(Flt(0.125, "0.00"), "0.12");  // an exact tie
  EXPECT_EQ(Flt(1.005, "0.00"), "1.00");  // just below 1.005
  EXPECT_EQ(Flt(-0.4, "0"), "-0");        // the sign stays on a rounded zero
  EXPECT_EQ(Flt(0.4, "#"), "");
  EXPECT_EQ(Flt(1234.5, "#,##0.00", "de-de"), "1.234,50");
  EXPECT_EQ(Flt(1e20, "#,##0"), "100,000,000,000,000,000,000");
  EXPECT_EQ(Flt(0.1, "0.00000000000000000000"), "0.10000000000000000555");
}

TEST(NumberFormat, FloatDigitsAgreeWithPython) {
  const double values[] = {0.5,       1.5,          2.5,     0.125,    0.375,  2.675,    1.005,
                           -1234.565, 1e-7,         123.456, 1e15,     9.995,  0.045,    1e22,
                           5e-324,    1.7976931348623157e308, 3.14159265358979, -0.0, 1e300};
  const int places[] = {0, 1, 2, 3, 17, 50};
  std::string script = "import sys\nfor line in sys.stdin:\n  x, n = line.split()\n  "
                       "print(format(float(x), '.' + n + 'f'))\n";
  std::string input;
  std::vector<std::pair<double, int>> order;
  for (double v : values) {
    for (int n : places) {
      input += quarn::Sprintf("%s %d\n", quarn::Sprintf("%.17g", v), n);
      order.emplace_back(v, n);
    }
  }
  const std::string in_path = ::testing::TempDir() + "format_floats.txt";
  const std::string py_path = ::testing::TempDir() + "format_floats.py";
  for (auto [path, text] : {std::pair{in_path, input}, std::pair{py_path, script}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  FILE* p = popen(("/usr/bin/python3 " + py_path + " < " + in_path).c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (size_t k = std::fread(buf, 1, sizeof buf, p)) out.append(buf, k);
  ASSERT_EQ(pclose(p), 0) << out;

  size_t pos = 0;
  for (auto [v, n] : order) {
    const size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string want = out.substr(pos, nl - pos);
    pos = nl + 1;
    // The pattern "0.000..." prints every digit, with no group separators;
    // Python keeps "-0" for a negative zero, as the formatter does.
    std::string pattern = n == 0 ? "0" : "0." + std::string(static_cast<size_t>(n), '0');
    EXPECT_EQ(Flt(v, pattern), want) << quarn::Sprintf("%.17g", v) << " places " << n;
  }
}

TEST(NumberFormat, DecimalRoundsHalfAwayFromZero) {
  EXPECT_EQ(Num("2.5", "0"), "3");
  EXPECT_EQ(Num("-2.5", "0"), "-3");
  EXPECT_EQ(Num("0.125", "0.00"), "0.13");
  EXPECT_EQ(Num("1.005", "0.00"), "1.01");
  EXPECT_EQ(Num("1234.5", "#,##0.00", "de-de"), "1.234,50");
  EXPECT_EQ(Num("12.3400", "0.####"), "12.34");  // trailing zeros are no digits
  EXPECT_EQ(Num("12.3400", "0.0000"), "12.3400");
  EXPECT_EQ(Num("0.0000", "#.#"), ".");
  EXPECT_EQ(Num("9999999999999999999999999999999999", "#,##0"),
            "9,999,999,999,999,999,999,999,999,999,999,999");
  EXPECT_EQ(Num("0.1234567890123456789012345678901234",
                "0.0000000000000000000000000000000000000000"),
            "0.1234567890123456789012345678901234000000");
  EXPECT_EQ(Num("-922337203685477.5808", "#,##0.00"), "-922,337,203,685,477.58");
}

TEST(NumberFormat, GroupingOfTheCulture) {
  EXPECT_EQ(Int(1234567, "#,##0", "hi-in"), "12,34,567");  // 3, then 2 repeating
  EXPECT_EQ(Int(123456789, "#,##0", "hi-in"), "12,34,56,789");
  EXPECT_EQ(Int(1234567, "#,##0", "fr-fr"), "1\u00A0234\u00A0567");  // UTF-8 separator
  EXPECT_EQ(Int(1234567, "#,##0", "de-de"), "1.234.567");
  EXPECT_EQ(Int(1234567, "#,##0", "ja-jp"), "1,234,567");
  EXPECT_EQ(Flt(1234.5, "#,##0.0", "fr-fr"), "1\u00A0234,5");

  lang::Langinfo li = Culture("en-us");
  li.Lng_number_grouping = {3, 0};  // one group, then none
  EXPECT_EQ(Format_with("#,##0", li, [](Numberfmt& nf) { nf.Fill_int64(123456789); }), "123456,789");
  li.Lng_number_grouping = {};
  EXPECT_EQ(Format_with("#,##0", li, [](Numberfmt& nf) { nf.Fill_int64(123456789); }), "123456789");
  li.Lng_number_grouping = {-1};  // read as the end of the grouping
  EXPECT_EQ(Format_with("#,##0", li, [](Numberfmt& nf) { nf.Fill_int64(123456789); }), "123456789");
}

TEST(NumberFormat, GroupsOnlyAmongTheLowestFortyDigits) {
  // 1e45 has 46 integral digits: separators stop above position 39.
  const std::string got = Flt(1e45, "#,##0");
  std::string digits;
  for (char c : got) {
    if (c != ',') digits += c;
  }
  char want_digits[64];
  std::snprintf(want_digits, sizeof want_digits, "%.0f", 1e45);
  EXPECT_EQ(digits, want_digits);
  // 45 digits: positions 44 to 40 carry no separator, 39 is the highest mark.
  ASSERT_EQ(digits.size(), 45u);
  EXPECT_EQ(got.substr(0, 7), digits.substr(0, 6) + ",");
  EXPECT_EQ(std::count(got.begin(), got.end(), ','), 13);  // at 3, 6, ..., 39
}

TEST(NumberFormat, Failures) {
  EXPECT_EQ(Flt(std::nan(""), "0"), "ERR:Number formatting: non-digit character found <NaN>");
  EXPECT_EQ(Flt(std::numeric_limits<double>::infinity(), "0"),
            "ERR:Number formatting: non-digit character found <+Inf>");
  EXPECT_EQ(Flt(-std::numeric_limits<double>::infinity(), "0"),
            "ERR:Number formatting: non-digit character found <Inf>");
  // A decimal without a plain text (never the value of a NUMERIC slot).
  for (const char* text : {"Infinity", "-Infinity", "NaN"}) {
    const quad::Ret_decQuad r = quad::mdq_parse(text);
    ASSERT_EQ(r.mdqerr, 0u) << text;
    const quad::MyQuad q{r.val};
    EXPECT_EQ(Format_with("0", Culture("en-us"), [&](Numberfmt& nf) { nf.Fill_MyQuad(q); }),
              std::string("ERR:Number formatting: non-digit character found <") +
                  (text[0] == 'N' ? "NaN" : "Infinity") + ">")
        << text;
  }

  // Step 4 with another pattern than step 1 leaves digits unwritten.
  Numberfmt nf;
  nf.Get_format_info("00");
  nf.Fill_int64(123);
  nf.Set_langinfo(Culture("en-us"));
  std::string out = "keep";
  platform::Perr err = nf.Append_formatted_number(out, "0x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "Number formatting: non-printed digits remain <123>");
  EXPECT_EQ(out, "keep");  // nothing half written
}

TEST(NumberFormat, ErrorOfTheFillStaysInTheRecord) {
  Numberfmt nf;
  nf.Get_format_info("#,##0");
  nf.Fill_float64(std::nan(""));
  nf.Set_langinfo(Culture("en-us"));
  EXPECT_EQ(nf.langinfo, nullptr);  // step 3 did nothing
  std::string out;
  platform::Perr err = nf.Append_formatted_number(out, "#,##0");
  ASSERT_TRUE(err);
  EXPECT_EQ(err, nf.err);
  EXPECT_EQ(out, "");
}

TEST(NumberFormat, PatternAnalysis) {
  struct Case {
    const char* pattern;
    int64_t integral;
    int64_t fractional;
    int64_t point;
    bool grouping;
  } cases[] = {
      {"#,##0.00", 4, 2, 5, true},
      {"0.#0", 1, 2, 1, false},
      {".##", 0, 2, 0, false},
      {"x.y", 0, 0, -1, false},
      {"#x.x", 1, 0, -1, false},
      {"#.", 1, 0, 1, false},
      {"0.0.0", 1, 2, 1, false},  // a second '.' is no point
      {"'0.0'#", 1, 0, -1, false},
      {"\\0.0", 0, 1, 2, false},
      {"#,", 1, 0, -1, false},
      {"#0,0.0,0", 3, 2, 4, true},
  };
  for (const Case& c : cases) {
    Numberfmt nf;
    nf.Get_format_info(c.pattern);
    EXPECT_EQ(nf.part_integral_digit_placeholder_count, c.integral) << c.pattern;
    EXPECT_EQ(nf.part_fractional_digit_placeholder_count, c.fractional) << c.pattern;
    EXPECT_EQ(nf.fractional_point_pos, c.point) << c.pattern;
    EXPECT_EQ(nf.grouping_flag, c.grouping) << c.pattern;
  }
  Numberfmt many;
  many.Get_format_info("0." + std::string(70, '0'));
  EXPECT_EQ(many.part_fractional_digit_placeholder_count, 50);  // capped
  // Placeholders beyond the cap print zeros, not digits that were never
  // computed.
  EXPECT_EQ(Flt(0.5, "0." + std::string(52, '0')), "0.5" + std::string(51, '0'));
}

TEST(NumberFormat, DiagnosticText) {
  Numberfmt nf;
  nf.Get_format_info("#,##0.00");
  nf.Fill_float64(-1234.5);
  EXPECT_EQ(nf.String(),
            "part_integral_digit_placeholder_count: 4, part_fractional_digit_placeholder_count: 2, "
            "sign true, part_integral [1234], part_fractional [5],");
}

TEST(NumberFormat, AppendsToTheCallersText) {
  Numberfmt nf;
  nf.Get_format_info("0.0");
  nf.Fill_int64(-3);
  nf.Set_langinfo(Culture("de-de"));
  std::string out = "x=";
  EXPECT_FALSE(nf.Append_formatted_number(out, "0.0"));
  EXPECT_EQ(out, "x=-3,0");
}

}  // namespace
