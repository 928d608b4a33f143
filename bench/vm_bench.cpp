// The block executor's dispatch and epilogue per instruction: integer
// add/compare over slots, and a SUM step per row of an in-memory row
// source of 1M rows.  Figures are ns per instruction (ns_per_instr).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "data/arith_int.h"
#include "data/compare.h"
#include "data/slots.h"
#include "quarn/context.h"
#include "quarn/instr.h"
#include "vm/cursor.h"
#include "vm/instrcodes.h"
#include "vm/vm.h"

namespace {

using quarn::KIND_TMP;

struct Pool {
  std::vector<std::unique_ptr<quarn::IDataslot>> owned;
  template <class T>
  T* Int(int64_t v) {
    auto p = std::make_unique<T>(KIND_TMP);
    p->Set_value_state();
    p->data_val = v;
    T* raw = p.get();
    owned.push_back(std::move(p));
    return raw;
  }
};

void Set_ns_per_instr(benchmark::State& state, int64_t instrs_per_iter) {
  state.counters["ns_per_instr"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(instrs_per_iter),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 1000 instructions: INT additions and comparisons, alternating.
void BM_Int_add_compare_block(benchmark::State& state) {
  Pool p;
  quarn::Context ctx;
  quarn::Basicblock bb;
  auto* a = p.Int<data::INT>(12345);
  auto* b = p.Int<data::INT>(678);
  for (int i = 0; i < 500; i++) {
    auto* r = p.Int<data::INT>(0);
    auto* c = p.Int<data::BOOLEAN>(0);
    bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, vm::INSTR_INT_ADD, {r, a, b}));
    bb.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, vm::INSTR_INT_COMP_LESS, {c, r, a}));
  }
  for (auto _ : state) {
    auto res = vm::Execute_basicblock(ctx, bb);
    benchmark::DoNotOptimize(res);
  }
  Set_ns_per_instr(state, 1000);
}
BENCHMARK(BM_Int_add_compare_block);

// The same 1000 value operations called directly: the floor under the
// machine's figure (what dispatch and operand checks add is the rest).
void BM_Int_add_compare_direct(benchmark::State& state) {
  Pool p;
  auto* a = p.Int<data::INT>(12345);
  auto* b = p.Int<data::INT>(678);
  std::vector<std::pair<data::INT*, data::BOOLEAN*>> out;
  for (int i = 0; i < 500; i++) out.emplace_back(p.Int<data::INT>(0), p.Int<data::BOOLEAN>(0));
  for (auto _ : state) {
    for (auto& [r, c] : out) {
      data::Add_INT(r, a, b);
      data::Comp_less_INT(c, r, a);
    }
    benchmark::ClobberMemory();
  }
  Set_ns_per_instr(state, 1000);
}
BENCHMARK(BM_Int_add_compare_direct);

class Vector_rows : public csr::Cursor {
 public:
  Vector_rows(data::INT* slot, const std::vector<int64_t>& rows) : slot_(slot), rows_(rows) {}
  std::pair<csr::State_t, quarn::Err> Next(quarn::Context&) override {
    if (pos_ == rows_.size()) return {csr::CURS_RECORD_END, nullptr};
    slot_->data_val = rows_[pos_++];
    return {csr::CURS_RECORD_FOUND, nullptr};
  }
  void Reset() override { pos_ = 0; }
  csr::State_t State() const override { return csr::CURS_RECORD_FOUND; }

 private:
  data::INT* slot_;
  const std::vector<int64_t>& rows_;
  size_t pos_ = 0;
};

// SUM(x) over 1M rows: per row, Next on the row source and one block of
// one SUM step.
void BM_Sum_1M_rows(benchmark::State& state) {
  Pool p;
  quarn::Context ctx;
  std::vector<int64_t> rows(1000000);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = static_cast<int64_t>(i % 1000);
  auto* in = p.Int<data::INT>(0);
  auto* acc = p.Int<data::BIGINT>(0);
  quarn::Basicblock step;
  step.Bb_instr3ac_list.push_back(quarn::New_instr3ac(1, 1, vm::INSTR_AGGR_SUM_INT, {acc, in}));
  for (auto _ : state) {
    acc->Set_NULL_state();
    Vector_rows cur(in, rows);
    while (cur.Next(ctx).first == csr::CURS_RECORD_FOUND) vm::Execute_basicblock(ctx, step);
    benchmark::DoNotOptimize(acc->data_val);
  }
  Set_ns_per_instr(state, static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_Sum_1M_rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  data::Init_data();
  vm::Init_vm();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
