// Stack traces of the calling thread, for error records and fatal failures.
#pragma once

#include <string>

namespace platform {

// A text dump of the calling thread's whole call stack, one frame a line,
// innermost first, with `skip` innermost frames left out.
std::string Backtrace(int skip = 0);

}  // namespace platform
