// The instruction table against the machine: every handled code's handler
// checks exactly the signature the table gives, and the holes stop.
#include <gtest/gtest.h>

#include <set>

#include "data/in_case.h"
#include "vm/instr_info.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using vm::Get_instr_info;
using vm::Handler_signature;

const std::set<int> HOLES = {0, 39, 99, 100, 101, 470, 521, 570, 647, 711};

TEST(Instr_table, every_handled_code_has_the_tables_signature) {
  int handled = 0;
  for (int c = 1; c < vm::INSTR_CODE_LIMIT; c++) {
    const vm::Instr_info& info = Get_instr_info(static_cast<quarn::Instrcode_t>(c));
    EXPECT_EQ(info.Code, c);
    if (info.Status != vm::INSTR_STATUS_HANDLED) continue;
    handled++;
    vm::Opsig h = Handler_signature(static_cast<quarn::Instrcode_t>(c));
    EXPECT_TRUE(h == info.Signature) << "code " << c << " " << info.Name << ": table " << vm::String(info.Signature)
                                     << ", handler " << vm::String(h);
    EXPECT_FALSE(info.Name.empty()) << c;
  }
  // Every code but the holes.
  EXPECT_EQ(handled, 797 - static_cast<int>(HOLES.size() - 1));
}

TEST(Instr_table, holes_are_exactly_the_codes_without_handler) {
  for (int c = 0; c < vm::INSTR_CODE_LIMIT; c++) {
    bool hole = Get_instr_info(static_cast<quarn::Instrcode_t>(c)).Status == vm::INSTR_STATUS_HOLE;
    EXPECT_EQ(hole, HOLES.count(c) == 1) << c;
  }
  EXPECT_EQ(Get_instr_info(798).Status, vm::INSTR_STATUS_HOLE);
}

TEST(Instr_table, code_constants_follow_the_families) {
  EXPECT_EQ(vm::INSTR_VOID_TYPEOF, 38);
  EXPECT_EQ(vm::INSTR_BOOLEAN_TYPEOF, 48);
  EXPECT_EQ(vm::INSTR_BIT_TYPEOF, 164);
  EXPECT_EQ(vm::INSTR_TINYINT_TYPEOF, 201);
  EXPECT_EQ(vm::INSTR_SMALLINT_TYPEOF, 238);
  EXPECT_EQ(vm::INSTR_INT_TYPEOF, 282);
  EXPECT_EQ(vm::INSTR_BIGINT_TYPEOF, 326);
  EXPECT_EQ(vm::INSTR_INT_ADD, 240);
  EXPECT_EQ(vm::INSTR_BIGINT_CAST_TO_DATETIME, 313);
  EXPECT_EQ(vm::INSTR_INT_FORMAT, 276);
  EXPECT_EQ(vm::INSTR_AGGR_MAX_DATETIME, 710);
  EXPECT_EQ(vm::INSTR_AGGR_SUM_FLOAT, 684);
  EXPECT_EQ(vm::INSTR_USE, 712);
  EXPECT_EQ(vm::INSTR_RETURN, 736);
  EXPECT_EQ(vm::INSTR_SCOPE_IDENTITY, 797);
}

class Holes : public ::testing::TestWithParam<int> {};

TEST_P(Holes, stop_with_unknown_instr_code) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  quarn::Context ctx;
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list.push_back(vm_test::I(static_cast<quarn::Instrcode_t>(GetParam()), {}));
  EXPECT_DEATH(vm::Execute_basicblock(ctx, bb), "unknown instr code");
}

INSTANTIATE_TEST_SUITE_P(All, Holes, ::testing::Values(0, 39, 99, 100, 101, 470, 521, 570, 647, 711, 798, 65535));

TEST(Instr_table_death, an_operand_of_another_type_stops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vm_test::Slots s;
  quarn::Context ctx;
  quarn::Basicblock bb;
  // INT + with a BIGINT result slot: a fault of the code generator.
  bb.Bb_instr3ac_list.push_back(vm_test::I(vm::INSTR_INT_ADD, {s.Int<data::BIGINT>(0), s.Int<data::INT>(1),
                                                               s.Int<data::INT>(2)}));
  EXPECT_DEATH(vm::Execute_basicblock(ctx, bb), "Arg0");
  quarn::Basicblock empty_arg;
  empty_arg.Bb_instr3ac_list.push_back(vm_test::I(vm::INSTR_INT_ADD, {}));
  EXPECT_DEATH(vm::Execute_basicblock(ctx, empty_arg), "Arg0 holds empty");
  // A typed list holding a slot of another type.
  quarn::Basicblock list;
  quarn::Row elems{s.Int<data::INT>(1), s.Int<data::BIGINT>(2)};
  list.Bb_instr3ac_list.push_back(
      vm_test::I(vm::INSTR_INT_IN, {s.Make<data::BOOLEAN>(), s.Int<data::INT>(1), quarn::Op_value(elems)}));
  EXPECT_DEATH(vm::Execute_basicblock(ctx, list), "typed list");
}

// Slot operands are checked on an instruction's first run; what changes
// the instruction afterwards (an operand set through Arg, the code) is
// checked again, and copies of a checked instruction run as it does.
TEST(Instr_table_death, a_changed_instruction_is_checked_again) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vm_test::Slots s;
  quarn::Context ctx;
  auto* r = s.Make<data::INT>();
  auto* a = s.Int<data::INT>(40);
  auto* b = s.Int<data::INT>(2);
  quarn::Basicblock bb;
  bb.Bb_instr3ac_list.push_back(vm_test::I(vm::INSTR_INT_ADD, {r, a, b}, 3, 7));
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
    EXPECT_EQ(r->data_val, 42);
    EXPECT_EQ(bb.Bb_instr3ac_list[0].Checked_code, vm::INSTR_INT_ADD);
  }
  // The checked instruction still reads its slots' state on every run:
  // an overflow is stored with the instruction's position, a NULL passes.
  a->data_val = 2147483647;
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  ASSERT_NE(r->data_error, nullptr);
  EXPECT_EQ(r->data_error->Batch_line_no, 3u);
  EXPECT_EQ(r->data_error->Batch_line_pos, 7u);
  b->Set_NULL_state();
  ASSERT_EQ(vm::Execute_basicblock(ctx, bb).second, nullptr);
  EXPECT_EQ(r->data_error, nullptr);
  EXPECT_TRUE(r->data_NULL_flag);

  // A copy keeps the mark and runs alike; a slot of the same type set
  // through Arg is read from then on.
  quarn::Basicblock copy = bb;
  auto* c = s.Int<data::INT>(5);
  a->data_val = 1;
  copy.Bb_instr3ac_list[0].Arg(2) = c;
  EXPECT_EQ(copy.Bb_instr3ac_list[0].Checked_code, 0);
  ASSERT_EQ(vm::Execute_basicblock(ctx, copy).second, nullptr);
  EXPECT_EQ(r->data_val, 6);

  // A slot of another type set through Arg after checked runs.
  quarn::Basicblock wrong_slot = bb;
  wrong_slot.Bb_instr3ac_list[0].Arg(2) = s.Int<data::BIGINT>(2);
  EXPECT_DEATH(vm::Execute_basicblock(ctx, wrong_slot), "Arg2 holds");
  // An operand of another kind.
  quarn::Basicblock wrong_kind = bb;
  wrong_kind.Bb_instr3ac_list[0].Arg(1) = int64_t{1};
  EXPECT_DEATH(vm::Execute_basicblock(ctx, wrong_kind), "Arg1 holds int64");
  // Another code over the checked operands.
  quarn::Basicblock wrong_code = bb;
  wrong_code.Bb_instr3ac_list[0].Code = vm::INSTR_BIGINT_ADD;
  EXPECT_DEATH(vm::Execute_basicblock(ctx, wrong_code), "Arg0");

  // Short typed lists and CASE lists are taken as checked too; their slots'
  // values are read on every run.
  auto* in_r = s.Make<data::BOOLEAN>();
  auto* case_r = s.Make<data::INT>();
  auto* probe = s.Int<data::INT>(7);
  auto* when = s.Bool(false);
  quarn::Row list{s.Int<data::INT>(1), s.Int<data::INT>(7)};
  quarn::Case_list cases{{when, s.Int<data::INT>(10)}, {s.Bool(true), s.Int<data::INT>(20)}};
  quarn::Basicblock lists;
  lists.Bb_instr3ac_list = {vm_test::I(vm::INSTR_INT_IN, {in_r, probe, quarn::Op_value(list)}),
                            vm_test::I(vm::INSTR_INT_CASE, {case_r, quarn::Op_value(cases)})};
  ASSERT_EQ(vm::Execute_basicblock(ctx, lists).second, nullptr);
  EXPECT_TRUE(in_r->Has_value() && in_r->data_val);
  EXPECT_EQ(case_r->data_val, 20);
  probe->data_val = 2;
  when->data_val = true;
  ASSERT_EQ(vm::Execute_basicblock(ctx, lists).second, nullptr);
  EXPECT_TRUE(in_r->Has_value() && !in_r->data_val);
  EXPECT_EQ(case_r->data_val, 10);
  quarn::Basicblock wrong_list = lists;
  wrong_list.Bb_instr3ac_list[0].Arg(2) = quarn::Op_value(quarn::Row{s.Int<data::BIGINT>(1)});
  EXPECT_DEATH(vm::Execute_basicblock(ctx, wrong_list), "typed list");
  quarn::Basicblock wrong_case = lists;
  wrong_case.Bb_instr3ac_list[1].Arg(1) =
      quarn::Op_value(quarn::Case_list{{s.Bool(true), s.Int<data::BIGINT>(1)}});
  EXPECT_DEATH(vm::Execute_basicblock(ctx, wrong_case), "CASE list");
}

}  // namespace
