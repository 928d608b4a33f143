// Shutdown by the termination signal.
//
// States of the process as the shutdown sees them:
//   SERVING --SIGTERM (signal task: stmt::SIGTERM_handler)--> SHUTTING_DOWN
//   SHUTTING_DOWN --no worker slot in use--> ended, status 0
//   SHUTTING_DOWN --3600 s with slots still in use--> ended, status 1
// In SHUTTING_DOWN the shutdown flag is set: the accept loop closes the next
// connection and the listener, and sessions end at their next check.
#pragma once

namespace quarn_server {

// Blocks SIGTERM in the calling thread and in every thread it starts
// later, and ignores SIGPIPE (a write to a closed peer fails as an error).
// Called by main before any other thread exists.
void Prepare_signals();

// Starts the task that waits for SIGTERM and then runs the statement
// package's SIGTERM_handler (it waits for the sessions, then ends the
// process).
void Start_signal_task();

}  // namespace quarn_server
