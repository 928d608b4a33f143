// The service tool: install, remove, start, stop and status of a server
// registered with the service manager (platform/service.h).
//
// Exit statuses: 0 success, 1 a failed command, 2 a usage error.  Every
// command connects to the registry, opens the service, acts and closes
// both before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/perr.h"

namespace quarnctl {

// The whole program; returns the exit status (a fatal line or a usage
// error ends the process itself).
int Main(const std::vector<std::string>& args);

// The command line registered for the server: the program, "-service=",
// "-dir=", each quoted when it needs it.
std::string Service_command_line(const std::string& exepath, const std::string& name, const std::string& dir);

// The name printed for a service state, and for a control code.
std::string State_name(uint32_t state);
std::string Control_name(uint32_t code);

// The operations, over the registry in `registry`.
platform::Perr install_service(const std::string& registry, const std::string& name, const std::string& exepath,
                               const std::string& description, const std::string& start_type,
                               const std::string& account, const std::string& instance_dir,
                               const std::vector<std::string>& positional);
platform::Perr remove_service(const std::string& registry, const std::string& name);
// Start returns once the server listens (it reports itself ready), or
// fails with the server's last line when its process ends before that,
// or after 70 s.
platform::Perr start_service(const std::string& registry, const std::string& name);
platform::Perr query_service(const std::string& registry, const std::string& name);
platform::Perr control_service(const std::string& registry, const std::string& name, uint32_t code,
                               uint32_t target_state);

[[noreturn]] void Print_usage_and_exit(const std::string& message);

}  // namespace quarnctl
