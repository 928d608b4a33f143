// Tests' bounded wait for a condition that another thread or process makes
// true: looked at again every 5 ms until it holds or the time-out passes.
#pragma once

#include <chrono>
#include <thread>

namespace quarn_test {

// True once `done` holds; false when `timeout` passed first.
template <class F>
bool Eventually(F&& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quarn_test
