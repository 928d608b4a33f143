// Buffered byte streams; the contract is in buffered.h.
#include "msgp/buffered.h"

#include <algorithm>
#include <cstring>

namespace msgp {

using platform::Perr;

// A size of 0 is raised to 1 in both the allocation and cap_, so the buffer can hold at least one
// byte.
Buffered_writer::Buffered_writer(platform::Byte_sink& sink, size_t size)
    : sink_(sink), buf_(new uint8_t[size == 0 ? 1 : size]), cap_(size == 0 ? 1 : size) {}

Perr Buffered_writer::Write(const uint8_t* p, size_t n) {
  if (err_) return err_;
  // An exact fit skips this loop and waits in the buffer. With a capacity of 4096, 4000 bytes held
  // and 5000 to write, 96 bytes top the buffer up, Flush empties it, and the other 4904 go
  // straight to the sink.
  while (n > cap_ - len_) {
    if (len_ == 0) {
      // Larger than the whole buffer: no point in copying it first.
      if (Perr e = sink_.Write(p, n)) err_ = e;
      return err_;
    }
    size_t k = cap_ - len_;
    std::memcpy(buf_.get() + len_, p, k);
    len_ += k;
    p += k;
    n -= k;
    if (Perr e = Flush()) return e;
  }
  if (n > 0) {
    std::memcpy(buf_.get() + len_, p, n);
    len_ += n;
  }
  return nullptr;
}

Perr Buffered_writer::Flush() {
  if (err_) return err_;
  if (len_ == 0) return nullptr;
  if (Perr e = sink_.Write(buf_.get(), len_)) {
    err_ = e;
    return err_;
  }
  len_ = 0;
  return nullptr;
}

Buffered_reader::Buffered_reader(platform::Byte_source& source, size_t size)
    : source_(source), buf_(new uint8_t[size == 0 ? 1 : size]), cap_(size == 0 ? 1 : size) {}

std::pair<size_t, Perr> Buffered_reader::read_source(uint8_t* p, size_t n) {
  // An error that arrived together with bytes is handed out here once, before the source is asked
  // again.
  if (pending_) {
    Perr e = std::move(pending_);
    pending_.reset();
    return {0, e};
  }
  auto [k, err] = source_.Read(p, n);
  if (k > n) k = n;  // a source that claims more than it was given room for
  // Bytes win over an error from the same read: the error waits in pending_ so that the caller
  // gets the data first.
  if (k > 0) {
    pending_ = err;
    return {k, nullptr};
  }
  if (!err) err = platform::Make_perr("read returned no data and no error");
  return {0, err};
}

Perr Buffered_reader::fill() {
  // Emptied before the read, so that a failure leaves no stale bytes to be served or counted.
  pos_ = 0;
  end_ = 0;
  auto [k, err] = read_source(buf_.get(), cap_);
  if (err) return err;
  end_ = k;
  return nullptr;
}

std::pair<uint8_t, Perr> Buffered_reader::Peek_byte() {
  if (pos_ == end_) {
    if (Perr e = fill()) return {0, e};
  }
  return {buf_[pos_], nullptr};
}

std::pair<size_t, Perr> Buffered_reader::Read_full(uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    Perr err;
    if (pos_ < end_) {
      size_t k = std::min(n - got, end_ - pos_);
      std::memcpy(p + got, buf_.get() + pos_, k);
      pos_ += k;
      got += k;
      continue;
    }
    // Reached only with the buffer empty, so going around it keeps the bytes in stream order.
    if (n - got >= cap_) {
      // Large remainder: read straight into the caller's memory.
      auto [k, e] = read_source(p + got, n - got);
      got += k;
      err = e;
    } else {
      err = fill();
    }
    if (err) {
      if (err == platform::Perr_EOF() && got > 0) err = platform::Perr_unexpected_EOF();
      return {got, err};
    }
  }
  return {n, nullptr};
}

}  // namespace msgp
