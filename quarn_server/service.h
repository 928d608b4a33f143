// Running as a service of the service manager (platform/service.h).
//
// When the registry lists this process as a started service, main runs
// the start-up and accept loop in a task of its own and hands the main task
// to Service_run; the handler reports
//   start pending -> running (at once, whatever the start-up has reached)
//   -> stop pending (after a stop or shutdown request and the stop path)
// and the run-time then records stopped; the process ends with status 0.
// A stop that comes while the start-up has not yet replayed the journals
// and loaded the catalogue waits for that, for a bounded time: the stop
// path empties journals/, which must not happen before their replay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/perr.h"

namespace platform {
class Change_request_queue;
class Status_queue;
}  // namespace platform

namespace quarn_server {

// True when the process was started by the service manager.  When the
// manager cannot tell, logs the fatal line and ends the process with 1.
bool Is_Windows_service_session();

// The control handler.
struct Windows_service {
  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, platform::Change_request_queue& requests,
                                    platform::Status_queue& status);
};

// Serves the service manager under the name until the handler has
// returned and the service is recorded stopped; null then, or the
// run-time's error when it cannot start.
platform::Perr Service_run(const std::string& name, Windows_service& handler);

// The start-up has replayed the journals, loaded the catalogue and made
// the worker slots: from now on the stop path may run.  As a service, the
// server then reports itself ready to the service manager.
void Mark_startup_settled();

// The handler's loop, with what it waits for and what it runs passed in
// (Execute passes the start-up mark, at most 60 s, and the executors'
// service stop): reports start pending and running, waits for a stop or
// shutdown request (answering interrogate, ignoring the rest), waits up to
// `settle_limit` for `settled`, runs `stop` only when it came, and reports
// stop pending.  Returns whether `stop` ran.
struct Handler_steps {
  std::function<bool(std::chrono::milliseconds)> wait_settled;
  std::function<void()> stop;
  std::function<void()> stop_unsettled;
  std::chrono::milliseconds settle_limit{60000};
};
bool Run_handler_loop(platform::Change_request_queue& requests, platform::Status_queue& status,
                      const Handler_steps& steps);

}  // namespace quarn_server
