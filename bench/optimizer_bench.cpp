// Query decoration with the access-path optimizer: a SELECT over a table
// variable with a clustered key and two indexes, parsed and decorated in a
// fresh decorator per iteration. BM_Parse_query is the parse alone, to
// subtract; arg 0 a single-table WHERE, 1 a three-table join, 2 a grouping
// SELECT with ORDER BY.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "ast/statements_query.h"
#include "bench/bench_main.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "lang/lang.h"
#include "quarn/init.h"
#include "vm/vm.h"

namespace {

// Parsed once, by declared_table(); the column names, the key and the indexes here are what the
// SELECTs below are written against.
const char* const DECLARE_T =
    "DECLARE @t TABLE (a INT NOT NULL, b INT NOT NULL, c INT NULL, v VARCHAR(10) NULL, d INT NULL, "
    "CONSTRAINT pk PRIMARY KEY CLUSTERED (a, b), CONSTRAINT uq_c UNIQUE (c), INDEX ix_v (v))";

// The position in this array is the benchmark argument, so a query added here needs an Arg in both
// BENCHMARK lines, and a variable it names must be put in new_decorator().
const char* const QUERIES[] = {
    "SELECT a, b, d FROM @t WHERE a = 1 AND b >= @i AND d < 10 AND v LIKE 'x%'",
    "SELECT x.a, y.d, z.v FROM @t x JOIN @t y ON y.a = x.d AND y.b = x.b LEFT JOIN @t z ON z.c = y.d "
    "WHERE x.a > 3 AND x.a <= 9 AND z.v = 'q'",
    "SELECT a, COUNT(*), SUM(d) FROM @t WHERE c > 5 GROUP BY a HAVING COUNT(*) > 1 ORDER BY a",
};

quarn::GTabledef_ref declared_table() {
  // Built on the first call and kept; later calls return the same definition, so the DECLARE is
  // not parsed again per iteration.
  static quarn::GTabledef_ref g = [] {
    auto d = std::make_unique<deco::Decorator>();
    if (d->Parser::Initialize("en_cs_as", "db", 0, nullptr) || d->Attach_batch(DECLARE_T) || d->Parse_all_AST())
      abort();
    // The reference leaves the bag before d is destroyed at the end of this lambda, and it keeps
    // the definition alive after that.
    return d->Temptable_bag->Get("@t").first;
  }();
  return g;
}

std::unique_ptr<deco::Decorator> new_decorator() {
  auto d = std::make_unique<deco::Decorator>();
  if (d->Parser::Initialize("en_cs_as", "db", 0, nullptr)) abort();
  d->CONSTANTS.Initialize();
  auto [lang, err] = data::New_VARIABLE_SYSLANGUAGE_value("english");
  if (err || d->VARIABLES.Put_owned("_@current_language", std::move(lang))) abort();
  // @i is an INT holding NULL. Query 0 alone names it, but it is put for all three so that their
  // set-up is alike.
  if (d->VARIABLES.Put_owned("@i", data::Dataslot_XXX_NULL_new(quarn::KIND_VAR_LEAF, quarn::INT, 0, 0, false)))
    abort();
  // The table goes straight into the bag, so the text parsed afterwards is the SELECT without its
  // DECLARE.
  if (d->Temptable_bag->Put("@t", declared_table())) abort();
  return d;
}

// Gives the first SELECT of the batch, found by following Tok_next from the anchor; the category
// test is what makes the downcast valid.
ast::Token_stmt_SELECT_or_UNION* parse(deco::Decorator& d, const char* sql) {
  if (d.Attach_batch(sql) || d.Parse_all_AST()) abort();
  for (ast::Tokener t = d.Batch_ast_anchor; t != nullptr; t = t->Tok_next)
    if (t->Category() == ast::TOK_STMT_SELECT_OR_UNION) return static_cast<ast::Token_stmt_SELECT_or_UNION*>(t);
  abort();
}

void BM_Parse_query(benchmark::State& state) {
  const char* sql = QUERIES[state.range(0)];
  for (auto _ : state) {
    // Made inside the timed loop here and in the benchmark below alike, so subtracting the two
    // figures cancels the set-up as well as the parse.
    auto d = new_decorator();
    benchmark::DoNotOptimize(parse(*d, sql));
  }
}
BENCHMARK(BM_Parse_query)->Arg(0)->Arg(1)->Arg(2);

void BM_Parse_decorate_optimize(benchmark::State& state) {
  const char* sql = QUERIES[state.range(0)];
  for (auto _ : state) {
    auto d = new_decorator();
    ast::Token_stmt_SELECT_or_UNION* s = parse(*d, sql);
    if (d->wacf_Token_stmt_SELECT_or_UNION(s)) abort();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Parse_decorate_optimize)->Arg(0)->Arg(1)->Arg(2);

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
