// Decoration of expressions: typing with implicit casts, constant folding
// through the machine, and the run of a decorated expression.
//
// Each iteration parses the text in a fresh decorator; BM_Parse_only is the
// same work without decoration, to subtract.
#include <benchmark/benchmark.h>

#include <memory>

#include "ast/constants_sysfunc.h"
#include "bench/bench_main.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "emit/bblock.h"
#include "lang/lang.h"
#include "quarn/context.h"
#include "quarn/init.h"
#include "vm/vm.h"

namespace {

const char* const MIXED =
    "(@i + 1) * 2 > @n AND @v LIKE 'ab%' OR CASE WHEN @i = 3 THEN 'x' ELSE @v END = 'y' OR @dt + 1 > @dt";
const char* const CONSTANT = "CAST(1 AS NUMERIC(10,2)) * 3 / 7 + (1 + 2 * 3 - 4 / 2)";

std::unique_ptr<deco::Decorator> new_decorator() {
  auto d = std::make_unique<deco::Decorator>();
  if (d->Parser::Initialize("en_cs_as", "db", 0, nullptr)) abort();
  d->CONSTANTS.Initialize();
  auto var = [&](const char* name, quarn::Datatype_t t, uint16_t p = 0, uint16_t s = 0) {
    auto slot = data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, t, p, s, false);
    if (d->VARIABLES.Put_owned(name, std::move(slot))) abort();
  };
  auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
  if (err || d->VARIABLES.Put_owned("_@current_language", std::move(lang))) abort();
  var("@i", quarn::INT);
  var("@n", quarn::NUMERIC, 10, 2);
  var("@v", quarn::VARCHAR, 20);
  var("@dt", quarn::DATETIME);
  return d;
}

ast::Token_primary* parse(deco::Decorator& d, const std::string& text) {
  if (d.Attach_batch(text)) abort();
  auto [t, err] = d.Eat_expression();
  if (err) abort();
  return t;
}

void BM_Parse_only(benchmark::State& state) {
  const std::string text = state.range(0) ? CONSTANT : MIXED;
  for (auto _ : state) {
    auto d = new_decorator();
    benchmark::DoNotOptimize(parse(*d, text));
  }
}
BENCHMARK(BM_Parse_only)->Arg(0)->Arg(1);

// Arg 0: the mixed expression over variables; 1: a constant expression,
// folded (one machine run per computed node).
void BM_Parse_and_decorate(benchmark::State& state) {
  const std::string text = state.range(0) ? CONSTANT : MIXED;
  for (auto _ : state) {
    auto d = new_decorator();
    ast::Token_primary* t = parse(*d, text);
    if (d->Wacf_expression(t)) abort();
    benchmark::DoNotOptimize(t->Prim_dataslot);
  }
}
BENCHMARK(BM_Parse_and_decorate)->Arg(0)->Arg(1);

// The decorated mixed expression, emitted once, run per iteration.
void BM_Run_decorated(benchmark::State& state) {
  auto d = new_decorator();
  ast::Token_primary* t = parse(*d, MIXED);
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
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    lang::Init_lang();
    data::Init_data();
    ast::Init_ast();
    vm::Init_vm();
  });
}
