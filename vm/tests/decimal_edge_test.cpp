// MONEY, NUMERIC and FLOAT instructions over edge values: every code of
// the three blocks against the value operation it must call (or, for the
// inline ones, against their rule), then the results the blocks promise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/arith_dec.h"
#include "data/cast_num.h"
#include "data/cast_text.h"
#include "data/compare.h"
#include "data/func_generic.h"
#include "data/func_math.h"
#include "data/in_case.h"
#include "vm/instrcodes.h"
#include "vm/tests/family_util.h"

namespace {

using namespace vm_test;
using data::BIGINT;
using data::BIT;
using data::BOOLEAN;
using data::FLOAT;
using data::INT;
using data::MONEY;
using data::NUMERIC;
using data::SMALLINT;
using data::TINYINT;
using data::VARCHAR;

// ---- edge values ----

std::vector<Make_fn> Money_edges() {
  // The largest magnitude has fifteen integer digits and four decimals, so adding even 0.0001 to
  // it leaves the range. 0.0001 is the smallest step, and halving it tests the rounding. The list
  // ends with NULL and an errored slot, so that each operand position meets both states.
  return {Dec_of<MONEY>("0"),         Dec_of<MONEY>("2.5"),
          Dec_of<MONEY>("-2.5"),      Dec_of<MONEY>("0.0001"),
          Dec_of<MONEY>("-0.5"),      Dec_of<MONEY>("999999999999999.9999"),
          Dec_of<MONEY>("-999999999999999.9999"), Dec_of<MONEY>("3"),
          Null_of<MONEY>(),           Errored(Dec_of<MONEY>("1"))};
}
std::vector<Make_fn> Numeric_edges() {
  // The shapes differ on purpose, because NUMERIC operations have to align scales. -0.0000000001
  // is smaller than the last place of both result slots used below (scales 2 and 8), and the
  // 34-digit integer has more integer digits than either of them can hold.
  return {Dec_of<NUMERIC>("0", 10, 2),
          Dec_of<NUMERIC>("2.50", 10, 2),
          Dec_of<NUMERIC>("-2.50", 10, 2),
          Dec_of<NUMERIC>("0.01", 10, 2),
          Dec_of<NUMERIC>("99999999.99", 10, 2),
          Dec_of<NUMERIC>("-99999999.99", 10, 2),
          Dec_of<NUMERIC>("2.5", 20, 1),  // equal to 2.50 at another scale
          Dec_of<NUMERIC>("-0.0000000001", 34, 10),
          Dec_of<NUMERIC>("9999999999999999999999999999999999", 34, 0),
          Null_of<NUMERIC>(uint16_t{10}, uint16_t{2}),
          Errored(Dec_of<NUMERIC>("1", 10, 2))};
}
std::vector<Make_fn> Float_edges() {
  // 1e308 is finite, but twice it is beyond the largest double (about 1.8e308), so plain addition
  // already overflows. 1e-308 is subnormal, and dividing 1e308 by it overflows too. 3e10 is
  // outside INT but inside BIGINT, which separates the integer casts. -0.0 compares equal to 0.0
  // while carrying another sign bit.
  return {Flt_of(0.0),     Flt_of(-0.0),     Flt_of(2.5),       Flt_of(-2.5),    Flt_of(0.5),
          Flt_of(1e308),   Flt_of(-1e308),   Flt_of(1e-308),    Flt_of(3e10),    Flt_of(-1.0),
          Null_of<FLOAT>(), Errored(Flt_of(1.0))};
}
std::vector<Make_fn> Bool_edges() {
  // A condition has four states here, not two: NULL and an error need their own outcome in IIF.
  return {Bool_of(true), Bool_of(false), Null_of<BOOLEAN>(), Errored(Bool_of(true))};
}
std::vector<Make_fn> Round_lengths() {
  // Negative lengths round to the left of the decimal point: 1250 at -2 becomes 1300. -20 reaches
  // past all fifteen integer digits of a MONEY.
  return {Int_of<INT>(2), Int_of<INT>(0), Int_of<INT>(-1), Int_of<INT>(-20), Null_of<INT>(), Errored(Int_of<INT>(0))};
}
std::vector<Make_fn> Round_functions() {
  // 0 rounds and 1 truncates; NULL acts like 0, while an errored slot makes the result an error.
  return {Int_of<INT>(0), Int_of<INT>(1), Null_of<INT>(), Errored(Int_of<INT>(0))};
}
// 0.5 asks for a square root, which has no real result for the negative edges; -1 asks for a
// reciprocal, which the zero edge cannot give.
std::vector<Make_fn> Exponents() { return {Flt_of(2), Flt_of(0.5), Flt_of(-1), Flt_of(0), Null_of<FLOAT>()}; }

// Rows shared by MONEY and NUMERIC: T is the block's slot type, `res` its
// result slot, `base` the block's first code.
template <class T>
std::vector<Diff_row> Decimal_rows(quarn::Instrcode_t base, Make_fn res, std::vector<Make_fn> e) {
  const bool money = std::is_same_v<T, MONEY>;
  // Each row holds an instruction code, a maker for the result slot, one list of edge makers per
  // operand, and the reference that fills the expected slot. Codes are written as offsets from
  // base, so both blocks must keep the same order of instructions: inserting one in the middle of
  // either enumeration shifts the codes after it onto the wrong reference.
  std::vector<Diff_row> rows = {
      {base, res, {e}, REF(data::Unary_minus_NUMERIC, T, T)},
      {quarn::Instrcode_t(base + 1), res, {e, e}, REF(data::Add_NUMERIC, T, T, T)},
      {quarn::Instrcode_t(base + 2), res, {e, e}, REF(data::Subtract_NUMERIC, T, T, T)},
      {quarn::Instrcode_t(base + 3), res, {e, e}, REF(data::Multiply_NUMERIC, T, T, T)},
      {quarn::Instrcode_t(base + 4), res, {e, e}, REF(data::Divide_NUMERIC, T, T, T)},
      {quarn::Instrcode_t(base + 5), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_equal_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 6), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_greater_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 7), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_less_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 8), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_greater_equal_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 9), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_less_equal_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 10), Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_not_equal_NUMERIC, BOOLEAN, T, T)},
      {quarn::Instrcode_t(base + 11), Fresh<BOOLEAN>(), {e}, Is_null_rule<T, true>()},
      {quarn::Instrcode_t(base + 12), Fresh<BOOLEAN>(), {e}, Is_null_rule<T, false>()},
      {quarn::Instrcode_t(base + 17), Fresh<BIT>(), {e}, REF(data::Cast_NUMERIC_to_BIT, BIT, T)},
      {quarn::Instrcode_t(base + 22), Fresh<MONEY>(), {e}, REF(data::Cast_NUMERIC_to_NUMERIC, MONEY, T)},
      {quarn::Instrcode_t(base + 23), Fresh<NUMERIC>(uint16_t{10}, uint16_t{2}), {e},
       REF(data::Cast_NUMERIC_to_NUMERIC, NUMERIC, T)},
      {quarn::Instrcode_t(base + 23), Fresh<NUMERIC>(uint16_t{34}, uint16_t{6}), {e},
       REF(data::Cast_NUMERIC_to_NUMERIC, NUMERIC, T)},
      {quarn::Instrcode_t(base + 24), Fresh<FLOAT>(), {e}, REF(data::Cast_NUMERIC_to_FLOAT, FLOAT, T)},
      {quarn::Instrcode_t(base + 25), res, {e}, REF(data::Sysfunc_abs_NUMERIC, T, T)},
      {quarn::Instrcode_t(base + 26), res, {e}, REF(data::Sysfunc_ceiling_NUMERIC, T, T)},
      {quarn::Instrcode_t(base + 27), res, {e}, REF(data::Sysfunc_floor_NUMERIC, T, T)},
      {quarn::Instrcode_t(base + 28), res, {e}, REF(data::Sysfunc_sign_NUMERIC, T, T)},
      {quarn::Instrcode_t(base + 29), res, {e, Exponents()}, REF(data::Sysfunc_power_NUMERIC, T, T, FLOAT)},
      {quarn::Instrcode_t(base + 30), res, {e, Round_lengths(), Round_functions()},
       REF(data::Sysfunc_round_NUMERIC, T, T, INT, INT)},
      {quarn::Instrcode_t(base + 32), Fresh<INT>(), {e}, Isnumeric_rule<T>()},
  };
  // Width 40 holds the longest text possible here, 34 digits with sign and point. Width 4 is too
  // narrow for many edges, so the overflow path runs as well: MONEY 2.5 prints as 2.50 and fits,
  // -2.50 does not. The fixlen variants add blank padding, which a variable-length slot must not
  // get.
  for (uint16_t p : {uint16_t{40}, uint16_t{4}}) {
    for (bool fixlen : {false, true}) {
      if constexpr (std::is_same_v<T, MONEY>)
        rows.push_back({quarn::Instrcode_t(base + 16), Fresh<VARCHAR>(p, fixlen), {e},
                        REF(data::Cast_MONEY_to_VARCHAR, VARCHAR, MONEY)});
      else
        rows.push_back({quarn::Instrcode_t(base + 16), Fresh<VARCHAR>(p, fixlen), {e},
                        REF(data::Cast_NUMERIC_to_VARCHAR, VARCHAR, NUMERIC)});
    }
  }
  // MONEY and NUMERIC need separate references for the integer casts because they treat the
  // fraction differently: 2.5 becomes 3 from MONEY but 2 from NUMERIC.
  if constexpr (std::is_same_v<T, MONEY>) {
    rows.push_back({quarn::Instrcode_t(base + 18), Fresh<TINYINT>(), {e}, REF(data::Cast_MONEY_to_TINYINT, TINYINT, T)});
    rows.push_back({quarn::Instrcode_t(base + 19), Fresh<SMALLINT>(), {e}, REF(data::Cast_MONEY_to_SMALLINT, SMALLINT, T)});
    rows.push_back({quarn::Instrcode_t(base + 20), Fresh<INT>(), {e}, REF(data::Cast_MONEY_to_INT, INT, T)});
    rows.push_back({quarn::Instrcode_t(base + 21), Fresh<BIGINT>(), {e}, REF(data::Cast_MONEY_to_BIGINT, BIGINT, T)});
    // Every MONEY has the same scale, so ISNULL can hand over the chosen operand unchanged and a
    // plain rule is enough as the reference.
    rows.push_back({quarn::Instrcode_t(base + 33), res, {e, e}, Isnull_rule<T>()});
    // The condition comes first and is the only BOOLEAN operand. The rule has to cover a NULL
    // condition, which selects the last operand: (NULL, 1, 2) gives 2.
    rows.push_back({quarn::Instrcode_t(base + 34), res, {Bool_edges(), e, e}, Iif_rule<T>()});
    // The slot is declared one character wide although the name has five, because TYPEOF ignores
    // the declared length.
    rows.push_back({quarn::Instrcode_t(base + 37), Fresh<VARCHAR>(uint16_t{1}, false), {e}, Typeof_rule("MONEY")});
  } else {
    rows.push_back({quarn::Instrcode_t(base + 18), Fresh<TINYINT>(), {e}, REF(data::Cast_NUMERIC_to_TINYINT, TINYINT, T)});
    rows.push_back({quarn::Instrcode_t(base + 19), Fresh<SMALLINT>(), {e}, REF(data::Cast_NUMERIC_to_SMALLINT, SMALLINT, T)});
    rows.push_back({quarn::Instrcode_t(base + 20), Fresh<INT>(), {e}, REF(data::Cast_NUMERIC_to_INT, INT, T)});
    rows.push_back({quarn::Instrcode_t(base + 21), Fresh<BIGINT>(), {e}, REF(data::Cast_NUMERIC_to_BIGINT, BIGINT, T)});
    // Unlike MONEY, the chosen operand may have another precision and scale than the result, so it
    // must be converted: 2.25 stored into NUMERIC(5, 1) becomes 2.3, and 12345 into NUMERIC(3, 0)
    // is an overflow. Hence the value operation is the reference, not a copy rule.
    rows.push_back({quarn::Instrcode_t(base + 33), res, {e, e}, REF(data::Sysfunc_isnull_NUMERIC, T, T, T)});
    // The same conversion applies to whichever branch the condition picks.
    rows.push_back({quarn::Instrcode_t(base + 34), res, {Bool_edges(), e, e},
                    REF(data::Sysfunc_iif_NUMERIC, T, BOOLEAN, T, T)});
    // The text includes the operand's precision and scale, as in NUMERIC(10, 2), so it differs
    // between edges and no constant can serve as the expected name.
    rows.push_back({quarn::Instrcode_t(base + 37), Fresh<VARCHAR>(uint16_t{1}, false), {e},
                    REF(data::Sysfunc_typeof_NUMERIC, VARCHAR, T)});
  }
  (void)money;
  return rows;
}

TEST(Decimal_edges, money_block_against_the_value_operations) {
  int runs = 0;
  for (const Diff_row& row : Decimal_rows<MONEY>(vm::INSTR_MONEY_UNARY_MINUS, Fresh<MONEY>(), Money_edges()))
    runs += Run_diff_row(row);
  // Guards against a test that passes because it compared almost nothing, for instance after an
  // edge list was emptied. Ten edges give a two-operand row 10 x 10 = 100 combinations, so a
  // healthy table is well above this floor.
  EXPECT_GT(runs, 1000);
}

TEST(Decimal_edges, numeric_block_against_the_value_operations) {
  int runs = 0;
  // Two result shapes, because the outcome depends on the slot as much as on the operands.
  // 99999999.99 squared is close to 10^16: too large for the ten integer digits of NUMERIC(12, 2),
  // but within the 26 of NUMERIC(34, 8). Likewise 0.01 x 0.01 = 0.0001 is below the last place of
  // the first shape and exact in the second.
  for (auto res : {Fresh<NUMERIC>(uint16_t{12}, uint16_t{2}), Fresh<NUMERIC>(uint16_t{34}, uint16_t{8})})
    for (const Diff_row& row : Decimal_rows<NUMERIC>(vm::INSTR_NUMERIC_UNARY_MINUS, res, Numeric_edges()))
      runs += Run_diff_row(row);
  EXPECT_GT(runs, 2000);
}

TEST(Decimal_edges, float_block_against_the_value_operations) {
  const auto e = Float_edges();
  const auto res = Fresh<FLOAT>();
  // The rows name their codes directly, so unlike the decimal table this one does not depend on
  // the order of the FLOAT block. Codes with a value operation use it as the reference; the inline
  // ones have their rule spelled out or built by a helper. STR gets a length of 40 against a
  // VARCHAR(30) slot, and a length of 3 that 3e10 cannot fit.
  std::vector<Diff_row> rows = {
      {vm::INSTR_FLOAT_UNARY_MINUS, res, {e}, REF(data::Unary_minus_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_ADD, res, {e, e}, REF(data::Add_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_SUBTRACT, res, {e, e}, REF(data::Subtract_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_MULTIPLY, res, {e, e}, REF(data::Multiply_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_DIVIDE, res, {e, e}, REF(data::Divide_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_EQUAL, Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_equal_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_GREATER, Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_greater_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_LESS, Fresh<BOOLEAN>(), {e, e}, REF(data::Comp_less_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_GREATER_EQUAL, Fresh<BOOLEAN>(), {e, e},
       REF(data::Comp_greater_equal_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_LESS_EQUAL, Fresh<BOOLEAN>(), {e, e},
       REF(data::Comp_less_equal_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COMP_NOT_EQUAL, Fresh<BOOLEAN>(), {e, e},
       REF(data::Comp_not_equal_FLOAT, BOOLEAN, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_IS_NULL, Fresh<BOOLEAN>(), {e}, Is_null_rule<FLOAT, true>()},
      {vm::INSTR_FLOAT_IS_NOT_NULL, Fresh<BOOLEAN>(), {e}, Is_null_rule<FLOAT, false>()},
      {vm::INSTR_FLOAT_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{30}, false), {e},
       REF(data::Cast_FLOAT_to_VARCHAR, VARCHAR, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{4}, true), {e},
       REF(data::Cast_FLOAT_to_VARCHAR, VARCHAR, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_BIT, Fresh<BIT>(), {e},
       [](const std::vector<quarn::IDataslot*>& v) {
         // Written out because the instruction is inline. The error and the NULL flag are taken
         // over from the operand, so neither state turns into a plain 0 or 1.
         auto* r = static_cast<BIT*>(v[0]);
         auto* a = static_cast<FLOAT*>(v[1]);
         r->data_error = a->data_error;
         r->data_NULL_flag = a->data_NULL_flag;
         // Only zero gives 0, and -0.0 == 0.0 holds, so negative zero gives 0 too. There is no
         // rounding first: 0.0001 gives 1.
         r->data_val = a->data_val == 0.0 ? 0 : 1;
       }},
      {vm::INSTR_FLOAT_CAST_TO_TINYINT, Fresh<TINYINT>(), {e}, REF(data::Cast_FLOAT_to_TINYINT, TINYINT, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_SMALLINT, Fresh<SMALLINT>(), {e}, REF(data::Cast_FLOAT_to_SMALLINT, SMALLINT, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_INT, Fresh<INT>(), {e}, REF(data::Cast_FLOAT_to_INT, INT, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_BIGINT, Fresh<BIGINT>(), {e}, REF(data::Cast_FLOAT_to_BIGINT, BIGINT, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_MONEY, Fresh<MONEY>(), {e}, REF(data::Cast_FLOAT_to_NUMERIC, MONEY, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_NUMERIC, Fresh<NUMERIC>(uint16_t{20}, uint16_t{5}), {e},
       REF(data::Cast_FLOAT_to_NUMERIC, NUMERIC, FLOAT)},
      {vm::INSTR_FLOAT_CAST_TO_FLOAT, res, {e},
       [](const std::vector<quarn::IDataslot*>& v) { Copy(static_cast<FLOAT*>(v[0]), static_cast<FLOAT*>(v[1])); }},
      {vm::INSTR_FLOAT_ABS, res, {e}, REF(data::Sysfunc_abs_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_CEILING, res, {e}, REF(data::Sysfunc_ceiling_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_FLOOR, res, {e}, REF(data::Sysfunc_floor_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_SIGN, res, {e}, REF(data::Sysfunc_sign_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_POWER, res, {e, e}, REF(data::Sysfunc_power_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_ROUND, res, {e, Round_lengths(), Round_functions()},
       REF(data::Sysfunc_round_FLOAT, FLOAT, FLOAT, INT, INT)},
      {vm::INSTR_FLOAT_ACOS, res, {e}, REF(data::Sysfunc_acos_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_ASIN, res, {e}, REF(data::Sysfunc_asin_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_ATAN, res, {e}, REF(data::Sysfunc_atan_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_ATN2, res, {e, e}, REF(data::Sysfunc_atn2_FLOAT, FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COS, res, {e}, REF(data::Sysfunc_cos_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_SIN, res, {e}, REF(data::Sysfunc_sin_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_TAN, res, {e}, REF(data::Sysfunc_tan_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_COT, res, {e}, REF(data::Sysfunc_cot_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_EXP, res, {e}, REF(data::Sysfunc_exp_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_LOG, res, {e}, REF(data::Sysfunc_log_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_LOG10, res, {e}, REF(data::Sysfunc_log10_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_SQRT, res, {e}, REF(data::Sysfunc_sqrt_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_SQUARE, res, {e}, REF(data::Sysfunc_square_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_PI, res, {},
       [](const std::vector<quarn::IDataslot*>& v) {
         // PI has no operands, so the result is the only slot passed in, and no NULL or error can
         // reach it. The value state has to be set explicitly, as there is nothing to copy it
         // from.
         auto* r = static_cast<FLOAT*>(v[0]);
         r->Set_value_state();
         // These digits are enough to name the double nearest to pi, so the result can be compared
         // exactly.
         r->data_val = 3.141592653589793;
       }},
      {vm::INSTR_FLOAT_DEGREES, res, {e}, REF(data::Sysfunc_degrees_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_RADIANS, res, {e}, REF(data::Sysfunc_radians_FLOAT, FLOAT, FLOAT)},
      {vm::INSTR_FLOAT_STR, Fresh<VARCHAR>(uint16_t{30}, false),
       {e, {Int_of<INT>(10), Int_of<INT>(3), Int_of<INT>(40), Null_of<INT>()},
        {Int_of<INT>(0), Int_of<INT>(2), Int_of<INT>(-1)}},
       REF(data::Sysfunc_str_FLOAT, VARCHAR, FLOAT, INT, INT)},
      {vm::INSTR_FLOAT_ISNUMERIC, Fresh<INT>(), {e}, Isnumeric_rule<FLOAT>()},
      {vm::INSTR_FLOAT_ISNULL, res, {e, e}, Isnull_rule<FLOAT>()},
      {vm::INSTR_FLOAT_IIF, res, {Bool_edges(), e, e}, Iif_rule<FLOAT>()},
      {vm::INSTR_FLOAT_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {e}, Typeof_rule("FLOAT")},
  };
  int runs = 0;
  // Taken by non-const reference, since the loop fills in a field of each row before running it.
  for (Diff_row& row : rows) {
    // Needed besides the comparison: if the instruction and its reference both produced an
    // infinity, they would agree and the row would pass. It is set on every row, including those
    // with BOOLEAN, VARCHAR or integer results, so the check has to cope with result slots that
    // are not FLOAT.
    row.also = Finite_float;  // NaN and infinities never reach a slot
    runs += Run_diff_row(row);
  }
  EXPECT_GT(runs, 2000);
}

// ---- IN, NOT IN, CASE, CHOOSE and COALESCE: the list operands ----

template <class T>
void Check_list_family(quarn::Instrcode_t in, quarn::Instrcode_t choose, Make_fn res, std::vector<Make_fn> e,
                       void (*in_fn)(BOOLEAN*, const T*, std::span<const T* const>),
                       void (*not_in_fn)(BOOLEAN*, const T*, std::span<const T* const>),
                       void (*choose_fn)(T*, const INT*, std::span<const T* const>),
                       void (*coalesce_fn)(T*, std::span<const T* const>)) {
  // Lists: empty, each edge alone, all edges, and the edges reversed.
  std::vector<std::vector<Make_fn>> lists = {{}, e, std::vector<Make_fn>(e.rbegin(), e.rend())};
  // Order matters for COALESCE. In the forward list a plain value comes first and settles the
  // result; in the reversed one the errored slot and then NULL come before any value. The
  // one-element lists show what each state does when nothing else can hide it.
  for (auto& x : e) lists.push_back({x});
  for (auto& list : lists) {
    for (auto& value : e) {
      // The operand in front of the list and the list itself reach the reference separately: p
      // holds the leading slots as generic pointers, hence the cast, and l is already typed.
      Check_list_code<T, BOOLEAN>(in, Fresh<BOOLEAN>(), {value}, list,
                                  [&](BOOLEAN* r, auto& p, auto l) { in_fn(r, static_cast<const T*>(p[0]), l); });
      // NOT IN is taken to be the code right after IN. It is checked against its own operation and
      // not as the negation of IN, since NULL and errors do not simply flip.
      Check_list_code<T, BOOLEAN>(in + 1, Fresh<BOOLEAN>(), {value}, list,
                                  [&](BOOLEAN* r, auto& p, auto l) { not_in_fn(r, static_cast<const T*>(p[0]), l); });
    }
    // -1 and 100 are outside every list, the longest having twelve elements. 5 is inside the full
    // lists only, and at most one of these positions can hit a one-element list. With the empty
    // list every index misses.
    for (int64_t idx : {-1, 0, 1, 2, 5, 100}) {
      Check_list_code<T, T>(choose, res, {Int_of<INT>(idx)}, list,
                            [&](T* r, auto& p, auto l) { choose_fn(r, static_cast<const INT*>(p[0]), l); });
    }
    // A NULL index needs its own call because the loop above runs over plain integers.
    Check_list_code<T, T>(choose, res, {Null_of<INT>()}, list,
                          [&](T* r, auto& p, auto l) { choose_fn(r, static_cast<const INT*>(p[0]), l); });
    // COALESCE is taken to be the code right after CHOOSE. It has no leading operand, so the fixed
    // part is empty and the lambda ignores it.
    Check_list_code<T, T>(choose + 1, res, {}, list, [&](T* r, auto&, auto l) { coalesce_fn(r, l); });
  }
}

TEST(Decimal_edges, lists_against_the_value_operations) {
  // Only the first code of each pair is passed; the second one is reached as the code plus one, so
  // IN and NOT IN, and CHOOSE and COALESCE, must stay neighbours in all three blocks.
  Check_list_family<MONEY>(vm::INSTR_MONEY_IN, vm::INSTR_MONEY_CHOOSE, Fresh<MONEY>(), Money_edges(),
                           &data::In_list_MONEY, &data::Not_in_list_MONEY, &data::Sysfunc_choose_MONEY,
                           &data::Sysfunc_coalesce_MONEY);
  // The list elements have several precisions and scales while the result is NUMERIC(12, 2), so
  // CHOOSE and COALESCE also have to convert what they pick. The 34-digit element cannot fit and
  // must end in an overflow.
  Check_list_family<NUMERIC>(vm::INSTR_NUMERIC_IN, vm::INSTR_NUMERIC_CHOOSE, Fresh<NUMERIC>(uint16_t{12}, uint16_t{2}),
                             Numeric_edges(), &data::In_list_NUMERIC, &data::Not_in_list_NUMERIC,
                             &data::Sysfunc_choose_NUMERIC, &data::Sysfunc_coalesce_NUMERIC);
  Check_list_family<FLOAT>(vm::INSTR_FLOAT_IN, vm::INSTR_FLOAT_CHOOSE, Fresh<FLOAT>(), Float_edges(),
                           &data::In_list_FLOAT, &data::Not_in_list_FLOAT, &data::Sysfunc_choose_FLOAT,
                           &data::Sysfunc_coalesce_FLOAT);
}

TEST(Decimal_edges, case_against_the_value_operations) {
  // CASE is a single code per type, checked over the same edges as the other instructions, so NULL
  // and errored slots take part here as well.
  Check_case<MONEY>(vm::INSTR_MONEY_CASE, Fresh<MONEY>(), Money_edges(), &data::Case_MONEY);
  // As with the lists, a NUMERIC result may have to be converted to the shape of the result slot.
  Check_case<NUMERIC>(vm::INSTR_NUMERIC_CASE, Fresh<NUMERIC>(uint16_t{12}, uint16_t{2}), Numeric_edges(),
                      &data::Case_NUMERIC);
  Check_case<FLOAT>(vm::INSTR_FLOAT_CASE, Fresh<FLOAT>(), Float_edges(), &data::Case_FLOAT);
}

// ---- what the blocks promise, value by value ----

class Decimal_promises : public ::testing::TestWithParam<Promise> {};

// The tables above only prove that an instruction agrees with its value operation; a mistake in
// that operation would pass them. Here the expected result is a literal text instead, either the
// type and value, such as "MONEY: 3.3333", or "error" and the message number. A change of
// behaviour in the shared operations therefore shows up in this suite.
TEST_P(Decimal_promises, hold) {
  Check_promise(GetParam(), 2, 9);
}

// Values are given as text so that decimals such as 0.0001 are not first squeezed through a binary
// double.
const auto M = [](const char* t) { return Dec_of<MONEY>(t); };
// Precision and scale are spelled out for each value because they are part of the result: TYPEOF
// prints them, and the cast to VARCHAR follows the scale.
const auto N = [](const char* t, uint16_t p, uint16_t s) { return Dec_of<NUMERIC>(t, p, s); };

// Some numbers behind the literals: 0.0001 / 2 = 0.00005 is a tie and goes up to 0.0001. 10^8 x
// 10^7 = 10^15 is just past the MONEY range. 99.99 + 0.01 = 100.00 needs five digits where the
// result has four. MONEY tells 1 / 0 (1076) from 0 / 0 (1080), while FLOAT reports 1092 for both.
// Error 1052 is what an errored operand leads to; TYPEOF alone ignores it and still names the
// type. ISNUMERIC turns NULL into 0, and IS NULL on an errored slot is an error, not false.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Decimal_promises,
    ::testing::Values(
        // MONEY keeps four decimals, half away from zero.
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("10"), M("3")}, "MONEY: 3.3333"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("20"), M("3")}, "MONEY: 6.6667"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("1"), M("3")}, "MONEY: 0.3333"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("2"), M("3")}, "MONEY: 0.6667"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("0.0001"), M("2")}, "MONEY: 0.0001"},
        Promise{vm::INSTR_MONEY_MULTIPLY, Fresh<MONEY>(), {M("100000000"), M("10000000")}, "error 1072"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("1"), M("0")}, "error 1076"},
        Promise{vm::INSTR_MONEY_DIVIDE, Fresh<MONEY>(), {M("0"), M("0")}, "error 1080"},
        // Conversions to MONEY round to four decimals.
        Promise{vm::INSTR_NUMERIC_CAST_TO_MONEY, Fresh<MONEY>(), {N("1.23456", 10, 5)}, "MONEY: 1.2346"},
        Promise{vm::INSTR_FLOAT_CAST_TO_MONEY, Fresh<MONEY>(), {Flt_of(1.23456)}, "MONEY: 1.2346"},
        Promise{vm::INSTR_MONEY_CAST_TO_MONEY, Fresh<MONEY>(), {M("7.5")}, "MONEY: 7.5000"},
        // MONEY rounds to integers, NUMERIC truncates.
        Promise{vm::INSTR_MONEY_CAST_TO_INT, Fresh<INT>(), {M("2.5")}, "INT: 3"},
        Promise{vm::INSTR_MONEY_CAST_TO_INT, Fresh<INT>(), {M("-2.5")}, "INT: -3"},
        Promise{vm::INSTR_MONEY_CAST_TO_INT, Fresh<INT>(), {M("-0.5")}, "INT: -1"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_INT, Fresh<INT>(), {N("2.5", 5, 1)}, "INT: 2"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_INT, Fresh<INT>(), {N("-2.5", 5, 1)}, "INT: -2"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_INT, Fresh<INT>(), {N("-0.5", 5, 1)}, "INT: 0"},
        Promise{vm::INSTR_MONEY_CAST_TO_TINYINT, Fresh<TINYINT>(), {M("255.4")}, "TINYINT: 255"},
        Promise{vm::INSTR_MONEY_CAST_TO_TINYINT, Fresh<TINYINT>(), {M("255.5")}, "error 1085"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_TINYINT, Fresh<TINYINT>(), {N("255.9", 5, 1)}, "TINYINT: 255"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_BIGINT, Fresh<BIGINT>(), {N("9223372036854775808", 20, 0)}, "error 1088"},
        // MONEY to text: two decimals; NUMERIC: its own scale.
        Promise{vm::INSTR_MONEY_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{30}, false), {M("12.3456")},
                "VARCHAR: '12.35'"},
        Promise{vm::INSTR_MONEY_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{30}, false), {M("10")}, "VARCHAR: '10.00'"},
        Promise{vm::INSTR_MONEY_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{4}, false), {M("10")}, "error 1084"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{8}, true), {N("1.50", 5, 2)},
                "VARCHAR: '1.50    '"},
        Promise{vm::INSTR_FLOAT_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{30}, false), {Flt_of(1234567.0)},
                "VARCHAR: '1.23457e+06'"},
        Promise{vm::INSTR_FLOAT_CAST_TO_VARCHAR, Fresh<VARCHAR>(uint16_t{30}, false), {Flt_of(0.5)},
                "VARCHAR: '0.5'"},
        // The inline ones never give NULL where the block says so.
        Promise{vm::INSTR_MONEY_ISNUMERIC, Fresh<INT>(), {Null_of<MONEY>()}, "INT: 0"},
        Promise{vm::INSTR_NUMERIC_ISNUMERIC, Fresh<INT>(), {Null_of<NUMERIC>(uint16_t{5}, uint16_t{0})}, "INT: 0"},
        Promise{vm::INSTR_FLOAT_ISNUMERIC, Fresh<INT>(), {Flt_of(-0.0)}, "INT: 1"},
        Promise{vm::INSTR_MONEY_IS_NULL, Fresh<BOOLEAN>(), {Errored(M("1"))}, "error 1052"},
        Promise{vm::INSTR_NUMERIC_IS_NULL, Fresh<BOOLEAN>(), {Null_of<NUMERIC>(uint16_t{5}, uint16_t{0})},
                "BOOLEAN: true"},
        Promise{vm::INSTR_MONEY_ISNULL, Fresh<MONEY>(), {Null_of<MONEY>(), Null_of<MONEY>()}, "MONEY: null"},
        Promise{vm::INSTR_FLOAT_ISNULL, Fresh<FLOAT>(), {Errored(Flt_of(1)), Flt_of(2)}, "error 1052"},
        Promise{vm::INSTR_NUMERIC_ISNULL, Fresh<NUMERIC>(uint16_t{5}, uint16_t{1}),
                {Null_of<NUMERIC>(uint16_t{5}, uint16_t{0}), N("2.25", 5, 2)}, "NUMERIC(5, 1): 2.3"},
        Promise{vm::INSTR_NUMERIC_ISNULL, Fresh<NUMERIC>(uint16_t{3}, uint16_t{0}),
                {Null_of<NUMERIC>(uint16_t{5}, uint16_t{0}), N("12345", 5, 0)}, "error 1072"},
        Promise{vm::INSTR_MONEY_IIF, Fresh<MONEY>(), {Null_of<BOOLEAN>(), M("1"), M("2")}, "MONEY: 2.0000"},
        Promise{vm::INSTR_FLOAT_IIF, Fresh<FLOAT>(), {Bool_of(true), Null_of<FLOAT>(), Flt_of(2)}, "FLOAT: null"},
        Promise{vm::INSTR_NUMERIC_IIF, Fresh<NUMERIC>(uint16_t{5}, uint16_t{1}),
                {Errored(Bool_of(true)), N("1", 5, 0), N("2", 5, 0)}, "error 1052"},
        Promise{vm::INSTR_MONEY_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {Null_of<MONEY>()}, "VARCHAR: 'MONEY'"},
        Promise{vm::INSTR_FLOAT_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {Errored(Flt_of(1))},
                "VARCHAR: 'FLOAT'"},
        Promise{vm::INSTR_NUMERIC_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {N("1", 10, 2)},
                "VARCHAR: 'NUMERIC(10, 2)'"},
        Promise{vm::INSTR_NUMERIC_TYPEOF, Fresh<VARCHAR>(uint16_t{1}, false), {Errored(N("1", 34, 0))},
                "VARCHAR: 'NUMERIC(34, 0)'"},
        Promise{vm::INSTR_FLOAT_CAST_TO_BIT, Fresh<BIT>(), {Flt_of(-0.0)}, "BIT: 0"},
        Promise{vm::INSTR_FLOAT_CAST_TO_BIT, Fresh<BIT>(), {Flt_of(0.0001)}, "BIT: 1"},
        Promise{vm::INSTR_FLOAT_PI, Fresh<FLOAT>(), {}, "FLOAT: 3.141592653589793"},
        // ROUND: 0 or NULL rounds, anything else truncates; an error in
        // the function operand counts, its NULL does not.
        Promise{vm::INSTR_NUMERIC_ROUND, Fresh<NUMERIC>(uint16_t{10}, uint16_t{3}),
                {N("2.345", 10, 3), Int_of<INT>(2), Int_of<INT>(0)}, "NUMERIC(10, 3): 2.350"},
        Promise{vm::INSTR_NUMERIC_ROUND, Fresh<NUMERIC>(uint16_t{10}, uint16_t{3}),
                {N("2.345", 10, 3), Int_of<INT>(2), Null_of<INT>()}, "NUMERIC(10, 3): 2.350"},
        Promise{vm::INSTR_NUMERIC_ROUND, Fresh<NUMERIC>(uint16_t{10}, uint16_t{3}),
                {N("2.345", 10, 3), Int_of<INT>(2), Int_of<INT>(1)}, "NUMERIC(10, 3): 2.340"},
        Promise{vm::INSTR_NUMERIC_ROUND, Fresh<NUMERIC>(uint16_t{10}, uint16_t{3}),
                {N("-2.345", 10, 3), Int_of<INT>(2), Int_of<INT>(0)}, "NUMERIC(10, 3): -2.350"},
        Promise{vm::INSTR_NUMERIC_ROUND, Fresh<NUMERIC>(uint16_t{10}, uint16_t{3}),
                {N("2.345", 10, 3), Int_of<INT>(2), Errored(Int_of<INT>(0))}, "error 1052"},
        Promise{vm::INSTR_FLOAT_ROUND, Fresh<FLOAT>(), {Flt_of(2.5), Int_of<INT>(0), Int_of<INT>(0)}, "FLOAT: 3"},
        Promise{vm::INSTR_FLOAT_ROUND, Fresh<FLOAT>(), {Flt_of(-2.5), Int_of<INT>(0), Int_of<INT>(0)}, "FLOAT: -3"},
        Promise{vm::INSTR_FLOAT_ROUND, Fresh<FLOAT>(), {Flt_of(2.5), Int_of<INT>(0), Int_of<INT>(1)}, "FLOAT: 2"},
        Promise{vm::INSTR_FLOAT_ROUND, Fresh<FLOAT>(), {Flt_of(1250), Int_of<INT>(-2), Int_of<INT>(0)}, "FLOAT: 1300"},
        // FLOAT never holds NaN or an infinity.
        Promise{vm::INSTR_FLOAT_MULTIPLY, Fresh<FLOAT>(), {Flt_of(1e308), Flt_of(10)}, "error 1093"},
        Promise{vm::INSTR_FLOAT_DIVIDE, Fresh<FLOAT>(), {Flt_of(1), Flt_of(0)}, "error 1092"},
        Promise{vm::INSTR_FLOAT_DIVIDE, Fresh<FLOAT>(), {Flt_of(0), Flt_of(-0.0)}, "error 1092"},
        Promise{vm::INSTR_FLOAT_SQRT, Fresh<FLOAT>(), {Flt_of(-1)}, "error 1094"},
        Promise{vm::INSTR_FLOAT_ACOS, Fresh<FLOAT>(), {Flt_of(2)}, "error 1094"},
        Promise{vm::INSTR_FLOAT_LOG, Fresh<FLOAT>(), {Flt_of(0)}, "error 1093"},
        Promise{vm::INSTR_FLOAT_EXP, Fresh<FLOAT>(), {Flt_of(1000)}, "error 1093"},
        Promise{vm::INSTR_FLOAT_COT, Fresh<FLOAT>(), {Flt_of(0)}, "error 1093"},
        Promise{vm::INSTR_FLOAT_POWER, Fresh<FLOAT>(), {Flt_of(-8), Flt_of(1.0 / 3)}, "error 1094"},
        Promise{vm::INSTR_FLOAT_SQUARE, Fresh<FLOAT>(), {Flt_of(1e200)}, "error 1093"},
        Promise{vm::INSTR_FLOAT_SIGN, Fresh<FLOAT>(), {Flt_of(-1e-300)}, "FLOAT: -1"},
        Promise{vm::INSTR_FLOAT_CAST_TO_INT, Fresh<INT>(), {Flt_of(2147483647.9)}, "error 1098"},  // range tested before truncation
        Promise{vm::INSTR_FLOAT_CAST_TO_INT, Fresh<INT>(), {Flt_of(2147483647.0)}, "INT: 2147483647"},
        Promise{vm::INSTR_FLOAT_CAST_TO_INT, Fresh<INT>(), {Flt_of(2147483648.0)}, "error 1098"},
        Promise{vm::INSTR_FLOAT_CAST_TO_INT, Fresh<INT>(), {Flt_of(-2.9)}, "INT: -2"},
        Promise{vm::INSTR_NUMERIC_CAST_TO_FLOAT, Fresh<FLOAT>(), {N("0.1", 5, 1)}, "FLOAT: 0.1"},
        // Decimal comparison ignores the scale.
        Promise{vm::INSTR_NUMERIC_COMP_EQUAL, Fresh<BOOLEAN>(), {N("1.0", 5, 1), N("1.00", 5, 2)}, "BOOLEAN: true"},
        Promise{vm::INSTR_NUMERIC_ADD, Fresh<NUMERIC>(uint16_t{4}, uint16_t{2}), {N("99.99", 4, 2), N("0.01", 4, 2)},
                "error 1072"},
        Promise{vm::INSTR_NUMERIC_SIGN, Fresh<NUMERIC>(uint16_t{5}, uint16_t{2}), {N("-3.5", 5, 2)},
                "NUMERIC(5, 2): -1.00"}));

}  // namespace
