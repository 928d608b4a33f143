// Text values: literal bounds, NFC joins at the seam of a concatenation,
// CHAR padding and the refusals of the assignments.
#include "data/text.h"

#include <gtest/gtest.h>

#include <string>

namespace data {
namespace {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;
using quarn::KIND_VAR_LEAF;

// Stores v directly, with no check against the precision and no padding, so a test can set up a
// CHAR slot whose text is shorter than its declared length.
std::unique_ptr<VARCHAR> Text(std::string_view v, uint16_t precision = 8000, bool fixlen = false) {
  auto s = std::make_unique<VARCHAR>(KIND_TMP, precision, fixlen);
  s->data_val.assign(v);
  return s;
}

std::unique_ptr<VARCHAR> Null_text(uint16_t precision = 8000) {
  auto s = Text("", precision);
  s->data_NULL_flag = true;
  return s;
}

// n counts pieces, not bytes: 3000 euro signs make 9000 bytes.
std::string Repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += piece;
  return s;
}

// count and bound are in characters. The first assertion keeps an absent error from being
// dereferenced; it leaves this helper only, and the calling test goes on.
void Expect_overflow(const Err& e, quarn::Category_id_t category, int64_t count, int64_t bound) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_VARCHAR_OVERFLOW);
  EXPECT_EQ(e->Category_id, category);
  EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(e->Error_short(), quarn::Sprintf("Arithmetic error. VARCHAR overflow: string of length %d exceeds "
                                             "precision %d.",
                                             count, bound));
}

TEST(TextLiteral, PrecisionIsTheCharacterCount) {
  struct Case {
    std::string text;
    uint16_t precision;
  };
  // The empty text still gets precision 1, so a literal's precision does not drop to 0.
  const Case cases[] = {
      {"", 1},
      {"abc", 3},
      {Repeat("x", 8000), 8000},
      {Repeat("\xE2\x82\xAC", 3000), 3000},  // 9000 bytes: the bound counts characters
      {"\xFF\xFE", 2},                         // an invalid byte is one character
  };
  for (const Case& c : cases) {
    auto [slot, err] = New_literal_VARCHAR(c.text);
    ASSERT_FALSE(err) << err->Error_short();
    EXPECT_EQ(slot->Data_precision, c.precision);
    EXPECT_EQ(slot->data_val, c.text);
    EXPECT_EQ(slot->Data_kind, KIND_RO_LEAF);
    EXPECT_FALSE(slot->Data_fixlen_flag);
    EXPECT_TRUE(slot->Has_value());
  }
}

// A literal that is too long yields no slot at all and counts as a syntax error, whereas
// concatenations and assignments report an arithmetic one.
TEST(TextLiteral, OverEightThousandCharactersIsASyntaxError) {
  auto [slot, err] = New_literal_VARCHAR(Repeat("x", 8001));
  EXPECT_FALSE(slot);
  Expect_overflow(err, quarn::ERROR_SQL_SYNTAX, 8001, 8000);
}

TEST(TextLiteral, SystemVariablesHold255Characters) {
  // These 255 characters take 510 bytes and pass, while 256 one-byte characters below are refused,
  // so the limit is on characters.
  auto [slot, err] = New_VARIABLE_VARCHAR_value(Repeat("\xC3\xA9", 255));
  ASSERT_FALSE(err);
  EXPECT_EQ(slot->Data_precision, 255);
  EXPECT_EQ(slot->Data_kind, KIND_VAR_LEAF);

  auto [none, too_long] = New_VARIABLE_VARCHAR_value(Repeat("a", 256));
  EXPECT_FALSE(none);
  Expect_overflow(too_long, quarn::ERROR_SQL_SYNTAX, 256, 255);
}

TEST(TextConcat, SeamIsRenormalised) {
  struct Case {
    const char* left;
    const char* right;
    const char* joined;
  };
  // Appending U+0301 to "e" byte by byte would leave three bytes, where the joined form has the
  // two bytes C3 A9. In the q case the dot below has a lower combining class than the dot above,
  // so the mark from the right operand has to move in front of the one that ended the left.
  const Case cases[] = {
      {"abc", "def", "abcdef"},
      {"e", "\xCC\x81", "\xC3\xA9"},                                      // e + U+0301 = U+00E9
      {"q\xCC\x87", "\xCC\xA3", "q\xCC\xA3\xCC\x87"},                     // marks reordered by class
      {"\xE1\x84\x80", "\xE1\x85\xA1", "\xEA\xB0\x80"},                  // Hangul L + V = U+AC00
      {"", "e\xCC\x81", "e\xCC\x81"},                                     // empty left: copied as is
      {"e\xCC\x81", "", "e\xCC\x81"},                                     // empty right: left as is
      {"", "", ""},
      {"\xFF", "\xCC\x81", "\xFF\xCC\x81"},                               // invalid byte composes with nothing
  };
  for (const Case& c : cases) {
    // The result starts with other text, so anything left over from it would show in the
    // comparison.
    auto r = Text("stale contents from the last row");
    auto a = Text(c.left);
    auto b = Text(c.right);
    Add_VARCHAR(r.get(), a.get(), b.get());
    ASSERT_TRUE(r->Has_value());
    EXPECT_EQ(r->data_val, c.joined) << c.left << " + " << c.right;
  }
}

TEST(TextConcat, BoundIsEightThousandCharactersWhateverTheResultDeclares) {
  // The result declares 10 characters, but the limit reported below is 8000: the declared
  // precision plays no part in a concatenation.
  auto r = Text("", 10);
  auto a = Text(Repeat("a", 4000));
  auto b = Text(Repeat("b", 4001));
  Add_VARCHAR(r.get(), a.get(), b.get());
  Expect_overflow(r->data_error, quarn::ERROR_ARITH, 8001, 8000);

  // 16000 bytes but only 8000 characters.
  auto wide = Text(Repeat("\xC3\xA9", 4000));
  // The result still carries the overflow from the previous call, so having a value afterwards
  // also shows that a successful call clears an old error.
  Add_VARCHAR(r.get(), wide.get(), wide.get());
  ASSERT_TRUE(r->Has_value());
  EXPECT_EQ(r->data_val.size(), 16000u);

  // The result slot's CHAR flag does not pad a concatenation.
  auto c = Text("", 10, true);
  auto x = Text("x");
  Add_VARCHAR(c.get(), x.get(), x.get());
  EXPECT_EQ(c->data_val, "xx");
}

TEST(TextConcat, PropagatesNullAndErrorsAndRecovers) {
  auto r = Text("");
  auto a = Text("a");
  auto null = Null_text();
  auto bad = Text("");
  bad->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT);

  Add_VARCHAR(r.get(), null.get(), a.get());
  EXPECT_TRUE(r->data_NULL_flag);
  EXPECT_FALSE(r->data_error);

  // When one operand is NULL and the other has failed, the error wins.
  Add_VARCHAR(r.get(), null.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);

  // The next row's values reset the result.
  Add_VARCHAR(r.get(), a.get(), a.get());
  ASSERT_TRUE(r->Has_value());
  EXPECT_EQ(r->data_val, "aa");
}

TEST(TextConcat, ResultMayBeAnOperand) {
  auto acc = Text("x");
  auto b = Text("yz");
  Add_VARCHAR(acc.get(), acc.get(), b.get());
  EXPECT_EQ(acc->data_val, "xyz");
  // Here the result is the right operand. Writing "yz" into it before reading its old text would
  // lose "xyz", so the order of reading and writing matters.
  Add_VARCHAR(acc.get(), b.get(), acc.get());
  EXPECT_EQ(acc->data_val, "yzxyz");
  // Both operands and the result are one slot, so its text must be doubled without being changed
  // halfway.
  Add_VARCHAR(acc.get(), acc.get(), acc.get());
  EXPECT_EQ(acc->data_val, "yzxyzyzxyz");
}

TEST(TextAssign, CopiesStateAndText) {
  auto target = Text("old", 10);
  auto source = Text("new", 10);
  // An empty Err means success.
  EXPECT_FALSE(Assign_VARCHAR(target.get(), source.get()));
  EXPECT_EQ(target->data_val, "new");

  auto null = Null_text(10);
  EXPECT_FALSE(Assign_VARCHAR(target.get(), null.get()));
  EXPECT_TRUE(target->data_NULL_flag);

  auto bad = Text("", 10);
  bad->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT);
  // The source's error is handed back to the caller, so a failed value is not assigned silently.
  EXPECT_EQ(Assign_VARCHAR(target.get(), bad.get()), bad->data_error);
}

// Assign_VARCHAR does no fitting: precision and CHAR flag must already agree, and a mismatch ends
// the process. Assign_VARCHAR_value likewise refuses a CHAR target, even for a text that is short
// enough.
TEST(TextAssignDeathTest, ShapesMustAgree) {
  auto target = Text("", 10);
  auto other_precision = Text("", 11);
  auto other_flag = Text("", 10, true);
  EXPECT_DEATH(Assign_VARCHAR(target.get(), other_precision.get()), "assertion failed");
  EXPECT_DEATH(Assign_VARCHAR(target.get(), other_flag.get()), "assertion failed");
  auto fixed = Text("", 10, true);
  EXPECT_DEATH(Assign_VARCHAR_value(fixed.get(), "x"), "assertion failed");
}

TEST(TextAssign, ValueRespectsThePrecision) {
  auto var = Text("", 255);
  // Starts as NULL so that the check below shows the assignment clearing the flag.
  var->data_NULL_flag = true;
  EXPECT_FALSE(Assign_VARCHAR_value(var.get(), "master"));
  ASSERT_TRUE(var->Has_value());
  EXPECT_EQ(var->data_val, "master");

  Err e = Assign_VARCHAR_value(var.get(), Repeat("d", 256));
  Expect_overflow(e, quarn::ERROR_ARITH, 256, 255);
  // The overflow is both returned and kept in the slot, so later readers of the variable see it
  // too.
  EXPECT_EQ(var->data_error, e);
}

TEST(TextAssign, BulkFieldBytes) {
  struct Case {
    uint16_t precision;
    bool fixlen;
    bool normalise;
    std::string bytes;
    std::string stored;  // empty when refused
    int64_t count;       // the count shown when refused
  };
  // Padding counts characters, so é in a CHAR of 3 gets two blanks and takes four bytes. In the
  // case with three accented letters, NFC would leave 3 characters; the reported 6 shows that the
  // count was taken before it.
  const Case cases[] = {
      {5, true, true, "ab", "ab   ", 0},
      {5, false, true, "ab", "ab", 0},
      {2, false, true, "ab", "ab", 0},
      {2, false, true, "abc", "", 3},
      {2, false, true, "ab " , "", 3},  // a field is checked, never cut
      {1, false, true, "e\xCC\x81", "\xC3\xA9", 0},  // NFC makes it fit
      {1, false, false, "e\xCC\x81", "", 2},         // kept as read: two characters
      {2, false, true, "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "", 6},  // 9 bytes: refused before NFC
      {3, true, false, "\xC3\xA9", "\xC3\xA9  ", 0},
  };
  for (const Case& c : cases) {
    auto t = Text("previous", c.precision, c.fixlen);
    Err e = Assign_VARCHAR_bytes(t.get(), c.bytes, c.normalise);
    // An empty expectation stands for a refusal, so this table cannot hold a case where an empty
    // field is accepted.
    if (c.stored.empty()) {
      Expect_overflow(e, quarn::ERROR_ARITH, c.count, c.precision);
      EXPECT_EQ(t->data_error, e);
    } else {
      EXPECT_FALSE(e) << e->Error_short();
      ASSERT_TRUE(t->Has_value());
      EXPECT_EQ(t->data_val, c.stored);
    }
  }
}

TEST(TextAssign, EmptyString) {
  auto fixed = Text("xyz", 3, true);
  // The slot starts as NULL with old text, and both must give way. A CHAR of 3 stores the empty
  // string as three blanks, while the variable-length slot below keeps it empty.
  fixed->data_NULL_flag = true;
  Assign_VARCHAR_empty_string(fixed.get());
  ASSERT_TRUE(fixed->Has_value());
  EXPECT_EQ(fixed->data_val, "   ");

  auto var = Text("xyz", 3);
  Assign_VARCHAR_empty_string(var.get());
  EXPECT_EQ(var->data_val, "");
}

TEST(TextFit, OnlyTrailingBlanksAreCut) {
  struct Case {
    std::string src;
    uint16_t n;
    bool fixlen;
    std::string fitted;  // empty when refused
    int64_t count;
  };
  // 102 characters that still fit a precision of 2, since the excess is blank. With a "c" at the
  // end nothing may be cut, and the error reports the full 103.
  const std::string long_blank_tail = "ab" + std::string(100, ' ');
  // Cutting stops as soon as the text fits: "abc  " for a CHAR of 4 loses one blank and keeps the
  // other.
  const Case cases[] = {
      {"abc", 3, false, "abc", 0},
      {"abc   ", 3, false, "abc", 0},
      {"abcd", 3, false, "", 4},
      {"ab", 4, true, "ab  ", 0},
      {"abc  ", 4, true, "abc ", 0},
      {"a  ", 5, false, "a  ", 0},  // blanks that fit stay
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3\xA9\xC3\xA9", 0},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "", 4},
      {"\xC3\xA9 ", 1, true, "\xC3\xA9", 0},
      {long_blank_tail, 2, false, "ab", 0},
      {long_blank_tail + "c", 2, false, "", 103},
      {"ab\xC2\xA0", 2, false, "", 3},  // only 0x20 is a blank here
  };
  for (const Case& c : cases) {
    std::string dest = "untouched";
    Err e = Fit_text_no_truncate(dest, c.src, c.n, c.fixlen);
    if (c.fitted.empty()) {
      Expect_overflow(e, quarn::ERROR_ARITH, c.count, c.n);
      // A refusal must leave the destination as it was.
      EXPECT_EQ(dest, "untouched");
    } else {
      EXPECT_FALSE(e) << c.src;
      EXPECT_EQ(dest, c.fitted);
    }
  }
  // In place.
  std::string s = "xy   ";
  // Source and destination are the same string. Of the five characters two blanks are cut, and the
  // third blank stays because it fits.
  EXPECT_FALSE(Fit_text_no_truncate(s, s, 3, false));
  EXPECT_EQ(s, "xy ");
}

}  // namespace
}  // namespace data
