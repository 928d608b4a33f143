// A mutex for short critical sections that many threads take at once.
//
// `Adaptive_mutex`: a mutex whose contended lock spins a little (a bounded
// number of rounds) before it sleeps in the kernel.  Meant for sections of
// a few hundred instructions taken by every query (a page pin, a lock
// table decision): a plain mutex puts the second comer to sleep at once,
// and the sleep and the wake cost far more than the section itself.  Same
// rules as std::mutex (not recursive; unlocked by the thread that locked);
// usable with std::lock_guard and std::unique_lock.
#pragma once

#include <pthread.h>

namespace platform {

class Adaptive_mutex {
 public:
  Adaptive_mutex();
  ~Adaptive_mutex() { pthread_mutex_destroy(&m_); }
  Adaptive_mutex(const Adaptive_mutex&) = delete;
  Adaptive_mutex& operator=(const Adaptive_mutex&) = delete;

  void lock() { pthread_mutex_lock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

}  // namespace platform
