/*
 * Turns a failed thread start into a returned Perr, whether it arrives as a C++ exception or as a
 * pthread error number. Both start functions first draw on the shared count g_refusals and only
 * then ask the host. Start_detached_thread uses pthreads directly, since std::thread cannot be
 * given a stack size; Start_thread gets the process-wide default that Set_default_thread_stack
 * changes.
 */
#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

namespace platform {

namespace {

std::atomic<int> g_refusals{0};

// Made without memory to spare, its text is the plain "out of memory".
Perr refusal(int errnum) {
  try {
    return Make_perr(std::string("thread: ") + std::strerror(errnum));
  } catch (const std::bad_alloc&) {
    return Perr_out_of_memory();
  }
}

// Takes one of the refusals asked for by a test.
bool refuse_for_test() {
  int n = g_refusals.load();
  // A failed exchange reloads n, so the loop retries with the current count and stops at zero;
  // concurrent starts cannot take the same refusal twice.
  while (n > 0)
    if (g_refusals.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

size_t page_rounded(size_t bytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
  // With 4096-byte pages, 5000 becomes (5000 + 4095) / 4096 * 4096 = 8192.
  return std::max<size_t>((bytes + p - 1) / p * p, PTHREAD_STACK_MIN);
}

void* run_detached(void* arg) {
  // Owns the closure from here on, so its captures are destroyed on this thread once it returns.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

std::pair<std::thread, Perr> Start_thread(std::function<void()> fn) {
  if (refuse_for_test()) return {std::thread(), refusal(EAGAIN)};
  try {
    return {std::thread(std::move(fn)), nullptr};
  } catch (const std::system_error& e) {
    return {std::thread(), refusal(e.code().value())};
  } catch (const std::bad_alloc&) {
    return {std::thread(), refusal(ENOMEM)};
  }
}

Perr Start_detached_thread(std::function<void()> fn, size_t stack_bytes) {
  if (refuse_for_test()) return refusal(EAGAIN);
  std::unique_ptr<std::function<void()>> arg;
  try {
    arg = std::make_unique<std::function<void()>>(std::move(fn));
  } catch (const std::bad_alloc&) {
    return refusal(ENOMEM);
  }
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return refusal(e);
  int e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (e == 0 && stack_bytes != 0) e = pthread_attr_setstacksize(&attr, page_rounded(stack_bytes));
  pthread_t t;
  // arg keeps ownership until creation succeeds, so a failure frees the closure on return.
  if (e == 0) e = pthread_create(&t, &attr, run_detached, arg.get());
  pthread_attr_destroy(&attr);
  if (e != 0) return refusal(e);
  (void)arg.release();  // the thread's now
  return nullptr;
}

Perr Set_default_thread_stack(size_t bytes) {
  pthread_attr_t attr;
  // Starts from the current defaults so that only the stack size changes.
  if (int e = pthread_getattr_default_np(&attr); e != 0) return refusal(e);
  int e = pthread_attr_setstacksize(&attr, page_rounded(bytes));
  if (e == 0) e = pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
  return e == 0 ? nullptr : refusal(e);
}

size_t Default_thread_stack() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  (void)pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

void Refuse_thread_starts_for_testing(int n) { g_refusals.store(n); }

}  // namespace platform
