// The lock manager's hand-over of one table's exclusive lock between
// sessions, as one table's autocommit writers take it: each holds the lock
// for a short section (a commit's, about 20 us here) and gives it to the
// next.  Items per second are grants; at 8 threads nearly every grant is a
// hand-over to a waiting session, so the figure shows what a hand-over adds
// to the section (section alone: 50,000 a second).
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_main.h"
#include "lk/lock_manager.h"
#include "quarn/init.h"

namespace {

using namespace std::chrono_literals;

lk::Lock_manager& Manager() {
  static lk::Lock_manager* lm = [] {
    auto* m = new lk::Lock_manager;  // for the program's life
    m->Initialize(0ns, 30);
    return m;
  }();
  return *lm;
}

void Section(std::chrono::nanoseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < until) {
  }
}

void BM_one_table_hand_over(benchmark::State& state) {
  lk::Lock_manager& lm = Manager();
  lk::Registration reg(static_cast<uint32_t>(state.thread_index()));
  const std::chrono::microseconds section(state.range(0));
  for (auto _ : state) {
    reg.Reset();
    reg.Register_object("db1", "dbo", "t", lk::LOCK_EXCLUSIVE, quarn::PERM_INSERT);
    if (lm.Acquire(reg) != nullptr) {
      state.SkipWithError("lock time-out");
      break;
    }
    Section(section);
    lm.Release(reg);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_one_table_hand_over)->Arg(20)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] { quarn::Init_quarn(); });
}
