// Binary values: hexadecimal literals, concatenation against the declared
// length, LEN and the fitting that never cuts.
#include "data/binary.h"

#include <gtest/gtest.h>

#include <string>

namespace data {
namespace {

using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

// The bytes are stored without a check against the precision, so a slot may start out longer than
// it declares: Bytes("stale", 3) holds five bytes. A plain literal passed as v ends at its first
// zero byte.
std::unique_ptr<VARBINARY> Bytes(std::string_view v, uint16_t precision = 8000) {
  auto s = std::make_unique<VARBINARY>(KIND_TMP, precision);
  s->data_val.assign(v);
  return s;
}

// length is the size the value would need and bound the size allowed, in the order the message
// prints them. The category depends on the place: syntax for a literal, arithmetic for an
// operator.
void Expect_overflow(const Err& e, quarn::Category_id_t category, int64_t length, int64_t bound) {
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message_id, quarn::ERROR_SQLDATA_VARBINARY_OVERFLOW);
  EXPECT_EQ(e->Category_id, category);
  EXPECT_EQ(e->Severity_id, quarn::ERROR_BATCH_ABORT);
  EXPECT_EQ(e->Error_short(),
            quarn::Sprintf("Arithmetic error. VARBINARY overflow: binary string of length %d exceeds precision %d.",
                           length, bound));
}

TEST(BinaryLiteral, CanonicalTexts) {
  struct Case {
    std::string text;
    std::string bytes;
    uint16_t precision;
  };
  // The precision is the number of bytes, except that the empty literal gets 1. The text with
  // 16000 digits gives 8000 bytes, the longest that is accepted. "\x00\xff" needs its explicit
  // length, or the string would end at the zero byte.
  const Case cases[] = {
      {"0x", "", 1},
      {"0x0a0b", "\x0a\x0b", 2},
      {"0x00ff", std::string("\x00\xff", 2), 2},
      {"0x" + std::string(16000, 'f'), std::string(8000, '\xff'), 8000},
  };
  for (const Case& c : cases) {
    auto [slot, err] = New_literal_VARBINARY(c.text);
    ASSERT_FALSE(err) << err->Error_short();
    EXPECT_EQ(slot->data_val, c.bytes);
    EXPECT_EQ(slot->Data_precision, c.precision);
    EXPECT_EQ(slot->Data_kind, KIND_RO_LEAF);
    EXPECT_TRUE(slot->Has_value());
  }
}

TEST(BinaryLiteral, Refusals) {
  // 16002 digits make 8001 bytes, one more than the limit.
  auto [big, too_long] = New_literal_VARBINARY("0x" + std::string(16002, '0'));
  EXPECT_FALSE(big);
  Expect_overflow(too_long, quarn::ERROR_SQL_SYNTAX, 8001, 8000);

  // Not the lexer's canonical form: the decoder's error comes back.
  auto [upper, no_prefix] = New_literal_VARBINARY("0X0A");
  EXPECT_FALSE(upper);
  ASSERT_TRUE(no_prefix);
  EXPECT_EQ(no_prefix->Message_id, quarn::ERROR_HEXASTRING_MUST_START_WITH_0x);
  auto [bad, bad_digit] = New_literal_VARBINARY("0x0g");
  EXPECT_FALSE(bad);
  ASSERT_TRUE(bad_digit);
  EXPECT_EQ(bad_digit->Message_id, quarn::ERROR_BAD_HEXA_DIGIT);
}

TEST(BinaryLiteralDeathTest, OddLengthIsAProgramError) {
  // An odd number of digits trips an assertion and returns no error, so callers must pass whole
  // bytes. The death test runs the call in a child process, which lets the other tests go on.
  EXPECT_DEATH(New_literal_VARBINARY("0x0"), "assertion failed");
}

TEST(BinaryConcat, AgainstTheResultPrecision) {
  auto a = Bytes("\x01");
  auto b = Bytes("\x02\x03");
  // The old bytes must be replaced, not extended. 1 + 2 bytes fill the precision of 3 exactly,
  // while the same operands overflow a precision of 2 below.
  auto r3 = Bytes("stale", 3);
  Add_VARBINARY(r3.get(), a.get(), b.get());
  ASSERT_TRUE(r3->Has_value());
  EXPECT_EQ(r3->data_val, "\x01\x02\x03");

  auto r2 = Bytes("", 2);
  Add_VARBINARY(r2.get(), a.get(), b.get());
  Expect_overflow(r2->data_error, quarn::ERROR_ARITH, 3, 2);

  auto empty = Bytes("");
  auto r1 = Bytes("x", 1);
  Add_VARBINARY(r1.get(), empty.get(), empty.get());
  ASSERT_TRUE(r1->Has_value());
  EXPECT_EQ(r1->data_val, "");

  // The result may be an operand.
  auto acc = Bytes("\x01", 10);
  Add_VARBINARY(acc.get(), acc.get(), b.get());
  // Now the result is the right operand, so writing the left bytes into it first would destroy
  // what still has to be appended. The call before left 01 02 03, and this one puts 02 03 in
  // front, five bytes in all.
  Add_VARBINARY(acc.get(), b.get(), acc.get());
  EXPECT_EQ(acc->data_val, "\x02\x03\x01\x02\x03");
}

TEST(BinaryConcat, PropagatesNullAndErrors) {
  auto r = Bytes("");
  auto a = Bytes("\x01");
  auto null = Bytes("");
  null->data_NULL_flag = true;
  auto bad = Bytes("");
  bad->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_SQLDATA_INT_OVERFLOW, quarn::ERROR_BATCH_ABORT);
  Add_VARBINARY(r.get(), a.get(), null.get());
  EXPECT_TRUE(r->data_NULL_flag);
  // The error on the right wins over the NULL on the left, and the result shares the operand's
  // error object.
  Add_VARBINARY(r.get(), null.get(), bad.get());
  EXPECT_EQ(r->data_error, bad->data_error);
  // The same slot held an error from the call before, which a plain result has to clear.
  Add_VARBINARY(r.get(), a.get(), a.get());
  EXPECT_TRUE(r->Has_value());
}

TEST(BinaryLen, CountsBytes) {
  INT r(KIND_TMP);
  auto two = Bytes(std::string(2, '\0'));
  Sysfunc_len_VARBINARY(&r, two.get());
  EXPECT_EQ(r.data_val, 2);
  auto empty = Bytes("");
  // An empty value has length 0, which is a value and not NULL.
  Sysfunc_len_VARBINARY(&r, empty.get());
  ASSERT_TRUE(r.Has_value());
  EXPECT_EQ(r.data_val, 0);
  empty->data_NULL_flag = true;
  Sysfunc_len_VARBINARY(&r, empty.get());
  EXPECT_TRUE(r.data_NULL_flag);
}

TEST(BinaryFit, RefusesInsteadOfCutting) {
  auto v = Bytes("\x01\x02");
  auto r1 = Bytes("", 1);
  Sysfunc_fit_no_truncate_VARBINARY(r1.get(), v.get());
  Expect_overflow(r1->data_error, quarn::ERROR_ARITH, 2, 1);

  // Two bytes into a precision of 2 fit exactly; the bound itself is allowed.
  auto r2 = Bytes("old", 2);
  Sysfunc_fit_no_truncate_VARBINARY(r2.get(), v.get());
  ASSERT_TRUE(r2->Has_value());
  EXPECT_EQ(r2->data_val, "\x01\x02");
}

TEST(BinaryAssign, CopiesStateAndBytes) {
  auto target = Bytes("old", 4);
  auto source = Bytes("new!", 4);
  EXPECT_FALSE(Assign_VARBINARY(target.get(), source.get()));
  EXPECT_EQ(target->data_val, "new!");
  source->data_NULL_flag = true;
  EXPECT_FALSE(Assign_VARBINARY(target.get(), source.get()));
  EXPECT_TRUE(target->data_NULL_flag);
  EXPECT_EQ(target->data_val, "new!");  // a NULL leaves the bytes alone
  // The precisions of target and source must be equal. 4 against 5 trips an assertion even though
  // the source is empty and would fit.
  auto other = Bytes("", 5);
  EXPECT_DEATH(Assign_VARBINARY(target.get(), other.get()), "assertion failed");
}

}  // namespace
}  // namespace data
