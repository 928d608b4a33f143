// Shutdown by the termination signal.
//
// States of the process as the shutdown sees them:
//   SERVING --SIGTERM (signal task: SIGTERM_handler)--> SHUTTING_DOWN
//   SHUTTING_DOWN --no worker slot in use--> ended, status 0
//   SHUTTING_DOWN --3600 s with slots still in use--> ended, status 1
// In SHUTTING_DOWN the shutdown flag is set: the accept loop closes the next
// connection and the listener, and sessions end at their next check.
#pragma once

#include <chrono>

namespace quarn_server {

// Blocks SIGTERM in the calling thread and in every thread it starts
// later, and ignores SIGPIPE (a write to a closed peer fails as an error).
// Called by main before any other thread exists.
void Prepare_signals();

// Starts the task that waits for SIGTERM and then runs SIGTERM_handler.
void Start_signal_task();

// Logs "server is being shutdown...", sets the shutdown flag, waits (checked
// at once, then once a second, at most `patience`) until no worker slot is
// in use; then empties tempdir and journals, logs "server has been shutdown
// normally." and ends the process with status 0.  Out of patience it logs
// how many workers still run and "server has been shutdown immediately."
// and ends with status 1.
[[noreturn]] void SIGTERM_handler(std::chrono::seconds patience = std::chrono::seconds(3600));

}  // namespace quarn_server
