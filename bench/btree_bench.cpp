// The B-trees and cursors against SQLite's C API doing the same work in the
// same process: N rows (BIGINT key, INT, VARCHAR(20), NUMERIC(10,2),
// DATETIME; N = 1,000,000, or QUARN_BENCH_ROWS) inserted in key order and
// in random order inside one transaction (commit included), a full scan
// summing the INT column, and N point lookups by key in random order.  Each
// measurement runs once; the end prints each pair and the ratio
// quarn / SQLite (below 1: faster than SQLite).
//
// Both sides get the same memory: a 512 MB page cache (SQLite's
// cache_size, our read cache and write cache page limit), so the work
// measured is the trees', not the disk's, apart from the commits' writes
// and flushes (SQLite synchronous=FULL, rollback journal; ours through the
// worker journal).  Values are made before the timed parts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/table_fixture.h"
#include "btree/btree.h"
#include "cache/gcache.h"
#include "cache/journal.h"
#include "cache/wcache.h"
#include "csr/csr.h"
#include "data/record.h"
#include "data/slots.h"
#include "mstr/mstr.h"
#include "quad/quad.h"
#include "quarn/context.h"
#include "quarn/init.h"

namespace {

using quarn_bench::Col;

// Replaced at the start of main, before Make_values sizes the test data from it; each loop here
// runs to this count, so it must not change afterwards.
int64_t g_rows = 1000000;
// 512 << 20 is 536,870,912 bytes, the same amount as the 524,288 KiB that Open_db gives SQLite.
// Change both together, or the comparison is no longer even.
constexpr uint64_t kCacheBytes = 512ull << 20;

struct Values {
  // The vectors run in parallel: position x of a key vector and of each payload vector makes up
  // the x-th row inserted. The payload follows the position and not the key, so the two insert
  // orders pair the same key with different texts.
  std::vector<int64_t> keys_sorted, keys_random, lookups;
  std::vector<std::string> texts;
  std::vector<quad::MyQuad> numerics;
  // The same amounts as numerics, in the form that SQLite is given; likewise datetimes holds
  // seconds as text.
  std::vector<double> numerics_f;
  std::vector<int64_t> seconds;
  std::vector<std::string> datetimes;
};
// Set once by Make_values and kept until the process ends. SQLite is handed pointers into its
// strings, so the vectors must not be altered while a benchmark runs.
Values* g_values = nullptr;

// The generator has a fixed seed and is shared by both shuffles and all the payload, so adding or
// moving a draw changes all data made after it.
void Make_values() {
  auto* v = new Values;
  std::mt19937_64 rng(20261215);
  // The keys are 1, 4, 7 and so on, all distinct; with 1,000,000 rows the last is 2,999,998.
  for (int64_t i = 0; i < g_rows; i++) v->keys_sorted.push_back(i * 3 + 1);
  v->keys_random = v->keys_sorted;
  std::shuffle(v->keys_random.begin(), v->keys_random.end(), rng);
  // A second shuffle, so that lookups do not follow the random insert order. It is still a
  // permutation of the keys, which lets the lookup benchmarks expect exactly one hit for each
  // entry.
  v->lookups = v->keys_sorted;
  std::shuffle(v->lookups.begin(), v->lookups.end(), rng);
  for (int64_t i = 0; i < g_rows; i++) {
    v->texts.push_back("name-" + std::to_string(rng() % 100000000));
    const int64_t cents = static_cast<int64_t>(rng() % 10000000);
    // The two decimals are written digit by digit to keep leading zeros: 5 cents gives "0.05" and
    // 1234567 gives "12345.67". The largest value, 99999.99, fits NUMERIC(10,2).
    const std::string t = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10);
    quad::MyQuad q;
    quad::From_string(q, 10, 2, t);
    v->numerics.push_back(q);
    v->numerics_f.push_back(static_cast<double>(cents) / 100.0);
    // Seconds on a scale that starts 2,208,988,800 s before the Unix epoch, hence the subtraction
    // below before gmtime_r. The smallest value, 3,900,000,000, becomes Unix time 1,691,011,200,
    // which is 2023-08-02 21:20:00 UTC; the random part spreads the dates over a little more than
    // three years.
    const int64_t s = 3900000000LL + static_cast<int64_t>(rng() % 100000000);
    v->seconds.push_back(s);
    const time_t unix_s = static_cast<time_t>(s - 2208988800LL);
    char buf[32];
    std::tm tm{};
    gmtime_r(&unix_s, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    v->datetimes.push_back(buf);
  }
  g_values = v;
}

// SQLite's entries have the same name as ours with "sqlite " in front. Print_ratios pairs them by
// that exact text and leaves out a pair with a missing half, so a name changed in one place only
// makes its line vanish from the output.
std::map<std::string, double> g_seconds;  // measurement -> seconds

// ---- Quarn side ----

struct Quarn_table {
  quarn::GTabledef_ref gtd;
  // Needed for inserting only; the scan and the lookups work from gtd alone.
  std::unique_ptr<btree::Inspad_bag> bag;
};

// The order of the column list fixes the row positions used throughout: 0 is rowid, 1 is k, 2 is
// i, then v, n and d. Moving a column means changing the row[...] indexes and their casts in the
// insert, scan and lookup code.
Quarn_table New_quarn_table(int64_t tblid) {
  auto rowid = Col("rowid", quarn::BIGINT, 0);
  rowid->Cd_autonum = quarn::AUTONUM_ROWID;
  auto k = Col("k", quarn::BIGINT, 1);
  quarn::Coldef_list cols{rowid, k, Col("i", quarn::INT, 2), Col("v", quarn::VARCHAR, 3, 20, 0, "en_ci_ai"),
                          Col("n", quarn::NUMERIC, 4, 10, 2), Col("d", quarn::DATETIME, 5)};
  quarn::GTabledef_ref g = quarn_bench::New_base_table(tblid, quarn::TD_PRIMARY_KEY, "pk_t", std::move(cols), {k});
  Quarn_table t;
  t.gtd = g;
  t.bag = std::make_unique<btree::Inspad_bag>();
  t.bag->Initialize(quarn::Object_qname_t{"db", "dbo", "t", "t"}, *g);
  return t;
}

// Borrowed from the Storage_dir in main and shared by every Wcache made here, one after the other.
cache::Journal* g_journal = nullptr;
// Filled by the key-order insert, which therefore has to run earlier in the same process than the
// scan and the lookups.
Quarn_table g_quarn_sorted;  // the table the scan and lookups read
// Moves on with every table made, so the random-order table does not take the id of the sorted
// table that is still to be read.
int64_t g_next_tblid = 7000100;

// Fills a new table through one reused row: the slots stay the same and only their values change
// from insert to insert. Making the table and the row is not timed; the clock covers the inserts,
// the commit, the journal reset and the end of the Wcache.
void Quarn_insert(benchmark::State& state, bool random) {
  const auto& keys = random ? g_values->keys_random : g_values->keys_sorted;
  for (auto _ : state) {
    Quarn_table t = New_quarn_table(g_next_tblid);
    g_next_tblid += 2;
    data::Slot_store store;
    quarn::Row row = data::New_leaf_row(store, quarn::KIND_COL_LEAF, *t.gtd->Base).row;
    auto* k = static_cast<data::BIGINT*>(row[1]);
    auto* i = static_cast<data::INT*>(row[2]);
    auto* v = static_cast<data::VARCHAR*>(row[3]);
    auto* n = static_cast<data::NUMERIC*>(row[4]);
    auto* d = static_cast<data::DATETIME*>(row[5]);
    // Marking the slots once is enough, since the loop below changes only their data. Counting
    // from 1 leaves out rowid, which is declared as AUTONUM_ROWID.
    for (size_t c = 1; c < row.size(); c++) data::Head(*row[c]).Set_value_state();
    const auto t0 = std::chrono::steady_clock::now();
    auto t_commit = t0;
    {
      cache::Wcache wc(g_journal);
      for (int64_t r = 0; r < g_rows; r++) {
        const size_t x = static_cast<size_t>(r);
        k->data_val = keys[x];
        // The low 16 bits of the key: key 65536 gives 0 and key 65539 gives 3. Taken from the key
        // and not from the position, so the column's sum is the same for both insert orders and on
        // both sides.
        i->data_val = static_cast<int32_t>(keys[x] & 0xFFFF);
        v->data_val = g_values->texts[x];
        n->data_val = g_values->numerics[x];
        d->data_val.seconds = g_values->seconds[x];
        // Returning here stores no time in g_seconds, so the final table omits this pair.
        if (quarn::Err err = btree::Insert_row_into_base_table_and_indexes(wc, *t.bag, *t.gtd, row, nullptr, false)) {
          state.SkipWithError(err->Error_short().c_str());
          return;
        }
      }
      // Done before t_commit is taken, so this step counts as insert work and not as part of the
      // commit share.
      wc.Transform_all_DRAFT_elements_to_TRANSITORY();
      t_commit = std::chrono::steady_clock::now();
      wc.COMMIT();
      // The next Wcache is built on this same journal. The reset falls inside the timed part and
      // is counted with the commit.
      cache::Reset_journal_for_resuse_in_same_session(*g_journal);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The benchmarks are registered with UseManualTime, so this value is what gets reported; each
    // iteration has to set it.
    state.SetIterationTime(s);
    g_seconds[random ? "insert random order" : "insert key order"] = s;
    g_seconds[random ? "commit random order" : "commit key order"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t_commit).count();
    if (!random) g_quarn_sorted = std::move(t);
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}
void BM_quarn_insert_key_order(benchmark::State& state) { Quarn_insert(state, false); }
void BM_quarn_insert_random_order(benchmark::State& state) { Quarn_insert(state, true); }

// Sums column i through a table cursor that writes each record into one row. Only position 2 has a
// slot and the others stay null, as SQLite's query also asks for i alone. The row holds bare
// pointers, so store must live as long as the cursor is used.
int64_t Quarn_scan_once() {
  auto wc = std::make_shared<cache::Wcache>(g_journal);
  quarn::Context ctx;
  ctx.Ctx_wcache = wc;
  data::Slot_store store;
  const quarn::Tabledef& td = *g_quarn_sorted.gtd->Base;
  quarn::Row row(td.Td_coldefs.size(), nullptr);
  store.push_back(data::Dataslot_XXX_NULL_new(quarn::KIND_COL_LEAF, quarn::INT, 0, 0, false));
  row[2] = store.back().get();
  auto c = csr::New_cursor_table_with_row(g_quarn_sorted.gtd, row);
  const auto* i = static_cast<const data::INT*>(row[2]);
  int64_t sum = 0;
  for (;;) {
    auto [st, err] = c->Next(ctx);
    if (err || st != csr::CURS_RECORD_AVAILABLE) break;
    sum += i->data_val;
  }
  return sum;
}

void BM_quarn_full_scan_sum(benchmark::State& state) {
  Quarn_scan_once();  // loads the read cache
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Quarn_scan_once());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    g_seconds["full scan sum"] = s;
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

void BM_quarn_point_lookups(benchmark::State& state) {
  // One Wcache serves all lookups, as one read transaction does on the SQLite side.
  cache::Wcache wc(g_journal);
  const quarn::Tabledef& td = *g_quarn_sorted.gtd->Base;
  auto [sel, e] = btree::New_selpad(td);
  data::Slot_store store;
  // Two separate rows: key carries the searched value in position 1, and out receives the whole
  // record. Both have their slots in store.
  quarn::Row key = data::New_leaf_row_for_nk_lookup(store, quarn::KIND_COL_LEAF, td);
  quarn::Row out = data::New_leaf_row(store, quarn::KIND_COL_LEAF, td).row;
  auto* k = static_cast<data::BIGINT*>(key[1]);
  k->Set_value_state();
  int64_t found = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t x : g_values->lookups) {
      k->data_val = x;
      found += sel->Walk_base_table_for_native_key_and_load_record(wc, td, key, out).found;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    g_seconds["point lookups"] = s;
  }
  // Every searched key was inserted once, so one iteration over 1,000,000 rows must count exactly
  // 1,000,000 hits; any other count marks the timing as invalid.
  if (found != g_rows * static_cast<int64_t>(state.iterations())) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// ---- SQLite side ----

sqlite3* g_db_sorted = nullptr;  // the database the scan and lookups read
// Gives every database its own file, sqlite_0.db, then sqlite_1.db, so the random-order insert
// does not open the sorted database again.
int g_db_serial = 0;

sqlite3* Open_db() {
  sqlite3* db = nullptr;
  const std::string name = "sqlite_" + std::to_string(g_db_serial++) + ".db";
  if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) std::abort();
  // A negative cache_size is a size in KiB; a positive one would count pages.
  sqlite3_exec(db, "PRAGMA cache_size=-524288; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  // INTEGER PRIMARY KEY makes k the rowid itself, so SQLite keeps a single tree keyed by k and no
  // separate index.
  sqlite3_exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, i INT, v VARCHAR(20), n NUMERIC(10,2), d DATETIME)",
               nullptr, nullptr, nullptr);
  return db;
}

// The counterpart of Quarn_insert, with the same keys and payload by position. Opening the
// database and preparing the statement stay outside the timed part, which runs from BEGIN to the
// end of COMMIT.
void Sqlite_insert(benchmark::State& state, bool random) {
  const auto& keys = random ? g_values->keys_random : g_values->keys_sorted;
  for (auto _ : state) {
    sqlite3* db = Open_db();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    // Without an explicit transaction each INSERT would commit, and flush, on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t r = 0; r < g_rows; r++) {
      const size_t x = static_cast<size_t>(r);
      sqlite3_bind_int64(st, 1, keys[x]);
      sqlite3_bind_int(st, 2, static_cast<int>(keys[x] & 0xFFFF));
      // SQLITE_STATIC makes SQLite use the text in place without copying it; this holds because
      // g_values outlives the statement.
      sqlite3_bind_text(st, 3, g_values->texts[x].data(), static_cast<int>(g_values->texts[x].size()), SQLITE_STATIC);
      sqlite3_bind_double(st, 4, g_values->numerics_f[x]);
      sqlite3_bind_text(st, 5, g_values->datetimes[x].data(), static_cast<int>(g_values->datetimes[x].size()),
                        SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
      }
      // A statement must be reset before its parameters can be bound again. The old bindings
      // survive the reset, but all five are replaced in the next turn.
      sqlite3_reset(st);
    }
    const auto t_commit = std::chrono::steady_clock::now();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_seconds[std::string("sqlite commit ") + (random ? "random order" : "key order")] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t_commit).count();
    // Must come before sqlite3_close, which refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(st);
    state.SetIterationTime(s);
    g_seconds["sqlite " + std::string(random ? "insert random order" : "insert key order")] = s;
    // The sorted database stays open for the scan and the lookups, and main closes it.
    if (!random) {
      g_db_sorted = db;
    } else {
      sqlite3_close(db);
    }
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}
void BM_sqlite_insert_key_order(benchmark::State& state) { Sqlite_insert(state, false); }
void BM_sqlite_insert_random_order(benchmark::State& state) { Sqlite_insert(state, true); }

int64_t Sqlite_scan_once() {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(g_db_sorted, "SELECT sum(i) FROM t", -1, &st, nullptr);
  int64_t sum = 0;
  if (sqlite3_step(st) == SQLITE_ROW) sum = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return sum;
}

void BM_sqlite_full_scan_sum(benchmark::State& state) {
  // An untimed first pass, as on the Quarn side, so that the timed scan finds its pages already
  // read.
  Sqlite_scan_once();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Sqlite_scan_once());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    g_seconds["sqlite full scan sum"] = s;
  }
  state.SetItemsProcessed(state.iterations() * g_rows);
}

void BM_sqlite_point_lookups(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(g_db_sorted, "SELECT i, v, n, d FROM t WHERE k = ?", -1, &st, nullptr);
  int64_t found = 0;
  // One read transaction: without it every statement takes and drops the
  // file lock and rereads the header, which is locking, not the tree.
  sqlite3_exec(g_db_sorted, "BEGIN", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t x : g_values->lookups) {
      sqlite3_bind_int64(st, 1, x);
      if (sqlite3_step(st) == SQLITE_ROW) {
        // Read every column, as our lookup decodes the whole record.
        benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
        benchmark::DoNotOptimize(sqlite3_column_double(st, 2));
        benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
        found++;
      }
      sqlite3_reset(st);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    g_seconds["sqlite point lookups"] = s;
  }
  sqlite3_finalize(st);
  sqlite3_exec(g_db_sorted, "COMMIT", nullptr, nullptr, nullptr);
  if (found != g_rows * static_cast<int64_t>(state.iterations())) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * g_rows);
}

// One iteration each, because an insert run builds a whole table and g_seconds keeps only the last
// time. Benchmarks run in the order registered below, so the key-order inserts come first and
// leave behind the tables that the scans and lookups read.
#define ONCE ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_quarn_insert_key_order) ONCE;
BENCHMARK(BM_sqlite_insert_key_order) ONCE;
BENCHMARK(BM_quarn_insert_random_order) ONCE;
BENCHMARK(BM_sqlite_insert_random_order) ONCE;
BENCHMARK(BM_quarn_full_scan_sum) ONCE;
BENCHMARK(BM_sqlite_full_scan_sum) ONCE;
BENCHMARK(BM_quarn_point_lookups) ONCE;
BENCHMARK(BM_sqlite_point_lookups) ONCE;

void Print_ratios() {
  std::printf("\n%-22s %12s %12s %8s   (%lld rows)\n", "work", "quarn ms", "sqlite ms", "ratio",
              static_cast<long long>(g_rows));
  for (const char* w : {"insert key order", "insert random order", "full scan sum", "point lookups"}) {
    auto a = g_seconds.find(w), b = g_seconds.find(std::string("sqlite ") + w);
    if (a == g_seconds.end() || b == g_seconds.end()) continue;
    // Times of 1.2 s and 1.5 s print as 1200.0, 1500.0 and a ratio of 0.80.
    std::printf("%-22s %12.1f %12.1f %8.2f\n", w, a->second * 1e3, b->second * 1e3, a->second / b->second);
  }
  // The share of the inserts that their COMMIT takes on each side.
  for (const char* w : {"commit key order", "commit random order"}) {
    // These times are already contained in the insert times above and are not to be added to them.
    auto a = g_seconds.find(w), b = g_seconds.find(std::string("sqlite ") + w);
    if (a == g_seconds.end() || b == g_seconds.end()) continue;
    std::printf("  of which %-19s %9.1f %12.1f\n", w, a->second * 1e3, b->second * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_rows = quarn_bench::Bench_rows(g_rows);
  quarn::Init_quarn();
  mstr::Init_mstr();
  data::Init_data();
  // Has to live until the last benchmark is done, since g_journal comes from it. As a local of
  // main it is destroyed on return, after the SQLite database has been closed.
  quarn_bench::Storage_dir storage("/tmp/quarn_btree_bench_", kCacheBytes);
  g_journal = storage.Journal();
  Make_values();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Print_ratios();

  // Still null when a benchmark filter left out SQLite's key-order insert.
  if (g_db_sorted) sqlite3_close(g_db_sorted);
  return 0;
}
