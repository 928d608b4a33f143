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
//
// A host without a port is refused too ("missing port in address"), in
// brackets or not, unless the caller adds its default first
// (With_default_port): "127.0.0.1" and "[::1]" are read alike everywhere.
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

// The address with ":<port>" added when it names a host and no port: a
// host alone ("127.0.0.1", "localhost", "" for this host) or an IPv6
// literal alone in its brackets ("[::1]").  Anything else comes back as it
// is, for Parse_host_port to take or refuse: a colon after the host, even
// with nothing behind it ("[::1]:", "host:"), and an IPv6 literal without
// brackets ("::1", which would also read as host ":" and port 1, and
// "fe80::1:7801" as two different addresses), which it refuses.  The
// client takes this for its server's address; the server's addresses name
// their port always.
std::string With_default_port(std::string_view address, uint16_t port);

}  // namespace platform
