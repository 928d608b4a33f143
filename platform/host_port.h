// TCP addresses as the programs take them: "host:port", "[IPv6 literal]:port"
// or ":port" (no host: every interface for a listener, this host for a
// client).  One parser serves the server's listener and its
// listener_address.cfg, the profiler's address, -install, the client's
// -S and its configuration file, so that all of them refuse the same texts
// with the same words.
//
// What is refused, with the reason as the error's text (callers put what
// they were doing and the address before it):
//   - no colon, or nothing after the last one: "missing port in address";
//   - a colon in a host outside brackets: "too many colons in address"
//     (an IPv6 literal goes in brackets, "[::1]:7777");
//   - brackets that are not the whole host, or hold nothing;
//   - a blank, control or non-ASCII byte in the host;
//   - a port that is not decimal digits alone (no sign, no service name);
//   - a port above 65535 (never taken modulo 65536), and port 0 unless the
//     caller allows it (a listener whose port the kernel chooses).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace platform {

struct Host_port {
  std::string host;  // without brackets; empty when none was given
  uint16_t port = 0;
};

// Whether port 0 is accepted: only where something says which port it got.
enum class Port_zero { REFUSED, ALLOWED };

std::pair<Host_port, Perr> Parse_host_port(std::string_view address, Port_zero zero = Port_zero::REFUSED);

}  // namespace platform
