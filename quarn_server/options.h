// The server's command line.
//
// Syntax: one or two dashes and the option's name, then "=value" or the
// value as the next argument; a switch by its name alone (or "=true",
// "=false").  Options end at the first argument that is not an option, or
// after "--"; what follows is ignored.  An undefined option, a malformed
// value or -h / -help is a usage error: the caller prints the message and
// the option list on standard error and ends with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn_server {

struct Server_options {
  bool version = false;
  bool debug = false;
  bool install = false;
  std::string server_default_collation;
  std::string server_default_language;
  std::string dir;
  std::string listener_address;
  std::string logpath;
  bool logging_no_date = false;
  uint64_t global_cache_memory = 0;  // MB; 0: server parameter 3
  std::string profiler_address;
  std::string service;
};

// The largest -global_cache_memory whose size in bytes fits 64 bits.
inline constexpr uint64_t GLOBAL_CACHE_MEMORY_MAX_MB = UINT64_MAX / 1048576;

struct Parse_result {
  bool ok = true;
  bool help = false;      // -h or -help was asked for
  std::string message;    // the refusal, when !ok and !help
};

// Parses argv[1..]; fills `opts` with what was given.
Parse_result Parse_command_line(const std::vector<std::string>& args, Server_options& opts);

// The option list with the help texts, as printed after a usage error.
std::string Usage_text(const std::string& program);

}  // namespace quarn_server
