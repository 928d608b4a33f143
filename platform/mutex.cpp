/*
 * Gives the mutex glibc's adaptive type through a temporary attribute object; a failed
 * pthread_mutex_init aborts the process, so no constructed object holds an uninitialised mutex.
 */
#include "platform/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

[[noreturn]] void Init_failed(const char* what, int rc) {
  std::fprintf(stderr, "%s failed (%d)\n", what, rc);
  std::abort();
}

}  // namespace

Adaptive_mutex::Adaptive_mutex() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
  if (int rc = pthread_mutex_init(&m_, &a); rc != 0) Init_failed("pthread_mutex_init", rc);
  pthread_mutexattr_destroy(&a);
}

}  // namespace platform
