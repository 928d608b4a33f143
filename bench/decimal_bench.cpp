// NUMERIC and MONEY per-row operations: the slot operators the virtual
// machine calls (fast path with its decNumber fallback), next to the same
// operators computed by the decNumber reference path alone ("Before_"), so
// one run shows both.
//
// Operands cycle through a pool of 1024 seeded random values, so branch
// prediction sees realistic data rather than one repeated pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "data/aggregates.h"
#include "data/arith_dec.h"
#include "data/compare.h"
#include "data/slots.h"
#include "data/sort.h"
#include "quad/mydecquad.h"
#include "quad/quad.h"

namespace {

using data::BOOLEAN;
using data::NUMERIC;
using quarn::KIND_RO_LEAF;
using quarn::KIND_TMP;

// Must stay a power of two: the loops wrap their index with & (POOL - 1), so 1023 + 1 becomes 1024
// & 1023 = 0.
constexpr size_t POOL = 1024;

// Values of NUMERIC(p, s) with up to `digits` significant digits (random
// lengths, random signs), parsed at (p, s).
std::vector<quad::MyQuad> Pool(uint16_t p, uint16_t s, int digits, uint32_t seed, size_t n = POOL) {
  // A fixed seed gives the same values on every run, and lets two benchmarks work on identical
  // data by passing the same one.
  std::mt19937_64 rng(seed);
  std::vector<quad::MyQuad> v(n);
  for (auto& q : v) {
    // The length is 1 to digits, so digits must be at least 1, and small enough for the value to
    // fit (p, s), since a failed parse aborts.
    const int len = 1 + static_cast<int>(rng() % static_cast<uint64_t>(digits));
    std::string t = (rng() & 1) ? "-" : "";
    std::string d;
    for (int i = 0; i < len; i++) d += static_cast<char>('0' + rng() % 10);
    while (d.size() <= s) d.insert(d.begin(), '0');
    // The zeros put in front guarantee at least one digit before the point. With s = 2, a lone "7"
    // grows to "007" and becomes "0.07".
    d.insert(d.end() - s, '.');
    t += d;
    if (quad::From_string(q, p, s, t)) std::abort();
  }
  return v;
}

// p and s type both operands, rp and rs type the result, and digits caps the length of the
// generated operands.
struct Operands {
  uint16_t p, s, rp, rs;
  int digits;
};

// Add (10,2)+(10,2) into (11,2); (19,4)+(19,4) into (20,4).
// Multiply (10,2)*(10,2) into (21,4); (19,4)*(19,4) with operands of up to
// 15 digits into (34,8), so every product fits.
constexpr Operands ADD_10_2{10, 2, 11, 2, 10};
constexpr Operands ADD_19_4{19, 4, 20, 4, 19};
constexpr Operands MUL_10_2{10, 2, 21, 4, 10};
// Two 15-digit operands give at most 30 digits. Full 19-digit operands could give 38, more than
// the result's precision of 34.
constexpr Operands MUL_19_4{19, 4, 34, 8, 15};

// The operator is a template argument, so each one gets its own loop. Copying the operands in is
// timed as well, but it costs the same for both variants, so a difference between them comes from
// the operator.
template <void (*Op)(NUMERIC*, const NUMERIC*, const NUMERIC*)>
void Binary_op(benchmark::State& state, Operands o) {
  // Different seeds keep the two operands of a pair unrelated.
  const auto va = Pool(o.p, o.s, o.digits, 1), vb = Pool(o.p, o.s, o.digits, 2);
  NUMERIC a(KIND_RO_LEAF, o.p, o.s), b(KIND_RO_LEAF, o.p, o.s), r(KIND_TMP, o.rp, o.rs);
  size_t i = 0;
  for (auto _ : state) {
    a.data_val = va[i];
    b.data_val = vb[i];
    i = (i + 1) & (POOL - 1);
    Op(&r, &a, &b);
    benchmark::DoNotOptimize(r.data_val);
    if (r.data_error) state.SkipWithError("operator failed");
  }
}

// The operators as they were: every step through decNumber.
void Before_add(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) {
  // True means an error or a NULL operand has already settled the result, so there is nothing to
  // compute.
  if (r->process_error_and_NULL(a, b)) return;
  const quad::Ret_decQuad x =
      quad::mdq_decnumber_add(r->Data_precision, r->Data_scale, a->data_val.mq_val, b->data_val.mq_val);
  // The value is stored only when decNumber reports no error. The precision and scale passed in
  // are the result's, not the operands'.
  if (x.mdqerr == 0) r->data_val.mq_val = x.val;
}
void Before_multiply(NUMERIC* r, const NUMERIC* a, const NUMERIC* b) {
  if (r->process_error_and_NULL(a, b)) return;
  const quad::Ret_decQuad x =
      quad::mdq_decnumber_multiply(r->Data_precision, r->Data_scale, a->data_val.mq_val, b->data_val.mq_val);
  if (x.mdqerr == 0) r->data_val.mq_val = x.val;
}

// BENCHMARK_CAPTURE needs a plain function that takes the state and the captured arguments, so
// each instantiation is wrapped under a readable name.
void BM_Add_NUMERIC(benchmark::State& s, Operands o) { Binary_op<data::Add_NUMERIC>(s, o); }
void BM_Before_Add_NUMERIC(benchmark::State& s, Operands o) { Binary_op<Before_add>(s, o); }
void BM_Multiply_NUMERIC(benchmark::State& s, Operands o) { Binary_op<data::Multiply_NUMERIC>(s, o); }
void BM_Before_Multiply_NUMERIC(benchmark::State& s, Operands o) { Binary_op<Before_multiply>(s, o); }
// Each reference is registered just before its counterpart, so the two are reported on
// neighbouring lines, as BM_Before_Add_NUMERIC/10_2 and BM_Add_NUMERIC/10_2.
BENCHMARK_CAPTURE(BM_Before_Add_NUMERIC, 10_2, ADD_10_2);
BENCHMARK_CAPTURE(BM_Add_NUMERIC, 10_2, ADD_10_2);
BENCHMARK_CAPTURE(BM_Before_Add_NUMERIC, 19_4, ADD_19_4);
BENCHMARK_CAPTURE(BM_Add_NUMERIC, 19_4, ADD_19_4);
BENCHMARK_CAPTURE(BM_Before_Multiply_NUMERIC, 10_2, MUL_10_2);
BENCHMARK_CAPTURE(BM_Multiply_NUMERIC, 10_2, MUL_10_2);
BENCHMARK_CAPTURE(BM_Before_Multiply_NUMERIC, 19_4, MUL_19_4);
BENCHMARK_CAPTURE(BM_Multiply_NUMERIC, 19_4, MUL_19_4);

// Only p, s and digits are used here, which is why the ADD operand sets also serve the
// comparisons. f must return its result, as that is what keeps the comparison from being optimized
// away.
template <class F>
void Compare_loop(benchmark::State& state, Operands o, F f) {
  const auto va = Pool(o.p, o.s, o.digits, 3), vb = Pool(o.p, o.s, o.digits, 4);
  NUMERIC a(KIND_RO_LEAF, o.p, o.s), b(KIND_RO_LEAF, o.p, o.s);
  size_t i = 0;
  for (auto _ : state) {
    a.data_val = va[i];
    b.data_val = vb[i];
    i = (i + 1) & (POOL - 1);
    benchmark::DoNotOptimize(f(a, b));
  }
}

void BM_Comp_less_NUMERIC(benchmark::State& s, Operands o) {
  BOOLEAN r(KIND_TMP);
  Compare_loop(s, o, [&](const NUMERIC& a, const NUMERIC& b) {
    data::Comp_less_NUMERIC(&r, &a, &b);
    return r.data_val;
  });
}
void BM_Before_Comp_less_NUMERIC(benchmark::State& s, Operands o) {
  BOOLEAN r(KIND_TMP);
  Compare_loop(s, o, [&](const NUMERIC& a, const NUMERIC& b) {
    // The reference compare gives a negative, zero or positive number, so "less" is a test for
    // below zero.
    if (!r.process_error_and_NULL(&a, &b)) r.data_val = quad::mdq_decnumber_compare(a.data_val.mq_val, b.data_val.mq_val) < 0;
    return r.data_val;
  });
}
void BM_Comp_for_sort_NUMERIC(benchmark::State& s, Operands o) {
  Compare_loop(s, o, [](const NUMERIC& a, const NUMERIC& b) { return data::Comp_for_sort_NUMERIC(&a, &b); });
}
void BM_Before_Comp_for_sort_NUMERIC(benchmark::State& s, Operands o) {
  Compare_loop(s, o, [](const NUMERIC& a, const NUMERIC& b) {
    // NULL sorts before every value and two NULLs are equal: a value against NULL gives 1, NULL
    // against a value gives -1. The digits are compared only when neither is NULL.
    if (b.data_NULL_flag) return a.data_NULL_flag ? 0 : 1;
    if (a.data_NULL_flag) return -1;
    return quad::mdq_decnumber_compare(a.data_val.mq_val, b.data_val.mq_val);
  });
}
BENCHMARK_CAPTURE(BM_Before_Comp_less_NUMERIC, 10_2, ADD_10_2);
BENCHMARK_CAPTURE(BM_Comp_less_NUMERIC, 10_2, ADD_10_2);
BENCHMARK_CAPTURE(BM_Before_Comp_less_NUMERIC, 19_4, ADD_19_4);
BENCHMARK_CAPTURE(BM_Comp_less_NUMERIC, 19_4, ADD_19_4);
BENCHMARK_CAPTURE(BM_Before_Comp_for_sort_NUMERIC, 10_2, ADD_10_2);
BENCHMARK_CAPTURE(BM_Comp_for_sort_NUMERIC, 10_2, ADD_10_2);

// Per-value services of NUMERIC(10,2): ROUND, hash (constants, hashing of
// keys), the text form (casts, wire), parsing a text (casts, BULK INSERT)
// and the conversion to BIGINT.
template <class F>
void Unary_loop(benchmark::State& state, F f) {
  // The seed is fixed here, so all users of this loop work on the same 1024 values.
  const auto va = Pool(10, 2, 10, 6);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(va[i]));
    i = (i + 1) & (POOL - 1);
  }
}

void BM_Before_Hash_NUMERIC(benchmark::State& s) {
  Unary_loop(s, [](const quad::MyQuad& q) { return quad::mdq_decnumber_hash(q.mq_val); });
}
void BM_Hash_NUMERIC(benchmark::State& s) {
  Unary_loop(s, [](const quad::MyQuad& q) { return quad::Hash(q); });
}
void BM_Before_Text_NUMERIC(benchmark::State& s) {
  // Kept outside the loop so that clear() can reuse its capacity; the text form is then timed
  // without an allocation per value.
  std::string out;
  Unary_loop(s, [&](const quad::MyQuad& q) {
    uint8_t digits[quad::DECQUAD_Pmax];
    int32_t exp;
    uint32_t sign;
    quad::mdq_decnumber_to_BCD(q.mq_val, digits, exp, sign);
    out.clear();
    if (sign) out += '-';
    // The value is the digit array times 10^exp, so the point falls -exp digits from the end. At
    // scale 2, exp is -2 and 32 of the 34 digits are integer digits.
    const int int_digits = quad::DECQUAD_Pmax + exp;
    int k = 0;
    while (k < int_digits && digits[k] == 0) k++;
    // When every integer digit is zero, the skip loop has passed them all and one zero is written
    // back: 0.07 gives "0", then ".", then "07".
    if (k == int_digits) out += '0';
    for (; k < int_digits; k++) out += static_cast<char>('0' + digits[k]);
    out += '.';
    for (k = int_digits; k < quad::DECQUAD_Pmax; k++) out += static_cast<char>('0' + digits[k]);
    return out.size();
  });
}
void BM_Text_NUMERIC(benchmark::State& s) {
  std::string out;
  Unary_loop(s, [&](const quad::MyQuad& q) {
    out.clear();
    quad::AppendQuad(out, q);
    return out.size();
  });
}
void BM_Before_Parse_NUMERIC(benchmark::State& s) {
  std::vector<std::string> texts;
  // The texts are made before timing starts. BM_Parse_NUMERIC uses the same seed, so both parse
  // identical strings.
  for (const auto& q : Pool(10, 2, 10, 7)) texts.push_back(q.String());
  size_t i = 0;
  for (auto _ : s) {
    // The C string is built anew in each iteration, so its cost is part of this figure.
    const auto r = quad::mdq_decnumber_from_bytes_and_free(10, 2, quad::Byteslice2Cstring(texts[i]));
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (POOL - 1);
  }
}
void BM_Parse_NUMERIC(benchmark::State& s) {
  std::vector<std::string> texts;
  for (const auto& q : Pool(10, 2, 10, 7)) texts.push_back(q.String());
  size_t i = 0;
  quad::MyQuad q;
  for (auto _ : s) {
    benchmark::DoNotOptimize(quad::From_string(q, 10, 2, texts[i]));
    // The return value is only the status; the parsed number lands in q, so it has to be kept
    // alive separately.
    benchmark::DoNotOptimize(q);
    i = (i + 1) & (POOL - 1);
  }
}
void BM_Before_To_int64_round_NUMERIC(benchmark::State& s) {
  Unary_loop(s, [](const quad::MyQuad& q) { return quad::mdq_decnumber_to_int64_round(q.mq_val).val; });
}
void BM_To_int64_round_NUMERIC(benchmark::State& s) {
  Unary_loop(s, [](const quad::MyQuad& q) { return quad::To_int64_round(q).first; });
}
// ROUND(x, 1) of NUMERIC(10,2) into NUMERIC(10,2).
void BM_Before_Round_NUMERIC(benchmark::State& s) {
  Unary_loop(s, [](const quad::MyQuad& q) { return quad::mdq_decnumber_round(10, 2, q.mq_val, 10, 2, 1, 0).val; });
}
void BM_Round_NUMERIC(benchmark::State& s) {
  quad::MyQuad r;
  Unary_loop(s, [&](const quad::MyQuad& q) {
    // The status and the rounded value are separate results: the status is kept here, the value by
    // Unary_loop through the return.
    benchmark::DoNotOptimize(quad::Round(r, 10, 2, q, 10, 2, 1, false));
    return r;
  });
}
BENCHMARK(BM_Before_Round_NUMERIC);
BENCHMARK(BM_Round_NUMERIC);
BENCHMARK(BM_Before_Hash_NUMERIC);
BENCHMARK(BM_Hash_NUMERIC);
BENCHMARK(BM_Before_Text_NUMERIC);
BENCHMARK(BM_Text_NUMERIC);
BENCHMARK(BM_Before_Parse_NUMERIC);
BENCHMARK(BM_Parse_NUMERIC);
BENCHMARK(BM_Before_To_int64_round_NUMERIC);
BENCHMARK(BM_To_int64_round_NUMERIC);

// SUM over one million NUMERIC(10,2) rows into the accumulator the decorator
// makes (precision 34, the input's scale); the time is per row.
template <void (*Step)(NUMERIC*, const NUMERIC*)>
void Sum_rows(benchmark::State& state) {
  constexpr size_t ROWS = 1'000'000;
  // A million separate values rather than the small pool, generated once outside the timed loop.
  const auto rows = Pool(10, 2, 10, 5, ROWS);
  NUMERIC in(KIND_TMP, 10, 2);
  for (auto _ : state) {
    NUMERIC acc(KIND_TMP, 34, 2);
    // The accumulator is new for each pass and starts as NULL, so the first row takes the path
    // that copies instead of adding. The total has ample room: a million values below 10^8 stay
    // below 10^14, or 16 digits at scale 2, against a precision of 34.
    acc.data_NULL_flag = true;
    for (const auto& v : rows) {
      in.data_val = v;
      Step(&acc, &in);
    }
    benchmark::DoNotOptimize(acc.data_val);
    if (acc.data_error) state.SkipWithError("SUM failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ROWS));
  // A rate counter is rows divided by seconds, and kInvert turns it into seconds per row. A
  // million rows in 5 ms is 2e8 rows a second, inverted 5e-9 s, which is 5 ns.
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * ROWS),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// NULL inputs are skipped, so a sum over nothing but NULLs stays NULL. From a NULL accumulator,
// the inputs 1.50, NULL, 2.25 give 1.50, 1.50, 3.75. An error on either side leaves the
// accumulator as it is.
void Before_sum(NUMERIC* acc, const NUMERIC* in) {
  if (acc->data_error || in->data_error || in->data_NULL_flag) return;
  quad::Ret_decQuad x;
  if (acc->data_NULL_flag) {
    acc->data_NULL_flag = false;
    x = quad::mdq_decnumber_copy(acc->Data_precision, acc->Data_scale, in->data_val.mq_val);
  } else {
    x = quad::mdq_decnumber_add(acc->Data_precision, acc->Data_scale, acc->data_val.mq_val, in->data_val.mq_val);
  }
  if (x.mdqerr == 0) acc->data_val.mq_val = x.val;
}
// Gives the library's step the exact signature that Sum_rows takes as its template argument.
void Sum_step(NUMERIC* acc, const NUMERIC* in) { data::Sysfunc_aggr_sum_NUMERIC(acc, in); }
void BM_Before_SUM_NUMERIC_1M(benchmark::State& s) { Sum_rows<Before_sum>(s); }
void BM_SUM_NUMERIC_1M(benchmark::State& s) { Sum_rows<Sum_step>(s); }
// One iteration is a pass over a million rows, so the milliseconds shown equal the nanoseconds per
// row.
BENCHMARK(BM_Before_SUM_NUMERIC_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SUM_NUMERIC_1M)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    data::Init_data();
  });
}
