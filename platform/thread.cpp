#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace platform {

namespace {

std::atomic<int> g_refusals{0};

Perr refusal(int errnum) { return Make_perr(std::string("thread: ") + std::strerror(errnum)); }

// Takes one of the refusals asked for by a test.
bool refuse_for_test() {
  int n = g_refusals.load();
  while (n > 0)
    if (g_refusals.compare_exchange_weak(n, n - 1)) return true;
  return false;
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

Perr Start_detached_thread(std::function<void()> fn) {
  auto [t, err] = Start_thread(std::move(fn));
  if (err) return err;
  t.detach();
  return nullptr;
}

void Refuse_thread_starts_for_testing(int n) { g_refusals.store(n); }

}  // namespace platform
