// The server process: the command line, the instance start-up and the
// accept loop.
//
// Phases, in order, never going back:
//   COMMAND_LINE   options parsed and checked            (Server_main)
//   LOG_AND_DIR    log prefix set, working directory = -dir
//   TRUST          nothing of the instance another account could change
//                  (instance_trust.h); else its one line, end 1
//   HOLD           the instance's lock file locked for the process's life
//                  (server.lock, with this process id); held by another
//                  server: that one line alone (naming its process id),
//                  end 1; then "quarn instance directory changed to ..."
//   INSTALL        -install: the catalogue initialises the directory, end 0
//   (as a service, started by the service manager: the phases below run in
//   a task of their own, the main task serves the manager; service.h)
//   STARTUP        Startup_server: listener, version, tempdir, master.db,
//                  log file, catalogue, read cache, journal replay,
//                  clean-up of half-done objects, block executor, lock
//                  manager, limits, profiler, login threads, worker slots,
//                  SIGTERM task
//   SERVING        Accept_loop: one session task per checked login
//   SHUTTING_DOWN  the shutdown flag is set (shutdown.h)
// Every fatal step logs its message and ends the process with status 1.
#pragma once

#include <cstdint>
#include <string>

#include "quarn_server/listener.h"

namespace quarn_server {

inline constexpr const char* SERVER_VERSION = "0.7.1";

// Start-up work of every package the server links, in their order
// (idempotent).  Called by Server_main and the test executable.
void Init_server_packages();

// The whole program; returns only the exit status of -version (0).  Every
// other path ends the process itself.
int Server_main(int argc, char** argv);

// The instance name: the last element of the path, trailing separators
// ignored ("" for the root).
std::string Instance_name(const std::string& dir);

// Where a -logpath puts the log file, or the fatal message that refuses
// it: a relative path is joined to <dir>/logging (a backslash refused),
// every path is cleaned (no "." or ".." left), and the last element must
// end in ".log" exactly.  Whether it may lie there is Place_log_file's
// (instance_trust.h).
struct Log_path_choice {
  std::string path;
  std::string refusal;
  bool relative = false;
};
Log_path_choice Choose_log_path(const std::string& dir, const std::string& logpath);

// The start-up's check that the instance can be written, run in the
// instance directory before the listener opens: a file made and removed in
// the instance directory, journals, tempdir and every directory below data
// and index.  The refusal's one line, or "" when every one can be.
std::string Unwritable_instance_directory();

// How the descriptors of the limit are shared, from the limit alone (the
// same numbers at every start with the same limit):
//   available      = limit - storage's budgets (cache::Set_descriptor_limit)
//                          - SERVER_OWN_DESCRIPTORS
//                          - PROFILER_DESCRIPTORS when -profiler_address is given
//   sessions       = (available - BEFORE_SESSION_MIN) / SESSION_DESCRIPTORS,
//                    at least 1, at most server_workers_max
//   before_session = available - sessions * SESSION_DESCRIPTORS, at least
//                    BEFORE_SESSION_MIN: the sockets of connections not yet
//                    in a session (Before_session)
//   slot_waiters   = before_session / 2, at least 1, at most
//                    SLOT_WAITERS_MAX: the logins waiting for a worker slot
//                    among them
//   peer_throttled = before_session / THROTTLE_SHARE_DIVISOR, at least 1:
//                    the most of them that the logins of one address may
//                    hold while the login throttle delays them
// SERVER_OWN_DESCRIPTORS covers the server's own files: what the process
// holds when its start-up begins (the standard streams, the lock file, a
// service's channel: SERVER_INHERITED_MAX at most), what the start-up opens
// besides the storage's budgets (the listener, master.db, the log file, the
// device flush's), the tasks' wake-ups, the connection the accept loop
// holds while it places it, and a spare of 16 for the copies and
// checkpoints that must have one.
struct Descriptor_shares {
  uint64_t sessions = 0;
  uint64_t before_session = 0;
  uint64_t slot_waiters = 0;
  uint64_t peer_throttled = 0;
};
inline constexpr uint64_t BEFORE_SESSION_MIN = 16;
inline constexpr uint64_t SERVER_INHERITED_MAX = 8;
inline constexpr uint64_t SERVER_OWN_DESCRIPTORS = 32;
// `available` as above.
Descriptor_shares Share_descriptors(uint64_t available, uint64_t workers);

// Shares what `limit` leaves once the storage (and the profiler, when it
// runs) keeps `storage_kept` (start-up, after the storage is up and before
// the worker slots are made), bounds the connections before their session,
// the slot waiters and one address's throttled logins, and logs the four
// numbers with the `login_threads` that check logins (a number of its own,
// the same at every limit); the worker slots are then made as many as the
// sessions.
Descriptor_shares Limit_sessions_to_descriptors(uint64_t limit, uint64_t storage_kept, uint64_t workers,
                                                uint64_t login_threads);

[[noreturn]] void Startup_server(const std::string& dir, const std::string& listener_address,
                                 const std::string& logpath, const std::string& profiler_address,
                                 uint64_t global_cache_memory);

// Runs for ever: accepts and hands each connection to Admit, then the
// login waiter, then a login thread (Begin_login), then the session's own
// thread (which takes a worker slot after the login).  It accepts at the
// bound of connections not yet in a session too (Admit makes room,
// login_gate.cpp).  After the shutdown flag is set, closes the next
// connection and the listener and blocks.
[[noreturn]] void Accept_loop(Tcp_listener& listener);

}  // namespace quarn_server
