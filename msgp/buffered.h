// Buffered byte streams under the wire writer and reader.
//
// Buffered_writer collects small writes in a fixed buffer and hands them to
// its sink when the buffer is full or at Flush; a write larger than the
// whole buffer goes to the sink directly once the buffer is empty.  Its
// first sink failure is sticky: every later Write and Flush returns it.
//
// Buffered_reader serves many small reads from one read of its source.
// Read_full reads exactly n bytes; when the source ends first it reports
// platform::Perr_EOF() if it got no byte at all and
// platform::Perr_unexpected_EOF() if it got some, so callers can tell a
// clean end from a cut one.  Any other source error is passed on unchanged.
// Neither class locks anything; each belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/perr.h"
#include "platform/stream.h"

namespace msgp {

inline constexpr size_t BUFFERED_STREAM_SIZE = 4096;

class Buffered_writer {
 public:
  explicit Buffered_writer(platform::Byte_sink& sink, size_t size = BUFFERED_STREAM_SIZE);
  Buffered_writer(const Buffered_writer&) = delete;
  Buffered_writer& operator=(const Buffered_writer&) = delete;

  platform::Perr Write(const uint8_t* p, size_t n);
  platform::Perr Flush();
  // Bytes held and not yet handed to the sink.
  size_t Buffered() const { return len_; }

 private:
  platform::Byte_sink& sink_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_;
  size_t len_ = 0;
  platform::Perr err_;
};

class Buffered_reader {
 public:
  explicit Buffered_reader(platform::Byte_source& source, size_t size = BUFFERED_STREAM_SIZE);
  Buffered_reader(const Buffered_reader&) = delete;
  Buffered_reader& operator=(const Buffered_reader&) = delete;

  // The next byte, left in place.  At the end of the stream: Perr_EOF().
  std::pair<uint8_t, platform::Perr> Peek_byte();
  // Exactly n bytes into p; returns how many arrived and the error.
  std::pair<size_t, platform::Perr> Read_full(uint8_t* p, size_t n);
  // Bytes read from the source and not yet consumed.
  size_t Buffered() const { return end_ - pos_; }

 private:
  // One read of the source into p; never returns 0 bytes without an error.
  std::pair<size_t, platform::Perr> read_source(uint8_t* p, size_t n);
  // Refills the empty buffer with one read of the source.
  platform::Perr fill();

  platform::Byte_source& source_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_;
  size_t pos_ = 0;
  size_t end_ = 0;
  // An error that a source returned together with bytes; reported next time.
  platform::Perr pending_;
};

}  // namespace msgp
