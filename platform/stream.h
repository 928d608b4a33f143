// Byte streams: the sink and source interfaces that buffered readers and
// writers sit on, with in-memory and file-descriptor implementations.
//
// Contract of Byte_source::Read: it returns at least one byte or an error;
// at the end of the stream it returns 0 bytes and Perr_EOF().  Contract of
// Byte_sink::Write: it writes every byte or returns an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/perr.h"

namespace platform {

class Byte_sink {
 public:
  virtual ~Byte_sink() = default;
  virtual Perr Write(const uint8_t* p, size_t n) = 0;
};

class Byte_source {
 public:
  virtual ~Byte_source() = default;
  virtual std::pair<size_t, Perr> Read(uint8_t* p, size_t n) = 0;
};

// A network connection as the layers above see it.
class Conn : public Byte_sink, public Byte_source {
 public:
  virtual void Close() = 0;
  virtual std::string Remote_address() const = 0;
};

// Collects everything written; can be made to fail after a number of bytes.
class Memory_sink : public Byte_sink {
 public:
  Perr Write(const uint8_t* p, size_t n) override;
  const std::string& Data() const { return data_; }
  void Clear() { data_.clear(); }
  // After `limit` more bytes, every write fails with `text`.
  void Fail_after(size_t limit, std::string text = "write failed");

 private:
  std::string data_;
  bool limited_ = false;
  size_t limit_ = 0;
  std::string fail_text_;
};

// Serves a fixed byte string, in chunks of at most `chunk` bytes (so that
// callers meet short reads), then Perr_EOF().
class Memory_source : public Byte_source {
 public:
  explicit Memory_source(std::string data, size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk == 0 ? 1 : chunk) {}
  std::pair<size_t, Perr> Read(uint8_t* p, size_t n) override;
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t chunk_;
};

// Unbuffered stream over a file descriptor that it does not own.
class Fd_stream : public Byte_sink, public Byte_source {
 public:
  explicit Fd_stream(int fd) : fd_(fd) {}
  Perr Write(const uint8_t* p, size_t n) override;
  std::pair<size_t, Perr> Read(uint8_t* p, size_t n) override;

 private:
  int fd_;
};

// The text of errno as a plain error, prefixed by `what`.
Perr Errno_perr(std::string_view what, int err);

}  // namespace platform
