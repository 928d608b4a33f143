// The SHOW executors, as the machine calls them through
// vm::G_STATEMENT_EXECUTORS (Init_show_executors sets them).
#pragma once

#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn/records.h"

namespace stmt {

// Every login: the tables of collations and languages, one message each.
quarn::Err SHOW_COLLATIONS(quarn::Context& ctx);
quarn::Err SHOW_LANGUAGES(quarn::Context& ctx);
// sa only (1447): the lock table and the worker slots.
quarn::Err SHOW_LOCKS(quarn::Context& ctx);
quarn::Err SHOW_WORKERS(quarn::Context& ctx);
// Every login: the session's and the server's settings.
quarn::Err SHOW_INFO(quarn::Context& ctx, const quarn::Show_info_params& p);
// The catalogue listings; the catalogue checks the rights (1449).
quarn::Err SHOW_TABLE(quarn::Context& ctx, const quarn::Show_params& sp);
quarn::Err SHOW_DATABASE(quarn::Context& ctx, const quarn::Show_params& sp);
quarn::Err SHOW_LOGIN(quarn::Context& ctx, const quarn::Show_params& sp);
quarn::Err SHOW_PARAMETER(quarn::Context& ctx, const quarn::Show_params& sp);
quarn::Err SHOW_USER(quarn::Context& ctx, const quarn::Show_params& sp);
quarn::Err SHOW_ROLE(quarn::Context& ctx, const quarn::Show_params& sp);

void Init_show_executors();

}  // namespace stmt
