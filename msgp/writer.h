// Writer: the wire encoder of one connection.
//
// Every write operation encodes one value into the reused staging buffer and
// hands the staged bytes to `bw`, a 4096-byte buffered writer over the
// connection.  The Writer adds no framing and never flushes by itself: bytes
// reach the connection when `bw` fills, and all of them at Flush.
//
// Invariants:
//   1. `doomed` is null until the first failure of `bw` (on a write or a
//      flush) and then holds that error, unchanged, for good.
//   2. While `doomed` is set, no write operation encodes or writes anything,
//      Flush returns `doomed` without flushing, and Error returns it.
//   3. Write operations never report failures themselves; callers check
//      Flush or Error.
//   4. `staging` only grows (it starts with room for 1024 bytes), so encoding
//      a value allocates nothing once it has room.
//
// A caller that encodes a value itself (the value and column-layout encoders
// do) follows the same steps as every write operation:
//     std::string& b = w.TruncatedStaging();
//     msgp::AppendInt64(b, v);          // any append encoders
//     w.SetStaging(std::move(b));
//     w.WriteStaging();
// The Writer locks nothing and belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "msgp/append.h"
#include "msgp/buffered.h"
#include "msgp/simple.h"
#include "platform/perr.h"
#include "platform/stream.h"

namespace msgp {

inline constexpr size_t STAGING_INITIAL_CAPACITY = 1024;

class Writer {
 public:
  explicit Writer(platform::Byte_sink& sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void WriteNil() { write_encoded([](std::string& b) { AppendNil(b); }); }
  void WriteBool(bool v) { write_encoded([v](std::string& b) { AppendBool(b, v); }); }

  void WriteUint8(uint8_t v) { WriteUint64(v); }
  void WriteUint16(uint16_t v) { WriteUint64(v); }
  void WriteUint32(uint32_t v) { WriteUint64(v); }
  void WriteUint64(uint64_t v) { write_encoded([v](std::string& b) { AppendUint64(b, v); }); }

  void WriteInt8(int8_t v) { WriteInt64(v); }
  void WriteInt16(int16_t v) { WriteInt64(v); }
  void WriteInt32(int32_t v) { WriteInt64(v); }
  void WriteInt64(int64_t v) { write_encoded([v](std::string& b) { AppendInt64(b, v); }); }

  void WriteFloat32(float v) { write_encoded([v](std::string& b) { AppendFloat32(b, v); }); }
  void WriteFloat64(double v) { write_encoded([v](std::string& b) { AppendFloat64(b, v); }); }

  void WriteString(std::string_view s) {
    write_encoded([s](std::string& b) { AppendString(b, s); });
  }
  void WriteStringFromBytes(std::string_view s) {
    write_encoded([s](std::string& b) { AppendStringFromBytes(b, s); });
  }
  void WriteBytes(std::string_view s) {
    write_encoded([s](std::string& b) { AppendBytes(b, s); });
  }

  // Headers alone; the caller writes the body or the elements next.
  void WriteStringHeader(uint32_t n) {
    write_encoded([n](std::string& b) { AppendStringHeader(b, n); });
  }
  void WriteBytesHeader(uint32_t n) {
    write_encoded([n](std::string& b) { AppendBytesHeader(b, n); });
  }
  void WriteArrayHeader(uint32_t n) {
    write_encoded([n](std::string& b) { AppendArrayHeader(b, n); });
  }
  void WriteMapHeader(uint32_t n) {
    write_encoded([n](std::string& b) { AppendMapHeader(b, n); });
  }

  void WriteSimpleType(const Simple_value& v) {
    write_encoded([&v](std::string& b) { AppendSimpleType(b, v); });
  }
  template <class Map>
  void WriteMapStrStr(const Map& m) {
    write_encoded([&m](std::string& b) { AppendMapStrStr(b, m); });
  }
  template <class Map>
  void WriteMapStrSimpleType(const Map& m) {
    write_encoded([&m](std::string& b) { AppendMapStrSimpleType(b, m); });
  }
  template <class List>
  void WriteMapStrStrFromList(const List& list) {
    write_encoded([&list](std::string& b) { AppendMapStrStrFromList(b, list); });
  }
  void WriteMapStrStrFromList(std::initializer_list<std::string_view> list) {
    write_encoded([list](std::string& b) { AppendMapStrStrFromList(b, list); });
  }

  // The staging buffer emptied: length 0, same capacity and storage.
  std::string& TruncatedStaging() {
    staging.clear();
    return staging;
  }
  // Makes b the staging buffer (passing back TruncatedStaging()'s own
  // buffer is the usual case and costs nothing).
  void SetStaging(std::string&& b) {
    if (&b != &staging) staging = std::move(b);
  }
  // Hands the staging buffer's contents, as they are, to `bw`.
  void WriteStaging();

  // Pushes everything buffered to the connection.
  platform::Perr Flush();
  // The first failure, null while healthy.
  const platform::Perr& Error() const { return doomed; }

 private:
  template <class Encode>
  void write_encoded(Encode&& encode) {
    if (doomed) return;
    staging.clear();
    encode(staging);
    WriteStaging();
  }

  Buffered_writer bw;
  std::string staging;
  platform::Perr doomed;
};

}  // namespace msgp
