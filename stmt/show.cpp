// The SHOW executors: the collation and language tables, the lock table,
// the worker slots, the session's own settings, and the catalogue's
// listings.  Every answer is a run of MESSAGE records; nothing is flushed
// before the last one (except the single message of COLLATIONS and
// LANGUAGES).  A TEMPLATE listing's texts are sent one by one as they are
// made, none held back (the writer passes them on as its buffer fills).
// The texts come from their owners and are sent as they are: only
// "\nelement count: %d" and the not-found line are formats.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "cache/worker.h"
#include "data/slots.h"
#include "dict/show.h"
#include "lang/lang.h"
#include "lk/lock_manager.h"
#include "quarn/collation.h"
#include "quarn/globals.h"
#include "quarn/util.h"
#include "stmt/show.h"
#include "vm/executors.h"

namespace stmt {

using quarn::Context;
using quarn::Err;
using quarn::Show_params;

namespace {

Err send(Context& ctx, std::string_view text) { return ctx.Send_MESSAGE_no_flush("%s", text); }

bool normal_or_id(const Show_params& sp) { return (sp.Sh_output_type & 3) != 0; }

// A sequence of sends that stops at the first failure.
struct Sender {
  Context& ctx;
  Err err;
  void operator()(std::string_view text) {
    if (!err) err = send(ctx, text);
  }
  Err Finish() {
    (*this)("");
    if (err) return err;
    return ctx.Writer_flush();
  }
};

enum class Form { TABLE, DATABASE, LOGIN, PARAMETER, PRINCIPAL };

// Header, items, the membership script, the not-found line, the count,
// the closing empty message.
template <class Item>
Err send_listing(Context& ctx, const Show_params& sp, Form form, const std::string& header,
                 const std::vector<Item>& items, const std::string& membership = "") {
  Sender s{ctx, nullptr};
  if (!header.empty()) s(header);
  int64_t sent = 0;
  const bool apart = sp.Sh_output_type == quarn::SH_OUTPUT_SQL && (form == Form::TABLE || form == Form::DATABASE);
  for (size_t k = 0; k < items.size(); k++) {
    const std::string& text = items[k].Output_text;
    if (form != Form::PARAMETER && quarn::Rtrim(text).empty()) continue;
    s(text);
    sent++;
    if (apart && k + 1 < items.size()) s("");
  }
  if (form == Form::PRINCIPAL && !membership.empty()) {
    s("");
    s(membership);
  }
  if (form == Form::TABLE && sp.Sh_output_type == quarn::SH_OUTPUT_SQL && !sp.Sh_object_name.empty() && sent == 0) {
    if (!s.err) s.err = ctx.Send_MESSAGE_no_flush("\nSHOW: object [%s] not found.", sp.Sh_object_name);
  }
  if (form != Form::PARAMETER && normal_or_id(sp)) {
    if (!s.err) s.err = ctx.Send_MESSAGE_no_flush("\nelement count: %d", sent);
  }
  return s.Finish();
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return std::strerror(errno);
  return buf;
}

std::string base_directory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return ec.message();
  return p.string();
}

std::string varchar_text(const quarn::IDataslot* slot) {
  const auto* v = dynamic_cast<const data::VARCHAR*>(slot);
  return v != nullptr ? v->Stringval() : std::string();
}

}  // namespace

Err SHOW_COLLATIONS(Context& ctx) { return ctx.Send_MESSAGE("%s", quarn::G_LIST_OF_QUARN_COLLATIONS_FOR_DISPLAY); }

Err SHOW_LANGUAGES(Context& ctx) { return ctx.Send_MESSAGE("%s", lang::G_LIST_OF_QUARN_LANGUAGES_FOR_DISPLAY); }

Err SHOW_LOCKS(Context& ctx) {
  if (Err e = dict::MASTER.Check_SA(ctx)) return e;
  const std::vector<std::string> lines = lk::G_LOCK_MANAGER.Get_locks_list(ctx.Ctx_worker_id);
  Sender s{ctx, nullptr};
  s("LIST OF LOCKS\n-------------");
  for (const auto& l : lines) s(l);
  return s.Finish();
}

Err SHOW_WORKERS(Context& ctx) {
  if (Err e = dict::MASTER.Check_SA(ctx)) return e;
  const std::vector<std::string> lines = cache::G_WORKER_QUEUE.List_workers();
  Sender s{ctx, nullptr};
  s("LIST OF WORKERS\n---------------");
  for (const auto& l : lines) s(l);
  return s.Finish();
}

Err SHOW_INFO(Context& ctx, const quarn::Show_info_params& p) {
  auto line = [](std::string_view label, std::string_view value) { return std::string(label) + std::string(value); };
  const std::string dbname = varchar_text(p.Shinf_current_database);
  std::string dbline = dbname;
  {
    auto [info, err] = dict::MASTER.Get_sysdatabase_info(dbname);
    if (err)
      dbline += "   [" + err->Error_short() + "]";
    else if (!info.empty())
      dbline += "   " + info;
  }
  std::string lang_line;
  if (const auto* l = dynamic_cast<const data::SYSLANGUAGE*>(p.Shinf_current_language)) {
    auto v = l->Values();
    lang_line = quarn::Sprintf("%s, first day of week:%d, %s", v.locale_name, v.firstdayofweek, v.dmy);
  } else {
    lang_line = "null, first day of week:0, ";
  }
  Sender s{ctx, nullptr};
  s(quarn::Sprintf("INFO for worker id %d\n%s", static_cast<int64_t>(ctx.Ctx_worker_id), std::string(50, '-')));
  s(line("server address:            ", quarn::G_LISTENER_ADDRESS));
  s(line("server name:               ", p.Shinf_servername));
  s(line("host:                      ", host_name()));
  s(line("base directory:            ", base_directory()));
  s(line("version:                   ", "0.7.1"));
  s(line("server default collation:  ", p.Shinf_server_default_collation));
  s(line("login:                     ", varchar_text(p.Shinf_login)));
  s(line("current user:              ", varchar_text(p.Shinf_current_user)));
  s(line("current database:          ", dbline));
  s(line("current language:          ", lang_line));
  return s.Finish();
}

// A catalogue listing: TEMPLATE output is sent item by item while the
// listing makes it (a blank text skipped as in send_listing, except for
// PARAMETER), then the closing empty message; the other outputs come back
// whole and go through send_listing.  A template that fails on an object
// after others were sent leaves their texts sent; the error follows them.
template <class Retrieve>
Err run_listing(Context& ctx, const Show_params& sp, Form form, Retrieve retrieve) {
  if (sp.Sh_output_type != quarn::SH_OUTPUT_TEMPLATE) {
    auto r = retrieve(dict::Show_sink());
    if (r.Error) return r.Error;
    if constexpr (requires { r.Membership_script; })
      return send_listing(ctx, sp, form, r.Header, r.Items, r.Membership_script);
    else
      return send_listing(ctx, sp, form, r.Header, r.Items);
  }
  Sender s{ctx, nullptr};
  auto r = retrieve([&](const std::string& text) -> Err {
    if (form != Form::PARAMETER && quarn::Rtrim(text).empty()) return nullptr;
    s(text);
    return s.err;
  });
  if (r.Error) return r.Error;
  return s.Finish();
}

Err SHOW_TABLE(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::TABLE, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_GTabledefs(ctx, sp, sink);
  });
}

Err SHOW_DATABASE(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::DATABASE, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_databases(ctx, sp, sink);
  });
}

Err SHOW_LOGIN(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::LOGIN, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_logins(ctx, sp, sink);
  });
}

Err SHOW_PARAMETER(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::PARAMETER, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_sysparameters(ctx, sp, sink);
  });
}

Err SHOW_USER(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::PRINCIPAL, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_principals(ctx, sp, dict::PAL_TYPE_USER, sink);
  });
}

Err SHOW_ROLE(Context& ctx, const Show_params& sp) {
  return run_listing(ctx, sp, Form::PRINCIPAL, [&](const dict::Show_sink& sink) {
    return dict::MASTER.Retrieve_sorted_list_of_principals(ctx, sp, dict::PAL_TYPE_ROLE, sink);
  });
}

void Init_show_executors() {
  vm::Statement_executors& x = vm::G_STATEMENT_EXECUTORS;
  x.SHOW_COLLATIONS.Set(&SHOW_COLLATIONS);
  x.SHOW_LANGUAGES.Set(&SHOW_LANGUAGES);
  x.SHOW_LOCKS.Set(&SHOW_LOCKS);
  x.SHOW_WORKERS.Set(&SHOW_WORKERS);
  x.SHOW_INFO.Set(&SHOW_INFO);
  x.SHOW_TABLE.Set(&SHOW_TABLE);
  x.SHOW_DATABASE.Set(&SHOW_DATABASE);
  x.SHOW_LOGIN.Set(&SHOW_LOGIN);
  x.SHOW_PARAMETER.Set(&SHOW_PARAMETER);
  x.SHOW_USER.Set(&SHOW_USER);
  x.SHOW_ROLE.Set(&SHOW_ROLE);
}

}  // namespace stmt
