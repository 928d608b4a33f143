// LIKE patterns: what they compile to, what they match under a collation,
// the complexity limits, and equality and hashing of compiled patterns.
#include "like/like.h"

#include <gtest/gtest.h>

#include <map>

namespace like {
namespace {

// Returns the collator for name, made on the first request and then kept. The static map holds the
// reference for the rest of the run, so the returned collator outlives the call.
const quarn::Collator& Coll(const std::string& name) {
  static std::map<std::string, quarn::Collator_ref> cache;
  auto& c = cache[name];
  if (!c) {
    auto [made, err] = quarn::Get_collator(name);
    if (err) ADD_FAILURE() << err->Error_short();
    c = made;
  }
  return *c;
}

// Compiles a pattern that must not give an error. An invalid set such as "[" gives none, so it
// passes here too and comes back as a failed bundle.
Likexp_bundle Compile(std::string_view pattern, int32_t escape = -1) {
  Likexp_bundle b;
  platform::Perr err = b.Parse_likexp(pattern, escape);
  EXPECT_EQ(err, nullptr) << pattern << ": " << platform::Perr_text(err);
  return b;
}

// No decoded character has the code point -1, so the comparison with the escape never succeeds.
constexpr int32_t NONE = -1;
// Under CS both case and accents count, under CI only accents, and under AI neither.
const char* CS = "en_cs_as";
const char* CI = "en_ci_as";
const char* AI = "en_ci_ai";

// One row: escape is a code point or NONE, and want is the result of Match under the named
// collation.
struct Match_case {
  std::string pattern;
  int32_t escape;
  std::string subject;
  const char* collation;
  bool want;
};

// The first two look alike but count differently: E_ACUTE is one code point in two bytes,
// E_COMBINING is 'e' followed by a combining accent, two code points. So '_' matches the first and
// "__" the second.
const std::string E_ACUTE = "\xC3\xA9";
const std::string E_COMBINING = "e\xCC\x81";
const std::string A_ACUTE = "\xC3\xA1";

// Head, tail and middle must take separate characters. For "%aa%aa" on "aaa" the tail cuts the
// last "aa", one "a" is left, and the middle "aa" fails; "aaaa" leaves just enough. For "%ab_d%"
// on "abxabcd" the try at offset 0 fails where 'd' meets 'a', and the scan moves on until "abcd"
// fits at offset 3.
TEST(LikeMatch, Table) {
  // Blanks are cut before the pattern is read, so a blank inside a set survives: "a[ ]" becomes
  // the literal "a " of two characters, while the subject "a " shrinks to "a" and cannot match it.
  const Match_case cases[] = {
      // Blank patterns and trailing blanks.
      {"", NONE, "", CS, true},
      {"", NONE, "   ", CS, true},
      {"", NONE, "a", CS, false},
      {"   ", NONE, "", CS, true},
      {"   ", NONE, "a", CS, false},
      {"abc", NONE, "abc   ", CS, true},
      {"abc  ", NONE, "abc", CS, true},
      {"abc", NONE, " abc", CS, false},
      {"a[ ]", NONE, "a ", CS, false},
      {"a[ ]b", NONE, "a b", CS, true},
      {"abc", NONE, "abc\t", CS, false},
      // '%' and '_' runs.
      {"%", NONE, "", CS, true},
      {"%", NONE, "anything", CS, true},
      {"%%%", NONE, "x", CS, true},
      {"a%", NONE, "a", CS, true},
      {"a%", NONE, "ba", CS, false},
      {"%a%", NONE, "a", CS, true},
      {"%a%", NONE, "xyz", CS, false},
      {"a%a", NONE, "a", CS, false},
      {"a%a", NONE, "aa", CS, true},
      {"a%a", NONE, "abca", CS, true},
      {"%_%", NONE, "", CS, false},
      {"%_%", NONE, "x", CS, true},
      {"___", NONE, "abc", CS, true},
      {"___", NONE, "ab", CS, false},
      {"___", NONE, "abcd", CS, false},
      {"_%_", NONE, "ab", CS, true},
      {"_%_", NONE, "a", CS, false},
      {"%_%_%", NONE, "ab", CS, true},
      {"%_%_%", NONE, "a", CS, false},
      {"a__%", NONE, "abc", CS, true},
      {"a__%", NONE, "ab", CS, false},
      {"%abc%", NONE, "xxabcxx", CS, true},
      {"%ab_d%", NONE, "abxabcd", CS, true},
      {"%a%b%c", NONE, "aXbYc", CS, true},
      {"%a%b%c", NONE, "cba", CS, false},
      {"%ab", NONE, "abab", CS, true},
      {"%ab", NONE, "aba", CS, false},
      {"ab%", NONE, "abab", CS, true},
      {"a%b%c%d%e", NONE, "a1b2c3d4e", CS, true},
      {"a%b%c%d%e", NONE, "a1b2c3d4", CS, false},
      {"%aa%aa", NONE, "aaa", CS, false},
      {"%aa%aa", NONE, "aaaa", CS, true},
      // Characters are code points; an invalid byte is one character.
      {"_", NONE, E_ACUTE, CS, true},
      {"__", NONE, E_ACUTE, CS, false},
      {"_", NONE, E_COMBINING, CS, false},
      {"__", NONE, E_COMBINING, CS, true},
      {"_", NONE, "\xFF", CS, true},
      {"__", NONE, "\xFF\xFE", CS, true},
      {"_", NONE, "\xFF\xFE", CS, false},
      {"a%", NONE, "a\xFF", CS, true},
      {"a_c", NONE, "a\xE2\x82\xAC" "c", CS, true},
      {"%\xE2\x82\xAC", NONE, "10 \xE2\x82\xAC", CS, true},
      {"%a_", NONE, "a" + E_ACUTE, CS, true},
      {"%" + E_ACUTE, NONE, "x" + E_ACUTE, CS, true},
      {"%[^a]", NONE, "a" + E_ACUTE, CS, true},
      {"%a__", NONE, "a\xFF" + E_ACUTE, CS, true},
      // Escapes.
      {"50!%", '!', "50%", CS, true},
      {"50!%", '!', "500", CS, false},
      {"50%", NONE, "500", CS, true},
      {"a!", '!', "a", CS, true},
      {"!a", '!', "a", CS, true},
      {"[!]]", '!', "]", CS, true},
      {"a!_c", '!', "a_c", CS, true},
      {"a!_c", '!', "abc", CS, false},
      {"!!", '!', "!", CS, true},
      {"a![b", '!', "a[b", CS, true},
      {"[!^a]", '!', "^", CS, true},
      {"[!^a]", '!', "b", CS, false},
      {"%\xE2\x82\xAC%", 0x20AC, "%", CS, true},  // a non-ASCII escape character
      // Sets and negated sets.
      {"[abc", NONE, "b", CS, true},
      {"[abc]", NONE, "d", CS, false},
      {"[abc]", NONE, "", CS, false},
      {"[^a]", NONE, "b", CS, true},
      {"[^a]", NONE, "a", CS, false},
      {"[^a]", NONE, "", CS, false},
      {"[^]", NONE, "^", CS, true},
      {"[a-]", NONE, "-", CS, true},
      {"[a-]", NONE, "a", CS, true},
      {"[-a]", NONE, "-", CS, true},
      {"[a-a]", NONE, "a", CS, true},
      {"[%]abc", NONE, "%abc", CS, true},
      {"[%]abc", NONE, "xabc", CS, false},
      {"[_]", NONE, "_", CS, true},
      {"[_]", NONE, "x", CS, false},
      {"[[]", NONE, "[", CS, true},
      {"a[b]c", NONE, "abc", CS, true},
      {"%[0-9]", NONE, "ab5", CS, true},
      {"%[^0-9]", NONE, "ab5", CS, false},
      {"%[^0-9]", NONE, "ab", CS, true},
      {"[0-9][0-9]%", NONE, "42abc", CS, true},
      {"[0-9][0-9]%", NONE, "4x2", CS, false},
      // Ranges follow the collation, not the code points.
      {"[a-c]", NONE, "B", CS, true},
      {"[a-c]", NONE, A_ACUTE, CS, true},
      {"[a-c]", NONE, "d", CS, false},
      {"[a-c]", NONE, "C", CS, false},  // 'C' sorts after 'c' when case counts
      {"[a-c]", NONE, "C", CI, true},
      {"[b-c]", NONE, "A", CS, false},
      {"[z-a]", NONE, "m", CS, false},
      {"[z-a]", NONE, "a", CS, false},
      // Malformed sets compile to nothing that matches, without an error.
      {"[", NONE, "[", CS, false},
      {"ab[", NONE, "ab[", CS, false},
      {"[]x", NONE, "]x", CS, false},
      {"[]", NONE, "", CS, false},
      {"%[]", NONE, "anything", CS, false},
      // Case- and accent-insensitive matching.
      {"a%c", NONE, "ABC", CI, true},
      {"a%c", NONE, "ABC", CS, false},
      {"ABC", NONE, "abc", CI, true},
      {"a", NONE, A_ACUTE, AI, true},
      {"a", NONE, A_ACUTE, CI, false},
      {"[ab]", NONE, A_ACUTE, AI, true},
      {"[ab]", NONE, A_ACUTE, CI, false},
      {"[^ab]", NONE, A_ACUTE, AI, false},
      {"r%sum" + E_ACUTE, NONE, "RESUME", AI, true},
      {"r%sum" + E_ACUTE, NONE, "RESUME", CI, false},
      {"%SUM%", NONE, "r" + E_ACUTE + "sum" + E_ACUTE, AI, true},
      // Too complex: the bundle is failed and matches nothing.
      {"a%b%c%d%e%f%g", NONE, "abcdefg", CS, false},
  };
  // The error is dropped on purpose: a pattern that is too complex leaves a failed bundle, and the
  // row then checks that Match gives false for it.
  for (const auto& c : cases) {
    Likexp_bundle b;
    (void)b.Parse_likexp(c.pattern, c.escape);
    EXPECT_EQ(Match(b, c.subject, Coll(c.collation)), c.want)
        << "pattern [" << c.pattern << "] subject [" << c.subject << "] under " << c.collation;
  }
}

// The text alone is ambiguous, since a literal '%' or '_' is written back bare. The segment count
// tells them apart: "x[_]y" gives "x_y" in 1 segment, where a real '_' would give 3.
TEST(LikeCompile, WhatPatternsCompileTo) {
  struct Case {
    std::string_view pattern;
    int32_t escape;
    std::string_view text;  // String of the bundle
    // 0 stands for a blank pattern as well as a failed one; the text separates the two.
    size_t segments;
  };
  // Only exact repeats are dropped from a set: "[a-cb-da-c]" loses its second a-c but keeps b-d,
  // which overlaps it. A set left with one listed character and no range turns into a literal, as
  // "[aa]" does. In "[^]" the '^' stands right before the ']', so it is a member and not a
  // negation.
  const Case cases[] = {
      {"", NONE, "", 0},
      {"   ", NONE, "", 0},
      {"abc  ", NONE, "abc", 1},
      {"%%%", NONE, "%", 1},
      {"%%%%%%", NONE, "%", 1},
      {"a__b", NONE, "a__b", 3},
      {"[abc", NONE, "[abc]", 1},
      {"[aa]", NONE, "a", 1},
      {"[a-a]", NONE, "a", 1},
      {"[%]abc", NONE, "%abc", 1},
      {"x[_]y", NONE, "x_y", 1},
      {"[^]", NONE, "^", 1},
      {"[^a-c]", NONE, "[^a-c]", 1},
      {"[a-]", NONE, "[a\\-]", 1},
      {"[-a]", NONE, "[\\-a]", 1},
      {"[]a^\\]", '!', "# FAILED #", 0},
      {"[a^\\]", NONE, "[a\\^\\\\]", 1},
      {"[a-cb-da-c]", NONE, "[a-cb-d]", 1},
      {"[abab]", NONE, "[ab]", 1},
      {"a!", '!', "a", 1},
      {"!a", '!', "a", 1},
      {"[!]]", '!', "]", 1},
      {"a!%b", '!', "a%b", 1},
      {"[", NONE, "# FAILED #", 0},
      {"ab[", NONE, "# FAILED #", 0},
      {"[]x", NONE, "# FAILED #", 0},
      // A byte that does not decode becomes U+FFFD in a literal.
      {"a\xFF", NONE, "a\xEF\xBF\xBD", 1},
      // Joined literals are normalised at the joint.
      {"e[\xCC\x81]", NONE, "\xC3\xA9", 1},
  };
  for (const auto& c : cases) {
    Likexp_bundle b = Compile(c.pattern, c.escape);
    EXPECT_EQ(b.String(), c.text) << c.pattern;
    EXPECT_EQ(b.lxb_list.size(), c.segments) << c.pattern;
  }
}

// One pattern with four kinds of segment, to check which fields each kind fills.
TEST(LikeCompile, SegmentFields) {
  Likexp_bundle b = Compile("ab%_[^x-z]");
  // An ASSERT, because the lines below index up to element 3.
  ASSERT_EQ(b.lxb_list.size(), 4u);
  EXPECT_EQ(b.lxb_percent_placeholder_count, 1);
  EXPECT_FALSE(b.lxb_parsing_failed);
  EXPECT_EQ(b.lxb_list[0]->lx_type, LX_TYPE_STRING);
  EXPECT_EQ(b.lxb_list[0]->lx_rune_count, 2);
  EXPECT_EQ(b.lxb_list[1]->lx_type, LX_TYPE_ZERO_OR_MANY_CHARS);
  EXPECT_EQ(b.lxb_list[2]->lx_type, LX_TYPE_N_CHARS);
  EXPECT_EQ(b.lxb_list[2]->lx_rune_count, 1);
  EXPECT_EQ(b.lxb_list[3]->lx_type, LX_TYPE_ONE_CHAR_NOT_IN_SET);
  // The count stays 0 for a set, though it matches one character: only literals and '_' runs use
  // that field.
  EXPECT_EQ(b.lxb_list[3]->String(),
            "LX_TYPE_ONE_CHAR_NOT_IN_SET\nrune_count : 0\nstring     : <>\nrune_list  : []\n"
            "range_start: [x]\nrange_end  : [z]");
  // A literal's count is in characters, joined pieces included.
  Likexp_bundle e = Compile("h" + E_ACUTE + "[l]lo");
  ASSERT_EQ(e.lxb_list.size(), 1u);
  // Counts are taken after all joining, over the whole text: these 5 characters fill 6 bytes.
  EXPECT_EQ(e.lxb_list[0]->lx_rune_count, 5);
  EXPECT_EQ(e.lxb_list[0]->lx_string, "h" + E_ACUTE + "llo");
  // Single characters and ranges go to separate lists, so their order relative to each other is
  // lost. 'b' stays listed although a-c covers it, because repeats are looked for within one list
  // only.
  Likexp_bundle s = Compile("[ba-c\xC3\xA9]");
  EXPECT_EQ(s.lxb_list[0]->String(),
            "LX_TYPE_ONE_CHAR_IN_SET\nrune_count : 0\nstring     : <>\nrune_list  : [b \xC3\xA9]\n"
            "range_start: [a]\nrange_end  : [c]");
}

// One bundle is used throughout, so each compile also has to clear what the one before left,
// failures included.
TEST(LikeCompile, ComplexityLimits) {
  // 30 segments compile; a 31st is refused.
  std::string thirty;
  // Literals and '_' alternate, so nothing joins and each character is a segment of its own.
  for (int i = 0; i < 15; i++) thirty += "a_";
  Likexp_bundle b;
  EXPECT_EQ(b.Parse_likexp(thirty, NONE), nullptr);
  EXPECT_EQ(b.lxb_list.size(), 30u);
  platform::Perr err = b.Parse_likexp(thirty + "a   ", NONE);
  ASSERT_NE(err, nullptr);
  // The message quotes the pattern after its trailing blanks were cut.
  EXPECT_EQ(err->text, "LIKE expression: too many segments in '" + thirty + "a'");
  // A failure leaves no partial result: the 30 segments already read are taken out of the list and
  // the count returns to 0.
  EXPECT_TRUE(b.lxb_parsing_failed);
  EXPECT_TRUE(b.lxb_list.empty());
  EXPECT_EQ(b.lxb_percent_placeholder_count, 0);
  // A literal after the 30th segment joins it, so it is no 31st segment.
  EXPECT_EQ(b.Parse_likexp(thirty.substr(0, 29) + "bc", NONE), nullptr);
  // The first 29 characters end in 'a', so the added "bc" is read with it as the one literal "abc"
  // and the count stays at 29.
  EXPECT_EQ(b.lxb_list.size(), 29u);

  // Five '%' runs compile; a sixth is refused; one run is one placeholder.
  EXPECT_EQ(b.Parse_likexp("a%b%c%d%e%f", NONE), nullptr);
  EXPECT_EQ(b.lxb_percent_placeholder_count, 5);
  err = b.Parse_likexp("a%b%c%d%e%f%  ", NONE);
  ASSERT_NE(err, nullptr);
  // Here the '%' limit is what stops the compile: the sixth '%' comes as the 12th segment, far
  // below 30.
  EXPECT_EQ(err->text, "LIKE expression: too many % placeholders in 'a%b%c%d%e%f%'");
  EXPECT_TRUE(b.lxb_parsing_failed);
  EXPECT_EQ(b.Parse_likexp("%%%%%%x%%%%%%", NONE), nullptr);
  // Twelve signs, but two runs, and each run is one segment.
  EXPECT_EQ(b.lxb_percent_placeholder_count, 2);
  // Escaped '%' are literals, not placeholders.
  EXPECT_EQ(b.Parse_likexp("!%!%!%!%!%!%!%", '!'), nullptr);
  EXPECT_EQ(b.lxb_percent_placeholder_count, 0);
  // A compile that succeeds clears the failed flag of an earlier one.
  EXPECT_FALSE(b.lxb_parsing_failed);
}

// Copying a bundle copies shared pointers, not segments. A recompile must therefore let go of
// segments the copy still holds instead of writing into them.
TEST(LikeCompile, RecompilingStartsAfreshAndCopiesShareSegments) {
  Likexp_bundle b = Compile("a%b");
  Likexp_bundle copy = b;
  ASSERT_EQ(copy.lxb_list.size(), 3u);
  // The same address proves the sharing; equal text would not.
  EXPECT_EQ(copy.lxb_list[0].get(), b.lxb_list[0].get());
  (void)b.Parse_likexp("[", NONE);
  EXPECT_TRUE(b.lxb_parsing_failed);
  (void)b.Parse_likexp("xyz", NONE);
  EXPECT_FALSE(b.lxb_parsing_failed);
  EXPECT_EQ(b.String(), "xyz");
  EXPECT_EQ(b.lxb_percent_placeholder_count, 0);
  // The copy still holds the old pattern, untouched.
  EXPECT_EQ(copy.String(), "a%b");
  EXPECT_TRUE(Match(copy, "aXb", Coll(CS)));
}

// A pattern from a column is compiled again on every row into the same
// bundle.  Whatever came before, each compile gives what a fresh bundle
// gives, and the bundle's own segments are reused instead of made anew.
TEST(LikeCompile, RecompilingIntoOneBundleEqualsAFreshCompile) {
  // Neighbours differ in length, kinds and outcome, so that each compile finds storage left by
  // something unlike it: long text before short, sets before literals, failures before good
  // patterns.
  const std::string_view patterns[] = {
      "abc%defghijklmnopq_[a-z]%xyz", "%[^0-9]hello world, long literal%z_", "", "x[_]y", "[",
      "a__b",  "[a-cb-da-c]", "e[\xCC\x81]", "%a%b%c%d%e%", "ab[", "[abab]%",
      "%a%b%c%d%e%f%",  // too complex
      "abc  ",
  };
  Likexp_bundle reused;
  // From the second round on, the first pattern is also compiled after the last one, with spare
  // segments already in hand.
  for (int round = 0; round < 3; round++) {
    for (std::string_view p : patterns) {
      Likexp_bundle fresh;
      // Only the presence of an error is compared, not its text.
      const bool fresh_err = fresh.Parse_likexp(p, NONE) != nullptr;
      const bool reused_err = reused.Parse_likexp(p, NONE) != nullptr;
      EXPECT_EQ(reused_err, fresh_err) << p;
      EXPECT_EQ(reused.String(), fresh.String()) << p;
      EXPECT_EQ(reused.lxb_parsing_failed, fresh.lxb_parsing_failed) << p;
      EXPECT_EQ(reused.lxb_percent_placeholder_count, fresh.lxb_percent_placeholder_count) << p;
      // An ASSERT, because the loop below indexes both lists by the size of one.
      ASSERT_EQ(reused.lxb_list.size(), fresh.lxb_list.size()) << p;
      for (size_t i = 0; i < fresh.lxb_list.size(); i++) {
        // Equal compares every field, also those the segment's kind does not use, so text or set
        // members left over from an earlier pattern would show up here.
        EXPECT_TRUE(reused.lxb_list[i]->Equal(*fresh.lxb_list[i])) << p << " segment " << i;
        EXPECT_EQ(reused.lxb_list[i]->lx_rune_count, fresh.lxb_list[i]->lx_rune_count) << p;
      }
      // Failed bundles are left out because Equal is false for them whatever they hold.
      if (!fresh.lxb_parsing_failed) {
        EXPECT_TRUE(reused.Equal(fresh)) << p;
        EXPECT_EQ(reused.Hash(), fresh.Hash()) << p;
      }
      // Each subject matches at least one pattern. The first fits the first pattern: '_' takes
      // 'X', [a-z] takes the 'q' after it, and "xyz" is the tail.
      for (std::string_view subject : {"abcdefghijklmnopqXqxyz", "Ahello world, long literalzz", "x_y", "abab"})
        EXPECT_EQ(Match(reused, subject, Coll(CS)), Match(fresh, subject, Coll(CS))) << p << " / " << subject;
    }
  }
  // The segments themselves are reused from one compile to the next.
  (void)reused.Parse_likexp("ab%cd_", NONE);
  // Kept only to compare addresses. Index 3 exists because "ab%cd_" compiles to four segments:
  // "ab", '%', "cd" and '_'.
  const Likexp* first = reused.lxb_list[0].get();
  const Likexp* last = reused.lxb_list[3].get();
  (void)reused.Parse_likexp("xy%zw_", NONE);
  // The old segments are stacked with the first on top, so segment i gets back the storage of the
  // old segment i. Both ends are checked, as a reversed stack would swap them.
  EXPECT_EQ(reused.lxb_list[0].get(), first);
  EXPECT_EQ(reused.lxb_list[3].get(), last);
  EXPECT_EQ(reused.String(), "xy%zw_");
}

// A copy shares the segments; recompiling the original never writes them.
TEST(LikeCompile, RecompilingNeverTouchesSharedSegments) {
  Likexp_bundle b = Compile("abc%def");
  const Likexp_bundle copy = b;
  // The first pattern has the same three-segment shape as the shared one, the case where writing
  // in place would do harm. All three come back from String unchanged, so p serves as the expected
  // text.
  for (std::string_view p : {"xyz%uvw", "q", "%[a-c]_%zz%"}) {
    (void)b.Parse_likexp(p, NONE);
    EXPECT_EQ(b.String(), p);
    EXPECT_EQ(copy.String(), "abc%def");
    EXPECT_TRUE(Match(copy, "abcXdef", Coll(CS)));
  }
  // The copy keeps its segments alive, so a new segment cannot happen to land on one of their
  // addresses.
  for (size_t i = 0; i < b.lxb_list.size(); i++)
    for (const auto& seg : copy.lxb_list) EXPECT_NE(b.lxb_list[i].get(), seg.get());
}

// Equality is that of the compiled form: patterns spelled differently may be equal, and sets that
// match the same characters may not be.
TEST(LikeEqualHash, EqualPatternsShareAHash) {
  Likexp_bundle a = Compile("a");
  Likexp_bundle set_a = Compile("[a]");
  // "[a]" compiles to the literal 'a', so the two bundles hold the same segment.
  EXPECT_TRUE(a.Equal(set_a));
  EXPECT_EQ(a.Hash(), set_a.Hash());
  // Values of the hash itself, as stored caches of constants rely on it.
  EXPECT_EQ(a.lxb_list[0]->Hash(), 2229730476u);
  // Differs from the hash of its only segment, because the bundle mixes and finishes that value
  // once more.
  EXPECT_EQ(a.Hash(), 3788242221u);
  EXPECT_EQ(Compile("a%[^a-c]").Hash(), 565463179u);

  EXPECT_FALSE(a.Equal(Compile("b")));
  EXPECT_NE(a.Hash(), Compile("b").Hash());
  EXPECT_FALSE(Compile("a%").Equal(Compile("a_")));
  // Members keep the order in which they were first met, and the lists are compared element by
  // element.
  EXPECT_FALSE(Compile("[ab]").Equal(Compile("[ba]")));
  // The repeated range is dropped while compiling, so one range is left on both sides.
  EXPECT_TRUE(Compile("[a-c]").Equal(Compile("[a-ca-c]")));
  // Blank patterns compile to an empty list without failing, which is why they are equal where
  // failed bundles are not.
  EXPECT_TRUE(Compile("").Equal(Compile("  ")));

  Likexp_bundle f1, f2;
  (void)f1.Parse_likexp("[", NONE);
  (void)f2.Parse_likexp("[]", NONE);
  EXPECT_FALSE(f1.Equal(f2));
  // Equality is not reflexive here: a failed bundle differs even from itself.
  EXPECT_FALSE(f1.Equal(f1));
  EXPECT_FALSE(a.Equal(f1));
  EXPECT_EQ(f1.Hash(), LIKEXP_FAILED_HASH);
  // All failed bundles share this one hash although none equals another. The literal number pins
  // the value of the constant as well.
  EXPECT_EQ(f2.Hash(), 625437u);
}

// LX_TYPE_INVALID has a name too, though no compiled bundle keeps a segment of that kind.
TEST(LikeNames, KindNames) {
  EXPECT_EQ(String(LX_TYPE_STRING), "LX_TYPE_STRING");
  EXPECT_EQ(String(LX_TYPE_N_CHARS), "LX_TYPE_N_CHARS");
  EXPECT_EQ(String(LX_TYPE_ONE_CHAR_IN_SET), "LX_TYPE_ONE_CHAR_IN_SET");
  EXPECT_EQ(String(LX_TYPE_ONE_CHAR_NOT_IN_SET), "LX_TYPE_ONE_CHAR_NOT_IN_SET");
  EXPECT_EQ(String(LX_TYPE_ZERO_OR_MANY_CHARS), "LX_TYPE_ZERO_OR_MANY_CHARS");
  EXPECT_EQ(String(LX_TYPE_INVALID), "LX_TYPE_INVALID");
}

// The kinds are single bits, so 3 is none of them; it falls through the switch to the panic at its
// end.
TEST(LikeNamesDeathTest, UnknownKindIsAnInternalError) {
  EXPECT_DEATH((void)String(static_cast<Lx_type_t>(3)), "unknown");
}

}  // namespace
}  // namespace like
