// For the tests: a thread that exchanges two names of the file system as
// fast as it can (one atomic rename each time), as a hostile process would
// swap a directory of a path for a link while the server resolves it.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/files.h"

namespace quarn_test {

class Swapper {
 public:
  Swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    t_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) swaps_.fetch_add(1);
      }
    });
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  // Stops; `a` is again what it was at the start when the other is a link.
  ~Swapper() {
    stop_ = true;
    t_.join();
    if (platform::Stat_kind(a_, false).first == platform::File_kind::SYMLINK)
      (void)::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  uint64_t Swaps() const { return swaps_.load(); }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread t_;
};

}  // namespace quarn_test
