// Start-up of the catalogue, table and shutdown executors, and the wiring
// of the catalogue's table DDL to the storage engine's write cache.
#include "cache/wcache.h"
#include "dict/wcache_ops.h"
#include "quarn/globals.h"
#include "quarn/panic.h"
#include "stmt/catalogue.h"
#include "vm/executors.h"

namespace stmt {

void Init_stmt_catalogue() {
  auto& x = vm::G_STATEMENT_EXECUTORS;
  x.ALTER_SERVER_PARAMETER.Set(&ALTER_SERVER_PARAMETER);
  x.CREATE_LOGIN.Set(&CREATE_LOGIN);
  x.ALTER_LOGIN.Set(&ALTER_LOGIN);
  x.DROP_LOGIN.Set(&DROP_LOGIN);
  x.CREATE_USER.Set(&CREATE_USER);
  x.ALTER_USER.Set(&ALTER_USER);
  x.DROP_USER.Set(&DROP_USER);
  x.CREATE_ROLE.Set(&CREATE_ROLE);
  x.ALTER_ROLE.Set(&ALTER_ROLE);
  x.DROP_ROLE.Set(&DROP_ROLE);
  x.GRANT.Set(&GRANT);
  x.DENY.Set(&DENY);
  x.REVOKE.Set(&REVOKE);
  x.CREATE_DATABASE.Set(&CREATE_DATABASE);
  x.ALTER_DATABASE.Set(&ALTER_DATABASE);
  x.DROP_DATABASE.Set(&DROP_DATABASE);
  x.CREATE_TABLE.Set(&CREATE_TABLE_statement);
  x.ALTER_TABLE.Set(&ALTER_TABLE);
  x.DROP_TABLE.Set(&DROP_TABLE);
  x.CREATE_INDEX.Set(&CREATE_INDEX);
  x.ALTER_INDEX.Set(&ALTER_INDEX);
  x.DROP_INDEX.Set(&DROP_INDEX);
  x.ALTER_AUTHORIZATION.Set(&ALTER_AUTHORIZATION);
  x.SHUTDOWN.Set(&SHUTDOWN);
  quarn::Fill_index_with_records.Set(&Fill_index_with_records);
}

namespace {

cache::Wcache& real(quarn::IWcache& w) {
  auto* wc = dynamic_cast<cache::Wcache*>(&w);
  if (wc == nullptr) quarn::Panic("impossible");
  return *wc;
}

}  // namespace

void Install_catalogue_wcache_ops() {
  auto& ops = dict::WCACHE_OPS;
  ops.Create_info_page_and_first_zone_allocator = [](quarn::IWcache& w, const quarn::Tabledef& td) {
    return real(w).Create_info_page_and_first_zone_allocator(td);
  };
  ops.Transform_all_DRAFT_elements_to_TRANSITORY = [](quarn::IWcache& w) {
    real(w).Transform_all_DRAFT_elements_to_TRANSITORY();
  };
  ops.COMMIT = [](quarn::IWcache& w) { real(w).COMMIT(); };
  ops.wpc_filebag = [](quarn::IWcache& w) -> cache::Filebag* { return &real(w).Get_filebag(); };
  // The start-up clean-up only closes and removes files: a cache without a
  // journal of its own is enough.
  ops.New_wcache = []() -> std::shared_ptr<quarn::IWcache> { return std::make_shared<cache::Wcache>(nullptr); };
}

}  // namespace stmt
