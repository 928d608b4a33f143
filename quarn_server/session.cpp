#include "quarn_server/session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
#include "platform/thread.h"
#include "quarn/globals.h"
#include "quarn/log.h"
#include "quarn/messages.h"
#include "quarn/out_of_memory.h"
#include "quarn_server/batch_reader.h"
#include "quarn_server/batch_road.h"
#include "quarn_server/login_gate.h"
#include "stmt/catalogue.h"

namespace quarn_server {

namespace {

// Runs its action when the scope ends, however it ends; when memory runs
// out in it, it is tried again once memory is there (so it leaves nothing
// half done when it throws).
template <class F>
struct At_exit {
  F f;
  ~At_exit() { quarn::Retry_until_memory(f); }
};
template <class F>
At_exit(F) -> At_exit<F>;

// How often a batch is parsed again because the catalogue changed while
// it waited for its locks (Run_batch).
constexpr int MAX_PARSE_ROUNDS = 8;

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


// Closes the write cache's files and its flash journal and drops it; what
// it holds is not committed.
void drop_wcache(Session_state& s) {
  if (!s.wcache) return;
  // Pins a failed statement never gave back (its allocation threw) go
  // back first, so no later commit finds its pages held.
  s.wcache->Release_public_pins();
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

namespace {

Batch_outcome run_batch(Session_state& s, std::string text);

// A batch that an allocation failed in: the tables it made go with it,
// while its locks still keep every other batch from them (its client told
// which, as far as memory allows: their removal waits for memory, the
// messages do not); then the error path's clean-up, and its error.  Memory
// the batch held has gone back with its decorator by now; what little the
// clean-up needs is waited for.  The error is the session's spare when even
// that cannot be had.
Batch_outcome memory_ran_out(Session_state& s) {
  quarn::Err err;
  try {
    err = quarn::Out_of_memory_error("running the batch");
  } catch (const std::bad_alloc&) {
    err = s.out_of_memory;
  }
  try {
    stmt::End_batch_tables(*s.ctx, err);
  } catch (const std::bad_alloc&) {
    // The messages' memory: the tables are removed all the same.
    quarn::Retry_until_memory([&] { (void)dict::MASTER.End_batch_tables(*s.ctx, false); });
  }
  quarn::Retry_until_memory([&] { Abandon_batch(s); });
  return failed(std::move(err), false);
}

}  // namespace

Batch_outcome Run_batch(Session_state& s, std::string text) {
  try {
    return run_batch(s, std::move(text));
  } catch (const std::bad_alloc&) {
    return memory_ran_out(s);
  }
}

namespace {

Batch_outcome run_batch(Session_state& s, std::string text) {
  quarn::Context& ctx = *s.ctx;
  const bool in_tran = ctx.Ctx_trancount != 0;
  if (!in_tran) {
    assert_(!s.registration);
    s.registration = s.spare_registration ? std::move(s.spare_registration)
                                          : std::make_unique<lk::Registration>(s.worker->Wk_id);
  }
  assert_(s.registration != nullptr);

  // The parse looks tables, databases and users up in the catalogue before
  // the batch's locks are granted; what it found may be gone by then (a
  // RESTORE or DROP DATABASE of the database, a DROP TABLE, ran while the
  // batch waited), and its table files with it.  When the catalogue has
  // changed since the batch began, it is parsed again under the locks it
  // holds: it reads what the catalogue holds now, or fails as a batch on
  // objects that do not exist fails.
  uint64_t generation = dict::MASTER.Generation();
  auto make_decorator = [&]() {
    return deco::New_decorator(s.login_name, s.login_id, s.default_language, s.current_database, s.current_options,
                               s.registration.get());
  };
  auto [first, derr] = make_decorator();
  if (derr) {
    Abandon_batch(s);
    return failed(derr, true);
  }
  std::unique_ptr<deco::Decorator> deco = std::move(first);
  // The error path takes the batch's database and options (a USE or a SET
  // that ran stays in effect), then abandons the batch.
  auto fail = [&](quarn::Err err, bool compile_stage, int64_t rc = 0) {
    s.current_options = deco->Options;
    s.current_database = deco->VARIABLES.Get_current_db_name();
    Abandon_batch(s);
    return failed(std::move(err), compile_stage, rc);
  };

  // Compiling, and the locks: any error ends the session.
  const auto batch_text = std::make_shared<const std::string>(std::move(text));
  auto parse = [&]() -> quarn::Err {
    if (s.auth.opt_no_cf) {
      if (s.login_id != dict::SA_LOGIN_ID)
        return quarn::New_Error(quarn::ERROR_PERMISSION, quarn::ERROR_NO_CF_ONLY_FOR_SA, quarn::ERROR_BATCH_ABORT);
      deco->Debug_disable_constant_folding_flag = true;
    }
    if (quarn::Err e = deco->Attach_batch(batch_text)) return e;
    deco->VARIABLES.Update_current_timestamp();
    return deco->Parse_all_AST();
  };
  if (quarn::Err e = parse()) return fail(e, true);
  if (quarn::Err e = lk::G_LOCK_MANAGER.Acquire(*s.registration)) return fail(e, true);
  // A parse under locks already held that asks for more waits for them in
  // turn; the rounds are bounded, the last one's parse is used as it is.
  for (int round = 0; round < MAX_PARSE_ROUNDS && dict::MASTER.Generation() != generation; ++round) {
    generation = dict::MASTER.Generation();
    auto [again, aerr] = make_decorator();
    if (aerr) return fail(aerr, true);
    deco = std::move(again);
    if (quarn::Err e = parse()) return fail(e, true);
    if (!s.registration->Has_requests()) break;  // parsed under every lock it takes
    if (quarn::Err e = lk::G_LOCK_MANAGER.Acquire(*s.registration)) return fail(e, true);
  }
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
    // The tables the batch made are whole now, or go with it (its client
    // told which); its locks still keep every other batch away from them.
    stmt::End_batch_tables(ctx, err);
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

}  // namespace

namespace {

// The connections that ended before their login request was read (a
// stalled or half-sent request, another request code, a malformed map),
// the logins refused because their session could not be set up, those
// refused because their place was needed while the throttle delayed them
// (a flood from a fresh address per attempt would otherwise log each as
// its address's first refusal), and those dropped because their client
// left while the throttle delayed them: runs of log lines.
Log_run g_unread_requests([](uint64_t n) {
  return quarn::Sprintf("server: %d login requests that could not be read, in a run now over", n);
});
Log_run g_unset_sessions([](uint64_t n) {
  return quarn::Sprintf("server: %d logins refused, their session could not be set up, in a run now over", n);
});
Log_run g_room_throttled([](uint64_t n) {
  return quarn::Sprintf("server: %d logins refused, their place needed for another connection while the login "
                        "throttle delayed them, in a run now over",
                        n);
});
Log_run g_gone_throttled([](uint64_t n) {
  return quarn::Sprintf("server: %d logins dropped, their client gone while the login throttle delayed them, in a "
                        "run now over",
                        n);
});

// What the end of every connection logs with -debug, on every way out.
void debug_connection_closed() {
  if (!quarn::G_DEBUG_FLAG) return;
  quarn::Log("DEBUG: CONNECTION CLOSED");
  auto [pinned, lru, free] = cache::GPAGE_CACHE.Lists_count();
  quarn::Log("info global cache: pinned %d, lru %d, free %d", pinned, lru, free);
}

// A refusal is response 0; the refusals of a run are summarised, and only
// the logged ones carry the communication-failure line.
void refuse_login(msgp::Writer& writer, const std::string& line) {
  if (!line.empty()) quarn::Log("%s", line);
  (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
  if (!line.empty()) communication_failure();
}

// A login refused because its session cannot be set up, in its run.
void refuse_unset(msgp::Writer& writer, const std::string& name, const std::string& why) {
  const uint64_t n = g_unset_sessions.Count();
  std::string line;
  if (n == 1)
    line = quarn::Sprintf("server: login of \"%s\" refused, %s", name, why);
  else if (Log_run::Logged(n))
    line = quarn::Sprintf("server: %d logins refused so far in this run, their session could not be set up, the last "
                          "of \"%s\": %s",
                          n, name, why);
  refuse_login(writer, line);
}

// A login refused because memory ran out while it was read, checked or
// its session made (`doing`), in the run of those whose session could not
// be set up: response 0, written without the writer (which allocates) as
// the connection's first and last byte.  `name` is the client's ("" before
// its request is read).
void refuse_for_memory(Server_conn& conn, std::string_view name, const char* doing) noexcept {
  try {
    const std::string who = name.empty() ? quarn::Sprintf("from %s", conn.Remote_address())
                                         : quarn::Sprintf("%q from %s", name, conn.Remote_address());
    const uint64_t n = g_unset_sessions.Count();
    if (n == 1) {
      quarn::Log("server: login %s refused, memory ran out while %s", who, doing);
      communication_failure();
    } else if (Log_run::Logged(n)) {
      quarn::Log("server: %d logins refused so far in this run, their session could not be set up, the last %s: "
                 "memory ran out while %s",
                 n, who, doing);
      communication_failure();
    }
  } catch (const std::bad_alloc&) {
    // Not even the line: the refusal still goes.
  }
  conn.Close_with_answer(quarn::RESTYP_LOGIN_FAILED);
}

// A login's claim to a worker slot, made by the thread that checked it
// (before its session's thread is asked for): a free slot, or a place
// among the slot waiters with its turn.  What it still holds goes back
// when it goes.
struct Slot_claim {
  cache::Worker* worker = nullptr;
  std::unique_ptr<cache::Slot_wait> place;  // a place of G_SLOT_WAITERS
  // The client hears nothing while it waits: it may wait as long as the
  // server waits for a client's request.
  std::chrono::seconds waited{std::max<int64_t>(quarn::Param_read_timeout, 1)};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + waited;

  ~Slot_claim() {
    Leave_waiters();
    if (worker != nullptr) cache::G_WORKER_QUEUE.Push(worker);
  }
  void Leave_waiters() {
    if (!place) return;
    place.reset();
    G_SLOT_WAITERS.Leave();
  }
};

// The worker slot of a login that has passed its check: a free one at
// once, or, while none is, a place among the slot waiters.  Null when it is
// refused because too many wait already (answered with response 0).
std::unique_ptr<Slot_claim> claim_worker_slot(Server_conn& conn, const std::string& name) {
  auto c = std::make_unique<Slot_claim>();
  if ((c->worker = cache::G_WORKER_QUEUE.Try_pop()) != nullptr) {
    if (const std::string line = G_SLOT_WAITERS.Served_at_once(); !line.empty()) quarn::Log("%s", line);
    return c;
  }
  Slot_waiters::Entry entry = G_SLOT_WAITERS.Enter(name, conn.Remote_address());
  if (!entry.admitted) {
    msgp::Writer writer(conn);
    refuse_login(writer, entry.line);
    return nullptr;
  }
  try {
    c->place = std::make_unique<cache::Slot_wait>(cache::G_WORKER_QUEUE);
  } catch (const std::bad_alloc&) {
    G_SLOT_WAITERS.Leave();  // the place taken above
    throw;
  }
  if (!entry.line.empty()) quarn::Log("%s", entry.line);
  return c;
}

// The claim's slot, once its turn has come.  Null when the session ends
// here: refused after the read time-out without a slot (answered with
// response 0), its client gone, or the server shutting down (no answer).
cache::Worker* take_worker_slot(Server_conn& conn, const msgp::Reader& reader, msgp::Writer& writer,
                                const std::string& name, Slot_claim& claim) {
  if (claim.worker != nullptr) return std::exchange(claim.worker, nullptr);
  At_exit leave{[&claim] { claim.Leave_waiters(); }};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (cache::Worker* w = claim.place->Pop_until(std::min(claim.deadline, now + SLOT_WAIT_LOOK_EVERY))) return w;
    // Gone: its stream ended, and nothing it sent (a batch sent ahead) is
    // left to answer.
    if (quarn::Server_shutdown_flag_is_set() || (reader.Buffered() == 0 && conn.Peer_hung_up())) return nullptr;
    if (std::chrono::steady_clock::now() >= claim.deadline) {
      refuse_login(writer, G_SLOT_WAITERS.Timed_out(name, conn.Remote_address(), claim.waited));
      return nullptr;
    }
  }
}

// One login from its request to its check: what a login thread leaves
// with the login waiter while the throttle delays it.  A connection that
// ends here is closed when this goes; refused for memory (response 0) when
// it goes while handed to the login waiter or the login threads, which
// could not keep it for want of memory.
struct Pending_login final : Held_login {
  std::unique_ptr<Server_conn> conn;
  std::unique_ptr<msgp::Reader> reader;
  Msg_auth auth;
  Login_throttle::Attempt attempt;
  bool attempt_open = false;  // admitted by the throttle, not yet settled
  bool answered = false;      // its one answer is sent (or owed to nobody)
  const char* doing = "reading its login request";  // for a refusal for memory
  bool refuse_if_dropped = false;

  ~Pending_login() override;
  Server_conn& Conn() override { return *conn; }
  std::chrono::steady_clock::time_point Check_at() const override { return attempt.check_at; }
  bool Peer_refused_before() const override { return attempt.peer_refused; }
  bool Known_to_name() const override { return attempt.known; }
};

// The login refused because memory ran out (it is neither a failure of
// its check nor of its client): its attempt leaves the throttle as if it
// had not come, and it gets response 0.
void refuse_for_memory(Pending_login& p) noexcept {
  if (p.attempt_open) {
    p.attempt_open = false;
    G_LOGIN_THROTTLE.Abandoned(p.attempt, std::chrono::steady_clock::now());
  }
  if (p.conn && !p.answered) refuse_for_memory(*p.conn, p.auth.login_name, p.doing);
  p.answered = true;
}

Pending_login::~Pending_login() {
  if (!conn) return;  // in its session
  if (refuse_if_dropped) refuse_for_memory(*this);
  conn->Close();
  try {
    debug_connection_closed();
  } catch (const std::bad_alloc&) {
  }
}

// A login dropped, its client gone, while the throttle delays it: a run.
void log_dropped(const Pending_login& p, const char* why) {
  const uint64_t n = g_gone_throttled.Count();
  if (n == 1)
    quarn::Log("server: login %q from %s dropped: %s", p.auth.login_name, p.conn->Remote_address(), why);
  else if (Log_run::Logged(n))
    quarn::Log("server: %d logins dropped so far in this run, their client gone while the login throttle delayed "
               "them, the last %q from %s",
               n, p.auth.login_name, p.conn->Remote_address());
}

// The request, read within the login deadline (counted from the client's
// connect), and the attempt admitted by the throttle of failed logins.
// False when the session ends here (its answer, if any, already sent).
bool read_login(Pending_login& p) {
  Server_conn& c = *p.conn;
  c.Set_read_deadline(c.Connected_at() + Login_deadline());
  // A refusal reads no table: it waits for no commit to be durable (a login
  // thread is not held up by the journals' flushes).
  c.Write_without_commit_order();
  p.reader = std::make_unique<msgp::Reader>(c);
  msgp::Reader& reader = *p.reader;
  // `what` is the failure's line without its prefix.
  auto unread = [&](const std::string& what) {
    const uint64_t n = g_unread_requests.Count();
    if (n == 1)
      quarn::Log("server: %s", what);
    else if (Log_run::Logged(n))
      quarn::Log("server: %d login requests that could not be read so far in this run, the last from %s: %s", n,
                 c.Remote_address(), what);
    else
      return false;
    communication_failure();
    return false;
  };
  auto [code, rerr] = read_request_type(reader);
  if (rerr) return unread(quarn::Sprintf("read_request_type() failed: %s", platform::Perr_text(rerr)));
  if (code != quarn::REQTYP_AUTH) return unread(quarn::Sprintf("REQTYP_AUTH expected, got %s", quarn::String(code)));
  bool oversized = false;
  auto [auth, aerr] = read_auth_message(reader, &oversized);
  if (aerr) {
    // A login over the bounds is refused as a failed one is.
    if (oversized) {
      p.answered = true;
      c.Close_with_answer(quarn::RESTYP_LOGIN_FAILED);
    }
    return unread(quarn::Sprintf("read_auth_message() failed: %s", platform::Perr_text(aerr)));
  }
  p.auth = std::move(*auth);
  // A peer or a name with refusals behind it waits before its password is
  // even looked at (the wait is the throttle's whole point); a client that
  // has already gone is not waited for.
  p.attempt = G_LOGIN_THROTTLE.Admit(c.Remote_address(), p.auth.login_name, std::chrono::steady_clock::now(),
                                     c.Peer_ended());
  if (p.attempt.dropped) {
    log_dropped(p, "its client has gone, and the login throttle would delay it");
    return false;
  }
  p.attempt_open = true;
  p.doing = "checking its login";
  return true;
}

// The client of a login the throttle delays has left: no check, no answer.
void drop_gone(Pending_login& p) {
  p.attempt_open = false;
  p.answered = true;  // nobody reads an answer
  G_LOGIN_THROTTLE.Abandoned(p.attempt, std::chrono::steady_clock::now());
  log_dropped(p, "its client left while the login throttle delayed it");
}

// The throttle's wait on the calling thread; a client that leaves
// meanwhile is not waited for (false: dropped).
bool wait_here(Pending_login& p) {
  const auto at = p.attempt.check_at;
  if (at <= std::chrono::steady_clock::now() || !p.conn->Wait_for_end(at)) return true;
  drop_gone(p);
  return false;
}

// Once the throttle's wait is over: the check.  The login on success;
// nothing when the session ends here (refused with response 0).
std::optional<dict::Login_info> check_login(Pending_login& p) {
  const Login_throttle::Attempt& attempt = p.attempt;
  std::pair<dict::Login_info, quarn::Err> checked;
  if (!attempt.refused) checked = dict::MASTER.Authenticate_login(p.auth.login_name, p.auth.password);
  const auto& [login, lerr] = checked;
  if (attempt.refused || lerr) {
    // The name and the peer, never the password; a run of refusals is
    // summarised, and the refusals left out of the log leave out the
    // communication-failure line as well.
    // Only a checked password counts against the login name.
    const auto now = std::chrono::steady_clock::now();
    p.attempt_open = false;
    const std::string line =
        attempt.refused ? G_LOGIN_THROTTLE.Refused(attempt, "too many login attempts from this address", now)
                        : G_LOGIN_THROTTLE.Failed(attempt, lerr->Error_short(), now);
    if (!line.empty()) quarn::Log("%s", line);
    msgp::Writer writer(*p.conn);
    p.answered = true;
    (void)write_login_response_type_and_flush(writer, quarn::RESTYP_LOGIN_FAILED);
    if (!line.empty()) communication_failure();
    return std::nullopt;
  }
  p.attempt_open = false;
  const std::string line = G_LOGIN_THROTTLE.Succeeded(attempt, std::chrono::steady_clock::now());
  if (!line.empty()) quarn::Log("%s", line);
  return login;
}

void run_session(std::unique_ptr<Server_conn> conn, std::unique_ptr<msgp::Reader> reader, const Msg_auth& auth,
                 const dict::Login_info& login, std::unique_ptr<Slot_claim> claim);

// On a login thread: the check, the claim to a worker slot (a refusal needs
// no thread), and a thread of its own for the session that passed both;
// when the host refuses one, the login is refused (response 0), its claim
// given back, and nothing else is lost.
void finish_login(Pending_login& p) {
  const std::optional<dict::Login_info> login = check_login(p);
  if (!login) return;
  p.doing = "making its session";
  std::unique_ptr<Slot_claim> claim = claim_worker_slot(*p.conn, login->name);
  if (!claim) return;
  struct Start {
    std::unique_ptr<Server_conn> conn;
    std::unique_ptr<msgp::Reader> reader;
    Msg_auth auth;
    dict::Login_info login;
    std::unique_ptr<Slot_claim> claim;
  };
  // What allocates first, then what only moves: memory that runs out
  // leaves the connection with the login, to be refused.
  auto start = std::make_shared<Start>();
  start->login = *login;
  std::function<void()> run = [start] {
    run_session(std::move(start->conn), std::move(start->reader), start->auth, start->login, std::move(start->claim));
  };
  start->conn = std::move(p.conn);
  start->reader = std::move(p.reader);
  start->auth = std::move(p.auth);
  start->claim = std::move(claim);
  const platform::Perr err = platform::Start_detached_thread(std::move(run), SESSION_STACK_BYTES);
  if (!err) return;
  start->claim.reset();
  try {
    msgp::Writer writer(*start->conn);
    refuse_unset(writer, start->login.name, "no thread for its session: " + platform::Perr_text(err));
  } catch (const std::bad_alloc&) {
    refuse_for_memory(*start->conn, start->login.name, "making its session");
  }
  start->conn->Close();
  debug_connection_closed();
}

}  // namespace

void Refuse_login_for_memory(Server_conn& conn, const char* doing) noexcept {
  refuse_for_memory(conn, "", doing);
}

namespace {

// The login of a connection whose request is to be read; null when there
// is no memory for it (the login refused).
std::unique_ptr<Pending_login> new_pending_login(std::unique_ptr<Server_conn> conn) {
  std::unique_ptr<Pending_login> p;
  try {
    p = std::make_unique<Pending_login>();
  } catch (const std::bad_alloc&) {
    refuse_for_memory(*conn, "", "reading its login request");
    return nullptr;
  }
  p->conn = std::move(conn);
  return p;
}

}  // namespace

void Begin_login(std::unique_ptr<Server_conn> conn) {
  // Its allocations are the login's (a test may have one fail).
  quarn::Counted_allocations counted(quarn::Alloc_scope::LOGIN);
  std::unique_ptr<Pending_login> p = new_pending_login(std::move(conn));
  if (!p) return;
  try {
    if (!read_login(*p)) return;
    if (p->attempt.check_at > std::chrono::steady_clock::now() && G_LOGIN_WAITER != nullptr) {
      // Refused should the waiter have no memory to keep it.
      p->refuse_if_dropped = true;
      G_LOGIN_WAITER->Hold(std::move(p));
      return;
    }
    if (wait_here(*p)) finish_login(*p);
  } catch (const std::bad_alloc&) {
    if (p) refuse_for_memory(*p);
  }
}

void Resume_login(std::unique_ptr<Held_login> held, Resumed why) {
  // On the login waiter's task: nothing may throw out of here.  A login
  // that cannot be handed on for want of memory is refused (the flag set
  // by Begin_login, or set again here, does it when it goes).
  quarn::Counted_allocations counted(quarn::Alloc_scope::LOGIN);
  auto* raw = static_cast<Pending_login*>(held.release());
  try {
    std::shared_ptr<Pending_login> p(raw);
    p->refuse_if_dropped = false;
    switch (why) {
      case Resumed::GONE:
        drop_gone(*p);
        return;
      case Resumed::FOR_ROOM: {
        // Refused without its check, and answered already (the waiter does
        // it, so that its place is free at once): only counted here, on the
        // waiter's task, which this never holds up.  Its address's run of
        // refusals counts it; the log has the run of these refusals, whatever
        // their addresses.
        p->attempt_open = false;
        p->answered = true;
        const char* reason = "its place was needed for another connection while the login throttle delayed it";
        (void)G_LOGIN_THROTTLE.Refused(p->attempt, reason, std::chrono::steady_clock::now());
        const uint64_t n = g_room_throttled.Count();
        if (n == 1)
          quarn::Log("server: login %q from %s refused: %s", p->auth.login_name, p->conn->Remote_address(), reason);
        else if (Log_run::Logged(n))
          quarn::Log("server: %d logins refused so far in this run, their place needed for another connection "
                     "while the login throttle delayed them, the last %q from %s",
                     n, p->auth.login_name, p->conn->Remote_address());
        else
          return;
        communication_failure();
        return;
      }
      case Resumed::DUE:
        p->refuse_if_dropped = true;
        G_LOGIN_THREADS.Post([p] {
          quarn::Counted_allocations counted(quarn::Alloc_scope::LOGIN);
          p->refuse_if_dropped = false;
          try {
            finish_login(*p);
          } catch (const std::bad_alloc&) {
            refuse_for_memory(*p);
          }
        });
        return;
    }
  } catch (const std::bad_alloc&) {
    // What is left of it went with the exception: refused (or, gone or
    // answered, only closed) by its destructor.
  }
}

namespace {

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
  std::unique_ptr<Pending_login> p;
  std::optional<dict::Login_info> login;
  std::unique_ptr<Slot_claim> claim;
  {
    // Its allocations until the session's are the login's.
    quarn::Counted_allocations counted(quarn::Alloc_scope::LOGIN);
    p = new_pending_login(std::move(conn));
    if (!p) return;
    try {
      if (!read_login(*p) || !wait_here(*p)) return;
      login = check_login(*p);
      if (!login) return;
      p->doing = "making its session";
      claim = claim_worker_slot(*p->conn, login->name);
      if (!claim) return;
    } catch (const std::bad_alloc&) {
      return refuse_for_memory(*p);
    }
  }
  run_session(std::move(p->conn), std::move(p->reader), p->auth, *login, std::move(claim));
}

namespace {

// The session loop, once the login is answered: one batch at a time until
// the session ends.
void session_loop(Session_state& s, Server_conn& conn, msgp::Writer& writer, Batch_reader& queue) {
  quarn::Context& ctx = *s.ctx;
  for (;;) {
    if (quarn::Server_shutdown_flag_is_set()) return;
    if (ctx.Ctx_trancount == 0) {
      assert_(!s.registration && !s.wcache && ctx.Ctx_wcache == nullptr);
      ctx.Clear_for_new_batch();
    }
    Ch_message m = queue.Next();
    switch (m.M_type) {
      case CH_MSG_BATCH: {
        Batch_outcome o = m.M_text_out_of_memory ? memory_ran_out(s) : Run_batch(s, std::move(m.M_batch_text));
        if (o.err) {
          if (!report_error(writer, ctx, o.err, o.compile_stage, o.rc)) return;
          continue;
        }
        conn.Set_reply_commits(o.reply_commits);
        platform::Perr werr = write_batch_RC_and_flush(writer, o.rc);
        conn.Clear_reply_commits();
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

// A login that passed its check, on its session's thread: the worker slot
// (waiting while none is free), the session's set-up, the answer, then the
// session loop.  Memory that runs out before the answer refuses the login
// (response 0); in a batch it is the batch's error; anywhere else between
// batches it ends the session.  Nothing throws out of here.
void run_session(std::unique_ptr<Server_conn> conn, std::unique_ptr<msgp::Reader> reader, const Msg_auth& auth,
                 const dict::Login_info& login, std::unique_ptr<Slot_claim> claim) {
  // Its allocations are the session's (a test may have one fail).
  quarn::Counted_allocations counted(quarn::Alloc_scope::SESSION);
  // Set-up: the slot, once taken, goes back last, after the connection is
  // closed.  The clean-ups allocate nothing, or wait for what they need.
  cache::Worker* worker = nullptr;
  At_exit give_back{[&worker] {
    quarn::Retry_until_memory([] { debug_connection_closed(); });
    if (worker != nullptr) cache::G_WORKER_QUEUE.Push(worker);
  }};
  At_exit close_conn{[&conn] { conn->Close(); }};
  // The session's answers follow the commits they may have read.
  conn->Write_with_commit_order();
  std::optional<msgp::Writer> writer;
  Wake_descriptor wake;
  cache::Journal_ref journal;
  Session_state s;
  quarn::Context ctx;
  std::optional<Batch_reader> queue;
  bool answered = false;
  try {
    writer.emplace(*conn);
    // Waits while every slot is in use; the answer comes once one is free.
    worker = take_worker_slot(*conn, *reader, *writer, login.name, *claim);
    claim.reset();
    if (worker == nullptr) return;
    // From here its descriptors count among the session's.
    conn->Leave_before_session();
    // The reader's wake-up descriptor, the worker's journal and the reader
    // task's thread, before the answer: when they cannot be had, the login
    // is refused and the server goes on.
    auto unset = [&](const std::string& why) { refuse_unset(*writer, login.name, why); };
    if (!wake.Ok()) return unset(quarn::Sprintf("no descriptor for its session: %s", wake.Error()));
    auto got = cache::WORKERS_JOURNALS.Try_get_journal(worker->Wk_id);
    journal = std::move(got.first);
    const platform::Sys_err& jerr = got.second;
    if (jerr) return unset(quarn::Sprintf("worker %d has no journal: %s", worker->Wk_id, jerr.Text()));
  } catch (const std::bad_alloc&) {
    return refuse_for_memory(*conn, login.name, "making its session");
  }

  // The session.  From here the journal, the locks and the reader task go
  // back on every way out, in that order (the guards run backwards).
  At_exit end_reader{[&] {
    if (queue) queue->Close();
    conn->Close();
    if (queue) queue->Join();
  }};
  // The final clean-up: an open transaction's changes are abandoned.
  At_exit final_cleanup{[&] {
    if (s.wcache) {
      s.wcache->Get_filebag().Close_all();
      s.wcache->Close_flashjournal();
      s.wcache.reset();
      ctx.Ctx_wcache.reset();
    }
    if (journal) cache::WORKERS_JOURNALS.Release_journal(std::move(journal));
    if (s.registration) {
      lk::G_LOCK_MANAGER.Release(*s.registration);
      s.registration.reset();
    }
  }};
  try {
    s.auth = auth;
    s.login_name = login.name;
    s.login_id = login.login_id;
    s.default_language = login.default_language;
    s.current_database = auth.database.empty() ? login.default_database : auth.database;
    s.current_options = ast::Get_default_options();
    s.worker = worker;
    s.out_of_memory = quarn::Out_of_memory_error("running the batch");

    ctx.Ctx_login_id = login.login_id;
    ctx.Ctx_login_name_for_info = login.name;
    ctx.Ctx_worker_id = worker->Wk_id;
    ctx.Ctx_conn = conn.get();
    ctx.Ctx_mw = &*writer;
    ctx.Ctx_trancount = 0;
    s.ctx = &ctx;
    s.journal = journal.get();

    // Runs before close_conn and give_back: the reader task blocked in a
    // read fails once the connection is closed, so it is joined after that.
    queue.emplace(ctx, *reader, std::move(wake));
    if (queue->Failure())
      return refuse_unset(*writer, login.name, "no thread for its session: " + platform::Perr_text(queue->Failure()));
    worker->Set_login(conn->Remote_address(), std::chrono::system_clock::now(), login.login_id, login.name);
    answered = true;
    if (platform::Perr e = write_login_response_type_and_info_and_flush(*writer, quarn::RESTYP_LOGIN_SUCCESS)) {
      quarn::Log("server: write_login_response_type_and_info_and_flush() failed: %s", platform::Perr_text(e));
      return communication_failure();
    }
  } catch (const std::bad_alloc&) {
    if (!answered) return refuse_for_memory(*conn, login.name, "making its session");
    return;
  }

  try {
    session_loop(s, *conn, *writer, *queue);
  } catch (const std::bad_alloc&) {
    // Between batches (an answer's record, the next request): the session
    // ends; what it held goes back with the guards above.
    try {
      quarn::Log("server: memory ran out in the session of %q between its batches: the session ends", login.name);
    } catch (const std::bad_alloc&) {
    }
  }
}

}  // namespace

}  // namespace quarn_server
