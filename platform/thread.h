// Threads that the host may refuse.
//
// std::thread reports a thread the host will not make (no room for its
// stack under the address-space limit, the task limit reached) by
// throwing std::system_error; uncaught, that ends the process.  The server
// makes threads for what its clients ask (a session, a profiler request),
// so a refusal must cost that one request: Start_thread turns it into an
// error value, and nothing of `fn` runs then.
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include "platform/perr.h"

namespace platform {

// A new thread running `fn`, or the host's refusal ("thread: <reason>")
// and no thread.
std::pair<std::thread, Perr> Start_thread(std::function<void()> fn);
// The same, detached.
Perr Start_detached_thread(std::function<void()> fn);

// For tests: the next `n` calls above fail as a refusal of the host would
// (EAGAIN), without asking it.
void Refuse_thread_starts_for_testing(int n);

}  // namespace platform
