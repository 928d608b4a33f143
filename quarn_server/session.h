// The session of one client connection.
//
// In the server a connection's login request is gathered by the login
// waiter and read and checked on a login thread (Begin_login), the
// throttle's wait held by the login waiter without a thread (Resume_login,
// login_gate.h); a login that passed its check gets a thread of its own for
// its session, which takes a worker slot and gives it back
// (G_WORKER_QUEUE.Push) on every way out; the connection closes when it is
// dropped.  Handle_session runs all of it on the calling thread.
//
// States of a session (Handle_session):
//   LOGGING_IN  request 20 and the login map (within the login deadline,
//               counted from the connect), the throttle's wait (dropped
//               without an answer when the client leaves during it), the
//               check; any failure closes the connection (a failed check is
//               answered with response 0, and so is a request refused for
//               room, login_gate.h); no worker slot yet; then a thread for
//               the session (none to be had: response 0)
//   SLOT_WAIT   logged in, waiting for a free worker slot in its turn
//               (one of at most G_SLOT_WAITERS' capacity; beyond it, or
//               after the read time-out, refused with response 0; ended
//               without an answer when the client hangs up or the server
//               shuts down); the answer to the login follows (a refusal,
//               response 0, when the reader's wake-up or the worker's
//               journal cannot have a descriptor, or the reader task no
//               thread; the worker slots are no more than the descriptor
//               limit allows sessions)
//   IDLE        the session reads its next request itself (Batch_reader's
//               Next), unless the reader task holds one read meanwhile
//   RUNNING     one batch through Run_batch, then its end-of-batch record
//               (after an error record when it failed)
//   IN_TRAN     idle with a transaction open: the registration with its
//               granted locks, the write cache and the journal stay
//   ENDED       communication failure, end of stream, a state-127 error or
//               the shutdown flag; a severity-102 error stops the process
//
// Invariants:
//  1. After the login the connection is read through the batch reader
//     alone (on the session's thread while idle, on the reader task's while
//     a long batch runs, never both) and written by the session alone.
//  2. Every batch request gets exactly one end-of-batch record, unless the
//     connection fails first.
//  3. On the way out: the write cache is abandoned (files closed), the
//     journal goes back, the locks are released, the done queue closes,
//     the connection is shut down, the reader is joined, the slot goes
//     back; in that order.
//  4. With no transaction open between batches there is no registration
//     and no write cache; an error always leaves no transaction open.
//  5. A batch's locks are all held before it is decorated; they are
//     released only after its write cache is gone.
//  6. A batch is decorated on what the catalogue holds while its locks are
//     held: when the catalogue changed while it waited for them, it is
//     parsed again under them (Run_batch), so no batch reads the table
//     definitions or files of a database that a RESTORE or DROP DATABASE
//     replaced or removed meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cache/journal.h"
#include "cache/wcache.h"
#include "cache/worker.h"
#include "lk/registration.h"
#include "msgp/writer.h"
#include "quarn/context.h"
#include "quarn/error.h"
#include "quarn_server/listener.h"
#include "quarn_server/protocol.h"

namespace quarn_server {

class Held_login;
enum class Resumed;

// The login, the worker slot, the batch reader and the session loop, all
// on the calling thread.
void Handle_session(std::unique_ptr<Server_conn> conn);

// On a login thread, for a connection whose login request has come whole
// (or ended, or passed its deadline): the request read, the throttle's
// admission; a login it delays goes to G_LOGIN_WAITER (waits here without
// one), any other on to its check and, once checked, its session's own
// thread.
void Begin_login(std::unique_ptr<Server_conn> conn);
// The login waiter's, for a login it held: its check is due (posted to the
// login threads), its place is needed (refused there without its check),
// or its client has gone (dropped).
void Resume_login(std::unique_ptr<Held_login> login, Resumed why);
// A login whose request has come but that memory ran out for while it was
// `doing` something ("handing its login request on"): response 0, as the
// connection's one byte, logged in the run of logins whose session could
// not be set up.  Allocates nothing it cannot do without.
void Refuse_login_for_memory(Server_conn& conn, const char* doing) noexcept;

// The descriptors one session may keep open besides those counted at
// start-up and the storage's budgets: its connection, its reader's
// wake-up, its journal's current file and the file it parked last, a table
// file and a temporary file.
inline constexpr uint64_t SESSION_DESCRIPTORS = 6;

// The stack a session's thread asks for: the deepest batches the parser
// takes (statements nested MAX_STATEMENT_NESTING deep around expressions
// MAX_EXPRESSION_DEPTH deep with the longest chain of operators, derived
// tables nested to their bound) touch less than a quarter of it in the
// optimised build (tests/memory_test.cpp).  The sanitizers' frames are
// several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t SESSION_STACK_BYTES = size_t{16} << 20;
#else
inline constexpr size_t SESSION_STACK_BYTES = size_t{4} << 20;
#endif

// What a batch runs with: the session's state, carried from batch to batch.
// The lock registration and the write cache live for one batch, or from
// the batch that opened a transaction until a batch ends with none open.
struct Session_state {
  Msg_auth auth;                 // the login request, with its options
  std::string login_name;        // lower case
  int64_t login_id = 0;
  std::string default_language;
  std::string current_database;  // the next batch's database
  uint32_t current_options = 0;  // the next batch's parser options
  quarn::Context* ctx = nullptr;
  cache::Journal* journal = nullptr;
  cache::Worker* worker = nullptr;
  std::unique_ptr<lk::Registration> registration;
  std::unique_ptr<lk::Registration> spare_registration;  // released, for the next batch
  std::shared_ptr<cache::Wcache> wcache;  // also ctx->Ctx_wcache
  // Made with the session: the error of a batch that memory ran out for,
  // when not even a new one can be made then.
  quarn::Err out_of_memory;
};

// The end of one batch: its return value, or the error that stopped it,
// raised while compiling or taking locks (compile_stage: state 127, the
// session ends) or later (state 127 only at severity 101).
struct Batch_outcome {
  int64_t rc = 0;
  quarn::Err err;
  bool compile_stage = false;
  // The highest commit number published when the batch ended: its answer
  // waits until that one is durable (0: every commit published then).
  uint64_t reply_commits = 0;
};

// One batch text through the whole road: parse (locks registered), lock,
// parse again when the catalogue changed meanwhile (invariant 6), decorate, emit, write cache, catalogue checks, syntax-tree print, run.
// Without error it leaves the state for the next batch (current database
// and options taken from the batch; locks, write cache and journal kept
// while a transaction is open, else released and reset).  On error it
// takes the batch's database and options when a decorator was made, and
// abandons everything (Abandon_batch) before returning.  An allocation that
// fails in it ends the batch the same way, with the error "Memory ran out
// while running the batch." (resource category), the tables it made
// dropped; the session goes on (quarn/out_of_memory.h).
Batch_outcome Run_batch(Session_state& s, std::string text);

// The error path's clean-up: the write cache closed and dropped without
// commit, the journal reset, the context reset (no transaction), the locks
// released.
void Abandon_batch(Session_state& s);

}  // namespace quarn_server
