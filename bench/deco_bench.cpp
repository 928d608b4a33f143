// Decoration of expressions: typing with implicit casts, constant folding
// through the machine, and the run of a decorated expression.
//
// Each iteration parses the text in a fresh decorator; BM_Parse_only is the
// same work without decoration, to subtract.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_main.h"
#include "bench/expression_fixture.h"
#include "emit/bblock.h"
#include "quarn/context.h"
#include "vm/vm.h"

namespace {

const char* const MIXED =
    "(@i + 1) * 2 > @n AND @v LIKE 'ab%' OR CASE WHEN @i = 3 THEN 'x' ELSE @v END = 'y' OR @dt + 1 > @dt";
const char* const CONSTANT = "CAST(1 AS NUMERIC(10,2)) * 3 / 7 + (1 + 2 * 3 - 4 / 2)";

std::unique_ptr<deco::Decorator> new_decorator() {
  return quarn_bench::New_expression_decorator(
      {{"@i", quarn::INT}, {"@n", quarn::NUMERIC, 10, 2}, {"@v", quarn::VARCHAR, 20}, {"@dt", quarn::DATETIME}});
}

using quarn_bench::Parse_expression;

void BM_Parse_only(benchmark::State& state) {
  const std::string text = state.range(0) ? CONSTANT : MIXED;
  for (auto _ : state) {
    auto d = new_decorator();
    benchmark::DoNotOptimize(Parse_expression(*d, text));
  }
}
BENCHMARK(BM_Parse_only)->Arg(0)->Arg(1);

// Arg 0: the mixed expression over variables; 1: a constant expression,
// folded (one machine run per computed node).
void BM_Parse_and_decorate(benchmark::State& state) {
  const std::string text = state.range(0) ? CONSTANT : MIXED;
  for (auto _ : state) {
    auto d = new_decorator();
    ast::Token_primary* t = Parse_expression(*d, text);
    if (d->Wacf_expression(t)) abort();
    benchmark::DoNotOptimize(t->Prim_dataslot);
  }
}
BENCHMARK(BM_Parse_and_decorate)->Arg(0)->Arg(1);

// The decorated mixed expression, emitted once, run per iteration.
void BM_Run_decorated(benchmark::State& state) {
  auto d = new_decorator();
  ast::Token_primary* t = Parse_expression(*d, MIXED);
  if (d->Wacf_expression(t)) abort();
  quarn::Basicblock bb;
  emit::BBlock(bb).Instr_walk_Token_primary(t);
  quarn::Context ctx;
  for (auto _ : state) {
    auto r = vm::Execute_basicblock(ctx, bb);
    benchmark::DoNotOptimize(r);
  }
  state.counters["instructions"] = static_cast<double>(bb.Bb_instr3ac_list.size());
}
BENCHMARK(BM_Run_decorated);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, quarn_bench::Init_expression_packages);
}
