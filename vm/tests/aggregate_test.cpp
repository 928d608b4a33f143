// Aggregate steps driven over an in-memory row source, as the grouping
// cursor drives them: one block of steps per input row, accumulators
// started at 0 (counts) or NULL (the others).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "data/arith_int.h"
#include "vm/cursor.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;

// Rows of one nullable INT column, loaded into one slot per Next.
class Int_rows : public csr::Cursor {
 public:
  // The slot is only borrowed: it must outlive the cursor, and it is the same slot the aggregate
  // steps name as their input operand.
  Int_rows(data::INT* slot, std::vector<std::optional<int64_t>> rows) : slot_(slot), rows_(std::move(rows)) {}
  // The row reaches the steps through the slot, not through the return value. At the end the slot
  // keeps the last row's content and pos_ does not move, so further calls report the end again
  // until Reset.
  std::pair<csr::State_t, quarn::Err> Next(quarn::Context&) override {
    if (pos_ >= rows_.size()) return {state_ = csr::CURS_RECORD_END, nullptr};
    if (rows_[pos_]) {
      slot_->Set_value_state();
      slot_->data_val = *rows_[pos_];
    } else {
      // A NULL row must set the state each time, because the slot still holds the row before it.
      slot_->Set_NULL_state();
    }
    pos_++;
    return {state_ = csr::CURS_RECORD_FOUND, nullptr};
  }
  void Reset() override {
    pos_ = 0;
    state_ = csr::CURS_RECORD_RESET;
  }
  csr::State_t State() const override { return state_; }

 private:
  data::INT* slot_;
  std::vector<std::optional<int64_t>> rows_;
  size_t pos_ = 0;
  csr::State_t state_ = csr::CURS_RECORD_RESET;
};

// The result slots of one run. They are made by the Slots passed to Aggregate, so read them while
// that object is alive.
struct Accumulators {
  data::INT* count;
  data::BIGINT* count_big;
  data::BIGINT* sum;
  data::INT* min;
  data::INT* max;
  data::BIGINT* avg;
};

// Runs the step block once for each row, then a second block once for the average, which needs the
// final sum and count.
Accumulators Aggregate(Slots& s, std::vector<std::optional<int64_t>> rows) {
  quarn::Context ctx;
  auto* in = s.Make<data::INT>();
  Accumulators a{s.Int<data::INT>(0), s.Int<data::BIGINT>(0), s.Null<data::BIGINT>(), s.Null<data::INT>(),
                 s.Null<data::INT>(), s.Make<data::BIGINT>()};
  quarn::Basicblock step;
  // All five steps read the same input slot, so one Next feeds them together.
  step.Bb_instr3ac_list = {I(vm::INSTR_AGGR_COUNT_INT, {a.count, in}),
                           I(vm::INSTR_AGGR_COUNT_BIG_INT, {a.count_big, in}),
                           I(vm::INSTR_AGGR_SUM_INT, {a.sum, in}),
                           I(vm::INSTR_AGGR_MIN_INT, {a.min, in}),
                           I(vm::INSTR_AGGR_MAX_INT, {a.max, in})};
  Int_rows cur(in, std::move(rows));
  for (;;) {
    auto [st, err] = cur.Next(ctx);
    EXPECT_EQ(err, nullptr);
    if (st != csr::CURS_RECORD_FOUND) break;
    EXPECT_EQ(vm::Execute_basicblock(ctx, step).second, nullptr);
  }
  // AVG(x) is SUM(x) / COUNT(x), the count widened to BIGINT.
  auto* count64 = s.Make<data::BIGINT>();
  quarn::Basicblock avg;
  // The cast must come first: the division reads count64, which has no usable value before it.
  avg.Bb_instr3ac_list = {I(vm::INSTR_INT_CAST_TO_BIGINT, {count64, a.count}),
                          I(vm::INSTR_BIGINT_DIVIDE, {a.avg, a.sum, count64})};
  EXPECT_EQ(vm::Execute_basicblock(ctx, avg).second, nullptr);
  return a;
}

// Two of the six rows are NULL and are skipped, so the count is 4. The sum is 5 - 3 + 2147483647 +
// 10 = 2147483659, and the BIGINT division by 4 cuts 536870914.75 to 536870914.
TEST(Aggregates, over_rows_with_nulls) {
  Slots s;
  Accumulators a = Aggregate(s, {5, std::nullopt, -3, 2147483647, std::nullopt, 10});
  EXPECT_EQ(a.count->data_val, 4);
  EXPECT_EQ(a.count_big->data_val, 4);
  EXPECT_EQ(a.sum->data_val, int64_t{2147483647} + 12) << "an INT sum goes past the INT range";
  EXPECT_EQ(a.min->data_val, -3);
  EXPECT_EQ(a.max->data_val, 2147483647);
  EXPECT_EQ(a.avg->data_val, (int64_t{2147483647} + 12) / 4);
}

// Without a non-NULL row the counts stay at their starting 0 and the others stay NULL. The average
// then divides NULL by 0 and must come out as NULL.
TEST(Aggregates, empty_input_and_only_nulls) {
  for (auto rows : {std::vector<std::optional<int64_t>>{}, std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt}}) {
    Slots s;
    Accumulators a = Aggregate(s, rows);
    EXPECT_TRUE(a.count->Has_value());
    EXPECT_EQ(a.count->data_val, 0);
    EXPECT_EQ(a.count_big->data_val, 0);
    EXPECT_TRUE(a.sum->data_NULL_flag);
    EXPECT_TRUE(a.min->data_NULL_flag);
    EXPECT_TRUE(a.max->data_NULL_flag);
    EXPECT_TRUE(a.avg->data_NULL_flag);
  }
}

TEST(Aggregates, an_input_error_stays_and_is_stamped_at_the_step) {
  Slots s;
  quarn::Context ctx;
  auto err = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
  auto* bad = s.Make<data::INT>();
  bad->Set_error_state(err);
  auto* good = s.Int<data::INT>(1);
  auto* acc = s.Null<data::INT>();
  quarn::Basicblock first, later;
  first.Bb_instr3ac_list = {I(vm::INSTR_AGGR_MAX_INT, {acc, bad}, 8, 3)};
  later.Bb_instr3ac_list = {I(vm::INSTR_AGGR_MAX_INT, {acc, good}, 8, 3)};
  vm::Execute_basicblock(ctx, first);
  vm::Execute_basicblock(ctx, later);
  EXPECT_EQ(acc->data_error, err);
  EXPECT_EQ(err->Batch_line_no, 8u);
}

// NaN comes first as well as last, so it must neither start an accumulator nor replace one.
TEST(Aggregates, float_min_max_skip_nan_and_ties_keep_the_first) {
  Slots s;
  quarn::Context ctx;
  auto* in = s.Make<data::FLOAT>();
  auto* mn = s.Null<data::FLOAT>();
  auto* mx = s.Null<data::FLOAT>();
  quarn::Basicblock step;
  step.Bb_instr3ac_list = {I(vm::INSTR_AGGR_MIN_FLOAT, {mn, in}), I(vm::INSTR_AGGR_MAX_FLOAT, {mx, in})};
  for (double v : {std::nan(""), 2.0, -0.0, 0.0, 7.5, std::nan("")}) {
    in->Set_value_state();
    in->data_val = v;
    vm::Execute_basicblock(ctx, step);
  }
  EXPECT_EQ(mn->data_val, -0.0);
  // -0.0 == 0.0 holds, so the equality check above cannot tell which zero was kept; the sign bit
  // can.
  EXPECT_TRUE(std::signbit(mn->data_val)) << "-0.0 and 0.0 tie; the first stays";
  EXPECT_EQ(mx->data_val, 7.5);
}

// The count starts at the INT maximum, so the first row already overflows it, and the error must
// survive the second row. Both datetimes share their first field, 100, so MIN has to be decided by
// the nanoseconds, 4 against 5.
TEST(Aggregates, count_overflow_and_datetime_order) {
  Slots s;
  quarn::Context ctx;
  auto* c = s.Int<data::INT>(2147483647);
  auto* d = s.Make<data::DATETIME>();
  auto* acc = s.Null<data::DATETIME>();
  quarn::Basicblock step;
  step.Bb_instr3ac_list = {I(vm::INSTR_AGGR_COUNT_DATETIME, {c, d}), I(vm::INSTR_AGGR_MIN_DATETIME, {acc, d})};
  d->Set_value_state();
  d->data_val = mdat::MyDatetime{100, 5};
  vm::Execute_basicblock(ctx, step);
  d->data_val = mdat::MyDatetime{100, 4};
  vm::Execute_basicblock(ctx, step);
  ASSERT_NE(c->data_error, nullptr);
  EXPECT_EQ(c->data_error->Message_id, quarn::ERROR_SQLDATA_INT_OVERFLOW);
  EXPECT_EQ(acc->data_val.nanoseconds, 4);
  // SUM of BIGINT past the 64-bit range: 1060, the value kept.
  auto* sum = s.Null<data::BIGINT>();
  quarn::Basicblock add;
  auto* big = s.Int<data::BIGINT>(INT64_MAX);
  add.Bb_instr3ac_list = {I(vm::INSTR_AGGR_SUM_BIGINT, {sum, big})};
  vm::Execute_basicblock(ctx, add);
  // The step reads the slot when it runs, so the same block now adds 1 to the INT64_MAX stored by
  // the first run.
  big->data_val = 1;
  vm::Execute_basicblock(ctx, add);
  ASSERT_NE(sum->data_error, nullptr);
  EXPECT_EQ(sum->data_error->Message_id, quarn::ERROR_SQLDATA_BIGINT_OVERFLOW);
  EXPECT_EQ(sum->data_val, INT64_MAX);
}

}  // namespace
