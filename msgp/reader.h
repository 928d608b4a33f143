// Reader: the wire decoder of one connection.
//
// The caller knows what comes next and calls the matching read; NextType
// looks at the kind of the next value without consuming it.  Every read
// returns its result and a plain error (null on success); on error the
// result is zero, false, empty or absent.
//
// What a read guarantees:
//   1. A prefix-driven read consumes the prefix byte first and accepts only
//      the prefixes of its own family; any other gives
//      "msgp <words>: bad prefix byte <8 bits>" with the prefix consumed.
//      Integers are read with the signedness they were written with: the
//      ReadInt* reads accept positive/negative fixint and 0xd0..0xd3, the
//      ReadUint* reads positive fixint and 0xcc..0xcf.  A 32-bit float is
//      never widened into ReadFloat64.
//   2. A narrow integer read whose value does not fit its width fails with
//      "msgp: ReadUint8 overflow, read <value>" (and likewise); the value has
//      been consumed.
//   3. When the stream ends before the first byte of a read, the error is
//      platform::Perr_EOF() itself (the peer closed cleanly); when it ends
//      inside a value (after the prefix, or inside a payload) it is
//      platform::Perr_unexpected_EOF().  Other stream errors are passed on
//      unchanged.
//   4. Nothing is allocated for a declared text or byte-string length before
//      it has been compared with the caller's bound (`max_len`, 4294967295
//      when not given): a longer declaration fails with
//      "msgp read string: length <n> above limit <max>" (or "read bin"),
//      with the header consumed and the body left unread.  Headers of
//      arrays and maps only return their counts; the caller bounds those.
//   5. Numbers, booleans, nil and headers allocate nothing once `scratch` has
//      room; `scratch` only grows (it starts with room for 1024 bytes).
// The Reader keeps no error state: after a failure the stream stands
// wherever the failed read stopped, so callers abandon the connection.
// It locks nothing and belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "msgp/buffered.h"
#include "msgp/simple.h"
#include "platform/perr.h"
#include "platform/stream.h"

namespace msgp {

// The kind of the next value, by its prefix byte.
enum Type : uint8_t {
  TYPE_INVALID = 0,  // 0xc1, 0xc7..0xc9, 0xd4..0xd8: outside the wire subset
  TYPE_BIN = 1,
  TYPE_STR = 2,
  TYPE_NIL = 3,
  TYPE_BOOL = 4,
  TYPE_UINT = 5,  // 0xcc..0xcf
  TYPE_INT = 6,   // positive fixint (also written by unsigned encoders), negative fixint, 0xd0..0xd3
  TYPE_FLOAT32 = 7,
  TYPE_FLOAT64 = 8,
  TYPE_ARRAY = 9,
  TYPE_MAP = 10,
};

inline constexpr uint32_t NO_LENGTH_LIMIT = UINT32_MAX;
inline constexpr size_t SCRATCH_INITIAL_CAPACITY = 1024;

class Reader {
 public:
  explicit Reader(platform::Byte_source& source);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The kind of the next value, which stays unread.  A stream failure comes
  // back with TYPE_INVALID.
  std::pair<Type, platform::Perr> NextType();

  platform::Perr ReadNil();
  std::pair<bool, platform::Perr> ReadBool();

  std::pair<uint8_t, platform::Perr> ReadUint8();
  std::pair<uint16_t, platform::Perr> ReadUint16();
  std::pair<uint32_t, platform::Perr> ReadUint32();
  std::pair<uint64_t, platform::Perr> ReadUint64();

  std::pair<int8_t, platform::Perr> ReadInt8();
  std::pair<int16_t, platform::Perr> ReadInt16();
  std::pair<int32_t, platform::Perr> ReadInt32();
  std::pair<int64_t, platform::Perr> ReadInt64();

  std::pair<float, platform::Perr> ReadFloat32();
  std::pair<double, platform::Perr> ReadFloat64();

  // Headers: the declared byte length or count; nothing else is read.
  std::pair<uint32_t, platform::Perr> ReadStringHeader();
  std::pair<uint32_t, platform::Perr> ReadBytesHeader();
  std::pair<uint32_t, platform::Perr> ReadArrayHeader();
  std::pair<uint32_t, platform::Perr> ReadMapHeader();

  // A str value as a fresh text that stays valid across later reads.  The
  // body is read through `scratch`.
  std::pair<std::string, platform::Perr> ReadString(uint32_t max_len = NO_LENGTH_LIMIT);
  // A str value into buf, reusing its storage.  On a header failure (or a
  // length above max_len) buf is emptied; when the body cannot be read buf
  // keeps its length, its bytes no longer meaningful.
  platform::Perr ReadStringAsBytes(std::string& buf, uint32_t max_len = NO_LENGTH_LIMIT);
  // A bin value into buf, with the same rules.
  platform::Perr ReadBytes(std::string& buf, uint32_t max_len = NO_LENGTH_LIMIT);

  // Exactly n raw bytes into buf, which grows to n if needed and is cut to n
  // on success; on failure buf keeps its length.  n = 0 reads nothing.  The
  // caller bounds n.
  platform::Perr ReadNBytes(std::string& buf, size_t n);
  // Exactly n raw bytes, no framing.  Returns how many arrived; short only
  // with an error (Perr_EOF() when none arrived, Perr_unexpected_EOF() when
  // some did).
  std::pair<size_t, platform::Perr> ReadFull(void* p, size_t n);
  std::pair<size_t, platform::Perr> ReadFull(std::string& buf) {
    return ReadFull(buf.data(), buf.size());
  }

  // Any nil, boolean, integer, float, str or bin value; arrays, maps and
  // prefixes outside the subset fail with
  // "msgp: ReadSimpleType: type not supported" and stay unread.  max_len
  // bounds a str or bin body as above.
  std::pair<Simple_value, platform::Perr> ReadSimpleType(uint32_t max_len = NO_LENGTH_LIMIT);

  // Bytes read from the source and not yet consumed: a next value that
  // needs no read of the source to begin.
  size_t Buffered() const { return br.Buffered(); }

  // For tests and statistics: the room `scratch` has.
  size_t Scratch_capacity() const { return scratch.capacity(); }

 private:
  std::pair<uint8_t, platform::Perr> peek_byte();
  // n bytes into `scratch`; a stream that ends here ends inside a value.
  platform::Perr read_N(size_t n);
  // The prefix byte, the first byte of a value: a clean end stays Perr_EOF().
  std::pair<uint8_t, platform::Perr> read_prefix();
  std::pair<uint8_t, platform::Perr> read_raw_uint8();
  std::pair<uint16_t, platform::Perr> read_raw_uint16();
  std::pair<uint32_t, platform::Perr> read_raw_uint32();
  std::pair<uint64_t, platform::Perr> read_raw_uint64();
  std::pair<int8_t, platform::Perr> read_raw_int8();
  std::pair<int16_t, platform::Perr> read_raw_int16();
  std::pair<int32_t, platform::Perr> read_raw_int32();
  std::pair<int64_t, platform::Perr> read_raw_int64();
  // A str or bin body of n bytes into buf, after its header.
  platform::Perr read_body(std::string& buf, uint32_t n);

  Buffered_reader br;
  std::string scratch;
};

}  // namespace msgp
