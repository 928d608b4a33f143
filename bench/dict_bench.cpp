// Catalogue operations that run per connection or per batch: the login
// check (a hash comparison), USE at the start of every batch, and the
// table lookup of every table a statement names.  Each is one lock and a
// few hash probes; the figures show what a session pays for them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "dict/dict.h"
#include "hashing/hashing.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/context.h"

namespace {

dict::Dictionary_manager* DM = nullptr;
std::string DIR;

// An instance with trashdb, a database "sales" and 200 tables in it.
void Make_instance() {
  auto [dir, e] = platform::Make_temp_directory("/tmp/dict_bench_");
  if (e) std::abort();
  DIR = dir;
  if (platform::Change_directory(DIR)) std::abort();
  for (const char* d : {"data", "index"}) platform::Make_directory(d, 0700);
  dict::Create_master_db();
  sqlite3* db = nullptr;
  sqlite3_open("master.db", &db);
  auto [hash, herr] = hashing::Generate_hash_from_password("plumwire");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE syslogins SET login_password_hash=$h", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_close(db);

  DM = new dict::Dictionary_manager();
  DM->Open();
  DM->Load_dict_from_master_db();
  quarn::Context sa;
  sa.Ctx_login_id = dict::SA_LOGIN_ID;
  DM->Add_sysdatabase(sa, "trashdb");
  DM->Add_sysdatabase(sa, "sales");
  for (int64_t i = 0; i < 200; i++) {
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = dict::OBJID_FLOOR + i;
    g->Gdbid = 101;
    g->Gtable_name = "table_" + std::to_string(i);
    DM->dm_SYSTABLES.gtblid_map.emplace(g->Gtblid, g);
    DM->dm_SYSTABLES.name_map.emplace(dict::Systable_namekey_t{101, 0, g->Gtable_name}, g);
  }
}

void BM_Authenticate_login(benchmark::State& state) {
  for (auto _ : state) {
    auto r = DM->Authenticate_login("SA", "plumwire");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Authenticate_login);

void BM_Use_sysdatabase(benchmark::State& state) {
  for (auto _ : state) {
    auto r = DM->Use_sysdatabase(dict::SA_LOGIN_ID, "sa", "sales");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Use_sysdatabase);

void BM_Get_gtabledef(benchmark::State& state) {
  const quarn::Object_qname_t q{"sales", "dbo", "table_117", "table_117"};
  for (auto _ : state) {
    auto r = DM->Get_gtabledef(q);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Get_gtabledef);

}  // namespace

int main(int argc, char** argv) {
  lang::Init_lang();
  mstr::Init_mstr();
  auto [cwd, e] = platform::Working_directory();
  Make_instance();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  platform::Change_directory(cwd);
  platform::Remove_all(DIR);
  return 0;
}
