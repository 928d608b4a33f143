// Ending the process.
#pragma once

namespace platform {

// Ends the process at once with the status: no destructors, no exit
// handlers, no buffered streams flushed (flush what must reach its reader
// first).  For failures after which nothing else may run.
[[noreturn]] void Exit_now(int status);

// Whether the process's effective user is root (uid 0), who may open every
// file of the host.
bool Effective_user_is_root();

// Sets the process's file mode creation mask to 077: what the process
// creates has the modes it asks for at most, never group or other bits it
// did not set itself (those that need them set them exactly), whatever
// mask it was started with.
void Use_private_creation_mask();

}  // namespace platform

#include <string>
#include <utility>

namespace platform {

// The machine's host name; false when it cannot be read.
std::pair<std::string, bool> Host_name();

}  // namespace platform
