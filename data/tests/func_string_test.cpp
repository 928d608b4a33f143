// The text built-ins: each family against a table of its edge cases, the
// argument refusals with their categories and texts, the collation-aware
// searches, the 8000-character bound of joined results, LIKE-pattern
// compilation and the fitting of a text into a column.
#include "data/func_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/tests/compare_helpers.h"
#include "like/like.h"
#include "quarn/sprintf.h"
#include "quarn/utf8.h"

namespace data {
namespace {

using namespace data::compare_fixtures;
using quarn::KIND_TMP;

// The outcome of a text or integer result as one comparable value: an
// error's message id, "NULL", or the value.
struct Out {
  char state;  // 'E', 'N', 'V'
  std::string text;
  int64_t num = 0;
  // Stays at this value unless the outcome is an error, so the defaulted comparison of two values
  // or two NULLs is not disturbed by it.
  quarn::Message_id_t msg = quarn::ERROR_FOR_TESTING;
  bool operator==(const Out&) const = default;
};
// Lets a failed EXPECT_EQ print both outcomes in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Out& o) {
  if (o.state == 'E') return os << "error " << static_cast<int>(o.msg);
  if (o.state == 'N') return os << "NULL";
  return os << "'" << o.text << "' / " << o.num;
}
Out T(std::string s) { return {'V', std::move(s)}; }
Out N(int64_t v) { return {'V', "", v}; }
const Out NUL{'N', ""};
Out E(quarn::Message_id_t m) { return {'E', "", 0, m}; }

// The error is looked at first, then the NULL flag, and the value last. A result with an error
// therefore compares as that error whatever its other members still hold.
Out Of(const VARCHAR& r) {
  if (r.data_error) return E(r.data_error->Message_id);
  if (r.data_NULL_flag) return NUL;
  return T(r.data_val);
}
Out Of(const INT& r) {
  if (r.data_error) return E(r.data_error->Message_id);
  if (r.data_NULL_flag) return NUL;
  return N(r.data_val);
}

// The precision counts characters, not bytes, and 8000 is the bound the overflow tests work
// against. With fixlen the result is a CHAR, which the fitting tests need and the other functions
// are not given, apart from the death test.
std::unique_ptr<VARCHAR> Result(uint16_t precision = 8000, bool fixlen = false) {
  auto r = std::make_unique<VARCHAR>(KIND_TMP, precision, fixlen);
  // A leftover of an earlier row, so that a test sees every state reset.
  r->data_val = "leftover";
  r->data_NULL_flag = true;
  return r;
}
// Starts out erring and with a wrong number, so a function that stores its value without clearing
// the error still compares as an error in Of.
std::unique_ptr<INT> Int_result() {
  auto r = std::make_unique<INT>(KIND_TMP);
  r->data_val = -99;
  r->data_error = Some_error();
  return r;
}

// Repeats whole strings rather than single chars, because the repeated character is often several
// bytes long: three times é is 6 bytes.
std::string Repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += piece;
  return s;
}

// Checks category, severity and text besides the id, which is the part that Out compares. The
// ASSERT leaves only this helper, not the calling test, and keeps the lines below from reading an
// absent error.
void Expect_error(const Err& e, quarn::Message_id_t m, quarn::Category_id_t cat, const std::string& text) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message_id, m);
  EXPECT_EQ(e->Category_id, cat);
  EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(e->Error_short(), text);
}

// The count is the number of characters the function reports, which for a join that stopped early
// is less than the full result would have had. The bound is the precision of the result.
std::string Overflow_text(int64_t count, int64_t bound) {
  return quarn::Sprintf("Arithmetic error. VARCHAR overflow: string of length %d exceeds precision %d.", count,
                        bound);
}

// ---------------------------------------------------------------------------
// Counts and code points.

TEST(Func_string_lengths, Table) {
  struct Case {
    std::string text;
    // charlen counts each character, while len stops before the trailing blanks: "ab  " gives 4
    // and 2, three blanks give 3 and 0.
    int64_t charlen, len;
    int64_t first;  // ASCII / UNICODE, -1 for NULL
  };
  const std::vector<Case> cases = {
      {"ab  ", 4, 2, 'a'},
      {"", 0, 0, -1},
      {"   ", 3, 0, ' '},
      {"\xC3\xA9", 1, 1, 233},            // é: one character, two bytes
      {"\xE2\x82\xAC", 1, 1, 8364},       // €
      {"ab\t", 3, 3, 'a'},                // a tab is no blank
      {"a \xC2\xA0", 3, 3, 'a'},          // nor a no-break space
      {"\xFF" "a", 2, 2, 65533},          // an invalid byte is one character
      {"\xF0\x9F\x98\x80", 1, 1, 0x1F600},  // beyond the BMP, not limited to 127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Text(c.text);
    // One result serves the four calls of a case. The first call meets the planted error, the
    // later ones meet the outcome of the call before.
    auto r = Int_result();
    Sysfunc_charlen_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), N(c.charlen));
    Sysfunc_len_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), N(c.len));
    // -1 can mark NULL here because no code point is negative. ASCII and UNICODE share the
    // expectation, as ASCII is not cut down to a 7-bit range.
    const Out first = c.first < 0 ? NUL : N(c.first);
    Sysfunc_ascii_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), first);
    Sysfunc_unicode_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), first);
  }
}

TEST(Func_string_chars, CodePointToText) {
  struct Case {
    int64_t n;
    Out want;
  };
  // Code points run from 0 to 1114111 (0x10FFFF), and both ends are tried with their outer
  // neighbours. 55296 to 57343 is the surrogate range D800 to DFFF, which has no UTF-8 form; its
  // two ends give the replacement character and not an error.
  const std::vector<Case> cases = {
      {65, T("A")},
      {0, T(std::string(1, '\0'))},
      {233, T("\xC3\xA9")},
      {55296, T("\xEF\xBF\xBD")},  // a surrogate becomes U+FFFD
      {57343, T("\xEF\xBF\xBD")},
      {1114111, T("\xF4\x8F\xBF\xBF")},
      {-1, E(quarn::ERROR_SQLDATA_VARCHAR_UNICOE_CODEPOINT_INVALID)},
      {1114112, E(quarn::ERROR_SQLDATA_VARCHAR_UNICOE_CODEPOINT_INVALID)},
      {INT64_MIN, E(quarn::ERROR_SQLDATA_VARCHAR_UNICOE_CODEPOINT_INVALID)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto n = Int<INT>(c.n);
    // A precision of 1 is enough even for 1114111, whose text takes four bytes, since the
    // precision counts characters.
    auto r = Result(1);
    Sysfunc_char_VARCHAR(r.get(), n.get());
    EXPECT_EQ(Of(*r), c.want);
    auto r2 = Result(1);
    Sysfunc_nchar_VARCHAR(r2.get(), n.get());
    EXPECT_EQ(Of(*r2), c.want);
  }
  // The table compares message ids; one failing call is enough to pin the category and the text
  // with the number in it.
  auto n = Int<INT>(-1);
  auto r = Result(1);
  Sysfunc_char_VARCHAR(r.get(), n.get());
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_UNICOE_CODEPOINT_INVALID, quarn::ERROR_SQL_SYNTAX,
               "Arithmetic error. Invalid unicode code point -1.");
}

// ---------------------------------------------------------------------------
// Trims and case mapping.

TEST(Func_string_trims, Table) {
  struct Case {
    std::string text, ltrim, rtrim, trim;
  };
  const std::string nbsp = "\xC2\xA0";
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  // Trimming takes any Unicode white space, such as tab, line feed, no-break space, U+0085 and
  // U+3000. That is wider than LEN, for which a trailing tab still counts.
  const std::vector<Case> cases = {
      {"  ab  ", "ab  ", "  ab", "ab"},
      {"\t" + nbsp + "x", "x", "\t" + nbsp + "x", "x"},
      {"x\r\n\v\f" + ideographic, "x\r\n\v\f" + ideographic, "x", "x"},
      {"  ", "", "", ""},
      {"", "", "", ""},
      {"a b", "a b", "a b", "a b"},
      {" \xFF ", "\xFF ", " \xFF", "\xFF"},  // an invalid byte is no white space
      {"\xC2\x85z\xC2\x85", "z\xC2\x85", "\xC2\x85z", "z"},  // U+0085
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Text(c.text);
    auto r = Result();
    Sysfunc_ltrim_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), T(c.ltrim));
    Sysfunc_rtrim_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), T(c.rtrim));
    Sysfunc_trim_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), T(c.trim));
  }
}

TEST(Func_string_case, SimpleMappingKeepsTheCount) {
  struct Case {
    std::string text, lower, upper;
  };
  const std::vector<Case> cases = {
      {"Hello World", "hello world", "HELLO WORLD"},
      {"\xC3\x89" "cole", "\xC3\xA9" "cole", "\xC3\x89" "COLE"},  // École
      // ß has no one-character upper case: it stays.
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
      // İ lowers to a plain i, not to i and a combining dot.
      {"\xC4\xB0", "i", "\xC4\xB0"},
      {"a\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"},
      {"", "", ""},
      // No normalisation: e and a combining acute stay two characters.
      {"E\xCC\x81", "e\xCC\x81", "E\xCC\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Text(c.text);
    auto r = Result();
    Sysfunc_lower_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), T(c.lower));
    Sysfunc_upper_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), T(c.upper));
    // r holds the upper-case text by now, so it is this one that is counted. The count must hold
    // even where the bytes change: a lone FF byte counts as one character, and so does the
    // three-byte U+FFFD that replaces it.
    EXPECT_EQ(quarn::Utf8_count(r->data_val), quarn::Utf8_count(c.text));
  }
}

// ---------------------------------------------------------------------------
// SPACE and REPLICATE.

TEST(Func_string_space, Table) {
  struct Case {
    int64_t n;
    uint16_t precision;
    Out want;
  };
  // A negative count gives NULL, not an error. A count above the precision is cut silently, unlike
  // the joined results of STUFF, REPLACE and CONCAT, which fail when they are too long.
  const std::vector<Case> cases = {
      {-1, 10, NUL},
      {0, 10, T("")},
      {3, 10, T("   ")},
      {10, 5, T("     ")},  // cut to the result, no error
      {INT32_MAX, 8000, T(std::string(8000, ' '))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    auto n = Int<INT>(c.n);
    auto r = Result(c.precision);
    Sysfunc_space_VARCHAR(r.get(), n.get());
    EXPECT_EQ(Of(*r), c.want);
  }
}

TEST(Func_string_replicate, Table) {
  // The same letter in its two forms: one character of two bytes, and two characters of three
  // bytes that NFC composes into the first.
  const std::string e_acute = "\xC3\xA9";
  const std::string e_combining = "e\xCC\x81";
  struct Case {
    std::string text;
    int64_t n;
    uint16_t precision;
    Out want;
  };
  // Too long a repetition is cut at a character, also in the middle of a copy: "abc" three times
  // into 4 characters is "abca". For 8000 characters, 2666 copies make 7998 and "ab" fills the
  // rest.
  const std::vector<Case> cases = {
      {"ab", 3, 8000, T("ababab")},
      {"ab", -1, 8000, NUL},
      {"ab", 0, 8000, T("")},
      {"", 10, 8000, T("")},
      {"ab", 5000, 8000, T(Repeat("ab", 4000))},  // 10000 characters cut to 8000
      {"abc", 3, 4, T("abca")},
      {"abc", INT32_MAX, 8000, T(Repeat("abc", 2666) + "ab")},
      {e_acute, 4000, 8000, T(Repeat(e_acute, 4000))},
      // The repetition is normalised as a whole: each e + acute composes.
      {e_combining, 3, 8000, T(Repeat(e_acute, 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " x " + std::to_string(c.n));
    auto t = Text(c.text);
    auto n = Int<INT>(c.n);
    auto r = Result(c.precision);
    Sysfunc_replicate_VARCHAR(r.get(), t.get(), n.get());
    EXPECT_EQ(Of(*r), c.want);
  }
}

TEST(Func_string_replicate, ByteBoundStopsBeforeNormalising) {
  // e + combining acute is 2 characters in 3 bytes.  The repetition stops
  // past 8000 * 3 / 2 + 101 bytes, that is after 4034 copies; their NFC form
  // is 4034 characters, under the result's precision, and nothing fails.
  auto t = Text("e\xCC\x81");
  auto n = Int<INT>(100000);
  // With the bound at 12101 bytes, 4033 copies make 12099 and the next one 12102, which ends the
  // loop. The count asked for, 100000, is never reached, and the result is shorter than 8000
  // characters.
  auto r = Result(8000);
  Sysfunc_replicate_VARCHAR(r.get(), t.get(), n.get());
  ASSERT_EQ(Of(*r).state, 'V');
  EXPECT_EQ(r->data_val, Repeat("\xC3\xA9", 4034));
}

// ---------------------------------------------------------------------------
// LEFT, RIGHT, SUBSTRING, STUFF.

TEST(Func_string_left_right, Table) {
  struct Case {
    std::string text;
    int64_t n;
    Out left, right;
  };
  const Out bad = E(quarn::ERROR_SQLDATA_VARCHAR_LEFT_RIGHT_BAD_ARGUMENT);
  // Both functions count characters, an invalid byte being one. A length past the end gives the
  // whole text and zero gives an empty one; a negative length is refused.
  const std::vector<Case> cases = {
      {"abc", 5, T("abc"), T("abc")},
      {"abc", 0, T(""), T("")},
      {"abcdef", 2, T("ab"), T("ef")},
      {"abc", -1, bad, bad},
      {"", 3, T(""), T("")},
      {"\xC3\xA9t\xC3\xA9", 2, T("\xC3\xA9t"), T("t\xC3\xA9")},
      {"a\xFF" "b", 2, T("a\xFF"), T("\xFF" "b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    auto t = Text(c.text);
    auto n = Int<INT>(c.n);
    auto r = Result();
    Sysfunc_left_VARCHAR(r.get(), t.get(), n.get());
    EXPECT_EQ(Of(*r), c.left);
    Sysfunc_right_VARCHAR(r.get(), t.get(), n.get());
    EXPECT_EQ(Of(*r), c.right);
  }
  // The message names the offending length and speaks of LEFT or RIGHT together, so checking it
  // through LEFT covers the shared text.
  auto t = Text("abc");
  auto n = Int<INT>(-1);
  auto r = Result();
  Sysfunc_left_VARCHAR(r.get(), t.get(), n.get());
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_LEFT_RIGHT_BAD_ARGUMENT, quarn::ERROR_SQL_SYNTAX,
               "Arithmetic error. LEFT or RIGHT function has invalid length argument -1.");
}

TEST(Func_string_substring, Table) {
  struct Case {
    std::string text;
    int64_t start, length;
    Out want;
  };
  // Positions start at 1, and a start before that uses up part of the length: start 0 with length
  // 3 covers positions 0, 1 and 2, which leaves "ab", and start -5 ends before the text begins.
  // With both arguments at INT64_MAX their sum does not fit in 64 bits, so the end may not be
  // computed as a plain sum.
  const std::vector<Case> cases = {
      {"abcdef", 2, 3, T("bcd")},
      {"abcdef", 0, 3, T("ab")},
      {"abcdef", -1, 3, T("a")},
      {"abcdef", -5, 3, T("")},
      {"abc", 3, 10, T("c")},
      {"abc", 4, 1, T("")},
      {"abc", 1, 0, T("")},
      {"", 1, 5, T("")},
      {"abc", INT64_MIN, INT64_MAX, T("")},  // no overflow in the shortening
      {"abc", INT64_MAX, INT64_MAX, T("")},
      {"\xC3\xA9" "a\xE2\x82\xAC", 2, 2, T("a\xE2\x82\xAC")},
      {"abc", 1, -1, E(quarn::ERROR_SQLDATA_VARCHAR_SUBSTRING_BAD_LENGTH)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start) + " " + std::to_string(c.length));
    auto t = Text(c.text);
    auto s = Int<INT>(c.start);
    auto l = Int<INT>(c.length);
    auto r = Result();
    Sysfunc_substring_VARCHAR(r.get(), t.get(), s.get(), l.get());
    EXPECT_EQ(Of(*r), c.want);
  }
  auto t = Text("abc");
  auto s = Int<INT>(1);
  auto l = Int<INT>(-1);
  auto r = Result();
  Sysfunc_substring_VARCHAR(r.get(), t.get(), s.get(), l.get());
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_SUBSTRING_BAD_LENGTH, quarn::ERROR_SQL_SYNTAX,
               "Arithmetic error. SUBSTRING function has invalid length argument -1.");
}

TEST(Func_string_stuff, Table) {
  struct Case {
    std::string text;
    int64_t start, length;
    std::optional<std::string> insert;  // nullopt: NULL
    Out want;
  };
  // length characters are removed at start and the insert takes their place: from "abcdef", 2 and
  // 3 remove "bcd", and "xy" goes between "a" and "ef". The start must be the position of an
  // existing character, so 4 is out of range for "abc" even when nothing is removed. A bad start
  // or a negative length gives NULL, where SUBSTRING reports an error for its length.
  const std::vector<Case> cases = {
      {"abcdef", 2, 3, "xy", T("axyef")},
      {"abc", 2, 0, "x", T("axbc")},
      {"abc", 2, 99, std::nullopt, T("a")},  // NULL inserts nothing
      {"abc", 1, 3, "", T("")},
      {"abc", 3, 1, "xyz", T("abxyz")},
      {"abc", 4, 0, "x", NUL},
      {"abc", 0, 1, "x", NUL},
      {"", 1, 0, "x", NUL},
      {"abc", 1, -1, "x", NUL},
      // The insert joins in NFC: a combining acute composes with the 'e'.
      {"eb", 2, 1, "\xCC\x81", T("\xC3\xA9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start) + " " + std::to_string(c.length));
    auto t = Text(c.text);
    auto s = Int<INT>(c.start);
    auto l = Int<INT>(c.length);
    auto ins = c.insert ? Text(*c.insert) : Null_of(Text(""));
    auto r = Result();
    Sysfunc_stuff_VARCHAR(r.get(), t.get(), s.get(), l.get(), ins.get());
    EXPECT_EQ(Of(*r), c.want);
  }
}

TEST(Func_string_stuff, OperandRulesAndBound) {
  auto t = Text("abc");
  auto s = Int<INT>(1);
  auto l = Int<INT>(1);
  auto r = Result();
  // An erring insert passes its error on; a NULL text still wins over it,
  // since only text, start and length take part in the propagation rule.
  auto bad = Failed(Text("x"));
  // The errors themselves are compared, not just their ids, to show that the operand's own error
  // is handed on.
  Sysfunc_stuff_VARCHAR(r.get(), t.get(), s.get(), l.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);
  auto null_t = Null_of(Text(""));
  Sysfunc_stuff_VARCHAR(r.get(), null_t.get(), s.get(), l.get(), bad.get());
  EXPECT_EQ(Of(*r), NUL);
  // Among text, start and length an error beats a NULL, as elsewhere, and it also comes before the
  // error of the insert.
  auto bad_l = Failed(Int<INT>(1));
  Sysfunc_stuff_VARCHAR(r.get(), null_t.get(), s.get(), bad_l.get(), bad.get());
  EXPECT_EQ(r->data_error, bad_l->data_error);

  // Over 8000 characters: 1016 in category 11 with the count.
  auto big = Text(std::string(7999, 'a'));
  auto ins = Text("xyz");
  auto s2 = Int<INT>(1);
  auto l2 = Int<INT>(0);
  Sysfunc_stuff_VARCHAR(r.get(), big.get(), s2.get(), l2.get(), ins.get());
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_ARITH, Overflow_text(8002, 8000));
  // 8000 characters of more than 8000 bytes are fine.
  auto wide = Text(Repeat("\xC3\xA9", 7999));
  auto one = Text("x");
  Sysfunc_stuff_VARCHAR(r.get(), wide.get(), s2.get(), l2.get(), one.get());
  ASSERT_EQ(Of(*r).state, 'V');
  EXPECT_EQ(quarn::Utf8_count(r->data_val), 8000u);
}

// ---------------------------------------------------------------------------
// Collation-aware searches.

TEST(Func_string_charindex, Table) {
  struct Case {
    std::string find, text;
    int64_t start;
    std::string collation;
    int64_t want;
  };
  // The result is a position from 1, or 0 when nothing is found. It is counted from the beginning
  // of the text, not from start: searching "abcb" from 3 finds the second "b" at 4. A start below
  // 1 searches from the beginning, and an empty search text is never found. In the collation names
  // ci and cs ignore or keep case, ai and as ignore or keep accents.
  const std::vector<Case> cases = {
      {"b", "abcb", 0, "en_cs_as", 2},
      {"b", "abcb", 3, "en_cs_as", 4},
      {"b", "abcb", -7, "en_cs_as", 2},
      {"B", "abc", 0, "en_ci_as", 2},
      {"B", "abc", 0, "en_cs_as", 0},
      {"\xC3\xA9", "abe", 0, "en_ci_ai", 3},  // accents do not count
      {"\xC3\xA9", "abe", 0, "en_ci_as", 0},
      {"", "abc", 0, "en_cs_as", 0},
      {"a", "", 0, "en_cs_as", 0},
      {"a", "abc", 9, "en_cs_as", 0},
      {"cd", "abc", 0, "en_cs_as", 0},
      {"c", "\xC3\xA9\xE2\x82\xAC" "c", 0, "en_cs_as", 3},  // positions in characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.find + " in " + c.text + " " + c.collation);
    auto f = Text(c.find);
    auto t = Text(c.text);
    auto s = Int<INT>(c.start);
    auto coll = Lazy_collator(c.collation);
    auto r = Int_result();
    Sysfunc_charindex_VARCHAR(r.get(), f.get(), t.get(), s.get(), coll.get());
    EXPECT_EQ(Of(*r), N(c.want));
  }
}

TEST(Func_string_charindex, BadCollationFailsEveryRow) {
  auto f = Text("a");
  auto t = Text("abc");
  auto s = Int<INT>(0);
  auto coll = Lazy_collator("xx_ci_as");
  auto r = Int_result();
  Sysfunc_charindex_VARCHAR(r.get(), f.get(), t.get(), s.get(), coll.get());
  ASSERT_TRUE(r->data_error);
  EXPECT_EQ(r->data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE);
  EXPECT_EQ(r->data_error->Category_id, quarn::ERROR_GENERAL);
  // Keeps the error of the first row, since the second call overwrites the result. Equality then
  // shows that the second row got the same error again.
  const Err first = r->data_error;
  Sysfunc_charindex_VARCHAR(r.get(), f.get(), t.get(), s.get(), coll.get());
  EXPECT_EQ(r->data_error, first);  // resolved once, failed once

  // Here the locale is known and the suffix is not, which has a message of its own.
  auto bad_suffix = Lazy_collator("en_xx_as");
  Sysfunc_charindex_VARCHAR(r.get(), f.get(), t.get(), s.get(), bad_suffix.get());
  ASSERT_TRUE(r->data_error);
  EXPECT_EQ(r->data_error->Message_id, quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX);
}

TEST(Func_string_replace, Table) {
  struct Case {
    std::string text, pattern;
    std::optional<std::string> repl;
    std::string collation;
    Out want;
  };
  // Occurrences are taken from left to right without overlap: "aaa" with "aa" replaced by "b" is
  // "ba". An empty pattern changes nothing. A NULL replacement makes the result NULL, while STUFF
  // treats a NULL insert as an empty one.
  const std::vector<Case> cases = {
      {"aXbX", "x", "-", "en_ci_as", T("a-b-")},
      {"aXbX", "x", "-", "en_cs_as", T("aXbX")},
      {"abc", "", "z", "en_cs_as", T("abc")},
      {"abc", "b", std::nullopt, "en_cs_as", NUL},
      {"", "b", "z", "en_cs_as", T("")},
      {"abcabc", "bc", "", "en_cs_as", T("aa")},
      {"aaa", "aa", "b", "en_cs_as", T("ba")},
      // No occurrence: the text still comes back in NFC.
      {"e\xCC\x81", "z", "y", "en_cs_as", T("\xC3\xA9")},
      // A replacement joins in NFC with what follows it.
      {"xb", "x", "e", "en_cs_as", T("eb")},
      {"x\xCC\x81", "x", "e", "en_cs_as", T("\xC3\xA9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.pattern + " " + c.collation);
    auto t = Text(c.text);
    auto p = Text(c.pattern);
    auto rp = c.repl ? Text(*c.repl) : Null_of(Text(""));
    auto coll = Lazy_collator(c.collation);
    auto r = Result();
    Sysfunc_replace_VARCHAR(r.get(), t.get(), p.get(), rp.get(), coll.get());
    EXPECT_EQ(Of(*r), c.want);
  }
}

TEST(Func_string_replace, ResultOverBoundFails) {
  auto coll = Lazy_collator("en_cs_as");
  auto r = Result();
  // 4001 'a's each becoming two characters: 8002.
  auto t = Text(std::string(4001, 'a'));
  auto p = Text("a");
  auto rp = Text("bb");
  Sysfunc_replace_VARCHAR(r.get(), t.get(), p.get(), rp.get(), coll.get());
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_ARITH, Overflow_text(8002, 8000));

  // A result stopped past 32000 bytes reports the count of the part built.
  auto t2 = Text(std::string(8000, 'a'));
  auto rp2 = Text("bbbbb");
  Sysfunc_replace_VARCHAR(r.get(), t2.get(), p.get(), rp2.get(), coll.get());
  ASSERT_TRUE(r->data_error);
  EXPECT_EQ(r->data_error->Message_id, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
  EXPECT_EQ(r->data_error->Error_short(), Overflow_text(32005, 8000));

  // Exactly 8000 characters is no error.
  auto t3 = Text(std::string(4000, 'a'));
  Sysfunc_replace_VARCHAR(r.get(), t3.get(), p.get(), rp.get(), coll.get());
  EXPECT_EQ(Of(*r), T(std::string(8000, 'b')));
}

TEST(Func_string_starts_with, Table) {
  struct Case {
    std::string text, prefix;
    int64_t n;
    std::string collation;
    char want;
  };
  // An empty prefix matches any text, the empty one included. The matching ignores case or accents
  // as the collation says, so "et" starts "été" under en_ci_ai.
  const std::vector<Case> cases = {
      {"abc", "", -1, "en_cs_as", 'T'},
      {"", "a", -1, "en_cs_as", 'F'},
      {"", "", -1, "en_cs_as", 'T'},
      {"abc", "ab", -1, "en_cs_as", 'T'},
      {"abc", "AB", -1, "en_cs_as", 'F'},
      {"abc", "AB", -1, "en_ci_as", 'T'},
      {"ab", "abc", -1, "en_cs_as", 'F'},
      {"abc", "ab", 2, "en_cs_as", 'T'},
      {"a", "ab", 2, "en_cs_as", 'F'},  // fewer characters than n
      {"\xC3\xA9t\xC3\xA9", "et", -1, "en_ci_ai", 'T'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.prefix + " " + c.collation);
    auto t = Text(c.text);
    auto p = Text(c.prefix);
    auto n = Int<INT>(c.n);
    auto coll = Lazy_collator(c.collation);
    // Starts as NULL, so a function that sets the value without clearing the flag is noticed.
    BOOLEAN r(KIND_TMP);
    r.data_NULL_flag = true;
    Sysfunc_starts_with_VARCHAR(&r, t.get(), p.get(), n.get(), coll.get());
    EXPECT_EQ(Outcome(r), c.want);
  }
}

TEST(Func_string_collated, PropagationCoversEveryOperand) {
  // An error anywhere wins over NULL; the collator slot counts too.
  auto t = Text("abc");
  auto null_t = Null_of(Text(""));
  auto bad_t = Failed(Text("x"));
  auto s = Int<INT>(0);
  auto good = Lazy_collator("en_cs_as");
  auto bad_coll = Lazy_collator("xx_cs_as");
  auto r = Int_result();
  // The NULL comes first and the error second, to show that the order of the operands does not let
  // a NULL win.
  Sysfunc_charindex_VARCHAR(r.get(), null_t.get(), bad_t.get(), s.get(), good.get());
  EXPECT_EQ(r->data_error, bad_t->data_error);
  Sysfunc_charindex_VARCHAR(r.get(), null_t.get(), t.get(), s.get(), good.get());
  EXPECT_EQ(Of(*r), NUL);
  // The NULL operand would settle the row by itself, yet the bad collation is still reported.
  Sysfunc_charindex_VARCHAR(r.get(), null_t.get(), t.get(), s.get(), bad_coll.get());
  EXPECT_EQ(r->data_error, bad_coll->data_error);
  // The same result slot holds a value again on the next row.
  Sysfunc_charindex_VARCHAR(r.get(), t.get(), t.get(), s.get(), good.get());
  EXPECT_EQ(Of(*r), N(1));

  auto rv = Result();
  // REPLACE keeps the same rule: the replacement is NULL, and the collator's error wins over it.
  Sysfunc_replace_VARCHAR(rv.get(), t.get(), t.get(), null_t.get(), bad_coll.get());
  EXPECT_EQ(rv->data_error, bad_coll->data_error);
}

// ---------------------------------------------------------------------------
// CONCAT.

TEST(Func_string_concat, Table) {
  // 'N' marks a NULL element, 'E' an erring one (each its own error).
  struct Elem {
    char state;
    std::string text;
  };
  struct Case {
    std::vector<Elem> list;
    Out want;
    // Index of the element whose own error must come back, or -1. The erring elements share one
    // message id, so the id alone could not tell which of them was taken.
    int error_from = -1;
  };
  // NULL elements are skipped, and a list of nothing but NULLs gives an empty text, not NULL. An
  // error is not skipped: the first one from the left becomes the result, even after a NULL.
  const std::vector<Case> cases = {
      {{{'V', "a"}, {'N', ""}, {'V', "b"}}, T("ab")},
      {{{'N', ""}, {'N', ""}}, T("")},
      {{{'V', ""}, {'V', "x"}}, T("x")},
      {{{'N', ""}, {'E', ""}, {'V', "b"}}, E(quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO), 1},
      {{{'V', "a"}, {'E', ""}, {'E', ""}}, E(quarn::ERROR_SQLDATA_INT_DIVIDE_BY_ZERO), 1},
      // Trailing blanks are kept; a combining mark joins in NFC.
      {{{'V', "a "}, {'V', "e"}, {'V', "\xCC\x81"}}, T("a \xC3\xA9")},
      // The first element is copied as it is, not normalised.
      {{{'V', "e\xCC\x81"}, {'N', ""}}, T("e\xCC\x81")},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // owned keeps the elements alive while list holds plain pointers to them.
    std::vector<std::unique_ptr<VARCHAR>> owned;
    std::vector<const VARCHAR*> list;
    for (const Elem& e : c.list) {
      auto s = Text(e.text);
      if (e.state == 'N') s->Set_NULL_state();
      if (e.state == 'E') s->data_error = Some_error();
      // The pointer must be taken before the move, which empties s. The element itself stays where
      // it is, so the pointer remains good when owned grows.
      list.push_back(s.get());
      owned.push_back(std::move(s));
    }
    auto r = Result();
    Sysfunc_concat_VARCHAR(r.get(), list);
    EXPECT_EQ(Of(*r), c.want);
    if (c.error_from >= 0) {
      EXPECT_EQ(r->data_error, list[static_cast<size_t>(c.error_from)]->data_error);
    }
  }
}

TEST(Func_string_concat, BoundOfTheJoinedText) {
  auto a = Text(std::string(7000, 'a'));
  auto b = Text(std::string(1001, 'b'));
  auto c = Text(std::string(1000, 'c'));
  auto r = Result();
  // 7000 + 1001 is one character too many; with the 1000 of c the sum is exactly 8000 and is
  // accepted.
  std::vector<const VARCHAR*> over = {a.get(), b.get()};
  Sysfunc_concat_VARCHAR(r.get(), over);
  Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_ARITH, Overflow_text(8001, 8000));
  std::vector<const VARCHAR*> exact = {a.get(), c.get()};
  Sysfunc_concat_VARCHAR(r.get(), exact);
  ASSERT_EQ(Of(*r).state, 'V');
  EXPECT_EQ(r->data_val.size(), 8000u);
  // Joining stops past 32000 bytes; the count is that of the part joined.
  std::vector<const VARCHAR*> many(10, a.get());
  Sysfunc_concat_VARCHAR(r.get(), many);
  ASSERT_TRUE(r->data_error);
  EXPECT_EQ(r->data_error->Error_short(), Overflow_text(35000, 8000));
}

// ---------------------------------------------------------------------------
// ISNUMERIC.

TEST(Func_string_isnumeric, Table) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // White space around the number is accepted, inside it is not. Overflow and underflow differ:
  // 1e400 is refused while 1e-400 passes. Group separators, currency signs, hexadecimal digits and
  // the names for infinity and not-a-number are refused although some parsers would take them.
  const std::vector<Case> cases = {
      {"12", 1},      {" -1.5e3 ", 1}, {".5", 1},        {"5.", 1},    {"+7", 1},
      {"\t3\xC2\xA0", 1},              {"1e-400", 1},   // underflows to zero, still a number
      {"", 0},        {"   ", 0},      {"1,000", 0},     {"$5", 0},    {"inf", 0},
      {"-Infinity", 0}, {"nan", 0},    {"1e400", 0},     {"1e", 0},    {".", 0},
      {"0x10", 0},    {"1 2", 0},      {"abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Text(c.text);
    auto r = Int_result();
    Sysfunc_isnumeric_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), N(c.want));
  }
}

TEST(Func_string_isnumeric, NeverNullAndPassesErrors) {
  auto r = Int_result();
  // The flag is set on top of the planted error, so the function has to clear both before its 0
  // can be seen.
  r->data_NULL_flag = true;
  // The text under the NULL would be numeric, so the expected 0 can come from the NULL state
  // alone.
  auto null_t = Null_of(Text("12"));
  Sysfunc_isnumeric_VARCHAR(r.get(), null_t.get());
  EXPECT_EQ(Of(*r), N(0));
  auto bad = Failed(Text("12"));
  Sysfunc_isnumeric_VARCHAR(r.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);
}

// ---------------------------------------------------------------------------
// LIKE pattern compilation.

struct Compiled {
  // Kept from one Run to the next, so compiling a second pattern must replace the outcome of the
  // first.
  REGEXPLIKE r{KIND_TMP};
  void Run(const std::string& pattern, std::optional<std::string> escape) {
    auto p = Text(pattern);
    auto e = escape ? Text(*escape) : Null_of(Text(""));
    Sysfunc_compile_VARCHAR_to_REGEXPLIKE(&r, p.get(), e.get());
  }
  // Uses whatever the last Run left, so the tests look at the error first. The collation enters
  // only here, at matching; compiling the pattern does not need it.
  bool Matches(std::string_view subject) {
    auto coll = Resolved_collator("en_cs_as");
    return like::Match(r.data_val, subject, coll->Collator());
  }
};

TEST(Func_string_like_compile, EscapeCharacter) {
  // The escaped '%' stands for itself, so "a%" matches and "ab" does not.
  Compiled c;
  c.Run("a!%", "!");
  ASSERT_FALSE(c.r.data_error);
  ASSERT_FALSE(c.r.data_NULL_flag);
  EXPECT_TRUE(c.Matches("a%"));
  EXPECT_FALSE(c.Matches("ab"));

  // A NULL escape means none: the '!' is a literal and '%' a wildcard.
  c.Run("a!%", std::nullopt);
  ASSERT_FALSE(c.r.data_error);
  EXPECT_TRUE(c.Matches("a!xyz"));
  // The subject has no '!', which the pattern now requires as an ordinary character.
  EXPECT_FALSE(c.Matches("a%"));

  // A multi-byte escape character.
  c.Run("a\xC3\xA9%", "\xC3\xA9");
  ASSERT_FALSE(c.r.data_error);
  EXPECT_TRUE(c.Matches("a%"));
}

TEST(Func_string_like_compile, Refusals) {
  const std::string bad_escape_text =
      "Arithmetic error. VARCHAR 'a!%' cannot be converted to LIKE expression because bad escape character.";
  // An escape must be exactly one valid character. Tried here are none, two, an invalid byte, a
  // two-byte character with another behind it, and the first byte of a two-byte character alone.
  for (const std::string& escape : {std::string(""), std::string("!!"), std::string("\xFF"),
                                   std::string("\xC3\xA9x"), std::string("\xC3")}) {
    SCOPED_TRACE(escape);
    Compiled c;
    c.Run("a!%", escape);
    Expect_error(c.r.data_error, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_ESCAPE_CHAR, quarn::ERROR_ARITH,
                 bad_escape_text);
  }
  // Six wildcards are refused and the five below accepted, which fixes the limit between them. In
  // "abcdef" each of the five matches an empty stretch.
  Compiled six;
  six.Run("a%b%c%d%e%f%g", std::nullopt);
  Expect_error(six.r.data_error, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_STRING, quarn::ERROR_ARITH,
               "Arithmetic error. VARCHAR 'a%b%c%d%e%f%g' cannot be converted to LIKE expression, because it is "
               "too complex.");
  Compiled five;
  five.Run("a%b%c%d%e%f", std::nullopt);
  EXPECT_FALSE(five.r.data_error);
  EXPECT_TRUE(five.Matches("abcdef"));

  Compiled segments;
  // There is no '%' here, so this refusal comes from the number of segments and not from the
  // wildcard limit above.
  segments.Run(Repeat("a_", 16), std::nullopt);  // 32 segments
  ASSERT_TRUE(segments.r.data_error);
  EXPECT_EQ(segments.r.data_error->Message_id, quarn::ERROR_SQLDATA_VARCHAR_CONV_REGEXPLIKE_BAD_STRING);
}

TEST(Func_string_like_compile, UnreadablePatternIsNoError) {
  Compiled c;
  // The bracket is never closed. Compiling still gives a value, marked as unparsed, and such a
  // pattern matches nothing, not even its own text.
  c.Run("a[", std::nullopt);
  ASSERT_FALSE(c.r.data_error);
  ASSERT_FALSE(c.r.data_NULL_flag);
  EXPECT_TRUE(c.r.data_val.lxb_parsing_failed);
  EXPECT_FALSE(c.Matches("a["));
}

TEST(Func_string_like_compile, OnlyThePatternPropagates) {
  REGEXPLIKE r(KIND_TMP);
  auto null_p = Null_of(Text(""));
  auto bad_e = Failed(Text("!"));
  // The escape's error does not win over the NULL pattern, in contrast to the operands of the
  // other functions. It comes through below, once the pattern has a value.
  Sysfunc_compile_VARCHAR_to_REGEXPLIKE(&r, null_p.get(), bad_e.get());
  EXPECT_FALSE(r.data_error);
  EXPECT_TRUE(r.data_NULL_flag);
  auto p = Text("a");
  Sysfunc_compile_VARCHAR_to_REGEXPLIKE(&r, p.get(), bad_e.get());
  EXPECT_EQ(r.data_error, bad_e->data_error);
  auto bad_p = Failed(Text("a"));
  Sysfunc_compile_VARCHAR_to_REGEXPLIKE(&r, bad_p.get(), null_p.get());
  EXPECT_EQ(r.data_error, bad_p->data_error);
}

// ---------------------------------------------------------------------------
// Fitting a text into a column.

TEST(Func_string_fit, Table) {
  struct Case {
    std::string text;
    uint16_t precision;
    bool fixlen;
    Out want;
    int64_t count = 0;  // for 1016
  };
  const Out overflow = E(quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
  // Blanks at the end may be dropped to fit, any other character may not. A CHAR result is then
  // padded with blanks to its precision: "a" into 3 becomes "a  ", and an empty text into 2
  // becomes two blanks. The count in the error is that of the whole text, inner blanks included:
  // "ab", 20 blanks and "c" make 23.
  const std::vector<Case> cases = {
      {"ab   ", 2, true, T("ab")},
      {"abc", 2, false, overflow, 3},
      {"a", 3, true, T("a  ")},
      {"abc", 3, true, T("abc")},
      {"ab   ", 2, false, T("ab")},
      {"a ", 5, false, T("a ")},  // VARCHAR keeps blanks that fit
      {"", 2, true, T("  ")},
      {"", 2, false, T("")},
      // Two characters of four bytes fit a VARCHAR(2) and a CHAR(2).
      {"\xC3\xA9\xC3\xA9", 2, false, T("\xC3\xA9\xC3\xA9")},
      {"\xC3\xA9", 2, true, T("\xC3\xA9 ")},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, true, overflow, 3},
      // Losing a character that lies beyond the first 4 P bytes is refused
      // like losing any other.
      {"a   b", 1, false, overflow, 5},
      {"a   b", 1, true, overflow, 5},
      {"ab" + std::string(20, ' ') + "c", 2, false, overflow, 23},
      // Trailing blanks beyond 4 P bytes are cut silently.
      {"a" + std::string(100, ' '), 1, false, T("a")},
      {"a" + std::string(100, ' '), 3, true, T("a  ")},
      // Another white space is no blank.
      {"a\t", 1, false, overflow, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " into " + std::to_string(c.precision) + (c.fixlen ? " CHAR" : " VARCHAR"));
    auto t = Text(c.text);
    auto r = Result(c.precision, c.fixlen);
    Sysfunc_fit_no_truncate_VARCHAR(r.get(), t.get());
    EXPECT_EQ(Of(*r), c.want);
    if (c.want.state == 'E') {
      Expect_error(r->data_error, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW, quarn::ERROR_ARITH,
                   Overflow_text(c.count, c.precision));
    }
  }
}

TEST(Func_string_fit, Propagation) {
  // A CHAR(3) result, so the last step shows padding at work again after a NULL row and an erring
  // one.
  auto r = Result(3, true);
  auto null_t = Null_of(Text("x"));
  Sysfunc_fit_no_truncate_VARCHAR(r.get(), null_t.get());
  EXPECT_EQ(Of(*r), NUL);
  auto bad = Failed(Text("x"));
  Sysfunc_fit_no_truncate_VARCHAR(r.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);
  auto t = Text("x");
  Sysfunc_fit_no_truncate_VARCHAR(r.get(), t.get());
  EXPECT_EQ(Of(*r), T("x  "));
}

// ---------------------------------------------------------------------------
// Shared frame.

TEST(Func_string_frame, PropagationBeforeArgumentChecks) {
  // A NULL or erring operand settles the result before a bad argument is
  // looked at, and the left operand's error wins.
  auto r = Result();
  auto null_t = Null_of(Text(""));
  auto bad_t = Failed(Text("a"));
  auto neg = Int<INT>(-1);
  auto bad_n = Failed(Int<INT>(1));
  // The length -1 would be refused for a text with a value, but the NULL text decides first.
  Sysfunc_left_VARCHAR(r.get(), null_t.get(), neg.get());
  EXPECT_EQ(Of(*r), NUL);
  Sysfunc_left_VARCHAR(r.get(), bad_t.get(), bad_n.get());
  EXPECT_EQ(r->data_error, bad_t->data_error);
  // An error on the right still beats a NULL on the left; the left operand has precedence only
  // between two errors.
  Sysfunc_left_VARCHAR(r.get(), null_t.get(), bad_n.get());
  EXPECT_EQ(r->data_error, bad_n->data_error);
  auto zero = Int<INT>(0);
  Sysfunc_substring_VARCHAR(r.get(), null_t.get(), zero.get(), neg.get());
  EXPECT_EQ(Of(*r), NUL);
  auto null_n = Null_of(Int<INT>(65));
  Sysfunc_char_VARCHAR(r.get(), null_n.get());
  EXPECT_EQ(Of(*r), NUL);
  // The reverse order: the error on the left also beats the NULL count on the right.
  Sysfunc_replicate_VARCHAR(r.get(), bad_t.get(), null_n.get());
  EXPECT_EQ(r->data_error, bad_t->data_error);
  // After an erring row a good row holds a value again.
  auto t = Text("abc");
  auto two = Int<INT>(2);
  Sysfunc_left_VARCHAR(r.get(), t.get(), two.get());
  EXPECT_EQ(Of(*r), T("ab"));
}

TEST(Func_string_frame_DeathTest, CharResultIsRefused) {
  auto t = Text("abc");
  // With fixlen set this is a CHAR result, which UPPER must not be given; a CHAR is filled through
  // the fitting function. EXPECT_DEATH runs the call in a child process, so the failed assertion
  // does not end the test run.
  auto r = Result(3, true);
  EXPECT_DEATH(Sysfunc_upper_VARCHAR(r.get(), t.get()), "assertion failed");
}

}  // namespace
}  // namespace data
