/*
 * Formats values with Sprintf and compares each whole result with a literal, one group of verbs or
 * rules per test. The cases cover text, integers, floats and quoting, widths that count characters
 * instead of bytes, and the marks left in the output when arguments and verbs do not match. Such a
 * mismatch is reported inside the returned string, so every check is a plain string comparison.
 */
#include "quarn/sprintf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/error.h"

namespace quarn {
namespace {

// With String(Colour_t) beside it, %s prints the name and %d still prints the number: RED gives
// "RED", GREEN gives "2".
enum Colour_t : uint32_t { RED = 1, GREEN = 2 };
std::string String(Colour_t c) { return c == RED ? "RED" : c == GREEN ? "GREEN" : ""; }

// Here the text comes from a member String(), where Colour_t has a free function.
struct Qname {
  std::string String() const { return "db.sch.tbl"; }
};

TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  };
  // All results are built while this array is initialised, before the first comparison runs.
  // Precision on %s counts characters: "%.2s" keeps h and the two-byte é, three bytes in all.
  // 2.005 prints as 2.00 because the nearest double lies just below it.
  const Case cases[] = {
      {Sprintf("plain text"), "plain text"},
      {Sprintf("%s|%s|%s", "a", std::string("bc"), std::string_view("d")), "a|bc|d"},
      {Sprintf("%d %d %d", -5, uint64_t{18446744073709551615u}, int64_t{INT64_MIN}),
       "-5 18446744073709551615 -9223372036854775808"},
      {Sprintf("%d", int8_t{-128}), "-128"},
      {Sprintf("%c%c%c", 65, 0xe9, 0x1F600), "A\xc3\xa9\xf0\x9f\x98\x80"},
      {Sprintf("%x %X %x", 255, 255, std::string("\x01\xab", 2)), "ff FF 01ab"},
      {Sprintf("%#x", 255), "0xff"},
      {Sprintf("%b", 5), "101"},
      {Sprintf("%t %t", true, false), "true false"},
      {Sprintf("%v %v %v %v", 12, "x", 2.5, true), "12 x 2.5 true"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%e", 1234.5678), "1.234568e+03"},
      {Sprintf("%f %.2f", 3.14159, 2.005), "3.141590 2.00"},
      {Sprintf("%.3g", 1234.5678), "1.23e+03"},
      {Sprintf("%s %d", RED, GREEN), "RED 2"},
      {Sprintf("%s", Qname{}), "db.sch.tbl"},
      {Sprintf("%05d|%-5d|%5d|%+d", 42, 42, 42, 42), "00042|42   |   42|+42"},
      {Sprintf("%.2s", "h\xc3\xa9llo"), "h\xc3\xa9"},
      {Sprintf("%.3d", 7), "007"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, WidthCountsCharactersNotBytes) {
  EXPECT_EQ(Sprintf("[%-6s]", "h\xc3\xa9llo"), "[h\xc3\xa9llo ]");
  // Two characters of three bytes each fill two places of six, so four blanks go in front.
  EXPECT_EQ(Sprintf("[%6s]", "\xe6\x97\xa5\xe6\x9c\xac"), "[    \xe6\x97\xa5\xe6\x9c\xac]");
  // 52 places plus the two brackets make 54 bytes.
  EXPECT_EQ(Sprintf("[%-52s]", "x").size(), 54u);
  // An invalid byte counts as one character.
  EXPECT_EQ(Sprintf("[%-3s]", "\xff"), "[\xff  ]");
  // The star takes its width from the argument before the value.
  EXPECT_EQ(Sprintf("[%*d]", 4, 7), "[   7]");
  EXPECT_EQ(Sprintf("[%-*d]", 4, 7), "[7   ]");
}

TEST(Sprintf, Quote) {
  EXPECT_EQ(Sprintf("%q", "a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Sprintf("%q", "\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\"");
  EXPECT_EQ(Sprintf("%q", std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // The literal is split because "\xffa" would be read as one longer hex escape.
  EXPECT_EQ(Sprintf("%q", "\xff" "a"), "\"\\xffa\"");
  EXPECT_EQ(Sprintf("%q", "h\xc3\xa9"), "\"h\xc3\xa9\"");                 // printable: kept
  EXPECT_EQ(Sprintf("%q", "\xc2\xa0"), "\"\\u00a0\"");                    // no-break space
  EXPECT_EQ(Sprintf("%q", "\xf3\xa0\x80\x81"), "\"\\U000e0001\"");        // tag character
  EXPECT_EQ(Sprintf("%q", 'x'), "'x'");
}

TEST(Sprintf, ShortestFloat) {
  struct Case {
    double v;
    const char* want;
  };
  // The exponent form starts below 0.0001 and at 1e6: 100000 and 123456.7 stay plain, 1e6 and
  // 1e-05 do not.
  const Case cases[] = {
      {1234567.0, "1.234567e+06"}, {1e-05, "1e-05"},     {255.9, "255.9"},
      {0.0001, "0.0001"},          {100000.0, "100000"}, {1e6, "1e+06"},
      {0.1, "0.1"},                {-2.5, "-2.5"},       {0.0, "0"},
      {1e21, "1e+21"},             {123456.7, "123456.7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf("%g", c.v), c.want) << c.want;
    EXPECT_EQ(Format_float_shortest(c.v), c.want);
  }
  EXPECT_EQ(Sprintf("%g", 1.5f), "1.5");
}

TEST(Sprintf, MissingAndSurplusArgumentsAreMarked) {
  EXPECT_EQ(Sprintf("a %s b %d c"), "a %!s(MISSING) b %!d(MISSING) c");
  // Surplus arguments are listed once at the end, each with its type.
  EXPECT_EQ(Sprintf("a %s", "x", 5, "y"), "a x%!(EXTRA int=5, string=y)");
  EXPECT_EQ(Sprintf("%d", "text"), "%!d(string=text)");
  EXPECT_EQ(Sprintf("%z", 3), "%!z(int=3)");
  EXPECT_EQ(Sprintf("end %"), "end %!(NOVERB)");
  EXPECT_EQ(Sprintf("%s", Err()), "<nil>");
}

TEST(Sprintf, ErrorArgumentPrintsFullText) {
  Err inner = New_Error(ERROR_GENERAL, ERROR_FOR_TESTING, ERROR_BATCH_ABORT);
  std::string s = Sprintf("BACKUP error: %s", inner);
  EXPECT_EQ(s, "BACKUP error: " + inner->Error_full());
  EXPECT_NE(s.find("[ERROR_GENERAL/ERROR_FOR_TESTING/ERROR_BATCH_ABORT] [Error for testing.]"),
            std::string::npos);
}

TEST(Sprintf, DataIsNeverAFormat) {
  EXPECT_EQ(Sprintf("%s", "100% %d %s"), "100% %d %s");
}

}  // namespace
}  // namespace quarn
