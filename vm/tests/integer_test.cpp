// The integer instructions over edge values of every width, checked
// against the value operations they call: the machine adds no arithmetic
// of its own.  Inline handlers are checked against their rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "data/arith_int.h"
#include "data/cast_num.h"
#include "data/compare.h"
#include "data/cast_text.h"
#include "data/func_math.h"
#include "data/in_case.h"
#include "vm/handler.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;
constexpr int64_t MIN64 = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX64 = std::numeric_limits<int64_t>::max();

// The primary template has no body, so a type without a specialization below compiles but fails at
// link time. A new width needs its own list, with values that fit that width.
template <class T>
std::vector<int64_t> Edges();
template <> std::vector<int64_t> Edges<data::BIT>() { return {0, 1}; }
// TINYINT is unsigned: 254 + 1 still fits and 255 + 1 does not, while 127 and 128 straddle the
// point where a signed byte would turn negative.
template <> std::vector<int64_t> Edges<data::TINYINT>() { return {0, 1, 2, 127, 128, 254, 255}; }
template <> std::vector<int64_t> Edges<data::SMALLINT>() { return {-32768, -32767, -1, 0, 1, 2, 32766, 32767}; }
// 46341 is the smallest value whose square leaves the INT range: 46341 * 46341 = 2147488281,
// against a maximum of 2147483647. INT32_MIN with -1 gives the quotient that does not fit.
template <> std::vector<int64_t> Edges<data::INT>() {
  return {INT32_MIN, INT32_MIN + 1, -2, -1, 0, 1, 2, 46341, INT32_MAX - 1, INT32_MAX};
}
// 3037000500 plays the part of 46341 here: its square, 9223372037000250000, is just above MAX64,
// and its product with the negative twin is just below MIN64. The INT32 limits are the last values
// that still fit a cast to INT.
template <> std::vector<int64_t> Edges<data::BIGINT>() {
  return {MIN64, MIN64 + 1, INT32_MIN, -3037000500, -2, -1, 0, 1, 2, 3037000500, INT32_MAX, MAX64 - 1, MAX64};
}

// The error is looked at first, then NULL, so a value is printed only when neither is set. Errors
// compare by message number, which lets two separately made error objects match. The cast to
// int64_t gives all integer widths and BOOLEAN one form: true reads "value 1".
template <class S>
std::string State(const S* s) {
  if (s->data_error) return "error " + std::to_string(s->data_error->Message_id);
  if (s->data_NULL_flag) return "NULL";
  return "value " + std::to_string(static_cast<int64_t>(s->data_val));
}

// VARCHAR and NUMERIC slots need a size, and the sizes are tight on purpose of range: "-32768"
// just fills VARCHAR(6) while the 11 characters of INT32_MIN do not fit, and NUMERIC(5, 1) has
// room for four integer digits, so 32767 is too large. The casts are thus compared both with and
// without room.
template <class R>
R* Make_result(Slots& s) {
  if constexpr (std::is_same_v<R, data::VARCHAR>) return s.Make<data::VARCHAR>(uint16_t{6}, false);
  else if constexpr (std::is_same_v<R, data::NUMERIC>) return s.Make<data::NUMERIC>(uint16_t{5}, uint16_t{1});
  else return s.Make<R>();
}

// The state of any result slot, value included, as text.
template <class S>
std::string Any_state(const S* r) {
  // Same order as in State, but the value goes through the slot's own String(), because a text,
  // decimal or date value cannot be cast to int64_t.
  if (r->data_error) return "error " + std::to_string(r->data_error->Message_id);
  if (r->data_NULL_flag) return "NULL";
  return r->String();
}

// Runs `code` over every pair of edge values (and a NULL on each side),
// and the value operation directly, and compares the result slots.
template <class R, class T>
void Check_binary(quarn::Instrcode_t code, void (*op)(R*, const T*, const T*)) {
  Slots s;
  quarn::Context ctx;
  std::vector<T*> vals;
  for (int64_t v : Edges<T>()) vals.push_back(s.Int<T>(v));
  // NULL joins the list as one more value, so the loops below also cover NULL on the left, on the
  // right and on both sides. For TINYINT that makes 8 * 8 = 64 pairs.
  vals.push_back(s.Null<T>());
  for (T* a : vals) {
    // When a and b are the same list entry, one slot serves as both operands, so the operations
    // also run on aliased input.
    for (T* b : vals) {
      // Two new result slots per pair keep an error or NULL of an earlier pair from leaking into
      // this comparison.
      R* r_vm = s.template Make<R>();
      R* r_op = s.template Make<R>();
      quarn::Basicblock bb;
      // The position 5 given here is what the check on Batch_line_pos below expects to find in an
      // error.
      bb.Bb_instr3ac_list = {I(code, {r_vm, a, b}, 1, 5)};
      auto [v, err] = vm::Execute_basicblock(ctx, bb);
      ASSERT_EQ(err, nullptr);
      // The direct call reads the same operand slots as the machine did, and later pairs use them
      // again, so the comparison relies on neither side writing its operands.
      op(r_op, a, b);
      // A failed ASSERT returns from this function only: the remaining pairs of this code are
      // skipped, but the caller goes on with the next code.
      ASSERT_EQ(State(r_vm), State(r_op)) << "code " << code << " over " << State(a) << ", " << State(b);
      // Only the machine's error is asked for a position, since the operation called directly is
      // given none.
      if (r_vm->data_error) {
        EXPECT_EQ(r_vm->data_error->Batch_line_pos, 5u);
      }
    }
  }
}

// FIRST is the type's unary minus code, and the other codes are reached by their distance from it,
// so INSTR_INT_UNARY_MINUS + 4 must be the INT division. Reordering the instruction codes breaks
// this pairing without a compile error. Offset 9 is left out here. Comparisons differ from the
// rest in having a BOOLEAN result. The expansion ends in a semicolon, so the uses carry none.
#define CHECK_ARITH(T, FIRST)                                               \
  Check_binary<data::T, data::T>(FIRST + 1, &data::Add_##T);                \
  Check_binary<data::T, data::T>(FIRST + 2, &data::Subtract_##T);           \
  Check_binary<data::T, data::T>(FIRST + 3, &data::Multiply_##T);           \
  Check_binary<data::T, data::T>(FIRST + 4, &data::Divide_##T);             \
  Check_binary<data::T, data::T>(FIRST + 5, &data::Modulo_##T);             \
  Check_binary<data::T, data::T>(FIRST + 6, &data::Bitwise_and_##T);        \
  Check_binary<data::T, data::T>(FIRST + 7, &data::Bitwise_or_##T);         \
  Check_binary<data::T, data::T>(FIRST + 8, &data::Bitwise_xor_##T);        \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 10, &data::Comp_equal_##T);  \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 11, &data::Comp_greater_##T); \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 12, &data::Comp_less_##T);   \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 13, &data::Comp_greater_equal_##T); \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 14, &data::Comp_less_equal_##T);    \
  Check_binary<data::BOOLEAN, data::T>(FIRST + 15, &data::Comp_not_equal_##T);

// The four wider types share one code layout and go through the macro; BIT is checked for five
// operations only, so its codes are named one by one.
TEST(Integer_instructions, binary_operators_match_the_value_operations) {
  CHECK_ARITH(TINYINT, vm::INSTR_TINYINT_UNARY_MINUS)
  CHECK_ARITH(SMALLINT, vm::INSTR_SMALLINT_UNARY_MINUS)
  CHECK_ARITH(INT, vm::INSTR_INT_UNARY_MINUS)
  CHECK_ARITH(BIGINT, vm::INSTR_BIGINT_UNARY_MINUS)
  Check_binary<data::BIT, data::BIT>(vm::INSTR_BIT_BITWISE_AND, &data::Bitwise_and_BIT);
  Check_binary<data::BIT, data::BIT>(vm::INSTR_BIT_BITWISE_OR, &data::Bitwise_or_BIT);
  Check_binary<data::BIT, data::BIT>(vm::INSTR_BIT_BITWISE_XOR, &data::Bitwise_xor_BIT);
  Check_binary<data::BOOLEAN, data::BIT>(vm::INSTR_BIT_COMP_EQUAL, &data::Comp_equal_BIT);
  Check_binary<data::BOOLEAN, data::BIT>(vm::INSTR_BIT_COMP_LESS, &data::Comp_less_BIT);
}

// The same for the one-operand instructions that call the value package.
template <class R, class T, class... X>
void Check_unary(quarn::Instrcode_t code, void (*op)(R*, const T*, const X*...), X*... extra) {
  // The extra operands stay fixed while the first one walks the edge values and NULL, and the same
  // extra slots go to the machine and to the direct call.
  Slots s;
  quarn::Context ctx;
  std::vector<T*> vals;
  for (int64_t v : Edges<T>()) vals.push_back(s.Int<T>(v));
  vals.push_back(s.Null<T>());
  for (T* a : vals) {
    // Result types here include VARCHAR and NUMERIC, which cannot be made without a size, hence
    // Make_result instead of a plain Make.
    auto r_vm = Make_result<R>(s);
    auto r_op = Make_result<R>(s);
    quarn::Basicblock bb;
    bb.Bb_instr3ac_list = {I(code, {r_vm, a, extra...})};
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
    op(r_op, a, extra...);
    ASSERT_EQ(Any_state(r_vm), Any_state(r_op)) << "code " << code << " over " << State(a);
  }
}

TEST(Integer_instructions, unary_operators_casts_and_functions_match_the_value_operations) {
// The cast to NUMERIC is passed together with its signature, which settles which function of that
// name is meant. The macro is undefined after its five uses.
#define CHECK_UNARY_FAMILY(T)                                                                  \
  Check_unary<data::VARCHAR, data::T>(vm::INSTR_##T##_CAST_TO_VARCHAR, &data::Cast_##T##_to_VARCHAR); \
  Check_unary<data::NUMERIC, data::T>(vm::INSTR_##T##_CAST_TO_NUMERIC,                        \
                                      OV(data::Cast_##T##_to_NUMERIC, (data::NUMERIC*, const data::T*)));
  CHECK_UNARY_FAMILY(BIT)
  CHECK_UNARY_FAMILY(TINYINT)
  CHECK_UNARY_FAMILY(SMALLINT)
  CHECK_UNARY_FAMILY(INT)
  CHECK_UNARY_FAMILY(BIGINT)
#undef CHECK_UNARY_FAMILY
  Check_unary<data::SMALLINT, data::TINYINT>(vm::INSTR_TINYINT_UNARY_MINUS, &data::Unary_minus_TINYINT);
  // Here the result is no wider than the operand, so the smallest value has no counterpart:
  // -(-32768) = 32768 exceeds 32767. The same holds for INT and BIGINT below.
  Check_unary<data::SMALLINT, data::SMALLINT>(vm::INSTR_SMALLINT_UNARY_MINUS, &data::Unary_minus_SMALLINT);
  Check_unary<data::INT, data::INT>(vm::INSTR_INT_UNARY_MINUS, &data::Unary_minus_INT);
  Check_unary<data::BIGINT, data::BIGINT>(vm::INSTR_BIGINT_UNARY_MINUS, &data::Unary_minus_BIGINT);
  // The narrowing casts get edges on both sides of the target range; for TINYINT, -1 and 32767 are
  // outside 0 to 255 while 0, 1 and 2 are inside.
  Check_unary<data::TINYINT, data::SMALLINT>(vm::INSTR_SMALLINT_CAST_TO_TINYINT, &data::Cast_SMALLINT_to_TINYINT);
  Check_unary<data::TINYINT, data::INT>(vm::INSTR_INT_CAST_TO_TINYINT, &data::Cast_INT_to_TINYINT);
  Check_unary<data::SMALLINT, data::INT>(vm::INSTR_INT_CAST_TO_SMALLINT, &data::Cast_INT_to_SMALLINT);
  Check_unary<data::TINYINT, data::BIGINT>(vm::INSTR_BIGINT_CAST_TO_TINYINT, &data::Cast_BIGINT_to_TINYINT);
  Check_unary<data::SMALLINT, data::BIGINT>(vm::INSTR_BIGINT_CAST_TO_SMALLINT, &data::Cast_BIGINT_to_SMALLINT);
  Check_unary<data::INT, data::BIGINT>(vm::INSTR_BIGINT_CAST_TO_INT, &data::Cast_BIGINT_to_INT);
  Check_unary<data::DATETIME, data::INT>(vm::INSTR_INT_CAST_TO_DATETIME, &data::Cast_INT_to_DATETIME);
  Check_unary<data::DATETIME, data::BIGINT>(vm::INSTR_BIGINT_CAST_TO_DATETIME, &data::Cast_BIGINT_to_DATETIME);
  Check_unary<data::INT, data::INT>(vm::INSTR_INT_ABS, &data::Sysfunc_abs_INT);
  Check_unary<data::BIGINT, data::BIGINT>(vm::INSTR_BIGINT_ABS, &data::Sysfunc_abs_BIGINT);
  Check_unary<data::INT, data::INT>(vm::INSTR_INT_SIGN, &data::Sysfunc_sign_INT);
  Check_unary<data::BIGINT, data::BIGINT>(vm::INSTR_BIGINT_SIGN, &data::Sysfunc_sign_BIGINT);
  // These slots hold the extra operands and must outlive the Check_unary calls that borrow them.
  Slots s;
  auto* half = s.Make<data::FLOAT>();
  half->Set_value_state();
  // An exponent of 0.5 asks for a square root, which has no real result for the negative edges and
  // is not whole for 46341 (about 215.27).
  half->data_val = 0.5;
  Check_unary<data::INT, data::INT, data::FLOAT>(vm::INSTR_INT_POWER, &data::Sysfunc_power_INT, half);
  auto* two = s.Make<data::FLOAT>();
  two->Set_value_state();
  // Squaring takes the edge 3037000500 just past the BIGINT range and leaves small values such as
  // -2 well within it.
  two->data_val = 2.0;
  Check_unary<data::BIGINT, data::BIGINT, data::FLOAT>(vm::INSTR_BIGINT_POWER, &data::Sysfunc_power_BIGINT, two);
  // The last operand is NULL in both ROUND checks. They ask only that instruction and operation
  // treat it alike, not what the outcome is.
  auto* len = s.Int<data::INT>(-2);
  auto* fn = s.Null<data::INT>();
  Check_unary<data::INT, data::INT, data::INT, data::INT>(vm::INSTR_INT_ROUND, &data::Sysfunc_round_INT,
                                                                      len, fn);
  Check_unary<data::BIGINT, data::BIGINT, data::INT, data::INT>(vm::INSTR_BIGINT_ROUND,
                                                                            &data::Sysfunc_round_BIGINT, len, fn);
}

// The quotient would be 2^63, one more than MAX64, and a plain C++ division of these values is
// undefined and traps on some processors. The modulo, mathematically 0, must report the same
// overflow.
TEST(Integer_instructions, min_divided_by_minus_one_is_an_overflow_not_a_trap) {
  Slots s;
  quarn::Context ctx;
  auto* q = s.Make<data::BIGINT>();
  auto* m = s.Make<data::BIGINT>();
  quarn::Basicblock bb;
  // Both instructions share a block, so the error found in m also shows that the failed division
  // before it did not stop the block.
  bb.Bb_instr3ac_list = {I(vm::INSTR_BIGINT_DIVIDE, {q, s.Int<data::BIGINT>(MIN64), s.Int<data::BIGINT>(-1)}),
                         I(vm::INSTR_BIGINT_MODULO, {m, s.Int<data::BIGINT>(MIN64), s.Int<data::BIGINT>(-1)})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  ASSERT_NE(q->data_error, nullptr);
  EXPECT_EQ(q->data_error->Message_id, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
  ASSERT_NE(m->data_error, nullptr);
  EXPECT_EQ(m->data_error->Message_id, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
}

// For instructions without a value operation to compare with, the wanted value is written out by
// the caller. Operand and result have the same type.
template <class T>
void Check_unary_inline(quarn::Instrcode_t code, int64_t in, int64_t want) {
  Slots s;
  quarn::Context ctx;
  auto* r = s.Make<T>();
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list = {I(code, {r, s.Int<T>(in)})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(State(r), "value " + std::to_string(want)) << "code " << code << " of " << in;
}

TEST(Integer_instructions, complement_within_the_width) {
  Check_unary_inline<data::BIT>(vm::INSTR_BIT_COMPLEMENT, 0, 1);
  Check_unary_inline<data::BIT>(vm::INSTR_BIT_COMPLEMENT, 1, 0);
  Check_unary_inline<data::TINYINT>(vm::INSTR_TINYINT_COMPLEMENT, 0, 255);
  // The complement must stay inside the type: in C++ ~255 is computed as an int and gives -256, of
  // which only the low byte, 0, may remain. For BIT likewise only the lowest bit counts.
  Check_unary_inline<data::TINYINT>(vm::INSTR_TINYINT_COMPLEMENT, 255, 0);
  Check_unary_inline<data::SMALLINT>(vm::INSTR_SMALLINT_COMPLEMENT, -32768, 32767);
  Check_unary_inline<data::INT>(vm::INSTR_INT_COMPLEMENT, INT32_MAX, INT32_MIN);
  Check_unary_inline<data::BIGINT>(vm::INSTR_BIGINT_COMPLEMENT, 0, -1);
  Check_unary_inline<data::BIGINT>(vm::INSTR_BIGINT_COMPLEMENT, MIN64, MAX64);
  // An integer is already whole, so ceiling and floor return it as it is, negative values
  // included.
  Check_unary_inline<data::INT>(vm::INSTR_INT_CEILING, -7, -7);
  Check_unary_inline<data::INT>(vm::INSTR_INT_FLOOR, -7, -7);
}

TEST(Integer_instructions, unary_minus_of_tinyint_is_a_smallint) {
  Slots s;
  quarn::Context ctx;
  auto* r = s.Make<data::SMALLINT>();
  quarn::Basicblock bb;
  // -255 would not fit the unsigned TINYINT, which is why the result slot is a SMALLINT; with
  // operands of 0 to 255 this negation cannot overflow.
  bb.Bb_instr3ac_list = {I(vm::INSTR_TINYINT_UNARY_MINUS, {r, s.Int<data::TINYINT>(255)})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(State(r), "value -255");
}

TEST(Integer_instructions, casts_null_tests_isnull_iif_typeof) {
  Slots s;
  quarn::Context ctx;
  // One error object is put into both e and cond_err. The checks below compare with err itself, so
  // they demand that this very object is passed on, not another with the same number.
  auto err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto* e = s.Make<data::INT>();
  e->Set_error_state(err);
  auto* n = s.Null<data::INT>();
  auto* five = s.Int<data::INT>(5);
  auto* three = s.Int<data::INT>(3);
  auto* bit_neg = s.Make<data::BIT>();
  auto* bit_min = s.Make<data::BIT>();
  auto* bit_null = s.Make<data::BIT>();
  auto* fl = s.Make<data::FLOAT>();
  auto* is_null_err = s.Make<data::BOOLEAN>();
  auto* is_not_null_n = s.Make<data::BOOLEAN>();
  auto* isnum_n = s.Make<data::INT>();
  auto* isnull_n5 = s.Make<data::INT>();
  auto* isnull_3e = s.Make<data::INT>();
  auto* isnull_ne = s.Make<data::INT>();
  auto* isnull_e5 = s.Make<data::INT>();
  auto* iif_null = s.Make<data::INT>();
  auto* iif_true = s.Make<data::INT>();
  // The slot starts at 77 so that the end of the test can tell whether an erroneous condition
  // touched the value.
  auto* iif_err = s.Int<data::INT>(77);
  // The slot is declared one character wide although the name it receives has seven: TYPEOF stores
  // the name in full whatever the precision.
  auto* ty = s.Make<data::VARCHAR>(uint16_t{1}, false);
  auto* widened = s.Make<data::BIGINT>();
  // This slot belongs to the local variable and not to s; the block only borrows the pointer, so
  // money must live until the checks are done.
  auto money = data::New_MONEY_NULL(quarn::KIND_TMP);
  auto* cond_err = s.Make<data::BOOLEAN>();
  cond_err->Set_error_state(err);
  quarn::Basicblock bb;
  // No instruction reads a result of another, so the order does not matter. The operands n, e,
  // three and five are shared and must come through unchanged.
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_INT_CAST_TO_BIT, {bit_neg, s.Int<data::INT>(-5)}),
      I(vm::INSTR_BIGINT_CAST_TO_BIT, {bit_min, s.Int<data::BIGINT>(MIN64)}),
      I(vm::INSTR_INT_CAST_TO_BIT, {bit_null, n}),
      I(vm::INSTR_BIGINT_CAST_TO_FLOAT, {fl, s.Int<data::BIGINT>((int64_t{1} << 53) + 1)}),
      I(vm::INSTR_INT_IS_NULL, {is_null_err, e}),
      I(vm::INSTR_INT_IS_NOT_NULL, {is_not_null_n, n}),
      I(vm::INSTR_INT_ISNUMERIC, {isnum_n, n}),
      I(vm::INSTR_INT_ISNULL, {isnull_n5, n, five}),
      I(vm::INSTR_INT_ISNULL, {isnull_3e, three, e}),
      I(vm::INSTR_INT_ISNULL, {isnull_ne, n, e}),
      I(vm::INSTR_INT_ISNULL, {isnull_e5, e, five}),
      I(vm::INSTR_INT_IIF, {iif_null, s.Null<data::BOOLEAN>(), three, five}),
      I(vm::INSTR_INT_IIF, {iif_true, s.Bool(true), three, e}),
      I(vm::INSTR_INT_IIF, {iif_err, cond_err, three, five}),
      I(vm::INSTR_TINYINT_TYPEOF, {ty, s.Null<data::TINYINT>()}),
      I(vm::INSTR_INT_CAST_TO_BIGINT, {widened, s.Int<data::INT>(INT32_MIN)}),
      I(vm::INSTR_INT_CAST_TO_MONEY, {money.get(), s.Int<data::INT>(7)}),
  };
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(State(bit_neg), "value 1");
  // The low 63 bits of MIN64 are zero, so a cast that first cut the value to a narrower integer
  // would give 0 instead of 1.
  EXPECT_EQ(State(bit_min), "value 1");
  EXPECT_EQ(State(bit_null), "NULL");
  // 2^53 + 1 = 9007199254740993 has no exact double; it lies halfway between two and rounds to the
  // even one, 9007199254740992.
  EXPECT_EQ(fl->data_val, 9007199254740992.0);
  // An erroneous operand is neither NULL nor not NULL: the test passes the error on instead of
  // answering.
  EXPECT_EQ(is_null_err->data_error, err);
  // The answer for a NULL operand is a real FALSE, not NULL; ISNUMERIC below likewise answers 0.
  EXPECT_TRUE(is_not_null_n->Has_value() && !is_not_null_n->data_val);
  EXPECT_EQ(State(isnum_n), "value 0");
  EXPECT_EQ(State(isnull_n5), "value 5");
  // The first operand has a value, so the error in the replacement is never taken over. With a
  // NULL first operand, as in isnull_ne, it is.
  EXPECT_EQ(State(isnull_3e), "value 3");
  EXPECT_EQ(isnull_ne->data_error, err);
  EXPECT_EQ(isnull_e5->data_error, err);
  // A NULL condition counts as not true and selects the last operand.
  EXPECT_EQ(State(iif_null), "value 5");
  // The error sits in the branch not chosen and must not reach the result.
  EXPECT_EQ(State(iif_true), "value 3");
  EXPECT_EQ(iif_err->data_error, err);
  EXPECT_EQ(iif_err->data_val, 77) << "value left as it was";
  EXPECT_EQ(ty->data_val, "TINYINT");
  EXPECT_EQ(State(widened), "value " + std::to_string(INT32_MIN));
  EXPECT_TRUE(money->Has_value());
  EXPECT_EQ(money->data_val.String(), "7.0000");
}

TEST(Integer_instructions, in_lists_case_choose_coalesce_format) {
  Slots s;
  quarn::Context ctx;
  auto* r_in = s.Make<data::BOOLEAN>();
  auto* r_not_in = s.Make<data::BOOLEAN>();
  auto* r_case = s.Make<data::INT>();
  auto* r_choose = s.Make<data::INT>();
  auto* r_coalesce = s.Make<data::INT>();
  auto* r_fmt = s.Make<data::VARCHAR>(uint16_t{8000}, false);
  auto* pat = s.Make<data::VARCHAR>(uint16_t{10}, false);
  pat->Set_value_state();
  pat->data_val = "#,##0";
  auto [lang, lerr] = data::New_VARIABLE_SYSLANGUAGE_value("us_english");
  // Stops the test before lang.get() is used below if the language could not be made.
  ASSERT_EQ(lerr, nullptr);
  quarn::Row list;
  for (int k = 0; k < 40; k++) list.push_back(s.Int<data::INT>(k * 10));  // beyond the stack gathering
  // NOT IN, CHOOSE and COALESCE share this list; the NULL comes first so that they cannot succeed
  // by looking at the first element alone.
  quarn::Row with_null{s.Null<data::INT>(), s.Int<data::INT>(4)};
  // The FALSE and the NULL condition must both be passed over, which leaves the third element, 3.
  quarn::Case_list cases{{s.Bool(false), s.Int<data::INT>(1)}, {s.Null<data::BOOLEAN>(), s.Int<data::INT>(2)},
                         {s.Bool(true), s.Int<data::INT>(3)}};
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_INT_IN, {r_in, s.Int<data::INT>(390), quarn::Op_value(list)}),
      I(vm::INSTR_INT_NOT_IN, {r_not_in, s.Int<data::INT>(5), quarn::Op_value(with_null)}),
      I(vm::INSTR_INT_CASE, {r_case, quarn::Op_value(cases)}),
      I(vm::INSTR_INT_CHOOSE, {r_choose, s.Int<data::INT>(2), quarn::Op_value(with_null)}),
      I(vm::INSTR_INT_COALESCE, {r_coalesce, quarn::Op_value(with_null)}),
      I(vm::INSTR_INT_FORMAT, {r_fmt, s.Int<data::INT>(1234567), pat, lang.get()}),
  };
  EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  // 390 = 39 * 10 is the last of the 40 elements, so the whole list has to be taken in to find it.
  EXPECT_TRUE(r_in->Has_value() && r_in->data_val);
  // 5 differs from 4, but its comparison with NULL is unknown, so the answer can be neither TRUE
  // nor FALSE.
  EXPECT_TRUE(r_not_in->data_NULL_flag) << "5 NOT IN (NULL, 4) is NULL";
  EXPECT_EQ(State(r_case), "value 3");
  // CHOOSE counts from 1: index 2 of (NULL, 4) is the 4.
  EXPECT_EQ(State(r_choose), "value 4");
  EXPECT_EQ(State(r_coalesce), "value 4");
  EXPECT_EQ(r_fmt->data_val, "1,234,567");
  // Long lists are checked once and remembered: the same block again, and
  // blocks with other long lists (one that lacks the value, one of other
  // slots with the same values), keep giving their own answers.
  quarn::Row odd_list, same_values;
  // These values run 1, 11, up to 391 and so miss 390, though the list is as long as the first
  // one.
  for (int k = 0; k < 40; k++) odd_list.push_back(s.Int<data::INT>(k * 10 + 1));
  for (int k = 0; k < 40; k++) same_values.push_back(s.Int<data::INT>(k * 10));
  quarn::Basicblock other;
  auto* r_odd = s.Make<data::BOOLEAN>();
  auto* r_same = s.Make<data::BOOLEAN>();
  other.Bb_instr3ac_list = {I(vm::INSTR_INT_IN, {r_odd, s.Int<data::INT>(390), quarn::Op_value(odd_list)}),
                            I(vm::INSTR_INT_IN, {r_same, s.Int<data::INT>(390), quarn::Op_value(same_values)})};
  // Alternating the two blocks makes the three long lists follow one another repeatedly, so an
  // answer remembered for one list and given for another would show.
  for (int round = 0; round < 3; round++) {
    // Reset to NULL so that the TRUE left by the previous run cannot pass for a new answer.
    r_in->Set_NULL_state();
    EXPECT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
    EXPECT_TRUE(r_in->Has_value() && r_in->data_val) << "round " << round;
    EXPECT_EQ(vm::Execute_basicblock(ctx, other).second, nullptr);
    EXPECT_TRUE(r_odd->Has_value() && !r_odd->data_val) << "round " << round;
    EXPECT_TRUE(r_same->Has_value() && r_same->data_val) << "round " << round;
  }
}

}  // namespace
