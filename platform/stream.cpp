/*
 * Implements the in-memory and descriptor streams, where a null Perr means success and the end of
 * input is itself an error value, returned with count 0.
 */
#include "platform/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

Perr Memory_sink::Write(const uint8_t* p, size_t n) {
  if (limited_) {
    // A write that exactly fits succeeds; with limit_ 5, writing 8 bytes keeps the first 5 and
    // fails, as does each later non-empty write.
    if (n > limit_) {
      data_.append(reinterpret_cast<const char*>(p), limit_);
      limit_ = 0;
      return Make_perr(fail_text_);
    }
    limit_ -= n;
  }
  data_.append(reinterpret_cast<const char*>(p), n);
  return nullptr;
}

void Memory_sink::Fail_after(size_t limit, std::string text) {
  limited_ = true;
  limit_ = limit;
  fail_text_ = std::move(text);
}

std::pair<size_t, Perr> Memory_source::Read(uint8_t* p, size_t n) {
  if (pos_ >= data_.size()) return {0, Perr_EOF()};
  size_t k = std::min({n, chunk_, data_.size() - pos_});
  std::memcpy(p, data_.data() + pos_, k);
  pos_ += k;
  return {k, nullptr};
}

Perr Errno_perr(std::string_view what, int err) {
  std::string t(what);
  if (!t.empty()) t += ": ";
  t += std::strerror(err);
  return Make_perr(std::move(t));
}

Perr Fd_stream::Write(const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Errno_perr("write", errno);
    }
    // The kernel may take fewer bytes than asked, so go on with the rest; a later failure can thus
    // follow a partial write.
    p += k;
    n -= static_cast<size_t>(k);
  }
  return nullptr;
}

std::pair<size_t, Perr> Fd_stream::Read(uint8_t* p, size_t n) {
  for (;;) {
    ssize_t k = ::read(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return {0, Errno_perr("read", errno)};
    }
    // A read with n = 0 can also end up here.
    if (k == 0) return {0, Perr_EOF()};
    return {static_cast<size_t>(k), nullptr};
  }
}

}  // namespace platform
