// Clean-ups at a thread's end, registered without allocating.
//
// A thread_local with a destructor has that destructor recorded, on the
// thread's first use of it, in a list glibc allocates; when that
// allocation fails glibc ends the process ("failed to register TLS
// destructor").  The server's threads record theirs here instead: a fixed
// table per thread (no allocation) run by the destructor of one pthread
// key made once for the process (a key among the first 32 keeps its value
// in the thread's own record, so setting it allocates nothing either).
//
// Thread_own<T> is the thread_local it serves: a T made on the thread's
// first use (that allocation may throw std::bad_alloc, as any other),
// deleted at the thread's end.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace platform {

// Registers fn(arg) to run when the calling thread ends, after the
// thread_locals' destructors, the latest registered first.  False, with
// nothing registered, when the thread's table is full or the key cannot
// hold a value.
bool At_thread_exit(void (*fn)(void*), void* arg) noexcept;

// The calling thread's T, made on its first use and deleted at its end.
// `slot` is a constinit thread_local T* of the caller's, null at first:
//   constinit thread_local std::string* t_buf = nullptr;
//   std::string& buf = platform::Thread_own(t_buf);
template <class T>
T& Thread_own(T*& slot) {
  if (slot != nullptr) [[likely]]
    return *slot;
  T* made = new T();
  // The slot is cleared before the delete: a destructor that runs later on
  // the thread and uses it again makes (and registers) another.
  if (!At_thread_exit([](void* s) { delete std::exchange(*static_cast<T**>(s), nullptr); }, &slot)) {
    delete made;
    throw std::bad_alloc();
  }
  slot = made;
  return *made;
}

}  // namespace platform
