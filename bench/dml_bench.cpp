// Result streaming and data changes through their executors, over a table
// of N rows (rowid key, k INT, v VARCHAR(20), n INT with an index on (n,
// rowid); N = 200,000, or QUARN_BENCH_ROWS):
//   - SELECT k, v, n FROM t streamed to a discarding connection (rows/s);
//   - the same with ORDER BY n (every row through the sorting work table);
//   - SELECT TOP (10) ... : the cost must not depend on N;
//   - INSERT VALUES of 100 rows per statement, each autocommitted;
//   - UPDATE t SET n = n + 1 over every row (index maintained), committed;
//   - BULK EXPORT t to a file in UTF-8 and in windows-1252 (rows/s, to set
//     beside the streaming of the same rows).
// The blocks a cursor or executor runs are C++ functions here, so the
// figures are those of the executors, cursors and B-trees, not of
// expression code.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/table_fixture.h"
#include "btree/btree.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "dict/dict.h"
#include "msgp/writer.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "quarn/context.h"
#include "quarn/globals.h"
#include "quarn/init.h"
#include "quarn/paths.h"
#include "stmt/bulk.h"
#include "stmt/dml.h"

namespace {

using quarn_bench::Col;

int64_t g_rows = 200000;

// Swallows every byte: the client's reading is not measured.
class Discard_sink : public platform::Byte_sink {
 public:
  platform::Perr Write(const uint8_t*, size_t n) override {
    bytes += n;
    return nullptr;
  }
  uint64_t bytes = 0;
};

std::unordered_map<const quarn::Basicblock*, std::function<quarn::Err()>> g_blocks;
std::pair<int64_t, quarn::Err> Run_block(quarn::Context&, quarn::Basicblock& bb) { return {0, g_blocks.at(&bb)()}; }

int64_t g_next_tblid = 7500000;

quarn::GTabledef_ref New_table() {
  const int64_t id = g_next_tblid;
  g_next_tblid += 10;
  auto rowid = Col("rowid", quarn::BIGINT, 0);
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  auto n = Col("n", quarn::INT, 3);
  quarn::GTabledef_ref g = quarn_bench::New_base_table(
      id, quarn::TD_UNIQUE, "sysidx$t",
      {rowid, Col("k", quarn::INT, 1), Col("v", quarn::VARCHAR, 2, 20, 0, "en_ci_ai"), n}, {rowid});
  auto ix = std::make_shared<quarn::Tabledef>();
  ix->Td_tblid = id + 1;
  ix->Td_base_gtblid = id;
  ix->Td_dbid = 100;
  ix->Td_type = quarn::TD_TYPE_INDEX_TABLE;
  ix->Td_index_type = quarn::TD_INDEX;
  ix->Td_cluster_type = quarn::TD_NONCLUSTERED;
  ix->Td_index_name = "ix_n";
  ix->Td_coldefs = {n, rowid};
  ix->Td_nk = {n, rowid};
  ix->Td_payload = quarn::Coldef_list{rowid};
  ix->Td_file_path = quarn::Tabledef_path("index", 100, 0, id + 1);
  ix->Td_status = quarn::TD_STATUS_VALID;
  g->Indexmap["ix_n"] = ix;
  quarn_bench::Make_table_file(*ix);
  return g;
}

cache::Journal* g_journal = nullptr;

struct Session {
  Discard_sink sink;
  msgp::Writer w{sink};
  std::shared_ptr<cache::Wcache> wc = std::make_shared<cache::Wcache>(g_journal);
  quarn::Context ctx;
  Session() {
    // sa: BULK EXPORT names its file by its absolute path.
    ctx.Ctx_login_id = dict::SA_LOGIN_ID;
    ctx.Ctx_wcache = wc;
    ctx.Ctx_mw = &w;
  }
};

// Fills a table with g_rows rows through INSERT VALUES statements of
// `per_statement` rows each; the time is the statements'.
void Fill(Session& s, const quarn::GTabledef_ref& g, int per_statement) {
  data::Slot_store store;
  std::vector<quarn::Row> rows;
  for (int i = 0; i < per_statement; i++) rows.push_back(data::New_leaf_row(store, quarn::KIND_TMP, *g->Base).row);
  const quarn::Object_qname_t q{"db", "dbo", "t", "t"};
  for (int64_t r = 0; r < g_rows; r += per_statement) {
    for (int i = 0; i < per_statement; i++) {
      quarn::Row& row = rows[static_cast<size_t>(i)];
      const int64_t x = r + i;
      data::Head(*row[1]).Set_value_state();
      static_cast<data::INT*>(row[1])->data_val = static_cast<int32_t>(x);
      data::Head(*row[2]).Set_value_state();
      static_cast<data::VARCHAR*>(row[2])->data_val = "name-" + std::to_string(x * 7919 % 100000);
      data::Head(*row[3]).Set_value_state();
      static_cast<data::INT*>(row[3])->data_val = static_cast<int32_t>(x * 31 % 1000);
    }
    if (stmt::INSERT_VALUES(s.ctx, q, g, rows, false)) std::abort();
  }
}

struct Shared {
  quarn::GTabledef_ref g;
};
Shared* g_shared = nullptr;

void Ensure_table() {
  if (g_shared) return;
  g_shared = new Shared;
  g_shared->g = New_table();
  Session s;
  Fill(s, g_shared->g, 1000);
}

// SELECT k, v, n FROM t [ORDER BY n] [TOP].
void Select(benchmark::State& state, bool ordered, int64_t top) {
  Ensure_table();
  Session s;
  data::Slot_store store;
  quarn::Row row = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *g_shared->g->Base).row;
  auto scan = csr::New_cursor_table_with_row(g_shared->g, row);
  csr::Cursor_from from;
  from.Root_curs = scan.get();
  auto sel = csr::New_cursor_select(&from, {row[1], row[2], row[3]});
  std::unique_ptr<csr::Cursor_table> sorted;
  if (ordered) {
    auto td = std::make_shared<quarn::Tabledef>();
    td->Td_tblid = td->Td_base_gtblid = -50;
    td->Td_durability = quarn::DURABILITY_FLASH;
    td->Td_type = quarn::TD_TYPE_BASE_TABLE;
    td->Td_index_type = quarn::TD_PRIMARY_KEY;
    td->Td_cluster_type = quarn::TD_CLUSTERED;
    auto rid = Col("$rowid$", quarn::BIGINT, 0);
    rid->Cd_autonum = quarn::AUTONUM_ROWID;
    auto n = Col("n", quarn::INT, 3);
    td->Td_coldefs = {rid, Col("k", quarn::INT, 1), Col("v", quarn::VARCHAR, 2, 20, 0, "en_ci_ai"), n};
    td->Td_nk = {n, rid};
    auto sg = std::make_shared<quarn::GTabledef>();
    sg->Gtblid = -50;
    sg->Gtable_name = "$sorttable$";
    sg->Base = td;
    sorted = csr::New_cursor_table_with_row(sg, data::New_leaf_row(store, quarn::KIND_COL_LEAF, *td).row);
  }
  const quarn::Text_list names{"k", "v", "n"};
  quarn::Select_params p;
  p.TOP_value = top;
  for (auto _ : state) {
    if (quarn::Err e = stmt::SELECT_OR_UNION(s.ctx, sel.get(), sorted.get(), names, &p)) {
      state.SkipWithError(e->Error_short().c_str());
      return;
    }
  }
  const int64_t per = top >= 0 ? std::min(top, g_rows) : g_rows;
  state.SetItemsProcessed(state.iterations() * per);
  state.counters["bytes/row"] = static_cast<double>(s.sink.bytes) / static_cast<double>(state.iterations() * per);
}
void BM_select_stream(benchmark::State& state) { Select(state, false, -1); }
void BM_select_orderby(benchmark::State& state) { Select(state, true, -1); }
void BM_select_top10(benchmark::State& state) { Select(state, false, 10); }

void BM_insert_values_autocommit(benchmark::State& state) {
  for (auto _ : state) {
    Session s;
    Fill(s, New_table(), static_cast<int>(state.range(0)));
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

void BM_update_all_rows(benchmark::State& state) {
  Ensure_table();
  Session s;
  data::Slot_store store;
  const quarn::GTabledef_ref& g = g_shared->g;
  quarn::Row row = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *g->Base).row;
  auto target = csr::New_cursor_table_with_row(g, row);
  csr::Cursor_from from;
  from.Root_curs = target.get();
  store.push_back(data::Dataslot_XXX_NULL_new(quarn::KIND_TMP, quarn::INT, 0, 0, false));
  auto* nn = static_cast<data::INT*>(store.back().get());
  quarn::Basicblock bb;
  g_blocks[&bb] = [&]() -> quarn::Err {
    nn->Set_value_state();
    nn->data_val = static_cast<const data::INT*>(row[3])->data_val + 1;
    return nullptr;
  };
  quarn::Update_params p;
  p.Ud_insertion_base_row = row;
  p.Ud_insertion_base_row[3] = nn;
  p.Ud_cursor = &from;
  p.Ud_target_cursor = target.get();
  p.Ud_basicblock = &bb;
  p.Ud_indexes_to_update["ix_n"] = g->Indexmap["ix_n"];
  for (auto _ : state) {
    if (quarn::Err e = stmt::UPDATE(s.ctx, {"db", "dbo", "t", "t"}, p)) {
      state.SkipWithError(e->Error_short().c_str());
      return;
    }
  }
  g_blocks.erase(&bb);
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// BULK EXPORT t: every column but the rowid, one line a row, to a file;
// arg 0 UTF-8 as stored, 1 through the windows-1252 encoder.
void BM_bulk_export(benchmark::State& state) {
  Ensure_table();
  Session s;
  data::Slot_store store;
  quarn::Row row = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *g_shared->g->Base).row;
  row[0] = nullptr;
  auto scan = csr::New_cursor_table_with_row(g_shared->g, row);
  (void)platform::Make_directory("bulkdir", 0700);
  const std::string file = platform::Working_directory().first + "/bulkdir/export.txt";
  quarn::Bulk_export_params p{state.range(0) ? "windows-1252" : "utf8", "\n", "\t", "yyyyMMdd", "HH:mm:ss",
                              "yyyyMMdd HH:mm:ss"};
  for (auto _ : state) {
    if (quarn::Err e = stmt::BULK_EXPORT(s.ctx, scan.get(), file, p)) {
      state.SkipWithError(e->Error_short().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
  state.counters["bytes/row"] =
      static_cast<double>(platform::Read_whole_file(file).first.size()) / static_cast<double>(g_rows);
}

BENCHMARK(BM_select_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_select_orderby)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_select_top10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_insert_values_autocommit)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_update_all_rows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_bulk_export)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_rows = quarn_bench::Bench_rows(g_rows);
  quarn::Init_quarn();
  mstr::Init_mstr();
  data::Init_data();
  csr::Init_csr();
  quarn::Execute_basicblock.Set(&Run_block);
  quarn_bench::Storage_dir storage("/tmp/quarn_dml_bench_", 256ull << 20);
  g_journal = storage.Journal();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
