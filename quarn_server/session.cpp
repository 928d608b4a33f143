#include "quarn_server/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "ast/constants_token_category.h"
#include "ast/parser_base.h"
#include "ast/statements.h"
#include "cache/filebag.h"
#include "deco/decorator_base.h"
#include "lex/static_tables.h"
#include "lk/lock_manager.h"
#include "cache/gcache.h"
#include "dict/dict.h"
#include "msgp/reader.h"
#include "platform/process.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn_server/batch_reader.h"
#include "quarn_server/batch_road.h"
#include "quarn_server/login_gate.h"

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

// The error path's report: state, error record, end-of-batch record.
// False when the session must end (a write failed, or state 127).  A login
// other than sa gets the record without its backtrace; with -debug the log
// keeps it.
bool report_error(msgp::Writer& w, const quarn::Context& ctx, const quarn::Err& err, bool compile_stage,
                  int64_t rc) {
  assert_(err != nullptr);
  if (compile_stage || err->Severity_id == quarn::ERROR_SESSION_ABORT) err->State = 127;
  if (quarn::G_DEBUG_FLAG && ctx.Ctx_login_id != dict::SA_LOGIN_ID)
    quarn::Log("server: error sent to %q without its backtrace: %q\n%s", ctx.Ctx_login_name_for_info,
               err->Error_full(), err->backtrace.Text());
  if (write_quarn_err(w, *err, ctx.Ctx_login_id) || write_batch_RC_and_flush(w, rc != 0 ? rc : -1)) {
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

void Close_connection(std::unique_ptr<Server_conn> conn) {
  conn->Close();
  conn.reset();
}

namespace {

// Closes the write cache's files and its flash journal and drops it; what
// it holds is not committed.
void drop_wcache(Session_state& s) {
  if (!s.wcache) return;
  s.wcache->Get_filebag().Close_all();
  s.wcache->Close_flashjournal();
  s.wcache.reset();
  s.ctx->Ctx_wcache.reset();
}

// Gives every lock of the registration back and drops it (kept empty for
// the session's next batch).
void release_locks(Session_state& s) {
  if (!s.registration) return;
  lk::G_LOCK_MANAGER.Release(*s.registration);
  s.registration->Reset();
  s.spare_registration = std::move(s.registration);
}

// A batch that is one query or one INSERT, UPDATE or DELETE: that statement,
// then only the parser's own refresh of the current timestamp (which sends
// nothing and cannot wait).
bool one_statement_batch(ast::Tokener first) {
  if (first == nullptr) return false;
  switch (first->Tok_category) {
    case ast::TOK_STMT_SELECT_OR_UNION:
    case ast::TOK_STMT_INSERT_INTO:
    case ast::TOK_STMT_UPDATE:
    case ast::TOK_STMT_DELETE:
      break;
    default:
      return false;
  }
  for (ast::Tokener t = first->Next(); t != nullptr; t = t->Next()) {
    if (t->Tok_category != ast::TOK_STMT_ASSIGNMENT) return false;
    const auto* a = static_cast<const ast::Token_stmt_ASSIGNMENT*>(t);
    if (a->Set_lvalue == nullptr || a->Set_lvalue->Prim_type != ast::TOK_PRIM_VARIABLE ||
        a->Set_lvalue->Prim_name != lex::LEXEME_SYSVAR_CURRENT_TIMESTAMP.Lex_word)
      return false;
  }
  return true;
}

Batch_outcome failed(quarn::Err err, bool compile_stage, int64_t rc = 0) {
  Batch_outcome o;
  o.err = std::move(err);
  o.compile_stage = compile_stage;
  o.rc = rc;
  return o;
}

}  // namespace

void Abandon_batch(Session_state& s) {
  drop_wcache(s);
  cache::Reset_journal_for_resuse_in_same_session(*s.journal);
  s.ctx->Clear_for_new_batch();
  release_locks(s);
}

Batch_outcome Run_batch(Session_state& s, std::string text) {
  quarn::Context& ctx = *s.ctx;
  const bool in_tran = ctx.Ctx_trancount != 0;
  if (!in_tran) {
    assert_(!s.registration);
    s.registration = s.spare_registration ? std::move(s.spare_registration)
                                          : std::make_unique<lk::Registration>(s.worker->Wk_id);
  }
  assert_(s.registration != nullptr);

  auto [deco, derr] = deco::New_decorator(s.login_name, s.login_id, s.default_language, s.current_database,
                                          s.current_options, s.registration.get());
  if (derr) {
    Abandon_batch(s);
    return failed(derr, true);
  }
  // The error path takes the batch's database and options (a USE or a SET
  // that ran stays in effect), then abandons the batch.
  auto fail = [&](quarn::Err err, bool compile_stage, int64_t rc = 0) {
    s.current_options = deco->Options;
    s.current_database = deco->VARIABLES.Get_current_db_name();
    Abandon_batch(s);
    return failed(std::move(err), compile_stage, rc);
  };

  // Compiling, and the locks: any error ends the session.
  if (s.auth.opt_no_cf) {
    if (s.login_id != dict::SA_LOGIN_ID)
      return fail(quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_NO_CF_ONLY_FOR_SA, quarn::ERROR_BATCH_ABORT),
                  true);
    deco->Debug_disable_constant_folding_flag = true;
  }
  if (quarn::Err e = deco->Attach_batch(std::move(text))) return fail(e, true);
  deco->VARIABLES.Update_current_timestamp();
  if (quarn::Err e = deco->Parse_all_AST()) return fail(e, true);
  if (quarn::Err e = lk::G_LOCK_MANAGER.Acquire(*s.registration)) return fail(e, true);
  if (quarn::G_DEBUG_FLAG) s.registration->Debug_print();
  if (quarn::Err e = Wacf_all_AST(*deco, deco->Batch_ast_anchor)) return fail(e, true);
  Instr_walk_all_AST(deco->LABELS, deco->Batch_ast_anchor, deco->Basicblock_first);

  // The write cache is made only for a batch that compiled.
  if (!in_tran) {
    assert_(!s.wcache && !ctx.Ctx_wcache);
    s.wcache = std::make_shared<cache::Wcache>(s.journal);
    ctx.Ctx_wcache = s.wcache;
  }
  assert_(s.wcache != nullptr);

  // The checks, then (only for a batch allowed to run) the syntax tree.
  if (quarn::Err e = dict::MASTER.Check_all_databases_status_mode_access(ctx, *s.registration)) return fail(e, false);
  if (quarn::Err e = dict::MASTER.Check_objects_permissions(ctx, *s.registration)) return fail(e, false);
  if (s.auth.opt_showtree && Debug_print_AST) {
    if (quarn::Err e = Debug_print_AST(ctx, deco->Batch_ast_anchor)) return fail(e, false);
  }

  Batch_outcome o;
  const bool run = !s.auth.opt_no_exec && (deco->Options & (ast::OPTION_PARSEONLY | ast::OPTION_NOEXEC)) == 0;
  if (run) {
    if (quarn::Err e = s.wcache->Create_flashtables(deco->Temptable_bag.get())) return fail(e, false);
    // A batch of one query or one INSERT, UPDATE or DELETE: nothing runs
    // between its end of rows (or its row count) and the end-of-batch
    // record, which one flush sends together.
    ctx.Ctx_result_flushed_by_batch_end = one_statement_batch(deco->Batch_ast_anchor);
    auto [rc, err] = Execute_basicblocks_all(&ctx, deco->Basicblock_first);
    ctx.Ctx_result_flushed_by_batch_end = false;
    // The tables the batch made are whole now, or go with it; its locks
    // still keep every other batch away from them.
    dict::MASTER.End_batch_tables(ctx, err == nullptr);
    // What the batch read was published by now (its locks are still held).
    o.reply_commits = cache::WORKERS_JOURNALS.Order().Published();
    if (err) return fail(err, false, rc);
    o.rc = rc;
  }

  // The end of a batch without error.
  s.current_database = deco->VARIABLES.Get_current_db_name();
  s.current_options = deco->Options;
  if (ctx.Ctx_trancount != 0) {
    s.wcache->Remove_all_temporary_tables_elements(deco->Temptable_bag.get());
    s.wcache->Close_flashjournal();
  } else {
    drop_wcache(s);
    ctx.Clear_for_new_batch();
    release_locks(s);
    // A commit that ended the batch flushes its journal now, its locks
    // given back: the next commits on its tables run meanwhile, and flush
    // together with it.  Its answer waits for this, and so does the copy
    // into the table files of a run this session wrote: the answer's write
    // may wait on the client, and nothing else waits for it.
    cache::Finish_commit_flush(*s.journal);
  }
  return o;
}

namespace {

// The connections that ended before their login request was read (a
// stalled or half-sent request, another request code, a malformed map),
// and the logins refused because their session could not be set up: runs
// of log lines.
Log_run g_unread_requests([](uint64_t n) {
  return quarn::Sprintf("server: %d login requests that could not be read, in a run now over", n);
});
Log_run g_unset_sessions([](uint64_t n) {
  return quarn::Sprintf("server: %d logins refused, their session could not be set up, in a run now over", n);
});

// The login exchange: the request within the login deadline, the throttle
// of failed logins, the check.  The login on success; nothing when the
// session ends here (its answer, if any, already sent).  Once the request
// is read, `waiting` is told: the connection is no longer one to close for
// room; one that was refused for room meanwhile ends here without a word
// (the refusal answered it and logged it).
std::optional<std::pair<Msg_auth, dict::Login_info>> log_in(Server_conn& conn, msgp::Reader& reader,
                                                            msgp::Writer& writer, Prelogin_ticket& waiting) {
  conn.Set_read_deadline(std::chrono::steady_clock::now() + Login_deadline());
  // Until the request is read, room for other connections may refuse it
  // when it stalls: its reads are watched (Server_conn::Reading).
  conn.Set_watched(true);
  struct Unwatch {
    Server_conn& c;
    ~Unwatch() { c.Set_watched(false); }
  } unwatch{conn};
  // `what` is the failure's line without its prefix.
  auto unread = [&](const std::string& what) -> std::optional<std::pair<Msg_auth, dict::Login_info>> {
    if (waiting.Closed_for_room()) return std::nullopt;
    const uint64_t n = g_unread_requests.Count();
    if (n == 1)
      quarn::Log("server: %s", what);
    else if (Log_run::Logged(n))
      quarn::Log("server: %d login requests that could not be read so far in this run, the last from %s: %s", n,
                 conn.Remote_address(), what);
    else
      return std::nullopt;
    communication_failure();
    return std::nullopt;
  };
  auto [code, rerr] = read_request_type(reader);
  if (rerr) return unread(quarn::Sprintf("read_request_type() failed: %s", platform::Perr_text(rerr)));
  if (code != quarn::REQTYP_AUTH) return unread(quarn::Sprintf("REQTYP_AUTH expected, got %s", quarn::String(code)));
  bool oversized = false;
  auto [auth, aerr] = read_auth_message(reader, &oversized);
  if (aerr) {
    // A login over the bounds is refused as a failed one is.
    if (oversized && waiting.Request_read())
      (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    return unread(quarn::Sprintf("read_auth_message() failed: %s", platform::Perr_text(aerr)));
  }
  if (!waiting.Request_read()) return std::nullopt;
  // A peer or a name with refusals behind it waits before its password is
  // even looked at (the wait is the throttle's whole point).
  Login_throttle::Attempt attempt =
      G_LOGIN_THROTTLE.Admit(conn.Remote_address(), auth->login_name, std::chrono::steady_clock::now());
  std::this_thread::sleep_until(attempt.check_at);
  std::pair<dict::Login_info, quarn::Err> checked;
  if (!attempt.refused) checked = dict::MASTER.Authenticate_login(auth->login_name, auth->password);
  const auto& [login, lerr] = checked;
  if (attempt.refused || lerr) {
    // The name and the peer, never the password; a run of refusals is
    // summarised, and the refusals left out of the log leave out the
    // communication-failure line as well.
    const std::string reason = attempt.refused ? "too many login attempts from this address" : lerr->Error_short();
    const std::string line = G_LOGIN_THROTTLE.Failed(attempt, reason, std::chrono::steady_clock::now());
    if (!line.empty()) quarn::Log("%s", line);
    (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    if (!line.empty()) communication_failure();
    return std::nullopt;
  }
  const std::string line = G_LOGIN_THROTTLE.Succeeded(attempt, std::chrono::steady_clock::now());
  if (!line.empty()) quarn::Log("%s", line);
  return std::make_pair(std::move(*auth), login);
}

}  // namespace

namespace {

// The worker slot of a login that has passed its check: a free one at
// once, or, while none is, a place among the slot waiters, in its turn.
// Null when the session ends here: refused because too many wait already
// or after the read time-out without a slot (answered with response 0),
// its client gone, or the server shutting down (no answer).
cache::Worker* take_worker_slot(Server_conn& conn, const msgp::Reader& reader, msgp::Writer& writer,
                                const std::string& name) {
  if (cache::Worker* w = cache::G_WORKER_QUEUE.Try_pop()) {
    if (const std::string line = G_SLOT_WAITERS.Served_at_once(); !line.empty()) quarn::Log("%s", line);
    return w;
  }
  // The client hears nothing while it waits: it may wait as long as the
  // server waits for a client's request.
  const auto waited = std::chrono::seconds(std::max<int64_t>(quarn::Param_read_timeout, 1));
  const auto deadline = std::chrono::steady_clock::now() + waited;
  // A refusal is response 0; the refusals of a run are summarised, and
  // only the logged ones carry the communication-failure line.
  auto refuse = [&](const std::string& line) -> cache::Worker* {
    if (!line.empty()) quarn::Log("%s", line);
    (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    if (!line.empty()) communication_failure();
    return nullptr;
  };
  Slot_waiters::Entry entry = G_SLOT_WAITERS.Enter(name, conn.Remote_address());
  if (!entry.admitted) return refuse(entry.line);
  if (!entry.line.empty()) quarn::Log("%s", entry.line);
  At_exit leave{[] { G_SLOT_WAITERS.Leave(); }};
  cache::Slot_wait place(cache::G_WORKER_QUEUE);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (cache::Worker* w = place.Pop_until(std::min(deadline, now + SLOT_WAIT_LOOK_EVERY))) return w;
    // Gone: its stream ended, and nothing it sent (a batch sent ahead) is
    // left to answer.
    if (quarn::Server_shutdown_flag_is_set() || (reader.Buffered() == 0 && conn.Peer_hung_up())) return nullptr;
    if (std::chrono::steady_clock::now() >= deadline)
      return refuse(G_SLOT_WAITERS.Timed_out(name, conn.Remote_address(), waited));
  }
}

// After the answer of a batch outside a transaction: the rest of the
// commit that ended it (Finish_commit: a free journal file, or the wait for
// the run that took it), and the journal made ready for the next batch.
void End_batch_commit(Session_state& s) {
  if (s.ctx->Ctx_trancount != 0) return;
  cache::Finish_commit(*s.journal);
  cache::Reset_journal_for_resuse_in_same_session(*s.journal);
}
}  // namespace

void Handle_session(std::unique_ptr<Server_conn> conn) {
  // Set-up: the slot, once taken, goes back last, after the connection is
  // closed.
  cache::Worker* worker = nullptr;
  At_exit give_back{[&worker] {
    if (quarn::G_DEBUG_FLAG) {
      quarn::Log("DEBUG: CONNECTION CLOSED");
      auto [pinned, lru, free] = cache::GPAGE_CACHE.Lists_count();
      quarn::Log("info global cache: pinned %d, lru %d, free %d", pinned, lru, free);
    }
    if (worker != nullptr) cache::G_WORKER_QUEUE.Push(worker);
  }};
  At_exit close_conn{[&conn] { conn->Close(); }};
  msgp::Writer writer(*conn);
  auto reader = std::make_unique<msgp::Reader>(*conn);

  // The login holds no worker slot; the connection counts among those not
  // logged in until it has.
  std::optional<std::pair<Msg_auth, dict::Login_info>> logged_in;
  {
    Prelogin_ticket waiting(conn.get());
    logged_in = log_in(*conn, *reader, writer, waiting);
  }
  if (!logged_in) return;
  const Msg_auth& auth = logged_in->first;
  const dict::Login_info& login = logged_in->second;
  // Waits while every slot is in use; the answer comes once one is free.
  worker = take_worker_slot(*conn, *reader, writer, login.name);
  if (worker == nullptr) return;
  // From here its descriptors count among the session's.
  conn->Leave_before_session();
  // The reader's wake-up descriptor and the worker's journal, before the
  // answer: when they cannot be had, the login is refused and the server
  // goes on.
  auto unset = [&](const std::string& why) {
    const uint64_t n = g_unset_sessions.Count();
    if (n == 1)
      quarn::Log("server: login of \"%s\" refused, %s", login.name, why);
    else if (Log_run::Logged(n))
      quarn::Log("server: %d logins refused so far in this run, their session could not be set up, the last of \"%s\": "
                 "%s",
                 n, login.name, why);
    (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    if (Log_run::Logged(n)) communication_failure();
  };
  Wake_descriptor wake;
  if (!wake.Ok()) return unset(quarn::Sprintf("no descriptor for its session: %s", wake.Error()));
  auto got = cache::WORKERS_JOURNALS.Try_get_journal(worker->Wk_id);
  cache::Journal_ref journal = std::move(got.first);
  const platform::Sys_err& jerr = got.second;
  if (jerr) return unset(quarn::Sprintf("worker %d has no journal: %s", worker->Wk_id, jerr.Text()));
  if (platform::Perr e = write_login_response_type_and_info_and_flush(writer, quarn::RESTYP_LOGIN_SUCCESS)) {
    quarn::Log("server: write_login_response_type_and_info_and_flush() failed: %s", platform::Perr_text(e));
    cache::WORKERS_JOURNALS.Release_journal(std::move(journal));
    return communication_failure();
  }

  // The session.
  Session_state s;
  s.auth = auth;
  s.login_name = login.name;
  s.login_id = login.login_id;
  s.default_language = login.default_language;
  s.current_database = auth.database.empty() ? login.default_database : auth.database;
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

  Batch_reader queue(ctx, *reader, std::move(wake));
  // Runs before close_conn and give_back: the reader task blocked in a
  // read fails once the connection is closed, so it is joined after that.
  At_exit end_reader{[&] {
    queue.Close();
    conn->Close();
    queue.Join();
  }};
  s.journal = journal.get();
  // The final clean-up: an open transaction's changes are abandoned.
  At_exit final_cleanup{[&] {
    if (s.wcache) {
      s.wcache->Get_filebag().Close_all();
      s.wcache->Close_flashjournal();
      s.wcache.reset();
      ctx.Ctx_wcache.reset();
    }
    cache::WORKERS_JOURNALS.Release_journal(std::move(journal));
    if (s.registration) {
      lk::G_LOCK_MANAGER.Release(*s.registration);
      s.registration.reset();
    }
  }};

  for (;;) {
    if (quarn::Server_shutdown_flag_is_set()) return;
    if (ctx.Ctx_trancount == 0) {
      assert_(!s.registration && !s.wcache && ctx.Ctx_wcache == nullptr);
      ctx.Clear_for_new_batch();
    }
    Ch_message m = queue.Next();
    switch (m.M_type) {
      case CH_MSG_BATCH: {
        Batch_outcome o = Run_batch(s, std::move(m.M_batch_text));
        if (o.err) {
          if (!report_error(writer, ctx, o.err, o.compile_stage, o.rc)) return;
          continue;
        }
        conn->Set_reply_commits(o.reply_commits);
        platform::Perr werr = write_batch_RC_and_flush(writer, o.rc);
        conn->Clear_reply_commits();
        End_batch_commit(s);
        if (werr) return communication_failure();
        continue;
      }
      case CH_MSG_ERROR:
        m.M_quarn_err->Severity_id = quarn::ERROR_SESSION_ABORT;
        (void)report_error(writer, ctx, m.M_quarn_err, true, 0);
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
