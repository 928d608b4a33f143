// The server process: the command line, the instance start-up and the
// accept loop.
//
// Phases, in order, never going back:
//   COMMAND_LINE   options parsed and checked            (Server_main)
//   LOG_AND_DIR    log prefix set, working directory = -dir
//   HOLD           the instance's lock file locked for the process's life
//                  (server.lock, with this process id); held by another
//                  server: one line naming its process id, end 1
//   INSTALL        -install: the catalogue initialises the directory, end 0
//   (as a service, started by the service manager: the phases below run in
//   a task of their own, the main task serves the manager; service.h)
//   STARTUP        Startup_server: listener, version, tempdir, master.db,
//                  log file, catalogue, read cache, journal replay,
//                  clean-up of half-done objects, block executor, lock
//                  manager, limits, profiler, worker slots, SIGTERM task
//   SERVING        Accept_loop: one session task per connection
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
// it: a relative path lies below <dir>/logging (a backslash refused), and
// the last element must end in ".log" exactly.
struct Log_path_choice {
  std::string path;
  std::string refusal;
};
Log_path_choice Choose_log_path(const std::string& dir, const std::string& logpath);

// The start-up's check that the instance can be written, run in the
// instance directory before the listener opens: a file made and removed in
// the instance directory, journals, tempdir and every directory below data
// and index.  The refusal's one line, or "" when every one can be.
std::string Unwritable_instance_directory();

// How the descriptors left to connections (the limit less those open at
// start-up, the storage's budgets and a spare) are shared out: each
// session counts SESSION_DESCRIPTORS, as many sessions as `workers` when
// they fit, never fewer than one, and never more than leave
// BEFORE_SESSION_MIN; the rest is for the sockets of connections not yet
// in a session (Before_session), half of it, up to SLOT_WAITERS_MAX, for
// the logins waiting for a worker slot.
struct Descriptor_shares {
  uint64_t sessions = 0;
  uint64_t before_session = 0;
  uint64_t slot_waiters = 0;
};
inline constexpr uint64_t BEFORE_SESSION_MIN = 16;
Descriptor_shares Share_descriptors(uint64_t available, uint64_t workers);

// Bounds the sessions at once, the connections before their session and
// the logins waiting for a slot by the descriptor limit (start-up, after
// the storage is up and before the accept loop), as Share_descriptors
// shares what `limit` leaves.  Logs each bound that cuts: the sessions
// below `workers`, the slot waiters below SLOT_WAITERS_MAX.
void Limit_sessions_to_descriptors(uint64_t limit, uint64_t storage_kept, uint64_t workers);

[[noreturn]] void Startup_server(const std::string& dir, const std::string& listener_address,
                                 const std::string& logpath, const std::string& profiler_address,
                                 uint64_t global_cache_memory);

// Runs for ever: accepts and hands each connection to the login waiter,
// then Handle_connection (which takes a worker slot after the login).
// While the connections not yet in a session are at their bound it
// accepts nothing (the login waiter closes its oldest silent one first).
// After the shutdown flag is set, closes the next connection and the
// listener and blocks.
[[noreturn]] void Accept_loop(Tcp_listener& listener);

}  // namespace quarn_server
