// The shared builders: zero padding with the sign inside the width, the
// width cap, INT64_MIN, and UTF-8 of separators.
#include "format/format_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct Int_case {
  int64_t value;
  int64_t width;
  const char* want;
};

TEST(AppendInt64, PadsAndNeverCuts) {
  const Int_case cases[] = {
      {5, 1, "5"},
      {5, 3, "005"},
      {-5, 3, "-05"},  // the sign counts in the width
      {-5, 1, "-5"},
      {-5, 0, "-5"},
      {0, 0, ""},  // nothing at all for 0 at width 0
      {0, 1, "0"},
      {0, 4, "0000"},
      {12345, 2, "12345"},  // wider than the width: printed in full
      {7, -3, "7"},
      {std::numeric_limits<int64_t>::min(), 0, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::min(), 20, "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), 25, "09223372036854775807"},  // width capped at 20
      {-1, 20, "-0000000000000000001"},
      {-1, 1000, "-0000000000000000001"},
  };
  for (const Int_case& c : cases) {
    std::string out = "x";
    format::append_int64(out, c.value, c.width);
    EXPECT_EQ(out, std::string("x") + c.want) << c.value << " width " << c.width;
  }
}

TEST(AppendRune, WritesUtf8AndReplacesNonScalars) {
  struct Case {
    char32_t cp;
    const char* want;
  } cases[] = {
      {U'/', "/"},
      {0x7F, "\x7F"},
      {0xA0, "\xC2\xA0"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const Case& c : cases) {
    std::string out = "ab";
    format::append_rune(out, c.cp);
    EXPECT_EQ(out, std::string("ab") + c.want) << static_cast<uint32_t>(c.cp);
  }
}

}  // namespace
