// The main of a benchmark program: its start-up work, then every benchmark
// (with Google Benchmark's own command-line options).
#pragma once

#include <benchmark/benchmark.h>

namespace quarn_bench {

template <class Init>
int Run(int argc, char** argv, Init init) {
  init();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quarn_bench
