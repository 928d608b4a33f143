// Ending the process.
#pragma once

namespace platform {

// Ends the process at once with the status: no destructors, no exit
// handlers, no buffered streams flushed (flush what must reach its reader
// first).  For failures after which nothing else may run.
[[noreturn]] void Exit_now(int status);

}  // namespace platform

#include <string>
#include <utility>

namespace platform {

// The machine's host name; false when it cannot be read.
std::pair<std::string, bool> Host_name();

}  // namespace platform
