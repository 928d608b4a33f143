// Per-row costs of the foundation that the storage engine and the executors
// meet on every row: making an error that nobody reads, the sort comparison
// of integer keys of different types, encoding a row into a record and onto
// the wire, and a LIKE whose pattern changes from row to row.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "data/arith_int.h"
#include "data/compare.h"
#include "data/func_string.h"
#include "data/record.h"
#include "data/slots.h"
#include "data/sort.h"
#include "data/wire.h"
#include "like/like.h"
#include "platform/backtrace.h"
#include "quarn/error.h"

namespace {

using quarn::KIND_COL_LEAF;
using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

// ---- errors ---------------------------------------------------------------

// INT / 0: a data error made per row and dropped (a CASE branch not chosen,
// an IN element after a TRUE, ...).
void BM_Divide_INT_by_zero(benchmark::State& state) {
  data::INT a(KIND_RO_LEAF), b(KIND_RO_LEAF), r(KIND_TMP);
  a.data_val = 10;
  b.data_val = 0;
  for (auto _ : state) {
    data::Divide_INT(&r, &a, &b);
    benchmark::DoNotOptimize(r.data_error.get());
  }
}
BENCHMARK(BM_Divide_INT_by_zero);

// The same error shown: its full text and backtrace, as the session does
// when it sends one.
void BM_Divide_INT_by_zero_shown(benchmark::State& state) {
  data::INT a(KIND_RO_LEAF), b(KIND_RO_LEAF), r(KIND_TMP);
  a.data_val = 10;
  b.data_val = 0;
  for (auto _ : state) {
    data::Divide_INT(&r, &a, &b);
    std::string t = r.data_error->Error_full();
    t += r.data_error->backtrace.Text();
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_Divide_INT_by_zero_shown);

// The stack capture alone, at the depth of a benchmark.
void BM_Stack_trace_capture(benchmark::State& state) {
  for (auto _ : state) {
    platform::Stack_trace t = platform::Stack_trace::Capture(0);
    benchmark::DoNotOptimize(t.Frame_count());
  }
}
BENCHMARK(BM_Stack_trace_capture);

// ---- sort comparison of mixed integer keys --------------------------------

// The member a B-tree picks once per key column, called per comparison.
void BM_Sort_mixed_INT_member(benchmark::State& state) {
  data::TINYINT a(KIND_COL_LEAF);
  data::BIGINT b(KIND_COL_LEAF);
  a.data_val = 200;
  b.data_val = 100;
  const data::Comp_for_sort_fn f = data::Comp_for_sort_member(quarn::TINYINT, quarn::BIGINT);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(a, b, nullptr));
    b.data_val ^= 511;
  }
}
BENCHMARK(BM_Sort_mixed_INT_member);

// The generic entry on interface pointers.
void BM_Sort_mixed_INT_anyint(benchmark::State& state) {
  data::TINYINT a(KIND_COL_LEAF);
  data::BIGINT b(KIND_COL_LEAF);
  a.data_val = 200;
  b.data_val = 100;
  const quarn::AnyINT* pa = &a;
  const quarn::AnyINT* pb = &b;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data::Comp_for_sort_xxxINT_yyyINT(pa, pb));
    b.data_val ^= 511;
  }
}
BENCHMARK(BM_Sort_mixed_INT_anyint);

// ---- records and wire -----------------------------------------------------

// A row of eight columns of the usual kinds: INT, BIGINT, VARCHAR(20),
// SMALLINT, FLOAT, DATE, CHAR(5), TINYINT.
struct Sample_row {
  data::INT c0{KIND_COL_LEAF};
  data::BIGINT c1{KIND_COL_LEAF};
  data::VARCHAR c2{KIND_COL_LEAF, 20, false};
  data::SMALLINT c3{KIND_COL_LEAF};
  data::FLOAT c4{KIND_COL_LEAF};
  data::DATE c5{KIND_COL_LEAF};
  data::VARCHAR c6{KIND_COL_LEAF, 5, true};
  data::TINYINT c7{KIND_COL_LEAF};
  quarn::Row row;
  Sample_row() {
    c0.data_val = 123456;
    c1.data_val = 9876543210;
    c2.data_val = "some text";
    c3.data_val = -12;
    c4.data_val = 3.25;
    c5.data_val = mdat::MyDatetime{730000LL * 86400, 0};
    c6.data_val = "ab   ";
    c7.data_val = 7;
    row = {&c0, &c1, &c2, &c3, &c4, &c5, &c6, &c7};
  }
};

void BM_Record_write_row(benchmark::State& state) {
  Sample_row s;
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    quarn::Err e = data::Write_serialized_row(buf, s.row);
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(e.get());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.row.size()));
}
BENCHMARK(BM_Record_write_row);

// The same row with the encoders picked once per column.
void BM_Record_write_row_layout(benchmark::State& state) {
  Sample_row s;
  const data::Record_layout layout = data::Record_layout::Of_row(s.row);
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    quarn::Err e = data::Write_serialized_row(buf, s.row, layout);
    benchmark::DoNotOptimize(buf.data());
    benchmark::DoNotOptimize(e.get());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.row.size()));
}
BENCHMARK(BM_Record_write_row_layout);

void BM_Wire_append_row(benchmark::State& state) {
  Sample_row s;
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    for (const quarn::IDataslot* slot : s.row) data::Append_dataslot_msgp(buf, *slot);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.row.size()));
}
BENCHMARK(BM_Wire_append_row);

void BM_Wire_append_row_layout(benchmark::State& state) {
  Sample_row s;
  const data::Wire_layout layout = data::Wire_layout::Of_row(s.row);
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    layout.Append_values(buf, s.row);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.row.size()));
}
BENCHMARK(BM_Wire_append_row_layout);

// ---- LIKE with a column pattern -------------------------------------------

// The pattern is recompiled on every row (it comes from a column): two
// patterns alternate so nothing can be skipped.
void BM_Like_column_pattern_compile(benchmark::State& state) {
  data::REGEXPLIKE r(KIND_TMP);
  data::VARCHAR p1(KIND_COL_LEAF, 40, false), p2(KIND_COL_LEAF, 40, false), esc(KIND_RO_LEAF, 1, false);
  p1.data_val = "abc%defghijklmnopq_[a-z]%xyz";
  p2.data_val = "%[^0-9]hello world, long literal%z_";
  esc.data_NULL_flag = true;
  bool odd = false;
  for (auto _ : state) {
    data::Sysfunc_compile_VARCHAR_to_REGEXPLIKE(&r, odd ? &p1 : &p2, &esc);
    odd = !odd;
    benchmark::DoNotOptimize(r.data_val.lxb_list.data());
  }
}
BENCHMARK(BM_Like_column_pattern_compile);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    data::Init_data();
  });
}
