// Typing of built-in function calls, by family: each iteration parses one
// expression of several calls in a fresh decorator and decorates it
// (typing, implicit conversions, folding of the constant parts).
// BM_Sysfunc_parse_only is the same work without decoration, to subtract.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "bench/expression_fixture.h"
#include "lex/static_tables.h"

namespace {

// Arg: 0 text, 1 mathematical, 2 date and time, 3 session and catalogue.
const char* const FAMILIES[] = {
    "LEN(LEFT(@v, 3)) + CHARINDEX('a', UPPER(@v)) + LEN(CONCAT(@v, 'x', @i)) + LEN(REPLACE(@v, 'a', 'b'))",
    "ABS(@n) + ROUND(@n, 2) + POWER(@i, 2) + SQRT(@f) + CEILING(@n)",
    "DATEPART(week, @dt) + DATEDIFF(day, @d, @dt) + DATEPART(hour, DATEADD(hour, 1, @dt)) + "
    "DATEPART(day, EOMONTH(@d))",
    "RANDOM_INT(1, 10) + SCHEMA_ID('dbo') + @@DATEFIRST + OBJECT_ID('t') + DB_ID(@v)",
};

std::unique_ptr<deco::Decorator> new_decorator() {
  return quarn_bench::New_expression_decorator({{lex::LEXEME_SYSVAR_CURRENT_DB_ID.Lex_word, quarn::BIGINT},
                                                {lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word, quarn::VARCHAR, 255},
                                                {lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME.Lex_word, quarn::VARCHAR, 255},
                                                {"@i", quarn::INT},
                                                {"@f", quarn::FLOAT},
                                                {"@n", quarn::NUMERIC, 10, 2},
                                                {"@v", quarn::VARCHAR, 20},
                                                {"@d", quarn::DATE},
                                                {"@dt", quarn::DATETIME}});
}

using quarn_bench::Parse_expression;

void BM_Sysfunc_parse_only(benchmark::State& state) {
  const std::string text = FAMILIES[state.range(0)];
  for (auto _ : state) {
    auto d = new_decorator();
    benchmark::DoNotOptimize(Parse_expression(*d, text));
  }
}
BENCHMARK(BM_Sysfunc_parse_only)->DenseRange(0, 3);

void BM_Sysfunc_parse_and_decorate(benchmark::State& state) {
  const std::string text = FAMILIES[state.range(0)];
  for (auto _ : state) {
    auto d = new_decorator();
    ast::Token_primary* t = Parse_expression(*d, text);
    if (d->Wacf_expression(t)) abort();
    benchmark::DoNotOptimize(t->Prim_dataslot);
  }
}
BENCHMARK(BM_Sysfunc_parse_and_decorate)->DenseRange(0, 3);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, quarn_bench::Init_expression_packages);
}
