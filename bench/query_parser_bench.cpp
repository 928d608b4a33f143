// Query and data-statement parsing speed, in MB/s of batch text: SELECTs
// with joins, derived tables, stars, GROUP BY and ORDER BY over a small
// catalogue held in memory (every table looked up and registered as it is
// read), and INSERT ... VALUES batches of 1000 rows each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "ast/parser_base.h"
#include "bench/bench_main.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "lk/registration.h"
#include "quarn/globals.h"
#include "quarn/init.h"

namespace {

// The tables and columns named here must exist in Catalogue(), as the parser looks them up while
// reading.
const char* const QUERIES[] = {
    "SELECT o.id, o.amount * 2 AS doubled, c.name FROM orders o JOIN customers c ON o.customer_id = c.id "
    "WHERE o.amount > 100 AND c.name LIKE 'A%' ORDER BY o.id",
    "SELECT c.name, COUNT(*) AS n, SUM(o.amount) FROM customers c LEFT JOIN orders o ON o.customer_id = c.id "
    "GROUP BY c.name HAVING COUNT(*) > 2",
    "SELECT * FROM orders, customers WHERE orders.customer_id = customers.id",
    "SELECT TOP (10) x.id, x.total FROM (SELECT id, amount + 1 AS total FROM orders) x WHERE x.total > 5",
    "SELECT id FROM orders UNION ALL SELECT id FROM customers ORDER BY id",
    "UPDATE o SET amount += 1 FROM orders o JOIN customers c ON c.id = o.customer_id WHERE c.name = 'Bob'",
};

// Builds a definition with a rowid column of its own in front, so the caller lists just the
// visible columns. For orders the sequence numbers come out as rowid 0, id 1, customer_id 2,
// amount 3.
quarn::GTabledef_ref Table(int64_t dbid, const std::string& name, std::vector<std::pair<std::string, quarn::Datatype_t>> cols) {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gdbid = dbid;
  g->Gtable_name = g->Gtable_name_original = name;
  g->Base = std::make_shared<quarn::Tabledef>();
  // Must come before the loop, which takes index 0 to be the rowid.
  cols.insert(cols.begin(), {"rowid", quarn::BIGINT});
  for (size_t i = 0; i < cols.size(); i++) {
    auto cd = std::make_shared<quarn::Coldef>();
    cd->Cd_colname = cd->Cd_colname_original = cols[i].first;
    cd->Cd_datatype = cols[i].second;
    cd->Cd_autonum = i == 0 ? quarn::AUTONUM_ROWID : quarn::AUTONUM_NONE;
    cd->Cd_base_seqno = static_cast<uint16_t>(i);
    g->Base->Td_coldefs.push_back(cd);
    // The map and the list share one Coldef, so a change made through either is seen through both.
    g->Colmap.emplace(cd->Cd_colname, cd);
  }
  return g;
}

// Writes the entries straight into the dictionary's name maps, with no store behind them. The
// number 101 ties the schema and the tables to the database, so it has to be the same throughout.
void Catalogue() {
  auto d = std::make_shared<dict::Sysdatabase>();
  d->Db_dbid = 101;
  d->Db_name = "db";
  // The key is the database name that Run() gives to New_parser.
  dict::MASTER.dm_SYSDATABASES.name_map["db"] = d;
  auto s = std::make_shared<dict::Sysschema>();
  s->Sch_dbid = 101;
  s->Sch_name = "dbo";
  dict::MASTER.dm_SYSSCHEMAS.name_map[dict::Sysschema_namekey_t{101, "dbo"}] = s;
  dict::MASTER.dm_SYSTABLES.name_map[dict::Systable_namekey_t{101, 0, "orders"}] =
      Table(101, "orders", {{"id", quarn::INT}, {"customer_id", quarn::INT}, {"amount", quarn::NUMERIC}});
  dict::MASTER.dm_SYSTABLES.name_map[dict::Systable_namekey_t{101, 0, "customers"}] =
      Table(101, "customers", {{"id", quarn::INT}, {"name", quarn::VARCHAR}});
}

std::shared_ptr<const std::string> Query_batch(size_t bytes) {
  auto text = std::make_shared<std::string>();
  // Whole queries are added in turn, the seventh being query 0 again, until the size is reached;
  // the last one may run past it.
  for (size_t i = 0; text->size() < bytes; i++) *text += std::string(QUERIES[i % std::size(QUERIES)]) + ";\n";
  return text;
}

std::shared_ptr<const std::string> Insert_batch(size_t bytes) {
  auto text = std::make_shared<std::string>();
  // A statement of 1000 rows is about 18 KB (17,942 bytes), and the size is tested between
  // statements, so 1 << 20 gives 59 of them and slightly more than 1 MB.
  while (text->size() < bytes) {
    *text += "INSERT INTO orders (id, customer_id, amount) VALUES ";
    // Row 0 opens with "(" and the later ones with ", (", giving (0, 42, 17.25), (1, 42, 17.25)
    // and so on, three values for the three named columns.
    for (int r = 0; r < 1000; r++) *text += (r ? ", (" : "(") + std::to_string(r) + ", 42, 17.25)";
    *text += ";\n";
  }
  return text;
}

void Run(benchmark::State& state, const std::shared_ptr<const std::string>& batch) {
  for (auto _ : state) {
    // New per iteration, so objects registered by one parse do not carry over to the next. It is
    // declared before the parser, which gets its address, and is therefore destroyed after it.
    lk::Registration reg(0);
    auto [p, err] = ast::New_parser("en_cs_as", "db", ast::OPTION_ANSI_NULL_DFLT_ON, &reg);
    if (err || p->Attach_batch(batch) || p->Parse_all_AST()) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(p->Batch_ast_anchor);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch->size()));
}

// The batch is built as an argument, before Run() starts its timed loop.
void BM_Parse_256KB_of_queries(benchmark::State& state) { Run(state, Query_batch(1 << 18)); }
BENCHMARK(BM_Parse_256KB_of_queries)->Unit(benchmark::kMillisecond);

void BM_Parse_1MB_of_INSERT_VALUES(benchmark::State& state) { Run(state, Insert_batch(1 << 20)); }
BENCHMARK(BM_Parse_1MB_of_INSERT_VALUES)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    quarn::Init_quarn();
    lang::Init_lang();
    ast::Init_ast();
    Catalogue();
  });
}
