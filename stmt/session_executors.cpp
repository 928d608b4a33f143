// The executors of the statements that act on the session: the three
// ASSERTs, PRINT, SLEEP, THROW, USE, the transaction statements and ALTER
// SERVER PARAMETER.
//
// Transaction depth (Ctx_trancount, 0 to MAX_NESTED_TRANSACTIONS):
//   0 --BEGIN--> 1 --BEGIN--> 2 ... 40 (a 41st BEGIN is 1507, depth kept)
//   n --COMMIT--> n-1; 1 --COMMIT--> 0 commits the write cache
//   n --ROLLBACK--> 0 rolls the write cache back, whatever n
//   0 --COMMIT or ROLLBACK--> 1505 or 1506, nothing changes
// USE and the three transaction statements first reset the write cache's
// last row count, so @@ROWCOUNT reads 0 right after them.
//
// A failed executor changes nothing after its point of failure: PRINT
// writes nothing when an operand holds an error, USE keeps the outputs
// already stored, BEGIN keeps the depth.
#include <chrono>
#include <string>
#include <thread>

#include "cache/wcache.h"
#include "data/slots.h"
#include "data/text.h"
#include "data/wire.h"
#include "dict/dict.h"
#include "msgp/writer.h"
#include "quarn/codes.h"
#include "quarn/panic.h"
#include "stmt/session_executors.h"
#include "vm/executors.h"

namespace stmt {

using quarn::Context;
using quarn::Err;
using quarn::IDataslot;

std::chrono::nanoseconds Sleep_check_period = std::chrono::seconds(5);

namespace {

Err general_error(quarn::Message_id_t id) {
  return quarn::New_Error(quarn::ERROR_GENERAL, id, quarn::ERROR_BATCH_ABORT);
}

cache::Wcache& session_wcache(Context& ctx) {
  auto* wc = dynamic_cast<cache::Wcache*>(ctx.Ctx_wcache.get());
  if (wc == nullptr) quarn::Panic("assertion failed");
  return *wc;
}

void reset_last_rowcount(Context& ctx) { session_wcache(ctx).Wpc_last_rowcount = 0; }

}  // namespace

Err ASSERT_(const data::BOOLEAN* cond) {
  if (cond->Is_true()) return nullptr;
  return general_error(quarn::ERROR_ASSERT_FAILED);
}

Err ASSERT_NULL_(const IDataslot* value) {
  if (value->Error() == nullptr && value->NULL_flag()) return nullptr;
  return general_error(quarn::ERROR_ASSERT_NULL_FAILED);
}

Err ASSERT_ERROR_(const IDataslot* value, const data::VARCHAR* suffix) {
  if (!suffix->Has_value()) return general_error(quarn::ERROR_ASSERT_ERROR_BAD_SUFFIX);
  const Err& e = value->Error();
  if (e == nullptr) return general_error(quarn::ERROR_ASSERT_ERROR_NONE_FOUND);
  if (e->Severity_id != quarn::ERROR_BATCH_ABORT) return e;
  const std::string name = quarn::String(e->Message_id);
  const std::string& want = suffix->data_val;
  if (want.size() <= name.size() && name.compare(name.size() - want.size(), want.size(), want) == 0) {
    return nullptr;
  }
  return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_ASSERT_ERROR_FAILED, quarn::ERROR_BATCH_ABORT, name,
                          want);
}

Err PRINT(Context& ctx, const quarn::Row& values) {
  for (const IDataslot* s : values) {
    if (s->Error()) return s->Error();
  }
  if (ctx.Ctx_mw == nullptr) return nullptr;  // internal work: nobody to tell
  msgp::Writer& w = *ctx.Ctx_mw;
  w.WriteUint8(quarn::RESTYP_PRINT);
  w.WriteArrayHeader(static_cast<uint32_t>(values.size()));
  for (const IDataslot* s : values) data::Write_datatype_msgp(w, *s);
  w.WriteArrayHeader(static_cast<uint32_t>(values.size()));
  for (const IDataslot* s : values) data::Write_dataslot_msgp(w, *s);
  return ctx.Writer_flush();
}

Err SLEEP(Context& ctx, double seconds) {
  using clock = std::chrono::steady_clock;
  // Whole microseconds; the parser allows only a positive literal of at
  // most 600 seconds, so the product cannot overflow.
  const auto micros = static_cast<int64_t>(seconds * 1'000'000.0);
  const clock::time_point end = clock::now() + std::chrono::microseconds(micros);
  // A session cancelled already does not start to wait.
  if (Err e = ctx.Check_keepalive()) return e;
  for (;;) {
    const clock::time_point now = clock::now();
    if (now >= end) return nullptr;
    const auto left = end - now;
    if (left <= Sleep_check_period) {
      std::this_thread::sleep_for(left);
      return nullptr;
    }
    std::this_thread::sleep_for(Sleep_check_period);
    if (Err e = ctx.Check_keepalive()) return e;
  }
}

Err THROW(const data::INT* number, const data::VARCHAR* message, const data::INT* severity,
          const data::TINYINT* state) {
  for (const Err* e : {&number->data_error, &message->data_error, &severity->data_error, &state->data_error}) {
    if (*e) return *e;
  }
  const int64_t n = number->data_NULL_flag ? 0 : number->data_val;
  const auto s = static_cast<quarn::State_t>(state->data_NULL_flag ? 0 : state->data_val);
  if (n >= 50000 && n <= 2147483647) {
    Err e = general_error(quarn::ERROR_THROW);
    e->Message_id = static_cast<quarn::Message_id_t>(n);
    e->State = s;
    if (!message->data_NULL_flag) {
      // The user's text is shown as it stands: it is an argument of "%s",
      // never a format of its own.
      e->Message_fmt_string = "%s";
      e->Message_args = {quarn::Arg(message->data_val)};
    }
    return e;
  }
  Err e = general_error(quarn::ERROR_THROW_BAD_ERROR_NUMBER);
  e->State = s;
  return e;
}

Err USE(Context& ctx, const std::string& database_name, const quarn::Row& outputs) {
  reset_last_rowcount(ctx);
  if (outputs.size() != 6) quarn::Panic("assertion failed");
  auto [info, err] = dict::MASTER.Use_sysdatabase(ctx.Ctx_login_id, ctx.Ctx_login_name_for_info, database_name);
  if (err) return err;
  auto text = [](IDataslot* s, const std::string& v) -> Err {
    auto* slot = dynamic_cast<data::VARCHAR*>(s);
    if (slot == nullptr) quarn::Panic("assertion failed");
    return data::Assign_VARCHAR_value(slot, v);
  };
  auto integer = [](IDataslot* s, int64_t v) {
    auto* slot = dynamic_cast<data::BIGINT*>(s);
    if (slot == nullptr) quarn::Panic("assertion failed");
    slot->Set_value_state();
    slot->data_val = v;
  };
  if (Err e = text(outputs[0], database_name)) return e;
  integer(outputs[1], info.dbid);
  if (Err e = text(outputs[2], info.schema_name)) return e;
  integer(outputs[3], info.schid);
  if (Err e = text(outputs[4], info.user_name)) return e;
  integer(outputs[5], info.user_palid);
  return nullptr;
}

Err BEGIN_TRANSACTION(Context& ctx) {
  reset_last_rowcount(ctx);
  if (ctx.Ctx_trancount >= MAX_NESTED_TRANSACTIONS) {
    return quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_TRANCOUNT_MAX_LIMIT, quarn::ERROR_BATCH_ABORT,
                            MAX_NESTED_TRANSACTIONS);
  }
  ctx.Ctx_trancount++;
  return nullptr;
}

Err COMMIT_TRANSACTION(Context& ctx) {
  cache::Wcache& wc = session_wcache(ctx);
  wc.Wpc_last_rowcount = 0;
  if (ctx.Ctx_trancount < 1) return general_error(quarn::ERROR_COMMIT_WITHOUT_BEGIN_TRAN);
  if (ctx.Ctx_trancount == 1) {
    wc.COMMIT();
    ctx.Ctx_trancount = 0;
    return nullptr;
  }
  ctx.Ctx_trancount--;
  return nullptr;
}

Err ROLLBACK_TRANSACTION(Context& ctx) {
  cache::Wcache& wc = session_wcache(ctx);
  wc.Wpc_last_rowcount = 0;
  if (ctx.Ctx_trancount < 1) return general_error(quarn::ERROR_ROLLBACK_WITHOUT_BEGIN_TRAN);
  wc.ROLLBACK();
  ctx.Ctx_trancount = 0;
  return nullptr;
}

void Init_session_executors() {
  vm::Statement_executors& x = vm::G_STATEMENT_EXECUTORS;
  x.ASSERT_.Set(&ASSERT_);
  x.ASSERT_NULL_.Set(&ASSERT_NULL_);
  x.ASSERT_ERROR_.Set(&ASSERT_ERROR_);
  x.PRINT.Set(&PRINT);
  x.SLEEP.Set(&SLEEP);
  x.THROW.Set(&THROW);
  x.USE.Set(&USE);
  x.BEGIN_TRANSACTION.Set(&BEGIN_TRANSACTION);
  x.COMMIT_TRANSACTION.Set(&COMMIT_TRANSACTION);
  x.ROLLBACK_TRANSACTION.Set(&ROLLBACK_TRANSACTION);
}

}  // namespace stmt
