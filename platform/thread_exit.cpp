#include "platform/thread_exit.h"

#include <pthread.h>

namespace platform {

namespace {

constexpr size_t CLEANUPS_MAX = 32;

struct Cleanups {
  struct Entry {
    void (*fn)(void*);
    void* arg;
  };
  Entry entries[CLEANUPS_MAX];
  size_t count;
  bool keyed;  // the key holds a value for this thread
};
constinit thread_local Cleanups tl_cleanups{};

pthread_key_t g_key;
bool g_key_made = false;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// The key's destructor: the thread's clean-ups, the latest first; those
// they register meanwhile run too (glibc calls it again while the value is
// set, a few times).
void run_cleanups(void*) {
  Cleanups& c = tl_cleanups;
  c.keyed = false;
  while (c.count > 0) {
    const Cleanups::Entry e = c.entries[--c.count];
    e.fn(e.arg);
  }
}

}  // namespace

bool At_thread_exit(void (*fn)(void*), void* arg) noexcept {
  pthread_once(&g_once, [] { g_key_made = pthread_key_create(&g_key, run_cleanups) == 0; });
  Cleanups& c = tl_cleanups;
  if (!g_key_made || c.count == CLEANUPS_MAX) return false;
  if (!c.keyed) {
    if (pthread_setspecific(g_key, &c) != 0) return false;
    c.keyed = true;
  }
  c.entries[c.count++] = {fn, arg};
  return true;
}

}  // namespace platform
