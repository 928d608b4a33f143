// Users, roles and permissions: the rights walk a batch pays for each table
// it names (its user, the roles it reaches, public), the cycle check of
// ALTER ROLE ADD MEMBER over a deep role chain, and one GRANT with its
// REVOKE (two committed store transactions).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/instance_fixture.h"
#include "dict/dict.h"
#include "lang/lang.h"
#include "mstr/mstr.h"
#include "platform/files.h"
#include "quarn/context.h"

namespace {

dict::Dictionary_manager* DM = nullptr;
const quarn::Context* SA_CTX = nullptr;
constexpr int64_t TABLE = dict::OBJID_FLOOR;
constexpr int CHAIN = 64;  // roles r0 in r1 in ... in r63
int64_t USER_PALID = 0;

void Check(const quarn::Err& e) {
  if (e) std::abort();
}

// sales with one table, 200 users, a chain of 64 roles with the first user
// a member of r0, and a permission entry on every fourth role and on public.
void Fill_instance() {
  auto g = std::make_shared<quarn::GTabledef>();
  g->Gtblid = TABLE;
  g->Gdbid = 101;
  g->Gtable_name = "orders";
  DM->dm_SYSTABLES.gtblid_map.emplace(g->Gtblid, g);
  DM->dm_SYSTABLES.name_map.emplace(dict::Systable_namekey_t{101, 0, g->Gtable_name}, g);
  for (int i = 0; i < 200; i++) {
    const std::string name = "u" + std::to_string(i);
    dict::Login_params p;
    p.Lgp_name = name;
    p.Lgp_password_hash = "x";
    p.Lgp_default_database = "sales";
    p.Lgp_default_language = "en-us";
    Check(DM->Add_syslogin(*SA_CTX, name, p));
    Check(DM->Add_sysprincipal_user(*SA_CTX, "sales", name, name));
  }
  USER_PALID = DM->dm_SYSPRINCIPALS.name_map.at({101, "u0"})->Pal_palid;
  for (int i = 0; i < CHAIN; i++) Check(DM->Add_sysprincipal_role(*SA_CTX, "sales", "r" + std::to_string(i)));
  for (int i = 0; i + 1 < CHAIN; i++)
    Check(DM->Change_sysprincipal_role(*SA_CTX, "sales", "r" + std::to_string(i + 1), "", "r" + std::to_string(i), ""));
  Check(DM->Change_sysprincipal_role(*SA_CTX, "sales", "r0", "", "u0", ""));
  const quarn::Object_qname_t q{"sales", "dbo", "orders", "orders"};
  for (int i = 0; i < CHAIN; i += 4)
    Check(DM->Grant_or_deny_syspermission_for_principals(*SA_CTX, q, quarn::PERM_SELECT, quarn::PERM_NONE,
                                                         {"r" + std::to_string(i)}));
  Check(DM->Grant_or_deny_syspermission_for_principals(*SA_CTX, q, quarn::PERM_INSERT, quarn::PERM_NONE,
                                                       {"public"}));
}

void BM_Effective_permissions_through_64_roles(benchmark::State& state) {
  for (auto _ : state) {
    dict::Read_scope lock(*DM);
    auto r = DM->effective_permissions(USER_PALID, TABLE);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Effective_permissions_through_64_roles);

void BM_Cycle_check_miss_over_64_roles(benchmark::State& state) {
  // ADD MEMBER of u1 to ... asks whether r0 reaches a principal it does not.
  const dict::Sysprincipal& r0 = *DM->dm_SYSPRINCIPALS.name_map.at({101, "r0"});
  const dict::Sysprincipal& u1 = *DM->dm_SYSPRINCIPALS.name_map.at({101, "u1"});
  for (auto _ : state) benchmark::DoNotOptimize(r0.Membership_subtree_contains(u1));
}
BENCHMARK(BM_Cycle_check_miss_over_64_roles);

void BM_Grant_then_revoke_10_principals(benchmark::State& state) {
  const quarn::Object_qname_t q{"sales", "dbo", "orders", "orders"};
  std::vector<std::string> who;
  for (int i = 10; i < 20; i++) who.push_back("u" + std::to_string(i));
  for (auto _ : state) {
    Check(DM->Grant_or_deny_syspermission_for_principals(*SA_CTX, q, quarn::PERM_UPDATE, quarn::PERM_NONE, who));
    Check(DM->Revoke_syspermission_for_principals(*SA_CTX, q, quarn::PERM_UPDATE, who, false));
  }
}
BENCHMARK(BM_Grant_then_revoke_10_principals)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  quarn_bench::Instance instance("/tmp/roles_bench_");
  DM = instance.Dm();
  SA_CTX = &instance.Sa();
  return quarn_bench::Run(argc, argv, Fill_instance);
}
