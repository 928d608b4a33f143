// CREATE INDEX over a filled table, end to end through the executor: the
// catalogue's registration, the fill (one reused base row decoding only the
// index's fields, pooled index rows, one insertion work area) and the
// commit of the new index file; then DROP INDEX. Items are table rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "ast/statements_ddl.h"
#include "bench/bench_main.h"
#include "btree/btree.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "data/record.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "stmt/catalogue.h"

namespace {

struct Instance {
  std::string cwd, dir;
  cache::Journal_ref journal;
  quarn::Context ctx;

  Instance() {
    cwd = platform::Working_directory().first;
    auto [d, e] = platform::Make_temp_directory("/tmp/catstmt_bench_");
    if (e || platform::Change_directory(d)) std::abort();
    dir = d;
    dict::Install_master_db(dict::MASTER, "bench", "en_ci_ai", "en-us", "");
    dict::MASTER.Open();
    dict::MASTER.Load_dict_from_master_db();
    ctx.Ctx_login_id = dict::SA_LOGIN_ID;
    journal = cache::must_create_new_journal_and_open_it(1);
    New_batch();
    if (stmt::CREATE_DATABASE(ctx, "shop")) std::abort();
  }
  ~Instance() {
    ctx.Ctx_wcache.reset();
    journal.reset();
    dict::MASTER.Close();
    platform::Change_directory(cwd);
    platform::Remove_all(dir);
  }
  void New_batch() { ctx.Ctx_wcache = std::make_shared<cache::Wcache>(journal.get()); }
  cache::Wcache& Wc() { return static_cast<cache::Wcache&>(*ctx.Ctx_wcache); }
};

Instance* g_shop = nullptr;  // one instance for the program

Instance& Shop() {
  if (g_shop == nullptr) g_shop = new Instance;
  return *g_shop;
}

// A table t<n> of n rows: a INT, b INT (a scramble of a), pad VARCHAR.
quarn::Object_qname_t Table_of(int64_t n) {
  Instance& s = Shop();
  const std::string name = "t" + std::to_string(n);
  quarn::Object_qname_t q{"shop", "dbo", name, name};
  if (!dict::MASTER.Get_gtabledef(q).second) return q;
  auto [schema, g, perr] = ast::Get_gtabledef_from_create_table_script(
      "shop", "CREATE TABLE " + name + " (a INT NOT NULL, b INT NULL, pad VARCHAR(100) NULL)");
  if (perr) std::abort();
  s.New_batch();
  if (stmt::CREATE_TABLE(s.ctx, "shop", schema, g)) std::abort();
  s.New_batch();
  data::Slot_store store;
  auto lr = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *g->Base);
  btree::Inspad_bag bag;
  bag.Initialize(q, *g);
  for (int64_t i = 0; i < n; i++) {
    data::Head(*lr.row[1]).Set_value_state();
    static_cast<data::INT&>(*lr.row[1]).data_val = static_cast<int32_t>(i);
    data::Head(*lr.row[2]).Set_value_state();
    static_cast<data::INT&>(*lr.row[2]).data_val = static_cast<int32_t>((i * 7919) % n);
    data::Head(*lr.row[3]).Set_value_state();
    static_cast<data::VARCHAR&>(*lr.row[3]).data_val = std::string(60, 'x');
    if (btree::Insert_row_into_base_table_and_indexes(s.Wc(), bag, *g, lr.row, nullptr, false)) std::abort();
    if (i % 5000 == 4999) {  // keep the write cache within its limits
      s.Wc().Transform_all_DRAFT_elements_to_TRANSITORY();
      s.Wc().COMMIT();
      s.New_batch();
    }
  }
  s.Wc().Transform_all_DRAFT_elements_to_TRANSITORY();
  s.Wc().COMMIT();
  return q;
}

void BM_create_index(benchmark::State& state) {
  const int64_t n = state.range(0);
  const quarn::Object_qname_t q = Table_of(n);
  Instance& s = Shop();
  dict::Index_params p{q, "ix", "ix", quarn::TD_INDEX, quarn::TD_NONCLUSTERED, {"b", "rowid"}};
  for (auto _ : state) {
    s.New_batch();
    if (stmt::CREATE_INDEX(s.ctx, p)) state.SkipWithError("CREATE INDEX failed");
    state.PauseTiming();
    s.New_batch();
    if (stmt::DROP_INDEX(s.ctx, q, "ix")) state.SkipWithError("DROP INDEX failed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_create_index)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = quarn_bench::Run(argc, argv, [] {
    lang::Init_lang();
    mstr::Init_mstr();
    data::Init_data();
    ast::Init_ast();
    stmt::Init_stmt_catalogue();
    stmt::Install_catalogue_wcache_ops();
    cache::GPAGE_CACHE.Init(64ull << 20);
  });
  delete g_shop;  // removes the scratch instance
  return rc;
}
