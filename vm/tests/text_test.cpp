// Text and byte-string instructions: collator operands last, LIKE through
// a compiled pattern, typed lists, the inline ones.
#include <gtest/gtest.h>

#include "data/text.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;

// Fixture for the text and byte-string instructions. A test makes operand and result slots, runs
// them through one block, then reads the result slots. Slots made through `s` belong to it, so the
// raw pointers stay valid until the test ends.
class Text : public ::testing::Test {
 protected:
  Slots s;
  quarn::Context ctx;

  data::VARCHAR* Str(const char* t, uint16_t precision = 100) {
    auto* v = s.Make<data::VARCHAR>(precision, false);
    v->Set_value_state();
    v->data_val = t;
    return v;
  }
  data::VARBINARY* Bin(std::string bytes) {
    auto* v = s.Make<data::VARBINARY>(uint16_t{100});
    v->Set_value_state();
    v->data_val = std::move(bytes);
    return v;
  }
  // Built as a value first and then switched to NULL, so the slot keeps the same precision of 100
  // as a non-NULL operand.
  data::VARCHAR* Null_str() {
    auto* v = Str("");
    v->Set_NULL_state();
    return v;
  }
  data::VARBINARY* Null_bin() {
    auto* v = Bin("");
    v->Set_NULL_state();
    return v;
  }
  // Checks only the error that stops a block. A value instruction leaves its error in its own Arg0
  // slot, so a test expecting one must look there. A failed ASSERT here returns from Run alone;
  // the test body goes on.
  void Run(std::vector<Instr3ac> code) {
    Basicblock bb;
    bb.Bb_instr3ac_list = std::move(code);
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  }
};

TEST_F(Text, comparisons_like_and_lists_through_the_collator) {
  auto [ci, cerr] = data::New_literal_SYSCOLLATOR_NO_LAZY("en_ci_as");
  ASSERT_EQ(cerr, nullptr);
  auto* eq = s.Make<data::BOOLEAN>();
  auto* pattern = s.Make<data::REGEXPLIKE>();
  auto* like = s.Make<data::BOOLEAN>();
  auto* in = s.Make<data::BOOLEAN>();
  auto* cat = s.Make<data::VARCHAR>(uint16_t{100}, false);
  auto* idx = s.Make<data::INT>();
  quarn::Row names{Str("x"), Str("HELLO")};
  quarn::Row parts{Str("a"), Null_str(), Str("b")};
  auto* no_escape = s.Make<data::VARCHAR>(uint16_t{1}, false);
  no_escape->Set_NULL_state();
  // Order matters: the compile step fills `pattern` before LIKE reads it. In "h_l%" the `_` takes
  // "e" and the `%` takes "Lo", with case ignored by the collation.
  Run({I(vm::INSTR_VARCHAR_COMP_EQUAL, {eq, Str("hello"), Str("HELLO  "), ci.get()}),
       I(vm::INSTR_COMPILE_VARCHAR_TO_REGEXPLIKE, {pattern, Str("h_l%"), no_escape}),
       I(vm::INSTR_VARCHAR_LIKE, {like, Str("HeLLo"), pattern, ci.get()}),
       I(vm::INSTR_VARCHAR_IN, {in, Str("hello"), quarn::Op_value(names), ci.get()}),
       I(vm::INSTR_VARCHAR_CONCAT, {cat, quarn::Op_value(parts)}),
       I(vm::INSTR_VARCHAR_CHARINDEX, {idx, Str("L"), Str("hello"), s.Int<data::INT>(1), ci.get()})});
  // Equal despite the different case and the two trailing blanks.
  EXPECT_TRUE(eq->Has_value() && eq->data_val);
  EXPECT_TRUE(like->Has_value() && like->data_val);
  EXPECT_TRUE(in->Has_value() && in->data_val);
  // The NULL between "a" and "b" adds nothing and doesn't turn the result NULL.
  EXPECT_EQ(cat->data_val, "ab");
  // Positions count from 1: the first "l" of "hello" is third.
  EXPECT_EQ(idx->data_val, 3);
}

TEST_F(Text, byte_strings_and_inline_codes) {
  auto* lt = s.Make<data::BOOLEAN>();
  auto* gt = s.Make<data::BOOLEAN>();
  // Starts at 9 so that a 0 afterwards proves the instruction wrote the slot.
  auto* zero = s.Int<data::INT>(9);
  auto* len = s.Make<data::INT>();
  auto* ty = s.Make<data::VARCHAR>(uint16_t{20}, false);
  auto* ty_char = s.Make<data::VARCHAR>(uint16_t{20}, false);
  auto* is_null = s.Make<data::BOOLEAN>();
  // The explicit length 2 keeps the zero byte, which a plain C string would end at.
  Run({I(vm::INSTR_VARBINARY_COMP_LESS, {lt, Bin("\x01"), Bin(std::string("\x01\x00", 2))}),
       I(vm::INSTR_VARBINARY_COMP_GREATER, {gt, Bin("\xff"), Bin(std::string("\x01\x00", 2))}),
       I(vm::INSTR_VARBINARY_ZERO, {zero, Null_bin()}),
       I(vm::INSTR_VARBINARY_LEN, {len, Bin("abc")}),
       I(vm::INSTR_VARBINARY_TYPEOF, {ty, Bin("abc")}),
       I(vm::INSTR_VARCHAR_TYPEOF, {ty_char, s.Make<data::VARCHAR>(uint16_t{5}, true)}),
       I(vm::INSTR_VARCHAR_IS_NULL, {is_null, Null_str()})});
  // A proper prefix sorts before the longer string.
  EXPECT_TRUE(lt->data_val);
  // Bytes compare as unsigned: 0xff is 255 here, not -1.
  EXPECT_TRUE(gt->data_val);
  EXPECT_TRUE(zero->Has_value());
  EXPECT_EQ(zero->data_val, 0);
  EXPECT_EQ(len->data_val, 3);
  // The 100 is the declared size from Bin, not the three bytes held.
  EXPECT_EQ(ty->data_val, "VARBINARY(100)");
  EXPECT_EQ(ty_char->data_val, "CHAR(5)");
  EXPECT_TRUE(is_null->data_val);
}

// The left operand is NULL, yet the collator's error must win over a NULL result.
TEST_F(Text, a_rejected_collation_reaches_the_result) {
  auto* bad = s.Make<data::SYSCOLLATOR>(std::string("en_xx"));
  auto* eq = s.Make<data::BOOLEAN>();
  Run({I(vm::INSTR_VARCHAR_COMP_EQUAL, {eq, Null_str(), Str("a"), bad}, 7, 3)});
  ASSERT_NE(eq->data_error, nullptr);
  EXPECT_TRUE(eq->data_error->Message_id == quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_LOCALE ||
              eq->data_error->Message_id == quarn::ERROR_SQLDATA_SYSCOLLATOR_INVALID_SUFFIX);
  // The 7 is the line passed to I: an error without a batch position takes the instruction's.
  EXPECT_EQ(eq->data_error->Batch_line_no, 7u);
}

}  // namespace
