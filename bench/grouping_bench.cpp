// Scans with aggregates and GROUP BY through the whole batch road (parser,
// decorator, code generator, virtual machine, cursors, grouping), over a
// table t (a INT, b INT) of N rows (N = 1,000,000, or QUARN_BENCH_ROWS):
// a = row / 1000, b = row % 1000.
//   - SELECT SUM(a*2+b) FROM t and SELECT COUNT(*) FROM t WHERE a > ...:
//     the cost per row of a scan with an expression and one group
//     (the counter per_row, in seconds);
//   - GROUP BY with COUNT, SUM, MIN, MAX into 10, 100,000 and 1,000,000
//     groups (the key changes from each row to the next, as in a scan
//     in key order whose key is not the grouping key; in the first case
//     of 10 groups the rows come in runs of one group), with the groups in
//     memory as far as the budget allows, with every group in the grouping
//     table from the first row (BM_group_by_table, as before the memory
//     path existed), and with no budget at all (BM_group_by_unbounded);
//   - the system benchmark's GROUP BY of 1,000,000 groups with NUMERIC
//     aggregates over a second table u (BM_group_by_numeric);
//   - texts (BM_group_by_text): MIN and MAX of a label per group of 10, and
//     the groups of the label, over a table w (id, grp, label, amount) whose
//     label is one of 700 names written in 1,000 ways (mixed case, some
//     accented) under the default case- and accent-insensitive collation.
// Each run is one batch: parsing is small beside N rows, but the result
// rows of the larger groupings (100,000 and 1,000,000 of them, rendered by
// the test fixture) weigh in both variants alike.
// The shared read cache has the server's default size (100 MB, server
// parameter server_global_page_cache_memory), so the table's pages stay in
// it as they would in the server; QUARN_BENCH_READ_CACHE_MB=0 keeps the
// test fixture's 64-page cache instead, which reads every page of a scan
// from the file again.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "ast/constants_sysfunc.h"
#include "bench/bench_main.h"
#include "cache/gcache.h"
#include "csr/csr.h"
#include "data/slots.h"
#include "lang/lang.h"
#include "lex/static_tables.h"
#include "mstr/mstr.h"
#include "quarn/init.h"
#include "stmt/stmt.h"
#include "stmt/tests/batch_fixture.h"
#include "vm/vm.h"

namespace {

int64_t g_rows = 1000000;
stmt_test::Batch_session* g_session = nullptr;

void Must(const stmt_test::Batch_result& r, const std::string& what) {
  if (!r.Error_text().empty()) {
    std::fprintf(stderr, "grouping_bench: %s: %s\n", what.c_str(), r.Error_text().c_str());
    std::abort();
  }
}

stmt_test::Batch_session& Session() {
  if (g_session) return *g_session;
  g_session = new stmt_test::Batch_session();
  stmt_test::Batch_session& s = *g_session;
  Must(s.Run("CREATE DATABASE bench;"), "create database");
  Must(s.Run("USE bench;"), "use");
  Must(s.Run("CREATE TABLE s (v INT NOT NULL PRIMARY KEY);"), "create s");
  Must(s.Run("CREATE TABLE t (a INT, b INT);"), "create t");
  std::string values;
  for (int i = 0; i < 1000; i++) values += (i ? ", (" : "(") + std::to_string(i) + ")";
  Must(s.Run("INSERT INTO s VALUES " + values + ";"), "fill s");
  Must(s.Run("CREATE TABLE u (id INT NOT NULL PRIMARY KEY, amount NUMERIC(10,2) NOT NULL);"), "create u");
  // Chunks of 100,000 rows keep each statement's write cache small.
  const int64_t thousands = g_rows / 1000;
  for (int64_t lo = 0; lo < thousands; lo += 100) {
    const int64_t hi = std::min(thousands, lo + 100) - 1;
    Must(s.Run("INSERT INTO t SELECT x.v, y.v FROM s x, s y WHERE x.v BETWEEN " + std::to_string(lo) + " AND " +
               std::to_string(hi) + ";"),
         "fill t");
    Must(s.Run("INSERT INTO u SELECT x.v * 1000 + y.v, CAST((x.v * 7919 + y.v * 104729) % 10000000 AS NUMERIC(10,2)) "
               "/ 100 FROM s x, s y WHERE x.v BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi) + ";"),
         "fill u");
  }
  // The labels: 700 names (a place and a kind), of which the first 100
  // also in upper and lower case and the accented ones without accents.
  Must(s.Run("CREATE TABLE lab (n INT NOT NULL PRIMARY KEY, label VARCHAR(20) NOT NULL);"), "create lab");
  const char* const places[] = {"North", "South", "East", "West", "Old Town", "Harbor", "Bogotá", "Zürich",
                                "São Paulo", "Montréal", "Málaga", "Córdoba", "Genève", "Münster"};
  const char* const kinds[] = {"Bakery", "Books", "Café", "Market", "Garage", "Florist", "Hardware", "Tailor",
                               "Pharma", "Grocer", "Deli", "Studio", "Cinema", "Bistro", "Salon", "Optics",
                               "Jeweler", "Crafts", "Tea", "Toys", "Tools", "Games", "Cards", "Radio", "Bikes",
                               "Pets", "Shoes", "Hats", "Maps", "Clocks", "Frames", "Lamps", "Rugs", "Soap",
                               "Wine", "Cheese", "Bread", "Fish", "Meat", "Fruit", "Herbs", "Spice", "Sweets",
                               "Pasta", "Pizza", "Sushi", "Tacos", "Grill", "Diner", "Pub"};
  values.clear();
  for (int n = 0; n < 1000; n++) {
    const int name = n < 700 ? n : (n - 700) / 3;
    std::string label = std::string(places[name % 14]) + " " + kinds[name / 14];
    if (n >= 700) {
      const int way = (n - 700) % 3;
      for (char& c : label)
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(way == 0 ? std::toupper(c) : std::tolower(c));
      if (way == 2) {
        std::string plain;
        for (size_t k = 0; k < label.size(); k++)
          if (static_cast<unsigned char>(label[k]) == 0xC3 && k + 1 < label.size()) {
            plain += 'e';
            k++;
          } else {
            plain += label[k];
          }
        label = plain;
      }
    }
    values += (n ? ", (" : "(") + std::to_string(n) + ", '" + label + "')";
  }
  Must(s.Run("INSERT INTO lab VALUES " + values + ";"), "fill lab");
  Must(s.Run("CREATE TABLE w (id INT NOT NULL PRIMARY KEY, grp INT NOT NULL, label VARCHAR(20) NOT NULL, "
             "amount NUMERIC(10,2) NOT NULL);"),
       "create w");
  for (int64_t lo = 0; lo < g_rows; lo += 100000)
    Must(s.Run("INSERT INTO w SELECT u.id, u.id % 10, l.label, u.amount FROM u, lab l WHERE u.id BETWEEN " +
               std::to_string(lo) + " AND " + std::to_string(lo + 99999) + " AND l.n = (u.id * 7 + u.id / 1000) % 1000;"),
         "fill w");
  return s;
}

void Query(benchmark::State& state, const std::string& text, int64_t budget) {
  stmt_test::Batch_session& s = Session();
  csr::Set_grouping_memory_budget_for_testing(budget);
  for (auto _ : state) {
    stmt_test::Batch_result r = s.Run(text);
    if (r.Error) {
      state.SkipWithError(r.Error_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Output.data());
  }
  csr::Set_grouping_memory_budget_for_testing(-1);
  state.SetItemsProcessed(state.iterations() * g_rows);
  // Rows per second, inverted: the time per row (printed as "56.5n").
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * g_rows),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_sum_expression(benchmark::State& state) { Query(state, "SELECT SUM(a*2+b) FROM t;", -1); }
void BM_count_where(benchmark::State& state) { Query(state, "SELECT COUNT(*) FROM t WHERE a > 10;", -1); }

const char* const GROUP_QUERIES[] = {
    "SELECT b % 10, COUNT(*), SUM(a), MIN(a), MAX(a) FROM t GROUP BY b % 10 ORDER BY b % 10;",
    "SELECT (a * 1000 + b) % 100000, COUNT(*), SUM(b), MIN(b), MAX(b) FROM t GROUP BY (a * 1000 + b) % 100000;",
    "SELECT (a * 7919 + b) % 1000000, COUNT(*), SUM(b), MIN(b), MAX(b) FROM t GROUP BY (a * 7919 + b) % 1000000;",
    "SELECT (a + b) % 10, COUNT(*), SUM(a), MIN(a), MAX(a) FROM t GROUP BY (a + b) % 10 ORDER BY (a + b) % 10;",
};
// Arg 0: 10 groups, 1: 100,000 groups, 2: 1,000,000 groups, 3: 10 groups
// again, the group changing from each row to the next.
void BM_group_by(benchmark::State& state) { Query(state, GROUP_QUERIES[state.range(0)], -1); }
void BM_group_by_table(benchmark::State& state) { Query(state, GROUP_QUERIES[state.range(0)], 0); }
// Every group in memory, whatever it takes.
void BM_group_by_unbounded(benchmark::State& state) { Query(state, GROUP_QUERIES[state.range(0)], int64_t{1} << 40); }

// The system benchmark's query of one group per row (1,000,000 groups):
// NUMERIC aggregates over a table u (id INT key, amount NUMERIC(10,2))
// whose grouping key changes from each row to the next; with the default
// budget (arg -1), or a budget in bytes that a smaller table crosses as
// often (for instruction counts on short runs): 16 MiB holds the 200,000
// groups of QUARN_BENCH_ROWS=200000 in 64 bytes each (records of one-word
// decimals and the index) but not in the 88 of 16-byte decimals, as the
// default budget does for 1,000,000 groups.
void BM_group_by_numeric(benchmark::State& state) {
  Query(state,
        "SELECT (id % 1000) * 1000 + id / 1000, COUNT(*), SUM(amount), MIN(amount), MAX(amount) FROM u "
        "GROUP BY (id % 1000) * 1000 + id / 1000 ORDER BY (id % 1000) * 1000 + id / 1000;",
        state.range(0));
}

const char* const TEXT_QUERIES[] = {
    "SELECT grp, COUNT(*), SUM(amount), MIN(label), MAX(label) FROM w GROUP BY grp ORDER BY grp;",
    "SELECT label, COUNT(*), SUM(amount) FROM w GROUP BY label ORDER BY label;",
    "SELECT MAX(label) FROM w;",
};
// Arg 0: MIN and MAX of the label in 10 groups, 1: the groups of the
// label, 2: MAX of the label without GROUP BY; in memory, then (arg + 10)
// in the table.
void BM_group_by_text(benchmark::State& state) {
  Query(state, TEXT_QUERIES[state.range(0) % 10], state.range(0) >= 10 ? 0 : -1);
}

BENCHMARK(BM_sum_expression)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_count_where)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_by)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_by_table)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_by_unbounded)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_by_numeric)->Arg(-1)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_by_text)->Arg(0)->Arg(1)->Arg(2)->Arg(10)->Arg(11)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quarn_bench::Run(argc, argv, [] {
    if (const char* n = std::getenv("QUARN_BENCH_ROWS"); n && std::atoll(n) >= 1000) g_rows = std::atoll(n) / 1000 * 1000;
    int64_t cache_mb = 100;
    if (const char* m = std::getenv("QUARN_BENCH_READ_CACHE_MB")) cache_mb = std::atoll(m);
    if (cache_mb > 0) cache::GPAGE_CACHE.Init(static_cast<uint64_t>(cache_mb) * 1048576);
    quarn::Init_quarn();
    lang::Init_lang();
    mstr::Init_mstr();
    data::Init_data();
    lex::Init_lex();
    ast::Init_ast();
    vm::Init_vm();
    stmt::Init_stmt();
    (void)Session();  // the table, made before the first measurement
  });
}
