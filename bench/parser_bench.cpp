// Expression parsing speed: batches of PRINT statements over typical
// expressions (arithmetic, comparisons, CASE, CAST, LIKE, IN lists,
// function calls), parsed into trees in the batch arena, in MB/s; and the
// fixed cost of one small batch (parser set-up, attachment, one
// expression).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "ast/parser_base.h"
#include "lang/lang.h"
#include "quarn/init.h"

namespace {

// Taken in pairs by Batch_of. No dictionary is filled here and the parser gets a null
// registration, so names such as o.amount stand for no real table.
const char* const EXPRESSIONS[] = {
    "o.amount * (1 + @tax_rate) - ISNULL(o.discount, 0) > 1000.50",
    "CASE WHEN p.discontinued = 1 THEN 'no' WHEN p.qty <= 0 THEN 'later' ELSE 'yes' END",
    "CAST(@n AS VARCHAR(20)) + ': ' + UPPER(LEFT(c.name, 10)) COLLATE en_ci_ai",
    "p.product_name LIKE 'Ch%' AND p.unit_price BETWEEN 10 AND 20 OR p.category_id IN (1, 2, 3, 5, 8)",
    "DATEADD(day, -30, SYSDATETIME()) < o.logged AND o.status <> 'cancelled' AND NOT o.flag IS NULL",
    "CONVERT(varchar(10), GETDATE(), 103) + '-' + CAST(-42 AS NUMERIC(10, 2))",
};

std::shared_ptr<const std::string> Batch_of(size_t bytes) {
  auto text = std::make_shared<std::string>();
  // The size is tested before a whole statement is appended, so the text can end past `bytes` by
  // part of a statement; the extra 1024 leaves room for that without a reallocation.
  text->reserve(bytes + 1024);
  // Statement i prints expressions i and i + 1, both wrapped to the list: i = 4 takes 4 and 5, i =
  // 5 takes 5 and 0.
  for (size_t i = 0; text->size() < bytes; i++) {
    *text += "PRINT ";
    *text += EXPRESSIONS[i % std::size(EXPRESSIONS)];
    *text += ", ";
    *text += EXPRESSIONS[(i + 1) % std::size(EXPRESSIONS)];
    *text += ";\n";
  }
  return text;
}

void BM_Parse_1MB_of_expressions(benchmark::State& state) {
  const auto batch = Batch_of(1 << 20);
  size_t nodes = 0;
  for (auto _ : state) {
    auto [p, err] = ast::New_parser("en_cs_as", "db", ast::OPTION_ANSI_NULL_DFLT_ON, nullptr);
    // err is tested first, so p is not touched when the parser could not be made.
    if (err || p->Attach_batch(batch) || p->Parse_all_AST()) {
      state.SkipWithError("parse failed");
      break;
    }
    // The batch does not change between iterations, so the count from the last one stands for them
    // all.
    nodes = p->Arena.Count();
    benchmark::DoNotOptimize(p->Batch_ast_anchor);
  }
  // Uses the text's real length, which is a little over 1 << 20.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch->size()));
  state.counters["nodes"] = static_cast<double>(nodes);
  // The value is the count of one iteration, and this flag multiplies it by the iterations before
  // dividing by the time: 300,000 nodes in 10 ms would show as 30 million a second.
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Parse_1MB_of_expressions)->Unit(benchmark::kMillisecond);

void BM_Parse_one_small_batch(benchmark::State& state) {
  const auto batch = std::make_shared<const std::string>("PRINT 1 + 2 * @x");
  for (auto _ : state) {
    auto [p, err] = ast::New_parser("en_cs_as", "db", ast::OPTION_ANSI_NULL_DFLT_ON, nullptr);
    if (err || p->Attach_batch(batch) || p->Parse_all_AST()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(p->Batch_ast_anchor);
  }
}
BENCHMARK(BM_Parse_one_small_batch);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    lang::Init_lang();
    ast::Init_ast();
  });
}
