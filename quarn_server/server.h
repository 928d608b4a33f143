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

#include <cstddef>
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
// it: a relative path is joined to <dir>/logging (a backslash refused), a
// path that names a directory (its last element "", "." or "..") is
// refused, every path is cleaned (no "." or ".." left), and the last
// element must end in ".log" exactly.  Whether it may lie there is Place_log_file's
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

// Room in proportion to the work.  Every thread the server makes without
// asking for more gets TASK_STACK_BYTES of stack (a session's thread asks
// for SESSION_STACK_BYTES, session.h; the start-up's, in a service, for
// STARTUP_STACK_BYTES, what the main task has); the allocator keeps at
// most ALLOCATOR_ARENAS arenas (each reserves 64 MB of address space once
// a thread uses it); MEMORY_RESERVE_BYTES are kept for the line of a stop
// for want of memory (quarn/out_of_memory.h).  The sanitizers' frames are
// several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t TASK_STACK_BYTES = size_t{2} << 20;
#else
inline constexpr size_t TASK_STACK_BYTES = size_t{512} << 10;
#endif
inline constexpr size_t STARTUP_STACK_BYTES = size_t{8} << 20;
inline constexpr int ALLOCATOR_ARENAS = 4;
// Under an address-space limit, one arena per ARENA_LIMIT_SHARE of it (at
// least one, at most ALLOCATOR_ARENAS): under a tight limit the arenas'
// reservations would leave little room for the sessions.
inline constexpr uint64_t ARENA_LIMIT_SHARE = uint64_t{512} << 20;
int Allocator_arenas_for(uint64_t address_space_limit);
inline constexpr uint64_t ARENA_RESERVATION = uint64_t{64} << 20;
inline constexpr size_t MEMORY_RESERVE_BYTES = size_t{1} << 20;

// Under an address-space limit (RLIMIT_AS) the sessions, and the logins
// waiting for a worker slot (each holds its session's thread, and so its
// stack, while it waits), are also bounded by the room it leaves:
//   room     = limit - mapped - (arenas - 1) * ARENA_RESERVATION
//   sessions = room / SESSION_ADDRESS_SPACE, at least 1
//   waiters  = (room - sessions * SESSION_ADDRESS_SPACE) / stack, at least 1
// each at most what the descriptors allow (`shares`), where `mapped` is
// what the server maps once its start-up has made its tasks (read cache,
// catalogue, login threads), the arenas beside the main one are counted
// whole whether its threads have made them yet or not, a session's share
// holds its two threads' stacks and room for its batches, and `stack` is
// a session thread's.  Logs the line that says so (none without a limit:
// `limit` 0, `shares` unchanged).
inline constexpr uint64_t SESSION_ADDRESS_SPACE = uint64_t{16} << 20;
Descriptor_shares Limit_sessions_to_address_space(uint64_t limit, uint64_t mapped, int arenas, uint64_t stack,
                                                  Descriptor_shares shares);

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
