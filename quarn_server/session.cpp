#include "quarn_server/session.h"

#include <chrono>
#include <optional>
#include <thread>

#include "ast/parser_base.h"
#include "cache/gcache.h"
#include "dict/dict.h"
#include "msgp/reader.h"
#include "platform/process.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn_server/batch_reader.h"

namespace quarn_server {

namespace {

// Runs its action when the scope ends, however it ends.
template <class F>
struct At_exit {
  F f;
  ~At_exit() { f(); }
};
template <class F>
At_exit(F) -> At_exit<F>;

void communication_failure() { quarn::Log("server: FATAL_COMMUNICATION_FAILURE, connection closed."); }

Batch_outcome refuse_batch(Session_state&, std::string) {
  Batch_outcome o;
  o.err = quarn::New_Error(quarn::ERROR_GENERAL, quarn::ERROR_INVALID_SYNTAX_FEATURE_NOT_IMPLEMENTED_YET,
                           quarn::ERROR_BATCH_ABORT);
  return o;
}

// The error path's report: state, error record, end-of-batch record.
// False when the session must end (a write failed, or state 127).
bool report_error(msgp::Writer& w, const quarn::Err& err, bool compile_stage, int64_t rc) {
  assert_(err != nullptr);
  if (compile_stage || err->Severity_id == quarn::ERROR_SESSION_ABORT) err->State = 127;
  if (write_quarn_err(w, *err) || write_batch_RC_and_flush(w, rc != 0 ? rc : -1)) {
    communication_failure();
    return false;
  }
  if (err->Severity_id == quarn::ERROR_SERVER_ABORT) {
    quarn::Log("SERVER ABORT");
    quarn::Log_flush();
    platform::Exit_now(1);
  }
  return err->State != 127;
}

}  // namespace

void Close_connection_and_release_worker(std::unique_ptr<Server_conn> conn, cache::Worker* worker) {
  conn->Close();
  conn.reset();
  cache::G_WORKER_QUEUE.Push(worker);
}

std::function<Batch_outcome(Session_state&, std::string text)> Run_batch = refuse_batch;

void Handle_session(std::unique_ptr<Server_conn> conn, cache::Worker* worker) {
  // Set-up: the slot goes back last, after the connection is closed.
  At_exit give_back{[worker] {
    if (quarn::G_DEBUG_FLAG) {
      quarn::Log("DEBUG: CONNECTION CLOSED");
      auto [pinned, lru, free] = cache::GPAGE_CACHE.Lists_count();
      quarn::Log("info global cache: pinned %d, lru %d, free %d", pinned, lru, free);
    }
    cache::G_WORKER_QUEUE.Push(worker);
  }};
  At_exit close_conn{[&conn] { conn->Close(); }};
  msgp::Writer writer(*conn);
  auto reader = std::make_unique<msgp::Reader>(*conn);
  conn->Set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(quarn::Param_read_timeout));

  // The login.
  auto [code, rerr] = read_request_type(*reader);
  if (rerr) {
    quarn::Log("server: read_request_type() failed: %s", platform::Perr_text(rerr));
    return communication_failure();
  }
  if (code != quarn::REQTYP_AUTH) {
    quarn::Log("server: REQTYP_AUTH expected, got %s", quarn::String(code));
    return communication_failure();
  }
  auto [auth, aerr] = read_auth_message(*reader);
  if (aerr) {
    quarn::Log("server: read_auth_message() failed: %s", platform::Perr_text(aerr));
    return communication_failure();
  }
  auto [login, lerr] = dict::MASTER.Authenticate_login(auth->login_name, auth->password);
  if (lerr) {
    (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    return communication_failure();
  }
  if (platform::Perr e = write_login_response_type_and_info_and_flush(writer, quarn::RESTYP_LOGIN_SUCCESS)) {
    quarn::Log("server: write_login_response_type_and_info_and_flush() failed: %s", platform::Perr_text(e));
    return communication_failure();
  }

  // The session.
  Session_state s;
  s.auth = *auth;
  s.login_name = login.name;
  s.login_id = login.login_id;
  s.default_language = login.default_language;
  s.current_database = auth->database.empty() ? login.default_database : auth->database;
  s.current_options = ast::Get_default_options();
  s.worker = worker;
  worker->Set_login(conn->Remote_address(), std::chrono::system_clock::now(), login.login_id, login.name);

  quarn::Context ctx;
  ctx.Ctx_login_id = login.login_id;
  ctx.Ctx_login_name_for_info = login.name;
  ctx.Ctx_worker_id = worker->Wk_id;
  ctx.Ctx_conn = conn.get();
  ctx.Ctx_mw = &writer;
  ctx.Ctx_trancount = 0;
  s.ctx = &ctx;

  Handover queue;
  std::thread reader_task([&] { batch_reader(ctx, queue, *reader); });
  // Runs before close_conn and give_back: the reader blocked in a read
  // fails once the connection is closed, so it is joined after that.
  At_exit end_reader{[&] {
    queue.Close();
    conn->Close();
    reader_task.join();
  }};
  cache::Journal_ref journal = cache::WORKERS_JOURNALS.Get_journal(worker->Wk_id);
  s.journal = journal.get();
  At_exit give_journal{[&journal] { cache::WORKERS_JOURNALS.Release_journal(std::move(journal)); }};

  for (;;) {
    if (quarn::Server_shutdown_flag_is_set()) return;
    if (ctx.Ctx_trancount == 0) {
      assert_(ctx.Ctx_wcache == nullptr);
      ctx.Clear_for_new_batch();
    }
    std::optional<Ch_message> m = queue.Take();
    assert_(m.has_value());
    switch (m->M_type) {
      case CH_MSG_BATCH: {
        Batch_outcome o = Run_batch(s, std::move(m->M_batch_text));
        if (o.err) {
          ctx.Ctx_wcache.reset();
          cache::Reset_journal_for_resuse_in_same_session(*journal);
          ctx.Clear_for_new_batch();
          if (!report_error(writer, o.err, o.compile_stage, o.rc)) return;
          continue;
        }
        if (write_batch_RC_and_flush(writer, o.rc)) return communication_failure();
        continue;
      }
      case CH_MSG_ERROR:
        m->M_quarn_err->Severity_id = quarn::ERROR_SESSION_ABORT;
        (void)report_error(writer, m->M_quarn_err, true, 0);
        return;
      case CH_MSG_FAILURE:
        return communication_failure();
      case CH_MSG_EOF:
        return;
    }
    quarn::Panic("impossible");
  }
}

Connection_handler Handle_connection = Handle_session;

}  // namespace quarn_server
