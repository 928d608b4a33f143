// Fatal internal failures.
//
// An invariant that does not hold is a bug of the server, never a user's
// error: Panic logs its text with a stack trace and aborts the process.
#pragma once

#include <string_view>

namespace quarn {

[[noreturn]] void Panic(std::string_view text);

// Panics with "assertion failed" when cond is false.
inline void Assert(bool cond) {
  if (!cond) [[unlikely]]
    Panic("assertion failed");
}

}  // namespace quarn
