// The profiler endpoint: a small HTTP server, off unless -profiler_address
// is given, that shows the process's run-time counters.  It only reads:
// nothing it serves changes the server.
//
// Pages: "/debug/pprof/" (an index in plain text) and "/debug/vars" (the
// same counters as JSON).  An address without a host ("":6060") listens on
// the loopback interface; only an explicit host reaches further.
#pragma once

#include <string>

namespace quarn_server {

// "127.0.0.1:6060" for ":6060"; other addresses unchanged.
std::string Profiler_listen_address(const std::string& address);

// Starts the profiler task.  When the HTTP server cannot listen (or ends),
// the task logs the reason as one line and ends; the server goes on.
void Start_profiler(const std::string& address);

// The counters as "name value" lines.
std::string Profiler_counters_text();

}  // namespace quarn_server
