// Fatal internal failures.
//
// An invariant that does not hold is a bug of the server, never a user's
// error: Panic logs its text with a stack trace and aborts the process.
#pragma once

#include <string_view>

namespace quarn {

[[noreturn]] void Panic(std::string_view text);

// "Log and exit", for the failures after which the server must stop at once
// with exit status 1 (what start scripts and the service manager read): logs
// the one line "FATAL ERROR, <text>", flushes the log and ends the process;
// nothing else runs (no panic line, no stack, no exit handlers).
[[noreturn]] void Log_and_exit(std::string_view text);

// Panics with "assertion failed" when cond is false.
inline void Assert(bool cond) {
  if (!cond) [[unlikely]]
    Panic("assertion failed");
}

}  // namespace quarn
