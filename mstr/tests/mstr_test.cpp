// Text routines: code-point cuts and searches over mixed ASCII, multi-byte
// and invalid UTF-8, collator-driven comparisons, NFC joints, precision.
#include "mstr/mstr.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>

#include "quarn/utf8.h"

namespace mstr {
namespace {

using quarn::Collator_ref;

Collator_ref Coll(std::string_view name) {
  auto [c, err] = quarn::Get_collator(name);
  if (err) ADD_FAILURE() << err->Error_short();
  return c;
}

class Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cs_ = Coll("en_cs_as");
    ci_ = Coll("en_ci_as");
    ai_ = Coll("en_ci_ai");
  }
  static Collator_ref cs_, ci_, ai_;
};
Collator_ref Text::cs_, Text::ci_, Text::ai_;

// "é" as one code point, and as 'e' + combining acute.
const std::string E_ACUTE = "\xC3\xA9";
const std::string E_COMBINING = "e\xCC\x81";

TEST_F(Text, CompareDropsTrailingBlanksOnly) {
  struct Case {
    std::string_view a, b;
    int want;
  };
  const Case cases[] = {
      {"a ", "a", 0},   {"", "   ", 0},  {"a\t", "a", 1}, {" a", "a", -1},
      {"a  ", "b", -1}, {"b", "a   ", 1}, {"a\xff  ", "a\xff", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b, *cs_), c.want) << "[" << c.a << "] vs [" << c.b << "]";
  }
  EXPECT_EQ(Compare("ABC  ", "abc", *ci_), 0);
  EXPECT_NE(Compare("ABC  ", "abc", *cs_), 0);
}

TEST_F(Text, LeftAndRightCountCharacters) {
  struct Case {
    std::string text;
    int64_t n;
    std::string left, right;
  };
  const std::string hello = "h" + E_ACUTE + "llo";
  const Case cases[] = {
      {hello, 2, "h" + E_ACUTE, "lo"},
      {hello, 4, "h" + E_ACUTE + "ll", E_ACUTE + "llo"},
      {hello, 5, hello, hello},
      {hello, 6, hello, hello},
      {hello, 10, hello, hello},
      {hello, 0, "", ""},
      {hello, -1, "", ""},
      {"", 3, "", ""},
      // An invalid byte is one character.
      {"a\xFF" "b", 2, "a\xFF", "\xFF" "b"},
      // A byte after a complete sequence is a character of its own.
      {"\xC3\xA9\xA9", 1, "\xC3\xA9", "\xA9"},
      // A truncated sequence at the end: each byte counts.
      {"ab\xE2\x82", 3, "ab\xE2", "b\xE2\x82"},
      {"ab\xE2\x82", 1, "a", "\x82"},
      // Four-byte characters.
      {"x\xF0\x9F\x98\x80y", 2, "x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80y"},
      // Overlong and surrogate forms are invalid bytes, one character each.
      {"\xC0\xAF" "z", 2, "\xC0\xAF", "\xAF" "z"},
      {"\xED\xA0\x80", 1, "\xED", "\x80"},
  };
  std::string dest = "old content that must go";
  for (const auto& c : cases) {
    Left(dest, c.text, c.n);
    EXPECT_EQ(dest, c.left) << "LEFT n=" << c.n;
    Right(dest, c.text, c.n);
    EXPECT_EQ(dest, c.right) << "RIGHT n=" << c.n;
  }
}

// Whatever the bytes, LEFT and RIGHT split a text into the same characters
// as the forward decoder: RIGHT(t, k) after LEFT(t, count - k) is t, and
// each part has the characters asked for.
TEST_F(Text, LeftAndRightAgreeWithTheDecoderOnAnyBytes) {
  const std::string pieces[] = {"a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF",
                                "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF"};
  std::mt19937 rng(12345);
  std::string left, right;
  for (int round = 0; round < 2000; round++) {
    std::string t;
    int parts = static_cast<int>(rng() % 8);
    for (int i = 0; i < parts; i++) t += pieces[rng() % std::size(pieces)];
    const int64_t count = static_cast<int64_t>(quarn::Utf8_count(t));
    for (int64_t k = 0; k <= count; k++) {
      Left(left, t, count - k);
      Right(right, t, k);
      ASSERT_EQ(left + right, t) << "k=" << k;
      ASSERT_EQ(static_cast<int64_t>(quarn::Utf8_count(right)), k);
      ASSERT_EQ(static_cast<int64_t>(quarn::Utf8_count(left)), count - k);
    }
  }
}

TEST_F(Text, Substring) {
  struct Case {
    std::string_view text;
    int64_t start, length;
    std::string_view want;
  };
  const Case cases[] = {
      {"abcdef", 0, 3, "ab"},     {"abcdef", -2, 3, ""},    {"abcdef", 5, 10, "ef"},
      {"abcdef", 7, 1, ""},       {"abcdef", 1, 0, ""},     {"abcdef", 2, 3, "bcd"},
      {"abcdef", 1, -1, ""},      {"abcdef", 6, 1, "f"},    {"", 1, 5, ""},
      {"h\xC3\xA9llo", 2, 2, "\xC3\xA9l"},                  {"a\xFF\xFE" "b", 2, 2, "\xFF\xFE"},
      {"abc", INT64_MIN, INT64_MAX, ""},                    {"abc", 2, INT64_MAX, "bc"},
      {"abc", INT64_MAX, 1, ""},
  };
  std::string dest = "previous";
  for (const auto& c : cases) {
    Substring(dest, c.text, c.start, c.length);
    EXPECT_EQ(dest, c.want) << c.text << " start=" << c.start << " length=" << c.length;
  }
}

TEST_F(Text, Stuff) {
  struct Case {
    std::string text;
    int64_t start, length;
    std::string repl;
    bool null;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 2, 3, "XY", false, "aXYef"},
      {"abcdef", 6, 5, "XY", false, "abcdeXY"},
      {"abcdef", 7, 1, "XY", true, ""},
      {"abcdef", 0, 1, "XY", true, ""},
      {"abcdef", 2, -1, "XY", true, ""},
      {"abcdef", 3, 0, "XY", false, "abXYcdef"},
      {"abcdef", 2, 3, "", false, "aef"},
      {"", 1, 1, "XY", true, ""},
      {"abc", 1, INT64_MAX, "Z", false, "Z"},
      {"h\xC3\xA9llo", 3, 1, "L", false, "h\xC3\xA9Llo"},
      // The NFC joint: a combining acute after an 'e' makes one 'é'.
      {"caf" "e" "xyz", 5, 3, "\xCC\x81", false, "caf\xC3\xA9"},
      {"ex", 2, 1, "\xCC\x81", false, E_ACUTE},
      // The rest after the removed piece is joined the same way.
      {"e" "x" "\xCC\x81" "z", 2, 1, "", false, E_ACUTE + "z"},
  };
  std::string dest = "stale";
  for (const auto& c : cases) {
    bool null = Stuff(dest, c.text, c.start, c.length, c.repl);
    EXPECT_EQ(null, c.null) << c.text << " " << c.start << " " << c.length;
    EXPECT_EQ(dest, c.want) << c.text << " " << c.start << " " << c.length;
  }
}

TEST_F(Text, Charindex) {
  struct Case {
    std::string_view text;
    int64_t start;
    std::string_view pattern;
    bool insensitive;
    Charindex_result want;
  };
  const Charindex_result none{-1, -1, 0};
  const Case cases[] = {
      {"abc", 1, "B", true, {1, 2, 2}},
      {"abc", 1, "B", false, none},
      {"abc", 3, "B", true, none},
      {"abc", 0, "B", true, {1, 2, 2}},
      {"abc", -5, "B", true, {1, 2, 2}},
      {"abc", 1, "abcd", false, none},
      {"abc", 4, "c", false, none},
      {"abc", 3, "c", false, {2, 3, 3}},
      {"h\xC3\xA9llo", 1, "l", false, {3, 4, 3}},
      {"h\xC3\xA9llo", 1, "\xC3\xA9l", false, {1, 4, 2}},
      {"h\xC3\xA9llo", 4, "l", false, {4, 5, 4}},
      {"a\xFF" "bc", 1, "bc", false, {2, 4, 3}},
      {"", 1, "a", false, none},
      {"abc", 1, "", false, none},
      {"xxabab", 1, "ab", false, {2, 4, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Charindex(c.text, c.start, c.pattern, -1, c.insensitive ? *ci_ : *cs_), c.want)
        << c.text << " " << c.start << " " << c.pattern;
  }
  // The window has the pattern's character count even where the collator
  // would equate texts of other lengths: 'e' + U+0301 is two characters.
  std::string composed = "x" + E_ACUTE + "y";
  EXPECT_EQ(Charindex(composed, 1, E_COMBINING, -1, *cs_), none);
  EXPECT_EQ(Charindex(composed, 1, E_ACUTE, -1, *cs_), (Charindex_result{1, 3, 2}));
  // An explicit pattern length is used as given.
  EXPECT_EQ(Charindex("abcabc", 1, "bc", 2, *cs_), (Charindex_result{1, 3, 2}));
  EXPECT_EQ(Charindex("abcabc", 3, "bc", 2, *cs_), (Charindex_result{4, 6, 5}));
  // Accent-insensitive search.
  EXPECT_EQ(Charindex("r" + E_ACUTE + "sum" + E_ACUTE, 1, "SUME", -1, *ai_), (Charindex_result{3, 8, 3}));
}

TEST_F(Text, Replace) {
  struct Case {
    std::string text, pattern, repl;
    bool insensitive;
    std::string want;
  };
  const Case cases[] = {
      {"aaa", "a", "bb", false, "bbbbbb"},
      {"aaa", "a", "", false, ""},
      {"aAa", "a", "x", true, "xxx"},
      {"aAa", "a", "x", false, "xAx"},
      {"abc", "z", "x", false, "abc"},
      {"abc", "", "x", false, "abc"},
      {"", "a", "x", false, ""},
      {"abab", "ab", "ba", false, "baba"},
      {"h\xC3\xA9llo", "l", "L", false, "h\xC3\xA9LLo"},
      // A text that is not in NFC comes back in NFC even when nothing matches.
      {E_COMBINING + "z", "q", "x", false, E_ACUTE + "z"},
      // Joints compose: 'e' + replacement beginning with U+0301.
      {"exe", "x", "\xCC\x81", false, E_ACUTE + "e"},
      // Invalid bytes are kept as they are.
      {"a\xFF" "a", "a", "b", false, "b\xFF" "b"},
  };
  std::string dest = "old";
  for (const auto& c : cases) {
    Replace(dest, c.text, c.pattern, c.repl, c.insensitive ? *ci_ : *cs_);
    EXPECT_EQ(dest, c.want) << c.text << " / " << c.pattern << " / " << c.repl;
  }
}

TEST_F(Text, ReplaceStopsPastTheLimit) {
  // 20,000 'a' each replaced by three bytes: the result would be 60,000
  // bytes; it stops right after the piece that crossed 32,000.
  std::string text(20000, 'a');
  std::string dest;
  Replace(dest, text, "a", "xyz", *cs_);
  EXPECT_EQ(dest.size(), 32001u);
  EXPECT_EQ(dest.substr(dest.size() - 3), "xyz");
  EXPECT_GT(quarn::Utf8_count(dest), 8000u);
  // Just under the limit everything is replaced.
  std::string small(10000, 'a');
  Replace(dest, small, "a", "xy", *cs_);
  EXPECT_EQ(dest.size(), 20000u);
}

TEST_F(Text, StartsWith) {
  struct Case {
    std::string_view text, prefix;
    bool insensitive, want;
  };
  const Case cases[] = {
      {"abc", "", false, true},   {"", "a", false, false},   {"ab", "abc", false, false},
      {"ABC", "ab", true, true},  {"ABC", "ab", false, false}, {"abc", "abc", false, true},
      {"h\xC3\xA9llo", "h\xC3\xA9", false, true},             {"\xFF" "a", "\xFF", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Starts_with(c.text, c.prefix, -1, c.insensitive ? *ci_ : *cs_), c.want)
        << c.text << " / " << c.prefix;
  }
  EXPECT_TRUE(Starts_with("r" + E_ACUTE + "sum" + E_ACUTE, "RESU", -1, *ai_));
}

int32_t Drop_x(int32_t c) { return c == 'x' ? -1 : c; }
int32_t Identity(int32_t c) { return c; }
int32_t Upper(int32_t c) { return u_toupper(c); }
int32_t Lower(int32_t c) { return u_tolower(c); }

TEST_F(Text, Map) {
  std::string dest;
  Map(dest, "h" + E_ACUTE + "llo", Upper);
  EXPECT_EQ(dest, "H\xC3\x89LLO");
  Map(dest, "\xC3\x89T\xC3\x89", Lower);
  EXPECT_EQ(dest, E_ACUTE + "t" + E_ACUTE);
  // An invalid byte becomes U+FFFD (three bytes) when the mapping keeps it.
  Map(dest, "a\xFF" "b", Identity);
  EXPECT_EQ(dest, "a\xEF\xBF\xBD" "b");
  Map(dest, "axbxc", Drop_x);
  EXPECT_EQ(dest, "abc");
  Map(dest, "", Upper);
  EXPECT_EQ(dest, "");
}

TEST_F(Text, SourceMayBeAViewOfTheDestination) {
  std::string s = "h" + E_ACUTE + "llo world";
  Left(s, s, 3);
  EXPECT_EQ(s, "h" + E_ACUTE + "l");
  s = "abcdef";
  Substring(s, std::string_view(s).substr(1), 2, 3);
  EXPECT_EQ(s, "cde");
  s = "aaa";
  Replace(s, s, "a", "bb", *cs_);
  EXPECT_EQ(s, "bbbbbb");
  s = "abc";
  Map(s, s, Upper);
  EXPECT_EQ(s, "ABC");
}

TEST(Precision, PadOrTruncate) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab", "ab "}, {"abcd", "abc"}, {E_ACUTE, E_ACUTE + "  "}, {"abc", "abc"}, {"", "   "},
      {"\xFF\xFE\xFD\xFC", "\xFF\xFE\xFD"},
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    Pad_or_truncate_to_precision(s, 3);
    EXPECT_EQ(s, want);
  }
  std::string s = "abc";
  Pad_or_truncate_to_precision(s, 0);
  EXPECT_EQ(s, "");
}

TEST(Precision, Truncate) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "ab"}, {"a", "a"}, {"", ""}, {E_ACUTE + E_ACUTE + E_ACUTE, E_ACUTE + E_ACUTE},
      {"ab", "ab"},  {E_ACUTE + "b", E_ACUTE + "b"},
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    Truncate_to_precision(s, 2);
    EXPECT_EQ(s, want);
  }
}

TEST(Precision, FitWithoutTruncating) {
  std::string s = "abc   ";
  EXPECT_EQ(Fit_to_precision_no_truncate(s, 3), nullptr);
  EXPECT_EQ(s, "abc");
  s = "ab";
  EXPECT_EQ(Fit_to_precision_no_truncate(s, 3), nullptr);
  EXPECT_EQ(s, "ab");
  s = E_ACUTE + E_ACUTE;  // four bytes, two characters
  EXPECT_EQ(Fit_to_precision_no_truncate(s, 3), nullptr);
  EXPECT_EQ(s, E_ACUTE + E_ACUTE);
  s = "abcd";
  quarn::Err err = Fit_to_precision_no_truncate(s, 3);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(s, "abcd");
  EXPECT_EQ(err->Message_id, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
  EXPECT_EQ(err->Category_id, quarn::ERROR_ARITH);
  EXPECT_EQ(err->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(err->Error_short(), "Arithmetic error. VARCHAR overflow: string of length 4 exceeds precision 3.");
  // Blanks inside the excess are not enough: all of it must be blanks.
  s = "ab c ";
  EXPECT_NE(Fit_to_precision_no_truncate(s, 3), nullptr);
  EXPECT_EQ(s, "ab c ");
}

TEST(Nfc, AppendComposesAtTheJointOnly) {
  struct Case {
    std::string dest, piece, want;
  };
  const Case cases[] = {
      {"e", "\xCC\x81", E_ACUTE},
      {"", E_COMBINING, E_ACUTE},
      {"x", E_COMBINING + "y", "x" + E_ACUTE + "y"},
      {"abc", "def", "abcdef"},
      // Hangul: a leading consonant and a vowel make one syllable.
      {"\xE1\x84\x80", "\xE1\x85\xA1", "\xEA\xB0\x80"},
      // Two combining marks reorder by class across the joint:
      // e + dot below (220) after e + acute (230) -> ẹ́.
      {E_ACUTE, "\xCC\xA3", "\xE1\xBA\xB9\xCC\x81"},
      // An invalid byte is a boundary: nothing composes across it, and it is
      // copied unchanged.
      {"e\xFF", "\xCC\x81", "e\xFF\xCC\x81"},
      {"e", "\xFF\xCC\x81", "e\xFF\xCC\x81"},
      {"a", "\xFF" "e\xCC\x81\xFE", "a\xFF" + E_ACUTE + "\xFE"},
  };
  for (const auto& c : cases) {
    std::string d = c.dest;
    Append_nfc(d, c.piece);
    EXPECT_EQ(d, c.want);
  }
}

}  // namespace
}  // namespace mstr
