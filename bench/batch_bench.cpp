// The batch road without the server: compiling a batch of session
// statements (parse, decorate, emit) and running compiled control flow
// through the chain runner.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "bench/bench_main.h"
#include "data/slots.h"
#include "deco/decorator_base.h"
#include "dict/dict.h"
#include "emit/chain.h"
#include "emit/statements.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/init.h"
#include "quarn/log.h"
#include "stmt/stmt.h"
#include "vm/vm.h"

namespace {

// A compiled batch: its decorator (which owns the nodes, slots and blocks).
std::unique_ptr<deco::Decorator> Compile(const std::string& text) {
  auto [d, err] = deco::New_decorator("sa", dict::SA_LOGIN_ID, "en-us", "trashdb", ast::Get_default_options(),
                                      nullptr);
  if (err || d->Attach_batch(text) || d->Parse_all_AST() || d->Wacf_all_AST(d->Batch_ast_anchor) ||
      emit::Check_statements_emittable(d->Batch_ast_anchor))
    std::abort();
  emit::Instr_walk_all_AST(d->LABELS, d->Batch_ast_anchor, d->Basicblock_first);
  return std::move(d);
}

// Twenty statements of control flow, variables and session statements.
const char* const BATCH =
    "DECLARE @i INT = 0, @s VARCHAR(40) = '', @n NUMERIC(10,2) = 1.5;\n"
    "WHILE @i < 10 BEGIN\n"
    "  SET @i += 1;\n"
    "  IF @i % 2 = 0 SET @s = @s + 'x' ELSE SET @n = @n * 2;\n"
    "  IF @i = 7 CONTINUE;\n"
    "  IF @i > 8 BREAK;\n"
    "END\n"
    "_ASSERT_(@i = 9);\n"
    "_ASSERT_ERROR_(1/0, 'DIVIDE_BY_ZERO');\n"
    "IF @s = 'xxxx' GOTO done;\n"
    "THROW 50000, 'never', 1;\n"
    "done:\n"
    "RETURN @i;\n";

void BM_compile_session_batch(benchmark::State& state) {
  for (auto _ : state) {
    auto d = Compile(BATCH);
    benchmark::DoNotOptimize(d.get());
  }
}
BENCHMARK(BM_compile_session_batch);

// One turn of the loop is three blocks' worth of work: the test, the body
// and the jump back, with the session asked between blocks.
void BM_run_while_loop(benchmark::State& state) {
  const int64_t turns = state.range(0);
  auto d = Compile("DECLARE @i INT = 0, @a BIGINT = 0; WHILE @i < " + std::to_string(turns) +
                   " BEGIN SET @i += 1; SET @a = @a + @i; END RETURN @i;");
  quarn::Context ctx;
  for (auto _ : state) {
    auto [v, err] = emit::Execute_basicblocks_all(&ctx, d->Basicblock_first);
    if (err || v != turns) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * turns);
}
BENCHMARK(BM_run_while_loop)->Arg(100000);

// GOTO loops go through a label's block on every turn.
void BM_run_goto_loop(benchmark::State& state) {
  const int64_t turns = state.range(0);
  auto d = Compile("DECLARE @i INT = 0;\nagain:\nSET @i += 1; IF @i < " + std::to_string(turns) +
                   " GOTO again; RETURN @i;");
  quarn::Context ctx;
  for (auto _ : state) {
    auto [v, err] = emit::Execute_basicblocks_all(&ctx, d->Basicblock_first);
    if (err || v != turns) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * turns);
}
BENCHMARK(BM_run_goto_loop)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    lang::Init_lang();
    mstr::Init_mstr();
    data::Init_data();
    lex::Init_lex();
    ast::Init_ast();
    vm::Init_vm();
    stmt::Init_stmt();
    static std::string dir;
    auto [d, err] = platform::Make_temp_directory("/tmp/quarn_batch_bench_");
    if (err || platform::Change_directory(d)) std::abort();
    dir = d;
    std::atexit([] { (void)platform::Remove_all(dir); });
    quarn::Set_log_output([](std::string_view) {});
    dict::Install_master_db(dict::MASTER, "bench", "en_ci_as", "en-us", "");
    dict::MASTER.Open();
    dict::MASTER.Load_dict_from_master_db();
    quarn::Set_log_output(nullptr);
    quarn::G_SERVER_DEFAULT_COLLATION = "en_ci_as";
  });
}
