// RANDOM_* instructions: bounds, shapes and the refused BIGINT span, over
// many draws of a seeded generator.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

#include "quarn/globals.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;

// One block with six RANDOM_* instructions runs 2000 times, and after each run every result slot
// is held against its own bounds. The first draw out of bounds ends the test.
TEST(Random, draws_stay_within_their_bounds) {
  const uint64_t seed = 20261215;
  // The fixed seed has to be set before the first draw to make the sequence repeatable.
  quarn::Seed_random(seed);
  SCOPED_TRACE(seed);
  Slots s;
  quarn::Context ctx;
  auto* ri = s.Make<data::INT>();
  auto* rb = s.Make<data::BIGINT>();
  auto* rv = s.Make<data::VARCHAR>(uint16_t{6}, false);
  auto* rn = s.Make<data::NUMERIC>(uint16_t{5}, uint16_t{2});
  auto* rf = s.Make<data::FLOAT>();
  auto* rd = s.Make<data::DATE>();
  auto* d1 = s.Make<data::DATE>();
  auto* d2 = s.Make<data::DATE>();
  d1->Set_value_state();
  d2->Set_value_state();
  d1->data_val = mdat::TIME_1900_01_01;
  // Three days after d1 and also at midnight, so with both ends included only four dates can be
  // drawn.
  d2->data_val = mdat::MyDatetime{mdat::TIME_1900_01_01.seconds + 3 * mdat::SECONDS_PER_DAY, 0};
  auto* f1 = s.Make<data::FLOAT>();
  auto* f2 = s.Make<data::FLOAT>();
  f1->Set_value_state();
  f2->Set_value_state();
  f1->data_val = 2.0;
  f2->data_val = -1.0;
  Basicblock bb;
  // INT, BIGINT, FLOAT and DATE get their larger bound first, so the asserts below also cover
  // bounds given in reverse. The VARCHAR operands are the shortest and longest length, and the
  // NUMERIC ones repeat the precision and scale of the result slot.
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_RANDOM_INT, {ri, s.Int<data::INT>(7), s.Int<data::INT>(-3)}),
      I(vm::INSTR_RANDOM_BIGINT, {rb, s.Int<data::BIGINT>(INT64_MAX - 1), s.Int<data::BIGINT>(0)}),
      I(vm::INSTR_RANDOM_VARCHAR, {rv, s.Int<data::INT>(2), s.Int<data::INT>(6)}),
      I(vm::INSTR_RANDOM_NUMERIC, {rn, s.Int<data::INT>(5), s.Int<data::INT>(2)}),
      I(vm::INSTR_RANDOM_FLOAT, {rf, f1, f2}),
      I(vm::INSTR_RANDOM_DATE, {rd, d2, d1}),
  };
  // From -3 to 7 there are 11 values, about 180 draws each if they are even, so missing an end in
  // 2000 runs would point to an excluded bound.
  bool seen_lo = false, seen_hi = false;
  for (int k = 0; k < 2000; k++) {
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
    // A failed draw is stored in its slot and does not end the run, so the null error above does
    // not yet prove that there is a value.
    ASSERT_TRUE(ri->Has_value());
    ASSERT_GE(ri->data_val, -3);
    ASSERT_LE(ri->data_val, 7);
    seen_lo |= ri->data_val == -3;
    seen_hi |= ri->data_val == 7;
    ASSERT_TRUE(rb->Has_value()) << "the largest span allowed";
    ASSERT_GE(rb->data_val, 0);
    ASSERT_LE(rb->data_val, INT64_MAX - 1);
    ASSERT_TRUE(rv->Has_value());
    ASSERT_GE(rv->data_val.size(), 2u);
    ASSERT_LE(rv->data_val.size(), 6u);
    // The cast is needed because std::isupper is undefined for a negative char.
    ASSERT_TRUE(std::isupper(static_cast<unsigned char>(rv->data_val[0])));
    ASSERT_TRUE(rn->Has_value()) << (rn->data_error ? rn->data_error->Error_short() : "NULL") << " " << rn->String();
    ASSERT_TRUE(rf->Has_value());
    ASSERT_GE(rf->data_val, -1.0);
    // FLOAT is the one type here whose upper bound is excluded, hence LT where the others use LE.
    ASSERT_LT(rf->data_val, 2.0);
    ASSERT_TRUE(rd->Has_value());
    ASSERT_GE(rd->data_val, d1->data_val);
    ASSERT_LE(rd->data_val, d2->data_val);
    ASSERT_TRUE(rd->data_val.Has_no_time_part());
  }
  EXPECT_TRUE(seen_lo && seen_hi) << "both bounds are included";
}

// The span is INT64_MAX - 1 - (-1) = INT64_MAX, one more than the span from 0 to INT64_MAX - 1
// that the test above draws from.
TEST(Random, a_bigint_span_beyond_the_limit_is_refused) {
  Slots s;
  quarn::Context ctx;
  auto* rb = s.Make<data::BIGINT>();
  Basicblock bb;
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_RANDOM_BIGINT, {rb, s.Int<data::BIGINT>(-1), s.Int<data::BIGINT>(INT64_MAX - 1)})};
  // The refusal goes into the result slot; the block itself ends without an error.
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  ASSERT_NE(rb->data_error, nullptr);
  EXPECT_EQ(rb->data_error->Message_id, quarn::ERROR_SQLDATA_RANDOM_BIGINT_DELTA_TOO_LARGE);
}

}  // namespace

namespace {

// The catalogue functions over a catalogue that holds nothing: unknown
// names and ids are NULL, operand errors pass on, OBJECT_ID refuses other
// types and names of more than three parts without a lookup.
TEST(Catalogue_functions, unknown_is_null_errors_pass_on) {
  Slots s;
  quarn::Context ctx;
  auto text = [&](const char* t) {
    auto* v = s.Make<data::VARCHAR>(uint16_t{100}, false);
    v->Set_value_state();
    v->data_val = t;
    return v;
  };
  auto err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto* bad = s.Make<data::BIGINT>();
  bad->Set_error_state(err);
  auto* name = s.Make<data::VARCHAR>(uint16_t{100}, false);
  // id, view and four start with the value 5, so a NULL afterwards can only come from their
  // instruction.
  auto* id = s.Int<data::BIGINT>(5);
  auto* erred = s.Make<data::VARCHAR>(uint16_t{100}, false);
  auto* view = s.Int<data::BIGINT>(5);
  auto* four = s.Int<data::BIGINT>(5);
  Basicblock bb;
  // The third instruction has an errored first operand beside a valid second one, to show that one
  // error is enough.
  bb.Bb_instr3ac_list = {
      I(vm::INSTR_DB_NAME, {name, s.Int<data::BIGINT>(987654)}),
      I(vm::INSTR_SUSER_ID, {id, text("nobody")}),
      I(vm::INSTR_SCHEMA_NAME, {erred, bad, s.Int<data::BIGINT>(1)}),
      I(vm::INSTR_OBJECT_ID, {view, text("db"), text("dbo"), text("t"), text("V")}),
      I(vm::INSTR_OBJECT_ID, {four, text("db"), text("dbo"), text("a.b.c.d"), text("U")}),
  };
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_TRUE(name->data_NULL_flag);
  EXPECT_TRUE(id->data_NULL_flag);
  // Compared by pointer: the very error object of the operand must arrive, not a new one with the
  // same number.
  EXPECT_EQ(erred->data_error, err);
  EXPECT_TRUE(view->data_NULL_flag);
  EXPECT_TRUE(four->data_NULL_flag);
}

}  // namespace
