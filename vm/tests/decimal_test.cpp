// Decimal and float instructions: a sample of each kind of handler against
// the value operations, the inline ones against their rules, FORMAT.
#include <gtest/gtest.h>

#include <cmath>

#include "data/arith_dec.h"
#include "data/cast_num.h"
#include "data/cast_text.h"
#include "data/literals.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;

class Decimal : public ::testing::Test {
 protected:
  Slots s;
  quarn::Context ctx;

  // Parses the text through the VARCHAR cast, so the operand arrives converted to precision p and
  // scale sc. A text that fails to convert is reported by the EXPECT, and the slot is still
  // returned.
  data::NUMERIC* Num(const char* text, uint16_t p, uint16_t sc) {
    auto* n = s.Make<data::NUMERIC>(p, sc);
    auto* src = s.Make<data::VARCHAR>(uint16_t{40}, false);
    src->Set_value_state();
    src->data_val = text;
    data::Cast_VARCHAR_to_NUMERIC(n, src);
    EXPECT_TRUE(n->Has_value()) << text;
    return n;
  }
  data::FLOAT* Flt(double v) {
    auto* f = s.Make<data::FLOAT>();
    f->Set_value_state();
    f->data_val = v;
    return f;
  }
  // ASSERT_EQ returns from Run alone, not from the calling test. A failed division or cast does
  // not show up here: its error stays in the result slot, which the test reads afterwards.
  void Run(std::vector<Instr3ac> code) {
    Basicblock bb;
    bb.Bb_instr3ac_list = std::move(code);
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  }
};

TEST_F(Decimal, arithmetic_and_casts_call_the_value_operations) {
  auto* a = Num("1.25", 10, 2);
  auto* b = Num("2.50", 10, 2);
  auto* sum = s.Make<data::NUMERIC>(uint16_t{10}, uint16_t{2});
  auto* quot = s.Make<data::NUMERIC>(uint16_t{10}, uint16_t{2});
  auto* zero_div = s.Make<data::NUMERIC>(uint16_t{10}, uint16_t{2});
  auto* eq = s.Make<data::BOOLEAN>();
  auto* to_int = s.Make<data::INT>();
  auto* fdiv = s.Make<data::FLOAT>();
  auto* f_to_int = s.Make<data::INT>();
  // The comparison reads quot, so the division that fills it has to come first. The division by
  // zero in between does not stop the block, and the instructions after it still run.
  Run({I(vm::INSTR_NUMERIC_ADD, {sum, a, b}), I(vm::INSTR_NUMERIC_DIVIDE, {quot, b, a}),
       I(vm::INSTR_NUMERIC_DIVIDE, {zero_div, a, Num("0", 10, 2)}, 4, 2),
       I(vm::INSTR_NUMERIC_COMP_EQUAL, {eq, quot, Num("2.000", 10, 3)}),
       I(vm::INSTR_NUMERIC_CAST_TO_INT, {to_int, Num("-2.9", 10, 1)}),
       I(vm::INSTR_FLOAT_DIVIDE, {fdiv, Flt(1), Flt(0)}), I(vm::INSTR_FLOAT_CAST_TO_INT, {f_to_int, Flt(3e10)})});
  EXPECT_EQ(sum->data_val.String(), "3.75");
  EXPECT_EQ(quot->data_val.String(), "2.00");
  ASSERT_NE(zero_div->data_error, nullptr);
  EXPECT_EQ(zero_div->data_error->Message_id, quarn::ERROR_SQLDATA_NUMERIC_DEC_DIVISION_BY_ZERO);
  EXPECT_EQ(zero_div->data_error->Batch_line_no, 4u);
  EXPECT_TRUE(eq->Has_value() && eq->data_val) << "comparison wants a NUMERIC(10, 3) operand: same type";
  // The cast cuts toward zero: -2.9 gives -2, where rounding or flooring would give -3.
  EXPECT_EQ(to_int->data_val, -2);
  ASSERT_NE(fdiv->data_error, nullptr);
  EXPECT_EQ(fdiv->data_error->Message_id, quarn::ERROR_SQLDATA_FLOAT_DIVIDE_BY_ZERO);
  // Converting an out-of-range double to an integer is undefined in C++, so 3e10 has to be caught
  // before the conversion.
  ASSERT_NE(f_to_int->data_error, nullptr) << "a float is range-checked before it becomes an integer";
  EXPECT_EQ(f_to_int->data_error->Message_id, quarn::ERROR_SQLDATA_FLOAT_CAST_INT_OVERFLOW);
}

TEST_F(Decimal, inline_instructions) {
  // Starts out NULL, so the test also shows that FLOAT_PI clears the NULL flag.
  auto* pi = s.Null<data::FLOAT>();
  auto* negzero_bit = s.Make<data::BIT>();
  auto* small_bit = s.Make<data::BIT>();
  // One character is too short for MONEY or FLOAT, yet TYPEOF writes the whole name: it does not
  // apply the result's declared length.
  auto* ty_money = s.Make<data::VARCHAR>(uint16_t{1}, false);
  auto* ty_float = s.Make<data::VARCHAR>(uint16_t{1}, false);
  auto* ty_num = s.Make<data::VARCHAR>(uint16_t{20}, false);
  auto m = data::New_MONEY_NULL(quarn::KIND_TMP);
  auto replacement = data::New_MONEY_NULL(quarn::KIND_TMP);
  auto isnull = data::New_MONEY_NULL(quarn::KIND_TMP);
  // The replacement goes in with one decimal and comes out of ISNULL as 7.5000, since MONEY
  // carries four.
  data::Cast_NUMERIC_to_NUMERIC(replacement.get(), Num("7.5", 10, 1));
  auto* isnum = s.Make<data::INT>();
  auto* copy = s.Make<data::FLOAT>();
  Run({I(vm::INSTR_FLOAT_PI, {pi}), I(vm::INSTR_FLOAT_CAST_TO_BIT, {negzero_bit, Flt(-0.0)}),
       I(vm::INSTR_FLOAT_CAST_TO_BIT, {small_bit, Flt(0.0001)}), I(vm::INSTR_MONEY_TYPEOF, {ty_money, m.get()}),
       I(vm::INSTR_FLOAT_TYPEOF, {ty_float, Flt(1)}), I(vm::INSTR_NUMERIC_TYPEOF, {ty_num, Num("1", 10, 2)}),
       I(vm::INSTR_MONEY_ISNULL, {isnull.get(), m.get(), replacement.get()}),
       I(vm::INSTR_NUMERIC_ISNUMERIC, {isnum, Num("3", 5, 0)}), I(vm::INSTR_FLOAT_CAST_TO_FLOAT, {copy, Flt(2.5)})});
  EXPECT_EQ(pi->data_val, 3.141592653589793);
  EXPECT_FALSE(pi->data_NULL_flag);
  // -0.0 compares equal to zero although its sign bit is set, so it casts to 0. 0.0001 is not zero
  // and casts to 1, which truncating to an integer first would lose.
  EXPECT_EQ(negzero_bit->data_val, 0);
  EXPECT_EQ(small_bit->data_val, 1);
  EXPECT_EQ(ty_money->data_val, "MONEY");
  EXPECT_EQ(ty_float->data_val, "FLOAT");
  EXPECT_EQ(ty_num->data_val, "NUMERIC(10, 2)");
  EXPECT_EQ(isnull->data_val.String(), "7.5000");
  EXPECT_EQ(isnum->data_val, 1);
  EXPECT_EQ(copy->data_val, 2.5);
}

TEST_F(Decimal, format_rounds_decimals_half_away_and_floats_to_even) {
  auto [lang, lerr] = data::New_VARIABLE_SYSLANGUAGE_value("us_english");
  ASSERT_EQ(lerr, nullptr);
  auto* pat = s.Make<data::VARCHAR>(uint16_t{10}, false);
  pat->Set_value_state();
  pat->data_val = "0.00";
  auto* rn = s.Make<data::VARCHAR>(uint16_t{8000}, false);
  auto* rf = s.Make<data::VARCHAR>(uint16_t{8000}, false);
  auto* tiny = s.Make<data::VARCHAR>(uint16_t{2}, false);
  Run({I(vm::INSTR_NUMERIC_FORMAT, {rn, Num("0.125", 10, 3), pat, lang.get()}),
       I(vm::INSTR_FLOAT_FORMAT, {rf, Flt(0.125), pat, lang.get()}),
       I(vm::INSTR_FLOAT_FORMAT, {tiny, Flt(0.125), pat, lang.get()})});
  // 0.125 is exact in binary, so both inputs are true ties between 0.12 and 0.13, and the two
  // results differ by the rounding rule alone.
  EXPECT_EQ(rn->data_val, "0.13");
  EXPECT_EQ(rf->data_val, "0.12");
  ASSERT_NE(tiny->data_error, nullptr);
  // The text 0.12 needs four characters and tiny has two. Unlike TYPEOF, FORMAT reports that as an
  // error.
  EXPECT_EQ(tiny->data_error->Message_id, quarn::ERROR_SQLDATA_FLOAT_FORMAT_OVERFLOW);
}

TEST_F(Decimal, numeric_sum_aggregate) {
  auto* acc = s.Make<data::NUMERIC>(uint16_t{34}, uint16_t{2});
  // The sum starts as NULL and has to take the first value as it is: NULL, then 1.25, then 3.75.
  acc->Set_NULL_state();
  auto* in = s.Make<data::NUMERIC>(uint16_t{10}, uint16_t{2});
  Basicblock step;
  step.Bb_instr3ac_list = {I(vm::INSTR_AGGR_SUM_NUMERIC, {acc, in})};
  for (const char* v : {"1.25", "2.50"}) {
    auto* src = Num(v, 10, 2);
    in->Set_value_state();
    // step keeps pointing at in, so each round copies its value there and runs the same block
    // again; acc carries the sum between runs.
    in->data_val = src->data_val;
    ASSERT_EQ(vm::Execute_basicblock(ctx, step).second, nullptr);
  }
  EXPECT_EQ(acc->data_val.String(), "3.75");
}

}  // namespace
