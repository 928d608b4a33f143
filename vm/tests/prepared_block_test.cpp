// The prepared form of a block (run once per row by the scans) against the
// executor: the same slots, errors, positions and stops, row after row.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "quarn/globals.h"
#include "vm/instrcodes.h"
#include "vm/tests/vm_test_util.h"

namespace {

using namespace vm_test;
using quarn::Basicblock;

// One copy of a scan's blocks: the row's input slots, the steps' results
// and the accumulators, every step with its own position.
struct Scan {
  // The raw pointers below are handed out by s and nothing here frees them, so they are usable
  // only as long as this Scan.
  Slots s;
  data::INT *a, *b, *two, *prod, *t, *q, *count, *assigned, *after;
  data::BIGINT *big, *bigsum, *sum, *count_big;
  data::BOOLEAN *gt, *le;
  // The three blocks share slots: stops and fails write t, prod and after as well, so a test that
  // runs them must set a and b again first.
  Basicblock rows, stops, fails;

  Scan() {
    a = s.Make<data::INT>();
    b = s.Make<data::INT>();
    two = s.Int<data::INT>(2);
    prod = s.Make<data::INT>();
    t = s.Make<data::INT>();
    q = s.Make<data::INT>();
    count = s.Null<data::INT>();
    assigned = s.Int<data::INT>(0);
    after = s.Int<data::INT>(0);
    big = s.Make<data::BIGINT>();
    bigsum = s.Make<data::BIGINT>();
    sum = s.Null<data::BIGINT>();
    count_big = s.Null<data::BIGINT>();
    gt = s.Make<data::BOOLEAN>();
    le = s.Make<data::BOOLEAN>();
    rows.Bb_instr3ac_list = {
        I(vm::INSTR_INT_MULTIPLY, {prod, a, two}, 1, 10), I(vm::INSTR_INT_ADD, {t, prod, b}, 1, 20),
        I(vm::INSTR_AGGR_SUM_INT, {sum, t}, 1, 30), I(vm::INSTR_INT_COMP_GREATER, {gt, a, b}, 1, 40),
        I(vm::INSTR_AGGR_COUNT_INT, {count, t}, 1, 50),
        I(vm::INSTR_INT_DIVIDE, {q, a, b}, 1, 60),  // no fast form: through its handler
        I(vm::INSTR_BIGINT_ADD, {bigsum, big, big}, 1, 70), I(vm::INSTR_AGGR_COUNT_BIG_BIGINT, {count_big, bigsum}, 1, 80),
        I(vm::INSTR_BIGINT_COMP_LESS_EQUAL, {le, bigsum, big}, 1, 90)};
    // RETURN ends the run without an error; nothing after it runs.
    stops.Bb_instr3ac_list = {I(vm::INSTR_INT_ADD, {t, a, b}, 2, 1), I(vm::INSTR_RETURN, {t}, 2, 5),
                              I(vm::INSTR_INT_ADD, {after, after, two}, 2, 9)};
    // An assignment of an error stops the run with it.
    fails.Bb_instr3ac_list = {I(vm::INSTR_INT_MULTIPLY, {prod, a, b}, 3, 4), I(vm::INSTR_ASSIGN_INT, {assigned, prod}, 3, 1),
                              I(vm::INSTR_INT_ADD, {after, after, two}, 3, 9)};
  }
  // Index i names the same slot in both scans, which lets the test compare the two lists pairwise.
  // The constant two is left out because no block writes it.
  std::vector<quarn::IDataslot*> All() {
    return {a, b, prod, t, q, count, assigned, after, big, bigsum, sum, count_big, gt, le};
  }
};

// Kind 0 sets NULL, 1 an error and 2 the plain value v. Each call with kind 1 builds its own
// error, so the two scans never share one. v must lie in the INT range, which the test's tables
// and its small picks respect.
void Set_input(data::INT* s, int kind, int64_t v) {
  if (kind == 0) return s->Set_NULL_state();
  s->Set_value_state();
  s->data_val = v;
  if (kind == 1) s->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
}
void Set_input(data::BIGINT* s, int kind, int64_t v) {
  if (kind == 0) return s->Set_NULL_state();
  s->Set_value_state();
  s->data_val = v;
  if (kind == 1) s->data_error = quarn::New_Error(quarn::ERROR_ARITH, quarn::ERROR_FOR_TESTING, quarn::ERROR_BATCH_ABORT);
}

// Describes a slot as text, since the two scans hold separate error objects that cannot be
// compared by pointer. An error hides the NULL flag, and both hide data_val. An overflow raised by
// the INT_ADD in rows ends in "at 1:20".
std::string State(quarn::IDataslot* slot) {
  const data::Header& h = data::Head(*slot);
  if (h.data_error)
    return "error " + std::to_string(h.data_error->Message_id) + " at " + std::to_string(h.data_error->Batch_line_no) +
           ":" + std::to_string(h.data_error->Batch_line_pos);
  if (h.data_NULL_flag) return "NULL";
  if (auto* i = dynamic_cast<data::INT*>(slot)) return std::to_string(i->data_val);
  if (auto* i = dynamic_cast<data::BIGINT*>(slot)) return std::to_string(i->data_val);
  if (auto* i = dynamic_cast<data::BOOLEAN*>(slot)) return i->data_val ? "true" : "false";
  // Slots of other types would all compare equal here, so a new type in All() needs its own branch
  // above.
  return "?";
}

// Same idea for the error a run returns; a run that ends normally gives "none".
std::string Err_text(const quarn::Err& e) {
  return e ? std::to_string(e->Message_id) + " at " + std::to_string(e->Batch_line_no) + ":" +
                 std::to_string(e->Batch_line_pos)
           : "none";
}

// One scan goes through the executor, the other through its prepared block, both with the same
// inputs; after each row the returned errors and the listed slots must agree. The accumulators
// live on across rows, so a wrong step also shows in later rows.
TEST(Prepared_block, runs_row_after_row_as_the_executor_does) {
  quarn::Context ctx;
  Scan run, prepared;
  // The executor's first run checks the operands; a block prepared before
  // that takes every instruction through its handler.
  std::unique_ptr<quarn::Prepared_block> unchecked = quarn::Prepare_block(&prepared.stops);
  ASSERT_NE(unchecked, nullptr);
  EXPECT_EQ(vm::Execute_basicblock(ctx, run.rows).second, nullptr);
  // This run must come before Prepare_block, so that the prepared rows start from checked
  // operands. What it leaves in the accumulators is overwritten at row 0.
  EXPECT_EQ(vm::Execute_basicblock(ctx, prepared.rows).second, nullptr);
  std::unique_ptr<quarn::Prepared_block> rows = quarn::Prepare_block(&prepared.rows);
  ASSERT_NE(rows, nullptr);

  // The seed changes from run to run; the trace prints it on a failure so that the same draws can
  // be repeated.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const int64_t I32_MIN = std::numeric_limits<int32_t>::min(), I32_MAX = std::numeric_limits<int32_t>::max();
  const int64_t I64_MIN = std::numeric_limits<int64_t>::min(), I64_MAX = std::numeric_limits<int64_t>::max();
  // The first step doubles a: I32_MAX / 2 gives 2147483646 and fits, while I32_MIN / 2 - 1 =
  // -1073741825 gives -2147483650, below the INT range.
  const int64_t ints[] = {0, 1, -1, 2, 7, -1000, I32_MAX, I32_MIN, I32_MAX / 2, I32_MIN / 2 - 1, 1 << 20};
  // big is added to itself: I64_MAX / 2 doubles to I64_MAX - 1, and I64_MAX / 2 + 1 doubles to one
  // past I64_MAX.
  const int64_t bigs[] = {0, 1, -1, I64_MAX, I64_MIN, I64_MAX / 2, I64_MAX / 2 + 1, I64_MIN / 2 - 1, 1LL << 40};
  // A quarter of the draws are small numbers from -1000 to 1000, the rest come from the edge
  // table.
  auto pick = [&](const auto& table) {
    return rng() % 4 == 0 ? static_cast<int64_t>(rng() % 2001) - 1000 : table[rng() % std::size(table)];
  };
  auto kind = [&] {
    // Of 40 equally likely draws, 0 gives an error, 1 to 4 give NULL and the other 35 a value.
    const uint64_t k = rng() % 40;
    return k == 0 ? 1 : k < 5 ? 0 : 2;  // error, NULL, value
  };
  for (int row = 0; row < 20000; row++) {
    if (row % 64 == 0)  // the accumulators start over (NULL), and once with COUNT at its edge
      for (Scan* sc : {&run, &prepared}) {
        sc->sum->Set_NULL_state();
        sc->count_big->Set_NULL_state();
        sc->count->Set_value_state();
        // Every second reset starts COUNT at 2147483627: twenty counted rows reach the INT maximum
        // and a twenty-first would pass it within the 64 rows of the group.
        sc->count->data_val = row % 128 == 0 ? I32_MAX - 20 : 0;
      }
    // Drawn once per row, outside the loop over the scans, because a draw inside it would give
    // them different inputs.
    const int ka = kind(), kb = kind(), kbig = kind();
    const int64_t va = pick(ints), vb = pick(ints), vbig = pick(bigs);
    for (Scan* sc : {&run, &prepared}) {
      Set_input(sc->a, ka, va);
      Set_input(sc->b, kb, vb);
      Set_input(sc->big, kbig, vbig);
    }
    const quarn::Err e1 = vm::Execute_basicblock(ctx, run.rows).second;
    const quarn::Err e2 = rows->Run(ctx);
    ASSERT_EQ(Err_text(e1), Err_text(e2)) << "row " << row;
    std::vector<quarn::IDataslot*> x = run.All(), y = prepared.All();
    for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(State(x[i]), State(y[i])) << "row " << row << ", slot " << i;
  }

  // The stops: RETURN, and an assignment of an error (unchecked, then checked).
  for (int pass = 0; pass < 2; pass++) {
    // With these values stops computes t = 2147483647 - 3 = 2147483644, and the multiplication in
    // fails overflows.
    for (Scan* sc : {&run, &prepared}) {
      Set_input(sc->a, 2, I32_MAX);
      Set_input(sc->b, 2, -3);
    }
    EXPECT_EQ(vm::Execute_basicblock(ctx, run.stops).second, nullptr);
    // The run in pass 0 took the instructions up to RETURN through their handlers, so this second
    // form starts from checked ones.
    if (pass == 1) unchecked = quarn::Prepare_block(&prepared.stops);  // now checked
    EXPECT_EQ(unchecked->Run(ctx), nullptr);
    EXPECT_EQ(State(prepared.t), State(run.t));
    // after starts at 0 and each step behind a stop would add 2, so "0" shows that none of them
    // ran.
    EXPECT_EQ(State(prepared.after), "0") << "nothing runs after RETURN";
    const quarn::Err e1 = vm::Execute_basicblock(ctx, run.fails).second;
    // Prepared anew in each pass: first before any of its instructions has run, then after.
    const quarn::Err e2 = quarn::Prepare_block(&prepared.fails)->Run(ctx);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e2->Message_id, quarn::ERROR_SQLDATA_INT_OVERFLOW);
    EXPECT_EQ(Err_text(e2), Err_text(e1));
    // The assignment stands at position 1, so a 4 shows that the error keeps the place where it
    // arose.
    EXPECT_EQ(e2->Batch_line_pos, 4u) << "the multiplication's position";
    EXPECT_EQ(State(prepared.after), "0") << "the block stops at the assignment";
  }

  // Another executor set (a test's stand-in): no prepared form.
  auto machine = quarn::Execute_basicblock.Get();
  quarn::Execute_basicblock.Set([](quarn::Context&, Basicblock&) -> std::pair<int64_t, quarn::Err> { return {0, nullptr}; });
  // An EXPECT and not an ASSERT, so that a failure still reaches the line that puts the executor
  // back. Without that, users of the hook in later tests would get the empty lambda.
  EXPECT_EQ(quarn::Prepare_block(&prepared.rows), nullptr);
  quarn::Execute_basicblock.Set(machine);
  EXPECT_EQ(quarn::Prepare_block(nullptr), nullptr);
}

}  // namespace
