// Per-row value operations on slots: the integer operators, the baseline
// against which the decimal, text and date operations are read.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "data/arith_int.h"
#include "data/slots.h"

namespace {

using data::INT;
using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

void BM_Add_INT(benchmark::State& state) {
  INT a(KIND_RO_LEAF), b(KIND_RO_LEAF), r(KIND_TMP);
  a.data_val = 123456;
  b.data_val = 654321;
  for (auto _ : state) {
    data::Add_INT(&r, &a, &b);
    benchmark::DoNotOptimize(r.data_val);
    a.data_val = r.data_val & 0xFFFF;
  }
}
BENCHMARK(BM_Add_INT);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    data::Init_data();
  });
}
