// Catalogue operations that run per connection or per batch: the login
// check (a hash comparison), USE at the start of every batch, the table
// lookup of every table a statement names, and the two checks every batch
// passes (database status, table rights through two levels of roles).  Each is one lock and a
// few hash probes; the figures show what a session pays for them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/bench_main.h"
#include "bench/instance_fixture.h"
#include "dict/dict.h"
#include "lk/registration.h"
#include "hashing/hashing.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/context.h"

namespace {

dict::Dictionary_manager* DM = nullptr;
std::string HASH;

// Every login's password is "plumwire".
void Set_passwords() {
  auto [hash, herr] = hashing::Generate_hash_from_password("plumwire");
  HASH = hash;
  sqlite3* db = nullptr;
  sqlite3_open("master.db", &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE syslogins SET login_password_hash=$h", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(st);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// An instance with trashdb, a database "sales" and 200 tables in it.
void Fill_instance(const quarn::Context& sa) {
  for (int64_t i = 0; i < 200; i++) {
    auto g = std::make_shared<quarn::GTabledef>();
    g->Gtblid = dict::OBJID_FLOOR + i;
    g->Gdbid = 101;
    g->Gtable_name = "table_" + std::to_string(i);
    DM->dm_SYSTABLES.gtblid_map.emplace(g->Gtblid, g);
    DM->dm_SYSTABLES.name_map.emplace(dict::Systable_namekey_t{101, 0, g->Gtable_name}, g);
  }
  // A login "clerk" with user c in sales, member of clerks, member of
  // staff; rights on five tables come from all three and public.
  dict::Login_params lp;
  lp.Lgp_name = "clerk";
  lp.Lgp_password_hash = HASH;
  lp.Lgp_default_database = "sales";
  lp.Lgp_default_language = "en-us";
  DM->Add_syslogin(sa, "clerk", lp);
  DM->Add_sysprincipal_user(sa, "sales", "c", "clerk");
  DM->Add_sysprincipal_role(sa, "sales", "clerks");
  DM->Add_sysprincipal_role(sa, "sales", "staff");
  DM->Change_sysprincipal_role(sa, "sales", "clerks", "", "c", "");
  DM->Change_sysprincipal_role(sa, "sales", "staff", "", "clerks", "");
  for (int i = 0; i < 5; i++) {
    const std::string t = "table_" + std::to_string(i);
    const quarn::Object_qname_t q{"sales", "dbo", t, t};
    DM->Grant_or_deny_syspermission_for_principals(sa, q, quarn::PERM_SELECT, quarn::PERM_NONE, {"staff"});
    DM->Grant_or_deny_syspermission_for_principals(sa, q, quarn::PERM_INSERT, quarn::PERM_NONE, {"c"});
    DM->Grant_or_deny_syspermission_for_principals(sa, q, quarn::PERM_UPDATE, quarn::PERM_NONE, {"public"});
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

// The checks of one batch that reads and writes five tables.
void BM_Per_batch_checks(benchmark::State& state) {
  lk::Registration reg(0);
  for (int i = 0; i < 5; i++)
    reg.Register_object("sales", "dbo", "table_" + std::to_string(i), lk::LOCK_SHARED,
                        quarn::PERM_SELECT | quarn::PERM_INSERT | quarn::PERM_UPDATE);
  quarn::Context ctx;
  ctx.Ctx_login_id = DM->dm_SYSLOGINS.name_map.at("clerk")->Lg_login_id;
  for (auto _ : state) {
    auto e1 = DM->Check_all_databases_status_mode_access(ctx, reg);
    auto e2 = DM->Check_objects_permissions(ctx, reg);
    if (e1 || e2) std::abort();
    benchmark::DoNotOptimize(e2);
  }
}
BENCHMARK(BM_Per_batch_checks);

}  // namespace

int main(int argc, char** argv) {
  quarn_bench::Instance instance("/tmp/dict_bench_", Set_passwords);
  DM = instance.Dm();
  return quarn_bench::Run(argc, argv, [&] { Fill_instance(instance.Sa()); });
}
