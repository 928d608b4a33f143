// Threads that the host may refuse, and the room each asks for.
//
// std::thread reports a thread the host will not make (no room for its
// stack under the address-space limit, the task limit reached) by
// throwing std::system_error; uncaught, that ends the process.  The server
// makes threads for what its clients ask (a session, a profiler request),
// so a refusal must cost that one request: Start_thread turns it into an
// error value, and nothing of `fn` runs then.
//
// A thread's stack is reserved whole when the thread is made, and counts
// against an address-space limit whether it is used or not: the host's
// default (8 MB) would make an idle server of twenty threads reserve 160
// MB.  Set_default_thread_stack gives every thread made later the stack
// the server's tasks need, those of std::thread included; a thread that
// needs more (a session's, which runs the batches) asks for it.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

#include "platform/perr.h"

namespace platform {

// A new thread running `fn`, or the host's refusal ("thread: <reason>")
// and no thread.
std::pair<std::thread, Perr> Start_thread(std::function<void()> fn);
// The same, detached, with a stack of `stack_bytes` (0: the default).
Perr Start_detached_thread(std::function<void()> fn, size_t stack_bytes = 0);

// The stack of every thread made from now on that asks for none (rounded
// up to whole pages, at least the host's minimum); the host's refusal, and
// nothing changed.  At start-up, before the threads are made.
Perr Set_default_thread_stack(size_t bytes);
// The stack a thread made now without asking gets.
size_t Default_thread_stack();

// For tests: the next `n` calls above fail as a refusal of the host would
// (EAGAIN), without asking it.
void Refuse_thread_starts_for_testing(int n);

}  // namespace platform
