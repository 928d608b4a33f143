// Typing of built-in function calls, by family: each iteration parses one
// expression of several calls in a fresh decorator and decorates it
// (typing, implicit conversions, folding of the constant parts).
// BM_Sysfunc_parse_only is the same work without decoration, to subtract.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "bench/bench_main.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "quarn/init.h"
#include "vm/vm.h"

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
  auto d = std::make_unique<deco::Decorator>();
  if (d->Parser::Initialize("en_cs_as", "db", 0, nullptr)) abort();
  d->CONSTANTS.Initialize();
  auto var = [&](const std::string& name, quarn::Datatype_t t, uint16_t p = 0, uint16_t s = 0) {
    auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, t, p, s, false);
    if (d->VARIABLES.Put_owned(name, std::move(slot))) abort();
  };
  auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
  if (err || d->VARIABLES.Put_owned("_@current_language", std::move(lang))) abort();
  var(lex::LEXEME_SYSVAR_CURRENT_DB_ID.Lex_word, quarn::BIGINT);
  var(lex::LEXEME_SYSVAR_CURRENT_DB_NAME.Lex_word, quarn::VARCHAR, 255);
  var(lex::LEXEME_SYSVAR_CURRENT_SCHEMA_NAME.Lex_word, quarn::VARCHAR, 255);
  var("@i", quarn::INT);
  var("@f", quarn::FLOAT);
  var("@n", quarn::NUMERIC, 10, 2);
  var("@v", quarn::VARCHAR, 20);
  var("@d", quarn::DATE);
  var("@dt", quarn::DATETIME);
  return d;
}

ast::Token_primary* parse(deco::Decorator& d, const std::string& text) {
  if (d.Attach_batch(text)) abort();
  auto [t, err] = d.Eat_expression();
  if (err) abort();
  return t;
}

void BM_Sysfunc_parse_only(benchmark::State& state) {
  const std::string text = FAMILIES[state.range(0)];
  for (auto _ : state) {
    auto d = new_decorator();
    benchmark::DoNotOptimize(parse(*d, text));
  }
}
BENCHMARK(BM_Sysfunc_parse_only)->DenseRange(0, 3);

void BM_Sysfunc_parse_and_decorate(benchmark::State& state) {
  const std::string text = FAMILIES[state.range(0)];
  for (auto _ : state) {
    auto d = new_decorator();
    ast::Token_primary* t = parse(*d, text);
    if (d->Wacf_expression(t)) abort();
    benchmark::DoNotOptimize(t->Prim_dataslot);
  }
}
BENCHMARK(BM_Sysfunc_parse_and_decorate)->DenseRange(0, 3);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    lang::Init_lang();
    data::Init_data();
    ast::Init_ast();
    vm::Init_vm();
  });
}
